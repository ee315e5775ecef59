#include "platform/library_lock.h"

#include <condition_variable>

namespace vz::platform {

std::mutex& libraryMutex() {
    // Never destroyed: timer callbacks and exit handlers may still take it
    // while static objects are being torn down.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

namespace {

// Never destroyed, for the same reason as the mutex it pairs with.
std::condition_variable& noticeBoard() {
    static std::condition_variable* board = new std::condition_variable;
    return *board;
}

}  // namespace

void awaitLibraryNotice(std::chrono::milliseconds bound) {
    --libraryLockDepth;
    std::unique_lock<std::mutex> held(libraryMutex(), std::adopt_lock);
    noticeBoard().wait_for(held, bound);
    held.release();  // the caller's LibraryCall still owns the lock
    ++libraryLockDepth;
}

void postLibraryNotice() {
    noticeBoard().notify_all();
}

}  // namespace vz::platform
