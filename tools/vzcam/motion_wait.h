// Waiting for a move to end: polls the position until it is at the target
// with nothing left for this process's motion timer to send, or has stopped
// changing, or the time is up.
#pragma once

#include <chrono>
#include <cstdint>

#include "include/vzcam.h"
#include "vzcam/progress_display.h"

namespace vzcam_cli {

// Interrupted: Ctrl-C ended the wait; the camera may still be moving.
enum class WaitOutcome { Reached, Settled, TimedOut, Interrupted };
const char* waitOutcomeName(WaitOutcome outcome);

struct WaitReport {
    WaitOutcome outcome = WaitOutcome::TimedOut;
    CameraPosition position{};
    std::chrono::milliseconds elapsed{0};
};

// Exactly: positions read back as written, so a camera one unit off has
// stopped elsewhere.
bool positionReached(const CameraPosition& position, const CameraPosition& target);

// Ctrl-C during the wait ends it with Interrupted. Throws CameraCallError
// when the position cannot be read.
WaitReport waitForMotion(int16_t handle, const CameraPosition& target,
                         std::chrono::milliseconds limit, ProgressDisplay& progress);

}  // namespace vzcam_cli
