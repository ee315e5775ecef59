// Pelco-D frames, shared by the Pelco-D driver and the simulated head:
// seven bytes, FF addr cmd1 cmd2 data1 data2 sum, where sum is the low byte
// of addr + cmd1 + cmd2 + data1 + data2. A head may answer with a general
// response (FF addr alarms sum, four bytes) or, to a position query, an
// extended response (FF addr 00 type MSB LSB sum).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::devices::pelco_d {

constexpr uint8_t SYNC = 0xFF;

// cmd1 bits.
constexpr uint8_t FOCUS_NEAR = 0x01;
constexpr uint8_t CAMERA_ON_OFF = 0x08;
constexpr uint8_t SENSE = 0x80;
// cmd2 bits of the standard command.
constexpr uint8_t PAN_RIGHT = 0x02;
constexpr uint8_t PAN_LEFT = 0x04;
constexpr uint8_t TILT_UP = 0x08;
constexpr uint8_t TILT_DOWN = 0x10;
constexpr uint8_t ZOOM_TELE = 0x20;
constexpr uint8_t ZOOM_WIDE = 0x40;
constexpr uint8_t FOCUS_FAR = 0x80;
// Speeds: 0x00..0x3F; pan also 0xFF, turbo.
constexpr uint8_t SPEED_MAX = 0x3F;
constexpr uint8_t TURBO = 0xFF;
// cmd2 of the extended commands (always odd).
constexpr uint8_t SET_PRESET = 0x03;
constexpr uint8_t CLEAR_PRESET = 0x05;
constexpr uint8_t GO_TO_PRESET = 0x07;
constexpr uint8_t REMOTE_RESET = 0x0F;
constexpr uint8_t AUTO_FOCUS = 0x2B;          // data2 00 auto, 01 manual
constexpr uint8_t BACKLIGHT = 0x31;           // data2 01 off, 02 on
constexpr uint8_t AUTO_WHITE_BALANCE = 0x33;  // data2 01 on, 02 off
constexpr uint8_t SET_PAN_POSITION = 0x4B;    // data1:data2, hundredths of a degree
constexpr uint8_t SET_TILT_POSITION = 0x4D;
constexpr uint8_t SET_ZOOM_POSITION = 0x4F;
constexpr uint8_t QUERY_PAN = 0x51;
constexpr uint8_t QUERY_TILT = 0x53;
constexpr uint8_t QUERY_ZOOM = 0x55;
constexpr uint8_t PAN_RESPONSE = 0x59;
constexpr uint8_t TILT_RESPONSE = 0x5B;
constexpr uint8_t ZOOM_RESPONSE = 0x5D;

uint8_t checksum(std::string_view bytesAfterSync);

std::string frame(int address, uint8_t cmd1, uint8_t cmd2, uint8_t data1, uint8_t data2);
std::string generalResponse(int address, uint8_t alarms);
std::string extendedResponse(int address, uint8_t type, uint16_t value);

// Angles travel as 0..35999; a negative tilt as 36000 less its size.
uint16_t wireAngle(int32_t hundredths);
int32_t signedAngle(uint16_t wire);

// Reads a head's responses out of a byte stream. Bytes before a sync byte
// are skipped; a frame whose checksum fails is dropped and counted.
class ResponseReader {
  public:
    explicit ResponseReader(int address) : address_(address) {}
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next extended response's type and value; general responses are
    // passed over. Nothing until a whole one has arrived.
    struct Extended {
        uint8_t type;
        uint16_t value;
    };
    std::optional<Extended> next();
    uint64_t badChecksums() const { return badChecksums_; }

  private:
    int address_;
    std::string buffer_;
    uint64_t badChecksums_ = 0;
};

// Reads a controller's 7-byte frames (the simulated head's side).
class FrameReader {
  public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next frame, whole; frames failing the checksum are dropped and
    // counted.
    std::optional<std::string> next();
    uint64_t badChecksums() const { return badChecksums_; }

  private:
    std::string buffer_;
    uint64_t badChecksums_ = 0;
};

}  // namespace vz::devices::pelco_d
