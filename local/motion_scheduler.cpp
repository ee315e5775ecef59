// Absolute moves: a request stores one target per axis and makes sure the
// 200 ms timer runs; each tick sends what the camera's status allows (at most
// one of pan and tilt, pan first, and the zoom) and the timer stops once
// nothing is left to send.
#include "devices/vcc1_driver.h"
#include "local/camera_guards.h"
#include "local/link_calls.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/timer.h"

namespace vz {

namespace {

constexpr uint16_t MOTION_TICK_MS = 200;
constexpr uint16_t STATUS_PAN_TILT_MOVING = 0x0A00;
constexpr uint16_t STATUS_ZOOM_MOVING = 0x0080;
// The camera takes no zoom position of 128; its widest usable value stands in.
constexpr int16_t ZOOM_NOT_SENT = 128;
constexpr int16_t ZOOM_SENT_INSTEAD = 127;

void storeTargets(int16_t pan, int16_t tilt, int16_t zoom) {
    localCameraState.pendingTarget = AxisValues{pan, tilt, zoom};
    startMotionTimer();
}

}  // namespace

void startMotionTimer() {
    if (motionTimerId != 0) return;
    // A failed start returns 0 and leaves the targets pending: the next
    // request tries again.
    motionTimerId = platform::timerProcs.SetTimer(0, 0, MOTION_TICK_MS, &TIMERPROC);
}

void stopMotionTimer() {
    if (motionTimerId == 0) return;
    platform::timerProcs.KillTimer(0, motionTimerId);
    motionTimerId = 0;
}

int16_t localSetPosition(CameraSlot& slot, const CameraPosition* position) {
    if (const int16_t r = cameraAndLockGuards(slot); r != VZERR_OK) return r;
    storeTargets(position->pan, position->tilt, position->zoom);
    return VZERR_OK;
}

int16_t localMovePreset(CameraSlot& slot, int16_t presetIndex) {
    if (const int16_t r = cameraAndLockGuards(slot); r != VZERR_OK) return r;
    const CameraPreset& preset = localCameraState.presets[presetIndex];
    storeTargets(preset.pan, preset.tilt, preset.zoom);
    return VZERR_OK;
}

namespace {

// The library lock is given up around each driver call, so a request may
// store new targets meanwhile: each target is taken before its command goes
// out, and one stored during the call waits for the next tick.
void sendTarget(int16_t (*send)(int16_t), int16_t& target) {
    const int16_t value = target;
    target = NO_TARGET;
    withoutLibraryLock([send, value] { return send(value); });
}

}  // namespace

void motionTimerTick() {
    devices::Vcc1Driver& d = devices::vcc1;
    AxisValues& target = localCameraState.pendingTarget;
    const uint16_t status = static_cast<uint16_t>(withoutLibraryLock(d.VCC1GETSTATUS));
    if ((status & STATUS_PAN_TILT_MOVING) == 0) {
        if (target.pan != NO_TARGET) {
            sendTarget(d.VCC1SETPANPOS, target.pan);
        } else if (target.tilt != NO_TARGET) {
            sendTarget(d.VCC1SETTILTPOS, target.tilt);
        }
    }
    if ((status & STATUS_ZOOM_MOVING) == 0 && target.zoom != NO_TARGET) {
        if (target.zoom == ZOOM_NOT_SENT) target.zoom = ZOOM_SENT_INSTEAD;
        sendTarget(d.VCC1SETZOOMPOS, target.zoom);
    }
    if (target.pan == NO_TARGET && target.tilt == NO_TARGET && target.zoom == NO_TARGET) {
        stopMotionTimer();
    }
}

}  // namespace vz
