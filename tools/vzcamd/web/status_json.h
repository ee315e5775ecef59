// The camera's status as the page reads it, in /api/status and in each
// event of /events: position in device units with the ranges, what moves,
// the camera's state, the control lock's holder and the presets.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vzcamd/camera_control.h"

namespace vzcamd::web {

// holder: how the page names the lock's holder when it is not the viewer
// (empty when the lock is free).
nlohmann::json statusJson(const CameraStatus& status, ClientId viewer, const std::string& holder);

// The camera's state word for the page: "ok", "no_camera" or "silent".
const char* cameraStateName(const CameraStatus& status);

}  // namespace vzcamd::web
