// The onvif dialect against a device that misbehaves on purpose
// (tests/support/scripted_onvif.h): faults, answers that never come or are
// cut short, services and profiles it lacks, odd spaces and limits, a clock
// an hour off. Each ends in the right result, with a detail that names the
// device and the cause, and within a bound however long the device waits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "devices/camera_link.h"
#include "devices/vcc1_driver.h"
#include "include/vzcam.h"
#include "local/local_state.h"
#include "platform/error_detail.h"
#include "platform/library_lock.h"
#include "platform/timer.h"
#include "tests/support/eventually.h"
#include "tests/support/scripted_onvif.h"
#include "tests/support/temp_dir.h"

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedOnvif;
using Answer = ScriptedOnvif::Answer;
using Clock = std::chrono::steady_clock;

// A timeout short enough for the cases that wait it out, long enough for a
// loaded machine's loopback.
constexpr const char* SHORT_TIMEOUT = ",timeout=400";

class OnvifMisbehavingTest : public ::testing::Test {
  protected:
    std::string passwordFile() {
        const std::string file = (directory.path() / "pw").string();
        std::ofstream(file) << "password=secret\n";
        return file;
    }
    std::string setting(const std::string& extra = "") {
        return "onvif:http://op@127.0.0.1:" + std::to_string(device.port()) +
               "/onvif/device_service,password-file=" + passwordFile() + extra;
    }
    std::string lastMove() { return device.lastRequest("AbsoluteMove"); }

    test_support::TempDir directory;
    ScriptedOnvif device;
    const LinkDriver& d = CameraLink::driver();
};

TEST_F(OnvifMisbehavingTest, AnOpenThatFailsSaysWhichDeviceAndWhy) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Answer>> script;
        std::string extra;
        int16_t result;
        std::vector<std::string> words;  // in the detail, beside the device
    };
    Answer cutShort;
    cutShort.cutShort = true;
    Answer never;
    never.never = true;
    Answer html;
    html.notSoap = true;
    html.body = "<html><body>busy";
    const std::vector<Case> cases = {
        {"a fault",
         {{"GetProfiles", {400, ScriptedOnvif::fault("ActionNotSupported", "profiles are off")}}},
         "",
         OPEN_NO_DEVICE,
         {"GetProfiles", "profiles are off", "ter:ActionNotSupported", "HTTP 400"}},
        {"no PTZ service",
         {{"GetCapabilities", {200, ScriptedOnvif::capabilities(false)}}},
         "",
         OPEN_NO_DEVICE,
         {"offers no PTZ service"}},
        {"no profile with PTZ",
         {{"GetProfiles", {200, ScriptedOnvif::profiles("")}}},
         "",
         OPEN_NO_DEVICE,
         {"GetProfiles", "no media profile has a PTZ configuration"}},
        {"no such profile", {}, ",profile=second", OPEN_NO_DEVICE, {"no media profile second"}},
        {"no PTZ node",
         {{"GetNodes", {200, "<tptz:GetNodesResponse/>"}}},
         "",
         OPEN_NO_DEVICE,
         {"GetNodes", "no PTZ node"}},
        {"silent from the start",
         {{"GetSystemDateAndTime", never}},
         SHORT_TIMEOUT,
         OPEN_NO_ANSWER,
         {"GetSystemDateAndTime", "timed out after 400 ms"}},
        {"a slow answer",
         {{"GetNodes", never}},
         SHORT_TIMEOUT,
         OPEN_NO_ANSWER,
         {"GetNodes", "timed out"}},
        {"an answer cut short",
         {{"GetStatus", cutShort}},
         "",
         OPEN_NO_ANSWER,
         {"GetStatus", "cut short"}},
        {"not XML",
         {{"GetProfiles", html}},
         "",
         OPEN_NO_ANSWER,
         {"GetProfiles", "not well-formed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [operation, answer] : c.script) device.script(operation, answer);
        CameraLink link(setting(c.extra));
        const auto start = Clock::now();
        EXPECT_EQ(d.VCC1OPEN(link, 0), c.result);
        EXPECT_LT(Clock::now() - start, 2s);
        const std::string detail = platform::errorDetail();
        EXPECT_NE(detail.find(device.url()), std::string::npos) << detail;
        for (const std::string& word : c.words)
            EXPECT_NE(detail.find(word), std::string::npos) << detail;
        EXPECT_EQ(detail.find("secret"), std::string::npos) << detail;
        // The link stays closed: a call answers as a closed link does.
        EXPECT_EQ(d.VCC1SETPANPOS(link, 100), CALL_TAKEN);
        EXPECT_EQ(d.linkBroken(link), 0);
        for (const auto& [operation, answer] : c.script) {
            device.script(operation, Answer{200, "", false, false, false});
        }
    }
}

TEST_F(OnvifMisbehavingTest, NoDeviceAtTheAddressAndNoPasswordFile) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Bound, never listening: the connect is refused.
    const std::string nowhere =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/onvif/device_service";
    CameraLink refused("onvif:" + nowhere);
    EXPECT_EQ(d.VCC1OPEN(refused, 0), OPEN_NO_ANSWER);
    std::string detail = platform::errorDetail();
    EXPECT_NE(detail.find(nowhere + ": GetSystemDateAndTime:"), std::string::npos) << detail;
    EXPECT_NE(detail.find("onnect"), std::string::npos) << detail;
    ::close(s);

    CameraLink noFile("onvif:" + device.url() +
                      ",password-file=" + (directory.path() / "absent").string());
    EXPECT_EQ(d.VCC1OPEN(noFile, 0), OPEN_NO_DEVICE);
    detail = platform::errorDetail();
    EXPECT_NE(detail.find("password file"), std::string::npos) << detail;
    EXPECT_NE(detail.find("absent"), std::string::npos) << detail;
    EXPECT_TRUE(device.operations().empty());
}

// The token on every request; HTTP Digest only once the device asks for it
// with a 401, since a request that libcurl's Digest sends first carries no
// body; a link that signs in with the token alone is refused by such a device.
TEST_F(OnvifMisbehavingTest, SignsInAsTheDeviceAsks) {
    {
        CameraLink plain(setting());
        ASSERT_EQ(d.VCC1OPEN(plain, 0), OPEN_OK) << platform::errorDetail();
        const std::vector<std::string> asked = device.operations();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), "GetSystemDateAndTime");
        for (const std::string& operation : asked) EXPECT_NE(operation, "") << "an empty request";
    }
    device.requireDigest("op", "secret");
    CameraLink either(setting());
    ASSERT_EQ(d.VCC1OPEN(either, 0), OPEN_OK) << platform::errorDetail();
    EXPECT_EQ(d.VCC1SETPANPOS(either, 100), CALL_TAKEN) << platform::errorDetail();
    EXPECT_EQ(d.VCC1GETPANPOS(either), 100);
    d.VCC1CLOSE(either);

    CameraLink tokenOnly(setting(",auth=token"));
    EXPECT_EQ(d.VCC1OPEN(tokenOnly, 0), OPEN_NO_DEVICE);
    const std::string detail = platform::errorDetail();
    EXPECT_NE(detail.find(device.url()), std::string::npos) << detail;
    EXPECT_NE(detail.find("sign in with HTTP Digest"), std::string::npos) << detail;
    EXPECT_NE(detail.find("HTTP 401"), std::string::npos) << detail;
}

// The camera is reached directly, whatever proxy the environment names for
// the web: a proxy would see the sign-in, and here there is none to reach.
TEST_F(OnvifMisbehavingTest, AProxyOfTheEnvironmentIsPassedBy) {
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    CameraLink link(setting(SHORT_TIMEOUT));
    EXPECT_EQ(d.VCC1OPEN(link, 0), OPEN_OK) << platform::errorDetail();
    unsetenv("http_proxy");
}

// A token's Created is on the device's clock, which is an hour ahead.
TEST_F(OnvifMisbehavingTest, TheTokenFollowsADeviceClockAnHourOff) {
    device.setClockOffset(3600s);
    CameraLink link(setting());
    ASSERT_EQ(d.VCC1OPEN(link, 0), OPEN_OK) << platform::errorDetail();
    EXPECT_EQ(d.VCC1SETPANPOS(link, DEVICE_PAN_MAX), CALL_TAKEN) << platform::errorDetail();
    EXPECT_EQ(d.VCC1GETPANPOS(link), DEVICE_PAN_MAX);
    EXPECT_NE(lastMove().find("<wsse:Username>op</wsse:Username>"), std::string::npos);
    EXPECT_EQ(lastMove().find("secret"), std::string::npos);  // a digest, never the password
}

// A degrees space, limits narrower than it, a tilt range of no width, no
// zoom space, a velocity space to 50, and no home.
TEST_F(OnvifMisbehavingTest, OddSpacesAndLimitsMapOrAnswerLacking) {
    const std::string degrees = "http://example.net/spaces/degrees";
    const std::string spaces =
        "<tt:AbsolutePanTiltPositionSpace><tt:URI>" + degrees +
        "</tt:URI><tt:XRange><tt:Min>-170</tt:Min><tt:Max>170</tt:Max></tt:XRange>"
        "<tt:YRange><tt:Min>5</tt:Min><tt:Max>5</tt:Max></tt:YRange>"
        "</tt:AbsolutePanTiltPositionSpace><tt:ContinuousPanTiltVelocitySpace><tt:URI>v</tt:URI>"
        "<tt:XRange><tt:Min>-50</tt:Min><tt:Max>50</tt:Max></tt:XRange>"
        "<tt:YRange><tt:Min>-50</tt:Min><tt:Max>50</tt:Max></tt:YRange>"
        "</tt:ContinuousPanTiltVelocitySpace>";
    device.script("GetNodes", {200, ScriptedOnvif::node(spaces, false)});
    device.script("GetProfiles",
                  {200, ScriptedOnvif::profiles(
                            "<tt:PTZConfiguration token=\"ptz\"><tt:NodeToken>node1</tt:NodeToken>"
                            "<tt:PanTiltLimits><tt:Range><tt:URI>" +
                            degrees +
                            "</tt:URI><tt:XRange><tt:Min>-90</tt:Min><tt:Max>90</tt:Max>"
                            "</tt:XRange><tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max>"
                            "</tt:YRange></tt:Range></tt:PanTiltLimits></tt:PTZConfiguration>")});
    CameraLink link(setting());
    ASSERT_EQ(d.VCC1OPEN(link, 0), OPEN_OK) << platform::errorDetail();
    struct Move {
        int16_t pan;
        const char* sent;
    };
    for (const Move m : {Move{DEVICE_PAN_MAX, "x=\"90\""}, Move{0, "x=\"-90\""},
                         Move{975, "x=\"45\""}, Move{650, "x=\"0\""}}) {
        EXPECT_EQ(d.VCC1SETPANPOS(link, m.pan), CALL_TAKEN) << platform::errorDetail();
        EXPECT_NE(lastMove().find(m.sent), std::string::npos) << lastMove();
        EXPECT_NE(lastMove().find("space=\"" + degrees + "\""), std::string::npos);
        EXPECT_EQ(d.VCC1GETPANPOS(link), m.pan);
    }
    const size_t moves = device.operations().size();
    EXPECT_EQ(d.VCC1SETTILTPOS(link, 100), CALL_LACKING);
    EXPECT_EQ(d.VCC1SETZOOMPOS(link, 100), CALL_LACKING);
    EXPECT_EQ(device.operations().size(), moves);  // nothing sent for either
    EXPECT_EQ(d.VCC1GETTILTPOS(link), -1);
    EXPECT_EQ(d.VCC1GETZOOMPOS(link), -1);
    EXPECT_NE(d.VCC1GETSTATUS(link) & STATUS_ZOOM_UNKNOWN, 0);
    EXPECT_EQ(d.VCC1ZOOMTELE(link), CALL_LACKING);
    // Speed 500 of 1000 is half the velocity space's top.
    EXPECT_EQ(d.VCC1PANRIGHT(link), CALL_TAKEN);
    EXPECT_NE(device.lastRequest("ContinuousMove").find("x=\"25\" y=\"0\""), std::string::npos)
        << device.lastRequest("ContinuousMove");
    EXPECT_NE(d.VCC1GETSTATUS(link) & STATUS_PAN_MOVING, 0);
    EXPECT_EQ(d.VCC1STOP(link), CALL_TAKEN);
    // No home on the device: the centre of the limits.
    EXPECT_EQ(d.VCC1HOME(link), CALL_TAKEN);
    EXPECT_NE(lastMove().find("x=\"0\""), std::string::npos) << lastMove();
    EXPECT_EQ(device.lastRequest("GotoHomePosition"), "");
}

// After the open: a refused move, a setting the device does not offer, and
// a device that stops answering, which breaks the link without a hang.
TEST_F(OnvifMisbehavingTest, RefusalsLackingSettingsAndADeviceThatFallsSilent) {
    CameraLink link(setting(SHORT_TIMEOUT));
    ASSERT_EQ(d.VCC1OPEN(link, 0), OPEN_OK) << platform::errorDetail();
    device.script("AbsoluteMove",
                  {500, ScriptedOnvif::fault("InvalidArgVal", "the head is parked")});
    EXPECT_EQ(d.VCC1SETPANPOS(link, 10), CALL_NOT_EXECUTABLE);
    std::string detail = platform::errorDetail();
    EXPECT_NE(
        detail.find(device.url() + ": AbsoluteMove: the device refused it: the head is parked"),
        std::string::npos)
        << detail;
    // The imaging options offer the auto focus alone.
    EXPECT_EQ(d.VCC1FOCUSAF(link), CALL_TAKEN);
    EXPECT_NE(device.lastRequest("SetImagingSettings").find("<tt:AutoFocusMode>AUTO"),
              std::string::npos);
    for (auto call : {&LinkDriver::VCC1FOCUSMANUAL, &LinkDriver::VCC1HOSEION,
                      &LinkDriver::VCC1WHITENORMAL, &LinkDriver::VCC1SHUTPRO}) {
        EXPECT_EQ((d.*call)(link), CALL_LACKING);
    }
    EXPECT_EQ(d.linkBroken(link), 0);

    Answer never;
    never.never = true;
    device.script("GetStatus", never);
    const auto start = Clock::now();
    EXPECT_EQ(static_cast<uint16_t>(d.VCC1GETSTATUS(link)), STATUS_NO_ANSWER);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(d.linkBroken(link), 1);
    detail = platform::errorDetail();
    EXPECT_NE(detail.find(device.url() + ": GetStatus: timed out"), std::string::npos) << detail;
    // Broken: the calls answer at once, sending nothing, until a new open.
    const size_t asked = device.operations().size();
    EXPECT_EQ(d.VCC1PANLEFT(link), CALL_NO_ANSWER);
    EXPECT_EQ(device.operations().size(), asked);
    device.script("GetStatus", Answer{});
    d.VCC1CLOSE(link);
    EXPECT_EQ(d.VCC1OPEN(link, 0), OPEN_OK) << platform::errorDetail();
    EXPECT_EQ(d.linkBroken(link), 0);
}

// Through the library: a device that falls silent breaks the link (the
// handle's state says so) without holding the caller past the timeout, and
// the library opens the link again once the device answers.
TEST_F(OnvifMisbehavingTest, TheLibraryReopensALinkThatBroke) {
    test_support::TempDir profile;
    setenv("VZCAM_PROFILE_DIR", profile.path().c_str(), 1);
    setenv("VZCAM_COM1", setting(SHORT_TIMEOUT).c_str(), 1);
    setenv("VZCAM_VIDEO", "none", 1);
    int16_t handle = -1;
    ASSERT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_OK) << VzLastErrorDetail();
    EXPECT_EQ(VzHandleState(handle) & VZSTATE_LINK_BROKEN, 0);
    Answer never;
    never.never = true;
    device.script("GetStatus", never);
    CameraPosition at{};
    const auto start = Clock::now();
    VZGETCAMERAPOS(handle, &at);  // answered from the library's record of the camera
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_NE(VzHandleState(handle) & VZSTATE_LINK_BROKEN, 0);
    device.script("GetStatus", Answer{});
    EXPECT_TRUE(test_support::eventually(
        [&] {
            VZGETCAMERAPOS(handle, &at);
            return (VzHandleState(handle) & VZSTATE_LINK_BROKEN) == 0;
        },
        10s));
    EXPECT_EQ(VZGETCAMERAPOS(handle, &at), VZERR_OK) << VzLastErrorDetail();
    EXPECT_EQ(VZCLOSE(handle), VZERR_OK);
    unsetenv("VZCAM_COM1");
    unsetenv("VZCAM_VIDEO");
    platform::stopAllTimers();
    platform::LibraryCall call;
    resetLocalState();
}

// Through the library: the open fails with the device's reason, and a
// password in the address stays out of it.
TEST_F(OnvifMisbehavingTest, TheLibrarySaysWhyTheCameraDidNotOpen) {
    test_support::TempDir profile;
    setenv("VZCAM_PROFILE_DIR", profile.path().c_str(), 1);
    setenv("VZCAM_COM1",
           ("onvif:http://op:secret@127.0.0.1:" + std::to_string(device.port()) +
            "/onvif/device_service")
               .c_str(),
           1);
    setenv("VZCAM_VIDEO", "none", 1);
    device.script("GetNodes", {500, ScriptedOnvif::fault("NoEntity", "the node is gone")});
    int16_t handle = -1;
    EXPECT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_CAMERAOPEN);
    const std::string detail = VzLastErrorDetail();
    EXPECT_NE(detail.find(device.url() + ": GetNodes: the device refused it: the node is gone"),
              std::string::npos)
        << detail;
    EXPECT_EQ(detail.find("secret"), std::string::npos) << detail;
    // The password of the address signed the token.
    EXPECT_NE(device.lastRequest("GetNodes").find("<wsse:Username>op<"), std::string::npos);
    unsetenv("VZCAM_COM1");
    unsetenv("VZCAM_VIDEO");
    platform::stopAllTimers();
    platform::LibraryCall call;
    resetLocalState();
}

}  // namespace
}  // namespace vz::devices
