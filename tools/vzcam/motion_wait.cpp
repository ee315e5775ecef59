#include "vzcam/motion_wait.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "vzcam/camera_call.h"
#include "vzcam/interrupt_watch.h"

namespace vzcam_cli {
namespace {

constexpr auto pollInterval = std::chrono::milliseconds(100);
// A camera that has moved and then stays still this long has settled. One
// that has not moved at all gets longer: the move may not have started yet.
constexpr auto settleAfterMotion = std::chrono::milliseconds(1500);
constexpr auto settleWithoutMotion = std::chrono::milliseconds(3000);

// Distance as shares of each axis' range, summed, so that the progress
// grows while any one axis moves.
double distance(const CameraPosition& a, const CameraPosition& b) {
    // Dividing by the range makes the axes comparable: 100 pan units count 0.1, as do 40 tilt
    // units.
    const double pan = std::abs(a.pan - b.pan) / 1000.0;
    const double tilt = std::abs(a.tilt - b.tilt) / 400.0;
    const double zoom = std::abs(a.zoom - b.zoom) / 128.0;
    return pan + tilt + zoom;
}

bool samePosition(const CameraPosition& a, const CameraPosition& b) {
    return a.pan == b.pan && a.tilt == b.tilt && a.zoom == b.zoom;
}

CameraPosition readPosition(int16_t handle) {
    CameraPosition position{};
    checkCall("VZGETCAMERAPOS", VZGETCAMERAPOS(handle, &position));
    return position;
}

// Read before the position: once the bit is clear no target is left to
// send, and the position read after it is where every sent target leads.
bool movePending(int16_t handle) {
    return (VzHandleState(handle) & VZSTATE_MOVE_PENDING) != 0;
}

}  // namespace

const char* waitOutcomeName(WaitOutcome outcome) {
    switch (outcome) {
        case WaitOutcome::Reached:
            return "reached";
        case WaitOutcome::Settled:
            return "settled";
        case WaitOutcome::TimedOut:
            return "timed_out";
        case WaitOutcome::Interrupted:
            return "stopped";
    }
    return "timed_out";
}

bool positionReached(const CameraPosition& position, const CameraPosition& target) {
    return samePosition(position, target);
}

WaitReport waitForMotion(int16_t handle, const CameraPosition& target,
                         std::chrono::milliseconds limit, ProgressDisplay& progress) {
    using Clock = std::chrono::steady_clock;
    const InterruptWatch interrupt;
    const auto start = Clock::now();
    WaitReport report;
    bool pending = movePending(handle);
    CameraPosition position = readPosition(handle);
    const double initialDistance = distance(position, target);
    auto lastChange = start;
    bool moved = false;
    for (;;) {
        const auto now = Clock::now();
        const double fraction =
            initialDistance > 0 ? 1.0 - distance(position, target) / initialDistance : 1.0;
        progress.update(fraction, position);
        report.position = position;
        report.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
        // While a target waits in the motion timer the camera may stand at
        // the target by chance, or short of it for good once this process
        // has gone: neither is the end of the move.
        if (!pending && positionReached(position, target)) {
            report.outcome = WaitOutcome::Reached;
            break;
        }
        // A camera that stands still while a target waits for it to stop
        // moving is stuck, and is seen as settled just the same.
        const auto stillFor = now - lastChange;
        if (stillFor >= (moved ? settleAfterMotion : settleWithoutMotion)) {
            report.outcome = WaitOutcome::Settled;
            break;
        }
        if (interrupt.requested()) {
            report.outcome = WaitOutcome::Interrupted;
            break;
        }
        if (now - start >= limit) {
            report.outcome = WaitOutcome::TimedOut;
            break;
        }
        std::this_thread::sleep_for(pollInterval);
        const bool stillPending = movePending(handle);
        const CameraPosition next = readPosition(handle);
        if (!samePosition(next, position)) {
            moved = true;
            lastChange = Clock::now();
        }
        // The last target has just gone out: the camera gets the whole
        // while of one that has not begun to move.
        if (pending && !stillPending) {
            moved = false;
            lastChange = Clock::now();
        }
        position = next;
        pending = stillPending;
    }
    progress.finish(waitOutcomeName(report.outcome), report.position);
    return report;
}

}  // namespace vzcam_cli
