// A model of a pan/tilt/zoom head that answers the camera's line protocol.
// Motion is computed from the time elapsed since a move began, on the steady
// clock, so the model needs no thread of its own. Safe to use from several
// threads at once (the line server and the synthetic scene).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/camera_commands.h"
#include "devices/simulated_camera.h"
#include "devices/vcc1_driver.h"
#include "devices/vcc1_line_protocol.h"
#include "platform/mutex.h"

namespace vz::sim {

// The model's ranges and status bits are the driver's (devices/vcc1_driver.h),
// as 16-bit values, which is how the line protocol carries them.
constexpr int16_t SIM_PAN_MAX = devices::DEVICE_PAN_MAX;
constexpr int16_t SIM_TILT_MAX = devices::DEVICE_TILT_MAX;
constexpr int16_t SIM_ZOOM_MAX = devices::DEVICE_ZOOM_MAX;
constexpr int16_t SIM_HOME_PAN = SIM_PAN_MAX / 2;
constexpr int16_t SIM_HOME_TILT = SIM_TILT_MAX / 2;
constexpr int16_t SIM_HOME_ZOOM = 0;

constexpr int16_t SIM_STATUS_NEEDS_INIT = devices::STATUS_NEEDS_INIT2;
constexpr int16_t SIM_STATUS_ZOOM_MOVING = devices::STATUS_ZOOM_MOVING;
constexpr int16_t SIM_STATUS_PAN_MOVING = devices::STATUS_PAN_MOVING;
constexpr int16_t SIM_STATUS_TILT_MOVING = devices::STATUS_TILT_MOVING;
constexpr int16_t SIM_STATUS_FAULT = devices::STATUS_UNUSABLE;

// The fault words and the pose are the port setting's and the link's
// (devices/simulated_camera.h); the simulator keeps its own names for them.
using SimFaults = devices::SimFaults;
using SimPose = devices::CameraPose;
using devices::parseSimFaults;

enum class SimShutter : uint8_t { Program, Sixty, Hundred };

// The settings the camera keeps as they were last sent.
struct SimSettings {
    int16_t panSpeed = 500;
    int16_t tiltSpeed = 500;
    SimShutter shutter = SimShutter::Program;
    bool autoFocus = true;
    int16_t focusPosition = 500;
    bool lightCompensation = false;
    bool whiteBalanceLocked = false;
    bool powered = true;
};

class SimCamera {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SimCamera(SimFaults faults = {}, Clock::time_point now = Clock::now());

    // The answer to one command line (without its CR), or nothing when the
    // camera is silent. Unknown commands answer -1.
    std::optional<int16_t> answer(std::string_view line, Clock::time_point now = Clock::now());

    SimPose pose(Clock::time_point now = Clock::now()) const;
    int16_t status(Clock::time_point now = Clock::now()) const;
    SimSettings settings() const;
    SimFaults faults() const;
    void setFaults(const SimFaults& faults);

  private:
    struct Axis {
        int16_t max;
        int16_t from;
        int16_t target;
        Clock::time_point start;
        double unitsPerSecond = 0;
        bool moving = false;
        bool stuck = false;

        int16_t position(Clock::time_point now) const;
        bool isMoving(Clock::time_point now) const;
        void moveTo(int32_t target, double unitsPerSecond, bool stuckMove, Clock::time_point now);
        void halt(Clock::time_point now);
    };

    int16_t statusLocked(Clock::time_point now) const REQUIRES(mutex_);
    int16_t answerLocked(const devices::CommandLine& line, Clock::time_point now) REQUIRES(mutex_);
    int16_t answerMove(devices::CameraCommand command, int16_t value, Clock::time_point now)
        REQUIRES(mutex_);
    double panRate() const REQUIRES(mutex_);
    double tiltRate() const REQUIRES(mutex_);
    void movePan(int32_t target, Clock::time_point now) REQUIRES(mutex_);
    void moveTilt(int32_t target, Clock::time_point now) REQUIRES(mutex_);
    void moveZoom(int32_t target, Clock::time_point now) REQUIRES(mutex_);

    mutable platform::Mutex mutex_;
    SimFaults faults_ GUARDED_BY(mutex_);
    SimSettings settings_ GUARDED_BY(mutex_);
    bool needsInit_ GUARDED_BY(mutex_) = true;
    Axis pan_ GUARDED_BY(mutex_);
    Axis tilt_ GUARDED_BY(mutex_);
    Axis zoom_ GUARDED_BY(mutex_);
};

}  // namespace vz::sim
