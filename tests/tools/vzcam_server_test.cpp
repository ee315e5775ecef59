// vzcam end to end against a vzcamd on a free loopback port.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/pty_camera.h"
#include "tests/tools/image_files.h"
#include "tests/tools/vzcam_runner.h"
#include "tools/vzcam_version.h"

namespace vz_tool_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the vzcam command as a child process against a live vzcamd on loopback and checks exit
// statuses, printed words and JSON. A Server starts the daemon, reads its port from the first line
// of output and keeps the address; an empty address means the start failed, so tests check it
// before they use it. The VzcamRemote fixture pairs such a server with a runner and puts the
// address in front of a command's arguments, while tests that need other daemon arguments build
// both themselves. An interactive shell kept open on pipes plays the second client that holds the
// control lock. The refusal tests build their cases from one shared list and pass them to one
// checker.
constexpr auto startLimit = std::chrono::seconds(10);

// One vzcamd with the simulated camera, its own profile directory and a
// port of its own.
class Server {
  public:
    // A failed start is not reported from here: address_ stays empty and the caller has to test
    // for that. The environment is taken by value because the profile directory is added to it.
    explicit Server(std::vector<std::string> extraArguments = {}, const std::string& camera = "sim",
                    Environment environment = {}) {
        std::vector<std::string> argv{vzcamdPath(),  "--camera",    camera, "--listen",
                                      "127.0.0.1:0", "--log-level", "error"};
        argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
        // profile_ is declared before process_, so the directory already exists when its path is
        // handed to the daemon here.
        environment.emplace_back("VZCAM_PROFILE_DIR", profile_.path());
        process_ = ChildProcess::spawn(argv, {.environment = environment,
                                              .input = vz::test_support::Stream::Pipe,
                                              .output = vz::test_support::Stream::Pipe});
        // The read waits at most startLimit, so a daemon that prints nothing leaves the address
        // empty and does not hang the test.
        if (auto line = process_.readLine(startLimit)) {
            const size_t colon = line->rfind(':');
            if (line->rfind("listening ", 0) == 0 && colon != std::string::npos) {
                address_ = "127.0.0.1:" + line->substr(colon + 1);
            }
        }
    }
    // VzcamServerGone stops its server by hand and then comes through here too, so terminate has
    // to accept a process that has already ended.
    ~Server() { stop(); }
    // A copy would stop the same daemon from a second destructor.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    const std::string& address() const { return address_; }
    // Hands back the daemon's exit code, so a test can also check that it shut down with 0.
    int stop() { return exitCode(process_.terminate(std::chrono::seconds(5))); }

  private:
    // Members are destroyed in reverse order, so the directory outlasts the process that was told
    // to use it.
    TempDir profile_;
    ChildProcess process_;
    std::string address_;
};

// GoogleTest builds a new fixture object for each test, so options, presets and locks left on one
// test's server do not reach the next.
class VzcamRemote : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
    // usable address.
    void SetUp() override { ASSERT_FALSE(server.address().empty()) << "vzcamd gave no port"; }
    // The address goes in front of the subcommand, so tests name only the subcommand and its
    // arguments; args is a copy, and the caller's list stays as it was. The input is for commands
    // that read lines, such as the shell.
    ProcessResult run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--camera", server.address()});
        return runner.run(args, input);
    }
    // A command that is meant to fail passes the status it should exit with, as the refused move
    // does with 1.
    json runJson(std::vector<std::string> args, int exitStatus = 0) {
        args.insert(args.begin(), {"--camera", server.address()});
        return runner.runJson(args, exitStatus);
    }
    // Both streams are pipes, so a test can send a line, wait for its answer and run other
    // commands while this client stays connected.
    ChildProcess shell() {
        return ChildProcess::spawn({vzcamPath(), "--camera", server.address(), "shell"},
                                   {.environment = runner.environment(),
                                    .input = vz::test_support::Stream::Pipe,
                                    .output = vz::test_support::Stream::Pipe});
    }
    Server server;
    VzcamRunner runner;
};

// --version answers before any socket is bound or camera opened; a server
// that ran instead would be stopped at the limit and fail here.
TEST(VzcamdVersion, PrintsTheProjectVersionAndExitsZero) {
    const ProcessResult result =
        runToCompletion({vzcamdPath(), "--version", "--listen", "127.0.0.1:0"}, {}, "", startLimit);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // VZCAM_VERSION is joined to the text as a string literal when the test is built, so the test
    // and the daemon must come from the same version.
    EXPECT_EQ(result.out, "vzcamd " VZCAM_VERSION "\n");
}

TEST_F(VzcamRemote, StatusShowsTheServersVerdict) {
    json body = runJson({"status"});
    EXPECT_EQ(body["kind"], "remote");
    EXPECT_EQ(body["camera"], server.address());
    EXPECT_EQ(body["server_verdict"]["code"], 0);
    EXPECT_EQ(body["server_verdict"]["name"], "VZERR_OK");
    // The count is exact: an option added to or taken from the status output has to be followed
    // here.
    EXPECT_EQ(body["options"].size(), 8u);

    const ProcessResult human = run({"status"});
    ASSERT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_NE(human.out.find("(remote, handle 0)"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("server    control allowed"), std::string::npos) << human.out;
}

TEST_F(VzcamRemote, OptionsPresetsMovesAndControlsReachTheServer) {
    json options = runJson({"options", "ZoomSpeed=5", "WideConverter=TRUE"});
    EXPECT_EQ(options["options"]["ZoomSpeed"], 5);
    EXPECT_EQ(options["options"]["WideConverter"], 1);
    // This is a new vzcam process, so the values it prints must have been kept outside the one
    // that set them. Comparing the whole object also catches an option that changed unasked.
    EXPECT_EQ(runJson({"options"})["options"], options["options"]);

    // The tilt of -200 has to be read as a position, although it begins like an option.
    runJson({"preset", "3", "--name", "hall", "300", "-200", "100"});
    json presets = runJson({"presets"});
    // The list counts from 0 and the presets from 1, so index 2 holds preset 3.
    EXPECT_EQ(presets["presets"][2],
              json({{"number", 3}, {"name", "hall"}, {"pan", 300}, {"tilt", -200}, {"zoom", 100}}));

    json went = runJson({"go", "3", "--wait"});
    EXPECT_EQ(went["outcome"], "reached");
    EXPECT_EQ(went["name"], "hall");
    // Through the server too, positions read back as given.
    runJson({"preset", "4", "123", "-45", "77"});
    // A preset stored without --name is still listed, with an empty name.
    EXPECT_EQ(runJson({"presets"})["presets"][3],
              json({{"number", 4}, {"name", ""}, {"pan", 123}, {"tilt", -45}, {"zoom", 77}}));
    json moved = runJson({"move", "-51", "-1", "10", "--wait"});
    EXPECT_EQ(moved["outcome"], "reached");
    // The comparison is exact, so a conversion that lost one unit on a negative or odd value would
    // fail here.
    EXPECT_EQ(moved["position"], json({{"pan", -51}, {"tilt", -1}, {"zoom", 10}}));
    json status = runJson({"status"});
    EXPECT_EQ(status["position"], json({{"pan", -51}, {"tilt", -1}, {"zoom", 10}}));

    EXPECT_EQ(runJson({"control", "focus-auto"})["code"], 10);

    // The server carries out a remote move on its own: vzcam need not wait.
    json sent = runJson({"move", "0", "0", "0"});
    EXPECT_EQ(sent["outcome"], "sent");
    EXPECT_EQ(sent["waited"], false);
    // Without a wait there is no final position to report, so the key is left out altogether.
    EXPECT_FALSE(sent.contains("position"));
    EXPECT_EQ(run({"move", "0", "0", "0"}).out, "moving to pan 0  tilt 0  zoom 0\n");
}

TEST_F(VzcamRemote, PngOfARemoteFrameHoldsTheFrame) {
    const std::string raw = runner.file("remote.raw");
    const std::string png = runner.file("remote.png");
    // The raw file and the PNG come from two separate captures. The pixel comparison at the end
    // therefore needs a camera that stands still and gives the same picture both times.
    runJson({"capture", "--size", "160x120", "--depth", "16", "-o", raw});
    json captured = runJson({"capture", "--size", "160x120", "--depth", "16", "-o", png});
    EXPECT_EQ(captured["width"], 160);
    const std::vector<uint8_t> frame = readBytes(raw);
    // The 3 and 1 belong to the command's 160x120 at depth 16, here and in the CaptureFormat
    // below; all three places have to change together. The size is asserted before the bytes are
    // drawn, so a short frame ends the test first.
    ASSERT_EQ(frame.size(), static_cast<size_t>(VZ_FRAME_BYTES(3, 1)));
    const auto decoded = readPng(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 160);
    EXPECT_EQ(decoded->height, 120);
    EXPECT_EQ(decoded->pixels, drawnFrame(CaptureFormat{3, 1, 0, 0}, frame).pixels);
}

// While one shell holds the server's lock, another client is refused it.
TEST_F(VzcamRemote, LockHeldInOneShellIsRefusedToAnother) {
    ChildProcess holder = shell();
    holder.write("lock\n");
    std::string seen;
    // Without this wait the other client might ask first and get the lock itself.
    ASSERT_TRUE(holder.waitForLine("lock taken", std::chrono::seconds(10), &seen)) << seen;

    const ProcessResult other = run({"shell"}, "lock\n");
    EXPECT_EQ(other.exitStatus, 1) << "the piped lock line failed";
    EXPECT_NE(other.err.find("VZERR_LOCKED (1021)"), std::string::npos) << other.err;

    // The server ignores the other client's move; the handle state says
    // why, and the move is an error instead of a wait for nothing.
    json ignored = runJson({"move", "400", "150", "100", "--wait", "--timeout", "10"}, 1);
    EXPECT_EQ(ignored["error"]["reason"], "locked_by_other") << ignored;
    EXPECT_EQ(ignored["error"]["state"]["locked_by_other"], true) << ignored;
    // The refused move was for pan 400, so a pan of 0 shows that the camera did not follow it.
    EXPECT_EQ(runJson({"status"})["position"]["pan"], 0);

    holder.write("unlock\n");
    ASSERT_TRUE(holder.waitForLine("lock released", std::chrono::seconds(10), &seen)) << seen;
    // Once the holder has let go, a new client can take the lock and give it back within one run.
    const ProcessResult after = run({"shell"}, "lock\nunlock\n");
    EXPECT_NE(after.out.find("lock taken"), std::string::npos) << after.err;
    holder.write("quit\n");
    EXPECT_EQ(exitCode(holder.finish(std::chrono::seconds(10))), 0);
}

// The server carries out a move on its own, but a speed for one move can
// only be put back once the move is over: vzcam follows it without --wait.
TEST_F(VzcamRemote, SpeedForOneMoveIsFollowedToItsEndAndPutBack) {
    // The stored speed is set to 10, far from the 1000 used for the one move, so the last check
    // can tell a restored speed from one left behind.
    runJson({"options", "PanSpeed=10"});
    const json moved = runJson({"move", "300", "0", "0", "--speed", "1000", "--timeout", "15"});
    EXPECT_EQ(moved["waited"], true);
    EXPECT_EQ(moved["outcome"], "reached") << moved;
    EXPECT_EQ(runJson({"options"})["options"]["PanSpeed"], 10);
}

// Ctrl-C while vzcam follows a slow move: vzcam sends the stop and exits
// 130, and the server's camera stays where it stopped, far from the target.
TEST_F(VzcamRemote, CtrlCDuringAWaitStopsTheServersCamera) {
    // At a low speed the 500 units take long enough for two progress lines and the signal to fall
    // within the move.
    runJson({"options", "PanSpeed=20"});
    const int startPan = runJson({"status"})["position"]["pan"];
    // The error stream goes to a file because the test follows the progress lines on standard
    // output while the command runs.
    const std::string errors = runner.file("mover.err");
    ChildProcess mover = runner.start(
        {"--camera", server.address(), "move", "500", "0", "0", "--wait", "--timeout", "120"},
        errors);
    std::string seen;
    // The first progress line comes at once; the second once the pan moved.
    ASSERT_TRUE(mover.waitForLine("%", std::chrono::seconds(10), &seen)) << seen;
    ASSERT_TRUE(mover.waitForLine("%", std::chrono::seconds(10), &seen)) << seen;
    // The signal goes to the vzcam process alone; the daemon keeps running and answers the status
    // calls below.
    mover.signal(SIGINT);
    EXPECT_TRUE(mover.waitForLine("stopped at pan ", std::chrono::seconds(10), &seen)) << seen;
    EXPECT_EQ(exitCode(mover.finish(std::chrono::seconds(10))), 130);
    EXPECT_NE(readText(errors).find("vzcam: stopped by Ctrl-C"), std::string::npos)
        << readText(errors);

    // Holding the camera where it stopped may shift it by the unit that
    // rounding between caller and device units loses; after that it stands.
    const json stopped = runJson({"status"})["position"];
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const json later = runJson({"status"})["position"];
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Two readings a second apart must be equal. The first reading after the stop may differ by up
    // to 2 in pan: stopped at 37, a later 36 passes and 40 does not.
    EXPECT_EQ(runJson({"status"})["position"], later) << "the camera still moves after the stop";
    EXPECT_NEAR(later["pan"].get<int>(), stopped["pan"].get<int>(), 2);
    EXPECT_GT(stopped["pan"].get<int>(), startPan) << "the move had begun";
    // The target was 500, so a pan below 400 shows the move was cut short and did not simply
    // finish.
    EXPECT_LT(stopped["pan"].get<int>(), 400) << stopped;
}

TEST(VzcamWatchOnly, VerdictShownAndControlRefused) {
    Server server({"--control-from", "10.0.0.0/8"});
    ASSERT_FALSE(server.address().empty());
    VzcamRunner runner;
    json status = runner.runJson({"--camera", server.address(), "status"});
    EXPECT_EQ(status["server_verdict"]["code"], 1019);
    EXPECT_EQ(status["server_verdict"]["name"], "VZERR_REMOTEFLAG1");

    const ProcessResult control = runner.run({"--camera", server.address(), "control", "home"});
    EXPECT_EQ(control.exitStatus, 1);
    EXPECT_NE(control.err.find("VZERR_REMOTEFLAG1 (1019)"), std::string::npos) << control.err;
}

TEST(VzcamServerGone, CallsFailWithTheirCodes) {
    Server server;
    ASSERT_FALSE(server.address().empty());
    const std::string address = server.address();
    // After this nothing listens on the port, so the status call fails for want of a server. The
    // test relies on no other process taking the port in between.
    EXPECT_EQ(server.stop(), 0);
    VzcamRunner runner;
    json body = runner.runJson({"--camera", address, "status"}, 1);
    EXPECT_EQ(body["error"]["code"], 1014);
}

// A change the library accepted but the server did not carry out, or could
// not: each one exits 1 naming the reason, in words and in JSON.
struct RefusedCase {
    // The arguments that follow "--camera" and the address.
    std::vector<std::string> args;
    // Looked for as a part of the error output, so it may leave out what stands around it.
    std::string message;
    // Compared whole with the reason in the JSON error.
    std::string reason;
};

// Runs each case twice, first for the words and then for the JSON. That works because a refused
// change leaves nothing behind that could alter the second run.
void expectRefused(const VzcamRunner& runner, const std::string& address,
                   const std::vector<RefusedCase>& cases) {
    for (const RefusedCase& refused : cases) {
        // Adds the case's arguments to a failure message, as the checks below are the same for all
        // cases.
        SCOPED_TRACE(testing::PrintToString(refused.args));
        std::vector<std::string> args{"--camera", address};
        args.insert(args.end(), refused.args.begin(), refused.args.end());
        const ProcessResult human = runner.run(args);
        EXPECT_EQ(human.exitStatus, 1) << human.out;
        EXPECT_NE(human.err.find(refused.message), std::string::npos) << human.err;
        // A refused command must not print its success line as well, so the words of the
        // successful commands are ruled out one by one.
        EXPECT_EQ(human.out.find("stored preset"), std::string::npos) << human.out;
        EXPECT_EQ(human.out.find("changed "), std::string::npos) << human.out;
        EXPECT_EQ(human.out.find("moving to"), std::string::npos) << human.out;
        EXPECT_EQ(human.out.find("wrote "), std::string::npos) << human.out;
        json body = runner.runJson(args, 1);
        EXPECT_EQ(body["error"]["kind"], "outcome") << body;
        EXPECT_EQ(body["error"]["reason"], refused.reason) << body;
    }
}

// The waited move is matched by its own opening words, while the others carry the given message,
// two of them behind a prefix. The reason is the same for all five, so a caller supplies only what
// differs between causes.
std::vector<RefusedCase> changesRefusedFor(const std::string& message, const std::string& reason) {
    return {
        {{"move", "100", "0", "0", "--wait", "--timeout", "10"}, "cannot move to pan 100", reason},
        {{"move", "100", "0", "0"}, message, reason},
        {{"go", "2"}, message, reason},
        {{"options", "PanSpeed=100"}, "cannot change options: " + message, reason},
        {{"preset", "1", "5", "5", "5"}, "cannot store preset 1: " + message, reason},
    };
}

TEST(VzcamRefused, WatchOnlyClientsChangesAreErrors) {
    Server server({"--control-from", "10.0.0.0/8"});
    ASSERT_FALSE(server.address().empty());
    VzcamRunner runner;
    expectRefused(
        runner, server.address(),
        changesRefusedFor("the server at " + server.address() + " lets this client watch only",
                          "watch_only"));
    const ProcessResult status = runner.run({"--camera", server.address(), "status"});
    // Being limited to watching is no failure of the status command, unlike a missing or silent
    // camera in the tests below.
    EXPECT_EQ(status.exitStatus, 0);
    EXPECT_NE(status.out.find("server    watch only"), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find("control allowed"), std::string::npos) << status.out;
    json body = runner.runJson({"--camera", server.address(), "status"});
    EXPECT_EQ(body["control"], "watch only");
    EXPECT_EQ(body["state"]["watch_only"], true);
    // The refused case asked for PanSpeed=100; reading 500 shows that the option kept its value.
    EXPECT_EQ(runner.runJson({"--camera", server.address(), "options"})["options"]["PanSpeed"],
              500);
}

TEST(VzcamRefused, ChangesWhileAnotherClientHoldsTheLockAreErrors) {
    Server server;
    ASSERT_FALSE(server.address().empty());
    VzcamRunner runner;
    ChildProcess holder = ChildProcess::spawn({vzcamPath(), "--camera", server.address(), "shell"},
                                              {.environment = runner.environment(),
                                               .input = vz::test_support::Stream::Pipe,
                                               .output = vz::test_support::Stream::Pipe});
    holder.write("lock\n");
    std::string seen;
    // The lock must be held before the cases run, or the changes would be carried out.
    ASSERT_TRUE(holder.waitForLine("lock taken", std::chrono::seconds(10), &seen)) << seen;

    std::vector<RefusedCase> cases = changesRefusedFor(
        "another client of the server at " + server.address() + " holds the control lock",
        "locked_by_other");
    cases.push_back({{"control", "home"}, "cannot send control home", "locked_by_other"});
    expectRefused(runner, server.address(), cases);
    json status = runner.runJson({"--camera", server.address(), "status"});
    EXPECT_EQ(status["control"], "locked by another client");
    EXPECT_EQ(status["state"]["locked_by_other"], true);
    // The cases tried to move to pan 100 twice and to recall preset 2, so a pan of 0 shows that
    // none of them moved the camera.
    EXPECT_EQ(status["position"]["pan"], 0);

    holder.write("quit\n");
    EXPECT_EQ(exitCode(holder.finish(std::chrono::seconds(10))), 0);
}

// The server's camera port names a device that is not there, and it has no
// capture source either.
TEST(VzcamRefused, ServerWithoutACameraGivesNoPositionAndNoFrame) {
    Server server({}, "COM2", {{"VZCAM_COM2", "/nonexistent"}, {"VZCAM_VIDEO", "none"}});
    ASSERT_FALSE(server.address().empty());
    VzcamRunner runner;
    const std::string message = "the server at " + server.address() + " has no camera";
    std::vector<RefusedCase> cases = changesRefusedFor(message, "no_camera");
    // Capture is refused with a reason of its own: the message still blames the missing camera,
    // but the JSON says "no_frame".
    cases.push_back(
        {{"capture", "-o", runner.file("none.png")}, "cannot capture: " + message, "no_frame"});
    expectRefused(runner, server.address(), cases);
    // Neither of the two capture runs may leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(runner.file("none.png")));

    // A health check sees the failure: the status is shown, and exits 1.
    const ProcessResult status = runner.run({"--camera", server.address(), "status"});
    EXPECT_EQ(status.exitStatus, 1);
    EXPECT_NE(status.out.find("position  unknown: " + message), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("server    no camera (VZERR_CAMERAOPEN (1002): the server has no "
                              "camera)"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(status.out.find("camera link cannot be opened"), std::string::npos) << status.out;
    EXPECT_NE(status.err.find("vzcam: status: " + message + "\n"), std::string::npos) << status.err;
    json body = runner.runJson({"--camera", server.address(), "status"}, 1);
    // An unknown position is null and not zeros, which would look like a camera at pan 0, tilt 0.
    EXPECT_TRUE(body["position"].is_null()) << body;
    EXPECT_EQ(body["state"]["no_camera"], true);
    EXPECT_EQ(body["error"]["kind"], "outcome") << body;
    EXPECT_EQ(body["error"]["reason"], "no_camera") << body;
    EXPECT_EQ(body["server_verdict"]["meaning"], "the server has no camera") << body;
}

// The server's camera opened, then stopped answering: the status says so and
// fails, as it succeeds again once the camera answers.
TEST(VzcamRefused, ServerWhoseCameraFallsSilentFailsItsStatus) {
    // Declared before the server, so the terminal outlives the daemon that has it open.
    vz::devices::testing::PtyCamera pty;
    ASSERT_TRUE(pty.ready());
    // A short poll interval lets the daemon notice the silence soon, well within the ten seconds
    // allowed below.
    Server server({"--poll-interval", "0.05"}, "COM2", {{"VZCAM_COM2", pty.path()}});
    ASSERT_FALSE(server.address().empty());
    VzcamRunner runner;
    // Shows that the camera answered at first, so the failure below comes from the silence and not
    // from a port that could not be opened.
    EXPECT_EQ(runner.runJson({"--camera", server.address(), "status"})["control"],
              "control allowed");
    vz::sim::SimFaults silent;
    silent.silent = true;
    pty.camera().setFaults(silent);
    // Lives outside the lambda so that the checks below can look at the last run.
    ProcessResult status;
    // The server notices at its next reading of the camera.
    const bool noticed = vz::test_support::eventually(
        [&] {
            status = runner.run({"--camera", server.address(), "status"});
            return status.out.find("server    camera does not answer") != std::string::npos;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100));
    ASSERT_TRUE(noticed) << status.out << status.err;
    EXPECT_EQ(status.exitStatus, 1) << status.err;
    EXPECT_NE(status.err.find("vzcam: status: the camera of the server at " + server.address() +
                              " does not answer\n"),
              std::string::npos)
        << status.err;
    json body = runner.runJson({"--camera", server.address(), "status"}, 1);
    EXPECT_EQ(body["error"]["reason"], "camera_silent") << body;

    // An empty set of faults makes the camera answer again, with the daemon still running.
    pty.camera().setFaults({});
    EXPECT_TRUE(vz::test_support::eventually(
        [&] {
            return runner.run({"--camera", server.address(), "status"}).exitStatus == 0;
        },
        std::chrono::seconds(15), std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace vz_tool_test
