// The device's ONVIF scopes: what discovery announces and what a client can
// probe for. One list, so that discovery and the device service agree.
#pragma once

#include <string>
#include <vector>

namespace vzcamd::onvif {

std::vector<std::string> deviceScopes();

}  // namespace vzcamd::onvif
