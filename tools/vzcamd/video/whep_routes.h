// WHEP on the HTTP server: POST /whep with an SDP offer makes a WebRTC
// viewer, answered 201 with the SDP answer and the viewer's resource
// (/whep/ID) in Location; PATCH on it takes trickled candidates, DELETE
// ends it. Behind the same watch gate as the other pictures. Event loop
// only.
#pragma once

#include "vzcamd/access_policy.h"
#include "vzcamd/http/http_server.h"
#include "vzcamd/video/video_routes.h"
#include "vzcamd/video/webrtc_viewers.h"

namespace vzcamd::video {

constexpr const char* WHEP_PATH = "/whep";

// access: who may watch by address (null: everybody); viewers null: WebRTC
// is off, and the endpoint says why (503).
void addWhepRoutes(http::HttpServer& server, WebRtcViewers* viewers, const AccessPolicy* access,
                   WatchGate gate, std::string unavailable);

}  // namespace vzcamd::video
