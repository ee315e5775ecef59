// The connection of a remote handle, used by its open.
#pragma once

#include <cstdint>

#include "interface/slot_table.h"

namespace vz {

// Resolves the server, connects, sets linger and non-blocking mode, and
// stores the socket in the slot. Returns 0 or a VZERR_ code; on failure no
// socket is left open.
int16_t remoteConnect(CameraSlot& slot, const char* cameraName);

}  // namespace vz
