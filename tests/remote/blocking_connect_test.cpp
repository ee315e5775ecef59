// A connect that blocks on the network gives the library up meanwhile: a
// listener whose backlog is full leaves a further connect waiting, and other
// threads' calls go on until the listener goes away and the open fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"

namespace {

using namespace std::chrono_literals;

TEST(BlockingConnect, OtherCallsRunWhileAConnectWaits) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // Fill the accept queue so that the next connect is not answered.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);

    const std::string name = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    auto open = std::async(std::launch::async, [&] {
        int16_t handle = -1;
        return VZOPEN(name.c_str(), "blocked", 0, &handle);
    });
    // The open is inside its connect (or done, if the system answered it
    // after all); either way another thread's call completes at once.
    std::this_thread::sleep_for(100ms);
    auto other = std::async(std::launch::async, [] { return VZCLOSE(10); });
    ASSERT_EQ(other.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(other.get(), VZERR_BADHANDLE);

    // Without the listener and the queued peers the connect ends.
    for (int fd : fillers) close(fd);
    close(listener);
    ASSERT_EQ(open.wait_for(60s), std::future_status::ready);
    int16_t result = open.get();
    EXPECT_TRUE(result == VZERR_CONNECT || result == VZERR_SEND || result == VZERR_RECEIVE)
        << result;
}

}  // namespace
