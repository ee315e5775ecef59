/*
 * Decoded keyboard frames become camera commands here. handle() drops frames for other addresses,
 * keeps the camera being read, and sends each frame down one of two paths: stick and focus, or
 * presets. Both paths ask refused() before they change anything on the camera. They share the
 * motion last handed over: it decides whether a stick frame is news, and a refusal, a preset
 * recall or an expired watchdog clears it.
 */
#include "vzcamd/pelco/pelco_keyboard.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vzcamd/access_policy.h"
#include "vzcamd/logging.h"

namespace vzcamd::pelco {

namespace {

// Command 1.
constexpr uint8_t FOCUS_NEAR = 0x01;
constexpr uint8_t IRIS_OPEN = 0x02;
constexpr uint8_t IRIS_CLOSE = 0x04;
// Command 2 of a standard command; its lowest bit set makes the command
// an extended one.
constexpr uint8_t EXTENDED = 0x01;
constexpr uint8_t PAN_RIGHT = 0x02;
constexpr uint8_t PAN_LEFT = 0x04;
constexpr uint8_t TILT_UP = 0x08;
constexpr uint8_t TILT_DOWN = 0x10;
constexpr uint8_t ZOOM_TELE = 0x20;
constexpr uint8_t ZOOM_WIDE = 0x40;
constexpr uint8_t FOCUS_FAR = 0x80;
// Command 2 of the extended commands this camera carries out.
constexpr uint8_t SET_PRESET = 0x03;
constexpr uint8_t CLEAR_PRESET = 0x05;
constexpr uint8_t GO_TO_PRESET = 0x07;

constexpr int SPEED_MAX = 0x3F;
constexpr int TURBO = 0xFF;

// Opposite bits held together cancel out: 0x06 holds both pan bits and gives 1 - 1 = 0, no pan. A
// mask of 0 leaves its side out.
int bits(uint8_t byte, uint8_t plus, uint8_t minus) {
    return ((byte & plus) != 0 ? 1 : 0) - ((byte & minus) != 0 ? 1 : 0);
}

// The camera's verdict, for the log alone: a keyboard hears no answer.
void noteOutcome(ControlOutcome outcome) {
    if (outcome != ControlOutcome::done) {
        logAt(LogLevel::debug, "Pelco-D keyboard command failed: ", controlOutcomeText(outcome));
    }
}

// Maps a speed byte to 0..1: 0x20 is 32 / 63, about 0.51, and bytes above 0x3F are capped at 1.0.
double speedFraction(int speed) {
    if (speed == TURBO) return 1.0;
    return static_cast<double>(std::min(speed, SPEED_MAX)) / SPEED_MAX;
}

}  // namespace

// The object must be owned by a shared_ptr: its callbacks hold weak_from_this(), which is empty
// without an owner, and the watchdog would then expire without stopping the drive.
Keyboard::Keyboard(asio::io_context& loop, CameraControl& control, CameraAccess& camera,
                   const PelcoInput& setting)
    : control_(control),
      camera_(camera),
      setting_(setting),
      client_([&] {
          ControlClient c = control.newClient({});
          c.localWire = true;
          return c;
      }()),
      watchdog_(loop),
      watchTimer_(loop) {}

Keyboard::~Keyboard() {
    watchdog_.cancel();
    watchTimer_.cancel();
}

// Each call moves the deadline on: expires_after cancels the wait before it, whose handler then
// gets an error and returns, so the watch is let go by the last wait alone.
void Keyboard::keepWatching() {
    if (!watcher_.held()) watcher_ = camera_.watch();
    watchTimer_.expires_after(WATCH_IDLE);
    watchTimer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->watcher_.release();
    });
}

void Keyboard::handle(const Frame& frame) {
    if (setting_.address && frame.address != *setting_.address) {
        ++counts_.otherAddress;
        return;
    }
    keepWatching();
    if ((frame.command2 & EXTENDED) != 0) return extended(frame);
    standard(frame);
}

// True means the command must go no further; it has been counted and logged. The level is checked
// first, so a keyboard whose level is too low does not get as far as mayDrive().
bool Keyboard::refused() {
    ControlOutcome outcome = ControlOutcome::done;
    if (setting_.level < AccessPolicy::levelNeeded(Action::drive)) {
        outcome = ControlOutcome::notPermitted;
    } else {
        outcome = control_.mayDrive(client_);
    }
    if (outcome == ControlOutcome::done) return false;
    ++counts_.refused;
    logAt(LogLevel::debug, "Pelco-D keyboard command refused: ",
          outcome == ControlOutcome::notPermitted ? "its level may not drive"
                                                  : controlOutcomeText(outcome));
    // Told again once the camera takes commands from it.
    handed_.reset();
    return true;
}

void Keyboard::standard(const Frame& frame) {
    Motion m;
    m.pan = bits(frame.command2, PAN_RIGHT, PAN_LEFT);
    m.tilt = bits(frame.command2, TILT_UP, TILT_DOWN);
    m.zoom = bits(frame.command2, ZOOM_TELE, ZOOM_WIDE);
    // An axis at rest keeps speed 0, so a changing speed byte for it does not make two otherwise
    // equal frames differ and hand the drive over again.
    if (m.pan != 0) m.panSpeed = frame.data1;
    if (m.tilt != 0) m.tiltSpeed = frame.data2;
    const int focus = bits(frame.command2, FOCUS_FAR, 0) - bits(frame.command1, FOCUS_NEAR, 0);
    // The camera has no iris to open or close.
    if ((frame.command1 & (IRIS_OPEN | IRIS_CLOSE)) != 0) ++counts_.ignored;
    if (refused()) return;

    if (m.moving()) {
        // Repeats re-arm the watchdog too, though they hand nothing over until DRIVE_RENEWAL has
        // passed: a stick held for 25 s is sent at about 0, 10 and 20 s, inside the 30 s of
        // DRIVE_BOUND.
        armWatchdog();
        const auto now = std::chrono::steady_clock::now();
        if (handed_ != m || now - handedAt_ >= DRIVE_RENEWAL) {
            Drive drive;
            drive.pan = m.pan;
            drive.tilt = m.tilt;
            drive.zoom = m.zoom;
            // A zoom alone leaves the pan-tilt speeds as they are.
            if (m.pan != 0 || m.tilt != 0) {
                // A drive takes one speed: pan's when pan moves, tilt's otherwise.
                drive.speed = speedFraction(m.pan != 0 ? m.panSpeed : m.tiltSpeed);
            }
            control_.continuousMove(client_, drive, DRIVE_BOUND, noteOutcome);
            handed_ = m;
            handedAt_ = now;
        }
    } else {
        watchdog_.cancel();
        // An empty handed_ differs from any motion, so the first frame at rest after a refusal or
        // a watchdog stop still sends a stop; repeats of it are silent.
        if (handed_ != m) {
            control_.stop(client_, true, true, noteOutcome);
            handed_ = m;
        }
    }

    // Near and far are steps on this camera: one at a time while held, so
    // that repeats never queue up behind a slow line.
    if (focus != 0 && !focusPending_) {
        focusPending_ = true;
        camera_.control(nullptr, focus > 0 ? VZCTRL_FOCUSFAR : VZCTRL_FOCUSNEAR,
                        [weak = weak_from_this()](int16_t) {
                            if (auto self = weak.lock()) self->focusPending_ = false;
                        });
    }
}

void Keyboard::extended(const Frame& frame) {
    const uint8_t command = frame.command2;
    if (frame.command1 != 0 ||
        (command != SET_PRESET && command != CLEAR_PRESET && command != GO_TO_PRESET)) {
        ++counts_.ignored;
        return;
    }
    // Keyboards number presets from 1; the camera's are 0..7.
    const int number = frame.data2;
    if (frame.data1 != 0 || number < 1 || number > VZ_PRESET_COUNT) {
        ++counts_.presetsOutside;
        return;
    }
    if (refused()) return;
    const int index = number - 1;
    logAt(LogLevel::debug, "Pelco-D keyboard: preset ", number,
          command == SET_PRESET ? " set" : (command == CLEAR_PRESET ? " cleared" : " recalled"));
    if (command == SET_PRESET) {
        // A reading from before the keyboard was taken up would store where
        // the head stood then.
        control_.currentStatus([weak = weak_from_this(), index](const CameraStatus& status) {
            auto self = weak.lock();
            if (!self) return;
            // Storing again keeps the name the preset already has. strnlen bounds the copy in case
            // the name fills its array without a terminator.
            const CameraPreset& kept = status.presets[index];
            const std::string name(kept.name, strnlen(kept.name, sizeof kept.name));
            self->control_.storePreset(self->client_, index, name, noteOutcome);
        });
    } else if (command == CLEAR_PRESET) {
        control_.removePreset(client_, index, noteOutcome);
    } else {
        // The recall replaces any drive: the next stick frame is news.
        watchdog_.cancel();
        // The drive's watchdog is off by now; left armed, it would send a stop in the middle of
        // the recall.
        handed_.reset();
        control_.recallPreset(client_, index, noteOutcome);
    }
}

void Keyboard::armWatchdog() {
    watchdog_.expires_after(setting_.watchdog);
    watchdog_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->watchdogRanOut();
    });
}

void Keyboard::watchdogRanOut() {
    ++counts_.watchdogStops;
    logAt(LogLevel::info, "Pelco-D keyboard: no frame for ", setting_.watchdog.count(),
          " ms during a drive; stopped");
    handed_.reset();
    control_.stop(client_, true, true, noteOutcome);
}

}  // namespace vzcamd::pelco
