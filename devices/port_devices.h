// Which device each camera port (COM1, COM2, ...) names. The environment
// decides first ($VZCAM_COM<n>), then a default that the process itself set
// (the camera server serving "sim"), then the serial line /dev/ttyS<n-1>.
#pragma once

#include <cstdint>
#include <string>

namespace vz::devices {

// comPort counts from 0 (COM1).
std::string portDevice(int16_t comPort);

// The process's own default for the port; the environment still wins.
void setPortDeviceDefault(int16_t comPort, const std::string& device);

}  // namespace vz::devices
