// "vzcam list": what vzcam could open here, by kind, in the manner of
// v4l2-ctl --list-devices: serial ports, V4L2 devices with their PTZ
// controls, video sources, the simulated camera.
#pragma once

#include <nlohmann/json.hpp>

namespace vzcam_cli {

// Looks at /dev and the environment; opens only the V4L2 devices, to read
// their controls.
nlohmann::json listDevices();

// Prints the list (human or JSON); returns the exit status, 0.
int runDeviceList(bool json);

// "list --discover": the ONVIF devices that answer a WS-Discovery probe
// within seconds, printed; returns 0, or 1 when the probe cannot be sent.
int runDiscovery(double seconds, bool json);

}  // namespace vzcam_cli
