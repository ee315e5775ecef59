// The command line of vzcamd.
#pragma once

#include <asio/ip/tcp.hpp>
#include <string>

#include "camera_access.h"
#include "logging.h"
#include "server.h"

namespace vzcamd {

struct ServerOptions {
    asio::ip::tcp::endpoint listen;
    CameraConfig camera;
    ServerSettings server;
    LogLevel logLevel = LogLevel::info;
};

// Parses argv. Returns -1 when the server should run, otherwise the exit
// code (0 after --help, nonzero after a usage error, already reported).
int parseServerOptions(int argc, char** argv, ServerOptions& options);

}  // namespace vzcamd
