// Discovery on the group, in a network namespace with only loopback: Hello
// at start, a multicast Probe answered to its sender, Bye at stop.
#include <gtest/gtest.h>

#include "tests/server/onvif/discovery_reply.h"
#include "tests/server/onvif/private_network.h"
#include "tests/server/onvif/running_discovery.h"
#include "tests/server/onvif/udp_peer.h"
#include "tests/support/child_process.h"

namespace {

using onvif_test::DiscoveryReply;
using onvif_test::readDiscoveryReply;
using onvif_test::UdpPeer;

// The next message with this action that the peer receives, bounded.
std::optional<DiscoveryReply> nextWithAction(UdpPeer& peer, const std::string& action) {
    for (int i = 0; i < 8; ++i) {
        const auto datagram = peer.receive();
        if (!datagram) return std::nullopt;
        const DiscoveryReply reply = readDiscoveryReply(*datagram);
        if (reply.action == action) return reply;
    }
    return std::nullopt;
}

TEST(DiscoveryMulticast, HelloProbeMatchesAndBye) {
    if (const std::string reason = onvif_test::enterLoopbackOnlyNetwork(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    UdpPeer member("0.0.0.0", 3702);
    ASSERT_TRUE(member.open() && member.joinDiscoveryGroup("127.0.0.1"));

    vzcamd::onvif::DiscoverySettings settings;
    settings.http = {asio::ip::make_address("127.0.0.1"), 8123};
    onvif_test::RunningDiscovery discovery(settings);
    ASSERT_TRUE(discovery.started()) << discovery.error();

    const auto hello = nextWithAction(member, "Hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->xaddrs, "http://127.0.0.1:8123/onvif/device_service");
    EXPECT_EQ(hello->endpointAddress, discovery.endpointAddress());

    UdpPeer client;
    ASSERT_TRUE(client.joinDiscoveryGroup("127.0.0.1"));
    ASSERT_TRUE(client.sendTo("239.255.255.250", 3702, onvif_test::probeMessage("uuid:group")));
    const auto matches = nextWithAction(client, "ProbeMatches");
    ASSERT_TRUE(matches);
    EXPECT_EQ(matches->relatesTo, "uuid:group");
    EXPECT_EQ(matches->xaddrs, hello->xaddrs);

    discovery.stop();
    const auto bye = nextWithAction(member, "Bye");
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->endpointAddress, discovery.endpointAddress());
}

}  // namespace
