// vzcamd in front of heads that are slow or answer badly, with a backlog of
// commands: every status is still answered promptly from the latest reading,
// the backlog stays bounded, and SIGTERM ends the server within 2 s, a stop
// asked before it still reaching the head. The slow heads are timed
// simulated heads on real pseudo-terminals (400 ms per answer), VISCA and
// Pelco-D; the others the built-in simulated heads that answer "buffer
// full" or lose VISCA-over-IP replies.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "protocol/control_commands.h"
#include "protocol/wire_format.h"
#include "tests/server/server_process.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_pelco_head.h"
#include "tests/support/pty_visca_head.h"

namespace vzcamd_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace vz::wire;

constexpr int SLOW_MS = 400;

enum class HeadKind { viscaSlow, pelcoSlow, viscaBufferFull, viscaIpLostReply };

// One head and the --camera that reaches it; a pty head records the line.
struct SlowHead {
    explicit SlowHead(HeadKind kind) {
        switch (kind) {
            case HeadKind::viscaSlow:
                visca = std::make_unique<vz::test_support::PtyViscaHead>();
                camera = visca->setting();
                break;
            case HeadKind::pelcoSlow:
                pelco = std::make_unique<vz::test_support::PtyPelcoHead>();
                camera = pelco->setting();
                break;
            case HeadKind::viscaBufferFull:
                camera = "sim:visca,buffer-full";
                break;
            case HeadKind::viscaIpLostReply:
                camera = "sim:visca-ip,lost-reply";
                break;
        }
    }
    // From now on each answer of a pty head comes SLOW_MS late.
    void slowDown() {
        vz::sim::SimFaults faults;
        faults.slowMs = SLOW_MS;
        if (visca) visca->camera().setFaults(faults);
        if (pelco) pelco->camera().setFaults(faults);
    }
    vz::sim::HeadTranscript* transcript() {
        if (visca) return &visca->transcript();
        if (pelco) return &pelco->transcript();
        return nullptr;
    }
    // A pan-tilt stop in the head's dialect.
    bool isStop(const std::string& bytes) const {
        if (visca) {
            // 8x 01 06 01 VV WW 03 03 FF
            return bytes.size() == 9 && bytes[1] == 0x01 && bytes[2] == 0x06 && bytes[3] == 0x01 &&
                   bytes[6] == 0x03 && bytes[7] == 0x03;
        }
        // FF AA 00 00 00 00 SUM
        return bytes.size() == 7 && static_cast<uint8_t>(bytes[0]) == 0xFF && bytes[2] == 0 &&
               bytes[3] == 0 && bytes[4] == 0 && bytes[5] == 0;
    }

    std::unique_ptr<vz::test_support::PtyViscaHead> visca;
    std::unique_ptr<vz::test_support::PtyPelcoHead> pelco;
    std::string camera;
};

struct HeadCase {
    const char* name;
    HeadKind kind;
};

// Thirty commands at once: moves to ever other targets between control
// codes that each take the head an exchange.
void sendBacklog(RawClient& commander) {
    for (int i = 0; i < 30; ++i) {
        if (i % 3 == 0) {
            ASSERT_TRUE(commander.sendCommand(RCODE_SETPOSITION, static_cast<int16_t>(100 + 20 * i),
                                              static_cast<int16_t>(10 * (i % 7)), 0));
        } else {
            ASSERT_TRUE(commander.sendCommand(i % 2 ? RCODE_FOCUSNEAR : RCODE_FOCUSFAR));
        }
    }
}

class SlowCamera : public ::testing::TestWithParam<HeadCase> {};

TEST_P(SlowCamera, StatusesAreAnsweredPromptlyWhateverIsQueued) {
    SlowHead head(GetParam().kind);
    ASSERT_FALSE(head.camera.empty());
    ServerProcess server({"--camera", head.camera});
    ASSERT_TRUE(server.started()) << server.log();
    RawClient poller(server.port());
    ASSERT_TRUE(poller.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(poller.queryStatus(reply)) << server.log();
    head.slowDown();

    RawClient commander(server.port());
    ASSERT_TRUE(commander.sendHello());
    sendBacklog(commander);
    // The commander's own status, behind its thirty commands, and the
    // other client's, each within a bound far below the backlog's length.
    Clock::duration slowest{};
    for (int i = 0; i < 6; ++i) {
        RawClient& asker = i % 2 ? poller : commander;
        const auto asked = Clock::now();
        ASSERT_TRUE(asker.queryStatus(reply, 5s)) << "status " << i << "\n" << server.log();
        slowest = std::max(slowest, Clock::now() - asked);
    }
    EXPECT_LT(slowest, 1500ms) << server.log();
    EXPECT_TRUE(server.waitForLog("commands wait for the camera already", 2s) ||
                GetParam().kind == HeadKind::viscaBufferFull ||
                GetParam().kind == HeadKind::viscaIpLostReply)
        << "the backlog was not bounded\n"
        << server.log();
}

TEST_P(SlowCamera, SigtermEndsTheServerWithinTwoSecondsAfterTheStop) {
    SlowHead head(GetParam().kind);
    ServerProcess server({"--camera", head.camera});
    ASSERT_TRUE(server.started()) << server.log();
    RawClient commander(server.port());
    ASSERT_TRUE(commander.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(commander.queryStatus(reply)) << server.log();
    head.slowDown();
    ASSERT_TRUE(commander.sendCommand(RCODE_PANRIGHT));
    sendBacklog(commander);
    const size_t mark = head.transcript() ? head.transcript()->size() : 0;
    ASSERT_TRUE(commander.sendCommand(RCODE_STOP));
    // The stop is on its way when the signal comes.
    ASSERT_TRUE(commander.queryStatus(reply, 5s)) << server.log();
    const auto signalled = Clock::now();
    EXPECT_EQ(server.stop(SIGTERM, 5s), 0) << server.log();
    EXPECT_LT(Clock::now() - signalled, 2s) << server.log();
    if (vz::sim::HeadTranscript* transcript = head.transcript()) {
        bool stopped = false;
        for (const auto& entry : transcript->hostPacketsFrom(mark)) {
            stopped = stopped || head.isStop(entry.bytes);
        }
        EXPECT_TRUE(stopped) << "no stop reached the head\n" << server.log();
    }
}

// Thirty moves in a row on the slow head: none is refused for the bound,
// since each replaces the one queued before it, and the head ends at the
// last target.
TEST(SlowCameraMoves, MovesInARowAreCoalescedIntoTheLastTarget) {
    SlowHead head(HeadKind::viscaSlow);
    ServerProcess server({"--camera", head.camera});
    ASSERT_TRUE(server.started()) << server.log();
    RawClient commander(server.port());
    ASSERT_TRUE(commander.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(commander.queryStatus(reply)) << server.log();
    head.slowDown();
    constexpr int16_t LAST_PAN = 700, LAST_TILT = 50;
    for (int i = 29; i >= 0; --i) {
        ASSERT_TRUE(commander.sendCommand(RCODE_SETPOSITION,
                                          static_cast<int16_t>(LAST_PAN - 10 * i),
                                          static_cast<int16_t>(LAST_TILT - i), 0));
    }
    ASSERT_TRUE(commander.queryStatus(reply, 5s)) << server.log();
    EXPECT_TRUE(vz::test_support::eventually(
        [&] {
            const vz::sim::SimPose pose = head.visca->camera().pose();
            return pose.pan == LAST_PAN && pose.tilt == LAST_TILT;
        },
        20s, 100ms))
        << "pan " << head.visca->camera().pose().pan << " tilt " << head.visca->camera().pose().tilt
        << "\n"
        << server.log();
    EXPECT_EQ(server.log().find("refused"), std::string::npos) << server.log();
}

INSTANTIATE_TEST_SUITE_P(
    Heads, SlowCamera,
    ::testing::Values(HeadCase{"ViscaSlow", HeadKind::viscaSlow},
                      HeadCase{"PelcoSlow", HeadKind::pelcoSlow},
                      HeadCase{"ViscaBufferFull", HeadKind::viscaBufferFull},
                      HeadCase{"ViscaIpLostReply", HeadKind::viscaIpLostReply}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vzcamd_test
