// vzcamd's live video under load. Each figure stands beside a baseline from
// the same run: the server's CPU with fifty RTSP viewers against one viewer
// of the same stream (one encoder serves both, so the goal is <= 1.2x);
// snapshots per second over HTTP against capturing and compressing alone,
// in process; the server's CPU per extra MJPEG viewer against one viewer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_buffers.h"
#include "jpeg_encoder.h"
#include "local/service/camera_service.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using vz::test_support::ChildProcess;
using vz::test_support::Stream;
using namespace std::chrono_literals;

constexpr auto WARM_UP = 2s;
constexpr auto WINDOW = 4s;

struct CpuTimes {
    double user = 0;
    double system = 0;
};

// User and system CPU seconds the process has used; zero when /proc cannot
// be read.
CpuTimes cpuTimes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    CpuTimes times;
    if (!std::getline(in, text)) return times;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return times;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // utime and stime are the 12th and 13th fields after the name.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) times.user = std::stod(field) / tick;
        if (i == 13) times.system = std::stod(field) / tick;
    }
    return times;
}

// A port the system says is free now; the server binds it a moment later.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

// vzcamd on the simulated camera with its RTSP server on a free port.
struct VideoServer {
    vz::test_support::TempDir profileDir;
    ChildProcess child;
    uint16_t rtspPort = freePort();
    uint16_t httpPort = freePort();
    uint16_t port = 0;

    explicit VideoServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {vz::test_support::vzcamdPath(),
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--camera",
                                         "sim",
                                         "--log-level",
                                         "error",
                                         "--rtsp-listen",
                                         "127.0.0.1:" + std::to_string(rtspPort),
                                         "--http-listen",
                                         "127.0.0.1:" + std::to_string(httpPort)};
        argv.insert(argv.end(), extra.begin(), extra.end());

        child = ChildProcess::spawn(
            argv, {.environment = {{"VZCAM_PROFILE_DIR", profileDir.path().string()}},
                   .output = Stream::Pipe});
        port = vz::test_support::readListeningPort(child, 20s);
    }
    ~VideoServer() { child.terminate(5s); }
};

// gst-launch-1.0 with `viewers` rtspsrc branches on /live, half over TCP and
// half over UDP, depayloading into fakesinks until it is stopped.
ChildProcess rtspViewers(uint16_t port, int viewers) {
    std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
    for (int i = 0; i < viewers; ++i) {
        std::stringstream branch;
        branch << "rtspsrc location=rtsp://127.0.0.1:" << port
               << "/live protocols=" << (i % 2 ? "udp" : "tcp") << " ! rtph264depay ! fakesink";
        for (std::string word; branch >> word;) argv.push_back(word);
    }
    return ChildProcess::spawn(argv, {.output = Stream::Pipe, .errors = Stream::Pipe});
}

// The process's share of one core (percent, user and system) over the
// window, after a warm-up, while its clients run.
CpuTimes cpuShareOverWindow(pid_t pid) {
    std::this_thread::sleep_for(WARM_UP);
    const CpuTimes before = cpuTimes(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(WINDOW);
    const CpuTimes after = cpuTimes(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {100.0 * (after.user - before.user) / seconds,
            100.0 * (after.system - before.system) / seconds};
}

// The server's share of one core while the viewers watch.
CpuTimes serverCpuWith(int viewers) {
    VideoServer server;
    ChildProcess clients = rtspViewers(server.rtspPort, viewers);
    const CpuTimes share = cpuShareOverWindow(server.child.pid());
    clients.terminate(5s);
    return share;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

void BM_Rtsp50ViewersOver1(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        const CpuTimes one = serverCpuWith(1);
        const CpuTimes fifty = serverCpuWith(50);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["cpu_percent_1"] = one.user + one.system;
        state.counters["cpu_percent_50"] = fifty.user + fifty.system;
        state.counters["ratio_50_to_1"] = ratio(fifty.user + fifty.system, one.user + one.system);
        // On loopback the kernel charges the sender for delivering every
        // packet to its receiver as well; the user time is the server's own.
        state.counters["user_percent_1"] = one.user;
        state.counters["user_percent_50"] = fifty.user;
        state.counters["user_ratio_50_to_1"] = ratio(fifty.user, one.user);
    }
}
BENCHMARK(BM_Rtsp50ViewersOver1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A loopback connection whose every read waits at most five seconds.
int connectTo(uint16_t port) {
    const int fd = vz::test_support::connectLoopback(port);
    if (fd < 0) return -1;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// One GET on a kept-alive connection; the body's size, or -1 on a failure.
long getOnce(int fd, const std::string& path, std::string& buffer) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return -1;
    char chunk[65536];
    size_t headerEnd = std::string::npos;
    long length = -1;
    while (true) {
        if (headerEnd == std::string::npos) {
            headerEnd = buffer.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const size_t at = buffer.find("Content-Length: ");
                if (at == std::string::npos || at > headerEnd) return -1;
                length = std::atol(buffer.c_str() + at + 16);
            }
        }
        if (headerEnd != std::string::npos &&
            buffer.size() >= headerEnd + 4 + static_cast<size_t>(length)) {
            buffer.erase(0, headerEnd + 4 + static_cast<size_t>(length));
            return length;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return -1;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Snapshots one after another on one connection, as fast as they come.
void BM_SnapshotsPerSecond(benchmark::State& state) {
    for (auto _ : state) {
        VideoServer server;
        const int fd = connectTo(server.httpPort);
        std::string buffer;
        getOnce(fd, "/snapshot.jpg", buffer);  // warm-up
        long done = 0;
        long failures = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < WINDOW) {
            if (getOnce(fd, "/snapshot.jpg", buffer) > 0) {
                ++done;
            } else {
                ++failures;
                break;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ::close(fd);
        state.SetIterationTime(seconds);
        state.counters["snapshots_per_s"] = static_cast<double>(done) / seconds;
        state.counters["failures"] = static_cast<double>(failures);
    }
}
BENCHMARK(BM_SnapshotsPerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same work without the server: the simulated scene captured at
// 640x480x24 and compressed with the server's own encoder, in process.
void BM_CaptureAndJpegAlone(benchmark::State& state) {
    ::setenv("VZCAM_VIDEO", "sim", 1);
    vz::service::LocalCamera camera;
    const int16_t opened = camera.openVideoOnly();
    CaptureFormat format{};
    format.sizeIndex = VZ_FRAME_SIZE_COUNT - 1;
    format.depthIndex = 2;
    auto pixels = std::make_shared<vzcamd::FrameBuffer>();
    pixels->capacity = pixels->size =
        static_cast<size_t>(vz::service::LocalCamera::frameBytes(format));
    pixels->bytes = std::make_unique<uint8_t[]>(pixels->size);
    vzcamd::video::VideoFrame frame;
    frame.pixels = pixels;
    frame.width = VZ_FRAME_WIDTH(format.sizeIndex);
    frame.height = VZ_FRAME_HEIGHT(format.sizeIndex);
    vzcamd::video::JpegEncoder encoder;
    std::vector<uint8_t> jpeg;
    for (auto _ : state) {
        long done = 0;
        const auto start = Clock::now();
        while (opened == VZERR_OK && Clock::now() - start < WINDOW) {
            if (camera.capture(format, pixels->data()) != VZERR_OK) break;
            encoder.encode(frame, 80, jpeg);
            ++done;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["snapshots_per_s"] = static_cast<double>(done) / seconds;
        state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
    }
    camera.release();
}
BENCHMARK(BM_CaptureAndJpegAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Viewers of /stream.mjpeg that read everything, each on a thread.
struct MjpegReaders {
    std::atomic<bool> stop{false};
    std::atomic<long> bytes{0};
    std::vector<std::thread> threads;

    MjpegReaders(uint16_t port, int viewers) {
        for (int i = 0; i < viewers; ++i) {
            threads.emplace_back([this, port] {
                const int fd = connectTo(port);
                if (fd < 0) return;
                const std::string request = "GET /stream.mjpeg HTTP/1.1\r\nHost: bench\r\n\r\n";
                (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                char chunk[65536];
                while (!stop) {
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    bytes += n;
                }
                ::close(fd);
            });
        }
    }
    ~MjpegReaders() {
        stop = true;
        for (auto& t : threads) t.join();
    }
};

double serverCpuWithMjpegViewers(int viewers) {
    VideoServer server;
    MjpegReaders readers(server.httpPort, viewers);
    const CpuTimes share = cpuShareOverWindow(server.child.pid());
    return share.user + share.system;
}

void BM_MjpegCpuPerExtraViewer(benchmark::State& state) {
    constexpr int MORE = 10;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double one = serverCpuWithMjpegViewers(1);
        const double many = serverCpuWithMjpegViewers(1 + MORE);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["cpu_percent_1"] = one;
        state.counters["cpu_percent_11"] = many;
        state.counters["cpu_percent_per_extra"] = (many - one) / MORE;
        state.counters["extra_over_1"] = ratio((many - one) / MORE, one);
    }
}
BENCHMARK(BM_MjpegCpuPerExtraViewer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
