#include "vzcamd/onvif/device_scopes.h"

#include <array>

namespace vzcamd::onvif {

namespace {

// Profile S (streaming) with pan, tilt and zoom; the name and hardware
// scopes let a client look for this kind of server among other cameras.
constexpr std::array<const char*, 5> SCOPES = {
    "onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/type/video_encoder",
    "onvif://www.onvif.org/type/ptz",          "onvif://www.onvif.org/hardware/vzcamd",
    "onvif://www.onvif.org/name/vzcamd",
};

}  // namespace

std::vector<std::string> deviceScopes() {
    return {SCOPES.begin(), SCOPES.end()};
}

}  // namespace vzcamd::onvif
