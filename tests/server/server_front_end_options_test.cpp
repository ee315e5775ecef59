// vzcamd's front-end options: the HTTP listener (and its alias and config
// key) comes up beside the camera protocol, a users file others may read
// stops the start, and malformed values are usage errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/server/server_process.h"

namespace {

using namespace vzcamd_test;

// Returns the path of a new file in the directory, with exactly the given mode, which the users
// file tests depend on.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text,
                      mode_t mode) {
    const std::string path = dir.file(name);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the server is started. The mode is set afterwards because creation alone would leave
    // it to the umask.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

// An HTTP answer's status line, or "" when none comes.
std::string statusLineFrom(uint16_t port) {
    RawClient client(port);
    const std::string request = "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (!client.sendBytes(std::vector<uint8_t>(request.begin(), request.end()))) return "";
    std::vector<uint8_t> bytes;
    // Twelve bytes hold the version and the code, as in "HTTP/1.1 404", and leave out the reason
    // phrase.
    if (!client.receiveExactly(12, bytes)) return "";
    return std::string(bytes.begin(), bytes.end());
}

class HttpListenSpelling : public ::testing::TestWithParam<const char*> {};

TEST_P(HttpListenSpelling, ServesHttpOnTheSecondLinesPort) {
    TempDir dir;
    const std::string users = writeFile(dir, "users", "admin s3cret Administrator\n", 0600);
    ServerProcess server({GetParam(), "127.0.0.1:0", "--users", users});
    ASSERT_TRUE(server.started()) << server.log();
    ASSERT_NE(server.httpPort(), 0) << server.log();
    EXPECT_NE(server.httpPort(), server.port());
    // rfind with position 0 matches only at the very start. The empty string of a failed exchange
    // gives npos and fails too; the status code itself is left open.
    EXPECT_EQ(statusLineFrom(server.httpPort()).rfind("HTTP/1.1 ", 0), 0u);
    EXPECT_TRUE(server.waitForLog("users file " + users + ": 1 users"));
    EXPECT_EQ(server.log().find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Names, HttpListenSpelling,
                         ::testing::Values("--http-listen", "--onvif-listen"));

TEST(FrontEndOptions, ConfigFileKeyAndReadOnlyWithoutUsers) {
    TempDir dir;
    const std::string config =
        writeFile(dir, "vzcamd.conf", "http-listen = \"127.0.0.1:0\"\nvideo-rate = 5\n", 0600);
    ServerProcess server({"--config", config});
    ASSERT_TRUE(server.started()) << server.log();
    // The address came from the file: the log names the port bound.
    const std::string mark = "HTTP listening on 127.0.0.1:";
    // Must hold before the port is cut out below: if the mark were absent, npos plus its 28
    // characters would wrap to 27 and stoi would read unrelated text.
    ASSERT_TRUE(server.waitForLog(mark)) << server.log();
    const std::string log = server.log();
    const int port = std::stoi(log.substr(log.find(mark) + mark.size()));
    EXPECT_EQ(statusLineFrom(static_cast<uint16_t>(port)).rfind("HTTP/1.1 ", 0), 0u);
    EXPECT_NE(log.find("front ends are read-only"), std::string::npos) << log;
}

// The users line is the same as in the test that starts well; only the mode differs, 0644 instead
// of 0600, so the refusal comes from the permissions.
TEST(FrontEndOptions, UsersFileOthersMayReadStopsTheStart) {
    TempDir dir;
    const std::string users = writeFile(dir, "users", "admin s3cret Administrator\n", 0644);
    const FinishedServer run = runServerToEnd({"--listen", "127.0.0.1:0", "--camera", "sim",
                                               "--http-listen", "127.0.0.1:0", "--users", users});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("group or others"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UsageCase; otherwise a failing case is printed as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class FrontEndUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(FrontEndUsage, IsAUsageError) {
    // A complete, valid command line comes first, so the appended option is the only reason for
    // status 2.
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--camera", "sim"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const FinishedServer run = runServerToEnd(arguments);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FrontEndUsage,
    ::testing::Values(UsageCase{"httpNotAnAddress", {"--http-listen", "camera.local:80"}},
                      UsageCase{"rtspBadPort", {"--rtsp-listen", "127.0.0.1:70000"}},
                      UsageCase{"videoRateZero", {"--video-rate", "0"}},
                      UsageCase{"jpegQualityAbove", {"--jpeg-quality", "101"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
