// The H.264 encoders' configurations as both media services read and write
// them: the main stream's settings come from the server's one store, so
// that a change made through either service is what the other answers and
// what RTSP's /live serves. The sub stream's encoder keeps its own fixed
// settings, as does a main stream that is the source's own H.264.
#pragma once

#include <optional>
#include <string>

#include "vzcamd/encoder_settings.h"
#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/onvif_profile.h"

namespace vzcamd::onvif {

// The store's settings for the main stream, or without one (no live
// video, a passed-on source) and for the sub stream the stream's fixed
// ones.
EncoderSettings encoderSettingsOf(const OnvifSettings& settings, const StreamProfile& stream);
EncoderLimits encoderLimitsOf(const OnvifSettings& settings, const StreamProfile& stream);

// A number of a request: an xs:int, or an xs:float rounded to the nearest
// integer; nothing for anything else.
std::optional<int> requestNumber(const std::string& text);

// Stores the settings and answers the empty response, or the fault:
// ter:ConfigModify for what cannot be served (any change of a fixed
// encoder's settings among it), ter:Action when nothing can be stored or
// there is no live video to change. The fixed settings asked for again
// are answered as set.
// The stream's rtsp:// address as the caller reached the server, for
// either media service's GetStreamUri; without an RTSP server the fault is
// answered and there is none.
std::optional<std::string> streamUriOrFault(const CallPtr& call, const StreamProfile& stream);

void applyEncoderSettings(const CallPtr& call, const StreamProfile& stream,
                          const EncoderSettings& wanted, const std::string& emptyResponse);

// The configuration refused before it is applied.
SoapFault configModifyFault(const std::string& reason);

}  // namespace vzcamd::onvif
