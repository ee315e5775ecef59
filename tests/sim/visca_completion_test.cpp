// The simulated VISCA head on a line sends a move's completion when the move
// ends, also to a host that keeps asking without pause (a slow head read by
// a server and a motion tick): such a host never lets the line go idle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "devices/visca_packets.h"
#include "tests/support/pty_visca_head.h"

namespace {

using namespace std::chrono_literals;
namespace visca = vz::devices::visca;

TEST(ViscaSimCompletion, ComesWhileTheHostKeepsAsking) {
    vz::test_support::PtyViscaHead head(",baud=38400");
    ASSERT_TRUE(head.ready());
    const int fd = open(head.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(fd, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
    const auto write = [fd](const std::string& bytes) {
        return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    };
    ASSERT_TRUE(write(visca::packet(1, visca::body::panTiltAbsolute(0x18, 0x14, 200, 100))));
    const std::string inquiry = visca::packet(1, std::string("\x09\x06\x12", 3));
    const std::string completion("\x90\x51\xFF", 3);
    std::string heard;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (heard.find(completion) == std::string::npos && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(write(inquiry));
        std::this_thread::sleep_for(2ms);
        char buffer[256];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            heard.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    EXPECT_NE(heard.find(completion), std::string::npos) << "no completion while asking";
}

}  // namespace
