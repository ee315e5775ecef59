// The live video from a gst: source that vzcamd runs itself: the source's
// own size and rate, or those asked for, as ffprobe reads them on /live;
// the camera protocol's captures, in every format, fed from the same
// pipeline rather than a second one on the same device.
#include <gtest/gtest.h>

#include <vector>

#include "include/vzcam.h"
#include "tests/server/library_client.h"
#include "tests/server/video/video_clients.h"

namespace vzcamd_test {
namespace {

constexpr const char* HD_SOURCE =
    "gst:videotestsrc is-live=true pattern=white ! video/x-raw,width=1280,height=720,"
    "framerate=25/1";

struct SizeCase {
    const char* name;
    std::vector<std::string> arguments;
    int width, height;
    const char* frameRate;
};

TEST(LiveSource, RtspHasTheSourcesOwnSizeAndRateOrThoseAskedFor) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed (ffmpeg)";
    const SizeCase cases[] = {
        {"the source's own", {}, 1280, 720, "25/1"},
        {"a size asked for", {"--video-size", "320x240"}, 320, 240, "25/1"},
        {"a rate asked for", {"--video-rate", "10"}, 1280, 720, "10/1"},
        {"the library's captures", {"--video-pipeline", "false"}, 640, 480, "15/1"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"--rtsp-listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ServerProcess server(arguments, {{"VZCAM_VIDEO", HD_SOURCE}});
        ASSERT_TRUE(server.started());
        const std::string base = rtspBase(server);
        ASSERT_FALSE(base.empty()) << server.log();
        const StreamReport report = ffprobeStream(base + "/live", "tcp");
        ASSERT_TRUE(report.read) << report.output << "\n" << server.log();
        EXPECT_EQ(report.codec, "h264");
        EXPECT_EQ(report.width, c.width);
        EXPECT_EQ(report.height, c.height);
        EXPECT_EQ(report.frameRate, c.frameRate) << report.output;
    }
}

// White from the source: every format's middle pixel is bright, which the
// in-process channel's own black frames (it has none to give) are not.
TEST(LiveSource, TheCameraProtocolsCapturesAnswerEveryFormatFromTheSamePipeline) {
    ServerProcess server({}, {{"VZCAM_VIDEO", HD_SOURCE}});
    ASSERT_TRUE(server.started());
    EXPECT_TRUE(server.waitForLog("the library's captures read it")) << server.log();
    CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    for (int16_t size = 0; size < VZ_FRAME_SIZE_COUNT; ++size) {
        for (int16_t depth = 0; depth < VZ_FRAME_DEPTH_COUNT; ++depth) {
            SCOPED_TRACE(testing::Message() << "format " << size << "/" << depth);
            const CaptureFormat format{size, depth, 0, 0};
            const size_t bytes = VZ_FRAME_BYTES(size, depth);
            std::vector<uint8_t> frame(bytes, 0);
            ASSERT_EQ(VZCAPTUREVIDEO(camera.handle(), &format, frame.data()), VZERR_OK);
            EXPECT_GT(frame[bytes / 2], 200) << server.log();
        }
    }
}

}  // namespace
}  // namespace vzcamd_test
