// A camera without a capture device (VZCAM_VIDEO=none, or a source whose
// device is not there) is steered through vzcam, locally and through a
// vzcamd in front of it, while the pictures are refused with the reason:
// vzcam's capture fails naming it, and vzcamd's snapshot, MJPEG stream and
// RTSP DESCRIBE answer 503 with it; vzcamd's log and its page's status say
// that it serves control without video.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/server/video/video_clients.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vzcamd_test {
namespace {

using vz::test_support::Environment;
using vz::test_support::runToCompletion;

struct Source {
    const char* name;
    const char* setting;
    const char* reason;  // in every refusal of a picture
};

// Each reason is searched for as a part of the output, so a fragment is enough: "does not start"
// matches whatever device text stands around it.
const Source sources[] = {
    {"None", "none", "VZCAM_VIDEO is none: no capture device"},
    {"MissingDevice", "gst:v4l2src device=/dev/vzcam-no-such-video", "does not start"},
};

// What a user steers a camera with from the command line; each succeeds.
const std::vector<std::vector<std::string>> controlCommands = {
    {"status"},
    {"move", "300", "150", "10", "--wait", "--timeout", "10"},
    {"control", "home"},
    {"options", "PanSpeed=300"},
    {"preset", "1", "200", "100", "5"},
    {"go", "1", "--wait", "--timeout", "10"},
};

class WithoutVideo : public ::testing::TestWithParam<Source> {
  protected:
    // Puts the program and its --camera option in front of args, so a command gives only its own
    // words. All runs of one test share the fixture's profile directory, and each test gets a new
    // one. The 30 seconds passed on lie well above the 10 that the waiting commands set for
    // themselves.
    vz::test_support::RunResult vzcam(const std::string& camera, std::vector<std::string> args,
                                      Environment environment = {}) {
        args.insert(args.begin(), {vz::test_support::vzcamPath(), "--camera", camera});
        environment.emplace_back("VZCAM_PROFILE_DIR", profile.path().string());
        return runToCompletion(args, environment, "", std::chrono::seconds(30));
    }
    vz::test_support::TempDir profile;
};

TEST_P(WithoutVideo, TheLocalCameraIsSteeredAndItsCaptureNamesTheCause) {
    const Environment environment = {{"VZCAM_COM1", "sim"}, {"VZCAM_VIDEO", GetParam().setting}};
    // The order matters: "go 1" runs in a process of its own and needs the preset that "preset 1"
    // set before it. EXPECT lets the later commands run after a failure.
    for (const std::vector<std::string>& command : controlCommands) {
        const auto run = vzcam("COM1", command, environment);
        EXPECT_EQ(run.exitStatus, 0) << command.front() << ": " << run.out << run.err;
    }
    const auto capture =
        vzcam("COM1", {"capture", "-o", (profile.path() / "frame.png").string()}, environment);
    EXPECT_NE(capture.exitStatus, 0);
    EXPECT_NE(capture.err.find(GetParam().reason), std::string::npos) << capture.err;
    EXPECT_NE(capture.err.find("VZERR_VIDEOOPEN"), std::string::npos) << capture.err;
}

TEST_P(WithoutVideo, VzcamdServesControlAndRefusesThePicturesWithTheReason) {
    // The snapshot, stream and status checks below fetch through curl, so without it the whole
    // test is skipped, its control part too.
    if (!haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    // Port 0 lets the system choose free ports, so servers running side by side do not collide;
    // the chosen ones are asked for below.
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--rtsp-listen", "127.0.0.1:0"},
                         {{"VZCAM_VIDEO", GetParam().setting}});
    ASSERT_TRUE(server.started()) << server.log();
    // This waits for the line to appear, while the next check reads the log once, so the reason
    // has to be logged by then.
    EXPECT_TRUE(server.waitForLog("serving control without video")) << server.log();
    EXPECT_NE(server.log().find(GetParam().reason), std::string::npos) << server.log();

    for (const std::vector<std::string>& command : controlCommands) {
        // No environment is passed here: the video setting belongs to the server's process alone.
        const auto run = vzcam(server.cameraName(), command);
        EXPECT_EQ(run.exitStatus, 0) << command.front() << ": " << run.out << run.err;
    }
    const auto capture =
        vzcam(server.cameraName(), {"capture", "-o", (profile.path() / "frame.png").string()});
    EXPECT_NE(capture.exitStatus, 0) << capture.out;

    // rfind from position 0 is a prefix test, so "no video: VZCAM_VIDEO is none: no capture
    // device" passes for None, and the same words further into a body do not.
    const auto refusedWithTheReason = [](const std::string& body) {
        return body.rfind("no video: ", 0) == 0 &&
               body.find(GetParam().reason) != std::string::npos;
    };
    for (const char* path : {"/snapshot.jpg", "/stream.mjpeg"}) {
        const HttpAnswer answer = curlGet(server.httpPort(), path);
        EXPECT_EQ(answer.status, 503) << path << "\n" << answer.headers;
        EXPECT_TRUE(refusedWithTheReason(answer.body)) << path << ": " << answer.body;
    }
    const HttpAnswer status = curlGet(server.httpPort(), "/api/status");
    // ASSERT stops here on another status, because parse throws on a body that is not JSON.
    ASSERT_EQ(status.status, 200) << status.headers;
    const nlohmann::json body = nlohmann::json::parse(status.body);
    EXPECT_EQ(body["camera"], "ok");
    EXPECT_EQ(body["video"]["available"], false);
    EXPECT_NE(body["video"]["reason"].get<std::string>().find(GetParam().reason),
              std::string::npos);

    const std::string base = rtspBase(server);
    // An empty base has no port to take, so the test ends before rtspPort is given it.
    ASSERT_FALSE(base.empty()) << server.log();
    RawRtspClient rtsp(rtspPort(base));
    const RtspReply described =
        rtsp.request("DESCRIBE", base + "/live", "Accept: application/sdp\r\n");
    EXPECT_EQ(described.status, 503) << described.headers;
    EXPECT_TRUE(refusedWithTheReason(described.body)) << described.body;
}

// The name function turns the parameter into the test's suffix, as in
// Sources/WithoutVideo.TheLocalCameraIsSteeredAndItsCaptureNamesTheCause/None. Names must
// therefore be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Sources, WithoutVideo, ::testing::ValuesIn(sources),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vzcamd_test
