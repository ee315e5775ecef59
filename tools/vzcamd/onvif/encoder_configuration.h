// The H.264 encoder's configuration as both media services read and write
// it: the settings come from the server's one store, so that a change made
// through either service is what the other answers and what RTSP serves.
#pragma once

#include <optional>
#include <string>

#include "vzcamd/encoder_settings.h"
#include "vzcamd/onvif/onvif_call.h"

namespace vzcamd::onvif {

// The store's settings, or without one (no live video) the profile's
// fixed ones.
EncoderSettings encoderSettingsOf(const OnvifSettings& settings);
EncoderLimits encoderLimitsOf(const OnvifSettings& settings);

// A number of a request: an xs:int, or an xs:float rounded to the nearest
// integer; nothing for anything else.
std::optional<int> requestNumber(const std::string& text);

// Stores the settings and answers the empty response, or the fault:
// ter:ConfigModify for what cannot be served, ter:Action when nothing can
// be stored or there is no live video to change.
void applyEncoderSettings(const CallPtr& call, const EncoderSettings& wanted,
                          const std::string& emptyResponse);

// The configuration refused before it is applied.
SoapFault configModifyFault(const std::string& reason);

}  // namespace vzcamd::onvif
