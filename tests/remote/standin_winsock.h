// Modules that tests register as "WINSOCK.DLL" in place of the platform's:
// one that passes every call through to the real sockets while it counts
// them and injects the answers a real network seldom gives (would-block on
// send, short sends, hard failures), and copies of the real module that
// lack one procedure.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/module_loader.h"

namespace vz::test {

struct StandinControls {
    std::atomic<bool> refuseSocket{false};
    std::atomic<int> sendWouldBlock{0};  // next sends answering WSAEWOULDBLOCK
    std::atomic<int> sendFailAt{-1};     // index of the send that fails hard
    std::atomic<int> sendLimit{0};       // most bytes one send takes; 0: all
    // Counters since the last reset.
    std::atomic<int> sendCalls{0};
    std::atomic<int> startups{0};
    std::atomic<int> cleanups{0};
    std::atomic<int> closes{0};
    std::atomic<int> lookups{0};  // gethostbyname calls
    std::mutex mutex;
    std::vector<int> recvRequests;  // requested size of each recv that gave data

    void reset();
};

StandinControls& standin();
const platform::ModuleTable& standinModule();
// The real module without the named procedure.
const platform::ModuleTable& realModuleWithout(const char* procName);

// Unbinds the sockets library and registers table (null: none) in its place.
void useSocketModule(const platform::ModuleTable* table);

}  // namespace vz::test
