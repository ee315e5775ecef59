// The pictures and the list of a server of three cameras: each camera's own
// picture over RTSP (the first also at /live, each at /NAME/live) read by
// gst-launch-1.0, a camera without a capture source refused there with its
// reason while the others play, and the cameras listed over HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"
#include "tests/server/video/video_clients.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace vzcamd_test {
namespace {

using vz::test_support::RunResult;
using vz::test_support::runToCompletion;
using vz::test_support::TempDir;

constexpr const char* CONFIG =
    "[camera.hall]\n"
    "camera = \"sim:visca\"\n"
    "listen = \"127.0.0.1:0\"\n"
    "[camera.dark]\n"
    "camera = \"sim:pelco-d\"\n"
    "video = none\n"
    "listen = \"127.0.0.1:0\"\n";

std::string configFile(const TempDir& dir) {
    const std::string path = dir.file("vzcamd.conf");
    std::ofstream(path) << CONFIG;
    return path;
}

uint16_t loggedPort(const ServerProcess& server, const std::string& lead) {
    if (!server.waitForLog(lead)) return 0;
    const std::string log = server.log();
    // "ADDRESS:PORT" up to the end of its line.
    const size_t at = log.find(lead) + lead.size();
    const std::string address = log.substr(at, log.find('\n', at) - at);
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return 0;
    return static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1));
}

struct ThreeCameras {
    ThreeCameras()
        : server({"--http-listen", "127.0.0.1:0", "--rtsp-listen", "127.0.0.1:0", "--config",
                  configFile(dir)}) {}
    TempDir dir;
    ServerProcess server;
};

TEST(CamerasVideo, EachCameraPlaysItsOwnPictureAtItsName) {
    if (!haveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    ThreeCameras rig;
    ASSERT_TRUE(rig.server.started()) << rig.server.log();
    const std::string base = rtspBase(rig.server);
    ASSERT_FALSE(base.empty()) << rig.server.log();
    struct Stream {
        const char* path;
        bool mjpeg;
    };
    for (const Stream& stream : {Stream{"/live", false}, Stream{"/main/live", false},
                                 Stream{"/hall/live", false}, Stream{"/hall/live.mjpeg", true}}) {
        const StreamReport report = gstLaunchRtsp(base + stream.path, "tcp", stream.mjpeg);
        EXPECT_TRUE(report.read) << stream.path << "\n" << report.output << rig.server.log();
    }
    // The camera without a source is refused with its reason; the first,
    // which has one, is described as before.
    RawRtspClient rtsp(rtspPort(base));
    const RtspReply dark =
        rtsp.request("DESCRIBE", base + "/dark/live", "Accept: application/sdp\r\n");
    EXPECT_EQ(dark.status, 503) << dark.headers;
    EXPECT_EQ(dark.body.rfind("no video: ", 0), 0u) << dark.body;
    const RtspReply first = rtsp.request("DESCRIBE", base + "/live", "Accept: application/sdp\r\n");
    EXPECT_EQ(first.status, 200) << first.headers;
    const RtspReply none =
        rtsp.request("DESCRIBE", base + "/nobody/live", "Accept: application/sdp\r\n");
    EXPECT_EQ(none.status, 404) << none.headers;

    // Over the camera protocol, too, the pictures are each camera's own.
    const uint16_t hallPort = loggedPort(rig.server, "camera hall: listening on ");
    const uint16_t darkPort = loggedPort(rig.server, "camera dark: listening on ");
    ASSERT_NE(hallPort, 0);
    ASSERT_NE(darkPort, 0);
    CameraHandle hall("127.0.0.1:" + std::to_string(hallPort));
    CameraHandle darkCamera("127.0.0.1:" + std::to_string(darkPort));
    ASSERT_EQ(hall.openResult(), VZERR_OK);
    ASSERT_EQ(darkCamera.openResult(), VZERR_OK);
    // A server that cannot capture answers with no frame, which leaves the
    // buffer as it was.
    CaptureFormat format{7, 2, 0, 0};
    const std::vector<uint8_t> untouched(static_cast<size_t>(VZ_FRAME_BYTES(7, 2)), 0xA5);
    std::vector<uint8_t> frame = untouched;
    ASSERT_EQ(VZCAPTUREVIDEO(hall.handle(), &format, frame.data()), VZERR_OK);
    EXPECT_TRUE(frame != untouched) << "the hall camera gave no picture";
    frame = untouched;
    ASSERT_EQ(VZCAPTUREVIDEO(darkCamera.handle(), &format, frame.data()), VZERR_OK);
    EXPECT_TRUE(frame == untouched) << "the camera without a source gave a picture";

    // The synthetic scene follows each head: moved far, the hall camera's
    // picture is no longer the first camera's.
    CameraHandle firstCamera(rig.server.cameraName());
    ASSERT_EQ(firstCamera.openResult(), VZERR_OK);
    std::vector<uint8_t> firstFrame = untouched;
    ASSERT_EQ(VZCAPTUREVIDEO(firstCamera.handle(), &format, firstFrame.data()), VZERR_OK);
    ASSERT_EQ(VZCAPTUREVIDEO(hall.handle(), &format, frame.data()), VZERR_OK);
    // At rest in the same pose, the two show the same picture, so that a
    // difference below is the move's.
    EXPECT_TRUE(firstFrame == frame) << "two heads in one pose show different pictures";
    CameraPosition far{450, 150, 100};
    ASSERT_EQ(VZSETCAMERAPOS(hall.handle(), &far), VZERR_OK);
    const bool differ = vz::test_support::eventually(
        [&] {
            return VZCAPTUREVIDEO(firstCamera.handle(), &format, firstFrame.data()) == VZERR_OK &&
                   VZCAPTUREVIDEO(hall.handle(), &format, frame.data()) == VZERR_OK &&
                   firstFrame != frame;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100));
    EXPECT_TRUE(differ) << "the hall camera shows the first camera's picture";
}

TEST(CamerasVideo, TheCamerasAreListedOverHttp) {
    ThreeCameras rig;
    ASSERT_TRUE(rig.server.started()) << rig.server.log();
    const HttpAnswer list = curlGet(rig.server.httpPort(), "/api/cameras");
    ASSERT_EQ(list.status, 200) << list.headers;
    const nlohmann::json body = nlohmann::json::parse(list.body);
    ASSERT_EQ(body["cameras"].size(), 3u) << list.body;
    const auto& cameras = body["cameras"];
    EXPECT_EQ(cameras[0]["name"], "main");
    EXPECT_EQ(cameras[1]["name"], "hall");
    EXPECT_EQ(cameras[2]["name"], "dark");
    EXPECT_EQ(cameras[1]["kind"], "sim:visca");
    EXPECT_EQ(cameras[0]["kind"], "sim");
    EXPECT_EQ(cameras[0]["listen"], rig.server.cameraName());
    const std::string base = rtspBase(rig.server);
    EXPECT_EQ(cameras[0]["rtsp"], base + "/live");
    EXPECT_EQ(cameras[1]["rtsp"], base + "/hall/live");
    EXPECT_EQ(cameras[2]["video"], false) << list.body;
    EXPECT_EQ(cameras[1]["video"], true) << list.body;
    for (const auto& camera : cameras) EXPECT_EQ(camera["state"], "ok") << list.body;

    const HttpAnswer hall = curlGet(rig.server.httpPort(), "/cameras/hall/status");
    ASSERT_EQ(hall.status, 200) << hall.headers;
    const nlohmann::json status = nlohmann::json::parse(hall.body);
    EXPECT_EQ(status["name"], "hall");
    EXPECT_EQ(status["locked"], false);
    EXPECT_EQ(curlGet(rig.server.httpPort(), "/cameras/nobody/status").status, 404);
    EXPECT_EQ(curlGet(rig.server.httpPort(), "/cameras/hall/other").status, 404);

    // vzcam reads the same list.
    const std::string http = "127.0.0.1:" + std::to_string(rig.server.httpPort());
    const RunResult listed =
        runToCompletion({vz::test_support::vzcamPath(), "--json", "list", "--server", http}, {}, "",
                        std::chrono::seconds(20));
    ASSERT_EQ(listed.exitStatus, 0) << listed.out << listed.err;
    const nlohmann::json reply = nlohmann::json::parse(listed.out);
    EXPECT_EQ(reply["cameras"], cameras) << listed.out;
    const RunResult human =
        runToCompletion({vz::test_support::vzcamPath(), "list", "--server", http}, {}, "",
                        std::chrono::seconds(20));
    EXPECT_EQ(human.exitStatus, 0);
    EXPECT_NE(human.out.find("\thall (sim:visca): ok, listen 127.0.0.1:"), std::string::npos)
        << human.out;
}

// An HTTP server that has no camera list (a vzcamd of one camera from
// before), answering 404 to everything: what vzcam then says. No such
// server can be had here, so this one answers for it.
TEST(CamerasVideo, AServerWithoutTheListIsReported) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread answering([listener] {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        char request[2048];
        (void)::recv(client, request, sizeof request, 0);
        const std::string answer =
            "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: close\r\n\r\nnot found\n";
        (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
    });
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const RunResult listed =
        runToCompletion({vz::test_support::vzcamPath(), "list", "--server", server}, {}, "",
                        std::chrono::seconds(20));
    answering.join();
    ::close(listener);
    EXPECT_EQ(listed.exitStatus, 1);
    EXPECT_NE(listed.err.find("does not list its cameras (HTTP 404)"), std::string::npos)
        << listed.err;
}

}  // namespace
}  // namespace vzcamd_test
