// Which device a camera port names: the environment, then the process's own
// default, then the serial line.
#include "devices/port_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vz::devices {
namespace {

TEST(PortDevices, EnvironmentThenProcessDefaultThenSerialLine) {
    unsetenv("VZCAM_COM3");
    unsetenv("VZCAM_COM4");
    EXPECT_EQ(portDevice(2), "/dev/ttyS2");

    setPortDeviceDefault(2, "sim");
    EXPECT_EQ(portDevice(2), "sim");
    EXPECT_EQ(portDevice(3), "/dev/ttyS3") << "a default is for its own port only";

    setenv("VZCAM_COM3", "/dev/pts/9", 1);
    EXPECT_EQ(portDevice(2), "/dev/pts/9") << "the environment wins";
    setenv("VZCAM_COM3", "", 1);
    EXPECT_EQ(portDevice(2), "sim") << "an empty variable names nothing";
    unsetenv("VZCAM_COM3");
}

}  // namespace
}  // namespace vz::devices
