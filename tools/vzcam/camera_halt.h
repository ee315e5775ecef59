// Stopping a camera in the middle of a move, as Ctrl-C asks.
#pragma once

#include <cstdint>
#include <string>

#include "include/vzcam.h"

namespace vzcam_cli {

struct HaltReport {
    int16_t stopCode = VZERR_OK;  // what VZCONTROL(VZCTRL_STOP) answered
    CameraPosition position{};    // read after the stop
};

// Sends VZCTRL_STOP and VZCTRL_ZOOMSTOP, then holds the camera where it
// stopped: a target the motion timer has not sent yet (tilt waits for pan)
// would otherwise start after the stop. lastKnown stands in for the
// position when it cannot be read. Never throws.
HaltReport haltCamera(int16_t handle, const CameraPosition& lastKnown);

// "stopped by Ctrl-C", or why the stop did not go through.
std::string haltMessage(const HaltReport& report);

}  // namespace vzcam_cli
