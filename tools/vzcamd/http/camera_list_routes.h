// The server's cameras over HTTP: GET /api/cameras lists them (name, kind
// of setting, state, where each is reached), GET /cameras/NAME/status gives
// one camera's reading, so that a client (vzcam list, a page's picker) finds
// every camera of a server of several.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vzcamd/http/http_types.h"

namespace vzcamd {
struct FrontEndContext;
}  // namespace vzcamd

namespace vzcamd::http {

// The kind of a port setting as the list names it: its dialect ("visca",
// "pelco-d", "line", ...), "sim" for the simulated head, "port" for a COM
// name whose setting the environment holds.
std::string settingKind(std::string_view setting);

class HttpServer;
class DigestAuthenticator;

// The routes, served by the HTTP front end from its listen on.
class CameraListRoutes {
  public:
    explicit CameraListRoutes(FrontEndContext& context);
    ~CameraListRoutes();
    CameraListRoutes(const CameraListRoutes&) = delete;
    CameraListRoutes& operator=(const CameraListRoutes&) = delete;

    void addTo(HttpServer& server);

  private:
    std::vector<FrontEndContext*> cameras() const;
    std::string rtspOf(const FrontEndContext& camera) const;
    void serveList(const HttpRequest& request, const Respond& respond);
    bool mayWatch(const HttpRequest& request, const Respond& respond);
    void serveCamera(const HttpRequest& request, const Respond& respond);

    FrontEndContext& context_;
    std::unique_ptr<DigestAuthenticator> digest_;
};

}  // namespace vzcamd::http
