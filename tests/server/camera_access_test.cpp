// The server's camera core on the simulated camera: it reads the camera
// while any front end holds a watcher and stops when the last lets go, and a
// capture reaches every client that asked as one frame of plain pixels,
// framed by nobody's wire format.
#include "vzcamd/camera_access.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <stdlib.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/run_on_loop.h"
#include "tests/support/eventually.h"
#include "tests/support/sim_v4l2.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace vzcamd;
using Clock = std::chrono::steady_clock;

class CameraAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("VZCAM_PROFILE_DIR", profile_.path().c_str(), 1);
        CameraConfig config;
        config.cameraName = cameraName();
        config.pollInterval = 10ms;
        config.idlePollInterval = 20ms;
        camera_ = std::make_unique<CameraAccess>(loop_, config);
        ASSERT_TRUE(camera_->start());
        thread_ = std::thread([this] { loop_.run(); });
    }
    virtual std::string cameraName() const { return "sim"; }
    void TearDown() override {
        asio::post(loop_, [this] { work_.reset(); });
        if (thread_.joinable()) thread_.join();
        if (camera_) camera_->stop();
    }
    template <typename F>
    auto onLoop(F f) -> decltype(f()) {
        return vzcamd_test::runOnLoop(loop_, std::move(f));
    }
    // When the snapshot on the loop was read, once the camera thread has
    // published every reading it began before this call.
    Clock::time_point settledReadAt() {
        std::promise<void> settled;
        onLoop([&] {
            camera_->afterQueued([&] { settled.set_value(); });
            return 0;
        });
        EXPECT_EQ(settled.get_future().wait_for(30s), std::future_status::ready);
        return onLoop([this] { return camera_->snapshot().readAt; });
    }
    bool readAgainAfter(Clock::time_point readAt) {
        return vz::test_support::eventually(
            [&] { return onLoop([this] { return camera_->snapshot().readAt; }) > readAt; }, 10s,
            5ms);
    }
    // Every frame handed out for these captures, asked for together on the
    // loop, each by its own client, behind a reading that keeps the camera
    // thread busy meanwhile.
    std::vector<CameraFrame> captureTogether(const std::vector<CaptureFormat>& formats,
                                             const std::vector<bool>& clientsAlive) {
        std::vector<CameraFrame> frames(formats.size());
        std::vector<std::promise<void>> answered(formats.size());
        std::vector<std::shared_ptr<std::atomic<bool>>> clients;
        for (bool alive : clientsAlive)
            clients.push_back(std::make_shared<std::atomic<bool>>(alive));
        onLoop([&] {
            camera_->refreshThen(nullptr, [] {});
            for (size_t i = 0; i < formats.size(); ++i) {
                camera_->capture(clients[i], formats[i], [&, i](const CameraFrame& frame) {
                    frames[i] = frame;
                    answered[i].set_value();
                });
            }
            return 0;
        });
        for (auto& a : answered) EXPECT_EQ(a.get_future().wait_for(30s), std::future_status::ready);
        return frames;
    }

    vz::test_support::TempDir profile_;
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
    std::unique_ptr<CameraAccess> camera_;
    std::thread thread_;
};

TEST_F(CameraAccessTest, TheCameraIsReadWhileAnyWatcherIsHeldAndNoLonger) {
    // Nobody watches: the reading of the start is the last.
    const Clock::time_point atStart = settledReadAt();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(settledReadAt(), atStart) << "read with no watcher";

    CameraAccess::Watcher protocol = onLoop([this] { return camera_->watch(); });
    CameraAccess::Watcher http = onLoop([this] { return camera_->watch(); });
    EXPECT_EQ(camera_->watcherCount(), 2);
    EXPECT_TRUE(readAgainAfter(atStart)) << "not read while watched";

    // One front end's clients leave; the other's keep the readings going.
    onLoop([&] {
        http.release();
        return 0;
    });
    EXPECT_EQ(camera_->watcherCount(), 1);
    EXPECT_FALSE(http.held());
    EXPECT_TRUE(readAgainAfter(settledReadAt())) << "stopped while one watcher is held";

    // A watcher handed on counts once; going out of scope lets go.
    {
        CameraAccess::Watcher handedOn = std::move(protocol);
        EXPECT_FALSE(protocol.held());
        EXPECT_EQ(camera_->watcherCount(), 1);
        protocol.release();  // moved from: lets go of nothing
        EXPECT_EQ(camera_->watcherCount(), 1);
    }
    EXPECT_EQ(camera_->watcherCount(), 0);
    const Clock::time_point lastRead = settledReadAt();
    std::this_thread::sleep_for(200ms);  // ten quiet intervals
    EXPECT_EQ(settledReadAt(), lastRead) << "read after the last watcher let go";

    // Watched again, it is read again at once.
    CameraAccess::Watcher again = onLoop([this] { return camera_->watch(); });
    EXPECT_TRUE(readAgainAfter(lastRead));
}

TEST_F(CameraAccessTest, AWatcherMayOutliveTheCameraAccess) {
    CameraAccess::Watcher late = onLoop([this] { return camera_->watch(); });
    asio::post(loop_, [this] { work_.reset(); });
    thread_.join();
    camera_->stop();
    camera_.reset();
    late.release();
    EXPECT_FALSE(late.held());
}

// A camera that answers every line 100 ms late: a reading holds the camera
// thread while the captures asked behind it gather.
class SlowCameraAccessTest : public CameraAccessTest {
  protected:
    void SetUp() override {
        ::setenv("VZCAM_COM1", "sim:slow=100", 1);
        ::setenv("VZCAM_VIDEO", "sim", 1);
        CameraAccessTest::SetUp();
    }
    void TearDown() override {
        CameraAccessTest::TearDown();
        ::unsetenv("VZCAM_COM1");
        ::unsetenv("VZCAM_VIDEO");
    }
    std::string cameraName() const override { return "COM1"; }
};

CaptureFormat format(int16_t sizeIndex, int16_t depthIndex) {
    CaptureFormat f{};
    f.sizeIndex = sizeIndex;
    f.depthIndex = depthIndex;
    return f;
}

TEST_F(SlowCameraAccessTest, ACaptureIsOnePlainFrameSharedByEveryClientOfItsFormat) {
    // Two clients of one format, one of another, one of a format outside
    // the ranges, asked for together.
    const std::vector<CameraFrame> frames = captureTogether(
        {format(15, 2), format(15, 2), format(3, 0), format(16, 0)}, {true, true, true, true});
    ASSERT_EQ(frames.size(), 4u);

    struct Expected {
        int width, height, bits;
    };
    const Expected expected[] = {{640, 480, 24}, {640, 480, 24}, {160, 120, 8}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CameraFrame& f = frames[i];
        ASSERT_TRUE(f.captured());
        EXPECT_EQ(f.failure, VZERR_OK);
        EXPECT_EQ(f.width, expected[i].width);
        EXPECT_EQ(f.height, expected[i].height);
        EXPECT_EQ(f.bitsPerPixel, expected[i].bits);
        // The pixels alone: no header before them, nothing after.
        EXPECT_EQ(f.byteCount(),
                  static_cast<size_t>(VZ_FRAME_BYTES(f.format.sizeIndex, f.format.depthIndex)));
        EXPECT_EQ(f.pixels->size, f.byteCount());
        EXPECT_NE(f.capturedAt, Clock::time_point{});
    }
    EXPECT_EQ(frames[0].pixels, frames[1].pixels) << "one capture, shared, for one format";
    EXPECT_NE(frames[0].pixels, frames[2].pixels);

    EXPECT_FALSE(frames[3].captured());
    EXPECT_EQ(frames[3].failure, VZERR_BADFORMAT);
    EXPECT_EQ(frames[3].byteCount(), 0u);
    EXPECT_EQ(frames[3].data(), nullptr);

    // A client gone before its capture began gets no frame, and says why.
    const std::vector<CameraFrame> gone = captureTogether({format(15, 2)}, {false});
    EXPECT_FALSE(gone[0].captured());
    EXPECT_EQ(gone[0].failure, VZERR_NOCAMERA);
}

// A USB PTZ camera (a simulated V4L2 device) without a capture device: the
// server's core steers it, knows it has no pictures and why, and answers a
// capture without a frame.
class UvcCameraAccessTest : public CameraAccessTest {
  protected:
    static constexpr const char* DEVICE = "/dev/sim-video-server";
    void SetUp() override {
        devices_.add(DEVICE, vz::test_support::fullPtzControls());
        ::setenv("VZCAM_COM1", (std::string("uvc:") + DEVICE).c_str(), 1);
        ::setenv("VZCAM_VIDEO", "none", 1);
        CameraAccessTest::SetUp();
    }
    void TearDown() override {
        CameraAccessTest::TearDown();
        ::unsetenv("VZCAM_COM1");
        ::unsetenv("VZCAM_VIDEO");
    }
    std::string cameraName() const override { return "COM1"; }
    vz::test_support::SimV4l2Devices devices_;
};

TEST_F(UvcCameraAccessTest, TheCameraIsSteeredWithoutPicturesAndSaysWhy) {
    const CameraSnapshot first = onLoop([this] { return camera_->snapshot(); });
    EXPECT_TRUE(first.hasCameraLink);
    EXPECT_FALSE(first.hasVideo);
    EXPECT_EQ(first.noVideoReason, "VZCAM_VIDEO is none: no capture device");
    EXPECT_EQ(camera_->noVideoReason(), first.noVideoReason);

    std::promise<int16_t> moved;
    onLoop([&] {
        camera_->setPosition(nullptr, CameraPosition{vz::service::DEVICE_PAN_MAX, 0, 0},
                             [&](int16_t result) { moved.set_value(result); });
        return 0;
    });
    auto done = moved.get_future();
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(done.get(), VZERR_OK);
    EXPECT_TRUE(vz::test_support::eventually(
        [&] { return devices_.value(DEVICE, V4L2_CID_PAN_ABSOLUTE) == 612000; }, 10s));

    const std::vector<CameraFrame> frames = captureTogether({format(3, 2)}, {true});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].captured());
    EXPECT_EQ(frames[0].failure, VZERR_VIDEOOPEN);
}

}  // namespace

namespace {

// What the camera can do is the device's, as each open finds it: another
// device on the same path, opened again, brings its own.
TEST_F(UvcCameraAccessTest, TheCapabilitiesAreTheOpenDevicesAndFollowAReopen) {
    const CameraSnapshot first = onLoop([this] { return camera_->snapshot(); });
    constexpr uint16_t POWER = (1u << VZCTRL_POWERON) | (1u << VZCTRL_POWEROFF);
    EXPECT_EQ(first.capabilities.controls, 0xFFFF & ~POWER);
    EXPECT_TRUE(first.capabilities.option(vz::service::OPTION_AUTO_FOCUS));

    devices_.add(DEVICE,
                 {
                     {V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -36000, 36000, 3600, 0},
                     {V4L2_CID_TILT_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -18000, 18000, 3600, 0},
                 });
    CameraAccess::Watcher watcher = camera_->watch();
    onLoop([this] {
        camera_->reopen();
        return 0;
    });
    // Pan-tilt drives, home, reset and the stop; no zoom, focus or image setting.
    EXPECT_TRUE(vz::test_support::eventually(
        [this] {
            return onLoop([this] { return camera_->snapshot().capabilities.controls; }) == 0x7F;
        },
        10s));
    const CameraSnapshot after = onLoop([this] { return camera_->snapshot(); });
    EXPECT_FALSE(after.capabilities.option(vz::service::OPTION_AUTO_FOCUS));
    EXPECT_EQ(after.capabilities.shutterModes, 0);
}

}  // namespace
