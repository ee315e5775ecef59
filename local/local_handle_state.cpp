#include "local/local_handle_state.h"

#include "include/vzcam.h"
#include "local/local_state.h"

namespace vz {

uint16_t localHandleState(const CameraSlot& slot) {
    uint16_t state = VZSTATE_OPEN;
    if (slot.holdsCamera == 0) {
        state |= VZSTATE_NO_CAMERA;
    } else {
        // A head that came back is in use again before the state is told.
        reopenBrokenLink();
        if (localLinkBroken()) state |= VZSTATE_LINK_BROKEN;
    }
    if (lockOwner != nullptr && lockOwner != &slot) state |= VZSTATE_LOCKED_OTHER;
    return state;
}

}  // namespace vz
