// A keyboard's Pelco-D frames out of the bytes of its line: FF, address,
// command 1, command 2, data 1, data 2, and the low byte of the sum of the
// five between. The line is shared with other cameras and may carry noise,
// so the reader finds its way back to a frame's start by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vzcamd::pelco {

constexpr uint8_t SYNC = 0xFF;
constexpr size_t FRAME_SIZE = 7;

struct Frame {
    uint8_t address = 0;
    uint8_t command1 = 0;
    uint8_t command2 = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

uint8_t frameChecksum(const Frame& frame);

struct DecodeCounts {
    uint64_t frames = 0;
    uint64_t badChecksums = 0;  // seven bytes from a sync byte whose sum failed
    uint64_t garbageBytes = 0;  // bytes before a sync byte, outside any frame
};

class FrameDecoder {
  public:
    void feed(const uint8_t* bytes, size_t size) {
        buffer_.append(reinterpret_cast<const char*>(bytes), size);
    }
    // The next whole frame, none until one has arrived.
    std::optional<Frame> next();
    // A line opened afresh: a frame begun on the old one never ends.
    void dropPartial() { buffer_.clear(); }
    const DecodeCounts& counts() const { return counts_; }

  private:
    std::string buffer_;
    DecodeCounts counts_;
};

}  // namespace vzcamd::pelco
