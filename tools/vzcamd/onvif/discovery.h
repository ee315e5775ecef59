// WS-Discovery for the ONVIF side of vzcamd: answers Probes on UDP with a
// unicast ProbeMatches, joined to the discovery group on the interfaces of
// the HTTP listener, and says Hello at start and Bye at stop. Runs on the
// server's event loop; every datagram is bounded and a bad one is dropped
// and counted, never answered.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "vzcamd/address_filter.h"
#include "vzcamd/onvif/answer_budget.h"
#include "vzcamd/onvif/discovery_messages.h"
#include "vzcamd/onvif/discovery_namespaces.h"
#include "vzcamd/onvif/discovery_probe.h"

namespace vzcamd::onvif {

struct DiscoverySettings {
    asio::ip::tcp::endpoint http;  // the HTTP listener as bound
    std::string devicePath = "/onvif/device_service";
    // The UDP port to bind; 0 picks a free one (Hello and Bye then go to
    // the group on the bound port).
    uint16_t port = DISCOVERY_PORT;
    double answersPerSecond = 10;
    double answerBurst = 20;
    // --watch-from: peers outside it get no answer, as they get no
    // connection from the other front ends.
    AddressFilter watchFrom;
};

// What arrived and what became of it (event-loop thread only).
struct DiscoveryCounters {
    uint64_t received = 0;
    uint64_t answered = 0;
    uint64_t notMatching = 0;
    uint64_t repeated = 0;  // a MessageID answered a moment ago (a client's resend)
    uint64_t other = 0;     // discovery traffic that is not a Probe
    uint64_t malformed = 0;
    uint64_t oversized = 0;
    uint64_t rateLimited = 0;
    uint64_t refused = 0;  // a peer outside --watch-from, a datagram on another interface, or a
                           // multicast or broadcast source
};

// Where a datagram arrived: the local address (for XAddrs) and the
// interface (which listener it is for).
struct Arrival {
    asio::ip::address_v4 local;
    unsigned interfaceIndex = 0;
};

// False for a source no answer may go to: a multicast group, a broadcast
// address (the limited one or an interface's), or no port. A
// Probe with such a source is forged, and answering it would send the reply
// to every device on the network.
bool answerableSource(const asio::ip::udp::endpoint& from);

class Discovery {
  public:
    Discovery(asio::io_context& loop, DiscoverySettings settings);
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Binds, joins the group and says Hello; false with error filled when
    // the port cannot be bound.
    bool start(std::string& error);
    // Says Bye and closes; again is nothing.
    void stop();

    asio::ip::udp::endpoint boundEndpoint() const;
    const std::string& endpointAddress() const { return endpointAddress_; }
    const DiscoveryCounters& counters() const { return counters_; }

  private:
    void awaitDatagrams();
    void readDatagrams();
    void handle(std::string_view datagram, const asio::ip::udp::endpoint& from,
                const Arrival& arrival);
    bool admitted(const asio::ip::udp::endpoint& from, const Arrival& arrival) const;
    bool repeatedMessage(const std::string& messageId);
    Announcement announcementFor(const asio::ip::address_v4& local) const;
    AppSequence nextSequence();
    void announce(bool hello);

    asio::ip::udp::socket socket_;
    DiscoverySettings settings_;
    DeviceDescription device_;
    std::string endpointAddress_;
    std::vector<asio::ip::address_v4> interfaces_;
    std::vector<unsigned> interfaceIndexes_;
    asio::ip::udp::endpoint group_;
    AnswerBudget budget_;
    DiscoveryCounters counters_;
    std::deque<std::string> recentMessageIds_;
    std::vector<char> buffer_;
    uint64_t instanceId_ = 0;
    uint64_t messageNumber_ = 0;
};

}  // namespace vzcamd::onvif
