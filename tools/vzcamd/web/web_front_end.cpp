#include "vzcamd/web/web_front_end.h"

#include "vzcamd/endpoint_text.h"
#include "vzcamd/front_ends.h"
#include "vzcamd/logging.h"
#include "vzcamd/web/embedded_assets.h"
#include "vzcamd/web/json_replies.h"
#include "vzcamd/web/status_json.h"

namespace vzcamd::web {

namespace {

// The page loads nothing from elsewhere and runs no inline script, so the
// browser may refuse anything else outright.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self'; connect-src 'self'; script-src 'self'; "
    "style-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// X-Frame-Options repeats frame-ancestors 'none' for browsers that do not know that directive.
void addPageHeaders(http::HttpResponse& response) {
    response.headers.emplace_back("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
}

http::HttpResponse methodNotAllowed(const char* allowed) {
    http::HttpResponse response =
        errorReply(405, "bad_request", std::string("Use ") + allowed + " for this.");
    response.headers.emplace_back("Allow", allowed);
    return response;
}

bool isRead(const http::HttpRequest& request) {
    return request.method == "GET" || request.method == "HEAD";
}

// How long a page may hold the control lock with no event stream open: the
// time its own stream takes to open, or to come back after a dropped
// connection (the stream asks the browser to wait 2 s). A page that never
// listens, or whose streams have all gone, cannot see what happens to the
// camera and so does not keep it from everybody else.
constexpr auto LOCK_GRACE = std::chrono::seconds(5);

}  // namespace

WebFrontEnd::WebFrontEnd(asio::io_context& loop, CameraControl& control)
    : control_(control),
      users_(control.access().users()),
      cameraRequests_(control),
      events_(
          loop, [this](ClientId viewer) { return statusFor(viewer); },
          // A page that has gone (its last stream closed) gives up its lock,
          // as a protocol client does when its connection closes.
          [this](ClientId viewer) {
              if (control_.status().claimHolder != viewer) return;
              control_.releaseClaim(ControlClient{viewer, {}});
              logAt(LogLevel::info, "web: control lock freed: its page has closed");
          }),
      lockGrace_(loop) {}

void WebFrontEnd::addRoutes(http::HttpServer& server) {
    // The shortest prefix: every path no other front end claims.
    server.addRoute("/", [this](const http::HttpRequest& request, http::Respond respond) {
        // The route keeps this, so the front end must outlive the server's use of it.
        handle(request, respond);
    });
}

void WebFrontEnd::handle(const http::HttpRequest& request, const http::Respond& respond) {
    if (request.path == "/events") return serveEvents(request, respond);
    // A prefix test: "/api" without the closing slash falls through to the files.
    if (request.path.rfind("/api/", 0) == 0) return serveApi(request, respond);
    serveAsset(request, respond);
}

void WebFrontEnd::serveAsset(const http::HttpRequest& request, const http::Respond& respond) {
    const EmbeddedAsset* asset = findAsset(request.path);
    // Tested before the method, so a POST to an unknown path gets 404 rather than 405.
    if (asset == nullptr) return respond(http::textResponse(404, "not found\n"));
    if (!isRead(request)) return respond(methodNotAllowed("GET"));
    http::HttpResponse response;
    const std::string* cached = request.header("If-None-Match");
    // The whole header must equal the tag; a list of tags does not match and simply gets the full
    // file again.
    if (cached != nullptr && *cached == asset->entityTag) {
        response.status = 304;
        response.body.clear();
    } else {
        response.contentType = asset->mediaType;
        response.body.assign(reinterpret_cast<const char*>(asset->bytes), asset->size);
    }
    response.headers.emplace_back("ETag", asset->entityTag);
    // Asked again each time, answered 304 while the build is the same.
    response.headers.emplace_back("Cache-Control", "no-cache");
    addPageHeaders(response);
    respond(std::move(response));
}

WebFrontEnd::Caller WebFrontEnd::callerOf(const http::HttpRequest& request) {
    const auto now = LoginStore::Clock::now();
    logins_.expire(now, [this](const PageLogin& login) { endLogin(login); });
    Caller caller;
    caller.client.peer = request.peer;
    if (users_.empty()) return caller;
    const std::string* cookie = request.header("Cookie");
    if (cookie != nullptr) caller.login = logins_.find(*cookie, now);
    if (caller.login != nullptr) caller.client.id = caller.login->controlClient;
    return caller;
}

UserLevel WebFrontEnd::levelOf(const Caller& caller) {
    return caller.login ? caller.login->user.rank : UserLevel::anonymous;
}

bool WebFrontEnd::mayWatch(const http::HttpRequest& request) {
    return control_.access().userMay(levelOf(callerOf(request)), Action::watch) == Verdict::allowed;
}

void WebFrontEnd::serveEvents(const http::HttpRequest& request, const http::Respond& respond) {
    if (!isRead(request)) return respond(methodNotAllowed("GET"));
    const Caller caller = callerOf(request);
    if (control_.access().userMay(levelOf(caller), Action::watch) != Verdict::allowed) {
        return respond(errorReply(401, "login_required", "Log in to see the camera."));
    }
    http::HttpResponse response;
    response.contentType = "text/event-stream";
    response.headers.emplace_back("Cache-Control", "no-store");
    response.stream = events_.open(caller.client.id);
    respond(std::move(response));
}

bool WebFrontEnd::refuseChange(const http::HttpRequest& request, const Caller& caller,
                               http::HttpResponse& refusal) const {
    // Every change the page makes (moves, presets, the camera's options, the
    // lock) takes an Operator; the address list is CameraControl's.
    const Verdict verdict = control_.access().userMay(levelOf(caller), Action::drive);
    if (verdict == Verdict::readOnly) {
        refusal = errorReply(403, "read_only",
                             "Read-only: this server has no users file, so nobody may move the "
                             "camera.");
        return true;
    }
    if (verdict == Verdict::signInRequired) {
        refusal = errorReply(401, "login_required", "Log in to control the camera.");
        return true;
    }
    // A forged request is refused as one, whoever's login it rides on.
    const std::string* token = request.header("X-CSRF-Token");
    if (!csrfTokenMatches(*caller.login, token ? *token : std::string())) {
        refusal = errorReply(403, "csrf", "The page's session token does not match; reload it.");
        return true;
    }
    if (verdict != Verdict::allowed) {
        refusal = errorReply(403, "forbidden",
                             "Your account (" + caller.login->user.level +
                                 ") may watch but not control the camera.");
        return true;
    }
    return false;
}

void WebFrontEnd::serveApi(const http::HttpRequest& request, const http::Respond& respond) {
    const std::string_view name = std::string_view(request.path).substr(5);
    if (name == "login") {
        if (request.method != "POST") return respond(methodNotAllowed("POST"));
        return logIn(request, respond);
    }
    const Caller caller = callerOf(request);
    if (name == "session" || name == "status" || name == "streams") {
        if (!isRead(request)) return respond(methodNotAllowed("GET"));
        if (name == "session") return respond(jsonReply(200, loginJson(caller)));
        if (control_.access().userMay(levelOf(caller), Action::watch) != Verdict::allowed) {
            return respond(errorReply(401, "login_required", "Log in to see the camera."));
        }
        if (name == "streams") return respond(jsonReply(200, streamsJson()));
        return respond(jsonReply(200, statusOf(caller.client.id)));
    }
    if (AdminRequests::knows(name)) return serveAdmin(request, caller, name, respond);
    // A name that is no request is not found whatever the method: a 405
    // would tell the caller that a POST there could work.
    if (name != "logout" && !CameraRequests::knows(name)) {
        return respond(errorReply(404, "bad_request", "No such request."));
    }
    if (request.method != "POST") return respond(methodNotAllowed("POST"));
    http::HttpResponse refusal;
    nlohmann::json body;
    if (!parseBody(request, body, refusal)) return respond(std::move(refusal));
    if (name == "logout") return logOut(request, caller, respond);
    if (refuseChange(request, caller, refusal)) return respond(std::move(refusal));
    // Whatever a page does may change what the others show.
    auto respondAndTell = [this, respond](http::HttpResponse response) {
        respond(std::move(response));
        events_.check();
        watchLockWithoutStream();
    };
    if (!cameraRequests_.run(name, body, caller.client, respondAndTell)) {
        respond(errorReply(404, "bad_request", "No such request."));
    }
}

void WebFrontEnd::stop() {
    lockGrace_.cancel();
    lockGraceArmed_ = false;
}

bool WebFrontEnd::lockHeldWithoutStream() const {
    const ClientId holder = control_.status().claimHolder;
    return holder != 0 && logins_.withControlClient(holder) != nullptr &&
           !events_.hasStream(holder);
}

void WebFrontEnd::watchLockWithoutStream() {
    if (lockGraceArmed_ || !lockHeldWithoutStream()) return;
    lockGraceArmed_ = true;
    lockGrace_.expires_after(LOCK_GRACE);
    lockGrace_.async_wait([this](const asio::error_code& ec) {
        if (ec) return;
        lockGraceArmed_ = false;
        if (!lockHeldWithoutStream()) return;
        const ClientId holder = control_.status().claimHolder;
        control_.releaseClaim(ControlClient{holder, {}});
        events_.check();
        logAt(LogLevel::info, "web: control lock freed: its page has no event stream open");
    });
}

std::string WebFrontEnd::holderName(ClientId holder) const {
    if (holder == 0) return {};
    if (const PageLogin* login = logins_.withControlClient(holder)) {
        return login->user.name + " (web page)";
    }
    return "another client";
}

nlohmann::json WebFrontEnd::statusOf(ClientId viewer) const {
    const CameraStatus status = control_.status();
    return statusJson(status, viewer, holderName(status.claimHolder));
}

void WebFrontEnd::serveAdmin(const http::HttpRequest& request, const Caller& caller,
                             std::string_view name, const http::Respond& respond) {
    const bool change = AdminRequests::isChange(name);
    if (change ? request.method != "POST" : !isRead(request)) {
        return respond(methodNotAllowed(change ? "POST" : "GET"));
    }
    if (users_.empty() || !admin_) {
        return respond(errorReply(403, "read_only",
                                  "Read-only: this server has no users file, so nobody "
                                  "administers it here."));
    }
    if (caller.login == nullptr) {
        return respond(errorReply(401, "login_required", "Log in to administer the server."));
    }
    if (caller.login->user.rank != UserLevel::administrator) {
        return respond(errorReply(
            403, "forbidden",
            "Your account (" + caller.login->user.level + ") may not administer the server."));
    }
    if (!change) return respond(jsonReply(200, admin_->overview()));
    http::HttpResponse refusal;
    nlohmann::json body;
    if (!parseBody(request, body, refusal)) return respond(std::move(refusal));
    const std::string* token = request.header("X-CSRF-Token");
    if (!csrfTokenMatches(*caller.login, token ? *token : std::string())) {
        return respond(
            errorReply(403, "csrf", "The page's session token does not match; reload it."));
    }
    EndedLogins ended;
    const std::string callerId = caller.login->id;
    http::HttpResponse reply = admin_->change(name, body, caller.login->user.name, ended);
    // A removed user's sessions end, as do those of a user whose level
    // changed (a session keeps the level it logged in with) and, but for
    // the one that changed it, those of a user with a new password.
    if (!ended.user.empty()) {
        logins_.removeUser(ended.user, ended.keepCaller ? callerId : std::string(),
                           [this](const PageLogin& login) { endLogin(login); });
    }
    respond(std::move(reply));
    events_.check();
}

nlohmann::json WebFrontEnd::streamsJson() const {
    const std::string rtsp = rtspBase_ ? rtspBase_() : std::string();
    nlohmann::json rtspUrls = nullptr;
    if (!rtsp.empty()) rtspUrls = {{"h264", rtsp + "/live"}, {"mjpeg", rtsp + "/live.mjpeg"}};
    // The HTTP paths are the page's own server's: the page puts its host in
    // front, the one the browser reached, which the server cannot know.
    return {{"rtsp", rtspUrls},
            {"onvif", "/onvif/device_service"},
            {"mjpeg", "/stream.mjpeg"},
            {"snapshot", "/snapshot.jpg"}};
}

std::string WebFrontEnd::statusFor(ClientId viewer) const {
    // Indent -1 keeps the JSON on one line. Bytes that are not valid UTF-8, as a preset name may
    // contain, are replaced; the default handler would throw.
    return statusOf(viewer).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vzcamd::web

namespace vzcamd::web {

namespace {

// What an Administrator is shown of where the server serves: the bound
// addresses where the front ends tell them, the configured ones otherwise.
std::vector<std::pair<std::string, std::string>> frontEndAddresses(FrontEndContext& context) {
    std::vector<std::pair<std::string, std::string>> list;
    const FrontEndOptions& options = context.options.frontEnds;
    if (context.cameraProtocolAddress) {
        list.emplace_back("camera protocol", context.cameraProtocolAddress());
    }
    if (context.http) {
        const std::string http = endpointText(context.http->boundEndpoint());
        list.emplace_back("HTTP (this page, the pictures)", "http://" + http + "/");
        list.emplace_back("ONVIF", "http://" + http + "/onvif/device_service");
    }
    if (const std::string rtsp = context.rtspBase ? context.rtspBase() : std::string();
        !rtsp.empty()) {
        list.emplace_back("RTSP", rtsp + "/live");
    }
    if (options.viscaIpListen)
        list.emplace_back("VISCA over IP", endpointText(*options.viscaIpListen));
    if (options.viscaTcpListen)
        list.emplace_back("VISCA over TCP", endpointText(*options.viscaTcpListen));
    if (options.discovery) list.emplace_back("WS-Discovery", "UDP 3702");
    return list;
}

class PageFrontEnd final : public FrontEnd {
  public:
    explicit PageFrontEnd(FrontEndContext& context)
        : context_(context), page_(context.loop, context.control) {
        // The video front end is built before this one and has filled it in.
        page_.setRtspBase(context.rtspBase);
        context.pageMayWatch = [this](const http::HttpRequest& request) {
            return page_.mayWatch(request);
        };
    }

    std::string name() const override { return "page"; }

    bool start(std::string& error) override {
        if (!context_.http) {
            error = "the control page needs the HTTP server";
            return false;
        }
        AdminSettings admin;
        admin.users = &context_.users;
        admin.usersFile = context_.options.frontEnds.usersFile;
        admin.logFile = context_.options.logFile;
        admin.frontEnds = [&context = context_] { return frontEndAddresses(context); };
        page_.enableAdministration(std::move(admin));
        page_.addRoutes(*context_.http);
        return true;
    }

    // Its streams and requests end with the HTTP server's connections.
    void stop() override { page_.stop(); }

  private:
    FrontEndContext& context_;
    WebFrontEnd page_;
};

}  // namespace

std::unique_ptr<FrontEnd> makePageFrontEnd(FrontEndContext& context) {
    if (!context.options.frontEnds.httpListen) return nullptr;
    return std::make_unique<PageFrontEnd>(context);
}

}  // namespace vzcamd::web
