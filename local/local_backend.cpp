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

// The local back end starts one timer per camera, its motion timer, and a
// tick of an old one that was killed never begins. The camera is held to
// the tick's end.
void localTimerTick(uint16_t timerId) REQUIRES(platform::libraryMutex()) {
    const std::shared_ptr<LocalCameraCore> camera = cameraOfMotionTimer(timerId);
    motionTimerTick(*camera);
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
    .handleState = localHandleState,
    .forgetNotes = forgetLocalNotes,
    .lastNote = lastLocalNote,
    .timerTick = localTimerTick,
    .unload = nullptr,
};

}  // namespace vz
