// Windowless timers on one timer-service thread. The thread sleeps until the
// earliest deadline, then takes the library lock and calls the callback of
// each timer that is due and still alive. Lock order: the library lock before
// the timer table's own mutex, on every path; the thread lets the table mutex
// go before it waits for the library lock.
#include <chrono>
#include <map>
#include <thread>

#include "platform/library_lock.h"
#include "platform/mutex.h"
#include "platform/timer.h"

namespace vz::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct TimerEntry {
    TimerCallback callback;
    Clock::duration period;
    Clock::time_point due;
};

struct TimerService {
    Mutex mutex;
    ConditionVariable wake;
    std::map<uint16_t, TimerEntry> timers GUARDED_BY(mutex);
    uint16_t lastId GUARDED_BY(mutex) = 0;
    bool stopping GUARDED_BY(mutex) = false;
    std::thread thread GUARDED_BY(mutex);
};

TimerService& service() {
    static TimerService* s = new TimerService;  // outlives static teardown
    return *s;
}

uint16_t nextFreeId(TimerService& s) REQUIRES(s.mutex) {
    for (int tries = 0; tries < 65535; ++tries) {
        s.lastId = static_cast<uint16_t>(s.lastId + 1);
        if (s.lastId != 0 && s.timers.count(s.lastId) == 0) return s.lastId;
    }
    return 0;
}

// Fires every due timer once; called with the library lock held. The table
// mutex was let go while this thread waited for the library lock, so the
// service may have been stopped meanwhile: the flag is read again here, under
// the table mutex that stopAllTimers writes it under.
void fireDue(TimerService& s) REQUIRES(libraryMutex()) EXCLUDES(s.mutex) {
    MutexLock lock(s.mutex);
    if (s.stopping) return;
    const auto now = Clock::now();
    for (auto it = s.timers.begin(); it != s.timers.end();) {
        const uint16_t id = it->first;
        TimerEntry& e = it->second;
        if (e.due > now) {
            ++it;
            continue;
        }
        e.due += e.period;
        if (e.due <= now) e.due = now + e.period;  // overran: keep the cadence
        TimerCallback callback = e.callback;
        lock.unlock();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
        callback(0, WM_TIMER, id, static_cast<uint32_t>(ms.count()));
        lock.lock();
        // The callback may have killed timers: continue after this id.
        it = s.timers.upper_bound(id);
    }
}

void serviceLoop() {
    TimerService& s = service();
    MutexLock lock(s.mutex);
    while (!s.stopping) {
        if (s.timers.empty()) {
            s.wake.wait(lock);
            continue;
        }
        Clock::time_point earliest = Clock::time_point::max();
        for (auto& [id, e] : s.timers) earliest = std::min(earliest, e.due);
        if (Clock::now() < earliest) {
            s.wake.waitUntil(lock, earliest);
            continue;
        }
        lock.unlock();
        {
            LibraryCall call;
            fireDue(s);
        }
        lock.lock();
    }
}

uint16_t threadSetTimer(uint16_t, uint16_t, uint16_t elapseMs, TimerCallback callback) {
    if (callback == nullptr) return 0;
    TimerService& s = service();
    MutexLock lock(s.mutex);
    if (s.stopping) return 0;
    const uint16_t id = nextFreeId(s);
    if (id == 0) return 0;
    const auto period = std::chrono::milliseconds(elapseMs == 0 ? 1 : elapseMs);
    s.timers[id] = TimerEntry{callback, period, Clock::now() + period};
    if (!s.thread.joinable()) s.thread = std::thread(serviceLoop);
    s.wake.notifyAll();
    return id;
}

int16_t threadKillTimer(uint16_t, uint16_t timerId) {
    TimerService& s = service();
    MutexLock lock(s.mutex);
    const bool found = s.timers.erase(timerId) > 0;
    s.wake.notifyAll();
    return found ? 1 : 0;
}

}  // namespace

TimerProcs threadTimerProcs() {
    return TimerProcs{threadSetTimer, threadKillTimer};
}

TimerProcs timerProcs = threadTimerProcs();

void stopAllTimers() {
    TimerService& s = service();
    std::thread worker;
    {
        MutexLock lock(s.mutex);
        s.stopping = true;
        s.timers.clear();
        s.wake.notifyAll();
        worker = std::move(s.thread);
    }
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    MutexLock lock(s.mutex);
    s.stopping = false;  // a later SetTimer (tests reloading state) may start again
}

}  // namespace vz::platform
