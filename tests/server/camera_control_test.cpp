// The front ends' camera facade on the simulated camera: the access list
// and the shared lock refuse moves, and a continuous move stops by itself
// when its timeout runs out.
#include "vzcamd/camera_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "tests/server/run_on_loop.h"
#include "tests/support/eventually.h"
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
    void SetUp() override {
        ::setenv("VZCAM_PROFILE_DIR", profile_.path().c_str(), 1);
        CameraConfig config;
        config.cameraName = "sim";
        camera_ = std::make_unique<CameraAccess>(loop_, config);
        ASSERT_TRUE(camera_->start());
        watcher_ = camera_->watch();
        AddressFilter controlFrom;
        std::string error;
        ASSERT_TRUE(parseAddressFilter("127.0.0.0/8", controlFrom, error));
        access_ = std::make_unique<AccessPolicy>(AddressFilter{}, controlFrom, users_);
        control_ = std::make_unique<CameraControl>(loop_, *camera_, claim_, *access_);
        thread_ = std::thread([this] { loop_.run(); });
    }
    template <typename F>
    auto onLoop(F f) -> decltype(f()) {
        return vzcamd_test::runOnLoop(loop_, std::move(f));
    }
    void TearDown() override {
        asio::post(loop_, [this] { work_.reset(); });
        if (thread_.joinable()) thread_.join();
        if (camera_) camera_->stop();
    }

    ControlOutcome move(const ControlClient& client, const Drive& drive,
                        std::chrono::milliseconds timeout) {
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
        return vz::test_support::eventually(
            [&] {
                status = onLoop([this] { return control_->status(); });
                return test(status);
            },
            20s, 20ms);
    }

    vz::test_support::TempDir profile_;
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
    ControlClaim claim_;
    UserList users_;
    std::unique_ptr<AccessPolicy> access_;
    std::unique_ptr<CameraAccess> camera_;
    CameraAccess::Watcher watcher_;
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
    EXPECT_NE(local.id, legacy.id);
    ASSERT_TRUE(onLoop([&] { return control_->takeClaim(legacy); }));
    EXPECT_EQ(move(local, panRight(), 1s), ControlOutcome::locked);
    EXPECT_EQ(onLoop([this] { return control_->status().claimHolder; }), legacy.id);
    ASSERT_TRUE(onLoop([&] { return control_->releaseClaim(legacy); }));
    EXPECT_EQ(move(local, Drive{}, 1s), ControlOutcome::done);
}

TEST_F(CameraControlTest, ContinuousMoveStopsWhenItsTimeoutRunsOut) {
    const ControlClient local =
        onLoop([this] { return control_->newClient(asio::ip::make_address("127.0.0.1")); });
    CameraStatus status;
    ASSERT_TRUE(statusBecomes([](const CameraStatus& s) { return s.answers; }, status));
    const int16_t startPan = status.position.pan;
    // The slowest speed would take the camera tens of seconds to its end;
    // the move must stop long before, by itself.
    EXPECT_EQ(move(local, panRight(0.0), 300ms), ControlOutcome::done);
    ASSERT_TRUE(statusBecomes([](const CameraStatus& s) { return s.panTiltMoving; }, status));
    ASSERT_TRUE(statusBecomes([](const CameraStatus& s) { return !s.panTiltMoving; }, status));
    // Copied out of the packed record: the assertions take references.
    const int16_t pan = status.position.pan;
    EXPECT_GT(pan, startPan);
    EXPECT_LT(pan, PAN_UNITS_MAX);
}

// A controller's macro: pan and tilt, then the zoom alone at once, before
// any reading shows the first move. The second move keeps pan and tilt
// where the first sends them; it used to send them back to the reading
// taken before the first.
TEST_F(CameraControlTest, AMoveThatLeavesAxesOutKeepsTheLastMovesGoalForThem) {
    const ControlClient local =
        onLoop([this] { return control_->newClient(asio::ip::make_address("127.0.0.1")); });
    CameraStatus status;
    ASSERT_TRUE(statusBecomes([](const CameraStatus& s) { return s.answers; }, status));
    const int16_t pan = status.position.pan > 700 ? 300 : 1000;
    std::promise<ControlOutcome> first, second;
    onLoop([&] {
        MoveTarget panTilt;
        panTilt.pan = pan;
        panTilt.tilt = 100;
        control_->absoluteMove(local, panTilt, [&](ControlOutcome o) { first.set_value(o); });
        MoveTarget zoom;
        zoom.zoom = 90;
        control_->absoluteMove(local, zoom, [&](ControlOutcome o) { second.set_value(o); });
        return 0;
    });
    EXPECT_EQ(first.get_future().get(), ControlOutcome::done);
    EXPECT_EQ(second.get_future().get(), ControlOutcome::done);
    EXPECT_TRUE(statusBecomes(
        [&](const CameraStatus& s) {
            return s.position.pan == pan && s.position.tilt == 100 && s.position.zoom == 90;
        },
        status))
        << "pan " << status.position.pan << " tilt " << status.position.tilt << " zoom "
        << status.position.zoom;
}

// A home set by a client survives a restart: it is written to the home
// file before it is used, and a control made afresh on that file goes there.
// A file that holds no position is refused with the reason, and a home that
// cannot be written is answered as not kept.
TEST_F(CameraControlTest, ASetHomeIsKeptInItsFileAndReadAgain) {
    const std::string path = (profile_.path() / "home.conf").string();
    std::string error;
    ASSERT_TRUE(onLoop([&] { return control_->keepHomeIn(path, error); })) << error;
    const ControlClient local =
        onLoop([this] { return control_->newClient(asio::ip::make_address("127.0.0.1")); });
    CameraStatus status;
    ASSERT_TRUE(statusBecomes([](const CameraStatus& s) { return s.answers; }, status));
    std::promise<ControlOutcome> moved;
    onLoop([&] {
        MoveTarget target;
        target.pan = 900;
        target.tilt = 120;
        target.zoom = 40;
        control_->absoluteMove(local, target, [&](ControlOutcome o) { moved.set_value(o); });
        return 0;
    });
    ASSERT_EQ(moved.get_future().get(), ControlOutcome::done);
    ASSERT_TRUE(statusBecomes(
        [](const CameraStatus& s) {
            return s.position.pan == 900 && s.position.tilt == 120 && s.position.zoom == 40;
        },
        status));
    std::promise<ControlOutcome> set;
    onLoop([&] {
        control_->setHome(local, [&](ControlOutcome o) { set.set_value(o); });
        return 0;
    });
    ASSERT_EQ(set.get_future().get(), ControlOutcome::done);

    CameraControl again(loop_, *camera_, claim_, *access_);
    ASSERT_TRUE(onLoop([&] { return again.keepHomeIn(path, error); })) << error;
    const CameraStatus read = onLoop([&] { return again.status(); });
    ASSERT_TRUE(read.home.has_value());
    const CameraPosition home = *read.home;
    EXPECT_EQ(home.pan, 900);
    EXPECT_EQ(home.tilt, 120);
    EXPECT_EQ(home.zoom, 40);

    const std::string bad = (profile_.path() / "bad.conf").string();
    std::FILE* f = std::fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("900 north 40\n", f);
    std::fclose(f);
    EXPECT_FALSE(onLoop([&] { return again.keepHomeIn(bad, error); }));
    EXPECT_NE(error.find("not a home position"), std::string::npos) << error;

    ASSERT_TRUE(onLoop([&] {
        return again.keepHomeIn((profile_.path() / "no-such-dir" / "home.conf").string(), error);
    }));
    std::promise<ControlOutcome> unkept;
    onLoop([&] {
        again.setHome(local, [&](ControlOutcome o) { unkept.set_value(o); });
        return 0;
    });
    EXPECT_EQ(unkept.get_future().get(), ControlOutcome::notKept);
}

// What each request of the front ends asks of the camera, for the table
// below; done runs with the verdict.
struct FacadeRequest {
    const char* what;
    std::function<void(CameraControl&, const ControlClient&, CameraControl::Done)> run;
};

const FacadeRequest facadeRequests[] = {
    {"continuous move",
     [](CameraControl& c, const ControlClient& k, CameraControl::Done d) {
         c.continuousMove(k, panRight(0.5), 300ms, std::move(d));
     }},
    {"stop", [](CameraControl& c, const ControlClient& k,
                CameraControl::Done d) { c.stop(k, true, true, std::move(d)); }},
    {"absolute move",
     [](CameraControl& c, const ControlClient& k, CameraControl::Done d) {
         c.absoluteMove(k, MoveTarget{600, 280, 10, 0.5}, std::move(d));
     }},
    {"relative move",
     [](CameraControl& c, const ControlClient& k, CameraControl::Done d) {
         c.relativeMove(k, MoveTarget{10, 0, 0, std::nullopt}, std::move(d));
     }},
    {"home", [](CameraControl& c, const ControlClient& k,
                CameraControl::Done d) { c.goHome(k, std::move(d)); }},
    {"preset recall", [](CameraControl& c, const ControlClient& k,
                         CameraControl::Done d) { c.recallPreset(k, 2, std::move(d)); }},
    {"preset store", [](CameraControl& c, const ControlClient& k,
                        CameraControl::Done d) { c.storePreset(k, 3, "door", std::move(d)); }},
    {"options",
     [](CameraControl& c, const ControlClient& k, CameraControl::Done d) {
         c.setOptions(k, CameraOptions{400, 400, 0, 0, 1, 0, 0, 0}, std::move(d));
     }},
};

// Another local handle on the same camera holds the library's control lock:
// every library call of the server's then fails with VZERR_LOCKED, and no
// request may be answered as done; once the lock is free, each is done.
TEST_F(CameraControlTest, ARequestWhoseLibraryCallFailsIsAnsweredAsFailed) {
    const ControlClient local =
        onLoop([this] { return control_->newClient(asio::ip::make_address("127.0.0.1")); });
    int16_t handle = -1;
    ASSERT_EQ(VZOPEN("COM1", "test", 0, &handle), VZERR_OK);  // the same "sim"
    ASSERT_EQ(VZLOCK(handle, 1), VZERR_OK);
    auto verdict = [&](const FacadeRequest& request) {
        std::promise<ControlOutcome> outcome;
        onLoop([&] {
            request.run(*control_, local, [&](ControlOutcome o) { outcome.set_value(o); });
            return 0;
        });
        auto future = outcome.get_future();
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << request.what;
        return future.get();
    };
    for (const FacadeRequest& request : facadeRequests) {
        EXPECT_EQ(verdict(request), ControlOutcome::cameraFailed) << request.what;
    }
    ASSERT_EQ(VZLOCK(handle, 0), VZERR_OK);
    for (const FacadeRequest& request : facadeRequests) {
        EXPECT_EQ(verdict(request), ControlOutcome::done) << request.what;
    }
    EXPECT_EQ(VZCLOSE(handle), VZERR_OK);
}

TEST(ControlOutcomes, FromTheLibrarysResult) {
    EXPECT_EQ(outcomeOfResult(VZERR_OK), ControlOutcome::done);
    EXPECT_EQ(outcomeOfResult(VZERR_NOCAMERA), ControlOutcome::noCamera);
    for (const int16_t failed : {VZERR_LOCKED, VZERR_BADCOMMAND, VZERR_BADPRESET})
        EXPECT_EQ(outcomeOfResult(failed), ControlOutcome::cameraFailed) << failed;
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
