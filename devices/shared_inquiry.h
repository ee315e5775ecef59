// An inquiry asked while the same inquiry is outstanding (queued for its
// turn on the link or on the wire) shares that one's answer instead of
// asking the camera again: with several readers (a server's poll, the
// motion tick, applications) the link carries each question once.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/mutex.h"

namespace vz::devices {

class SharedInquiry {
  public:
    // Asks through ask(), or, when another caller's identical inquiry is
    // outstanding, waits for its answer. A wait that outlasts the bound (the
    // asker's exchanges are bounded by their reply timeouts, so only a
    // stalled asker could) asks for itself.
    template <typename Ask>
    int16_t answer(Ask ask) {
        int16_t value = 0;
        if (shared(&value)) return value;
        value = ask();
        answered(value);
        return value;
    }

  private:
    // True with the answer of another caller's inquiry; false when this
    // caller is to ask, and then tell answered() what came.
    bool shared(int16_t* value);
    void answered(int16_t value);

    static constexpr std::chrono::seconds SHARE_BOUND{5};

    platform::Mutex mutex_;
    platform::ConditionVariable answered_;
    bool asking_ GUARDED_BY(mutex_) = false;
    uint64_t round_ GUARDED_BY(mutex_) = 0;
    int16_t last_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vz::devices
