/*
 * Serves two fixed paths on the HTTP server: the metrics text, and a health check of the context's
 * camera. A request passes a chain of checks (path, method and, for metrics, access); the check
 * that refuses has already responded, so its caller only returns. Metrics are answered at once,
 * while health is answered from a callback once the camera has been refreshed. That callback may
 * outlast the front end, so it tests a shared flag that stop() clears before it touches the
 * object.
 */
#include "vzcamd/http/observability_front_end.h"

#include <memory>
#include <string>

#include "vzcamd/front_ends.h"
#include "vzcamd/http/http_digest.h"
#include "vzcamd/http/http_server.h"
#include "vzcamd/logging.h"
#include "vzcamd/metrics.h"

namespace vzcamd::http {

namespace {

constexpr const char* METRICS_PATH = "/metrics";
constexpr const char* HEALTH_PATH = "/healthz";
// The realm the other Digest challenges of the server use, so that a
// client signed in for the pictures is signed in here too.
constexpr const char* REALM = "vzcamd";

// True means the 405 has been sent: the caller must return without responding again, because a
// Respond runs once.
bool methodRefused(const HttpRequest& request, const Respond& respond) {
    if (request.method == "GET" || request.method == "HEAD") return false;
    HttpResponse refusal = textResponse(405, "GET or HEAD only\n");
    refusal.headers.emplace_back("Allow", "GET, HEAD");
    respond(std::move(refusal));
    return true;
}

// A HEAD answer keeps the status and content type of its GET and loses only the body. With
// no-store, a cache between client and server cannot repeat an old reading.
void answer(const HttpRequest& request, const Respond& respond, HttpResponse response) {
    if (request.method == "HEAD") response.body.clear();
    response.headers.emplace_back("Cache-Control", "no-store");
    respond(std::move(response));
}

// Why the camera is not healthy, or empty when it is.
std::string healthProblem(const CameraSnapshot& snapshot) {
    // The link comes first: without one, the status word is not consulted.
    if (!snapshot.hasCameraLink) {
        return snapshot.linkLost ? "camera link broken: its device went away; being reopened"
                                 : "no camera: the camera link is not open";
    }
    // The no-answer value is compared whole before a bit is tested, so a silent camera is reported
    // as silent whatever bits that value has.
    if (snapshot.statusWord == CAMERA_STATUS_NO_ANSWER) return "camera silent: it does not answer";
    if (snapshot.statusWord & CAMERA_STATUS_UNUSABLE) {
        return "camera unusable: it reports itself so";
    }
    return {};
}

class ObservabilityFrontEnd final : public FrontEnd {
  public:
    explicit ObservabilityFrontEnd(FrontEndContext& context) : context_(context) {
        // Without users digest_ stays null, which mayReadMetrics takes to mean that only the
        // address filter can admit.
        if (!context.users.empty()) {
            digest_ = std::make_unique<DigestAuthenticator>(context.users, REALM);
        }
    }

    std::string name() const override { return "observability"; }

    bool start(std::string&) override {
        // Having no HTTP server is no failure: the front end starts with no routes. The handlers
        // below keep a bare this, so the object must live as long as they can be called.
        if (context_.http == nullptr) return true;
        context_.http->addRoute(METRICS_PATH, [this](const HttpRequest& request, Respond respond) {
            serveMetrics(request, respond);
        });
        context_.http->addRoute(HEALTH_PATH, [this](const HttpRequest& request, Respond respond) {
            serveHealth(request, std::move(respond));
        });
        return true;
    }

    void stop() override { *alive_ = false; }

  private:
    // Routes are registered by prefix, so a longer path such as /healthz/x can arrive here; it
    // gets a 404. False means the request has been answered.
    bool exactPath(const HttpRequest& request, const char* path, const Respond& respond) {
        if (request.path == path) return true;
        respond(textResponse(404, "not found\n"));
        return false;
    }

    // An address of --metrics-from, or an Administrator signed in with
    // Digest; everybody else is challenged (or refused, without users).
    bool mayReadMetrics(const HttpRequest& request, const Respond& respond) {
        const auto& from = context_.options.frontEnds.metricsFrom;
        // An admitted address needs no sign-in and never reaches the limiter.
        if (from && filterAdmits(*from, request.peer)) return true;
        // This is a 403 and not a challenge, since no user exists who could sign in.
        if (!digest_) {
            respond(textResponse(403, "metrics are open to --metrics-from only\n"));
            return false;
        }
        SignInLimiter& signIns = context_.access.signIns();
        const std::string name = digestUserName(request);
        std::chrono::seconds retryAfter{};
        // Only a request that brings credentials is held to the limit. A Digest client's first
        // request usually has none, as it needs the challenge's nonce first. A refusal here comes
        // before check(), so the credentials are not even tested.
        if (request.header("Authorization") &&
            !signIns.admit(request.peer, name, "HTTP Digest", retryAfter)) {
            HttpResponse refusal =
                textResponse(429, "too many failed sign-ins; try again in " +
                                      std::to_string(retryAfter.count()) + " s\n");
            refusal.headers.emplace_back("Retry-After", std::to_string(retryAfter.count()));
            respond(std::move(refusal));
            return false;
        }
        const DigestOutcome outcome = digest_->check(request);
        if (outcome.failed) signIns.failed(request.peer, name, "HTTP Digest");
        if (outcome.user && outcome.user->level == UserLevel::administrator) return true;
        // Signed in, but below Administrator: another challenge would only bring the same user
        // back.
        if (outcome.user) {
            respond(textResponse(403, "metrics need an Administrator\n"));
            return false;
        }
        // In Digest, stale tells the client that only its nonce was too old, so it can retry
        // without asking for the password again.
        respond(digest_->unauthorized(outcome.stale));
        return false;
    }

    void serveMetrics(const HttpRequest& request, const Respond& respond) {
        // Path and method are settled before access, so a POST gets its 405 without being asked to
        // sign in.
        if (!exactPath(request, METRICS_PATH, respond) || methodRefused(request, respond)) return;
        if (!mayReadMetrics(request, respond)) return;
        HttpResponse response;
        response.contentType = METRICS_CONTENT_TYPE;
        response.body = metricsText();
        answer(request, respond, std::move(response));
    }

    // A fresh reading when the camera gives one within the status bound,
    // else the latest: a silent camera makes it wait no longer than that.
    void serveHealth(const HttpRequest& request, Respond respond) {
        if (!exactPath(request, HEALTH_PATH, respond) || methodRefused(request, respond)) return;
        std::weak_ptr<bool> alive = alive_;
        // The callback owns copies of the request and the responder, as the handler's reference
        // may be gone by the time it runs.
        context_.camera.refreshWithinBound([this, alive, request, respond = std::move(respond)] {
            // Expired means the front end is destroyed, false means it is stopped. The expired
            // test must stay first, since lock() would then give null, and this may only be used
            // after both.
            if (alive.expired() || !*alive.lock()) return;
            const std::string problem = healthProblem(context_.camera.snapshot());
            answer(request, respond,
                   problem.empty() ? textResponse(200, "ok\n") : textResponse(503, problem + "\n"));
        });
    }

    FrontEndContext& context_;
    std::unique_ptr<DigestAuthenticator> digest_;
    // Callbacks hold it weakly, so destroying the front end expires their copies.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<FrontEnd> makeObservabilityFrontEnd(FrontEndContext& context) {
    if (!context.options.frontEnds.httpListen) return nullptr;
    return std::make_unique<ObservabilityFrontEnd>(context);
}

}  // namespace vzcamd::http
