// VISCA packets: the bytes that a controller sends and that a head answers,
// shared by the VISCA driver and the simulated head. A packet is a header
// byte, a body, and the terminator 0xFF. A controller's header is 0x80 plus
// the head's address (1..7; 0x88 broadcasts); a head's is (address + 8) << 4.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::devices::visca {

constexpr uint8_t TERMINATOR = 0xFF;
constexpr uint8_t BROADCAST = 0x88;

// Error codes of a y0 6z ee FF reply.
constexpr uint8_t ERROR_MESSAGE_LENGTH = 0x01;
constexpr uint8_t ERROR_SYNTAX = 0x02;
constexpr uint8_t ERROR_BUFFER_FULL = 0x03;
constexpr uint8_t ERROR_CANCELLED = 0x04;
constexpr uint8_t ERROR_NO_SOCKET = 0x05;
constexpr uint8_t ERROR_NOT_EXECUTABLE = 0x41;

// The power inquiry's answers: on, standby, and the power circuit failed.
constexpr uint8_t POWER_ON = 0x02;
constexpr uint8_t POWER_STANDBY = 0x03;
constexpr uint8_t POWER_FAULT = 0x04;

// Position values travel as four nibbles, 0p 0q 0r 0s, most significant
// first; a negative value in two's complement of 16 bits.
std::string nibbles(int32_t value);
int32_t fromNibbles(std::string_view four, bool isSigned);
// Whether every byte is a nibble (0x00..0x0F): a reply with any other byte
// where a value belongs is malformed.
bool allNibbles(std::string_view bytes);

// 8x body FF.
std::string packet(int address, std::string_view body);

// The commands the driver sends, as bodies (between the header and FF).
namespace body {
std::string ifClear();                        // 01 00 01
std::string power(bool on);                   // 01 04 00 02|03
std::string zoom(uint8_t how);                // 01 04 07 00|02|03
std::string zoomDirect(int32_t position);     // 01 04 47 pqrs
std::string focusMode(bool automatic);        // 01 04 38 02|03
std::string focus(uint8_t how);               // 01 04 08 00|02|03
std::string backlight(bool on);               // 01 04 33 02|03
std::string whiteBalance(uint8_t mode);       // 01 04 35 mm
std::string exposureMode(uint8_t mode);       // 01 04 39 mm
std::string shutterDirect(uint8_t position);  // 01 04 4A 00 00 0p 0q
std::string panTiltDrive(uint8_t panSpeed, uint8_t tiltSpeed, uint8_t pan, uint8_t tilt);
std::string panTiltAbsolute(uint8_t panSpeed, uint8_t tiltSpeed, int32_t pan, int32_t tilt);
std::string panTiltHome();             // 01 06 04
std::string panTiltReset();            // 01 06 05
std::string powerInquiry();            // 09 04 00
std::string zoomPositionInquiry();     // 09 04 47
std::string panTiltPositionInquiry();  // 09 06 12
}  // namespace body

// Direction bytes of the pan-tilt drive.
constexpr uint8_t PAN_LEFT = 0x01;
constexpr uint8_t PAN_RIGHT = 0x02;
constexpr uint8_t TILT_UP = 0x01;
constexpr uint8_t TILT_DOWN = 0x02;
constexpr uint8_t AXIS_STOP = 0x03;
constexpr uint8_t PAN_SPEED_MAX = 0x18;
constexpr uint8_t TILT_SPEED_MAX = 0x14;
constexpr uint8_t ZOOM_STOP = 0x00;
constexpr uint8_t ZOOM_TELE = 0x02;
constexpr uint8_t ZOOM_WIDE = 0x03;
constexpr uint8_t FOCUS_STOP = 0x00;
constexpr uint8_t FOCUS_FAR = 0x02;
constexpr uint8_t FOCUS_NEAR = 0x03;
constexpr uint8_t WB_AUTO = 0x00;
constexpr uint8_t WB_ONE_PUSH = 0x03;
constexpr uint8_t AE_FULL_AUTO = 0x00;
constexpr uint8_t AE_SHUTTER_PRIORITY = 0x0A;
constexpr uint8_t SHUTTER_1_60 = 0x07;
constexpr uint8_t SHUTTER_1_100 = 0x09;

// A head's reply, read from one packet.
struct Reply {
    enum class Kind : uint8_t { Ack, Completion, Error, AddressSet, Broadcast, Junk };
    Kind kind = Kind::Junk;
    int socket = 0;     // Ack, Completion, Error
    uint8_t error = 0;  // Error
    std::string data;   // Completion: an inquiry's answer; AddressSet: 0w
};
Reply parseReply(std::string_view packet);

// The head's reply packets.
std::string replyHeader(int address);
std::string ack(int address, int socket);
std::string completion(int address, int socket, std::string_view data = {});
std::string errorReply(int address, int socket, uint8_t code);

// Cuts complete packets off the front of a byte stream. Only a packet's
// header has the high bit set (its body is below 0x80, then FF), so a header
// byte (0x80..0xFE) starts a new packet wherever it comes: bytes before it,
// a fragment cut short by it, and packets longer than 16 bytes are dropped.
class PacketReader {
  public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    std::optional<std::string> next();

  private:
    std::string buffer_;
};

}  // namespace vz::devices::visca
