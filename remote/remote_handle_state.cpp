/*
 * Maps the status flags remembered for the slot's socket to VZSTATE_ bits; nothing is sent, so the
 * answer is as old as the last status reply.
 */
#include "remote/remote_handle_state.h"

#include "include/vzcam.h"
#include "protocol/wire_format.h"
#include "remote/open_connections.h"

namespace vz {

uint16_t remoteHandleState(const CameraSlot& slot) {
    uint16_t state = VZSTATE_OPEN | VZSTATE_REMOTE;
    const std::optional<uint8_t> flags = rememberedStatusFlags(slot.socket);
    // Before the first reply only the two base bits are known.
    if (!flags) return state;
    if (*flags & wire::FLAG_WATCH_ONLY) state |= VZSTATE_WATCH_ONLY;
    if (*flags & wire::FLAG_LOCKED_BY_OTHER) state |= VZSTATE_LOCKED_OTHER;
    if (*flags & wire::FLAG_CAMERA_UNUSABLE) state |= VZSTATE_CAMERA_SILENT;
    if (*flags & wire::FLAG_NO_CAMERA_LINK) state |= VZSTATE_NO_CAMERA;
    return state;
}

}  // namespace vz
