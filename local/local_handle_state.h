// The VZSTATE_ bits of a local handle.
#pragma once

#include <cstdint>

#include "interface/slot_table.h"
#include "platform/library_lock.h"

namespace vz {

uint16_t localHandleState(const CameraSlot& slot) REQUIRES(platform::libraryMutex());

}  // namespace vz
