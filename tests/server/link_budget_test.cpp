// vzcamd's readings of a camera on a slow link: a simulated VISCA head on a
// real pseudo-terminal at 9600 baud (each reply waits the line time of its
// bytes), whose transcript shows every packet. With no client the server
// asks the camera nothing; with a client asking for status without pause,
// the readings leave at least three quarters of the link's time free.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/server/server_process.h"
#include "tests/support/pty_visca_head.h"

namespace {

using namespace vzcamd_test;

using Clock = std::chrono::steady_clock;
constexpr int BAUD = 9600;

size_t hostPackets(vz::test_support::PtyViscaHead& head) {
    return head.transcript().hostPacketsFrom(0).size();
}

// The link's busy fraction over [from, to]: the line time of every packet
// each way that passed in it, over its length.
double busyFraction(vz::test_support::PtyViscaHead& head, Clock::time_point from,
                    Clock::time_point to) {
    std::chrono::microseconds busy{0};
    for (const vz::sim::TranscriptEntry& e : head.transcript().entries()) {
        if (e.at >= from && e.at <= to) busy += vz::sim::lineTime(e.bytes.size(), BAUD);
    }
    return std::chrono::duration<double>(busy).count() /
           std::chrono::duration<double>(to - from).count();
}

TEST(LinkBudget, WithNoClientTheServerAsksTheCameraNothing) {
    vz::test_support::PtyViscaHead head;
    ASSERT_TRUE(head.ready());
    ServerProcess server({"--camera", head.setting()});
    ASSERT_TRUE(server.started()) << server.log();
    // The open's own questions are over once the server listens.
    const size_t afterOpen = hostPackets(head);
    ASSERT_GT(afterOpen, 0u);
    std::this_thread::sleep_for(2500ms);  // the window watched, not a synchronisation
    EXPECT_EQ(hostPackets(head), afterOpen);
}

TEST(LinkBudget, AClientAskingWithoutPauseLeavesThreeQuartersOfTheLinkFree) {
    vz::test_support::PtyViscaHead head;
    ASSERT_TRUE(head.ready());
    ServerProcess server({"--camera", head.setting()});
    ASSERT_TRUE(server.started()) << server.log();
    RawClient client(server.port());
    ASSERT_TRUE(client.sendHello());
    std::vector<uint8_t> status;
    // The first readings find the link's speed; the window follows them.
    const auto settled = Clock::now() + 500ms;
    while (Clock::now() < settled) ASSERT_TRUE(client.queryStatus(status));
    const size_t before = hostPackets(head);
    const auto from = Clock::now();
    const auto to = from + 2s;
    int statuses = 0;
    while (Clock::now() < to) {
        ASSERT_TRUE(client.queryStatus(status));
        ++statuses;
    }
    EXPECT_GT(hostPackets(head), before) << "the camera was not read while a client asked";
    EXPECT_LE(busyFraction(head, from, to), 0.25) << statuses << " statuses";
}

}  // namespace
