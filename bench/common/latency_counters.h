// A benchmark's latencies on the camera link as its counters, each beside
// the line time of one packet exchange measured for the same link.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace vz::bench {

// Sets `seenCounter` (how many latencies there are), median_ms, max_ms,
// packet_ms, median_over_packet and max_over_packet.
void reportLatenciesOverPacket(benchmark::State& state, std::vector<double> latenciesMs,
                               double packetMs, const std::string& seenCounter);

}  // namespace vz::bench
