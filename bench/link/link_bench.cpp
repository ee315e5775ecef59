// The camera link's budget under vzcamd, on a simulated VISCA head at 9600
// baud on a pseudo-terminal (each reply waits the line time of its bytes and
// the packet's), read from the head's transcript:
//   - the link's busy fraction with no client, and with 10 library clients
//     asking for the position without pause, beside the fraction that one
//     reading every 50 ms (the server's poll before it was budgeted) would
//     take;
//   - the time from a stop given to vzcamd (VZCONTROL on a remote handle) to
//     the stop's first byte at the head, beside the line time of one
//     packet exchange (a pan-tilt inquiry and its reply) at that speed.
//   - the time from an absolute move given to the camera service to its
//     first step at the head, sent at once (setPositionNow, vzcamd's moves)
//     beside the C interface's path (setPosition: the same local form that
//     VZSETCAMERAPOS reaches, sent on the motion timer's first tick), the
//     two alternated on one head in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/latency_counters.h"
#include "devices/visca_packets.h"
#include "include/vzcam.h"
#include "local/service/camera_service.h"
#include "platform/timer.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/head_packets.h"
#include "tests/support/pty_visca_head.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using vz::test_support::ChildProcess;
using vz::test_support::PtyViscaHead;
constexpr int BAUD = 9600;
constexpr int CLIENTS = 10;
constexpr auto WINDOW = std::chrono::seconds(4);

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// vzcamd reading the head, on a free loopback port.
class ServerOnHead {
  public:
    explicit ServerOnHead(const PtyViscaHead& head) {
        child_ =
            ChildProcess::spawn({vz::test_support::vzcamdPath(), "--listen", "127.0.0.1:0",
                                 "--camera", head.setting(), "--log-level", "error"},
                                {.environment = {{"VZCAM_PROFILE_DIR", profile_.path().string()}},
                                 .output = vz::test_support::Stream::Pipe});
        port_ = vz::test_support::readListeningPort(child_, std::chrono::seconds(20));
    }
    ~ServerOnHead() { child_.terminate(std::chrono::seconds(5)); }
    std::string name() const { return "127.0.0.1:" + std::to_string(port_); }
    bool started() const { return port_ != 0; }

  private:
    vz::test_support::TempDir profile_;
    ChildProcess child_;
    uint16_t port_ = 0;
};

// The line time of the packets each way in [from, to], over its length.
double busyFraction(const PtyViscaHead& head, Clock::time_point from, Clock::time_point to) {
    std::chrono::microseconds busy{0};
    for (const vz::sim::TranscriptEntry& e :
         const_cast<PtyViscaHead&>(head).transcript().entries()) {
        if (e.at >= from && e.at <= to) busy += vz::sim::lineTime(e.bytes.size(), BAUD);
    }
    return seconds(busy) / seconds(to - from);
}

// Clients that read the position without pause until stopped.
class Pollers {
  public:
    Pollers(const std::string& server, int count) {
        for (int i = 0; i < count; ++i) {
            int16_t h = -1;
            if (VZOPEN(server.c_str(), "poller", 0, &h) == VZERR_OK) handles_.push_back(h);
        }
        for (int16_t h : handles_) {
            threads_.emplace_back([this, h] {
                CameraPosition p{};
                while (!done_) {
                    if (VZGETCAMERAPOS(h, &p) == VZERR_OK) ++reads_;
                }
            });
        }
    }
    ~Pollers() {
        done_ = true;
        for (std::thread& t : threads_) t.join();
        for (int16_t h : handles_) VZCLOSE(h);
    }
    size_t connected() const { return handles_.size(); }
    long reads() const { return reads_; }

  private:
    std::vector<int16_t> handles_;
    std::vector<std::thread> threads_;
    std::atomic<bool> done_{false};
    std::atomic<long> reads_{0};
};

// One reading's link time: the line time of the window's packets, each
// way, over the readings in it.
double readingLinkMs(const PtyViscaHead& head, Clock::time_point from, Clock::time_point to,
                     double readings) {
    if (readings <= 0) return 0;
    return busyFraction(head, from, to) * seconds(to - from) * 1000 / readings;
}

void BM_LinkBusyUnderVzcamd(benchmark::State& state) {
    for (auto _ : state) {
        PtyViscaHead head;
        ServerOnHead server(head);
        if (!head.ready() || !server.started()) {
            state.SkipWithError("no head or no server");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto idleFrom = Clock::now();
        std::this_thread::sleep_for(WINDOW);
        const auto idleTo = Clock::now();
        const double idle = busyFraction(head, idleFrom, idleTo);

        Pollers pollers(server.name(), CLIENTS);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the spacing settles
        const long readsBefore = pollers.reads();
        const size_t entriesBefore = head.transcript().size();
        const auto polledFrom = Clock::now();
        std::this_thread::sleep_for(WINDOW);
        const auto polledTo = Clock::now();
        const double polled = busyFraction(head, polledFrom, polledTo);
        const size_t packets = head.transcript().hostPacketsFrom(entriesBefore).size();
        // The server's reading is five questions (status: two; positions:
        // three); each costs its own line time.
        const double readings = static_cast<double>(packets) / 5.0;
        const double readingMs = readingLinkMs(head, polledFrom, polledTo, readings);
        state.SetIterationTime(seconds(idleTo - idleFrom) + seconds(polledTo - polledFrom));
        state.counters["busy_idle"] = idle;
        state.counters["busy_10_clients"] = polled;
        state.counters["clients"] = static_cast<double>(pollers.connected());
        state.counters["client_reads_per_s"] =
            static_cast<double>(pollers.reads() - readsBefore) / seconds(polledTo - polledFrom);
        state.counters["readings_per_s"] = readings / seconds(polledTo - polledFrom);
        state.counters["reading_link_ms"] = readingMs;

        state.counters["busy_at_50ms_poll"] = std::min(1.0, readingMs / 50.0);
    }
}
BENCHMARK(BM_LinkBusyUnderVzcamd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Stops given to vzcamd while 10 clients keep it reading: from the call to
// the stop's packet at the head, over the line time of the exchange that
// may be on the wire (a pan-tilt inquiry and its reply, 16 bytes).
void BM_StopLatencyUnderVzcamd(benchmark::State& state) {
    constexpr int STOPS = 20;
    const std::string stop =
        vz::devices::visca::packet(1, vz::devices::visca::body::panTiltDrive(0x0C, 0x0A, 3, 3));
    for (auto _ : state) {
        PtyViscaHead head;
        ServerOnHead server(head);
        int16_t control = -1;
        if (!head.ready() || !server.started() ||
            VZOPEN(server.name().c_str(), "stopper", 0, &control) != VZERR_OK) {
            state.SkipWithError("no head, server or handle");
            return;
        }
        Pollers pollers(server.name(), CLIENTS);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<double> latenciesMs;
        const auto start = Clock::now();
        for (int i = 0; i < STOPS; ++i) {
            const size_t mark = head.transcript().size();
            const auto asked = Clock::now();
            VZCONTROL(control, VZCTRL_STOP);
            const auto reached = head.firstHostPacketAfter(
                mark, [&](const std::string& bytes) { return bytes == stop; },
                std::chrono::seconds(5));
            if (reached) latenciesMs.push_back(seconds(*reached - asked) * 1000);
            // Stops a varying time apart, so they fall at every point of a reading.
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + 13 * i % 70));
        }
        VZCLOSE(control);
        state.SetIterationTime(seconds(Clock::now() - start));
        vz::bench::reportLatenciesOverPacket(state, std::move(latenciesMs),
                                             seconds(vz::sim::lineTime(16, BAUD)) * 1000,
                                             "stops_seen");
    }
}
BENCHMARK(BM_StopLatencyUnderVzcamd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Absolute moves through the camera service, alternately sent at once and
// on the timer, each stopped after its first step; the head read at rest
// before each move, as vzcamd's camera thread reads it. At the head's usual
// 9600 baud and at 38400.
void BM_FirstStepThroughTheService(benchmark::State& state) {
    constexpr int ROUNDS = 10;
    const CameraPosition targets[] = {{1100, 450, 0}, {200, 100, 0}};
    const int baud = static_cast<int>(state.range(0));
    for (auto _ : state) {
        PtyViscaHead head(",baud=" + std::to_string(baud));
        vz::service::LocalCamera camera(
            vz::service::CameraConfig{head.setting(), "none", "FIRST.INI", "Head"});
        if (!head.ready() || camera.open() != VZERR_OK || !camera.holdsCamera()) {
            state.SkipWithError("no head or camera");
            return;
        }
        std::vector<double> nowMs, timerMs;
        const auto start = Clock::now();
        for (int i = 0; i < 2 * ROUNDS; ++i) {
            const bool now = i % 2 == 0;
            camera.read();
            const size_t mark = head.transcript().size();
            const auto asked = Clock::now();
            const CameraPosition& target = targets[(i / 2) % 2];
            if (now) {
                camera.setPositionNow(target);
            } else {
                camera.setPosition(target);
            }
            const auto reached = head.firstHostPacketAfter(mark, vz::test_support::viscaPacketMoves,
                                                           std::chrono::seconds(5));
            if (reached) (now ? nowMs : timerMs).push_back(seconds(*reached - asked) * 1000);
            camera.control(VZCTRL_STOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        camera.release();
        vz::platform::stopAllTimers();
        state.SetIterationTime(seconds(Clock::now() - start));
        const auto median = [](std::vector<double> v) {
            if (v.empty()) return 0.0;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double nowMedian = median(nowMs);
        const double timerMedian = median(timerMs);
        state.counters["now_ms"] = nowMedian;
        state.counters["timer_ms"] = timerMedian;
        state.counters["now_over_timer"] = timerMedian > 0 ? nowMedian / timerMedian : 0;
        state.counters["now_max_ms"] =
            nowMs.empty() ? 0 : *std::max_element(nowMs.begin(), nowMs.end());
        state.counters["moves_seen"] = static_cast<double>(nowMs.size() + timerMs.size());
        // The status read that comes first: a pan-tilt and a zoom inquiry
        // with their replies (16 and 12 bytes).
        state.counters["status_ms"] = seconds(vz::sim::lineTime(28, baud)) * 1000;
    }
}
BENCHMARK(BM_FirstStepThroughTheService)
    ->Arg(9600)
    ->Arg(38400)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
