/*
 * Collects sockets in an epoll set and reports through a callback when one has the awaited event.
 * The set's own descriptor is wrapped for asio, so it becomes readable and wakes the loop when a
 * socket in it has something to report. open() must come before watch(), which otherwise does
 * nothing.
 */
#include "vzcamd/http/peer_end_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vzcamd::http {

PeerEndWatch::PeerEndWatch(asio::io_context& loop, std::function<void(int)> ended, Watched watched)
    : events_(loop), ended_(std::move(ended)), watched_(watched) {}

PeerEndWatch::~PeerEndWatch() {
    close();
}

bool PeerEndWatch::open(std::string& error) {
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) {
        error = std::string("cannot watch for ended HTTP peers: ") + std::strerror(errno);
        return false;
    }
    asio::error_code ec;
    events_.assign(set, ec);
    // events_ has not taken the descriptor, so it is closed by hand.
    if (ec) {
        ::close(set);
        error = "cannot watch for ended HTTP peers: " + ec.message();
        return false;
    }
    awaitEnds();
    return true;
}

// One-shot: the end of a peer stays true, and the socket is not wanted again.
void PeerEndWatch::watch(int socket) {
    if (!events_.is_open()) return;
    epoll_event event{};
    event.events = (watched_ == Watched::peerEnd ? EPOLLRDHUP : EPOLLIN) | EPOLLONESHOT;
    event.data.fd = socket;
    // A reported socket stays in the set, disarmed; adding it again fails with EEXIST, and the
    // modification arms it anew.
    if (::epoll_ctl(events_.native_handle(), EPOLL_CTL_ADD, socket, &event) != 0 &&
        errno == EEXIST) {
        ::epoll_ctl(events_.native_handle(), EPOLL_CTL_MOD, socket, &event);
    }
}

void PeerEndWatch::close() {
    asio::error_code ignored;
    events_.close(ignored);
}

void PeerEndWatch::awaitEnds() {
    events_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [this](const asio::error_code& ec) {
                           // close() ends the wait with an error, which breaks the chain of waits
                           // here.
                           if (ec || !events_.is_open()) return;
                           takeEnds();
                           awaitEnds();
                       });
}

void PeerEndWatch::takeEnds() {
    epoll_event ends[32];
    int count = 0;
    do {
        // The zero timeout never blocks the loop. A full batch may leave more behind: 40 ended
        // sockets take a round of 32 and one of 8. An error gives -1, which ends the loop too.
        count = ::epoll_wait(events_.native_handle(), ends, 32, 0);
        for (int i = 0; i < count; ++i) ended_(ends[i].data.fd);
    } while (count == 32);
}

}  // namespace vzcamd::http
