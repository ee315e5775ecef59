// What the Pelco-D driver counts, for tests and diagnostics.
#pragma once

#include <cstdint>

namespace vz::devices {

// Responses dropped because their checksum failed, since the process began.
uint64_t pelcoBadChecksums();

// True while the default camera link is open in Pelco-D and reads nothing
// from its head: the setting's write-only, or a head that answered no query
// (until an answer comes). Its status then carries STATUS_POSITION_ESTIMATED.
// False with no link open. A camera link object answers it for itself
// (readsNothing, devices/camera_link.h).
bool pelcoWriteOnly();

}  // namespace vz::devices
