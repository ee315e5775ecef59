#include "vzcamd/protocol_codec.h"

#include <cstring>

namespace vzcamd {

using namespace vz::wire;

namespace {

// Walks the options as an array of int16_t starting at panSpeed. The fields of CameraOptions must
// therefore stay OPTION_COUNT adjacent int16_t values, in the same order as STATUS_OPTION_OFFSETS;
// a field moved in the struct alone would go out at another option's offset.
void putOptions(uint8_t* status, const CameraOptions& options) {
    const int16_t* words = &options.panSpeed;
    for (int i = 0; i < OPTION_COUNT; ++i) putI16(status + STATUS_OPTION_OFFSETS[i], words[i]);
}

// The inverse of putOptions, bound to the same field order. Values are taken as sent, with no
// range check here.
CameraOptions getOptions(const uint8_t* status) {
    CameraOptions options{};
    int16_t* words = &options.panSpeed;
    for (int i = 0; i < OPTION_COUNT; ++i) words[i] = getI16(status + STATUS_OPTION_OFFSETS[i]);
    return options;
}

DecodedRequest malformed(std::string problem) {
    DecodedRequest request;
    request.kind = RequestKind::malformed;
    request.problem = std::move(problem);
    return request;
}

// Demands the exact length, so a longer payload is refused just like a shorter one. On a mismatch
// out is replaced by the malformed request, ready for the caller to return; on a match it is left
// alone.
bool sizeIs(size_t length, int expected, const char* name, DecodedRequest& out) {
    if (length == static_cast<size_t>(expected)) return true;
    out = malformed(std::string(name) + " of " + std::to_string(length) + " bytes, expected " +
                    std::to_string(expected));
    return false;
}

}  // namespace

FrameState peekFrame(const uint8_t* data, size_t size, size_t& payloadLength) {
    if (size < 2) return FrameState::incomplete;
    const uint16_t length = getU16(data);
    // Judged from the two prefix bytes alone, so a bad length is reported at once instead of
    // waiting for a payload that may never come.
    if (length == 0 || length > MAX_PAYLOAD) return FrameState::badLength;
    // A prefix of 16 needs 18 bytes in the buffer; with 17 the frame is still incomplete. Bytes
    // beyond the frame are not looked at, and payloadLength is written only for a complete one.
    if (size < static_cast<size_t>(length) + 2) return FrameState::incomplete;
    payloadLength = length;
    return FrameState::complete;
}

DecodedRequest decodeRequest(const uint8_t* payload, size_t length) {
    DecodedRequest out;
    const uint8_t msgClass = payload[HEADER_CLASS_OFFSET];
    if (msgClass == CLASS_HELLO) {
        if (!sizeIs(length, HELLO_PAYLOAD, "hello", out)) return out;
        const char* text = reinterpret_cast<const char*>(payload + HELLO_TEXT_OFFSET);
        out.kind = RequestKind::hello;
        // The text may fill its whole field without a NUL, so the search for the end is bounded by
        // the field size.
        out.helloText.assign(text, strnlen(text, HELLO_TEXT_SIZE));
        return out;
    }
    if (msgClass != CLASS_REQUEST) {
        return malformed("unknown message class " + std::to_string(msgClass));
    }
    // Has to come before the type byte is read from the header.
    if (length < static_cast<size_t>(REQUEST_HEADER_SIZE)) {
        return malformed("request of " + std::to_string(length) +
                         " bytes, shorter than its header");
    }
    const uint8_t msgType = payload[HEADER_TYPE_OFFSET];
    switch (msgType) {
        case MSG_COMMAND:
            if (!sizeIs(length, COMMAND_PAYLOAD, "command", out)) return out;
            out.kind = RequestKind::command;
            // The code is not checked here: handleCommand ignores an unknown one and keeps the
            // session, whereas an unknown message type ends it.
            out.command.code = payload[COMMAND_CODE_OFFSET];
            out.command.param1 = getI16(payload + COMMAND_PARAM1_OFFSET);
            out.command.param2 = getI16(payload + COMMAND_PARAM2_OFFSET);
            out.command.param3 = getI16(payload + COMMAND_PARAM3_OFFSET);
            return out;
        case MSG_SETTINGS: {
            if (!sizeIs(length, SETTINGS_PAYLOAD, "settings", out)) return out;
            out.kind = RequestKind::settings;
            out.settings.mark = getU16(payload + SETTINGS_MARK_OFFSET);
            // The block is laid out as the status from its settings block on;
            // address it as a status so the offsets are the status's own.
            const uint8_t* status = payload + SETTINGS_BLOCK_OFFSET - STATUS_SETTINGS_BLOCK_OFFSET;
            // Only offsets from the settings block on may be read through status; the fields a
            // real status has before that block are not in this payload.
            out.settings.options = getOptions(status);
            std::memcpy(out.settings.presets, status + STATUS_PRESETS_OFFSET,
                        sizeof out.settings.presets);
            return out;
        }
        case MSG_CAPTURE:
            if (!sizeIs(length, CAPTURE_PAYLOAD, "capture request", out)) return out;
            out.kind = RequestKind::capture;
            out.format.sizeIndex = getI16(payload + CAPTURE_FORMAT_OFFSET);
            out.format.depthIndex = getI16(payload + CAPTURE_FORMAT_OFFSET + 2);
            out.format.serverParam1 = getI16(payload + CAPTURE_FORMAT_OFFSET + 4);
            out.format.serverParam2 = getI16(payload + CAPTURE_FORMAT_OFFSET + 6);
            return out;
        default:
            return malformed("unknown message type " + std::to_string(msgType));
    }
}

// A missing link takes precedence, and the status word is then not consulted. The two flags are
// never returned together.
uint8_t cameraFlags(const CameraSnapshot& snapshot) {
    if (!snapshot.hasCameraLink) return FLAG_NO_CAMERA_LINK;
    if (snapshot.statusWord == CAMERA_STATUS_NO_ANSWER ||
        (snapshot.statusWord & CAMERA_STATUS_UNUSABLE) != 0) {
        return FLAG_CAMERA_UNUSABLE;
    }
    return 0;
}

void encodeStatusReply(const CameraSnapshot& snapshot, uint8_t statusFlags,
                       uint8_t (&reply)[STATUS_REPLY_SIZE]) {
    std::memset(reply, 0, sizeof reply);
    reply[STATUS_REPLY_TYPE_OFFSET] = MSG_STATUS;
    uint8_t* status = reply + STATUS_REPLY_STATUS_OFFSET;
    status[STATUS_FLAGS_OFFSET] = statusFlags;
    putI16(status + STATUS_PAN_OFFSET, snapshot.position.pan);
    putI16(status + STATUS_TILT_OFFSET, snapshot.position.tilt);
    putI16(status + STATUS_ZOOM_OFFSET, snapshot.position.zoom);
    putU16(status + STATUS_CAMERA_WORD_OFFSET, snapshot.statusWord);
    putOptions(status, snapshot.options);
    putU16(status + STATUS_SPARE_WORD_OFFSET, 0);
    // Presets are copied as they lie in memory, here and in decodeRequest, without the per-value
    // conversion the other fields get. The layout of CameraPreset is thus part of the wire format.
    std::memcpy(status + STATUS_PRESETS_OFFSET, snapshot.presets, sizeof snapshot.presets);
}

}  // namespace vzcamd
