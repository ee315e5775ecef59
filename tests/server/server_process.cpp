/*
 * Runs a vzcamd child process for a test and talks to it over raw loopback sockets. The
 * constructor builds the command line, spawns the child and reads the ports it announces on
 * standard output, while errors go to a file that the log methods reread. A watchdog thread,
 * sharing a mutex-guarded flag with the destructor, bounds the child's life. RawClient layers
 * frames on a byte sender, and the payload builders supply their contents. Check started() before
 * using the port, since a failed start is recorded there and not thrown.
 */
#include "tests/server/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "protocol/wire_format.h"
#include "tests/support/built_programs.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"
#include "tests/support/proc_readings.h"

namespace vzcamd_test {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> arguments, std::vector<ServerEnv> environment,
                             std::chrono::milliseconds lifetime, std::vector<std::string> launcher,
                             ServerDefaults defaults) {
    std::vector<std::string> argv = {vz::test_support::vzcamdPath()};
    const bool added = defaults == ServerDefaults::added;
    if (added) {
        argv.push_back("--listen");
        argv.push_back("127.0.0.1:0");
    }
    if (added && std::find(arguments.begin(), arguments.end(), "--camera") == arguments.end()) {
        argv.push_back("--camera");
        argv.push_back("sim");
    }
    // The test's arguments go in unchanged and in order, between the added address and camera and
    // the added log level.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (added) {
        argv.push_back("--log-level");
        argv.push_back("debug");
    }
    // With a launcher, its first word becomes the program started and vzcamd with its arguments
    // follows as the launcher's own arguments.
    argv.insert(argv.begin(), launcher.begin(), launcher.end());

    const bool profileGiven =
        std::any_of(environment.begin(), environment.end(),
                    [](const auto& e) { return e.first == "VZCAM_PROFILE_DIR"; });
    if (!profileGiven) environment.emplace_back("VZCAM_PROFILE_DIR", profileDir_.path().string());
    // Standard output is a pipe because the ports are read from it line by line. Errors go to a
    // file, so log() can read the whole text again at any moment, even after the exit.
    child_ = vz::test_support::ChildProcess::spawn(
        argv, {.environment = environment,
               .output = vz::test_support::Stream::Pipe,
               .errors = vz::test_support::Stream::File,
               .errorsFile = (logDir_.path() / "vzcamd.log").string()});
    // Returning here leaves port_ at 0 and no watchdog running, which is why the destructor tests
    // joinable() before it joins.
    if (!child_.started()) return;
    // Started before the first read, so the lifetime also covers a server that hangs while
    // starting.
    watchdog_ = std::thread([this, lifetime] { watchLifetime(lifetime); });
    // "listening ADDRESS:PORT", the address in brackets when it is IPv6.
    const std::string line = child_.readLine(20s).value_or("");
    // Then "NAME ADDRESS:PORT" for each front end asked for (http,
    // visca-ip, visca-tcp).
    const size_t frontEnds =
        std::count_if(arguments.begin(), arguments.end(), [](const std::string& a) {
            return a == "--http-listen" || a == "--onvif-listen" || a == "--visca-ip-listen" ||
                   a == "--visca-tcp-listen";
        });
    for (size_t i = 0; i < frontEnds; ++i) {
        const std::string more = child_.readLine(20s).value_or("");
        const size_t space = more.find(' ');
        const size_t colon = more.rfind(':');
        if (space == std::string::npos || colon == std::string::npos || colon + 1 >= more.size()) {
            break;
        }
        frontEndPorts_[more.substr(0, space)] =
            static_cast<uint16_t>(std::stoi(more.substr(colon + 1)));
    }
    child_.closeOutput();
    const std::string prefix = "listening ";
    const size_t colon = line.rfind(':');
    // rfind from position 0 tests for a prefix. "listening [::1]:4000" gives the address
    // "[::1]:4000" and port 4000; any other line leaves port_ at 0, so started() is false.
    if (line.rfind(prefix, 0) == 0 && colon != std::string::npos && colon + 1 < line.size()) {
        boundAddress_ = line.substr(prefix.size());
        port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
    }
}

// The wait ends early once ending_ is set. Testing the flag as well as waiting means a
// notification sent before this thread waits is not lost, and a spurious wakeup does not kill the
// server.
void ServerProcess::watchLifetime(std::chrono::milliseconds lifetime) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_.wait_for(lock, lifetime, [this] { return ending_; })) return;
    if (child_.signal(SIGKILL))
        ADD_FAILURE() << "vzcamd killed after its lifetime of " << lifetime.count() << " ms";
}

// The order matters: the child is stopped while the watchdog still runs, then the flag is set and
// the thread joined, because destroying a joinable std::thread terminates the program. The log is
// read last, so it includes what the server wrote while exiting.
ServerProcess::~ServerProcess() {
    if (child_.running() && stop(SIGTERM, 5s) == -1) {
        ADD_FAILURE() << "vzcamd did not stop on SIGTERM";
        child_.kill();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    ended_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    // Under the sanitizers the server reports there.
    const std::string text = log();
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

uint16_t ServerProcess::frontEndPort(const std::string& name) const {
    auto it = frontEndPorts_.find(name);
    return it == frontEndPorts_.end() ? 0 : it->second;
}

std::string ServerProcess::cameraName() const {
    return boundAddress_;
}

std::string ServerProcess::log() const {
    std::ifstream in(logDir_.path() / "vzcamd.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ServerProcess::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    return vz::test_support::eventually([&] { return log().find(text) != std::string::npos; },
                                        limit, 20ms);
}

int ServerProcess::stop(int signalNumber, std::chrono::milliseconds limit) {
    return child_.stop(signalNumber, limit).value_or(-1);
}

long ServerProcess::residentKiB() const {
    return vz::test_support::residentKiB(child_.pid());
}

FinishedServer runServerToEnd(const std::vector<std::string>& arguments,
                              const std::vector<ServerEnv>& environment,
                              std::chrono::milliseconds limit) {
    TempDir profile;
    std::vector<std::string> argv = {vz::test_support::vzcamdPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    vz::test_support::Environment env = {{"VZCAM_PROFILE_DIR", profile.path().string()}};
    env.insert(env.end(), environment.begin(), environment.end());
    return vz::test_support::runToCompletion(argv, env, "", limit);
}

RawClient::RawClient(uint16_t port, int receiveBuffer)
    : fd_(vz::test_support::connectLoopback(port, receiveBuffer)) {}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed connection into a false return; without it SIGPIPE could end the test program.
bool RawClient::sendBytes(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The length counts the payload without its own two bytes: 10 bytes of payload make a 12-byte
// frame. It has 16 bits, so a payload must not exceed 65535 bytes.
bool RawClient::sendFrame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(2 + payload.size());
    vz::wire::putU16(frame.data(), static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    return sendBytes(frame);
}

bool RawClient::sendHello(const std::string& text) {
    return sendFrame(helloPayload(text));
}

bool RawClient::sendCommand(uint8_t code, int16_t p1, int16_t p2, int16_t p3) {
    return sendFrame(commandPayload(code, p1, p2, p3));
}

// One deadline covers all the reads, so a reply arriving in pieces does not renew the limit. On
// failure out still has n bytes, of which only the first part may have been received.
bool RawClient::receiveExactly(size_t n, std::vector<uint8_t>& out,
                               std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    out.resize(n);
    size_t have = 0;
    while (have < n) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
        ssize_t got = ::recv(fd_, out.data() + have, n - have, 0);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

// The reply is taken from the front of the stream, so earlier replies must be read first or their
// bytes are taken for this one.
bool RawClient::queryStatus(std::vector<uint8_t>& reply, std::chrono::milliseconds limit) {
    return sendCommand(vz::wire::RCODE_STATUS) &&
           receiveExactly(vz::wire::STATUS_REPLY_SIZE, reply, limit);
}

bool RawClient::closedByServer(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::vector<uint8_t> sink(65536);
    while (true) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
        ssize_t got = ::recv(fd_, sink.data(), sink.size(), 0);
        if (got <= 0) return true;  // end of stream or reset
    }
}

// Longer text is cut to the field and shorter text leaves zeros after it.
std::vector<uint8_t> helloPayload(const std::string& text) {
    std::vector<uint8_t> p(vz::wire::HELLO_PAYLOAD, 0);
    p[0] = vz::wire::CLASS_HELLO;
    std::memcpy(p.data() + vz::wire::HELLO_TEXT_OFFSET, text.data(),
                std::min<size_t>(text.size(), vz::wire::HELLO_TEXT_SIZE));
    p[37] = 0x0A;
    return p;
}

std::vector<uint8_t> commandPayload(uint8_t code, int16_t p1, int16_t p2, int16_t p3) {
    std::vector<uint8_t> p(vz::wire::COMMAND_PAYLOAD, 0);
    p[vz::wire::HEADER_CLASS_OFFSET] = vz::wire::CLASS_REQUEST;
    p[vz::wire::HEADER_TYPE_OFFSET] = vz::wire::MSG_COMMAND;
    p[vz::wire::COMMAND_CODE_OFFSET] = code;
    vz::wire::putI16(p.data() + vz::wire::COMMAND_PARAM1_OFFSET, p1);
    vz::wire::putI16(p.data() + vz::wire::COMMAND_PARAM2_OFFSET, p2);
    vz::wire::putI16(p.data() + vz::wire::COMMAND_PARAM3_OFFSET, p3);
    return p;
}

// The two indexes lie next to each other, the depth two bytes after the size.
std::vector<uint8_t> capturePayload(int16_t sizeIndex, int16_t depthIndex) {
    std::vector<uint8_t> p(vz::wire::CAPTURE_PAYLOAD, 0);
    p[vz::wire::HEADER_CLASS_OFFSET] = vz::wire::CLASS_REQUEST;
    p[vz::wire::HEADER_TYPE_OFFSET] = vz::wire::MSG_CAPTURE;
    vz::wire::putI16(p.data() + vz::wire::CAPTURE_FORMAT_OFFSET, sizeIndex);
    vz::wire::putI16(p.data() + vz::wire::CAPTURE_FORMAT_OFFSET + 2, depthIndex);
    return p;
}

// The offset of the status block in the reply plus that of the flags in the block. The index is
// unchecked, so pass a reply that was received whole.
uint8_t statusFlags(const std::vector<uint8_t>& reply) {
    return reply[vz::wire::STATUS_REPLY_STATUS_OFFSET + vz::wire::STATUS_FLAGS_OFFSET];
}

// A failed query ends the wait at once, while a differing value is asked for again after 20 ms.
// With a limit of zero no query is sent and reply is untouched.
bool flagsBecome(RawClient& client, uint8_t expected, std::vector<uint8_t>& reply,
                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!client.queryStatus(reply)) return false;
        if (statusFlags(reply) == expected) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Port 0 in the zeroed address lets the kernel choose a free one, and getsockname then reads back
// which. If any step fails port_ stays 0. The socket stays open until destruction, which keeps the
// port taken.
HeldPort::HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file is opened afresh at each try, so text appended meanwhile is seen, and a file not yet
// created counts as empty.
bool waitForText(const std::filesystem::path& path, const std::string& text,
                 std::chrono::milliseconds limit) {
    return vz::test_support::eventually(
        [&] { return fileText(path).find(text) != std::string::npos; }, limit, 20ms);
}

}  // namespace vzcamd_test
