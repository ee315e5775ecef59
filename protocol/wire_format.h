// The camera server protocol: framing, message layouts and constants, shared
// by the client (remote back end) and the camera server. All integers are
// little-endian and records are packed; offsets below count from the first
// payload byte for requests and from the first byte read for replies.
#pragma once

#include <cstdint>
#include <cstring>

namespace vz::wire {

constexpr uint16_t REMOTE_PORT = 5100;
constexpr int MAX_PAYLOAD = 510;
constexpr int FRAME_BUFFER_SIZE = 512;  // length prefix + largest payload
constexpr int CAPTURE_CHUNK = 1024;

// Message classes and types.
constexpr uint8_t CLASS_HELLO = 1;
constexpr uint8_t CLASS_REQUEST = 3;
constexpr uint8_t MSG_COMMAND = 11;
constexpr uint8_t MSG_STATUS = 12;
constexpr uint8_t MSG_SETTINGS = 13;
constexpr uint8_t MSG_CAPTURE = 14;

// Command codes.
constexpr uint8_t RCODE_START = 1;
constexpr uint8_t RCODE_RESET = 3;
constexpr uint8_t RCODE_HOME = 4;
constexpr uint8_t RCODE_STOP = 5;
constexpr uint8_t RCODE_PANRIGHT = 6;
constexpr uint8_t RCODE_PANLEFT = 7;
constexpr uint8_t RCODE_TILTUP = 8;
constexpr uint8_t RCODE_TILTDOWN = 9;
constexpr uint8_t RCODE_ZOOMSTOP = 10;
constexpr uint8_t RCODE_ZOOMWIDE = 11;
constexpr uint8_t RCODE_ZOOMTELE = 12;
constexpr uint8_t RCODE_POWERON = 13;
constexpr uint8_t RCODE_POWEROFF = 14;
constexpr uint8_t RCODE_FOCUSAUTO = 15;
constexpr uint8_t RCODE_FOCUSMANUAL = 16;
constexpr uint8_t RCODE_FOCUSNEAR = 17;
constexpr uint8_t RCODE_FOCUSFAR = 18;
constexpr uint8_t RCODE_SETPOSITION = 32;
constexpr uint8_t RCODE_LOCK = 33;
constexpr uint8_t RCODE_MOVEPRESET = 34;
constexpr uint8_t RCODE_STATUS = 65;

// statusFlags bits, as the server sets them for the client it answers.
constexpr uint8_t FLAG_WATCH_ONLY = 0x01;       // this client may watch but not control
constexpr uint8_t FLAG_LOCKED_BY_OTHER = 0x02;  // another client holds the control lock
constexpr uint8_t FLAG_CAMERA_UNUSABLE = 0x04;  // the camera reports itself unusable or is silent
constexpr uint8_t FLAG_NO_CAMERA_LINK = 0x08;   // the server holds no camera link

// Payload sizes (the frame adds the 2-byte length prefix).
constexpr int HELLO_PAYLOAD = 39;
constexpr int HELLO_TEXT_SIZE = 32;
constexpr int REQUEST_HEADER_SIZE = 10;
constexpr int COMMAND_PAYLOAD = 17;
constexpr int SETTINGS_PAYLOAD = 328;
constexpr int CAPTURE_PAYLOAD = 18;

// Reply sizes.
constexpr int STATUS_REPLY_SIZE = 368;
constexpr int REMOTE_STATUS_SIZE = 356;
constexpr int STATUS_REPLY_TYPE_OFFSET = 5;
constexpr int STATUS_REPLY_STATUS_OFFSET = 12;
constexpr int CAPTURE_REPLY_HEADER_SIZE = 16;
constexpr int CAPTURE_REPLY_TYPE_OFFSET = 5;
constexpr int CAPTURE_REPLY_LENGTH_OFFSET = 12;

// Request header fields.
constexpr int HEADER_CLASS_OFFSET = 0;
constexpr int HEADER_TYPE_OFFSET = 5;
constexpr int HELLO_TEXT_OFFSET = 5;

// CommandMessage fields.
constexpr int COMMAND_CODE_OFFSET = 10;
constexpr int COMMAND_PARAM1_OFFSET = 11;
constexpr int COMMAND_PARAM2_OFFSET = 13;
constexpr int COMMAND_PARAM3_OFFSET = 15;

// SettingsMessage: bytes 12..327 are RemoteStatus bytes 40..355.
constexpr int SETTINGS_MARK_OFFSET = 10;  // u16 1
constexpr int SETTINGS_BLOCK_OFFSET = 12;
constexpr int SETTINGS_TO_STATUS = 28;  // status offset = message offset + 28
constexpr int SETTINGS_BLOCK_SIZE = 316;

// CaptureRequest fields: the caller's CaptureFormat, unchanged.
constexpr int CAPTURE_FORMAT_OFFSET = 10;

// RemoteStatus fields.
constexpr int STATUS_FLAGS_OFFSET = 0;
constexpr int STATUS_PAN_OFFSET = 2;
constexpr int STATUS_TILT_OFFSET = 4;
constexpr int STATUS_ZOOM_OFFSET = 6;
// The camera's own status word as the server last read it. Clients do not
// read it; it is the first word of the block they send back.
constexpr int STATUS_CAMERA_WORD_OFFSET = 40;
// A word between the two runs of options that belongs to no option; clients
// send it back as they read it.
constexpr int STATUS_SPARE_WORD_OFFSET = 50;
constexpr int STATUS_PRESETS_OFFSET = 60;
constexpr int PRESET_RECORD_SIZE = 37;

// The settings block: what a settings message carries, status bytes 40..355.
constexpr int STATUS_SETTINGS_BLOCK_OFFSET = STATUS_CAMERA_WORD_OFFSET;
static_assert(STATUS_SETTINGS_BLOCK_OFFSET == SETTINGS_BLOCK_OFFSET + SETTINGS_TO_STATUS);
static_assert(STATUS_SETTINGS_BLOCK_OFFSET + SETTINGS_BLOCK_SIZE == REMOTE_STATUS_SIZE);

// RemoteStatus offset of each CameraOptions field, in the record's order
// (panSpeed, tiltSpeed, zoomSpeed, shutterSpeed, autoFocus, lightAdjust,
// autoWhiteBalance, wideConverter): two runs of four words either side of
// the spare word.
constexpr int OPTION_COUNT = 8;
inline constexpr int STATUS_OPTION_OFFSETS[OPTION_COUNT] = {42, 44, 46, 48, 52, 54, 56, 58};

inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putI16(uint8_t* p, int16_t v) {
    putU16(p, static_cast<uint16_t>(v));
}
inline void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}
inline int16_t getI16(const uint8_t* p) {
    return static_cast<int16_t>(getU16(p));
}
inline uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The CaptureReplyHeader: type 14 at byte 5, the frame's length at 12. The
// server's camera-protocol connection sends it in front of the shared frame
// in one write, so that a frame goes out as it was captured, uncopied.
inline void putCaptureReplyHeader(uint8_t (&header)[CAPTURE_REPLY_HEADER_SIZE],
                                  uint32_t dataLength) {
    for (uint8_t& byte : header) byte = 0;
    header[CAPTURE_REPLY_TYPE_OFFSET] = MSG_CAPTURE;
    putU32(header + CAPTURE_REPLY_LENGTH_OFFSET, dataLength);
}

}  // namespace vz::wire
