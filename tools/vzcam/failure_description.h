// Messages that name the target and the cause: the library's result code
// says what kind of call failed, VzLastErrorDetail says why.
#pragma once

#include <cstdint>
#include <string>

#include "vzcam/camera_handle.h"

namespace vzcam_cli {

// The device behind a local port name as the library will choose it:
// "COM3" is $VZCAM_COM3, else /dev/ttyS2.
std::string portDevicePath(const std::string& portName);

// "the server at 127.0.0.1:5100" or "COM1 (/dev/ttyUSB0)".
std::string targetLabel(const CameraTarget& target);

// One line saying what could not be done to the target and why, such as
// "cannot connect to 127.0.0.1:5199: Connection refused"; empty when there
// is nothing to add to the code's own meaning.
std::string describeFailure(const CameraTarget& target, const std::string& call, int16_t code,
                            const std::string& detail);

}  // namespace vzcam_cli
