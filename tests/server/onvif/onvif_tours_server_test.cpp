// Preset tours on the built vzcamd: a camera-protocol client's move, sent
// through the library's remote handle, ends a running tour; and the tours
// are there again after the server has been stopped and started anew on
// the same profile; and a camera that goes away ends it too.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/server/library_client.h"
#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_server.h"
#include "tests/server/page_client.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_camera.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace onvif_test;

// Drives a running server process with SOAP requests over HTTP and reads the tour's state back
// from the reply text. Both tests store two presets, create a tour, fill it from the shared TOUR
// text and start it, then end it from outside: once through a library handle, once by making the
// camera on the pseudo-terminal vanish. The order matters, since TOUR names tokens that the
// earlier requests must have brought into being. Changes in the other process are waited for by
// polling with a deadline.
constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";

// Sends one request with the operator's name and password and returns just the reply's body. The
// HTTP status is dropped, so callers search the text for the expected response element; a fault
// makes that search fail.
std::string post(OnvifServer& server, const char* operation, const std::string& content = "") {
    const std::string body =
        OnvifHarness::envelope(PTZ, operation, "<ProfileToken>prof0</ProfileToken>" + content,
                               OPERATOR.name, OPERATOR.password);
    return vzcamd_test::httpRequest(server.httpPort(), "POST", "/onvif/ptz_service",
                                    "Content-Type: application/soap+xml\r\n", body)
        .body;
}

// Needs both the position and the IDLE state, as the position alone could match while the camera
// passes through x. The number is compared as text with its closing quote, so 0.1 does not match a
// reported 0.15.
bool idleAt(OnvifServer& server, const std::string& x) {
    const std::string status = post(server, "GetStatus");
    return status.find("<tt:PanTilt x=\"" + x + "\"") != std::string::npos &&
           status.find("<tt:PanTilt>IDLE</tt:PanTilt>") != std::string::npos;
}

// Two spots with a stay of 0.2 seconds each. The token must be the one CreatePresetTour hands out
// first, and presets 1 and 2 must be stored beforehand. The empty StartingCondition sets neither
// rounds nor a duration, so the tour is still running when a test sets out to end it.
const std::string TOUR =
    "<PresetTour token=\"tour1\"><tt:Name>two</tt:Name><tt:Status><tt:State>Idle</tt:State>"
    "</tt:Status><tt:AutoStart>false</tt:AutoStart><tt:StartingCondition/>"
    "<tt:TourSpot><tt:PresetDetail><tt:PresetToken>1</tt:PresetToken></tt:PresetDetail>"
    "<tt:StayTime>PT0.2S</tt:StayTime></tt:TourSpot>"
    "<tt:TourSpot><tt:PresetDetail><tt:PresetToken>2</tt:PresetToken></tt:PresetDetail>"
    "<tt:StayTime>PT0.2S</tt:StayTime></tt:TourSpot></PresetTour>";

std::string tourState(OnvifServer& server) {
    return post(server, "GetPresetTour", "<PresetTourToken>tour1</PresetTourToken>");
}

TEST(OnvifToursServer, ACameraProtocolMoveEndsTheTourAndTheToursOutliveTheServer) {
    vz::test_support::TempDir profile;
    const std::vector<vzcamd_test::ServerEnv> environment = {
        {"VZCAM_PROFILE_DIR", profile.path().string()}};
    {
        OnvifServer server({}, environment);
        ASSERT_TRUE(server.started());
        // No preset token is sent here: the server picks it, and the order of the loop has to give
        // 0.1 the token 1 and 0.2 the token 2 for TOUR to fit.
        for (const char* x : {"0.1", "0.2"}) {
            ASSERT_NE(
                post(server, "AbsoluteMove",
                     std::string("<Position><tt:PanTilt x=\"") + x + "\" y=\"0\"/></Position>")
                    .find("AbsoluteMoveResponse"),
                std::string::npos);
            // SetPreset records where the camera is, so the camera has to be at rest first.
            ASSERT_TRUE(vz::test_support::eventually([&] { return idleAt(server, x); }, 20s, 20ms))
                << x;
            ASSERT_NE(
                post(server, "SetPreset", std::string("<PresetName>at ") + x + "</PresetName>")
                    .find("SetPresetResponse"),
                std::string::npos);
        }
        ASSERT_NE(post(server, "CreatePresetTour").find("<tptz:PresetTourToken>tour1<"),
                  std::string::npos);
        ASSERT_NE(post(server, "ModifyPresetTour", TOUR).find("ModifyPresetTourResponse"),
                  std::string::npos);
        ASSERT_NE(post(server, "OperatePresetTour",
                       "<PresetTourToken>tour1</PresetTourToken><Operation>Start</Operation>")
                      .find("OperatePresetTourResponse"),
                  std::string::npos);
        EXPECT_NE(tourState(server).find("<tt:State>Touring</tt:State>"), std::string::npos);
        // Under way: it has come back to the first preset once.
        ASSERT_TRUE(vz::test_support::eventually([&] { return idleAt(server, "0.2"); }, 20s, 20ms));
        ASSERT_TRUE(vz::test_support::eventually([&] { return idleAt(server, "0.1"); }, 20s, 20ms));

        vzcamd_test::CameraHandle camera(server.cameraName());
        ASSERT_EQ(camera.openResult(), VZERR_OK);
        ASSERT_EQ(VZCONTROL(camera.handle(), VZCTRL_TILTUP), VZERR_OK);
        ASSERT_EQ(VZCONTROL(camera.handle(), VZCTRL_STOP), VZERR_OK);
        // The library handle is a client apart from the HTTP requests, so the change of state may
        // take a moment to show; hence the polling.
        EXPECT_TRUE(vz::test_support::eventually(
            [&] {
                return tourState(server).find("<tt:State>Idle</tt:State>") != std::string::npos;
            },
            10s, 20ms));
        // Idle alone would also be true of a tour that ended for another reason; the log line
        // tells which one it was.
        EXPECT_TRUE(server.process().waitForLog("ended: the camera was moved or stopped"));
        camera.close();
        // A running tour does not hold the server up when it is stopped.
        ASSERT_NE(post(server, "OperatePresetTour",
                       "<PresetTourToken>tour1</PresetTourToken><Operation>Start</Operation>")
                      .find("OperatePresetTourResponse"),
                  std::string::npos);
        EXPECT_NE(tourState(server).find("<tt:State>Touring</tt:State>"), std::string::npos);
        // Exit status 0 is expected although the tour was started just before. The end of the
        // block then destroys this server before the next one opens the profile.
        ASSERT_EQ(server.process().stop(SIGTERM), 0);
    }
    OnvifServer again({}, environment);
    ASSERT_TRUE(again.started());
    const std::string listed = post(again, "GetPresetTours");
    EXPECT_NE(listed.find("<tptz:PresetTour token=\"tour1\"><tt:Name>two</tt:Name>"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("<tt:PresetToken>2</tt:PresetToken></tt:PresetDetail><tt:StayTime>"
                          "PT0.2S</tt:StayTime>"),
              std::string::npos)
        << listed;
}

TEST(OnvifToursServer, ALostCameraEndsTheTour) {
    vz::devices::testing::PtyCamera pty;
    ASSERT_TRUE(pty.ready());
    OnvifServer server({"--camera", "COM1", "--poll-interval", "0.02"},
                       {{"VZCAM_COM1", pty.path()}, {"VZCAM_VIDEO", "sim"}});
    ASSERT_TRUE(server.started());
    // The camera is not moved between the two requests, so both presets hold one position. Here it
    // matters that the tour runs, not where it goes. The client picks the tokens this time.
    for (const char* token : {"1", "2"}) {
        ASSERT_NE(post(server, "SetPreset",
                       std::string("<PresetName>here ") + token + "</PresetName><PresetToken>" +
                           token + "</PresetToken>")
                      .find("SetPresetResponse"),
                  std::string::npos);
    }
    ASSERT_NE(post(server, "CreatePresetTour").find("<tptz:PresetTourToken>tour1<"),
              std::string::npos);
    ASSERT_NE(post(server, "ModifyPresetTour", TOUR).find("ModifyPresetTourResponse"),
              std::string::npos);
    ASSERT_NE(post(server, "OperatePresetTour",
                   "<PresetTourToken>tour1</PresetTourToken><Operation>Start</Operation>")
                  .find("OperatePresetTourResponse"),
              std::string::npos);
    EXPECT_NE(tourState(server).find("<tt:State>Touring</tt:State>"), std::string::npos);
    pty.vanish();
    EXPECT_TRUE(vz::test_support::eventually(
        [&] { return tourState(server).find("<tt:State>Idle</tt:State>") != std::string::npos; },
        20s, 20ms));
    EXPECT_TRUE(server.process().waitForLog("ended: the camera link was lost"))
        << server.process().log();
}

}  // namespace
