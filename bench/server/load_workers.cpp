/*
 * Forks load workers that talk to the benchmark over two pipes, starts the process under load, and
 * reads CPU use from /proc. A worker goes through startWorker, waitReady, release and collect in
 * that order: one byte up says it has prepared, one byte down starts its clock, and its counts
 * come back in binary. The load goes to vzcamd or to a plain asio echo, each listening on a port
 * the kernel picks and reported through its output. Both take their cores from BENCH_SERVER_CPUS.
 */
#include "bench/server/load_workers.h"

#include <sched.h>
#include <unistd.h>

#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "protocol/wire_format.h"
#include "tests/support/built_programs.h"
#include "tests/support/proc_readings.h"

namespace vzcamd_bench {

namespace {

// Loops because a pipe may take only part of the data at a time.
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// End of file before size bytes gives false, though data may be partly filled by then.
bool readAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

using vz::test_support::ChildProcess;
using vz::test_support::Stream;

constexpr auto kReadyLimit = std::chrono::seconds(30);
// Workers run for seconds; this only keeps a stuck one from hanging the run.
constexpr auto kReportLimit = std::chrono::minutes(5);

}  // namespace

Worker startWorker(const WorkerBody& body, std::chrono::milliseconds duration) {
    auto work = [&body, duration] {
        WorkerReport report;
        // Already past until readyThenWait moves it, so a body must look at the deadline only
        // after that call.
        auto deadline = std::chrono::steady_clock::now();
        auto readyThenWait = [&] {
            char c = 1;
            writeAll(STDOUT_FILENO, &c, 1);
            readAll(STDIN_FILENO, &c, 1);
            // Counted from the go byte, so time spent connecting or waiting for other workers does
            // not shorten the run.
            deadline = std::chrono::steady_clock::now() + duration;
        };
        body(deadline, readyThenWait, report);
        // collect reads these four in the same order and native byte layout. The last is a count
        // of elements: 3 latencies make 32 bytes of header, then 12 of data.
        const uint64_t header[4] = {report.operations, report.failures, report.bytes,
                                    report.latencyMicros.size()};
        writeAll(STDOUT_FILENO, header, sizeof header);
        writeAll(STDOUT_FILENO, report.latencyMicros.data(),
                 report.latencyMicros.size() * sizeof(uint32_t));
        return 0;
    };
    return Worker{ChildProcess::fork(work, {.input = Stream::Pipe, .output = Stream::Pipe})};
}

bool waitReady(Worker& worker) {
    char c;
    return worker.process.readBytes(&c, 1, kReadyLimit);
}

void release(Worker& worker) {
    worker.process.write(std::string_view("\1", 1));
}

WorkerReport collect(Worker& worker) {
    WorkerReport report;
    uint64_t header[4] = {};
    // Read before waiting for the exit: a long latency list overfills the pipe, and the child
    // stays blocked in write until this side drains it.
    if (worker.process.readBytes(header, sizeof header, kReportLimit)) {
        report.operations = header[0];
        report.failures = header[1];
        report.bytes = header[2];
        report.latencyMicros.resize(header[3]);
        worker.process.readBytes(report.latencyMicros.data(), header[3] * sizeof(uint32_t),
                                 kReportLimit);
    } else {
        // No header means no result at all: one failure, with the other figures left at zero.
        report.failures = 1;
    }
    worker.process.closeInput();
    worker.process.closeOutput();
    worker.process.wait(kReportLimit);
    return report;
}

namespace {

// BENCH_SERVER_CPUS (a taskset list such as "8" or "8-9") puts the server, or
// the echo in its place, on cores of its own, away from its clients; empty
// when not set.
std::string serverCpus() {
    const char* cpus = std::getenv("BENCH_SERVER_CPUS");
    return cpus ? cpus : "";
}

// BENCH_VZCAMD names another vzcamd to measure (an older build beside this
// one); else this build's.
std::string vzcamdToRun() {
    const char* path = std::getenv("BENCH_VZCAMD");
    // A variable set to the empty string counts as not set.
    return path && *path ? path : vz::test_support::vzcamdPath();
}

}  // namespace

ServerChild::ServerChild(std::vector<std::string> extraArguments,
                         vz::test_support::Environment environment) {
    std::vector<std::string> argv;
    if (const std::string cpus = serverCpus(); !cpus.empty()) {
        // taskset replaces itself with the command it is given, so pid() is still the server's and
        // the /proc readings are of vzcamd.
        argv = {"/usr/bin/taskset", "-c", cpus};
    }
    // Port 0 lets the kernel choose a free one, hence the port is read back from the output below.
    argv.insert(argv.end(), {vzcamdToRun(), "--listen", "127.0.0.1:0", "--camera", "sim",
                             "--log-level", "error"});
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    environment.emplace_back("VZCAM_PROFILE_DIR", profileDir_.path().string());
    child_ = ChildProcess::spawn(argv, {.environment = environment, .output = Stream::Pipe});
    port_ = vz::test_support::readListeningPort(child_, std::chrono::seconds(20));
}

ServerChild::~ServerChild() {
    // Runs before the members are destroyed, so profileDir_ still exists when the server is told
    // to stop.
    child_.terminate(std::chrono::seconds(5));
}

long ServerChild::residentKiB() const {
    return vz::test_support::residentKiB(child_.pid());
}

namespace {

// A capture reply: the header and a 640 x 480 x 24 frame.
std::vector<uint8_t> captureReply() {
    std::vector<uint8_t> reply(vz::wire::CAPTURE_REPLY_HEADER_SIZE + 640 * 480 * 3, 0x40);
    std::memset(reply.data(), 0, vz::wire::CAPTURE_REPLY_HEADER_SIZE);
    reply[vz::wire::CAPTURE_REPLY_TYPE_OFFSET] = vz::wire::MSG_CAPTURE;
    vz::wire::putU32(reply.data() + vz::wire::CAPTURE_REPLY_LENGTH_OFFSET, 640 * 480 * 3);
    return reply;
}

// One connection of the echo: reads a frame; answers a capture request with
// a header and a 640 x 480 x 24 frame, anything else with a status reply.
class EchoConnection : public std::enable_shared_from_this<EchoConnection> {
  public:
    explicit EchoConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
        // Without this, Nagle's algorithm could hold back small answers and distort the latencies.
        socket_.set_option(asio::ip::tcp::no_delay(true));
        status_[vz::wire::STATUS_REPLY_TYPE_OFFSET] = vz::wire::MSG_STATUS;
    }
    void readRequest() {
        // The handler's shared_ptr keeps the connection alive. A handler that starts no further
        // operation lets go of it, which closes the socket.
        socket_.async_read_some(asio::buffer(input_ + have_, sizeof input_ - have_),
                                [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                                    if (ec) return;
                                    self->have_ += n;
                                    self->answerWholeFrames();
                                });
    }

  private:
    // Answers every whole frame received, all in one write.
    void answerWholeFrames() {
        size_t used = 0;
        std::vector<asio::const_buffer> answers;
        // With payloads of 40 bytes, 100 buffered bytes hold two frames of 42; the loop stops at
        // used = 84 and the last 16 move to the front for the next read.
        while (have_ - used >= 2) {
            const size_t length = vz::wire::getU16(input_ + used);
            // Ends the connection; answers gathered so far in this pass are not sent.
            if (length == 0 || length > vz::wire::MAX_PAYLOAD) return;
            if (have_ - used < 2 + length) break;
            const bool capture =
                input_[used + 2 + vz::wire::HEADER_TYPE_OFFSET] == vz::wire::MSG_CAPTURE;
            answers.push_back(capture ? asio::buffer(capture_) : asio::buffer(status_));
            used += 2 + length;
        }
        std::memmove(input_, input_ + used, have_ - used);
        have_ -= used;
        if (answers.empty()) {
            readRequest();
            return;
        }
        // The buffers only point at capture_ and status_, which outlive the write because self
        // holds the connection. Reading resumes once the write is done, so one operation at most
        // is pending.
        asio::async_write(socket_, answers,
                          [self = shared_from_this()](const asio::error_code& ec, size_t) {
                              if (!ec) self->readRequest();
                          });
    }
    asio::ip::tcp::socket socket_;
    uint8_t input_[2 * vz::wire::FRAME_BUFFER_SIZE];
    // Bytes at the front of input_ not yet answered.
    size_t have_ = 0;
    uint8_t status_[vz::wire::STATUS_REPLY_SIZE] = {};
    // One frame answers every connection, read-only, as vzcamd shares its
    // frames: a connection costs the echo its own state only.
    static inline const std::vector<uint8_t> capture_ = captureReply();
};

void acceptEcho(asio::ip::tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        // The shared_ptr must exist before readRequest, which calls shared_from_this.
        if (!ec) std::make_shared<EchoConnection>(std::move(socket))->readRequest();
        // Accepting again, even after an error, keeps loop.run() from running out of work.
        acceptEcho(acceptor);
    });
}

}  // namespace

EchoChild::EchoChild() {
    auto serve = [] {
        if (const std::string cpus = serverCpus(); !cpus.empty()) {
            // The same list taskset takes, as a range or a single core.
            cpu_set_t set;
            CPU_ZERO(&set);
            int first = 0, last = 0;
            // "8-9" yields two numbers; "8" yields one, so last becomes 8 too.
            if (std::sscanf(cpus.c_str(), "%d-%d", &first, &last) < 2) last = first;
            for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
            ::sched_setaffinity(0, sizeof set, &set);
        }
        asio::io_context loop;
        asio::ip::tcp::acceptor acceptor(
            loop, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        const uint16_t port = acceptor.local_endpoint().port();
        // The acceptor is already listening, so a client may connect as soon as the parent has the
        // port.
        writeAll(STDOUT_FILENO, &port, sizeof port);
        acceptEcho(acceptor);
        loop.run();
        return 0;
    };
    child_ = ChildProcess::fork(serve, {.output = Stream::Pipe});
    child_.readBytes(&port_, sizeof port_, kReadyLimit);
}

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return -1;
    // The command name may hold spaces; the fields after it are plain.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // utime and stime are the 12th and 13th fields after the name.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::stod(field);
    }
    // At 100 ticks a second, 250 ticks are 2.5 seconds.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double runSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double seconds = 0;
    // Only the thread ids are used here. A thread that ends takes its time out of the sum, so a
    // difference of two readings misses it.
    for (const auto& [thread, switches] : vz::test_support::contextSwitchesByThread(pid)) {
        std::ifstream in(tasks + "/" + std::to_string(thread) + "/schedstat");
        double nanoseconds = 0;
        if (in >> nanoseconds) seconds += nanoseconds / 1e9;
    }
    return seconds;
}

}  // namespace vzcamd_bench
