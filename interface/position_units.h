// Caller units (pan -500..500, tilt -200..200, centred on 0) and device units
// (pan 0..1300, tilt 0..578) of positions. Zoom is the same in both.
#pragma once

#include <cstdint>

#include "include/vzcam.h"

namespace vz {

// Caller to device stays as it always was, so that what goes on the wire
// and into stored presets keeps its value: the sum wraps to 16 bits, the
// product is 32-bit, the division truncates toward zero, and the low 16
// bits are kept.
inline int16_t panToDevice(int16_t pan) {
    int16_t s = static_cast<int16_t>(pan + 500);
    return static_cast<int16_t>((static_cast<int32_t>(s) * 650) / 500);
}
inline int16_t tiltToDevice(int16_t tilt) {
    int16_t s = static_cast<int16_t>(tilt + 200);
    return static_cast<int16_t>((static_cast<int32_t>(s) * 289) / 200);
}

// Device to caller is the exact inverse of the above on every value a
// caller can produce: it gives the smallest caller value whose device value
// is at least the one given. Both scales stretch (650/500, 289/200), so the
// device values of successive caller values strictly increase and that
// smallest value is the one that was written; device values no caller
// produces read as the next one up. Toward-zero truncation makes the two
// signs differ: at or below zero the device value is the quotient rounded
// up, above zero rounded down. The quotient keeps its low 16 bits and the
// offset wraps, as on the way in.
inline int32_t smallestWithDeviceAtLeast(int32_t device, int32_t deviceSpan, int32_t callerSpan) {
    if (device > 0) return (device * callerSpan + deviceSpan - 1) / deviceSpan;
    const int32_t below = (device - 1) * callerSpan;  // negative: round it down
    return below / deviceSpan - (below % deviceSpan != 0) + 1;
}
inline int16_t panToCaller(int16_t pan) {
    int16_t q = static_cast<int16_t>(smallestWithDeviceAtLeast(pan, 650, 500));
    return static_cast<int16_t>(q - 500);
}
inline int16_t tiltToCaller(int16_t tilt) {
    int16_t q = static_cast<int16_t>(smallestWithDeviceAtLeast(tilt, 289, 200));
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
