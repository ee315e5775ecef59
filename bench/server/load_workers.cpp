#include "load_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "protocol/wire_format.h"

extern char** environ;

namespace vzcamd_bench {

namespace {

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

std::string readLine(int fd, int timeoutMs) {
    std::string line;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return line;
        char c;
        if (::read(fd, &c, 1) != 1 || c == '\n') return line;
        line += c;
    }
}

}  // namespace

Worker startWorker(const WorkerBody& body, std::chrono::milliseconds duration) {
    int result[2], go[2], ready[2];
    Worker w;
    if (::pipe(result) != 0 || ::pipe(go) != 0 || ::pipe(ready) != 0) return w;
    w.pid = ::fork();
    if (w.pid == 0) {
        ::close(result[0]);
        ::close(go[1]);
        ::close(ready[0]);
        WorkerReport report;
        auto deadline = std::chrono::steady_clock::now();
        auto readyThenWait = [&] {
            char c = 1;
            writeAll(ready[1], &c, 1);
            readAll(go[0], &c, 1);
            deadline = std::chrono::steady_clock::now() + duration;
        };
        body(deadline, readyThenWait, report);
        const uint64_t header[4] = {report.operations, report.failures, report.bytes,
                                    report.latencyMicros.size()};
        writeAll(result[1], header, sizeof header);
        writeAll(result[1], report.latencyMicros.data(),
                 report.latencyMicros.size() * sizeof(uint32_t));
        ::_exit(0);
    }
    ::close(result[1]);
    ::close(go[0]);
    ::close(ready[1]);
    w.resultFd = result[0];
    w.goFd = go[1];
    w.readyFd = ready[0];
    return w;
}

bool waitReady(Worker& worker) {
    char c;
    pollfd p{worker.readyFd, POLLIN, 0};
    return ::poll(&p, 1, 30000) > 0 && ::read(worker.readyFd, &c, 1) == 1;
}

void release(Worker& worker) {
    char c = 1;
    writeAll(worker.goFd, &c, 1);
}

WorkerReport collect(Worker& worker) {
    WorkerReport report;
    uint64_t header[4] = {};
    if (readAll(worker.resultFd, header, sizeof header)) {
        report.operations = header[0];
        report.failures = header[1];
        report.bytes = header[2];
        report.latencyMicros.resize(header[3]);
        readAll(worker.resultFd, report.latencyMicros.data(), header[3] * sizeof(uint32_t));
    } else {
        report.failures = 1;
    }
    ::close(worker.resultFd);
    ::close(worker.goFd);
    ::close(worker.readyFd);
    ::waitpid(worker.pid, nullptr, 0);
    return report;
}

long residentKiBOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

ServerChild::ServerChild(std::vector<std::string> extraArguments) {
    char dirTemplate[] = "/tmp/vzcamd-bench-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return;
    profileDir_ = dirTemplate;
    std::vector<std::string> argv = {VZCAM_BENCH_BINARY_DIR "/tools/vzcamd/vzcamd",
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--camera",
                                     "sim",
                                     "--log-level",
                                     "error"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VZCAM_", 6) != 0) env.push_back(*e);
    }
    env.push_back("VZCAM_PROFILE_DIR=" + profileDir_);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    const std::string line = readLine(out[0], 20000);
    ::close(out[0]);
    const std::string prefix = "listening 127.0.0.1:";
    if (line.rfind(prefix, 0) == 0)
        port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

ServerChild::~ServerChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::error_code ignored;
    if (!profileDir_.empty()) std::filesystem::remove_all(profileDir_, ignored);
}

long ServerChild::residentKiB() const {
    return residentKiBOf(pid_);
}

namespace {

// One connection of the echo: reads a frame; answers a capture request with
// a header and a 640 x 480 x 24 frame, anything else with a status reply.
class EchoConnection : public std::enable_shared_from_this<EchoConnection> {
  public:
    explicit EchoConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
        socket_.set_option(asio::ip::tcp::no_delay(true));
        status_[vz::wire::STATUS_REPLY_TYPE_OFFSET] = vz::wire::MSG_STATUS;
        capture_.resize(vz::wire::CAPTURE_REPLY_HEADER_SIZE + 640 * 480 * 3, 0x40);
        std::memset(capture_.data(), 0, vz::wire::CAPTURE_REPLY_HEADER_SIZE);
        capture_[vz::wire::CAPTURE_REPLY_TYPE_OFFSET] = vz::wire::MSG_CAPTURE;
        vz::wire::putU32(capture_.data() + vz::wire::CAPTURE_REPLY_LENGTH_OFFSET, 640 * 480 * 3);
    }
    void readRequest() {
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
        while (have_ - used >= 2) {
            const size_t length = vz::wire::getU16(input_ + used);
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
        asio::async_write(socket_, answers,
                          [self = shared_from_this()](const asio::error_code& ec, size_t) {
                              if (!ec) self->readRequest();
                          });
    }
    asio::ip::tcp::socket socket_;
    uint8_t input_[2 * vz::wire::FRAME_BUFFER_SIZE];
    size_t have_ = 0;
    uint8_t status_[vz::wire::STATUS_REPLY_SIZE] = {};
    std::vector<uint8_t> capture_;
};

void acceptEcho(asio::ip::tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (!ec) std::make_shared<EchoConnection>(std::move(socket))->readRequest();
        acceptEcho(acceptor);
    });
}

}  // namespace

EchoChild::EchoChild() {
    int portPipe[2];
    if (::pipe(portPipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(portPipe[0]);
        asio::io_context loop;
        asio::ip::tcp::acceptor acceptor(
            loop, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        const uint16_t port = acceptor.local_endpoint().port();
        writeAll(portPipe[1], &port, sizeof port);
        ::close(portPipe[1]);
        acceptEcho(acceptor);
        loop.run();
        ::_exit(0);
    }
    ::close(portPipe[1]);
    readAll(portPipe[0], &port_, sizeof port_);
    ::close(portPipe[0]);
}

EchoChild::~EchoChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace vzcamd_bench
