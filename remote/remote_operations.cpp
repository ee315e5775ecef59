// The exchanges of each remote operation: one or two requests on the
// handle's connection, with a status reply read between them where the
// operation needs the server's current values. remote/remote_calls.cpp runs
// each in the call's turn on the connection; they are reached only through
// remoteBackend, after the interface has tested the call's arguments.
#include <cstring>

#include "interface/frame_format.h"
#include "protocol/control_commands.h"
#include "protocol/wire_format.h"
#include "remote/remote_exchanges.h"
#include "remote/socket_binding.h"
#include "remote/transport.h"

namespace vz {

namespace {

using wire::getI16;
using wire::putI16;

using wire::OPTION_COUNT;
using wire::STATUS_OPTION_OFFSETS;

constexpr int16_t QUERY_SETTINGS = 1;
constexpr int16_t QUERY_POSITION = 0;

// The connection of an open handle, or -1 once the sockets library is gone
// (then nothing of it may be called).
int16_t connectionOf(const CameraSlot& slot) {
    return socketLibrary != 0 ? slot.socket : -1;
}

int16_t sendOnly(int16_t s, RemoteCommand command) {
    if (s < 0) return VZERR_SEND;
    return sendCommand(s, command) == 0 ? VZERR_SEND : VZERR_OK;
}

int16_t queryStatus(int16_t s, int16_t which, RemoteStatus& status) {
    if (s < 0) return VZERR_SEND;
    if (sendCommand(s, RemoteCommand{wire::RCODE_STATUS, which, 0, 0}) == 0) return VZERR_SEND;
    if (receiveStatus(s, status) == 0) return VZERR_RECEIVE;
    return VZERR_OK;
}

// A settings message carrying the whole settings block as just read.
void buildSettings(uint8_t* message, const RemoteStatus& status) {
    putRequestHeader(message, wire::MSG_SETTINGS);
    wire::putU16(message + wire::SETTINGS_MARK_OFFSET, 1);
    std::memcpy(message + wire::SETTINGS_BLOCK_OFFSET,
                status.bytes + wire::STATUS_SETTINGS_BLOCK_OFFSET, wire::SETTINGS_BLOCK_SIZE);
}

int16_t sendSettings(int16_t s, const uint8_t* message) {
    return sendFrame(s, message, wire::SETTINGS_PAYLOAD) == -1 ? VZERR_SEND : VZERR_OK;
}

void toOptionWords(const CameraOptions& o, int16_t* words) {
    const int16_t values[OPTION_COUNT] = {o.panSpeed,         o.tiltSpeed,    o.zoomSpeed,
                                          o.shutterSpeed,     o.autoFocus,    o.lightAdjust,
                                          o.autoWhiteBalance, o.wideConverter};
    std::memcpy(words, values, sizeof values);
}

// Read, change, write back: the settings block as the server just sent it,
// with edit's change written over it, goes back whole.
template <typename Edit>
int16_t rewriteSettings(const CameraSlot& slot, Edit edit) {
    const int16_t s = connectionOf(slot);
    RemoteStatus status;
    const int16_t result = queryStatus(s, QUERY_SETTINGS, status);
    if (result != VZERR_OK) return result;
    uint8_t message[wire::SETTINGS_PAYLOAD];
    buildSettings(message, status);
    edit(message);
    return sendSettings(s, message);
}

// Reads and drops count bytes, so that the next reply starts where it should.
bool discard(int16_t s, uint32_t count) {
    uint8_t sink[wire::CAPTURE_CHUNK];
    while (count > 0) {
        const auto request =
            static_cast<int16_t>(count < wire::CAPTURE_CHUNK ? count : wire::CAPTURE_CHUNK);
        const int16_t n = receiveBytes(s, sink, request);
        if (n <= 0) return false;
        count -= static_cast<uint32_t>(n);
    }
    return true;
}

}  // namespace

namespace exchanges {

int16_t remoteControl(CameraSlot& slot, int16_t controlCode) {
    if (slot.sessionError != 0) return slot.sessionError;
    const auto code = static_cast<uint16_t>(controlCode);
    if (code >= wire::CONTROL_CODE_COUNT) return VZERR_BADCOMMAND;
    return sendOnly(connectionOf(slot), RemoteCommand{wire::COMMAND_OF_CONTROL[code], 0, 0, 0});
}

int16_t remoteGetOptions(CameraSlot& slot, CameraOptions* options) {
    RemoteStatus status;
    const int16_t result = queryStatus(connectionOf(slot), QUERY_SETTINGS, status);
    if (result != VZERR_OK) return result;
    int16_t words[OPTION_COUNT];
    for (int i = 0; i < OPTION_COUNT; ++i)
        words[i] = getI16(status.bytes + STATUS_OPTION_OFFSETS[i]);
    *options = CameraOptions{words[0], words[1], words[2], words[3],
                             words[4], words[5], words[6], words[7]};
    return VZERR_OK;
}

int16_t remoteSetOptions(CameraSlot& slot, const CameraOptions* options) {
    return rewriteSettings(slot, [&](uint8_t* message) {
        int16_t words[OPTION_COUNT];
        toOptionWords(*options, words);
        for (int i = 0; i < OPTION_COUNT; ++i)
            putI16(message + STATUS_OPTION_OFFSETS[i] - wire::SETTINGS_TO_STATUS, words[i]);
    });
}

int16_t remoteGetPresets(CameraSlot& slot, CameraPreset* presets) {
    RemoteStatus status;
    const int16_t result = queryStatus(connectionOf(slot), QUERY_SETTINGS, status);
    if (result != VZERR_OK) return result;
    std::memcpy(presets, status.bytes + wire::STATUS_PRESETS_OFFSET,
                VZ_PRESET_COUNT * wire::PRESET_RECORD_SIZE);
    return VZERR_OK;
}

int16_t remoteSetPreset(CameraSlot& slot, const CameraPreset* preset, int16_t presetIndex) {
    return rewriteSettings(slot, [&](uint8_t* message) {
        std::memcpy(message + wire::STATUS_PRESETS_OFFSET - wire::SETTINGS_TO_STATUS +
                        wire::PRESET_RECORD_SIZE * presetIndex,
                    preset, wire::PRESET_RECORD_SIZE);
    });
}

int16_t remoteMovePreset(CameraSlot& slot, int16_t presetIndex) {
    return sendOnly(connectionOf(slot), RemoteCommand{wire::RCODE_MOVEPRESET, presetIndex, 0, 0});
}

int16_t remoteGetPosition(CameraSlot& slot, CameraPosition* position) {
    RemoteStatus status;
    const int16_t result = queryStatus(connectionOf(slot), QUERY_POSITION, status);
    if (result != VZERR_OK) return result;
    *position = CameraPosition{getI16(status.bytes + wire::STATUS_PAN_OFFSET),
                               getI16(status.bytes + wire::STATUS_TILT_OFFSET),
                               getI16(status.bytes + wire::STATUS_ZOOM_OFFSET)};
    return VZERR_OK;
}

int16_t remoteSetPosition(CameraSlot& slot, const CameraPosition* position) {
    return sendOnly(connectionOf(slot), RemoteCommand{wire::RCODE_SETPOSITION, position->pan,
                                                      position->tilt, position->zoom});
}

int16_t remoteLock(CameraSlot& slot, int16_t take) {
    const int16_t s = connectionOf(slot);
    const int16_t result = sendOnly(s, RemoteCommand{wire::RCODE_LOCK, int16_t(take != 0), 0, 0});
    if (result != VZERR_OK || take == 0) return result;
    RemoteStatus status;
    const int16_t query = queryStatus(s, QUERY_POSITION, status);
    if (query != VZERR_OK) return query;
    return (status.bytes[wire::STATUS_FLAGS_OFFSET] & wire::FLAG_LOCKED_BY_OTHER) ? VZERR_LOCKED
                                                                                  : VZERR_OK;
}

int16_t remoteCapture(CameraSlot& slot, const CaptureFormat* format, void* destination) {
    const int16_t s = connectionOf(slot);
    if (s < 0) return VZERR_SEND;
    uint8_t request[wire::CAPTURE_PAYLOAD];
    putRequestHeader(request, wire::MSG_CAPTURE);
    std::memcpy(request + wire::CAPTURE_FORMAT_OFFSET, format, sizeof *format);
    if (sendFrame(s, request, wire::CAPTURE_PAYLOAD) == -1) return VZERR_SEND;

    // The header is gathered whole: the network may split it anywhere.
    uint8_t header[wire::CAPTURE_REPLY_HEADER_SIZE];
    if (receiveBlock(s, header, wire::CAPTURE_REPLY_HEADER_SIZE) == 0) return VZERR_RECEIVE;
    const uint32_t dataLength = wire::getU32(header + wire::CAPTURE_REPLY_LENGTH_OFFSET);

    // Never more than one frame of the requested format goes to the caller;
    // an excess is read and dropped so the connection stays in step.
    const auto frameBytes = static_cast<uint32_t>(frameByteCount(*format));
    uint32_t remaining = dataLength < frameBytes ? dataLength : frameBytes;
    const uint32_t excess = dataLength - remaining;
    auto* position = static_cast<uint8_t*>(destination);
    while (remaining > 0) {
        const auto request =
            static_cast<int16_t>(remaining < wire::CAPTURE_CHUNK ? remaining : wire::CAPTURE_CHUNK);
        const int16_t n = receiveBytes(s, position, request);
        if (n <= 0) return VZERR_RECEIVE;
        position += n;
        remaining -= static_cast<uint32_t>(n);
    }
    if (excess > 0) {
        discard(s, excess);
        return VZERR_RECEIVE;
    }
    return VZERR_OK;
}

}  // namespace exchanges

}  // namespace vz
