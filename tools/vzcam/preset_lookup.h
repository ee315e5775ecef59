// Finding a preset by its name, for "go NAME".
#pragma once

#include <string>
#include <string_view>

#include "include/vzcam.h"

namespace vzcam_cli {

// The number (1..8) of the one preset called name: an exact match first,
// then one without regard to case. Throws UsageFailure, listing the names,
// when none or more than one matches.
int presetNumberByName(const CameraPreset (&presets)[VZ_PRESET_COUNT], std::string_view name);

}  // namespace vzcam_cli
