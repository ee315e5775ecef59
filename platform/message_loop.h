// The message loop as the remote wait loops see it. PeekMessage with
// PM_NOREMOVE is where a waiting call lets other tasks run: it gives up the
// library lock, sleeps until the socket the caller waits on is ready, a
// notice is posted (postLibraryNotice: a connection closed or fallen free)
// or the caller's bound passes, and takes the lock back. There is no message
// queue; it never reports a message.
#pragma once

#include <chrono>
#include <cstdint>

namespace vz::platform {

struct MSG {
    uint16_t hwnd;
    uint16_t message;
    uint16_t wParam;
    uint32_t lParam;
    uint32_t time;
    int16_t ptX;
    int16_t ptY;
};

constexpr uint16_t PM_NOREMOVE = 0;

// The caller must hold the library lock. Returns 0 (no message).
int16_t PeekMessage(MSG* message, uint16_t hwnd, uint16_t filterMin, uint16_t filterMax,
                    uint16_t removeFlags);

// What the calling thread is waiting for, set by the wait loops before they
// call PeekMessage: a descriptor to become readable or writable (or a
// notice, which may mean the descriptor was closed under the call); a notice
// alone from another call (postLibraryNotice), such as a connection falling
// free; or nothing known (descriptor -1), in which case PeekMessage only
// sleeps briefly. bound, when not negative, is the longest the caller may
// sleep (the rest of its silence limit).
enum class WaitFor : uint8_t { nothing, readable, writable, notice };

struct WaitHint {
    int32_t descriptor;
    WaitFor what;
    std::chrono::milliseconds bound;
};

constexpr std::chrono::milliseconds NO_BOUND{-1};

// Sets the calling thread's hint for as long as the object lives.
class SocketWaitHint {
  public:
    SocketWaitHint(int32_t descriptor, WaitFor what, std::chrono::milliseconds bound = NO_BOUND);
    ~SocketWaitHint();
    SocketWaitHint(const SocketWaitHint&) = delete;
    SocketWaitHint& operator=(const SocketWaitHint&) = delete;

  private:
    WaitHint previous_;
};

// PeekMessage calls made by the calling thread so far.
uint64_t peekMessageCount();

}  // namespace vz::platform
