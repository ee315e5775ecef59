/*
 * Turns the state bits of a camera handle into reasons why a request did not work. The checks go
 * from the camera outward: cameraProblem looks for a camera out of reach, positionProblem stops
 * there, and controlProblem goes on to watch-only and the control lock. checkChangeTaken fetches
 * fresh bits after a change and throws if controlProblem finds a cause. stateJson and stateSummary
 * describe the same bits without judging them.
 */
#include "vzcam/outcome_checks.h"

#include "include/vzcam.h"
#include "vzcam/failure_description.h"

namespace vzcam_cli {
namespace {

struct StateBit {
    uint16_t bit;
    const char* key;
};

constexpr StateBit stateBits[] = {
    {VZSTATE_OPEN, "open"},
    {VZSTATE_REMOTE, "remote"},
    {VZSTATE_WATCH_ONLY, "watch_only"},
    {VZSTATE_LOCKED_OTHER, "locked_by_other"},
    {VZSTATE_NO_CAMERA, "no_camera"},
    {VZSTATE_CAMERA_SILENT, "camera_silent"},
    {VZSTATE_LINK_BROKEN, "link_broken"},
    {VZSTATE_MOVE_PENDING, "move_pending"},
    {VZSTATE_POSITION_ESTIMATED, "position_estimated"},
    {VZSTATE_PAN_TILT_UNKNOWN, "pan_tilt_unknown"},
    {VZSTATE_ZOOM_UNKNOWN, "zoom_unknown"},
    {VZSTATE_NO_VIDEO, "no_video"},
};

// The camera itself is out of reach: no position or change means anything.
std::optional<StateProblem> cameraProblem(const CameraTarget& target, uint16_t state) {
    const std::string where = targetLabel(target);
    // The first match wins, so a state with both the broken link and the silent camera is reported
    // as link_broken.
    if (state & VZSTATE_LINK_BROKEN)
        return StateProblem{"link_broken", "the link to the camera on " + where + " is broken"};
    if (state & VZSTATE_NO_CAMERA) {
        return StateProblem{"no_camera", target.remote ? where + " has no camera"
                                                       : "no camera is open on " + where};
    }
    if (state & VZSTATE_CAMERA_SILENT)
        return StateProblem{"camera_silent", "the camera of " + where + " does not answer"};
    return std::nullopt;
}

}  // namespace

// Only the query's effect on the bits is wanted, so its position and its result code are dropped.
uint16_t freshHandleState(int16_t handle) {
    CameraPosition ignored{};
    VZGETCAMERAPOS(handle, &ignored);
    return VzHandleState(handle);
}

std::optional<StateProblem> positionProblem(const CameraTarget& target, uint16_t state) {
    return cameraProblem(target, state);
}

std::optional<StateProblem> controlProblem(const CameraTarget& target, uint16_t state) {
    if (auto problem = cameraProblem(target, state)) return problem;
    const std::string where = targetLabel(target);
    if (state & VZSTATE_WATCH_ONLY)
        return StateProblem{"watch_only", where + " lets this client watch only"};
    if (state & VZSTATE_LOCKED_OTHER) {
        return StateProblem{"locked_by_other",
                            target.remote ? "another client of " + where + " holds the control lock"
                                          : "another handle holds the control lock of " + where};
    }
    return std::nullopt;
}

void checkChangeTaken(const OpenCamera& camera, const std::string& action) {
    const uint16_t state = freshHandleState(camera.handle());
    if (auto problem = controlProblem(camera.target(), state))
        throw OutcomeFailure("cannot " + action + ": " + problem->text, problem->reason, state);
}

nlohmann::json stateJson(uint16_t state) {
    nlohmann::json out = nlohmann::json::object();
    // Each bit is tested on its own and a clear one appears as false, so the keys are the same for
    // every state.
    for (const StateBit& entry : stateBits) out[entry.key] = (state & entry.bit) != 0;
    return out;
}

// Tests the bits in the same order as controlProblem. A change to one belongs in the other too, or
// the summary and the thrown reason could name different causes.
std::string stateSummary(const CameraTarget& target, uint16_t state) {
    if (state & VZSTATE_LINK_BROKEN) return "link to the camera broken";
    if (state & VZSTATE_NO_CAMERA) return "no camera";
    if (state & VZSTATE_CAMERA_SILENT) return "camera does not answer";
    if (state & VZSTATE_WATCH_ONLY) return "watch only";
    if (state & VZSTATE_LOCKED_OTHER)
        return target.remote ? "locked by another client" : "locked by another handle";
    return "control allowed";
}

}  // namespace vzcam_cli
