// Caller units (pan -500..500, tilt -200..200, centred on 0) and device units
// (pan 0..1300, tilt 0..578) of positions. Zoom is the same in both.
#pragma once

#include <cstdint>

#include "include/vzcam.h"

namespace vz {

// The exact 16-bit arithmetic: the sum wraps to 16 bits, the product is
// 32-bit, the division truncates toward zero, and the low 16 bits are kept.
inline int16_t panToDevice(int16_t pan) {
    int16_t s = static_cast<int16_t>(pan + 500);
    return static_cast<int16_t>((static_cast<int32_t>(s) * 650) / 500);
}
inline int16_t tiltToDevice(int16_t tilt) {
    int16_t s = static_cast<int16_t>(tilt + 200);
    return static_cast<int16_t>((static_cast<int32_t>(s) * 289) / 200);
}
inline int16_t panToCaller(int16_t pan) {
    int16_t q = static_cast<int16_t>((500 * static_cast<int32_t>(pan)) / 650);
    return static_cast<int16_t>(q - 500);
}
inline int16_t tiltToCaller(int16_t tilt) {
    int16_t q = static_cast<int16_t>((200 * static_cast<int32_t>(tilt)) / 289);
    return static_cast<int16_t>(q - 200);
}

// In place, on the first two fields of a CameraPosition or CameraPreset.
template <typename Record>
void toDeviceUnits(Record& r) {
    r.pan = panToDevice(r.pan);
    r.tilt = tiltToDevice(r.tilt);
}
template <typename Record>
void toCallerUnits(Record& r) {
    r.pan = panToCaller(r.pan);
    r.tilt = tiltToCaller(r.tilt);
}

}  // namespace vz
