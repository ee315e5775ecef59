// The picture through a gst: capture source, which the thread sanitizer's
// stage leaves out (GStreamer's own threads are not instrumented): upright,
// with its channels in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/server/video/video_clients.h"

namespace vzcamd_test {
namespace {

constexpr int VIDEO_WIDTH = 640;
constexpr int VIDEO_HEIGHT = 480;

// GStreamer's colour bars through a gst: capture source: white at the top
// left, blue at the top right, dark blue at the bottom left, so the
// picture is upright and its channels in order.
TEST(HttpVideo, ASnapshotIsUprightWithItsColoursInOrder) {
    if (!haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    ServerProcess server({"--http-listen", "127.0.0.1:0"},
                         {{"VZCAM_VIDEO", "gst:videotestsrc pattern=smpte"}});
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

}  // namespace
}  // namespace vzcamd_test
