// SetTimer / KillTimer: windowless periodic timers whose callback runs on a
// timer thread, holding the library lock, once every period.
#pragma once

#include <cstdint>

namespace vz::platform {

using TimerCallback = void (*)(uint16_t hwnd, uint16_t message, uint16_t timerId,
                               uint32_t systemTime);

constexpr uint16_t WM_TIMER = 0x0113;

// The timer layer as a table, so that tests can stand in a scripted one.
struct TimerProcs {
    // Starts a timer; returns its id (nonzero), or 0 when none can be made.
    // hwnd and timerId are ignored (windowless timers), as on the original.
    uint16_t (*SetTimer)(uint16_t hwnd, uint16_t timerId, uint16_t elapseMs,
                         TimerCallback callback);
    // Stops a timer; after it returns, a tick of that timer that has not begun
    // never begins. Returns 1 when the id named a running timer, else 0.
    // Safe to call from inside the timer's own callback.
    int16_t (*KillTimer)(uint16_t hwnd, uint16_t timerId);
};

extern TimerProcs timerProcs;

// The thread-backed implementation that timerProcs holds by default.
TimerProcs threadTimerProcs();

// Stops every timer and waits until no callback runs. Called at unload,
// without the library lock held.
void stopAllTimers();

}  // namespace vz::platform
