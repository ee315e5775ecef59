// The local back end's table: the local forms behind the record the
// interface dispatches through.
#include "interface/camera_backend.h"
#include "local/local_forms.h"

namespace vz {

namespace {

// The local camera has no use for a hello text.
int16_t openLocal(CameraSlot& slot, const char* cameraName, const char* /*helloText*/,
                  int16_t reserved) {
    return localOpen(slot, cameraName, reserved);
}

}  // namespace

const CameraBackend localBackend = {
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
};

}  // namespace vz
