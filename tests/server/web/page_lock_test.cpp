// The page's control lock against the running vzcamd: a page keeps it while
// its event stream is open and gives it up when it has none, and a page
// whose network goes (its link taken down between two network namespaces
// of the test's own, joined by a veth pair) frees it within seconds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/server/page_client.h"
#include "tests/server/server_process.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/proc_readings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vz::test_support::eventually;
using vzcamd_test::ServerProcess;
using vzcamd_test::TempDir;

using Answer = vzcamd_test::HttpAnswer;

// A connection to address:port, -1 when refused.
int connectTo(const std::string& address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &remote.sin_addr);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the text holds `until` or the server closes, within limit.
bool readUntil(int fd, const std::string& until, std::string& text,
               std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (text.find(until) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0ms || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return text.find(until) != std::string::npos;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// One request with its own connection, read to the server's close.
Answer request(const std::string& address, uint16_t port, const std::string& method,
               const std::string& path, const std::string& headers, const std::string& body) {
    Answer answer;
    const int fd = connectTo(address, port);
    if (fd < 0) return answer;
    const std::string text = method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                             headers + "Content-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body;
    std::string received;
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        readUntil(fd, "\x01never", received, 10s);
    }
    close(fd);
    return vzcamd_test::parseHttpAnswer(received);
}

// A signed-in page at address:port: its cookie and forgery token.
class Page {
  public:
    Page(std::string address, uint16_t port, const std::string& user, const std::string& password)
        : address_(std::move(address)), port_(port) {
        const Answer login =
            request(address_, port_, "POST", "/api/login", "Content-Type: application/json\r\n",
                    "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}");
        const size_t cookie = login.headers.find("vzcam_session=");
        const size_t csrf = login.body.find("\"csrf\":\"");
        if (login.status != 200 || cookie == std::string::npos || csrf == std::string::npos) return;
        cookie_ = login.headers.substr(cookie, login.headers.find(';', cookie) - cookie);
        csrf_ = login.body.substr(csrf + 8, login.body.find('"', csrf + 8) - csrf - 8);
    }
    ~Page() { closeEvents(); }
    bool signedIn() const { return !csrf_.empty(); }
    // The lock's status code: 200 taken, 409 held by another client.
    int takeLock() const {
        return request(address_, port_, "POST", "/api/lock",
                       "Cookie: " + cookie_ + "\r\nX-CSRF-Token: " + csrf_ +
                           "\r\nContent-Type: application/json\r\n",
                       "{\"take\":true}")
            .status;
    }
    // Opens /events and reads its first event.
    bool openEvents() {
        events_ = connectTo(address_, port_);
        if (events_ < 0) return false;
        const std::string text =
            "GET /events HTTP/1.1\r\nHost: x\r\nCookie: " + cookie_ + "\r\n\r\n";
        std::string received;
        return send(events_, text.data(), text.size(), MSG_NOSIGNAL) > 0 &&
               readUntil(events_, "event: status", received, 10s);
    }
    void closeEvents() {
        if (events_ >= 0) close(events_);
        events_ = -1;
    }

  private:
    std::string address_;
    uint16_t port_;
    std::string cookie_;
    std::string csrf_;
    int events_ = -1;
};

class PageLock : public ::testing::Test {
  protected:
    std::string writeUsers() {
        const auto users = dir_.path() / "users";
        std::ofstream(users) << "olga olga-secret Operator\ndesk desk-secret Operator\n";
        ::chmod(users.c_str(), 0600);
        return users.string();
    }
    TempDir dir_;
};

// A lock taken by a page that opens no event stream cannot see what happens
// to the camera: it is given up after a short grace, and another page takes
// it; a page whose stream is open keeps it, and gives it up when the stream
// closes.
TEST_F(PageLock, APageWithoutAnEventStreamGivesItsLockUp) {
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--users", writeUsers()}, {}, 60s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    Page olga("127.0.0.1", server.httpPort(), "olga", "olga-secret");
    Page desk("127.0.0.1", server.httpPort(), "desk", "desk-secret");
    ASSERT_TRUE(olga.signedIn() && desk.signedIn()) << server.log();

    ASSERT_EQ(olga.takeLock(), 200);
    EXPECT_EQ(desk.takeLock(), 409);
    const auto taken = Clock::now();
    ASSERT_TRUE(desk.openEvents());
    EXPECT_TRUE(eventually([&] { return desk.takeLock() == 200; }, 20s, 250ms))
        << "olga's lock still held after "
        << std::chrono::duration<double>(Clock::now() - taken).count() << " s";
    EXPECT_TRUE(server.waitForLog("its page has no event stream open")) << server.log();

    desk.closeEvents();
    EXPECT_TRUE(eventually([&] { return olga.takeLock() == 200; }, 10s, 100ms)) << server.log();
    // A lock waiting out its grace does not hold the server up at its end.
    EXPECT_EQ(server.stop(SIGTERM, 2s), 0) << server.log();
}

// iproute2's ip and util-linux's nsenter, where Debian installs them.
std::string tool(const char* name) {
    for (const std::string dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
    }
    return name;
}

// Runs ip, in the namespace of the thread when one is given.
bool ip(const std::vector<std::string>& arguments, pid_t inThread = 0) {
    std::vector<std::string> argv;
    if (inThread != 0) {
        argv = {tool("nsenter"), "--net=/proc/" + std::to_string(inThread) + "/ns/net"};
    }
    argv.push_back(tool("ip"));
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = vz::test_support::runToCompletion(argv, {}, "", 10000ms);
    EXPECT_EQ(result.exitStatus, 0) << "ip " << arguments.front() << ": " << result.err;
    return result.exitStatus == 0;
}

// The page's side of the link: a thread in a network namespace of its own,
// whose every socket goes over the veth pair to the server's.
class FarSide {
  public:
    FarSide()
        : thread_([this] {
              const bool entered = ::unshare(CLONE_NEWNET) == 0;
              std::unique_lock lock(mutex_);
              tid_ = entered ? ::gettid() : -1;
              changed_.notify_all();
              changed_.wait(lock, [&] { return work_ != nullptr || ending_; });
              while (!ending_) {
                  if (work_) {
                      auto work = std::exchange(work_, nullptr);
                      lock.unlock();
                      work();
                      lock.lock();
                      done_ = true;
                      changed_.notify_all();
                  }
                  changed_.wait(lock, [&] { return work_ != nullptr || ending_; });
              }
          }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return tid_ != 0; });
    }
    ~FarSide() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    // The thread's id, -1 when it has no namespace of its own.
    pid_t tid() const { return tid_; }
    // Runs the work on the thread and waits for it.
    void run(std::function<void()> work) {
        std::unique_lock lock(mutex_);
        done_ = false;
        work_ = std::move(work);
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t tid_ = 0;
    std::function<void()> work_;
    bool done_ = false;
    bool ending_ = false;
    std::thread thread_;
};

// The page takes the lock with its event stream open and keeps it past the
// grace; then its link goes down, without a word to the server. Keep-alive
// probes cannot tell, as the stream's heartbeat keeps data in flight; the
// bound on unacknowledged data ends the connection, the stream with it, and
// another client takes the lock.
TEST_F(PageLock, APageWhoseNetworkGoesFreesItsLockWithinSeconds) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces of the test's own need root";
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    FarSide far;
    ASSERT_GT(far.tid(), 0) << "the page's namespace";
    const std::string tid = std::to_string(far.tid());
    ASSERT_TRUE(ip({"link", "add", "vzs0", "type", "veth", "peer", "name", "vzp0", "netns", tid}));
    ASSERT_TRUE(ip({"addr", "add", "10.77.0.1/24", "dev", "vzs0"}));
    ASSERT_TRUE(ip({"link", "set", "vzs0", "up"}));
    ASSERT_TRUE(ip({"addr", "add", "10.77.0.2/24", "dev", "vzp0"}, far.tid()));
    ASSERT_TRUE(ip({"link", "set", "vzp0", "up"}, far.tid()));

    ServerProcess server(
        {"--http-listen", "10.77.0.1:0", "--users", writeUsers(), "--keepalive-idle", "1",
         "--keepalive-interval", "1", "--keepalive-count", "1"},
        {}, 60s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    const uint16_t port = server.httpPort();
    std::unique_ptr<Page> page;
    bool locked = false;
    far.run([&] {
        page = std::make_unique<Page>("10.77.0.1", port, "olga", "olga-secret");
        locked = page->signedIn() && page->openEvents() && page->takeLock() == 200;
    });
    ASSERT_TRUE(locked) << server.log();
    Page desk("10.77.0.1", port, "desk", "desk-secret");
    ASSERT_TRUE(desk.signedIn());
    // Past the grace a page without a stream has: this one keeps its lock.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(desk.takeLock(), 409);

    ASSERT_TRUE(ip({"link", "set", "vzp0", "down"}, far.tid()));
    const auto down = Clock::now();
    EXPECT_TRUE(eventually([&] { return desk.takeLock() == 200; }, 20s, 250ms))
        << "still locked " << std::chrono::duration<double>(Clock::now() - down).count()
        << " s after the page's link went down\n"
        << server.log();
    EXPECT_TRUE(server.waitForLog("its page has closed")) << server.log();
    far.run([&] { page.reset(); });
}

}  // namespace
