// The control page's part of the HTTP server: the page's files at "/", the
// JSON API under /api/ and the read-out stream at /events, with logins from
// the users file. Every route runs on the event loop.
//
// Who may do what is the access policy's (access_policy.h): without a users
// file everybody may watch (the page, the status, the picture) and nobody
// may move the camera. With one, watching takes a login of any level, and
// driving the camera an Operator or an Administrator whose address is inside
// --control-from; every POST carries the login's forgery token.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vzcamd/camera_control.h"
#include "vzcamd/http/http_server.h"
#include "vzcamd/http/http_types.h"
#include "vzcamd/users.h"
#include "vzcamd/web/admin_requests.h"
#include "vzcamd/web/camera_requests.h"
#include "vzcamd/web/event_stream.h"
#include "vzcamd/web/login_store.h"

namespace vzcamd {
struct FrontEndContext;
class FrontEnd;
}  // namespace vzcamd

namespace vzcamd::web {

// "page" in the front-end table, on the HTTP server; none without
// --http-listen. It offers the context its watch check (pageMayWatch), so
// that the pictures admit a page that may watch.
std::unique_ptr<FrontEnd> makePageFrontEnd(FrontEndContext& context);

class WebFrontEnd {
  public:
    // The users and their rights are control's access policy's.
    WebFrontEnd(asio::io_context& loop, CameraControl& control);

    void addRoutes(http::HttpServer& server);
    // Drops what waits on the loop for the page, so that the loop may end.
    void stop();

    // Whether the request comes from a page that may watch: the server has
    // no users file, or the request carries a live login. The picture's
    // routes take this as well as their own Digest sign-in.
    bool mayWatch(const http::HttpRequest& request);

    // Where the server's RTSP streams are ("rtsp://HOST:PORT", or "" without
    // RTSP), for the page's list of addresses to copy.
    void setRtspBase(std::function<std::string()> rtspBase) { rtspBase_ = std::move(rtspBase); }
    // The users to manage and what an Administrator is shown of the server.
    void enableAdministration(AdminSettings settings) { admin_.emplace(std::move(settings)); }

  private:
    // The requester as the page's rules see it.
    struct Caller {
        const PageLogin* login = nullptr;
        ControlClient client;  // the login's lock identity at the request's address
    };

    void handle(const http::HttpRequest& request, const http::Respond& respond);
    void serveAsset(const http::HttpRequest& request, const http::Respond& respond);
    void serveEvents(const http::HttpRequest& request, const http::Respond& respond);
    void serveApi(const http::HttpRequest& request, const http::Respond& respond);
    Caller callerOf(const http::HttpRequest& request);
    static UserLevel levelOf(const Caller& caller);
    // Refuses a state change that the caller may not make: an error reply,
    // or false when the change may go ahead.
    bool refuseChange(const http::HttpRequest& request, const Caller& caller,
                      http::HttpResponse& refusal) const;

    // Logins (web_login.cpp).
    void logIn(const http::HttpRequest& request, const http::Respond& respond);
    void logOut(const http::HttpRequest& request, const Caller& caller,
                const http::Respond& respond);
    nlohmann::json loginJson(const Caller& caller) const;
    // Frees what a login held: its control lock and its streams.
    void endLogin(const PageLogin& login);

    nlohmann::json statusOf(ClientId viewer) const;
    nlohmann::json streamsJson() const;
    void serveAdmin(const http::HttpRequest& request, const Caller& caller, std::string_view name,
                    const http::Respond& respond);
    std::string statusFor(ClientId viewer) const;
    std::string holderName(ClientId holder) const;
    // A page's lock lasts while one of its event streams is open; one taken
    // without any is given up after a short grace.
    void watchLockWithoutStream();
    bool lockHeldWithoutStream() const;

    CameraControl& control_;
    const UserList& users_;
    LoginStore logins_;
    CameraRequests cameraRequests_;
    EventHub events_;
    asio::steady_timer lockGrace_;
    bool lockGraceArmed_ = false;
    std::function<std::string()> rtspBase_;
    std::optional<AdminRequests> admin_;
};

}  // namespace vzcamd::web
