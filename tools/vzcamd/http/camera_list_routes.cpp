/*
 * Answers two read-only HTTP routes with JSON built by hand: the list of cameras, and one camera's
 * status. Both take their cameras from the shared contexts and read a snapshot of each at the time
 * of the request. The list needs no sign-in here, while a status passes through mayWatch first.
 * The helpers that return bool follow two conventions: methodRefused returns true, and mayWatch
 * false, once the response has been sent, and the caller must then return without responding
 * again.
 */
#include "vzcamd/http/camera_list_routes.h"

#include <cstdio>
#include <memory>
#include <string>

#include "vzcamd/front_ends.h"
#include "vzcamd/http/http_digest.h"
#include "vzcamd/http/http_server.h"

namespace vzcamd::http {

namespace {

constexpr const char* LIST_PATH = "/api/cameras";
// serveCamera cuts off this prefix by its length of 9, so the two must change together.
constexpr const char* CAMERA_PREFIX = "/cameras/";
constexpr const char* REALM = "vzcamd";

// Camera names are of a-z, 0-9, - and _, addresses of digits, dots,
// colons and brackets: nothing in them needs escaping in JSON, but the
// noVideo reason and a setting kind read from the user's text might.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One word for the camera's state, as /healthz tells it in a sentence.
const char* stateOf(const CameraSnapshot& snapshot) {
    // The order decides the word: without a link the status word is not looked at, and "silent" is
    // tested as a whole value before the mask for "unusable" is applied.
    if (!snapshot.hasCameraLink) return snapshot.linkLost ? "link-lost" : "no-link";
    if (snapshot.statusWord == CAMERA_STATUS_NO_ANSWER) return "silent";
    if (snapshot.statusWord & CAMERA_STATUS_UNUSABLE) return "unusable";
    return "ok";
}

bool methodRefused(const HttpRequest& request, const Respond& respond) {
    if (request.method == "GET" || request.method == "HEAD") return false;
    HttpResponse refusal = textResponse(405, "GET or HEAD only\n");
    refusal.headers.emplace_back("Allow", "GET, HEAD");
    respond(std::move(refusal));
    return true;
}

void answerJson(const HttpRequest& request, const Respond& respond, std::string body) {
    HttpResponse response;
    response.contentType = "application/json";
    // HEAD gets the same status and content type with an empty body.
    response.body = request.method == "HEAD" ? std::string() : std::move(body) + "\n";
    response.headers.emplace_back("Cache-Control", "no-store");
    respond(std::move(response));
}

}  // namespace

CameraListRoutes::CameraListRoutes(FrontEndContext& context) : context_(context) {
    // digest_ is decided once, at construction. With no users it stays null, and mayWatch then
    // answers 403 when the policy wants a sign-in.
    if (!context.users.empty()) {
        digest_ = std::make_unique<DigestAuthenticator>(context.users, REALM);
    }
}

CameraListRoutes::~CameraListRoutes() = default;

void CameraListRoutes::addTo(HttpServer& server) {
    // Both handlers keep a bare this, so this object must stay alive for as long as the server can
    // call them.
    server.addRoute(LIST_PATH, [this](const HttpRequest& request, Respond respond) {
        serveList(request, respond);
    });
    server.addRoute(CAMERA_PREFIX, [this](const HttpRequest& request, Respond respond) {
        serveCamera(request, respond);
    });
}

std::vector<FrontEndContext*> CameraListRoutes::cameras() const {
    // Without a shared list the server has one camera, the one of this context.
    if (context_.cameras) return *context_.cameras;
    return {&context_};
}

// Where a camera's pictures are: the first camera also at /live.
std::string CameraListRoutes::rtspOf(const FrontEndContext& camera) const {
    // The base comes from this object's own context, not the listed camera's, since the RTSP
    // server is shared. The function may be unset, and calling it then would throw. A further
    // camera named dome gets the base plus "/dome/live".
    const std::string base = context_.rtspBase ? context_.rtspBase() : std::string();
    if (base.empty()) return {};
    return base + (camera.firstCamera ? "/live" : "/" + camera.cameraName + "/live");
}

// The list names what every admitted address may know of the server, as
// /healthz does: names, kinds, states and addresses.
void CameraListRoutes::serveList(const HttpRequest& request, const Respond& respond) {
    if (request.path != LIST_PATH) return respond(textResponse(404, "not found\n"));
    if (methodRefused(request, respond)) return;
    std::string body = "{\"cameras\":[";
    bool firstEntry = true;
    for (const FrontEndContext* camera : cameras()) {
        if (!firstEntry) body += ",";
        firstEntry = false;
        const CameraSnapshot& snapshot = camera->camera.snapshot();
        body += "{\"name\":" + jsonString(camera->cameraName);
        // Only the kind is listed, not the setting text itself.
        body += ",\"kind\":" + jsonString(settingKind(camera->options.camera.cameraName));
        body += ",\"state\":" + jsonString(stateOf(snapshot));
        body += std::string(",\"video\":") + (snapshot.hasVideo ? "true" : "false");
        // Front ends fill this map at announce, so until then the entry has no such addresses.
        for (const auto& [front, address] : camera->reachedAt) {
            body += "," + jsonString(front) + ":" + jsonString(address);
        }
        if (const std::string rtsp = rtspOf(*camera); !rtsp.empty()) {
            body += ",\"rtsp\":" + jsonString(rtsp);
        }
        body += "}";
    }
    answerJson(request, respond, body + "]}");
}

// A reading is what watching shows: with a users file whose policy asks
// for it, a Digest sign-in of a user who may watch.
bool CameraListRoutes::mayWatch(const HttpRequest& request, const Respond& respond) {
    if (!context_.access.signInNeeded(Action::watch)) return true;
    if (!digest_) {
        respond(textResponse(403, "watching needs a sign-in and there are no users\n"));
        return false;
    }
    SignInLimiter& signIns = context_.access.signIns();
    const std::string name = digestUserName(request);
    std::chrono::seconds retryAfter{};
    // Only a request that carries credentials is put to the limiter. A Digest client's first
    // request normally has none and must get through to the challenge below.
    if (request.header("Authorization") &&
        !signIns.admit(request.peer, name, "HTTP Digest", retryAfter)) {
        HttpResponse refusal = textResponse(429, "too many failed sign-ins\n");
        refusal.headers.emplace_back("Retry-After", std::to_string(retryAfter.count()));
        respond(std::move(refusal));
        return false;
    }
    const DigestOutcome outcome = digest_->check(request);
    // Reported to the limiter under the same peer and name that admit was asked about, so that
    // later attempts are judged by it.
    if (outcome.failed) signIns.failed(request.peer, name, "HTTP Digest");
    if (outcome.user &&
        context_.access.userMay(outcome.user->level, Action::watch) == Verdict::allowed) {
        return true;
    }
    // This also answers a user who signed in but whose level may not watch. The stale flag tells
    // the client to retry with a new nonce rather than ask for the password again.
    respond(digest_->unauthorized(outcome.stale));
    return false;
}

// GET /cameras/NAME/status.
void CameraListRoutes::serveCamera(const HttpRequest& request, const Respond& respond) {
    // For "/cameras/dome/status" rest is "dome/status" and slash is 4, which leaves "dome" and
    // "/status". With no slash the whole rest is the name.
    const std::string_view rest = std::string_view(request.path).substr(9);
    const size_t slash = rest.find('/');
    const std::string_view cameraName = rest.substr(0, slash);
    const FrontEndContext* found = nullptr;
    for (const FrontEndContext* camera : cameras()) {
        if (camera->cameraName == cameraName) found = camera;
    }
    if (found == nullptr) return respond(textResponse(404, "no camera of that name\n"));
    // The npos test must come first, as substr throws when it starts beyond the end.
    if (slash == std::string_view::npos || rest.substr(slash) != "/status") {
        return respond(textResponse(404, "not found\n"));
    }
    // The method is checked first, so a refused one is not also sent a sign-in challenge, which
    // would be a second response.
    if (methodRefused(request, respond) || !mayWatch(request, respond)) return;
    const CameraSnapshot& snapshot = found->camera.snapshot();
    const CameraStatus status = found->control.status();
    std::string body = "{\"name\":" + jsonString(found->cameraName);
    body += ",\"state\":" + jsonString(stateOf(snapshot));
    body += ",\"pan\":" + std::to_string(snapshot.position.pan);
    body += ",\"tilt\":" + std::to_string(snapshot.position.tilt);
    body += ",\"zoom\":" + std::to_string(snapshot.position.zoom);
    body += ",\"statusWord\":" + std::to_string(snapshot.statusWord);
    body += std::string(",\"locked\":") + (status.claimHolder != 0 ? "true" : "false");
    body += std::string(",\"video\":") + (snapshot.hasVideo ? "true" : "false");
    if (!snapshot.hasVideo && !snapshot.noVideoReason.empty()) {
        body += ",\"noVideo\":" + jsonString(snapshot.noVideoReason);
    }
    answerJson(request, respond, body + "}");
}

std::string settingKind(std::string_view setting) {
    if (setting == "sim") return "sim";
    if (setting.rfind("sim:", 0) == 0) {
        const std::string_view words = setting.substr(4);
        // "sim:pelco-d,x" gives the first word "pelco-d" and the kind "sim:pelco-d". An unknown
        // first word gives plain "sim".
        const std::string_view first = words.substr(0, words.find(','));
        for (const char* dialect : {"visca", "pelco-d", "line"}) {
            if (first == dialect) return "sim:" + std::string(first);
        }
        return "sim";
    }
    // "COM3" is a port. With a colon after it, the text goes on to the prefixes below and ends as
    // "line".
    if (setting.rfind("COM", 0) == 0 && setting.find(':') == std::string_view::npos) return "port";
    for (const char* dialect : {"visca-tcp", "visca-ip", "visca", "pelco-d", "uvc", "line"}) {
        // The colon is part of the match, so "visca-tcp:" is not taken for "visca" whatever the
        // order of the list.
        const std::string prefix = std::string(dialect) + ":";
        if (setting.rfind(prefix, 0) == 0) return dialect;
    }
    return "line";
}

}  // namespace vzcamd::http
