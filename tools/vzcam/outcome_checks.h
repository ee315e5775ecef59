// What really happened to a request: the library's calls answer VZERR_OK
// for a move a watch-only server ignores, for settings a locked server
// drops, for a local camera whose device hung up. The handle state (read
// after a fresh VZGETCAMERAPOS) and the read-back values tell.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "vzcam/camera_call.h"
#include "vzcam/camera_handle.h"

namespace vzcam_cli {

// A request that the library accepted but that did not take effect, or a
// wait that did not end where it was asked to. reason is a stable word for
// JSON ("watch_only", "locked_by_other", "no_camera", "camera_silent",
// "link_broken", "not_saved", "not_reached", "not_taken", "no_frame").
class OutcomeFailure : public ToolFailure {
  public:
    OutcomeFailure(const std::string& message, std::string reason, uint16_t state)
        : ToolFailure(message), reason_(std::move(reason)), state_(state) {}
    const std::string& reason() const { return reason_; }
    uint16_t state() const { return state_; }

  private:
    std::string reason_;
    uint16_t state_;
};

// The VZSTATE_ bits after a position query, so that a remote handle's bits
// come from the server's latest status.
uint16_t freshHandleState(int16_t handle);

struct StateProblem {
    const char* reason;  // as OutcomeFailure::reason
    std::string text;    // "the server at 127.0.0.1:5100 lets this client watch only"
};

// Why the handle cannot change the camera, or nothing when it can.
std::optional<StateProblem> controlProblem(const CameraTarget& target, uint16_t state);

// Why no camera position is known, or nothing when one is.
std::optional<StateProblem> positionProblem(const CameraTarget& target, uint16_t state);

// Throws OutcomeFailure ("cannot ACTION: REASON") when the fresh state says
// the change was refused or cannot have reached the camera.
void checkChangeTaken(const OpenCamera& camera, const std::string& action);

// {"open": bool, "remote": bool, "watch_only": bool, ...}: every bit by name.
nlohmann::json stateJson(uint16_t state);

// "control allowed", "watch only", "locked by another client", ...
std::string stateSummary(const CameraTarget& target, uint16_t state);

}  // namespace vzcam_cli
