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

// The control codes and option fields by the names the page uses, in code
// and record order.
constexpr const char* CONTROL_NAMES[16] = {
    "reset",     "home",     "panRight", "panLeft",  "tiltUp",    "tiltDown",
    "stop",      "zoomWide", "zoomTele", "zoomStop", "focusAuto", "focusManual",
    "focusNear", "focusFar", "powerOn",  "powerOff",
};
constexpr const char* OPTION_NAMES[8] = {
    "panSpeed",  "tiltSpeed",   "zoomSpeed",        "shutterSpeed",
    "autoFocus", "lightAdjust", "autoWhiteBalance", "wideConverter",
};

nlohmann::json capabilitiesJson(const vz::service::CameraCapabilities& c) {
    nlohmann::json controls = nlohmann::json::object();
    for (int code = 0; code < 16; ++code) controls[CONTROL_NAMES[code]] = c.control(code);
    nlohmann::json options = nlohmann::json::object();
    for (int field = 0; field < 8; ++field) options[OPTION_NAMES[field]] = c.option(field);
    nlohmann::json shutterModes = nlohmann::json::array();
    for (int mode = 0; mode < 3; ++mode)
        if ((c.shutterModes >> mode & 1) != 0) shutterModes.push_back(mode);
    return {{"controls", controls}, {"options", options}, {"shutterModes", shutterModes}};
}

// The image settings as stored, which is what the camera was last told:
// null where the camera has no such setting.
nlohmann::json imageJson(const CameraOptions& o, const vz::service::CameraCapabilities& c) {
    using namespace vz::service;
    const int16_t shutter = o.shutterSpeed, autoFocus = o.autoFocus, lightAdjust = o.lightAdjust,
                  autoWhite = o.autoWhiteBalance, wide = o.wideConverter;
    const auto when = [&c](int field, nlohmann::json value) {
        return c.option(field) ? std::move(value) : nlohmann::json(nullptr);
    };
    return {
        {"autoFocus", when(OPTION_AUTO_FOCUS, autoFocus != 0)},
        {"backlight", when(OPTION_LIGHT_ADJUST, lightAdjust != 0)},
        {"whiteBalance", when(OPTION_AUTO_WHITE_BALANCE, autoWhite != 0 ? "auto" : "hold")},
        {"shutter", when(OPTION_SHUTTER_SPEED, shutter)},
        {"wideConverter", when(OPTION_WIDE_CONVERTER, wide != 0)},
    };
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
        {"home", status.home ? centredJson(status.home->pan, status.home->tilt, status.home->zoom)
                             : nlohmann::json(nullptr)},
        {"capabilities", capabilitiesJson(status.capabilities)},
        {"image", imageJson(status.options, status.capabilities)},
        {"video",
         {{"available", status.hasVideo},
          {"reason",
           status.hasVideo ? nlohmann::json(nullptr) : nlohmann::json(status.noVideoReason)}}},
    };
}

}  // namespace vzcamd::web
