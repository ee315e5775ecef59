// Preset tours through the PTZ service on the simulated camera: every reply
// validated against the schemas, the faults of the limits and of what the
// runner does not do, a tour checked against the camera's own position
// (it rests at each preset in order), ended by another client's move, kept
// across a restart, and refused to a User.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <vector>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "tests/support/eventually.h"

namespace {

using namespace onvif_test;

// Runs the tour operations against a server inside the test process and checks them by the reply,
// by the simulated camera's position and by looking straight at the server's tours on its loop.
// Most tests follow one sequence: store three presets, create an empty tour, modify it to give it
// spots, start it. Each test has a harness of its own, so tokens begin at tour1 again. The last
// test needs no server: it turns tours into file text and parses that back.
constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";
// Front part of the name answerName gives for a success: the namespace in braces, with the
// element's name to follow. A fault is compared as a text beginning with Fault instead.
const std::string RESPONSE = std::string("{") + PTZ + "}";

// Puts the profile token in front of the operation's own content. A request for another profile
// therefore has to build its envelope itself.
std::string as(const char* user, const char* password, const char* operation,
               const std::string& content) {
    return OnvifHarness::envelope(PTZ, operation, "<ProfileToken>prof0</ProfileToken>" + content,
                                  user, password);
}

std::string asOperator(const char* operation, const std::string& content = "") {
    return as("op", OPERATOR_PASSWORD, operation, content);
}

// The camera at rest at the position.
bool restsAt(const vzcamd::CameraStatus& s, CameraPosition p) {
    // Exact equality is meant, as positions are whole camera units. The two moving flags rule out
    // a camera that is merely passing over p.
    return s.position.pan == p.pan && s.position.tilt == p.tilt && s.position.zoom == p.zoom &&
           !s.panTiltMoving && !s.zoomMoving;
}

bool reaches(OnvifHarness& harness, CameraPosition goal) {
    return vz::test_support::eventually([&] { return restsAt(harness.status(), goal); }, 20s, 10ms);
}

// Presets 1..3 stored a little apart along the pan, so that a tour's moves
// are short.
std::vector<CameraPosition> storeThreePresets(OnvifHarness& harness) {
    std::vector<CameraPosition> at;
    const char* pans[] = {"0.1", "0.2", "0.3"};
    // Token i + 1 is sent explicitly, so at[i] is the position of preset i + 1 whatever token the
    // server would have picked. The tests index the returned vector by this pairing.
    for (int i = 0; i < 3; ++i) {
        const auto moved =
            harness.post(asOperator("AbsoluteMove", std::string("<Position><tt:PanTilt x=\"") +
                                                        pans[i] + "\" y=\"0\"/></Position>"));
        // EXPECT and not ASSERT, which needs a function returning void. After a failure the helper
        // goes on, and the vector still gets its three entries.
        EXPECT_EQ(moved.status, 200u) << moved.body;
        EXPECT_TRUE(vz::test_support::eventually(
            [&] {
                const auto s = harness.status();
                // The pan is counted around 650, with 65 units to each tenth: 0.1 is 715, 0.2 is
                // 780 and 0.3 is 845. The moving flag alone could be clear before the move has
                // begun.
                return !s.panTiltMoving && s.position.pan == 650 + 65 * (i + 1);
            },
            20s, 10ms));
        at.push_back(harness.status().position);
        const auto stored =
            harness.post(asOperator("SetPreset", "<PresetName>spot " + std::to_string(i + 1) +
                                                     "</PresetName><PresetToken>" +
                                                     std::to_string(i + 1) + "</PresetToken>"));
        EXPECT_EQ(answerName(stored.body), RESPONSE + "SetPresetResponse") << stored.body;
    }
    return at;
}

// The default stay of 0.4 seconds is long against polling every 10 ms, so a test that records
// rests does not miss one. Speed 1 on both axes keeps the moves between spots short.
std::string spot(int preset, const char* stay = "PT0.4S") {
    return "<tt:TourSpot><tt:PresetDetail><tt:PresetToken>" + std::to_string(preset) +
           "</tt:PresetToken></tt:PresetDetail><tt:Speed><tt:PanTilt x=\"1\" y=\"1\"/></tt:Speed>"
           "<tt:StayTime>" +
           stay + "</tt:StayTime></tt:TourSpot>";
}

// condition and spots are pasted in as ready markup. With an empty condition the tour has no
// number of rounds and no duration, so it goes on until something ends it.
std::string tour(const std::string& token, const std::string& condition, const std::string& spots,
                 const char* autoStart = "false") {
    return "<PresetTour token=\"" + token +
           "\"><tt:Name>rounds</tt:Name><tt:Status><tt:State>Idle</tt:State></tt:Status>"
           "<tt:AutoStart>" +
           autoStart + "</tt:AutoStart><tt:StartingCondition>" + condition +
           "</tt:StartingCondition>" + spots + "</PresetTour>";
}

// Returns the new tour's token, or an empty string if the reply has none. The search meets the
// opening tag first; 16 is the length of the text searched for, and the token runs from there to
// the next angle bracket, for example tour1.
std::string created(OnvifHarness& harness) {
    const auto answer = harness.post(asOperator("CreatePresetTour"));
    EXPECT_EQ(answerName(answer.body), RESPONSE + "CreatePresetTourResponse") << answer.body;
    const size_t at = answer.body.find("PresetTourToken>");
    if (at == std::string::npos) return "";
    const size_t from = at + 16;
    return answer.body.substr(from, answer.body.find('<', from) - from);
}

std::string operate(const std::string& token, const char* operation) {
    return asOperator(
        "OperatePresetTour",
        "<PresetTourToken>" + token + "</PresetTourToken><Operation>" + operation + "</Operation>");
}

// Gives the text of the State element, such as Idle; 10 is the length of its opening tag. Without
// a state, as in a fault, the whole body comes back, so the caller's comparison fails and prints
// what was answered.
std::string stateOf(OnvifHarness& harness, const std::string& token) {
    const auto answer = harness.post(
        asOperator("GetPresetTour", "<PresetTourToken>" + token + "</PresetTourToken>"));
    const size_t at = answer.body.find("<tt:State>");
    if (at == std::string::npos) return answer.body;
    return answer.body.substr(at + 10, answer.body.find('<', at + 10) - at - 10);
}

TEST(OnvifTours, EveryOperationAnswersWithAValidReply) {
    std::string why;
    ASSERT_TRUE(schemasAvailable(why)) << why;
    OnvifHarness harness;
    storeThreePresets(harness);
    const std::string token = created(harness);
    // The table below spells out tour1, so the first token must be exactly that.
    ASSERT_EQ(token, "tour1");
    const std::string modify = asOperator(
        "ModifyPresetTour", tour(token,
                                 "<tt:RecurringTime>2</tt:RecurringTime><tt:Direction>Backward"
                                 "</tt:Direction>",
                                 spot(1) + spot(2) + spot(3)));
    struct Case {
        std::string request;
        std::string answer;  // the Body's element
        // An empty text asks for nothing: finding it gives 0, which is not npos.
        std::string holds;   // a piece of the reply
    };
    // The rows run in order on one tour, and the reads check what the operation before them did:
    // Start gives Touring, Pause gives Paused, Stop gives Idle. Moving a row changes the state
    // that later ones meet. Start in particular needs the spots that modify brings.
    const std::vector<Case> cases = {
        {asOperator("GetPresetTourOptions"), "GetPresetTourOptionsResponse",
         "<tt:PresetToken>3</tt:PresetToken><tt:Home>true</tt:Home>"},
        {asOperator("GetPresetTourOptions", "<PresetTourToken>tour1</PresetTourToken>"),
         "GetPresetTourOptionsResponse", "<tt:Direction>Backward</tt:Direction>"},
        {modify, "ModifyPresetTourResponse", ""},
        {asOperator("GetPresetTours"), "GetPresetToursResponse",
         "<tptz:PresetTour token=\"tour1\"><tt:Name>rounds</tt:Name>"},
        {asOperator("GetPresetTour", "<PresetTourToken>tour1</PresetTourToken>"),
         "GetPresetTourResponse",
         "<tt:RecurringTime>2</tt:RecurringTime><tt:Direction>Backward</tt:Direction>"},
        {operate(token, "Start"), "OperatePresetTourResponse", ""},
        {asOperator("GetPresetTour", "<PresetTourToken>tour1</PresetTourToken>"),
         "GetPresetTourResponse", "<tt:State>Touring</tt:State><tt:CurrentTourSpot>"},
        {operate(token, "Pause"), "OperatePresetTourResponse", ""},
        {asOperator("GetPresetTour", "<PresetTourToken>tour1</PresetTourToken>"),
         "GetPresetTourResponse", "<tt:State>Paused</tt:State>"},
        {operate(token, "Stop"), "OperatePresetTourResponse", ""},
        {asOperator("GetPresetTour", "<PresetTourToken>tour1</PresetTourToken>"),
         "GetPresetTourResponse", "<tt:State>Idle</tt:State></tt:Status>"},
        {asOperator("GetNodes"), "GetNodesResponse",
         "<tt:MaximumNumberOfPresetTours>8</tt:MaximumNumberOfPresetTours>"},
        {asOperator("RemovePresetTour", "<PresetTourToken>tour1</PresetTourToken>"),
         "RemovePresetTourResponse", ""},
        {asOperator("GetPresetTours"), "GetPresetToursResponse", ""},
    };
    for (const Case& c : cases) {
        const auto answer = harness.post(c.request);
        EXPECT_EQ(answerName(answer.body), RESPONSE + c.answer) << c.request << "\n" << answer.body;
        EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
        EXPECT_NE(answer.body.find(c.holds), std::string::npos) << c.answer << ": " << answer.body;
    }
    // A row can ask only for a text that is present, so the absence of the removed tour is checked
    // apart.
    EXPECT_EQ(harness.post(asOperator("GetPresetTours")).body.find("PresetTour token"),
              std::string::npos);
}

TEST(OnvifTours, RefusedWithTheRightFault) {
    OnvifHarness harness;
    storeThreePresets(harness);
    const std::string token = created(harness);
    // Seventeen spots going round presets 1, 2 and 3, which are stored, so their number is what
    // the request is refused for.
    const std::string many = [] {
        std::string spots;
        for (int i = 0; i < 17; ++i) spots += spot(1 + i % 3);
        return spots;
    }();
    struct Case {
        const char* what;
        std::string request;
        std::string fault;
    };
    // A row is wrong in one point, so that its fault can be tied to that point. Starting without
    // spots works as a case because no row before it gives the tour any.
    const std::vector<Case> cases = {
        {"no such tour", operate("tour9", "Start"), "Fault ter:InvalidArgVal ter:NoToken"},
        {"no such tour to modify", asOperator("ModifyPresetTour", tour("tour9", "", spot(1))),
         "Fault ter:InvalidArgVal ter:NoToken"},
        {"an extended operation", operate(token, "Extended"), "Fault ter:ActionNotSupported"},
        {"started without spots", operate(token, "Start"),
         "Fault ter:InvalidArgVal ter:InvalidPresetTour"},
        {"a preset not stored", asOperator("ModifyPresetTour", tour(token, "", spot(5))),
         "Fault ter:InvalidArgVal ter:InvalidPresetTour"},
        {"starting by itself", asOperator("ModifyPresetTour", tour(token, "", spot(1), "true")),
         "Fault ter:InvalidArgVal ter:InvalidPresetTour"},
        {"an extended direction",
         asOperator("ModifyPresetTour",
                    tour(token, "<tt:Direction>Extended</tt:Direction>", spot(1))),
         "Fault ter:InvalidArgVal ter:InvalidPresetTour"},
        {"too many rounds",
         asOperator("ModifyPresetTour",
                    tour(token, "<tt:RecurringTime>1001</tt:RecurringTime>", spot(1))),
         "Fault ter:InvalidArgVal ter:InvalidPresetTour"},
        {"a stay over an hour", asOperator("ModifyPresetTour", tour(token, "", spot(1, "PT2H"))),
         "Fault ter:InvalidArgVal ter:InvalidPresetTour"},
        {"seventeen spots", asOperator("ModifyPresetTour", tour(token, "", many)),
         "Fault ter:InvalidArgVal ter:InvalidPresetTour"},
        {"another profile",
         OnvifHarness::envelope(PTZ, "GetPresetTours", "<ProfileToken>prof9</ProfileToken>", "op",
                                OPERATOR_PASSWORD),
         "Fault ter:InvalidArgVal ter:NoProfile"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answerName(harness.post(c.request).body), c.fault) << c.what;
    }
    // Eight tours at most.
    for (int i = 2; i <= 8; ++i) EXPECT_EQ(created(harness), "tour" + std::to_string(i));
    // With tour1 from above, the loop has brought the number to eight, so this is the ninth.
    EXPECT_EQ(answerName(harness.post(asOperator("CreatePresetTour")).body),
              "Fault ter:Action ter:TooManyPresetTours");
    size_t kept = 0;
    // The tours are read in a function run on the server's loop, not from the test's thread. kept
    // is used right afterwards, which relies on onLoop returning only when the function is done.
    harness.onLoop([&] { kept = harness.tours().tours().size(); });
    EXPECT_EQ(kept, 8u);
}

TEST(OnvifTours, AUserMayReadTheToursButNotChangeOrRunThem) {
    OnvifHarness harness;
    storeThreePresets(harness);
    const std::string token = created(harness);
    // The operator gives the tour its spot first, so that the viewer's Start is refused for the
    // missing right and not for missing spots.
    ASSERT_EQ(
        answerName(harness.post(asOperator("ModifyPresetTour", tour(token, "", spot(1)))).body),
        RESPONSE + "ModifyPresetTourResponse");
    auto asViewer = [](const char* operation, const std::string& content) {
        return as("viewer", VIEWER_PASSWORD, operation, content);
    };
    const std::string named = "<PresetTourToken>" + token + "</PresetTourToken>";
    for (const auto& request :
         {asViewer("CreatePresetTour", ""), asViewer("ModifyPresetTour", tour(token, "", spot(2))),
          asViewer("OperatePresetTour", named + "<Operation>Start</Operation>"),
          asViewer("RemovePresetTour", named)}) {
        EXPECT_EQ(answerName(harness.post(request).body), "Fault ter:NotAuthorized") << request;
    }
    EXPECT_EQ(answerName(harness.post(asViewer("GetPresetTours", "")).body),
              RESPONSE + "GetPresetToursResponse");
    std::vector<vzcamd::PresetTours::Tour> kept;
    harness.onLoop([&] { kept = harness.tours().tours(); });
    // Exactly one tour means that neither the create nor the remove took effect; the Idle state
    // below says the same of the start.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].plan.steps.size(), 1u);
    EXPECT_EQ(stateOf(harness, token), "Idle");
}

// Rests seen at the presets, in order, until the tour is idle again.
std::vector<int> restsAtPresets(OnvifHarness& harness, const std::vector<CameraPosition>& presets,
                                const std::string& token) {
    std::vector<int> seen;
    // A tour that does not end costs 30 seconds; the rests seen so far are then returned, and the
    // caller's comparison decides.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const vzcamd::CameraStatus s = harness.status();
        for (size_t i = 0; i < presets.size(); ++i) {
            // A rest lasts for many polls, so it is recorded only if it differs from the last one
            // recorded. Two spots in a row at one preset would therefore count once. Passing over
            // preset 2 on the way from 1 to 3 does not count, because the camera is moving then.
            if (restsAt(s, presets[i]) &&
                (seen.empty() || seen.back() != static_cast<int>(i) + 1)) {
                seen.push_back(static_cast<int>(i) + 1);
            }
        }
        bool running = false;
        harness.onLoop(
            [&] { running = harness.tours().status(token).state != vzcamd::TourState::idle; });
        if (!running) break;
        std::this_thread::sleep_for(10ms);
    }
    return seen;
}

TEST(OnvifTours, ATourRestsAtEachPresetInOrderForItsRounds) {
    OnvifHarness harness;
    const auto presets = storeThreePresets(harness);
    // From home, so that the first preset is a move too.
    ASSERT_EQ(harness.post(asOperator("GotoHomePosition")).status, 200u);
    // Home lies at pan 650 and tilt 289. The zoom is taken from a preset, since no request here
    // has changed it.
    ASSERT_TRUE(reaches(harness, {650, 289, presets[0].zoom}));
    const std::string token = created(harness);
    ASSERT_EQ(answerName(harness
                             .post(asOperator("ModifyPresetTour",
                                              tour(token, "<tt:RecurringTime>2</tt:RecurringTime>",
                                                   spot(1) + spot(3) + spot(2))))
                             .body),
              RESPONSE + "ModifyPresetTourResponse");
    ASSERT_EQ(answerName(harness.post(operate(token, "Start")).body),
              RESPONSE + "OperatePresetTourResponse");
    // The spots are in the order 1, 3, 2, so a tour that went by preset number would be found out.
    // Two rounds of three spots make six rests.
    EXPECT_EQ(restsAtPresets(harness, presets, token), (std::vector<int>{1, 3, 2, 1, 3, 2}));
    EXPECT_EQ(stateOf(harness, token), "Idle");
    // The finished tour leaves the camera at its last spot: presets[1] is preset 2.
    EXPECT_TRUE(restsAt(harness.status(), presets[1]));
}

TEST(OnvifTours, AnotherClientsMoveEndsTheTour) {
    OnvifHarness harness;
    const auto presets = storeThreePresets(harness);
    const std::string token = created(harness);
    ASSERT_EQ(
        answerName(harness
                       .post(asOperator("ModifyPresetTour",
                                        tour(token, "", spot(1, "PT0.2S") + spot(2, "PT0.2S"))))
                       .body),
        RESPONSE + "ModifyPresetTourResponse");
    struct Move {
        const char* what;
        std::function<void()> send;
    };
    // The moves are tried in turn on one harness, and the tour is started again for each, so a way
    // of ending it must also leave it able to start.
    const std::vector<Move> moves = {
        {"an ONVIF continuous move",
         [&] {
             // The presets lie along the pan, so a tilt takes the camera off the tour's line. The
             // move ends by itself after 0.3 seconds, which the wait for rest further down needs.
             const auto moved = harness.post(asOperator(
                 "ContinuousMove",
                 "<Velocity><tt:PanTilt x=\"0\" y=\"0.5\"/></Velocity><Timeout>PT0.3S</Timeout>"));
             EXPECT_EQ(moved.status, 200u) << moved.body;
         }},
        {"a camera-protocol pan, as its connections send it",
         [&] {
             // The move and the stop follow each other within one turn of the loop, so the camera
             // may hardly move; the tour has to end all the same. The results are thrown away.
             harness.onLoop([&] {
                 vzcamd::ProtocolCamera camera(harness.control());
                 camera.control(nullptr, VZCTRL_TILTUP, [](int16_t) {});
                 camera.control(nullptr, VZCTRL_STOP, [](int16_t) {});
             });
         }},
        {"an ONVIF stop", [&] { EXPECT_EQ(harness.post(asOperator("Stop")).status, 200u); }},
        // Last: the lock stays taken.
        {"another client taking the control lock",
         [&] {
             // No movement is asked for here: taking the lock is enough to end the tour.
             harness.onLoop(
                 [&] { EXPECT_TRUE(harness.claim().take(harness.claim().newClientId())); });
         }},
    };
    for (const Move& move : moves) {
        ASSERT_EQ(answerName(harness.post(operate(token, "Start")).body),
                  RESPONSE + "OperatePresetTourResponse");
        // Under way: it has rested at a preset once.
        ASSERT_TRUE(vz::test_support::eventually(
            [&] {
                const auto s = harness.status();
                return restsAt(s, presets[0]) || restsAt(s, presets[1]);
            },
            20s, 10ms))
            << move.what;
        move.send();
        // Asked once and not polled: the tour must have ended by the time send has returned.
        EXPECT_EQ(stateOf(harness, token), "Idle") << move.what;
        // Nothing of the tour moves the camera afterwards: once at rest it
        // stays where the move left it for longer than a spot's stay.
        ASSERT_TRUE(vz::test_support::eventually(
            [&] { return !harness.freshStatus().panTiltMoving; }, 20s, 10ms));
        const CameraPosition left = harness.freshStatus().position;
        // 600 ms is three times the stay of 0.2 seconds, time enough for a further step of the
        // tour to show as a new position or a moving flag.
        std::this_thread::sleep_for(600ms);
        EXPECT_TRUE(restsAt(harness.freshStatus(), left)) << move.what;
    }
}

TEST(OnvifTours, APresetRemovedUnderARunningTourEndsIt) {
    OnvifHarness harness;
    const auto presets = storeThreePresets(harness);
    const std::string token = created(harness);
    ASSERT_EQ(
        answerName(harness
                       .post(asOperator("ModifyPresetTour",
                                        tour(token, "", spot(1, "PT0.2S") + spot(2, "PT0.2S"))))
                       .body),
        RESPONSE + "ModifyPresetTourResponse");
    ASSERT_EQ(answerName(harness.post(operate(token, "Start")).body),
              RESPONSE + "OperatePresetTourResponse");
    // At preset 1 the spot that follows is preset 2, so the removal below hits a preset the
    // running tour has yet to come to.
    ASSERT_TRUE(reaches(harness, presets[0]));
    // Not a move: the tour goes on until it comes to the removed preset.
    ASSERT_EQ(harness.post(asOperator("RemovePreset", "<PresetToken>2</PresetToken>")).status,
              200u);
    EXPECT_TRUE(
        vz::test_support::eventually([&] { return stateOf(harness, token) == "Idle"; }, 20s, 10ms));
    // Not sent to the empty record's 0,0,0.
    const int16_t pan = harness.freshStatus().position.pan;
    // The presets of the tour pan to 715 and 780, far from 0.
    EXPECT_NE(pan, 0);
}

TEST(OnvifTours, KeptAcrossARestart) {
    // Declared outside the block, so the directory outlives the first harness. That one is
    // destroyed at the end of the block, before the second opens the same directory.
    vz::test_support::TempDir profile;
    {
        HarnessOptions options;
        options.profileDir = profile.path().string();
        OnvifHarness harness(options);
        storeThreePresets(harness);
        const std::string token = created(harness);
        // Values that a file could easily lose: a limit by duration instead of rounds, a backward
        // direction, a stay with a fraction and a stay of zero, which must come back as PT0S and
        // not be left out.
        ASSERT_EQ(answerName(
                      harness
                          .post(asOperator("ModifyPresetTour",
                                           tour(token,
                                                "<tt:RecurringDuration>PT90S</tt:RecurringDuration>"
                                                "<tt:Direction>Backward</tt:Direction>",
                                                spot(2, "PT1.5S") + spot(3, "PT0S"))))
                          .body),
                  RESPONSE + "ModifyPresetTourResponse");
    }
    HarnessOptions options;
    options.profileDir = profile.path().string();
    OnvifHarness again(options);
    const auto listed = again.post(asOperator("GetPresetTours"));
    // One unbroken run of text is searched for, so the order of the elements is checked along with
    // their values.
    EXPECT_NE(listed.body.find("<tptz:PresetTour token=\"tour1\"><tt:Name>rounds</tt:Name>"
                               "<tt:Status><tt:State>Idle</tt:State></tt:Status>"
                               "<tt:AutoStart>false</tt:AutoStart><tt:StartingCondition>"
                               "<tt:RecurringDuration>PT90S</tt:RecurringDuration>"
                               "<tt:Direction>Backward</tt:Direction></tt:StartingCondition>"
                               "<tt:TourSpot><tt:PresetDetail><tt:PresetToken>2</tt:PresetToken>"),
              std::string::npos)
        << listed.body;
    EXPECT_NE(listed.body.find("<tt:StayTime>PT1.5S</tt:StayTime>"), std::string::npos);
    EXPECT_NE(listed.body.find("<tt:StayTime>PT0S</tt:StayTime>"), std::string::npos);
}

TEST(PresetToursFile, ReadsBackWhatItWrites) {
    // The two tours complement each other: a has a name, rounds and steps, while b has none of
    // these but a duration and a direction. The blank and the percent sign in a's name must come
    // through the text format unharmed.
    vzcamd::PresetTours::Tour a;
    a.token = "tour1";
    a.plan.name = "front door % 100";
    a.plan.rounds = 3;
    // A step holds the preset, the stay and the speed in this order. HOME_STEP stands in the
    // preset's place for the home position, and a step without a speed must be writable too.
    a.plan.steps = {{0, 1500ms, 0.25}, {vzcamd::HOME_STEP, 0ms, std::nullopt}};
    vzcamd::PresetTours::Tour b;
    b.token = "tour2";
    b.plan.duration = 60000ms;
    b.plan.direction = vzcamd::TourDirection::backward;
    vzcamd::PtzDefaults defaults{0.5, 4000ms};
    const std::string text = vzcamd::PresetTours::fileText({a, b}, defaults);
    std::vector<vzcamd::PresetTours::Tour> tours;
    vzcamd::PtzDefaults read;
    std::string error;
    ASSERT_TRUE(vzcamd::PresetTours::parseFileText(text, tours, read, error)) << error << text;
    ASSERT_EQ(tours.size(), 2u);
    EXPECT_EQ(tours[0].plan.name, a.plan.name);
    EXPECT_EQ(tours[0].plan.rounds, 3);
    ASSERT_EQ(tours[0].plan.steps.size(), 2u);
    EXPECT_EQ(tours[0].plan.steps[0].dwell, 1500ms);
    EXPECT_EQ(tours[0].plan.steps[0].speed, 0.25);
    EXPECT_EQ(tours[0].plan.steps[1].preset, vzcamd::HOME_STEP);
    EXPECT_EQ(tours[1].plan.duration, 60000ms);
    EXPECT_EQ(tours[1].plan.direction, vzcamd::TourDirection::backward);
    EXPECT_EQ(read.speed, 0.5);
    EXPECT_EQ(read.timeout, 4000ms);

    // Each text must make the parser return false, among them a tour without its token, a step
    // that belongs to no tour and a line with an unknown word. tours and read are passed again
    // only because the call needs them.
    for (const char* bad : {"tour\n", "step preset=1\n", "tour t\nstep preset=9\n",
                            "default-speed 2\n", "whatever\n"}) {
        EXPECT_FALSE(vzcamd::PresetTours::parseFileText(bad, tours, read, error)) << bad;
    }
}

}  // namespace
