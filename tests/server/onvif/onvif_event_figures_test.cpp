// The event service's figures, printed for docs/performance.md: messages a
// second carried to one pull point and to sixteen (each PullMessages a
// signed request through the whole service), the heap a subscription holds
// with its queue full, and what the motion events cost: the detector's
// time a frame, and the process's CPU while a motion subscription keeps
// the capture running against the same time without one. Only bounds far
// from the figures are asserted.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/server/onvif/onvif_harness.h"
#include "vzcamd/onvif/motion_detector.h"

namespace {

using namespace onvif_test;
using Clock = std::chrono::steady_clock;

constexpr const char* EVENTS = "http://www.onvif.org/ver10/events/wsdl";

std::string asViewer(const char* operation, const std::string& content = "") {
    return OnvifHarness::envelope(EVENTS, operation, content, "viewer", VIEWER_PASSWORD);
}

std::string pullPoint(OnvifHarness& harness, const std::string& content = "") {
    const auto created =
        harness.postTo("/onvif/event_service", asViewer("CreatePullPointSubscription", content));
    const size_t at = created.body.find("/onvif/pullpoint/");
    EXPECT_NE(at, std::string::npos) << created.body;
    if (at == std::string::npos) return "";
    return created.body.substr(at, created.body.find('<', at) - at);
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// 64 messages on the lock's topic, published on the loop at once.
void publishBatch(OnvifHarness& harness) {
    harness.onLoop([&] {
        for (int i = 0; i < 32; ++i) {
            harness.claim().take(9999);
            harness.claim().release(9999);
        }
    });
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(OnvifEventFigures, MessagesASecondAndMemoryAtAFullQueue) {
    for (int pullPoints : {1, 16}) {
        OnvifHarness harness;
        std::vector<std::string> paths;
        for (int i = 0; i < pullPoints; ++i) paths.push_back(pullPoint(harness));
        size_t delivered = 0;
        int batches = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::milliseconds(1000)) {
            publishBatch(harness);
            ++batches;
            for (const std::string& path : paths) {
                delivered += count(harness
                                       .postTo(path, asViewer("PullMessages",
                                                              "<Timeout>PT0S</Timeout>"
                                                              "<MessageLimit>100</MessageLimit>"))
                                       .body,
                                   "<wsnt:NotificationMessage>");
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(delivered, static_cast<size_t>(batches) * 64 * paths.size()) << "none lost";
        std::printf(
            "figure: %d pull point(s): %.0f messages/s delivered in all, %.0f/s each, "
            "%.0f published/s\n",
            pullPoints, delivered / seconds, delivered / seconds / pullPoints,
            batches * 64 / seconds);
    }

    // The heap sixteen subscriptions hold with their queues full, beyond
    // sixteen with empty queues.
    OnvifHarness harness;
    std::vector<std::string> paths;
    for (int i = 0; i < 16; ++i) paths.push_back(pullPoint(harness));
    harness.onLoop([] {});
    const size_t empty = mallinfo2().uordblks;
    publishBatch(harness);
    harness.onLoop([] {});
    const size_t full = mallinfo2().uordblks;
    std::printf("figure: heap per subscription with its 64 messages queued: %.1f KiB\n",
                (static_cast<double>(full) - static_cast<double>(empty)) / 16 / 1024);
}

TEST(OnvifEventFigures, WhatTheMotionEventsCost) {
    std::vector<uint8_t> frames[2];
    for (int f = 0; f < 2; ++f) {
        frames[f].assign(640 * 480 * 3, 0);
        for (size_t i = 0; i < frames[f].size(); ++i)
            frames[f][i] = static_cast<uint8_t>(i * 7 + f);
    }
    vzcamd::onvif::MotionDetector detector;
    const int rounds = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        detector.feed(frames[i % 2].data(), 640, 480, 640 * 3, Clock::now());
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::printf("figure: motion detector, 640x480: %.1f us a frame (%.3f %% of a core at 5/s)\n",
                us / rounds, us / rounds * 5 / 1e4);
    EXPECT_LT(us / rounds, 20000.0);

    // The process's CPU over a second, with and without a motion
    // subscription (the simulated camera's view, at the video's 15/s).
    for (bool motion : {false, true}) {
        HarnessOptions options;
        options.motion = true;
        OnvifHarness harness(options);
        const std::string path =
            pullPoint(harness, motion ? ""
                                      : "<Filter><wsnt:TopicExpression "
                                        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                                        "xmlns:tns1=\"http://www.onvif.org/ver10/topics\" "
                                        "Dialect=\"http://www.onvif.org/ver10/tev/"
                                        "topicExpression/ConcreteSet\">"
                                        "tns1:PTZController/MoveStatus"
                                        "</wsnt:TopicExpression></Filter>");
        ASSERT_FALSE(path.empty());
        const double cpuBefore = cpuSeconds();
        const uint64_t framesBefore = harness.framesDelivered();
        const auto from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        std::printf("figure: %s: %.2f %% of a core, %llu frames captured\n",
                    motion ? "a motion subscription" : "a subscription without motion topics",
                    (cpuSeconds() - cpuBefore) / wall * 100,
                    static_cast<unsigned long long>(harness.framesDelivered() - framesBefore));
    }
}

}  // namespace
