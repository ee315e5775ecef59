// Serves a simulated camera's line protocol on a file descriptor: a
// pseudo-terminal master or one end of a socket pair.
#pragma once

#include "sim/sim_camera.h"

namespace vz::sim {

// Reads command lines from fd and writes each answer back, until the peer
// goes away, a read or write fails, or wakeFd (-1 for none) becomes readable.
// A line longer than any command is answered -1 when its CR arrives.
void serveSimCamera(int fd, SimCamera& camera, int wakeFd);

}  // namespace vz::sim
