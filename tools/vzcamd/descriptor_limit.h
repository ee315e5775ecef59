// Every connection costs a descriptor, and so do the camera link, the
// capture device, each profile write and the log. The server takes all the
// descriptors the system lets it have, and never admits so many connections
// that the camera or a profile write would find none left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vzcamd {

// Descriptors kept free beyond those open at start: a profile write holds
// three at once (its lock, the new file, the directory), a camera reopen a
// few more, and an accept needs one before it can refuse.
constexpr size_t DESCRIPTOR_RESERVE = 16;

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit
// now in force.
size_t raiseDescriptorLimit();

// Descriptors open in this process now.
size_t openDescriptorCount();

// The connections that can be served with the descriptor limit when
// openNow are open already: the requested number or fewer, at least 1.
size_t connectionCapFor(size_t requested, size_t limit, size_t openNow);

// The descriptors the front ends' connections hold between them, whichever
// front end and thread admits them: each takes one before it serves a
// connection and gives it back when the connection ends, so that however
// the connections are spread over the front ends, the reserve above stays
// free for the camera and the profile. Without a bound set, every take
// succeeds (and is counted).
class DescriptorShare {
  public:
    void setBound(size_t bound) { bound_ = bound; }
    size_t bound() const { return bound_; }
    size_t taken() const { return taken_; }
    // False, taking nothing, when the bound is reached.
    bool take();
    void giveBack();

  private:
    std::atomic<size_t> bound_{SIZE_MAX};
    std::atomic<size_t> taken_{0};
};

// Whether a failed accept ran out of descriptors or memory rather than met
// a client that went away: the listener stays readable, so accepting again
// at once would fail again at once.
bool acceptExhausted(int error);

// How long a listener stops accepting after such failures: a short pause,
// twice as long after each further failure in a row, at most MAX.
class AcceptBackoff {
  public:
    static constexpr std::chrono::milliseconds FIRST{10};
    static constexpr std::chrono::milliseconds MAX{500};
    // The pause after one more failure.
    std::chrono::milliseconds failed();
    // An accept went through: the next failure starts a new run.
    void succeeded() {
        next_ = FIRST;
        failures_ = 0;
    }
    // Failures in a row so far; the first of a run is the one worth a log line.
    unsigned failures() const { return failures_; }

  private:
    std::chrono::milliseconds next_ = FIRST;
    unsigned failures_ = 0;
};

}  // namespace vzcamd
