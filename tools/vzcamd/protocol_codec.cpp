#include "protocol_codec.h"

#include <cstring>

namespace vzcamd {

using namespace vz::wire;

namespace {

// The command code of each control code, in control-code order.
constexpr uint8_t COMMAND_OF_CONTROL[16] = {
    RCODE_RESET,     RCODE_HOME,     RCODE_PANRIGHT,  RCODE_PANLEFT,
    RCODE_TILTUP,    RCODE_TILTDOWN, RCODE_STOP,      RCODE_ZOOMWIDE,
    RCODE_ZOOMTELE,  RCODE_ZOOMSTOP, RCODE_FOCUSAUTO, RCODE_FOCUSMANUAL,
    RCODE_FOCUSNEAR, RCODE_FOCUSFAR, RCODE_POWERON,   RCODE_POWEROFF,
};

// Options sit in two runs of four words, split by the status word at 50.
constexpr int OPTION_WORDS_PER_RUN = 4;

void putOptions(uint8_t* status, const CameraOptions& options) {
    const int16_t* words = &options.panSpeed;
    for (int i = 0; i < OPTION_WORDS_PER_RUN; ++i) {
        putI16(status + STATUS_OPTIONS_OFFSET + 2 * i, words[i]);
        putI16(status + STATUS_OPTIONS2_OFFSET + 2 * i, words[OPTION_WORDS_PER_RUN + i]);
    }
}

CameraOptions getOptions(const uint8_t* status) {
    CameraOptions options{};
    int16_t* words = &options.panSpeed;
    for (int i = 0; i < OPTION_WORDS_PER_RUN; ++i) {
        words[i] = getI16(status + STATUS_OPTIONS_OFFSET + 2 * i);
        words[OPTION_WORDS_PER_RUN + i] = getI16(status + STATUS_OPTIONS2_OFFSET + 2 * i);
    }
    return options;
}

DecodedRequest malformed(std::string problem) {
    DecodedRequest request;
    request.kind = RequestKind::malformed;
    request.problem = std::move(problem);
    return request;
}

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
    if (length == 0 || length > MAX_PAYLOAD) return FrameState::badLength;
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
        out.helloText.assign(text, strnlen(text, HELLO_TEXT_SIZE));
        return out;
    }
    if (msgClass != CLASS_REQUEST) {
        return malformed("unknown message class " + std::to_string(msgClass));
    }
    if (length < static_cast<size_t>(REQUEST_HEADER_SIZE)) {
        return malformed("request of " + std::to_string(length) +
                         " bytes, shorter than its header");
    }
    const uint8_t msgType = payload[HEADER_TYPE_OFFSET];
    switch (msgType) {
        case MSG_COMMAND:
            if (!sizeIs(length, COMMAND_PAYLOAD, "command", out)) return out;
            out.kind = RequestKind::command;
            out.command.code = payload[COMMAND_CODE_OFFSET];
            out.command.param1 = getI16(payload + COMMAND_PARAM1_OFFSET);
            out.command.param2 = getI16(payload + COMMAND_PARAM2_OFFSET);
            out.command.param3 = getI16(payload + COMMAND_PARAM3_OFFSET);
            return out;
        case MSG_SETTINGS: {
            if (!sizeIs(length, SETTINGS_PAYLOAD, "settings", out)) return out;
            out.kind = RequestKind::settings;
            out.settings.mark = getU16(payload + SETTINGS_MARK_OFFSET);
            // The block is laid out as the status from offset 40 on; address it
            // as a status so the offsets are the status's own.
            const uint8_t* status = payload + SETTINGS_BLOCK_OFFSET - STATUS_WORD40_OFFSET;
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

uint8_t cameraFlags(const CameraSnapshot& snapshot) {
    if (!snapshot.hasCameraLink) return RSTAT_NOCAMERA;
    if (snapshot.statusWord == CAMERA_STATUS_NO_ANSWER ||
        (snapshot.statusWord & CAMERA_STATUS_UNUSABLE) != 0) {
        return RSTAT_FLAG4;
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
    putU16(status + STATUS_WORD40_OFFSET, snapshot.statusWord);
    putOptions(status, snapshot.options);
    putU16(status + STATUS_WORD50_OFFSET, 0);
    std::memcpy(status + STATUS_PRESETS_OFFSET, snapshot.presets, sizeof snapshot.presets);
}

void encodeCaptureHeader(uint32_t dataLength, uint8_t (&header)[CAPTURE_REPLY_HEADER_SIZE]) {
    std::memset(header, 0, sizeof header);
    header[CAPTURE_REPLY_TYPE_OFFSET] = MSG_CAPTURE;
    putU32(header + CAPTURE_REPLY_LENGTH_OFFSET, dataLength);
}

int controlCodeForCommand(uint8_t commandCode) {
    for (int control = 0; control < 16; ++control) {
        if (COMMAND_OF_CONTROL[control] == commandCode) return control;
    }
    return -1;
}

}  // namespace vzcamd
