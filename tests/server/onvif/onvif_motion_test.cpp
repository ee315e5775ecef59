// The motion events on the shared capture, in process: the scene is a
// picture file the test rewrites, read again for every frame by a gst:
// capture source, so that it changes while the camera stands still; and
// the simulated camera's own view, which changes only when it moves.
// Every answer is validated against ONVIF's schemas. GStreamer's threads
// keep this out of the thread sanitizer's stage.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace onvif_test;

constexpr const char* EVENTS = "http://www.onvif.org/ver10/events/wsdl";
constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";
constexpr int SCENE_WIDTH = 64;
constexpr int SCENE_HEIGHT = 48;

std::string asViewer(const char* operation, const std::string& content = "") {
    return OnvifHarness::envelope(EVENTS, operation, content, "viewer", VIEWER_PASSWORD);
}

vzcamd::http::HttpResponse valid(OnvifHarness& harness, const std::string& path,
                                 const std::string& body) {
    auto answer = harness.postTo(path, body);
    EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
    return answer;
}

std::string pullPoint(OnvifHarness& harness, const std::string& expression) {
    const auto created =
        valid(harness, "/onvif/event_service",
              asViewer("CreatePullPointSubscription",
                       "<Filter><wsnt:TopicExpression "
                       "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                       "xmlns:tns1=\"http://www.onvif.org/ver10/topics\" "
                       "Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">" +
                           expression + "</wsnt:TopicExpression></Filter>"));
    const size_t at = created.body.find("/onvif/pullpoint/");
    if (at == std::string::npos) return "";
    return created.body.substr(at, created.body.find('<', at) - at);
}

std::string pull(OnvifHarness& harness, const std::string& path, const char* timeout) {
    return valid(harness, path,
                 asViewer("PullMessages", std::string("<Timeout>") + timeout +
                                              "</Timeout><MessageLimit>100</MessageLimit>"))
        .body;
}

bool pullsUntil(OnvifHarness& harness, const std::string& path, const std::string& text,
                std::string& seen, int pulls = 10) {
    for (int i = 0; i < pulls; ++i) {
        seen += pull(harness, path, "PT2S");
        if (seen.find(text) != std::string::npos) return true;
    }
    return false;
}

// Waits, bounded, until the capture has delivered n more frames.
void framesPass(OnvifHarness& harness, uint64_t n) {
    const uint64_t from = harness.framesDelivered();
    EXPECT_TRUE(vz::test_support::eventually([&] { return harness.framesDelivered() >= from + n; },
                                             std::chrono::seconds(20)))
        << "frames stopped at " << harness.framesDelivered();
}

// The scene file: a dark textured picture, with a bright square at the
// column given (none for -1); replaced whole, so that a frame never reads
// half of one.
void drawScene(const std::filesystem::path& file, int squareAt) {
    std::string pixels(static_cast<size_t>(SCENE_WIDTH) * SCENE_HEIGHT, '\0');
    for (int y = 0; y < SCENE_HEIGHT; ++y) {
        for (int x = 0; x < SCENE_WIDTH; ++x) {
            int level = 40 + ((x / 8 + y / 8) % 2) * 30;
            if (squareAt >= 0 && x >= squareAt && x < squareAt + 16 && y >= 16 && y < 32) {
                level = 240;
            }
            pixels[static_cast<size_t>(y) * SCENE_WIDTH + x] = static_cast<char>(level);
        }
    }
    const std::filesystem::path next = file.string() + ".next";
    std::ofstream(next, std::ios::binary) << pixels;
    std::filesystem::rename(next, file);
}

// VZCAM_VIDEO for the harness's camera, as long as it lives.
class VideoSource {
  public:
    explicit VideoSource(const std::string& source) { ::setenv("VZCAM_VIDEO", source.c_str(), 1); }
    ~VideoSource() { ::unsetenv("VZCAM_VIDEO"); }
};

HarnessOptions withMotion() {
    HarnessOptions options;
    options.motion = true;
    return options;
}

TEST(OnvifMotion, TheTopicsAreListedOnlyWithFramesToLookAt) {
    for (bool motion : {true, false}) {
        HarnessOptions options;
        options.motion = motion;
        OnvifHarness harness(options);
        const std::string properties =
            valid(harness, "/onvif/event_service", asViewer("GetEventProperties")).body;
        for (const char* part :
             {"<tns1:VideoSource><MotionAlarm wstop:topic=\"true\">",
              "<tt:SimpleItemDescription Name=\"State\" Type=\"xs:boolean\"/>",
              "<tns1:RuleEngine><CellMotionDetector><Motion wstop:topic=\"true\">",
              "<tt:SimpleItemDescription Name=\"VideoAnalyticsConfigurationToken\" "
              "Type=\"tt:ReferenceToken\"/>",
              "<tt:SimpleItemDescription Name=\"IsMotion\" Type=\"xs:boolean\"/>"}) {
            EXPECT_EQ(properties.find(part) != std::string::npos, motion) << part;
        }
    }
}

TEST(OnvifMotion, AChangedSceneIsAnAlarmUntilItIsStillAgain) {
    vz::test_support::TempDir directory;
    const std::filesystem::path scene = directory.path() / "scene0.gray";
    drawScene(scene, -1);
    VideoSource source("gst:multifilesrc location=" + (directory.path() / "scene%d.gray").string() +
                       " loop=true start-index=0 stop-index=0 ! rawvideoparse format=gray8 "
                       "width=" +
                       std::to_string(SCENE_WIDTH) + " height=" + std::to_string(SCENE_HEIGHT) +
                       " framerate=15/1");
    OnvifHarness harness(withMotion());
    const std::string path =
        pullPoint(harness, "tns1:VideoSource/MotionAlarm|tns1:RuleEngine/CellMotionDetector//.");
    ASSERT_FALSE(path.empty());
    valid(harness, path, asViewer("SetSynchronizationPoint"));
    const std::string initial = pull(harness, path, "PT0S");
    EXPECT_NE(initial.find("PropertyOperation=\"Initialized\"><tt:Source><tt:SimpleItem "
                           "Name=\"VideoSourceToken\" Value=\"vs0\"/></tt:Source><tt:Data>"
                           "<tt:SimpleItem Name=\"State\" Value=\"false\"/>"),
              std::string::npos)
        << initial;
    // The still scene is learnt and is no motion.
    framesPass(harness, 15);
    EXPECT_EQ(pull(harness, path, "PT0S").find("<wsnt:NotificationMessage>"), std::string::npos);

    // A square appears and moves: motion, on both topics.
    for (int at : {8, 24, 40}) {
        drawScene(scene, at);
        framesPass(harness, 5);
    }
    std::string seen;
    ASSERT_TRUE(pullsUntil(harness, path, "Name=\"State\" Value=\"true\"", seen)) << seen;
    seen += pull(harness, path, "PT0S");
    EXPECT_NE(seen.find("<tt:SimpleItem Name=\"IsMotion\" Value=\"true\"/>"), std::string::npos);
    EXPECT_NE(seen.find("<tt:SimpleItem Name=\"Rule\" Value=\"MotionDetector\"/>"),
              std::string::npos);
    // It stays where it stopped: the alarm is over within a few seconds.
    seen.clear();
    EXPECT_TRUE(pullsUntil(harness, path, "Name=\"State\" Value=\"false\"", seen)) << seen;
    seen += pull(harness, path, "PT0S");
    EXPECT_NE(seen.find("Name=\"IsMotion\" Value=\"false\""), std::string::npos);
}

TEST(OnvifMotion, APanIsNoAlarm) {
    VideoSource source("sim");
    OnvifHarness harness(withMotion());
    const std::string path =
        pullPoint(harness, "tns1:VideoSource/MotionAlarm|tns1:PTZController/MoveStatus");
    ASSERT_FALSE(path.empty());
    framesPass(harness, 15);
    // To a corner: a move long enough for the readings to see it moving,
    // also under a sanitizer.
    const auto moved = harness.post(OnvifHarness::envelope(
        PTZ, "AbsoluteMove",
        "<ProfileToken>prof0</ProfileToken><Position><tt:PanTilt x=\"-1\" y=\"-1\"/>"
        "</Position>",
        "op", OPERATOR_PASSWORD));
    ASSERT_EQ(moved.status, 200u) << moved.body;
    std::string seen;
    ASSERT_TRUE(pullsUntil(harness, path, "Name=\"PanTilt\" Value=\"MOVING\"", seen)) << seen;
    ASSERT_TRUE(pullsUntil(harness, path, "Name=\"PanTilt\" Value=\"IDLE\"", seen)) << seen;
    // Past the settle time, the new view learnt: still nothing.
    framesPass(harness, 45);
    seen += pull(harness, path, "PT0S");
    EXPECT_EQ(seen.find("tns1:VideoSource/MotionAlarm"), std::string::npos) << seen;
}

}  // namespace
