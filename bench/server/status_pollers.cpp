#include "bench/server/status_pollers.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "bench/server/raw_requests.h"
#include "protocol/wire_format.h"
#include "tests/support/loopback.h"

namespace vzcamd_bench {

using vz::test_support::connectLoopback;

namespace {

using Clock = std::chrono::steady_clock;

// One connection's place in its cycle: waiting for its next turn, or for
// the rest of a reply.
struct Poller {
    int fd = -1;
    Clock::time_point nextAsk;
    Clock::time_point askedAt;
    // Bytes of the current reply so far; set back to zero at each send.
    size_t received = 0;
    uint64_t replies = 0;
    bool asking = false;
};

// The 32-bit result holds gaps of up to about 71 minutes.
uint32_t microsBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

// Sends the requests that are due; the time of the next one due.
Clock::time_point askDue(std::vector<Poller>& pollers, const std::vector<uint8_t>& request,
                         Clock::duration period, WorkerReport& report) {
    const auto now = Clock::now();
    Clock::time_point next = now + period;
    for (Poller& p : pollers) {
        // A connection still awaiting its reply is not asked again, so a slow server lowers the
        // rate instead of piling up requests.
        if (p.fd < 0 || p.asking) continue;
        if (p.nextAsk <= now) {
            if (::send(p.fd, request.data(), request.size(), 0) !=
                static_cast<ssize_t>(request.size())) {
                ++report.failures;
                ::close(p.fd);
                p.fd = -1;
                continue;
            }
            p.asking = true;
            p.askedAt = now;
            p.received = 0;
            // A steady rate: the next turn is counted from this one's.
            p.nextAsk += period;
            // Turns missed by a full period are dropped, not sent in a burst. With a 50 ms period,
            // a turn due at 100 and sent at 130 is followed by one at 150; sent at 170, by one at
            // 220.
            if (p.nextAsk < now) p.nextAsk = now + period;
        } else {
            next = std::min(next, p.nextAsk);
        }
    }
    return next;
}

// Reads what has come on each ready connection; a whole reply is one round
// trip.
void takeReplies(std::vector<Poller>& pollers, const std::vector<pollfd>& ready,
                 const std::vector<size_t>& owners, WorkerReport& report) {
    uint8_t buffer[4096];
    for (size_t i = 0; i < ready.size(); ++i) {
        // poll also reports errors and hang-ups here unasked; the recv below turns those into
        // failures.
        if (ready[i].revents == 0) continue;
        Poller& p = pollers[owners[i]];
        const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            ++report.failures;
            ::close(p.fd);
            p.fd = -1;
            continue;
        }
        p.received += static_cast<size_t>(n);
        // A reply may come in pieces, so the connection stays asking until they add up.
        if (p.received >= vz::wire::STATUS_REPLY_SIZE) {
            report.latencyMicros.push_back(microsBetween(p.askedAt, Clock::now()));
            ++report.operations;
            ++p.replies;
            p.asking = false;
        }
    }
}

}  // namespace

WorkerBody statusPollers(const PollerPlan& plan) {
    return [plan](Clock::time_point& deadline, const std::function<void()>& ready,
                  WorkerReport& report) {
        std::vector<Poller> pollers(static_cast<size_t>(plan.connections));
        const std::vector<uint8_t> hello = helloRequest();
        for (Poller& p : pollers) {
            p.fd = connectLoopback(plan.port);
            if (p.fd < 0) {
                ++report.failures;
            } else if (plan.sendHello) {
                (void)!::send(p.fd, hello.data(), hello.size(), 0);
            }
        }
        ready();
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / plan.ratePerConnection));
        // Spread over one period, so that the connections do not ask in step.
        const auto start = Clock::now();
        for (size_t i = 0; i < pollers.size(); ++i) {
            // Four connections at 20 requests a second start at 0, 12.5, 25 and 37.5 ms.
            pollers[i].nextAsk =
                start + period * static_cast<long>(i) / static_cast<long>(pollers.size());
        }
        const std::vector<uint8_t> request = statusRequest();
        std::vector<pollfd> waits;
        std::vector<size_t> owners;
        while (Clock::now() < deadline) {
            const auto next = std::min(askDue(pollers, request, period, report), deadline);
            waits.clear();
            owners.clear();
            for (size_t i = 0; i < pollers.size(); ++i) {
                if (pollers[i].fd < 0 || !pollers[i].asking) continue;
                waits.push_back({pollers[i].fd, POLLIN, 0});
                owners.push_back(i);
            }
            // The cast truncates, so 999 microseconds are added to round up: 0.4 ms left becomes 1
            // ms, where a zero timeout would spin. A negative wait is raised to zero below, since
            // poll would take it as endless.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                next - Clock::now() + std::chrono::microseconds(999));
            if (::poll(waits.data(), waits.size(),
                       static_cast<int>(std::max<long>(0, wait.count()))) > 0) {
                takeReplies(pollers, waits, owners, report);
            }
        }
        for (const Poller& p : pollers) {
            if (p.fd >= 0 && p.replies == 0) ++report.failures;  // never answered
        }
        for (Poller& p : pollers) {
            if (p.fd >= 0) ::close(p.fd);
        }
    };
}

}  // namespace vzcamd_bench
