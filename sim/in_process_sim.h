// The built-in simulated camera of the port device "sim": one camera per
// process, served on a thread over a socket pair so that the driver speaks
// to it as to a serial device, in the dialect of the port's setting. The camera outlives its links,
// so a reopened link finds it where it was left.
#pragma once

#include <optional>

#include "devices/port_setting.h"
#include "sim/sim_camera.h"

namespace vz::sim {

// Starts a link with the given faults, speaking the setting's dialect, and
// returns the driver's end, or -1. One link at a time.
int startInProcessSim(const SimFaults& faults, const devices::PortSetting& setting);

// Ends the link started last (the driver closes its own end) and waits for
// its thread.
void stopInProcessSim();

// The camera's pose while a link to it is open; nothing otherwise.
std::optional<SimPose> inProcessSimCameraPose();

// The process's camera (made on first use).
SimCamera& processSimCamera();

// Offers this camera to devices/ as the provider behind the "sim" device and
// capture source (devices/simulated_camera.h). The library calls it where
// it opens a local camera; a program or test that opens a link or a capture
// device below the library calls it itself.
void registerInProcessSim();

}  // namespace vz::sim
