// A VISCA controller steering a USB PTZ camera (a simulated V4L2 device)
// through vzcamd's VISCA over TCP front end, run in this process on the
// server's camera core without a capture device: each command reaches the
// V4L2 control it stands for, read back from the device.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <stdlib.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/run_on_loop.h"
#include "tests/server/visca/visca_controller.h"
#include "tests/support/eventually.h"
#include "tests/support/sim_v4l2.h"
#include "tests/support/temp_dir.h"
#include "vzcamd/access_policy.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/control_claim.h"
#include "vzcamd/descriptor_limit.h"
#include "vzcamd/users.h"
#include "vzcamd/visca/visca_session.h"
#include "vzcamd/visca/visca_tcp_server.h"

namespace {

using namespace std::chrono_literals;
using visca_test::Bytes;
using visca_test::TcpController;

constexpr const char* DEVICE = "/dev/sim-video-visca";

// SetUp works on the test's thread and starts the loop's thread as its last act; TearDown ends
// that thread before it destroys what the loop was using. In between, a test drives the server
// over TCP and reads the results from the simulated device.
class ViscaUvcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        devices_.add(DEVICE, vz::test_support::fullPtzControls());
        ::setenv("VZCAM_PROFILE_DIR", profile_.path().c_str(), 1);
        ::setenv("VZCAM_COM1", (std::string("uvc:") + DEVICE).c_str(), 1);
        ::setenv("VZCAM_VIDEO", "none", 1);
        vzcamd::CameraConfig config;
        config.cameraName = "COM1";
        config.pollInterval = 10ms;
        config.idlePollInterval = 20ms;
        camera_ = std::make_unique<vzcamd::CameraAccess>(loop_, config);
        ASSERT_TRUE(camera_->start());
        access_ = std::make_unique<vzcamd::AccessPolicy>(vzcamd::AddressFilter{},
                                                         vzcamd::AddressFilter{}, users_);
        control_ = std::make_unique<vzcamd::CameraControl>(loop_, *camera_, claim_, *access_);
        server_.emplace(loop_, *control_, *camera_, *access_, shared_, descriptors_);
        std::string error;
        // Port 0 lets the system pick a free port, so runs side by side do not collide; port()
        // returns the one picked.
        ASSERT_TRUE(server_->bind({asio::ip::make_address("127.0.0.1"), 0}, error)) << error;
        server_->start();
        // Last, so that the set-up above has the loop's objects to itself. An ASSERT that fails
        // earlier returns with no thread started.
        thread_ = std::thread([this] { loop_.run(); });
    }
    void TearDown() override {
        // Not joinable when SetUp returned early; there is then no running loop to post to.
        if (thread_.joinable()) {
            vzcamd_test::runOnLoop(loop_, [this] {
                server_->stop();
                return 0;
            });
            // The guard keeps run() from returning, so the join below would wait for ever if it
            // were not released first.
            asio::post(loop_, [this] { work_.reset(); });
            thread_.join();
        }
        // With the thread joined nothing runs on the loop, and the objects go in reverse of their
        // making, as the server was given the control and the control the camera.
        server_.reset();
        control_.reset();
        if (camera_) camera_->stop();
        ::unsetenv("VZCAM_COM1");
        ::unsetenv("VZCAM_VIDEO");
    }
    uint16_t port() const { return server_->boundEndpoint().port(); }
    std::optional<int64_t> value(uint32_t id) const { return devices_.value(DEVICE, id); }

    vz::test_support::SimV4l2Devices devices_;
    vz::test_support::TempDir profile_;
    // Declared ahead of the work guard, camera, control and server, which are built from it, so it
    // is destroyed after them.
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
    std::unique_ptr<vzcamd::CameraAccess> camera_;
    vzcamd::ControlClaim claim_;
    vzcamd::UserList users_;
    std::unique_ptr<vzcamd::AccessPolicy> access_;
    std::unique_ptr<vzcamd::CameraControl> control_;
    vzcamd::visca::SharedState shared_;
    vzcamd::DescriptorShare descriptors_;
    std::optional<vzcamd::visca::ViscaTcpServer> server_;
    std::thread thread_;
};

// True when the last reply is a VISCA completion: three bytes whose second is 0x5y, y being the
// socket number the mask drops. 90 51 FF passes, since 0x51 & 0xF0 is 0x50; an acknowledgement 90
// 41 FF gives 0x40 and fails. The size is tested before last[1] is read.
bool completed(const std::vector<Bytes>& replies) {
    if (replies.empty()) return false;
    const Bytes& last = replies.back();
    return last.size() == 3 && (last[1] & 0xF0) == 0x50;
}

TEST_F(ViscaUvcTest, EachCommandReachesItsV4l2Control) {
    TcpController c(port());
    ASSERT_TRUE(c.connected());
    struct Case {
        const char* what;
        Bytes packet;
        uint32_t control;
        // A condition and not a value, because for a movement just the sign is checked, not how a
        // VISCA speed scales to the device's.
        std::function<bool(int64_t)> holds;
    };
    // The order counts: a stop follows the movement it ends, so its zero shows a change and not a
    // control that was never set. In the pan packet 0x10 0x10 are the pan and tilt speeds, then
    // 0x02 is right and 0x03 leaves tilt still; tilt up has 0x03 0x01 there.
    const Case cases[] = {
        {"pan right",
         {0x81, 0x01, 0x06, 0x01, 0x10, 0x10, 0x02, 0x03, 0xFF},
         V4L2_CID_PAN_SPEED,
         [](int64_t v) { return v > 0; }},
        {"stop",
         {0x81, 0x01, 0x06, 0x01, 0x10, 0x10, 0x03, 0x03, 0xFF},
         V4L2_CID_PAN_SPEED,
         [](int64_t v) { return v == 0; }},
        {"tilt up",
         {0x81, 0x01, 0x06, 0x01, 0x10, 0x10, 0x03, 0x01, 0xFF},
         V4L2_CID_TILT_SPEED,
         [](int64_t v) { return v > 0; }},
        {"stop again",
         {0x81, 0x01, 0x06, 0x01, 0x10, 0x10, 0x03, 0x03, 0xFF},
         V4L2_CID_TILT_SPEED,
         [](int64_t v) { return v == 0; }},
        {"zoom tele",
         {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF},
         V4L2_CID_ZOOM_CONTINUOUS,
         [](int64_t v) { return v > 0; }},
        {"zoom stop",
         {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF},
         V4L2_CID_ZOOM_CONTINUOUS,
         [](int64_t v) { return v == 0; }},
        {"focus manual",
         {0x81, 0x01, 0x04, 0x38, 0x03, 0xFF},
         V4L2_CID_FOCUS_AUTO,
         [](int64_t v) { return v == 0; }},
        {"focus auto",
         {0x81, 0x01, 0x04, 0x38, 0x02, 0xFF},
         V4L2_CID_FOCUS_AUTO,
         [](int64_t v) { return v == 1; }},
        {"backlight on",
         {0x81, 0x01, 0x04, 0x33, 0x02, 0xFF},
         V4L2_CID_BACKLIGHT_COMPENSATION,
         [](int64_t v) { return v == 2; }},
        {"backlight off",
         {0x81, 0x01, 0x04, 0x33, 0x03, 0xFF},
         V4L2_CID_BACKLIGHT_COMPENSATION,
         [](int64_t v) { return v == 0; }},
    };
    for (const Case& k : cases) {
        const std::vector<Bytes> replies = c.exchange(k.packet);
        EXPECT_TRUE(completed(replies)) << k.what;
        EXPECT_TRUE(vz::test_support::eventually(
            [&] {
                const std::optional<int64_t> v = value(k.control);
                return v && k.holds(*v);
            },
            5s))
            << k.what << ": " << value(k.control).value_or(-1);
    }
    // Home: the pan and tilt reset buttons put both axes at their defaults.
    devices_.setValue(DEVICE, V4L2_CID_PAN_ABSOLUTE, 360000);
    // Away from zero first, or Home could pass without moving anything. The unit is the arc
    // second: 360000 is 100 degrees of pan and 36000 is 10 degrees of tilt.
    devices_.setValue(DEVICE, V4L2_CID_TILT_ABSOLUTE, 36000);
    EXPECT_TRUE(completed(c.exchange({0x81, 0x01, 0x06, 0x04, 0xFF})));
    EXPECT_TRUE(vz::test_support::eventually(
        [&] { return value(V4L2_CID_PAN_ABSOLUTE) == 0 && value(V4L2_CID_TILT_ABSOLUTE) == 0; },
        5s));
}

}  // namespace
