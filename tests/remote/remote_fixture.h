// Each test starts with the sockets library unbound and the platform's
// module registered, and ends with every handle it opened closed and every
// Windows Sockets start-up cleaned up again.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "include/vzcam.h"
#include "platform/winsock_posix.h"
#include "tests/remote/scripted_server.h"
#include "tests/remote/standin_winsock.h"

namespace vz::test {

class RemoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useSocketModule(&platform::posixWinsockModule());
        standin().reset();
        startupsBefore_ = platform::winsockStartupCount();
        socketsBefore_ = platform::winsockOpenSocketCount();
    }

    void TearDown() override {
        for (int16_t h : opened_) VZCLOSE(h);
        useSocketModule(&platform::posixWinsockModule());
        EXPECT_EQ(platform::winsockStartupCount(), startupsBefore_);
        EXPECT_EQ(platform::winsockOpenSocketCount(), socketsBefore_);
    }

    // Opens a handle on the server; fails the test when the open fails.
    int16_t openOn(const ScriptedServer& server, const char* hello = "client") {
        int16_t handle = -1;
        EXPECT_EQ(VZOPEN(server.name().c_str(), hello, 0, &handle), VZERR_OK);
        if (handle >= 0) opened_.push_back(handle);
        return handle;
    }

    void closeHandle(int16_t handle) {
        EXPECT_EQ(VZCLOSE(handle), VZERR_OK);
        std::erase(opened_, handle);
    }

    // Start-ups still outstanding since the test began.
    int startupsNow() const { return platform::winsockStartupCount() - startupsBefore_; }
    int socketsNow() const { return platform::winsockOpenSocketCount() - socketsBefore_; }

  private:
    std::vector<int16_t> opened_;
    int startupsBefore_ = 0;
    int socketsBefore_ = 0;
};

}  // namespace vz::test
