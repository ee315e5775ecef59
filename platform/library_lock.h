// The scheduling model: every thread is an application task, the library's
// data is one instance per process, and one library-wide lock is held through
// every exported call and every timer callback. It is given up only where the
// library yields (the message-loop stand-in used by the remote wait loops),
// so library code runs one call at a time, as on a cooperative system.
#pragma once

#include <mutex>

namespace vz::platform {

std::mutex& libraryMutex();

// Held for the whole of one exported call (or one timer tick).
class LibraryCall {
public:
    LibraryCall() : guard_(libraryMutex()) {}
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
};

// Gives the lock up around a wait of the calling thread, which must hold it.
class LibraryYield {
public:
    LibraryYield() { libraryMutex().unlock(); }
    ~LibraryYield() { libraryMutex().lock(); }
    LibraryYield(const LibraryYield&) = delete;
    LibraryYield& operator=(const LibraryYield&) = delete;
};

}  // namespace vz::platform
