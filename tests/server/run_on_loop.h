// Running a piece of a test on the server's event loop, as the front ends'
// own code runs, and waiting for its result.
#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <future>

namespace vzcamd_test {

// Runs f on the loop (which another thread runs) and answers its result;
// a loop that does not run it within 30 s fails the test.
template <typename F>
auto runOnLoop(asio::io_context& loop, F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(loop, [&task] { task(); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return result.get();
}

}  // namespace vzcamd_test
