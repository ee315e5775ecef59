// The front ends of vzcamd as main sees them: each serves the one camera
// in its own way (the camera protocol, HTTP, the page, ONVIF, the video,
// WS-Discovery), is built from the one context below by a factory in the
// table (front_end_table.cpp), and is started and stopped by FrontEndList.
#pragma once

#include <asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vzcamd/access_policy.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/descriptor_limit.h"
#include "vzcamd/encoder_settings.h"
#include "vzcamd/preset_tours.h"
#include "vzcamd/server_options.h"
#include "vzcamd/users.h"
#include "vzcamd/video/video_frame.h"

namespace vzcamd {

namespace http {
class HttpServer;
struct HttpRequest;
}  // namespace http

struct FrontEndContext;
// Every camera of the server, the first first, as the front ends that list
// them or reach one by its name see them.
using CameraContexts = std::vector<FrontEndContext*>;

// What every front end is handed. main owns all of it, and it outlives the
// front ends. A server of several cameras has one per camera; the second
// and later ones run only the front ends of their own ports.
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
    // The preset tours and the PTZ defaults, kept beside the profile.
    PresetTours* tours = nullptr;

    // What a front end offers those after it in the table, filled in when
    // it is built (or, for the HTTP server, once it listens).
    http::HttpServer* http = nullptr;                      // "http"
    std::function<std::string()> rtspBase{};               // "video": "" without RTSP
    std::function<std::string()> cameraProtocolAddress{};  // "camera-protocol": bound
    // "video": the live video's size and rate, and the sub stream's size.
    struct LiveVideoFormat {
        int width = 640;
        int height = 480;
        int framesPerSecond = 15;
        int subWidth = 640;
        int subHeight = 480;
        // The main stream is the source's own H.264 as it comes (its caps'
        // profile, as ONVIF names it), not encoded here.
        bool mainPassedOn = false;
        std::string mainH264Profile = "Baseline";
    };
    std::function<LiveVideoFormat()> liveVideo{};
    // "video": the main stream's encoder settings; null without live video
    // or when the main stream is passed on.
    EncoderSettingsStore* encoderSettings = nullptr;
    std::function<bool(const http::HttpRequest&)> pageMayWatch{};  // "page"
    // "video": the live frames for a consumer besides the viewers (the
    // motion events); a consumer added gets every frame until removed.
    std::function<uint64_t(std::function<void(const video::VideoFrame&)>)> addFrameViewer{};
    std::function<void(uint64_t)> removeFrameViewer{};
    // Ends the server in order with RESTART_EXIT (main's).
    std::function<void()> restart{};

    // The camera's name; firstCamera: the one of the top-level options,
    // whose front ends announce themselves as they always have.
    std::string cameraName = FIRST_CAMERA_NAME;
    bool firstCamera = true;
    bool cameraProtocol = true;  // a further camera without a listen has none
    // Where the camera is reached, "listen", "visca-ip", "visca-tcp" to the
    // bound address, filled in by its front ends at announce.
    std::map<std::string, std::string> reachedAt{};
    // Every camera's context, the first's included; null in a server of
    // one camera built without it.
    const CameraContexts* cameras = nullptr;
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
