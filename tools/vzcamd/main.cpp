// vzcamd: one camera, served to many clients by one event loop.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "camera_access.h"
#include "descriptor_limit.h"
#include "logging.h"
#include "server.h"
#include "server_options.h"
#include "video_front_end.h"

namespace {

// SIGHUP: the log file is opened again by its name (after a rotation) and
// the camera closed and opened again; the clients stay connected.
void reopenOnHangup(vzcamd::CameraAccess& camera) {
    using namespace vzcamd;
    std::string error;
    if (!reopenLogFile(error)) logAt(LogLevel::error, error);
    logAt(LogLevel::info, "signal ", SIGHUP, ": log reopened, reopening the camera");
    camera.reopen();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vzcamd;
    ServerOptions options;
    if (int exitCode = parseServerOptions(argc, argv, options); exitCode >= 0) return exitCode;
    setLogLevel(options.logLevel);
    if (std::string error; !options.logFile.empty() && !openLogFile(options.logFile, error)) {
        std::fprintf(stderr, "vzcamd: %s\n", error.c_str());
        return RUNTIME_FAILURE_EXIT;
    }
    // A client that vanishes mid-write must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    const size_t descriptorLimit = raiseDescriptorLimit();

    asio::io_context loop;
    CameraAccess camera(loop, options.camera);
    Server server(loop, camera, options.server);
    video::VideoSettings videoSettings;
    videoSettings.framesPerSecond = options.videoRate;
    videoSettings.jpegQuality = options.jpegQuality;
    videoSettings.rtspListen = options.rtspListen;
    videoSettings.watchFrom = options.server.watchFrom;
    video::VideoFrontEnd videoOut(loop, camera, std::move(videoSettings));
    // Signals are caught from here on, before the camera opens and before
    // the first line goes out: whoever reads it may stop the server at once.
    asio::signal_set signals(loop, SIGINT, SIGTERM);
    asio::signal_set hangups(loop, SIGHUP);
    signals.async_wait([&](const asio::error_code& ec, int signalNumber) {
        if (ec) return;
        logAt(LogLevel::info, "signal ", signalNumber, ": shutting down");
        server.shutdown();
        videoOut.stop();
        hangups.cancel();
        camera.stop();
    });
    std::function<void()> awaitHangup = [&] {
        hangups.async_wait([&](const asio::error_code& ec, int) {
            if (ec) return;
            reopenOnHangup(camera);
            awaitHangup();
        });
    };
    awaitHangup();

    std::string error;
    if (!server.listen(options.listen, error)) {
        logAt(LogLevel::error, error);
        return RUNTIME_FAILURE_EXIT;
    }
    if (!camera.start()) return RUNTIME_FAILURE_EXIT;
    if (!videoOut.start(error)) {
        logAt(LogLevel::error, error);
        camera.stop();
        return RUNTIME_FAILURE_EXIT;
    }
    // Counted once the camera and the listener hold theirs.
    const size_t requested = server.connectionCap();
    server.limitConnections(connectionCapFor(requested, descriptorLimit, openDescriptorCount()));
    logAt(server.connectionCap() < requested ? LogLevel::warn : LogLevel::info, "serving at most ",
          server.connectionCap(), " connections (descriptor limit ", descriptorLimit, ")");

    // Tests and scripts read the port from this line.
    std::printf("listening %s\n", endpointText(server.boundEndpoint()).c_str());
    std::fflush(stdout);
    logAt(LogLevel::info, "listening on ", endpointText(server.boundEndpoint()));

    server.start();
    loop.run();
    videoOut.stop();
    camera.stop();
    return 0;
}
