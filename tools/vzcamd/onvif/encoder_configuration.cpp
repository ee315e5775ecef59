#include "vzcamd/onvif/encoder_configuration.h"

#include <cmath>
#include <cstdlib>

#include "vzcamd/logging.h"

namespace vzcamd::onvif {

EncoderSettings encoderSettingsOf(const OnvifSettings& s) {
    if (s.encoder) return s.encoder->current();
    EncoderSettings fixed;
    fixed.size = {s.videoWidth, s.videoHeight};
    fixed.framesPerSecond = s.videoRate;
    fixed.govLength = 2 * s.videoRate;
    return fixed;
}

EncoderLimits encoderLimitsOf(const OnvifSettings& s) {
    if (s.encoder) return s.encoder->limits();
    EncoderLimits fixed;
    fixed.resolutions = {{s.videoWidth, s.videoHeight}};
    fixed.maxFramesPerSecond = s.videoRate;
    return fixed;
}

std::optional<int> requestNumber(const std::string& text) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value) || std::fabs(value) > 1e9) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(value));
}

SoapFault configModifyFault(const std::string& reason) {
    return invalidArgument("ter:ConfigModify", reason);
}

void applyEncoderSettings(const CallPtr& call, const EncoderSettings& wanted,
                          const std::string& emptyResponse) {
    EncoderSettingsStore* store = call->context.settings.encoder;
    if (const auto refused = settingsRefusal(wanted, encoderLimitsOf(call->context.settings))) {
        return call->fault(configModifyFault(*refused));
    }
    if (!store) {
        return call->fault(receiverFault({"ter:Action"},
                                         "vzcamd serves no live video here, so its encoder "
                                         "cannot be configured"));
    }
    std::string error;
    if (!store->replace(wanted, error)) {
        logAt(LogLevel::warn, "video encoder settings not stored: ", error);
        return call->fault(receiverFault({"ter:Action"}, "not stored: " + error));
    }
    logAt(LogLevel::info, "video encoder settings changed to ", encoderSettingsText(wanted));
    call->answer(emptyResponse);
}

}  // namespace vzcamd::onvif
