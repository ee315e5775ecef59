#include "vzcamd/front_end_table.h"

#include "vzcamd/http/http_front_end.h"
#include "vzcamd/onvif/onvif_front_ends.h"
#include "vzcamd/server.h"
#include "vzcamd/video/video_front_end.h"
#include "vzcamd/web/web_front_end.h"

namespace vzcamd {

namespace {

// A front end's place here is its order: it may use what those above it
// offer in the context (the HTTP server, the RTSP address, the page's watch
// check), and it is stopped before them.
constexpr FrontEndEntry FRONT_ENDS[] = {
    {"camera-protocol", makeCameraProtocolFrontEnd},
    {"video", video::makeVideoFrontEnd},
    {"http", http::makeHttpFrontEnd},
    {"page", web::makePageFrontEnd},
    {"onvif", onvif::makeOnvifFrontEnd},
    {"discovery", onvif::makeDiscoveryFrontEnd},
};

}  // namespace

std::span<const FrontEndEntry> frontEndTable() {
    return FRONT_ENDS;
}

}  // namespace vzcamd
