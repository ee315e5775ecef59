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
//
// The camera service may also run a tick at once after a request
// (sendMotionStepNow), so that its first step need not wait one period; it
// is the same tick, under the same lock and epoch, and only one tick of a
// camera runs at a time.
#include <map>
#include <memory>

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

// The running motion timers of the cameras other than the default one, by
// id, so that a tick finds its camera (a timer's callback carries only the
// id). A camera let go while its tick runs stays alive through the
// pointer the tick holds.
std::map<uint16_t, std::weak_ptr<LocalCameraCore>>& motionTimers()
    REQUIRES(platform::libraryMutex()) {
    using Timers = std::map<uint16_t, std::weak_ptr<LocalCameraCore>>;
    static Timers* timers = new Timers;  // outlives static teardown
    return *timers;
}

bool noTargetLeft(const LocalCameraCore& c) REQUIRES(platform::libraryMutex()) {
    const AxisValues& t = c.state.pendingTarget;
    return t.pan == NO_TARGET && t.tilt == NO_TARGET && t.zoom == NO_TARGET;
}

void storeTargets(LocalCameraCore& c, int16_t pan, int16_t tilt, int16_t zoom)
    REQUIRES(platform::libraryMutex()) {
    reopenBrokenLink(c);
    c.state.pendingTarget = AxisValues{pan, tilt, zoom};
    startMotionTimer(c);
}

}  // namespace

void startMotionTimer(LocalCameraCore& c) {
    if (c.motionTimerId != 0) return;
    // A failed start returns 0 and leaves the targets pending: the next
    // request tries again.
    c.motionTimerId = platform::timerProcs.SetTimer(0, 0, MOTION_TICK_MS, &TIMERPROC);
    std::weak_ptr<LocalCameraCore> self = c.weak_from_this();
    if (c.motionTimerId != 0 && !self.expired()) motionTimers()[c.motionTimerId] = std::move(self);
}

void stopMotionTimer(LocalCameraCore& c) {
    if (c.motionTimerId == 0) return;
    platform::timerProcs.KillTimer(0, c.motionTimerId);
    motionTimers().erase(c.motionTimerId);
    c.motionTimerId = 0;
}

std::shared_ptr<LocalCameraCore> cameraOfMotionTimer(uint16_t timerId) {
    const auto found = motionTimers().find(timerId);
    if (found != motionTimers().end()) {
        std::shared_ptr<LocalCameraCore> camera = found->second.lock();
        if (camera && camera->motionTimerId == timerId) return camera;
    }
    // The default camera is never freed: a pointer that owns nothing.
    return std::shared_ptr<LocalCameraCore>(std::shared_ptr<LocalCameraCore>{},
                                            &defaultLocalCamera());
}

int16_t localSetPosition(LocalCameraCore& c, CameraSlot& slot, const CameraPosition* position) {
    if (const int16_t r = cameraAndLockGuards(c, slot); r != VZERR_OK) return r;
    storeTargets(c, position->pan, position->tilt, position->zoom);
    return VZERR_OK;
}

int16_t localMovePreset(LocalCameraCore& c, CameraSlot& slot, int16_t presetIndex) {
    if (const int16_t r = cameraAndLockGuards(c, slot); r != VZERR_OK) return r;
    const CameraPreset& preset = c.state.presets[presetIndex];
    storeTargets(c, preset.pan, preset.tilt, preset.zoom);
    return VZERR_OK;
}

int16_t localSetPosition(CameraSlot& slot, const CameraPosition* position) {
    return localSetPosition(defaultLocalCamera(), slot, position);
}

int16_t localMovePreset(CameraSlot& slot, int16_t presetIndex) {
    return localMovePreset(defaultLocalCamera(), slot, presetIndex);
}

// The targets are zero, not NO_TARGET, until the first request stores some,
// so they count only while the timer runs; it stops in the tick that takes
// the last one.
bool motionPending(LocalCameraCore& c) {
    return c.motionTimerId != 0 && !noTargetLeft(c);
}

void dropTargets(LocalCameraCore& c, MotionAxes axes) {
    AxisValues& target = c.state.pendingTarget;
    if (axes & MOTION_PAN_TILT) {
        target.pan = NO_TARGET;
        target.tilt = NO_TARGET;
    }
    if (axes & MOTION_ZOOM) target.zoom = NO_TARGET;
    ++c.motionEpoch;
    if (noTargetLeft(c)) stopMotionTimer(c);
}

int16_t endMotion(LocalCameraCore& c, MotionAxes axes, LinkCommand command) {
    dropTargets(c, axes);
    return withoutLibraryLock([&c, command] {
        platform::MutexLock sending(c.motionSendMutex);
        return command(c.link);
    });
}

namespace {

using LinkMove = int16_t (*)(devices::CameraLink& link, int16_t value);

// The library lock is given up around each driver call, so a request may
// store new targets meanwhile: each target is taken before its command goes
// out, and one stored during the call waits for the next tick. A command
// that ended the motion meanwhile keeps the step from going out.
void sendTarget(LocalCameraCore& c, LinkMove send, int16_t& target)
    REQUIRES(platform::libraryMutex()) {
    const int16_t value = target;
    target = NO_TARGET;
    const uint32_t epoch = c.motionEpoch.load();
    withoutLibraryLock([&c, send, value, epoch] {
        platform::MutexLock sending(c.motionSendMutex);
        return c.motionEpoch.load() == epoch ? send(c.link, value) : int16_t{devices::CALL_TAKEN};
    });
}

void tickOnce(LocalCameraCore& c) REQUIRES(platform::libraryMutex()) {
    const devices::LinkDriver& d = c.driver;
    AxisValues& target = c.state.pendingTarget;
    const uint16_t status =
        static_cast<uint16_t>(withoutLibraryLock([&c] { return c.driver.VCC1GETSTATUS(c.link); }));
    noteCameraStatus(c, status);
    if (status == devices::STATUS_NO_ANSWER) {
        // The camera did not answer: whoever asked for the move has been
        // told it failed, so it must not go out once the camera is back.
        dropTargets(c, MOTION_PAN_TILT | MOTION_ZOOM);
        return;
    }
    if ((status & STATUS_PAN_TILT_MOVING) == 0) {
        if (target.pan != NO_TARGET) {
            sendTarget(c, d.VCC1SETPANPOS, target.pan);
        } else if (target.tilt != NO_TARGET) {
            sendTarget(c, d.VCC1SETTILTPOS, target.tilt);
        }
    }
    if ((status & devices::STATUS_ZOOM_MOVING) == 0 && target.zoom != NO_TARGET) {
        sendTarget(c, d.VCC1SETZOOMPOS, target.zoom);
    }
    if (noTargetLeft(c)) stopMotionTimer(c);
}

}  // namespace

// A tick gives the library lock up around its link calls, so a tick run at
// once for a request and one of the timer may meet: the later one leaves the
// targets to the running one, which reads them after its status read, or to
// the next period. Two ticks at once could each send one of pan and tilt on
// one status read, and a head still taking the first would refuse the
// second.
void motionTimerTick(LocalCameraCore& c) {
    if (c.motionTickRunning) return;
    c.motionTickRunning = true;
    try {
        tickOnce(c);
    } catch (...) {
        // A tick that failed is lost (TIMERPROC's boundary says so); the
        // next one must still run.
        c.motionTickRunning = false;
        throw;
    }
    c.motionTickRunning = false;
}

void sendMotionStepNow(LocalCameraCore& c) {
    // Without a running timer (its start failed) the targets wait for the
    // next request, as they do for the timer's own tick.
    if (c.motionTimerId == 0 || noTargetLeft(c)) return;
    motionTimerTick(c);
}

void motionTimerTick() {
    motionTimerTick(defaultLocalCamera());
}

}  // namespace vz
