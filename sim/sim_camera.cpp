/*
 * Models a pan, tilt and zoom camera that moves in real time without a thread or timer. Each axis
 * stores where, when and how fast its current move began, and its position is worked out from the
 * clock whenever someone asks. A command line is parsed, checked against the command table and
 * then run under the mutex, which also guards the settings and the faults. Settings and queries
 * are answered directly, while commands that start a move go on to answerMove, which requires
 * power. Callers can pass the time themselves, so a test can step through a move without waiting.
 */
#include "sim/sim_camera.h"

#include <algorithm>
#include <cmath>

#include "devices/vcc1_line_protocol.h"

namespace vz::sim {

namespace {

// Speed values are clamped to this range; speed 500 crosses either axis's
// whole range in about 2 s, and the rate scales linearly with the value.
constexpr int16_t MIN_SPEED = devices::DEVICE_SPEED_MIN;
constexpr int16_t MAX_SPEED = devices::DEVICE_SPEED_MAX;
// Zoom has no speed setting: it always crosses its whole range in two seconds.
constexpr double ZOOM_UNITS_PER_SECOND = SIM_ZOOM_MAX / 2.0;
constexpr int16_t FOCUS_STEP = 50;
constexpr int16_t FOCUS_MAX = 1000;
constexpr int16_t ANSWER_OK = 0;
constexpr int16_t ANSWER_REFUSED = -1;

// Units per second for a speed setting: MAX_SPEED crosses the range in one second, half of it in
// two. The clamp is applied here and not when the speed is set, so settings() reports the value as
// it was sent.
double rateFor(int16_t speed, int16_t range) {
    const int16_t s = std::clamp(speed, MIN_SPEED, MAX_SPEED);
    return static_cast<double>(s) * range / MAX_SPEED;
}

}  // namespace

// At 50 units per second from 100 towards 40, half a second gives 25 units travelled and position
// 75; after 1.2 seconds the 60 units are covered and the target is returned, so a move never
// overshoots. A time before the start counts as zero elapsed. A stuck axis stays at its starting
// point.
int16_t SimCamera::Axis::position(Clock::time_point now) const {
    if (!moving || stuck) return from;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const int32_t distance = std::abs(target - from);
    const auto travelled =
        static_cast<int32_t>(std::floor(unitsPerSecond * std::max(elapsed, 0.0)));
    if (travelled >= distance) return target;
    return static_cast<int16_t>(target > from ? from + travelled : from - travelled);
}

// Nothing clears the moving flag when an axis arrives, so arrival is found by comparing the
// position with the target. A stuck axis reports movement for as long as it is stuck.
bool SimCamera::Axis::isMoving(Clock::time_point now) const {
    if (!moving) return false;
    return stuck || position(now) != target;
}

void SimCamera::Axis::moveTo(int32_t to, double rate, bool stuckMove, Clock::time_point now) {
    // Must come first: position() still needs the old start, target and rate, which the next lines
    // overwrite. A new command during a move therefore carries on from where the axis is at that
    // moment.
    from = position(now);
    // Clamping before the cast keeps the target within the axis and within int16_t.
    target = static_cast<int16_t>(std::clamp<int32_t>(to, 0, max));
    start = now;
    unitsPerSecond = rate;
    stuck = stuckMove;
    // A move to the place where the axis already stands counts as finished at once, unless it is a
    // stuck one.
    moving = stuckMove || target != from;
}

void SimCamera::Axis::halt(Clock::time_point now) {
    if (stuck) return;  // a wedged head does not stop either
    from = position(now);
    target = from;
    moving = false;
}

// Each axis starts with its position equal to its target, at rest at home.
SimCamera::SimCamera(SimFaults faults, Clock::time_point now)
    : faults_(faults),
      pan_{SIM_PAN_MAX, SIM_HOME_PAN, SIM_HOME_PAN, now},
      tilt_{SIM_TILT_MAX, SIM_HOME_TILT, SIM_HOME_TILT, now},
      zoom_{SIM_ZOOM_MAX, SIM_HOME_ZOOM, SIM_HOME_ZOOM, now} {}

SimPose SimCamera::pose(Clock::time_point now) const {
    platform::MutexLock lock(mutex_);
    // One time and one lock serve all three axes, so the pose belongs to a single instant and is
    // not mixed with a command running on another thread.
    return SimPose{pan_.position(now), tilt_.position(now), zoom_.position(now)};
}

int16_t SimCamera::status(Clock::time_point now) const {
    platform::MutexLock lock(mutex_);
    return statusLocked(now);
}

SimSettings SimCamera::settings() const {
    platform::MutexLock lock(mutex_);
    return settings_;
}

SimFaults SimCamera::faults() const {
    platform::MutexLock lock(mutex_);
    return faults_;
}

void SimCamera::setFaults(const SimFaults& faults) {
    platform::MutexLock lock(mutex_);
    faults_ = faults;
}

// The caller must hold mutex_. The bits are independent, so a fault and several moving axes can
// show together.
int16_t SimCamera::statusLocked(Clock::time_point now) const {
    int status = 0;
    if (needsInit_) status |= SIM_STATUS_NEEDS_INIT;
    if (faults_.fault) status |= SIM_STATUS_FAULT;
    if (pan_.isMoving(now)) status |= SIM_STATUS_PAN_MOVING;
    if (tilt_.isMoving(now)) status |= SIM_STATUS_TILT_MOVING;
    if (zoom_.isMoving(now)) status |= SIM_STATUS_ZOOM_MOVING;
    return static_cast<int16_t>(status);
}

double SimCamera::panRate() const {
    return rateFor(settings_.panSpeed, SIM_PAN_MAX);
}
double SimCamera::tiltRate() const {
    return rateFor(settings_.tiltSpeed, SIM_TILT_MAX);
}

// The rate and the busy fault are copied into the axis when a move starts. Changing the speed or
// the faults later leaves a running move as it is and counts from the next one.
void SimCamera::movePan(int32_t target, Clock::time_point now) {
    pan_.moveTo(target, panRate(), faults_.busy, now);
}
void SimCamera::moveTilt(int32_t target, Clock::time_point now) {
    tilt_.moveTo(target, tiltRate(), faults_.busy, now);
}
void SimCamera::moveZoom(int32_t target, Clock::time_point now) {
    zoom_.moveTo(target, ZOOM_UNITS_PER_SECOND, faults_.busy, now);
}

std::optional<int16_t> SimCamera::answer(std::string_view line, Clock::time_point now) {
    const devices::CommandLine command = devices::parseCommandLine(line);
    platform::MutexLock lock(mutex_);
    const int16_t reply = answerLocked(command, now);
    // The command has already run at this point: the silent fault withholds the reply, not the
    // effect.
    if (faults_.silent) return std::nullopt;
    return reply;
}

int16_t SimCamera::answerLocked(const devices::CommandLine& line, Clock::time_point now) {
    using devices::CameraCommand;
    const std::optional<CameraCommand> found = devices::findCameraCommand(line.name);
    if (!found) return ANSWER_REFUSED;
    const bool takesValue = devices::commandInfo(*found).takesValue;
    // An argument must be there exactly when the command takes one, so a missing and a surplus
    // argument are both refused, before any state changes.
    if (takesValue != line.hasArgument) return ANSWER_REFUSED;
    if (takesValue && !line.value) return ANSWER_REFUSED;
    // The 0 stands in only for commands that take no value and do not read it.
    const int16_t value = line.value.value_or(0);

    // The cases listed here work with the power off too, including the queries and the speed
    // settings.
    switch (*found) {
        case CameraCommand::Ping:
            return ANSWER_OK;
        case CameraCommand::GetStatus:
            return statusLocked(now);
        case CameraCommand::GetPanPos:
            return pan_.position(now);
        case CameraCommand::GetTiltPos:
            return tilt_.position(now);
        case CameraCommand::GetZoomPos:
            return zoom_.position(now);
        case CameraCommand::Init2:
            needsInit_ = false;
            return ANSWER_OK;
        case CameraCommand::SetPanSpeed:
            settings_.panSpeed = value;
            return ANSWER_OK;
        case CameraCommand::SetTiltSpeed:
            settings_.tiltSpeed = value;
            return ANSWER_OK;
        case CameraCommand::ShutPro:
            settings_.shutter = SimShutter::Program;
            return ANSWER_OK;
        case CameraCommand::Shut60:
            settings_.shutter = SimShutter::Sixty;
            return ANSWER_OK;
        case CameraCommand::Shut100:
            settings_.shutter = SimShutter::Hundred;
            return ANSWER_OK;
        case CameraCommand::FocusAf:
        case CameraCommand::FocusManual:
            settings_.autoFocus = *found == CameraCommand::FocusAf;
            return ANSWER_OK;
        case CameraCommand::FocusNear:
        case CameraCommand::FocusFar: {
            if (settings_.autoFocus) return ANSWER_REFUSED;  // focus steps need manual focus
            const int step = *found == CameraCommand::FocusNear ? -FOCUS_STEP : FOCUS_STEP;
            settings_.focusPosition =
                static_cast<int16_t>(std::clamp(settings_.focusPosition + step, 0, int{FOCUS_MAX}));
            return ANSWER_OK;
        }
        case CameraCommand::HoseiOn:
        case CameraCommand::HoseiOff:
            settings_.lightCompensation = *found == CameraCommand::HoseiOn;
            return ANSWER_OK;
        case CameraCommand::WhiteNormal:
        case CameraCommand::WhiteLock:
            settings_.whiteBalanceLocked = *found == CameraCommand::WhiteLock;
            return ANSWER_OK;
        case CameraCommand::PowerOn:
            // Only a change from off to on asks for a new INIT2; a repeated PowerOn leaves an
            // initialised head as it is.
            if (!settings_.powered) needsInit_ = true;
            settings_.powered = true;
            return ANSWER_OK;
        case CameraCommand::PowerOff:
            // The axes must be halted explicitly, as their positions would otherwise go on
            // advancing with the clock after power is gone.
            pan_.halt(now);
            tilt_.halt(now);
            zoom_.halt(now);
            settings_.powered = false;
            return ANSWER_OK;
        // Zoom is left running here; it has its own stop command.
        case CameraCommand::Stop:
            pan_.halt(now);
            tilt_.halt(now);
            return ANSWER_OK;
        case CameraCommand::ZoomStop:
            zoom_.halt(now);
            return ANSWER_OK;
        default:
            return answerMove(*found, value, now);
    }
}

// The commands that move the head, which needs power.
int16_t SimCamera::answerMove(devices::CameraCommand command, int16_t value,
                              Clock::time_point now) {
    using devices::CameraCommand;
    if (!settings_.powered) return ANSWER_REFUSED;
    switch (command) {
        case CameraCommand::Reset:
            // A reset re-initialises the head: it returns home and wants INIT2.
            needsInit_ = true;
            // The way home uses the pan and tilt speeds last set; a reset does not restore any of
            // the settings.
            movePan(SIM_HOME_PAN, now);
            moveTilt(SIM_HOME_TILT, now);
            moveZoom(SIM_HOME_ZOOM, now);
            break;
        case CameraCommand::Home:
            movePan(SIM_HOME_PAN, now);
            moveTilt(SIM_HOME_TILT, now);
            break;
        case CameraCommand::SetPanPos:
            // A value outside the range is not refused: moveTo takes the axis to the nearer end
            // and the answer is OK.
            movePan(value, now);
            break;
        case CameraCommand::SetTiltPos:
            moveTilt(value, now);
            break;
        case CameraCommand::SetZoomPos:
            moveZoom(value, now);
            break;
        case CameraCommand::PanRight:
            // A direction command is a move to the end of the range, which runs until it arrives,
            // is halted or is replaced by another move.
            movePan(SIM_PAN_MAX, now);
            break;
        case CameraCommand::PanLeft:
            movePan(0, now);
            break;
        case CameraCommand::TiltUp:
            moveTilt(SIM_TILT_MAX, now);
            break;
        case CameraCommand::TiltDown:
            moveTilt(0, now);
            break;
        case CameraCommand::ZoomTele:
            moveZoom(SIM_ZOOM_MAX, now);
            break;
        case CameraCommand::ZoomWide:
            moveZoom(0, now);
            break;
        default:
            return ANSWER_REFUSED;
    }
    return ANSWER_OK;
}

}  // namespace vz::sim
