// The RTSP side read by real clients: ffprobe and gst-launch-1.0's rtspsrc,
// H.264 and Motion JPEG, over TCP and UDP, each reporting the size and rate
// the server was asked for; fifty viewers at once on one shared encoder; the
// address list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/server/video/video_clients.h"

namespace vzcamd_test {
namespace {

constexpr const char* ASKED_RATE = "10";
constexpr int VIDEO_WIDTH = 640;  // the largest size of the format table
constexpr int VIDEO_HEIGHT = 480;

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The reason to skip when a client is not installed; empty when both are.
std::string missingClient() {
    for (const char* program : {"ffprobe", "gst-launch-1.0"}) {
        if (!haveProgram(program))
            return std::string(program) + " is not installed (ffmpeg, gstreamer1.0-tools)";
    }
    return {};
}

#define SKIP_WITHOUT_CLIENTS()                                             \
    do {                                                                   \
        if (const std::string missing = missingClient(); !missing.empty()) \
            GTEST_SKIP() << missing;                                       \
    } while (false)

struct ClientCase {
    const char* client;  // "ffprobe" or "gst-launch"
    const char* path;
    const char* transport;
};

void PrintTo(const ClientCase& c, std::ostream* out) {
    *out << c.client << " " << c.path << " over " << c.transport;
}

std::string caseName(const ::testing::TestParamInfo<ClientCase>& info) {
    std::string name =
        std::string(info.param.client) + "_" + info.param.path + "_" + info.param.transport;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class RtspClientReads : public ::testing::TestWithParam<ClientCase> {};

TEST_P(RtspClientReads, TheAskedSizeAndRate) {
    SKIP_WITHOUT_CLIENTS();
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0", "--video-rate", ASKED_RATE});
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    const ClientCase& c = GetParam();
    const std::string url = base + c.path;
    const bool mjpeg = std::string(c.path) == "/live.mjpeg";
    const StreamReport report = std::string(c.client) == "ffprobe"
                                    ? ffprobeStream(url, c.transport)
                                    : gstLaunchRtsp(url, c.transport, mjpeg);
    ASSERT_TRUE(report.read) << report.output << "\n" << server.log();
    if (!report.codec.empty()) {
        EXPECT_EQ(report.codec, mjpeg ? "mjpeg" : "h264");
    }
    EXPECT_EQ(report.width, VIDEO_WIDTH);
    EXPECT_EQ(report.height, VIDEO_HEIGHT);
    EXPECT_EQ(report.frameRate, std::string(ASKED_RATE) + "/1") << report.output;
}

INSTANTIATE_TEST_SUITE_P(Clients, RtspClientReads,
                         ::testing::Values(ClientCase{"ffprobe", "/live", "tcp"},
                                           ClientCase{"ffprobe", "/live", "udp"},
                                           ClientCase{"ffprobe", "/live.mjpeg", "tcp"},
                                           ClientCase{"ffprobe", "/live.mjpeg", "udp"},
                                           ClientCase{"gst-launch", "/live", "tcp"},
                                           ClientCase{"gst-launch", "/live", "udp"},
                                           ClientCase{"gst-launch", "/live.mjpeg", "tcp"},
                                           ClientCase{"gst-launch", "/live.mjpeg", "udp"}),
                         caseName);

// Fifty rtspsrc viewers in one gst-launch process: every one gets its
// buffers, from one media (one encoder), and the capture stops once they
// have all gone. They come over TCP: the table above proves UDP, and
// twenty-five UDP receivers in one starved process on a loaded machine lose
// whole bursts at their own sockets, which is the client's loss, not the
// server's.
TEST(RtspViewers, FiftyAtOnceShareOneEncoder) {
    SKIP_WITHOUT_CLIENTS();
    // The server outlives the test's own bounds (the viewers' 90 s and the
    // capture's 20 s): under a sanitizer on a loaded machine the fifty take
    // longer than the default lifetime, which killed the server mid-test.
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0"}, {}, 150s);
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    constexpr int VIEWERS = 50;
    std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
    for (int i = 0; i < VIEWERS; ++i) {
        std::stringstream branch;
        branch << "rtspsrc location=" << base << "/live protocols=tcp"
               << " ! rtph264depay ! fakesink num-buffers=5";
        for (std::string word; branch >> word;) argv.push_back(word);
    }
    const auto run = vz::test_support::runToCompletion(argv, {}, "", 90s);
    // gst-launch ends by itself only once every sink has had its buffers.
    // An rtspsrc may then fail its PAUSE on a connection the server has
    // closed after the TEARDOWN (two error lines: the send and the pause);
    // any other error is a failure.
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    const std::string errors = run.out + run.err;
    if (run.exitStatus != 0) {
        EXPECT_GE(countOf(errors, "gst_rtspsrc_pause"), 1u) << errors;
        EXPECT_LE(countOf(errors, "ERROR:"), 2 * countOf(errors, "gst_rtspsrc_pause")) << errors;
    }
    EXPECT_TRUE(server.waitForLog("video capture stopped: nobody watches", 20s)) << server.log();
    const std::string log = server.log();
    EXPECT_EQ(countOf(log, "RTSP client 127.0.0.1 connected"), static_cast<size_t>(VIEWERS));
    EXPECT_EQ(countOf(log, "RTSP stream prepared"), 1u) << "one media for every viewer";
}

// Viewers one after another, each arriving as soon as the one before has
// gone, on one mount and from one to the other: every one reads the stream
// from a media of its own, prepared while the one before unprepares and
// the capture stops and starts again.
TEST(RtspViewers, BackToBackEachReadsTheStream) {
    SKIP_WITHOUT_CLIENTS();
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    for (const char* path :
         {"/live", "/live", "/live.mjpeg", "/live.mjpeg", "/live", "/live.mjpeg"}) {
        const StreamReport report = ffprobeStream(base + path, "tcp", 15s);
        ASSERT_TRUE(report.read) << path << ": " << report.output << "\n" << server.log();
        EXPECT_EQ(report.width, VIDEO_WIDTH) << path;
    }
    EXPECT_TRUE(server.waitForLog("video capture stopped: nobody watches", 20s));
}

// With a users file, RTSP asks for Digest sign-in: ffprobe without
// credentials is refused, with a user's it reads the stream.
TEST(RtspAccess, AUsersFileAsksForDigestSignIn) {
    SKIP_WITHOUT_CLIENTS();
    TempDir dir;
    const auto usersFile = dir.path() / "users";
    std::ofstream(usersFile) << "watcher looking User\n";
    ::chmod(usersFile.c_str(), 0600);
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0", "--users", usersFile.string()});
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    const StreamReport refused = ffprobeStream(base + "/live", "tcp");
    EXPECT_FALSE(refused.read);
    EXPECT_NE(refused.output.find("401"), std::string::npos) << refused.output;
    const std::string signedIn =
        "rtsp://watcher:looking@" + base.substr(std::string("rtsp://").size());
    for (const char* path : {"/live", "/live.mjpeg"}) {
        const StreamReport report = ffprobeStream(signedIn + path, "tcp");
        EXPECT_TRUE(report.read) << path << ": " << report.output;
        EXPECT_EQ(report.width, VIDEO_WIDTH);
    }
}

TEST(RtspAccess, AClientOutsideWatchFromIsRefused) {
    SKIP_WITHOUT_CLIENTS();
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0", "--watch-from", "10.0.0.0/8"});
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    EXPECT_FALSE(ffprobeStream(base + "/live", "tcp").read);
    EXPECT_TRUE(server.waitForLog("RTSP client 127.0.0.1 refused: outside --watch-from"));
    EXPECT_EQ(server.log().find("video capture started"), std::string::npos);
}

}  // namespace
}  // namespace vzcamd_test
