// PeekMessage sleeps on the awaited socket and on the thread's notice
// descriptor, rather than returning at once or polling on a short bound: a
// call that waits on a silent server wakes only when data arrive, when
// another call posts a notice (its connection was closed under it), when its
// silence limit runs out, or after a long safety bound; each of these ends
// the sleep straight away.
#include "platform/message_loop.h"

#include <poll.h>

#include <algorithm>
#include <thread>

#include "platform/library_lock.h"

namespace vz::platform {

namespace {

constexpr auto IDLE_SLEEP = std::chrono::milliseconds(2);
// Notices are never lost and a socket closed under a waiting call is closed
// after a notice, so this bound only keeps a forgotten one from becoming a
// hang; it is long enough that a waiting call costs nothing.
constexpr auto WAIT_BOUND = std::chrono::milliseconds(1000);

thread_local WaitHint currentHint{-1, WaitFor::nothing, NO_BOUND};
thread_local uint64_t peekCount = 0;

std::chrono::milliseconds boundOf(const WaitHint& hint) {
    return hint.bound < std::chrono::milliseconds::zero() ? WAIT_BOUND
                                                          : std::min(hint.bound, WAIT_BOUND);
}

}  // namespace

SocketWaitHint::SocketWaitHint(int32_t descriptor, WaitFor what, std::chrono::milliseconds bound)
    : previous_(currentHint) {
    currentHint = WaitHint{descriptor, what, bound};
}

SocketWaitHint::~SocketWaitHint() {
    currentHint = previous_;
}

int16_t PeekMessage(MSG* message, uint16_t, uint16_t, uint16_t, uint16_t) {
    ++peekCount;
    assertLibraryLockHeld();  // the remote wait loops call it inside exported calls
    const WaitHint hint = currentHint;
    if (hint.what == WaitFor::notice) {
        awaitLibraryNotice(boundOf(hint));
    } else if (hint.descriptor >= 0 && hint.what != WaitFor::nothing) {
        // Ready, an error, a hang-up, a notice or the bound: each sends the
        // caller back to try its call again.
        const short events = hint.what == WaitFor::readable ? POLLIN : POLLOUT;
        awaitLibraryNoticeOrDescriptor(hint.descriptor, events, boundOf(hint));
    } else {
        LibraryYield yield;
        std::this_thread::sleep_for(IDLE_SLEEP);
    }
    (void)message;
    return 0;
}

uint64_t peekMessageCount() {
    return peekCount;
}

}  // namespace vz::platform
