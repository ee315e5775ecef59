// The devices layer with no simulated camera registered, as in a library
// built without it (VZCAM_BUILTIN_SIM=OFF): a "sim" setting and the "sim"
// capture source fail and say why, and a capture device with no source
// chosen still opens, with black pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/simulated_camera.h"
#include "devices/vcc1_driver.h"
#include "devices/video_device.h"
#include "platform/error_detail.h"
#include "sim/in_process_sim.h"
#include "tests/devices/capture_fixture.h"

namespace vz::devices {
namespace {

class WithoutSim : public testing::CaptureDevice {
  protected:
    void SetUp() override { registerSimulatedCamera(nullptr); }
    void TearDown() override {
        testing::CaptureDevice::TearDown();
        unsetenv("VZCAM_COM1");
        sim::registerInProcessSim();
    }
};

TEST_F(WithoutSim, ASimSettingOfEveryDialectFailsToOpenAndSaysWhy) {
    for (const char* setting : {"sim", "sim:visca", "sim:pelco-d", "sim:visca-ip,busy"}) {
        SCOPED_TRACE(setting);
        setenv("VZCAM_COM1", setting, 1);
        Vcc1Driver camera = serialVcc1Driver();
        camera.VCC1CLOSE();
        platform::clearErrorDetail();
        EXPECT_NE(camera.VCC1OPEN(0), OPEN_OK);
        EXPECT_EQ(std::string(platform::errorDetail()),
                  "the simulated camera: built without the simulated camera");
        camera.VCC1CLOSE();
    }
}

TEST_F(WithoutSim, TheSimCaptureSourceFailsToOpenAndSaysWhy) {
    platform::clearErrorDetail();
    EXPECT_NE(open("sim"), 0u);
    EXPECT_EQ(std::string(platform::errorDetail()),
              "VZCAM_VIDEO sim: built without the simulated camera");
}

TEST_F(WithoutSim, NoSourceChosenOpensWithBlackPictures) {
    unsetenv("VZCAM_VIDEO");
    ASSERT_EQ(open(nullptr), 0u);
    ASSERT_EQ(setFormat(testing::headerOf(160, 120, 24)), 0u);
    const std::vector<uint8_t> bytes = frame();
    ASSERT_EQ(bytes.size(), 160u * 120u * 3u);
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));
}

TEST_F(WithoutSim, RegisteredAgainTheSimSettingOpens) {
    sim::registerInProcessSim();
    setenv("VZCAM_COM1", "sim", 1);
    Vcc1Driver camera = serialVcc1Driver();
    camera.VCC1CLOSE();
    EXPECT_EQ(camera.VCC1OPEN(0), OPEN_OK);
    camera.VCC1CLOSE();
}

}  // namespace
}  // namespace vz::devices
