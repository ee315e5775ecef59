/*
 * Builds and checks VISCA over IP datagrams: wrap puts the header in front of a payload, and
 * unwrap accepts a datagram only when its length field equals the byte count behind the header.
 */
#include "devices/visca_ip_framing.h"

namespace vz::devices::visca_ip {

namespace {

uint32_t bigEndian(std::string_view bytes) {
    uint32_t v = 0;
    for (char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
    return v;
}

void put(std::string& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string wrap(uint16_t type, uint32_t sequence, std::string_view payload) {
    std::string out;
    put(out, type, 2);
    // Only the low 16 bits are written, so a payload must stay below 65536 bytes.
    put(out, static_cast<uint32_t>(payload.size()), 2);
    put(out, sequence, 4);
    out.append(payload);
    return out;
}

std::optional<Message> unwrap(std::string_view datagram) {
    // Tested first, because the unsigned subtraction below would wrap for a shorter datagram.
    if (datagram.size() < HEADER_SIZE) return std::nullopt;
    const uint32_t length = bigEndian(datagram.substr(2, 2));
    if (length != datagram.size() - HEADER_SIZE) return std::nullopt;
    return Message{static_cast<uint16_t>(bigEndian(datagram.substr(0, 2))),
                   bigEndian(datagram.substr(4, 4)), std::string(datagram.substr(HEADER_SIZE))};
}

}  // namespace vz::devices::visca_ip
