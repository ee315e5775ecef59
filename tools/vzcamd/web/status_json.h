// The camera's status as the page reads it, in /api/status and in each
// event of /events: position in device units with the ranges, what moves,
// the camera's state, the control lock's holder and the presets, and the
// position and presets again in the centred units vzcam shows (pan
// -500..500, tilt -200..200, zoom as it is).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vzcamd/camera_control.h"

namespace vzcamd::web {

constexpr int CENTRED_PAN_MAX = 500;
constexpr int CENTRED_TILT_MAX = 200;

// A device value in centred units, as vzcam reads it.
int panCentred(int device);
int tiltCentred(int device);

// holder: how the page names the lock's holder when it is not the viewer
// (empty when the lock is free).
nlohmann::json statusJson(const CameraStatus& status, ClientId viewer, const std::string& holder);

// The camera's state word for the page: "ok", "no_camera" or "silent".
const char* cameraStateName(const CameraStatus& status);

}  // namespace vzcamd::web
