// The floor under vzcamd's RTSP fan-out: the same byte stream, in packets of
// the same size at the same rate, sent to N loopback receivers (every second
// one over UDP, the others over TCP with RTSP's 4-byte interleave header),
// with nothing else done per packet. The receivers run in a forked child, so
// this process's CPU is the sending alone, including what the kernel
// charges the sender for loopback delivery and for waking each receiver.
//
// rtp_fanout VIEWERS BYTES_PER_SECOND FRAMES_PER_SECOND PACKET_BYTES
// Prints "ready" once every receiver is connected; sends until SIGTERM, or
// for at most a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int MAX_SECONDS = 60;
volatile std::sig_atomic_t stopping = 0;

struct Link {
    int sender = -1;
    int receiver = -1;
    bool overTcp = false;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds to a free loopback port and connects `to` to it.
bool bindAndConnect(int bound, int to) {
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    if (::bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    if (::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &size) != 0) return false;
    if (::listen(bound, 1) != 0 && errno != EOPNOTSUPP) return false;
    return ::connect(to, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool udpLink(Link& link) {
    link.receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    link.sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    return bindAndConnect(link.receiver, link.sender);
}

bool tcpLink(Link& link) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    link.sender = ::socket(AF_INET, SOCK_STREAM, 0);
    link.overTcp = true;
    const bool ok = bindAndConnect(listener, link.sender);
    if (ok) link.receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return ok && link.receiver >= 0;
}

// Reads and drops everything on one socket until the parent is gone. Each
// receiver has a thread of its own that sleeps in recv, as each of a
// player's sources does: waking it is part of what a packet costs its
// sender on loopback.
void drain(int receiver) {
    timeval limit{1, 0};
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::vector<char> sink(65536);
    while (::getppid() != 1) {
        if (::recv(receiver, sink.data(), sink.size(), 0) == 0) return;
    }
}

[[noreturn]] void receive(const std::vector<Link>& links) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<std::thread> threads;
    for (const Link& link : links) threads.emplace_back(drain, link.receiver);
    for (std::thread& thread : threads) thread.join();
    ::_exit(0);
}

void addNanoseconds(timespec& at, long nanoseconds) {
    at.tv_nsec += nanoseconds;
    while (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
}

// One frame's bytes, packet after packet, each packet to every receiver in
// turn: the order a shared payloader's sinks send in.
void sendFrame(const std::vector<Link>& links, long frameBytes, long packetBytes,
               std::vector<char>& packet) {
    for (long left = frameBytes; left > 0; left -= packetBytes) {
        const long size = left < packetBytes ? left : packetBytes;
        packet[2] = static_cast<char>(size >> 8);
        packet[3] = static_cast<char>(size & 0xff);
        for (const Link& link : links) {
            const char* data = link.overTcp ? packet.data() : packet.data() + 4;
            const size_t length = static_cast<size_t>(size) + (link.overTcp ? 4 : 0);
            (void)!::send(link.sender, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: rtp_fanout VIEWERS BYTES_PER_SECOND FPS PACKET_BYTES\n");
        return 2;
    }
    const int viewers = std::atoi(argv[1]);
    const long bytesPerSecond = std::atol(argv[2]);
    const long framesPerSecond = std::atol(argv[3]);
    const long packetBytes = std::atol(argv[4]);
    if (viewers < 1 || bytesPerSecond < 1 || framesPerSecond < 1 || packetBytes < 1 ||
        packetBytes > 65000) {
        std::fprintf(stderr, "rtp_fanout: bad argument\n");
        return 2;
    }
    std::vector<Link> links(static_cast<size_t>(viewers));
    for (size_t i = 0; i < links.size(); ++i) {
        if (!(i % 2 ? udpLink(links[i]) : tcpLink(links[i]))) {
            std::perror("rtp_fanout: loopback link");
            return 1;
        }
    }
    if (::fork() == 0) receive(links);
    for (Link& link : links) ::close(link.receiver);
    ::signal(SIGTERM, [](int) { stopping = 1; });

    std::vector<char> packet(static_cast<size_t>(packetBytes) + 4, 'x');
    packet[0] = '$';
    packet[1] = 0;
    const long frameBytes = bytesPerSecond / framesPerSecond;
    const long period = 1000000000L / framesPerSecond;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    std::printf("ready\n");
    std::fflush(stdout);
    for (long frame = 0; !stopping && frame < MAX_SECONDS * framesPerSecond; ++frame) {
        sendFrame(links, frameBytes, packetBytes, packet);
        addNanoseconds(next, period);
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return 0;
}
