// What a packet on a head's line does, for the tests that read a head's
// transcript: whether it moves the head, whether it is the stop.
#pragma once

#include <string>

namespace vz::test_support {

// VISCA: absolute, relative, home, reset and zoom moves, and drives other
// than the stop (pan and tilt both 03).
bool viscaPacketMoves(const std::string& packet);
bool viscaPacketStops(const std::string& packet);
// Pelco-D: the extended absolute positions, and standard commands with a
// pan, tilt or zoom bit; the all-zero standard command stops.
bool pelcoFrameMoves(const std::string& frame);
bool pelcoFrameStops(const std::string& frame);

}  // namespace vz::test_support
