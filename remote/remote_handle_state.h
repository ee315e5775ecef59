// The VZSTATE_ bits of a remote handle, from the last status reply its
// connection received.
#pragma once

#include <cstdint>

#include "interface/slot_table.h"

namespace vz {

uint16_t remoteHandleState(const CameraSlot& slot);

}  // namespace vz
