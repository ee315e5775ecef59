// What the Pelco-D driver counts, for tests and diagnostics.
#pragma once

#include <cstdint>

namespace vz::devices {

// Responses dropped because their checksum failed, since the process began.
uint64_t pelcoBadChecksums();

}  // namespace vz::devices
