// The local forms of the control codes, options, presets, position reads and
// the control lock. Options and presets are what was last stored, not what
// the camera reports.
#include <cstring>

#include "devices/vcc1_driver.h"
#include "local/camera_guards.h"
#include "local/link_calls.h"
#include "local/local_forms.h"
#include "local/local_state.h"

namespace vz {

namespace {

using ControlCall = int16_t (*devices::Vcc1Driver::*)();

// Indexed by control code.
constexpr ControlCall controlCalls[] = {
    &devices::Vcc1Driver::VCC1RESET,     &devices::Vcc1Driver::VCC1HOME,
    &devices::Vcc1Driver::VCC1PANRIGHT,  &devices::Vcc1Driver::VCC1PANLEFT,
    &devices::Vcc1Driver::VCC1TILTUP,    &devices::Vcc1Driver::VCC1TILTDOWN,
    &devices::Vcc1Driver::VCC1STOP,      &devices::Vcc1Driver::VCC1ZOOMWIDE,
    &devices::Vcc1Driver::VCC1ZOOMTELE,  &devices::Vcc1Driver::VCC1ZOOMSTOP,
    &devices::Vcc1Driver::VCC1FOCUSAF,   &devices::Vcc1Driver::VCC1FOCUSMANUAL,
    &devices::Vcc1Driver::VCC1FOCUSNEAR, &devices::Vcc1Driver::VCC1FOCUSFAR,
    &devices::Vcc1Driver::VCC1POWERON,   &devices::Vcc1Driver::VCC1POWEROFF,
};
constexpr uint16_t CONTROL_CODE_COUNT = sizeof controlCalls / sizeof controlCalls[0];
// Ties the table to the public codes 0..15: an entry added or dropped stops the build.
static_assert(CONTROL_CODE_COUNT == 16);

// An axis read of -1 means the camera has no value now: the last good one
// stands in, and is kept.
int16_t readAxis(int16_t (*read)(), int16_t& last) {
    const int16_t value = withoutLibraryLock(read);
    if (value == -1) return last;
    last = value;
    return value;
}

}  // namespace

int16_t localControl(CameraSlot& slot, int16_t controlCode) {
    if (const int16_t r = cameraAndLockGuards(slot); r != VZERR_OK) return r;
    // The unsigned cast folds both bounds into one test: -1 becomes 65535 and fails like 16 does.
    const uint16_t code = static_cast<uint16_t>(controlCode);
    if (code >= CONTROL_CODE_COUNT) return VZERR_BADCOMMAND;
    // What the driver call returns is dropped, so VZERR_OK says the command was issued, not that
    // the camera carried it out.
    withoutLibraryLock(devices::vcc1.*controlCalls[code]);
    return VZERR_OK;
}

int16_t localGetOptions(CameraSlot& slot, CameraOptions* options) {
    // Reads need only the camera guard, so a handle can still look while another slot holds the
    // control lock.
    if (const int16_t r = cameraGuard(slot); r != VZERR_OK) return r;
    std::memcpy(options, &localCameraState.options, sizeof(CameraOptions));
    return VZERR_OK;
}

int16_t localSetOptions(CameraSlot& slot, const CameraOptions* options) {
    if (const int16_t r = cameraAndLockGuards(slot); r != VZERR_OK) return r;
    // Must come before the copy: afterwards both records would hold the same values and no
    // difference could be found.
    const ProfileKeys changed = optionKeysChanged(localCameraState.options, *options);
    std::memmove(&localCameraState.options, options, sizeof(CameraOptions));
    // Takes no arguments, so the new options have to be in localCameraState by now.
    applyCameraOptions();
    // The outcome of the save does not reach the result; VzLastSettingsSave is the call that
    // reports on saves.
    saveProfile(changed);
    return VZERR_OK;
}

int16_t localGetPresets(CameraSlot& slot, CameraPreset* presets) {
    if (const int16_t r = cameraGuard(slot); r != VZERR_OK) return r;
    // Copies the whole stored array, so the caller's buffer must have room for every preset.
    std::memcpy(presets, localCameraState.presets, sizeof localCameraState.presets);
    return VZERR_OK;
}

int16_t localSetPreset(CameraSlot& slot, const CameraPreset* preset, int16_t presetIndex) {
    if (const int16_t r = cameraAndLockGuards(slot); r != VZERR_OK) return r;
    // The index is used as it comes: the interface has already turned preset number 8 into 7. Only
    // the stored record changes; the camera does not move.
    std::memmove(&localCameraState.presets[presetIndex], preset, sizeof(CameraPreset));
    saveProfile(presetProfileKey(presetIndex));
    return VZERR_OK;
}

int16_t localGetPosition(CameraSlot& slot, CameraPosition* position) {
    if (const int16_t r = cameraGuard(slot); r != VZERR_OK) return r;
    // Shared by all local handles, so a value read through one can stand in for a failed read
    // through another.
    AxisValues& last = localCameraState.lastPosition;
    const devices::Vcc1Driver& d = devices::vcc1;
    // Each axis falls back on its own: if only tilt reads -1, the result pairs the new pan and
    // zoom with the last good tilt.
    const int16_t pan = readAxis(d.VCC1GETPANPOS, last.pan);
    const int16_t tilt = readAxis(d.VCC1GETTILTPOS, last.tilt);
    const int16_t zoom = readAxis(d.VCC1GETZOOMPOS, last.zoom);
    position->pan = pan;
    position->tilt = tilt;
    position->zoom = zoom;
    return VZERR_OK;
}

int16_t localLock(CameraSlot& slot, int16_t lockFlag) {
    // There is no camera guard here, so a handle without a camera link can take the lock too.
    if (const int16_t r = lockGuard(slot); r != VZERR_OK) return r;
    // Past the guard the lock is free or this slot's own, so taking it twice or releasing it when
    // free succeeds; there is no count, and one release undoes repeated takes.
    lockOwner = lockFlag != 0 ? &slot : nullptr;
    return VZERR_OK;
}

}  // namespace vz
