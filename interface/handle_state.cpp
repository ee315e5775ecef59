// VzHandleState: what a handle knows beyond the results of its calls.
#include "include/vzcam.h"
#include "interface/camera_backend.h"
#include "interface/slot_table.h"
#include "platform/call_boundary.h"
#include "platform/library_lock.h"

using namespace vz;

extern "C" uint16_t VzHandleState(int16_t handle) {
    if (handle < 0 || handle >= SLOT_COUNT) return 0;
    return platform::atCallBoundary<uint16_t>("VzHandleState", 0, [&]() -> uint16_t {
        platform::LibraryCall call;
        const CameraSlot& slot = slotTable[handle];
        if (slot.kind == SLOT_FREE) return 0;
        for (const CameraBackend* backend : backendTables) {
            if (backend->kind == slot.kind) return backend->handleState(slot);
        }
        return 0;
    });
}
