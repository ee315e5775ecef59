// Which device each camera port (COM1, COM2, ...) names. The environment
// decides first ($VZCAM_COM<n>), then a default that the process itself set
// (the camera server serving "sim"), then the ports file (COMn=SETTING in
// section [Ports] of PORTS.INI in the profile directory, read at each
// open), then the serial line /dev/ttyS<n-1>.
#pragma once

#include <cstdint>
#include <string>

namespace vz::devices {

constexpr const char* PORTS_FILE = "PORTS.INI";
constexpr const char* PORTS_SECTION = "Ports";

// comPort counts from 0 (COM1).
std::string portDevice(int16_t comPort);

// The process's own default for the port; the environment still wins.
void setPortDeviceDefault(int16_t comPort, const std::string& device);

}  // namespace vz::devices
