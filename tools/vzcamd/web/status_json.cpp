#include "vzcamd/web/status_json.h"

#include <cstring>

namespace vzcamd::web {

namespace {

nlohmann::json presetsJson(const CameraPreset (&presets)[VZ_PRESET_COUNT]) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < VZ_PRESET_COUNT; ++i) {
        const CameraPreset& p = presets[i];
        // The record's name need not end in a NUL when it fills the field.
        const std::string name(p.name, strnlen(p.name, sizeof p.name));
        // Copied out first: the records are byte-packed, and the JSON
        // initialiser would bind references to their unaligned fields.
        const int pan = p.pan, tilt = p.tilt, zoom = p.zoom;
        list.push_back(
            {{"index", i}, {"name", name}, {"pan", pan}, {"tilt", tilt}, {"zoom", zoom}});
    }
    return list;
}

}  // namespace

const char* cameraStateName(const CameraStatus& status) {
    if (!status.hasCameraLink) return "no_camera";
    if (!status.answers) return "silent";
    return "ok";
}

nlohmann::json statusJson(const CameraStatus& status, ClientId viewer, const std::string& holder) {
    nlohmann::json position = nullptr;
    if (status.hasCameraLink) {
        const int pan = status.position.pan, tilt = status.position.tilt,
                  zoom = status.position.zoom;
        position = {{"pan", pan}, {"tilt", tilt}, {"zoom", zoom}};
    }
    const bool mine = viewer != 0 && status.claimHolder == viewer;
    nlohmann::json lock = {{"holder", nullptr}, {"mine", mine}};
    if (status.claimHolder != 0) lock["holder"] = mine ? std::string("you") : holder;
    return {
        {"camera", cameraStateName(status)},
        {"position", position},
        {"limits", {{"pan", PAN_UNITS_MAX}, {"tilt", TILT_UNITS_MAX}, {"zoom", ZOOM_UNITS_MAX}}},
        {"moving", {{"panTilt", status.panTiltMoving}, {"zoom", status.zoomMoving}}},
        {"lock", lock},
        {"presets", presetsJson(status.presets)},
        {"video",
         {{"available", status.hasVideo},
          {"reason",
           status.hasVideo ? nlohmann::json(nullptr) : nlohmann::json(status.noVideoReason)}}},
    };
}

}  // namespace vzcamd::web
