// The library's remote handles reach a vzcamd that listens on the IPv6
// loopback, by the bracket form of the camera name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/server/library_client.h"
#include "tests/server/server_process.h"
#include "tests/support/loopback.h"

namespace {

using namespace vzcamd_test;

using vz::test_support::hasIpv6Loopback;

TEST(ServerIpv6, ARemoteHandleReachesAServerOnTheIpv6Loopback) {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ServerProcess server{{"--listen", "[::1]:0", "--camera", "sim", "--log-level", "debug"},
                         {},
                         60s,
                         {},
                         ServerDefaults::none};
    ASSERT_TRUE(server.started()) << server.log();
    ASSERT_EQ(server.cameraName(), "[::1]:" + std::to_string(server.port()));

    CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    EXPECT_NE(VzHandleState(camera.handle()) & VZSTATE_REMOTE, 0);
    CameraPosition target{100, 50, 10};
    ASSERT_EQ(VZSETCAMERAPOS(camera.handle(), &target), VZERR_OK);
    CameraPosition position{};
    ASSERT_EQ(VZGETCAMERAPOS(camera.handle(), &position), VZERR_OK);
    EXPECT_TRUE(server.waitForLog("[::1]")) << server.log();

    // The same server is not reached at the IPv4 loopback.
    CameraHandle overIpv4("127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(overIpv4.openResult(), VZERR_CONNECT);
}

}  // namespace
