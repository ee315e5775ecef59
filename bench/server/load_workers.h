// Load for the server benchmarks: worker processes (the library allows ten
// handles per process, so many clients need many processes), a vzcamd child,
// and a raw request/answer echo to compare against.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vzcamd_bench {

// What one worker reports.
struct WorkerReport {
    uint64_t operations = 0;
    uint64_t failures = 0;
    uint64_t bytes = 0;
    std::vector<uint32_t> latencyMicros;  // one per operation, when asked for
};

// A started worker: runs its body in a child process once released. The
// child reports ready and then its result on standard output and waits for
// go on standard input.
struct Worker {
    vz::test_support::ChildProcess process;
};

// body runs in the child after fork: it prepares (connects), reports ready,
// waits for go, then works until the deadline and fills the report.
using WorkerBody =
    std::function<void(std::chrono::steady_clock::time_point& deadline,
                       const std::function<void()>& readyThenWait, WorkerReport& report)>;

Worker startWorker(const WorkerBody& body, std::chrono::milliseconds duration);
// Waits until the worker has prepared; false when it died first.
bool waitReady(Worker& worker);
void release(Worker& worker);
WorkerReport collect(Worker& worker);

// vzcamd on a free loopback port with the simulated camera; stopped by the
// destructor. environment: VZCAM_ variables for it, such as its capture
// source.
class ServerChild {
  public:
    explicit ServerChild(std::vector<std::string> extraArguments = {},
                         vz::test_support::Environment environment = {});
    ~ServerChild();
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;
    uint16_t port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    long residentKiB() const;

  private:
    vz::test_support::TempDir profileDir_;
    vz::test_support::ChildProcess child_;
    uint16_t port_ = 0;
};

// A process with one event loop answering every frame at once: a capture
// request with a 16-byte header and 640 x 480 x 24 bytes, anything else with
// 368 bytes.
class EchoChild {
  public:
    EchoChild();
    uint16_t port() const { return port_; }
    pid_t pid() const { return child_.pid(); }

  private:
    vz::test_support::ChildProcess child_;  // killed with the object
    uint16_t port_ = 0;
};

// User and system CPU time the process has used, in seconds; -1 when /proc
// cannot be read.
double cpuSeconds(pid_t pid);
// The same to the nanosecond, from the scheduler's run time of each thread
// alive now: for the small amounts of a quiet server.
double runSeconds(pid_t pid);

}  // namespace vzcamd_bench
