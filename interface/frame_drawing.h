// The library's one drawing header, shared by every VZDRAW call: its constant
// fields and gray palette are filled by the first call, and each call then
// sets only the width, height and bit count of the frame it draws.
#pragma once

#include <cstdint>

#include "platform/gdi.h"

namespace vz {

extern platform::BITMAPINFO256 drawInfo;
extern int16_t drawInfoReady;

}  // namespace vz
