/*
 * Keeps a time-stamped log behind one mutex, so packets can be noted on one thread while another
 * reads. Readers get copies, which later notes do not change. A size() taken before an action can
 * be given to hostPacketsFrom to get what the host sent after it.
 */
#include "sim/head_transcript.h"

namespace vz::sim {

namespace {

// Enough for minutes of a busy line; a head that runs longer stops noting.
constexpr size_t MAX_ENTRIES = 1'000'000;
constexpr long BITS_PER_BYTE = 10;

}  // namespace

void HeadTranscript::note(bool fromHost, std::string_view bytes) {
    // Taken before the lock, so that waiting for it does not shift the stamp.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() < MAX_ENTRIES) entries_.push_back({now, fromHost, std::string(bytes)});
}

std::vector<TranscriptEntry> HeadTranscript::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

size_t HeadTranscript::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::vector<TranscriptEntry> HeadTranscript::hostPacketsFrom(size_t from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TranscriptEntry> out;
    for (size_t i = from; i < entries_.size(); ++i) {
        if (entries_[i].fromHost) out.push_back(entries_[i]);
    }
    return out;
}

std::chrono::microseconds lineTime(size_t bytes, int baud) {
    if (baud <= 0) return std::chrono::microseconds{0};
    // Multiplies before dividing to keep precision: 16 bytes at 9600 baud give 160000000 / 9600 =
    // 16666 microseconds, rounded down.
    return std::chrono::microseconds(static_cast<long>(bytes) * BITS_PER_BYTE * 1000000L / baud);
}

}  // namespace vz::sim
