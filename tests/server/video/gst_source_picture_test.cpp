// The picture through a gst: capture source, which the thread sanitizer's
// stage leaves out (GStreamer's own threads are not instrumented): upright,
// with its channels in order; the RTSP Motion JPEG at the levels it was
// captured with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "tests/server/video/video_clients.h"

namespace vzcamd_test {
namespace {

using vz::test_support::runToCompletion;

constexpr int VIDEO_WIDTH = 640;
constexpr int VIDEO_HEIGHT = 480;

// GStreamer's colour bars through a gst: capture source: white at the top
// left, blue at the top right, dark blue at the bottom left, so the
// picture is upright and its channels in order.
TEST(HttpVideo, ASnapshotIsUprightWithItsColoursInOrder) {
    if (!haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    ServerProcess server(
        {"--http-listen", "127.0.0.1:0"},
        {{"VZCAM_VIDEO", "gst:videotestsrc pattern=smpte ! video/x-raw,width=640,height=480"}});
    ASSERT_TRUE(server.started());
    const Picture picture = decodeJpeg(curlGet(server.httpPort(), "/snapshot.jpg").body);
    ASSERT_EQ(picture.width, VIDEO_WIDTH) << server.log();
    auto rgbAt = [&picture](int x, int y) {
        const uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto topLeft = rgbAt(20, 20);
    const auto topRight = rgbAt(VIDEO_WIDTH - 20, 20);
    const auto bottomLeft = rgbAt(20, VIDEO_HEIGHT - 20);
    EXPECT_GT(std::min({topLeft[0], topLeft[1], topLeft[2]}), 150) << "white at the top left";
    EXPECT_GT(topRight[2], 150) << "blue at the top right";
    EXPECT_LT(std::max(topRight[0], topRight[1]), 80);
    EXPECT_GT(bottomLeft[2], bottomLeft[0] + 40) << "dark blue at the bottom left";
    EXPECT_LT(bottomLeft[2], 160);
}

// A frame of rtsp://.../live.mjpeg decoded by GStreamer's own depayloader and
// decoder into RGB, as players read it; empty when none came, with what
// gst-launch wrote in *output.
std::string rtspMjpegFrameRgb(const std::string& url, std::string* output) {
    TempDir dir;
    const std::string pattern = (dir.path() / "%d.rgb").string();
    const auto run = runToCompletion(
        {"gst-launch-1.0", "rtspsrc", "location=" + url, "protocols=tcp", "!", "rtpjpegdepay", "!",
         "jpegdec", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "identity",
         "eos-after=4", "!", "multifilesink", "location=" + pattern},
        {}, "", 30s);
    *output = run.out + run.err;
    std::ifstream in(dir.path() / "2.rgb", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// JPEG's samples are full range: a pipeline that hands jpegenc video-range
// YUV sends white as 235 and black as 16, and every player shows the
// picture washed out.
TEST(RtspVideo, MotionJpegKeepsFullRangeLevels) {
    if (!haveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    struct Level {
        const char* pattern;
        int low, high;  // every channel of every sampled pixel within
    };
    for (const Level& level : {Level{"white", 250, 255}, Level{"black", 0, 5}}) {
        SCOPED_TRACE(level.pattern);
        ServerProcess server(
            {"--rtsp-listen", "127.0.0.1:0"},
            {{"VZCAM_VIDEO", std::string("gst:videotestsrc pattern=") + level.pattern +
                                 " ! video/x-raw,width=640,height=480"}});
        ASSERT_TRUE(server.started());
        const std::string base = rtspBase(server);
        ASSERT_FALSE(base.empty()) << server.log();
        std::string output;
        const std::string rgb = rtspMjpegFrameRgb(base + "/live.mjpeg", &output);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(VIDEO_WIDTH) * VIDEO_HEIGHT * 3) << output << "\n"
                                                                                   << server.log();
        int low = 255, high = 0;
        for (size_t i = 0; i < rgb.size(); i += 997) {
            const int v = static_cast<unsigned char>(rgb[i]);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        EXPECT_GE(low, level.low);
        EXPECT_LE(high, level.high);
    }
}

}  // namespace
}  // namespace vzcamd_test
