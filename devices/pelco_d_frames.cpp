#include "devices/pelco_d_frames.h"

#include <algorithm>

namespace vz::devices::pelco_d {

namespace {

constexpr size_t FRAME = 7;
constexpr size_t GENERAL = 4;
constexpr int32_t FULL_TURN = 36000;

uint8_t at(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

bool isResponseType(uint8_t type) {
    return type == PAN_RESPONSE || type == TILT_RESPONSE || type == ZOOM_RESPONSE;
}

}  // namespace

uint8_t checksum(std::string_view bytesAfterSync) {
    unsigned sum = 0;
    for (char c : bytesAfterSync) sum += static_cast<uint8_t>(c);
    return static_cast<uint8_t>(sum & 0xFF);
}

std::string frame(int address, uint8_t cmd1, uint8_t cmd2, uint8_t data1, uint8_t data2) {
    std::string body{static_cast<char>(address), static_cast<char>(cmd1), static_cast<char>(cmd2),
                     static_cast<char>(data1), static_cast<char>(data2)};
    return std::string(1, static_cast<char>(SYNC)) + body + static_cast<char>(checksum(body));
}

std::string generalResponse(int address, uint8_t alarms) {
    const std::string body{static_cast<char>(address), static_cast<char>(alarms)};
    return std::string(1, static_cast<char>(SYNC)) + body + static_cast<char>(checksum(body));
}

std::string extendedResponse(int address, uint8_t type, uint16_t value) {
    return frame(address, 0x00, type, static_cast<uint8_t>(value >> 8),
                 static_cast<uint8_t>(value & 0xFF));
}

uint16_t wireAngle(int32_t hundredths) {
    const int32_t v = ((hundredths % FULL_TURN) + FULL_TURN) % FULL_TURN;
    return static_cast<uint16_t>(v);
}

int32_t signedAngle(uint16_t wire) {
    return wire > FULL_TURN / 2 ? wire - FULL_TURN : wire;
}

// A general and an extended response both start FF addr; their checksums
// tell them apart. A frame that passes neither is cut at the next sync byte
// followed by this head's address (or after seven bytes) and counted.
//
// At the addresses that equal a response type (0x59, 0x5B, 0x5D) a general
// response with no alarm, FF 59 00 59, is also the start of the extended
// response of that type, FF 59 00 59 MSB LSB SS: such four bytes wait for
// three more, and the seven-byte checksum decides. A general response held
// so is passed over once the next response has come.
std::optional<ResponseReader::Extended> ResponseReader::next() {
    for (;;) {
        const size_t sync = buffer_.find(static_cast<char>(SYNC));
        if (sync == std::string::npos) {
            buffer_.clear();
            return std::nullopt;
        }
        buffer_.erase(0, sync);
        if (buffer_.size() < GENERAL) return std::nullopt;
        if (at(buffer_, 1) != address_) {
            buffer_.erase(0, 1);
            continue;
        }
        const std::string_view b(buffer_);
        const bool extendedValid = b.size() >= FRAME && at(b, 2) == 0x00 &&
                                   isResponseType(at(b, 3)) && at(b, 6) == checksum(b.substr(1, 5));
        if (extendedValid) {
            const Extended e{at(b, 3), static_cast<uint16_t>((at(b, 4) << 8) | at(b, 5))};
            buffer_.erase(0, FRAME);
            return e;
        }
        const bool mayBeExtended = at(b, 2) == 0x00 && isResponseType(at(b, 3));
        if (mayBeExtended && b.size() < FRAME) return std::nullopt;  // may still complete
        if (at(b, 3) == checksum(b.substr(1, 2))) {
            buffer_.erase(0, GENERAL);
            continue;
        }
        size_t cut = 0;
        for (size_t k = 1; k < std::min(b.size(), FRAME) && cut == 0; ++k) {
            if (at(b, k) == SYNC && (k + 1 >= b.size() || at(b, k + 1) == address_)) cut = k;
        }
        if (cut == 0 && b.size() < FRAME) return std::nullopt;  // may still complete
        ++badChecksums_;
        buffer_.erase(0, cut != 0 ? cut : FRAME);
    }
}

std::optional<std::string> FrameReader::next() {
    for (;;) {
        const size_t sync = buffer_.find(static_cast<char>(SYNC));
        if (sync == std::string::npos) {
            buffer_.clear();
            return std::nullopt;
        }
        buffer_.erase(0, sync);
        if (buffer_.size() < FRAME) return std::nullopt;
        const std::string f = buffer_.substr(0, FRAME);
        if (at(f, 6) != checksum(std::string_view(f).substr(1, 5))) {
            ++badChecksums_;
            buffer_.erase(0, 1);  // look for the next sync byte
            continue;
        }
        buffer_.erase(0, FRAME);
        return f;
    }
}

}  // namespace vz::devices::pelco_d
