// The command line of vzcamd.
#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vzcamd/address_filter.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/client_socket.h"
#include "vzcamd/logging.h"

namespace vzcamd {

// The camera protocol's listener and the address lists of every front end.
struct ServerSettings {
    AddressFilter watchFrom;    // who may connect at all; empty: everyone
    AddressFilter controlFrom;  // who may control; empty: everyone admitted
    std::chrono::milliseconds idleTimeout{30000};
    size_t outputLimit = 4 * 1024 * 1024;
    size_t maxConnections = 1024;
    // Connections from one address at once, so that one peer cannot take
    // every place.
    size_t maxPerAddress = 256;
    KeepAliveSettings keepAlive;
};

// The HTTP and discovery front ends; each is off unless asked for. (The
// video's own options are ServerOptions' rtspListen, videoRate, jpegQuality.)
struct FrontEndOptions {
    std::optional<asio::ip::tcp::endpoint> httpListen;  // ONVIF, snapshot, MJPEG, the page
    std::string usersFile;                              // empty: read-only for everybody
    bool discovery = false;                             // WS-Discovery on UDP 3702
    // How small and faint a change of the picture the ONVIF motion events
    // report, 0..100.
    int motionSensitivity = 50;
    // The HTTP server's bounds against clients that hold places without
    // using them: the time a request's head and body may take, and the
    // connections held at once in all, from one address and from one
    // network (IPv4 /24, IPv6 /64).
    std::chrono::milliseconds requestTimeout{10000};
    size_t httpMaxConnections = 1024;
    size_t httpMaxPerAddress = 32;
    size_t httpMaxPerNetwork = 128;
    // Who may read GET /metrics without signing in as an Administrator;
    // none: nobody (an empty AddressFilter would admit everyone).
    std::optional<AddressFilter> metricsFrom;
    // VISCA for controllers: over IP (UDP; a TCP endpoint for its address
    // and port alone) and over TCP.
    std::optional<asio::ip::tcp::endpoint> viscaIpListen;
    std::optional<asio::ip::tcp::endpoint> viscaTcpListen;
};

// The RTSP server's bounds: its connections, those from one address, and
// its sessions (viewers).
struct RtspLimits {
    size_t maxConnections = 256;
    size_t maxPerAddress = 64;
    size_t maxViewers = 256;
};

// WebRTC viewers of the live picture (WHEP on the HTTP server).
struct WebRtcLimits {
    bool enabled = true;
    size_t maxViewers = 16;
    size_t maxPerAddress = 4;
    std::string stunServer;  // stun://HOST:PORT; empty: host candidates only
};

// The HTTP server's port when its address names none.
constexpr uint16_t HTTP_DEFAULT_PORT = 8080;
// VISCA's ports when the address names none.
constexpr uint16_t VISCA_IP_DEFAULT_PORT = 52381;
constexpr uint16_t VISCA_TCP_DEFAULT_PORT = 5678;

// A camera after the first: its own link, lock, settings file and picture,
// reached on its own ports (none: not over that front end) and by its name
// on the shared ones (RTSP /NAME/live, HTTP /cameras/NAME/).
struct NamedCamera {
    std::string name;
    CameraConfig camera;  // cameraName: the port setting
    std::optional<asio::ip::tcp::endpoint> listen;
    std::optional<asio::ip::tcp::endpoint> viscaIpListen;
    std::optional<asio::ip::tcp::endpoint> viscaTcpListen;
};

// The first camera's name where the cameras are listed, unless its
// --camera gives one.
constexpr const char* FIRST_CAMERA_NAME = "main";

struct ServerOptions {
    asio::ip::tcp::endpoint listen;
    CameraConfig camera;
    std::string cameraName = FIRST_CAMERA_NAME;
    std::vector<NamedCamera> moreCameras;  // in the order they were given
    ServerSettings server;
    LogLevel logLevel = LogLevel::info;
    LogFormat logFormat = LogFormat::text;
    std::string logFile;                                // empty: standard error
    std::optional<asio::ip::tcp::endpoint> rtspListen;  // none: no RTSP server
    RtspLimits rtsp;
    WebRtcLimits webrtc;
    // Frames per second of the live video; 0: the source's own (a gst:
    // source that vzcamd runs), 15 for the library's captures.
    int videoRate = 0;
    // The live video's size; 0: the source's own (640x480 for the
    // library's captures).
    int videoWidth = 0;
    int videoHeight = 0;
    // vzcamd runs a gst: capture source itself (true) rather than taking
    // the library's 640x480 captures.
    bool videoPipeline = true;
    int jpegQuality = 80;
    FrontEndOptions frontEnds;
};

// Exit statuses: a clean stop (and --help, --version) is 0, a failure while
// running (the address cannot be bound, a required camera cannot be opened)
// is 1, and a command line or configuration file that makes no sense is 2.
constexpr int RUNTIME_FAILURE_EXIT = 1;
constexpr int USAGE_EXIT = 2;
// An orderly end asked for by ONVIF's SystemReboot: not 0, so that systemd's
// Restart=on-failure starts the service again, and not 2, which it may not.
constexpr int RESTART_EXIT = 3;

// Parses argv. Returns -1 when the server should run, otherwise the exit
// code (0 after --help or --version, USAGE_EXIT after a usage error, already
// reported). frontEndBuilt (front_end_table.h) says which front ends the
// server has; the options of the others are not offered. Null: all of them.
int parseServerOptions(int argc, char** argv, ServerOptions& options,
                       bool (*frontEndBuilt)(std::string_view name) = nullptr);

}  // namespace vzcamd
