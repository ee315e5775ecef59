// vzcamd --discovery as a whole: Hello for its HTTP listener at start, Bye
// on SIGTERM, a taken port ending the server at start, and the option's
// one requirement.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/server/onvif/discovery_reply.h"
#include "tests/server/onvif/onvif_server.h"
#include "tests/server/onvif/private_network.h"
#include "tests/server/onvif/udp_peer.h"

namespace {

using onvif_test::DiscoveryReply;
using onvif_test::OnvifServer;
using onvif_test::UdpPeer;

// Runs the whole server with discovery switched on and watches it from outside, through its
// multicast messages, exit status and error output. The two tests that use port 3702 first move
// into a loopback-only network, and skip with the reason when that fails. This helper reads at
// most eight datagrams, passing over other actions, and gives up at the first receive that brings
// nothing.
std::optional<DiscoveryReply> nextWithAction(UdpPeer& peer, const std::string& action) {
    for (int i = 0; i < 8; ++i) {
        const auto datagram = peer.receive();
        if (!datagram) return std::nullopt;
        DiscoveryReply reply = onvif_test::readDiscoveryReply(*datagram);
        if (reply.action == action) return reply;
    }
    return std::nullopt;
}

TEST(DiscoveryServer, HelloAtStartAndByeOnTerm) {
    if (const auto reason = onvif_test::enterLoopbackOnlyNetwork(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    // The listener joins the group before the server starts, since a Hello sent earlier would be
    // lost to it.
    UdpPeer member("0.0.0.0", 3702);
    ASSERT_TRUE(member.open() && member.joinDiscoveryGroup("127.0.0.1"));
    OnvifServer server({"--discovery"});
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto hello = nextWithAction(member, "Hello");
    ASSERT_TRUE(hello) << server.process().log();
    EXPECT_EQ(hello->xaddrs,
              "http://127.0.0.1:" + std::to_string(server.httpPort()) + "/onvif/device_service");
    EXPECT_EQ(server.process().stop(SIGTERM), 0);
    // The process has already ended here; the Bye is read from what the member's socket has
    // queued.
    const auto bye = nextWithAction(member, "Bye");
    ASSERT_TRUE(bye) << server.process().log();
    EXPECT_EQ(bye->endpointAddress, hello->endpointAddress);
}

TEST(DiscoveryServer, ATakenPortEndsTheServerAtStart) {
    if (const auto reason = onvif_test::enterLoopbackOnlyNetwork(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    // Bound without SO_REUSEADDR, so no other socket may share the port.
    const int taken = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The zeroed address is the wildcard, so the port is taken on every local IPv4 address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3702);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto run = vzcamd_test::runServerToEnd({"--listen", "127.0.0.1:0", "--camera", "sim",
                                                  "--http-listen", "127.0.0.1:0", "--discovery"});
    ::close(taken);
    // Status 1 is a failure at start, unlike the 2 expected below for options that do not fit
    // together.
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("discovery cannot use UDP port 3702"), std::string::npos) << run.err;
}

TEST(DiscoveryServer, NeedsTheHttpListener) {
    const auto run = vzcamd_test::runServerToEnd({"--camera", "sim", "--discovery"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("--discovery needs --http-listen"), std::string::npos) << run.err;
}

}  // namespace
