// Absolute moves: a request stores one target per axis and makes sure the
// 200 ms timer runs; each tick sends what the camera's status allows (at most
// one of pan and tilt, pan first, and the zoom) and the timer stops once
// nothing is left to send.
//
// A stop, a drive, home or reset ends the motion of its axes: their targets
// are dropped, and a step that a tick had already taken goes out before the
// command or not at all (the motion's epoch and the send mutex below), so
// that nothing of the ended motion reaches the camera after it. A tick that
// finds the camera silent drops every target: the move has failed, and is
// not carried out when the camera answers again.
#include <atomic>

#include "devices/vcc1_driver.h"
#include "local/camera_guards.h"
#include "local/link_calls.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/mutex.h"
#include "platform/timer.h"

namespace vz {

namespace {

constexpr uint16_t MOTION_TICK_MS = 200;
constexpr uint16_t STATUS_PAN_TILT_MOVING =
    devices::STATUS_PAN_MOVING | devices::STATUS_TILT_MOVING;

// Counts the commands that ended a motion. A step taken from the targets
// under the library lock goes out only if no such command came since; the
// check and the send happen together under the send mutex, which the ending
// command holds while it goes out.
std::atomic<uint32_t> motionEpoch{0};

platform::Mutex& motionSendMutex() {
    static platform::Mutex* m = new platform::Mutex;  // outlives static teardown
    return *m;
}

bool noTargetLeft() {
    const AxisValues& t = localCameraState.pendingTarget;
    return t.pan == NO_TARGET && t.tilt == NO_TARGET && t.zoom == NO_TARGET;
}

void storeTargets(int16_t pan, int16_t tilt, int16_t zoom) REQUIRES(platform::libraryMutex()) {
    reopenBrokenLink();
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

// The targets are zero, not NO_TARGET, until the first request stores some,
// so they count only while the timer runs; it stops in the tick that takes
// the last one.
bool motionPending() {
    return motionTimerId != 0 && !noTargetLeft();
}

void dropTargets(MotionAxes axes) {
    AxisValues& target = localCameraState.pendingTarget;
    if (axes & MOTION_PAN_TILT) {
        target.pan = NO_TARGET;
        target.tilt = NO_TARGET;
    }
    if (axes & MOTION_ZOOM) target.zoom = NO_TARGET;
    ++motionEpoch;
    if (noTargetLeft()) stopMotionTimer();
}

int16_t endMotion(MotionAxes axes, int16_t (*command)()) {
    dropTargets(axes);
    return withoutLibraryLock([command] {
        platform::MutexLock sending(motionSendMutex());
        return command();
    });
}

namespace {

// The library lock is given up around each driver call, so a request may
// store new targets meanwhile: each target is taken before its command goes
// out, and one stored during the call waits for the next tick. A command
// that ended the motion meanwhile keeps the step from going out.
void sendTarget(int16_t (*send)(int16_t), int16_t& target) {
    const int16_t value = target;
    target = NO_TARGET;
    const uint32_t epoch = motionEpoch.load();
    withoutLibraryLock([send, value, epoch] {
        platform::MutexLock sending(motionSendMutex());
        return motionEpoch.load() == epoch ? send(value) : int16_t{devices::CALL_TAKEN};
    });
}

}  // namespace

void motionTimerTick() {
    devices::Vcc1Driver& d = devices::vcc1;
    AxisValues& target = localCameraState.pendingTarget;
    const uint16_t status = static_cast<uint16_t>(withoutLibraryLock(d.VCC1GETSTATUS));
    noteCameraStatus(status);
    if (status == devices::STATUS_NO_ANSWER) {
        // The camera did not answer: whoever asked for the move has been
        // told it failed, so it must not go out once the camera is back.
        dropTargets(MOTION_PAN_TILT | MOTION_ZOOM);
        return;
    }
    if ((status & STATUS_PAN_TILT_MOVING) == 0) {
        if (target.pan != NO_TARGET) {
            sendTarget(d.VCC1SETPANPOS, target.pan);
        } else if (target.tilt != NO_TARGET) {
            sendTarget(d.VCC1SETTILTPOS, target.tilt);
        }
    }
    if ((status & devices::STATUS_ZOOM_MOVING) == 0 && target.zoom != NO_TARGET) {
        sendTarget(d.VCC1SETZOOMPOS, target.zoom);
    }
    if (noTargetLeft()) stopMotionTimer();
}

}  // namespace vz
