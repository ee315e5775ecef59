// The one reader of decimal numbers in text that the library's stored and
// given values use: the profile's numbers (as GetPrivateProfileInt reads
// them), the fields of a stored preset, and the port number of a camera name.
#pragma once

#include <cstdint>
#include <string_view>

namespace vz::platform {

// Skips blanks (spaces and tabs), takes an optional '+' or '-', then decimal
// digits up to the first other character, accumulated in 32 bits (wrapping);
// returns the low 16 bits. No leading digit gives 0.
int16_t readDecimal16(std::string_view text);

}  // namespace vz::platform
