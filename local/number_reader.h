// The decimal reader shared by the preset values of the profile and the port
// number of a camera name.
#pragma once

#include <cstdint>

namespace vz {

// Skips spaces and tabs, takes an optional '+' or '-', then decimal digits up
// to the first other character, accumulated in 32 bits (wrapping); returns
// the low 16 bits. No leading digit gives 0.
int16_t readNumber(const char* text);

}  // namespace vz
