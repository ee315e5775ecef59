// Remote handles against a loopback server that answers at once, each
// figure beside a raw loopback socket doing the same exchange in the same
// run: the status round trip (19 bytes out, 368 back), the largest frame
// (640 x 480 x 24 bits) in 1024-byte receives, and the CPU a call uses while
// it waits on a server that stays silent.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "tests/support/proc_readings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t STATUS_SIZE = 368;
constexpr size_t FRAME_BYTES = 640 * 480 * 3;

bool readExactly(int fd, uint8_t* into, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::recv(fd, into + got, count - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* from, size_t count) {
    size_t sent = 0;
    while (sent < count) {
        ssize_t n = ::send(fd, from + sent, count - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Answers every status command (start or status) with a status reply and
// every capture request with a header and a full frame; answers the first
// status query of a connection after a pause when asked to. Each connection
// has its own thread, or with oneThread all are served by one thread, so
// that exchanges on different connections meet the same scheduling.
class LoopbackServer {
  public:
    explicit LoopbackServer(int silentMs = 0, bool oneThread = false)
        : silentMs_(silentMs), oneThread_(oneThread) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        status_.assign(STATUS_SIZE, 0);
        status_[5] = 12;
        capture_.assign(16 + FRAME_BYTES, 0x33);
        const uint32_t n = FRAME_BYTES;
        std::memcpy(capture_.data() + 12, &n, 4);
        acceptor_ = std::thread([this] { oneThread_ ? serveAllLoop() : acceptLoop(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (const pollfd& p : shared_) ::close(p.fd);
        for (auto& t : workers_) t.join();
        ::close(listener_);
    }
    std::string name() const { return "127.0.0.1:" + std::to_string(port_); }
    uint16_t port() const { return port_; }

  private:
    void acceptLoop() {
        while (!stopping_) {
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            workers_.emplace_back([this, client] { serve(client); });
        }
    }
    // One request read and answered; false when the connection is done.
    bool serveOne(int fd, bool& firstQuery) {
        uint8_t frame[512];
        if (!readExactly(fd, frame, 2)) return false;
        const uint16_t length = static_cast<uint16_t>(frame[0] | (frame[1] << 8));
        if (length > 510 || !readExactly(fd, frame + 2, length)) return false;
        const uint8_t type = length >= 10 ? frame[2 + 5] : 0;
        if (type == 11 && (frame[2 + 10] == 1 || frame[2 + 10] == 65)) {
            if (frame[2 + 10] == 65 && firstQuery && silentMs_ > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(silentMs_));
            }
            if (frame[2 + 10] == 65) firstQuery = false;
            return writeAll(fd, status_.data(), status_.size());
        }
        if (type == 14) return writeAll(fd, capture_.data(), capture_.size());
        return true;
    }
    void serve(int fd) {
        bool firstQuery = true;
        while (serveOne(fd, firstQuery)) {
        }
        ::close(fd);
    }
    // The listener and every connection in one poll loop. The clients
    // alternate their exchanges, so a request read whole as soon as its
    // connection is readable never holds up another.
    void serveAllLoop() {
        shared_.push_back({listener_, POLLIN, 0});
        std::vector<bool> firstQuery(1, true);
        while (!stopping_) {
            if (::poll(shared_.data(), shared_.size(), 100) < 0) return;
            if (shared_[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            if (shared_[0].revents & POLLIN) {
                int client = ::accept(listener_, nullptr, nullptr);
                if (client < 0) return;
                shared_.push_back({client, POLLIN, 0});
                firstQuery.push_back(true);
            }
            for (size_t i = 1; i < shared_.size(); ++i) {
                if (shared_[i].fd < 0 || shared_[i].revents == 0) continue;
                bool first = firstQuery[i];
                const bool more = serveOne(shared_[i].fd, first);
                firstQuery[i] = first;
                if (!more) {
                    ::close(shared_[i].fd);
                    shared_[i].fd = -1;  // poll skips negative descriptors
                }
            }
        }
        shared_.erase(shared_.begin());  // the listener is closed by the destructor
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    int silentMs_;
    bool oneThread_;
    std::vector<pollfd> shared_;  // oneThread: the listener, then each connection
    std::atomic<bool> stopping_{false};
    std::vector<uint8_t> status_, capture_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

int rawConnect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

const uint8_t statusCommand[19] = {17, 0, 3, 0, 0, 0, 0, 11, 0, 0, 0, 0, 65, 0, 0, 0, 0, 0, 0};
const uint8_t captureRequest[20] = {18, 0, 3, 0, 0, 0, 0, 14, 0, 0, 0, 0, 15, 0, 2, 0, 0, 0, 0, 0};

bool rawStatusRoundTrip(int fd) {
    uint8_t reply[STATUS_SIZE];
    return writeAll(fd, statusCommand, sizeof statusCommand) && readExactly(fd, reply, STATUS_SIZE);
}

bool rawFrameTransfer(int fd, uint8_t* destination) {
    uint8_t header[16];
    if (!writeAll(fd, captureRequest, sizeof captureRequest) || !readExactly(fd, header, 16))
        return false;
    size_t got = 0;
    while (got < FRAME_BYTES) {
        const size_t want = std::min<size_t>(1024, FRAME_BYTES - got);
        ssize_t n = ::recv(fd, destination + got, want, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// One server thread serves both the library's connection and the raw one,
// and the client alternates them call by call (which goes first changes each
// time), so both see the same placement of threads. Each benchmark
// iteration is one round of ROUND_CALLS pairs; a round's figure is the
// median call of each kind, so that one preempted call does not decide it,
// and its ratio is library over raw. Reported: the median and the minimum
// over rounds.
void BM_StatusRoundTrip(benchmark::State& state) {
    constexpr int ROUND_CALLS = 200;
    LoopbackServer server(0, true);
    int16_t handle = -1;
    if (VZOPEN(server.name().c_str(), "bench", 0, &handle) != VZERR_OK) {
        state.SkipWithError("open failed");
        return;
    }
    const int raw = rawConnect(server.port());
    std::vector<double> ratios, vzUs, rawUs;
    std::vector<double> vzCalls(ROUND_CALLS), rawCalls(ROUND_CALLS);
    for (auto _ : state) {
        for (int i = 0; i < ROUND_CALLS; ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool libraryNow = (turn == 0) == (i % 2 == 0);
                const auto t0 = Clock::now();
                CameraPosition position;
                const bool ok = libraryNow ? VZGETCAMERAPOS(handle, &position) == VZERR_OK
                                           : rawStatusRoundTrip(raw);
                (libraryNow ? vzCalls : rawCalls)[i] = seconds(Clock::now() - t0) * 1e6;
                if (!ok) state.SkipWithError(libraryNow ? "status failed" : "raw failed");
            }
        }
        const double vz = median(vzCalls), rawMedian = median(rawCalls);
        state.SetIterationTime(vz / 1e6);
        ratios.push_back(vz / rawMedian);
        vzUs.push_back(vz);
        rawUs.push_back(rawMedian);
    }
    state.counters["rounds"] = static_cast<double>(ratios.size());
    state.counters["vz_over_raw"] = median(ratios);
    state.counters["vz_over_raw_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["vz_over_raw_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["vz_us"] = median(vzUs);
    state.counters["raw_us"] = median(rawUs);
    state.counters["vz_us_min"] = *std::min_element(vzUs.begin(), vzUs.end());
    state.counters["raw_us_min"] = *std::min_element(rawUs.begin(), rawUs.end());
    ::close(raw);
    VZCLOSE(handle);
}
BENCHMARK(BM_StatusRoundTrip)->UseManualTime()->Iterations(25);

void BM_FrameTransfer(benchmark::State& state) {
    LoopbackServer server;
    int16_t handle = -1;
    if (VZOPEN(server.name().c_str(), "bench", 0, &handle) != VZERR_OK) {
        state.SkipWithError("open failed");
        return;
    }
    const int raw = rawConnect(server.port());
    std::vector<uint8_t> buffer(FRAME_BYTES);
    const CaptureFormat format{15, 2, 0, 0};
    Clock::duration vzTime{}, rawTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (VZCAPTUREVIDEO(handle, &format, buffer.data()) != VZERR_OK)
            state.SkipWithError("capture failed");
        auto t1 = Clock::now();
        if (!rawFrameTransfer(raw, buffer.data())) state.SkipWithError("raw failed");
        auto t2 = Clock::now();
        vzTime += t1 - t0;
        rawTime += t2 - t1;
        state.SetIterationTime(seconds(t1 - t0));
    }
    const double bytes = static_cast<double>(state.iterations()) * FRAME_BYTES;
    state.counters["vz_MBps"] = bytes / seconds(vzTime) / 1e6;
    state.counters["raw_MBps"] = bytes / seconds(rawTime) / 1e6;
    state.counters["vz_over_raw"] = seconds(rawTime) / seconds(vzTime);  // throughput ratio
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    ::close(raw);
    VZCLOSE(handle);
}
BENCHMARK(BM_FrameTransfer)->UseManualTime()->MinTime(2.0);

double threadCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What one wait cost the waiting thread.
struct WaitCost {
    double cpu = 0, wall = 0, wakeups = 0;
    void add(double cpuSeconds, double wallSeconds, long wakeupCount) {
        cpu += cpuSeconds;
        wall += wallSeconds;
        wakeups += static_cast<double>(wakeupCount);
    }
};

// One call waits 1 s for the first answer; a raw blocking receive waits the
// same second on the same kind of server. Beside the CPU, the waiting
// thread's wake-ups per second, and how long after the second each got its
// answer.
void BM_SilentServerWait(benchmark::State& state) {
    constexpr int SILENT_MS = 1000;
    WaitCost vz, raw;
    for (auto _ : state) {
        LoopbackServer server(SILENT_MS);
        int16_t handle = -1;
        if (VZOPEN(server.name().c_str(), "bench", 0, &handle) != VZERR_OK) {
            state.SkipWithError("open failed");
            return;
        }
        double c0 = threadCpuSeconds();
        long w0 = vz::test_support::threadContextSwitches();
        auto t0 = Clock::now();
        CameraPosition position;
        VZGETCAMERAPOS(handle, &position);
        const double waited = seconds(Clock::now() - t0);
        vz.add(threadCpuSeconds() - c0, waited, vz::test_support::threadContextSwitches() - w0);
        VZCLOSE(handle);

        LoopbackServer rawServer(SILENT_MS);
        const int rawFd = rawConnect(rawServer.port());
        c0 = threadCpuSeconds();
        w0 = vz::test_support::threadContextSwitches();
        t0 = Clock::now();
        rawStatusRoundTrip(rawFd);
        raw.add(threadCpuSeconds() - c0, seconds(Clock::now() - t0),
                vz::test_support::threadContextSwitches() - w0);
        ::close(rawFd);
        state.SetIterationTime(waited);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["vz_cpu_percent"] = 100 * vz.cpu / vz.wall;
    state.counters["raw_cpu_percent"] = 100 * raw.cpu / raw.wall;
    state.counters["vz_wakeups_per_s"] = vz.wakeups / vz.wall;
    state.counters["raw_wakeups_per_s"] = raw.wakeups / raw.wall;
    state.counters["vz_wait_s"] = vz.wall / n;
    state.counters["vz_late_ms"] = (vz.wall / n - SILENT_MS / 1e3) * 1e3;
    state.counters["raw_late_ms"] = (raw.wall / n - SILENT_MS / 1e3) * 1e3;
}
BENCHMARK(BM_SilentServerWait)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
