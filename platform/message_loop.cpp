// PeekMessage sleeps on the awaited socket rather than returning at once, so
// a call that waits on a silent server costs a wake-up every few
// milliseconds and nothing in between, and data that arrive end the sleep
// straight away. The bound on the sleep keeps the loop going when the
// descriptor is unknown or has been closed under the waiting call.
#include "platform/message_loop.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/library_lock.h"

namespace vz::platform {

namespace {

constexpr int SOCKET_WAIT_MS = 8;
constexpr auto IDLE_SLEEP = std::chrono::milliseconds(2);
// Notices are never lost, so this bound only keeps a forgotten one from
// becoming a hang; it is long enough that a waiting call costs nothing.
constexpr auto NOTICE_WAIT_BOUND = std::chrono::milliseconds(1000);

thread_local WaitHint currentHint{-1, WaitFor::nothing};
thread_local uint64_t peekCount = 0;

void waitForHint(const WaitHint& hint) {
    if (hint.descriptor < 0 || hint.what == WaitFor::nothing) {
        std::this_thread::sleep_for(IDLE_SLEEP);
        return;
    }
    pollfd p{hint.descriptor, static_cast<short>(hint.what == WaitFor::readable ? POLLIN : POLLOUT),
             0};
    // Ready, an error, a hang-up or the bound: each sends the caller back to
    // try its call again. An interrupted poll just ends this wait early.
    ::poll(&p, 1, SOCKET_WAIT_MS);
}

}  // namespace

SocketWaitHint::SocketWaitHint(int32_t descriptor, WaitFor what) : previous_(currentHint) {
    currentHint = WaitHint{descriptor, what};
}

SocketWaitHint::~SocketWaitHint() {
    currentHint = previous_;
}

int16_t PeekMessage(MSG* message, uint16_t, uint16_t, uint16_t, uint16_t) {
    ++peekCount;
    assertLibraryLockHeld();  // the remote wait loops call it inside exported calls
    if (currentHint.what == WaitFor::notice) {
        awaitLibraryNotice(NOTICE_WAIT_BOUND);
    } else {
        LibraryYield yield;
        waitForHint(currentHint);
    }
    (void)message;
    return 0;
}

uint64_t peekMessageCount() {
    return peekCount;
}

}  // namespace vz::platform
