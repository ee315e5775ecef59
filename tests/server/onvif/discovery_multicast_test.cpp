// Discovery on the group, in a network namespace with only loopback: Hello
// at start, a multicast Probe answered to its sender, Bye at stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/server/onvif/discovery_reply.h"
#include "tests/server/onvif/private_network.h"
#include "tests/server/onvif/running_discovery.h"
#include "tests/server/onvif/udp_peer.h"
#include "tests/support/child_process.h"

namespace {

using onvif_test::DiscoveryReply;
using onvif_test::readDiscoveryReply;
using onvif_test::UdpPeer;
using namespace std::chrono_literals;

// The next message with this action that the peer receives, bounded.
std::optional<DiscoveryReply> nextWithAction(UdpPeer& peer, const std::string& action) {
    // Messages with another action are used up and dropped, at most eight in all. The group member
    // needs this: it also hears the test's own multicast Probe, which lies between the Hello and
    // the Bye.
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
    // The member joins the group before discovery starts, since the Hello is sent at the start and
    // a socket that joined later would miss it.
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

    // This peer is not given port 3702, so the ProbeMatches reaches it by going back to the
    // Probe's sender.
    UdpPeer client;
    ASSERT_TRUE(client.joinDiscoveryGroup("127.0.0.1"));
    ASSERT_TRUE(client.sendTo("239.255.255.250", 3702, onvif_test::probeMessage("uuid:group")));
    const auto matches = nextWithAction(client, "ProbeMatches");
    ASSERT_TRUE(matches);
    // RelatesTo repeats the Probe's MessageID, which is how a client tells the answer to its own
    // question from others.
    EXPECT_EQ(matches->relatesTo, "uuid:group");
    EXPECT_EQ(matches->xaddrs, hello->xaddrs);

    discovery.stop();
    // The endpoint address must equal the one in the Hello, because clients use it to know which
    // device has left.
    const auto bye = nextWithAction(member, "Bye");
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->endpointAddress, discovery.endpointAddress());
}

// A Probe to the group whose IP source is forged, sent through a raw
// socket: the kernel delivers it as written.
bool sendForged(const std::string& source, uint16_t sourcePort, const std::string& datagram) {
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0) return false;
    std::string packet(sizeof(iphdr) + sizeof(udphdr) + datagram.size(), '\0');
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 1;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
    ip->saddr = inet_addr(source.c_str());
    ip->daddr = inet_addr("239.255.255.250");
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    udp->source = htons(sourcePort);
    udp->dest = htons(3702);
    udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + datagram.size()));
    std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), datagram.data(), datagram.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip->daddr;
    const bool sent =
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) == static_cast<ssize_t>(packet.size());
    ::close(fd);
    return sent;
}

// A Probe "from" the group or a broadcast address would be answered to
// every member of the group: it is forged, and gets no answer.
TEST(DiscoveryMulticast, AProbeFromAGroupOrBroadcastSourceIsNotAnswered) {
    if (const std::string reason = onvif_test::enterLoopbackOnlyNetwork(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    UdpPeer member("0.0.0.0", 3702);
    ASSERT_TRUE(member.open() && member.joinDiscoveryGroup("127.0.0.1"));
    vzcamd::onvif::DiscoverySettings settings;
    settings.http = {asio::ip::make_address("127.0.0.1"), 8123};
    onvif_test::RunningDiscovery discovery(settings);
    ASSERT_TRUE(discovery.started()) << discovery.error();
    ASSERT_TRUE(nextWithAction(member, "Hello"));

    for (const char* source : {"239.255.255.250", "255.255.255.255", "224.0.0.1"}) {
        ASSERT_TRUE(
            sendForged(source, 3702, onvif_test::probeMessage(std::string("uuid:") + source)))
            << source << ": " << std::strerror(errno);
    }
    // A real Probe after them: once it is answered, the forged ones have
    // been read, and any answer to them would already be queued.
    UdpPeer client;
    ASSERT_TRUE(client.joinDiscoveryGroup("127.0.0.1"));
    ASSERT_TRUE(client.sendTo("239.255.255.250", 3702, onvif_test::probeMessage("uuid:real")));
    const auto real = nextWithAction(client, "ProbeMatches");
    ASSERT_TRUE(real);
    EXPECT_EQ(real->relatesTo, "uuid:real");
    EXPECT_TRUE(discovery.waitUntil([](const auto& c) { return c.refused >= 3; }));
    while (const auto datagram = member.receive(100ms)) {
        const DiscoveryReply reply = readDiscoveryReply(*datagram);
        EXPECT_NE(reply.action, "ProbeMatches") << "answered " << reply.relatesTo;
    }
}

}  // namespace
