// The discovery service on an event loop of its own thread, as vzcamd runs
// it, with its counters read on that thread.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/eventually.h"
#include "vzcamd/onvif/discovery.h"

namespace onvif_test {

// Once the thread runs, the counters, the port and stopping go through onLoop, so they never race
// with the loop's handlers. started_ and error_ are written before the thread exists and not
// changed afterwards, so they are read directly.
class RunningDiscovery {
  public:
    explicit RunningDiscovery(vzcamd::onvif::DiscoverySettings settings)
        : work_(asio::make_work_guard(loop_)), discovery_(loop_, std::move(settings)) {
        // Starting before the thread is created needs no hand-over. The work guard then keeps
        // run() from returning while the loop is idle, which would leave onLoop waiting forever.
        started_ = discovery_.start(error_);
        thread_ = std::thread([this] { loop_.run(); });
    }
    // The discovery is stopped while the loop still runs, since stop() needs the thread to answer.
    // The join must come before the members are destroyed.
    ~RunningDiscovery() {
        stop();
        work_.reset();
        loop_.stop();
        thread_.join();
    }

    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    uint16_t port() {
        return onLoop([this] { return discovery_.boundEndpoint().port(); });
    }
    std::string endpointAddress() const { return discovery_.endpointAddress(); }
    vzcamd::onvif::DiscoveryCounters counters() {
        return onLoop([this] { return discovery_.counters(); });
    }
    // Waits, bounded, until the counters satisfy the condition.
    template <typename Condition>
    bool waitUntil(Condition condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return vz::test_support::eventually([&] { return condition(counters()); }, limit,
                                            std::chrono::milliseconds(10));
    }
    void stop() {
        onLoop([this] {
            discovery_.stop();
            return 0;
        });
    }

  private:
    // Blocks until the loop thread has run f, which is why the task can be captured by reference.
    // Calling it on the loop thread itself would deadlock.
    template <typename F>
    auto onLoop(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(f);
        auto result = task.get_future();
        asio::post(loop_, [&task] { task(); });
        return result.get();
    }

    // Declared first, so that it is built before and destroyed after the guard and the discovery
    // that use it.
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    vzcamd::onvif::Discovery discovery_;
    bool started_ = false;
    std::string error_;
    std::thread thread_;
};

}  // namespace onvif_test
