// The onvif dialect against vzcamd's own ONVIF services in another process,
// with the simulated head behind it: the library and the CLI steer it
// through an onvif: port setting, and the head's position is read back
// through vzcamd's camera protocol, which the ONVIF link does not touch.
// Signed in with a WS-UsernameToken and with HTTP Digest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/camera_link.h"
#include "devices/vcc1_driver.h"
#include "include/vzcam.h"
#include "local/local_state.h"
#include "platform/error_detail.h"
#include "platform/library_lock.h"
#include "platform/timer.h"
#include "tests/server/onvif/onvif_server.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
using onvif_test::OnvifServer;
using onvif_test::User;
using test_support::eventually;

class OnvifDriverTest : public ::testing::Test {
  protected:
    // The password in a file of its own, out of the setting and the
    // process list.
    std::string setting(User user, const std::string& extra = "") {
        const std::string file = (directory.path() / (std::string(user.name) + ".pw")).string();
        std::ofstream(file) << user.password << "\n";
        ::chmod(file.c_str(), 0600);
        return "onvif:http://" + std::string(user.name) +
               "@127.0.0.1:" + std::to_string(server.httpPort()) +
               "/onvif/device_service,password-file=" + file + extra;
    }

    // Where the head behind vzcamd is, read through its camera protocol.
    CameraPosition headPosition() {
        CameraPosition at{-999, -999, -999};
        EXPECT_EQ(VZGETCAMERAPOS(remote, &at), VZERR_OK);
        return at;
    }
    bool headReaches(CameraPosition goal) {
        return eventually(
            [&] {
                const CameraPosition at = headPosition();
                return at.pan == goal.pan && at.tilt == goal.tilt && at.zoom == goal.zoom;
            },
            10s);
    }

    void SetUp() override {
        ASSERT_TRUE(server.started());
        ASSERT_EQ(VZOPEN(server.cameraName().c_str(), "watcher", 0, &remote), VZERR_OK)
            << VzLastErrorDetail();
    }
    void TearDown() override {
        VZCLOSE(remote);
        platform::stopAllTimers();
        platform::LibraryCall call;
        resetLocalState();
    }

    test_support::TempDir directory;
    OnvifServer server;
    int16_t remote = -1;
    const LinkDriver& d = CameraLink::driver();
};

// The driver on its own: the positions map the generic spaces onto the
// device units, the top end exact (the scripted device's test has both), and
// read back as set, with either sign-in.
TEST_F(OnvifDriverTest, PositionsDrivesAndStopWithEitherSignIn) {
    struct Case {
        const char* name;
        std::string extra;
        CameraPosition goal;
    };
    const Case cases[] = {
        {"token", ",auth=token", {1300, 578, 128}},
        {"digest", ",auth=digest", {1150, 450, 100}},
        {"either", "", {1000, 400, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraLink link(setting(onvif_test::OPERATOR, c.extra));
        ASSERT_EQ(d.VCC1OPEN(link, 0), OPEN_OK) << platform::errorDetail();
        const CameraPosition goal = c.goal;
        EXPECT_EQ(d.VCC1SETPANPOS(link, goal.pan), CALL_TAKEN) << platform::errorDetail();
        EXPECT_EQ(d.VCC1SETTILTPOS(link, goal.tilt), CALL_TAKEN);
        EXPECT_EQ(d.VCC1SETZOOMPOS(link, goal.zoom), CALL_TAKEN);
        EXPECT_TRUE(eventually(
            [&] {
                return d.VCC1GETPANPOS(link) == goal.pan && d.VCC1GETTILTPOS(link) == goal.tilt &&
                       d.VCC1GETZOOMPOS(link) == goal.zoom &&
                       (d.VCC1GETSTATUS(link) &
                        (STATUS_PAN_MOVING | STATUS_TILT_MOVING | STATUS_ZOOM_MOVING)) == 0;
            },
            10s));
        EXPECT_EQ(d.VCC1POWERON(link), CALL_LACKING);
        EXPECT_EQ(d.linkBroken(link), 0);
        d.VCC1CLOSE(link);
    }
    // A drive moves the head until the stop, which leaves it resting.
    CameraLink link(setting(onvif_test::OPERATOR));
    ASSERT_EQ(d.VCC1OPEN(link, 0), OPEN_OK) << platform::errorDetail();
    const int16_t start = d.VCC1GETPANPOS(link);
    EXPECT_EQ(d.VCC1PANRIGHT(link), CALL_TAKEN) << platform::errorDetail();
    EXPECT_NE(d.VCC1GETSTATUS(link) & STATUS_PAN_MOVING, 0);
    EXPECT_TRUE(eventually([&] { return d.VCC1GETPANPOS(link) > start + 20; }, 10s));
    EXPECT_EQ(d.VCC1STOP(link), CALL_TAKEN);
    EXPECT_TRUE(eventually([&] { return (d.VCC1GETSTATUS(link) & STATUS_PAN_MOVING) == 0; }, 10s));
    EXPECT_LT(d.VCC1GETPANPOS(link), DEVICE_PAN_MAX);
    EXPECT_EQ(d.VCC1HOME(link), CALL_TAKEN);
    d.VCC1CLOSE(link);
}

// The imaging settings the device offers; an Operator may not set them on
// vzcamd, which the driver answers as refused, with vzcamd's reason.
TEST_F(OnvifDriverTest, ImagingSettingsWhereOfferedAndRefusalsNamed) {
    CameraLink admin(setting(onvif_test::ADMINISTRATOR));
    ASSERT_EQ(d.VCC1OPEN(admin, 0), OPEN_OK) << platform::errorDetail();
    for (auto call :
         {&LinkDriver::VCC1FOCUSAF, &LinkDriver::VCC1FOCUSMANUAL, &LinkDriver::VCC1HOSEION,
          &LinkDriver::VCC1HOSEIOFF, &LinkDriver::VCC1WHITENORMAL, &LinkDriver::VCC1WHITELOCK}) {
        EXPECT_EQ((d.*call)(admin), CALL_TAKEN) << platform::errorDetail();
    }
    EXPECT_EQ(d.VCC1FOCUSNEAR(admin), CALL_LACKING);
    d.VCC1CLOSE(admin);

    CameraLink op(setting(onvif_test::OPERATOR));
    ASSERT_EQ(d.VCC1OPEN(op, 0), OPEN_OK) << platform::errorDetail();
    platform::clearErrorDetail();
    EXPECT_EQ(d.VCC1FOCUSAF(op), CALL_NOT_EXECUTABLE);
    const std::string detail = platform::errorDetail();
    EXPECT_NE(detail.find("127.0.0.1:" + std::to_string(server.httpPort())), std::string::npos)
        << detail;
    EXPECT_NE(detail.find("SetImagingSettings"), std::string::npos) << detail;
    EXPECT_NE(detail.find("NotAuthorized"), std::string::npos) << detail;
    d.VCC1CLOSE(op);
}

// Through the library: a move, its reading, a preset (the library's own),
// a drive and its stop.
TEST_F(OnvifDriverTest, TheLibrarySteersTheCameraThroughOnvif) {
    test_support::TempDir profile;
    setenv("VZCAM_PROFILE_DIR", profile.path().c_str(), 1);
    setenv("VZCAM_COM1", setting(onvif_test::ADMINISTRATOR, ",auth=digest").c_str(), 1);
    setenv("VZCAM_VIDEO", "none", 1);
    int16_t handle = -1;
    ASSERT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_OK) << VzLastErrorDetail();
    const CameraPosition target{250, -100, 40};
    ASSERT_EQ(VZSETCAMERAPOS(handle, &target), VZERR_OK);
    EXPECT_TRUE(headReaches(target));
    CameraPosition at{};
    ASSERT_EQ(VZGETCAMERAPOS(handle, &at), VZERR_OK);
    EXPECT_EQ(at.pan, target.pan);
    EXPECT_EQ(at.tilt, target.tilt);
    EXPECT_EQ(at.zoom, target.zoom);

    CameraPreset preset{};
    preset.pan = -300;
    preset.tilt = 50;
    preset.zoom = 10;
    ASSERT_EQ(VZSETPRESET(handle, &preset, 3), VZERR_OK);
    ASSERT_EQ(VZMOVEPRESET(handle, 3), VZERR_OK);
    EXPECT_TRUE(headReaches({-300, 50, 10}));

    ASSERT_EQ(VZCONTROL(handle, VZCTRL_PANRIGHT), VZERR_OK);
    EXPECT_TRUE(eventually([&] { return headPosition().pan > -290; }, 10s));
    ASSERT_EQ(VZCONTROL(handle, VZCTRL_STOP), VZERR_OK);
    // Resting: two readings a while apart agree.
    CameraPosition rest{};
    EXPECT_TRUE(eventually(
        [&] {
            const CameraPosition a = headPosition();
            std::this_thread::sleep_for(300ms);
            const CameraPosition b = headPosition();
            rest = b;
            return a.pan == b.pan;
        },
        10s));
    EXPECT_LT(rest.pan, 500);
    EXPECT_EQ(VZCONTROL(handle, VZCTRL_POWERON), VZERR_OK);
    EXPECT_EQ(VzLastCameraAnswer(), VZANSWER_LACKING);
    EXPECT_EQ(VZCLOSE(handle), VZERR_OK);
    unsetenv("VZCAM_COM1");
    unsetenv("VZCAM_VIDEO");
}

// The CLI on the same setting: a move and its reading.
TEST_F(OnvifDriverTest, TheCliMovesTheCameraThroughOnvif) {
    test_support::TempDir profile;
    const test_support::Environment environment = {
        {"VZCAM_PROFILE_DIR", profile.path().string()},
        {"VZCAM_COM1", setting(onvif_test::OPERATOR)},
        {"VZCAM_VIDEO", "none"},
    };
    const test_support::RunResult moved = test_support::runToCompletion(
        {test_support::vzcamPath(), "--camera", "COM1", "move", "100", "-50", "20", "--wait"},
        environment, "", 30s);
    ASSERT_EQ(moved.exitStatus, 0) << moved.out << moved.err;
    EXPECT_TRUE(headReaches({100, -50, 20}));
    const test_support::RunResult read = test_support::runToCompletion(
        {test_support::vzcamPath(), "--camera", "COM1", "status"}, environment, "", 30s);
    ASSERT_EQ(read.exitStatus, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("pan 100  tilt -50  zoom 20"), std::string::npos) << read.out;
}

// Without VZCAM_VIDEO the capture is the camera's own stream, which vzcamd
// serves over RTSP to a signed-in viewer.
TEST(OnvifVideo, TheCameraOwnStreamIsTheCaptureSource) {
    OnvifServer server({"--rtsp-listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started());
    test_support::TempDir directory;
    const std::string file = (directory.path() / "pw").string();
    std::ofstream(file) << onvif_test::VIEWER.password << "\n";
    test_support::TempDir profile;
    setenv("VZCAM_PROFILE_DIR", profile.path().c_str(), 1);
    setenv("VZCAM_COM1",
           ("onvif:http://" + std::string(onvif_test::VIEWER.name) + "@127.0.0.1:" +
            std::to_string(server.httpPort()) + "/onvif/device_service,password-file=" + file)
               .c_str(),
           1);
    unsetenv("VZCAM_VIDEO");
    int16_t handle = -1;
    ASSERT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_OK) << VzLastErrorDetail();
    const CaptureFormat format{3, 2, 0, 0};
    std::vector<uint8_t> frame(VZ_FRAME_BYTES(3, 2));
    EXPECT_EQ(VZCAPTUREVIDEO(handle, &format, frame.data()), VZERR_OK) << VzLastErrorDetail();
    EXPECT_TRUE(server.process().waitForLog("RTSP client 127.0.0.1 connected"))
        << server.process().log();
    EXPECT_EQ(VZCLOSE(handle), VZERR_OK);
    unsetenv("VZCAM_COM1");
    platform::stopAllTimers();
    platform::LibraryCall call;
    resetLocalState();
}

}  // namespace
}  // namespace vz::devices
