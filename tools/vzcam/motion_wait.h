// Waiting for a move to end: polls the position until it is at the target,
// or has stopped changing, or the time is up.
#pragma once

#include <chrono>
#include <cstdint>

#include "progress_display.h"
#include "vzcam.h"

namespace vzcam_cli {

// Interrupted: Ctrl-C ended the wait; the camera may still be moving.
enum class WaitOutcome { Reached, Settled, TimedOut, Interrupted };
const char* waitOutcomeName(WaitOutcome outcome);

struct WaitReport {
    WaitOutcome outcome = WaitOutcome::TimedOut;
    CameraPosition position{};
    std::chrono::milliseconds elapsed{0};
};

// Within the rounding that caller units lose on the way to device units
// and back.
bool positionReached(const CameraPosition& position, const CameraPosition& target);

// Ctrl-C during the wait ends it with Interrupted. Throws CameraCallError
// when the position cannot be read.
WaitReport waitForMotion(int16_t handle, const CameraPosition& target,
                         std::chrono::milliseconds limit, ProgressDisplay& progress);

}  // namespace vzcam_cli
