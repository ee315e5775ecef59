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
// payloader; /sub is that picture encoded again within 640x480.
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
    // The sub stream, encoded from the decoded frames, within 640x480.
    const StreamReport sub = ffprobeStream(base + "/sub", "tcp");
    ASSERT_TRUE(sub.read) << sub.output << "\n" << server.log();
    EXPECT_EQ(sub.codec, "h264");
    EXPECT_EQ(sub.width, 640);
    EXPECT_EQ(sub.height, 360);
    for (const std::string& media : medias) {
        EXPECT_NE(media.find("rtph264pay"), std::string::npos) << media;
        for (const char* coder : {"x264enc", "openh264enc", "avdec_h264", "decodebin"})
            EXPECT_EQ(media.find(coder), std::string::npos) << media;
    }
}

// The first quantization table of a JPEG, its 64 steps; empty without one.
std::vector<int> firstQuantizationTable(const std::string& jpeg) {
    const size_t at = jpeg.find("\xFF\xDB");
    if (at == std::string::npos || at + 5 + 64 > jpeg.size()) return {};
    if ((static_cast<unsigned char>(jpeg[at + 4]) >> 4) != 0) return {};  // 8-bit steps only
    std::vector<int> steps;
    for (size_t i = 0; i < 64; ++i) steps.push_back(static_cast<unsigned char>(jpeg[at + 5 + i]));
    return steps;
}

// A camera that gives JPEG itself, at quality 100 (every quantization step
// 1), while vzcamd's own compression is asked for at quality 5: the
// pictures over HTTP are the camera's as they are, and so is /live.mjpeg,
// whose media runs no JPEG encoder.
TEST(LiveSource, JpegFromTheSourceIsPassedThroughToHttpAndRtsp) {
    if (!haveProgram("ffprobe") || !haveProgram("curl"))
        GTEST_SKIP() << "ffprobe or curl is not installed";
    ServerProcess server(
        {"--rtsp-listen", "127.0.0.1:0", "--http-listen", "127.0.0.1:0", "--jpeg-quality", "5"},
        {{"VZCAM_VIDEO",
          "gst:videotestsrc is-live=true ! video/x-raw,format=I420,width=1280,height=720,"
          "framerate=10/1 ! jpegenc quality=100"}});
    ASSERT_TRUE(server.started());
    const HttpAnswer snapshot = curlGet(server.httpPort(), "/snapshot.jpg");
    ASSERT_EQ(snapshot.status, 200) << server.log();
    EXPECT_EQ(decodeJpeg(snapshot.body).width, 1280);
    EXPECT_EQ(firstQuantizationTable(snapshot.body), std::vector<int>(64, 1));
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    const StreamReport report = ffprobeStream(base + "/live.mjpeg", "tcp");
    ASSERT_TRUE(report.read) << report.output << "\n" << server.log();
    EXPECT_EQ(report.codec, "mjpeg");
    EXPECT_EQ(report.width, 1280);
    EXPECT_EQ(report.height, 720);
    const std::vector<std::string> medias = logLines(server.log(), "RTSP media elements:");
    ASSERT_EQ(medias.size(), 1u) << server.log();
    EXPECT_NE(medias[0].find("rtpjpegpay"), std::string::npos) << medias[0];
    EXPECT_EQ(medias[0].find("jpegenc"), std::string::npos) << medias[0];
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
