// vzcamd's live video under load. Each figure stands beside a baseline from
// the same run: the server's CPU with fifty RTSP viewers against one viewer
// of the same stream (one encoder serves both, so the goal is <= 1.2x);
// snapshots per second over HTTP against capturing and compressing alone,
// in process; the server's CPU per extra MJPEG viewer against one viewer;
// a camera's 1080p H.264 passed through to 1 and 50 viewers, beside the
// same stream encoded again and beside a bare gst-rtsp-server relaying it.
// the server's CPU re-encoding a 1280x720 30/s source for one RTSP viewer
// against a bare gst-launch-1.0 pipeline with the same encoder; its CPU and
// memory per WebRTC viewer against RTSP viewers of the same stream; and a
// press of the page's pad to the first changed picture in the page, over
// WebRTC against Motion JPEG on the same presses.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "local/service/camera_service.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/proc_readings.h"
#include "tests/support/temp_dir.h"
#include "vzcamd/frame_buffers.h"
#include "vzcamd/video/jpeg_encoder.h"
#include "vzcamd/video/rtsp_pipelines.h"

namespace {

using Clock = std::chrono::steady_clock;
using vz::test_support::ChildProcess;
using vz::test_support::Stream;
using namespace std::chrono_literals;

constexpr auto WARM_UP = 2s;
constexpr auto WINDOW = 4s;
// For the figures of one encoder's few percent of a core.
constexpr auto LONG_WINDOW = 6s;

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

// Seconds all the process's threads have run so far, as the scheduler
// counts them (nanoseconds, where /proc's user and system times count
// 10 ms ticks); a thread that ends takes its share with it.
double runSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double seconds = 0;
    for (const auto& [thread, switches] : vz::test_support::contextSwitchesByThread(pid)) {
        std::ifstream in(tasks + "/" + std::to_string(thread) + "/schedstat");
        double nanoseconds = 0;
        if (in >> nanoseconds) seconds += nanoseconds / 1e9;
    }
    return seconds;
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

// The vzcamd measured: BENCH_VZCAMD names another (an older build beside
// this one).
std::string vzcamdProgram() {
    const char* other = std::getenv("BENCH_VZCAMD");
    return other && *other ? other : vz::test_support::vzcamdPath();
}

// What stands in for the server (a bare pipeline as its baseline) runs on
// BENCH_SERVER_CPUS, the viewers on BENCH_CLIENT_CPUS (taskset lists), so
// that a viewer's decoding never takes the measured process's core.
std::vector<std::string> pinnedTo(const char* variable, std::vector<std::string> argv) {
    const char* cpus = std::getenv(variable);
    if (cpus && *cpus) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cpus});
    return argv;
}

std::vector<std::string> onServerCores(std::vector<std::string> argv) {
    return pinnedTo("BENCH_SERVER_CPUS", std::move(argv));
}

std::vector<std::string> onClientCores(std::vector<std::string> argv) {
    return pinnedTo("BENCH_CLIENT_CPUS", std::move(argv));
}

// vzcamd on the simulated camera with its RTSP server on a free port.
struct VideoServer {
    vz::test_support::TempDir profileDir;
    ChildProcess child;
    uint16_t rtspPort = freePort();
    uint16_t httpPort = freePort();
    uint16_t port = 0;

    explicit VideoServer(std::vector<std::string> extra = {},
                         vz::test_support::Environment environment = {}) {
        std::vector<std::string> argv = {vzcamdProgram(),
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
        argv = onServerCores(std::move(argv));

        environment.emplace_back("VZCAM_PROFILE_DIR", profileDir.path().string());
        child = ChildProcess::spawn(argv, {.environment = environment, .output = Stream::Pipe});
        port = vz::test_support::readListeningPort(child, 20s);
    }
    ~VideoServer() { child.terminate(5s); }
};

// BENCH_CLIENT_CPUS puts the clients (and the camera of the pass-through
// figures) on cores of their own, away from the server (a taskset list).
std::vector<std::string> clientLauncher() {
    const char* cpus = std::getenv("BENCH_CLIENT_CPUS");
    if (cpus && *cpus) return {"/usr/bin/taskset", "-c", cpus};
    return {};
}

// gst-launch-1.0 with `viewers` rtspsrc branches on /live, half over TCP and
// half over UDP, depayloading into fakesinks until it is stopped.
ChildProcess rtspViewers(uint16_t port, int viewers) {
    std::vector<std::string> argv = clientLauncher();
    argv.insert(argv.end(), {"gst-launch-1.0", "-q"});
    for (int i = 0; i < viewers; ++i) {
        std::stringstream branch;
        branch << "rtspsrc location=rtsp://127.0.0.1:" << port
               << "/live protocols=" << (i % 2 ? "udp" : "tcp") << " ! rtph264depay ! fakesink";
        for (std::string word; branch >> word;) argv.push_back(word);
    }
    return ChildProcess::spawn(onClientCores(argv),
                               {.output = Stream::Pipe, .errors = Stream::Pipe});
}

// Bytes the TCP connections from `port` have sent so far, as the kernel
// counts them (ss -ti); zero when ss cannot tell.
double tcpBytesSentFrom(uint16_t port) {
    const std::string command =
        "ss -tinH state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return 0;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    ::pclose(pipe);
    double total = 0;
    for (size_t at = text.find("bytes_sent:"); at != std::string::npos;
         at = text.find("bytes_sent:", at + 1)) {
        total += std::atof(text.c_str() + at + 11);
    }
    return total;
}

struct VideoRun {
    CpuTimes cpu;                     // percent of one core
    double streamBytesPerSecond = 0;  // to the first (TCP) viewer
};

// The process's share of one core (percent) over the window, after the
// warm-up has passed; `during` is called at both ends of the window.
template <typename Sample>
CpuTimes cpuOverWindow(pid_t pid, Sample&& during) {
    std::this_thread::sleep_for(WARM_UP);
    during();
    const CpuTimes before = cpuTimes(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(WINDOW);
    const CpuTimes after = cpuTimes(pid);
    during();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {100.0 * (after.user - before.user) / seconds,
            100.0 * (after.system - before.system) / seconds};
}

// The process's share of one core (percent) over a window of `window`
// after the warm-up, from the scheduler's run times: the figures of a few
// percent that a 10 ms tick would blur; `during` is called at both ends.
template <typename Sample>
double runShareOverWindow(pid_t pid, std::chrono::seconds window, Sample&& during) {
    std::this_thread::sleep_for(WARM_UP);
    during();
    const double before = runSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const double after = runSeconds(pid);
    during();
    return 100.0 * (after - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's share of one core (percent, user and system) over the
// window, after a warm-up, while its clients run.
CpuTimes cpuShareOverWindow(pid_t pid) {
    return cpuOverWindow(pid, [] {});
}

// The server's CPU while the viewers watch, and the stream's rate as sent
// to the first viewer over TCP (RTP in RTSP's interleave framing).
VideoRun serverCpuWith(int viewers) {
    VideoServer server;
    ChildProcess clients = rtspViewers(server.rtspPort, viewers);
    std::vector<double> sent;
    const auto start = Clock::now();
    VideoRun run;
    run.cpu = cpuOverWindow(server.child.pid(),
                            [&] { sent.push_back(tcpBytesSentFrom(server.rtspPort)); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start - WARM_UP).count();
    clients.terminate(5s);
    run.streamBytesPerSecond = viewers == 1 ? (sent[1] - sent[0]) / seconds : 0;
    return run;
}

// rtph264pay's packets are at most 1400 bytes; vzcamd sends 15 frames a
// second unless told otherwise.
constexpr long RTP_PACKET_BYTES = 1400;
constexpr long FRAMES_PER_SECOND = 15;
// x264enc's own default bitrate, for when ss cannot count the stream.
constexpr double DEFAULT_STREAM_BYTES_PER_SECOND = 2048.0 * 1000 / 8;

// The floor: the same stream to the same number of loopback receivers, by a
// loop that only sends.
CpuTimes rawFanoutCpuWith(int viewers, double bytesPerSecond) {
    ChildProcess fanout =
        ChildProcess::spawn({RTP_FANOUT_PATH, std::to_string(viewers),
                             std::to_string(static_cast<long>(bytesPerSecond)),
                             std::to_string(FRAMES_PER_SECOND), std::to_string(RTP_PACKET_BYTES)},
                            {.output = Stream::Pipe});
    if (!fanout.waitForLine("ready", 20s)) return {};
    const CpuTimes cpu = cpuShareOverWindow(fanout.pid());
    fanout.terminate(5s);
    return cpu;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

double total(const CpuTimes& cpu) {
    return cpu.user + cpu.system;
}

void BM_Rtsp50ViewersOver1(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        const VideoRun one = serverCpuWith(1);
        const VideoRun fifty = serverCpuWith(50);
        const double rate = one.streamBytesPerSecond > 0 ? one.streamBytesPerSecond
                                                         : DEFAULT_STREAM_BYTES_PER_SECOND;
        const CpuTimes rawOne = rawFanoutCpuWith(1, rate);
        const CpuTimes rawFifty = rawFanoutCpuWith(50, rate);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["cpu_percent_1"] = total(one.cpu);
        state.counters["cpu_percent_50"] = total(fifty.cpu);
        state.counters["ratio_50_to_1"] = ratio(total(fifty.cpu), total(one.cpu));
        // On loopback the kernel charges the sender for delivering every
        // packet to its receiver as well; the user time is the server's own.
        state.counters["user_percent_1"] = one.cpu.user;
        state.counters["user_percent_50"] = fifty.cpu.user;
        state.counters["user_ratio_50_to_1"] = ratio(fifty.cpu.user, one.cpu.user);
        state.counters["system_percent_1"] = one.cpu.system;
        state.counters["system_percent_50"] = fifty.cpu.system;
        // The floor: sending the same stream alone to as many receivers.
        state.counters["stream_kbit_per_s"] = rate * 8 / 1000;
        state.counters["raw_cpu_percent_1"] = total(rawOne);
        state.counters["raw_cpu_percent_50"] = total(rawFifty);
        state.counters["raw_ratio_50_to_1"] = ratio(total(rawFifty), total(rawOne));
        state.counters["raw_system_percent_50"] = rawFifty.system;
        // What fifty viewers add to vzcamd beyond what they add to the bare
        // sender, as a fraction of vzcamd's CPU for one viewer.
        const double extra = total(fifty.cpu) - total(one.cpu);
        const double rawExtra = total(rawFifty) - total(rawOne);
        state.counters["extra_beyond_floor_over_1"] = ratio(extra - rawExtra, total(one.cpu));
    }
}
BENCHMARK(BM_Rtsp50ViewersOver1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The camera: 1920x1080 H.264 (constrained baseline) at 15 frames a second
// from a bare gst-rtsp-server of its own, on the clients' cores. One slice
// a frame: x264's sliced threads give frames that openh264dec (the decoder
// where gstreamer1.0-libav is missing) cannot decode after RTP.
constexpr const char* CAMERA_LAUNCH =
    "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=1920,height=1080,"
    "framerate=15/1 ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=4000 "
    "key-int-max=30 threads=1 ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay0 "
    "pt=96 "
    "config-interval=-1 )";

ChildProcess bareRtspServer(uint16_t port, const std::string& path, const std::string& launch,
                            std::vector<std::string> launcher) {
    launcher.insert(launcher.end(), {BARE_RTSP_PATH, std::to_string(port), path, launch});
    ChildProcess child = ChildProcess::spawn(launcher, {.output = Stream::Pipe});
    child.waitForLine("ready", 20s);
    return child;
}

std::vector<std::string> serverLauncher() {
    const char* cpus = std::getenv("BENCH_SERVER_CPUS");
    if (cpus && *cpus) return {"/usr/bin/taskset", "-c", cpus};
    return {};
}

// The server's CPU (percent of one core) while `viewers` watch its /live.
CpuTimes watchedCpu(pid_t server, uint16_t port, int viewers) {
    ChildProcess clients = rtspViewers(port, viewers);
    const CpuTimes cpu = cpuShareOverWindow(server);
    clients.terminate(5s);
    return cpu;
}

void BM_RtspPassThrough1080p(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        const uint16_t cameraPort = freePort();
        ChildProcess camera = bareRtspServer(cameraPort, "/cam", CAMERA_LAUNCH, clientLauncher());
        const std::string relay =
            "rtspsrc location=rtsp://127.0.0.1:" + std::to_string(cameraPort) +
            "/cam latency=0 protocols=tcp ! rtph264depay";
        CpuTimes cpu[3][2];  // passed through, encoded again, bare; 1 and 50 viewers
        const int counts[2] = {1, 50};
        for (int v = 0; v < 2; ++v) {
            {
                VideoServer passed({}, {{"VZCAM_VIDEO", "gst:" + relay}});
                cpu[0][v] = watchedCpu(passed.child.pid(), passed.rtspPort, counts[v]);
            }
            {
                // A rate asked for takes encoding again, at the camera's size.
                VideoServer encoded({"--video-rate", "15"}, {{"VZCAM_VIDEO", "gst:" + relay}});
                cpu[1][v] = watchedCpu(encoded.child.pid(), encoded.rtspPort, counts[v]);
            }
            {
                const uint16_t port = freePort();
                ChildProcess bare = bareRtspServer(
                    port, "/live",
                    "( " + relay + " ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )",
                    serverLauncher());
                cpu[2][v] = watchedCpu(bare.pid(), port, counts[v]);
                bare.terminate(5s);
            }
        }
        camera.terminate(5s);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const char* names[3] = {"passed", "encoded", "bare"};
        for (int k = 0; k < 3; ++k) {
            for (int v = 0; v < 2; ++v) {
                state
                    .counters[std::string(names[k]) + "_cpu_percent_" + std::to_string(counts[v])] =
                    total(cpu[k][v]);
            }
        }
        for (int v = 0; v < 2; ++v) {
            const std::string n = std::to_string(counts[v]);
            state.counters["encoded_over_passed_" + n] = ratio(total(cpu[1][v]), total(cpu[0][v]));
            state.counters["passed_over_bare_" + n] = ratio(total(cpu[0][v]), total(cpu[2][v]));
        }
        state.counters["passed_ratio_50_to_1"] = ratio(total(cpu[0][1]), total(cpu[0][0]));
        state.counters["bare_ratio_50_to_1"] = ratio(total(cpu[2][1]), total(cpu[2][0]));
    }
}
BENCHMARK(BM_RtspPassThrough1080p)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// The size asked of the re-encoded stream, and its rate.
constexpr int HD_WIDTH = 1280, HD_HEIGHT = 720, HD_RATE = 30;

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Whether the measured vzcamd has the option (its --help names it).
bool vzcamdTakes(const std::string& option) {
    const auto help = vz::test_support::runToCompletion({vzcamdProgram(), "--help"}, {}, "", 10s);
    return help.out.find(option) != std::string::npos;
}

struct FrameSize {
    int width = 0;
    int height = 0;
};

// The picture's size as the viewer's parser reads it from the stream's
// sequence parameters (gst-launch -v prints the negotiated caps); zeros
// when none came within the limit.
FrameSize sizeSeenBy(ChildProcess& viewer) {
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
        const auto line = viewer.readLine(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (!line) break;
        const size_t width = line->find("width=(int)");
        const size_t height = line->find("height=(int)");
        if (line->find("h264parse") == std::string::npos || width == std::string::npos ||
            height == std::string::npos) {
            continue;
        }
        return {std::atoi(line->c_str() + width + 11), std::atoi(line->c_str() + height + 12)};
    }
    return {};
}

// One RTSP viewer over UDP, as a player takes the stream: depayloaded and
// parsed (the parser reports the picture's size).
ChildProcess rtspParsingViewer(uint16_t port) {
    return ChildProcess::spawn(
        onClientCores({"gst-launch-1.0", "-v", "rtspsrc",
                       "location=rtsp://127.0.0.1:" + std::to_string(port) + "/live",
                       "protocols=udp", "!", "rtph264depay", "!", "h264parse", "!", "fakesink"}),
        {.output = Stream::Pipe, .errors = Stream::Pipe});
}

// The bare pipeline: vzcamd's own /live description (its encoder and
// payloader settings, taken from the server's code) with its appsrc
// replaced by the test source in the same size and rate, converted to BGR
// first as vzcamd's capture delivers it, and sent by UDP to one receiver.
std::string barePipeline(const FrameSize& size, int rate, uint16_t port) {
    std::string launch = vzcamd::video::h264Launch({.framesPerSecond = rate});
    if (launch.size() < 4) return {};
    launch = launch.substr(2, launch.size() - 4);  // the bin's "( " and " )"
    const size_t afterSource = launch.find(" ! ");
    const size_t name = launch.find(" name=pay0");
    if (afterSource == std::string::npos || name == std::string::npos) return {};
    launch.erase(name, 10);
    return "videotestsrc is-live=true ! video/x-raw,width=" + std::to_string(size.width) +
           ",height=" + std::to_string(size.height) + ",framerate=" + std::to_string(rate) +
           "/1 ! videoconvert ! video/x-raw,format=BGR" + launch.substr(afterSource) +
           " ! udpsink host=127.0.0.1 port=" + std::to_string(port);
}

// vzcamd serving one RTSP viewer of a 1280x720 30/s test source, re-encoded,
// beside the bare gst-launch-1.0 pipeline that encodes and sends the same,
// taking turns round by round. A vzcamd without --video-size serves its own
// size; the size the viewer saw is reported, and the baseline is made at
// that size.
void BM_Rtsp720pReencodeOverBare(benchmark::State& state) {
    constexpr int ROUNDS = 3;
    gst_init(nullptr, nullptr);
    const bool sized = vzcamdTakes("--video-size");
    std::vector<std::string> options = {"--video-rate", std::to_string(HD_RATE)};
    if (sized) {
        options.insert(options.end(), {"--video-size",
                                       std::to_string(HD_WIDTH) + "x" + std::to_string(HD_HEIGHT)});
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        std::vector<double> served, bare, ratios;
        FrameSize size;
        for (int round = 0; round < ROUNDS; ++round) {
            {
                VideoServer server(options, {{"VZCAM_VIDEO", "gst:videotestsrc"}});
                ChildProcess viewer = rtspParsingViewer(server.rtspPort);
                size = sizeSeenBy(viewer);
                if (size.width == 0) break;
                served.push_back(runShareOverWindow(server.child.pid(), LONG_WINDOW, [] {}));
                viewer.terminate(5s);
            }
            const uint16_t port = freePort();
            ChildProcess receiver = ChildProcess::spawn(
                onClientCores({"gst-launch-1.0", "-q", "udpsrc", "port=" + std::to_string(port),
                               "caps=application/x-rtp,media=video,clock-rate=90000,"
                               "encoding-name=H264,payload=96",
                               "!", "rtph264depay", "!", "h264parse", "!", "fakesink"}),
                {.output = Stream::Pipe, .errors = Stream::Pipe});
            // gst-launch-1.0 takes a description word by word; none of these
            // words holds a space.
            std::vector<std::string> launch = {"gst-launch-1.0", "-q"};
            std::istringstream words(barePipeline(size, HD_RATE, port));
            for (std::string word; words >> word;) launch.push_back(word);
            ChildProcess pipeline = ChildProcess::spawn(
                onServerCores(launch), {.output = Stream::Pipe, .errors = Stream::Pipe});
            bare.push_back(runShareOverWindow(pipeline.pid(), LONG_WINDOW, [] {}));
            pipeline.terminate(5s);
            receiver.terminate(5s);
            ratios.push_back(ratio(served.back(), bare.back()));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["width"] = size.width;
        state.counters["height"] = size.height;
        state.counters["rate"] = HD_RATE;
        state.counters["asked_1280x720"] = sized ? 1 : 0;
        state.counters["rounds"] = static_cast<double>(ratios.size());
        state.counters["cpu_percent"] = median(served);
        state.counters["bare_cpu_percent"] = median(bare);
        state.counters["ratio_to_bare"] = median(ratios);
        if (!ratios.empty()) {
            state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
            state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        }
    }
}
BENCHMARK(BM_Rtsp720pReencodeOverBare)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

constexpr const char* NODE = "/usr/bin/node";

// The viewers' own frame counts over a window, to show that they kept up.
struct ViewersRun {
    double cpu = 0;  // percent of one core, from the threads' run times
    long residentKiB = 0;
    double framesPerViewerPerSecond = 0;
};

// RTSP viewers over UDP, as the WebRTC viewers are, each an rtspsrc
// branch of one gst-launch-1.0 that depayloads into a fakesink.
ChildProcess rtspUdpViewers(uint16_t port, int viewers) {
    std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
    for (int i = 0; i < viewers; ++i) {
        argv.insert(argv.end(),
                    {"rtspsrc", "location=rtsp://127.0.0.1:" + std::to_string(port) + "/live",
                     "protocols=udp", "!", "rtph264depay", "!", "fakesink"});
    }
    return ChildProcess::spawn(onClientCores(argv),
                               {.output = Stream::Pipe, .errors = Stream::Pipe});
}

// `viewers` WHEP viewers in one node process (clients/whep_viewers.mjs);
// ready once each has had its first frames.
ChildProcess whepViewers(uint16_t httpPort, int viewers, bool& ready) {
    ChildProcess child = ChildProcess::spawn(
        onClientCores({NODE, "--experimental-detect-module", WHEP_VIEWERS_PATH}),
        {.environment = {{"VZCAM_WHEP_URL",
                          "http://127.0.0.1:" + std::to_string(httpPort) + "/whep"},
                         {"VZCAM_VIEWERS", std::to_string(viewers)},
                         {"VZCAM_CLIENT_MODULES", CLIENT_MODULES_PATH}},
         .input = Stream::Pipe,
         .output = Stream::Pipe,
         .errors = Stream::Pipe});
    ready = child.waitForLine("ready", 60s);
    return child;
}

// Frames the node viewers have received so far, all viewers together.
long whepFramesSoFar(ChildProcess& viewers) {
    if (!viewers.write("count\n")) return 0;
    std::string seen;
    if (!viewers.waitForLine("frames ", 5s, &seen)) return 0;
    const size_t at = seen.rfind("frames ");
    return std::atol(seen.c_str() + at + 7);
}

// vzcamd's CPU and memory with one viewer, then with `more` viewers added
// beside it, on one server; `open(server, n)` starts n viewers and returns
// the clients with a counter of their frames (or nothing to count).
template <typename Open>
std::pair<ViewersRun, ViewersRun> oneThenMore(int more, Open&& open) {
    VideoServer server({"--webrtc-max-viewers", "64", "--webrtc-max-per-address", "64"});
    std::pair<ViewersRun, ViewersRun> runs;
    auto measure = [&](ViewersRun& run, auto& clients, int viewers) {
        std::vector<long> frames;
        const auto start = Clock::now();
        run.cpu = runShareOverWindow(server.child.pid(), WINDOW,
                                     [&] { frames.push_back(clients.countFrames()); });
        const double seconds =
            std::chrono::duration<double>(Clock::now() - start - WARM_UP).count();
        run.residentKiB = vz::test_support::residentKiB(server.child.pid());
        run.framesPerViewerPerSecond =
            frames.size() == 2 ? static_cast<double>(frames[1] - frames[0]) / seconds / viewers : 0;
    };
    auto first = open(server, 1);
    measure(runs.first, first, 1);
    auto others = open(server, more);
    // Both client processes' frames: the window's count is every viewer's.
    struct Both {
        decltype(first)& a;
        decltype(others)& b;
        long countFrames() { return a.countFrames() + b.countFrames(); }
    } both{first, others};
    measure(runs.second, both, 1 + more);
    return runs;
}

struct RtspClients {
    ChildProcess child;
    long countFrames() { return 0; }  // gst-launch-1.0 does not say
};

struct WhepClients {
    ChildProcess child;
    bool ready = false;
    long countFrames() { return whepFramesSoFar(child); }
};

// vzcamd's CPU and memory per WebRTC viewer (WHEP, werift in node) at 1 and
// 10 viewers, beside the same for RTSP viewers over UDP (gst-launch-1.0
// rtspsrc) in the same run, three rounds taking turns. Memory is the
// resident size's growth from 1 viewer to 10, per added viewer.
void BM_WebRtcViewersBesideRtsp(benchmark::State& state) {
    constexpr int ROUNDS = 3, MORE = 9;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::map<std::string, std::vector<double>> values;
        bool allReady = true;
        for (int round = 0; round < ROUNDS; ++round) {
            const auto rtsp = oneThenMore(MORE, [](VideoServer& server, int n) {
                return RtspClients{rtspUdpViewers(server.rtspPort, n)};
            });
            const auto webrtc = oneThenMore(MORE, [&](VideoServer& server, int n) {
                WhepClients clients;
                clients.child = whepViewers(server.httpPort, n, clients.ready);
                allReady = allReady && clients.ready;
                return clients;
            });
            for (const auto& [name, runs] :
                 {std::pair{"rtsp", rtsp}, std::pair{"webrtc", webrtc}}) {
                const std::string prefix = name;
                values[prefix + "_cpu_percent_1"].push_back(runs.first.cpu);
                values[prefix + "_cpu_percent_10"].push_back(runs.second.cpu);
                values[prefix + "_cpu_percent_per_viewer_10"].push_back(runs.second.cpu /
                                                                        (1 + MORE));
                values[prefix + "_cpu_percent_per_added"].push_back(
                    (runs.second.cpu - runs.first.cpu) / MORE);
                values[prefix + "_rss_KiB_1"].push_back(
                    static_cast<double>(runs.first.residentKiB));
                values[prefix + "_KiB_per_added"].push_back(
                    static_cast<double>(runs.second.residentKiB - runs.first.residentKiB) / MORE);
            }
            values["webrtc_frames_per_viewer_per_s_10"].push_back(
                webrtc.second.framesPerViewerPerSecond);
            values["ratio_1"].push_back(ratio(webrtc.first.cpu, rtsp.first.cpu));
            values["ratio_10"].push_back(ratio(webrtc.second.cpu, rtsp.second.cpu));
            values["ratio_per_added"].push_back(
                ratio(webrtc.second.cpu - webrtc.first.cpu, rtsp.second.cpu - rtsp.first.cpu));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (const auto& [name, list] : values) state.counters[name] = median(list);
        state.counters["rounds"] = ROUNDS;
        state.counters["viewers_started"] = allReady ? 1 : 0;
    }
}
BENCHMARK(BM_WebRtcViewersBesideRtsp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Glass to glass in the page: Chromium (playwright-core) logged in to
// vzcamd's page as an Operator presses the pad's arrows, left and right in
// turn, and times each press to the first changed picture it shows over
// WebRTC (the page's own live view) and over Motion JPEG (an <img> of
// /stream.mjpeg in the same page), the same press for both; the simulated
// camera's scene moves with the camera. Medians over the presses, in ms and
// in frame periods of the served rate.
void BM_GlassToGlassInThePage(benchmark::State& state) {
    constexpr int MOVES = 12, RATE = 15;
    for (auto _ : state) {
        const auto start = Clock::now();
        vz::test_support::TempDir files;
        const std::string users = (files.path() / "users").string();
        { std::ofstream(users) << "olga olga-bench-pass Operator\n"; }
        std::filesystem::permissions(
            users, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace);
        VideoServer server({"--users", users, "--video-rate", std::to_string(RATE)});
        const auto run = vz::test_support::runToCompletion(
            onClientCores({NODE, GLASS_TO_GLASS_PATH}),
            {{"VZCAM_WEB_URL", "http://127.0.0.1:" + std::to_string(server.httpPort)},
             {"VZCAM_USER", "olga"},
             {"VZCAM_PASSWORD", "olga-bench-pass"},
             {"VZCAM_MOVES", std::to_string(MOVES)},
             {"VZCAM_CLIENT_MODULES", CLIENT_MODULES_PATH}},
            "", 180s);
        std::vector<double> webrtc, mjpeg;
        long missed = 0;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            int index = 0;
            double a = 0, b = 0;
            if (std::sscanf(line.c_str(), "move %d webrtc %lf mjpeg %lf", &index, &a, &b) != 3) {
                continue;
            }
            if (a < 0 || b < 0) {
                ++missed;
                continue;
            }
            webrtc.push_back(a);
            mjpeg.push_back(b);
        }
        if (run.out.find("done") == std::string::npos) state.SetLabel(run.out.substr(0, 200));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const double period = 1000.0 / RATE;
        state.counters["moves"] = static_cast<double>(webrtc.size());
        state.counters["missed"] = static_cast<double>(missed);
        state.counters["rate"] = RATE;
        state.counters["webrtc_ms"] = median(webrtc);
        state.counters["mjpeg_ms"] = median(mjpeg);
        state.counters["webrtc_frames"] = median(webrtc) / period;
        state.counters["mjpeg_frames"] = median(mjpeg) / period;
        state.counters["webrtc_over_mjpeg"] = ratio(median(webrtc), median(mjpeg));
        if (!webrtc.empty()) {
            state.counters["webrtc_ms_max"] = *std::max_element(webrtc.begin(), webrtc.end());
            state.counters["mjpeg_ms_max"] = *std::max_element(mjpeg.begin(), mjpeg.end());
        }
    }
}
BENCHMARK(BM_GlassToGlassInThePage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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

// Snapshots per second of the in-process baseline below, measured first.
double aloneSnapshotRate = 0;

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
        long bytes = 0;
        while (Clock::now() - start < WINDOW) {
            if ((bytes = getOnce(fd, "/snapshot.jpg", buffer)) > 0) {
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
        state.counters["jpeg_bytes"] = static_cast<double>(bytes);
        state.counters["ratio_to_alone"] =
            ratio(static_cast<double>(done) / seconds, aloneSnapshotRate);
        state.counters["failures"] = static_cast<double>(failures);
    }
}

// The same work without the server: the view vzcamd serves (the simulated
// camera's scene, not the capture device's test pattern alone) captured at
// 640x480x24 and compressed with the server's own encoder, in process.
void BM_CaptureAndJpegAlone(benchmark::State& state) {
    ::setenv("VZCAM_VIDEO", "sim", 1);
    ::setenv("VZCAM_COM1", "sim", 1);
    vz::test_support::TempDir profile;
    ::setenv("VZCAM_PROFILE_DIR", profile.path().c_str(), 1);
    vz::service::LocalCamera camera;
    const int16_t opened = camera.open("sim");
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
        aloneSnapshotRate = static_cast<double>(done) / seconds;
        state.counters["snapshots_per_s"] = aloneSnapshotRate;
        state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
    }
    camera.release();
}
BENCHMARK(BM_CaptureAndJpegAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SnapshotsPerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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

// The server's memory per MJPEG viewer: its resident size with a few viewers
// streaming, then with many more, the growth over the added ones. The
// pictures are shared by every viewer, so what grows is each connection's
// own state.
void BM_MjpegMemoryPerViewer(benchmark::State& state) {
    constexpr int FEW = 5, MORE = 40;
    for (auto _ : state) {
        const auto start = Clock::now();
        VideoServer server;
        MjpegReaders few(server.httpPort, FEW);
        std::this_thread::sleep_for(WARM_UP);
        const long before = vz::test_support::residentKiB(server.child.pid());
        MjpegReaders more(server.httpPort, MORE);
        std::this_thread::sleep_for(WARM_UP);
        const long after = vz::test_support::residentKiB(server.child.pid());
        const long streamed = few.bytes + more.bytes;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["KiB_per_viewer"] = static_cast<double>(after - before) / MORE;
        state.counters["rss_KiB"] = static_cast<double>(after);
        state.counters["MiB_streamed"] = static_cast<double>(streamed) / (1 << 20);
    }
}
BENCHMARK(BM_MjpegMemoryPerViewer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Wake-ups of vzcamd with its HTTP and RTSP servers on and nobody connected:
// the context switches of all its threads over a 10 s window, after it has
// settled; `sleep` beside it is the floor.
void BM_IdleWakeupsWithVideo(benchmark::State& state) {
    constexpr auto IDLE_WINDOW = 10s;
    for (auto _ : state) {
        ChildProcess sleeper = ChildProcess::spawn({"/bin/sleep", "60"}, {.input = Stream::Pipe});
        VideoServer server;
        std::this_thread::sleep_for(WARM_UP);
        auto total = [](pid_t pid) {
            long sum = 0;
            for (const auto& [thread, count] : vz::test_support::contextSwitchesByThread(pid)) {
                sum += count;
            }
            return sum;
        };
        const long serverBefore = total(server.child.pid());
        const long sleepBefore = total(sleeper.pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(IDLE_WINDOW);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long serverWakeups = total(server.child.pid()) - serverBefore;
        const long sleepWakeups = total(sleeper.pid()) - sleepBefore;
        sleeper.kill();
        state.SetIterationTime(seconds);
        state.counters["wakeups_per_s"] = static_cast<double>(serverWakeups) / seconds;
        state.counters["sleep_per_s"] = static_cast<double>(sleepWakeups) / seconds;
    }
}
BENCHMARK(BM_IdleWakeupsWithVideo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
