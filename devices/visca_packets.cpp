/*
 * Builds and reads VISCA packets for both ends of the link. A command starts as a body, which
 * packet() frames with header and terminator; ack, completion and errorReply build a head's
 * answers whole. Incoming bytes collect in PacketReader, whose next() cuts out one packet per
 * call, and parseReply sorts such a packet into a Reply. One feed may hold several packets, so
 * next() has to be called until it returns nothing.
 */
#include "devices/visca_packets.h"

namespace vz::devices::visca {

namespace {

// Counts header and terminator too.
constexpr size_t MAX_PACKET = 16;

std::string bytes(std::initializer_list<uint8_t> list) {
    std::string out;
    for (uint8_t b : list) out += static_cast<char>(b);
    return out;
}

// The cast matters where char is signed: 0xFF would otherwise read as -1 and never equal
// TERMINATOR. The index is not checked.
uint8_t at(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

}  // namespace

// Only the low 16 bits travel: -2 becomes 0xFFFE, sent as 0F 0F 0F 0E.
std::string nibbles(int32_t value) {
    const auto v = static_cast<uint16_t>(value);
    return bytes({static_cast<uint8_t>((v >> 12) & 0x0F), static_cast<uint8_t>((v >> 8) & 0x0F),
                  static_cast<uint8_t>((v >> 4) & 0x0F), static_cast<uint8_t>(v & 0x0F)});
}

// Reverses nibbles(): 0F 0F 0F 0E gives -2 signed, 65534 unsigned. High halves are masked off and
// short input is accepted, so malformed data has to be caught beforehand with allNibbles and a
// length check.
int32_t fromNibbles(std::string_view four, bool isSigned) {
    uint16_t v = 0;
    for (size_t i = 0; i < 4 && i < four.size(); ++i) {
        v = static_cast<uint16_t>((v << 4) | (at(four, i) & 0x0F));
    }
    return isSigned ? static_cast<int16_t>(v) : v;
}

// True for empty input as well, so it does not replace a length check.
bool allNibbles(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<uint8_t>(c) > 0x0F) return false;
    }
    return true;
}

std::string packet(int address, std::string_view body) {
    std::string out;
    out += static_cast<char>(0x80 | (address & 0x0F));
    out.append(body);
    out += static_cast<char>(TERMINATOR);
    return out;
}

namespace body {
std::string ifClear() {
    return bytes({0x01, 0x00, 0x01});
}
std::string power(bool on) {
    return bytes({0x01, 0x04, 0x00, static_cast<uint8_t>(on ? 0x02 : 0x03)});
}
std::string zoom(uint8_t how) {
    return bytes({0x01, 0x04, 0x07, how});
}
std::string zoomDirect(int32_t position) {
    return bytes({0x01, 0x04, 0x47}) + nibbles(position);
}
std::string focusMode(bool automatic) {
    return bytes({0x01, 0x04, 0x38, static_cast<uint8_t>(automatic ? 0x02 : 0x03)});
}
std::string focus(uint8_t how) {
    return bytes({0x01, 0x04, 0x08, how});
}
std::string backlight(bool on) {
    return bytes({0x01, 0x04, 0x33, static_cast<uint8_t>(on ? 0x02 : 0x03)});
}
std::string whiteBalance(uint8_t mode) {
    return bytes({0x01, 0x04, 0x35, mode});
}
std::string exposureMode(uint8_t mode) {
    return bytes({0x01, 0x04, 0x39, mode});
}
std::string shutterDirect(uint8_t position) {
    return bytes({0x01, 0x04, 0x4A, 0x00, 0x00, static_cast<uint8_t>(position >> 4),
                  static_cast<uint8_t>(position & 0x0F)});
}
std::string panTiltDrive(uint8_t panSpeed, uint8_t tiltSpeed, uint8_t pan, uint8_t tilt) {
    return bytes({0x01, 0x06, 0x01, panSpeed, tiltSpeed, pan, tilt});
}
std::string panTiltAbsolute(uint8_t panSpeed, uint8_t tiltSpeed, int32_t pan, int32_t tilt) {
    // The longest body here: 5 + 4 + 4 = 13 bytes, 15 once framed, which still fits MAX_PACKET.
    return bytes({0x01, 0x06, 0x02, panSpeed, tiltSpeed}) + nibbles(pan) + nibbles(tilt);
}
std::string panTiltHome() {
    return bytes({0x01, 0x06, 0x04});
}
std::string panTiltReset() {
    return bytes({0x01, 0x06, 0x05});
}
std::string powerInquiry() {
    return bytes({0x09, 0x04, 0x00});
}
std::string zoomPositionInquiry() {
    return bytes({0x09, 0x04, 0x47});
}
std::string panTiltPositionInquiry() {
    return bytes({0x09, 0x06, 0x12});
}
}  // namespace body

Reply parseReply(std::string_view p) {
    Reply r;
    // Whatever matches no form below stays Junk, the default kind.
    if (p.size() < 3 || at(p, p.size() - 1) != TERMINATOR) return r;
    if (at(p, 0) == BROADCAST) {
        if (p.size() == 4 && at(p, 1) == 0x30) {
            r.kind = Reply::Kind::AddressSet;
            r.data = std::string(p.substr(2, 1));
        } else {
            r.kind = Reply::Kind::Broadcast;
        }
        return r;
    }
    // The mask demands a set high bit and a zero low nibble; the second test then drops 0x80,
    // leaving 0x90..0xF0 for addresses 1..7.
    if ((at(p, 0) & 0x8F) != 0x80 || at(p, 0) < 0x90) return r;
    const uint8_t type = at(p, 1) & 0xF0;
    r.socket = at(p, 1) & 0x0F;
    if (type == 0x40 && p.size() == 3) {
        r.kind = Reply::Kind::Ack;
    } else if (type == 0x50) {
        r.kind = Reply::Kind::Completion;
        // Header, type byte and terminator make the 3: 90 50 02 FF yields the single byte 02, and
        // a bare completion yields empty data.
        r.data = std::string(p.substr(2, p.size() - 3));
    } else if (type == 0x60 && p.size() == 4) {
        r.kind = Reply::Kind::Error;
        r.error = at(p, 2);
    }
    return r;
}

std::string replyHeader(int address) {
    // Address 1 gives 0x90, 7 gives 0xF0; 8 would overflow the byte to 0x00.
    return std::string(1, static_cast<char>((address + 8) << 4));
}
std::string ack(int address, int socket) {
    // The socket must fit the low nibble: 16 would turn 0x40 into 0x50, a completion.
    return replyHeader(address) + bytes({static_cast<uint8_t>(0x40 | socket), TERMINATOR});
}
std::string completion(int address, int socket, std::string_view data) {
    return replyHeader(address) + bytes({static_cast<uint8_t>(0x50 | socket)}) + std::string(data) +
           bytes({TERMINATOR});
}
std::string errorReply(int address, int socket, uint8_t code) {
    return replyHeader(address) + bytes({static_cast<uint8_t>(0x60 | socket), code, TERMINATOR});
}

std::optional<std::string> PacketReader::next() {
    const auto isHeader = [](uint8_t b) { return b >= 0x80 && b != TERMINATOR; };
    for (;;) {
        size_t start = 0;
        while (start < buffer_.size() && !isHeader(at(buffer_, start))) ++start;
        buffer_.erase(0, start);
        if (buffer_.empty()) return std::nullopt;
        size_t end = 1;
        while (end < buffer_.size() && !isHeader(at(buffer_, end)) &&
               at(buffer_, end) != TERMINATOR)
            ++end;
        if (end == buffer_.size()) {
            // An unfinished packet waits for the next feed, unless it is already too long to
            // become valid; its later bytes are then skipped as headerless.
            if (buffer_.size() > MAX_PACKET) buffer_.clear();
            return std::nullopt;
        }
        if (at(buffer_, end) != TERMINATOR) {
            // The new header itself stays in the buffer, so the next pass starts on it.
            buffer_.erase(0, end);  // cut short by the next header: junk
            continue;
        }
        std::string p = buffer_.substr(0, end + 1);
        buffer_.erase(0, end + 1);
        // An overlong packet is already erased here, so the loop goes on to the one behind it.
        if (p.size() <= MAX_PACKET) return p;
    }
}

}  // namespace vz::devices::visca
