// Many status connections from one worker process, each asking for the
// status at its own steady rate (not as fast as it can), so that latency and
// server cost can be read at 1, 10, 100 or 1000 connections alike.
#pragma once

#include <chrono>
#include <cstdint>

#include "bench/server/load_workers.h"

namespace vzcamd_bench {

struct PollerPlan {
    uint16_t port = 0;
    int connections = 1;
    // Status requests a second on each connection, once released.
    double ratePerConnection = 20;
    // vzcamd wants a hello first; the raw echo would answer it.
    bool sendHello = true;
};

// One worker: opens the connections and reports ready, then polls until its
// deadline, recording each round trip. A connection that fails, or that gets
// no reply in the whole run, counts as a failure.
WorkerBody statusPollers(const PollerPlan& plan);

}  // namespace vzcamd_bench
