// The exported calls: handle and argument tests, unit conversion and
// dispatch through the back-end table of the slot's kind.
#include <cstring>

#include "include/vzcam.h"
#include "interface/camera_backend.h"
#include "interface/frame_format.h"
#include "interface/position_units.h"
#include "interface/slot_table.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/error_detail.h"
#include "platform/library_lock.h"

namespace vz {

CameraSlot slotTable[SLOT_COUNT];
bool slotOpening[SLOT_COUNT];

namespace {

bool handleInRange(int16_t handle) {
    return handle >= 0 && handle < SLOT_COUNT;
}

bool presetNumberValid(int16_t number) {
    return number >= 1 && number <= 8;
}

// Local for a null or empty name or one beginning with "COM" or "com"
// (a bounded, case-sensitive compare); remote for every other name.
bool isLocalName(const char* name) {
    return name == nullptr || name[0] == '\0' || std::strncmp(name, "COM", 3) == 0 ||
           std::strncmp(name, "com", 3) == 0;
}

int findFreeSlot() {
    for (int i = 0; i < SLOT_COUNT; ++i) {
        if (slotTable[i].kind == SLOT_FREE && !slotOpening[i]) return i;
    }
    return -1;
}

// The table serving the slot of an in-range handle, or null for a free slot
// (the call then answers 1004). Asked after the call's own argument tests.
const CameraBackend* backendOf(int16_t handle) {
    switch (slotTable[handle].kind) {
        case SLOT_LOCAL:
            return &localBackend;
        case SLOT_REMOTE:
            return &remoteBackend;
        default:
            return nullptr;
    }
}

}  // namespace

}  // namespace vz

using namespace vz;

extern "C" {

int16_t VZOPEN(const char* cameraName, const char* helloText, int16_t reserved,
               int16_t* handleOut) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    int index = findFreeSlot();
    if (index < 0) return VZERR_NOSLOT;
    const bool local = isLocalName(cameraName);
    const CameraBackend& backend = local ? localBackend : remoteBackend;
    // Held while the open runs: a remote open yields, and another thread's
    // VZOPEN must not choose this slot meanwhile.
    slotOpening[index] = true;
    CameraSlot& slot = slotTable[index];
    int16_t result = backend.open(slot, cameraName, helloText, reserved);
    slotOpening[index] = false;
    if (result != VZERR_OK) return result;
    slot.kind = local ? SLOT_LOCAL : SLOT_REMOTE;
    *handleOut = static_cast<int16_t>(index);
    return VZERR_OK;
}

int16_t VZCLOSE(int16_t handle) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    const CameraBackend* backend = backendOf(handle);
    int16_t result = backend != nullptr ? backend->close(slotTable[handle]) : VZERR_BADHANDLE;
    slotTable[handle].kind = SLOT_FREE;
    return result;
}

int16_t VZCONTROL(int16_t handle, int16_t controlCode) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    noteCameraAnswer(0);
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    return backend->control(slotTable[handle], controlCode);
}

int16_t VZGETCAMERAOPT(int16_t handle, CameraOptions* cameraOptions) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    return backend->getOptions(slotTable[handle], cameraOptions);
}

int16_t VZSETCAMERAOPT(int16_t handle, const CameraOptions* cameraOptions) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    clearProfileSaveResult();
    noteOptionsRefused(OptionsRefused{});
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    return backend->setOptions(slotTable[handle], cameraOptions);
}

int16_t VZGETPRESET(int16_t handle, CameraPreset* presetArray) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    int16_t result = backend->getPresets(slotTable[handle], presetArray);
    if (result == VZERR_OK) {
        for (int i = 0; i < VZ_PRESET_COUNT; ++i) toCallerUnits(presetArray[i]);
    }
    return result;
}

int16_t VZSETPRESET(int16_t handle, const CameraPreset* preset, int16_t presetNumber) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    clearProfileSaveResult();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    if (!presetNumberValid(presetNumber)) return VZERR_BADPRESET;
    const int16_t index = static_cast<int16_t>(presetNumber - 1);
    // The back ends get a converted copy; the caller's record stays as it is.
    CameraPreset copy = *preset;
    toDeviceUnits(copy);
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    return backend->setPreset(slotTable[handle], &copy, index);
}

int16_t VZMOVEPRESET(int16_t handle, int16_t presetNumber) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    if (!presetNumberValid(presetNumber)) return VZERR_BADPRESET;
    const int16_t index = static_cast<int16_t>(presetNumber - 1);
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    return backend->movePreset(slotTable[handle], index);
}

int16_t VZGETCAMERAPOS(int16_t handle, CameraPosition* position) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    int16_t result = backend->getPosition(slotTable[handle], position);
    if (result == VZERR_OK) toCallerUnits(*position);
    return result;
}

int16_t VZSETCAMERAPOS(int16_t handle, const CameraPosition* position) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    CameraPosition copy = *position;
    toDeviceUnits(copy);
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    return backend->setPosition(slotTable[handle], &copy);
}

int16_t VZLOCK(int16_t handle, int16_t lockFlag) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    return backend->lock(slotTable[handle], lockFlag);
}

int16_t VZCAPTUREVIDEO(int16_t handle, const CaptureFormat* format, void* frameBuffer) {
    platform::LibraryCall call;
    platform::clearErrorDetail();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    // The format is tested before the slot: an invalid one answers 1009 on a
    // free handle too.
    if (!isValidFormat(*format)) return VZERR_BADFORMAT;
    const CameraBackend* backend = backendOf(handle);
    if (backend == nullptr) return VZERR_BADHANDLE;
    return backend->capture(slotTable[handle], format, frameBuffer);
}

void TIMERPROC(uint16_t, uint16_t, uint16_t, uint32_t) {
    // The timer thread holds the library lock around this call.
    motionTimerTick();
}

const char* VzLastErrorDetail(void) {
    // Thread-local: no library lock is needed, and none is taken, so that a
    // caller may ask while another thread's call runs.
    return platform::errorDetail();
}

int32_t VzLastSettingsSave(void) {
    platform::LibraryCall call;
    return lastProfileSaveFailed() ? -1 : 0;
}

int32_t VzLastCameraAnswer(void) {
    platform::LibraryCall call;
    return lastCameraAnswer();
}

uint32_t VzLastOptionsRefused(void) {
    platform::LibraryCall call;
    return lastOptionsRefused().fields;
}

}  // extern "C"
