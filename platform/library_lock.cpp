#include "platform/library_lock.h"

#include <condition_variable>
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

namespace {

// Never destroyed, for the same reason as the mutex it pairs with. It waits
// on the library's own Mutex, which is lockable like any other.
std::condition_variable_any& noticeBoard() {
    static std::condition_variable_any* board = new std::condition_variable_any;
    return *board;
}

}  // namespace

void awaitLibraryNotice(std::chrono::milliseconds bound) {
    // The wait gives the lock up and takes it back; the caller's LibraryCall
    // still owns it afterwards.
    --libraryLockDepth;
    noticeBoard().wait_for(libraryMutex(), bound);
    ++libraryLockDepth;
}

void postLibraryNotice() {
    noticeBoard().notify_all();
}

}  // namespace vz::platform
