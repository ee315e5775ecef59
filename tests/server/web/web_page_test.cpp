// The control page in Debian's Chromium, driven by playwright-core: each
// scenario group is a node script in clients/, run against the built vzcamd
// and the simulated camera on free loopback ports. The camera's position is
// read independently through the built vzcam.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/server_process.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/pty_visca_head.h"
#include "tests/support/scripted_onvif.h"

namespace {

using namespace std::chrono_literals;
using vzcamd_test::ServerProcess;
using vzcamd_test::TempDir;

constexpr const char* NODE = "/usr/bin/node";
constexpr const char* CHROMIUM = "/usr/bin/chromium";
constexpr int SKIPPED = 77;  // the scripts' exit status when a client is missing

// Why the browser tests cannot run here, or empty.
std::string missingClient() {
    if (::access(NODE, X_OK) != 0) return std::string("node is missing (") + NODE + ")";
    if (::access(CHROMIUM, X_OK) != 0) return std::string("chromium is missing (") + CHROMIUM + ")";
    const std::string module = std::string(VZCAM_CLIENT_MODULES) + "/playwright-core";
    if (!std::filesystem::exists(module)) {
        return "playwright-core is not installed (scripts/install-clients.sh): " + module;
    }
    return {};
}

// Two Operators and a User, in a file only its owner may read.
std::string writeUsersFile(const TempDir& dir) {
    const std::string path = dir.file("users");
    std::ofstream(path) << "# the page's test accounts\n"
                           "olga olga-pass-1 Operator\n"
                           "otto otto-pass-2 Operator\n"
                           "vera vera-pass-3 User\n";
    ::chmod(path.c_str(), 0600);
    return path;
}

std::string urlOf(const ServerProcess& server) {
    return "http://127.0.0.1:" + std::to_string(server.httpPort());
}

class WebPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = missingClient(); !missing.empty()) GTEST_SKIP() << missing;
        usersFile_ = writeUsersFile(files_);
    }

    // Runs the scenario script with the environment given and the common
    // one; fails with its output and the servers' logs unless it passes.
    void runScenario(const std::string& script, vz::test_support::Environment environment,
                     const std::vector<const ServerProcess*>& servers) {
        environment.emplace_back("NODE_PATH", VZCAM_CLIENT_MODULES);
        environment.emplace_back("VZCAM_TOOL", vz::test_support::vzcamPath());
        environment.emplace_back("VZCAM_ARTIFACTS", vz::test_support::binaryDir() + "/artifacts");
        environment.emplace_back("VZCAM_USERS_FILE", usersFile_);
        environment.emplace_back("CHROMIUM", CHROMIUM);
        const auto result = vz::test_support::runToCompletion(
            {NODE, std::string(VZCAM_WEB_CLIENTS_DIR) + "/" + script}, environment, "", 150s);
        if (result.exitStatus == SKIPPED) GTEST_SKIP() << result.out;
        std::string logs;
        for (const ServerProcess* server : servers) logs += server->log();
        EXPECT_FALSE(result.timedOut) << result.out << result.err;
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err << "\n--- vzcamd:\n" << logs;
        std::printf("%s", result.out.c_str());
    }

    TempDir files_;
    std::string usersFile_;
};

TEST_F(WebPageTest, ThePageDrivesTheCameraAfterALogin) {
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--users", usersFile_}, {}, 180s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    runScenario("control_page.js",
                {{"VZCAM_WEB_URL", urlOf(server)}, {"VZCAM_CAMERA", server.cameraName()}},
                {&server});
    // The page that went offline mid-hold sent no stop: its move ran out.
    EXPECT_NE(server.log().find("continuous move ran out"), std::string::npos) << server.log();
}

TEST_F(WebPageTest, OnAPhoneAFingerHoldsThePadAndThePageFitsTheScreen) {
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--users", usersFile_}, {}, 180s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    runScenario("touch_page.js",
                {{"VZCAM_WEB_URL", urlOf(server)}, {"VZCAM_CAMERA", server.cameraName()}},
                {&server});
    // Every hold ended by the page's own stop when the finger left or was
    // cancelled, none by the server's timeout.
    EXPECT_EQ(server.log().find("continuous move ran out"), std::string::npos) << server.log();
}

TEST_F(WebPageTest, ReadOnlyWatchOnlyAndNoCameraPagesAndTheApiRefusesForgeries) {
    ServerProcess readOnly({"--http-listen", "127.0.0.1:0"}, {}, 180s);
    ServerProcess watchOnly(
        {"--http-listen", "127.0.0.1:0", "--users", usersFile_, "--control-from", "10.0.0.0/8"}, {},
        180s);
    // COM9 names a device that is not there: the server serves without a camera.
    ServerProcess noCamera(
        {"--http-listen", "127.0.0.1:0", "--users", usersFile_, "--camera", "COM9"},
        {{"VZCAM_COM9", files_.file("no-such-tty")}, {"VZCAM_VIDEO", "sim"}}, 180s);
    for (const ServerProcess* server : {&readOnly, &watchOnly, &noCamera})
        ASSERT_TRUE(server->started() && server->httpPort() != 0) << server->log();
    runScenario("read_only_page.js",
                {{"VZCAM_WEB_URL", urlOf(readOnly)},
                 {"VZCAM_WATCH_ONLY_URL", urlOf(watchOnly)},
                 {"VZCAM_NO_CAMERA_URL", urlOf(noCamera)},
                 {"VZCAM_CAMERA", readOnly.cameraName()}},
                {&readOnly, &watchOnly, &noCamera});
}

// The read-out in vzcam's units, a click as one step of a set size, the
// presets that were stored and who may rename them, desktop and phone.
TEST_F(WebPageTest, ThePageShowsVzcamsUnitsAndAClickMovesOneStep) {
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--users", usersFile_}, {}, 180s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    runScenario("steps_page.js",
                {{"VZCAM_WEB_URL", urlOf(server)}, {"VZCAM_CAMERA", server.cameraName()}},
                {&server});
}

// The page across restarts of a server it starts itself on one port: the
// picture (WebRTC, Motion JPEG) comes back by itself, and a page whose
// session has gone shows that at once.
TEST_F(WebPageTest, AfterARestartThePictureComesBackAndAGoneSessionSignsOut) {
    runScenario("recovery_page.js", {{"VZCAMD", vz::test_support::vzcamdPath()}}, {});
}

// Around the picture: full screen, the stream chosen, the addresses (each
// answered in its protocol), a snapshot download, the lock's events, the
// keyboard; desktop and phone.
TEST_F(WebPageTest, AroundThePictureFullScreenStreamsAddressesSnapshotAndEvents) {
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--users", usersFile_, "--rtsp-listen",
                          "127.0.0.1:0", "--video-rate", "10"},
                         {}, 180s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    runScenario("picture_tools_page.js",
                {{"VZCAM_WEB_URL", urlOf(server)}, {"VZCAM_CAMERA", server.cameraName()}},
                {&server});
}

// Steering on the picture (a drag at its speed, on a desktop and a phone),
// a box to zoom into, and a gamepad put in the page.
TEST_F(WebPageTest, ADragSteersABoxZoomsInAndAGamepadDrivesTheCamera) {
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--users", usersFile_}, {}, 180s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    runScenario("pointer_page.js",
                {{"VZCAM_WEB_URL", urlOf(server)}, {"VZCAM_CAMERA", server.cameraName()}},
                {&server});
    // Each drag and stick ended by the page's own stop, none by the timeout.
    EXPECT_EQ(server.log().find("continuous move ran out"), std::string::npos) << server.log();
}

// Administration: an Administrator's users (in the users file, signing in
// or not at once), version, uptime, front ends and log; desktop and phone.
TEST_F(WebPageTest, AnAdministratorManagesTheUsersAndSeesTheServer) {
    std::ofstream(usersFile_, std::ios::app) << "ada ada-pass-0 Administrator\n";
    const std::string log = files_.file("vzcamd-page.log");
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--users", usersFile_, "--log-file", log},
                         {}, 180s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    runScenario("admin_page.js",
                {{"VZCAM_WEB_URL", urlOf(server)},
                 {"VZCAM_CAMERA", server.cameraName()},
                 {"VZCAMD", vz::test_support::vzcamdPath()}},
                {&server});
}

// The live view over WebRTC: the page plays it, twenty more viewers at once
// from one encoder, one leaving, the bounds, a connection that never
// comes, and the fall-back to Motion JPEG of a server without WebRTC.
TEST_F(WebPageTest, TheLiveViewPlaysOverWebRtcAndFallsBackToMotionJpeg) {
    constexpr int RATE = 10;
    constexpr int MAX_VIEWERS = 24;
    constexpr int IDLE_S = 3;
    const std::string rate = std::to_string(RATE);
    const std::string max = std::to_string(MAX_VIEWERS);
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--users", usersFile_, "--video-rate",
                          rate, "--webrtc-max-viewers", max, "--webrtc-max-per-address", max,
                          "--idle-timeout", std::to_string(IDLE_S)},
                         {}, 180s);
    ServerProcess noWebRtc({"--http-listen", "127.0.0.1:0", "--webrtc", "false"}, {}, 180s);
    for (const ServerProcess* s : {&server, &noWebRtc})
        ASSERT_TRUE(s->started() && s->httpPort() != 0) << s->log();
    runScenario("webrtc_page.js",
                {{"VZCAM_WEB_URL", urlOf(server)},
                 {"VZCAM_NO_WEBRTC_URL", urlOf(noWebRtc)},
                 {"VZCAM_RATE", rate},
                 {"VZCAM_MAX_VIEWERS", max},
                 {"VZCAM_IDLE_S", std::to_string(IDLE_S)},
                 {"VZCAM_CAMERA", server.cameraName()}},
                {&server, &noWebRtc});
    EXPECT_NE(server.log().find("left: its client ended it"), std::string::npos) << server.log();
    EXPECT_NE(server.log().find("left: it did not connect in time"), std::string::npos)
        << server.log();
    EXPECT_NE(server.log().find("left: it sent no receiver report for the idle timeout"),
              std::string::npos)
        << server.log();
}

}  // namespace

// The Image section: shown with each control on a VISCA head of this
// process's own (a pseudo-terminal), hidden on an ONVIF camera without
// focus steps; the head's focus went farther under the page's presses and
// the settings the page changed reached it.
TEST_F(WebPageTest, TheImageSectionShowsWhatTheCameraHasAndFocusFarReachesTheHead) {
    vz::test_support::PtyViscaHead head;
    ASSERT_TRUE(head.ready());
    vz::test_support::ScriptedOnvif onvif;
    const vz::sim::SimSettings before = head.camera().settings();
    ServerProcess server(
        {"--http-listen", "127.0.0.1:0", "--users", usersFile_, "--camera", "COM9"},
        {{"VZCAM_COM9", head.setting()}, {"VZCAM_VIDEO", "sim"}}, 180s);
    ServerProcess lacking(
        {"--http-listen", "127.0.0.1:0", "--users", usersFile_, "--camera", "COM9"},
        {{"VZCAM_COM9", "onvif:" + onvif.url()}, {"VZCAM_VIDEO", "sim"}}, 180s);
    for (const ServerProcess* s : {&server, &lacking})
        ASSERT_TRUE(s->started() && s->httpPort() != 0) << s->log();
    runScenario("image_page.js",
                {{"VZCAM_WEB_URL", urlOf(server)}, {"VZCAM_LACKING_URL", urlOf(lacking)}},
                {&server, &lacking});
    const vz::sim::SimSettings after = head.camera().settings();
    EXPECT_TRUE(before.autoFocus);
    EXPECT_FALSE(after.autoFocus);
    // One step near from the keyboard, then at least three far while held.
    EXPECT_GT(after.focusPosition, before.focusPosition);
    EXPECT_TRUE(after.whiteBalanceLocked);
    EXPECT_TRUE(after.lightCompensation);
}
