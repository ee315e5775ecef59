// The one claim on the camera's control among the server's clients, of
// every front end (the camera protocol, ONVIF, the web page): while a client
// holds it, no other client may move the camera or change its settings. The
// protocols, the logs and the page call it the control lock; it excludes
// clients, not threads, and guards no memory. It also numbers the clients,
// so that ids of different front ends never meet.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vzcamd {

using ClientId = uint64_t;  // 0 names no client

class ControlClaim {
  public:
    // Taken when free or already the client's own.
    bool take(ClientId client) {
        if (holder_ != 0 && holder_ != client) return false;
        const bool taken = holder_ != client;
        holder_ = client;
        if (taken) tell();
        return true;
    }
    // Released only by its holder.
    bool release(ClientId client) {
        if (holder_ != client) return false;
        holder_ = 0;
        if (client != 0) tell();
        return true;
    }
    // Told the holder (0: none) each time the claim is taken or released,
    // for the events that report it.
    using Listener = std::function<void(ClientId holder)>;
    void onChange(Listener listener) { listeners_.push_back(std::move(listener)); }
    bool heldByOther(ClientId client) const { return holder_ != 0 && holder_ != client; }
    ClientId holder() const { return holder_; }
    // A client id not handed out before.
    ClientId newClientId() { return nextClientId_++; }

  private:
    void tell() const {
        for (const Listener& listener : listeners_) listener(holder_);
    }

    std::vector<Listener> listeners_;
    ClientId holder_ = 0;
    ClientId nextClientId_ = 1;
};

}  // namespace vzcamd
