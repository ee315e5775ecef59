// What vzcam lists and probes of V4L2 devices: simulated devices behind the
// calls, and their nodes and persistent names laid out in a directory of the
// test in place of /dev.
#include "vzcam/video_controls.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <filesystem>
#include <fstream>

#include "devices/v4l2_calls.h"
#include "tests/support/sim_v4l2.h"
#include "tests/support/temp_dir.h"

namespace vzcam_cli {
namespace {

using nlohmann::json;
using vz::test_support::SimV4l2Control;
using vz::test_support::SimV4l2Devices;
namespace fs = std::filesystem;

// Lays out a directory that stands in for /dev, afresh for each test, with three numbered nodes
// that differ in what is behind them: video0 is a head with PTZ controls, video10 a webcam with
// brightness only, and video2 has no device at all. Tests hand root() and calls() to the functions
// under test.
class VideoDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root() / "v4l/by-id");
        fs::create_directories(root() / "v4l/by-path");
        // The names a real /dev holds beside the nodes: none of them is one.
        for (const char* name : {"video0", "video2", "video10", "video", "videoX", "ttyS0"}) {
            // Ordinary files serve as nodes; what answers behind a path is decided by the devices
            // added to sims.
            std::ofstream(root() / name).put('\0');
        }
        // The targets are relative: from v4l/by-id, ../../video0 leads back to the root, so the
        // links resolve inside the temporary directory and never reach the machine's own /dev.
        fs::create_symlink("../../video0", root() / "v4l/by-id/usb-Sim_PTZ_Camera-video-index0");
        fs::create_symlink("../../video0",
                           root() / "v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0");
        fs::create_symlink("../../video10", root() / "v4l/by-id/usb-Sim_Webcam-video-index0");
        sims.add(node("video0"), vz::test_support::fullPtzControls());
        // A webcam: pictures, and controls of the picture only.
        sims.add(node("video10"),
                 {SimV4l2Control{V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 128}});
        // video2 has a node but no device answers behind it.
    }

    fs::path root() const { return dir.path() / "dev"; }
    std::string node(const std::string& name) const { return (root() / name).string(); }
    // Takes the functions from vz::devices::v4l2 at the time of the call instead of keeping them
    // in the fixture.
    VideoCalls calls() const {
        return {vz::devices::v4l2.open, vz::devices::v4l2.ioctl, vz::devices::v4l2.close};
    }

    vz::test_support::TempDir dir;
    SimV4l2Devices sims;
};

// Finds a control by name in a listed device. A missing one comes back as JSON null, which callers
// test with is_null, so its absence is a failed expectation and not an exception.
json controlNamed(const json& device, const std::string& name) {
    for (const json& control : device["ptz_controls"]) {
        if (control["name"] == name) return control;
    }
    return nullptr;
}

TEST_F(VideoDevices, ListsEachNodeInOrderWithItsNamesAndPtzControls) {
    const json devices = listVideoDevices(root().string(), calls());
    ASSERT_EQ(devices.size(), 3u) << devices.dump(1);
    // The order is by number: sorted as text, video10 would come before video2.
    EXPECT_EQ(devices[0]["path"], node("video0"));
    EXPECT_EQ(devices[1]["path"], node("video2"));
    EXPECT_EQ(devices[2]["path"], node("video10"));

    const json& ptz = devices[0];
    EXPECT_EQ(ptz["card"], "simulated PTZ");
    EXPECT_EQ(
        ptz["names"],
        json::array({(root() / "v4l/by-id/usb-Sim_PTZ_Camera-video-index0").string(),
                     (root() / "v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0").string()}));
    EXPECT_EQ(ptz["use"], "uvc:" + node("video0"));
    struct Expected {
        const char* name;
        const char* type;
        int64_t minimum, maximum;
    };
    // V4L2 gives absolute pan and tilt in seconds of arc: 612000 / 3600 is 170 degrees to either
    // side, and tilt runs from -30 to 90 degrees. A button carries no value, hence its range 0 to
    // 0.
    for (const Expected& e :
         {Expected{"pan_absolute", "int", -612000, 612000},
          Expected{"tilt_absolute", "int", -108000, 324000},
          Expected{"pan_relative", "int", -3600, 3600}, Expected{"pan_speed", "int", -24, 24},
          Expected{"tilt_speed", "int", -20, 20}, Expected{"pan_reset", "button", 0, 0},
          Expected{"zoom_absolute", "int", 0, 16384}, Expected{"zoom_continuous", "int", -7, 7},
          Expected{"focus_absolute", "int", 0, 1023}, Expected{"focus_auto", "bool", 0, 1}}) {
        SCOPED_TRACE(e.name);
        const json control = controlNamed(ptz, e.name);
        ASSERT_FALSE(control.is_null()) << ptz.dump(1);
        EXPECT_EQ(control["type"], e.type);
        EXPECT_EQ(control["minimum"], e.minimum);
        EXPECT_EQ(control["maximum"], e.maximum);
    }
    EXPECT_EQ(controlNamed(ptz, "focus_absolute")["value"], 300);
    // The picture's controls are not the head's.
    for (const json& control : ptz["ptz_controls"]) {
        EXPECT_EQ(control["name"].get<std::string>().find("white"), std::string::npos);
    }
    EXPECT_TRUE(controlNamed(ptz, "zoom_relative").is_null());

    // A node that cannot be opened stays in the list with its error, and its null use offers no
    // setting.
    EXPECT_NE(devices[1]["error"].get<std::string>().find("cannot be opened"), std::string::npos);
    EXPECT_TRUE(devices[1]["use"].is_null());
    // No PTZ controls is an empty array, not a missing key, so readers can loop over it
    // unconditionally.
    EXPECT_EQ(devices[2]["ptz_controls"], json::array());
    EXPECT_TRUE(devices[2]["use"].is_null());
    EXPECT_EQ(devices[2]["names"],
              json::array({(root() / "v4l/by-id/usb-Sim_Webcam-video-index0").string()}));
    // Every descriptor opened was closed.
    EXPECT_EQ(sims.openCount(node("video0")), 0);
    EXPECT_EQ(sims.openCount(node("video10")), 0);

    const std::string text = humanVideoDevices(devices);
    // The names follow the heading line, two tabs deep. Both devices show the same card name here,
    // so the path at the start is what tells their blocks apart.
    EXPECT_NE(text.find(node("video0") + ": simulated PTZ\n\t\talso " +
                        (root() / "v4l/by-id/usb-Sim_PTZ_Camera-video-index0").string()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\t\tpan_absolute (int) -612000..612000 step 3600, now 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\t\tuse uvc:" + node("video0") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(node("video10") + ": simulated PTZ\n\t\talso " +
                        (root() / "v4l/by-id/usb-Sim_Webcam-video-index0").string() +
                        "\n\t\tno PTZ controls\n"),
              std::string::npos)
        << text;
}

TEST_F(VideoDevices, AnEmptyRootListsNothing) {
    // This root lacks even the v4l directories, and that must not count as an error.
    vz::test_support::TempDir empty;
    EXPECT_EQ(listVideoDevices(empty.path().string(), calls()), json::array());
    EXPECT_NE(humanVideoDevices(json::array()).find("(none found)"), std::string::npos);
}

TEST_F(VideoDevices, ProbeAnswersWithTheUvcSettingOnlyForADeviceWithPtzControls) {
    struct Case {
        std::string path;
        bool answered;
        std::string advice;  // a part of the first line of advice
    };
    const std::string byId = (root() / "v4l/by-id/usb-Sim_PTZ_Camera-video-index0").string();
    // The probe gets the link itself and must answer with that same path in its setting, so a
    // device is registered under the link's path as well as under the node's.
    sims.add(byId, vz::test_support::fullPtzControls());
    for (const Case& c : {Case{node("video0"), true, ""}, Case{byId, true, ""},
                          Case{node("video10"), false, "has no PTZ controls"},
                          Case{node("video2"), false, "cannot be opened"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(looksLikeVideoDevice(c.path));
        const json result = probeVideoDevice(c.path, calls());
        EXPECT_EQ(result["answered"], c.answered) << result.dump(1);
        // A video path has a single candidate setting, uvc: and the path, and it is reported as
        // tried whether or not the device answered.
        ASSERT_EQ(result["tried"].size(), 1u);
        EXPECT_EQ(result["tried"][0]["setting"], "uvc:" + c.path);
        if (c.answered) {
            EXPECT_EQ(result["use"]["setting"], "uvc:" + c.path);
            EXPECT_NE(result["tried"][0]["detail"].get<std::string>().find("pan_absolute"),
                      std::string::npos);
        } else {
            EXPECT_TRUE(result["use"].is_null());
            EXPECT_NE(result["advice"][0].get<std::string>().find(c.advice), std::string::npos)
                << result["advice"];
        }
    }
    // A serial port, and a video name that ends in no number, must not be taken for video devices.
    EXPECT_FALSE(looksLikeVideoDevice("/dev/ttyUSB0"));
    EXPECT_FALSE(looksLikeVideoDevice("/dev/videoX"));
}

}  // namespace
}  // namespace vzcam_cli
