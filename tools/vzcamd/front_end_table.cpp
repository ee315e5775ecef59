#include "vzcamd/front_end_table.h"

#include <algorithm>

#include "vzcamd/http/http_front_end.h"
#include "vzcamd/http/observability_front_end.h"
#include "vzcamd/server.h"
#include "vzcamd/visca/visca_front_end.h"
#if VZCAMD_WITH_ONVIF
#include "vzcamd/onvif/onvif_front_ends.h"
#endif
#if VZCAMD_WITH_VIDEO
#include "vzcamd/video/video_front_end.h"
#endif
#if VZCAMD_WITH_WEB
#include "vzcamd/web/web_front_end.h"
#endif

namespace vzcamd {

namespace {

// A front end's place here is its order: it may use what those above it
// offer in the context (the HTTP server, the RTSP address, the page's watch
// check), and it is stopped before them. A front end left out of the build
// (VZCAMD_ONVIF, VZCAMD_WEB, VZCAMD_VIDEO) has no line, and its options are
// not offered.
constexpr FrontEndEntry FRONT_ENDS[] = {
    {"camera-protocol", makeCameraProtocolFrontEnd},
#if VZCAMD_WITH_VIDEO
    {"video", video::makeVideoFrontEnd},
#endif
    {"http", http::makeHttpFrontEnd},
    {"observability", http::makeObservabilityFrontEnd},
#if VZCAMD_WITH_WEB
    {"page", web::makePageFrontEnd},
#endif
    {"visca", visca::makeViscaFrontEnd},
#if VZCAMD_WITH_ONVIF
    {"onvif", onvif::makeOnvifFrontEnd},
    {"discovery", onvif::makeDiscoveryFrontEnd},
#endif
};

// A further camera's own: those of its own ports. The shared ones (HTTP,
// RTSP) reach it by its name through the first camera's.
constexpr FrontEndEntry CAMERA_FRONT_ENDS[] = {
    {"camera-protocol", makeCameraProtocolFrontEnd},
    {"visca", visca::makeViscaFrontEnd},
};

}  // namespace

std::span<const FrontEndEntry> frontEndTable() {
    return FRONT_ENDS;
}

std::span<const FrontEndEntry> furtherCameraFrontEndTable() {
    return CAMERA_FRONT_ENDS;
}

bool frontEndBuilt(std::string_view name) {
    return std::ranges::any_of(FRONT_ENDS,
                               [name](const FrontEndEntry& entry) { return entry.name == name; });
}

}  // namespace vzcamd
