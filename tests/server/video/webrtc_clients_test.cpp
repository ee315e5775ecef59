// WebRTC viewers of vzcamd's live picture, signalled by WHEP, from outside
// a browser: npm's whip-whep client on werift's peer connection in node
// plays /whep at the asked rate and ends its viewer with DELETE; curl sends
// what a WHEP endpoint must refuse. (The page's viewers, many at once, in
// Chromium: tests/server/web/clients/webrtc_page.js.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/server/server_process.h"
#include "tests/server/video/video_clients.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using vzcamd_test::ServerProcess;

constexpr const char* NODE = "/usr/bin/node";
constexpr int SKIPPED = 77;

std::string whepUrl(const ServerProcess& server) {
    return "http://127.0.0.1:" + std::to_string(server.httpPort()) + "/whep";
}

// curl's status code for one request, "000" when no answer came.
std::string statusOf(const std::vector<std::string>& curlArguments) {
    std::vector<std::string> argv{"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "5"};
    argv.insert(argv.end(), curlArguments.begin(), curlArguments.end());
    return vz::test_support::runToCompletion(argv, {}, "", 10s).out;
}

TEST(WebRtcClientsTest, AnOutsideWhepClientPlaysAtTheAskedRateAndDeleteEndsIt) {
    if (::access(NODE, X_OK) != 0) GTEST_SKIP() << "node is missing";
    for (const char* module : {"werift", "whip-whep"}) {
        if (!std::filesystem::exists(std::string(VZCAM_CLIENT_MODULES) + "/" + module)) {
            GTEST_SKIP() << module << " is not installed (scripts/install-clients.sh)";
        }
    }
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--video-rate", "12"}, {}, 60s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    const auto result =
        vz::test_support::runToCompletion({NODE, "--experimental-detect-module", VZCAM_WHEP_CLIENT},
                                          {{"VZCAM_WHEP_URL", whepUrl(server)},
                                           {"VZCAM_RATE", "12"},
                                           {"VZCAM_CLIENT_MODULES", VZCAM_CLIENT_MODULES}},
                                          "", 60s);
    if (result.exitStatus == SKIPPED) GTEST_SKIP() << result.out;
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err << "\n--- vzcamd:\n"
                                    << server.log();
    EXPECT_NE(server.log().find("left: its client ended it (0 viewers)"), std::string::npos)
        << server.log();
}

// A camera that gives constrained baseline H.264 itself: the WHEP client
// plays it at the camera's rate, and the viewers' pipeline runs no encoder,
// only the parser.
TEST(WebRtcClientsTest, ASourcesOwnConstrainedBaselineIsPassedThrough) {
    if (::access(NODE, X_OK) != 0) GTEST_SKIP() << "node is missing";
    for (const char* module : {"werift", "whip-whep"}) {
        if (!std::filesystem::exists(std::string(VZCAM_CLIENT_MODULES) + "/" + module)) {
            GTEST_SKIP() << module << " is not installed (scripts/install-clients.sh)";
        }
    }
    ServerProcess server({"--http-listen", "127.0.0.1:0"},
                         {{"VZCAM_VIDEO",
                           "gst:videotestsrc is-live=true ! video/x-raw,width=640,height=360,"
                           "framerate=12/1 ! x264enc tune=zerolatency speed-preset=ultrafast "
                           "key-int-max=6 ! video/x-h264,profile=constrained-baseline"}},
                         60s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    const auto result =
        vz::test_support::runToCompletion({NODE, "--experimental-detect-module", VZCAM_WHEP_CLIENT},
                                          {{"VZCAM_WHEP_URL", whepUrl(server)},
                                           {"VZCAM_RATE", "12"},
                                           {"VZCAM_CLIENT_MODULES", VZCAM_CLIENT_MODULES}},
                                          "", 60s);
    if (result.exitStatus == SKIPPED) GTEST_SKIP() << result.out;
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err << "\n--- vzcamd:\n"
                                    << server.log();
    const std::string log = server.log();
    const size_t at = log.find("WebRTC pipeline elements:");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string elements = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(elements.find("h264parse"), std::string::npos) << elements;
    EXPECT_EQ(elements.find("x264enc"), std::string::npos) << elements;
    EXPECT_EQ(elements.find("openh264enc"), std::string::npos) << elements;
}

TEST(WebRtcClientsTest, TheEndpointRefusesWhatIsNotAWhepRequest) {
    if (!vzcamd_test::haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    ServerProcess server({"--http-listen", "127.0.0.1:0"}, {}, 60s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    const std::string url = whepUrl(server);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* status;
    };
    const Case cases[] = {
        {"GET of the endpoint", {url}, "405"},
        {"an offer that is not application/sdp",
         {"-X", "POST", "-H", "Content-Type: text/plain", "--data-binary", "v=0", url},
         "415"},
        {"a body that is not SDP",
         {"-X", "POST", "-H", "Content-Type: application/sdp", "--data-binary", "hello", url},
         "400"},
        {"an offer without H.264",
         {"-X", "POST", "-H", "Content-Type: application/sdp", "--data-binary",
          "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF "
          "96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 VP8/90000\r\n",
          url},
         "406"},
        {"DELETE of an unknown viewer", {"-X", "DELETE", url + "/0123abcd"}, "404"},
        {"PATCH of an unknown viewer",
         {"-X", "PATCH", "-H", "Content-Type: application/trickle-ice-sdpfrag", "--data-binary",
          "a=end-of-candidates\r\n", url + "/0123abcd"},
         "404"},
        {"PATCH that is not a fragment",
         {"-X", "PATCH", "-H", "Content-Type: text/plain", "--data-binary", "x", url + "/0123abcd"},
         "415"},
        {"a path below a viewer", {"-X", "DELETE", url + "/0123abcd/x"}, "404"},
    };
    for (const Case& c : cases) EXPECT_EQ(statusOf(c.arguments), c.status) << c.what;
}

// Outside --watch-from the HTTP server closes the connection before any
// route sees it, as for the other pictures; an address inside it without a
// sign-in, on a server with users, is asked for one.
TEST(WebRtcClientsTest, WhoMayNotWatchIsRefused) {
    if (!vzcamd_test::haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    vzcamd_test::TempDir files;
    const std::string users = files.file("users");
    { std::ofstream(users) << "vera vera-pass-3 User\n"; }
    std::filesystem::permissions(
        users, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace);
    ServerProcess signIn({"--http-listen", "127.0.0.1:0", "--users", users}, {}, 60s);
    ServerProcess elsewhere({"--http-listen", "127.0.0.1:0", "--watch-from", "127.0.0.2"}, {}, 60s);
    for (const ServerProcess* s : {&signIn, &elsewhere})
        ASSERT_TRUE(s->started() && s->httpPort() != 0) << s->log();
    const std::vector<std::string> offer{
        "-X", "POST", "-H", "Content-Type: application/sdp", "--data-binary", "v=0"};
    auto to = [&offer](const std::string& url) {
        std::vector<std::string> arguments = offer;
        arguments.push_back(url);
        return arguments;
    };
    EXPECT_EQ(statusOf(to(whepUrl(signIn))), "401");
    EXPECT_EQ(statusOf(to(whepUrl(elsewhere))), "000");
    EXPECT_NE(elsewhere.log().find("refused: not in --watch-from"), std::string::npos)
        << elsewhere.log();
}

}  // namespace
