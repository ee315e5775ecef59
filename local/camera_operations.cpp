// The local forms of the control codes, options, presets, position reads and
// the control lock. Options and presets are what was last stored, not what
// the camera reports.
#include <cstring>

#include "devices/camera_link.h"
#include "devices/vcc1_driver.h"
#include "local/camera_guards.h"
#include "local/link_calls.h"
#include "local/local_forms.h"
#include "local/local_state.h"

namespace vz {

namespace {

using ControlCall = int16_t (*devices::LinkDriver::*)(devices::CameraLink&);

// A control code's driver call, the function of the driver's table it is
// (for what the camera can do), and the motion it ends: drives, home and
// reset end the pan-tilt motion, the zoom drives and the zoom stop the
// zoom's; a stop and power off end both, so that after them nothing moves
// until a new command asks for it.
struct ControlEntry {
    ControlCall call;
    devices::DriverFunction function;
    MotionAxes ends;
};

using L = devices::LinkDriver;
constexpr MotionAxes PT = MOTION_PAN_TILT;
constexpr MotionAxes Z = MOTION_ZOOM;
using enum devices::DriverFunction;

// Indexed by control code.
constexpr ControlEntry controlTable[] = {
    {&L::VCC1RESET, FN_RESET, PT},        {&L::VCC1HOME, FN_HOME, PT},
    {&L::VCC1PANRIGHT, FN_PANRIGHT, PT},  {&L::VCC1PANLEFT, FN_PANLEFT, PT},
    {&L::VCC1TILTUP, FN_TILTUP, PT},      {&L::VCC1TILTDOWN, FN_TILTDOWN, PT},
    {&L::VCC1STOP, FN_STOP, PT | Z},      {&L::VCC1ZOOMWIDE, FN_ZOOMWIDE, Z},
    {&L::VCC1ZOOMTELE, FN_ZOOMTELE, Z},   {&L::VCC1ZOOMSTOP, FN_ZOOMSTOP, Z},
    {&L::VCC1FOCUSAF, FN_FOCUSAF, 0},     {&L::VCC1FOCUSMANUAL, FN_FOCUSMANUAL, 0},
    {&L::VCC1FOCUSNEAR, FN_FOCUSNEAR, 0}, {&L::VCC1FOCUSFAR, FN_FOCUSFAR, 0},
    {&L::VCC1POWERON, FN_POWERON, 0},     {&L::VCC1POWEROFF, FN_POWEROFF, PT | Z},
};
constexpr uint16_t CONTROL_CODE_COUNT = sizeof controlTable / sizeof controlTable[0];
// Ties the table to the public codes 0..15: an entry added or dropped stops the build.
static_assert(CONTROL_CODE_COUNT == 16);

// The functions each field of CameraOptions goes out by (applyCameraOptions),
// in record order: the field reaches the camera when one of them is there.
// zoomSpeed and wideConverter go out by none.
constexpr devices::DriverFunctions optionFunctions[8] = {
    functionBit(FN_SETPANSPEED),
    functionBit(FN_SETTILTSPEED),
    0,
    functionBit(FN_SHUTPRO) | functionBit(FN_SHUT60) | functionBit(FN_SHUT100),
    functionBit(FN_FOCUSAF) | functionBit(FN_FOCUSMANUAL),
    functionBit(FN_HOSEION) | functionBit(FN_HOSEIOFF),
    functionBit(FN_WHITENORMAL) | functionBit(FN_WHITELOCK),
    0,
};
// By shutterSpeed's value.
constexpr devices::DriverFunction shutterFunctions[3] = {FN_SHUTPRO, FN_SHUT60, FN_SHUT100};

thread_local int16_t lastAnswer = devices::CALL_TAKEN;

// An axis read of -1 means the camera has no value now: the last good one
// stands in, and is kept.
int16_t readAxis(LocalCameraCore& c, ControlCall read, int16_t& last, uint8_t axis)
    REQUIRES(platform::libraryMutex()) {
    const int16_t value = withoutLibraryLock([&c, read] { return (c.driver.*read)(c.link); });
    if (value == -1) {
        // A silent camera keeps its last position; a head that reports no
        // such value (as its status said) has none.
        const bool reportsNone =
            (c.lastStatusWord & devices::STATUS_POSITION_ESTIMATED) != 0 ||
            (axis == AXIS_ZOOM && (c.lastStatusWord & devices::STATUS_ZOOM_UNKNOWN) != 0);
        if (reportsNone) c.axesUnknown |= axis;
        return last;
    }
    c.axesUnknown &= static_cast<uint8_t>(~axis);
    last = value;
    return value;
}

}  // namespace

int16_t localControl(LocalCameraCore& c, CameraSlot& slot, int16_t controlCode) {
    if (const int16_t r = cameraAndLockGuards(c, slot); r != VZERR_OK) return r;
    const uint16_t code = static_cast<uint16_t>(controlCode);
    if (code >= CONTROL_CODE_COUNT) return VZERR_BADCOMMAND;
    const ControlEntry& entry = controlTable[code];
    reopenBrokenLink(c);
    if (c.linkReopenFailed) {
        dropTargets(c, entry.ends);
        noteCameraAnswer(devices::CALL_NO_ANSWER);
        return VZERR_OK;
    }
    const LinkCommand call = c.driver.*entry.call;
    const int16_t answer = entry.ends != 0
                               ? endMotion(c, entry.ends, call)
                               : withoutLibraryLock([&c, call] { return call(c.link); });
    noteCameraAnswer(answer);
    return VZERR_OK;
}

CameraAbilities localAbilities(LocalCameraCore& c) {
    CameraAbilities a;
    if (c.cameraOpenCount == 0) return a;
    const devices::DriverFunctions functions = c.link.functions();
    for (uint16_t code = 0; code < CONTROL_CODE_COUNT; ++code)
        if ((functions & functionBit(controlTable[code].function)) != 0)
            a.controls |= static_cast<uint16_t>(1u << code);
    for (unsigned field = 0; field < 8; ++field)
        if ((functions & optionFunctions[field]) != 0)
            a.options |= static_cast<uint8_t>(1u << field);
    for (unsigned mode = 0; mode < 3; ++mode)
        if ((functions & functionBit(shutterFunctions[mode])) != 0)
            a.shutterModes |= static_cast<uint8_t>(1u << mode);
    return a;
}

void noteCameraAnswer(int16_t driverResult) {
    // Readings and positive replies of the line protocol are no refusal.
    lastAnswer = driverResult < 0 ? driverResult : int16_t{devices::CALL_TAKEN};
}

int16_t lastCameraAnswer() {
    return lastAnswer;
}

int16_t localGetOptions(LocalCameraCore& c, CameraSlot& slot, CameraOptions* options) {
    if (const int16_t r = cameraGuard(slot); r != VZERR_OK) return r;
    std::memcpy(options, &c.state.options, sizeof(CameraOptions));
    return VZERR_OK;
}

int16_t localSetOptions(LocalCameraCore& c, CameraSlot& slot, const CameraOptions* options) {
    if (const int16_t r = cameraAndLockGuards(c, slot); r != VZERR_OK) return r;
    const ProfileKeys changed = optionKeysChanged(c.state.options, *options);
    std::memmove(&c.state.options, options, sizeof(CameraOptions));
    reopenBrokenLink(c);
    noteOptionsRefused(applyCameraOptions(c));
    saveProfile(c, changed);
    return VZERR_OK;
}

int16_t localGetPresets(LocalCameraCore& c, CameraSlot& slot, CameraPreset* presets) {
    if (const int16_t r = cameraGuard(slot); r != VZERR_OK) return r;
    std::memcpy(presets, c.state.presets, sizeof c.state.presets);
    return VZERR_OK;
}

int16_t localSetPreset(LocalCameraCore& c, CameraSlot& slot, const CameraPreset* preset,
                       int16_t presetIndex) {
    if (const int16_t r = cameraAndLockGuards(c, slot); r != VZERR_OK) return r;
    std::memmove(&c.state.presets[presetIndex], preset, sizeof(CameraPreset));
    saveProfile(c, presetProfileKey(presetIndex));
    return VZERR_OK;
}

int16_t localGetPosition(LocalCameraCore& c, CameraSlot& slot, CameraPosition* position) {
    if (const int16_t r = cameraGuard(slot); r != VZERR_OK) return r;
    reopenBrokenLink(c);
    AxisValues& last = c.state.lastPosition;
    if (c.linkReopenFailed) {
        *position = CameraPosition{last.pan, last.tilt, last.zoom};
        return VZERR_OK;
    }
    const int16_t pan = readAxis(c, &L::VCC1GETPANPOS, last.pan, AXIS_PAN);
    const int16_t tilt = readAxis(c, &L::VCC1GETTILTPOS, last.tilt, AXIS_TILT);
    const int16_t zoom = readAxis(c, &L::VCC1GETZOOMPOS, last.zoom, AXIS_ZOOM);
    position->pan = pan;
    position->tilt = tilt;
    position->zoom = zoom;
    return VZERR_OK;
}

int16_t localLock(LocalCameraCore& c, CameraSlot& slot, int16_t lockFlag) {
    if (const int16_t r = lockGuard(c, slot); r != VZERR_OK) return r;
    c.lockOwner = lockFlag != 0 ? &slot : nullptr;
    return VZERR_OK;
}

int16_t localControl(CameraSlot& slot, int16_t controlCode) {
    return localControl(defaultLocalCamera(), slot, controlCode);
}

int16_t localGetOptions(CameraSlot& slot, CameraOptions* options) {
    return localGetOptions(defaultLocalCamera(), slot, options);
}

int16_t localSetOptions(CameraSlot& slot, const CameraOptions* options) {
    return localSetOptions(defaultLocalCamera(), slot, options);
}

int16_t localGetPresets(CameraSlot& slot, CameraPreset* presets) {
    return localGetPresets(defaultLocalCamera(), slot, presets);
}

int16_t localSetPreset(CameraSlot& slot, const CameraPreset* preset, int16_t presetIndex) {
    return localSetPreset(defaultLocalCamera(), slot, preset, presetIndex);
}

int16_t localGetPosition(CameraSlot& slot, CameraPosition* position) {
    return localGetPosition(defaultLocalCamera(), slot, position);
}

int16_t localLock(CameraSlot& slot, int16_t lockFlag) {
    return localLock(defaultLocalCamera(), slot, lockFlag);
}

}  // namespace vz
