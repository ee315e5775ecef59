// VzLastErrorDetail: the system's reason for the calling thread's last
// failed call, cleared by the next call.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "include/vzcam.h"

namespace {

// A bound loopback port that does not listen: a connect to it is refused.
int unlistenedPort(int* fd) {
    *fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the value initialisation, so bind lets the kernel pick a free one and
    // getsockname reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (*fd < 0 || ::bind(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(*fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // The caller must keep the descriptor open until its connect has been refused, since the bound
    // socket is what keeps the port from going to another program. A return of 0 means the setup
    // failed.
    return ntohs(address.sin_port);
}

TEST(LastErrorDetail, RefusedConnectGivesTheSystemsReasonToThisThreadOnly) {
    int fd = -1;
    const int port = unlistenedPort(&fd);
    ASSERT_NE(port, 0);
    const std::string name = "127.0.0.1:" + std::to_string(port);
    int16_t handle = -1;
    EXPECT_EQ(VZOPEN(name.c_str(), "", 0, &handle), VZERR_CONNECT);
    EXPECT_STREQ(VzLastErrorDetail(), "Connection refused");
    std::string elsewhere = "unset";
    // The new thread has made no library call, so its own detail is empty. Assigning to a
    // std::string copies the text while that thread is still running.
    std::thread([&] { elsewhere = VzLastErrorDetail(); }).join();
    EXPECT_EQ(elsewhere, "");
    // The next call starts afresh.
    EXPECT_EQ(VZCLOSE(9), VZERR_BADHANDLE);
    // The close fails too, but a bad handle has no system reason behind it, so the old text is
    // gone and nothing replaces it.
    EXPECT_STREQ(VzLastErrorDetail(), "");
    ::close(fd);
}

TEST(LastErrorDetail, MissingSerialDeviceGivesItsPathAndErrno) {
    // The variable maps the port name COM7 to a device path, and the detail names that path, not
    // COM7.
    setenv("VZCAM_COM7", "/nonexistent/ttyS6", 1);
    int16_t handle = -1;
    EXPECT_EQ(VZOPEN("COM7", "", 0, &handle), VZERR_CAMERAOPEN);
    EXPECT_STREQ(VzLastErrorDetail(), "/nonexistent/ttyS6: No such file or directory");
    unsetenv("VZCAM_COM7");
}

TEST(LastErrorDetail, SilentCameraIsNamedByItsDevice) {
    setenv("VZCAM_COM7", "sim:silent", 1);
    int16_t handle = -1;
    EXPECT_EQ(VZOPEN("COM7", "", 0, &handle), VZERR_CAMERAOPEN);
    EXPECT_STREQ(VzLastErrorDetail(), "no answer from the camera at sim:silent");
    unsetenv("VZCAM_COM7");
}

}  // namespace
