// VISCA over IP: each message is one UDP datagram, an 8-byte header and the
// payload. Header: payload type (2 bytes), payload length (2 bytes) and
// sequence number (4 bytes), all big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::devices::visca_ip {

constexpr uint16_t DEFAULT_PORT = 52381;
constexpr size_t HEADER_SIZE = 8;

// Payload types.
constexpr uint16_t VISCA_COMMAND = 0x0100;
constexpr uint16_t VISCA_INQUIRY = 0x0110;
constexpr uint16_t VISCA_REPLY = 0x0111;
constexpr uint16_t CONTROL_COMMAND = 0x0200;
constexpr uint16_t CONTROL_REPLY = 0x0201;

// Control payloads: RESET (the sequence number starts again at 0), its
// acknowledgement, and the device's error messages.
constexpr uint8_t CONTROL_RESET = 0x01;
constexpr uint8_t CONTROL_ERROR = 0x0F;
constexpr uint8_t ERROR_SEQUENCE = 0x01;  // 0F 01: sequence number abnormality
constexpr uint8_t ERROR_MESSAGE = 0x02;   // 0F 02: message (type or length) abnormality

struct Message {
    uint16_t type = 0;
    uint32_t sequence = 0;
    std::string payload;
};

std::string wrap(uint16_t type, uint32_t sequence, std::string_view payload);

// Nothing for a datagram shorter than its header or whose length field
// does not match what follows.
std::optional<Message> unwrap(std::string_view datagram);

}  // namespace vz::devices::visca_ip
