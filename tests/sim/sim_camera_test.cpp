// The simulated camera's model, driven on a clock of its own so that motion
// is checked at exact moments.
#include "sim/sim_camera.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vz::sim {
namespace {

using namespace std::chrono_literals;
using Clock = SimCamera::Clock;

// Every moment is an offset from t0 that the test passes in, so a move lasting seconds is checked
// without waiting for it.
class SimCameraModel : public ::testing::Test {
  protected:
    // Must stay declared before camera: members are initialised in this order, and the camera is
    // built with t0.
    Clock::time_point t0 = Clock::now();
    SimCamera camera{SimFaults{}, t0};

    // The dereference needs an answer to be there. A test that expects silence has to call
    // camera.answer() itself.
    int16_t send(const char* line, Clock::duration at) { return *camera.answer(line, t0 + at); }
    SimPose poseAt(Clock::duration at) { return camera.pose(t0 + at); }
    int16_t statusAt(Clock::duration at) { return camera.status(t0 + at); }
};

TEST_F(SimCameraModel, StartsAtHomeAndWantsInit2) {
    EXPECT_EQ(send("GETPANPOS", 0s), SIM_HOME_PAN);
    EXPECT_EQ(send("GETTILTPOS", 0s), SIM_HOME_TILT);
    EXPECT_EQ(send("GETZOOMPOS", 0s), SIM_HOME_ZOOM);
    // Equality shows that this is the only bit set. Positions and PING are answered even before
    // INIT2, which then clears it.
    EXPECT_EQ(send("GETSTATUS", 0s), SIM_STATUS_NEEDS_INIT);
    EXPECT_EQ(send("PING", 0s), 0);
    EXPECT_EQ(send("INIT2", 0s), 0);
    EXPECT_EQ(send("GETSTATUS", 0s), 0);
}

TEST_F(SimCameraModel, AbsolutePanTakesTimeInProportionToDistanceAndSpeed) {
    // Speed 500 crosses the 1300 units in 2 s: 650 units in 1 s.
    send("SETPANPOS 1300", 0s);
    // The head starts at 650 and covers 650 units a second, so half a second adds 325.
    EXPECT_EQ(poseAt(500ms).pan, 650 + 325);
    // Masked because INIT2 was not sent in this test, so the status holds another bit besides the
    // pan one.
    EXPECT_EQ(statusAt(500ms) & SIM_STATUS_PAN_MOVING, SIM_STATUS_PAN_MOVING);
    EXPECT_EQ(poseAt(1001ms).pan, 1300);
    EXPECT_EQ(statusAt(1001ms) & SIM_STATUS_PAN_MOVING, 0);
    // Half the speed, half the distance covered in the same time.
    send("SETPANSPEED 250", 2s);
    send("SETPANPOS 0", 2s);
    // At speed 250 the head covers 325 units a second, 162.5 in the half second. The pose is in
    // whole units, and 1137.5 is expected as 1138.
    EXPECT_EQ(poseAt(2500ms).pan, 1300 - 162);
}

TEST_F(SimCameraModel, TiltAndZoomSetTheirOwnBits) {
    // With the wish for INIT2 cleared, the whole status can be compared below, which also proves
    // that the pan bit stays off.
    send("INIT2", 0s);
    send("SETTILTPOS 0", 0s);
    send("SETZOOMPOS 128", 0s);
    EXPECT_EQ(statusAt(100ms), SIM_STATUS_TILT_MOVING | SIM_STATUS_ZOOM_MOVING);
    EXPECT_LT(poseAt(100ms).tilt, SIM_HOME_TILT);
    EXPECT_GT(poseAt(100ms).zoom, 0);
    EXPECT_EQ(statusAt(5s), 0);
    EXPECT_EQ(poseAt(5s).tilt, 0);
    EXPECT_EQ(poseAt(5s).zoom, 128);
}

TEST_F(SimCameraModel, ContinuousMovesRunToTheEndUnlessStopped) {
    send("INIT2", 0s);
    send("PANLEFT", 0s);
    send("TILTUP", 0s);
    send("ZOOMTELE", 0s);
    send("STOP", 200ms);
    const SimPose stopped = poseAt(200ms);
    EXPECT_LT(stopped.pan, SIM_HOME_PAN);
    EXPECT_GT(stopped.tilt, SIM_HOME_TILT);
    // Asking about 10 s and then about 300 ms works because a query does not move the camera's
    // state forward; only commands change its course.
    EXPECT_EQ(poseAt(10s).pan, stopped.pan);
    EXPECT_EQ(poseAt(10s).tilt, stopped.tilt);
    EXPECT_EQ(statusAt(300ms), SIM_STATUS_ZOOM_MOVING);  // zoom goes on until ZOOMSTOP
    send("ZOOMSTOP", 400ms);
    EXPECT_EQ(statusAt(500ms), 0);
    EXPECT_EQ(poseAt(10s).zoom, poseAt(400ms).zoom);
    send("PANRIGHT", 10s);
    send("TILTDOWN", 10s);
    send("ZOOMWIDE", 10s);
    // Nothing stops these moves, so 20 s later each axis rests at the end of its range.
    EXPECT_EQ(poseAt(30s).pan, SIM_PAN_MAX);
    EXPECT_EQ(poseAt(30s).tilt, 0);
    EXPECT_EQ(poseAt(30s).zoom, 0);
}

TEST_F(SimCameraModel, TargetsOutsideTheRangeStopAtItsEnds) {
    // Targets beyond the range are not ignored: the axis travels to the nearest end, so tilt -10
    // comes to rest at 0.
    send("SETPANPOS 5000", 0s);
    send("SETTILTPOS -10", 0s);
    send("SETZOOMPOS 200", 0s);
    EXPECT_EQ(poseAt(60s).pan, SIM_PAN_MAX);
    EXPECT_EQ(poseAt(60s).tilt, 0);
    EXPECT_EQ(poseAt(60s).zoom, SIM_ZOOM_MAX);
}

TEST_F(SimCameraModel, HomeAndResetReturnHomeAndResetWantsInit2Again) {
    send("INIT2", 0s);
    send("SETPANPOS 0", 0s);
    send("SETZOOMPOS 100", 0s);
    send("HOME", 10s);
    EXPECT_EQ(poseAt(20s).pan, SIM_HOME_PAN);
    // HOME leaves the zoom where it was; RESET below takes the zoom home as well.
    EXPECT_EQ(poseAt(20s).zoom, 100);
    EXPECT_EQ(statusAt(20s), 0);
    send("RESET", 20s);
    EXPECT_EQ(poseAt(30s).zoom, SIM_HOME_ZOOM);
    EXPECT_EQ(statusAt(30s), SIM_STATUS_NEEDS_INIT);
}

TEST_F(SimCameraModel, KeepsTheSettingsAsSent) {
    // The order matters for focus: FOCUSMANUAL comes before FOCUSFAR, whose effect is checked as a
    // position above 500.
    for (const char* line : {"SHUT60", "FOCUSMANUAL", "FOCUSFAR", "HOSEION", "WHITELOCK",
                             "SETPANSPEED 123", "SETTILTSPEED -4"})
        EXPECT_EQ(send(line, 0s), 0) << line;
    SimSettings s = camera.settings();
    EXPECT_EQ(s.shutter, SimShutter::Sixty);
    EXPECT_FALSE(s.autoFocus);
    EXPECT_GT(s.focusPosition, 500);
    EXPECT_TRUE(s.lightCompensation);
    EXPECT_TRUE(s.whiteBalanceLocked);
    EXPECT_EQ(s.panSpeed, 123);
    // A negative speed is stored with its sign, neither refused nor raised to zero.
    EXPECT_EQ(s.tiltSpeed, -4);
    for (const char* line : {"SHUT100", "FOCUSAF", "HOSEIOFF", "WHITENORMAL"}) send(line, 0s);
    // s is a copy taken earlier, so it has to be fetched again to show the second batch of
    // commands.
    s = camera.settings();
    EXPECT_EQ(s.shutter, SimShutter::Hundred);
    EXPECT_TRUE(s.autoFocus);
    EXPECT_FALSE(s.lightCompensation);
    EXPECT_FALSE(s.whiteBalanceLocked);
}

TEST_F(SimCameraModel, RefusesMalformedAndUnknownLines) {
    // An unknown word, an empty line, a missing number, a word in place of a number, and arguments
    // to commands that take none.
    for (const char* line : {"FLY", "", "SETPANPOS", "SETPANPOS x", "GETSTATUS 4", "PING 1"})
        EXPECT_EQ(send(line, 0s), -1) << line;
    // Shows that SETPANPOS x was not carried out as a move to 0.
    EXPECT_EQ(poseAt(10s).pan, SIM_HOME_PAN);
}

TEST_F(SimCameraModel, PoweredOffHeadDoesNotMoveAndPowerOnWantsInit2) {
    send("INIT2", 0s);
    send("POWEROFF", 0s);
    // A head that is off still answers, with a refusal, and the refused target is not kept for
    // later.
    EXPECT_EQ(send("SETPANPOS 0", 0s), -1);
    EXPECT_EQ(poseAt(10s).pan, SIM_HOME_PAN);
    send("POWERON", 10s);
    // The INIT2 sent before the power went off no longer counts.
    EXPECT_EQ(statusAt(10s), SIM_STATUS_NEEDS_INIT);
}

TEST_F(SimCameraModel, FaultsShowInStatusAnswersAndMotion) {
    send("INIT2", 0s);
    // Each call replaces the whole set of faults, so the ones tested earlier are off again.
    camera.setFaults(SimFaults{true, false, false, 0});
    EXPECT_EQ(send("GETSTATUS", 0s), SIM_STATUS_FAULT);

    camera.setFaults(SimFaults{false, false, true, 0});
    send("SETPANPOS 700", 0s);
    send("STOP", 1s);
    // With this fault the pan bit stays on even after STOP and a full hour.
    EXPECT_EQ(statusAt(1h) & SIM_STATUS_PAN_MOVING, SIM_STATUS_PAN_MOVING);

    camera.setFaults(SimFaults{false, true, false, 0});
    // Silence is no answer at all, unlike the -1 of a refused line, so send() cannot be used here.
    EXPECT_FALSE(camera.answer("PING", t0));
    EXPECT_FALSE(camera.answer("GETSTATUS", t0));
}

}  // namespace
}  // namespace vz::sim
