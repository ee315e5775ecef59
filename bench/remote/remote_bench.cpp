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

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"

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
// status query of a connection after a pause when asked to.
class LoopbackServer {
  public:
    explicit LoopbackServer(int silentMs = 0) : silentMs_(silentMs) {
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
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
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
    void serve(int fd) {
        uint8_t frame[512];
        bool firstQuery = true;
        while (readExactly(fd, frame, 2)) {
            const uint16_t length = static_cast<uint16_t>(frame[0] | (frame[1] << 8));
            if (length > 510 || !readExactly(fd, frame + 2, length)) break;
            const uint8_t type = length >= 10 ? frame[2 + 5] : 0;
            if (type == 11 && (frame[2 + 10] == 1 || frame[2 + 10] == 65)) {
                if (frame[2 + 10] == 65 && firstQuery && silentMs_ > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(silentMs_));
                }
                if (frame[2 + 10] == 65) firstQuery = false;
                if (!writeAll(fd, status_.data(), status_.size())) break;
            } else if (type == 14) {
                if (!writeAll(fd, capture_.data(), capture_.size())) break;
            }
        }
        ::close(fd);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    int silentMs_;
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

void BM_StatusRoundTrip(benchmark::State& state) {
    LoopbackServer server;
    int16_t handle = -1;
    if (VZOPEN(server.name().c_str(), "bench", 0, &handle) != VZERR_OK) {
        state.SkipWithError("open failed");
        return;
    }
    const int raw = rawConnect(server.port());
    Clock::duration vzTime{}, rawTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!rawStatusRoundTrip(raw)) state.SkipWithError("raw failed");
        auto t1 = Clock::now();
        CameraPosition position;
        if (VZGETCAMERAPOS(handle, &position) != VZERR_OK) state.SkipWithError("status failed");
        auto t2 = Clock::now();
        rawTime += t1 - t0;
        vzTime += t2 - t1;
        state.SetIterationTime(seconds(t2 - t1));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["vz_us"] = seconds(vzTime) / n * 1e6;
    state.counters["raw_us"] = seconds(rawTime) / n * 1e6;
    state.counters["vz_over_raw"] = seconds(vzTime) / seconds(rawTime);
    ::close(raw);
    VZCLOSE(handle);
}
BENCHMARK(BM_StatusRoundTrip)->UseManualTime()->MinTime(2.0);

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

// Context switches (voluntary and not) of the calling thread so far: each is
// a wake-up.
long threadWakeups() {
    std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/status");
    std::string key;
    long total = 0;
    while (in >> key) {
        if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
            long n = 0;
            in >> n;
            total += n;
        }
    }
    return total;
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
        long w0 = threadWakeups();
        auto t0 = Clock::now();
        CameraPosition position;
        VZGETCAMERAPOS(handle, &position);
        const double waited = seconds(Clock::now() - t0);
        vz.add(threadCpuSeconds() - c0, waited, threadWakeups() - w0);
        VZCLOSE(handle);

        LoopbackServer rawServer(SILENT_MS);
        const int rawFd = rawConnect(rawServer.port());
        c0 = threadCpuSeconds();
        w0 = threadWakeups();
        t0 = Clock::now();
        rawStatusRoundTrip(rawFd);
        raw.add(threadCpuSeconds() - c0, seconds(Clock::now() - t0), threadWakeups() - w0);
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
