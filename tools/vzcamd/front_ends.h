// What main hands to each front end of the HTTP server (ONVIF, video, the
// web page) and of its own listeners (RTSP, discovery), so that each adds
// its routes or starts its service with one call.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "camera_access.h"
#include "camera_control.h"
#include "http/http_server.h"
#include "server_options.h"
#include "users.h"

namespace vzcamd {

struct FrontEndContext {
    asio::io_context& loop;
    CameraAccess& camera;
    CameraControl& control;
    const UserList& users;  // empty: no users file, read-only for everybody
    const FrontEndOptions& options;
    http::HttpServer* http = nullptr;  // null while --http-listen is off
};

}  // namespace vzcamd
