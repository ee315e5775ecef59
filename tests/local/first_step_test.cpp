// The camera service's moves that send their first step at once: an
// absolute move and a preset recall reach a timed head on a real
// pseudo-terminal (VISCA and Pelco-D) well within the motion timer's period,
// and a stop given right after is still the last thing of the move on the
// line. Read from the head's transcript of packets with their times.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "local/service/camera_service.h"
#include "platform/timer.h"
#include "sim/head_transcript.h"
#include "sim/sim_camera.h"
#include "tests/support/either_head.h"
#include "tests/support/eventually.h"
#include "tests/support/head_packets.h"
#include "tests/support/pty_pelco_head.h"
#include "tests/support/pty_visca_head.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vz::service::CameraConfig;
using vz::service::LocalCamera;
using vz::sim::TranscriptEntry;

using vz::test_support::Dialect;
enum class Move { Position, Preset };

struct Case {
    Dialect dialect;
    Move move;
};

using Head = vz::test_support::EitherHead;

class FirstStepTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        setenv("VZCAM_PROFILE_DIR", profileDir_.path().c_str(), 1);
        setenv("VZCAM_VIDEO", "none", 1);
    }
    void TearDown() override {
        unsetenv("VZCAM_VIDEO");
        vz::platform::stopAllTimers();
    }

    vz::test_support::TempDir profileDir_;
};

// Two moves far apart, each stopped right after its first step: the step
// reaches the head within 100 ms of the call (the motion timer's first tick
// would come 200 ms after it), and after the stop nothing of the move
// follows over more than two of the timer's periods.
TEST_P(FirstStepTest, ReachesTheHeadAtOnceAndAStopStillEndsIt) {
    Head head(GetParam().dialect);
    ASSERT_TRUE(head.ready());
    LocalCamera camera(CameraConfig{head.setting(), "none", "FIRST.INI", "Head"});
    ASSERT_EQ(camera.open(), VZERR_OK);
    ASSERT_TRUE(camera.holdsCamera());
    const CameraPosition targets[] = {{1100, 450, 30}, {200, 100, 0}};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(
            camera.setPreset(CameraPreset{targets[i].pan, targets[i].tilt, targets[i].zoom, "goal"},
                             static_cast<int16_t>(i)),
            VZERR_OK);
    }
    camera.read();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("move " + std::to_string(i));
        const size_t mark = head.transcript().size();
        const auto asked = Clock::now();
        const int16_t result = GetParam().move == Move::Position
                                   ? camera.setPositionNow(targets[i])
                                   : camera.movePresetNow(static_cast<int16_t>(i));
        ASSERT_EQ(result, VZERR_OK);
        const auto step = head.first(mark, [&](const std::string& p) { return head.moves(p); });
        ASSERT_TRUE(step.has_value()) << "the move never reached the head";
        EXPECT_LT(step->at - asked, 100ms)
            << "first step after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(step->at - asked).count()
            << " ms";

        const size_t beforeStop = head.transcript().size();
        ASSERT_EQ(camera.control(VZCTRL_STOP), VZERR_OK);
        const auto stop =
            head.first(beforeStop, [&](const std::string& p) { return head.stops(p); });
        ASSERT_TRUE(stop.has_value()) << "no stop on the line";
        std::this_thread::sleep_for(500ms);
        for (const TranscriptEntry& e : head.transcript().hostPacketsFrom(beforeStop)) {
            EXPECT_FALSE(e.at > stop->at && head.moves(e.bytes)) << "moved after the stop";
        }
        // The status tells a head at rest by a position unchanged since the
        // last reading; vzcamd's camera thread reads at its poll interval,
        // and so does the test before the next move.
        camera.read();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, FirstStepTest,
    ::testing::Values(Case{Dialect::Visca, Move::Position}, Case{Dialect::Visca, Move::Preset},
                      Case{Dialect::PelcoD, Move::Position}, Case{Dialect::PelcoD, Move::Preset}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(info.param.dialect == Dialect::Visca ? "Visca" : "PelcoD") +
               (info.param.move == Move::Position ? "Position" : "Preset");
    });

}  // namespace
