// VzHandleState: what a handle knows beyond the results of its calls.
#include "include/vzcam.h"
#include "interface/slot_table.h"
#include "local/local_handle_state.h"
#include "platform/library_lock.h"
#include "remote/remote_handle_state.h"

using namespace vz;

extern "C" uint16_t VzHandleState(int16_t handle) {
    // The range test reads no shared state, so it can come before the lock; the slot's kind can
    // change in another thread's call and is read under it.
    if (handle < 0 || handle >= SLOT_COUNT) return 0;
    platform::LibraryCall call;
    const CameraSlot& slot = slotTable[handle];
    switch (slot.kind) {
        case SLOT_LOCAL:
            return localHandleState(slot);
        case SLOT_REMOTE:
            return remoteHandleState(slot);
        // A slot whose open is still running counts as free here and answers 0.
        default:
            return 0;
    }
}
