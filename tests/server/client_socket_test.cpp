// The options a client connection gets, read back from a real loopback
// connection accepted the way the server accepts one.
#include "vzcamd/client_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>

namespace vzcamd {
namespace {

// A failed read gives -1, which no expectation below asks for, so an option that cannot be read
// fails its check.
int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, level, name, &value, &size) != 0) return -1;
    return value;
}

struct KeepAliveCase {
    const char* name;
    KeepAliveSettings settings;
};

class ClientSocketOptions : public ::testing::TestWithParam<KeepAliveCase> {};

TEST_P(ClientSocketOptions, AnAcceptedConnectionProbesItsPeerAsConfigured) {
    asio::io_context loop;
    asio::ip::tcp::acceptor acceptor(loop, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(loop);
    // The kernel completes this connection from the acceptor's backlog, so the blocking connect
    // and then accept work on one thread and the loop never runs.
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket accepted = acceptor.accept();

    const KeepAliveSettings& settings = GetParam().settings;
    ASSERT_TRUE(configureClientSocket(accepted, settings));
    const int fd = accepted.native_handle();
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    // The kernel keeps idle time and interval in whole seconds, so the bare counts compare
    // directly.
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), settings.idle.count());
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), settings.interval.count());
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), settings.count);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
}

// By these numbers a silent peer is given up after 30 + 3 * 10 = 60 s with the defaults and 5 + 7
// * 2 = 19 s with the chosen ones. The chosen three differ from each other and from the defaults,
// so swapped or ignored settings show.
INSTANTIATE_TEST_SUITE_P(KeepAlive, ClientSocketOptions,
                         ::testing::Values(
                             // The defaults: a vanished peer is given up about a minute after it
                             // last spoke.
                             KeepAliveCase{"Defaults", KeepAliveSettings{}},
                             KeepAliveCase{"Chosen",
                                           KeepAliveSettings{std::chrono::seconds(5),
                                                             std::chrono::seconds(2), 7}}),
                         [](const ::testing::TestParamInfo<KeepAliveCase>& info) {
                             // Becomes part of the test's name, so each case needs a unique one of
                             // letters and digits.
                             return std::string(info.param.name);
                         });

// The test above takes its expected values from the settings themselves and would follow a changed
// default; this one pins the numbers.
TEST(ClientSocketDefaults, AreThirtyTenAndThree) {
    const KeepAliveSettings defaults;
    EXPECT_EQ(defaults.idle, std::chrono::seconds(30));
    EXPECT_EQ(defaults.interval, std::chrono::seconds(10));
    EXPECT_EQ(defaults.count, 3);
}

}  // namespace
}  // namespace vzcamd
