/*
 * Turns the page's JSON requests into camera commands. run() looks the name up in a table of
 * handlers; the handler reads its fields, refuses bad ones with 400 and passes the rest to
 * control_. The field readers of a request share one bad flag, which has to be tested before their
 * values are used. The commands answer through a callback that maps the ControlOutcome to an HTTP
 * reply, save for the lock request, which answers before its handler returns.
 */
#include "vzcamd/web/camera_requests.h"

#include <cmath>

#include "vzcamd/web/json_replies.h"
#include "vzcamd/web/view_geometry.h"

namespace vzcamd::web {

namespace {

http::HttpResponse badRequest(std::string_view message) {
    return errorReply(400, "bad_request", message);
}

// respond is captured by copy, so the callback stays usable if the outcome arrives after the
// handler has returned.
CameraControl::Done replyWith(const http::Respond& respond) {
    return [respond](ControlOutcome outcome) { respond(outcomeReply(outcome)); };
}

// A preset name the camera's record cannot hold is the one bad value there.
CameraControl::Done replyForName(const http::Respond& respond) {
    // For store and rename: their index is checked before the call, so badArgument can be put down
    // to the name.
    return [respond](ControlOutcome outcome) {
        if (outcome != ControlOutcome::badArgument) return respond(outcomeReply(outcome));
        respond(badRequest("A preset name holds at most 30 bytes and no comma."));
    };
}

// -1, 0 or 1 from a number in -1..1 (its sign).
int direction(const std::optional<double>& value) {
    // The size is dropped: 0.2 and 1 both give 1, and how fast to go travels apart in speed. A
    // missing axis is 0, no motion.
    if (!value || *value == 0) return 0;
    return *value > 0 ? 1 : -1;
}

// std::lround takes halves away from zero, so 649.5 becomes 650. A missing value stays missing
// instead of turning into 0, which is a real position.
std::optional<int> rounded(const std::optional<double>& value) {
    if (!value) return std::nullopt;
    return static_cast<int>(std::lround(*value));
}

// The preset index of the body, 0..7, or nothing (bad set).
std::optional<int> presetIndex(const nlohmann::json& body, bool& bad) {
    // The range alone would let fractions through; the floor test below turns 2.5 away while 2.0
    // passes.
    const auto index = numberField(body, "index", 0, VZ_PRESET_COUNT - 1, bad);
    if (!index && !bad) bad = true;
    // bad comes first: a missing index has set it just above, so an empty *index is not read.
    // Callers rely on the same rule and dereference the result once bad is false.
    if (bad || *index != std::floor(*index)) {
        bad = true;
        return std::nullopt;
    }
    return static_cast<int>(*index);
}

// An error reply that also says "ok": false, as a done command says true,
// so that a caller reading only "ok" sees a command not carried out.
http::HttpResponse refusal(unsigned status, std::string_view code, std::string_view message) {
    return jsonReply(status, {{"ok", false}, {"error", code}, {"message", message}});
}

}  // namespace

// The switch has no default, so a compiler that warns of unhandled enumerators points out a new
// outcome that has no reply yet.
http::HttpResponse outcomeReply(ControlOutcome outcome) {
    switch (outcome) {
        case ControlOutcome::done:
            return jsonReply(200, {{"ok", true}});
        case ControlOutcome::notPermitted:
            return refusal(403, "watch_only",
                           "This address may watch only: it is outside the server's control "
                           "list (--control-from).");
        case ControlOutcome::locked:
            return refusal(409, "locked", "Another client holds the control lock.");
        case ControlOutcome::noCamera:
            return refusal(503, "no_camera",
                           "The server holds no camera link: the camera could not be opened or "
                           "its link was lost, and it is being tried again.");
        case ControlOutcome::cameraFailed:
            return refusal(502, "camera_failed",
                           "The camera did not carry out the command; the server's log names the "
                           "error.");
        case ControlOutcome::badArgument:
            return refusal(400, "bad_request", "The camera does not take that value.");
        case ControlOutcome::notKept:
            return refusal(500, "not_kept",
                           "The server could not keep the setting; its log says why.");
    }
    return badRequest("?");
}

// knows() and run() both search this table, so a name is known exactly when it has a handler.
const CameraRequests::Entry CameraRequests::entries[] = {
    {"move", &CameraRequests::move},           {"stop", &CameraRequests::stop},
    {"position", &CameraRequests::position},   {"center", &CameraRequests::centre},
    {"home", &CameraRequests::home},           {"presets/recall", &CameraRequests::recall},
    {"presets/store", &CameraRequests::store}, {"presets/rename", &CameraRequests::rename},
    {"lock", &CameraRequests::lock},           {"image", &CameraRequests::image},
    {"zoombox", &CameraRequests::zoomBox},     {"presets/remove", &CameraRequests::remove},
    {"home/set", &CameraRequests::setHome},
};

bool CameraRequests::knows(std::string_view name) {
    for (const Entry& entry : entries) {
        if (entry.name == name) return true;
    }
    return false;
}

// true means that a handler took the request, not that the camera obeyed; the verdict goes through
// respond. On false respond has not been called, and the caller has to answer.
bool CameraRequests::run(std::string_view name, const nlohmann::json& body,
                         const ControlClient& client, const http::Respond& respond) {
    for (const Entry& entry : entries) {
        if (entry.name != name) continue;
        (this->*entry.action)(body, client, respond);
        return true;
    }
    return false;
}

void CameraRequests::move(const nlohmann::json& body, const ControlClient& client,
                          const http::Respond& respond) {
    bool bad = false;
    Drive drive;
    drive.pan = direction(numberField(body, "pan", -1, 1, bad));
    drive.tilt = direction(numberField(body, "tilt", -1, 1, bad));
    drive.zoom = direction(numberField(body, "zoom", -1, 1, bad));
    drive.speed = numberField(body, "speed", 0, 1, bad);
    if (bad) return respond(badRequest("pan, tilt and zoom go from -1 to 1, speed from 0 to 1."));
    // The reply carries the timeout, 1000 ms, so the page can tell how soon it must renew the
    // move; other outcomes get the common reply without it.
    control_.continuousMove(client, drive, HELD_MOVE_TIMEOUT, [respond](ControlOutcome outcome) {
        if (outcome != ControlOutcome::done) return respond(outcomeReply(outcome));
        respond(jsonReply(200, {{"ok", true}, {"timeoutMs", HELD_MOVE_TIMEOUT.count()}}));
    });
}

void CameraRequests::stop(const nlohmann::json& body, const ControlClient& client,
                          const http::Respond& respond) {
    bool bad = false;
    // A missing field means true: {} stops both, {"zoom": false} pan and tilt alone. value_or
    // would also cover up a bad value, so bad is tested before the stop goes out.
    const bool panTilt = boolField(body, "panTilt", bad).value_or(true);
    const bool zoom = boolField(body, "zoom", bad).value_or(true);
    if (bad) return respond(badRequest("panTilt and zoom are true or false."));
    control_.stop(client, panTilt, zoom, replyWith(respond));
}

void CameraRequests::position(const nlohmann::json& body, const ControlClient& client,
                              const http::Respond& respond) {
    bool bad = false;
    MoveTarget target;
    // An axis left out stays empty in the target. The refusal's text below repeats the limits as
    // plain numbers and has to be changed along with the constants.
    target.pan = rounded(numberField(body, "pan", 0, PAN_UNITS_MAX, bad));
    target.tilt = rounded(numberField(body, "tilt", 0, TILT_UNITS_MAX, bad));
    target.zoom = rounded(numberField(body, "zoom", 0, ZOOM_UNITS_MAX, bad));
    target.speed = numberField(body, "speed", 0, 1, bad);
    if (bad)
        return respond(
            badRequest("A position is in device units: pan 0..1300, tilt 0..578, zoom 0..128."));
    control_.absoluteMove(client, target, replyWith(respond));
}

void CameraRequests::centre(const nlohmann::json& body, const ControlClient& client,
                            const http::Respond& respond) {
    bool bad = false;
    const auto x = numberField(body, "x", -1, 1, bad);
    const auto y = numberField(body, "y", -1, 1, bad);
    const auto speed = numberField(body, "speed", 0, 1, bad);
    if (bad || !x || !y) return respond(badRequest("x and y go from -1 to 1 across the picture."));
    // How far a point lies from the centre in pan and tilt depends on how wide the view is, so the
    // present zoom goes into the sum. The target's own zoom stays empty: this request asks for no
    // zooming.
    const PanTiltOffset offset = offsetToCentre(*x, *y, control_.status().position.zoom);
    control_.relativeMove(client, MoveTarget{offset.pan, offset.tilt, std::nullopt, speed},
                          replyWith(respond));
}

// {"x", "y": the box's centre as for /api/center, "width", "height": its
// shares of the picture}: the box's centre comes to the picture's and the
// box fills it, as far as the zoom goes.
void CameraRequests::zoomBox(const nlohmann::json& body, const ControlClient& client,
                             const http::Respond& respond) {
    bool bad = false;
    const auto x = numberField(body, "x", -1, 1, bad);
    const auto y = numberField(body, "y", -1, 1, bad);
    const auto width = numberField(body, "width", 0, 1, bad);
    const auto height = numberField(body, "height", 0, 1, bad);
    const auto speed = numberField(body, "speed", 0, 1, bad);
    if (bad || !x || !y || !width || !height)
        return respond(badRequest(
            "x and y go from -1 to 1 across the picture, width and height from 0 to 1."));
    // Read once, so that the offset and the zoom step start from the same picture.
    const int zoom = control_.status().position.zoom;
    const PanTiltOffset offset = offsetToCentre(*x, *y, zoom);
    // zoomIntoBox gives the zoom to reach, while relativeMove wants the difference: from 20 to 50
    // it is 30.
    const int zoomBy = zoomIntoBox(*width, *height, zoom) - zoom;
    control_.relativeMove(client, MoveTarget{offset.pan, offset.tilt, zoomBy, speed},
                          replyWith(respond));
}

void CameraRequests::home(const nlohmann::json&, const ControlClient& client,
                          const http::Respond& respond) {
    control_.goHome(client, replyWith(respond));
}

void CameraRequests::recall(const nlohmann::json& body, const ControlClient& client,
                            const http::Respond& respond) {
    bool bad = false;
    const auto index = presetIndex(body, bad);
    if (bad) return respond(badRequest("A preset index goes from 0 to 7."));
    control_.recallPreset(client, *index, replyWith(respond));
}

void CameraRequests::store(const nlohmann::json& body, const ControlClient& client,
                           const http::Respond& respond) {
    bool bad = false;
    const auto index = presetIndex(body, bad);
    const auto name = stringField(body, "name", bad);
    if (bad) return respond(badRequest("A preset index goes from 0 to 7; its name is text."));
    // A preset stored without a name goes on with an empty one, whereas rename insists on a name.
    control_.storePreset(client, *index, name.value_or(""), replyForName(respond));
}

void CameraRequests::rename(const nlohmann::json& body, const ControlClient& client,
                            const http::Respond& respond) {
    bool bad = false;
    const auto index = presetIndex(body, bad);
    const auto name = stringField(body, "name", bad);
    if (bad || !name)
        return respond(badRequest("A preset index goes from 0 to 7; its name is text."));
    control_.renamePreset(client, *index, *name, replyForName(respond));
}

void CameraRequests::setHome(const nlohmann::json&, const ControlClient& client,
                             const http::Respond& respond) {
    control_.setHome(client, replyWith(respond));
}

// The record goes back to what the page reads as empty, its name with it.
void CameraRequests::remove(const nlohmann::json& body, const ControlClient& client,
                            const http::Respond& respond) {
    bool bad = false;
    const auto index = presetIndex(body, bad);
    if (bad) return respond(badRequest("A preset index goes from 0 to 7."));
    control_.removePreset(client, *index, replyWith(respond));
}

void CameraRequests::lock(const nlohmann::json& body, const ControlClient& client,
                          const http::Respond& respond) {
    bool bad = false;
    const auto take = boolField(body, "take", bad);
    if (bad || !take) return respond(badRequest("take is true or false."));
    // takeClaim answers yes or no, and no is reported as locked; this test comes first so that a
    // client outside the control list gets its own reason.
    if (!control_.mayControl(client)) return respond(outcomeReply(ControlOutcome::notPermitted));
    if (*take) {
        const bool taken = control_.takeClaim(client);
        return respond(outcomeReply(taken ? ControlOutcome::done : ControlOutcome::locked));
    }
    // No result is looked at, so the answer is done whether or not this client held the claim.
    control_.releaseClaim(client);
    respond(outcomeReply(ControlOutcome::done));
}

namespace {

// An image setting's value in the stored options, or false for a value the
// setting does not take.
bool setImageOption(CameraOptions& o, std::string_view setting, const nlohmann::json& value) {
    if (setting == "autoFocus" || setting == "backlight" || setting == "wideConverter") {
        if (!value.is_boolean()) return false;
        const int16_t on = value.get<bool>() ? 1 : 0;
        if (setting == "autoFocus") o.autoFocus = on;
        if (setting == "backlight") o.lightAdjust = on;
        if (setting == "wideConverter") o.wideConverter = on;
        return true;
    }
    if (setting == "whiteBalance") {
        // A JSON value of another type compares unequal to both words, so a number or null is
        // refused here too.
        if (value != "auto" && value != "hold") return false;
        o.autoWhiteBalance = value == "auto" ? 1 : 0;
        return true;
    }
    // Whatever has no branch above is taken for the shutter, so a new name in the table of image()
    // needs its own branch before this line.
    if (!value.is_number_integer()) return false;
    o.shutterSpeed = static_cast<int16_t>(value.get<int>());
    return true;
}

}  // namespace

// {"setting": "focus", "value": "near" | "far"}: one focus step; any other
// setting is stored with the options and sent with them. A setting the
// camera does not have is refused before anything goes out.
void CameraRequests::image(const nlohmann::json& body, const ControlClient& client,
                           const http::Respond& respond) {
    bool bad = false;
    const std::optional<std::string> setting = stringField(body, "setting", bad);
    // contains has to come before body["value"]: on a const object, reading a missing key that way
    // is undefined in nlohmann::json.
    if (bad || !setting || !body.contains("value"))
        return respond(badRequest("An image setting needs \"setting\" and \"value\"."));
    const nlohmann::json& value = body["value"];
    // One snapshot serves the whole request: can refers into it and options is copied from it, so
    // the checks and the values sent belong together.
    const CameraStatus status = control_.status();
    const vz::service::CameraCapabilities& can = status.capabilities;
    // Capturing respond by reference is enough here, as this is called only while the handler
    // runs; the callbacks given to control_ hold a copy.
    const auto lacking = [&respond] {
        respond(refusal(409, "lacking", "The camera has no such setting."));
    };
    if (*setting == "focus") {
        if (value != "near" && value != "far")
            return respond(badRequest("The focus goes \"near\" or \"far\"."));
        // Near and far are separate controls, so the capability asked for is that of the wanted
        // direction. The step is relative, 1 for far and -1 for near, and does not touch the
        // stored options.
        const int code = value == "far" ? VZCTRL_FOCUSFAR : VZCTRL_FOCUSNEAR;
        if (!can.control(code)) return lacking();
        return control_.focusSteps(client, code == VZCTRL_FOCUSFAR ? 1 : -1, replyWith(respond));
    }
    using namespace vz::service;
    struct Named {
        std::string_view name;
        int field;
    };
    // The order of the answers follows from here: a name not listed is 400, a listed one the
    // camera lacks is 409, and after that the value is looked at.
    constexpr Named settings[] = {
        {"autoFocus", OPTION_AUTO_FOCUS},
        {"backlight", OPTION_LIGHT_ADJUST},
        {"whiteBalance", OPTION_AUTO_WHITE_BALANCE},
        {"shutter", OPTION_SHUTTER_SPEED},
        {"wideConverter", OPTION_WIDE_CONVERTER},
    };
    const Named* named = nullptr;
    for (const Named& n : settings)
        if (n.name == *setting) named = &n;
    if (named == nullptr) return respond(badRequest("No such image setting."));
    if (!can.option(named->field)) return lacking();
    // setOptions is given a full set, so this starts from the present options and changes one; a
    // fresh CameraOptions would lose the other settings.
    CameraOptions options = status.options;
    if (!setImageOption(options, *setting, value))
        return respond(badRequest("The camera does not take that value."));
    // The range comes first because a shift by a negative count is undefined. Each bit of
    // shutterModes stands for one speed: with modes 5 (binary 101), speed 1 gives 5 >> 1 & 1 = 0
    // and is refused, speed 2 gives 1 and passes.
    if (named->field == OPTION_SHUTTER_SPEED &&
        (options.shutterSpeed < 0 || options.shutterSpeed > 2 ||
         (can.shutterModes >> options.shutterSpeed & 1) == 0))
        return lacking();
    // Auto focus on and off are two commands; a camera may have one alone.
    if (named->field == OPTION_AUTO_FOCUS &&
        !can.control(options.autoFocus != 0 ? VZCTRL_FOCUSAUTO : VZCTRL_FOCUSMANUAL))
        return lacking();
    control_.setOptions(client, options, replyWith(respond));
}

}  // namespace vzcamd::web
