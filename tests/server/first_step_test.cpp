// vzcamd's moves send their first step at once: an absolute move and a
// preset recall given to the server by a camera protocol client reach a
// timed head on a real pseudo-terminal (VISCA and Pelco-D) well within the
// motion timer's period, and a stop given right after is still the last
// thing of the move on the line. Read from the head's transcript of packets
// with their times.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "sim/head_transcript.h"
#include "sim/sim_camera.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"
#include "tests/support/either_head.h"
#include "tests/support/eventually.h"
#include "tests/support/head_packets.h"
#include "tests/support/pty_pelco_head.h"
#include "tests/support/pty_visca_head.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vz::sim::TranscriptEntry;
using vzcamd_test::CameraHandle;
using vzcamd_test::ServerProcess;

using vz::test_support::Dialect;
enum class Move { Position, Preset };

struct Case {
    Dialect dialect;
    Move move;
};

using Head = vz::test_support::EitherHead;

class ServerFirstStepTest : public ::testing::TestWithParam<Case> {};

// Two moves far apart, each stopped right after its first step: the step
// reaches the head within 100 ms of the call (the motion timer's first tick
// would come 200 ms after the server took it), and after the stop nothing
// of the move follows over more than two of the timer's periods.
TEST_P(ServerFirstStepTest, ReachesTheHeadAtOnceAndAStopStillEndsIt) {
    Head head(GetParam().dialect);
    ASSERT_TRUE(head.ready());
    ServerProcess server({"--camera", head.setting()});
    ASSERT_TRUE(server.started()) << server.log();
    CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK) << server.log();
    const int16_t h = camera.handle();
    // Caller units: the far ends of pan, then back near the middle.
    const CameraPosition targets[] = {{600, 200, 30}, {-500, -100, 0}};
    for (int i = 0; i < 2; ++i) {
        CameraPreset preset{targets[i].pan, targets[i].tilt, targets[i].zoom, "goal"};
        ASSERT_EQ(VZSETPRESET(h, &preset, static_cast<int16_t>(i + 1)), VZERR_OK);
    }
    // The server's readings see the head at rest before the first move.
    std::this_thread::sleep_for(300ms);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("move " + std::to_string(i));
        const size_t mark = head.transcript().size();
        const auto asked = Clock::now();
        CameraPosition target = targets[i];
        const int16_t result = GetParam().move == Move::Position
                                   ? VZSETCAMERAPOS(h, &target)
                                   : VZMOVEPRESET(h, static_cast<int16_t>(i + 1));
        ASSERT_EQ(result, VZERR_OK);
        const auto step = head.first(mark, [&](const std::string& p) { return head.moves(p); });
        ASSERT_TRUE(step.has_value()) << "the move never reached the head\n" << server.log();
        EXPECT_LT(step->at - asked, 100ms)
            << "first step after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(step->at - asked).count()
            << " ms";

        const size_t beforeStop = head.transcript().size();
        ASSERT_EQ(VZCONTROL(h, VZCTRL_STOP), VZERR_OK);
        const auto stop =
            head.first(beforeStop, [&](const std::string& p) { return head.stops(p); });
        ASSERT_TRUE(stop.has_value()) << "no stop on the line\n" << server.log();
        std::this_thread::sleep_for(500ms);
        for (const TranscriptEntry& e : head.transcript().hostPacketsFrom(beforeStop)) {
            EXPECT_FALSE(e.at > stop->at && head.moves(e.bytes)) << "moved after the stop";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ServerFirstStepTest,
    ::testing::Values(Case{Dialect::Visca, Move::Position}, Case{Dialect::Visca, Move::Preset},
                      Case{Dialect::PelcoD, Move::Position}, Case{Dialect::PelcoD, Move::Preset}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(info.param.dialect == Dialect::Visca ? "Visca" : "PelcoD") +
               (info.param.move == Move::Position ? "Position" : "Preset");
    });

}  // namespace
