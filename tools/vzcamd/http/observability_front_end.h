// GET /metrics and GET /healthz on the HTTP server: what a monitoring
// system reads of the server, and whether its camera answers.
#pragma once

#include <memory>

namespace vzcamd {
struct FrontEndContext;
class FrontEnd;
}  // namespace vzcamd

namespace vzcamd::http {

// "observability" in the front-end table; none without --http-listen.
std::unique_ptr<FrontEnd> makeObservabilityFrontEnd(FrontEndContext& context);

}  // namespace vzcamd::http
