#include "platform/library_lock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <vector>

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

// The event descriptors of the threads now in awaitLibraryNoticeOrDescriptor.
// A thread adds its own before it gives the library lock up and removes it
// after taking the lock back, and notices are posted with the lock held, so
// a notice posted after the caller's test always reaches its descriptor.
// Its mutex is taken under the library lock or alone, and nothing is taken
// under it.
struct DescriptorSleepers {
    Mutex mutex;
    std::vector<int> wakeDescriptors GUARDED_BY(mutex);
};

DescriptorSleepers& descriptorSleepers() {
    static DescriptorSleepers* sleepers = new DescriptorSleepers;
    return *sleepers;
}

// One event descriptor per thread, made on its first wait and closed when the
// thread ends.
class ThreadWakeDescriptor {
  public:
    ThreadWakeDescriptor() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ThreadWakeDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    ThreadWakeDescriptor(const ThreadWakeDescriptor&) = delete;
    ThreadWakeDescriptor& operator=(const ThreadWakeDescriptor&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

int threadWakeDescriptor() {
    thread_local ThreadWakeDescriptor wake;
    return wake.fd();
}

void addSleeper(int wakeFd) {
    DescriptorSleepers& s = descriptorSleepers();
    MutexLock guard(s.mutex);
    s.wakeDescriptors.push_back(wakeFd);
}

void removeSleeper(int wakeFd) {
    DescriptorSleepers& s = descriptorSleepers();
    MutexLock guard(s.mutex);
    auto& fds = s.wakeDescriptors;
    fds.erase(std::remove(fds.begin(), fds.end(), wakeFd), fds.end());
}

void wakeSleepers() {
    DescriptorSleepers& s = descriptorSleepers();
    MutexLock guard(s.mutex);
    const uint64_t one = 1;
    for (int fd : s.wakeDescriptors) (void)!::write(fd, &one, sizeof one);
}

void drain(int wakeFd) {
    uint64_t count;
    while (::read(wakeFd, &count, sizeof count) > 0) {
    }
}

}  // namespace

void awaitLibraryNotice(std::chrono::milliseconds bound) {
    // The wait gives the lock up and takes it back; the caller's LibraryCall
    // still owns it afterwards.
    --libraryLockDepth;
    noticeBoard().wait_for(libraryMutex(), bound);
    ++libraryLockDepth;
}

void awaitLibraryNoticeOrDescriptor(int descriptor, short events, std::chrono::milliseconds bound) {
    const int wakeFd = threadWakeDescriptor();
    if (wakeFd < 0) {
        // No event descriptor to be had: the plain notice wait, cut short so
        // that the descriptor is looked at again soon.
        awaitLibraryNotice(std::min(bound, std::chrono::milliseconds(8)));
        return;
    }
    drain(wakeFd);  // signals from before the caller's test tell it nothing new
    addSleeper(wakeFd);
    {
        LibraryYield yield;
        pollfd p[2] = {{wakeFd, POLLIN, 0}, {descriptor, events, 0}};
        // An interrupted poll just ends this wait early; the caller tries
        // again.
        ::poll(p, descriptor >= 0 ? 2 : 1, static_cast<int>(bound.count()));
        drain(wakeFd);
    }
    removeSleeper(wakeFd);
}

void postLibraryNotice() {
    noticeBoard().notify_all();
    wakeSleepers();
}

}  // namespace vz::platform
