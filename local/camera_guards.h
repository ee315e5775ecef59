// The two tests that decide whether a local handle may use the camera,
// always made in this order: the camera guard, then the lock guard.
#pragma once

#include <cstdint>

#include "interface/slot_table.h"
#include "local/local_state.h"
#include "platform/library_lock.h"

namespace vz {

// VZERR_NOCAMERA when the slot holds no camera link, else 0.
int16_t cameraGuard(const CameraSlot& slot);
// VZERR_LOCKED when another slot holds the camera's control lock, else 0.
int16_t lockGuard(const LocalCameraCore& c, const CameraSlot& slot)
    REQUIRES(platform::libraryMutex());
// Both, the camera guard first.
int16_t cameraAndLockGuards(const LocalCameraCore& c, const CameraSlot& slot)
    REQUIRES(platform::libraryMutex());

}  // namespace vz
