// The built-in simulated cameras of the port device "sim": one per camera
// link (its simulated head number, devices/dialect_link.h; 0 is the default
// link's), each served on a thread over a socket pair so that the driver
// speaks to it as to a serial device, in the dialect of the port's setting.
// A camera outlives its links, so a reopened link finds it where it was
// left.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/port_setting.h"
#include "sim/sim_camera.h"

namespace vz::sim {

// Starts a link to the head with the given faults, speaking the setting's
// dialect, and returns the driver's end, or -1. One link per head at a
// time.
int startInProcessSim(uint32_t head, const SimFaults& faults, const devices::PortSetting& setting);

// Ends the head's link (the driver closes its own end) and waits for its
// thread.
void stopInProcessSim(uint32_t head);

// Ends the head's link and forgets the head: its camera link is gone.
void forgetInProcessSim(uint32_t head);

// The head's camera pose while a link to it is open; nothing otherwise.
std::optional<SimPose> inProcessSimCameraPose(uint32_t head = 0);

// The head's camera (made on first use).
SimCamera& processSimCamera(uint32_t head = 0);

// Offers this camera to devices/ as the provider behind the "sim" device and
// capture source (devices/simulated_camera.h). The library calls it where
// it opens a local camera; a program or test that opens a link or a capture
// device below the library calls it itself.
void registerInProcessSim();

}  // namespace vz::sim
