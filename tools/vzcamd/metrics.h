// The server's counters, in one place: each is an atomic bumped where its
// event happens, on whichever thread that is (the event loop, the camera
// threads, RTSP's), without a lock, and read only by GET /metrics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vzcamd {

struct Metrics {
    // Gauges: held now, up at an opening and down at its end.
    std::atomic<int64_t> protocolClients{0};
    std::atomic<int64_t> httpConnections{0};
    std::atomic<int64_t> rtspClients{0};
    std::atomic<int64_t> mjpegViewers{0};
    std::atomic<int64_t> pageEventStreams{0};
    // Counters: only ever up.
    std::atomic<uint64_t> framesCaptured{0};
    std::atomic<uint64_t> framesSentProtocol{0};
    std::atomic<uint64_t> framesSentMjpeg{0};
    std::atomic<uint64_t> framesSentSnapshot{0};
    std::atomic<uint64_t> framesEncoded{0};
    std::atomic<uint64_t> encoderMicroseconds{0};
    std::atomic<uint64_t> cameraExchanges{0};
    std::atomic<uint64_t> cameraLinkErrors{0};
    std::atomic<uint64_t> cameraReopens{0};
    std::atomic<uint64_t> moves{0};
    std::atomic<uint64_t> signInsRefused{0};
    std::atomic<uint64_t> eventsSent{0};
};

// The one registry of the process.
Metrics& metrics();

// Counts need no order with anything else: relaxed is enough.
inline void countUp(std::atomic<uint64_t>& counter, uint64_t by = 1) {
    counter.fetch_add(by, std::memory_order_relaxed);
}
inline void gaugeUp(std::atomic<int64_t>& gauge) {
    gauge.fetch_add(1, std::memory_order_relaxed);
}
inline void gaugeDown(std::atomic<int64_t>& gauge) {
    gauge.fetch_sub(1, std::memory_order_relaxed);
}

// The registry in Prometheus' text exposition format, version 0.0.4.
std::string metricsText(const Metrics& values = metrics());
// Its Content-Type.
constexpr const char* METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace vzcamd
