// The front ends of vzcamd as main sees them: each serves the one camera
// in its own way (the camera protocol, HTTP, the page, ONVIF, the video,
// WS-Discovery), is built from the one context below by a factory in the
// table (front_end_table.cpp), and is started and stopped by FrontEndList.
#pragma once

#include <asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "vzcamd/access_policy.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/descriptor_limit.h"
#include "vzcamd/encoder_settings.h"
#include "vzcamd/server_options.h"
#include "vzcamd/users.h"

namespace vzcamd {

namespace http {
class HttpServer;
struct HttpRequest;
}  // namespace http

// What every front end is handed. main owns all of it, and it outlives the
// front ends.
struct FrontEndContext {
    asio::io_context& loop;
    CameraAccess& camera;
    CameraControl& control;      // moves, presets, the lock; asks access
    const AccessPolicy& access;  // who may watch, drive, change, administer
    UserList& users;             // empty: no users file; ONVIF replaces it
    const ServerOptions& options;
    size_t descriptorLimit = 0;  // RLIMIT_NOFILE as raised at start
    // What the front ends' connections may hold of it together, bounded by
    // the camera protocol's announce once every descriptor of the start is
    // open; RTSP's thread takes from it too.
    DescriptorShare descriptors{};

    // What a front end offers those after it in the table, filled in when
    // it is built (or, for the HTTP server, once it listens).
    http::HttpServer* http = nullptr;                              // "http"
    std::function<std::string()> rtspBase{};                       // "video": "" without RTSP
    EncoderSettingsStore* encoderSettings = nullptr;               // "video"
    std::function<bool(const http::HttpRequest&)> pageMayWatch{};  // "page"
    // Ends the server in order with RESTART_EXIT (main's).
    std::function<void()> restart{};
};

class FrontEnd {
  public:
    virtual ~FrontEnd() = default;

    virtual std::string name() const = 0;
    // Before the camera opens: claims the front end's addresses, so that
    // one in use ends the server with the camera untouched. False with
    // error filled when it cannot.
    virtual bool prepare(std::string& error) {
        (void)error;
        return true;
    }
    // Once the camera is open: begins to serve. Nothing is answered before
    // the loop runs, once every front end has started.
    virtual bool start(std::string& error) = 0;
    // Once every front end has started: the lines that tell scripts and
    // the log where it serves.
    virtual void announce() {}
    // Stops serving. Called once, in reverse order, for every front end
    // asked to prepare, also when its prepare or start failed or its start
    // was never reached.
    virtual void stop() = 0;
};

// Builds a front end, or none when the options leave it off.
using FrontEndFactory = std::unique_ptr<FrontEnd> (*)(FrontEndContext& context);

struct FrontEndEntry {
    const char* name;
    FrontEndFactory make;
};

}  // namespace vzcamd
