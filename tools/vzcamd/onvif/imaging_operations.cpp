// The imaging service (ver20) for what the camera has: focus mode (the
// autoFocus option), backlight compensation (lightAdjust) and white balance
// (autoWhiteBalance: AUTO, or MANUAL, which holds the current balance).
#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/onvif/onvif_profile.h"

namespace vzcamd::onvif {

namespace {

bool sourceNamed(const CallPtr& call) {
    const std::string token = call->operation().child(IMAGING_WSDL_NS, "VideoSourceToken").text();
    if (token == VIDEO_SOURCE_TOKEN) return true;
    call->fault(invalidArgument("ter:NoSource", "no video source \"" + token + "\""));
    return false;
}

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
    int16_t CameraOptions::*option;
};

constexpr ImagingSetting SETTINGS[] = {
    {"BacklightCompensation", "Mode", "ON", "OFF", &CameraOptions::lightAdjust},
    {"Focus", "AutoFocusMode", "AUTO", "MANUAL", &CameraOptions::autoFocus},
    {"WhiteBalance", "Mode", "AUTO", "MANUAL", &CameraOptions::autoWhiteBalance},
};

const ImagingSetting* settingNamed(std::string_view element) {
    for (const ImagingSetting& s : SETTINGS) {
        if (element == s.element) return &s;
    }
    return nullptr;
}

void setImagingSettings(const CallPtr& call) {
    if (!sourceNamed(call)) return;
    CameraOptions options = call->context.control.status().options;
    const XmlElement settings = call->operation().child(IMAGING_WSDL_NS, "ImagingSettings");
    for (const XmlElement& e : settings.children()) {
        const ImagingSetting* s =
            e.namespaceUri() == SCHEMA_NS ? settingNamed(e.localName()) : nullptr;
        if (s == nullptr) {
            return call->fault(invalidArgument(
                "ter:SettingsInvalid", "the camera has no setting " + std::string(e.localName())));
        }
        const std::string value = e.child(SCHEMA_NS, s->mode).text();
        if (value != s->on && value != s->off) {
            return call->fault(invalidArgument(
                "ter:SettingsInvalid", std::string(s->element) + " " + s->mode + " is " + s->on +
                                           " or " + s->off + ", not \"" + value + "\""));
        }
        options.*(s->option) = value == s->on ? 1 : 0;
    }
    call->context.control.setOptions(call->client(), options, [call](ControlOutcome outcome) {
        call->answerOutcome(outcome, "timg:SetImagingSettingsResponse");
    });
}

constexpr OnvifOperation IMAGING_OPERATIONS[] = {
    {IMAGING_WSDL_NS, "GetImagingSettings", Right::read, getImagingSettings},
    {IMAGING_WSDL_NS, "GetOptions", Right::read, getOptions},
    {IMAGING_WSDL_NS, "SetImagingSettings", Right::administer, setImagingSettings},
};

}  // namespace

std::span<const OnvifOperation> imagingOperations() {
    return IMAGING_OPERATIONS;
}

}  // namespace vzcamd::onvif
