/*
 * Sorts a benchmark's latencies and publishes their count, median and maximum as counters, with
 * the last two also divided by one packet's line time.
 */
#include "bench/common/latency_counters.h"

#include <algorithm>

namespace vz::bench {

void reportLatenciesOverPacket(benchmark::State& state, std::vector<double> latenciesMs,
                               double packetMs, const std::string& seenCounter) {
    std::sort(latenciesMs.begin(), latenciesMs.end());
    // Takes the upper middle of an even count: 20 values give index 10, the eleventh smallest.
    const double median = latenciesMs.empty() ? 0 : latenciesMs[latenciesMs.size() / 2];
    const double worst = latenciesMs.empty() ? 0 : latenciesMs.back();
    state.counters[seenCounter] = static_cast<double>(latenciesMs.size());
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = worst;
    state.counters["packet_ms"] = packetMs;
    state.counters["median_over_packet"] = median / packetMs;
    state.counters["max_over_packet"] = worst / packetMs;
}

}  // namespace vz::bench
