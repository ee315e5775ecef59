// The front ends' camera facade on the simulated camera: the access list
// and the shared lock refuse moves, and a continuous move stops by itself
// when its timeout runs out.
#include "camera_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <future>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace vzcamd;

// Drives the camera facade from the test thread while a second thread runs the event loop. Once
// that thread is running, calls to the facade are posted to the loop and their results come back
// through futures, so the facade and its lock are used from one thread. Setup builds the camera,
// then the facade, then starts the thread; teardown lets the loop run dry and joins before it
// stops the camera.
Drive panRight(std::optional<double> speed = std::nullopt) {
    Drive drive;
    drive.pan = 1;
    drive.speed = speed;
    return drive;
}

class CameraControlTest : public ::testing::Test {
  protected:
    // The direct calls here need no posting because thread_ does not run yet. A failed ASSERT
    // leaves the fixture half built, and TearDown therefore tests thread_ and camera_ before using
    // them.
    void SetUp() override {
        ::setenv("VZCAM_PROFILE_DIR", profile_.path().c_str(), 1);
        CameraConfig config;
        config.cameraName = "sim";
        camera_ = std::make_unique<CameraAccess>(loop_, config);
        ASSERT_TRUE(camera_->start());
        camera_->setFrontEndsWatching(true);
        AddressFilter controlFrom;
        std::string error;
        ASSERT_TRUE(parseAddressFilter("127.0.0.0/8", controlFrom, error));
        control_ = std::make_unique<CameraControl>(loop_, *camera_, lock_, controlFrom);
        thread_ = std::thread([this] { loop_.run(); });
    }
    // Runs f on the loop and waits for it, bounded.
    template <typename F>
    auto onLoop(F f) -> decltype(f()) {
        // decltype(f())() is a function type without arguments: a lambda returning bool gives
        // packaged_task<bool()>. An exception thrown by f is stored and comes out of get() on the
        // test thread. Calling this from the loop's own thread would wait for a task queued behind
        // the caller.
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(loop_, [&task] { task(); });
        EXPECT_EQ(result.wait_for(30s), std::future_status::ready);
        return result.get();
    }
    void TearDown() override {
        // run() cannot return while the work guard is held, so without this reset the join below
        // would never end.
        asio::post(loop_, [this] { work_.reset(); });
        if (thread_.joinable()) thread_.join();
        if (camera_) camera_->stop();
    }

    ControlOutcome move(const ControlClient& client, const Drive& drive,
                        std::chrono::milliseconds timeout) {
        // There are two waits: onLoop returns once continuousMove has been called, and the future
        // then waits for the callback, which may come later. The callback may come only once, as a
        // second set_value throws.
        std::promise<ControlOutcome> outcome;
        onLoop([&] {
            control_->continuousMove(client, drive, timeout,
                                     [&](ControlOutcome o) { outcome.set_value(o); });
            return 0;
        });
        auto future = outcome.get_future();
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }
    // Waits, bounded, until the status satisfies the test.
    template <typename Test>
    bool statusBecomes(Test test, CameraStatus& status) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            // On success status holds the very reading that satisfied the test, so callers can go
            // on to examine it.
            status = onLoop([this] { return control_->status(); });
            if (test(status)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Members are destroyed in reverse order, so the facade goes before the camera, the lock and
    // the loop it was built from.
    vz::test_support::TempDir profile_;
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
    ControlLock lock_;
    std::unique_ptr<CameraAccess> camera_;
    std::unique_ptr<CameraControl> control_;
    std::thread thread_;
};

TEST_F(CameraControlTest, AddressOutsideControlListAndForeignLockAreRefused) {
    const ControlClient outsider =
        onLoop([this] { return control_->newClient(asio::ip::make_address("192.0.2.7")); });
    EXPECT_EQ(move(outsider, panRight(), 1s), ControlOutcome::notPermitted);

    const ControlClient local =
        onLoop([this] { return control_->newClient(asio::ip::make_address("127.0.0.1")); });
    const ControlClient legacy =
        onLoop([this] { return control_->newClient(asio::ip::make_address("127.0.0.1")); });
    // Both clients come from the same address, so the lock can tell them apart only by id.
    EXPECT_NE(local.id, legacy.id);
    ASSERT_TRUE(onLoop([&] { return control_->takeLock(legacy); }));
    EXPECT_EQ(move(local, panRight(), 1s), ControlOutcome::locked);
    EXPECT_EQ(onLoop([this] { return control_->status().lockHolder; }), legacy.id);
    ASSERT_TRUE(onLoop([&] { return control_->releaseLock(legacy); }));
    // A Drive left at its defaults is enough here: what matters is that the refusal ends with the
    // lock.
    EXPECT_EQ(move(local, Drive{}, 1s), ControlOutcome::done);
}

TEST_F(CameraControlTest, ContinuousMoveStopsWhenItsTimeoutRunsOut) {
    const ControlClient local =
        onLoop([this] { return control_->newClient(asio::ip::make_address("127.0.0.1")); });
    CameraStatus status;
    // The starting position is read only after the camera has answered, so it is not a value from
    // before the first reply.
    ASSERT_TRUE(statusBecomes([](const CameraStatus& s) { return s.answers; }, status));
    const int16_t startPan = status.position.pan;
    // The slowest speed would take the camera tens of seconds to its end;
    // the move must stop long before, by itself.
    EXPECT_EQ(move(local, panRight(0.0), 300ms), ControlOutcome::done);
    // Movement is awaited before standstill, because a status from before the move began would
    // already pass the second wait.
    ASSERT_TRUE(statusBecomes([](const CameraStatus& s) { return s.panTiltMoving; }, status));
    ASSERT_TRUE(statusBecomes([](const CameraStatus& s) { return !s.panTiltMoving; }, status));
    EXPECT_GT(status.position.pan, startPan);
    EXPECT_LT(status.position.pan, PAN_UNITS_MAX);
}

TEST(SpeedUnits, EndsAndMiddle) {
    EXPECT_EQ(speedUnits(0.0), SPEED_UNITS_MIN);
    EXPECT_EQ(speedUnits(1.0), SPEED_UNITS_MAX);
    EXPECT_EQ(speedUnits(0.5), 505);
    // Speeds outside 0 to 1 are clamped: -3.0 gives the same units as 0.0, and 7.0 the same as
    // 1.0.
    EXPECT_EQ(speedUnits(-3.0), SPEED_UNITS_MIN);
    EXPECT_EQ(speedUnits(7.0), SPEED_UNITS_MAX);
}

}  // namespace
