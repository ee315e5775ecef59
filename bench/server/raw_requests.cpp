/*
 * Builds complete request frames for clients that write to a socket without the library. Each
 * function starts from a zeroed frame made by requestFrame and sets only the fields that matter,
 * so the rest go out as zero.
 */
#include "bench/server/raw_requests.h"

#include "protocol/wire_format.h"

namespace vzcamd_bench {

namespace {

// 640 x 480 (size index 15) at 24 bits (depth index 2).
constexpr int16_t VGA_SIZE_INDEX = 15;
constexpr int16_t DEPTH_24_INDEX = 2;

// The length prefix does not count its own two bytes: a payload of 40 gives a 42-byte frame.
// payload must be at least 1 and fit in 16 bits.
std::vector<uint8_t> requestFrame(size_t payload, uint8_t messageClass) {
    std::vector<uint8_t> frame(2 + payload, 0);
    vz::wire::putU16(frame.data(), static_cast<uint16_t>(payload));
    frame[2] = messageClass;
    return frame;
}

}  // namespace

std::vector<uint8_t> helloRequest() {
    std::vector<uint8_t> frame = requestFrame(vz::wire::HELLO_PAYLOAD, vz::wire::CLASS_HELLO);
    frame[2 + 37] = 0x0A;
    return frame;
}

std::vector<uint8_t> statusRequest() {
    std::vector<uint8_t> frame = requestFrame(vz::wire::COMMAND_PAYLOAD, vz::wire::CLASS_REQUEST);
    // Offsets count from the payload, hence the 2.
    frame[2 + vz::wire::HEADER_TYPE_OFFSET] = vz::wire::MSG_COMMAND;
    frame[2 + vz::wire::COMMAND_CODE_OFFSET] = vz::wire::RCODE_STATUS;
    return frame;
}

std::vector<uint8_t> captureRequest() {
    std::vector<uint8_t> frame = requestFrame(vz::wire::CAPTURE_PAYLOAD, vz::wire::CLASS_REQUEST);
    frame[2 + vz::wire::HEADER_TYPE_OFFSET] = vz::wire::MSG_CAPTURE;
    vz::wire::putI16(frame.data() + 2 + vz::wire::CAPTURE_FORMAT_OFFSET, VGA_SIZE_INDEX);
    vz::wire::putI16(frame.data() + 2 + vz::wire::CAPTURE_FORMAT_OFFSET + 2, DEPTH_24_INDEX);
    return frame;
}

}  // namespace vzcamd_bench
