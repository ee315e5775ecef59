#include "remote/remote_handle_state.h"

#include "include/vzcam.h"
#include "remote/status_memory.h"
#include "remote/wire_format.h"

namespace vz {

uint16_t remoteHandleState(const CameraSlot& slot) {
    uint16_t state = VZSTATE_OPEN | VZSTATE_REMOTE;
    const std::optional<uint8_t> flags = rememberedStatusFlags(slot.socket);
    if (!flags) return state;
    if (*flags & wire::RSTAT_FLAG1) state |= VZSTATE_WATCH_ONLY;
    if (*flags & wire::RSTAT_LOCKED) state |= VZSTATE_LOCKED_OTHER;
    if (*flags & wire::RSTAT_FLAG4) state |= VZSTATE_CAMERA_SILENT;
    if (*flags & wire::RSTAT_NOCAMERA) state |= VZSTATE_NO_CAMERA;
    return state;
}

}  // namespace vz
