// The local back end's table: the local forms behind the record the
// interface dispatches through.
#include <cstring>

#include "interface/camera_backend.h"
#include "local/local_forms.h"
#include "local/local_handle_state.h"
#include "local/local_state.h"

namespace vz {

namespace {

// A null or empty name or one beginning with "COM" or "com" (a bounded,
// case-sensitive compare).
bool claimsLocalName(const char* name) {
    return name == nullptr || name[0] == '\0' || std::strncmp(name, "COM", 3) == 0 ||
           std::strncmp(name, "com", 3) == 0;
}

// The local camera has no use for a hello text.
int16_t openLocal(CameraSlot& slot, const char* cameraName, const char* /*helloText*/,
                  int16_t reserved) REQUIRES(platform::libraryMutex()) {
    return localOpen(slot, cameraName, reserved);
}

// The local camera's targets are shared by every local handle, as the
// camera is. The targets are zero, not NO_TARGET, until the first request
// stores some, so they count only while the motion timer runs; it stops in
// the tick that takes the last one.
uint16_t localMovePending() REQUIRES(platform::libraryMutex()) {
    const AxisValues& target = localCameraState.pendingTarget;
    const bool held =
        target.pan != NO_TARGET || target.tilt != NO_TARGET || target.zoom != NO_TARGET;
    return motionTimerId != 0 && held ? VZSTATE_MOVE_PENDING : 0;
}

uint16_t localState(const CameraSlot& slot) REQUIRES(platform::libraryMutex()) {
    return static_cast<uint16_t>(localHandleState(slot) | localMovePending());
}

void forgetLocalNotes(CallNotes notes) {
    if (notes & NOTE_SETTINGS_SAVE) clearProfileSaveResult();
    // A refusal's answer goes with it.
    if (notes & NOTE_OPTIONS_REFUSED) noteOptionsRefused(OptionsRefused{});
    if (notes & NOTE_CAMERA_ANSWER) noteCameraAnswer(0);
}

int32_t lastLocalNote(CallNotes note) {
    switch (note) {
        case NOTE_CAMERA_ANSWER:
            return lastCameraAnswer();
        case NOTE_OPTIONS_REFUSED:
            return lastOptionsRefused().fields;
        case NOTE_SETTINGS_SAVE:
            return lastProfileSaveFailed() ? -1 : 0;
        default:
            return 0;
    }
}

// The local back end starts one timer, the motion timer, and a tick of an
// old one that was killed never begins.
void localTimerTick(uint16_t /*timerId*/) REQUIRES(platform::libraryMutex()) {
    motionTimerTick();
}

}  // namespace

const CameraBackend localBackend = {
    .kind = SLOT_LOCAL,
    .claimsName = claimsLocalName,
    .open = openLocal,
    .close = localRelease,
    .control = localControl,
    .getOptions = localGetOptions,
    .setOptions = localSetOptions,
    .getPresets = localGetPresets,
    .setPreset = localSetPreset,
    .movePreset = localMovePreset,
    .getPosition = localGetPosition,
    .setPosition = localSetPosition,
    .lock = localLock,
    .capture = localCaptureFrame,
    .handleState = localState,
    .forgetNotes = forgetLocalNotes,
    .lastNote = lastLocalNote,
    .timerTick = localTimerTick,
    .unload = nullptr,
};

}  // namespace vz
