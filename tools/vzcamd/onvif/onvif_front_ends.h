// ONVIF's two front ends: the services on the HTTP server and WS-Discovery,
// which announces them.
#pragma once

#include <memory>

namespace vzcamd {
struct FrontEndContext;
class FrontEnd;
}  // namespace vzcamd

namespace vzcamd::onvif {

// "onvif" in the front-end table: the device, media, PTZ and imaging
// services under /onvif/; none without --http-listen.
std::unique_ptr<FrontEnd> makeOnvifFrontEnd(FrontEndContext& context);

// "discovery": Hello, Probe answers and Bye on UDP; none without
// --discovery and --http-listen. Last in the table, so that it is announced
// once everything it points at is up, and its Bye goes out first.
std::unique_ptr<FrontEnd> makeDiscoveryFrontEnd(FrontEndContext& context);

}  // namespace vzcamd::onvif
