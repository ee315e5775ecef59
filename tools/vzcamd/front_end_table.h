// The front ends of vzcamd by name, in the order they start (and, reversed,
// stop).
#pragma once

#include <span>
#include <string_view>

#include "vzcamd/front_ends.h"

namespace vzcamd {

std::span<const FrontEndEntry> frontEndTable();
// Those a camera after the first runs for itself.
std::span<const FrontEndEntry> furtherCameraFrontEndTable();
// Whether the table has a front end of that name.
bool frontEndBuilt(std::string_view name);

}  // namespace vzcamd
