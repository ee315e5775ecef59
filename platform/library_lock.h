// The scheduling model: every thread is an application task, the library's
// data is one instance per process, and one library-wide lock is held through
// every exported call and every timer callback. It is given up only where the
// library yields (the message-loop stand-in used by the remote wait loops),
// so library code runs one call at a time, as on a cooperative system.
//
// Lock order: the library lock before every layer's own mutex (the table in
// docs/platform.md gives the order among those); no layer mutex is held while
// the library lock is taken or given up.
#pragma once

#include <chrono>

#include "platform/mutex.h"

namespace vz::platform {

Mutex& libraryMutex();

// How many LibraryCall holds the calling thread has (0 or 1 in practice).
inline thread_local int libraryLockDepth = 0;

inline bool holdsLibraryLock() {
    return libraryLockDepth > 0;
}

// Tells the analysis that the calling thread holds the library lock, where
// it cannot see that itself: code reached from an exported call through the
// remote wait loops, whose callers are not annotated. Ends the process if the
// thread does not hold it, since giving up a lock one does not hold would
// corrupt the scheduler.
void assertLibraryLockHeld() ASSERT_CAPABILITY(libraryMutex());

// Held for the whole of one exported call (or one timer tick).
class SCOPED_CAPABILITY LibraryCall {
  public:
    LibraryCall() ACQUIRE(libraryMutex()) {
        libraryMutex().lock();
        ++libraryLockDepth;
    }
    ~LibraryCall() RELEASE() {
        --libraryLockDepth;
        libraryMutex().unlock();
    }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
};

// Gives the lock up around a wait of the calling thread, which must hold it.
class SCOPED_CAPABILITY LibraryYield {
  public:
    LibraryYield() RELEASE(libraryMutex()) {
        --libraryLockDepth;
        libraryMutex().unlock();
    }
    ~LibraryYield() RELEASE() {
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
void awaitLibraryNotice(std::chrono::milliseconds bound) REQUIRES(libraryMutex());
void postLibraryNotice();

// The same wait, also ended when the descriptor is ready for the poll()
// events given (or reports an error or a hang-up). The thread sleeps in one
// poll() on the descriptor and on its own event descriptor, which
// postLibraryNotice signals, so it wakes for data or a notice and for
// nothing else. A negative descriptor waits for a notice alone.
void awaitLibraryNoticeOrDescriptor(int descriptor, short events, std::chrono::milliseconds bound)
    REQUIRES(libraryMutex());

// Gives the lock up around a call that blocks outside the library (a name
// look-up, a blocking connect) when the calling thread holds it, so other
// threads' calls run meanwhile, as they would during any other wait. Whether
// it gives the lock up is decided at run time and the thread holds the lock
// afterwards exactly when it did before, so the analysis sees no change; its
// own bodies, which unlock and lock on a condition, are not analysed.
class BlockingCallYield {
  public:
    BlockingCallYield() NO_THREAD_SAFETY_ANALYSIS : held_(holdsLibraryLock()) {
        if (held_) {
            --libraryLockDepth;
            libraryMutex().unlock();
        }
    }
    ~BlockingCallYield() NO_THREAD_SAFETY_ANALYSIS {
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
