// The uvc dialect on simulated V4L2 devices (tests/support/sim_v4l2.h): one
// with every control it uses, one with pan and tilt only, one with odd
// ranges and steps, one with relative controls alone, and one that is
// unplugged while open; drivers with and without the extended control
// calls, a 64-bit range, flagged controls and refused writes. Positions map
// the controls' ranges onto the device units; drives use the speed
// controls, else steps; what a device lacks answers CALL_LACKING and writes
// nothing; through the library, a move of VZSETCAMERAPOS reaches the
// control.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/camera_link.h"
#include "devices/v4l2_calls.h"
#include "devices/vcc1_driver.h"
#include "include/vzcam.h"
#include "local/local_state.h"
#include "platform/error_detail.h"
#include "platform/library_lock.h"
#include "platform/timer.h"
#include "tests/support/eventually.h"
#include "tests/support/sim_v4l2.h"
#include "tests/support/temp_dir.h"

namespace vz::devices {
namespace {

using test_support::eventually;
using test_support::SimV4l2Control;
using test_support::SimV4l2Devices;
using Write = std::pair<uint32_t, int64_t>;

constexpr const char* FULL = "/dev/sim-video-full";
constexpr const char* PAN_TILT = "/dev/sim-video-pantilt";
constexpr const char* ODD = "/dev/sim-video-odd";
constexpr const char* RELATIVE = "/dev/sim-video-relative";

std::vector<SimV4l2Control> panTiltOnly() {
    return {
        {V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -36000, 36000, 3600, 0},
        {V4L2_CID_TILT_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -18000, 18000, 3600, 0},
    };
}

// Ranges that do not start at 0 or end on a step, a default off the middle,
// and a disabled zoom speed, which counts as absent.
std::vector<SimV4l2Control> oddRanges() {
    return {
        {V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -100, 250, 7, 40},
        {V4L2_CID_TILT_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 3, 18, 2, 5},
        {V4L2_CID_ZOOM_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 100, 500, 1, 250},
        {V4L2_CID_ZOOM_CONTINUOUS, V4L2_CTRL_TYPE_INTEGER, -1, 1, 1, 0, V4L2_CTRL_FLAG_DISABLED},
    };
}

std::vector<SimV4l2Control> relativeOnly() {
    return {
        {V4L2_CID_PAN_RELATIVE, V4L2_CTRL_TYPE_INTEGER, -4800, 4800, 480, 0},
        {V4L2_CID_TILT_RELATIVE, V4L2_CTRL_TYPE_INTEGER, -3600, 3600, 360, 0},
    };
}

class UvcDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        devices.add(FULL, test_support::fullPtzControls());
        devices.add(PAN_TILT, panTiltOnly());
        devices.add(ODD, oddRanges());
        devices.add(RELATIVE, relativeOnly());
    }
    // A link on the device, open.
    CameraLink& open(const char* path) {
        links.push_back(std::make_unique<CameraLink>(std::string("uvc:") + path));
        CameraLink& link = *links.back();
        EXPECT_EQ(d.VCC1OPEN(link, 0), OPEN_OK) << path << ": " << platform::errorDetail();
        return link;
    }
    std::vector<Write> writesSince(const char* path, size_t from) const {
        const std::vector<Write> all = devices.writes(path);
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    SimV4l2Devices devices;
    const LinkDriver& d = CameraLink::driver();
    std::vector<std::unique_ptr<CameraLink>> links;
};

TEST_F(UvcDriverTest, AbsolutePositionsMapTheControlsRangesOntoTheDeviceUnits) {
    struct Case {
        const char* path;
        int16_t (*LinkDriver::*set)(CameraLink&, int16_t);
        int16_t (*LinkDriver::*get)(CameraLink&);
        uint32_t control;
        int16_t device;
        int32_t headValue;  // what the control holds after the move
        int16_t readBack;   // device units
    };
    const Case cases[] = {
        {FULL, &LinkDriver::VCC1SETPANPOS, &LinkDriver::VCC1GETPANPOS, V4L2_CID_PAN_ABSOLUTE, 0,
         -612000, 0},
        {FULL, &LinkDriver::VCC1SETPANPOS, &LinkDriver::VCC1GETPANPOS, V4L2_CID_PAN_ABSOLUTE,
         DEVICE_PAN_MAX, 612000, DEVICE_PAN_MAX},
        // 650 is the middle: 0 arc seconds.
        {FULL, &LinkDriver::VCC1SETPANPOS, &LinkDriver::VCC1GETPANPOS, V4L2_CID_PAN_ABSOLUTE, 650,
         0, 650},
        {FULL, &LinkDriver::VCC1SETTILTPOS, &LinkDriver::VCC1GETTILTPOS, V4L2_CID_TILT_ABSOLUTE,
         DEVICE_TILT_MAX, 324000, DEVICE_TILT_MAX},
        {FULL, &LinkDriver::VCC1SETZOOMPOS, &LinkDriver::VCC1GETZOOMPOS, V4L2_CID_ZOOM_ABSOLUTE,
         DEVICE_ZOOM_MAX, 16384, DEVICE_ZOOM_MAX},
        {FULL, &LinkDriver::VCC1SETZOOMPOS, &LinkDriver::VCC1GETZOOMPOS, V4L2_CID_ZOOM_ABSOLUTE, 64,
         8192, 64},
        // Steps of 7 from -100: 100 device units is -73.1 head units, -72 on a step.
        {ODD, &LinkDriver::VCC1SETPANPOS, &LinkDriver::VCC1GETPANPOS, V4L2_CID_PAN_ABSOLUTE, 100,
         -72, 104},
        {ODD, &LinkDriver::VCC1SETPANPOS, &LinkDriver::VCC1GETPANPOS, V4L2_CID_PAN_ABSOLUTE,
         DEVICE_PAN_MAX, 250, DEVICE_PAN_MAX},
        // 18 is no step from 3 by 2: the top is 17.
        {ODD, &LinkDriver::VCC1SETTILTPOS, &LinkDriver::VCC1GETTILTPOS, V4L2_CID_TILT_ABSOLUTE,
         DEVICE_TILT_MAX, 17, 539},
        {ODD, &LinkDriver::VCC1SETTILTPOS, &LinkDriver::VCC1GETTILTPOS, V4L2_CID_TILT_ABSOLUTE, 0,
         3, 0},
        {ODD, &LinkDriver::VCC1SETZOOMPOS, &LinkDriver::VCC1GETZOOMPOS, V4L2_CID_ZOOM_ABSOLUTE, 32,
         200, 32},
    };
    CameraLink& full = open(FULL);
    CameraLink& odd = open(ODD);
    for (const Case& c : cases) {
        CameraLink& link = c.path == FULL ? full : odd;
        const std::string what = std::string(c.path) + " " + std::to_string(c.device);
        EXPECT_EQ((d.*c.set)(link, c.device), CALL_TAKEN) << what;
        EXPECT_EQ(devices.value(c.path, c.control), c.headValue) << what;
        EXPECT_EQ((d.*c.get)(link), c.readBack) << what;
    }
    // The head moved by a knob of its own reads as where it is.
    devices.setValue(FULL, V4L2_CID_TILT_ABSOLUTE, -108000);
    EXPECT_EQ(d.VCC1GETTILTPOS(full), 0);
}

TEST_F(UvcDriverTest, WhatADeviceLacksIsAnsweredLackingAndNothingIsWritten) {
    using Call = int16_t (*LinkDriver::*)(CameraLink&);
    const std::pair<const char*, Call> lacking[] = {
        {"ZOOMTELE", &LinkDriver::VCC1ZOOMTELE},
        {"ZOOMWIDE", &LinkDriver::VCC1ZOOMWIDE},
        {"ZOOMSTOP", &LinkDriver::VCC1ZOOMSTOP},
        {"FOCUSAF", &LinkDriver::VCC1FOCUSAF},
        {"FOCUSMANUAL", &LinkDriver::VCC1FOCUSMANUAL},
        {"FOCUSNEAR", &LinkDriver::VCC1FOCUSNEAR},
        {"FOCUSFAR", &LinkDriver::VCC1FOCUSFAR},
        {"HOSEION", &LinkDriver::VCC1HOSEION},
        {"HOSEIOFF", &LinkDriver::VCC1HOSEIOFF},
        {"WHITENORMAL", &LinkDriver::VCC1WHITENORMAL},
        {"WHITELOCK", &LinkDriver::VCC1WHITELOCK},
        {"SHUTPRO", &LinkDriver::VCC1SHUTPRO},
        {"SHUT60", &LinkDriver::VCC1SHUT60},
        {"SHUT100", &LinkDriver::VCC1SHUT100},
        {"POWERON", &LinkDriver::VCC1POWERON},
        {"POWEROFF", &LinkDriver::VCC1POWEROFF},
    };
    CameraLink& link = open(PAN_TILT);
    for (const auto& [name, call] : lacking) EXPECT_EQ((d.*call)(link), CALL_LACKING) << name;
    EXPECT_EQ(d.VCC1SETZOOMPOS(link, 64), CALL_LACKING);
    EXPECT_EQ(d.VCC1GETZOOMPOS(link), -1);
    EXPECT_TRUE(devices.writes(PAN_TILT).empty());
    const uint16_t status = static_cast<uint16_t>(d.VCC1GETSTATUS(link));
    EXPECT_EQ(status & STATUS_ZOOM_UNKNOWN, STATUS_ZOOM_UNKNOWN);
    // Nor has a camera with every control a power switch.
    CameraLink& full = open(FULL);
    EXPECT_EQ(d.VCC1POWERON(full), CALL_LACKING);
    // Without absolute pan and tilt the positions are not known.
    CameraLink& relative = open(RELATIVE);
    EXPECT_EQ(d.VCC1GETPANPOS(relative), -1);
    EXPECT_EQ(d.VCC1SETPANPOS(relative, 100), CALL_LACKING);
}

TEST_F(UvcDriverTest, LensAndPictureControlsReachTheirV4l2Controls) {
    struct Case {
        const char* name;
        int16_t (*LinkDriver::*call)(CameraLink&);
        std::vector<Write> written;
    };
    const Case cases[] = {
        {"FOCUSMANUAL", &LinkDriver::VCC1FOCUSMANUAL, {{V4L2_CID_FOCUS_AUTO, 0}}},
        // Relative focus: positive is nearer.
        {"FOCUSNEAR", &LinkDriver::VCC1FOCUSNEAR, {{V4L2_CID_FOCUS_RELATIVE, 1}}},
        {"FOCUSFAR", &LinkDriver::VCC1FOCUSFAR, {{V4L2_CID_FOCUS_RELATIVE, -1}}},
        {"FOCUSAF", &LinkDriver::VCC1FOCUSAF, {{V4L2_CID_FOCUS_AUTO, 1}}},
        {"HOSEION", &LinkDriver::VCC1HOSEION, {{V4L2_CID_BACKLIGHT_COMPENSATION, 2}}},
        {"HOSEIOFF", &LinkDriver::VCC1HOSEIOFF, {{V4L2_CID_BACKLIGHT_COMPENSATION, 0}}},
        {"WHITELOCK",
         &LinkDriver::VCC1WHITELOCK,
         {{V4L2_CID_AUTO_WHITE_BALANCE, 0}, {V4L2_CID_DO_WHITE_BALANCE, 1}}},
        {"WHITENORMAL", &LinkDriver::VCC1WHITENORMAL, {{V4L2_CID_AUTO_WHITE_BALANCE, 1}}},
        // The device offers manual and aperture priority only.
        {"SHUTPRO",
         &LinkDriver::VCC1SHUTPRO,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY}}},
        {"SHUT60",
         &LinkDriver::VCC1SHUT60,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL}, {V4L2_CID_EXPOSURE_ABSOLUTE, 167}}},
        {"SHUT100",
         &LinkDriver::VCC1SHUT100,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL}, {V4L2_CID_EXPOSURE_ABSOLUTE, 100}}},
    };
    CameraLink& link = open(FULL);
    for (const Case& c : cases) {
        const size_t before = devices.writes(FULL).size();
        EXPECT_EQ((d.*c.call)(link), CALL_TAKEN) << c.name;
        EXPECT_EQ(writesSince(FULL, before), c.written) << c.name;
    }
    // A manual focus step while the auto focus runs is refused, not done.
    EXPECT_EQ(d.VCC1FOCUSNEAR(link), CALL_NOT_EXECUTABLE);
    devices.setBusy(FULL, V4L2_CID_PAN_ABSOLUTE, true);
    EXPECT_EQ(d.VCC1SETPANPOS(link, 100), CALL_NOT_EXECUTABLE);
}

TEST_F(UvcDriverTest, DrivesUseTheSpeedControlsAndAStopEndsThem) {
    CameraLink& link = open(FULL);
    const int16_t start = d.VCC1GETPANPOS(link);
    EXPECT_EQ(d.VCC1PANRIGHT(link), CALL_TAKEN);
    // 500 of 1000 is half the top speed 24.
    EXPECT_EQ(devices.value(FULL, V4L2_CID_PAN_SPEED), 12);
    EXPECT_TRUE(eventually([&] { return d.VCC1GETPANPOS(link) > start; }, std::chrono::seconds(2)));
    EXPECT_EQ(d.VCC1GETSTATUS(link) & STATUS_PAN_MOVING, STATUS_PAN_MOVING);
    // A tilt drive holds the pan.
    const size_t before = devices.writes(FULL).size();
    EXPECT_EQ(d.VCC1TILTUP(link), CALL_TAKEN);
    EXPECT_EQ(writesSince(FULL, before),
              (std::vector<Write>{{V4L2_CID_PAN_SPEED, 0}, {V4L2_CID_TILT_SPEED, 10}}));
    EXPECT_EQ(d.VCC1STOP(link), CALL_TAKEN);
    EXPECT_EQ(devices.value(FULL, V4L2_CID_TILT_SPEED), 0);
    const int16_t stopped = d.VCC1GETPANPOS(link);
    d.VCC1GETSTATUS(link);
    EXPECT_EQ(d.VCC1GETSTATUS(link) & (STATUS_PAN_MOVING | STATUS_TILT_MOVING), 0);
    EXPECT_EQ(d.VCC1GETPANPOS(link), stopped);

    EXPECT_EQ(d.VCC1ZOOMTELE(link), CALL_TAKEN);
    EXPECT_EQ(devices.value(FULL, V4L2_CID_ZOOM_CONTINUOUS), 7);
    EXPECT_EQ(d.VCC1ZOOMSTOP(link), CALL_TAKEN);
    EXPECT_EQ(devices.value(FULL, V4L2_CID_ZOOM_CONTINUOUS), 0);
    // Home: the reset buttons.
    EXPECT_EQ(d.VCC1SETPANPOS(link, 100), CALL_TAKEN);
    EXPECT_EQ(d.VCC1HOME(link), CALL_TAKEN);
    EXPECT_EQ(devices.value(FULL, V4L2_CID_PAN_ABSOLUTE), 0);
}

// Without speed controls a drive goes in steps, of the absolute control
// where there is one, else of the relative one; none follows a stop.
TEST_F(UvcDriverTest, DrivesWithoutASpeedControlGoInStepsUntilTheStop) {
    struct Case {
        const char* path;
        uint32_t stepControl;
        int32_t firstValue;  // the first step's write
    };
    const Case cases[] = {
        {PAN_TILT, V4L2_CID_PAN_ABSOLUTE, 3600},  // a twentieth of 72000, from 0
        {RELATIVE, V4L2_CID_PAN_RELATIVE, 480},   // a twentieth of 4800
    };
    for (const Case& c : cases) {
        CameraLink& link = open(c.path);
        EXPECT_EQ(d.VCC1PANRIGHT(link), CALL_TAKEN) << c.path;
        const std::vector<Write> first = devices.writes(c.path);
        ASSERT_EQ(first.size(), 1u) << c.path;
        EXPECT_EQ(first[0], (Write{c.stepControl, c.firstValue})) << c.path;
        // The readings carry the drive on, a step at a time.
        EXPECT_TRUE(eventually(
            [&] {
                d.VCC1GETSTATUS(link);
                return devices.writes(c.path).size() >= 3;
            },
            std::chrono::seconds(2)))
            << c.path;
        EXPECT_EQ(d.VCC1STOP(link), CALL_TAKEN) << c.path;
        const size_t atStop = devices.writes(c.path).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        d.VCC1GETSTATUS(link);
        d.VCC1GETPANPOS(link);
        EXPECT_EQ(devices.writes(c.path).size(), atStop) << c.path << ": a step after the stop";
    }
    // The home of a device without reset buttons is its controls' defaults.
    CameraLink& odd = open(ODD);
    EXPECT_EQ(d.VCC1SETPANPOS(odd, 0), CALL_TAKEN);
    EXPECT_EQ(d.VCC1HOME(odd), CALL_TAKEN);
    EXPECT_EQ(devices.value(ODD, V4L2_CID_PAN_ABSOLUTE), 40);
    EXPECT_EQ(devices.value(ODD, V4L2_CID_TILT_ABSOLUTE), 5);
}

TEST_F(UvcDriverTest, ADeviceThatDisappearsBreaksTheLink) {
    CameraLink& link = open(FULL);
    EXPECT_EQ(d.linkBroken(link), 0);
    devices.unplug(FULL);
    EXPECT_EQ(static_cast<uint16_t>(d.VCC1GETSTATUS(link)), STATUS_NO_ANSWER);
    EXPECT_EQ(d.linkBroken(link), 1);
    EXPECT_EQ(d.VCC1SETPANPOS(link, 100), CALL_NO_ANSWER);
    EXPECT_EQ(d.VCC1GETPANPOS(link), -1);
    EXPECT_EQ(d.VCC1CLOSE(link), 0);
    EXPECT_EQ(devices.openCount(FULL), 0);
    EXPECT_EQ(d.VCC1OPEN(link, 0), OPEN_NO_DEVICE);
    EXPECT_THAT(platform::errorDetail(), ::testing::HasSubstr(FULL));
    // A path with no device at all, likewise.
    CameraLink nowhere("uvc:/dev/sim-video-none");
    EXPECT_EQ(d.VCC1OPEN(nowhere, 0), OPEN_NO_DEVICE);
}

// The simulated device itself, by the V4L2 calls the documentation gives.
TEST_F(UvcDriverTest, TheSimulatedDeviceAnswersAsTheInterfaceIsDocumented) {
    const int fd = v4l2.open(ODD, O_RDWR);
    ASSERT_GE(fd, 0);
    // Enumerated in id order, the disabled control flagged.
    std::vector<uint32_t> ids;
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (v4l2.ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        ids.push_back(query.id);
        if (query.id == V4L2_CID_ZOOM_CONTINUOUS) {
            EXPECT_NE(query.flags & V4L2_CTRL_FLAG_DISABLED, 0u);
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ids, (std::vector<uint32_t>{V4L2_CID_PAN_ABSOLUTE, V4L2_CID_TILT_ABSOLUTE,
                                          V4L2_CID_ZOOM_ABSOLUTE, V4L2_CID_ZOOM_CONTINUOUS}));
    struct Case {
        unsigned long request;
        uint32_t id;
        int32_t value;
        int error;  // 0: taken
        int32_t after;
    };
    const Case cases[] = {
        {VIDIOC_S_CTRL, V4L2_CID_PAN_ABSOLUTE, 251, ERANGE, 40},
        {VIDIOC_S_CTRL, V4L2_CID_PAN_ABSOLUTE, 0, 0, -2},  // rounded onto the steps of 7
        {VIDIOC_S_CTRL, V4L2_CID_FOCUS_AUTO, 1, EINVAL, 0},
        {VIDIOC_G_CTRL, V4L2_CID_FOCUS_AUTO, 0, EINVAL, 0},
        {VIDIOC_G_CTRL, V4L2_CID_TILT_ABSOLUTE, 0, 0, 5},
    };
    for (const Case& c : cases) {
        v4l2_control control{c.id, c.value};
        const int result = v4l2.ioctl(fd, c.request, &control);
        EXPECT_EQ(result == 0 ? 0 : errno, c.error) << std::hex << c.id;
        if (c.error == 0) {
            EXPECT_EQ(control.value, c.after) << std::hex << c.id;
        } else if (c.id == V4L2_CID_PAN_ABSOLUTE) {
            EXPECT_EQ(devices.value(ODD, c.id), c.after) << "a refused value is not taken";
        }
    }
    // Several at once: the first that fails is named.
    v4l2_ext_control list[2]{};
    list[0].id = V4L2_CID_TILT_ABSOLUTE;
    list[1].id = V4L2_CID_FOCUS_ABSOLUTE;
    v4l2_ext_controls many{};
    many.which = V4L2_CTRL_WHICH_CUR_VAL;
    many.count = 2;
    many.controls = list;
    EXPECT_EQ(v4l2.ioctl(fd, VIDIOC_G_EXT_CTRLS, &many), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(many.error_idx, 1u);
    EXPECT_EQ(list[0].value, 5);
    devices.unplug(ODD);
    v4l2_control gone{V4L2_CID_PAN_ABSOLUTE, 0};
    EXPECT_EQ(v4l2.ioctl(fd, VIDIOC_G_CTRL, &gone), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(v4l2.open(ODD, O_RDWR), -1);
    EXPECT_EQ(v4l2.close(fd), 0);
}

// Through the library: VZOPEN on a uvc port, without a capture device.
TEST_F(UvcDriverTest, TheLibrarySteersTheCameraThroughItsControls) {
    test_support::TempDir profile;
    setenv("VZCAM_PROFILE_DIR", profile.path().c_str(), 1);
    setenv("VZCAM_COM1", (std::string("uvc:") + FULL).c_str(), 1);
    setenv("VZCAM_VIDEO", "none", 1);
    int16_t handle = -1;
    ASSERT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_OK) << VzLastErrorDetail();
    // The stored options went to the camera at the open: auto focus, auto
    // white balance, backlight off.
    EXPECT_EQ(devices.value(FULL, V4L2_CID_FOCUS_AUTO), 1);
    EXPECT_EQ(devices.value(FULL, V4L2_CID_AUTO_WHITE_BALANCE), 1);
    const CameraPosition target{500, 0, 0};  // the right end, in caller units
    ASSERT_EQ(VZSETCAMERAPOS(handle, &target), VZERR_OK);
    EXPECT_TRUE(eventually([&] { return devices.value(FULL, V4L2_CID_PAN_ABSOLUTE) == 612000; },
                           std::chrono::seconds(5)));
    CameraPosition at{};
    ASSERT_EQ(VZGETCAMERAPOS(handle, &at), VZERR_OK);
    EXPECT_EQ(at.pan, target.pan);
    EXPECT_EQ(VZCONTROL(handle, VZCTRL_HOME), VZERR_OK);
    EXPECT_EQ(devices.value(FULL, V4L2_CID_PAN_ABSOLUTE), 0);
    EXPECT_EQ(VZCONTROL(handle, VZCTRL_POWERON), VZERR_OK);
    EXPECT_EQ(VzLastCameraAnswer(), VZANSWER_LACKING);
    EXPECT_EQ(VZCLOSE(handle), VZERR_OK);
    platform::stopAllTimers();
    {
        platform::LibraryCall call;
        resetLocalState();
    }
    unsetenv("VZCAM_COM1");
    unsetenv("VZCAM_VIDEO");
}

// Drivers since the extended control calls are queried, read and written by
// them (each control in its class); older ones by the single-control calls;
// a 64-bit range maps onto the device units by the extended calls alone.
TEST_F(UvcDriverTest, TheExtendedCallsServeWhereTheDeviceAnswersThemElseTheSingleOnes) {
    constexpr const char* OLD = "/dev/sim-video-old";
    constexpr const char* WIDE = "/dev/sim-video-wide";
    constexpr int64_t REACH = int64_t{1} << 40;
    devices.add(OLD, test_support::fullPtzControls(), {.extendedCalls = false});
    devices.add(WIDE, {{V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER64, -REACH, REACH, 1, 0},
                       {V4L2_CID_TILT_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -18000, 18000, 3600, 0}});
    struct Case {
        const char* path;
        int16_t pan;       // device units
        int64_t panValue;  // what the control holds after the move
        std::vector<unsigned long> used;
        std::vector<unsigned long> unused;
    };
    const std::vector<unsigned long> extended = {VIDIOC_QUERY_EXT_CTRL, VIDIOC_G_EXT_CTRLS,
                                                 VIDIOC_S_EXT_CTRLS};
    const std::vector<unsigned long> single = {VIDIOC_QUERYCTRL, VIDIOC_G_CTRL, VIDIOC_S_CTRL};
    const Case cases[] = {
        {FULL, DEVICE_PAN_MAX, 612000, extended, single},
        {OLD, DEVICE_PAN_MAX, 612000, single, {VIDIOC_G_EXT_CTRLS, VIDIOC_S_EXT_CTRLS}},
        {WIDE, DEVICE_PAN_MAX, REACH, extended, single},
        {WIDE, 0, -REACH, extended, single},
        // A quarter of 2^41 from the bottom: -2^39.
        {WIDE, DEVICE_PAN_MAX / 4, -REACH / 2, extended, single},
    };
    for (const Case& c : cases) {
        CameraLink& link = open(c.path);
        EXPECT_EQ(d.VCC1SETPANPOS(link, c.pan), CALL_TAKEN) << c.path;
        EXPECT_EQ(devices.value(c.path, V4L2_CID_PAN_ABSOLUTE), c.panValue) << c.path;
        EXPECT_EQ(d.VCC1GETPANPOS(link), c.pan) << c.path;
        EXPECT_EQ(d.VCC1SETTILTPOS(link, DEVICE_TILT_MAX), CALL_TAKEN) << c.path;
        const std::vector<unsigned long> sent = devices.requests(c.path);
        for (unsigned long r : c.used)
            EXPECT_NE(std::count(sent.begin(), sent.end(), r), 0) << c.path << std::hex << " " << r;
        for (unsigned long r : c.unused)
            EXPECT_EQ(std::count(sent.begin(), sent.end(), r), 0) << c.path << std::hex << " " << r;
    }
    // The old driver's picture controls too, by the single call.
    CameraLink& old = open(OLD);
    const size_t before = devices.writes(OLD).size();
    EXPECT_EQ(d.VCC1HOSEION(old), CALL_TAKEN);
    EXPECT_EQ(writesSince(OLD, before), (std::vector<Write>{{V4L2_CID_BACKLIGHT_COMPENSATION, 2}}));
}

// A read-only control is read and never written; a write-only one written
// and never read; an inactive one written as any other (the device keeps
// its value for when it matters).
TEST_F(UvcDriverTest, TheControlsFlagsSayWhatMayBeReadAndWritten) {
    constexpr const char* FLAGGED = "/dev/sim-video-flagged";
    devices.add(FLAGGED, {{V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -36000, 36000, 3600, 0,
                           V4L2_CTRL_FLAG_READ_ONLY},
                          {V4L2_CID_TILT_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -18000, 18000, 3600, 0,
                           V4L2_CTRL_FLAG_WRITE_ONLY},
                          {V4L2_CID_ZOOM_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 0, 100, 1, 0,
                           V4L2_CTRL_FLAG_INACTIVE},
                          {V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_INTEGER, 0, 2, 1, 0,
                           V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE}});
    CameraLink& link = open(FLAGGED);
    struct Case {
        const char* name;
        int16_t answer;
        std::function<int16_t()> call;
    };
    const Case cases[] = {
        {"SETPANPOS", CALL_LACKING, [&] { return d.VCC1SETPANPOS(link, 650); }},
        {"GETPANPOS", 650, [&] { return d.VCC1GETPANPOS(link); }},
        // The absolute pan cannot be stepped from where it is: no drive.
        {"PANRIGHT", CALL_LACKING, [&] { return d.VCC1PANRIGHT(link); }},
        {"HOSEION", CALL_LACKING, [&] { return d.VCC1HOSEION(link); }},
        {"SETTILTPOS", CALL_TAKEN, [&] { return d.VCC1SETTILTPOS(link, DEVICE_TILT_MAX); }},
        {"GETTILTPOS", -1, [&] { return d.VCC1GETTILTPOS(link); }},
        {"TILTUP", CALL_LACKING, [&] { return d.VCC1TILTUP(link); }},
        {"SETZOOMPOS", CALL_TAKEN, [&] { return d.VCC1SETZOOMPOS(link, DEVICE_ZOOM_MAX); }},
        {"GETZOOMPOS", DEVICE_ZOOM_MAX, [&] { return d.VCC1GETZOOMPOS(link); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.answer) << c.name;
    EXPECT_EQ(devices.writes(FLAGGED),
              (std::vector<Write>{{V4L2_CID_TILT_ABSOLUTE, 18000}, {V4L2_CID_ZOOM_ABSOLUTE, 100}}));
}

// A write the device refuses: held by another program (EBUSY), a value out
// of a range that changed since the open (ERANGE: as a VISCA head answers a
// value it cannot take), refused (EACCES, EPERM); each with its cause in
// the error detail, and nothing taken. An unplugged device breaks the link.
TEST_F(UvcDriverTest, RefusedWritesAnswerTheirCause) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int16_t answer;
        const char* detail;
    };
    const std::string pan = std::string(FULL) + ": control 0x009a0908";
    const Case cases[] = {
        {"busy", [&] { devices.setBusy(FULL, V4L2_CID_PAN_ABSOLUTE, true); }, CALL_NOT_EXECUTABLE,
         "busy: another program holds it"},
        {"range", [&] { devices.setRange(FULL, V4L2_CID_PAN_ABSOLUTE, -3600, 3600); },
         CALL_SYNTAX_ERROR, "value out of its range"},
        {"read-only now",
         [&] { devices.setFlags(FULL, V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_FLAG_READ_ONLY); },
         CALL_NOT_EXECUTABLE, "refused by the device"},
        {"not permitted", [&] { devices.setWriteError(FULL, V4L2_CID_PAN_ABSOLUTE, EPERM); },
         CALL_NOT_EXECUTABLE, "refused by the device"},
    };
    for (const Case& c : cases) {
        devices.add(FULL, test_support::fullPtzControls());
        CameraLink& link = open(FULL);
        c.arrange();
        platform::clearErrorDetail();
        EXPECT_EQ(d.VCC1SETPANPOS(link, DEVICE_PAN_MAX), c.answer) << c.name;
        EXPECT_THAT(platform::errorDetail(), ::testing::HasSubstr(pan + " " + c.detail)) << c.name;
        EXPECT_EQ(devices.value(FULL, V4L2_CID_PAN_ABSOLUTE), 0) << c.name;
        EXPECT_EQ(d.linkBroken(link), 0) << c.name;
        EXPECT_EQ(d.VCC1CLOSE(link), 0);
    }
}

// The simulated device's extended calls, by the documentation.
TEST_F(UvcDriverTest, TheSimulatedDeviceAnswersTheExtendedCallsAsDocumented) {
    constexpr const char* OLD = "/dev/sim-video-old";
    constexpr int64_t REACH = int64_t{1} << 40;
    devices.add(OLD, panTiltOnly(), {.extendedCalls = false});
    devices.add(ODD, {{V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER64, -REACH, REACH, 2, 4,
                       V4L2_CTRL_FLAG_INACTIVE},
                      {V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_INTEGER, 0, 2, 1, 1}});
    const int fd = v4l2.open(ODD, O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_query_ext_ctrl query{};
    query.id = V4L2_CID_PAN_ABSOLUTE;
    ASSERT_EQ(v4l2.ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &query), 0);
    const int64_t minimum = query.minimum, maximum = query.maximum,
                  defaultValue = query.default_value;
    const uint64_t step = query.step;
    const uint32_t flags = query.flags, size = query.elem_size;
    EXPECT_EQ(minimum, -REACH);
    EXPECT_EQ(maximum, REACH);
    EXPECT_EQ(step, 2u);
    EXPECT_EQ(defaultValue, 4);
    EXPECT_EQ(flags, uint32_t{V4L2_CTRL_FLAG_INACTIVE});
    EXPECT_EQ(size, 8u);
    // The 32-bit query clamps the range; the 32-bit value calls do not reach it.
    v4l2_queryctrl old{};
    old.id = V4L2_CID_PAN_ABSOLUTE;
    ASSERT_EQ(v4l2.ioctl(fd, VIDIOC_QUERYCTRL, &old), 0);
    EXPECT_EQ(old.maximum, INT32_MAX);
    v4l2_control single{V4L2_CID_PAN_ABSOLUTE, 0};
    EXPECT_EQ(v4l2.ioctl(fd, VIDIOC_G_CTRL, &single), -1);
    EXPECT_EQ(errno, EINVAL);
    // Written in its class, rounded onto its steps; a control of another
    // class in the list refuses the whole list, error_idx at its count.
    v4l2_ext_control one[1]{};
    one[0].id = V4L2_CID_PAN_ABSOLUTE;
    one[0].value64 = REACH - 1;
    v4l2_ext_controls list{};
    list.ctrl_class = V4L2_CTRL_CLASS_CAMERA;
    list.count = 1;
    list.controls = one;
    EXPECT_EQ(v4l2.ioctl(fd, VIDIOC_S_EXT_CTRLS, &list), 0);
    EXPECT_EQ(devices.value(ODD, V4L2_CID_PAN_ABSOLUTE), REACH);
    v4l2_ext_control two[2]{};
    two[0].id = V4L2_CID_PAN_ABSOLUTE;
    two[1].id = V4L2_CID_BACKLIGHT_COMPENSATION;
    two[1].value = 2;
    list.count = 2;
    list.controls = two;
    EXPECT_EQ(v4l2.ioctl(fd, VIDIOC_S_EXT_CTRLS, &list), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(list.error_idx, 2u);
    EXPECT_EQ(devices.value(ODD, V4L2_CID_BACKLIGHT_COMPENSATION), 1);
    list.ctrl_class = V4L2_CTRL_WHICH_CUR_VAL;
    EXPECT_EQ(v4l2.ioctl(fd, VIDIOC_G_EXT_CTRLS, &list), 0);
    const int64_t read = two[0].value64;
    const int32_t backlight = two[1].value;
    EXPECT_EQ(read, REACH);
    EXPECT_EQ(backlight, 1);
    EXPECT_EQ(v4l2.close(fd), 0);
    // An old driver knows none of the extended calls.
    const int oldFd = v4l2.open(OLD, O_RDWR);
    ASSERT_GE(oldFd, 0);
    for (unsigned long request : {VIDIOC_QUERY_EXT_CTRL, VIDIOC_G_EXT_CTRLS, VIDIOC_S_EXT_CTRLS}) {
        v4l2_query_ext_ctrl big{};  // larger than each of the records
        big.id = V4L2_CID_PAN_ABSOLUTE;
        EXPECT_EQ(v4l2.ioctl(oldFd, request, &big), -1) << std::hex << request;
        EXPECT_EQ(errno, ENOTTY);
    }
    EXPECT_EQ(v4l2.close(oldFd), 0);
}

}  // namespace
}  // namespace vz::devices
