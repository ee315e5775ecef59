// What passed on a simulated head's line, packet by packet and in order:
// what the host sent (stamped when the head read it) and what the head
// answered (stamped when it wrote it). Tests read the order of packets
// from it; benchmarks the line's busy time and when a packet arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vz::sim {

struct TranscriptEntry {
    std::chrono::steady_clock::time_point at;
    bool fromHost = true;
    std::string bytes;
};

class HeadTranscript {
  public:
    void note(bool fromHost, std::string_view bytes);
    std::vector<TranscriptEntry> entries() const;
    size_t size() const;
    // The host's packets from entry `from` on.
    std::vector<TranscriptEntry> hostPacketsFrom(size_t from) const;

  private:
    mutable std::mutex mutex_;
    std::vector<TranscriptEntry> entries_;
};

// The time bytes take on a serial line at that speed, 10 bits each (8N1).
std::chrono::microseconds lineTime(size_t bytes, int baud);

}  // namespace vz::sim
