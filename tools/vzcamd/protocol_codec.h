// The server's side of the camera protocol: splitting the byte stream into
// length-prefixed frames, decoding request payloads, encoding replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "include/vzcam.h"
#include "protocol/wire_format.h"
#include "vzcamd/camera_snapshot.h"

namespace vzcamd {

enum class FrameState {
    incomplete,  // more bytes are needed
    complete,    // a whole frame is present
    badLength,   // the length prefix is 0 or above the largest payload
};

// Looks at the bytes at the start of the stream. On complete, payloadLength
// is the payload size (the frame has payloadLength + 2 bytes).
FrameState peekFrame(const uint8_t* data, size_t size, size_t& payloadLength);

enum class RequestKind { hello, command, settings, capture, malformed };

struct CommandRequest {
    uint8_t code = 0;
    int16_t param1 = 0, param2 = 0, param3 = 0;
};

struct SettingsRequest {
    uint16_t mark = 0;  // 1 from every client
    CameraOptions options{};
    CameraPreset presets[VZ_PRESET_COUNT]{};
};

struct DecodedRequest {
    RequestKind kind = RequestKind::malformed;
    std::string helloText;  // hello: the text up to its first NUL
    CommandRequest command;
    SettingsRequest settings;
    CaptureFormat format{};  // capture
    std::string problem;     // malformed: why
};

DecodedRequest decodeRequest(const uint8_t* payload, size_t length);

// The statusFlags bits that come from the camera: no link, unusable/silent.
uint8_t cameraFlags(const CameraSnapshot& snapshot);

// A whole StatusReply: type 12 at byte 5, the RemoteStatus from byte 12, every
// byte the client does not read set to 0.
void encodeStatusReply(const CameraSnapshot& snapshot, uint8_t statusFlags,
                       uint8_t (&reply)[vz::wire::STATUS_REPLY_SIZE]);

}  // namespace vzcamd
