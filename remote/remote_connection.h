// Open and close of a remote handle, and the connection its open makes.
#pragma once

#include <cstdint>

#include "interface/slot_table.h"

namespace vz {

// Resolves the server (remote/server_lookup.h), connects to the first of
// its addresses that answers, sets linger and non-blocking mode, and stores
// the socket in the slot. Returns 0 or a VZERR_ code; on failure no
// socket is left open.
int16_t remoteConnect(CameraSlot& slot, const char* cameraName);

// The open and close of remoteBackend (fields documented in
// interface/camera_backend.h).
int16_t remoteOpen(CameraSlot& slot, const char* cameraName, const char* helloText,
                   int16_t reserved);
int16_t remoteClose(CameraSlot& slot);

}  // namespace vz
