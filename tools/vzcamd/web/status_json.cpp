#include "vzcamd/web/status_json.h"

#include <cstring>

namespace vzcamd::web {

namespace {

// What a profile holds for a preset nobody has stored (the centre at middle
// zoom) and what a removed one is left as (all zero), both with no name.
// The page says "empty" for them; any other record was stored, named or
// not.
constexpr CameraPreset NEVER_STORED{650, 289, 64, ""};
constexpr CameraPreset REMOVED{0, 0, 0, ""};

bool isStored(const CameraPreset& p) {
    const auto is = [&p](const CameraPreset& empty) {
        return p.pan == empty.pan && p.tilt == empty.tilt && p.zoom == empty.zoom;
    };
    return p.name[0] != '\0' || !(is(NEVER_STORED) || is(REMOVED));
}

nlohmann::json centredJson(int pan, int tilt, int zoom) {
    return {{"pan", panCentred(pan)}, {"tilt", tiltCentred(tilt)}, {"zoom", zoom}};
}

nlohmann::json presetsJson(const CameraPreset (&presets)[VZ_PRESET_COUNT]) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < VZ_PRESET_COUNT; ++i) {
        const CameraPreset& p = presets[i];
        // The record's name need not end in a NUL when it fills the field.
        const std::string name(p.name, strnlen(p.name, sizeof p.name));
        // Copied out first: the records are byte-packed, and the JSON
        // initialiser would bind references to their unaligned fields.
        const int pan = p.pan, tilt = p.tilt, zoom = p.zoom;
        list.push_back({{"index", i},
                        {"name", name},
                        {"pan", pan},
                        {"tilt", tilt},
                        {"zoom", zoom},
                        {"stored", isStored(p)},
                        {"centred", centredJson(pan, tilt, zoom)}});
    }
    return list;
}

}  // namespace

namespace {

// The smallest centred value whose device value is at least the one given:
// the exact inverse of the library's scaling from its centred units (the
// device value of a centred one is (c + half) * deviceSpan / half, truncated
// toward zero), so that the page reads what vzcam reads, and device values
// no centred value gives read as the next one up.
int smallestCentred(int device, int deviceSpan, int half) {
    if (device > 0) return (device * half + deviceSpan - 1) / deviceSpan - half;
    const int below = (device - 1) * half;
    return below / deviceSpan - (below % deviceSpan != 0) + 1 - half;
}

}  // namespace

int panCentred(int device) {
    return smallestCentred(device, PAN_UNITS_MAX / 2, CENTRED_PAN_MAX);
}

int tiltCentred(int device) {
    return smallestCentred(device, TILT_UNITS_MAX / 2, CENTRED_TILT_MAX);
}

const char* cameraStateName(const CameraStatus& status) {
    if (!status.hasCameraLink) return "no_camera";
    if (!status.answers) return "silent";
    return "ok";
}

nlohmann::json statusJson(const CameraStatus& status, ClientId viewer, const std::string& holder) {
    nlohmann::json position = nullptr;
    nlohmann::json centred = nullptr;
    if (status.hasCameraLink) {
        const int pan = status.position.pan, tilt = status.position.tilt,
                  zoom = status.position.zoom;
        position = {{"pan", pan}, {"tilt", tilt}, {"zoom", zoom}};
        centred = centredJson(pan, tilt, zoom);
    }
    const bool mine = viewer != 0 && status.claimHolder == viewer;
    nlohmann::json lock = {{"holder", nullptr}, {"mine", mine}};
    if (status.claimHolder != 0) lock["holder"] = mine ? std::string("you") : holder;
    return {
        {"camera", cameraStateName(status)},
        {"position", position},
        {"limits", {{"pan", PAN_UNITS_MAX}, {"tilt", TILT_UNITS_MAX}, {"zoom", ZOOM_UNITS_MAX}}},
        {"centred",
         {{"position", centred},
          {"limits",
           {{"pan", {-CENTRED_PAN_MAX, CENTRED_PAN_MAX}},
            {"tilt", {-CENTRED_TILT_MAX, CENTRED_TILT_MAX}},
            {"zoom", {0, ZOOM_UNITS_MAX}}}}}},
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
