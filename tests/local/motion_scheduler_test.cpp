// The motion scheduler: what each tick sends for a given camera status, when
// the timer starts and stops, and how a new request replaces the old one.
// Ticks are delivered by calling the timer callback directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/vzcam.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/library_lock.h"
#include "tests/local/scripted_devices.h"

namespace vztest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test starts with one open COM1 handle and an empty call record, because SetUp takes away
// the calls the open made. The timer is scripted too, so nothing moves until a test calls tick().
// The expected lists therefore hold the complete traffic since the last take(), status reads
// included.
class MotionSchedulerTest : public LocalBackEndTest {
  protected:
    void SetUp() override {
        LocalBackEndTest::SetUp();
        handle = open("COM1");
        ASSERT_EQ(lastResult, VZERR_OK);
        script().take();
    }
    // A request in device units, straight to the local form.
    int16_t request(int16_t pan, int16_t tilt, int16_t zoom) {
        // This bypasses the exported call, and with it the shift from caller to device units: pan
        // 100 goes out as 100 here, while VZSETCAMERAPOS turns pan 1 into 651. An axis given as -1
        // has no target.
        vz::platform::LibraryCall call;
        CameraPosition p{pan, tilt, zoom};
        return vz::localSetPosition(vz::slotTable[handle], &p);
    }
    int16_t handle = -1;
};

// Pan and zoom share the first tick and tilt waits for the second. The tick that sends the last
// target also kills the timer, so a full request takes two ticks and leaves the id at 0.
TEST_F(MotionSchedulerTest, FullRequestPanAndZoomFirstTickThenTiltAndKill) {
    ASSERT_EQ(request(100, 200, 50), VZERR_OK);
    EXPECT_THAT(script().take(), ElementsAre("SetTimer 200"));
    EXPECT_EQ(script().timerCallback, &TIMERPROC);
    EXPECT_EQ(vz::motionTimerId, 41);
    tick();
    EXPECT_THAT(script().take(),
                ElementsAre("VCC1GETSTATUS", "VCC1SETPANPOS 100", "VCC1SETZOOMPOS 50"));
    tick();
    EXPECT_THAT(script().take(),
                ElementsAre("VCC1GETSTATUS", "VCC1SETTILTPOS 200", "KillTimer 41"));
    EXPECT_EQ(vz::motionTimerId, 0);
    // The next request starts a new timer.
    script().nextTimerId = 42;
    ASSERT_EQ(request(1, 2, 3), VZERR_OK);
    EXPECT_THAT(script().take(), ElementsAre("SetTimer 200"));
    EXPECT_EQ(vz::motionTimerId, 42);
}

// VzHandleState shows a target the timer still holds, on every local
// handle, and nothing once the last one has gone out or when no timer runs
// to send it.
TEST_F(MotionSchedulerTest, MovePendingWhileTheTimerHoldsATarget) {
    // The pending targets belong to the one local camera and not to a handle, so a second handle
    // that requested nothing reports the move as well.
    const int16_t other = open("COM1");
    script().take();
    const auto pending = [](int16_t h) { return (VzHandleState(h) & VZSTATE_MOVE_PENDING) != 0; };
    EXPECT_FALSE(pending(handle)) << "the zero targets at load are not held";
    ASSERT_EQ(request(100, 200, 50), VZERR_OK);
    EXPECT_TRUE(pending(handle));
    EXPECT_TRUE(pending(other));
    tick();
    EXPECT_THAT(script().take(), ElementsAre("SetTimer 200", "VCC1GETSTATUS", "VCC1SETPANPOS 100",
                                             "VCC1SETZOOMPOS 50"));
    EXPECT_TRUE(pending(handle)) << "the tilt is still held";
    tick();
    EXPECT_THAT(script().take(),
                ElementsAre("VCC1GETSTATUS", "VCC1SETTILTPOS 200", "KillTimer 41"));
    EXPECT_FALSE(pending(handle));
    EXPECT_FALSE(pending(other));

    // The targets are stored even though SetTimer fails, so a stored target alone does not count
    // as pending: the state also looks at whether a timer runs.
    script().setTimerFails = true;
    ASSERT_EQ(request(1, 2, 3), VZERR_OK);
    EXPECT_FALSE(pending(handle)) << "no timer runs to send it";
}

// With pan and tilt at -1 a single tick finishes each request. The -2 case shows that only -1
// stands for no target; other negative values are sent like any zoom.
TEST_F(MotionSchedulerTest, ZoomValuesSent) {
    struct Case {
        int16_t target, sent;
    };
    // 128 goes out as it is: each dialect maps it onto the end of its head's
    // range (the line protocol's camera, which takes no 128, sends 127).
    for (const Case c :
         {Case{128, 128}, Case{127, 127}, Case{129, 129}, Case{0, 0}, Case{-2, -2}}) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(request(-1, -1, c.target), VZERR_OK);
        tick();
        EXPECT_THAT(script().take(),
                    ElementsAre("SetTimer 200", "VCC1GETSTATUS",
                                "VCC1SETZOOMPOS " + std::to_string(c.sent), "KillTimer 41"));
    }
}

// Each tick reads one status from the queue, and the expected calls are listed tick by tick. A
// held axis keeps its target and the timer keeps running, so runningAfter is true where a target
// is still waiting after the last listed tick.
TEST_F(MotionSchedulerTest, StatusBitsHoldBackTheirAxes) {
    struct Case {
        const char* what;
        std::deque<int16_t> statuses;
        CameraPosition target;
        std::vector<std::vector<std::string>> tickCalls;
        bool runningAfter;
    };
    // 0x757F has every bit set except 0x0080, 0x0200 and 0x0800, which hold axes, and the sign bit
    // 0x8000. The answer -1 has all of the holding bits set, yet it is not treated as a busy
    // camera: it drops the targets and ends the timer.
    const Case cases[] = {
        {"zoom waits for 0x0080 to clear",
         {0x0080, 0},
         {-1, -1, 40},
         {{"VCC1GETSTATUS"}, {"VCC1GETSTATUS", "VCC1SETZOOMPOS 40", "KillTimer 41"}},
         false},
        {"0x0200 holds pan and tilt",
         {0x0200, 0x0200, 0x0200},
         {10, 20, 30},
         {{"VCC1GETSTATUS", "VCC1SETZOOMPOS 30"}, {"VCC1GETSTATUS"}, {"VCC1GETSTATUS"}},
         true},
        {"0x0800 holds pan and tilt",
         {0x0800, 0x0800},
         {10, 20, -1},
         {{"VCC1GETSTATUS"}, {"VCC1GETSTATUS"}},
         true},
        {"0x0080 holds zoom only",
         {0x0080, 0x0080, 0x0080},
         {10, 20, 30},
         {{"VCC1GETSTATUS", "VCC1SETPANPOS 10"},
          {"VCC1GETSTATUS", "VCC1SETTILTPOS 20"},
          {"VCC1GETSTATUS"}},
         true},
        {"other bits are ignored",
         {0x757F},
         {10, -1, 30},
         {{"VCC1GETSTATUS", "VCC1SETPANPOS 10", "VCC1SETZOOMPOS 30", "KillTimer 41"}},
         false},
        {"a silent camera (0xFFFF) fails the move: nothing is sent when it answers again",
         {-1, 0, 0},
         {10, 20, 30},
         {{"VCC1GETSTATUS", "KillTimer 41"}},
         false},
        {"tilt waits for its own tick after pan",
         {0, 0x0200, 0},
         {10, 20, -1},
         {{"VCC1GETSTATUS", "VCC1SETPANPOS 10"},
          {"VCC1GETSTATUS"},
          {"VCC1GETSTATUS", "VCC1SETTILTPOS 20", "KillTimer 41"}},
         false},
        {"all three -1 still starts the timer; its first tick stops it",
         {},
         {-1, -1, -1},
         {{"VCC1GETSTATUS", "KillTimer 41"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script().statusAnswers = c.statuses;
        ASSERT_EQ(request(c.target.pan, c.target.tilt, c.target.zoom), VZERR_OK);
        EXPECT_THAT(script().take(), ElementsAre("SetTimer 200"));
        for (const auto& expected : c.tickCalls) {
            tick();
            EXPECT_EQ(script().take(), expected);
        }
        EXPECT_EQ(vz::motionTimerId != 0, c.runningAfter);
        // Drain what is left so the next case starts stopped.
        script().statusAnswers.clear();
        // With the queue empty the default status holds nothing back, so two ticks are enough for
        // whatever is left: pan and zoom, then tilt. The timer must be stopped here, or the next
        // case would not see its SetTimer.
        ticks(3);
        ASSERT_EQ(vz::motionTimerId, 0);
        script().take();
    }
}

// A request overwrites all three targets, including those it gives as -1. After (100, 200, -1) and
// one tick, the tilt 200 still waits; (300, -1, 7) then removes it, so 200 is never sent.
TEST_F(MotionSchedulerTest, NewRequestReplacesAllPendingTargets) {
    ASSERT_EQ(request(100, 200, -1), VZERR_OK);
    tick();  // pan 100 sent; tilt 200 pending
    script().take();
    ASSERT_EQ(request(300, -1, 7), VZERR_OK);  // drops the pending tilt
    EXPECT_THAT(script().take(), IsEmpty());   // the running timer takes it
    tick();
    EXPECT_THAT(script().take(), ElementsAre("VCC1GETSTATUS", "VCC1SETPANPOS 300",
                                             "VCC1SETZOOMPOS 7", "KillTimer 41"));
    tick();  // a stray tick after the stop sends nothing more
    EXPECT_THAT(script().take(), ElementsAre("VCC1GETSTATUS"));
}

// The second request finds the timer running and only replaces the values. Nothing of (1, 2, 3)
// goes out, and no second SetTimer is recorded.
TEST_F(MotionSchedulerTest, TwoRequestsWhileStoppedStartOneTimer) {
    ASSERT_EQ(request(1, 2, 3), VZERR_OK);
    ASSERT_EQ(request(4, 5, 6), VZERR_OK);
    EXPECT_THAT(script().take(), ElementsAre("SetTimer 200"));
    ticks(2);
    EXPECT_THAT(script().take(), ElementsAre("VCC1GETSTATUS", "VCC1SETPANPOS 4", "VCC1SETZOOMPOS 6",
                                             "VCC1GETSTATUS", "VCC1SETTILTPOS 5", "KillTimer 41"));
}

// A failed start is not reported to the caller: the request still answers VZERR_OK and its targets
// stay stored. Because the id remains 0, the next request tries SetTimer again, which is why the
// record shows two attempts.
TEST_F(MotionSchedulerTest, FailedSetTimerKeepsTargetsForTheNextRequest) {
    script().setTimerFails = true;
    ASSERT_EQ(request(1, 2, 3), VZERR_OK);
    EXPECT_EQ(vz::motionTimerId, 0);
    EXPECT_EQ(int{vz::localCameraState.pendingTarget.pan}, 1);
    script().setTimerFails = false;
    ASSERT_EQ(request(4, -1, -1), VZERR_OK);
    EXPECT_THAT(script().take(), ElementsAre("SetTimer 200", "SetTimer 200"));
    EXPECT_EQ(vz::motionTimerId, 41);
}

// The handle without a camera gets VZERR_NOCAMERA although another handle holds the lock, so the
// camera check comes before the lock check. The pan target still being 0, and not 1, shows that a
// refused call stored nothing.
TEST_F(MotionSchedulerTest, GuardsLeaveTargetsAndTimerAlone) {
    const int16_t nameless = open(nullptr);
    const int16_t owner = open("COM1");
    script().take();
    ASSERT_EQ(VZLOCK(owner, 1), VZERR_OK);
    CameraPosition p{1, 1, 1};
    EXPECT_EQ(VZSETCAMERAPOS(nameless, &p), VZERR_NOCAMERA);
    EXPECT_EQ(VZMOVEPRESET(nameless, 1), VZERR_NOCAMERA);
    EXPECT_EQ(VZSETCAMERAPOS(handle, &p), VZERR_LOCKED);
    EXPECT_EQ(VZMOVEPRESET(handle, 1), VZERR_LOCKED);
    EXPECT_THAT(script().take(), IsEmpty());
    EXPECT_EQ(vz::motionTimerId, 0);
    EXPECT_EQ(int{vz::localCameraState.pendingTarget.pan}, 0);
}

// The lock is checked when a move is requested, not when it is sent. A tick acts for no particular
// handle, so taking the lock does not cancel a move already accepted.
TEST_F(MotionSchedulerTest, TargetsStoredBeforeTheLockWasTakenAreStillSent) {
    const int16_t owner = open("COM1");
    ASSERT_EQ(request(5, -1, -1), VZERR_OK);
    ASSERT_EQ(VZLOCK(owner, 1), VZERR_OK);
    script().take();
    tick();
    EXPECT_THAT(script().take(), ElementsAre("VCC1GETSTATUS", "VCC1SETPANPOS 5", "KillTimer 41"));
}

TEST_F(MotionSchedulerTest, ExportedCallsEndToEnd) {
    // Caller (1, 1, 40) is device (651, 290, 40).
    CameraPosition p{1, 1, 40};
    ASSERT_EQ(VZSETCAMERAPOS(handle, &p), VZERR_OK);
    // The shift to device units, 1 + 650 = 651 for pan and 1 + 289 = 290 for tilt, is made without
    // changing the caller's structure. Zoom passes through as 40.
    EXPECT_EQ(int{p.pan}, 1);
    ticks(2);
    EXPECT_THAT(script().take(), ElementsAre("SetTimer 200", "VCC1GETSTATUS", "VCC1SETPANPOS 651",
                                             "VCC1SETZOOMPOS 40", "VCC1GETSTATUS",
                                             "VCC1SETTILTPOS 290", "KillTimer 41"));
    // A preset never stored moves to the profile's default, zoom 64.
    ASSERT_EQ(VZMOVEPRESET(handle, 8), VZERR_OK);
    ticks(2);
    EXPECT_THAT(script().take(), ElementsAre("SetTimer 200", "VCC1GETSTATUS", "VCC1SETPANPOS 650",
                                             "VCC1SETZOOMPOS 64", "VCC1GETSTATUS",
                                             "VCC1SETTILTPOS 289", "KillTimer 41"));
    // A stored preset moves to its device values as stored.
    CameraPreset preset{-500, 200, 128, "Far"};
    // Preset values do not follow the shift used for positions: adding 650 and 289 would give 150
    // and 489, but the move sends 0 and 578. Zoom 128 is sent unchanged.
    ASSERT_EQ(VZSETPRESET(handle, &preset, 2), VZERR_OK);
    ASSERT_EQ(VZMOVEPRESET(handle, 2), VZERR_OK);
    ticks(2);
    EXPECT_THAT(script().take(), ElementsAre("SetTimer 200", "VCC1GETSTATUS", "VCC1SETPANPOS 0",
                                             "VCC1SETZOOMPOS 128", "VCC1GETSTATUS",
                                             "VCC1SETTILTPOS 578", "KillTimer 41"));
}

}  // namespace
}  // namespace vztest
