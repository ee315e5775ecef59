#include "local/camera_guards.h"

#include "include/vzcam.h"
#include "local/local_state.h"

namespace vz {

int16_t cameraGuard(const CameraSlot& slot) {
    return slot.holdsCamera == 0 ? VZERR_NOCAMERA : VZERR_OK;
}

int16_t lockGuard(const LocalCameraCore& c, const CameraSlot& slot) {
    return c.lockOwner != nullptr && c.lockOwner != &slot ? VZERR_LOCKED : VZERR_OK;
}

int16_t cameraAndLockGuards(const LocalCameraCore& c, const CameraSlot& slot) {
    const int16_t result = cameraGuard(slot);
    return result != VZERR_OK ? result : lockGuard(c, slot);
}

}  // namespace vz
