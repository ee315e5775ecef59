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

// The lines of the log that start with the text, each to its end.
std::vector<std::string> logLines(const std::string& log, const std::string& start) {
    std::vector<std::string> lines;
    for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
        lines.push_back(log.substr(at, log.find('\n', at) - at));
    }
    return lines;
}

// A camera that gives 1080p H.264 itself: /live is that stream, read by
// ffprobe and by GStreamer's rtspsrc at its size, and the media of /live
// runs no encoder of its own (nor a decoder), only the parser and the
// payloader.
TEST(LiveSource, H264FromTheSourceIsPassedThroughToLiveWithoutEncodingAgain) {
    if (!haveProgram("ffprobe") || !haveProgram("gst-launch-1.0"))
        GTEST_SKIP() << "ffprobe or gst-launch-1.0 is not installed";
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0"},
                         {{"VZCAM_VIDEO",
                           "gst:videotestsrc is-live=true ! video/x-raw,width=1920,height=1080,"
                           "framerate=10/1 ! x264enc tune=zerolatency speed-preset=ultrafast "
                           "key-int-max=5 ! video/x-h264,profile=constrained-baseline"}});
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    const StreamReport probed = ffprobeStream(base + "/live", "tcp");
    ASSERT_TRUE(probed.read) << probed.output << "\n" << server.log();
    EXPECT_EQ(probed.codec, "h264");
    EXPECT_EQ(probed.width, 1920);
    EXPECT_EQ(probed.height, 1080);
    const StreamReport played = gstLaunchRtsp(base + "/live", "tcp", false);
    ASSERT_TRUE(played.read) << played.output << "\n" << server.log();
    EXPECT_EQ(played.width, 1920);
    EXPECT_EQ(played.height, 1080);
    const std::vector<std::string> medias = logLines(server.log(), "RTSP media elements:");
    ASSERT_FALSE(medias.empty()) << server.log();
    for (const std::string& media : medias) {
        EXPECT_NE(media.find("rtph264pay"), std::string::npos) << media;
        for (const char* coder : {"x264enc", "openh264enc", "avdec_h264", "decodebin"})
            EXPECT_EQ(media.find(coder), std::string::npos) << media;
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
