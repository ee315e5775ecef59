#include "platform/library_lock.h"

#include <cstdlib>

namespace vz::platform {

Mutex& libraryMutex() {
    // Never destroyed: timer callbacks and exit handlers may still take it
    // while static objects are being torn down.
    static Mutex* mutex = new Mutex;
    return *mutex;
}

void assertLibraryLockHeld() {
    if (!holdsLibraryLock()) std::abort();
}

}  // namespace vz::platform
