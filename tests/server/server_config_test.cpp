// vzcamd --config FILE: every option may come from the file, and the command
// line wins over it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "protocol/wire_format.h"
#include "server_process.h"

namespace {

using namespace vzcamd_test;
using namespace vz::wire;

// Writes config files into a temporary directory, starts the server on them and judges from
// outside which settings took effect: by the port, by the flags a loopback client gets and by the
// levels of the log lines. Files that cannot be used are given to a server that is run to its end,
// where the exit status and the error text count.
constexpr uint16_t DEFAULT_PORT = 5100;

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
    const auto path = dir.path() / name;
    std::ofstream(path) << text;
    return path.string();
}

// Sends the hello itself, so the client must be freshly connected. A failed exchange gives 0xFF, a
// value neither test expects, so it fails the comparison.
uint8_t statusFlagsOf(RawClient& client) {
    std::vector<uint8_t> reply;
    if (!client.sendHello() || !client.queryStatus(reply)) return 0xFF;
    return reply[STATUS_REPLY_STATUS_OFFSET + STATUS_FLAGS_OFFSET];
}

const char* const SERVER_CONFIG =
    "# vzcamd for the tests\n"
    "listen = \"127.0.0.1:0\"\n"
    "camera = \"sim\"\n"
    "control-from = \"10.9.9.0/24\"\n"
    "log-level = \"warn\"\n";

TEST(ServerConfig, TheFileSetsListenAddressControlFromAndLogLevel) {
    TempDir dir;
    const std::string config = writeFile(dir, "vzcamd.conf", SERVER_CONFIG);
    // ServerDefaults::none leaves out the options otherwise added to the command line, which would
    // win over the file and hide what it sets.
    ServerProcess server{{"--config", config}, {}, 60s, {}, ServerDefaults::none};
    ASSERT_TRUE(server.started()) << server.log();
    // Port 0 from the file, not the default port.
    EXPECT_NE(server.port(), DEFAULT_PORT);
    // A search backwards from position 0 can match only there, so this tests for a prefix.
    EXPECT_EQ(server.cameraName().rfind("127.0.0.1:", 0), 0u) << server.cameraName();

    // Loopback is outside the file's control-from: this client only watches.
    RawClient client(server.port());
    EXPECT_EQ(statusFlagsOf(client), FLAG_WATCH_ONLY);
    // The connection and the listening line are info: nothing below warn.
    const std::string log = server.log();
    EXPECT_EQ(log.find(": info: "), std::string::npos) << log;
    EXPECT_EQ(log.find(": debug: "), std::string::npos) << log;
}

TEST(ServerConfig, TheCommandLineWinsOverTheFile) {
    TempDir dir;
    const std::string config = writeFile(dir, "vzcamd.conf",
                                         "listen = \"127.0.0.1:1\"\n"
                                         "control-from = \"10.9.9.0/24\"\n"
                                         "log-level = \"error\"\n");
    // The defaults added here give --listen 127.0.0.1:0 and --log-level debug.
    ServerProcess server{{"--config", config, "--control-from", "127.0.0.0/8"}};
    ASSERT_TRUE(server.started()) << server.log();
    EXPECT_NE(server.port(), 1);
    RawClient client(server.port());
    EXPECT_EQ(statusFlagsOf(client), 0);
    EXPECT_TRUE(server.waitForLog(": debug: ")) << server.log();
}

TEST(ServerConfig, AFileThatCannotBeUsedIsAUsageError) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {"missing file", (dir.path() / "absent.conf").string(), "absent.conf"},
        {"unknown option", writeFile(dir, "extra.conf", "no-such-option = 1\n"), "no-such-option"},
        {"bad value", writeFile(dir, "bad.conf", "control-from = \"10.0.0.0/33\"\n"),
         "bad prefix length"},
    };
    for (const Case& c : cases) {
        const FinishedServer finished = runServerToEnd({"--config", c.file});
        // A server that accepted the file would go on running, and it is caught here as a timeout.
        ASSERT_FALSE(finished.timedOut) << c.what;
        EXPECT_EQ(finished.exitStatus, 2) << c.what << "\n" << finished.err;
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << c.what << "\n"
                                                                   << finished.err;
    }
}

}  // namespace
