// VzHandleState: what a handle knows beyond the results of its calls.
#include "include/vzcam.h"
#include "interface/slot_table.h"
#include "local/local_handle_state.h"
#include "local/local_state.h"
#include "platform/library_lock.h"
#include "remote/remote_handle_state.h"

using namespace vz;

namespace {

// The local camera's targets are shared by every local handle, as the
// camera is. The targets are zero, not NO_TARGET, until the first request
// stores some, so they count only while the motion timer runs; it stops in
// the tick that takes the last one.
uint16_t localMovePending() {
    const AxisValues& target = localCameraState.pendingTarget;
    const bool held =
        target.pan != NO_TARGET || target.tilt != NO_TARGET || target.zoom != NO_TARGET;
    return motionTimerId != 0 && held ? VZSTATE_MOVE_PENDING : 0;
}

}  // namespace

extern "C" uint16_t VzHandleState(int16_t handle) {
    if (handle < 0 || handle >= SLOT_COUNT) return 0;
    platform::LibraryCall call;
    const CameraSlot& slot = slotTable[handle];
    switch (slot.kind) {
        case SLOT_LOCAL:
            return static_cast<uint16_t>(localHandleState(slot) | localMovePending());
        case SLOT_REMOTE:
            return remoteHandleState(slot);
        default:
            return 0;
    }
}
