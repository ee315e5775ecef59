// The turn on one camera link. One exchange (a packet out and its reply) is
// on the link at a time; the callers waiting for it are let on in priority
// order: commands (drives, stops, moves, settings) before inquiries, each
// kind in the order it arrived. So a stop waits for at most the exchange
// already on the wire, never for inquiries queued before it.
//
// The gate is the dialect driver's lock: the driver's state is guarded by
// it, so the analysis checks that every exchange runs in its turn.
#pragma once

#include <array>
#include <cstdint>

#include "platform/mutex.h"
#include "platform/thread_safety.h"

namespace vz::devices {

enum class LinkUse : uint8_t { Command, Inquiry };

class CAPABILITY("link gate") LinkGate {
  public:
    LinkGate() = default;
    LinkGate(const LinkGate&) = delete;
    LinkGate& operator=(const LinkGate&) = delete;

    // Waits for the turn. Every exchange in a turn is bounded by the reply
    // timeout, so the wait is too.
    void enter(LinkUse use) ACQUIRE();
    void leave() RELEASE();

    // Between two exchanges of one inquiry (a status is several questions):
    // a command that waits takes its turn now, and the caller has the link
    // back after it, ahead of other inquiries. What the gate guards may have
    // changed when this returns.
    void letCommandsPass() REQUIRES(this);

    // How many callers wait for a turn of that kind now.
    int waiting(LinkUse use);

  private:
    bool mayEnter(LinkUse use, uint64_t ticket) REQUIRES(mutex_);

    platform::Mutex mutex_;
    platform::ConditionVariable changed_;
    bool busy_ GUARDED_BY(mutex_) = false;
    // Per kind: the next ticket to hand out, the next one to let on, and
    // how many wait.
    std::array<uint64_t, 2> issued_ GUARDED_BY(mutex_){};
    std::array<uint64_t, 2> served_ GUARDED_BY(mutex_){};
    std::array<int, 2> waiting_ GUARDED_BY(mutex_){};
    // A caller that let commands pass and waits to go on.
    bool resuming_ GUARDED_BY(mutex_) = false;
};

// Holds a turn on the gate for its scope.
class SCOPED_CAPABILITY LinkTurn {
  public:
    LinkTurn(LinkGate& gate, LinkUse use) ACQUIRE(gate) : gate_(gate) { gate_.enter(use); }
    ~LinkTurn() RELEASE() { gate_.leave(); }
    LinkTurn(const LinkTurn&) = delete;
    LinkTurn& operator=(const LinkTurn&) = delete;

  private:
    LinkGate& gate_;
};

}  // namespace vz::devices
