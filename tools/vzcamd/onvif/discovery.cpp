/*
 * Runs the UDP side of discovery on one non-blocking socket. start() opens and binds it, joins the
 * group on each chosen interface, sends Hello and arms a read wait, which rearms itself after each
 * batch of datagrams. Each datagram then passes through handle(), whose checks run in a fixed
 * order and end in one counter or a reply to the sender. Joined addresses and their interface
 * indexes are kept from start() for admission, Hello and Bye. Outgoing messages of all three kinds
 * draw numbers from one shared sequence.
 */
#include "vzcamd/onvif/discovery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/ip/multicast.hpp>
#include <chrono>

#include "vzcamd/logging.h"
#include "vzcamd/onvif/discovery_identity.h"
#include "vzcamd/onvif/discovery_interfaces.h"

namespace vzcamd::onvif {

namespace {

// Datagrams read in one turn of the loop before the others have theirs.
constexpr int DATAGRAMS_PER_TURN = 32;
// MessageIDs remembered so that a client's resent Probe is answered once.
constexpr size_t REMEMBERED_MESSAGE_IDS = 32;

// IPv6 addresses get brackets so that a ":port" can follow without being read as part of the
// address.
std::string hostText(const asio::ip::address& address) {
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

// The local address and interface a datagram arrived on, from its
// IP_PKTINFO.
Arrival arrivedOn(msghdr& message) {
    // ipi_spec_dst is the local address, not the header's destination, so a Probe sent to the
    // group still yields an address that can go into XAddrs. The bytes are copied out because
    // control data need not be aligned for in_pktinfo.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::copy_n(CMSG_DATA(c), sizeof info, reinterpret_cast<unsigned char*>(&info));
            return {asio::ip::address_v4(ntohl(info.ipi_spec_dst.s_addr)),
                    static_cast<unsigned>(info.ipi_ifindex)};
        }
    }
    // Without packet information the result is loopback and index 0, which the kernel gives to no
    // interface.
    return {asio::ip::address_v4::loopback(), 0};
}

// Reads the interface list afresh on each call, so address changes while running are seen. On a
// /24 network the match is the address ending in 255. If the list cannot be read, the answer is
// false.
bool isInterfaceBroadcast(const asio::ip::address_v4& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
            entry->ifa_broadaddr->sa_family != AF_INET)
            continue;
        const auto* broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
        // The kernel keeps the address in network byte order while to_uint() is in host order,
        // hence ntohl.
        found = ntohl(broadcast->sin_addr.s_addr) == address.to_uint();
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

// The cheap tests come first, and the interface list is read only for an IPv4 source that passed
// them. IPv6 has no broadcast, so the multicast test is enough there.
bool answerableSource(const asio::ip::udp::endpoint& from) {
    const asio::ip::address address = from.address();
    // 0.0.0.0 is kept: a client on a host with loopback alone sends its
    // broadcast from it, and an answer to it stays on this host.
    if (from.port() == 0 || address.is_multicast()) return false;
    if (!address.is_v4()) return true;
    const asio::ip::address_v4 v4 = address.to_v4();
    return v4 != asio::ip::address_v4::broadcast() && !isInterfaceBroadcast(v4);
}

// The initializers read settings_, which works because it is declared before the members built
// from it; keep that order in the header. The listener's host and port seed the endpoint address,
// so a different HTTP port gives a different identity. The buffer's extra byte lets
// readDatagrams() tell a datagram of exactly the maximum size from a longer one.
Discovery::Discovery(asio::io_context& loop, DiscoverySettings settings)
    : socket_(loop),
      settings_(std::move(settings)),
      device_(deviceDescription()),
      endpointAddress_(stableEndpointAddress(hostText(settings_.http.address()) + ":" +
                                             std::to_string(settings_.http.port()))),
      budget_(settings_.answersPerSecond, settings_.answerBurst),
      buffer_(MAX_DISCOVERY_DATAGRAM + 1) {}

Discovery::~Discovery() {
    stop();
}

bool Discovery::start(std::string& error) {
    using asio::ip::udp;
    asio::error_code ec;
    socket_.open(udp::v4(), ec);
    // Address reuse takes effect only if set before bind.
    if (!ec) socket_.set_option(udp::socket::reuse_address(true), ec);
    if (!ec) socket_.bind(udp::endpoint(asio::ip::address_v4::any(), settings_.port), ec);
    // Non-blocking mode makes a send on a full queue return an error instead of stalling the event
    // loop.
    if (!ec) socket_.non_blocking(true, ec);
    const int one = 1;
    if (!ec && ::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0)
        ec = asio::error_code(errno, asio::system_category());
    if (ec) {
        // The text is built before close(ec), which overwrites the error code.
        error =
            "discovery cannot use UDP port " + std::to_string(settings_.port) + ": " + ec.message();
        socket_.close(ec);
        return false;
    }
    // The port is read back from the socket because settings_.port may be 0.
    group_ =
        udp::endpoint(asio::ip::make_address_v4(DISCOVERY_GROUP), socket_.local_endpoint().port());
    for (const asio::ip::address_v4& local : discoveryInterfaces(settings_.http.address())) {
        socket_.set_option(asio::ip::multicast::join_group(group_.address().to_v4(), local), ec);
        // One failed join does not stop the start: the interface is left out of both lists, so it
        // gets no Hello or Bye either.
        if (ec) {
            logAt(LogLevel::warn, "discovery cannot join ", DISCOVERY_GROUP, " on ",
                  local.to_string(), ": ", ec.message());
            continue;
        }
        interfaces_.push_back(local);
        // Pushed together with the address, so that the two lists stay the same length and in the
        // same order.
        interfaceIndexes_.push_back(interfaceIndexOf(local));
    }
    if (interfaces_.empty()) {
        logAt(LogLevel::warn, "discovery has no IPv4 interface for ",
              settings_.http.address().to_string(), ": only probes sent to its port are answered");
    }
    // Seconds since the epoch, so a later run has a higher instance number and clients can order
    // its messages after the earlier run's, though messageNumber_ starts again at 1.
    instanceId_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    logAt(LogLevel::info, "discovery on UDP port ", socket_.local_endpoint().port(), ", group ",
          DISCOVERY_GROUP, " joined on ", interfaces_.size(), " interface(s), endpoint ",
          endpointAddress_);
    announce(true);
    awaitDatagrams();
    return true;
}

// The open socket marks a running instance, so a second call, or one after a failed start(),
// returns at once. Bye has to go out before the close, since it uses the same socket.
void Discovery::stop() {
    if (!socket_.is_open()) return;
    announce(false);
    logAt(LogLevel::info, "discovery stopped: ", counters_.received, " datagrams, ",
          counters_.answered, " answered, ", counters_.notMatching, " not matching, ",
          counters_.repeated, " repeated, ", counters_.other, " other, ", counters_.malformed,
          " malformed, ", counters_.oversized, " oversized, ", counters_.rateLimited,
          " over the answer rate, ", counters_.refused, " refused");
    asio::error_code ec;
    socket_.close(ec);
}

// Gives a default endpoint, port 0, when the socket is not open.
asio::ip::udp::endpoint Discovery::boundEndpoint() const {
    asio::error_code ec;
    return socket_.local_endpoint(ec);
}

// Waits for readability only and leaves the reading to recvmsg, which also delivers the packet
// information. The wait is one-shot, so the handler arms the next; closing the socket ends the
// chain through ec.
void Discovery::awaitDatagrams() {
    socket_.async_wait(asio::ip::udp::socket::wait_read, [this](const asio::error_code& ec) {
        if (ec || !socket_.is_open()) return;
        readDatagrams();
        awaitDatagrams();
    });
}

void Discovery::readDatagrams() {
    // With 100 datagrams queued, four turns read 32, 32, 32 and 4; the new wait completes at once
    // while data remains.
    for (int i = 0; i < DATAGRAMS_PER_TURN; ++i) {
        sockaddr_in from{};
        iovec part{buffer_.data(), buffer_.size()};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
        // Rebuilt for each datagram because recvmsg overwrites the name and control lengths with
        // what it received.
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
        if (n < 0) return;  // nothing more now, or an error the next wait reports
        ++counters_.received;
        if ((message.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) > MAX_DISCOVERY_DATAGRAM) {
            ++counters_.oversized;
            continue;
        }
        const asio::ip::udp::endpoint peer(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)),
                                           ntohs(from.sin_port));
        handle({buffer_.data(), static_cast<size_t>(n)}, peer, arrivedOn(message));
    }
}

// A listener on one address is announced on its interfaces only: a Probe
// that reached the socket through another (sent to this host's other
// address) is not answered, nor one from outside --watch-from.
bool Discovery::admitted(const asio::ip::udp::endpoint& from, const Arrival& arrival) const {
    if (!answerableSource(from)) return false;
    if (!filterAdmits(settings_.watchFrom, from.address())) return false;
    // A wildcard listener accepts every interface. With no joined interface there is no index to
    // compare, so the earlier checks alone decide.
    if (isWildcard(settings_.http.address()) || interfaces_.empty()) return true;
    return std::find(interfaceIndexes_.begin(), interfaceIndexes_.end(), arrival.interfaceIndex) !=
           interfaceIndexes_.end();
}

// The first check that fails decides the counter. Admission precedes parsing, so a refused peer
// costs no XML work, and the message number is drawn only for a reply about to be sent.
void Discovery::handle(std::string_view datagram, const asio::ip::udp::endpoint& from,
                       const Arrival& arrival) {
    if (!admitted(from, arrival)) {
        ++counters_.refused;
        logAt(LogLevel::debug, "discovery refused a datagram from ", from.address().to_string(),
              ":", from.port());
        return;
    }
    const ProbeReading reading = readProbe(datagram);
    if (reading.kind == DatagramKind::malformed) {
        ++counters_.malformed;
        return;
    }
    if (reading.kind == DatagramKind::other) {
        ++counters_.other;
        return;
    }
    if (!probeMatches(reading.probe, device_)) {
        ++counters_.notMatching;
        return;
    }
    // Asked only after the match, so Probes for other devices do not push remembered identifiers
    // out of the short list.
    if (repeatedMessage(reading.probe.messageId)) {
        ++counters_.repeated;
        return;
    }
    if (!budget_.take(AnswerBudget::Clock::now())) {
        ++counters_.rateLimited;
        return;
    }
    const std::string reply = probeMatchesMessage(announcementFor(arrival.local), randomMessageId(),
                                                  reading.probe.messageId, nextSequence());
    asio::error_code ec;
    socket_.send_to(asio::buffer(reply), from, 0, ec);
    if (ec) return;  // a full send queue or an unreachable peer: the client asks again
    ++counters_.answered;
    logAt(LogLevel::debug, "discovery answered a probe from ", from.address().to_string(), ":",
          from.port());
}

// Looks up and records in one step: the first call with an identifier returns false and stores it,
// the next returns true. The 33rd distinct identifier drops the oldest.
bool Discovery::repeatedMessage(const std::string& messageId) {
    if (std::find(recentMessageIds_.begin(), recentMessageIds_.end(), messageId) !=
        recentMessageIds_.end())
        return true;
    recentMessageIds_.push_back(messageId);
    if (recentMessageIds_.size() > REMEMBERED_MESSAGE_IDS) recentMessageIds_.pop_front();
    return false;
}

// XAddrs name the HTTP listener; a wildcard listener is named by the
// address the client reached this host on.
Announcement Discovery::announcementFor(const asio::ip::address_v4& local) const {
    // For a wildcard listener the same server is named differently per interface, so the text is
    // built anew for each reply and each Hello.
    const asio::ip::address host =
        isWildcard(settings_.http.address()) ? asio::ip::address(local) : settings_.http.address();
    Announcement device;
    device.endpointAddress = endpointAddress_;
    device.types = announcedTypes();
    device.scopes = device_.scopes;
    device.xaddrs = "http://" + hostText(host) + ":" + std::to_string(settings_.http.port()) +
                    settings_.devicePath;
    return device;
}

AppSequence Discovery::nextSequence() {
    return {instanceId_, ++messageNumber_};
}

// One socket serves all interfaces, so the outbound interface is set before each send; otherwise
// the group messages would all leave by the same one. A failure is logged and the loop goes on to
// the next interface.
void Discovery::announce(bool hello) {
    for (const asio::ip::address_v4& local : interfaces_) {
        const Announcement device = announcementFor(local);
        const std::string message = hello ? helloMessage(device, randomMessageId(), nextSequence())
                                          : byeMessage(device, randomMessageId(), nextSequence());
        asio::error_code ec;
        socket_.set_option(asio::ip::multicast::outbound_interface(local), ec);
        if (!ec) socket_.send_to(asio::buffer(message), group_, 0, ec);
        if (ec) {
            logAt(LogLevel::warn, "discovery cannot send its ", hello ? "Hello" : "Bye", " on ",
                  local.to_string(), ": ", ec.message());
        }
    }
}

}  // namespace vzcamd::onvif
