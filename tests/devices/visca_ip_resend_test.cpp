// VISCA over IP: when the driver sends a message again. A head on a real
// loopback UDP socket, answering from the simulated head or not at all,
// notes every datagram with the kernel's time of arrival, so that the
// spacing of the copies is what the wire saw.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/port_setting.h"
#include "devices/vcc1_driver.h"
#include "devices/visca_ip_framing.h"
#include "devices/visca_packets.h"
#include "sim/sim_camera.h"
#include "sim/visca_sim_head.h"
#include "tests/devices/dialect_driver_test.h"

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

// Reads CLOCK_REALTIME because the kernel's receive stamps use that clock. Arrival times and reply
// times can then be compared directly, which a steady clock would not allow.
Nanos realNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return std::chrono::seconds(t.tv_sec) + Nanos(t.tv_nsec);
}

// One thread runs serve() and is the only one to touch head_ once it has started. The test thread
// shares just dropping_, which is atomic, and the two logs behind mutex_. The thread holds `this`,
// so the object has to stay where it was built.
class UdpViscaHead {
  public:
    struct Arrival {
        Nanos at;  // kernel receive time, CLOCK_REALTIME
        uint16_t type;
        uint32_t sequence;
    };

    // The port is left at zero, so the kernel picks a free one and getsockname() reads it back for
    // setting_. If a step fails, the constructor returns with setting_ empty and no thread
    // running, which is why each test first asserts that setting() is not empty.
    explicit UdpViscaHead(const sim::SimFaults& faults) : camera_(faults) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || wake_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        setting_ = "visca-ip:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        // The head needs the port setting, known only after the bind, hence the optional. It must
        // exist before the thread starts, since serve() dereferences it unchecked.
        head_.emplace(camera_, *parsePortSetting(setting_).setting);
        thread_ = std::thread([this] { serve(); });
    }

    // The join comes before the closes, so serve() never polls a descriptor that is closed or
    // already reused. The eventfd write ends its poll at once.
    ~UdpViscaHead() {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (fd_ >= 0) close(fd_);
        if (wake_ >= 0) close(wake_);
    }

    const std::string& setting() const { return setting_; }
    // Silences answers only: datagrams that arrive afterwards are still logged, so the resends can
    // be counted.
    void dropEverything() { dropping_ = true; }

    std::vector<Arrival> arrivals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    // When the head sent its first reply to each sequence number.
    std::map<uint32_t, Nanos> firstReplies() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstReplies_;
    }

  private:
    void serve() {
        char buffer[1500];
        char control[256];
        sockaddr_storage peer{};
        socklen_t peerSize = 0;
        uint32_t lastSequence = 0;
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            // The 10 ms timeout lets completions fall due while the driver is silent. They go to
            // the last peer heard, under the last sequence number answered.
            const int ready = poll(fds, 2, 10);
            if (ready < 0 || (fds[1].revents & POLLIN)) return;
            std::string out;
            if (!(fds[0].revents & POLLIN)) {
                head_->completeDue(sim::SimCamera::Clock::now(), out);
                reply(out, lastSequence, peer, peerSize);
                continue;
            }
            iovec io{buffer, sizeof buffer};
            msghdr m{};
            m.msg_name = &peer;
            // recvmsg() overwrites both this length and msg_controllen with what it filled in, so
            // the header is built anew for every datagram.
            m.msg_namelen = sizeof peer;
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd_, &m, 0);
            if (n < 0) continue;
            peerSize = m.msg_namelen;
            // Stands in when no timestamp message comes with the datagram; otherwise the loop
            // below replaces it with the kernel's time, which does not include this thread's own
            // delay.
            Nanos at = realNow();
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec t{};
                    // Copied out because CMSG_DATA is not guaranteed to be aligned for a timespec.
                    memcpy(&t, CMSG_DATA(c), sizeof t);
                    at = std::chrono::seconds(t.tv_sec) + Nanos(t.tv_nsec);
                }
            }
            const std::optional<visca_ip::Message> message =
                visca_ip::unwrap(std::string_view(buffer, static_cast<size_t>(n)));
            if (!message) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Logged before the dropping_ test, so a datagram that gets no answer still counts
                // as an arrival.
                arrivals_.push_back({at, message->type, message->sequence});
            }
            if (dropping_) continue;
            lastSequence = message->sequence;
            // Control messages are answered here with a single CONTROL_RESET byte and never reach
            // the simulated head.
            if (message->type == visca_ip::CONTROL_COMMAND) {
                send(visca_ip::wrap(visca_ip::CONTROL_REPLY, message->sequence,
                                    std::string(1, static_cast<char>(visca_ip::CONTROL_RESET))),
                     message->sequence, peer, peerSize);
                continue;
            }
            head_->answer(message->payload, sim::SimCamera::Clock::now(), out);
            reply(out, message->sequence, peer, peerSize);
        }
    }

    // Splits the head's output into packets and sends each in a datagram of its own, all with the
    // same sequence number. It tests dropping_ itself because the idle branch of serve() calls it
    // without doing so.
    void reply(const std::string& packets, uint32_t sequence, const sockaddr_storage& peer,
               socklen_t size) {
        if (dropping_) return;
        visca::PacketReader reader;
        reader.feed(packets);
        while (std::optional<std::string> p = reader.next())
            send(visca_ip::wrap(visca_ip::VISCA_REPLY, sequence, *p), sequence, peer, size);
    }

    void send(const std::string& datagram, uint32_t sequence, const sockaddr_storage& peer,
              socklen_t size) {
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
               size);
        // Taken after sendto(), so a copy that crosses with the reply is less likely to be stamped
        // later than it and be mistaken for a resend after an answer.
        const Nanos sent = realNow();
        std::lock_guard<std::mutex> lock(mutex_);
        // emplace() leaves an existing entry alone, so a later packet under the same number does
        // not move the first reply time.
        firstReplies_.emplace(sequence, sent);
    }

    sim::SimCamera camera_;
    std::optional<sim::ViscaSimHead> head_;
    int fd_ = -1;
    int wake_ = -1;
    std::string setting_;
    std::atomic<bool> dropping_{false};
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::map<uint32_t, Nanos> firstReplies_;
    std::thread thread_;
};

// The arrivals of each sequence number from entry `from` on, in order.
std::map<uint32_t, std::vector<Nanos>> copiesBySequence(
    const std::vector<UdpViscaHead::Arrival>& arrivals, size_t from) {
    std::map<uint32_t, std::vector<Nanos>> out;
    for (size_t i = from; i < arrivals.size(); ++i)
        out[arrivals[i].sequence].push_back(arrivals[i].at);
    return out;
}

// Times are relative to the first copy and cut to whole milliseconds, for example "#7: 0ms 100ms
// 200ms 400ms". front() needs a non-empty list, which copiesBySequence() ensures by creating an
// entry only to push into it.
std::string describe(const std::map<uint32_t, std::vector<Nanos>>& copies) {
    std::string text;
    for (const auto& [sequence, times] : copies) {
        text += "#" + std::to_string(sequence) + ":";
        for (const Nanos t : times)
            text += " " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::milliseconds>(t - times.front())
                            .count()) +
                    "ms";
        text += "\n";
    }
    return text;
}

class ViscaIpResend : public testing::DialectDriverTest {};

// A head that stopped answering: each message goes out once and again 100,
// 200 and 400 ms after (four datagrams at most, never two close together),
// and the call answers "no answer" after the reply time.
TEST_F(ViscaIpResend, AHeadThatStoppedAnsweringGetsEachMessageOnSchedule) {
    UdpViscaHead head(sim::SimFaults{});
    ASSERT_FALSE(head.setting().empty());
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    // Taken after the open, so its messages stay out of the counts. The head goes silent only
    // then, because the open has to succeed.
    const size_t mark = head.arrivals().size();
    head.dropEverything();
    struct Call {
        const char* what;
        std::function<int16_t(const Vcc1Driver&)> call;
    };
    const Call calls[] = {
        {"GETPANPOS", [](auto& d) { return d.VCC1GETPANPOS(); }},
        {"HOME", [](auto& d) { return d.VCC1HOME(); }},
        {"STOP", [](auto& d) { return d.VCC1STOP(); }},
        {"GETZOOMPOS", [](auto& d) { return d.VCC1GETZOOMPOS(); }},
    };
    for (const Call& c : calls) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(d), CALL_NO_ANSWER) << c.what;
        EXPECT_LE(std::chrono::steady_clock::now() - start, 2s) << c.what;
    }
    const auto copies = copiesBySequence(head.arrivals(), mark);
    // One sequence number for each of the four calls: a resend must reuse its number, as a new one
    // would raise this count.
    EXPECT_EQ(copies.size(), 4u) << describe(copies);
    // Offsets from the first copy, not gaps between copies. Only the lower bound is checked, less
    // 1 ms, so copy 3 must come at 399 ms or later and a slow machine does not fail the test.
    const Nanos schedule[] = {0ms, 100ms, 200ms, 400ms};
    for (const auto& [sequence, times] : copies) {
        SCOPED_TRACE("message " + std::to_string(sequence) + "\n" + describe(copies));
        EXPECT_GE(times.size(), 2u) << "sent again";
        // Has to be an ASSERT: a fifth copy would make the loop below read past the end of
        // schedule.
        ASSERT_LE(times.size(), 4u) << "three times at most";
        for (size_t k = 1; k < times.size(); ++k)
            EXPECT_GE(times[k] - times.front(), schedule[k] - 1ms) << "copy " << k;
    }
}

// A head that ACKs but never completes: two moves hold both its sockets,
// so the next command is refused "buffer full" (after a wait for a
// completion, sent once more as a new message, refused again). No message is sent
// again once the head replied to it, however long a completion is awaited.
TEST_F(ViscaIpResend, NoMessageIsSentAgainOnceTheHeadReplied) {
    sim::SimFaults faults;
    faults.noCompletion = true;
    UdpViscaHead head(faults);
    ASSERT_FALSE(head.setting().empty());
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    const size_t mark = head.arrivals().size();
    EXPECT_EQ(d.VCC1HOME(), CALL_TAKEN);
    EXPECT_EQ(d.VCC1SETZOOMPOS(100), CALL_TAKEN);
    EXPECT_EQ(d.VCC1HOSEION(), CALL_BUFFER_FULL);
    EXPECT_EQ(d.VCC1WHITELOCK(), CALL_BUFFER_FULL);
    // The sleeps alone add up to 250 ms, long enough for a wrong resend of the moves at 100 or 200
    // ms to show up in the log.
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(d.VCC1GETSTATUS() & STATUS_PAN_MOVING, 0) << "HOME never completes";
        std::this_thread::sleep_for(50ms);
    }
    const auto copies = copiesBySequence(head.arrivals(), mark);
    const auto replied = head.firstReplies();
    // Counts sequence numbers, not datagrams: one for each of the two moves, two for each refused
    // command, and two for each of the five status calls, 16 in all.
    EXPECT_EQ(copies.size(), 2u + 2u + 2u + 5u * 2u) << describe(copies);
    for (const auto& [sequence, times] : copies) {
        SCOPED_TRACE("message " + std::to_string(sequence) + "\n" + describe(copies));
        const auto reply = replied.find(sequence);
        ASSERT_NE(reply, replied.end()) << "answered";
        // A copy sent before the reply is allowed, so a slow answer does not fail the test; only a
        // copy stamped at or after the reply does.
        for (const Nanos t : times) EXPECT_LT(t, reply->second) << "sent after its reply";
    }
}

}  // namespace
}  // namespace vz::devices
