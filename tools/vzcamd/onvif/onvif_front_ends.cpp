/*
 * Fits the ONVIF services and WS-Discovery into the front-end life cycle: a factory decides from
 * the options whether there is a front end, start builds the object behind it, and stop ends that
 * object. Both need the HTTP server bound before start, because they pass its endpoint on, and
 * both fail with an error text when there is no server. They hold the shared context by reference,
 * so it has to outlive them.
 */
#include "vzcamd/onvif/onvif_front_ends.h"

#include <asio/steady_timer.hpp>
#include <chrono>
#include <optional>

#include "vzcamd/front_ends.h"
#include "vzcamd/onvif/discovery.h"
#include "vzcamd/onvif/onvif_service.h"

namespace vzcamd::onvif {

namespace {

class OnvifFrontEnd final : public FrontEnd {
  public:
    explicit OnvifFrontEnd(FrontEndContext& context) : context_(context) {}

    std::string name() const override { return "onvif"; }

    // Built here, once the HTTP server's address is bound: the services
    // name it in their answers.
    bool start(std::string& error) override {
        if (!context_.http) {
            error = "the ONVIF services need the HTTP server";
            return false;
        }
        OnvifSettings settings;
        FrontEndContext& context = context_;
        // Asked anew at each call instead of being stored, so the answer is the RTSP address as it
        // is at that moment; the text is empty while the context has no such function.
        settings.rtspBase = [&context] {
            return context.rtspBase ? context.rtspBase() : std::string();
        };
        settings.encoder = context_.encoderSettings;
        // Without live video the defaults of OnvifSettings stay in place: 15 frames per second at
        // 640x480 for the main stream.
        if (context_.liveVideo) {
            const FrontEndContext::LiveVideoFormat video = context_.liveVideo();
            settings.videoRate = video.framesPerSecond;
            settings.videoWidth = video.width;
            settings.videoHeight = video.height;
            settings.subWidth = video.subWidth;
            settings.subHeight = video.subHeight;
            settings.mainPassedOn = video.mainPassedOn;
            settings.mainH264Profile = video.mainH264Profile;
        }
        settings.usersFile = context_.options.frontEnds.usersFile;
        settings.users = &context_.users;
        settings.logFile = context_.options.logFile;
        settings.tours = context_.tours;
        settings.motion.frames = {context_.addFrameViewer, context_.removeFrameViewer};
        settings.motion.sensitivity = context_.options.frontEnds.motionSensitivity;
        settings.restart = [this] {
            // The answer is on its way out on this loop; the HTTP server is
            // stopped only once it has had the time to leave.
            restartTimer_.emplace(context_.loop, RESTART_GRACE);
            // A cancelled wait ends with an error code, and then no restart follows. A second
            // request within the 500 ms replaces the timer, which cancels the first wait and
            // starts the time again.
            restartTimer_->async_wait([this](const asio::error_code& ec) {
                if (!ec && context_.restart) context_.restart();
            });
        };
        // The settings are moved away here, so every field has to be filled in before this line.
        service_.emplace(context_.control, std::move(settings), context_.http->boundEndpoint());
        service_->addRoutes(*context_.http);
        return true;
    }

    // Its requests end with the HTTP server's connections; its
    // subscriptions end here, while the video they hold is still there.
    void stop() override {
        // stop may come without a successful start, when both members are still empty. The timer
        // goes first so that no restart is left pending behind a stopped service.
        if (restartTimer_) restartTimer_->cancel();
        if (service_) service_->stop();
    }

  private:
    static constexpr std::chrono::milliseconds RESTART_GRACE{500};
    FrontEndContext& context_;
    std::optional<OnvifService> service_;
    std::optional<asio::steady_timer> restartTimer_;
};

class DiscoveryFrontEnd final : public FrontEnd {
  public:
    explicit DiscoveryFrontEnd(FrontEndContext& context) : context_(context) {}

    std::string name() const override { return "discovery"; }

    bool start(std::string& error) override {
        if (!context_.http) {
            error = "WS-Discovery needs the HTTP server";
            return false;
        }
        DiscoverySettings settings;
        settings.http = context_.http->boundEndpoint();
        settings.watchFrom = context_.access.watchFrom();
        discovery_.emplace(context_.loop, settings);
        return discovery_->start(error);
    }

    // Its Bye goes out before the loop ends.
    void stop() override {
        if (discovery_) discovery_->stop();
    }

  private:
    FrontEndContext& context_;
    // Filled by start before the discovery itself is started, so it is also set when that second
    // step fails.
    std::optional<Discovery> discovery_;
};

}  // namespace

std::unique_ptr<FrontEnd> makeOnvifFrontEnd(FrontEndContext& context) {
    if (!context.options.frontEnds.httpListen) return nullptr;
    return std::make_unique<OnvifFrontEnd>(context);
}

std::unique_ptr<FrontEnd> makeDiscoveryFrontEnd(FrontEndContext& context) {
    if (!context.options.frontEnds.httpListen || !context.options.frontEnds.discovery) {
        return nullptr;
    }
    return std::make_unique<DiscoveryFrontEnd>(context);
}

}  // namespace vzcamd::onvif
