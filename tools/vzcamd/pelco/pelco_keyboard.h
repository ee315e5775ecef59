// One Pelco-D keyboard as the camera sees it: each frame for its address is
// carried out through CameraControl with the keyboard's level and the one
// control lock. Keyboards send the stick's state again and again while it
// is held, so a frame that repeats the state being carried out only keeps
// the drive alive, and a drive that hears nothing for the watchdog's time
// stops. Event loop only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/pelco/pelco_keyboard_frames.h"
#include "vzcamd/server_options.h"

namespace vzcamd::pelco {

struct KeyboardCounts {
    uint64_t otherAddress = 0;    // frames for another camera on the line
    uint64_t refused = 0;         // the level too low, the lock another's, no camera
    uint64_t ignored = 0;         // commands this camera has no use for (iris, queries, aux)
    uint64_t presetsOutside = 0;  // preset numbers past the camera's presets
    uint64_t watchdogStops = 0;   // drives stopped for want of a frame
};

// A held drive is handed to the camera again after this, so that the
// camera facade's own bound for a forgotten drive never ends a held stick.
constexpr std::chrono::seconds DRIVE_RENEWAL{10};
constexpr std::chrono::seconds DRIVE_BOUND{30};
constexpr std::chrono::seconds WATCH_IDLE{60};

class Keyboard : public std::enable_shared_from_this<Keyboard> {
  public:
    Keyboard(asio::io_context& loop, CameraControl& control, CameraAccess& camera,
             const PelcoInput& setting);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    void handle(const Frame& frame);
    const KeyboardCounts& counts() const { return counts_; }

  private:
    // What a standard command asks of the axes; speeds count only for the
    // axes that move.
    struct Motion {
        int pan = 0;
        int tilt = 0;
        int zoom = 0;
        int panSpeed = 0;
        int tiltSpeed = 0;
        bool moving() const { return pan != 0 || tilt != 0 || zoom != 0; }
        bool operator==(const Motion&) const = default;
    };

    void standard(const Frame& frame);
    void extended(const Frame& frame);
    bool refused();
    void keepWatching();
    void armWatchdog();
    void watchdogRanOut();

    CameraControl& control_;
    CameraAccess& camera_;
    const PelcoInput setting_;
    const ControlClient client_;
    asio::steady_timer watchdog_;
    // The camera is read while the keyboard is in use, so that a preset
    // stores where the head stands; let go after WATCH_IDLE without a frame.
    CameraAccess::Watcher watcher_;
    asio::steady_timer watchTimer_;
    KeyboardCounts counts_;
    // The motion last handed to the camera, and when; none when the camera
    // has not been told this keyboard's state (refused, a preset since).
    std::optional<Motion> handed_;
    std::chrono::steady_clock::time_point handedAt_{};
    bool focusPending_ = false;
};

}  // namespace vzcamd::pelco
