// Slots: lowest free first, all ten in use, and the hold on a slot whose
// open is still running in another thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "include/vzcam.h"
#include "tests/support/temp_dir.h"

namespace {

class SlotTable : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VZCAM_PROFILE_DIR", profileDir_.path().c_str(), 1);
        setenv("VZCAM_VIDEO", "sim", 1);
    }
    void TearDown() override {
        for (int16_t h = 0; h < VZ_SLOT_COUNT; ++h) VZCLOSE(h);
    }
    vz::test_support::TempDir profileDir_;
};

// A local handle without a camera name holds only the capture device.
int16_t openVideoOnly() {
    int16_t handle = -1;
    int16_t result = VZOPEN(nullptr, nullptr, 0, &handle);
    return result == VZERR_OK ? handle : static_cast<int16_t>(-result);
}

TEST_F(SlotTable, ReusesTheLowestFreeSlotAndRefusesAnEleventh) {
    for (int16_t expected = 0; expected < VZ_SLOT_COUNT; ++expected)
        ASSERT_EQ(openVideoOnly(), expected);
    int16_t handle = 77;
    EXPECT_EQ(VZOPEN("", nullptr, 0, &handle), VZERR_NOSLOT);
    EXPECT_EQ(handle, 77);
    EXPECT_EQ(VZCLOSE(1), VZERR_OK);
    EXPECT_EQ(VZCLOSE(1), VZERR_BADHANDLE);
    EXPECT_EQ(openVideoOnly(), 1);
}

// A server that accepts and reads, but answers the first status only when
// told to: the open in progress holds its slot meanwhile.
class HeldServer {
  public:
    HeldServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 4);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HeldServer() {
        release_.set_value();
        thread_.join();
        close(fd_);
    }
    std::string name() const { return "127.0.0.1:" + std::to_string(port_); }
    void release() { released_ = true; }
    std::atomic<bool> gotRequest{false};

  private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        int client = accept(fd_, nullptr, nullptr);
        unsigned char in[64];
        size_t got = 0;
        while (got < 41 + 19) {  // hello and the start command
            pollfd c{client, POLLIN, 0};
            if (poll(&c, 1, 10000) <= 0) break;
            ssize_t n = recv(client, in, sizeof in, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        gotRequest = true;
        for (int i = 0; i < 10000 && !released_; ++i) usleep(1000);
        unsigned char reply[368] = {};
        reply[5] = 12;
        send(client, reply, sizeof reply, MSG_NOSIGNAL);
        release_.get_future().wait();
        close(client);
    }
    int fd_;
    uint16_t port_;
    std::thread thread_;
    std::atomic<bool> released_{false};
    std::promise<void> release_;
};

TEST_F(SlotTable, AnOpenInProgressHoldsItsSlot) {
    HeldServer server;
    std::string name = server.name();
    auto remote = std::async(std::launch::async, [&] {
        int16_t handle = -1;
        int16_t result = VZOPEN(name.c_str(), "slot test", 0, &handle);
        return result == VZERR_OK ? handle : static_cast<int16_t>(-result);
    });
    for (int i = 0; i < 5000 && !server.gotRequest; ++i) usleep(1000);
    ASSERT_TRUE(server.gotRequest);
    // The remote open waits inside the library with slot 0 chosen; another
    // thread's open runs meanwhile and must get another slot.
    EXPECT_EQ(openVideoOnly(), 1);
    server.release();
    EXPECT_EQ(remote.get(), 0);
}

}  // namespace
