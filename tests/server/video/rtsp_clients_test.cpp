// The RTSP side read by real clients: ffprobe and gst-launch-1.0's rtspsrc,
// H.264 and Motion JPEG, over TCP and UDP, each reporting the size and rate
// the server was asked for; fifty viewers at once on one shared encoder; the
// address list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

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

// What one raw viewer read of its interleaved RTP channel.
struct ViewerFrames {
    int frames = 0;              // packets with the marker bit: a frame's last packet
    std::set<uint32_t> sources;  // the SSRCs its RTP came from
};

ViewerFrames readFrames(RawRtspClient& viewer, int wanted) {
    ViewerFrames read;
    while (read.frames < wanted) {
        const auto packet = viewer.nextPacket();
        if (!packet) break;
        const std::string& rtp = packet->data;
        if (packet->channel != 0 || rtp.size() < 12) continue;
        if (static_cast<uint8_t>(rtp[1]) & 0x80) ++read.frames;
        uint32_t source = 0;
        for (int i = 8; i < 12; ++i) source = source << 8 | static_cast<uint8_t>(rtp[i]);
        read.sources.insert(source);
    }
    return read;
}

// Fifty viewers at once, each on a connection and a client of its own, so
// that none waits on another: the test's own raw viewers over interleaved
// TCP and, while they hold the stream, ffprobe processes side by side.
// Every raw viewer gets whole frames, all from one RTP source; every
// ffprobe reads the picture's size; one media (one encoder) serves them
// all, and the capture stops once they have gone. (rtspsrc is not among
// them: joining a stream that already plays, its data may come before the
// PLAY reply, and GStreamer 1.22's rtspsrc then stalls; with many branches
// in one pipeline, one stalled branch holds them all.)
TEST(RtspViewers, FiftyAtOnceShareOneEncoder) {
    SKIP_WITHOUT_CLIENTS();
    // The server outlives the test's own bounds: under a sanitizer on a
    // loaded machine fifty viewers take longer than the default lifetime.
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0"}, {}, 120s);
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    const std::string url = base + "/live";
    constexpr int VIEWERS = 50;
    constexpr int PROBES = 5;
    constexpr int FRAMES = 5;
    std::vector<std::unique_ptr<RawRtspClient>> raw;
    for (int i = 0; i < VIEWERS - PROBES; ++i) {
        raw.push_back(std::make_unique<RawRtspClient>(rtspPort(base)));
        ASSERT_EQ(playOverTcp(*raw.back(), url), "") << "viewer " << i << "\n" << server.log();
    }
    std::vector<StreamReport> probed(PROBES);
    std::vector<std::thread> probes;
    for (int i = 0; i < PROBES; ++i) {
        probes.emplace_back([&probed, &url, i] { probed[i] = ffprobeStream(url, "tcp", 60s); });
    }
    std::set<uint32_t> sources;
    for (size_t i = 0; i < raw.size(); ++i) {
        const ViewerFrames read = readFrames(*raw[i], FRAMES);
        EXPECT_EQ(read.frames, FRAMES) << "viewer " << i;
        sources.insert(read.sources.begin(), read.sources.end());
    }
    for (std::thread& probe : probes) probe.join();
    for (const StreamReport& report : probed) {
        EXPECT_TRUE(report.read) << report.output;
        EXPECT_EQ(report.width, VIDEO_WIDTH);
        EXPECT_EQ(report.height, VIDEO_HEIGHT);
    }
    EXPECT_EQ(sources.size(), 1u) << "one RTP source for every viewer";
    raw.clear();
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

// Clients that each DESCRIBE and close at once, one right after the
// other: each is answered 200, though the media the one before prepared may
// be unpreparing as the next one asks, and a viewer after them plays.
TEST(RtspViewers, DescribeAndCloseBackToBackEachAnswered) {
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    for (const char* path : {"/live", "/live.mjpeg"}) {
        const std::string url = base + path;
        std::vector<int> statuses;
        for (int i = 0; i < 20; ++i) {
            RawRtspClient client(rtspPort(base));
            statuses.push_back(
                client.request("DESCRIBE", url, "Accept: application/sdp\r\n").status);
        }
        EXPECT_EQ(statuses, std::vector<int>(20, 200)) << path << "\n" << server.log();
        RawRtspClient viewer(rtspPort(base));
        EXPECT_EQ(playOverTcp(viewer, url), "") << path << "\n" << server.log();
        EXPECT_EQ(readFrames(viewer, 2).frames, 2) << path;
    }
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
