// Moves and presets through the PTZ service, checked against the simulated
// camera's own position, and the imaging settings against its options.
#include <gtest/gtest.h>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/support/eventually.h"

namespace {

using namespace onvif_test;

constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";

// The profile token goes ahead of the content, so callers pass just what follows it. Signing as op
// is enough for moves and presets; the imaging test below signs as admin instead.
std::string asOperator(const char* operation, const std::string& content) {
    return OnvifHarness::envelope(PTZ, operation, "<ProfileToken>prof0</ProfileToken>" + content,
                                  "op", OPERATOR_PASSWORD);
}

// Waits, bounded, until the camera stands at the position.
bool reaches(OnvifHarness& harness, CameraPosition goal) {
    return vz::test_support::eventually(
        [&] {
            // One copy per poll, so that the position and the motion flags compared below belong
            // to the same status.
            const vzcamd::CameraStatus s = harness.status();
            // Both motion flags must be down as well, or a head merely passing through the goal
            // would count as arrived. Positions are whole head units, so they are compared
            // exactly.
            return s.position.pan == goal.pan && s.position.tilt == goal.tilt &&
                   s.position.zoom == goal.zoom && !s.panTiltMoving && !s.zoomMoving;
        },
        20s, 20ms);
}

TEST(OnvifMoves, AbsoluteMoveToTheEndsReadsBackExactly) {
    OnvifHarness harness;
    const auto moved = harness.post(
        asOperator("AbsoluteMove",
                   "<Position><tt:PanTilt x=\"1\" y=\"-1\"/><tt:Zoom x=\"0.5\"/></Position>"
                   "<Speed><tt:PanTilt x=\"1\" y=\"1\"/></Speed>"));
    // A 200 means that the move was accepted, not that it is finished; arrival is awaited
    // separately.
    ASSERT_EQ(moved.status, 200u) << moved.body;
    // Pan 0 stands at 650 units and 1 is 650 further, hence 1300; tilt 0 stands at 289 and -1 is
    // 289 lower, hence 0. Zoom 0.5 is 64 units.
    ASSERT_TRUE(reaches(harness, {1300, 0, 64}));
    const auto status = harness.post(asOperator("GetStatus", ""));
    // The closing quotes are part of the search, so a value that is slightly off, such as -0.99,
    // does not match.
    EXPECT_NE(status.body.find("<tt:PanTilt x=\"1\" y=\"-1\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("<tt:Zoom x=\"0.5\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("<tt:PanTilt>IDLE</tt:PanTilt>"), std::string::npos);

    // A relative move from there: 0.1 of pan is 65 units back.
    const auto relative = harness.post(
        asOperator("RelativeMove", "<Translation><tt:PanTilt x=\"-0.1\" y=\"0\"/></Translation>"));
    ASSERT_EQ(relative.status, 200u) << relative.body;
    // 1300 - 65 = 1235. Tilt was given as 0 and zoom not at all, so both must stay where the first
    // move left them.
    EXPECT_TRUE(reaches(harness, {1235, 0, 64}));
}

TEST(OnvifMoves, PresetStoredNamedRecalledAndRemoved) {
    OnvifHarness harness;
    ASSERT_EQ(harness
                  .post(asOperator("AbsoluteMove",
                                   "<Position><tt:PanTilt x=\"0.5\" y=\"0\"/></Position>"))
                  .status,
              200u);
    // Pan 0.5 is 650 + 325 = 975. The move names no zoom, so the goal takes whatever zoom the
    // camera has now, read once before the polling starts.
    ASSERT_TRUE(reaches(harness, {975, 289, harness.status().position.zoom}));
    const auto stored = harness.post(asOperator("SetPreset", "<PresetName>door</PresetName>"));
    ASSERT_EQ(stored.status, 200u) << stored.body;
    // No token was sent, so the server picks one, and the later requests rely on it being 1.
    EXPECT_NE(stored.body.find("<tptz:PresetToken>1</tptz:PresetToken>"), std::string::npos);
    const auto listed = harness.post(asOperator("GetPresets", ""));
    EXPECT_NE(listed.body.find("<tptz:Preset token=\"1\"><tt:Name>door</tt:Name>"),
              std::string::npos)
        << listed.body;
    // Storing the same name again without a token is refused rather than overwriting preset 1.
    EXPECT_NE(harness.post(asOperator("SetPreset", "<PresetName>door</PresetName>"))
                  .body.find("ter:PresetExist"),
              std::string::npos);

    ASSERT_EQ(harness.post(asOperator("GotoHomePosition", "")).status, 200u);
    // Home is pan 0 and tilt 0. Leaving the preset's position first is what makes the recall below
    // prove something.
    ASSERT_TRUE(reaches(harness, {650, 289, harness.status().position.zoom}));
    ASSERT_EQ(harness.post(asOperator("GotoPreset", "<PresetToken>1</PresetToken>")).status, 200u);
    EXPECT_TRUE(reaches(harness, {975, 289, harness.status().position.zoom}));

    ASSERT_EQ(harness.post(asOperator("RemovePreset", "<PresetToken>1</PresetToken>")).status,
              200u);
    EXPECT_EQ(harness.post(asOperator("GetPresets", "")).body.find("door"), std::string::npos);
}

TEST(OnvifImaging, SettingsReachTheCameraOptionsAndReadBack) {
    OnvifHarness harness;
    const std::string imaging = "http://www.onvif.org/ver20/imaging/wsdl";
    const auto set = harness.post(OnvifHarness::envelope(
        imaging, "SetImagingSettings",
        "<VideoSourceToken>vs0</VideoSourceToken><ImagingSettings><tt:BacklightCompensation>"
        "<tt:Mode>ON</tt:Mode></tt:BacklightCompensation><tt:Focus><tt:AutoFocusMode>MANUAL"
        "</tt:AutoFocusMode></tt:Focus><tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode>"
        "</tt:WhiteBalance></ImagingSettings>",
        "admin", ADMIN_PASSWORD));
    ASSERT_EQ(set.status, 200u) << set.body;
    // Read straight after the reply without polling, so the options must be in the status by the
    // time the request is answered.
    const vzcamd::CameraStatus s = harness.status();
    EXPECT_EQ(s.options.lightAdjust, 1);
    EXPECT_EQ(s.options.autoFocus, 0);
    EXPECT_EQ(s.options.autoWhiteBalance, 0);
    // The viewer reads back what the admin set: reading needs no more than the User level.
    const auto read = harness.post(OnvifHarness::envelope(
        imaging, "GetImagingSettings", "<VideoSourceToken>vs0</VideoSourceToken>", "viewer",
        VIEWER_PASSWORD));
    EXPECT_NE(read.body.find("<tt:AutoFocusMode>MANUAL</tt:AutoFocusMode>"), std::string::npos)
        << read.body;
    EXPECT_NE(read.body.find("<tt:BacklightCompensation><tt:Mode>ON"), std::string::npos);
}

}  // namespace
