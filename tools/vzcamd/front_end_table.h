// The front ends of vzcamd by name, in the order they start (and, reversed,
// stop).
#pragma once

#include <span>

#include "vzcamd/front_ends.h"

namespace vzcamd {

std::span<const FrontEndEntry> frontEndTable();

}  // namespace vzcamd
