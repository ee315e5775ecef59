#include "vzcamd/video/video_front_end.h"

#include <gst/gst.h>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/front_ends.h"
#include "vzcamd/logging.h"
#include "vzcamd/video/rtsp_pipelines.h"
#include "vzcamd/video/whep_routes.h"

namespace vzcamd::video {

namespace {

// The realm of the video's Digest challenges, RTSP and HTTP alike.
constexpr const char* REALM = "vzcamd";

bool signInNeeded(const VideoSettings& settings) {
    return settings.access && settings.access->signInNeeded(Action::watch);
}

}  // namespace

VideoSettings videoSettingsFor(const ServerOptions& options, const AccessPolicy& access) {
    VideoSettings settings;
    settings.framesPerSecond = options.videoRate;
    settings.jpegQuality = options.jpegQuality;
    settings.rtspListen = options.rtspListen;
    settings.access = &access;
    settings.idleTimeout = options.server.idleTimeout;
    settings.rtspLimits = options.rtsp;
    settings.webrtc = options.webrtc;
    return settings;
}

VideoFrontEnd::VideoFrontEnd(asio::io_context& loop, CameraAccess& camera, VideoSettings settings)
    : loop_(loop),
      camera_(camera),
      settings_(std::move(settings)),
      frames_(loop, camera, FrameSourceSettings{settings_.framesPerSecond}),
      jpeg_(loop, frames_, settings_.jpegQuality) {
    if (settings_.rtspListen) {
        RtspSettings rtsp;
        rtsp.address = settings_.rtspListen->address().to_string();
        rtsp.port = settings_.rtspListen->port();
        rtsp.framesPerSecond = settings_.framesPerSecond;
        rtsp.jpegQuality = settings_.jpegQuality;
        rtsp.access = settings_.access;
        rtsp.idleTimeout = settings_.idleTimeout;
        rtsp.maxSessions = static_cast<unsigned>(settings_.rtspLimits.maxViewers);
        rtsp.maxConnections = settings_.rtspLimits.maxConnections;
        rtsp.maxPerAddress = settings_.rtspLimits.maxPerAddress;
        rtsp.descriptors = settings_.descriptors;
        rtsp.noVideo = [&camera] { return camera.noVideoReason(); };
        rtsp.encoder = settings_.encoder;
        rtsp_ = std::make_unique<RtspServer>(loop, frames_, std::move(rtsp));
    }
    if (signInNeeded(settings_)) {
        digest_ = std::make_unique<http::DigestAuthenticator>(settings_.access->users(), REALM);
    }
    gate_ = defaultGate();
}

std::unique_ptr<EncoderSettingsStore> makeEncoderSettingsStore(int framesPerSecond) {
    EncoderSettings defaults;
    defaults.size = {videoWidth(), videoHeight()};
    defaults.framesPerSecond = framesPerSecond;
    defaults.govLength = 2 * framesPerSecond;
    EncoderLimits limits;
    limits.resolutions = offeredResolutions(defaults.size);
    limits.maxFramesPerSecond = framesPerSecond;
    gst_init(nullptr, nullptr);
    limits.h264Profiles = h264ProfilesOffered();
    return std::make_unique<EncoderSettingsStore>(defaults, std::move(limits),
                                                  encoderSettingsPath());
}

WatchGate VideoFrontEnd::defaultGate() {
    http::DigestAuthenticator* digest = digest_.get();
    const AccessPolicy* access = settings_.access;
    return [digest, access](const http::HttpRequest& request, const http::Respond& respond) {
        if (!digest) return true;  // the policy asks no sign-in: open for watching
        SignInLimiter& signIns = access->signIns();
        const std::string name = http::digestUserName(request);
        std::chrono::seconds retryAfter{};
        if (request.header("Authorization") &&
            !signIns.admit(request.peer, name, "HTTP Digest", retryAfter)) {
            http::HttpResponse refusal =
                http::textResponse(429, "too many failed sign-ins; try again in " +
                                            std::to_string(retryAfter.count()) + " s\n");
            refusal.headers.emplace_back("Retry-After", std::to_string(retryAfter.count()));
            respond(std::move(refusal));
            return false;
        }
        const http::DigestOutcome outcome = digest->check(request);
        if (outcome.failed) signIns.failed(request.peer, name, "HTTP Digest");
        if (outcome.user &&
            access->userMay(outcome.user->level, Action::watch) == Verdict::allowed) {
            return true;
        }
        respond(digest->unauthorized(outcome.stale));
        return false;
    };
}

void VideoFrontEnd::addRoutes(http::HttpServer& server) {
    VideoRouteSettings routes;
    routes.noVideo = [camera = &camera_] { return camera->noVideoReason(); };
    addVideoRoutes(server, loop_, jpeg_, gate_, std::move(routes));
    std::string unavailable =
        settings_.webrtc.enabled ? webRtcUnavailableReason() : "--webrtc is false";
    if (unavailable.empty()) {
        WebRtcSettings webrtc;
        webrtc.framesPerSecond = settings_.framesPerSecond;
        webrtc.maxViewers = settings_.webrtc.maxViewers;
        webrtc.maxPerAddress = settings_.webrtc.maxPerAddress;
        webrtc.stunServer = settings_.webrtc.stunServer;
        webrtc.connectTimeout = settings_.idleTimeout;
        const asio::ip::address bound = server.boundEndpoint().address();
        // A listener on every interface offers every interface's candidates.
        if (!bound.is_unspecified()) webrtc.localAddresses.push_back(bound.to_string());
        webrtc_ = std::make_unique<WebRtcViewers>(loop_, frames_, std::move(webrtc));
        logAt(LogLevel::info, "WebRTC viewers by WHEP at ", WHEP_PATH, " (at most ",
              settings_.webrtc.maxViewers, ", ", settings_.webrtc.maxPerAddress,
              " from one address)");
    } else if (settings_.webrtc.enabled) {
        logAt(LogLevel::warn, "WebRTC is off: ", unavailable);
    }
    addWhepRoutes(server, webrtc_.get(), settings_.access, gate_, unavailable);
}

VideoFrontEnd::~VideoFrontEnd() {
    stop();
}

bool VideoFrontEnd::start(std::string& error) {
    if (!rtsp_) return true;
    if (!rtsp_->start(error)) return false;
    logAt(LogLevel::info, "RTSP listening on ", rtspBase(), " (/live, /live.mjpeg; ",
          signInNeeded(settings_) ? "Digest sign-in" : "open for watching", ")");
    return true;
}

void VideoFrontEnd::stop() {
    if (webrtc_) webrtc_->stop();
    if (rtsp_) rtsp_->stop();
}

uint16_t VideoFrontEnd::rtspPort() const {
    return rtsp_ ? rtsp_->boundPort() : 0;
}

std::string VideoFrontEnd::rtspEndpointText() const {
    if (rtspPort() == 0) return {};
    return endpointText(asio::ip::tcp::endpoint(settings_.rtspListen->address(), rtspPort()));
}

std::string VideoFrontEnd::rtspBase() const {
    return rtspPort() == 0 ? std::string() : "rtsp://" + rtspEndpointText();
}

}  // namespace vzcamd::video

namespace vzcamd::video {

namespace {

VideoSettings videoSettingsOf(FrontEndContext& context, EncoderSettingsStore& encoder) {
    VideoSettings settings = videoSettingsFor(context.options, context.access);
    settings.descriptors = &context.descriptors;
    settings.encoder = &encoder;
    return settings;
}

class VideoOut final : public FrontEnd {
  public:
    explicit VideoOut(FrontEndContext& context)
        : context_(context),
          encoder_(makeEncoderSettingsStore(context.options.videoRate)),
          video_(context.loop, context.camera, videoSettingsOf(context, *encoder_)) {
        context.rtspBase = [this] { return video_.rtspBase(); };
        context.encoderSettings = encoder_.get();
    }

    std::string name() const override { return "video"; }

    // The RTSP server binds here, once the camera is open, as it always has.
    bool start(std::string& error) override {
        if (context_.http) {
            // The pictures admit a page that may watch (its session cookie)
            // as well as Digest sign-in, so that the page's <img> needs no
            // password prompt.
            if (context_.pageMayWatch) {
                video_.setWatchGate(
                    [pageMayWatch = context_.pageMayWatch, digestGate = video_.defaultGate()](
                        const http::HttpRequest& request, const http::Respond& respond) {
                        return pageMayWatch(request) || digestGate(request, respond);
                    });
            }
            video_.addRoutes(*context_.http);
        }
        return video_.start(error);
    }

    void stop() override { video_.stop(); }

  private:
    FrontEndContext& context_;
    std::unique_ptr<EncoderSettingsStore> encoder_;
    VideoFrontEnd video_;
};

}  // namespace

std::unique_ptr<FrontEnd> makeVideoFrontEnd(FrontEndContext& context) {
    return std::make_unique<VideoOut>(context);
}

}  // namespace vzcamd::video
