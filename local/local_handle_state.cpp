/*
 * Builds a local handle's state word from what the slot itself holds and from values of the
 * default camera that its handles share. The estimate and unknown-axis bits repeat what earlier
 * reads left behind.
 */
#include "local/local_handle_state.h"

#include "devices/vcc1_driver.h"
#include "include/vzcam.h"
#include "local/local_state.h"

namespace vz {

uint16_t localHandleState(const CameraSlot& slot) {
    LocalCameraCore& c = defaultLocalCamera();
    uint16_t state = VZSTATE_OPEN;
    if (slot.holdsCamera == 0) {
        state |= VZSTATE_NO_CAMERA;
    } else {
        if (localLinkBroken(c)) state |= VZSTATE_LINK_BROKEN;
        if (c.lastStatusWord & devices::STATUS_POSITION_ESTIMATED) {
            state |= VZSTATE_POSITION_ESTIMATED;
        }
        if (c.axesUnknown & AXIS_PAN_TILT) state |= VZSTATE_PAN_TILT_UNKNOWN;
        if (c.axesUnknown & AXIS_ZOOM) state |= VZSTATE_ZOOM_UNKNOWN;
    }
    // A handle opened for pictures alone reports only the missing camera.
    if (slot.holdsVideo == 0 && slot.holdsCamera != 0) state |= VZSTATE_NO_VIDEO;
    // Compared by address, so the lock's owner does not see its own lock.
    if (c.lockOwner != nullptr && c.lockOwner != &slot) state |= VZSTATE_LOCKED_OTHER;
    // The local camera's targets are shared by every local handle, as the
    // camera is.
    if (motionPending(c)) state |= VZSTATE_MOVE_PENDING;
    return state;
}

}  // namespace vz
