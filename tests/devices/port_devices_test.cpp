// Which device a camera port names: the environment, then the process's own
// default, then the ports file, then the serial line.
#include "devices/port_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/temp_dir.h"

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

// PORTS.INI in the profile directory names ports that neither the
// environment nor the process does; its values are read at each open.
TEST(PortDevices, ThePortsFileNamesWhatTheEnvironmentAndTheProcessLeaveOpen) {
    test_support::TempDir profile;
    setenv("VZCAM_PROFILE_DIR", profile.path().c_str(), 1);
    for (const char* v : {"VZCAM_COM5", "VZCAM_COM6", "VZCAM_COM7"}) unsetenv(v);
    EXPECT_EQ(portDevice(4), "/dev/ttyS4") << "no file yet";
    {
        std::ofstream file(profile.file(PORTS_FILE));
        file << "; camera ports\n[ports]\nCOM5 = visca:/dev/ttyUSB0,baud=38400\n"
             << "com6=\"pelco-d:/dev/ttyUSB1\"\nCOM7=\n[Other]\nCOM7=sim\n";
    }
    EXPECT_EQ(portDevice(4), "visca:/dev/ttyUSB0,baud=38400") << "blanks around the value go";
    EXPECT_EQ(portDevice(5), "pelco-d:/dev/ttyUSB1") << "keys without regard to case, quotes go";
    EXPECT_EQ(portDevice(6), "/dev/ttyS6") << "an empty value, or another section's, is none";
    setenv("VZCAM_COM5", "sim:visca", 1);
    EXPECT_EQ(portDevice(4), "sim:visca") << "the environment wins";
    unsetenv("VZCAM_COM5");
    setPortDeviceDefault(5, "sim");
    EXPECT_EQ(portDevice(5), "sim") << "the process's own default wins";
    unsetenv("VZCAM_PROFILE_DIR");
}

}  // namespace
}  // namespace vz::devices
