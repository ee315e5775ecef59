// The two media profiles and their parts, as every service writes them:
// the main stream and the sub stream (RTSP /live and /sub), which share the
// video source, its configuration and the PTZ configuration and node, each
// with an H.264 encoder configuration of its own size. Tokens are fixed, so
// they stay the same across restarts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vzcamd/onvif/onvif_call.h"

namespace vzcamd::onvif {

inline constexpr const char* PROFILE_TOKEN = "prof0";
inline constexpr const char* VIDEO_SOURCE_TOKEN = "vs0";
inline constexpr const char* VIDEO_SOURCE_CONFIGURATION_TOKEN = "vsc0";
inline constexpr const char* VIDEO_ENCODER_CONFIGURATION_TOKEN = "vec0";
inline constexpr const char* SUB_PROFILE_TOKEN = "prof1";
inline constexpr const char* SUB_ENCODER_CONFIGURATION_TOKEN = "vec1";
inline constexpr const char* PTZ_CONFIGURATION_TOKEN = "ptzc0";
inline constexpr const char* PTZ_NODE_TOKEN = "ptznode0";
// Continuous moves without a timeout stop after this; longer ones are cut
// to the maximum.
inline constexpr const char* DEFAULT_PTZ_TIMEOUT = "PT10S";
inline constexpr int64_t DEFAULT_PTZ_TIMEOUT_MS = 10000;
inline constexpr int64_t MAX_PTZ_TIMEOUT_MS = 60000;

// One of the two streams.
struct StreamProfile {
    const char* token;
    const char* encoderToken;
    const char* name;
    const char* rtspPath;
    int width;
    int height;
};
// The main stream first.
std::vector<StreamProfile> streamProfiles(const OnvifSettings& settings);
// The stream of a profile token, or of an encoder configuration token;
// null for another.
std::optional<StreamProfile> profileOfToken(const OnvifSettings& settings,
                                            const std::string& token);
std::optional<StreamProfile> profileOfEncoder(const OnvifSettings& settings,
                                              const std::string& token);

// Each writes the element's content and attributes after the caller's
// opening name: <trt:Profiles + profileXml(...) + </trt:Profiles>.
std::string profileXml(const OnvifSettings& settings, const StreamProfile& stream);
std::string videoSourceXml(const OnvifSettings& settings);
std::string videoSourceConfigurationXml(const OnvifSettings& settings);
std::string videoEncoderConfigurationXml(const OnvifSettings& settings,
                                         const StreamProfile& stream);
// With the defaults SetConfiguration keeps, when the settings hold them.
std::string ptzConfigurationXml(const OnvifSettings& settings);
std::string ptzNodeXml();
// The spaces and their ranges, as the node and the configuration options
// list them.
std::string ptzSpacesXml();

}  // namespace vzcamd::onvif
