// vzcamd under load, each figure beside a baseline from the same run:
//  - status queries per second from 16 library clients, against 16 raw
//    clients of an echo that answers the same 19 bytes with 368;
//  - 200 library clients polling at once: all served, memory per connection;
//  - status latency of 16 pollers while one client captures 640 x 480 x 24
//    frames, against the echo's latency, and the frame rate against the echo
//    sending frames of that size and against local captures of the scene;
//  - ten clients streaming 640 x 480 x 24 frames at once, against ten raw
//    clients of the echo: frames per second, server CPU per frame, memory per
//    streaming client, and the status latency of pollers beside them;
//  - clients that ask for frames and never read: memory per such client.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "bench/server/load_workers.h"
#include "bench/server/raw_requests.h"
#include "include/vzcam.h"
#include "protocol/wire_format.h"
#include "tests/support/loopback.h"
#include "tests/support/proc_readings.h"

namespace vzcamd_bench {

using vz::test_support::connectLoopback;
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto RUN_TIME = std::chrono::milliseconds(3000);
constexpr int POLLERS = 16;

struct Totals {
    uint64_t operations = 0;
    uint64_t failures = 0;
    std::vector<uint32_t> latencies;
    double seconds = 0;
};

// Starts the workers, releases them together and gathers their reports.
// between, when given, runs once all are working (for RSS samples).
Totals runWorkers(const std::vector<WorkerBody>& bodies,
                  const std::function<void()>& whenReady = nullptr,
                  const std::function<void()>& between = nullptr) {
    std::vector<Worker> workers;
    for (const WorkerBody& body : bodies) workers.push_back(startWorker(body, RUN_TIME));
    Totals totals;
    for (Worker& w : workers) {
        if (!waitReady(w)) ++totals.failures;
    }
    if (whenReady) whenReady();
    const auto start = Clock::now();
    for (Worker& w : workers) release(w);
    if (between) {
        std::this_thread::sleep_for(RUN_TIME / 2);
        between();
    }
    for (Worker& w : workers) {
        WorkerReport r = collect(w);
        totals.operations += r.operations;
        totals.failures += r.failures;
        totals.latencies.insert(totals.latencies.end(), r.latencyMicros.begin(),
                                r.latencyMicros.end());
    }
    totals.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return totals;
}

double percentile(std::vector<uint32_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

uint32_t microsSince(Clock::time_point t) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
}

// A library client polling the position through its remote handles, one
// thread per handle.
WorkerBody libraryStatusClient(uint16_t port, int handles, bool recordLatency) {
    return
        [port, handles, recordLatency](Clock::time_point& deadline,
                                       const std::function<void()>& ready, WorkerReport& report) {
            const std::string name = "127.0.0.1:" + std::to_string(port);
            std::vector<int16_t> opened;
            for (int i = 0; i < handles; ++i) {
                int16_t h = -1;
                if (VZOPEN(name.c_str(), "bench", 0, &h) == VZERR_OK) opened.push_back(h);
            }
            report.failures += static_cast<uint64_t>(handles - static_cast<int>(opened.size()));
            ready();
            std::vector<WorkerReport> perHandle(opened.size());
            std::vector<std::thread> threads;
            for (size_t i = 0; i < opened.size(); ++i) {
                threads.emplace_back([&, i] {
                    WorkerReport& r = perHandle[i];
                    while (Clock::now() < deadline) {
                        CameraPosition p;
                        const auto t = Clock::now();
                        if (VZGETCAMERAPOS(opened[i], &p) != VZERR_OK) {
                            ++r.failures;
                            break;
                        }
                        if (recordLatency) r.latencyMicros.push_back(microsSince(t));
                        ++r.operations;
                    }
                    if (r.operations == 0) ++r.failures;  // a client never served
                });
            }
            for (auto& t : threads) t.join();
            for (auto& r : perHandle) {
                report.operations += r.operations;
                report.failures += r.failures;
                report.latencyMicros.insert(report.latencyMicros.end(), r.latencyMicros.begin(),
                                            r.latencyMicros.end());
            }
            for (int16_t h : opened) VZCLOSE(h);
        };
}

const CaptureFormat VGA24{15, 2, 0, 0};

// A raw client: sends the request, reads its replySize bytes in receives of
// at most piece bytes, and again until the deadline. With hello, it greets
// first, as vzcamd asks (which answers nothing; the echo would answer it).
WorkerBody rawClient(uint16_t port, std::vector<uint8_t> request, size_t replySize, size_t piece,
                     bool recordLatency, bool hello = false) {
    return
        [=](Clock::time_point& deadline, const std::function<void()>& ready, WorkerReport& report) {
            const int fd = connectLoopback(port);
            if (fd >= 0 && hello) {
                const std::vector<uint8_t> greeting = helloRequest();
                (void)!::send(fd, greeting.data(), greeting.size(), 0);
            }
            ready();
            if (fd < 0) {
                report.failures = 1;
                return;
            }
            std::vector<uint8_t> reply(replySize);
            while (Clock::now() < deadline) {
                const auto t = Clock::now();
                if (::send(fd, request.data(), request.size(), 0) !=
                    static_cast<ssize_t>(request.size())) {
                    ++report.failures;
                    break;
                }
                size_t have = 0;
                while (have < reply.size()) {
                    const size_t ask = std::min(piece, reply.size() - have);
                    const ssize_t n = ::recv(fd, reply.data() + have, ask, 0);
                    if (n <= 0) break;
                    have += static_cast<size_t>(n);
                }
                if (have != reply.size()) {
                    ++report.failures;
                    break;
                }
                if (recordLatency) report.latencyMicros.push_back(microsSince(t));
                ++report.operations;
            }
            ::close(fd);
        };
}

// The status command's frame out, 368 bytes back.
WorkerBody rawStatusClient(uint16_t port) {
    return rawClient(port, statusRequest(), vz::wire::STATUS_REPLY_SIZE,
                     vz::wire::STATUS_REPLY_SIZE, true);
}

// Frames asked for and read in pieces of CAPTURE_CHUNK bytes, as the library
// reads them.
WorkerBody rawCaptureClient(uint16_t port) {
    return rawClient(port, captureRequest(), vz::wire::CAPTURE_REPLY_HEADER_SIZE + 640 * 480 * 3,
                     vz::wire::CAPTURE_CHUNK, false);
}

// Frames asked for and read 1 MiB at a time, as a viewer of its own reads
// them; the library's 1 KiB receives would cap the baseline itself.
constexpr size_t STREAM_READ = 1024 * 1024;
WorkerBody rawStreamClient(uint16_t port, bool hello) {
    return rawClient(port, captureRequest(), vz::wire::CAPTURE_REPLY_HEADER_SIZE + 640 * 480 * 3,
                     STREAM_READ, false, hello);
}

// Captures 640 x 480 x 24 in a loop, from the server or (name "COM1") from
// the simulated devices of its own process.
WorkerBody captureClient(std::string name) {
    return [name](Clock::time_point& deadline, const std::function<void()>& ready,
                  WorkerReport& report) {
        setenv("VZCAM_COM1", "sim", 1);
        setenv("VZCAM_VIDEO", "sim", 1);
        char profile[] = "/tmp/vzcamd-bench-local-XXXXXX";
        if (::mkdtemp(profile) != nullptr) setenv("VZCAM_PROFILE_DIR", profile, 1);
        int16_t h = -1;
        const bool open = VZOPEN(name.c_str(), "bench", 0, &h) == VZERR_OK;
        std::vector<uint8_t> frame(VZ_FRAME_MAX_BYTES);
        ready();
        if (!open) {
            report.failures = 1;
            return;
        }
        while (Clock::now() < deadline) {
            if (VZCAPTUREVIDEO(h, &VGA24, frame.data()) != VZERR_OK) {
                ++report.failures;
                break;
            }
            ++report.operations;
            report.bytes += frame.size();
        }
        VZCLOSE(h);
        std::string cleanup = std::string("rm -rf ") + profile;
        (void)!system(cleanup.c_str());
    };
}

// Figures from earlier benchmarks of the same run, for the ratios.
double rawStatusRate = 0;
double rawStatusP99 = 0;
double localFrameRate = 0;
double rawFrameRate = 0;

void BM_RawEchoStatus16(benchmark::State& state) {
    for (auto _ : state) {
        EchoChild echo;
        std::vector<WorkerBody> bodies(POLLERS, rawStatusClient(echo.port()));
        Totals t = runWorkers(bodies);
        state.SetIterationTime(t.seconds);
        rawStatusRate = static_cast<double>(t.operations) / t.seconds;
        rawStatusP99 = percentile(t.latencies, 0.99);
        state.counters["queries_per_s"] = rawStatusRate;
        state.counters["p99_us"] = rawStatusP99;
        state.counters["failures"] = static_cast<double>(t.failures);
    }
}
BENCHMARK(BM_RawEchoStatus16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LibraryStatus16(benchmark::State& state) {
    for (auto _ : state) {
        ServerChild server;
        std::vector<WorkerBody> bodies(POLLERS, libraryStatusClient(server.port(), 1, true));
        Totals t = runWorkers(bodies);
        state.SetIterationTime(t.seconds);
        const double rate = static_cast<double>(t.operations) / t.seconds;
        state.counters["queries_per_s"] = rate;
        state.counters["ratio_to_raw"] = rawStatusRate > 0 ? rate / rawStatusRate : 0;
        state.counters["p99_us"] = percentile(t.latencies, 0.99);
        state.counters["failures"] = static_cast<double>(t.failures);
    }
}
BENCHMARK(BM_LibraryStatus16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Status200Clients(benchmark::State& state) {
    constexpr int PROCESSES = 20, HANDLES = 10;
    for (auto _ : state) {
        ServerChild server;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long before = server.residentKiB();
        long connected = 0, polling = 0;
        std::vector<WorkerBody> bodies(PROCESSES,
                                       libraryStatusClient(server.port(), HANDLES, false));
        Totals t = runWorkers(
            bodies, [&] { connected = server.residentKiB(); },
            [&] { polling = server.residentKiB(); });
        state.SetIterationTime(t.seconds);
        const int clients = PROCESSES * HANDLES;
        state.counters["clients"] = clients;
        state.counters["unserved"] = static_cast<double>(t.failures);
        state.counters["queries_per_s"] = static_cast<double>(t.operations) / t.seconds;
        state.counters["rss_before_KiB"] = static_cast<double>(before);
        state.counters["KiB_per_conn_idle"] = static_cast<double>(connected - before) / clients;
        state.counters["KiB_per_conn_polling"] = static_cast<double>(polling - before) / clients;
    }
}
BENCHMARK(BM_Status200Clients)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LocalCapture640x480x24(benchmark::State& state) {
    for (auto _ : state) {
        Totals t = runWorkers({captureClient("COM1")});
        state.SetIterationTime(t.seconds);
        localFrameRate = static_cast<double>(t.operations) / t.seconds;
        state.counters["frames_per_s"] = localFrameRate;
        state.counters["failures"] = static_cast<double>(t.failures);
    }
}
BENCHMARK(BM_LocalCapture640x480x24)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RawEchoFrames640x480x24(benchmark::State& state) {
    for (auto _ : state) {
        EchoChild echo;
        Totals t = runWorkers({rawCaptureClient(echo.port())});
        state.SetIterationTime(t.seconds);
        rawFrameRate = static_cast<double>(t.operations) / t.seconds;
        state.counters["frames_per_s"] = rawFrameRate;
        state.counters["failures"] = static_cast<double>(t.failures);
    }
}
BENCHMARK(BM_RawEchoFrames640x480x24)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Capture640x480x24(benchmark::State& state) {
    for (auto _ : state) {
        ServerChild server;
        Totals t = runWorkers({captureClient("127.0.0.1:" + std::to_string(server.port()))});
        state.SetIterationTime(t.seconds);
        const double frameRate = static_cast<double>(t.operations) / t.seconds;
        state.counters["frames_per_s"] = frameRate;
        state.counters["frames_ratio_to_raw"] = rawFrameRate > 0 ? frameRate / rawFrameRate : 0;
        state.counters["failures"] = static_cast<double>(t.failures);
    }
}
BENCHMARK(BM_Capture640x480x24)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_CaptureWhile16Poll(benchmark::State& state) {
    for (auto _ : state) {
        ServerChild server;
        const std::string name = "127.0.0.1:" + std::to_string(server.port());
        // The capturing client first, then the pollers: only the pollers
        // record latencies.
        std::vector<WorkerBody> capture = {captureClient(name)};
        Worker capturer = startWorker(capture[0], RUN_TIME);
        waitReady(capturer);
        release(capturer);
        std::vector<WorkerBody> bodies(POLLERS, libraryStatusClient(server.port(), 1, true));
        Totals t = runWorkers(bodies);
        WorkerReport frames = collect(capturer);
        state.SetIterationTime(t.seconds);
        const double frameRate = static_cast<double>(frames.operations) / t.seconds;
        state.counters["frames_per_s"] = frameRate;
        state.counters["frames_ratio_to_local"] =
            localFrameRate > 0 ? frameRate / localFrameRate : 0;
        state.counters["frames_ratio_to_raw"] = rawFrameRate > 0 ? frameRate / rawFrameRate : 0;
        state.counters["status_per_s"] = static_cast<double>(t.operations) / t.seconds;
        state.counters["p50_us"] = percentile(t.latencies, 0.50);
        state.counters["p99_us"] = percentile(t.latencies, 0.99);
        state.counters["p99_ratio_to_raw"] =
            rawStatusP99 > 0 ? percentile(t.latencies, 0.99) / rawStatusP99 : 0;
        state.counters["failures"] = static_cast<double>(t.failures + frames.failures);
    }
}
BENCHMARK(BM_CaptureWhile16Poll)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Wake-ups of every thread of a process over one window: the counts at its
// start, then the rates once it has passed.
class WakeupCount {
  public:
    explicit WakeupCount(pid_t pid)
        : pid_(pid), before_(vz::test_support::contextSwitchesByThread(pid)) {}
    // Per second over seconds, all threads and the busiest one.
    std::pair<double, double> perSecond(double seconds) const {
        long total = 0, busiest = 0;
        for (const auto& [thread, count] : vz::test_support::contextSwitchesByThread(pid_)) {
            auto was = before_.find(thread);
            const long delta = count - (was == before_.end() ? 0 : was->second);
            total += delta;
            busiest = std::max(busiest, delta);
        }
        return {static_cast<double>(total) / seconds, static_cast<double>(busiest) / seconds};
    }

  private:
    pid_t pid_;
    std::map<pid_t, long> before_;
};

// Over one 10 s window side by side: vzcamd with no client, vzcamd with one
// library client that has opened its handle and then waits, and `sleep` as
// the floor (a process that never wakes). Wake-ups are the context switches
// of every thread, after the servers have settled.
void BM_ServerWakeupsAtRest(benchmark::State& state) {
    constexpr auto WINDOW = std::chrono::seconds(10);
    for (auto _ : state) {
        vz::test_support::ChildProcess sleeper = vz::test_support::ChildProcess::spawn(
            {"/bin/sleep", "60"}, {.input = vz::test_support::Stream::Pipe});
        ServerChild alone;
        ServerChild served;
        const std::string name = "127.0.0.1:" + std::to_string(served.port());
        int16_t handle = -1;
        const bool open = VZOPEN(name.c_str(), "bench", 0, &handle) == VZERR_OK;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const WakeupCount sleeping(sleeper.pid()), resting(alone.pid()), serving(served.pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(WINDOW);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto [sleepRate, sleepBusiest] = sleeping.perSecond(seconds);
        const auto [restRate, restBusiest] = resting.perSecond(seconds);
        const auto [clientRate, clientBusiest] = serving.perSecond(seconds);
        if (open) VZCLOSE(handle);
        sleeper.kill();
        state.SetIterationTime(seconds);
        state.counters["sleep_per_s"] = sleepRate;
        state.counters["no_client_per_s"] = restRate;
        state.counters["no_client_busiest_per_s"] = restBusiest;
        state.counters["one_client_per_s"] = clientRate;
        state.counters["one_client_busiest_per_s"] = clientBusiest;
        state.counters["failures"] = open ? 0 : 1;
    }
}
BENCHMARK(BM_ServerWakeupsAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

constexpr int STREAMERS = 10;
constexpr int BESIDE_POLLERS = 2;
constexpr double VGA24_KIB = 640.0 * 480 * 3 / 1024;

// Connects, says hello and asks for frames, then never reads: a small
// receive buffer, so that the frames stay with the server.
int nonReader(uint16_t port, int captures) {
    const int fd = connectLoopback(port, 4096);
    if (fd < 0) return -1;
    std::vector<uint8_t> out = helloRequest();
    const std::vector<uint8_t> capture = captureRequest();
    for (int i = 0; i < captures; ++i) out.insert(out.end(), capture.begin(), capture.end());
    (void)!::send(fd, out.data(), out.size(), 0);
    return fd;
}

struct StreamRun {
    Totals frames;  // the streamers' operations
    Totals status;  // the pollers' operations and latencies
    double cpuSeconds = 0;
    long rssBefore = 0, rssDuring = 0;
};

// Streamers and pollers against one serving process, released together;
// its CPU time over the run and its memory before and halfway.
StreamRun runStream(pid_t server, const WorkerBody& streamer, int streamers,
                    const WorkerBody& poller, int pollers) {
    std::vector<Worker> workers;
    for (int i = 0; i < streamers; ++i) workers.push_back(startWorker(streamer, RUN_TIME));
    for (int i = 0; i < pollers; ++i) workers.push_back(startWorker(poller, RUN_TIME));
    StreamRun run;
    for (Worker& w : workers) {
        if (!waitReady(w)) ++run.frames.failures;
    }
    run.rssBefore = vz::test_support::residentKiB(server);
    const double cpuBefore = cpuSeconds(server);
    const auto start = Clock::now();
    for (Worker& w : workers) release(w);
    std::this_thread::sleep_for(RUN_TIME / 2);
    run.rssDuring = vz::test_support::residentKiB(server);
    for (size_t i = 0; i < workers.size(); ++i) {
        WorkerReport r = collect(workers[i]);
        Totals& into = static_cast<int>(i) < streamers ? run.frames : run.status;
        into.operations += r.operations;
        into.failures += r.failures;
        into.latencies.insert(into.latencies.end(), r.latencyMicros.begin(), r.latencyMicros.end());
    }
    run.cpuSeconds = cpuSeconds(server) - cpuBefore;
    run.frames.seconds = run.status.seconds =
        std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

// One frame through a raw connection: the server's first capture sets up
// the scene, memory that is no client's.
void captureOnce(uint16_t port) {
    const int fd = nonReader(port, 1);
    if (fd < 0) return;
    std::vector<uint8_t> reply(vz::wire::CAPTURE_REPLY_HEADER_SIZE + 640 * 480 * 3);
    size_t have = 0;
    while (have < reply.size()) {
        const ssize_t n = ::recv(fd, reply.data() + have, reply.size() - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
}

double rawStreamRate = 0;
double rawCpuPerFrame = 0;
double rawBesideP99 = 0;

void BM_RawEchoStream10(benchmark::State& state) {
    for (auto _ : state) {
        EchoChild echo;
        StreamRun run = runStream(echo.pid(), rawStreamClient(echo.port(), false), STREAMERS,
                                  rawStatusClient(echo.port()), 0);
        state.SetIterationTime(run.frames.seconds);
        rawStreamRate = static_cast<double>(run.frames.operations) / run.frames.seconds;
        rawCpuPerFrame =
            run.cpuSeconds / static_cast<double>(std::max<uint64_t>(1, run.frames.operations));
        state.counters["frames_per_s"] = rawStreamRate;
        state.counters["cpu_ms_per_frame"] = rawCpuPerFrame * 1e3;
        state.counters["failures"] = static_cast<double>(run.frames.failures);
    }
}
BENCHMARK(BM_RawEchoStream10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Stream10(benchmark::State& state) {
    for (auto _ : state) {
        ServerChild server;
        captureOnce(server.port());
        StreamRun run = runStream(server.pid(), rawStreamClient(server.port(), true), STREAMERS,
                                  libraryStatusClient(server.port(), 1, true), 0);
        state.SetIterationTime(run.frames.seconds);
        const double rate = static_cast<double>(run.frames.operations) / run.frames.seconds;
        const double cpuPerFrame =
            run.cpuSeconds / static_cast<double>(std::max<uint64_t>(1, run.frames.operations));
        // Each streamer has at most one frame on its way; what a streamer
        // costs beyond that frame is the connection's own state.
        const double perStreamer = static_cast<double>(run.rssDuring - run.rssBefore) / STREAMERS;
        state.counters["frames_per_s"] = rate;
        state.counters["frames_ratio_to_raw"] = rawStreamRate > 0 ? rate / rawStreamRate : 0;
        state.counters["cpu_ms_per_frame"] = cpuPerFrame * 1e3;
        state.counters["cpu_ratio_to_raw"] = rawCpuPerFrame > 0 ? cpuPerFrame / rawCpuPerFrame : 0;
        state.counters["KiB_per_streamer"] = perStreamer;
        state.counters["KiB_per_streamer_beyond_frame"] = perStreamer - VGA24_KIB;
        state.counters["failures"] = static_cast<double>(run.frames.failures);
    }
}
BENCHMARK(BM_Stream10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

double aloneP99 = 0;

// The pollers of the next benchmark on a server that streams nothing: the
// floor of their latency on this machine in this run.
void BM_StatusAlone(benchmark::State& state) {
    for (auto _ : state) {
        ServerChild server;
        StreamRun run = runStream(server.pid(), rawCaptureClient(server.port()), 0,
                                  libraryStatusClient(server.port(), 1, true), BESIDE_POLLERS);
        state.SetIterationTime(run.status.seconds);
        aloneP99 = percentile(run.status.latencies, 0.99);
        state.counters["p50_us"] = percentile(run.status.latencies, 0.50);
        state.counters["p99_us"] = aloneP99;
        state.counters["failures"] = static_cast<double>(run.status.failures);
    }
}
BENCHMARK(BM_StatusAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RawEchoStatusBeside10(benchmark::State& state) {
    for (auto _ : state) {
        EchoChild echo;
        StreamRun run = runStream(echo.pid(), rawStreamClient(echo.port(), false), STREAMERS,
                                  rawStatusClient(echo.port()), BESIDE_POLLERS);
        state.SetIterationTime(run.status.seconds);
        rawBesideP99 = percentile(run.status.latencies, 0.99);
        state.counters["p50_us"] = percentile(run.status.latencies, 0.50);
        state.counters["p99_us"] = rawBesideP99;
        state.counters["failures"] = static_cast<double>(run.frames.failures + run.status.failures);
    }
}
BENCHMARK(BM_RawEchoStatusBeside10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_StatusBeside10(benchmark::State& state) {
    for (auto _ : state) {
        ServerChild server;
        StreamRun run = runStream(server.pid(), rawStreamClient(server.port(), true), STREAMERS,
                                  libraryStatusClient(server.port(), 1, true), BESIDE_POLLERS);
        state.SetIterationTime(run.status.seconds);
        const double p99 = percentile(run.status.latencies, 0.99);
        state.counters["p50_us"] = percentile(run.status.latencies, 0.50);
        state.counters["p99_us"] = p99;
        state.counters["p99_ratio_to_raw"] = rawBesideP99 > 0 ? p99 / rawBesideP99 : 0;
        state.counters["p99_ratio_to_alone"] = aloneP99 > 0 ? p99 / aloneP99 : 0;
        state.counters["frames_per_s"] =
            static_cast<double>(run.frames.operations) / run.frames.seconds;
        state.counters["failures"] = static_cast<double>(run.frames.failures + run.status.failures);
    }
}
BENCHMARK(BM_StatusBeside10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The server's memory grown by clients that ask for 4 frames at once and
// never read, on a fresh server for few and for many such clients: asked at
// once, both crowds share about as many frames, so the difference per added
// client is what one such client costs beyond the frames it shares. On the
// simulated scene a capture takes microseconds and few requests meet in one;
// a live source at 30 frames/s answers every client that asked within a
// frame interval with one capture, as a camera does.
// settle: time for every frame asked for to be captured.
void nonReaders(benchmark::State& state, const vz::test_support::Environment& environment,
                std::chrono::milliseconds settle) {
    constexpr int FEW = 10, MANY = 30, CAPTURES = 4;  // 4 frames: within the output bound
    for (auto _ : state) {
        const auto start = Clock::now();
        auto grownBy = [&](int clients) {
            ServerChild server({}, environment);
            captureOnce(server.port());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const long before = server.residentKiB();
            std::vector<int> fds;
            for (int i = 0; i < clients; ++i) fds.push_back(nonReader(server.port(), CAPTURES));
            std::this_thread::sleep_for(settle);
            const long grown = server.residentKiB() - before;
            for (int fd : fds) ::close(fd);
            return grown;
        };
        const long few = grownBy(FEW);
        const long many = grownBy(MANY);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["KiB_per_client_few"] = static_cast<double>(few) / FEW;
        state.counters["KiB_per_added_client"] = static_cast<double>(many - few) / (MANY - FEW);
    }
}

void BM_NonReaders(benchmark::State& state) {
    nonReaders(state, {}, std::chrono::milliseconds(1000));
}
BENCHMARK(BM_NonReaders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_NonReadersLiveSource(benchmark::State& state) {
    // A capture for each client would take 30 x 4 frame intervals.
    nonReaders(state, {{"VZCAM_VIDEO", "gst:videotestsrc is-live=true"}},
               std::chrono::milliseconds(5000));
}
BENCHMARK(BM_NonReadersLiveSource)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vzcamd_bench

BENCHMARK_MAIN();
