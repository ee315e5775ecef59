// A mutex, its scoped lock and a condition variable that the thread-safety
// analysis can follow. libstdc++'s std::mutex carries no attributes, so the
// library's mutexes are these thin wrappers around it; they add no state and
// no work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_safety.h"

namespace vz::platform {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

  private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope; may be let go and taken again inside it (a
// condition-variable wait does both).
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }

  private:
    friend class ConditionVariable;
    std::unique_lock<std::mutex> lock_;
};

// Waits give the lock up and hold it again on return, so to the analysis
// the lock is held throughout, as it is for the caller.
class ConditionVariable {
  public:
    void wait(MutexLock& lock) { condition_.wait(lock.lock_); }
    template <typename Clock, typename Duration>
    void waitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
        condition_.wait_until(lock.lock_, deadline);
    }
    void notifyAll() { condition_.notify_all(); }

  private:
    std::condition_variable condition_;
};

}  // namespace vz::platform
