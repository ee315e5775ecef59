// Tells which TCP connections' peers have ended their sending side.
// libmicrohttpd watches its sockets edge-triggered and stops reading after a
// short read, so an end of stream that came in with the last bytes is never
// read: the connection would wait for its idle timeout. This watch has an
// epoll set of its own, each socket in it once for EPOLLRDHUP alone, so it
// costs nothing per request, only a wake-up when a peer ends its side.
// The same one-shot watch, for readable bytes instead, tells when a quiet
// keep-alive connection begins its next request, which MHD does not say
// until the request line is whole.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <functional>
#include <string>

namespace vzcamd::http {

class PeerEndWatch {
  public:
    enum class Watched { peerEnd, bytes };

    // ended is called on the loop with the socket whose peer ended its side
    // (or, watching bytes, that has bytes to read).
    PeerEndWatch(asio::io_context& loop, std::function<void(int socket)> ended,
                 Watched watched = Watched::peerEnd);
    ~PeerEndWatch();
    PeerEndWatch(const PeerEndWatch&) = delete;
    PeerEndWatch& operator=(const PeerEndWatch&) = delete;

    bool open(std::string& error);
    // Reports the socket's peer end once. Closing the socket takes it out;
    // watching it again after a report arms it anew.
    void watch(int socket);
    void close();

  private:
    void awaitEnds();
    void takeEnds();

    asio::posix::stream_descriptor events_;
    std::function<void(int)> ended_;
    Watched watched_;
};

}  // namespace vzcamd::http
