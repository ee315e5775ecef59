/*
 * Chooses one frame source for the live video and serves it over RTSP, as JPEG pictures by HTTP
 * and to WebRTC viewers by WHEP. The server options and access policy become VideoSettings, from
 * which VideoFrontEnd builds the source first, since the encoder settings, the JPEG side and the
 * RTSP server all draw on it. VideoOut ties this to the program: its constructor puts hooks into
 * the shared FrontEndContext, and its start() sets the watch gate, adds the HTTP routes and then
 * binds RTSP. That one gate guards the picture and WHEP routes, while the RTSP server is given the
 * policy itself.
 */
#include "vzcamd/video/video_front_end.h"

#include <gst/gst.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/front_ends.h"
#include "vzcamd/logging.h"
#include "vzcamd/video/gst_frame_source.h"
#include "vzcamd/video/rtsp_pipelines.h"
#include "vzcamd/video/whep_routes.h"

namespace vzcamd::video {

namespace {

// The realm of the video's Digest challenges, RTSP and HTTP alike.
constexpr const char* REALM = "vzcamd";

// Without a policy nobody signs in. The constructor creates digest_ on this same test, so a
// digest_ that exists implies that settings_.access is not null.
bool signInNeeded(const VideoSettings& settings) {
    return settings.access && settings.access->signInNeeded(Action::watch);
}

// Frames per second for captures when no rate was asked for (0 or less), for the first camera and
// the further ones alike.
constexpr int LIBRARY_DEFAULT_RATE = 15;
constexpr const char* VIDEO_VARIABLE = "VZCAM_VIDEO";

// The live video's source. A gst: setting is run here, at its own size,
// and the library's capture device then reads its decoded frames from a
// channel in this process instead of opening the device a second time (a
// camera device opens once). Built before the camera opens, so that the
// library reads the channel's setting; when the pipeline does not start
// the setting is put back and the library's captures are the video.
std::unique_ptr<FrameSource> makeFrameSource(asio::io_context& loop, CameraAccess& camera,
                                             const VideoSettings& settings) {
    const char* chosen = std::getenv(VIDEO_VARIABLE);
    // A copy, because the setenv below may invalidate what getenv returned, and because this text
    // is needed again to put the setting back.
    const std::string setting = chosen ? chosen : "";
    // rfind at position 0 is a prefix test: "gst:videotestsrc" passes, and substr(4) leaves
    // "videotestsrc" as the pipeline's description.
    if (settings.ownPipeline && setting.rfind("gst:", 0) == 0) {
        GstFrameSourceSettings gst;
        gst.description = setting.substr(4);
        gst.width = settings.width;
        gst.height = settings.height;
        gst.framesPerSecond = settings.framesPerSecond;
        gst_init(nullptr, nullptr);
        // The sink writes the channel and the source reads it, so one is no use without the other.
        // With either missing the variable keeps its value and there is nothing to undo after a
        // failed start.
        const bool channel = elementExists("intervideosink") && elementExists("intervideosrc");
        if (channel) {
            gst.libraryChannel = "vzcamd-" + std::to_string(::getpid());
            ::setenv(VIDEO_VARIABLE, libraryChannelSource(gst.libraryChannel).c_str(), 1);
        }
        std::string why;
        if (std::unique_ptr<GstFrameSource> source = GstFrameSource::start(loop, gst, why)) {
            logAt(LogLevel::info, "video source ", gst.description, ": ", source->describe(),
                  channel ? "; the library's captures read it"
                          : "; the library opens it too (intervideosink is missing)");
            return source;
        }
        // Undone only if it was changed above; otherwise the library would go on reading a channel
        // that nothing feeds.
        if (channel) ::setenv(VIDEO_VARIABLE, setting.c_str(), 1);
        logAt(LogLevel::warn, "video source ", gst.description, " does not start in vzcamd (", why,
              "): the live video takes the library's captures");
    }
    // Reached without a gst: setting and also after a pipeline that failed to start. A width of 0
    // means that no size was asked for; any other size that differs is only warned about, and the
    // captures keep the library's size.
    if (settings.width != 0 && (settings.width != videoWidth() || settings.height != videoHeight()))
        logAt(LogLevel::warn,
              "--video-size is for a gst: source vzcamd runs; the library's "
              "captures are ",
              videoWidth(), "x", videoHeight());
    FrameSourceSettings capture;
    capture.framesPerSecond =
        settings.framesPerSecond > 0 ? settings.framesPerSecond : LIBRARY_DEFAULT_RATE;
    return std::make_unique<CaptureFrameSource>(loop, camera, capture);
}

}  // namespace

// Copies the options but keeps only a pointer to the policy, so access must outlive the settings
// and whatever is built from them. The descriptor share and the further cameras are left for
// videoSettingsOf to add.
VideoSettings videoSettingsFor(const ServerOptions& options, const AccessPolicy& access) {
    VideoSettings settings;
    settings.framesPerSecond = options.videoRate;
    settings.width = options.videoWidth;
    settings.height = options.videoHeight;
    settings.ownPipeline = options.videoPipeline;
    settings.jpegQuality = options.jpegQuality;
    settings.rtspListen = options.rtspListen;
    settings.access = &access;
    settings.idleTimeout = options.server.idleTimeout;
    settings.rtspLimits = options.rtsp;
    settings.webrtc = options.webrtc;
    return settings;
}

// The initializers depend on each other: settings_ before frames_, and frames_ before encoder_ and
// jpeg_. C++ initializes members in the order of their declaration, not of this list, so the class
// must declare them in that order.
VideoFrontEnd::VideoFrontEnd(asio::io_context& loop, CameraAccess& camera, VideoSettings settings)
    : loop_(loop),
      camera_(camera),
      settings_(std::move(settings)),
      frames_(makeFrameSource(loop, camera, settings_)),
      // A source's own H.264 is passed on as it comes: no encoder to set.
      encoder_(frames_->coding() == SourceCoding::h264 ? nullptr
                                                       : makeEncoderSettingsStore(*frames_)),
      jpeg_(loop, *frames_, settings_.jpegQuality) {
    // With no listen address rtsp_ stays null, which start(), stop() and rtspPort() each allow
    // for.
    if (settings_.rtspListen) {
        RtspSettings rtsp;
        rtsp.address = settings_.rtspListen->address().to_string();
        rtsp.port = settings_.rtspListen->port();
        rtsp.framesPerSecond = frames_->framesPerSecond();
        rtsp.width = frames_->width();
        if (frames_->coding() == SourceCoding::h264) rtsp.h264Units = frames_->codingCaps();
        // JPEG has a second condition that H.264 has not: RTP must be able to carry this kind of
        // JPEG. Otherwise jpegUnits stays empty and /live.mjpeg encodes the frames itself.
        if (frames_->coding() == SourceCoding::jpeg && rtpCarriesJpeg(frames_->codingCaps()))
            rtsp.jpegUnits = frames_->codingCaps();
        rtsp.height = frames_->height();
        rtsp.jpegQuality = settings_.jpegQuality;
        rtsp.access = settings_.access;
        rtsp.idleTimeout = settings_.idleTimeout;
        rtsp.maxSessions = static_cast<unsigned>(settings_.rtspLimits.maxViewers);
        rtsp.maxConnections = settings_.rtspLimits.maxConnections;
        rtsp.maxPerAddress = settings_.rtspLimits.maxPerAddress;
        rtsp.descriptors = settings_.descriptors;
        // Called later on the RTSP threads, so the camera must outlive the server and its
        // noVideoReason() must bear calls from there.
        rtsp.noVideo = [&camera] { return camera.noVideoReason(); };
        rtsp.encoder = encoder_.get();
        rtsp.moreCameras = settings_.moreRtspCameras;
        // A null source stands for the video's own, which did not exist yet when videoSettingsOf
        // made the list.
        for (RtspSettings::MoreCamera& named : rtsp.moreCameras) {
            if (named.source == nullptr) named.source = frames_.get();
        }
        rtsp_ = std::make_unique<RtspServer>(loop, *frames_, std::move(rtsp));
    }
    // Must come before defaultGate(), which copies the pointer held by digest_ at that moment: a
    // gate made earlier would hold null and admit everybody.
    if (signInNeeded(settings_)) {
        digest_ = std::make_unique<http::DigestAuthenticator>(settings_.access->users(), REALM);
    }
    gate_ = defaultGate();
}

// The source's own size and rate are the defaults, and its rate is also the upper limit. The GOV
// length spans two seconds: at 15 frames per second it is 30 frames.
std::unique_ptr<EncoderSettingsStore> makeEncoderSettingsStore(const FrameSource& frames) {
    const int framesPerSecond = frames.framesPerSecond();
    EncoderSettings defaults;
    defaults.size = {frames.width(), frames.height()};
    defaults.framesPerSecond = framesPerSecond;
    defaults.govLength = 2 * framesPerSecond;
    EncoderLimits limits;
    limits.resolutions = offeredResolutions(defaults.size);
    limits.maxFramesPerSecond = framesPerSecond;
    // makeFrameSource initializes GStreamer only for a gst: setting, so it is done here for the
    // other sources; a repeated call does nothing.
    gst_init(nullptr, nullptr);
    limits.h264Profiles = h264ProfilesOffered();
    return std::make_unique<EncoderSettingsStore>(defaults, std::move(limits),
                                                  encoderSettingsPath());
}

// The gate returns true to let a request through. When it returns false it has already sent the
// answer, so the caller must not respond again. It holds plain pointers to digest_ and the policy,
// and may not be used once either is gone.
WatchGate VideoFrontEnd::defaultGate() {
    http::DigestAuthenticator* digest = digest_.get();
    const AccessPolicy* access = settings_.access;
    return [digest, access](const http::HttpRequest& request, const http::Respond& respond) {
        if (!digest) return true;  // the policy asks no sign-in: open for watching
        SignInLimiter& signIns = access->signIns();
        const std::string name = http::digestUserName(request);
        std::chrono::seconds retryAfter{};
        // Only requests that bring credentials are held to the limit. A client's first request
        // normally has none and must still get the challenge it needs to sign in.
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
        // This count of failures is what admit() goes by for later requests, so both calls use the
        // same peer, name and kind.
        if (outcome.failed) signIns.failed(request.peer, name, "HTTP Digest");
        // A correct password is not enough: a user whose level may not watch falls through to the
        // same 401 as a failed sign-in.
        if (outcome.user &&
            access->userMay(outcome.user->level, Action::watch) == Verdict::allowed) {
            return true;
        }
        // A stale answer was made with an expired nonce; saying so lets the client retry with the
        // new one without asking for the password again.
        respond(digest->unauthorized(outcome.stale));
        return false;
    };
}

// Hands gate_ to the routes, so a gate set with setWatchGate belongs before this call.
void VideoFrontEnd::addRoutes(http::HttpServer& server) {
    VideoRouteSettings routes;
    routes.noVideo = [camera = &camera_] { return camera->noVideoReason(); };
    addVideoRoutes(server, loop_, jpeg_, gate_, std::move(routes));
    // An empty text means that WebRTC can run. Otherwise it is the reason, which goes to the WHEP
    // routes below in place of any viewers.
    std::string unavailable =
        settings_.webrtc.enabled ? webRtcUnavailableReason() : "--webrtc is false";
    if (unavailable.empty()) {
        WebRtcSettings webrtc;
        webrtc.framesPerSecond = frames_->framesPerSecond();
        // Only constrained baseline is sent on as it comes, being the H.264 profile that WebRTC
        // browsers have to support. For other profiles h264Units stays empty.
        if (frames_->coding() == SourceCoding::h264 &&
            frames_->codingCaps().find("profile=(string)constrained-baseline") != std::string::npos)
            webrtc.h264Units = frames_->codingCaps();
        webrtc.maxViewers = settings_.webrtc.maxViewers;
        webrtc.maxPerAddress = settings_.webrtc.maxPerAddress;
        webrtc.stunServer = settings_.webrtc.stunServer;
        webrtc.connectTimeout = settings_.idleTimeout;
        const asio::ip::address bound = server.boundEndpoint().address();
        // A listener on every interface offers every interface's candidates.
        if (!bound.is_unspecified()) webrtc.localAddresses.push_back(bound.to_string());
        webrtc_ = std::make_unique<WebRtcViewers>(loop_, *frames_, std::move(webrtc));
        logAt(LogLevel::info, "WebRTC viewers by WHEP at ", WHEP_PATH, " (at most ",
              settings_.webrtc.maxViewers, ", ", settings_.webrtc.maxPerAddress,
              " from one address)");
    } else if (settings_.webrtc.enabled) {
        logAt(LogLevel::warn, "WebRTC is off: ", unavailable);
    }
    // Added in either case: without WebRTC, webrtc_ is null and the routes get the reason instead.
    addWhepRoutes(server, webrtc_.get(), settings_.access, gate_, unavailable);
}

// Stops the viewers and joins the RTSP thread while the frame source still exists. After an
// explicit stop() this is a second call, which both servers' stop() must bear.
VideoFrontEnd::~VideoFrontEnd() {
    stop();
}

bool VideoFrontEnd::start(std::string& error) {
    if (!rtsp_) return true;
    if (!rtsp_->start(error)) return false;
    // Logged only after a successful start, since rtspBase() is empty until the port is bound.
    logAt(LogLevel::info, "RTSP listening on ", rtspBase(), " (/live, /sub, /live.mjpeg; ",
          signInNeeded(settings_) ? "Digest sign-in" : "open for watching", ")");
    return true;
}

void VideoFrontEnd::stop() {
    if (webrtc_) webrtc_->stop();
    if (rtsp_) rtsp_->stop();
}

// The port really bound, which matters when the settings ask for port 0, a free one. It is 0
// without RTSP and before start(), and the two texts below are then empty.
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

// The H.264 profile of a source's caps as ONVIF names it; the caps say
// "profile=(string)high" and the like, or nothing (taken as baseline).
std::string onvifProfileOfCaps(const std::string& caps) {
    // For "profile=(string)main, level=(string)4", at is 0, begin moves to 8 and then past
    // "(string)" to 16, and the comma at 20 leaves "main". With no separator after the value,
    // substr runs to the end of the caps.
    const size_t at = caps.find("profile=");
    if (at == std::string::npos) return "Baseline";
    size_t begin = at + 8;
    if (caps.compare(begin, 8, "(string)") == 0) begin += 8;
    const std::string profile = caps.substr(begin, caps.find_first_of(",; ", begin) - begin);
    // A prefix test, so that variants such as "high-4:4:4" count as High too.
    if (profile.rfind("high", 0) == 0) return "High";
    if (profile == "main") return "Main";
    return "Baseline";
}

// A frame source for each further camera, watched through the first
// camera's RTSP server.
std::vector<std::unique_ptr<FrameSource>> furtherFrames(FrontEndContext& context) {
    // One source for each camera but the first, in the order of context.cameras; videoSettingsOf
    // relies on that order. Empty without RTSP, as these sources serve nothing else.
    std::vector<std::unique_ptr<FrameSource>> frames;
    if (context.cameras == nullptr || !context.options.rtspListen) return frames;
    for (FrontEndContext* camera : *context.cameras) {
        if (camera->firstCamera) continue;
        // Their frames are the library's captures, at the asked rate or the
        // library's own.
        const int rate =
            context.options.videoRate > 0 ? context.options.videoRate : LIBRARY_DEFAULT_RATE;
        frames.push_back(std::make_unique<CaptureFrameSource>(context.loop, camera->camera,
                                                              FrameSourceSettings{rate}));
    }
    return frames;
}

VideoSettings videoSettingsOf(FrontEndContext& context,
                              const std::vector<std::unique_ptr<FrameSource>>& frames) {
    VideoSettings settings = videoSettingsFor(context.options, context.access);
    settings.descriptors = &context.descriptors;
    // Past this point context.cameras is not null, because furtherFrames adds a source only when
    // there is a list.
    if (frames.empty()) return settings;
    // Among several, the first camera is at /NAME/live too, as the others
    // are; its source is the video's own (none here: filled in there).
    size_t next = 0;
    for (FrontEndContext* camera : *context.cameras) {
        CameraAccess* access = &camera->camera;
        // next moves on only for further cameras. With the first camera, then hall and yard, the
        // sources are null, frames[0] and frames[1].
        FrameSource* source = camera->firstCamera ? nullptr : frames[next++].get();
        settings.moreRtspCameras.push_back(
            {"/" + camera->cameraName, source, [access] { return access->noVideoReason(); }});
    }
    return settings;
}

class VideoOut final : public FrontEnd {
  public:
    // The hooks set here capture this, so none may be called once the object is gone. They are in
    // place before start(), and until then rtspBase gives an empty text.
    explicit VideoOut(FrontEndContext& context)
        : context_(context),
          moreFrames_(furtherFrames(context)),
          video_(context.loop, context.camera, videoSettingsOf(context, moreFrames_)) {
        context.rtspBase = [this] { return video_.rtspBase(); };
        context.addFrameViewer = [this](std::function<void(const VideoFrame&)> consumer) {
            return video_.frames().addViewer(std::move(consumer));
        };
        context.removeFrameViewer = [this](uint64_t id) { video_.frames().removeViewer(id); };
        context.liveVideo = [this] {
            FrontEndContext::LiveVideoFormat format;
            format.width = video_.frames().width();
            format.height = video_.frames().height();
            format.framesPerSecond = video_.frames().framesPerSecond();
            subStreamSize(format.width, format.height, format.subWidth, format.subHeight);
            // The profile is filled in only when the source's H.264 is sent on unchanged;
            // otherwise it depends on the encoder's settings.
            format.mainPassedOn = video_.frames().coding() == SourceCoding::h264;
            if (format.mainPassedOn) {
                format.mainH264Profile = onvifProfileOfCaps(video_.frames().codingCaps());
            }
            return format;
        };
        context.encoderSettings = video_.encoderSettings();
    }

    std::string name() const override { return "video"; }

    // The RTSP server binds here, once the camera is open, as it always has.
    bool start(std::string& error) override {
        // The gate is replaced before addRoutes hands it out. Without an HTTP server there are no
        // picture or WHEP routes, and RTSP alone is started.
        if (context_.http) {
            // The pictures admit a page that may watch (its session cookie)
            // as well as Digest sign-in, so that the page's <img> needs no
            // password prompt.
            if (context_.pageMayWatch) {
                video_.setWatchGate(
                    [pageMayWatch = context_.pageMayWatch, digestGate = video_.defaultGate()](
                        const http::HttpRequest& request, const http::Respond& respond) {
                        // The order matters: the Digest gate answers the request itself when it
                        // refuses, so it may run only after the page's check has said no.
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
    // Declared before video_, so built before it and destroyed after it: video_'s settings hold
    // plain pointers to these sources.
    std::vector<std::unique_ptr<FrameSource>> moreFrames_;  // outlive video_'s RTSP
    VideoFrontEnd video_;
};

}  // namespace

// The front end keeps a reference to context, which must therefore outlive it.
std::unique_ptr<FrontEnd> makeVideoFrontEnd(FrontEndContext& context) {
    return std::make_unique<VideoOut>(context);
}

}  // namespace vzcamd::video
