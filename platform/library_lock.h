// The scheduling model: every thread is an application task, the library's
// data is one instance per process, and one library-wide lock is held through
// every exported call and every timer callback. It is given up only where the
// library yields (the message-loop stand-in used by the remote wait loops),
// so library code runs one call at a time, as on a cooperative system.
#pragma once

#include <chrono>
#include <mutex>

namespace vz::platform {

std::mutex& libraryMutex();

// How many LibraryCall holds the calling thread has (0 or 1 in practice).
inline thread_local int libraryLockDepth = 0;

inline bool holdsLibraryLock() {
    return libraryLockDepth > 0;
}

// Held for the whole of one exported call (or one timer tick).
class LibraryCall {
  public:
    LibraryCall() : guard_(libraryMutex()) { ++libraryLockDepth; }
    ~LibraryCall() { --libraryLockDepth; }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

  private:
    std::lock_guard<std::mutex> guard_;
};

// Gives the lock up around a wait of the calling thread, which must hold it.
class LibraryYield {
  public:
    LibraryYield() {
        --libraryLockDepth;
        libraryMutex().unlock();
    }
    ~LibraryYield() {
        libraryMutex().lock();
        ++libraryLockDepth;
    }
    LibraryYield(const LibraryYield&) = delete;
    LibraryYield& operator=(const LibraryYield&) = delete;
};

// Gives the lock up until another thread posts a notice or the bound
// passes, then takes it back; the caller must hold it. A notice only says
// that something may have changed, so the caller tests again what it waits
// for. Posting happens with the lock held, so no notice is lost between the
// caller's test and its wait.
void awaitLibraryNotice(std::chrono::milliseconds bound);
void postLibraryNotice();

// Gives the lock up around a call that blocks outside the library (a name
// look-up, a blocking connect) when the calling thread holds it, so other
// threads' calls run meanwhile, as they would during any other wait.
class BlockingCallYield {
  public:
    BlockingCallYield() : held_(holdsLibraryLock()) {
        if (held_) {
            --libraryLockDepth;
            libraryMutex().unlock();
        }
    }
    ~BlockingCallYield() {
        if (held_) {
            libraryMutex().lock();
            ++libraryLockDepth;
        }
    }
    BlockingCallYield(const BlockingCallYield&) = delete;
    BlockingCallYield& operator=(const BlockingCallYield&) = delete;

  private:
    bool held_;
};

}  // namespace vz::platform
