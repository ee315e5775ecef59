/*
 * Sorts raw packets into moving and stopping by bytes at fixed offsets; a packet can be neither,
 * as VISCA 04 07 00 is.
 */
#include "tests/support/head_packets.h"

#include <cstddef>
#include <cstdint>

namespace vz::test_support {

namespace {

// Reads 0 past the end, so short packets need no length check before a byte is compared.
uint8_t at(const std::string& p, size_t i) {
    return i < p.size() ? static_cast<uint8_t>(p[i]) : 0;
}

}  // namespace

bool viscaPacketMoves(const std::string& p) {
    if (at(p, 1) != 0x01) return false;
    if (at(p, 2) == 0x06) {
        const uint8_t what = at(p, 3);
        if (what >= 0x02 && what <= 0x05) return true;
        return what == 0x01 && !viscaPacketStops(p);
    }
    return at(p, 2) == 0x04 && (at(p, 3) == 0x47 || (at(p, 3) == 0x07 && at(p, 4) != 0x00));
}

bool viscaPacketStops(const std::string& p) {
    return p.size() == 9 && at(p, 1) == 0x01 && at(p, 2) == 0x06 && at(p, 3) == 0x01 &&
           at(p, 6) == 0x03 && at(p, 7) == 0x03;
}

bool pelcoFrameMoves(const std::string& f) {
    const uint8_t cmd2 = at(f, 3);
    // Odd values count only if listed; for even ones bits 1 to 6 decide, so 0x08 moves and 0x80
    // does not.
    if (cmd2 & 1) return cmd2 == 0x4B || cmd2 == 0x4D || cmd2 == 0x4F;
    return (cmd2 & 0x7E) != 0;
}

bool pelcoFrameStops(const std::string& f) {
    return f.size() == 7 && at(f, 2) == 0 && at(f, 3) == 0 && at(f, 4) == 0 && at(f, 5) == 0;
}

}  // namespace vz::test_support
