// vzcamd's live video under load. Each figure stands beside a baseline from
// the same run: the server's CPU with fifty RTSP viewers against one viewer
// of the same stream (one encoder serves both, so the goal is <= 1.2x).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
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
                                         "127.0.0.1:" + std::to_string(rtspPort)};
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

// The server's share of one core (percent) while the viewers watch, after a
// warm-up.
CpuTimes serverCpuWith(int viewers) {
    VideoServer server;
    ChildProcess clients = rtspViewers(server.rtspPort, viewers);
    std::this_thread::sleep_for(WARM_UP);
    const CpuTimes before = cpuTimes(server.child.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(WINDOW);
    const CpuTimes after = cpuTimes(server.child.pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    clients.terminate(5s);
    return {100.0 * (after.user - before.user) / seconds,
            100.0 * (after.system - before.system) / seconds};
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

}  // namespace

BENCHMARK_MAIN();
