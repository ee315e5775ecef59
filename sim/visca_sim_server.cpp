/*
 * Serves simulated VISCA heads over two transports: a byte stream, cut into packets by a
 * PacketReader, and datagrams that carry a header and a sequence number. Both loops wait for
 * input, hand it to the head, send the replies and then the completions that are due; while a move
 * is pending they wait only briefly, so that its end is noticed without input. Each call has its
 * own head, so address and sockets are not shared between descriptors, while the camera is the
 * caller's and may be. Faults are read again as replies are sent, so a change takes effect while
 * serving. Closing the descriptor is left to the caller.
 */
#include "sim/visca_sim_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "devices/visca_ip_framing.h"
#include "devices/visca_packets.h"
#include "sim/sim_io.h"
#include "sim/visca_sim_head.h"

namespace vz::sim {

namespace {

// How often a moving head looks whether its moves have ended.
constexpr int COMPLETION_POLL_MS = 10;
}  // namespace

void serveViscaSim(int fd, SimCamera& camera, const devices::PortSetting& setting, int wakeFd,
                   HeadTranscript* transcript) {
    const bool isSocket = isSocketFd(fd);
    // Only the serial dialect has a line time; with another dialect 0 turns it off, whatever baud
    // rate the setting holds.
    const int baud = setting.dialect == devices::Dialect::Visca ? setting.baud : 0;
    ViscaSimHead head(camera, setting);
    // Lives outside the loop because a packet may arrive in pieces over several reads; one read
    // may also bring several packets.
    devices::visca::PacketReader reader;
    for (;;) {
        const int timeout = head.awaitingCompletion() ? COMPLETION_POLL_MS : POLL_MS;
        std::string received;
        const ReadResult got = readAvailable(fd, wakeFd, timeout, received);
        if (got == ReadResult::End) return;
        std::string out;
        if (got == ReadResult::Idle) {
            head.completeDue(SimCamera::Clock::now(), out);
            if (!sendAfterLineTime(fd, isSocket, out, 0, camera.faults(), baud, wakeFd, transcript))
                return;
            continue;
        }
        reader.feed(received);
        while (std::optional<std::string> packet = reader.next()) {
            out.clear();
            if (transcript != nullptr) transcript->note(true, *packet);
            head.answer(*packet, SimCamera::Clock::now(), out);
            // A head ends a move when it gets there, whatever it is asked
            // meanwhile: a host that keeps asking still hears the completion.
            head.completeDue(SimCamera::Clock::now(), out);
            // The packet's size is passed along because its own time on the line counts towards
            // the delay of the reply.
            if (!sendAfterLineTime(fd, isSocket, out, packet->size(), camera.faults(), baud, wakeFd,
                                   transcript))
                return;
        }
    }
}

}  // namespace vz::sim

namespace vz::sim {

namespace {

namespace ip = devices::visca_ip;

// Where replies go. A sender with a real address is answered by sendto(); an unnamed one, as on a
// socket pair, reports at most the address family, so the reply goes out by send() on the
// connected socket. The result is not looked at: as with UDP, a datagram may be lost without
// ending the session.
struct DatagramPeer {
    int fd;
    sockaddr_storage address{};
    socklen_t size = 0;

    void send(const std::string& datagram) const {
        if (size > sizeof(sa_family_t)) {
            sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&address), size);
        } else {
            ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
        }
    }
};

// One datagram per reply packet.
std::vector<std::string> replyDatagrams(const std::string& packets, uint32_t sequence) {
    std::vector<std::string> out;
    // The head appends its replies to one string, so they are cut apart again here: an ACK
    // followed by a completion becomes two datagrams with the same sequence number.
    devices::visca::PacketReader reader;
    reader.feed(packets);
    while (std::optional<std::string> p = reader.next()) {
        out.push_back(ip::wrap(ip::VISCA_REPLY, sequence, *p));
    }
    return out;
}

// One host's exchange with the head: checks the message header, runs the packet and remembers the
// last answer for repeats.
class IpSession {
  public:
    IpSession(SimCamera& camera, const devices::PortSetting& setting)
        : camera_(camera), head_(camera, setting) {}

    bool awaitingCompletion() const { return head_.awaitingCompletion(); }

    std::vector<std::string> answer(const std::string& datagram) {
        const std::optional<ip::Message> m = ip::unwrap(datagram);
        // Without a valid header there is no sequence number to return, so the error carries 0.
        if (!m) return {control(0, {ip::CONTROL_ERROR, ip::ERROR_MESSAGE})};
        if (m->type == ip::CONTROL_COMMAND) {
            if (m->payload != std::string(1, static_cast<char>(ip::CONTROL_RESET)))
                return {control(m->sequence, {ip::CONTROL_ERROR, ip::ERROR_MESSAGE})};
            // Forgets only the remembered message, so a sequence number used before the RESET runs
            // as new. The head's address and pending moves stay.
            last_.reset();
            return {control(m->sequence, {ip::CONTROL_RESET})};
        }
        if (m->type != ip::VISCA_COMMAND && m->type != ip::VISCA_INQUIRY)
            return {control(m->sequence, {ip::CONTROL_ERROR, ip::ERROR_MESSAGE})};
        // Only the latest message is remembered: after 5, 6, 5 the last one runs again.
        if (last_ && m->sequence == last_->sequence) return last_->replies;  // sent again
        std::string out;
        head_.answer(m->payload, SimCamera::Clock::now(), out);
        // Stored before the reply may be dropped below, so that a repeat still finds it.
        last_ = Answered{m->sequence, replyDatagrams(out, m->sequence)};
        // Drops the replies to the second, fourth and so on of the messages run under this fault.
        // The second message runs but is not answered; its repeat is answered from last_ above and
        // is not counted.
        if (camera_.faults().lostReply && (++messages_ % 2) == 0) return {};
        return last_->replies;
    }

    std::vector<std::string> completionsDue() {
        std::string out;
        head_.completeDue(SimCamera::Clock::now(), out);
        // With no message remembered, as after a RESET, a completion goes out with sequence 0.
        return replyDatagrams(out, last_ ? last_->sequence : 0);
    }

  private:
    struct Answered {
        uint32_t sequence;
        // Already wrapped with their headers, so a repeat gets the same bytes.
        std::vector<std::string> replies;
    };

    static std::string control(uint32_t sequence, std::initializer_list<uint8_t> payload) {
        std::string bytes;
        for (uint8_t b : payload) bytes += static_cast<char>(b);
        return ip::wrap(ip::CONTROL_REPLY, sequence, bytes);
    }

    SimCamera& camera_;
    ViscaSimHead head_;
    std::optional<Answered> last_;
    uint64_t messages_ = 0;
};

bool sendAll(const DatagramPeer& peer, const std::vector<std::string>& datagrams,
             const SimCamera& camera, int wakeFd) {
    // Sending nothing counts as success, because false makes the server stop.
    if (datagrams.empty() || camera.faults().silent) return true;
    const int slowMs = camera.faults().slowMs;
    // The delay is taken once for the whole batch, not before each datagram.
    if (slowMs > 0 && !sleepUnlessWoken(slowMs, wakeFd)) return false;
    for (const std::string& d : datagrams) peer.send(d);
    return true;
}

}  // namespace

void serveViscaIpSim(int fd, SimCamera& camera, const devices::PortSetting& setting, int wakeFd) {
    IpSession session(camera, setting);
    // Has no address until the first message arrives.
    DatagramPeer peer{fd};
    char buffer[1500];
    for (;;) {
        const int timeout = session.awaitingCompletion() ? COMPLETION_POLL_MS : POLL_MS;
        const WaitResult wait = waitFor(fd, POLLIN, wakeFd, timeout);
        if (wait == WaitResult::Woken || wait == WaitResult::Failed) return;
        if (wait == WaitResult::Idle) {
            if (!sendAll(peer, session.completionsDue(), camera, wakeFd)) return;
            continue;
        }
        DatagramPeer from{fd};
        // recvfrom() reads this as the room available and overwrites it with the sender's address
        // length, so it is set anew for each call.
        from.size = sizeof from.address;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from.address), &from.size);
        if (n < 0) {
            // Passing conditions, such as a signal or nothing to read after all, lead back to the
            // wait; other errors end the serving.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        // An empty read without a sender must not replace the peer that later completions go to.
        if (n == 0 && from.size == 0) continue;
        peer = from;
        const std::vector<std::string> replies =
            session.answer(std::string(buffer, static_cast<size_t>(n)));
        if (!sendAll(peer, replies, camera, wakeFd)) return;
        // A host that keeps sending leaves no idle wait, so completions are also looked for after
        // each message.
        if (!sendAll(peer, session.completionsDue(), camera, wakeFd)) return;
    }
}

}  // namespace vz::sim
