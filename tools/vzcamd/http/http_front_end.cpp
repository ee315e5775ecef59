/*
 * Runs the HTTP server as a front end and ties the use of the cameras to whether a client is
 * connected. Preparing it opens the listener, installs the activity callback, publishes the server
 * in the shared context and adds the camera list's routes. The callback takes the camera watches
 * when the first connection opens and drops them when the last one ends.
 */
#include "vzcamd/http/http_front_end.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/front_ends.h"
#include "vzcamd/http/camera_list_routes.h"
#include "vzcamd/http/http_server.h"
#include "vzcamd/logging.h"

namespace vzcamd::http {

namespace {

HttpSettings httpSettingsFor(FrontEndContext& context) {
    HttpSettings settings;
    settings.watchFrom = context.access.watchFrom();
    // The cast drops fractions, so an idle time of 500 ms would become 0, which libmicrohttpd
    // takes as no timeout at all. The floor of one second prevents that.
    settings.connectionTimeout = std::max(
        std::chrono::seconds(1),
        std::chrono::duration_cast<std::chrono::seconds>(context.options.server.idleTimeout));
    const FrontEndOptions& options = context.options.frontEnds;
    settings.requestTimeout = options.requestTimeout;
    settings.caps = {options.httpMaxConnections, options.httpMaxPerAddress,
                     options.httpMaxPerNetwork};
    settings.keepAlive = context.options.server.keepAlive;
    settings.descriptors = &context.descriptors;
    return settings;
}

class HttpFrontEnd final : public FrontEnd {
  public:
    explicit HttpFrontEnd(FrontEndContext& context)
        : context_(context),
          cameraList_(context),
          server_(context.loop, httpSettingsFor(context)) {}

    std::string name() const override { return "http"; }

    bool prepare(std::string& error) override {
        // httpListen is dereferenced untested because makeHttpFrontEnd builds this object only
        // when it is set.
        if (!server_.listen(*context_.options.frontEnds.httpListen, error)) return false;
        server_.onActivity([this](bool connected) {
            if (!connected) {
                watcher_.release();
                furtherWatchers_.clear();
            } else if (!watcher_.held()) {
                watcher_ = context_.camera.watch();
                // The camera list reports every camera's state as read.
                if (context_.cameras == nullptr) return;
                for (FrontEndContext* camera : *context_.cameras) {
                    if (!camera->firstCamera) furtherWatchers_.push_back(camera->camera.watch());
                }
            }
        });
        context_.http = &server_;
        cameraList_.addTo(server_);
        return true;
    }

    // Nothing is left to do, as the server has been listening since prepare.
    bool start(std::string&) override { return true; }

    void announce() override {
        std::printf("http %s\n", endpointText(server_.boundEndpoint()).c_str());
        logAt(LogLevel::info, "HTTP listening on ", endpointText(server_.boundEndpoint()));
    }

    void stop() override {
        // The server goes first: closing its last connection can still call the activity callback,
        // which uses both watcher members.
        server_.shutdown();
        watcher_.release();
        furtherWatchers_.clear();
    }

  private:
    FrontEndContext& context_;
    // Held while the HTTP server has connections; outlives the server, whose
    // last connection may end as it goes.
    CameraAccess::Watcher watcher_;
    std::vector<CameraAccess::Watcher> furtherWatchers_;
    CameraListRoutes cameraList_;  // its routes end with the server
    // Declared last and so destroyed first, while the routes and watchers its shutdown may still
    // reach exist.
    HttpServer server_;
};

}  // namespace

std::unique_ptr<FrontEnd> makeHttpFrontEnd(FrontEndContext& context) {
    if (!context.options.frontEnds.httpListen) return nullptr;
    return std::make_unique<HttpFrontEnd>(context);
}

}  // namespace vzcamd::http
