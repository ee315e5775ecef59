// The exported calls: handle and argument tests, unit conversion and
// dispatch to the local and remote forms by the kind of the slot.
#include <cstring>

#include "include/vzcam.h"
#include "interface/frame_format.h"
#include "interface/position_units.h"
#include "interface/slot_table.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/library_lock.h"
#include "remote/remote_forms.h"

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

// The common shape of a call on an open handle: a free slot answers 1004,
// otherwise the form of the slot's kind runs.
template <typename LocalForm, typename RemoteForm>
int16_t dispatch(int16_t handle, LocalForm local, RemoteForm remote) {
    CameraSlot& slot = slotTable[handle];
    switch (slot.kind) {
        case SLOT_LOCAL:
            return local(slot);
        case SLOT_REMOTE:
            return remote(slot);
        default:
            return VZERR_BADHANDLE;
    }
}

}  // namespace

}  // namespace vz

using namespace vz;

extern "C" {

int16_t VZOPEN(const char* cameraName, const char* helloText, int16_t reserved,
               int16_t* handleOut) {
    platform::LibraryCall call;
    int index = findFreeSlot();
    if (index < 0) return VZERR_NOSLOT;
    const bool local = isLocalName(cameraName);
    // Held while the form runs: a remote open yields, and another thread's
    // VZOPEN must not choose this slot meanwhile.
    slotOpening[index] = true;
    CameraSlot& slot = slotTable[index];
    int16_t result = local ? localOpen(slot, cameraName, reserved)
                           : remoteOpen(slot, cameraName, helloText, reserved);
    slotOpening[index] = false;
    if (result != VZERR_OK) return result;
    slot.kind = local ? SLOT_LOCAL : SLOT_REMOTE;
    *handleOut = static_cast<int16_t>(index);
    return VZERR_OK;
}

int16_t VZCLOSE(int16_t handle) {
    platform::LibraryCall call;
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    int16_t result = dispatch(
        handle, [](CameraSlot& s) { return localRelease(s); },
        [](CameraSlot& s) { return remoteClose(s); });
    slotTable[handle].kind = SLOT_FREE;
    return result;
}

int16_t VZCONTROL(int16_t handle, int16_t controlCode) {
    platform::LibraryCall call;
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    return dispatch(
        handle, [&](CameraSlot& s) { return localControl(s, controlCode); },
        [&](CameraSlot& s) { return remoteControl(s, controlCode); });
}

int16_t VZGETCAMERAOPT(int16_t handle, CameraOptions* cameraOptions) {
    platform::LibraryCall call;
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    return dispatch(
        handle, [&](CameraSlot& s) { return localGetOptions(s, cameraOptions); },
        [&](CameraSlot& s) { return remoteGetOptions(s, cameraOptions); });
}

int16_t VZSETCAMERAOPT(int16_t handle, const CameraOptions* cameraOptions) {
    platform::LibraryCall call;
    clearProfileSaveResult();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    return dispatch(
        handle, [&](CameraSlot& s) { return localSetOptions(s, cameraOptions); },
        [&](CameraSlot& s) { return remoteSetOptions(s, cameraOptions); });
}

int16_t VZGETPRESET(int16_t handle, CameraPreset* presetArray) {
    platform::LibraryCall call;
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    int16_t result = dispatch(
        handle, [&](CameraSlot& s) { return localGetPresets(s, presetArray); },
        [&](CameraSlot& s) { return remoteGetPresets(s, presetArray); });
    if (result == VZERR_OK) {
        for (int i = 0; i < VZ_PRESET_COUNT; ++i) toCallerUnits(presetArray[i]);
    }
    return result;
}

int16_t VZSETPRESET(int16_t handle, const CameraPreset* preset, int16_t presetNumber) {
    platform::LibraryCall call;
    clearProfileSaveResult();
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    if (!presetNumberValid(presetNumber)) return VZERR_BADPRESET;
    const int16_t index = static_cast<int16_t>(presetNumber - 1);
    // The forms get a converted copy; the caller's record stays as it is.
    CameraPreset copy = *preset;
    toDeviceUnits(copy);
    return dispatch(
        handle, [&](CameraSlot& s) { return localSetPreset(s, &copy, index); },
        [&](CameraSlot& s) { return remoteSetPreset(s, &copy, index); });
}

int16_t VZMOVEPRESET(int16_t handle, int16_t presetNumber) {
    platform::LibraryCall call;
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    if (!presetNumberValid(presetNumber)) return VZERR_BADPRESET;
    const int16_t index = static_cast<int16_t>(presetNumber - 1);
    return dispatch(
        handle, [&](CameraSlot& s) { return localMovePreset(s, index); },
        [&](CameraSlot& s) { return remoteMovePreset(s, index); });
}

int16_t VZGETCAMERAPOS(int16_t handle, CameraPosition* position) {
    platform::LibraryCall call;
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    int16_t result = dispatch(
        handle, [&](CameraSlot& s) { return localGetPosition(s, position); },
        [&](CameraSlot& s) { return remoteGetPosition(s, position); });
    if (result == VZERR_OK) toCallerUnits(*position);
    return result;
}

int16_t VZSETCAMERAPOS(int16_t handle, const CameraPosition* position) {
    platform::LibraryCall call;
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    CameraPosition copy = *position;
    toDeviceUnits(copy);
    return dispatch(
        handle, [&](CameraSlot& s) { return localSetPosition(s, &copy); },
        [&](CameraSlot& s) { return remoteSetPosition(s, &copy); });
}

int16_t VZLOCK(int16_t handle, int16_t lockFlag) {
    platform::LibraryCall call;
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    return dispatch(
        handle, [&](CameraSlot& s) { return localLock(s, lockFlag); },
        [&](CameraSlot& s) { return remoteLock(s, lockFlag); });
}

int16_t VZCAPTUREVIDEO(int16_t handle, const CaptureFormat* format, void* frameBuffer) {
    platform::LibraryCall call;
    if (!handleInRange(handle)) return VZERR_BADHANDLE;
    // The format is tested before the slot: an invalid one answers 1009 on a
    // free handle too.
    if (!isValidFormat(*format)) return VZERR_BADFORMAT;
    return dispatch(
        handle, [&](CameraSlot& s) { return localCaptureFrame(s, format, frameBuffer); },
        [&](CameraSlot& s) { return remoteCapture(s, format, frameBuffer); });
}

void TIMERPROC(uint16_t, uint16_t, uint16_t, uint32_t) {
    // The timer thread holds the library lock around this call.
    motionTimerTick();
}

int32_t VzLastSettingsSave(void) {
    platform::LibraryCall call;
    return lastProfileSaveFailed() ? -1 : 0;
}

}  // extern "C"
