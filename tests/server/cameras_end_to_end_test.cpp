// vzcamd in front of each kind of networked camera, every part real: an
// ONVIF camera (another vzcamd with its ONVIF services, a simulated head and
// a stream of its own) and a VISCA-over-IP head (vzcam-sim) whose pictures
// come over RTSP. Through the front vzcamd a camera-protocol client moves
// the head, which is read back around the front vzcamd, and the front's
// /live plays the camera's own stream.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "include/vzcam.h"
#include "tests/server/library_client.h"
#include "tests/server/onvif/onvif_server.h"
#include "tests/server/server_process.h"
#include "tests/server/video/video_clients.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace vzcamd_test {
namespace {

using vz::test_support::eventually;

bool positionIs(int16_t handle, CameraPosition goal) {
    CameraPosition at{-999, -999, -999};
    if (VZGETCAMERAPOS(handle, &at) != VZERR_OK) return false;
    return at.pan == goal.pan && at.tilt == goal.tilt && at.zoom == goal.zoom;
}

bool isJpeg(const std::string& body) {
    return body.size() > 4 && body.compare(0, 3, "\xFF\xD8\xFF") == 0 &&
           body.compare(body.size() - 2, 2, "\xFF\xD9") == 0;
}

constexpr const char* SMALL_PICTURE =
    "gst:videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1";

TEST(CamerasEndToEnd, AnOnvifCameraIsSteeredAndWatchedThroughVzcamd) {
    if (!haveProgram("ffprobe") || !haveProgram("curl"))
        GTEST_SKIP() << "ffprobe or curl is not installed";
    onvif_test::OnvifServer camera({"--rtsp-listen", "127.0.0.1:0"},
                                   {{"VZCAM_VIDEO", SMALL_PICTURE}});
    ASSERT_TRUE(camera.started());
    vz::test_support::TempDir directory;
    const std::string passwordFile = directory.file("pw");
    std::ofstream(passwordFile) << onvif_test::OPERATOR.password << "\n";
    ::chmod(passwordFile.c_str(), 0600);
    const std::string setting = "onvif:http://" + std::string(onvif_test::OPERATOR.name) +
                                "@127.0.0.1:" + std::to_string(camera.httpPort()) +
                                "/onvif/device_service,password-file=" + passwordFile;
    ServerProcess front(
        {"--camera", setting, "--rtsp-listen", "127.0.0.1:0", "--http-listen", "127.0.0.1:0"});
    ASSERT_TRUE(front.started()) << front.log();

    CameraHandle steering(front.cameraName());
    ASSERT_EQ(steering.openResult(), VZERR_OK) << front.log();
    CameraHandle behind(camera.cameraName());
    ASSERT_EQ(behind.openResult(), VZERR_OK);
    const CameraPosition goal{200, -60, 30};
    ASSERT_EQ(VZSETCAMERAPOS(steering.handle(), &goal), VZERR_OK) << front.log();
    EXPECT_TRUE(eventually([&] { return positionIs(behind.handle(), goal); })) << front.log();

    // No VZCAM_VIDEO: the front's picture is the library's capture of the
    // camera's own stream (which the driver names), at the capture's size.
    const std::string base = rtspBase(front);
    ASSERT_FALSE(base.empty()) << front.log();
    const StreamReport live = ffprobeStream(base + "/live", "tcp");
    ASSERT_TRUE(live.read) << live.output << "\n" << front.log();
    EXPECT_EQ(live.codec, "h264");
    EXPECT_EQ(live.width, 640);
    EXPECT_EQ(live.height, 480);
    EXPECT_TRUE(camera.process().waitForLog("RTSP client 127.0.0.1 connected"))
        << camera.process().log();
    const HttpAnswer snapshot = curlGet(front.httpPort(), "/snapshot.jpg");
    EXPECT_EQ(snapshot.status, 200) << snapshot.headers << front.log();
    EXPECT_TRUE(isJpeg(snapshot.body)) << snapshot.body.size();
    EXPECT_EQ(decodeJpeg(snapshot.body).width, 640);
}

// Another server's /live, H.264 from x264 as the source gives it.
std::string h264Source(const std::string& encoder) {
    return "gst:videotestsrc is-live=true ! video/x-raw,format=I420,width=352,height=288,"
           "framerate=10/1 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=5 " +
           encoder;
}

// A VISCA-over-IP head behind vzcamd, its pictures another server's /live
// over rtspsrc: a move through vzcamd reaches the head, read around vzcamd
// once vzcamd is gone, and /live is described at once and plays at the
// source's size, also when the source's H.264 is one the decoder cannot
// read (x264's sliced threads), which only the passed-on units need not.
TEST(CamerasEndToEnd, AViscaOverIpHeadWithAnRtspPicture) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed (ffmpeg)";
    struct SourceCase {
        const char* name;
        std::string encoder;
    };
    const SourceCase cases[] = {
        {"constrained baseline", "! video/x-h264,profile=constrained-baseline"},
        {"sliced threads", "threads=4 sliced-threads=true"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        vz::test_support::ChildProcess head = vz::test_support::ChildProcess::spawn(
            {vz::test_support::vzcamSimPath(), "--protocol", "visca-ip", "--port", "0"},
            {.output = vz::test_support::Stream::Pipe});
        ASSERT_TRUE(head.started());
        const std::optional<std::string> headSetting = head.readLine(10s);
        ASSERT_TRUE(headSetting && headSetting->rfind("visca-ip:", 0) == 0);
        ServerProcess pictures({"--rtsp-listen", "127.0.0.1:0"},
                               {{"VZCAM_VIDEO", h264Source(c.encoder)}});
        ASSERT_TRUE(pictures.started());
        const std::string picturesBase = rtspBase(pictures);
        ASSERT_FALSE(picturesBase.empty()) << pictures.log();
        ServerProcess front({"--camera", *headSetting, "--rtsp-listen", "127.0.0.1:0"},
                            {{"VZCAM_VIDEO", "gst:rtspsrc location=" + picturesBase +
                                                 "/live latency=100 ! rtph264depay"}});
        ASSERT_TRUE(front.started()) << front.log();

        const CameraPosition goal{-300, 90, 64};
        {
            CameraHandle steering(front.cameraName());
            ASSERT_EQ(steering.openResult(), VZERR_OK) << front.log();
            ASSERT_EQ(VZSETCAMERAPOS(steering.handle(), &goal), VZERR_OK) << front.log();
            EXPECT_TRUE(eventually([&] { return positionIs(steering.handle(), goal); }))
                << front.log();
        }

        const std::string base = rtspBase(front);
        ASSERT_FALSE(base.empty()) << front.log();
        {
            // Answered within the client's 10 s, not left to GStreamer's own
            // 20 s for a media that never prepares.
            RawRtspClient rtsp(rtspPort(base));
            const RtspReply described =
                rtsp.request("DESCRIBE", base + "/live", "Accept: application/sdp\r\n");
            EXPECT_EQ(described.status, 200) << described.headers << front.log();
        }
        const StreamReport live = ffprobeStream(base + "/live", "tcp");
        EXPECT_TRUE(live.read) << live.output << "\n" << front.log();
        EXPECT_EQ(live.codec, "h264");
        EXPECT_EQ(live.width, 352);
        EXPECT_EQ(live.height, 288);

        // The head, with vzcamd gone, reached by the library itself.
        EXPECT_EQ(front.stop(SIGTERM), 0);
        setenv("VZCAM_COM1", headSetting->c_str(), 1);
        setenv("VZCAM_VIDEO", "none", 1);
        CameraHandle behind("COM1");
        unsetenv("VZCAM_COM1");
        unsetenv("VZCAM_VIDEO");
        ASSERT_EQ(behind.openResult(), VZERR_OK);
        EXPECT_TRUE(positionIs(behind.handle(), goal));
    }
}

}  // namespace
}  // namespace vzcamd_test
