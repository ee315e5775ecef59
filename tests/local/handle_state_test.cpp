// VzHandleState on local handles: what the handle holds, who holds the lock,
// and a link whose device went away, on the library's own layers; each with
// the synthetic capture source and with none, since a camera is steered
// whether or not there is a picture of it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "include/vzcam.h"
#include "platform/timer.h"
#include "tests/support/pty_camera.h"
#include "tests/support/temp_dir.h"

namespace {

// The capture source, in the forms of $VZCAM_VIDEO.
class LocalHandleState : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        setenv("VZCAM_PROFILE_DIR", profileDir_.path().c_str(), 1);
        setenv("VZCAM_COM1", "sim", 1);
        setenv("VZCAM_VIDEO", GetParam(), 1);
    }
    bool withVideo() const { return std::string(GetParam()) != "none"; }
    // An open camera handle's state: without a source it says so.
    int openState() const { return VZSTATE_OPEN | (withVideo() ? 0 : VZSTATE_NO_VIDEO); }
    void TearDown() override {
        for (int16_t h = 0; h < VZ_SLOT_COUNT; ++h) VZCLOSE(h);
        vz::platform::stopAllTimers();
    }
    int16_t open(const char* name) {
        int16_t handle = -1;
        EXPECT_EQ(VZOPEN(name, nullptr, 0, &handle), VZERR_OK) << name;
        return handle;
    }

  private:
    vz::test_support::TempDir profileDir_;
};

TEST_P(LocalHandleState, AHandleThatIsNotOpenHasNoState) {
    for (int16_t handle : {-1, 0, 9, 10, 32767}) EXPECT_EQ(VzHandleState(handle), 0) << handle;
    const int16_t handle = open("COM1");
    VZCLOSE(handle);
    EXPECT_EQ(VzHandleState(handle), 0);
}

TEST_P(LocalHandleState, WhatTheHandleHoldsAndWhoHoldsTheLock) {
    const int16_t camera = open("COM1");
    EXPECT_EQ(VzHandleState(camera), openState());
    if (withVideo()) {
        const int16_t framesOnly = open("");
        EXPECT_EQ(VzHandleState(framesOnly), VZSTATE_OPEN | VZSTATE_NO_CAMERA);
    } else {
        // A handle for pictures alone has nothing to hold.
        int16_t framesOnly = -1;
        EXPECT_EQ(VZOPEN("", nullptr, 0, &framesOnly), VZERR_VIDEOOPEN);
    }

    const int16_t other = open("COM1");
    ASSERT_EQ(VZLOCK(camera, 1), VZERR_OK);
    EXPECT_EQ(VzHandleState(camera), openState()) << "its own lock is no obstacle";
    EXPECT_EQ(VzHandleState(other), openState() | VZSTATE_LOCKED_OTHER);
    ASSERT_EQ(VZLOCK(camera, 0), VZERR_OK);
    EXPECT_EQ(VzHandleState(other), openState());
}

// The calls keep the results a silent camera gives; the state tells the
// caller that the link itself is gone.
TEST_P(LocalHandleState, ALinkWhoseTerminalWentAwayIsBroken) {
    vz::devices::testing::PtyCamera pty;
    ASSERT_TRUE(pty.ready());
    setenv("VZCAM_COM1", pty.path().c_str(), 1);
    const int16_t handle = open("COM1");
    EXPECT_EQ(VzHandleState(handle), openState());

    pty.vanish();
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
    EXPECT_EQ(VzHandleState(handle), openState() | VZSTATE_LINK_BROKEN);
}

// A head that comes back on the same device is used again by the handle
// that held it, without a new open; it may still be driving on the last
// command it had, so a stop reaches it before anything else.
TEST_P(LocalHandleState, AHandleRecoversWhenTheHeadComesBackAndStopsItFirst) {
    const vz::test_support::TempDir ports;
    const std::string port = ports.file("ttyCAM");
    auto first = std::make_unique<vz::devices::testing::PtyCamera>();
    ASSERT_TRUE(first->ready());
    ASSERT_EQ(symlink(first->path().c_str(), port.c_str()), 0);
    setenv("VZCAM_COM1", port.c_str(), 1);
    const int16_t handle = open("COM1");
    ASSERT_EQ(unlink(port.c_str()), 0);  // the name goes with the head
    first->vanish();
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
    EXPECT_EQ(VzHandleState(handle), openState() | VZSTATE_LINK_BROKEN);

    vz::devices::testing::PtyCamera second;
    ASSERT_TRUE(second.ready());
    ASSERT_TRUE(second.camera().answer("PANLEFT").has_value());  // still driving
    ASSERT_EQ(symlink(second.path().c_str(), port.c_str()), 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The calls that need the camera open the link again; the state only
    // tells.
    while (VzHandleState(handle) != openState() && std::chrono::steady_clock::now() < limit) {
        VZGETCAMERAPOS(handle, &position);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(VzHandleState(handle), openState());
    EXPECT_EQ(second.camera().status() & (vz::sim::SIM_STATUS_PAN_MOVING), 0);

    const CameraPosition target{100, 0, 20};
    ASSERT_EQ(VZSETCAMERAPOS(handle, &target), VZERR_OK);
    while (std::chrono::steady_clock::now() < limit + std::chrono::seconds(10)) {
        ASSERT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
        if (position.pan == target.pan && position.tilt == target.tilt) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(position.pan, target.pan);
    EXPECT_EQ(position.tilt, target.tilt);
    VZCLOSE(handle);
}

INSTANTIATE_TEST_SUITE_P(Sources, LocalHandleState, ::testing::Values("sim", "none"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
