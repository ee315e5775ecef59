// The camera protocol (--listen) as one of the front ends: its listener is
// bound before the camera opens, its connection cap is set once every
// descriptor the server holds at start is open.
#include <cstdio>
#include <string>

#include "vzcamd/descriptor_limit.h"
#include "vzcamd/front_ends.h"
#include "vzcamd/logging.h"
#include "vzcamd/server.h"

namespace vzcamd {

namespace {

class CameraProtocolFrontEnd final : public FrontEnd {
  public:
    explicit CameraProtocolFrontEnd(FrontEndContext& context)
        : context_(context), server_(context.loop, context.control, context.options.server) {
        server_.shareDescriptors(context.descriptors);
        context.cameraProtocolAddress = [this] { return endpointText(server_.boundEndpoint()); };
    }

    std::string name() const override { return "camera-protocol"; }

    bool prepare(std::string& error) override {
        return server_.listen(context_.options.listen, error);
    }

    bool start(std::string&) override {
        server_.start();
        return true;
    }

    void announce() override {
        // Counted once the camera and every listener hold theirs.
        const size_t requested = server_.connectionCap();
        const size_t openNow = openDescriptorCount();
        server_.limitConnections(connectionCapFor(requested, context_.descriptorLimit, openNow));
        // Every front end's connections together, RTSP's among them, leave
        // the reserve alone; those already taken are counted twice, once
        // open now and once taken, which errs on the safe side.
        context_.descriptors.setBound(
            connectionCapFor(SIZE_MAX, context_.descriptorLimit, openNow));
        logAt(server_.connectionCap() < requested ? LogLevel::warn : LogLevel::info,
              "serving at most ", server_.connectionCap(), " connections (descriptor limit ",
              context_.descriptorLimit, ")");
        const std::string bound = endpointText(server_.boundEndpoint());
        context_.reachedAt["listen"] = bound;
        // Tests and scripts read the port from this line, the first one's
        // first; a further camera's names it.
        if (context_.firstCamera) {
            std::printf("listening %s\n", bound.c_str());
            logAt(LogLevel::info, "listening on ", bound);
        } else {
            std::printf("camera %s listening %s\n", context_.cameraName.c_str(), bound.c_str());
            logAt(LogLevel::info, "camera ", context_.cameraName, ": listening on ", bound);
        }
    }

    void stop() override { server_.shutdown(); }

  private:
    FrontEndContext& context_;
    Server server_;
};

}  // namespace

std::unique_ptr<FrontEnd> makeCameraProtocolFrontEnd(FrontEndContext& context) {
    if (!context.cameraProtocol) return nullptr;
    return std::make_unique<CameraProtocolFrontEnd>(context);
}

}  // namespace vzcamd
