/*
 * Answers what a stream's encoder is set to, what it could be set to, and requests to change it.
 * storeOf decides for all three: it gives the store for a main stream that is encoded here, and
 * null otherwise, in which case fixed values are made up from the stream and the server's
 * settings. A change is compared with the current settings, then checked against the limits, and
 * only then handed to the store. Functions that take a call answer it themselves when they fail,
 * so the caller must not answer again.
 */
#include "vzcamd/onvif/encoder_configuration.h"

#include <cmath>
#include <cstdlib>

#include "vzcamd/logging.h"

namespace vzcamd::onvif {

namespace {

// The main stream is known by its encoder token, compared as text.
bool isMain(const StreamProfile& stream) {
    return std::string(stream.encoderToken) == VIDEO_ENCODER_CONFIGURATION_TOKEN;
}

// The store, for the stream whose encoder it sets.
EncoderSettingsStore* storeOf(const OnvifSettings& s, const StreamProfile& stream) {
    return isMain(stream) && !s.mainPassedOn ? s.encoder : nullptr;
}

}  // namespace

std::optional<std::string> streamUriOrFault(const CallPtr& call, const StreamProfile& stream) {
    const std::string base =
        call->context.settings.rtspBase ? call->context.settings.rtspBase() : std::string();
    if (base.empty()) {
        call->fault(receiverFault(
            {"ter:Action", "ter:NoStream"},
            "no stream: vzcamd runs without an RTSP server (--rtsp-listen ADDRESS:PORT)"));
        return std::nullopt;
    }
    // The RTSP server's port from its "rtsp://ADDRESS:PORT".
    const size_t colon = base.rfind(':');
    const std::string port = colon == std::string::npos ? std::string() : base.substr(colon + 1);
    return "rtsp://" + call->host() + ":" + port + stream.rtspPath;
}

EncoderSettings encoderSettingsOf(const OnvifSettings& s, const StreamProfile& stream) {
    if (EncoderSettingsStore* store = storeOf(s, stream)) return store->current();
    EncoderSettings fixed;
    fixed.size = {stream.width, stream.height};
    fixed.framesPerSecond = s.videoRate;
    // Two seconds of frames: at a rate of 25 the group is 50 frames long.
    fixed.govLength = 2 * s.videoRate;
    if (isMain(stream) && s.mainPassedOn) fixed.h264Profile = s.mainH264Profile;
    return fixed;
}

EncoderLimits encoderLimitsOf(const OnvifSettings& s, const StreamProfile& stream) {
    if (EncoderSettingsStore* store = storeOf(s, stream)) return store->limits();
    EncoderLimits fixed;
    // Limits of a fixed encoder allow its present size and profile and nothing else, so a client
    // is offered no choice that would be refused.
    fixed.resolutions = {{stream.width, stream.height}};
    fixed.maxFramesPerSecond = s.videoRate;
    fixed.h264Profiles = {encoderSettingsOf(s, stream).h264Profile};
    return fixed;
}

std::optional<int> requestNumber(const std::string& text) {
    // The length is bounded before parsing; an empty string would otherwise pass the end check
    // below, as strtod reads nothing and stops at its start.
    if (text.empty() || text.size() > 32) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number, so "12x" gives nothing. The bound of 1e9 keeps the rounded
    // value within int, and infinity and NaN are turned away. "29.97" gives 30.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || std::fabs(value) > 1e9) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(value));
}

SoapFault configModifyFault(const std::string& reason) {
    return invalidArgument("ter:ConfigModify", reason);
}

// Each path through here answers the call exactly once, with the empty response or with a fault.
void applyEncoderSettings(const CallPtr& call, const StreamProfile& stream,
                          const EncoderSettings& wanted, const std::string& emptyResponse) {
    const OnvifSettings& s = call->context.settings;
    EncoderSettingsStore* store = storeOf(s, stream);
    const bool fixed = !isMain(stream) || s.mainPassedOn;
    // Clients may send a configuration back unchanged, which is a success even where nothing can
    // be changed. It has to come before the refusals below.
    if (fixed && wanted == encoderSettingsOf(s, stream)) return call->answer(emptyResponse);
    // Changing a passed-on stream would mean decoding and encoding it
    // again, which costs what passing it on saves: refused, as it is.
    if (isMain(stream) && s.mainPassedOn) {
        return call->fault(configModifyFault(
            "the main stream is the source's own H.264, sent on as it comes without an encoder: "
            "its settings cannot be changed"));
    }
    if (!isMain(stream)) {
        return call->fault(
            configModifyFault("the sub stream's encoder keeps its settings; the main stream's (" +
                              std::string(VIDEO_ENCODER_CONFIGURATION_TOKEN) + ") can be changed"));
    }
    // Checked before the missing store, so values out of range get the ConfigModify fault even
    // when there is no live video.
    if (const auto refused = settingsRefusal(wanted, encoderLimitsOf(s, stream))) {
        return call->fault(configModifyFault(*refused));
    }
    if (!store) {
        return call->fault(receiverFault({"ter:Action"},
                                         "vzcamd serves no live video here, so its encoder "
                                         "cannot be configured"));
    }
    std::string error;
    // Success is logged and answered only after the store has taken the settings; otherwise its
    // error text goes to both the log and the client.
    if (!store->replace(wanted, error)) {
        logAt(LogLevel::warn, "video encoder settings not stored: ", error);
        return call->fault(receiverFault({"ter:Action"}, "not stored: " + error));
    }
    logAt(LogLevel::info, "video encoder settings changed to ", encoderSettingsText(wanted));
    call->answer(emptyResponse);
}

}  // namespace vzcamd::onvif
