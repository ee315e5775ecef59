// The local back end on the library's own layers: the built-in simulated
// camera behind the serial line driver ("sim" port device), the synthetic
// capture device and the timer thread. A move requested through the exported
// calls shows in the position reads and in the next frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "interface/slot_table.h"
#include "local/local_state.h"
#include "platform/library_lock.h"
#include "platform/timer.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace {

class SimCameraEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VZCAM_PROFILE_DIR", profileDir.path().c_str(), 1);
        setenv("VZCAM_COM1", "sim", 1);
        setenv("VZCAM_VIDEO", "sim", 1);
    }
    void TearDown() override {
        if (handle >= 0) VZCLOSE(handle);
        vz::platform::stopAllTimers();
        {
            vz::platform::LibraryCall call;
            vz::resetLocalState();
        }
    }
    CameraPosition position() {
        CameraPosition p{};
        EXPECT_EQ(VZGETCAMERAPOS(handle, &p), VZERR_OK);
        return p;
    }
    vz::test_support::TempDir profileDir;
    int16_t handle = -1;
};

TEST_F(SimCameraEndToEndTest, MoveShowsInPositionReadsAndInTheNextFrame) {
    ASSERT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_OK);
    // Let the camera finish any start-up move, then take a frame at rest.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    CameraPosition before = position();
    CameraPosition last{};
    while (std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        last = position();
        if (last.pan == before.pan && last.tilt == before.tilt && last.zoom == before.zoom) break;
        before = last;
    }
    const CaptureFormat format{3, 2, 0, 0};
    std::vector<uint8_t> frameBefore(VZ_FRAME_BYTES(3, 2)), frameAfter(frameBefore.size());
    ASSERT_EQ(VZCAPTUREVIDEO(handle, &format, frameBefore.data()), VZERR_OK);

    const CameraPosition target{static_cast<int16_t>(before.pan > 0 ? -100 : 100),
                                static_cast<int16_t>(before.tilt > 0 ? -50 : 50),
                                static_cast<int16_t>(before.zoom > 40 ? 10 : 80)};
    ASSERT_EQ(VZSETCAMERAPOS(handle, &target), VZERR_OK);
    // The caller's units lose at most one step on the way there and back.
    const auto near = [](int16_t got, int16_t want) { return got >= want - 1 && got <= want; };
    CameraPosition now{};
    vz::test_support::eventually(
        [&] {
            now = position();
            return near(now.pan, target.pan) && near(now.tilt, target.tilt) &&
                   now.zoom == target.zoom;
        },
        std::chrono::seconds(15), std::chrono::milliseconds(50));
    EXPECT_TRUE(near(now.pan, target.pan)) << now.pan;
    EXPECT_TRUE(near(now.tilt, target.tilt)) << now.tilt;
    EXPECT_EQ(now.zoom, target.zoom);

    ASSERT_EQ(VZCAPTUREVIDEO(handle, &format, frameAfter.data()), VZERR_OK);
    EXPECT_NE(frameBefore, frameAfter);
    {
        vz::platform::LibraryCall call;
        EXPECT_EQ(vz::motionTimerId, 0);  // every target sent, timer stopped
    }
}

}  // namespace
