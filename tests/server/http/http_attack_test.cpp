// The running vzcamd's HTTP side while hostile clients try to use up its
// places: many connections that trickle a head, that say nothing, that begin
// a body and never finish it, or that declare a body no server would read.
// Each comes from loopback addresses of its own (127.0.0.0/8 is all
// loopback), and a client from another address asks for the page's script
// throughout and must have it at once. After each attack the server holds
// as many descriptors as before.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_process.h"
#include "tests/support/eventually.h"
#include "tests/support/proc_readings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vz::test_support::eventually;
using vz::test_support::openDescriptors;
using vzcamd_test::ServerProcess;

// The client that is not attacking, from the same /24 as most attackers.
const char* const BYSTANDER = "127.0.0.1";

// Room for a thousand connections of the test's own.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A connection to 127.0.0.1:port from the given loopback address; -1 when
// refused.
int connectFrom(const std::string& source, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads what has come without waiting; true once the server has ended the
// connection (its end of stream or a reset).
bool endedByServer(int fd, std::string* text = nullptr) {
    char buffer[4096];
    while (true) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        if (text) text->append(buffer, static_cast<size_t>(n));
    }
}

// Everything the server sends until it ends the connection, waiting at most
// limit; closed tells whether it ended it.
std::string readToEnd(int fd, std::chrono::milliseconds limit, bool& closed) {
    std::string text;
    closed = false;
    const auto deadline = Clock::now() + limit;
    while (!closed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0ms || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        closed = endedByServer(fd, &text);
    }
    return text;
}

// How long the bystander waits for the page's script; 1 h when it does not
// have it whole within 5 s.
Clock::duration bystanderWait(uint16_t port) {
    const auto start = Clock::now();
    const int fd = connectFrom(BYSTANDER, port);
    if (fd < 0) return 1h;
    bool closed = false;
    std::string text;
    if (sendAll(fd, "GET /app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
        text = readToEnd(fd, 5s, closed);
    }
    close(fd);
    if (!closed || text.rfind("HTTP/1.1 200", 0) != 0) return 1h;
    return Clock::now() - start;
}

// The longest of the bystander's waits, asking every 100 ms for the time
// given.
Clock::duration longestBystanderWait(uint16_t port, Clock::duration during) {
    Clock::duration longest{};
    const auto end = Clock::now() + during;
    do {
        longest = std::max(longest, bystanderWait(port));
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < end);
    return longest;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class Connections {
  public:
    ~Connections() { closeAll(); }
    // count connections from addresses taken in turn, the addresses spread
    // over `networks` /24s from 127.0.FIRSTNETWORK.2 on; false when one is
    // refused.
    bool open(int count, int firstNetwork, int networks, int addresses, uint16_t port) {
        for (int i = 0; i < count; ++i) {
            const int address = i % addresses;
            const std::string source = "127.0." +
                                       std::to_string(firstNetwork + address % networks) + "." +
                                       std::to_string(2 + address / networks);
            const int fd = connectFrom(source, port);
            if (fd < 0) return false;
            fds_.push_back(fd);
        }
        return true;
    }
    // Sends the bytes on each connection the server has not ended.
    void sendToEach(const std::string& bytes) {
        for (int fd : fds_) {
            if (!endedByServer(fd)) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
    size_t endedCount() const {
        size_t ended = 0;
        for (int fd : fds_) ended += endedByServer(fd) ? 1 : 0;
        return ended;
    }
    size_t size() const { return fds_.size(); }
    void closeAll() {
        for (int fd : fds_) close(fd);
        fds_.clear();
    }

  private:
    std::vector<int> fds_;
};

class HttpAttack : public ::testing::Test {
  protected:
    void start(std::vector<std::string> options = {}) {
        raiseDescriptorLimit();
        std::vector<std::string> arguments = {"--http-listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        server_ =
            std::make_unique<ServerProcess>(arguments, std::vector<vzcamd_test::ServerEnv>{}, 120s);
        ASSERT_TRUE(server_->started() && server_->httpPort() != 0) << server_->log();
        port_ = server_->httpPort();
        // Whatever the first request opens is open before the count.
        ASSERT_LT(bystanderWait(port_), 5s);
        // Once the bystander's connection has gone too: two readings alike.
        baseline_ = openDescriptors(server_->pid());
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(100ms);
            const int now = openDescriptors(server_->pid());
            if (now == baseline_) break;
            baseline_ = now;
        }
        ASSERT_GT(baseline_, 0);
    }
    // The server holds the descriptors it held before the attack.
    void expectDescriptorsBack() {
        EXPECT_TRUE(eventually([&] { return openDescriptors(server_->pid()) == baseline_; }, 10s))
            << openDescriptors(server_->pid()) << " descriptors open, " << baseline_
            << " before the attack";
    }
    int heldByServer() const { return openDescriptors(server_->pid()) - baseline_; }

    std::unique_ptr<ServerProcess> server_;
    uint16_t port_ = 0;
    int baseline_ = 0;
};

// 300 connections from 10 addresses of the bystander's network, each a
// request line and then one byte of a header now and then: the network's
// share is held, the rest closed at once, and the bystander, holding fewer
// places than any of them, is served throughout.
TEST_F(HttpAttack, TricklingHeadsLeaveTheOthersServed) {
    start({"--request-timeout", "60", "--idle-timeout", "60"});
    Connections attackers;
    ASSERT_TRUE(attackers.open(300, 0, 1, 10, port_));
    attackers.sendToEach("GET / HTTP/1.1\r\nHost: x\r\n");
    Clock::duration longest{};
    for (int round = 0; round < 4; ++round) {
        attackers.sendToEach("X");
        longest = std::max(longest, longestBystanderWait(port_, 900ms));
    }
    EXPECT_LT(longest, 1s) << "the bystander waited " << seconds(longest) << " s";
    // None waits in the listener's queue: each is held or ended.
    EXPECT_TRUE(eventually(
        [&] { return static_cast<int>(attackers.endedCount()) + heldByServer() == 300; }, 5s))
        << attackers.endedCount() << " ended, " << heldByServer() << " held";
    EXPECT_LE(heldByServer(), 128);
    attackers.closeAll();
    expectDescriptorsBack();
    EXPECT_TRUE(server_->waitForLog("its network holds its share")) << server_->log();
}

// One connection sends its head or its body a byte at a time, each byte in
// well inside the idle timeout: the request's own deadline closes it.
struct Trickle {
    const char* name;
    std::string before;  // sent at once
};

void PrintTo(const Trickle& t, std::ostream* os) {
    *os << t.name;
}

class TricklingRequest : public HttpAttack, public ::testing::WithParamInterface<Trickle> {};

TEST_P(TricklingRequest, IsClosedAtItsDeadline) {
    start({"--request-timeout", "1.5", "--idle-timeout", "60"});
    const int fd = connectFrom("127.0.2.1", port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, GetParam().before));
    const auto begun = Clock::now();
    std::string text;
    bool ended = false;
    while (!ended && Clock::now() - begun < 10s) {
        std::this_thread::sleep_for(250ms);
        ended = endedByServer(fd, &text) || !sendAll(fd, "a");
    }
    close(fd);
    EXPECT_TRUE(ended) << "still open after " << seconds(Clock::now() - begun) << " s";
    expectDescriptorsBack();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TricklingRequest,
    ::testing::Values(
        Trickle{"requestLine", "GET /"}, Trickle{"header", "GET / HTTP/1.1\r\nHost: x\r\nX-"},
        Trickle{"body", "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 4000\r\n\r\n{"},
        Trickle{"afterAnAnswer",
                "GET /app.js HTTP/1.1\r\nHost: x\r\n\r\nGET /app.js HTTP/1.1\r\nX-"}),
    [](const auto& info) { return std::string(info.param.name); });

// The deadline is a request's, not the connection's: a keep-alive
// connection may rest longer between its requests.
TEST_F(HttpAttack, AConnectionRestingBetweenRequestsIsKept) {
    start({"--request-timeout", "1", "--idle-timeout", "60"});
    const int fd = connectFrom("127.0.2.1", port_);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sendAll(fd, "GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string text;
        bool closed = false;
        const auto deadline = Clock::now() + 5s;
        while (text.find("\r\n\r\n") == std::string::npos && !closed && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 100);
            closed = endedByServer(fd, &text);
        }
        EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << "request " << i << ": " << text;
        ASSERT_FALSE(closed) << "request " << i;
        // Longer than the request timeout, well inside the idle one.
        std::this_thread::sleep_for(2500ms);
    }
    close(fd);
}

// A thousand connections that say nothing, from 40 addresses: the caps hold
// what they allow and every other one is closed at once, none left in the
// listener's queue; the bystander is served meanwhile.
struct Flood {
    const char* name;
    int count;
    int networks;
    int addresses;
    std::vector<std::string> options;
    size_t held;  // by the caps
};

void PrintTo(const Flood& f, std::ostream* os) {
    *os << f.name;
}

class IdleFlood : public HttpAttack, public ::testing::WithParamInterface<Flood> {};

TEST_P(IdleFlood, IsHeldWithinTheCapsAndTheRestClosedAtOnce) {
    const Flood& flood = GetParam();
    std::vector<std::string> options = {"--request-timeout", "60", "--idle-timeout", "60"};
    options.insert(options.end(), flood.options.begin(), flood.options.end());
    start(options);
    Connections attackers;
    ASSERT_TRUE(attackers.open(flood.count, 0, flood.networks, flood.addresses, port_));
    const size_t refused = static_cast<size_t>(flood.count) - flood.held;
    EXPECT_TRUE(eventually([&] { return attackers.endedCount() == refused; }, 5s))
        << attackers.endedCount() << " of " << flood.count << " closed";
    EXPECT_TRUE(eventually([&] { return heldByServer() == static_cast<int>(flood.held); }, 5s))
        << heldByServer() << " held";
    const auto longest = longestBystanderWait(port_, 1s);
    EXPECT_LT(longest, 1s) << "the bystander waited " << seconds(longest) << " s";
    EXPECT_TRUE(eventually(
        [&] {
            return static_cast<int>(attackers.endedCount()) + heldByServer() ==
                   static_cast<int>(attackers.size());
        },
        5s))
        << attackers.endedCount() << " ended, " << heldByServer() << " held";
    attackers.closeAll();
    expectDescriptorsBack();
}

// The defaults: 32 from one address, 128 from one network, 1024 in all.
INSTANTIATE_TEST_SUITE_P(
    Table, IdleFlood,
    ::testing::Values(Flood{"fortyAddressesOfOneNetwork", 1000, 1, 40, {}, 128},
                      Flood{"oneAddress", 200, 1, 1, {}, 32},
                      Flood{"aFullServer",
                            400,
                            4,
                            40,
                            {"--http-max-connections", "300", "--http-max-per-network", "100"},
                            300}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZER_KEEPS_FREED_MEMORY = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZER_KEEPS_FREED_MEMORY = true;
#else
constexpr bool SANITIZER_KEEPS_FREED_MEMORY = false;
#endif
#else
constexpr bool SANITIZER_KEEPS_FREED_MEMORY = false;
#endif

// A hundred bodies of 250 KiB begun and never finished: the bystander is
// served, the deadline closes them, and the memory they took is given back.
TEST_F(HttpAttack, UnfinishedBodiesAreClosedAndTheirMemoryFreed) {
    start({"--request-timeout", "2", "--idle-timeout", "60"});
    const long residentBefore = server_->residentKiB();
    Connections attackers;
    ASSERT_TRUE(attackers.open(100, 3, 1, 10, port_));
    attackers.sendToEach(
        "POST /onvif/device_service HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: application/soap+xml\r\nContent-Length: 256000\r\n\r\n" +
        std::string(250 * 1024 - 1000, '<'));
    const auto longest = longestBystanderWait(port_, 1s);
    EXPECT_LT(longest, 1s) << "the bystander waited " << seconds(longest) << " s";
    EXPECT_TRUE(eventually([&] { return attackers.endedCount() == 100; }, 10s))
        << attackers.endedCount() << " of 100 closed";
    attackers.closeAll();
    expectDescriptorsBack();
    // Generous: the allocator may keep some of it for reuse. A sanitizer
    // build keeps freed memory in quarantine on purpose, so there the
    // figure says nothing.
    if (!SANITIZER_KEEPS_FREED_MEMORY) {
        EXPECT_LT(server_->residentKiB(), residentBefore + 16 * 1024)
            << "before " << residentBefore << " KiB";
    }
}

// A body no server would take is refused at its head, before a byte of it
// is read or a client waiting to be told to go on is told so.
class HugeBody : public HttpAttack, public ::testing::WithParamInterface<const char*> {};

TEST_P(HugeBody, IsRefusedAtItsHeadAndClosed) {
    start();
    const int fd = connectFrom("127.0.2.1", port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, std::string("POST /onvif/device_service HTTP/1.1\r\nHost: x\r\n"
                                        "Content-Length: 1000000000000\r\n") +
                                GetParam() + "\r\n"));
    bool closed = false;
    const std::string text = readToEnd(fd, 3s, closed);
    close(fd);
    EXPECT_EQ(text.rfind("HTTP/1.1 413", 0), 0u) << text;
    EXPECT_EQ(text.find("100 Continue"), std::string::npos) << text;
    EXPECT_TRUE(closed) << text;
    expectDescriptorsBack();
}

INSTANTIATE_TEST_SUITE_P(Heads, HugeBody, ::testing::Values("", "Expect: 100-continue\r\n"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "plain" : "expectingContinue");
                         });

}  // namespace
