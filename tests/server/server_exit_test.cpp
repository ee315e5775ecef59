// How vzcamd ends when it cannot serve: 2 for a command line that makes no
// sense, 1 for a failure while starting, 0 for --help and --version, each
// with a message that names the fault.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "protocol/wire_format.h"
#include "tests/server/server_process.h"

namespace {

using namespace vzcamd_test;

// One start of the server and the end it must come to. expectExit runs it to completion and looks
// for the message in both streams joined, so a row need not say which stream carries it.
struct BadStart {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;  // in standard output or standard error
};

// ASSERT_FALSE returns from this helper only, not from the test that called it: a row that times
// out is reported and the table loop goes on with the next. The time-out is checked first because
// a server that had to be stopped has no exit status worth comparing.
void expectExit(const BadStart& c, const std::vector<ServerEnv>& environment = {}) {
    const FinishedServer finished = runServerToEnd(c.arguments, environment);
    ASSERT_FALSE(finished.timedOut) << c.what << ": did not exit by itself";
    EXPECT_EQ(finished.exitStatus, c.exitCode) << c.what << "\n" << finished.err;
    EXPECT_NE((finished.out + finished.err).find(c.message), std::string::npos)
        << c.what << ": no \"" << c.message << "\" in\n"
        << finished.out << finished.err;
}

TEST(ServerExit, UsageErrorsExitTwoAndHelpAndVersionZero) {
    // Out-of-range rows sit beyond what the notation can hold: 300 in an IPv4 octet (at most 255),
    // port 70000 (at most 65535), prefix 33 (at most 32).
    const BadStart cases[] = {
        {"unknown option", {"--no-such-option"}, 2, "--no-such-option"},
        {"stray argument", {"serve"}, 2, "serve"},
        {"malformed listen address", {"--listen", "300.1.2.3:5100"}, 2, "--listen"},
        {"listen port out of range", {"--listen", "127.0.0.1:70000"}, 2, "--listen"},
        {"bad CIDR prefix", {"--control-from", "10.0.0.0/33"}, 2, "bad prefix length"},
        {"bad watch address", {"--watch-from", "nowhere"}, 2, "not an address"},
        {"unknown log level", {"--log-level", "loud"}, 2, "--log-level"},
        {"number that is none", {"--idle-timeout", "soon"}, 2, "--idle-timeout"},
        {"number out of range", {"--max-connections", "0"}, 2, "--max-connections"},
        {"option without its value", {"--camera"}, 2, "--camera"},
        {"help", {"--help"}, 0, "--listen"},
        {"version", {"--version"}, 0, "vzcamd 0.1.0"},
    };
    for (const BadStart& c : cases) expectExit(c);
}

TEST(ServerExit, AnAddressInUseExitsOne) {
    HeldPort held;
    // Port 0 would ask the server for any free port, and the start would then succeed instead of
    // colliding. The holder stays in scope until the test ends, so it outlives the server's run.
    ASSERT_NE(held.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(held.port());
    expectExit({"address in use", {"--listen", address, "--camera", "sim"}, 1, address});
}

}  // namespace

TEST(ServerExit, ARequiredCameraThatCannotBeOpenedExitsOne) {
    expectExit({"required camera missing",
                {"--listen", "127.0.0.1:0", "--camera", "COM2", "--require-camera"},
                1,
                // The device and the system's reason, as the library's detail gives them.
                "camera COM2 cannot be opened: /nonexistent/camera: No such file or directory "
                "(error 1002 VZERR_CAMERAOPEN)"},
               {{"VZCAM_COM2", "/nonexistent/camera"}, {"VZCAM_VIDEO", "sim"}});
}

TEST(ServerExit, ARequiredCameraThatOpensIsServed) {
    ServerProcess server{{"--require-camera"}};
    ASSERT_TRUE(server.started()) << server.log();
    RawClient client(server.port());
    ASSERT_TRUE(client.sendHello());
    std::vector<uint8_t> status;
    ASSERT_TRUE(client.queryStatus(status));
    EXPECT_EQ(status[vz::wire::STATUS_REPLY_STATUS_OFFSET + vz::wire::STATUS_FLAGS_OFFSET], 0);
    const int stopped = server.stop(SIGTERM);
    // WEXITSTATUS means something only after a normal exit, so death by a signal has to fail here
    // first.
    ASSERT_TRUE(WIFEXITED(stopped));
    EXPECT_EQ(WEXITSTATUS(stopped), 0);
}
