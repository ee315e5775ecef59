#include "vzcamd/pelco/pelco_keyboard_frames.h"

namespace vzcamd::pelco {

uint8_t frameChecksum(const Frame& f) {
    return static_cast<uint8_t>(f.address + f.command1 + f.command2 + f.data1 + f.data2);
}

std::optional<Frame> FrameDecoder::next() {
    for (;;) {
        const size_t sync = buffer_.find(static_cast<char>(SYNC));
        if (sync == std::string::npos) {
            counts_.garbageBytes += buffer_.size();
            buffer_.clear();
            return std::nullopt;
        }
        counts_.garbageBytes += sync;
        buffer_.erase(0, sync);
        if (buffer_.size() < FRAME_SIZE) return std::nullopt;
        const auto at = [this](size_t i) { return static_cast<uint8_t>(buffer_[i]); };
        const Frame frame{at(1), at(2), at(3), at(4), at(5)};
        if (frameChecksum(frame) != at(6)) {
            // The sync byte may have been noise, or a data byte of 0xFF seen
            // out of step: the frame is looked for again from the byte after.
            ++counts_.badChecksums;
            buffer_.erase(0, 1);
            continue;
        }
        buffer_.erase(0, FRAME_SIZE);
        ++counts_.frames;
        return frame;
    }
}

}  // namespace vzcamd::pelco
