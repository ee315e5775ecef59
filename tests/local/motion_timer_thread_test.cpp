// The motion scheduler on the library's own timer thread: a request made
// through the exported call is sent by real ticks, and the timer stops by
// itself once nothing is left. The camera and capture device are scripted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "include/vzcam.h"
#include "local/local_state.h"
#include "platform/library_lock.h"
#include "platform/timer.h"
#include "tests/local/scripted_devices.h"
#include "tests/support/eventually.h"

namespace vztest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

class MotionTimerThreadTest : public LocalBackEndTest {
  protected:
    void SetUp() override {
        LocalBackEndTest::SetUp();
        vz::platform::timerProcs = vz::platform::threadTimerProcs();
    }
    void TearDown() override {
        vz::platform::stopAllTimers();
        LocalBackEndTest::TearDown();
    }
    // Waits (at most 10 s) until the timer has stopped itself.
    bool waitForTimerStop() {
        return vz::test_support::eventually(
            [] {
                vz::platform::LibraryCall call;
                return vz::motionTimerId == 0;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(20));
    }
    std::vector<std::string> calls() {
        vz::platform::LibraryCall call;
        return script().take();
    }
};

TEST_F(MotionTimerThreadTest, RealTicksSendTheTargetsAndStopTheTimer) {
    const int16_t h = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    calls();
    CameraPosition target{0, 0, 128};
    ASSERT_EQ(VZSETCAMERAPOS(h, &target), VZERR_OK);
    {
        vz::platform::LibraryCall call;
        EXPECT_NE(vz::motionTimerId, 0);
    }
    ASSERT_TRUE(waitForTimerStop());
    EXPECT_THAT(calls(), ElementsAre("VCC1GETSTATUS", "VCC1SETPANPOS 650", "VCC1SETZOOMPOS 128",
                                     "VCC1GETSTATUS", "VCC1SETTILTPOS 289"));
    // Pending targets outlive the last close and still drain.
    ASSERT_EQ(VZSETCAMERAPOS(h, &target), VZERR_OK);
    EXPECT_EQ(VZCLOSE(h), VZERR_OK);
    ASSERT_TRUE(waitForTimerStop());
    EXPECT_THAT(calls(), Contains("VCC1SETTILTPOS 289"));
}

}  // namespace
}  // namespace vztest
