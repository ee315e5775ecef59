// vzcam --camera '[::1]:PORT' against a vzcamd on the IPv6 loopback, and the
// bracket forms the camera name may not take.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "tests/support/loopback.h"
#include "tests/tools/vzcam_runner.h"

namespace vz_tool_test {
namespace {

using vz::test_support::hasIpv6Loopback;

// Runs the built program against camera names in bracket form, first a real server's address and
// then broken spellings. The first test passes the address exactly as the server announced it and
// expects it back unchanged. The second needs no server, since each name has to fail before any
// camera is reached.
TEST(VzcamIpv6, StatusOfAServerOnTheIpv6Loopback) {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    TempDir profile;
    ChildProcess server = ChildProcess::spawn(
        {vzcamdPath(), "--camera", "sim", "--listen", "[::1]:0", "--log-level", "error"},
        {.environment = {{"VZCAM_PROFILE_DIR", profile.path()}},
         .input = vz::test_support::Stream::Pipe,
         .output = vz::test_support::Stream::Pipe});
    const auto line = server.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value());
    ASSERT_EQ(line->rfind("listening [::1]:", 0), 0u) << *line;
    // The brackets stay in the name: "listening [::1]:40000" becomes "[::1]:40000".
    const std::string address = line->substr(std::string("listening ").size());

    VzcamRunner runner;
    const nlohmann::json body = runner.runJson({"--camera", address, "status"});
    EXPECT_EQ(body["kind"], "remote");
    EXPECT_EQ(body["camera"], address);
    EXPECT_EQ(body["server_verdict"]["code"], 0);
    const ProcessResult human = runner.run({"--camera", address, "status"});
    EXPECT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_NE(human.out.find("(remote, handle 0)"), std::string::npos) << human.out;
    EXPECT_EQ(exitCode(server.terminate(std::chrono::seconds(5))), 0);
}

TEST(VzcamIpv6, MalformedBracketFormsAreNamesThatCannotBeResolved) {
    VzcamRunner runner;
    // In turn: no closing bracket, an empty port, port zero, a port one above the largest (65535),
    // no colon before the port, and an empty host.
    for (const char* name : {"[::1", "[::1]:", "[::1]:0", "[::1]:65536", "[::1]5103", "[]:5103"}) {
        const ProcessResult result = runner.run({"--camera", name, "status"});
        EXPECT_NE(result.exitStatus, 0) << name;
        // A bad name has to be refused promptly; a run cut off by the time limit would also end
        // without success.
        EXPECT_FALSE(result.timedOut) << name;
        EXPECT_NE(result.err.find("VZERR_HOSTNOTFOUND"), std::string::npos)
            << name << ": " << result.err;
    }
}

}  // namespace
}  // namespace vz_tool_test
