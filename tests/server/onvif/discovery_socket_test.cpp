// The discovery socket on loopback: what is answered, with what, and what
// is dropped and counted.
#include <gtest/gtest.h>

#include "tests/server/onvif/discovery_reply.h"
#include "tests/server/onvif/running_discovery.h"
#include "tests/server/onvif/udp_peer.h"
#include "vzcamd/onvif/discovery_identity.h"

namespace {

using onvif_test::probeMessage;
using onvif_test::readDiscoveryReply;
using onvif_test::RunningDiscovery;
using onvif_test::UdpPeer;
using namespace std::chrono_literals;

// Starts a discovery socket in each socket test, sends it probes from loopback peers and checks
// both the replies and the counters, since a dropped probe shows only in the latter. Port 0 lets
// the system choose a free port, which the tests read back with port(), so they need neither 3702
// nor a network of their own. The HTTP address is only what replies should advertise. The last
// test checks the endpoint name by itself, without a socket.
vzcamd::onvif::DiscoverySettings settingsFor(const char* httpAddress, uint16_t httpPort) {
    vzcamd::onvif::DiscoverySettings settings;
    settings.http = {asio::ip::make_address(httpAddress), httpPort};
    settings.port = 0;
    return settings;
}

TEST(DiscoverySocket, AnswersAMatchingProbeAndDropsTheRest) {
    RunningDiscovery discovery(settingsFor("127.0.0.1", 8123));
    ASSERT_TRUE(discovery.started()) << discovery.error();
    UdpPeer client;
    const uint16_t port = discovery.port();
    // Each of these is dropped; the reply that follows answers the last
    // datagram, so none of them was answered.
    ASSERT_TRUE(client.sendTo("127.0.0.1", port, "<not-xml"));
    // A valid probe behind 20000 spaces still fits in one UDP datagram, so its size alone is the
    // reason for the drop, and it counts as oversized, not malformed.
    ASSERT_TRUE(
        client.sendTo("127.0.0.1", port, std::string(20000, ' ') + probeMessage("uuid:big")));
    // Well formed but asking for another device type, so it counts as not matching.
    ASSERT_TRUE(
        client.sendTo("127.0.0.1", port, probeMessage("uuid:display", "dn:NetworkVideoDisplay")));
    ASSERT_TRUE(client.sendTo("127.0.0.1", port, probeMessage("uuid:wanted")));

    const auto datagram = client.receive();
    ASSERT_TRUE(datagram);
    const auto reply = readDiscoveryReply(*datagram);
    EXPECT_EQ(reply.action, "ProbeMatches");
    // The reply names the message ID of the probe it answers, which tells the four datagrams
    // apart.
    EXPECT_EQ(reply.relatesTo, "uuid:wanted");
    EXPECT_EQ(reply.xaddrs, "http://127.0.0.1:8123/onvif/device_service");
    EXPECT_EQ(reply.endpointAddress, discovery.endpointAddress());
    EXPECT_NE(reply.types.find("dn:NetworkVideoTransmitter"), std::string::npos) << reply.types;
    EXPECT_NE(reply.scopes.find("onvif://www.onvif.org/type/ptz"), std::string::npos);

    // Four datagrams were sent and each falls under exactly one counter.
    const auto counters = discovery.counters();
    EXPECT_EQ(counters.malformed, 1u);
    EXPECT_EQ(counters.oversized, 1u);
    EXPECT_EQ(counters.notMatching, 1u);
    EXPECT_EQ(counters.answered, 1u);
}

TEST(DiscoverySocket, AResentProbeIsAnsweredOnce) {
    RunningDiscovery discovery(settingsFor("127.0.0.1", 8123));
    ASSERT_TRUE(discovery.started()) << discovery.error();
    UdpPeer client;
    const uint16_t port = discovery.port();
    ASSERT_TRUE(client.sendTo("127.0.0.1", port, probeMessage("uuid:first")));
    ASSERT_TRUE(client.sendTo("127.0.0.1", port, probeMessage("uuid:first")));
    // The third probe marks the end: had the repeat been answered, the second reply would relate
    // to uuid:first instead of uuid:second.
    ASSERT_TRUE(client.sendTo("127.0.0.1", port, probeMessage("uuid:second")));
    const auto one = client.receive();
    const auto two = client.receive();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(readDiscoveryReply(*one).relatesTo, "uuid:first");
    EXPECT_EQ(readDiscoveryReply(*two).relatesTo, "uuid:second");
    EXPECT_EQ(discovery.counters().repeated, 1u);
}

TEST(DiscoverySocket, AWildcardListenerIsNamedByTheAddressTheProbeReached) {
    RunningDiscovery discovery(settingsFor("0.0.0.0", 8124));
    ASSERT_TRUE(discovery.started()) << discovery.error();
    UdpPeer client;
    ASSERT_TRUE(client.sendTo("127.0.0.1", discovery.port(), probeMessage("uuid:any")));
    const auto datagram = client.receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(readDiscoveryReply(*datagram).xaddrs, "http://127.0.0.1:8124/onvif/device_service");
}

TEST(DiscoverySocket, AnswersBeyondTheBudgetAreDropped) {
    auto settings = settingsFor("127.0.0.1", 8123);
    // Six probes meet a budget of three, so three are answered and three dropped; at 0.001 answers
    // per second a further one would take 1000 seconds to earn.
    settings.answerBurst = 3;
    settings.answersPerSecond = 0.001;  // no refill within the test
    RunningDiscovery discovery(settings);
    ASSERT_TRUE(discovery.started()) << discovery.error();
    UdpPeer client;
    for (int i = 0; i < 6; ++i) {
        // Each probe has its own message ID; a resent one would count as repeated, and the sum
        // awaited below would never reach six.
        ASSERT_TRUE(client.sendTo("127.0.0.1", discovery.port(),
                                  probeMessage("uuid:flood-" + std::to_string(i))));
    }
    // A dropped probe sends nothing back to wait for, so the test waits until the counters account
    // for all six before comparing them.
    ASSERT_TRUE(discovery.waitUntil(
        [](const vzcamd::onvif::DiscoveryCounters& c) { return c.answered + c.rateLimited == 6; }));
    const auto counters = discovery.counters();
    EXPECT_EQ(counters.answered, 3u);
    EXPECT_EQ(counters.rateLimited, 3u);
}

TEST(DiscoverySocket, PeersOutsideWatchFromGetNoAnswer) {
    auto settings = settingsFor("127.0.0.1", 8123);
    std::string error;
    ASSERT_TRUE(vzcamd::parseAddressFilter("127.0.0.2", settings.watchFrom, error)) << error;
    RunningDiscovery discovery(settings);
    ASSERT_TRUE(discovery.started()) << discovery.error();
    UdpPeer outsider("127.0.0.1");
    // Both peers are on this host and differ only in their loopback source address, which is what
    // the filter looks at.
    UdpPeer watcher("127.0.0.2");
    // The outsider sends first, so once the watcher has its reply the outsider's probe has already
    // been dealt with.
    ASSERT_TRUE(outsider.sendTo("127.0.0.1", discovery.port(), probeMessage("uuid:outsider")));
    ASSERT_TRUE(watcher.sendTo("127.0.0.1", discovery.port(), probeMessage("uuid:watcher")));
    const auto datagram = watcher.receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(readDiscoveryReply(*datagram).relatesTo, "uuid:watcher");
    // Datagrams are taken in order: an answer to the outsider would be there.
    EXPECT_FALSE(outsider.receive(0ms));
    EXPECT_EQ(discovery.counters().answered, 1u);
}

TEST(DiscoveryIdentity, TheEndpointIsNamedByTheListenerAndKeptAcrossRestarts) {
    using vzcamd::onvif::stableEndpointAddress;
    EXPECT_EQ(stableEndpointAddress("127.0.0.1:8080"), stableEndpointAddress("127.0.0.1:8080"));
    // The port alone is enough to change the name, so two servers on one host are told apart.
    EXPECT_NE(stableEndpointAddress("127.0.0.1:8080"), stableEndpointAddress("127.0.0.1:8081"));
    const std::string address = stableEndpointAddress("127.0.0.1:8080");
    ASSERT_EQ(address.size(), 45u) << address;  // urn:uuid: and 36 characters
    EXPECT_EQ(address.substr(0, 9), "urn:uuid:");
    // Nine characters of prefix, then 8 + 1 + 4 + 1 for two groups and their hyphens, make index
    // 23 the first digit of the third group, which holds the UUID version. The size check above
    // keeps this index within the string.
    EXPECT_EQ(address[23], '5');  // a name-based UUID
}

}  // namespace
