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

// A control code's driver call, and the motion it ends: drives, home and
// reset end the pan-tilt motion, the zoom drives and the zoom stop the
// zoom's; a stop and power off end both, so that after them nothing moves
// until a new command asks for it.
struct ControlEntry {
    ControlCall call;
    MotionAxes ends;
};

constexpr MotionAxes PT = MOTION_PAN_TILT;
constexpr MotionAxes Z = MOTION_ZOOM;

// Indexed by control code.
constexpr ControlEntry controlTable[] = {
    {&devices::Vcc1Driver::VCC1RESET, PT},    {&devices::Vcc1Driver::VCC1HOME, PT},
    {&devices::Vcc1Driver::VCC1PANRIGHT, PT}, {&devices::Vcc1Driver::VCC1PANLEFT, PT},
    {&devices::Vcc1Driver::VCC1TILTUP, PT},   {&devices::Vcc1Driver::VCC1TILTDOWN, PT},
    {&devices::Vcc1Driver::VCC1STOP, PT | Z}, {&devices::Vcc1Driver::VCC1ZOOMWIDE, Z},
    {&devices::Vcc1Driver::VCC1ZOOMTELE, Z},  {&devices::Vcc1Driver::VCC1ZOOMSTOP, Z},
    {&devices::Vcc1Driver::VCC1FOCUSAF, 0},   {&devices::Vcc1Driver::VCC1FOCUSMANUAL, 0},
    {&devices::Vcc1Driver::VCC1FOCUSNEAR, 0}, {&devices::Vcc1Driver::VCC1FOCUSFAR, 0},
    {&devices::Vcc1Driver::VCC1POWERON, 0},   {&devices::Vcc1Driver::VCC1POWEROFF, PT | Z},
};
constexpr uint16_t CONTROL_CODE_COUNT = sizeof controlTable / sizeof controlTable[0];
static_assert(CONTROL_CODE_COUNT == 16);

thread_local int16_t lastAnswer = devices::CALL_TAKEN;

// An axis read of -1 means the camera has no value now: the last good one
// stands in, and is kept.
int16_t readAxis(int16_t (*read)(), int16_t& last, uint8_t axis)
    REQUIRES(platform::libraryMutex()) {
    const int16_t value = withoutLibraryLock(read);
    if (value == -1) {
        // A silent camera keeps its last position; a head that reports no
        // such value (as its status said) has none.
        const bool reportsNone =
            (lastStatusWord & devices::STATUS_POSITION_ESTIMATED) != 0 ||
            (axis == AXIS_ZOOM && (lastStatusWord & devices::STATUS_ZOOM_UNKNOWN) != 0);
        if (reportsNone) axesUnknown |= axis;
        return last;
    }
    axesUnknown &= static_cast<uint8_t>(~axis);
    last = value;
    return value;
}

}  // namespace

int16_t localControl(CameraSlot& slot, int16_t controlCode) {
    if (const int16_t r = cameraAndLockGuards(slot); r != VZERR_OK) return r;
    const uint16_t code = static_cast<uint16_t>(controlCode);
    if (code >= CONTROL_CODE_COUNT) return VZERR_BADCOMMAND;
    const ControlEntry& entry = controlTable[code];
    reopenBrokenLink();
    if (linkReopenFailed) {
        dropTargets(entry.ends);
        noteCameraAnswer(devices::CALL_NO_ANSWER);
        return VZERR_OK;
    }
    int16_t (*call)() = devices::vcc1.*entry.call;
    const int16_t answer = entry.ends != 0 ? endMotion(entry.ends, call) : withoutLibraryLock(call);
    noteCameraAnswer(answer);
    return VZERR_OK;
}

void noteCameraAnswer(int16_t driverResult) {
    // Readings and positive replies of the line protocol are no refusal.
    lastAnswer = driverResult < 0 ? driverResult : int16_t{devices::CALL_TAKEN};
}

int16_t lastCameraAnswer() {
    return lastAnswer;
}

int16_t localGetOptions(CameraSlot& slot, CameraOptions* options) {
    if (const int16_t r = cameraGuard(slot); r != VZERR_OK) return r;
    std::memcpy(options, &localCameraState.options, sizeof(CameraOptions));
    return VZERR_OK;
}

int16_t localSetOptions(CameraSlot& slot, const CameraOptions* options) {
    if (const int16_t r = cameraAndLockGuards(slot); r != VZERR_OK) return r;
    const ProfileKeys changed = optionKeysChanged(localCameraState.options, *options);
    std::memmove(&localCameraState.options, options, sizeof(CameraOptions));
    reopenBrokenLink();
    noteOptionsRefused(applyCameraOptions());
    saveProfile(changed);
    return VZERR_OK;
}

int16_t localGetPresets(CameraSlot& slot, CameraPreset* presets) {
    if (const int16_t r = cameraGuard(slot); r != VZERR_OK) return r;
    std::memcpy(presets, localCameraState.presets, sizeof localCameraState.presets);
    return VZERR_OK;
}

int16_t localSetPreset(CameraSlot& slot, const CameraPreset* preset, int16_t presetIndex) {
    if (const int16_t r = cameraAndLockGuards(slot); r != VZERR_OK) return r;
    std::memmove(&localCameraState.presets[presetIndex], preset, sizeof(CameraPreset));
    saveProfile(presetProfileKey(presetIndex));
    return VZERR_OK;
}

int16_t localGetPosition(CameraSlot& slot, CameraPosition* position) {
    if (const int16_t r = cameraGuard(slot); r != VZERR_OK) return r;
    reopenBrokenLink();
    AxisValues& last = localCameraState.lastPosition;
    if (linkReopenFailed) {
        *position = CameraPosition{last.pan, last.tilt, last.zoom};
        return VZERR_OK;
    }
    const devices::Vcc1Driver& d = devices::vcc1;
    const int16_t pan = readAxis(d.VCC1GETPANPOS, last.pan, AXIS_PAN);
    const int16_t tilt = readAxis(d.VCC1GETTILTPOS, last.tilt, AXIS_TILT);
    const int16_t zoom = readAxis(d.VCC1GETZOOMPOS, last.zoom, AXIS_ZOOM);
    position->pan = pan;
    position->tilt = tilt;
    position->zoom = zoom;
    return VZERR_OK;
}

int16_t localLock(CameraSlot& slot, int16_t lockFlag) {
    if (const int16_t r = lockGuard(slot); r != VZERR_OK) return r;
    lockOwner = lockFlag != 0 ? &slot : nullptr;
    return VZERR_OK;
}

}  // namespace vz
