// Unguessable tokens for the page's sessions and their forgery checks.
#pragma once

#include <string>
#include <string_view>

namespace vzcamd::web {

// 256 bits from the kernel's random source, as 64 lower-case hex digits.
// Ends the process when the kernel gives none: a guessable session would be
// worse than no server.
std::string randomToken();

// Whether the two are equal, taking the same time whatever bytes differ, so
// that a forged token cannot be found by timing the refusals.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace vzcamd::web
