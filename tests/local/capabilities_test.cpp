// What a camera can do, as the service reports it for each dialect: the
// line protocol and VISCA carry out everything, Pelco-D has no shutter, and
// a USB camera has what its V4L2 controls allow (simulated devices with all
// of them, pan and tilt only, focus only), an ONVIF camera the imaging modes
// it offers (a scripted device on loopback). Each report is checked against
// the camera itself: a control code or an option it names is carried out,
// and one it leaves out answers VZANSWER_LACKING.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "include/vzcam.h"
#include "local/service/camera_service.h"
#include "tests/support/scripted_onvif.h"
#include "tests/support/sim_v4l2.h"
#include "tests/support/temp_dir.h"

namespace {

using vz::service::CameraCapabilities;
using vz::service::CameraConfig;
using vz::service::LocalCamera;
using vz::test_support::SimV4l2Control;

constexpr const char* FULL = "/dev/sim-video-caps-full";
constexpr const char* PAN_TILT = "/dev/sim-video-caps-pantilt";
constexpr const char* FOCUS = "/dev/sim-video-caps-focus";

constexpr uint16_t ALL_CONTROLS = 0xFFFF;
constexpr uint16_t POWER = (1u << VZCTRL_POWERON) | (1u << VZCTRL_POWEROFF);
constexpr uint16_t FOCUS_CODES = (1u << VZCTRL_FOCUSAUTO) | (1u << VZCTRL_FOCUSMANUAL) |
                                 (1u << VZCTRL_FOCUSNEAR) | (1u << VZCTRL_FOCUSFAR);
// Pan-tilt drives, home, reset and the stop: codes 0..6.
constexpr uint16_t PAN_TILT_CODES = 0x7F;
constexpr uint8_t SPEEDS = 0x03;
constexpr uint8_t SHUTTER = 1u << 3, AUTO_FOCUS = 1u << 4, LIGHT = 1u << 5, WHITE = 1u << 6;

struct Case {
    const char* name;
    const char* setting;
    CameraCapabilities want;
};

const Case cases[] = {
    {"line", "sim", {ALL_CONTROLS, SPEEDS | SHUTTER | AUTO_FOCUS | LIGHT | WHITE, 0x7}},
    {"visca", "sim:visca", {ALL_CONTROLS, SPEEDS | SHUTTER | AUTO_FOCUS | LIGHT | WHITE, 0x7}},
    {"pelco-d", "sim:pelco-d", {ALL_CONTROLS, SPEEDS | AUTO_FOCUS | LIGHT | WHITE, 0}},
    {"uvc-full",
     "uvc:/dev/sim-video-caps-full",
     {ALL_CONTROLS & ~POWER, SPEEDS | SHUTTER | AUTO_FOCUS | LIGHT | WHITE, 0x7}},
    {"uvc-pan-tilt", "uvc:/dev/sim-video-caps-pantilt", {PAN_TILT_CODES, SPEEDS, 0}},
    {"uvc-focus", "uvc:/dev/sim-video-caps-focus", {FOCUS_CODES, SPEEDS | AUTO_FOCUS, 0}},
};

class CapabilitiesTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        setenv("VZCAM_PROFILE_DIR", profileDir.path().c_str(), 1);
        devices.add(FULL, vz::test_support::fullPtzControls());
        devices.add(PAN_TILT,
                    {
                        {V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -36000, 36000, 3600, 0},
                        {V4L2_CID_TILT_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -18000, 18000, 3600, 0},
                    });
        devices.add(FOCUS, {
                               {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 0, 1023, 1, 300},
                               {V4L2_CID_FOCUS_AUTO, V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1},
                           });
    }
    void TearDown() override { unsetenv("VZCAM_PROFILE_DIR"); }

    vz::test_support::TempDir profileDir;
    vz::test_support::SimV4l2Devices devices;
};

// Opens the camera, checks its report against the one wanted and against
// what the camera does, and releases it.
void expectReport(const std::string& setting, const CameraCapabilities& want) {
    LocalCamera camera(CameraConfig{setting, "none", "CAPS.INI", "Caps"});
    EXPECT_EQ(camera.readSettings().capabilities, CameraCapabilities{})
        << "nothing before the open";
    ASSERT_EQ(camera.open(), VZERR_OK);
    const CameraCapabilities got = camera.read().capabilities;
    EXPECT_EQ(got.controls, want.controls);
    EXPECT_EQ(got.options, want.options);
    EXPECT_EQ(got.shutterModes, want.shutterModes);
    EXPECT_EQ(camera.readSettings().capabilities, got);

    // Zoom, focus and power, the codes a head may lack: each is carried out
    // exactly when the report says so.
    for (int code = VZCTRL_ZOOMWIDE; code <= VZCTRL_POWEROFF; ++code) {
        ASSERT_EQ(camera.control(static_cast<int16_t>(code)), VZERR_OK);
        const bool lacking = VzLastCameraAnswer() == VZANSWER_LACKING;
        EXPECT_EQ(lacking, !got.control(code)) << "control code " << code;
    }
    // The options that go out: refused as lacking exactly where the report
    // leaves them out.
    ASSERT_EQ(camera.control(VZCTRL_POWERON), VZERR_OK);
    const CameraOptions options{500, 500, 3, 1, 1, 1, 1, 0};
    ASSERT_EQ(camera.setOptions(options), VZERR_OK);
    const uint32_t refused = VzLastOptionsRefused();
    for (int field : {3, 4, 5, 6})
        EXPECT_EQ((refused >> field & 1) != 0, !got.option(field)) << "option field " << field;

    camera.release();
    EXPECT_EQ(camera.read().capabilities, CameraCapabilities{}) << "nothing once released";
}

TEST_P(CapabilitiesTest, TheReportNamesWhatTheCameraCarriesOut) {
    expectReport(GetParam().setting, GetParam().want);
}

// An ONVIF camera that offers auto focus alone among its imaging modes:
// no manual focus, backlight or white balance, and never focus steps,
// shutter modes or power.
TEST_F(CapabilitiesTest, AnOnvifCameraHasTheImagingModesItOffers) {
    vz::test_support::ScriptedOnvif device;
    constexpr uint16_t lacks =
        POWER | (1u << VZCTRL_FOCUSNEAR) | (1u << VZCTRL_FOCUSFAR) | (1u << VZCTRL_FOCUSMANUAL);
    expectReport("onvif:" + device.url(), {ALL_CONTROLS & ~lacks, SPEEDS | AUTO_FOCUS, 0});
}

INSTANTIATE_TEST_SUITE_P(Dialects, CapabilitiesTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
