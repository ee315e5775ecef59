// The event service's pull points on the simulated camera: the topic set,
// the properties at a synchronization point, a move begun and ended, a
// preset reached and the control lock as messages, and the bounds of the
// subscriptions. Every answer is validated against ONVIF's schemas.
#include <gtest/gtest.h>

#include <thread>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "tests/support/eventually.h"

namespace {

using namespace onvif_test;

constexpr const char* EVENTS = "http://www.onvif.org/ver10/events/wsdl";
constexpr const char* WSNT = "http://docs.oasis-open.org/wsn/b-2";
constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";

std::string asViewer(const char* ns, const char* operation, const std::string& content = "") {
    return OnvifHarness::envelope(ns, operation, content, "viewer", VIEWER_PASSWORD);
}

std::string asOperator(const char* operation, const std::string& content) {
    return OnvifHarness::envelope(PTZ, operation, "<ProfileToken>prof0</ProfileToken>" + content,
                                  "op", OPERATOR_PASSWORD);
}

// Posts and checks the answer against the schemas.
vzcamd::http::HttpResponse valid(OnvifHarness& harness, const std::string& path,
                                 const std::string& body) {
    auto answer = harness.postTo(path, body);
    EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
    return answer;
}

// The pull point's path from a CreatePullPointSubscription answer.
std::string pullPoint(OnvifHarness& harness, const std::string& lifetime = "") {
    const auto created = valid(harness, "/onvif/event_service",
                               asViewer(EVENTS, "CreatePullPointSubscription",
                                        lifetime.empty() ? ""
                                                         : "<InitialTerminationTime>" + lifetime +
                                                               "</InitialTerminationTime>"));
    EXPECT_EQ(created.status, 200u) << created.body;
    const size_t at = created.body.find("http://127.0.0.1:8080/onvif/pullpoint/");
    if (at == std::string::npos) return "";
    const size_t start = at + std::string("http://127.0.0.1:8080").size();
    return created.body.substr(start, created.body.find('<', start) - start);
}

std::string pull(OnvifHarness& harness, const std::string& path, const char* timeout = "PT2S",
                 int limit = 100) {
    const auto answer =
        valid(harness, path,
              asViewer(EVENTS, "PullMessages",
                       std::string("<Timeout>") + timeout + "</Timeout><MessageLimit>" +
                           std::to_string(limit) + "</MessageLimit>"));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.body;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Pulls, bounded in count, until a message holds the text; what was pulled.
bool pullsUntil(OnvifHarness& harness, const std::string& path, const std::string& text,
                std::string& seen) {
    for (int i = 0; i < 20; ++i) {
        seen += pull(harness, path);
        if (seen.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(OnvifEvents, CapabilitiesAndTopicSetAreListedAndValid) {
    OnvifHarness harness;
    const auto capabilities = valid(harness, "/onvif/event_service",
                                    OnvifHarness::envelope(EVENTS, "GetServiceCapabilities", ""));
    EXPECT_NE(capabilities.body.find("WSPullPointSupport=\"true\""), std::string::npos);
    const auto properties =
        valid(harness, "/onvif/event_service", asViewer(EVENTS, "GetEventProperties"));
    for (const char* topic :
         {"<vzcam:CameraLink wstop:topic=\"true\">", "<MoveStatus wstop:topic=\"true\">",
          "<Reached wstop:topic=\"true\">", "<vzcam:ControlLock wstop:topic=\"true\">"}) {
        EXPECT_NE(properties.body.find(topic), std::string::npos) << topic;
    }
    const auto all =
        valid(harness, "/onvif/device_service",
              OnvifHarness::envelope("http://www.onvif.org/ver10/device/wsdl", "GetCapabilities",
                                     "<Category>Events</Category>"));
    EXPECT_NE(all.body.find("<tt:XAddr>http://127.0.0.1:8080/onvif/event_service</tt:XAddr>"),
              std::string::npos)
        << all.body;
    const auto services =
        valid(harness, "/onvif/device_service",
              OnvifHarness::envelope("http://www.onvif.org/ver10/device/wsdl", "GetServices",
                                     "<IncludeCapability>true</IncludeCapability>"));
    EXPECT_NE(services.body.find(EVENTS), std::string::npos);
}

TEST(OnvifEvents, SynchronizationPointMovesPresetsAndTheLock) {
    OnvifHarness harness;
    const std::string path = pullPoint(harness);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(count(pull(harness, path, "PT0S"), "<wsnt:NotificationMessage>"), 0u);

    valid(harness, path, asViewer(EVENTS, "SetSynchronizationPoint"));
    const std::string initial = pull(harness, path, "PT0S");
    EXPECT_EQ(count(initial, "PropertyOperation=\"Initialized\""), 3u) << initial;
    EXPECT_NE(initial.find("<tt:SimpleItem Name=\"Connected\" Value=\"true\"/>"),
              std::string::npos);

    // A move: begun, then ended. To a corner, so that it lasts long enough
    // for the readings, from which the move's state is told, to see it
    // under way however late they come (a sanitizer build's are).
    ASSERT_EQ(harness
                  .post(asOperator("AbsoluteMove",
                                   "<Position><tt:PanTilt x=\"-1\" y=\"-1\"/></Position>"))
                  .status,
              200u);
    std::string seen;
    EXPECT_TRUE(pullsUntil(harness, path, "Name=\"PanTilt\" Value=\"MOVING\"", seen)) << seen;
    EXPECT_TRUE(pullsUntil(harness, path, "Name=\"PanTilt\" Value=\"IDLE\"", seen)) << seen;

    // A preset stored here, the camera sent away, the preset recalled.
    ASSERT_EQ(harness.post(asOperator("SetPreset", "<PresetName>door</PresetName>")).status, 200u);
    ASSERT_EQ(harness.post(asOperator("GotoHomePosition", "")).status, 200u);
    seen.clear();
    ASSERT_TRUE(pullsUntil(harness, path, "Name=\"PanTilt\" Value=\"IDLE\"", seen)) << seen;
    ASSERT_EQ(harness.post(asOperator("GotoPreset", "<PresetToken>1</PresetToken>")).status, 200u);
    seen.clear();
    EXPECT_TRUE(pullsUntil(harness, path, "tns1:PTZController/PTZPresets/Reached", seen)) << seen;
    EXPECT_NE(seen.find("<tt:SimpleItem Name=\"PresetToken\" Value=\"1\"/>"), std::string::npos);

    // The lock, taken and released by another front end's client.
    harness.onLoop([&] { harness.claim().take(9999); });
    harness.onLoop([&] { harness.claim().release(9999); });
    seen.clear();
    EXPECT_TRUE(pullsUntil(harness, path, "Name=\"Held\" Value=\"false\"", seen)) << seen;
    EXPECT_NE(seen.find("Name=\"Held\" Value=\"true\""), std::string::npos) << seen;
}

TEST(OnvifEvents, SubscriptionsAreBounded) {
    OnvifHarness harness;
    std::vector<std::string> paths;
    for (int i = 0; i < 16; ++i) paths.push_back(pullPoint(harness));
    const auto refused =
        harness.postTo("/onvif/event_service", asViewer(EVENTS, "CreatePullPointSubscription"));
    EXPECT_EQ(answerName(refused.body), "Fault ter:Action") << refused.body;

    // The queue keeps the latest 64.
    for (int i = 0; i < 50; ++i) {
        harness.onLoop([&] { harness.claim().take(9999); });
        harness.onLoop([&] { harness.claim().release(9999); });
    }
    EXPECT_EQ(count(pull(harness, paths[0], "PT0S", 100), "<wsnt:NotificationMessage>"), 64u);
    EXPECT_EQ(count(pull(harness, paths[0], "PT0S", 100), "<wsnt:NotificationMessage>"), 0u);

    // Renewed, ended, and then gone.
    const auto renewed = valid(harness, paths[1],
                               asViewer(WSNT, "Renew", "<TerminationTime>PT10M</TerminationTime>"));
    EXPECT_EQ(renewed.status, 200u) << renewed.body;
    valid(harness, paths[1], asViewer(WSNT, "Unsubscribe"));
    const auto gone = harness.postTo(
        paths[1],
        asViewer(EVENTS, "PullMessages", "<Timeout>PT1S</Timeout><MessageLimit>1</MessageLimit>"));
    EXPECT_EQ(answerName(gone.body), "Fault ter:InvalidArgVal ter:ResourceUnknown") << gone.body;
    const std::string again = pullPoint(harness);
    EXPECT_FALSE(again.empty());

    // A past termination time is refused; a short lifetime runs out.
    const auto past = harness.postTo(
        "/onvif/event_service",
        asViewer(EVENTS, "CreatePullPointSubscription",
                 "<InitialTerminationTime>2001-01-01T00:00:00Z</InitialTerminationTime>"));
    EXPECT_EQ(answerName(past.body), "Fault ter:InvalidArgVal") << past.body;
    valid(harness, paths[2], asViewer(WSNT, "Renew", "<TerminationTime>PT1S</TerminationTime>"));
    std::this_thread::sleep_for(1500ms);
    const auto expired = harness.postTo(
        paths[2],
        asViewer(EVENTS, "PullMessages", "<Timeout>PT0S</Timeout><MessageLimit>1</MessageLimit>"));
    EXPECT_EQ(answerName(expired.body), "Fault ter:InvalidArgVal ter:ResourceUnknown");
}

TEST(OnvifEvents, AWaitingPullIsAnsweredByTheNextMessage) {
    OnvifHarness harness;
    const std::string path = pullPoint(harness);
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        harness.onLoop([&] { harness.claim().take(4242); });
    });
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = pull(harness, path, "PT10S", 10);
    later.join();
    EXPECT_NE(answer.find("Name=\"Held\" Value=\"true\""), std::string::npos) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    // Event operations need a user.
    EXPECT_EQ(harness.postTo(path, OnvifHarness::envelope(EVENTS, "PullMessages", "")).status,
              401u);
}

}  // namespace
