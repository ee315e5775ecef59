/*
 * Runs up to two VISCA servers, one on UDP and one on TCP, as a single front end. The factory
 * makes it only when at least one listen address is set; prepare then creates and binds the
 * servers asked for, start sets them receiving, and announce publishes the addresses they got.
 * Both servers work on the same camera control and one SharedState, and a server that was not
 * asked for stays an empty optional that each later step skips.
 */
#include "vzcamd/visca/visca_front_end.h"

#include <cstdio>
#include <optional>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/logging.h"
#include "vzcamd/visca/visca_ip_server.h"
#include "vzcamd/visca/visca_tcp_server.h"

namespace vzcamd::visca {

namespace {

class ViscaFrontEnd final : public FrontEnd {
  public:
    explicit ViscaFrontEnd(FrontEndContext& context) : context_(context) {}

    std::string name() const override { return "visca"; }

    bool prepare(std::string& error) override {
        const FrontEndOptions& options = context_.options.frontEnds;
        if (options.viscaIpListen) {
            ip_.emplace(context_.loop, context_.control, context_.camera, context_.access, shared_);
            const asio::ip::tcp::endpoint& at = *options.viscaIpListen;
            // The option holds a TCP endpoint, so its address and port are repacked as a UDP one.
            // If the TCP bind below fails, this socket stays open until stop or the server's
            // destructor closes it.
            if (!ip_->bind({at.address(), at.port()}, error)) return false;
        }
        if (options.viscaTcpListen) {
            tcp_.emplace(context_.loop, context_.control, context_.camera, context_.access, shared_,
                         context_.descriptors);
            if (!tcp_->bind(*options.viscaTcpListen, error)) return false;
        }
        return true;
    }

    bool start(std::string&) override {
        if (ip_) ip_->start();
        if (tcp_) tcp_->start();
        return true;
    }

    void announce() override {
        if (ip_) {
            // Read back from the socket, not from the options: with port 0 the system picks the
            // port, and this shows the one picked.
            const asio::ip::udp::endpoint at = ip_->boundEndpoint();
            const std::string text = endpointText({at.address(), at.port()});
            context_.reachedAt["visca-ip"] = text;
            std::printf("%svisca-ip %s\n", cameraPrefix().c_str(), text.c_str());
            logAt(LogLevel::info, cameraPrefix(), "VISCA over IP listening on ", text, " (UDP)");
        }
        if (tcp_) {
            const std::string text = endpointText(tcp_->boundEndpoint());
            context_.reachedAt["visca-tcp"] = text;
            std::printf("%svisca-tcp %s\n", cameraPrefix().c_str(), text.c_str());
            logAt(LogLevel::info, cameraPrefix(), "VISCA over TCP listening on ", text);
        }
        // Stdout into a pipe is usually block buffered, so without this a waiting reader could
        // miss the lines.
        std::fflush(stdout);
    }

    // A further camera's lines name it; the first one's are as they were.
    std::string cameraPrefix() const {
        return context_.firstCamera ? std::string() : "camera " + context_.cameraName + " ";
    }

    void stop() override {
        if (tcp_) tcp_->stop();
        if (ip_) ip_->stop();
    }

  private:
    FrontEndContext& context_;
    // Declared before the servers, which get it by reference: members are destroyed in reverse
    // order, so it outlives both.
    SharedState shared_;
    std::optional<ViscaIpServer> ip_;
    std::optional<ViscaTcpServer> tcp_;
};

}  // namespace

std::unique_ptr<FrontEnd> makeViscaFrontEnd(FrontEndContext& context) {
    const FrontEndOptions& options = context.options.frontEnds;
    if (!options.viscaIpListen && !options.viscaTcpListen) return nullptr;
    return std::make_unique<ViscaFrontEnd>(context);
}

}  // namespace vzcamd::visca
