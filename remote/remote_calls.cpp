// The remote back end's table: each procedure runs the exchanges of its operation in the call's
// turn on the handle's connection, so that calls on one handle from several
// threads follow one another whole instead of mixing their requests and
// replies. VZCLOSE takes no turn: closing a handle is how another thread
// ends a call that waits on it.
#include "interface/camera_backend.h"
#include "remote/open_connections.h"
#include "remote/remote_connection.h"
#include "remote/remote_exchanges.h"
#include "remote/remote_handle_state.h"
#include "remote/socket_binding.h"

namespace vz {

namespace {

// -1 once the sockets library is gone; the exchanges then fail at once.
int16_t connectionOf(const CameraSlot& slot) {
    return socketLibrary != 0 ? slot.socket : -1;
}

// A call whose handle is closed while it waits for its turn finds the
// handle closed. A call whose server went silent past the connection's
// limit fails as a failed connection and closes the handle: the connection
// is out of step, with a reply perhaps still to come, and no later call
// could trust it.
template <typename Exchanges>
int16_t inTurn(CameraSlot& slot, Exchanges exchanges) {
    const int16_t s = connectionOf(slot);
    const ConnectionTurn turn(s);
    if (!turn.granted()) return VZERR_BADHANDLE;
    const int16_t result = exchanges();
    if (!wentSilent(s)) return result;
    remoteClose(slot);
    slot = CameraSlot{};
    return VZERR_CONNECT;
}

int16_t remoteControl(CameraSlot& slot, int16_t controlCode) {
    return inTurn(slot, [&] { return exchanges::remoteControl(slot, controlCode); });
}

int16_t remoteGetOptions(CameraSlot& slot, CameraOptions* options) {
    return inTurn(slot, [&] { return exchanges::remoteGetOptions(slot, options); });
}

int16_t remoteSetOptions(CameraSlot& slot, const CameraOptions* options) {
    return inTurn(slot, [&] { return exchanges::remoteSetOptions(slot, options); });
}

int16_t remoteGetPresets(CameraSlot& slot, CameraPreset* presets) {
    return inTurn(slot, [&] { return exchanges::remoteGetPresets(slot, presets); });
}

int16_t remoteSetPreset(CameraSlot& slot, const CameraPreset* preset, int16_t presetIndex) {
    return inTurn(slot, [&] { return exchanges::remoteSetPreset(slot, preset, presetIndex); });
}

int16_t remoteMovePreset(CameraSlot& slot, int16_t presetIndex) {
    return inTurn(slot, [&] { return exchanges::remoteMovePreset(slot, presetIndex); });
}

int16_t remoteGetPosition(CameraSlot& slot, CameraPosition* position) {
    return inTurn(slot, [&] { return exchanges::remoteGetPosition(slot, position); });
}

int16_t remoteSetPosition(CameraSlot& slot, const CameraPosition* position) {
    return inTurn(slot, [&] { return exchanges::remoteSetPosition(slot, position); });
}

int16_t remoteLock(CameraSlot& slot, int16_t take) {
    return inTurn(slot, [&] { return exchanges::remoteLock(slot, take); });
}

int16_t remoteCapture(CameraSlot& slot, const CaptureFormat* format, void* destination) {
    return inTurn(slot, [&] { return exchanges::remoteCapture(slot, format, destination); });
}

// Every name the local back end does not take: a server's host name or
// address, with an optional port.
bool claimsRemoteName(const char* /*cameraName*/) {
    return true;
}

}  // namespace

const CameraBackend remoteBackend = {
    .kind = SLOT_REMOTE,
    .claimsName = claimsRemoteName,
    .open = remoteOpen,
    .close = remoteClose,
    .control = remoteControl,
    .getOptions = remoteGetOptions,
    .setOptions = remoteSetOptions,
    .getPresets = remoteGetPresets,
    .setPreset = remoteSetPreset,
    .movePreset = remoteMovePreset,
    .getPosition = remoteGetPosition,
    .setPosition = remoteSetPosition,
    .lock = remoteLock,
    .capture = remoteCapture,
    .handleState = remoteHandleState,
    // The server answers for its camera and keeps its own settings: nothing
    // to note.
    .forgetNotes = nullptr,
    .lastNote = nullptr,
    .timerTick = nullptr,
    .unload = releaseSocketLibrary,
};

}  // namespace vz
