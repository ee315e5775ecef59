// The one media profile and its parts, as every service writes them: the
// video source, its configuration, the H.264 encoder configuration, the PTZ
// configuration and node. Tokens are fixed, so they stay the same across
// restarts.
#pragma once

#include <string>

#include "vzcamd/onvif/onvif_call.h"

namespace vzcamd::onvif {

inline constexpr const char* PROFILE_TOKEN = "prof0";
inline constexpr const char* VIDEO_SOURCE_TOKEN = "vs0";
inline constexpr const char* VIDEO_SOURCE_CONFIGURATION_TOKEN = "vsc0";
inline constexpr const char* VIDEO_ENCODER_CONFIGURATION_TOKEN = "vec0";
inline constexpr const char* PTZ_CONFIGURATION_TOKEN = "ptzc0";
inline constexpr const char* PTZ_NODE_TOKEN = "ptznode0";
// Continuous moves without a timeout stop after this; longer ones are cut
// to the maximum.
inline constexpr const char* DEFAULT_PTZ_TIMEOUT = "PT10S";
inline constexpr int64_t DEFAULT_PTZ_TIMEOUT_MS = 10000;
inline constexpr int64_t MAX_PTZ_TIMEOUT_MS = 60000;

// Each writes the element's content and attributes after the caller's
// opening name: <trt:Profiles + profileXml(...) + </trt:Profiles>.
std::string profileXml(const OnvifSettings& settings);
std::string videoSourceXml(const OnvifSettings& settings);
std::string videoSourceConfigurationXml(const OnvifSettings& settings);
std::string videoEncoderConfigurationXml(const OnvifSettings& settings);
// With the defaults SetConfiguration keeps, when the settings hold them.
std::string ptzConfigurationXml(const OnvifSettings& settings);
std::string ptzNodeXml();
// The spaces and their ranges, as the node and the configuration options
// list them.
std::string ptzSpacesXml();

}  // namespace vzcamd::onvif
