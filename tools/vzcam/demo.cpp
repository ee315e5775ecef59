/*
 * Plays a fixed tour of the camera functions against simulated cameras and reports each step.
 * Demo::run takes the steps in order through a DemoRecord: the early ones start a server and open
 * one remote and one local handle, the middle ones reuse both through cameras_, and a late one
 * stops the server. Commands go through runCommand, which calls the same runCameraCommand as the
 * command line, and a step fails by throwing. The order matters: handles need the server's port,
 * and the tour needs the presets stored before it. Images and logs land in the output directory.
 */
#include "vzcam/demo.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "vzcam/camera_call.h"
#include "vzcam/camera_handle.h"
#include "vzcam/commands.h"
#include "vzcam/demo_live.h"
#include "vzcam/demo_steps.h"
#include "vzcam/error_codes.h"
#include "vzcam/frame_capture.h"
#include "vzcam/image_writers.h"
#include "vzcam/server_process.h"
#include "vzcam/text_escaping.h"

namespace vzcam_cli {
namespace {

namespace fs = std::filesystem;

// One row is used twice: storePresets writes it under its number and tourPresets later goes to
// that number.
struct DemoPreset {
    int16_t number;
    const char* name;
    CameraPosition position;
};

// Three positions well apart on each axis, so going from one to the next is a real move. For
// instance, pan runs from -300 to 250 and then to 0.
constexpr DemoPreset demoPresets[] = {
    {1, "left shelf", {-300, 60, 20}},
    {2, "window", {250, -80, 64}},
    {3, "desk", {0, -150, 110}},
};
// Differs from the three presets, so the absolute move does not start at its own target after the
// tour has ended at preset 3.
constexpr CameraPosition demoAbsoluteMove{120, 40, 80};
// Where the VISCA head is sent: far enough from its home for the view to move.
constexpr CameraPosition demoViscaMove{-200, 100, 60};
// The limit for each single move, in place of the 30 seconds a request has by default.
constexpr double demoMoveSeconds = 15;
constexpr int16_t demoSizes[] = {3, 7};  // 160x120 and 320x240
constexpr int16_t tourSize = 7;

// Members are destroyed in reverse order, so both handles close before the server process object
// goes. Keep server first for that reason.
struct DemoCameras {
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<OpenCamera> remote;
    std::unique_ptr<OpenCamera> local;
};

// The other fields keep their defaults, so wait is false and no speed is set until a step says
// otherwise.
CommandRequest requestOf(CommandKind kind) {
    CommandRequest request;
    request.kind = kind;
    return request;
}

// The word serves as a label in the record and as the start of image file names, which keeps the
// two sides' files from overwriting each other.
const char* sideName(const OpenCamera& camera) {
    return camera.target().remote ? "remote" : "local";
}

// Holds what the steps share: the output directory, the record and the open cameras. It keeps
// references to the options and the request, so both must outlive it; runDemo ensures this by
// using it within one call.
class Demo {
  public:
    Demo(const GlobalOptions& global, const CommandRequest& request)
        : global_(global), request_(request), out_(request.demoOut), record_(global.json) {}

    int run();

  private:
    void startServer(DemoStep& step);
    void openHandles(DemoStep& step);
    void storePresets(DemoStep& step);
    void tourPresets(DemoStep& step);
    void absoluteMove(DemoStep& step);
    void serverLock(DemoStep& step);
    void localLock(DemoStep& step);
    void captureFrames(DemoStep& step);
    void viscaHead(DemoStep& step);
    void liveSide(DemoStep& step);
    void stopServer(DemoStep& step);

    CommandResult runCommand(DemoStep& step, const OpenCamera& camera, CommandRequest request,
                             const std::string& label = "");
    void requireArrival(const CommandResult& result, const std::string& what) const;
    Frame saveFrame(DemoStep& step, const OpenCamera& camera, int16_t sizeIndex, int16_t depthIndex,
                    const std::string& fileName);
    // Gives borrowed pointers, remote first. They are null before openHandles has run, and the
    // remote one is null again after stopServer, so only steps between those two may use them.
    std::vector<const OpenCamera*> bothSides() const {
        return {cameras_.remote.get(), cameras_.local.get()};
    }

    const GlobalOptions& global_;
    const CommandRequest& request_;
    fs::path out_;
    DemoRecord record_;
    DemoCameras cameras_;
};

CommandResult Demo::runCommand(DemoStep& step, const OpenCamera& camera, CommandRequest request,
                               const std::string& label) {
    // The false says that the process goes on after this command. A local move is therefore waited
    // for only if the request asks for it or sets a speed, which is why the moving steps set wait.
    const CommandContext context{chooseProgressSink(global_.json), label, false};
    CommandResult result = runCameraCommand(camera, request, context);
    result.body["handle_kind"] = sideName(camera);
    // The result is shown before its exit status is checked, so a command that failed still leaves
    // its body in the record. The throw then fails the step with the command's own message.
    record_.show(step, result.body, sideName(camera));
    if (result.exitStatus != 0) throw ToolFailure(result.failure);
    return result;
}

// Stricter than runCommand's check: an outcome such as "sent" carries exit status 0 but proves no
// arrival. A body with no outcome yields an empty string and is refused as well.
void Demo::requireArrival(const CommandResult& result, const std::string& what) const {
    const std::string outcome = result.body.value("outcome", "");
    if (outcome != "reached") {
        throw ToolFailure(what + " ended " + outcome + ", away from its target");
    }
}

// Captures straight from the handle instead of running the capture command, so that the caller
// gets the pixels back; viscaHead compares two of them. The step records the bare file name,
// relative to the output directory.
Frame Demo::saveFrame(DemoStep& step, const OpenCamera& camera, int16_t sizeIndex,
                      int16_t depthIndex, const std::string& fileName) {
    Frame frame = captureFrame(camera.handle(), CaptureFormat{sizeIndex, depthIndex, 0, 0});
    writePngFile((out_ / fileName).string(), frame);
    step.files.push_back(fileName);
    return frame;
}

void Demo::startServer(DemoStep& step) {
    // Creates the output directory too, as the parent. It must exist before the server is
    // launched, because the log file goes there. The two profiles are separate so that the
    // simulated cameras do not share their settings.
    fs::create_directories(out_ / "server-profile");
    fs::create_directories(out_ / "local-profile");
    std::string program = findServerProgram(request_.serverPath);
    // The path is resolved only when one was found; an empty program goes on to the error below,
    // whose wording depends on whether the user named a path.
    if (!program.empty()) program = fs::weakly_canonical(program).string();
    if (program.empty()) {
        throw ToolFailure(request_.serverPath.empty()
                              ? "vzcamd not found next to vzcam (give --server PATH)"
                              : "cannot run " + request_.serverPath);
    }
    ServerLaunch launch;
    launch.program = program;
    launch.arguments = {"--camera",      "sim",         "--listen",      "127.0.0.1:0",
                        "--http-listen", "127.0.0.1:0", "--rtsp-listen", "127.0.0.1:0"};
    // The profile path is made absolute so that it does not depend on the directory the child
    // process works in.
    launch.environment = {{"VZCAM_PROFILE_DIR", fs::absolute(out_ / "server-profile").string()},
                          {"VZCAM_COM1", "sim"},
                          {"VZCAM_VIDEO", "sim"}};
    launch.logPath = (out_ / "vzcamd.log").string();
    // Allows the server 10 seconds to start. The object is kept in cameras_ because the process
    // has to outlast this step.
    cameras_.server = std::make_unique<ServerProcess>(launch, std::chrono::seconds(10));
    step.files.push_back("vzcamd.log");
    record_.note(step, "vzcamd (" + program +
                           ") listens on 127.0.0.1:" + std::to_string(cameras_.server->port()));
}

void Demo::openHandles(DemoStep& step) {
    // This process's own simulated camera keeps its settings beside the
    // server's, never in the user's profile.
    setenv("VZCAM_PROFILE_DIR", fs::absolute(out_ / "local-profile").c_str(), 1);
    // These settings must be in place before the local camera is opened below. The last argument,
    // 1, replaces a value the user already had in the environment; it affects this process and
    // children started later that inherit it.
    setenv("VZCAM_COM1", "sim", 1);
    setenv("VZCAM_VIDEO", "sim", 1);
    const std::string address = "127.0.0.1:" + std::to_string(cameras_.server->port());
    cameras_.remote = std::make_unique<OpenCamera>(resolveCamera(address), "vzcam demo");
    cameras_.local = std::make_unique<OpenCamera>(resolveCamera("sim"), "");
    // A status on each side proves that the handle works: runCommand throws if the status reports
    // a problem, so later steps do not start with a dead camera.
    for (const OpenCamera* camera : bothSides()) {
        runCommand(step, *camera, requestOf(CommandKind::Status));
    }
}

// Writes the same three presets on both sides. The preset command reads each one back, so one that
// was not stored fails here and not later in the tour.
void Demo::storePresets(DemoStep& step) {
    for (const OpenCamera* camera : bothSides()) {
        for (const DemoPreset& preset : demoPresets) {
            CommandRequest request = requestOf(CommandKind::Preset);
            request.presetNumber = preset.number;
            request.presetName = preset.name;
            request.position = preset.position;
            // The request goes by value, so each command has its own copy and the next round
            // starts from a fresh one.
            runCommand(step, *camera, request);
        }
    }
}

void Demo::tourPresets(DemoStep& step) {
    for (const OpenCamera* camera : bothSides()) {
        for (const DemoPreset& preset : demoPresets) {
            CommandRequest request = requestOf(CommandKind::Go);
            request.presetNumber = preset.number;
            request.wait = true;
            request.waitSeconds = demoMoveSeconds;
            const std::string label =
                std::string(sideName(*camera)) + " go " + std::to_string(preset.number);
            // Arrival is checked before the frame is taken, so the image shows the preset's view
            // and not one on the way. The files are named by side and number, as in
            // remote-preset1.png.
            requireArrival(runCommand(step, *camera, request, label), label);
            saveFrame(step, *camera, tourSize, 2,
                      std::string(sideName(*camera)) + "-preset" + std::to_string(preset.number) +
                          ".png");
        }
    }
}

// The same move on both sides, each with a wait, an arrival check and a frame, giving
// remote-move.png and local-move.png.
void Demo::absoluteMove(DemoStep& step) {
    for (const OpenCamera* camera : bothSides()) {
        CommandRequest request = requestOf(CommandKind::Move);
        request.position = demoAbsoluteMove;
        request.wait = true;
        request.waitSeconds = demoMoveSeconds;
        const std::string label = std::string(sideName(*camera)) + " move";
        requireArrival(runCommand(step, *camera, request, label), label);
        saveFrame(step, *camera, tourSize, 2, std::string(sideName(*camera)) + "-move.png");
    }
}

// Takes the lock on holder, shows that other is refused it (and, when given,
// refused a move), releases it and shows that other can then take it.
void showLockArbitration(DemoRecord& record, DemoStep& step, int16_t holder, int16_t other,
                         const std::string& holderName, const std::string& otherName,
                         bool refusesMoves) {
    // From here the order is the proof: the holder must have the lock before the other asks, and
    // the other's success after the release shows that the refusal came from the lock.
    checkCall("VZLOCK", VZLOCK(holder, 1));
    record.note(step, holderName + " took the lock");
    // Called directly and not through checkCall, because here an error code is the wanted result.
    // Only VZERR_LOCKED counts; success or another error fails the step.
    const int16_t refusedLock = VZLOCK(other, 1);
    if (refusedLock != VZERR_LOCKED) {
        throw ToolFailure(otherName + " was not refused the lock: " + resultCodeText(refusedLock));
    }
    record.note(step, otherName + " refused the lock: " + resultCodeText(refusedLock));
    if (refusesMoves) {
        // The zero position is only there to make a valid call; the move is expected to be
        // refused, so the camera should stay where it is.
        CameraPosition position{0, 0, 0};
        const int16_t refusedMove = VZSETCAMERAPOS(other, &position);
        if (refusedMove != VZERR_LOCKED) {
            throw ToolFailure(otherName +
                              " was not refused a move: " + resultCodeText(refusedMove));
        }
        record.note(step, otherName + " refused a move: " + resultCodeText(refusedMove));
    }
    checkCall("VZLOCK", VZLOCK(holder, 0));
    record.note(step, holderName + " released the lock");
    checkCall("VZLOCK", VZLOCK(other, 1));
    record.note(step, otherName + " took the lock");
    // Leaves the camera unlocked, since the steps after this one use the same cameras.
    checkCall("VZLOCK", VZLOCK(other, 0));
    record.note(step, otherName + " released the lock");
}

void Demo::serverLock(DemoStep& step) {
    const std::string address = "127.0.0.1:" + std::to_string(cameras_.server->port());
    // A second connection to the same server, needed because the lock is contested between two
    // handles. It closes when this function returns, while the shared remote handle stays open.
    const OpenCamera second(resolveCamera(address), "vzcam demo second");
    // The last argument is false, so only the refusal of the lock is tested on the server, not
    // that of a move.
    showLockArbitration(record_, step, cameras_.remote->handle(), second.handle(),
                        "remote handle " + std::to_string(cameras_.remote->handle()),
                        "remote handle " + std::to_string(second.handle()), false);
}

void Demo::localLock(DemoStep& step) {
    // Opens the simulated camera a second time in this process, so two local handles compete for
    // it. Here the refusal of a move is tested too.
    const OpenCamera second(resolveCamera("sim"), "");
    showLockArbitration(record_, step, cameras_.local->handle(), second.handle(),
                        "local handle " + std::to_string(cameras_.local->handle()),
                        "local handle " + std::to_string(second.handle()), true);
}

void Demo::captureFrames(DemoStep& step) {
    for (const OpenCamera* camera : bothSides()) {
        for (const int16_t sizeIndex : demoSizes) {
            // Runs through each depth for each size on each side, so the number of files is 2 x 2
            // x VZ_FRAME_DEPTH_COUNT. Side, size and depth all go into the name, with size index 3
            // giving names that begin remote-160x120.
            for (int16_t depthIndex = 0; depthIndex < VZ_FRAME_DEPTH_COUNT; ++depthIndex) {
                const std::string name = std::string(sideName(*camera)) + "-" +
                                         std::to_string(VZ_FRAME_WIDTH(sizeIndex)) + "x" +
                                         std::to_string(VZ_FRAME_HEIGHT(sizeIndex)) + "-" +
                                         std::to_string(VZ_FRAME_BITS(depthIndex)) + "bit.png";
                saveFrame(step, *camera, sizeIndex, depthIndex, name);
            }
        }
    }
    record_.note(step, std::to_string(step.files.size()) + " frames written");
}

// The whole chain with a head that speaks VISCA: vzcam-sim serving VISCA
// packets on a loopback TCP port, a second vzcamd whose camera is that
// setting, and a remote handle that moves the head: the move shows in the
// status and in the next frame (the synthetic scene follows the pose the
// server's link reads).
void Demo::viscaHead(DemoStep& step) {
    // Both programs are looked up before anything is started, so a missing one fails the step
    // without leaving a process to clean up.
    const std::string simProgram = findSiblingProgram("vzcam-sim", "");
    const std::string serverProgram = findServerProgram(request_.serverPath);
    if (simProgram.empty()) throw ToolFailure("vzcam-sim not found next to vzcam");
    if (serverProgram.empty()) throw ToolFailure("vzcamd not found next to vzcam");
    fs::create_directories(out_ / "visca-profile");
    // The simulated head has to run first: its first output line is the camera setting that the
    // server below is started with. Being declared first, it is also destroyed last, after the
    // server that talks to it.
    ServerProcess head(
        ServerLaunch{
            simProgram, {"--protocol", "visca-tcp"}, {}, (out_ / "vzcam-sim-visca.log").string()},
        std::chrono::seconds(10));
    const std::string setting = head.firstLine();
    // This server has its own profile directory and its own port, so it runs beside the one from
    // startServer without touching it. No HTTP or RTSP address is passed to it.
    ServerProcess server(
        ServerLaunch{serverProgram,
                     {"--camera", setting, "--listen", "127.0.0.1:0"},
                     {{"VZCAM_PROFILE_DIR", fs::absolute(out_ / "visca-profile").string()},
                      {"VZCAM_VIDEO", "sim"}},
                     (out_ / "vzcamd-visca.log").string()},
        std::chrono::seconds(10));
    step.files.push_back("vzcamd-visca.log");
    record_.note(step, "vzcam-sim speaks VISCA at " + setting + "; vzcamd --camera " + setting +
                           " listens on 127.0.0.1:" + std::to_string(server.port()));
    {
        // The inner block closes the handle before the server is asked to stop, so the server does
        // not end with this client still connected.
        const OpenCamera camera(resolveCamera("127.0.0.1:" + std::to_string(server.port())),
                                "vzcam demo visca");
        runCommand(step, camera, requestOf(CommandKind::Status), "visca");
        // Taken before the move and with the same size and depth as the later frame, so a
        // difference in the bytes comes from the picture and not from the format.
        const Frame before = saveFrame(step, camera, tourSize, 2, "visca-before.png");
        CommandRequest move = requestOf(CommandKind::Move);
        move.position = demoViscaMove;
        move.wait = true;
        move.waitSeconds = demoMoveSeconds;
        requireArrival(runCommand(step, camera, move, "visca move"), "visca move");
        runCommand(step, camera, requestOf(CommandKind::Status), "visca");
        const Frame after = saveFrame(step, camera, tourSize, 2, "visca-after.png");
        // Arrival alone shows only that the reported position changed. The comparison shows that
        // the picture followed; identical bytes fail the step.
        if (before.bytes == after.bytes)
            throw ToolFailure("the frame did not change with the move");
        record_.note(step, "the frame after the move differs from the one before");
    }
    // The server goes first, while its head is still there to answer. Its exit status must be 0,
    // whereas the simulator's is not looked at.
    if (server.stop(std::chrono::seconds(5)) != 0) throw ToolFailure("vzcamd did not exit cleanly");
    head.stop(std::chrono::seconds(5));
}

// What the server shows beyond the camera protocol: its RTSP stream, read
// as a viewer would, ONVIF's PTZ status, and the control page's address.
void Demo::liveSide(DemoStep& step) {
    const std::string log = (out_ / "vzcamd.log").string();
    const auto limit = std::chrono::seconds(5);
    // The system chose these ports, so the addresses are found in the server's log. The wait of up
    // to 5 seconds covers lines that are not written yet.
    const std::string rtspBase = awaitLogText(log, "RTSP listening on ", limit);
    // Keeps the text up to the first space. If there is none, find gives npos and substr returns
    // the whole text.
    const std::string rtsp = rtspBase.substr(0, rtspBase.find(' '));
    const std::string http = awaitLogText(log, "HTTP listening on ", limit);
    const uint16_t rtspPort = static_cast<uint16_t>(portFromLine(rtsp));
    const uint16_t httpPort = static_cast<uint16_t>(portFromLine(http));
    // One frame is enough to show that the stream carries video; the note gives its packets,
    // payload type and size.
    const RtspFrame frame = readOneRtspFrame(rtspPort, rtsp + "/live");
    record_.note(step, "RTSP " + rtsp + "/live: one H.264 frame in " +
                           std::to_string(frame.packets) + " RTP packets (payload type " +
                           std::to_string(frame.payloadType) + "), " + std::to_string(frame.bytes) +
                           " bytes");
    const PtzStatus status = onvifGetStatus(httpPort, "prof0");
    record_.note(step, "ONVIF GetStatus: pan " + status.pan + ", tilt " + status.tilt + ", zoom " +
                           status.zoom + ", " + status.moveStatus);
    record_.note(step, "control page: http://" + http + "/ (read-only: no --users file)");
}

void Demo::stopServer(DemoStep& step) {
    // The remote handle is closed while its server still runs, and only then is the server
    // stopped. The local handle needs no server and stays open until run() ends.
    cameras_.remote.reset();
    const int status = cameras_.server->stop(std::chrono::seconds(5));
    // The object is released before the status is judged, so it is gone even when the step then
    // fails.
    cameras_.server.reset();
    if (status != 0)
        throw ToolFailure("vzcamd did not exit cleanly (status " + std::to_string(status) + ")");
    record_.note(step, "vzcamd stopped");
}

// Lists the steps in the order they depend on each other, then closes what is left, prints the
// report and returns the exit status: 0, or 1 if a step failed.
int Demo::run() {
    record_.run("start server", [&](DemoStep& step) { startServer(step); });
    record_.run("open handles", [&](DemoStep& step) { openHandles(step); });
    record_.run("store presets", [&](DemoStep& step) { storePresets(step); });
    record_.run("tour presets", [&](DemoStep& step) { tourPresets(step); });
    record_.run("absolute move", [&](DemoStep& step) { absoluteMove(step); });
    record_.run("lock on the server", [&](DemoStep& step) { serverLock(step); });
    record_.run("lock locally", [&](DemoStep& step) { localLock(step); });
    record_.run("capture frames", [&](DemoStep& step) { captureFrames(step); });
    record_.run("VISCA head through vzcamd", [&](DemoStep& step) { viscaHead(step); });
    record_.run("live video and ONVIF", [&](DemoStep& step) { liveSide(step); });
    record_.run("stop server", [&](DemoStep& step) { stopServer(step); });
    // After a complete run the remote handle and the server are already gone, and resetting an
    // empty pointer does nothing. After a failed one this still closes both handles before the
    // server.
    cameras_.remote.reset();
    cameras_.local.reset();
    cameras_.server.reset();
    const std::string directory = out_.string();
    if (global_.json) {
        // The report may hold text from outside, such as paths. The replace handler puts a
        // substitute in place of invalid UTF-8, where the default handler of dump would throw.
        std::printf("%s\n", withValidUtf8(record_.report(directory))
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                .c_str());
    } else {
        std::printf("\n%s", record_.summaryTable(directory).c_str());
    }
    // Standard output is flushed before the failure goes to standard error, so the two appear in
    // order when both lead to the same place.
    std::fflush(stdout);
    if (record_.failed()) {
        const DemoStep* failed = nullptr;
        for (const DemoStep& step : record_.steps()) {
            // The failed step is found by its name, so the names given to record_.run above must
            // stay distinct. Should none match, the message is printed with an empty detail.
            if (step.name == record_.firstFailure()) failed = &step;
        }
        std::fprintf(stderr, "vzcam demo: step '%s' failed: %s\n", record_.firstFailure().c_str(),
                     failed ? failed->detail.c_str() : "");
        return 1;
    }
    return 0;
}

}  // namespace

// The demo object lives for this call only, so handles or processes it still holds are released on
// return, also when an exception is caught further up.
int runDemo(const GlobalOptions& global, const CommandRequest& request) {
    Demo demo(global, request);
    return demo.run();
}

}  // namespace vzcam_cli
