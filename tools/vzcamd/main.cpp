// vzcamd: one camera, served to many clients by one event loop.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "camera_access.h"
#include "camera_control.h"
#include "camera_service.h"
#include "descriptor_limit.h"
#include "front_ends.h"
#include "http/http_server.h"
#include "logging.h"
#include "onvif/discovery.h"
#include "onvif_service.h"
#include "server.h"
#include "server_options.h"
#include "users.h"
#include "video_front_end.h"
#include "web/web_front_end.h"

namespace {

static_assert(static_cast<int>(vz::service::LibraryLogLevel::debug) ==
              static_cast<int>(vzcamd::LogLevel::debug));

// The library's lines in the server's log, at their own level.
void libraryLogLine(vz::service::LibraryLogLevel level, const char* line) {
    vzcamd::logLine(static_cast<vzcamd::LogLevel>(level), line);
}

// SIGHUP: the log file is opened again by its name (after a rotation) and
// the camera closed and opened again; the clients stay connected.
void reopenOnHangup(vzcamd::CameraAccess& camera) {
    using namespace vzcamd;
    std::string error;
    if (!reopenLogFile(error)) logAt(LogLevel::error, error);
    logAt(LogLevel::info, "signal ", SIGHUP, ": log reopened, reopening the camera");
    camera.reopen();
}

// Loads --users; without one the HTTP front ends are read-only and watching
// is open. RTSP signs its viewers in from the same file.
bool loadUsers(const vzcamd::ServerOptions& serverOptions, vzcamd::UserList& users) {
    using namespace vzcamd;
    const FrontEndOptions& options = serverOptions.frontEnds;
    if (!options.httpListen && !serverOptions.rtspListen) return true;
    if (options.usersFile.empty()) {
        logAt(LogLevel::warn,
              "no --users file: the HTTP and ONVIF front ends are read-only for everybody (no "
              "moves, presets or settings); watching (RTSP, snapshots, MJPEG) is open");
        return true;
    }
    std::string error;
    if (!loadUsersFile(options.usersFile, users, error)) {
        logAt(LogLevel::error, error);
        return false;
    }
    logAt(LogLevel::info, "users file ", options.usersFile, ": ", users.size(), " users");
    return true;
}

vzcamd::http::HttpSettings httpSettingsFor(const vzcamd::ServerOptions& options) {
    vzcamd::http::HttpSettings settings;
    settings.watchFrom = options.server.watchFrom;
    settings.connectionTimeout =
        std::max(std::chrono::seconds(1),
                 std::chrono::duration_cast<std::chrono::seconds>(options.server.idleTimeout));
    return settings;
}

// The front ends of the HTTP server register their routes here. The
// pictures admit a page that may watch (its session cookie) as well as
// Digest sign-in, so that the page's <img> needs no password prompt.
void addHttpRoutes(vzcamd::FrontEndContext& frontEnds, vzcamd::video::VideoFrontEnd& videoOut,
                   vzcamd::web::WebFrontEnd& page) {
    using namespace vzcamd;
    videoOut.setWatchGate([&page, digestGate = videoOut.defaultGate()](
                              const http::HttpRequest& request, const http::Respond& respond) {
        return page.mayWatch(request) || digestGate(request, respond);
    });
    videoOut.addRoutes(*frontEnds.http);
    page.addRoutes(*frontEnds.http);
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
    vz::service::routeLibraryLog(libraryLogLine);
    // A client that vanishes mid-write must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    const size_t descriptorLimit = raiseDescriptorLimit();

    UserList users;
    if (!loadUsers(options, users)) return RUNTIME_FAILURE_EXIT;

    asio::io_context loop;
    CameraAccess camera(loop, options.camera);
    // One lock and one camera for every front end.
    ControlLock lock;
    CameraControl control(loop, camera, lock, options.server.controlFrom);
    Server server(loop, camera, lock, options.server);
    video::VideoFrontEnd videoOut(loop, camera, video::videoSettingsFor(options, users));
    // After the video, so that it goes first: its streams hold the video's
    // pictures.
    std::optional<http::HttpServer> http;
    std::optional<onvif::Discovery> discovery;
    std::optional<web::WebFrontEnd> page;  // the control page, with --http-listen
    std::optional<onvif::OnvifService> onvifServices;
    FrontEndContext frontEnds{loop, camera, control, users, options.frontEnds};
    // Signals are caught from here on, before the camera opens and before
    // the first line goes out: whoever reads it may stop the server at once.
    asio::signal_set signals(loop, SIGINT, SIGTERM);
    asio::signal_set hangups(loop, SIGHUP);
    // A hangup that came with the stop may be queued already, uncancelled;
    // it must neither reopen the stopped camera nor wait for the next one,
    // which would keep the loop from ending.
    bool stopping = false;
    signals.async_wait([&](const asio::error_code& ec, int signalNumber) {
        if (ec) return;
        stopping = true;
        logAt(LogLevel::info, "signal ", signalNumber, ": shutting down");
        server.shutdown();
        if (http) http->shutdown();
        videoOut.stop();
        if (discovery) discovery->stop();  // its Bye goes out before the loop ends
        hangups.cancel();
        camera.stop();
    });
    std::function<void()> awaitHangup = [&] {
        hangups.async_wait([&](const asio::error_code& ec, int) {
            if (ec || stopping) return;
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
    if (options.frontEnds.httpListen) {
        http.emplace(loop, httpSettingsFor(options));
        if (!http->listen(*options.frontEnds.httpListen, error)) {
            logAt(LogLevel::error, error);
            return RUNTIME_FAILURE_EXIT;
        }
        frontEnds.http = &*http;
        http->onActivity([&camera](bool connected) { camera.setFrontEndsWatching(connected); });
        onvif::OnvifSettings onvifSettings;
        onvifSettings.rtspBase = [&videoOut] { return videoOut.rtspBase(); };
        onvifSettings.videoRate = options.videoRate;
        onvifServices.emplace(control, users, std::move(onvifSettings), http->boundEndpoint());
        onvifServices->addRoutes(*http);
        page.emplace(loop, control, users);
        addHttpRoutes(frontEnds, videoOut, *page);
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
    // Announced once everything it points at is up.
    if (http && options.frontEnds.discovery) {
        onvif::DiscoverySettings settings;
        settings.http = http->boundEndpoint();
        settings.watchFrom = options.server.watchFrom;
        discovery.emplace(loop, settings);
        if (!discovery->start(error)) {
            logAt(LogLevel::error, error);
            videoOut.stop();
            camera.stop();
            return RUNTIME_FAILURE_EXIT;
        }
    }

    // Tests and scripts read the port from this line.
    std::printf("listening %s\n", endpointText(server.boundEndpoint()).c_str());
    if (http) std::printf("http %s\n", endpointText(http->boundEndpoint()).c_str());
    std::fflush(stdout);
    logAt(LogLevel::info, "listening on ", endpointText(server.boundEndpoint()));
    if (http) logAt(LogLevel::info, "HTTP listening on ", endpointText(http->boundEndpoint()));

    server.start();
    loop.run();
    videoOut.stop();
    camera.stop();
    return 0;
}
