// The imaging service (ver20) for what the camera has: focus mode (the
// autoFocus option), backlight compensation (lightAdjust) and white balance
// (autoWhiteBalance: AUTO, or MANUAL, which holds the current balance).
// The focus moves in the camera's own steps (its focus near and far
// commands) and only so: a relative move's distance is a number of steps,
// far positive; the camera tells no focus position, so the status gives
// the steps sent since the server started.
#include <cmath>
#include <cstdlib>

#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/onvif/onvif_profile.h"
#include "vzcamd/onvif/ptz_spaces.h"

namespace vzcamd::onvif {

namespace {

// Answers the fault itself when the token is not the camera's source, so a caller must return at
// once on false and not answer again. A request without a token is refused the same way.
bool sourceNamed(const CallPtr& call) {
    const std::string token = call->operation().child(IMAGING_WSDL_NS, "VideoSourceToken").text();
    if (token == VIDEO_SOURCE_TOKEN) return true;
    call->fault(invalidArgument("ter:NoSource", "no video source \"" + token + "\""));
    return false;
}

// Treats any nonzero option as on, while setImagingSettings writes only 0 or 1. The elements and
// values must agree with SETTINGS and with the choices listed in getOptions.
std::string settingsXml(const CameraOptions& o) {
    return std::string("<tt:BacklightCompensation><tt:Mode>") +
           (o.lightAdjust != 0 ? "ON" : "OFF") +
           "</tt:Mode></tt:BacklightCompensation><tt:Focus><tt:AutoFocusMode>" +
           (o.autoFocus != 0 ? "AUTO" : "MANUAL") +
           "</tt:AutoFocusMode></tt:Focus><tt:WhiteBalance><tt:Mode>" +
           (o.autoWhiteBalance != 0 ? "AUTO" : "MANUAL") + "</tt:Mode></tt:WhiteBalance>";
}

void getImagingSettings(const CallPtr& call) {
    if (!sourceNamed(call)) return;
    call->answer("<timg:GetImagingSettingsResponse><timg:ImagingSettings>" +
                 settingsXml(call->context.control.status().options) +
                 "</timg:ImagingSettings></timg:GetImagingSettingsResponse>");
}

// The choices are fixed text because they are the same for each request; a value added to SETTINGS
// has to be added here as well.
void getOptions(const CallPtr& call) {
    if (!sourceNamed(call)) return;
    call->answer(
        "<timg:GetOptionsResponse><timg:ImagingOptions><tt:BacklightCompensation><tt:Mode>OFF"
        "</tt:Mode><tt:Mode>ON</tt:Mode></tt:BacklightCompensation><tt:Focus><tt:AutoFocusModes>"
        "AUTO</tt:AutoFocusModes><tt:AutoFocusModes>MANUAL</tt:AutoFocusModes></tt:Focus>"
        "<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode><tt:Mode>MANUAL</tt:Mode></tt:WhiteBalance>"
        "</timg:ImagingOptions></timg:GetOptionsResponse>");
}

// One setting the camera has: its element path, its two values and the
// option it sets.
struct ImagingSetting {
    const char* element;
    const char* mode;  // the child holding the value
    const char* on;
    const char* off;
    // A pointer to member, so one loop can set whichever option the table row names.
    int16_t CameraOptions::*option;
};

constexpr ImagingSetting SETTINGS[] = {
    {"BacklightCompensation", "Mode", "ON", "OFF", &CameraOptions::lightAdjust},
    {"Focus", "AutoFocusMode", "AUTO", "MANUAL", &CameraOptions::autoFocus},
    {"WhiteBalance", "Mode", "AUTO", "MANUAL", &CameraOptions::autoWhiteBalance},
};

// Compares local names exactly, with case; the caller checks the namespace first. The result
// points into the static table and is null for an unknown name.
const ImagingSetting* settingNamed(std::string_view element) {
    for (const ImagingSetting& s : SETTINGS) {
        if (element == s.element) return &s;
    }
    return nullptr;
}

void setImagingSettings(const CallPtr& call) {
    if (!sourceNamed(call)) return;
    // Starts from the current options, so a setting the request leaves out keeps its value.
    CameraOptions options = call->context.control.status().options;
    const XmlElement settings = call->operation().child(IMAGING_WSDL_NS, "ImagingSettings");
    // Changes gather in the local copy and are sent only after the loop, so one bad element means
    // none of the request is applied. If a setting appears twice, the later value wins.
    for (const XmlElement& e : settings.children()) {
        const ImagingSetting* s =
            e.namespaceUri() == SCHEMA_NS ? settingNamed(e.localName()) : nullptr;
        if (s == nullptr) {
            return call->fault(invalidArgument(
                "ter:SettingsInvalid", "the camera has no setting " + std::string(e.localName())));
        }
        const std::string value = e.child(SCHEMA_NS, s->mode).text();
        // A missing value reads as empty text and is refused too. For Focus the message says
        // "Focus AutoFocusMode is AUTO or MANUAL", followed by what was sent.
        if (value != s->on && value != s->off) {
            return call->fault(invalidArgument(
                "ter:SettingsInvalid", std::string(s->element) + " " + s->mode + " is " + s->on +
                                           " or " + s->off + ", not \"" + value + "\""));
        }
        options.*(s->option) = value == s->on ? 1 : 0;
    }
    // The answer waits for the control's outcome; the lambda holds its own copy of the call to
    // give it.
    call->context.control.setOptions(call->client(), options, [call](ControlOutcome outcome) {
        call->answerOutcome(outcome, "timg:SetImagingSettingsResponse");
    });
}

// The most steps one relative move takes.
constexpr int MAX_FOCUS_STEPS = 16;

void getMoveOptions(const CallPtr& call) {
    if (!sourceNamed(call)) return;
    call->answer(
        "<timg:GetMoveOptionsResponse><timg:MoveOptions><tt:Relative><tt:Distance>"
        "<tt:Min>-" +
        std::to_string(MAX_FOCUS_STEPS) + "</tt:Min><tt:Max>" + std::to_string(MAX_FOCUS_STEPS) +
        "</tt:Max></tt:Distance></tt:Relative></timg:MoveOptions>"
        "</timg:GetMoveOptionsResponse>");
}

SoapFault focusRefused(const std::string& why) {
    return invalidArgument("ter:SettingsInvalid", why);
}

void move(const CallPtr& call) {
    if (!sourceNamed(call)) return;
    const XmlElement focus = call->operation().child(IMAGING_WSDL_NS, "Focus");
    if (focus.child(SCHEMA_NS, "Absolute") || focus.child(SCHEMA_NS, "Continuous")) {
        return call->fault(focusRefused(
            "the camera's focus moves by steps alone: a Relative move (GetMoveOptions)"));
    }
    const XmlElement relative = focus.child(SCHEMA_NS, "Relative");
    if (!relative) return call->fault(focusRefused("a focus move names its Relative distance"));
    const std::string distance = relative.child(SCHEMA_NS, "Distance").text();
    const std::optional<double> value = parseXmlNumber(distance);
    if (!value || std::fabs(*value) > MAX_FOCUS_STEPS) {
        return call->fault(focusRefused("Distance \"" + distance + "\" outside -" +
                                        std::to_string(MAX_FOCUS_STEPS) + ".." +
                                        std::to_string(MAX_FOCUS_STEPS)));
    }
    // The camera takes no step while its own focus runs.
    if (call->context.control.status().options.autoFocus != 0) {
        return call->fault(focusRefused(
            "the focus is automatic; set its AutoFocusMode to MANUAL (SetImagingSettings) first"));
    }
    const int steps = static_cast<int>(std::lround(*value));
    if (steps == 0) {
        // Nothing to move, but the client must still be one that may.
        const ControlOutcome may = call->context.control.mayDrive(call->client());
        return call->answerOutcome(may, "timg:MoveResponse");
    }
    call->context.control.focusSteps(call->client(), steps, [call](ControlOutcome outcome) {
        call->answerOutcome(outcome, "timg:MoveResponse");
    });
}

// Each step ends by itself, so there is no move to end: a stop is only
// judged as one.
void stop(const CallPtr& call) {
    if (!sourceNamed(call)) return;
    call->answerOutcome(call->context.control.mayDrive(call->client()), "timg:StopResponse");
}

void getStatus(const CallPtr& call) {
    if (!sourceNamed(call)) return;
    const CameraControl& control = call->context.control;
    const CameraStatus s = control.status();
    call->answer("<timg:GetStatusResponse><timg:Status><tt:FocusStatus20><tt:Position>" +
                 std::to_string(control.focusOffset()) + "</tt:Position><tt:MoveStatus>" +
                 (control.focusStepsPending() > 0 ? "MOVING" : "IDLE") + "</tt:MoveStatus>" +
                 (s.hasCameraLink ? "" : "<tt:Error>the server holds no camera link</tt:Error>") +
                 "</tt:FocusStatus20></timg:Status></timg:GetStatusResponse>");
}

constexpr OnvifOperation IMAGING_OPERATIONS[] = {
    {IMAGING_WSDL_NS, "GetMoveOptions", Right::read, getMoveOptions},
    {IMAGING_WSDL_NS, "GetStatus", Right::read, getStatus},
    {IMAGING_WSDL_NS, "Move", Right::operate, move},
    {IMAGING_WSDL_NS, "Stop", Right::operate, stop},
    {IMAGING_WSDL_NS, "GetImagingSettings", Right::read, getImagingSettings},
    {IMAGING_WSDL_NS, "GetOptions", Right::read, getOptions},
    {IMAGING_WSDL_NS, "SetImagingSettings", Right::administer, setImagingSettings},
};

}  // namespace

// The span refers to a static array, so it stays valid for the life of the program.
std::span<const OnvifOperation> imagingOperations() {
    return IMAGING_OPERATIONS;
}

}  // namespace vzcamd::onvif
