// The wait loops: retries when the socket would block, short sends, and
// other callers' library calls running while one call waits on a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/message_loop.h"
#include "tests/remote/remote_fixture.h"
#include "tests/support/proc_readings.h"

namespace vz::test {
namespace {

using Wait = RemoteTest;
using namespace std::chrono_literals;

// A one-shot signal whose wait is bounded.
class Signal {
  public:
    void raise() {
        std::lock_guard<std::mutex> guard(mutex_);
        raised_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds bound = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return raised_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

// A server that answers rounds status requests, the zoom counting the
// rounds, then hangs up.
ScriptedServer::Script answeringStatus(int rounds) {
    return [rounds](Peer& p) {
        acceptOpen(p);
        for (int i = 0; i < rounds; ++i) {
            if (p.read(19).size() != 19) return;
            StatusFields s;
            s.zoom = static_cast<int16_t>(i);
            p.write(statusReply(s));
        }
    };
}

TEST_F(Wait, SendThatWouldBlockIsOfferedWholeAgainAfterEachPeekMessage) {
    useSocketModule(&standinModule());
    Bytes received;
    bool nothingMore = false;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        received = p.read(19);
        nothingMore = p.readsEndOfStream();
    });
    int16_t handle = openOn(server);
    standin().sendCalls = 0;
    standin().sendWouldBlock = 3;
    const uint64_t peeksBefore = platform::peekMessageCount();
    const CameraPosition target{0, 0, 10};
    EXPECT_EQ(VZSETCAMERAPOS(handle, &target), VZERR_OK);
    EXPECT_EQ(standin().sendCalls, 4);
    EXPECT_EQ(platform::peekMessageCount() - peeksBefore, 3u);
    closeHandle(handle);
    server.join();
    EXPECT_EQ(received, commandFrame(32, 650, 289, 10));
    EXPECT_TRUE(nothingMore);
}

TEST_F(Wait, ShortSendsAreFollowedByTheRestInOrder) {
    useSocketModule(&standinModule());
    Bytes query, settings;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        query = p.read(19);
        StatusFields s;
        for (int i = 0; i < 296; ++i) s.presets[i] = static_cast<uint8_t>(i);
        p.write(statusReply(s));
        settings = p.read(330);
    });
    int16_t handle = openOn(server);
    standin().sendLimit = 7;
    standin().sendCalls = 0;
    const CameraOptions options{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(VZSETCAMERAOPT(handle, &options), VZERR_OK);
    server.join();
    EXPECT_EQ(standin().sendCalls, (19 + 6) / 7 + (330 + 6) / 7);
    EXPECT_EQ(query, commandFrame(65, 1));
    ASSERT_EQ(settings.size(), 330u);
    EXPECT_EQ(Bytes(settings.begin(), settings.begin() + 3), (Bytes{0x48, 0x01, 0x03}));
    EXPECT_EQ(le16(settings, 2 + 14), 1);
    EXPECT_EQ(le16(settings, 2 + 30), 8);
    for (int i = 0; i < 296; ++i) ASSERT_EQ(settings[2 + 32 + i], i & 0xFF) << i;
}

TEST_F(Wait, CallsOnOtherHandlesRunWhileOneWaitsOnASilentServer) {
    Signal queried, answer;
    ScriptedServer silent([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        queried.raise();
        if (answer.wait()) {
            StatusFields s;
            s.zoom = 21;
            p.write(statusReply(s));
        }
    });
    constexpr int ROUNDS = 20;
    ScriptedServer busy(answeringStatus(ROUNDS));
    int16_t waiting = openOn(silent);
    int16_t working = openOn(busy);
    std::atomic<bool> waiterDone{false};
    auto waiter = std::async(std::launch::async, [&] {
        CameraPosition position{};
        int16_t r = VZGETCAMERAPOS(waiting, &position);
        waiterDone = true;
        return r == VZERR_OK ? position.zoom : int16_t(-r);
    });
    ASSERT_TRUE(queried.wait());
    for (int i = 0; i < ROUNDS; ++i) {
        CameraPosition position{};
        ASSERT_EQ(VZGETCAMERAPOS(working, &position), VZERR_OK);
        EXPECT_EQ(+position.zoom, i);
    }
    EXPECT_FALSE(waiterDone);
    answer.raise();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 21);
}

// The wait sleeps on the socket between tries instead of spinning: over a
// wait of a few hundred milliseconds it makes at most one try per
// millisecond (a spinning loop makes thousands).
TEST_F(Wait, WaitingOnASilentServerSleepsBetweenTries) {
    constexpr auto SILENCE = 300ms;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        std::this_thread::sleep_for(SILENCE);
        StatusFields s;
        s.zoom = 3;
        p.write(statusReply(s));
    });
    int16_t handle = openOn(server);
    const uint64_t before = platform::peekMessageCount();
    const auto start = std::chrono::steady_clock::now();
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
    const auto waited = std::chrono::steady_clock::now() - start;
    const uint64_t tries = platform::peekMessageCount() - before;
    EXPECT_EQ(+position.zoom, 3);
    EXPECT_GE(tries, 1u);
    EXPECT_LE(tries, static_cast<uint64_t>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    server.join();
}

// Over a second of silence the waiting thread sleeps on its socket and its
// notice descriptor: it tries again only when woken by the answer (or the
// long safety bound), not on a short period, and is switched in a handful of
// times (a short polling bound gives over a hundred a second). The bounds
// are loose enough for a loaded machine.
TEST_F(Wait, ASecondOfSilenceCostsAFewWakeUpsOnly) {
    constexpr auto SILENCE = 1000ms;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        std::this_thread::sleep_for(SILENCE);
        StatusFields s;
        s.zoom = 4;
        p.write(statusReply(s));
    });
    int16_t handle = openOn(server);
    const uint64_t triesBefore = platform::peekMessageCount();
    const long switchesBefore = vz::test_support::threadContextSwitches();
    const auto start = std::chrono::steady_clock::now();
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long switches = vz::test_support::threadContextSwitches() - switchesBefore;
    EXPECT_EQ(+position.zoom, 4);
    EXPECT_LE(platform::peekMessageCount() - triesBefore, 5u);
    EXPECT_LE(static_cast<double>(switches) / waited, 50.0) << switches << " in " << waited << " s";
    server.join();
}

// A caller's fault the library survives: the handle a call is waiting on is
// closed, and its slot reopened on another server, by another thread. The
// waiting call fails and never touches the new connection's bytes.
TEST_F(Wait, HandleClosedUnderAWaitingCallFailsThatCallOnly) {
    Signal queried, released;
    ScriptedServer silent([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        queried.raise();
        p.readsEndOfStream();
        released.raise();
    });
    Bytes newConnection;
    ScriptedServer next([&](Peer& p) {
        StatusFields first;
        first.zoom = 1;
        newConnection = acceptOpen(p, first);
        Bytes query = p.read(19);
        newConnection.insert(newConnection.end(), query.begin(), query.end());
        StatusFields s;
        s.zoom = 33;
        p.write(statusReply(s));
    });
    int16_t handle = openOn(silent);
    auto waiter = std::async(std::launch::async, [&] {
        CameraPosition position{};
        return VZGETCAMERAPOS(handle, &position);
    });
    ASSERT_TRUE(queried.wait());
    std::this_thread::sleep_for(20ms);  // let the call settle into its wait
    closeHandle(handle);
    int16_t reopened = openOn(next, "second");
    EXPECT_EQ(reopened, handle);  // the same slot, another connection
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(reopened, &position), VZERR_OK);
    EXPECT_EQ(+position.zoom, 33);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const int16_t result = waiter.get();
    EXPECT_TRUE(result == VZERR_SEND || result == VZERR_RECEIVE) << result;
    next.join();
    EXPECT_EQ(newConnection.size(), 41u + 19u);
    EXPECT_TRUE(released.wait());
}

// Two threads on one handle: the second call's request waits until the
// first call has its reply, and while it waits for its turn it sleeps
// without holding the library, so calls on other handles go on.
TEST_F(Wait, ASecondCallOnOneHandleWaitsItsTurnWhileOtherHandlesGoOn) {
    Signal queried, answer;
    bool secondWaitedForFirstReply = false;
    ScriptedServer shared([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        queried.raise();
        if (!answer.wait()) return;
        secondWaitedForFirstReply = p.staysSilent(100);
        StatusFields first;
        first.zoom = 21;
        p.write(statusReply(first));
        if (p.read(19).size() != 19) return;
        StatusFields second;
        second.zoom = 22;
        p.write(statusReply(second));
    });
    constexpr int ROUNDS = 20;
    ScriptedServer busy(answeringStatus(ROUNDS));
    int16_t handle = openOn(shared);
    int16_t other = openOn(busy);
    auto zoomOf = [&] {
        CameraPosition position{};
        int16_t r = VZGETCAMERAPOS(handle, &position);
        return r == VZERR_OK ? position.zoom : int16_t(-r);
    };
    auto first = std::async(std::launch::async, zoomOf);
    ASSERT_TRUE(queried.wait());
    auto second = std::async(std::launch::async, [&] {
        const uint64_t before = platform::peekMessageCount();
        const int16_t zoom = zoomOf();
        return std::pair{zoom, platform::peekMessageCount() - before};
    });
    std::this_thread::sleep_for(50ms);  // let the second call settle into its wait
    for (int i = 0; i < ROUNDS; ++i) {
        CameraPosition position{};
        ASSERT_EQ(VZGETCAMERAPOS(other, &position), VZERR_OK);
        EXPECT_EQ(+position.zoom, i);
    }
    std::this_thread::sleep_for(300ms);
    answer.raise();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), 21);
    const auto [zoom, tries] = second.get();
    EXPECT_EQ(zoom, 22);
    shared.join();
    EXPECT_TRUE(secondWaitedForFirstReply);
    // Woken by the end of each call on the other handle and a few times
    // besides; a waiting loop that polled would try hundreds of times.
    EXPECT_LE(tries, static_cast<uint64_t>(ROUNDS + 10));
}

// Closing the handle ends the call that waits on the server and the call
// that waits for its turn behind it; the latter finds the handle closed.
TEST_F(Wait, ACallWaitingItsTurnOnAHandleClosedMeanwhileFindsItClosed) {
    Signal queried;
    bool onlyOneQuery = false;
    ScriptedServer silent([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        queried.raise();
        onlyOneQuery = p.readsEndOfStream();
    });
    int16_t handle = openOn(silent);
    auto call = [&] {
        CameraPosition position{};
        return VZGETCAMERAPOS(handle, &position);
    };
    auto first = std::async(std::launch::async, call);
    ASSERT_TRUE(queried.wait());
    auto second = std::async(std::launch::async, call);
    std::this_thread::sleep_for(50ms);  // let both calls settle into their waits
    closeHandle(handle);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    const int16_t firstResult = first.get();
    EXPECT_TRUE(firstResult == VZERR_SEND || firstResult == VZERR_RECEIVE) << firstResult;
    EXPECT_EQ(second.get(), VZERR_BADHANDLE);
    silent.join();
    EXPECT_TRUE(onlyOneQuery);
}

}  // namespace
}  // namespace vz::test
