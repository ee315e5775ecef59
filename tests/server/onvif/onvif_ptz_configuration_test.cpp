// The PTZ defaults that SetConfiguration keeps, as the configuration shows
// them, as later moves without a speed or timeout use them (checked on the
// simulated head's own speed and motion), and across a restart; and the
// imaging service's focus moves, checked on the head's focus.
#include <gtest/gtest.h>

#include <vector>

#include "sim/in_process_sim.h"
#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "tests/support/eventually.h"
#include "vzcamd/onvif/ptz_spaces.h"

namespace {

using namespace onvif_test;

constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";
constexpr const char* IMAGING = "http://www.onvif.org/ver20/imaging/wsdl";
// answerName gives "{namespace}Name" for a response and "Fault ..." for a fault, so this prefix
// tells the two apart.
const std::string PTZ_RESPONSE = std::string("{") + PTZ + "}";
const std::string IMAGING_RESPONSE = std::string("{") + IMAGING + "}";

// The profile token is sent even with operations that name a configuration instead, such as
// GetConfiguration; the tests need those to be answered all the same.
std::string asOperator(const char* operation, const std::string& content) {
    return OnvifHarness::envelope(PTZ, operation, "<ProfileToken>prof0</ProfileToken>" + content,
                                  "op", OPERATOR_PASSWORD);
}

// Wraps the settings under test in the parts that stay the same, so that each request differs in
// its token or content alone. The content has to follow the node token, where the schema puts the
// defaults.
std::string configuration(const std::string& token, const std::string& content) {
    return "<PTZConfiguration token=\"" + token +
           "\"><tt:Name>PTZ</tt:Name><tt:UseCount>1</tt:UseCount><tt:NodeToken>ptznode0</"
           "tt:NodeToken>" +
           content + "</PTZConfiguration><ForcePersistence>true</ForcePersistence>";
}

// Signs as admin unless told otherwise, because an Operator is refused this operation. The content
// comes first here, the token first in configuration().
std::string setConfiguration(const std::string& content, const std::string& token = "ptzc0",
                             const char* user = "admin", const char* password = ADMIN_PASSWORD) {
    return OnvifHarness::envelope(PTZ, "SetConfiguration", configuration(token, content), user,
                                  password);
}

// The pan and tilt speeds differ on purpose: the configuration is later expected to show 0.2 for
// both, the pan value standing for the pair.
const std::string SPEED_AND_TIMEOUT =
    "<tt:DefaultPTZSpeed><tt:PanTilt x=\"0.2\" y=\"0.1\"/></tt:DefaultPTZSpeed>"
    "<tt:DefaultPTZTimeout>PT1S</tt:DefaultPTZTimeout>";

TEST(OnvifPtzConfiguration, DefaultsAreShownUsedAndKept) {
    std::string why;
    // schemaErrors needs the schemas, so the test stops here with the reason when they are
    // missing.
    ASSERT_TRUE(schemasAvailable(why)) << why;
    vz::test_support::TempDir profile;
    HarnessOptions options;
    // Both servers below get this directory. It is declared outside the inner block so that it
    // outlives the first server and hands its stored defaults to the second.
    options.profileDir = profile.path().string();
    {
        // The inner block ends this server before the next one starts, so the second can know the
        // defaults only from the profile directory.
        OnvifHarness harness(options);
        // The options are asked for first, then the defaults are set; the moves after this loop
        // depend on the second request having been accepted.
        for (const std::string& request :
             {asOperator("GetConfigurationOptions",
                         "<ConfigurationToken>ptzc0</ConfigurationToken>"),
              setConfiguration(SPEED_AND_TIMEOUT)}) {
            const auto answer = harness.post(request);
            EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
            // rfind with position 0 is a starts-with test: any response in the PTZ namespace
            // passes, a fault does not.
            EXPECT_EQ(answerName(answer.body).rfind(PTZ_RESPONSE, 0), 0u) << answer.body;
        }
        // Without a speed: the kept one; with one: that one.
        struct Move {
            std::string speed;
            // The speed the simulated head must hold after the move, in its own units.
            int16_t units;
        };
        // The move without a speed has to show the kept 0.2, and the one after it must override
        // that with 1. Both go to the same position, so the check is on the speed setting and not
        // on the travel.
        for (const Move& m :
             {Move{"", vzcamd::speedUnits(0.2)},
              Move{"<Speed><tt:PanTilt x=\"1\" y=\"1\"/></Speed>", vzcamd::speedUnits(1)}}) {
            const auto moved = harness.post(asOperator(
                "AbsoluteMove", "<Position><tt:PanTilt x=\"0.1\" y=\"0\"/></Position>" + m.speed));
            ASSERT_EQ(moved.status, 200u) << moved.body;
            EXPECT_EQ(vz::sim::processSimCamera().settings().panSpeed, m.units) << m.speed;
        }
        // Without a timeout a continuous move ends after the kept second,
        // well before the ten seconds it would run otherwise.
        ASSERT_TRUE(vz::test_support::eventually(
            [&] { return !harness.freshStatus().panTiltMoving; }, 20s, 10ms));
        // Tilt alone is driven, and no timeout is sent, so the stop has to come from the kept
        // PT1S.
        const auto driven = harness.post(
            asOperator("ContinuousMove", "<Velocity><tt:PanTilt x=\"0\" y=\"0.5\"/></Velocity>"));
        ASSERT_EQ(driven.status, 200u) << driven.body;
        // The clock starts once the request is answered, so the time measured covers the start of
        // the motion as well as its end.
        const auto started = std::chrono::steady_clock::now();
        // Motion must be seen first; otherwise the wait for standstill below could succeed before
        // the head had begun to move.
        EXPECT_TRUE(vz::test_support::eventually(
            [&] { return harness.freshStatus().panTiltMoving; }, 5s, 10ms));
        // The wait allows 20 s, longer than the ten-second default, so that a move running the
        // full default still ends here and is caught by the time check that follows.
        EXPECT_TRUE(vz::test_support::eventually(
            [&] { return !harness.freshStatus().panTiltMoving; }, 20s, 10ms));
        // One second of motion plus slack for polling and a slow machine, yet clearly less than
        // ten.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
        // A tilt velocity of 0.5 shows up in panSpeed too, although pan was not driven. It also
        // leaves the head at a speed other than 0.2, which the tour check below depends on.
        EXPECT_EQ(vz::sim::processSimCamera().settings().panSpeed, vzcamd::speedUnits(0.5));

        // A tour's spot without a speed goes at the kept one too.
        ASSERT_NE(harness.post(asOperator("SetPreset", "<PresetName>here</PresetName>"))
                      .body.find("SetPresetResponse"),
                  std::string::npos);
        // The first tour of this profile gets the token tour1, which the next two requests name.
        ASSERT_NE(harness.post(asOperator("CreatePresetTour", "")).body.find("tour1"),
                  std::string::npos);
        // The one spot names preset 1, stored just above, and carries no speed of its own.
        // RecurringTime 1 asks for a single round.
        ASSERT_NE(harness
                      .post(asOperator(
                          "ModifyPresetTour",
                          "<PresetTour token=\"tour1\"><tt:Status><tt:State>Idle</tt:State>"
                          "</tt:Status><tt:AutoStart>false</tt:AutoStart><tt:StartingCondition>"
                          "<tt:RecurringTime>1</tt:RecurringTime></tt:StartingCondition>"
                          "<tt:TourSpot><tt:PresetDetail><tt:PresetToken>1</tt:PresetToken>"
                          "</tt:PresetDetail></tt:TourSpot></PresetTour>"))
                      .body.find("ModifyPresetTourResponse"),
                  std::string::npos);
        ASSERT_NE(harness
                      .post(asOperator("OperatePresetTour",
                                       "<PresetTourToken>tour1</PresetTourToken>"
                                       "<Operation>Start</Operation>"))
                      .body.find("OperatePresetTourResponse"),
                  std::string::npos);
        // Start is answered before the spot is necessarily reached, hence the polling. The head
        // was last set to 0.5, so seeing 0.2 means that the tour applied the kept speed.
        EXPECT_TRUE(vz::test_support::eventually(
            [] {
                return vz::sim::processSimCamera().settings().panSpeed == vzcamd::speedUnits(0.2);
            },
            10s, 10ms));
    }
    // Same options, same profile directory: this stands for the restart.
    OnvifHarness again(options);
    // Three ways to the same configuration: by its token, in the list, and inside the media
    // profiles. Each must show the stored defaults and match the schema.
    for (const std::string& request :
         {asOperator("GetConfiguration", "<PTZConfigurationToken>ptzc0</PTZConfigurationToken>"),
          OnvifHarness::envelope(PTZ, "GetConfigurations", "", "op", OPERATOR_PASSWORD),
          OnvifHarness::envelope("http://www.onvif.org/ver10/media/wsdl", "GetProfiles", "", "op",
                                 OPERATOR_PASSWORD)}) {
        const auto answer = again.post(request);
        EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
        // Tilt reads 0.2 although 0.1 was sent, since one speed is shown for both axes.
        EXPECT_NE(answer.body.find("<tt:DefaultPTZSpeed><tt:PanTilt x=\"0.2\" y=\"0.2\""),
                  std::string::npos)
            << answer.body;
        EXPECT_NE(answer.body.find("<tt:DefaultPTZTimeout>PT1S</tt:DefaultPTZTimeout>"),
                  std::string::npos)
            << answer.body;
    }
}

TEST(OnvifPtzConfiguration, RefusedWithTheRightFault) {
    OnvifHarness harness;
    struct Case {
        const char* what;
        // The complete signed envelope, ready to post.
        std::string request;
        // What answerName gives for a fault: "Fault" followed by its subcodes, outermost first.
        std::string fault;
    };
    // Each case departs from an accepted request in one respect. PT90S is 90 seconds against a
    // limit of 60, and a speed of 2 lies above 1. "Pant" in the space element is how the ONVIF
    // schema spells that name, so it has to stay.
    const std::vector<Case> cases = {
        {"another configuration", setConfiguration(SPEED_AND_TIMEOUT, "ptzc9"),
         "Fault ter:InvalidArgVal ter:NoConfig"},
        {"a timeout over a minute",
         setConfiguration("<tt:DefaultPTZTimeout>PT90S</tt:DefaultPTZTimeout>"),
         "Fault ter:InvalidArgVal ter:ConfigModify"},
        {"a speed over 1",
         setConfiguration("<tt:DefaultPTZSpeed><tt:PanTilt x=\"2\" y=\"0\"/></tt:DefaultPTZSpeed>"),
         "Fault ter:InvalidArgVal ter:ConfigModify"},
        {"another space",
         setConfiguration("<tt:DefaultAbsolutePantTiltPositionSpace>http://example.com/space"
                          "</tt:DefaultAbsolutePantTiltPositionSpace>"),
         "Fault ter:InvalidArgVal ter:ConfigModify"},
        {"an Operator", setConfiguration(SPEED_AND_TIMEOUT, "ptzc0", "op", OPERATOR_PASSWORD),
         "Fault ter:NotAuthorized"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answerName(harness.post(c.request).body), c.fault) << c.what;
    }
    // The timeout is still the default ten seconds, so none of the refused requests, which offered
    // 1 s or 90 s, left a trace.
    const auto shown = harness.post(
        asOperator("GetConfiguration", "<PTZConfigurationToken>ptzc0</PTZConfigurationToken>"));
    EXPECT_NE(shown.body.find("<tt:DefaultPTZTimeout>PT10S</tt:DefaultPTZTimeout>"),
              std::string::npos)
        << shown.body;
}

// Signs as op by default, whose level is enough for focus moves; changing the settings below takes
// the admin.
std::string imaging(const char* operation, const std::string& content = "", const char* user = "op",
                    const char* password = OPERATOR_PASSWORD) {
    return OnvifHarness::envelope(
        IMAGING, operation, "<VideoSourceToken>vs0</VideoSourceToken>" + content, user, password);
}

std::string relative(const char* distance) {
    return std::string("<Focus><tt:Relative><tt:Distance>") + distance +
           "</tt:Distance></tt:Relative></Focus>";
}

TEST(OnvifImagingFocus, StepsTheHeadsFocusAndRefusesWhatItCannot) {
    std::string why;
    ASSERT_TRUE(schemasAvailable(why)) << why;
    OnvifHarness harness;
    // Reads the simulated head itself, in its own units, and not what the service reports.
    auto focus = [] { return vz::sim::processSimCamera().settings().focusPosition; };
    // The head takes no step while its own focus runs.
    EXPECT_EQ(answerName(harness.post(imaging("Move", relative("2"))).body),
              "Fault ter:InvalidArgVal ter:SettingsInvalid");
    const auto manual = harness.post(OnvifHarness::envelope(
        IMAGING, "SetImagingSettings",
        "<VideoSourceToken>vs0</VideoSourceToken><ImagingSettings><tt:Focus><tt:AutoFocusMode>"
        "MANUAL</tt:AutoFocusMode></tt:Focus></ImagingSettings>",
        "admin", ADMIN_PASSWORD));
    ASSERT_EQ(answerName(manual.body), IMAGING_RESPONSE + "SetImagingSettingsResponse")
        << manual.body;
    // The head has to have left autofocus before the steps, since it refuses them until then.
    ASSERT_TRUE(vz::test_support::eventually(
        [&] { return !vz::sim::processSimCamera().settings().autoFocus; }, 10s, 10ms));
    // Taken after autofocus is off, so that nothing but the steps below can change it.
    const int16_t before = focus();
    struct Case {
        std::string request;
        std::string answer;
        // Text that the answer's body has to contain.
        std::string holds;
    };
    // The order matters: the status comes after both steps and must report position 2, that is 3 -
    // 1. The service counts in steps, the head in units of 50.
    const std::vector<Case> cases = {
        {imaging("GetMoveOptions"), "GetMoveOptionsResponse",
         "<tt:Relative><tt:Distance><tt:Min>-16</tt:Min><tt:Max>16</tt:Max>"},
        {imaging("Move", relative("3")), "MoveResponse", ""},
        {imaging("Move", relative("-1")), "MoveResponse", ""},
        {imaging("GetStatus"), "GetStatusResponse",
         "<tt:Position>2</tt:Position><tt:MoveStatus>IDLE</tt:MoveStatus>"},
        {imaging("Stop"), "StopResponse", ""},
    };
    for (const Case& c : cases) {
        const auto answer = harness.post(c.request);
        EXPECT_EQ(answerName(answer.body), IMAGING_RESPONSE + c.answer) << answer.body;
        EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
        EXPECT_NE(answer.body.find(c.holds), std::string::npos) << answer.body;
    }
    // Three steps far and one near, 50 units each on the head.
    EXPECT_EQ(focus(), before + 100);

    // Absolute and continuous focus are refused as such, 17 is one more than the 16 steps offered
    // above, the viewer lacks the level, and the last request names an unknown video source.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {imaging("Move",
                 "<Focus><tt:Absolute><tt:Position>0.5</tt:Position></tt:Absolute></Focus>"),
         "Fault ter:InvalidArgVal ter:SettingsInvalid"},
        {imaging("Move", "<Focus><tt:Continuous><tt:Speed>1</tt:Speed></tt:Continuous></Focus>"),
         "Fault ter:InvalidArgVal ter:SettingsInvalid"},
        {imaging("Move", relative("17")), "Fault ter:InvalidArgVal ter:SettingsInvalid"},
        {imaging("Move", relative("1"), "viewer", VIEWER_PASSWORD), "Fault ter:NotAuthorized"},
        {OnvifHarness::envelope(IMAGING, "GetStatus", "<VideoSourceToken>x</VideoSourceToken>",
                                "op", OPERATOR_PASSWORD),
         "Fault ter:InvalidArgVal ter:NoSource"},
    };
    for (const auto& [request, fault] : refused) {
        EXPECT_EQ(answerName(harness.post(request).body), fault) << request;
    }
    // The refused requests moved nothing: the viewer's single step alone would have made it 150.
    EXPECT_EQ(focus(), before + 100);
}

}  // namespace
