// The server from 1 to 1000 connections, each count beside the raw echo
// with the same connections: memory per connection, CPU while they are
// quiet and while each polls the status 20 times a second, and the round
// trip's p50 and p99 at that load. The connections are raw sockets speaking
// the protocol (the library allows ten handles a process), 250 to a worker.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "bench/server/load_workers.h"
#include "bench/server/status_pollers.h"
#include "tests/support/proc_readings.h"

namespace vzcamd_bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto POLL_TIME = std::chrono::milliseconds(3000);
constexpr auto QUIET_TIME = std::chrono::milliseconds(1000);
constexpr int PER_WORKER = 250;
constexpr double RATE = 20;  // status requests a second on each connection

// The echo holds every connection in one process, as vzcamd does: the
// soft descriptor limit of this process (which its children inherit) is
// raised to the hard one.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

double percentile(std::vector<uint32_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct ScaleFigures {
    double kibPerConnection = 0;
    double quietCpuPercent = 0;  // of one core, all connections quiet
    double quietWakeups = 0;     // a second, every thread, all quiet
    double pollCpuPercent = 0;   // of one core, all connections polling
    double statusPerSecond = 0;
    double p50 = 0, p99 = 0;
    size_t samples = 0;  // round trips behind the percentiles
    uint64_t failures = 0;
};

// Connects the connections to the server with that pid and port, lets them
// be quiet, then poll; what the server spent on them.
ScaleFigures measure(pid_t server, uint16_t port, int connections, bool sendHello) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = vz::test_support::residentKiB(server);
    std::vector<Worker> workers;
    for (int left = connections; left > 0; left -= PER_WORKER) {
        const PollerPlan plan{port, std::min(left, PER_WORKER), RATE, sendHello};
        workers.push_back(startWorker(statusPollers(plan), POLL_TIME));
    }
    ScaleFigures f;
    for (Worker& w : workers) {
        if (!waitReady(w)) ++f.failures;
    }
    // Accepted and greeted: the server's share of each connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    f.kibPerConnection =
        static_cast<double>(vz::test_support::residentKiB(server) - before) / connections;
    const auto quietSwitches = vz::test_support::contextSwitchesByThread(server);
    const double quietStart = runSeconds(server);
    std::this_thread::sleep_for(QUIET_TIME);
    f.quietCpuPercent = (runSeconds(server) - quietStart) * 1e5 / QUIET_TIME.count();
    for (const auto& [thread, count] : vz::test_support::contextSwitchesByThread(server)) {
        auto was = quietSwitches.find(thread);
        f.quietWakeups +=
            static_cast<double>(count - (was == quietSwitches.end() ? 0 : was->second));
    }
    f.quietWakeups *= 1000.0 / QUIET_TIME.count();
    const double pollStart = runSeconds(server);
    const auto start = Clock::now();
    for (Worker& w : workers) release(w);
    std::vector<uint32_t> latencies;
    uint64_t operations = 0;
    for (Worker& w : workers) {
        WorkerReport r = collect(w);
        operations += r.operations;
        f.failures += r.failures;
        latencies.insert(latencies.end(), r.latencyMicros.begin(), r.latencyMicros.end());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.pollCpuPercent = (runSeconds(server) - pollStart) * 100 / seconds;
    f.statusPerSecond = static_cast<double>(operations) / seconds;
    f.samples = latencies.size();
    f.p50 = percentile(latencies, 0.50);
    f.p99 = percentile(latencies, 0.99);
    return f;
}

void report(benchmark::State& state, const char* prefix, const ScaleFigures& f, int connections) {
    const std::string p = prefix;
    state.counters[p + "KiB_per_conn"] = f.kibPerConnection;
    state.counters[p + "quiet_cpu_pct"] = f.quietCpuPercent;
    state.counters[p + "quiet_wakeups_per_s"] = f.quietWakeups;
    state.counters[p + "poll_cpu_pct_per_conn"] = f.pollCpuPercent / connections;
    state.counters[p + "status_per_s"] = f.statusPerSecond;
    state.counters[p + "p50_us"] = f.p50;
    state.counters[p + "p99_us"] = f.p99;
    state.counters[p + "samples"] = static_cast<double>(f.samples);
    state.counters[p + "failures"] = static_cast<double>(f.failures);
}

void BM_Scaling(benchmark::State& state) {
    raiseDescriptorLimit();
    const int connections = static_cast<int>(state.range(0));
    const std::string cap = std::to_string(connections + 64);
    for (auto _ : state) {
        const auto start = Clock::now();
        ScaleFigures raw, vz;
        {
            EchoChild echo;
            raw = measure(echo.pid(), echo.port(), connections, false);
        }
        {
            ServerChild server({"--max-connections", cap, "--max-per-address", cap});
            vz = measure(server.pid(), server.port(), connections, true);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        report(state, "raw_", raw, connections);
        report(state, "vz_", vz, connections);
        state.counters["p99_ratio_to_raw"] = raw.p99 > 0 ? vz.p99 / raw.p99 : 0;
        state.counters["poll_cpu_ratio_to_raw"] =
            raw.pollCpuPercent > 0 ? vz.pollCpuPercent / raw.pollCpuPercent : 0;
    }
}
BENCHMARK(BM_Scaling)
    ->ArgName("connections")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vzcamd_bench
