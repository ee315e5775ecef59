// vzcam end to end against the built-in simulated camera: each command's
// human and JSON output, exit statuses, arguments refused before any camera
// is opened, and image files that hold the captured frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "devices/pelco_d_frames.h"
#include "interface/position_units.h"
#include "sim/pelco_d_sim.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_camera.h"
#include "tests/tools/image_files.h"
#include "tests/tools/terminal_process.h"
#include "tests/tools/vzcam_runner.h"
#include "tools/vzcam_version.h"

namespace vz_tool_test {
namespace {

using nlohmann::json;

// Sends each command to the built-in simulated camera by putting --camera sim before its words.
// Commands of one test share the runner and through it one stored profile, so options and presets
// outlive a process. The camera itself lives inside the vzcam process: its position starts at home
// again with each command, and tests that need a certain starting point have to move there within
// one process, through the shell.
class VzcamSim : public ::testing::Test {
  protected:
    // input is what the child reads on standard input, which matters for the shell command. args
    // is a copy, so the prefix does not show in the caller's list.
    ProcessResult run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--camera", "sim"});
        return runner.run(args, input);
    }
    // exitStatus is the status the command has to end with; tests of failures pass 1.
    json runJson(std::vector<std::string> args, int exitStatus = 0) {
        args.insert(args.begin(), {"--camera", "sim"});
        return runner.runJson(args, exitStatus);
    }
    VzcamRunner runner;
};

// Positions read back exactly as written.
void expectPosition(const json& position, int pan, int tilt, int zoom) {
    // at() throws for a missing axis, while operator[] on a const json object may not be used with
    // a key that is absent.
    EXPECT_EQ(position.at("pan"), pan) << position;
    EXPECT_EQ(position.at("tilt"), tilt) << position;
    EXPECT_EQ(position.at("zoom"), zoom) << position;
}

// Every one of these is refused with exit 2 before a camera is opened: the
// camera named is a closed port, and no connection error may appear.
TEST(VzcamArguments, RefusedBeforeAnyCameraIsOpened) {
    // Each row holds the words after --camera and a part of the message expected. Numbers are
    // tried close to their limits where that matters: PanSpeed=9 and tiltspeed=1001 each miss
    // 10..1000 by one, and presets 0 and 9 each miss 1..8 by one. The tiltspeed row also shows
    // that a key typed in lower case is reported in its proper spelling, TiltSpeed.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"preset", "9", "--here"}, "preset 9 is outside 1..8"},
        {{"preset", "0", "1", "2", "3"}, "preset 0 is outside 1..8"},
        {{"go", "9"}, "preset 9 is outside 1..8"},
        {{"capture", "--depth", "12", "-o", "x.png"}, "depth 12 is not 8, 16 or 24"},
        {{"capture", "--size", "100x100", "-o", "x.png"}, "not in the size table"},
        {{"capture", "--size", "16", "-o", "x.png"}, "outside 0..15"},
        {{"capture", "-o", "x.jpg"}, "does not end in .png, .bmp or .raw"},
        {{"capture"}, "--output"},
        {{"control", "spin"}, "unknown control 'spin'"},
        {{"options", "Brightness=3"}, "unknown option key 'Brightness'"},
        {{"options", "PanSpeed=fast"}, "is not TRUE, FALSE or a number"},
        {{"options", "PanSpeed=40000"}, "outside -32768..32767"},
        {{"options", "PanSpeed=-5"}, "PanSpeed: value -5 is outside 10..1000"},
        {{"options", "PanSpeed=9"}, "PanSpeed: value 9 is outside 10..1000"},
        {{"options", "tiltspeed=1001"}, "TiltSpeed: value 1001 is outside 10..1000"},
        {{"options", "ShutterSpeed=3"}, "ShutterSpeed: value 3 is outside 0..2"},
        {{"options", "AutoFocus=5"}, "AutoFocus: value '5' is not TRUE, FALSE, 1 or 0"},
        {{"options", "PanSpeed=1000", "WideConverter=-1"}, "WideConverter: value '-1'"},
        {{"move", "600", "0", "0"}, "pan 600 is outside -500..500"},
        {{"move", "0", "0", "200"}, "zoom 200 is outside 0..128"},
        {{"move", "0", "0"}, "POSITION"},
        {{"preset", "1"}, "needs --here or PAN TILT ZOOM"},
        {{"preset", "1", "--here", "1", "2", "3"}, "excludes"},
        {{"preset", "1", "--name", std::string(31, 'n'), "--here"}, "longer than 30"},
        {{"preset", "1", "--name", "a,b", "--here"}, "holds a comma"},
        {{"fly"}, "unknown command 'fly'"},
        {{"move", "abc", "0", "0"}, "pan must be a whole number from -500 to 500, not 'abc'"},
        {{"move", "0", "1.5", "0"}, "tilt must be a whole number from -200 to 200, not '1.5'"},
        {{"move", "0", "0", "1e3"}, "zoom must be a whole number from 0 to 128, not '1e3'"},
        {{"preset", "x", "--here"}, "preset must be a whole number from 1 to 8, not 'x'"},
        {{"capture", "--depth", "deep", "-o", "x.png"}, "depth must be 8, 16 or 24, not 'deep'"},
        {{"move", "1", "2", "3", "--timeout", "soon"},
         "timeout must be a number of seconds from 0.1 to 600, not 'soon'"},
        {{"move", "1", "2", "3", "--timeout", "0"}, "from 0.1 to 600, not '0'"},
        {{"--timeout", "soon", "status"},
         "--timeout must be a number of seconds from 0.1 to 3600, not 'soon' (0 waits for ever)"},
        {{"status", "--timeout", "-1"}, "--timeout must be a number of seconds"},
        {{"help", "fly"}, "no command 'fly' to explain"},
        {{"move"}, "move needs PAN TILT ZOOM or --by DPAN DTILT DZOOM"},
        {{"move", "--by", "1", "2"}, "--by"},
        {{"move", "--by", "2000", "0", "0"}, "pan change 2000 is outside -1000..1000"},
        {{"move", "--by", "0", "up", "0"}, "tilt change must be a whole number from -400 to 400"},
        {{"move", "1", "2", "3", "--by", "1", "2", "3"}, "excludes"},
        {{"move", "1", "2", "3", "--speed", "5"}, "speed 5 is outside 10..1000"},
        {{"go", "1", "--speed", "fast"},
         "speed must be a whole number from 10 to 1000, not 'fast'"},
        {{}, "subcommand"},
    };
    VzcamRunner runner;
    for (const auto& [args, message] : cases) {
        // The camera goes before the command, since --camera is an option of the program. Without
        // it a row might be refused for want of a camera and not for its own mistake.
        std::vector<std::string> withCamera{"--camera", "127.0.0.1:1"};
        withCamera.insert(withCamera.end(), args.begin(), args.end());
        const ProcessResult result = runner.run(withCamera);
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        // A command that got as far as opening this address would report VZERR_CONNECT, as the
        // camera error tests below expect for it. The absence of the text therefore shows that the
        // arguments were checked first.
        EXPECT_EQ(result.err.find("VZERR"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST(VzcamArguments, JsonUsageErrorIsOneObject) {
    VzcamRunner runner;
    // The kind "usage" goes with exit status 2, and "camera" with status 1. The message is
    // compared whole here, whereas the table above looks for a part of the human text.
    json body = runner.runJson({"--camera", "127.0.0.1:1", "go", "9"}, 2);
    EXPECT_EQ(body["error"]["kind"], "usage");
    EXPECT_EQ(body["error"]["message"], "preset 9 is outside 1..8");
}

TEST(VzcamArguments, HelpExitsZeroAndNamesTheCommands) {
    VzcamRunner runner;
    const ProcessResult result = runner.run({"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    // Only the names are looked for, so the wording and layout of the help can change without
    // touching this test.
    for (const char* command : {"status", "move", "go", "control", "options", "presets", "preset",
                                "capture", "shell", "demo"}) {
        EXPECT_NE(result.out.find(command), std::string::npos) << command;
    }
}

TEST(VzcamArguments, VersionPrintsTheProjectVersionAndExitsZero) {
    VzcamRunner runner;
    // A camera that cannot be reached is named on purpose: the version has to be printed, with
    // status 0 and nothing on standard error, before anyone tries to open it.
    const ProcessResult result = runner.run({"--camera", "127.0.0.1:1", "--version"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "vzcam " VZCAM_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

// Each way of asking for one command's help, on the command line and in
// the shell, and what that help must list.
TEST(VzcamArguments, HelpForOneCommandListsItsChoices) {
    // The place in this list agrees with the codes that other tests expect: counting from 0, home
    // is 1, zoom-tele 8, zoom-stop 9 and focus-manual 11. The checks below do not depend on the
    // order.
    const std::vector<std::string> controls = {
        "reset",      "home",      "pan-right", "pan-left",  "tilt-up",    "tilt-down",
        "stop",       "zoom-wide", "zoom-tele", "zoom-stop", "focus-auto", "focus-manual",
        "focus-near", "focus-far", "power-on",  "power-off"};
    struct Case {
        std::vector<std::string> args;
        std::string input;  // shell lines, when the case runs a shell
        std::vector<std::string> expected;
    };
    // The first three rows ask for the same choices by option, by the help command and inside a
    // shell. The last two tell the program's own help from the shell's, where lock, unlock and
    // quit have to appear.
    const std::vector<Case> cases = {
        {{"control", "--help"}, "", controls},
        {{"help", "control"}, "", controls},
        {{"--camera", "sim", "shell"}, "help control\n", controls},
        {{"help", "move"}, "", {"Usage: vzcam move", "--wait", "--timeout", "-500..500"}},
        {{"help"}, "", {"status", "move", "capture", "shell", "demo"}},
        {{"--camera", "sim", "shell"}, "help\n", {"lock", "unlock", "quit"}},
    };
    VzcamRunner runner;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.input);
        // For the shell rows the input ends after one line; the end of input closes the shell, and
        // a help request leaves its status at 0.
        const ProcessResult result = runner.run(c.args, c.input);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        for (const std::string& text : c.expected) {
            EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
        }
    }
}

// Lists the entries of /dev whose name is the prefix and then digits only, in order of number, so
// ttyS2 comes before ttyS10. A bare "video" and a name like "videoX" are left out. The error code
// passed to the iterator makes a directory that cannot be opened give an empty list instead of an
// exception.
std::vector<std::string> devicesLike(const std::string& prefix) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        // A name equal to the prefix has to go here: its rest is empty, so the digit check below
        // would let it through and stol would throw.
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
        const std::string rest = name.substr(prefix.size());
        if (rest.find_first_not_of("0123456789") != std::string::npos) continue;
        found.emplace_back(std::stol(rest), entry.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (const auto& [number, path] : found) paths.push_back(path);
    return paths;
}

// The list against what this machine's /dev holds and the environment says.
TEST(VzcamList, ShowsThePortsVideoSourcesAndTheSimulatedCamera) {
    VzcamRunner runner;
    // The two settings go into a copy of the environment, and the program is started through
    // runToCompletion, because runner.run takes no extra variables.
    Environment environment = runner.environment();
    environment.emplace_back("VZCAM_VIDEO", "gst:videotestsrc");
    environment.emplace_back("VZCAM_COM2", "/dev/ttyUSB7");
    const ProcessResult human =
        runToCompletion({vzcamPath(), "list"}, environment, "", commandLimit);
    ASSERT_EQ(human.exitStatus, 0) << human.err;
    const ProcessResult asJson =
        runToCompletion({vzcamPath(), "--json", "list"}, environment, "", commandLimit);
    ASSERT_EQ(asJson.exitStatus, 0) << asJson.err;
    const json list = json::parse(asJson.out);

    // Builds the expected ports in the order the program must use: the numbered ones, with ttyS
    // before ttyUSB before ttyACM, then the links under /dev/serial/by-id sorted by path. The
    // vectors are compared whole, so the order counts as well as the contents.
    std::vector<std::string> serial;
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        for (const std::string& path : devicesLike(prefix)) serial.push_back(path);
    }
    std::error_code error;
    std::vector<std::string> links;
    // Machines without such links have no by-id directory. The error code then gives an empty
    // loop, and no links are expected.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/serial/by-id", error))
        links.push_back(entry.path().string());
    std::sort(links.begin(), links.end());
    serial.insert(serial.end(), links.begin(), links.end());
    std::vector<std::string> listed;
    for (const json& port : list["serial_ports"]) listed.push_back(port["path"]);
    EXPECT_EQ(listed, serial);
    // Whether /dev/ttyS0 exists depends on the machine, so its name COM1 is checked only where the
    // port was found.
    if (!serial.empty() && serial.front() == "/dev/ttyS0") {
        EXPECT_EQ(list["serial_ports"][0]["com"], "COM1");
        EXPECT_NE(human.out.find("\t/dev/ttyS0 (COM1)\n"), std::string::npos) << human.out;
    }
    // The setting is listed as the environment gives it; nothing here creates /dev/ttyUSB7.
    EXPECT_EQ(list["com_settings"],
              json::parse(R"([{"com":"COM2","variable":"VZCAM_COM2","device":"/dev/ttyUSB7"}])"));

    std::vector<std::string> video;
    for (const json& device : list["video_sources"]) video.push_back(device["path"]);
    EXPECT_EQ(video, devicesLike("video"));
    EXPECT_EQ(list["video_setting"]["value"], "gst:videotestsrc");
    EXPECT_EQ(list["video_setting"]["source"], "a GStreamer source");
    EXPECT_EQ(list["simulated_camera"]["camera"], "sim");

    // A heading per kind, entries indented under it.
    for (const char* text :
         {"Serial ports", "\tCOM2: /dev/ttyUSB7 (VZCAM_COM2)\n", "\nVideo sources:\n",
          "\tVZCAM_VIDEO 'gst:videotestsrc': a GStreamer source\n",
          "\nSimulated camera:\n\tsim ("}) {
        EXPECT_NE(human.out.find(text), std::string::npos) << text << "\n" << human.out;
    }
}

TEST(VzcamCameraErrors, FailingCallNamesItsCodeAndExitsOne) {
    VzcamRunner runner;
    // The human text gives name, number and meaning of the code in one line. The JSON form below
    // splits them into fields and adds the call that failed, VZOPEN, so a script need not take the
    // message apart.
    const ProcessResult human = runner.run({"--camera", "127.0.0.1:1", "status"});
    EXPECT_EQ(human.exitStatus, 1);
    EXPECT_NE(human.err.find("VZERR_CONNECT (1014): the connection to the server fails"),
              std::string::npos)
        << human.err;

    json body = runner.runJson({"--camera", "127.0.0.1:1", "status"}, 1);
    EXPECT_EQ(body["command"], "status");
    EXPECT_EQ(body["error"]["kind"], "camera");
    EXPECT_EQ(body["error"]["call"], "VZOPEN");
    EXPECT_EQ(body["error"]["code"], 1014);
    EXPECT_EQ(body["error"]["name"], "VZERR_CONNECT");
}

TEST(VzcamCameraErrors, CameraFromTheEnvironment) {
    VzcamRunner runner;
    std::vector<std::string> argv{vzcamPath(), "status"};
    Environment environment = runner.environment();
    // No --camera is given, so the name can come only from VZCAM_CAMERA. A connection error shows
    // that the command did go to that address instead of being refused for lack of a camera.
    environment.emplace_back("VZCAM_CAMERA", "127.0.0.1:1");
    const ProcessResult result = runToCompletion(argv, environment, "", commandLimit);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("VZERR_CONNECT"), std::string::npos) << result.err;
}

// Names the library would send to the name service, refused as usage
// errors that say what is wrong.
TEST(VzcamArguments, MalformedCameraNamesAreUsageErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1:99999", "port 99999 is outside 1..65535"},
        {"127.0.0.1:0", "port 0 is outside 1..65535"},
        {":abc", "has no host name before the ':'"},
        {"camhost:abc", "port 'abc' is not a number"},
        {"/dev/ttyUSB0",
         "is a path; a device goes behind a port name: VZCAM_COM1=/dev/ttyUSB0 "
         "vzcam --camera COM1"},
        {"http://127.0.0.1:8080/",
         "is a URL; vzcam speaks the camera protocol, not HTTP: use HOST:PORT of vzcamd's "
         "--listen, such as 127.0.0.1:5100"},
        {"https://camhost/", "not HTTP: use HOST:PORT of vzcamd's --listen, such as camhost:5100"},
        {"rtsp://camhost:8554/live", "not RTSP"},
        {"visca:/dev/ttyUSB0",
         "is a port setting; it goes behind a port name: VZCAM_COM1=visca:/dev/ttyUSB0"},
        {"visca-tcp:127.0.0.1:5678", "is a port setting"},
        {"sim:pelco-d", "is a port setting"},
        {"COM0", "is not a port name"},
        {"COMx", "is not a port name"},
        {"cam host", "is not a host name"},
        {"127.0.0.1:8080/", "port '8080/' is not a number"},
    };
    VzcamRunner runner;
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const ProcessResult result = runner.run({"--camera", name, "status"});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("VZERR"), std::string::npos) << result.err;
        // The same name is run once more with JSON output, which must class it as a usage error
        // too and end with the same status 2.
        json body = runner.runJson({"--camera", name, "status"}, 2);
        EXPECT_EQ(body["error"]["kind"], "usage");
    }
}

// A loopback port that is bound but not listening: connects to it are
// refused, and no other process can take it meanwhile.
class UnlistenedPort {
  public:
    // The address is zeroed, so bind is asked for port 0 and the system picks a free one, which
    // getsockname then reads back. If a step fails, port_ stays 0, and the test has to check for
    // that. The descriptor is held until the destructor runs, and this is what keeps the port
    // reserved.
    UnlistenedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~UnlistenedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// Runs vzcam with the runner's environment and extra after it. Tests use this to put a device
// behind a port name: VZCAM_COM1=sim:busy makes --camera COM1 open that simulated head. args is a
// copy, and the program's path is put in front of it.
ProcessResult runWithEnvironment(const VzcamRunner& runner, std::vector<std::string> args,
                                 const Environment& extra) {
    args.insert(args.begin(), vzcamPath());
    Environment environment = runner.environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    return runToCompletion(args, environment, "", commandLimit);
}

TEST(VzcamCameraErrors, RefusedConnectionNamesTheAddressAndTheReason) {
    // The object has to outlive both runs below; once it is gone, another process could take the
    // port and answer.
    UnlistenedPort port;
    ASSERT_NE(port.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(port.port());
    VzcamRunner runner;
    const ProcessResult human = runner.run({"--camera", address, "status"});
    EXPECT_EQ(human.exitStatus, 1);
    // The search text runs from the program's name to the end of the line, so nothing may follow
    // the system's reason. In JSON the reason also stands alone, as detail.
    EXPECT_NE(human.err.find("vzcam: cannot connect to " + address + ": Connection refused\n"),
              std::string::npos)
        << human.err;
    json body = runner.runJson({"--camera", address, "status"}, 1);
    EXPECT_EQ(body["error"]["message"], "cannot connect to " + address + ": Connection refused");
    EXPECT_EQ(body["error"]["detail"], "Connection refused");
    EXPECT_EQ(body["error"]["code"], 1014);
}

// A loopback port that listens and never answers: the system completes
// every connect to it, and nothing is ever sent back.
class SilentListener {
  public:
    // The socket listens but accept is never called, so the kernel completes the handshakes and
    // leaves the connections queued. They stay in the queue even after the client has gone, so the
    // backlog must have room for the runs of a whole test: seven cases and one JSON run below. As
    // in UnlistenedPort, a port of 0 means that the set-up failed.
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// A server that takes the connection and then says nothing: every command,
// the shell too, gives up after --timeout (else $VZCAM_REMOTE_TIMEOUT_MS)
// and says it timed out, naming the server; the code's own meaning, a
// failed connection, would be untrue.
TEST(VzcamCameraErrors, SilentServerTimesOutNamingTheServer) {
    SilentListener server;
    ASSERT_NE(server.port(), 0);
    const std::string timedOut = "vzcam: the server at " + server.address() + " timed out";
    // environment is added to the runner's own for one case, and within is the part of the message
    // that shows which of the possible limits was used.
    struct Case {
        std::vector<std::string> args;
        Environment environment;
        std::string input;
        std::string within;  // how long the server was given, as said
    };
    // The limit may stand before the command or, for status, after it. In the move row there are
    // two: the first, 0.3, is for the server, and the 30 after --wait is for the move, so 0.3 must
    // be reported. In the last row the option's 0.4 s wins over the variable's 600000 ms.
    const std::vector<Case> cases = {
        {{"--timeout", "0.3", "status"}, {}, "", "within 0.3 s"},
        {{"status", "--timeout", "0.3"}, {}, "", "within 0.3 s"},
        {{"--timeout", "0.3", "move", "1", "2", "3", "--wait", "--timeout", "30"},
         {},
         "",
         "within 0.3 s"},
        {{"--timeout", "0.3", "presets"}, {}, "", "within 0.3 s"},
        {{"--timeout", "0.3", "shell"}, {}, "status\n", "within 0.3 s"},
        {{"status"}, {{"VZCAM_REMOTE_TIMEOUT_MS", "300"}}, "", "within 0.3 s"},
        {{"--timeout", "0.4", "status"},
         {{"VZCAM_REMOTE_TIMEOUT_MS", "600000"}},
         "",
         "within 0.4 s"},
    };
    VzcamRunner runner;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv{vzcamPath(), "--camera", server.address()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Environment environment = runner.environment();
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult result = runToCompletion(argv, environment, c.input, commandLimit);
        // Eight seconds is far more than the limits of 0.3 and 0.4 s need, yet less than the 30 s
        // or 600 s that the move and the last row would take if the wrong limit were used.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find(timedOut + ": no answer " + c.within), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("VZOPEN timed out"), std::string::npos) << result.err;
        // The usual text for this code is "the connection to the server fails", which must not
        // appear, since the connection was made.
        EXPECT_EQ(result.err.find("fails"), std::string::npos) << result.err;
    }
    // The code is 1014, the same as for a refused connection. The field reason is what tells a
    // script that the server was silent.
    json body = runner.runJson({"--camera", server.address(), "--timeout", "0.3", "status"}, 1);
    EXPECT_EQ(body["error"]["kind"], "camera");
    EXPECT_EQ(body["error"]["reason"], "timed_out");
    EXPECT_EQ(body["error"]["code"], 1014);
    EXPECT_NE(body["error"]["message"].get<std::string>().find("timed out"), std::string::npos);
}

TEST(VzcamCameraErrors, LocalCameraFailuresNameThePortTheDeviceAndTheCause) {
    TempDir dir;
    // Nothing creates ttyS8, so opening it fails with the system's own reason. The second path is
    // an ordinary file that does open but is no terminal, and this needs a message of its own.
    const std::string missing = dir.file("ttyS8");
    const std::string plainFile = dir.file("not-a-tty");
    std::ofstream(plainFile) << "x";
    struct Case {
        std::string port;
        std::string device;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"COM9", missing,
         "cannot open the camera on COM9 (" + missing + "): No such file or directory"},
        {"COM3", plainFile,
         "cannot open the camera on COM3 (" + plainFile + "): not a serial device"},
        // A silent head reads the same in every dialect that expects replies
        // (a Pelco-D receiver need send none: it opens, write-only).
        {"COM1", "sim:silent", "the camera on COM1 (sim:silent) does not answer"},
        {"COM1", "sim:visca,silent", "the camera on COM1 (sim:visca,silent) does not answer"},
        {"COM1", "sim:visca-tcp,silent",
         "the camera on COM1 (sim:visca-tcp,silent) does not answer"},
        {"COM1", "sim:visca-ip,silent", "the camera on COM1 (sim:visca-ip,silent) does not answer"},
    };
    VzcamRunner runner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port + " " + c.device);
        // The name of the variable is made from the port: COM9 is looked up in VZCAM_COM9. The
        // message has to give both the port that was asked for and the device behind it.
        const ProcessResult result = runWithEnvironment(runner, {"--camera", c.port, "status"},
                                                        {{"VZCAM_" + c.port, c.device}});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("vzcam: " + c.message + "\n"), std::string::npos) << result.err;
        // Local failures carry code 1002, in a line after the one that gives the cause; 1014 is
        // the code for servers that cannot be reached.
        EXPECT_NE(result.err.find("VZERR_CAMERAOPEN (1002): the camera link cannot be opened\n"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("remote"), std::string::npos) << "a local port has no server";
    }
}

// The library reports a command as sent even when the head refuses it; the
// CLI names the refusal and fails. Options that the dialect cannot carry
// fail only when they were asked for.
TEST(VzcamCameraErrors, RefusalsOfTheHeadAreNamedAndFail) {
    struct Case {
        std::string setting;
        std::vector<std::string> args;
        int exitStatus;
        std::string message;
    };
    // Each setting has one command that is refused and one that is accepted, so a program that
    // failed on everything, or on nothing, would not pass. The PanSpeed row must succeed without a
    // word about options the dialect cannot carry, because it did not ask for them.
    const std::vector<Case> cases = {
        {"sim:pelco-d",
         {"options", "ShutterSpeed=2"},
         1,
         "vzcam: the camera on COM1 (sim:pelco-d) did not take ShutterSpeed: the camera's "
         "protocol has no such command\n"},
        {"sim:pelco-d", {"options", "PanSpeed=300"}, 0, ""},
        {"sim",
         {"control", "focus-near"},
         1,
         "vzcam: control focus-near on COM1 (sim) failed: the camera cannot carry it out now "
         "(not executable)\n"},
        {"sim", {"control", "focus-manual"}, 0, ""},
    };
    for (const Case& c : cases) {
        // A new runner for each case brings a new profile, so the options that one case stores do
        // not reach the next.
        VzcamRunner runner;
        SCOPED_TRACE(c.setting + " " + c.args[0] + " " + c.args[1]);
        std::vector<std::string> args{"--camera", "COM1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult result = runWithEnvironment(runner, args, {{"VZCAM_COM1", c.setting}});
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        if (!c.message.empty()) {
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        }
    }
}

// A terminal that nobody serves: the open's ping goes unanswered.
TEST(VzcamCameraErrors, SilentTerminalDoesNotAnswer) {
    // grantpt and unlockpt must come before anyone opens the other side. O_NOCTTY keeps the
    // terminal from becoming the test's controlling one. The master stays open, unread, while
    // vzcam runs: if it were closed, vzcam would see a hang-up and not a silent device.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied
    // at once.
    const std::string slave = ::ptsname(master);
    VzcamRunner runner;
    const ProcessResult result =
        runWithEnvironment(runner, {"--camera", "COM1", "status"}, {{"VZCAM_COM1", slave}});
    ::close(master);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("the camera on COM1 (" + slave + ") does not answer"),
              std::string::npos)
        << result.err;
}

TEST_F(VzcamSim, UnwritableOutputNamesTheSystemsReason) {
    // One file of each format, so that the failure is seen for PNG, BMP and raw output alike.
    for (const char* file : {"/nonexistent/x.png", "/nonexistent/x.bmp", "/nonexistent/x.raw"}) {
        SCOPED_TRACE(file);
        const ProcessResult result = run({"capture", "-o", file});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find(std::string("cannot write ") + file), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
    }
}

// A camera whose axes never arrive: the wait ends short of the target, and
// that is a failure.
TEST(VzcamMotion, MoveThatNeverArrivesDidNotReach) {
    VzcamRunner runner;
    const Environment busy{{"VZCAM_COM1", "sim:busy"}};
    // The outcome goes to standard output and the reason for the failure to standard error, and
    // both name the target. The 20 s is only an upper bound, as the wait should end when the axes
    // are seen to stand still.
    const ProcessResult human = runWithEnvironment(
        runner, {"--camera", "COM1", "move", "100", "0", "0", "--wait", "--timeout", "20"}, busy);
    EXPECT_EQ(human.exitStatus, 1);
    EXPECT_NE(human.out.find("did not reach pan 100  tilt 0  zoom 0: stopped at"),
              std::string::npos)
        << human.out;
    EXPECT_NE(human.err.find("the camera did not reach pan 100"), std::string::npos) << human.err;
    const ProcessResult jsonRun = runWithEnvironment(
        runner, {"--json", "--camera", "COM1", "move", "100", "0", "0", "--wait"}, busy);
    EXPECT_EQ(jsonRun.exitStatus, 1);
    // "not_reached" means that the camera stands short of the target. "timed_out", which
    // WaitThatRunsOutExitsOne expects, means that it was still moving when the time was up.
    EXPECT_EQ(json::parse(jsonRun.out)["outcome"], "not_reached") << jsonRun.out;
}

// Whether the pan moves on the camera's side of the terminal.
bool panMoving(vz::devices::testing::PtyCamera& pty) {
    // status() is a set of bits, of which only the pan's is looked at. The simulated camera lives
    // in the test process, so this sees the head itself and not what vzcam says about it.
    return (pty.camera().status() & vz::sim::SIM_STATUS_PAN_MOVING) != 0;
}

// vzcam ARGS on the terminal's camera at a slow pan speed, left running
// until the pan has begun to move (at most 10 s).
ChildProcess startSlowMove(const VzcamRunner& runner, vz::devices::testing::PtyCamera& pty,
                           const std::vector<std::string>& args) {
    const Environment environment{{"VZCAM_COM1", pty.path()}};
    // The speed is stored by a process of its own, and the move started below finds it in the
    // profile that both share.
    EXPECT_EQ(
        runWithEnvironment(runner, {"--camera", "COM1", "options", "PanSpeed=20"}, environment)
            .exitStatus,
        0);
    // spawn takes one complete environment, so the runner's variables and the port setting are
    // joined here as runWithEnvironment does it.
    Environment all = runner.environment();
    all.insert(all.end(), environment.begin(), environment.end());
    std::vector<std::string> argv{vzcamPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess moving =
        ChildProcess::spawn(argv, {.environment = all, .output = vz::test_support::Stream::Pipe});
    const auto started = std::chrono::steady_clock::now();
    // The loop gives up after 10 s without failing the test. ASSERT macros cannot be used in a
    // function that returns a value, so each caller has to check panMoving itself.
    while (!panMoving(pty) && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return moving;
}

// The camera's terminal goes away while vzcam follows a slow move: the
// positions read afterwards are stale, and the handle state says why.
TEST(VzcamMotion, LinkThatBreaksUnderAWaitIsAnError) {
    vz::devices::testing::PtyCamera pty;
    ASSERT_TRUE(pty.ready());
    VzcamRunner runner;
    ChildProcess moving = startSlowMove(
        runner, pty,
        {"--json", "--camera", "COM1", "move", "500", "0", "0", "--wait", "--timeout", "60"});
    ASSERT_TRUE(panMoving(pty)) << "the move never started";
    // The terminal may vanish only now that the pan moves. Earlier, the break would hit the open
    // or the sending of the move, and not the wait that this test is about.
    pty.vanish();
    // Bounded: a fault would keep following the stale position to the limit.
    const std::optional<std::string> line = moving.readLine(std::chrono::seconds(30));
    // The child is waited for before the line is checked: a failed ASSERT leaves the test at once,
    // and the exit status would go unseen.
    EXPECT_EQ(exitCode(moving.finish(std::chrono::seconds(10))), 1);
    ASSERT_TRUE(line);
    // With exceptions turned off, text that is not JSON gives a discarded value, which the next
    // check reports together with the line itself.
    const json body = json::parse(*line, nullptr, false);
    ASSERT_TRUE(body.is_object()) << *line;
    EXPECT_EQ(body["error"]["reason"], "link_broken") << *line;
    EXPECT_EQ(body["error"]["state"]["link_broken"], true) << *line;
    EXPECT_EQ(body["error"]["message"],
              "move did not finish: the link to the camera on COM1 (" + pty.path() + ") is broken")
        << *line;
}

// A simulated Pelco-D head on a pseudo-terminal that records what it is sent.
class PtyPelcoHead : public vz::devices::testing::RecordingPtyHead {
  public:
    // Gives the base class the dialect's name and a function that builds the head for its camera.
    // The handler returned feeds each chunk to the frame reader and then answers every frame the
    // reader can give, so two frames in one chunk both get their answer. The handler shares
    // ownership of head and reader, which therefore live as long as any copy of it and keep their
    // state from chunk to chunk.
    PtyPelcoHead()
        : RecordingPtyHead("pelco-d", "", 100,
                           [](const vz::devices::PortSetting& setting, vz::sim::SimCamera& camera) {
                               auto head =
                                   std::make_shared<vz::sim::PelcoDSimHead>(camera, setting);
                               auto reader = std::make_shared<vz::devices::pelco_d::FrameReader>();
                               return [head, reader](std::string_view chunk, std::string& out) {
                                   reader->feed(chunk);
                                   while (std::optional<std::string> f = reader->next())
                                       head->answer(*f, out);
                               };
                           }) {}

    // Puts the head at a caller position as if it had got there a minute ago.
    void standAt(int16_t pan, int16_t tilt, int16_t zoom) {
        // The commands are stamped a minute in the past, so the simulated movement they start is
        // over by now. Pan and tilt are converted from the caller's units to the device's, while
        // zoom goes out as it is.
        const auto past = vz::sim::SimCamera::Clock::now() - std::chrono::minutes(1);
        camera().answer("SETPANPOS " + std::to_string(vz::panToDevice(pan)), past);
        camera().answer("SETTILTPOS " + std::to_string(vz::tiltToDevice(tilt)), past);
        camera().answer("SETZOOMPOS " + std::to_string(zoom), past);
    }
};

// Whether the bytes hold a Pelco-D frame to address 1 with that command 2.
bool holdsFrame(const std::string& bytes, uint8_t command2) {
    // The length 3 is given because the third byte is zero and would end a plain C string.
    // Searched for are the sync byte FF, address 1, a first command byte of 0 and then command2.
    return bytes.find(std::string("\xFF\x01\x00", 3) + static_cast<char>(command2)) !=
           std::string::npos;
}

// Moves of a unit or two on a local handle: the target goes out to the head
// and the move is reached only where the target is, exactly.
TEST(VzcamMotion, SmallMovesAreSentAndReachedExactly) {
    struct Case {
        const char* name;
        int16_t pan, tilt, zoom;  // from pan 100 tilt 49 zoom 0
        uint8_t command2;         // the Pelco-D set-position frame the head must get
    };
    // The targets are absolute and one or two units from 100, 49, 0. The first row moves pan and
    // tilt, but only the pan frame, 0x4B, is looked for. A tilt by itself must send 0x4D and a
    // zoom 0x4F.
    const Case cases[] = {
        {"pan and tilt by 2", 102, 51, 0, 0x4B},
        {"pan by -1", 99, 49, 0, 0x4B},
        {"tilt by 1", 100, 50, 0, 0x4D},
        {"zoom by 1", 100, 49, 1, 0x4F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own head, so the bytes checked below belong to this move and the
        // starting position is not the previous target.
        PtyPelcoHead head;
        head.standAt(100, 49, 0);
        VzcamRunner runner;
        const std::vector<std::string> target{std::to_string(c.pan), std::to_string(c.tilt),
                                              std::to_string(c.zoom)};
        const ProcessResult result = runWithEnvironment(
            runner, {"--json", "--camera", "COM1", "move", target[0], target[1], target[2]},
            {{"VZCAM_COM1", head.setting()}});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        const json body = json::parse(result.out, nullptr, false);
        EXPECT_EQ(body["outcome"], "reached") << result.out;
        EXPECT_EQ(body["position"], json({{"pan", c.pan}, {"tilt", c.tilt}, {"zoom", c.zoom}}))
            << result.out;
        // "reached" could also come from a program that took a nearby position for the target and
        // sent nothing. The bytes recorded by the head rule that out.
        EXPECT_TRUE(holdsFrame(head.takeReceived(), c.command2)) << "the move never went out";
        // A camera between two device values already reads as the upper
        // one, so it may still be finishing its last unit: it gets there.
        const vz::sim::SimPose expected{vz::panToDevice(c.pan), vz::tiltToDevice(c.tilt), c.zoom};
        const auto arrived = [&] {
            const vz::sim::SimPose pose = head.camera().pose();
            return pose.pan == expected.pan && pose.tilt == expected.tilt &&
                   pose.zoom == expected.zoom;
        };
        EXPECT_TRUE(vz::test_support::eventually(arrived, std::chrono::seconds(2),
                                                 std::chrono::milliseconds(10)))
            << "the head stopped elsewhere";
    }
}

// The line-protocol camera takes no zoom of 128 and stops at 127: one unit
// off is not the target, and the wait says where it stopped.
// The line protocol's camera takes no zoom 128: its 127 stands in and reads
// back as the 128 asked for, so the move is reached. A camera that stops
// short of the target (here one whose stop comes from its own side) is
// reported as not reached, where it stopped.
TEST(VzcamMotion, TheTopZoomIsReachedAndACameraThatStopsShortIsNot) {
    vz::devices::testing::PtyCamera pty;
    ASSERT_TRUE(pty.ready());
    VzcamRunner runner;
    const Environment environment{{"VZCAM_COM1", pty.path()}};
    const ProcessResult top =
        runWithEnvironment(runner, {"--camera", "COM1", "move", "0", "0", "128"}, environment);
    EXPECT_EQ(top.exitStatus, 0) << top.err;
    EXPECT_NE(top.out.find("reached pan 0  tilt 0  zoom 128 in "), std::string::npos) << top.out;
    // The camera itself stands at 127, although the line checked above says 128: the value is
    // mapped on the way out and again on the way back.
    EXPECT_EQ(pty.camera().pose().zoom, 127);

    ChildProcess moving = startSlowMove(
        runner, pty, {"--camera", "COM1", "move", "400", "0", "128", "--timeout", "30"});
    ASSERT_TRUE(panMoving(pty)) << "the move never started";
    // Lets the pan travel a little, so that the stop comes in the middle of the move.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // STOP is given straight to the simulated camera and does not pass through vzcam, which sees
    // only that the pan has come to rest short of 400.
    ASSERT_TRUE(pty.camera().answer("STOP").has_value());
    // This is in device units, as pose() gives them, not in the units of the message checked
    // below.
    const int16_t stoppedAt = pty.camera().pose().pan;
    std::string out;
    // Reads until readLine gives nothing, so that the whole report is in out before the exit
    // status is taken.
    while (const std::optional<std::string> line = moving.readLine(std::chrono::seconds(20))) {
        out += *line + "\n";
    }
    EXPECT_EQ(exitCode(moving.finish(std::chrono::seconds(10))), 1) << out;
    EXPECT_NE(out.find("did not reach pan 400  tilt 0  zoom 128: stopped at pan "),
              std::string::npos)
        << out;
    EXPECT_LT(stoppedAt, 1170);
}

TEST_F(VzcamSim, StatusHumanAndJson) {
    // The layout for people is checked by its labels. Only the camera line is compared in full,
    // because the simulated camera is local and gets handle 0.
    const ProcessResult human = run({"status"});
    ASSERT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_NE(human.out.find("camera    sim (local, handle 0)"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("position  pan "), std::string::npos);
    EXPECT_NE(human.out.find("PanSpeed"), std::string::npos);
    EXPECT_EQ(human.out.find("server"), std::string::npos) << "a local camera has no server";

    json body = runJson({"status"});
    EXPECT_EQ(body["command"], "status");
    EXPECT_EQ(body["camera"], "sim");
    EXPECT_EQ(body["kind"], "local");
    EXPECT_EQ(body["handle"], 0);
    // The test asks only for numbers here; the position and option values themselves are the
    // business of other tests.
    for (const char* axis : {"pan", "tilt", "zoom"})
        EXPECT_TRUE(body["position"][axis].is_number());
    for (const char* key : {"PanSpeed", "TiltSpeed", "ZoomSpeed", "ShutterSpeed", "AutoFocus",
                            "LightAdjust", "AutoWhiteBalance", "WideConverter"}) {
        EXPECT_TRUE(body["options"][key].is_number()) << key;
    }
    // With the eight names checked above, a size of 8 means that there are no other options.
    EXPECT_EQ(body["options"].size(), 8u);
    EXPECT_FALSE(body.contains("server_verdict"));
    // The object is compared whole, so adding, dropping or renaming a state flag fails this test.
    // For a healthy local camera at rest, open is the only flag that is true.
    EXPECT_EQ(body["state"], json({{"open", true},
                                   {"remote", false},
                                   {"watch_only", false},
                                   {"locked_by_other", false},
                                   {"no_camera", false},
                                   {"camera_silent", false},
                                   {"link_broken", false},
                                   {"move_pending", false},
                                   {"position_estimated", false},
                                   {"pan_tilt_unknown", false},
                                   {"zoom_unknown", false},
                                   {"no_video", false}}));
    EXPECT_EQ(body["position_estimated"], false);
}

// What a head cannot report reads as unknown, and an estimate says it is
// one: a pan/tilt head without a lens, a receiver that never answers (its
// position follows the last absolute move sent).
TEST(VzcamStatus, WhatTheHeadDoesNotReportIsUnknownOrEstimated) {
    struct Case {
        std::string setting;
        bool panTiltKnown;
        bool zoomKnown;
        bool estimated;
        std::string humanLine;
    };
    // The first head reports pan and tilt but not zoom: one axis is unknown and nothing is
    // estimated. The second reports nothing, and no move was sent in this process that an estimate
    // could follow, so its axes read unknown while the estimated mark is still set.
    const std::vector<Case> cases = {
        {"sim:visca,no-zoom-inquiry", true, false, false,
         "position  pan 0  tilt 0  zoom unknown\n"},
        {"sim:pelco-d,write-only", false, false, true,
         "position  pan unknown  tilt unknown  zoom unknown  (estimated: the head reports none)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        VzcamRunner runner;
        const Environment environment{{"VZCAM_COM1", c.setting}};
        // This variable hides the alias json for the rest of the loop body, which is why the type
        // is written out as nlohmann::json below.
        const ProcessResult json =
            runWithEnvironment(runner, {"--json", "--camera", "COM1", "status"}, environment);
        ASSERT_EQ(json.exitStatus, 0) << json.err;
        const nlohmann::json body = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(body.is_object()) << json.out;
        EXPECT_EQ(body["position"]["pan"].is_number(), c.panTiltKnown) << json.out;
        EXPECT_EQ(body["position"]["zoom"].is_number(), c.zoomKnown) << json.out;
        EXPECT_EQ(body["position_estimated"], c.estimated) << json.out;
        const ProcessResult human =
            runWithEnvironment(runner, {"--camera", "COM1", "status"}, environment);
        EXPECT_NE(human.out.find(c.humanLine), std::string::npos) << human.out;
    }
}

TEST_F(VzcamSim, OptionsChangeOnlyTheNamedOnesAndPersist) {
    json before = runJson({"options"});
    // Keys are taken in any mixture of capitals and reported in their proper spelling, in the
    // order given. TRUE and FALSE, also without regard to case, are stored as 1 and 0.
    json changed = runJson({"options", "panspeed=10", "AUTOFOCUS=FALSE", "LightAdjust=true"});
    EXPECT_EQ(changed["command"], "options");
    EXPECT_EQ(changed["changed"], json({"PanSpeed", "AutoFocus", "LightAdjust"}));
    EXPECT_EQ(changed["options"]["PanSpeed"], 10);
    EXPECT_EQ(changed["options"]["AutoFocus"], 0);
    EXPECT_EQ(changed["options"]["LightAdjust"], 1);
    // These five, with the three changed above, make up the eight options.
    for (const char* kept :
         {"TiltSpeed", "ZoomSpeed", "ShutterSpeed", "AutoWhiteBalance", "WideConverter"}) {
        EXPECT_EQ(changed["options"][kept], before["options"][kept]) << kept;
    }
    // A new process reads them back from the profile.
    EXPECT_EQ(runJson({"options"})["options"], changed["options"]);

    const ProcessResult human = run({"options", "TiltSpeed=1000", "ShutterSpeed=2"});
    ASSERT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_NE(human.out.find("changed TiltSpeed"), std::string::npos) << human.out;
    // PanSpeed was not named in this command. Its 10 comes from the first change, read from the
    // profile by yet another process.
    EXPECT_NE(human.out.find("PanSpeed          10"), std::string::npos) << human.out;
}

TEST_F(VzcamSim, PresetsStoreGivenAndCurrentPositionsWithNames) {
    json stored = runJson({"preset", "2", "--name", "door", "100", "0", "30"});
    EXPECT_EQ(stored["command"], "preset");
    EXPECT_EQ(stored["source"], "given");
    EXPECT_EQ(stored["preset"],
              json({{"number", 2}, {"name", "door"}, {"pan", 100}, {"tilt", 0}, {"zoom", 30}}));

    // status and preset --here run in separate processes, each with a simulated camera at its
    // starting position, so both have to see the same place.
    json status = runJson({"status"});
    json here = runJson({"preset", "5", "--here"});
    EXPECT_EQ(here["source"], "here");
    expectPosition(here["preset"], status["position"]["pan"], status["position"]["tilt"],
                   status["position"]["zoom"]);

    // Without --name the stored name stays.
    runJson({"preset", "2", "-100", "200", "10"});
    json presets = runJson({"presets"});
    // The list has eight entries whether or not a preset was stored, in order of number: preset 2
    // is at index 1.
    ASSERT_EQ(presets["presets"].size(), 8u);
    const json& second = presets["presets"][1];
    EXPECT_EQ(second["number"], 2);
    EXPECT_EQ(second["name"], "door");
    EXPECT_EQ(second["pan"], -100);
    EXPECT_EQ(second["tilt"], 200);
    EXPECT_EQ(second["zoom"], 10);

    const ProcessResult human = run({"presets"});
    ASSERT_EQ(human.exitStatus, 0);
    EXPECT_NE(human.out.find(" 2  -100   200    10  door"), std::string::npos) << human.out;
}

// What is stored or moved to reads back as it was given, in human and JSON
// output alike.
TEST_F(VzcamSim, PositionsReadBackAsGiven) {
    // The values have both signs on each axis that allows them and come within one unit of the
    // limits, as with -499, 199 and 127. Pan and tilt are converted to device units and back, so
    // careless rounding would show as a difference of one.
    const struct {
        int16_t pan, tilt, zoom;
    } cases[] = {{123, -45, 77}, {-50, 0, 0}, {-499, 199, 1}, {1, -1, 127}};
    for (const auto& c : cases) {
        const std::vector<std::string> position{std::to_string(c.pan), std::to_string(c.tilt),
                                                std::to_string(c.zoom)};
        SCOPED_TRACE(testing::PrintToString(position));
        // The first check reads the answer of the command that stores. The second, in a new
        // process, reads what reached the profile, where preset 6 is at index 5.
        expectPosition(runJson({"preset", "6", position[0], position[1], position[2]})["preset"],
                       c.pan, c.tilt, c.zoom);
        expectPosition(runJson({"presets"})["presets"][5], c.pan, c.tilt, c.zoom);
    }
    // The same must hold for a position that the camera has moved to and reports, not only for
    // stored numbers.
    const json moved = runJson({"move", "123", "-45", "77", "--wait"});
    EXPECT_EQ(moved["outcome"], "reached") << moved;
    expectPosition(moved["position"], 123, -45, 77);
    const ProcessResult human = run({"move", "-50", "0", "0"});
    EXPECT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_NE(human.out.find("reached pan -50  tilt 0  zoom 0 in "), std::string::npos)
        << human.out;
}

TEST_F(VzcamSim, MoveWaitReachesTheTargetWithProgressLines) {
    const ProcessResult human = run({"move", "200", "-100", "60", "--wait"});
    ASSERT_EQ(human.exitStatus, 0) << human.err;
    // Not a terminal: plain progress lines, then the final position.
    EXPECT_NE(human.out.find("move "), std::string::npos) << human.out;
    // The percent sign marks a progress line. LocalMoveWithoutWaitIsCarriedOutBeforeExit checks
    // for its absence in the same way.
    EXPECT_NE(human.out.find("%"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("reached pan "), std::string::npos) << human.out;

    // This is a new process, so the move starts from home and not from where the first one ended.
    json body = runJson({"move", "-250", "150", "20", "--wait"});
    EXPECT_EQ(body["command"], "move");
    EXPECT_EQ(body["waited"], true);
    EXPECT_EQ(body["outcome"], "reached");
    EXPECT_EQ(body["target"], json({{"pan", -250}, {"tilt", 150}, {"zoom", 20}}));
    expectPosition(body["position"], -250, 150, 20);
    EXPECT_TRUE(body["elapsed_ms"].is_number());
}

TEST_F(VzcamSim, WaitThatRunsOutExitsOne) {
    // A tenth of a second is too short to reach the corner of the range. Standard output says
    // where the camera was at the limit, and standard error says that the command failed.
    const ProcessResult result = run({"move", "500", "200", "128", "--wait", "--timeout", "0.1"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.out.find("still moving at"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("did not reach the target"), std::string::npos) << result.err;
    // Running out of time also has status 1 in JSON, where the outcome tells it from a move that
    // stopped short.
    json body = runJson({"move", "-500", "-200", "0", "--wait", "--timeout", "0.1"}, 1);
    EXPECT_EQ(body["outcome"], "timed_out");
}

// The local camera's moves are sent by a timer inside the vzcam process, so
// a move without --wait is still seen through before vzcam exits, quietly.
TEST_F(VzcamSim, LocalMoveWithoutWaitIsCarriedOutBeforeExit) {
    json body = runJson({"move", "-100", "-100", "30"});
    // waited is true although --wait was not given: it tells what the program did, not what it was
    // asked.
    EXPECT_EQ(body["waited"], true);
    EXPECT_EQ(body["outcome"], "reached");
    expectPosition(body["position"], -100, -100, 30);
    const ProcessResult human = run({"move", "100", "0", "0"});
    ASSERT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_EQ(human.out.find("%"), std::string::npos) << "no progress without --wait";
    EXPECT_NE(human.out.find("reached pan 100  tilt 0  zoom 0 in "), std::string::npos)
        << human.out;
}

TEST_F(VzcamSim, GoWaitReachesThePreset) {
    runJson({"preset", "4", "--name", "corner", "-400", "-150", "90"});
    // The answer to go holds the preset's number and name beside the fields that a move has.
    json body = runJson({"go", "4", "--wait"});
    EXPECT_EQ(body["command"], "go");
    EXPECT_EQ(body["preset"], 4);
    EXPECT_EQ(body["name"], "corner");
    EXPECT_EQ(body["outcome"], "reached");
    expectPosition(body["position"], -400, -150, 90);

    const ProcessResult human = run({"go", "4", "--wait"});
    ASSERT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_NE(human.out.find("preset 4 \"corner\": reached"), std::string::npos) << human.out;
}

TEST_F(VzcamSim, MoveByChangesTheCurrentPositionWithinTheRanges) {
    struct Case {
        std::vector<std::string> by;
        int pan, tilt, zoom;  // expected, from 100 50 20
    };
    // The sums are cut to the ranges, axis by axis. In the last row 100 + 1000 becomes 500, 50 -
    // 400 becomes -200, and 20 - 128 becomes 0. A change of zero on all axes is allowed and counts
    // as reached.
    const std::vector<Case> cases = {
        {{"-50", "10", "5"}, 50, 60, 25},
        {{"0", "0", "0"}, 100, 50, 20},
        {{"1000", "-400", "-128"}, 500, -200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.by));
        runJson({"preset", "1", "100", "50", "20"});
        // From a fresh process the simulated camera starts at home: go there
        // first, in the same process, through a shell.
        const ProcessResult result =
            run({"--json", "shell"},
                "go 1 --wait\nmove --by " + c.by[0] + " " + c.by[1] + " " + c.by[2] + " --wait\n");
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        // With --json the shell prints one object on one line for each command, so what follows
        // the first newline is the answer to move --by, after that of go.
        const std::string second = result.out.substr(result.out.find('\n') + 1);
        const json moved = json::parse(second);
        // by repeats the change as it was asked for, before it is cut to the ranges; target holds
        // the result.
        EXPECT_EQ(moved["by"], json({{"pan", std::stoi(c.by[0])},
                                     {"tilt", std::stoi(c.by[1])},
                                     {"zoom", std::stoi(c.by[2])}}));
        EXPECT_EQ(moved["outcome"], "reached") << moved;
        expectPosition(moved["target"], c.pan, c.tilt, c.zoom);
        expectPosition(moved["position"], c.pan, c.tilt, c.zoom);
    }
}

// At the stored crawling speed the move could not end within the timeout;
// --speed makes it quick, and the stored speeds are back after it.
TEST_F(VzcamSim, SpeedForOneMoveAndTheOldSpeedsAfter) {
    // 10 is the lowest pan speed allowed. The move below has to cover 400 units within 15 s, which
    // this speed would not manage.
    runJson({"options", "PanSpeed=10", "TiltSpeed=20"});
    runJson({"preset", "3", "--name", "far", "400", "0", "0"});
    // Both commands start from home in processes of their own, so the second has the same distance
    // to go as the first.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"move", "400", "0", "0"},
                                                 std::vector<std::string>{"go", "far"}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> withSpeed = args;
        withSpeed.insert(withSpeed.end(), {"--speed", "1000", "--wait", "--timeout", "15"});
        const json moved = runJson(withSpeed);
        EXPECT_EQ(moved["outcome"], "reached") << moved;
        EXPECT_EQ(moved["speed"], 1000);
        // A new process reads the options, so this shows that the old speeds are in the profile
        // again and not merely in the memory of the one that moved.
        const json options = runJson({"options"})["options"];
        EXPECT_EQ(options["PanSpeed"], 10);
        EXPECT_EQ(options["TiltSpeed"], 20);
    }
}

// Exact match first, then without regard to case; none or several is a
// usage error that lists the names.
TEST_F(VzcamSim, GoByPresetName) {
    runJson({"preset", "2", "--name", "Door", "100", "0", "0"});
    runJson({"preset", "5", "--name", "door", "-100", "0", "0"});
    runJson({"preset", "7", "--name", "hall", "0", "100", "0"});
    struct Case {
        std::string name;
        int preset;           // 0: refused
        std::string message;  // for a refusal
    };
    // Two names differ only in their capitals. "door" and "Door" each find their exact match.
    // "dOOr" has none and fits both when case is ignored, so it is refused, while "HALL" fits a
    // single name and is accepted.
    const std::vector<Case> cases = {
        {"door", 5, ""},
        {"Door", 2, ""},
        {"HALL", 7, ""},
        {"dOOr", 0, "preset name 'dOOr' is ambiguous: 2 \"Door\", 5 \"door\""},
        {"window", 0, "no preset is named 'window' (2 \"Door\", 5 \"door\", 7 \"hall\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.preset != 0) {
            const json went = runJson({"go", c.name});
            EXPECT_EQ(went["preset"], c.preset);
            continue;
        }
        const ProcessResult refused = run({"go", c.name});
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}

TEST_F(VzcamSim, ControlByName) {
    json body = runJson({"control", "Home"});
    // The name is taken without regard to case and given back in lower case. The object is
    // compared whole, so it may hold nothing besides the command, the name and the code.
    EXPECT_EQ(body, json({{"command", "control"}, {"control", "home"}, {"code", 1}}));
    const ProcessResult human = run({"control", "zoom-stop"});
    EXPECT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_EQ(human.out, "sent control zoom-stop (9)\n");
}

// Ctrl-C during a slow move with the simulated camera in the vzcam
// process: the move is stopped short of the target and reported, exit 130.
TEST_F(VzcamSim, CtrlCDuringAWaitStopsTheMove) {
    // The slow speed is stored first, so that the move lasts long enough to be interrupted.
    runJson({"options", "PanSpeed=20"});
    const std::string errors = runner.file("mover.err");
    // Standard error goes to a file and is read after the process has ended, while standard output
    // is followed line by line.
    ChildProcess mover = runner.start(
        {"--camera", "sim", "move", "500", "0", "0", "--wait", "--timeout", "120"}, errors);
    std::string seen;
    // Two progress lines are awaited before the signal, so that Ctrl-C arrives while the move is
    // being followed and not during start-up.
    ASSERT_TRUE(mover.waitForLine("%", std::chrono::seconds(10), &seen)) << seen;
    ASSERT_TRUE(mover.waitForLine("%", std::chrono::seconds(10), &seen)) << seen;
    mover.signal(SIGINT);
    EXPECT_TRUE(mover.waitForLine("stopped at pan ", std::chrono::seconds(10), &seen)) << seen;
    const size_t at = seen.find("stopped at pan ");
    ASSERT_NE(at, std::string::npos) << seen;
    // "stopped at pan " is 15 characters long, so the number begins there, and atoi ends at the
    // first character that is no digit. Less than 400 is clearly short of the 500 asked for.
    EXPECT_LT(std::atoi(seen.c_str() + at + 15), 400) << seen;
    // 130 is the usual status for an end by Ctrl-C: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(exitCode(mover.finish(std::chrono::seconds(10))), 130);
    EXPECT_NE(readText(errors).find("vzcam: stopped by Ctrl-C"), std::string::npos)
        << readText(errors);
}

// In the shell Ctrl-C ends the wait, not the session: the same handle then
// sees the simulated camera standing still.
TEST_F(VzcamSim, CtrlCInTheShellStopsTheMoveAndTheShellGoesOn) {
    // As in the test before, the speed is lowered so that the move is still under way when the
    // signal comes.
    runJson({"options", "PanSpeed=20"});
    ChildProcess shell = runner.start({"--camera", "sim", "--json", "shell"});
    shell.write("move 500 0 0 --wait --timeout 120\n");
    // JSON shells print no progress: give the move time to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    shell.signal(SIGINT);
    auto moved = shell.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(moved);
    const json stopped = json::parse(*moved);
    EXPECT_EQ(stopped["outcome"], "stopped") << stopped;
    EXPECT_LT(stopped["position"]["pan"].get<int>(), 400) << stopped;
    // The hold may shift the camera by a unit of rounding; then it stands.
    std::vector<json> positions;
    // Two readings a second apart on the same handle: if they are equal, the camera stands. An
    // answer at all shows that the shell outlived the signal.
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        shell.write("status\n");
        auto status = shell.readLine(std::chrono::seconds(10));
        ASSERT_TRUE(status) << "the shell ended with the wait";
        positions.push_back(json::parse(*status)["position"]);
    }
    EXPECT_EQ(positions[0], positions[1]) << "the camera still moves after the stop";
    EXPECT_NEAR(positions[0]["pan"].get<int>(), stopped["position"]["pan"].get<int>(), 2);
    shell.write("quit\n");
    // The shell ended in good order by quit, but it reads piped lines here, and one line that
    // failed makes its status 1.
    EXPECT_EQ(exitCode(shell.finish(std::chrono::seconds(10))), 1) << "the stopped move failed";
}

// The frame of a still scene, captured raw, drawn through VZDRAW here, must
// be exactly what the PNG and BMP files hold.
TEST_F(VzcamSim, ImageFilesHoldTheDrawnFrame) {
    // A size may be given as WIDTHxHEIGHT or as an index into the size table, and sizeIndex is the
    // index expected for it. Between them the rows use both ways and each of the three depths.
    for (const auto& [size, sizeIndex, depth] : std::vector<std::tuple<std::string, int16_t, int>>{
             {"80x60", 1, 8}, {"3", 3, 16}, {"40x30", 0, 24}}) {
        SCOPED_TRACE(size + " " + std::to_string(depth));
        const std::string stem = runner.file("frame-" + std::to_string(depth));
        const std::string bits = std::to_string(depth);
        // Three separate processes capture the same scene. Only the raw file holds the frame as
        // the library delivers it, and the other two are measured against it.
        json raw = runJson({"capture", "--size", size, "--depth", bits, "-o", stem + ".raw"});
        json png = runJson({"capture", "--size", size, "--depth", bits, "-o", stem + ".png"});
        const ProcessResult bmp =
            run({"capture", "--size", size, "--depth", bits, "-o", stem + ".bmp"});
        EXPECT_EQ(bmp.exitStatus, 0) << bmp.err;
        // The bits in this line are the depth of the capture. The BMP file itself is read back as
        // 24-bit pixels at each depth.
        EXPECT_EQ(bmp.out,
                  "wrote " + stem + ".bmp (bmp, " + std::to_string(VZ_FRAME_WIDTH(sizeIndex)) +
                      "x" + std::to_string(VZ_FRAME_HEIGHT(sizeIndex)) + ", " + bits + " bits)\n");
        const int width = VZ_FRAME_WIDTH(sizeIndex);
        const int height = VZ_FRAME_HEIGHT(sizeIndex);
        EXPECT_EQ(png["command"], "capture");
        EXPECT_EQ(png["file_format"], "png");
        EXPECT_EQ(png["width"], width);
        EXPECT_EQ(png["height"], height);
        EXPECT_EQ(png["depth"], depth);
        EXPECT_EQ(png["size_index"], sizeIndex);
        // The macro takes the depth as an index: 8 / 8 - 1 is 0, 16 gives 1 and 24 gives 2.
        EXPECT_EQ(raw["frame_bytes"], VZ_FRAME_BYTES(sizeIndex, depth / 8 - 1));

        const std::vector<uint8_t> frame = readBytes(stem + ".raw");
        // The size is asserted before the frame is drawn, since drawing reads as many bytes as the
        // format calls for.
        ASSERT_EQ(frame.size(), static_cast<size_t>(VZ_FRAME_BYTES(sizeIndex, depth / 8 - 1)));
        const RgbImage expected =
            drawnFrame(CaptureFormat{sizeIndex, static_cast<int16_t>(depth / 8 - 1), 0, 0}, frame);
        const auto decodedPng = readPng(stem + ".png");
        ASSERT_TRUE(decodedPng);
        EXPECT_EQ(decodedPng->width, width);
        EXPECT_EQ(decodedPng->height, height);
        // All pixels are compared for equality, top row first, so swapped colours, a flipped
        // picture or a shifted row would fail.
        EXPECT_EQ(decodedPng->pixels, expected.pixels);
        const auto decodedBmp = readBmp24(stem + ".bmp");
        ASSERT_TRUE(decodedBmp);
        EXPECT_EQ(decodedBmp->width, width);
        EXPECT_EQ(decodedBmp->height, height);
        EXPECT_EQ(decodedBmp->pixels, expected.pixels);
    }
}

TEST_F(VzcamSim, CaptureIntoAnUnwritablePlaceFails) {
    // The directories in this path do not exist, and the program is expected to fail and not to
    // create them.
    const ProcessResult result = run({"capture", "-o", runner.file("missing/dir/frame.png")});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
}

TEST_F(VzcamSim, ShellRunsCommandsOnOneHandle) {
    // Two of these lines are wrong, preset 9 and control spin. The shell has to report them and go
    // on with the lines after them, and the status after quit must not run.
    const ProcessResult human = run({"shell"},
                                    "status\nlock\nmove 100 0 40 --wait\nunlock\npreset 9 --here\n"
                                    "control spin\nhelp\nquit\nstatus\n");
    EXPECT_EQ(human.exitStatus, 1) << "two piped lines failed\n" << human.err;
    EXPECT_NE(human.out.find("camera    sim (local, handle 0)"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("lock taken"), std::string::npos);
    const size_t reached = human.out.find("reached pan ");
    ASSERT_NE(reached, std::string::npos) << human.out;
    // "reached pan " is 12 characters long, so the number starts there.
    EXPECT_NEAR(std::atoi(human.out.c_str() + reached + 12), 100, 2) << human.out;
    EXPECT_NE(human.out.find("lock released"), std::string::npos);
    EXPECT_NE(human.out.find("  unlock"), std::string::npos) << "help lists the shell commands";
    EXPECT_NE(human.out.find("  quit, exit"), std::string::npos) << human.out;
    EXPECT_EQ(human.out.find("Usage:"), std::string::npos) << "no program's usage line";
    EXPECT_EQ(human.out.find("SUBCOMMAND"), std::string::npos) << human.out;
    EXPECT_EQ(human.out.find("vzcam shell on"), std::string::npos)
        << "a script piped in gets no banner";
    EXPECT_NE(human.err.find("preset 9 is outside 1..8"), std::string::npos) << human.err;
    EXPECT_NE(human.err.find("unknown control 'spin'"), std::string::npos) << human.err;
    // Nothing after quit runs: one status only.
    EXPECT_EQ(human.out.find("camera    sim"), human.out.rfind("camera    sim"));

    // From here on json is this result, so the type is written nlohmann::json below.
    const ProcessResult json = run({"--json", "shell"}, "lock\npresets\nunlock\n");
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    std::istringstream lines(json.out);
    std::vector<nlohmann::json> bodies;
    // The output is parsed line by line: an object spread over several lines, or any text besides
    // the objects, makes the parse throw and fails the test.
    for (std::string line; std::getline(lines, line);)
        bodies.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(bodies.size(), 3u) << json.out;
    EXPECT_EQ(bodies[0], nlohmann::json({{"command", "lock"}, {"locked", true}}));
    EXPECT_EQ(bodies[1]["presets"].size(), 8u);
    EXPECT_EQ(bodies[2], nlohmann::json({{"command", "unlock"}, {"locked", false}}));
}

// Piped lines are a script: every line runs, and the exit status says
// whether any failed.
TEST_F(VzcamSim, ShellExitStatusTellsWhetherAPipedLineFailed) {
    // A failed line sets the status to 1 for good but does not end the script. In the third row
    // "fly" fails and both controls are still sent, and in the fifth a move that times out counts
    // as a failed line. In the last row the bad control comes after quit, is never read, and
    // leaves the status at 0.
    const std::vector<std::tuple<std::string, int, int>> cases = {
        // input, exit status, controls sent (every line before a quit runs)
        {"status\ncontrol home\n", 0, 1},
        {"control spin\ncontrol home\n", 1, 1},
        {"fly\ncontrol home\ncontrol stop\n", 1, 2},
        {"go nowhere\ncontrol home\n", 1, 1},
        {"control home\nmove 500 200 128 --wait --timeout 0.1\ncontrol stop\n", 1, 2},
        {"control home\nquit\ncontrol spin\n", 0, 1},
    };
    for (const auto& [input, status, sent] : cases) {
        SCOPED_TRACE(input);
        const ProcessResult result = run({"shell"}, input);
        EXPECT_EQ(result.exitStatus, status) << result.err;
        int count = 0;
        // Counts how often the text occurs, each search starting one character after the previous
        // hit. Only controls that were sent print it, so a refused one does not count.
        for (size_t at = result.out.find("sent control"); at != std::string::npos;
             at = result.out.find("sent control", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, sent) << result.out;
    }
}

// "--json" on a line: that line's output is one JSON object on one line,
// whatever the line does, help and errors included; other lines stay human.
TEST_F(VzcamSim, ShellLineWithJsonPrintsOneObject) {
    // The rows cover lines that succeed, help, an unknown command, a wrong argument and a move
    // that times out. The option may stand before the command or after it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // line, what its object must hold
        {"status --json", "\"command\":\"status\""},
        {"--json presets", "\"presets\":["},
        {"help --json", "\"command\":\"help\""},
        {"help move --json", "Usage: move"},
        {"fly --json", "\"kind\":\"usage\""},
        {"preset 9 --here --json", "preset 9 is outside 1..8"},
        {"go nowhere --json", "no preset is named 'nowhere'"},
        {"move 500 200 128 --wait --timeout 0.1 --json", "\"outcome\":\"timed_out\""},
    };
    for (const auto& [line, held] : cases) {
        SCOPED_TRACE(line);
        // The second command has no --json; its output shows whether the option stayed with the
        // first line. The exit status is not checked, because some of the rows are meant to fail.
        const ProcessResult result = run({"shell"}, line + "\ncontrol home\n");
        // Input that is not a terminal gets no banner: the first line is the
        // line's own.
        const std::string& rest = result.out;
        const size_t end = rest.find('\n');
        ASSERT_NE(end, std::string::npos) << result.out;
        const json body = json::parse(rest.substr(0, end), nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << rest;
        EXPECT_NE(rest.substr(0, end).find(held), std::string::npos) << rest;
        // Whatever follows the first newline must be the second command's output and nothing else.
        // An object printed over several lines, or a message after it, would fail here.
        EXPECT_EQ(rest.substr(end + 1), "sent control home (1)\n") << "the next line stays human";
    }
}

// A preset name with a blank, given as a shell would read it: quoted either
// way or with the blank escaped.
TEST_F(VzcamSim, ShellTakesQuotedAndEscapedNames) {
    // The blank in the name is what makes quoting necessary: unquoted, the shell would see two
    // words after go.
    runJson({"preset", "5", "--name", "Front door", "50", "0", "0"});
    // The second and third rows are in lower case and rely on names matching without regard to it.
    // The fourth joins an escaped blank and a quoted part into one word. In the last, \" inside
    // double quotes stands for a quote character, and the answer prints the name as stored.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // line, what its output holds
        {"go \"Front door\"", "preset 5 \"Front door\": moving to pan 50"},
        {"go 'front door'", "preset 5 \"Front door\": moving to pan 50"},
        {"go front\\ door", "preset 5 \"Front door\": moving to pan 50"},
        {"go Front\\ \"door\"", "preset 5 \"Front door\": moving to pan 50"},
        {R"(preset 6 --name "say \"hi\"" --here)", R"(stored preset 6 "say "hi"")"},
    };
    for (const auto& [line, held] : cases) {
        SCOPED_TRACE(line);
        const ProcessResult result = run({"shell"}, line + "\n");
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.out.find(held), std::string::npos) << result.out;
    }
    // A line that cannot be split into words is not run in part. It counts as a failed line, so
    // the shell ends with 1 and not with the 2 of a usage error on the command line.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"go \"Front door", "the line has no closing \""},
        {"go front\\", "the line ends in a backslash"},
    };
    for (const auto& [line, message] : refused) {
        SCOPED_TRACE(line);
        const ProcessResult result = run({"shell"}, line + "\n");
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

// Tab at a terminal: each line is typed in part and completed by Tab before
// Enter; what the completed line did shows in the output.
TEST_F(VzcamSim, ShellCompletesWordsWithTab) {
#ifndef VZCAM_HAVE_READLINE
    GTEST_SKIP() << "built without readline: no completion";
#endif
    runJson({"preset", "6", "--name", "window", "50", "0", "0"});
    runJson({"preset", "5", "--name", "Front door", "-50", "0", "0"});
    // Completion works only at a terminal, so this shell runs on a pseudo-terminal and not on
    // pipes.
    TerminalProcess shell({vzcamPath(), "--camera", "sim", "shell"}, runner.environment());
    // The prompt shows that the line editor is ready; keys typed before it could be handled by the
    // terminal itself, where Tab completes nothing.
    ASSERT_TRUE(shell.waitFor("vzcam> ", std::chrono::seconds(10))) << shell.output();
    // \t is the Tab key, and \r is what the Enter key sends on a terminal. A completed word gets a
    // blank after it, so the next word can follow at once: "contr\tfocus-m\t" becomes "control
    // focus-manual".
    const std::vector<std::pair<std::string, std::string>> cases = {
        // keys typed, what the completed line prints
        {"stat\t\r", "camera    sim (local, handle 0)"},
        {"control zoom-t\t\r", "sent control zoom-tele (8)"},
        {"contr\tfocus-m\t\r", "sent control focus-manual (11)"},
        {"options panspe\t70\r", "changed PanSpeed"},
        {"go win\t--wa\t\r", "preset 6 \"window\": reached"},
        {"help capt\t\r", "Usage: capture"},
        // A name with a blank comes escaped, or closed in the quote it was
        // begun with, and the line reads it back.
        {"go Fr\t\r", "preset 5 \"Front door\": moving"},
        {"go front\\ d\t\r", "preset 5 \"Front door\": moving"},
        {"go \"fro\t\r", "preset 5 \"Front door\": moving"},
        {"go 'Front\t--wa\t\r", "preset 5 \"Front door\": reached"},
    };
    for (const auto& [keys, printed] : cases) {
        SCOPED_TRACE(keys);
        shell.type(keys);
        EXPECT_TRUE(shell.waitFor(printed, std::chrono::seconds(10))) << shell.output();
        EXPECT_TRUE(shell.waitFor("vzcam> ", std::chrono::seconds(10)));
    }
    shell.type("quit\r");
    // The status is 0 after quit, and finish also reaps the shell, so nothing is left for the
    // destructor to do.
    EXPECT_EQ(shell.finish(std::chrono::seconds(10)), 0);
}

// Names in the profile that are not UTF-8 or hold control characters: JSON
// stays valid and keeps every byte, a terminal sees escapes instead.
TEST_F(VzcamSim, PresetNamesOfAnyBytesPrintSafely) {
    {
        // The first entry of the runner's environment holds the directory in which vzcam keeps its
        // profile. The file is written before any command runs, because vzcam itself would not be
        // given such bytes so easily.
        std::ofstream out(runner.environment().at(0).second + "/LUMAVEX.INI", std::ios::binary);
        out << "[VC-C1]\nPreset1=650,289,64,ok\xff\x1b[31mred\\\nPreset2=650,289,64,caf\xc3\xa9\n";
    }
    const json presets = runJson({"presets"});
    ASSERT_EQ(presets["presets"].size(), 8u);
    // The byte ff cannot occur in UTF-8, so the name shows U+FFFD in its place, the bytes EF BF
    // BD. name_hex then holds the bytes as stored: 6f6b is "ok", ff the bad byte, 1b the escape
    // character, and 5c the backslash at the end.
    EXPECT_EQ(presets["presets"][0]["name"], "ok\xEF\xBF\xBD\x1b[31mred\\");
    EXPECT_EQ(presets["presets"][0]["name_hex"], "6f6bff1b5b33316d7265645c");
    EXPECT_EQ(presets["presets"][1]["name"], "caf\xc3\xa9");
    // A name that is valid UTF-8 loses nothing in JSON, so name_hex is left out.
    EXPECT_FALSE(presets["presets"][1].contains("name_hex"));

    const ProcessResult human = run({"presets"});
    ASSERT_EQ(human.exitStatus, 0) << human.err;
    // The backslash of the name is doubled, so that it cannot be mistaken for the start of an
    // escape such as \xff. Valid UTF-8 beyond ASCII is printed as it is.
    EXPECT_NE(human.out.find("ok\\xff\\x1b[31mred\\\\"), std::string::npos) << human.out;
    EXPECT_EQ(human.out.find('\x1b'), std::string::npos);
    EXPECT_NE(human.out.find("caf\xc3\xa9"), std::string::npos);
}

// A profile whose lock another writer holds: the store fails visibly.
TEST_F(VzcamSim, StoreThatCannotReachTheProfileIsNotSaved) {
    const std::string lockPath = runner.environment().at(0).second + "/LUMAVEX.INI.lock";
    // O_CREAT is needed because no command has run yet that might have made the lock file. flock
    // locks belong to the open file, so the one held here shuts out the vzcam process, which opens
    // the file for itself.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const ProcessResult result = run({"preset", "3", "--name", "x", "1", "2", "3"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("preset 3 not saved"), std::string::npos) << result.err;
    ::close(fd);
    // Closing the descriptor gave up the lock. The very same command now succeeds, which shows
    // that the lock was what stopped it before.
    EXPECT_EQ(run({"preset", "3", "--name", "x", "1", "2", "3"}).exitStatus, 0);
}

}  // namespace
}  // namespace vz_tool_test
