// The bound on an RTSP viewer over TCP that stops reading. gst-rtsp-server
// drops what such a viewer cannot take, so the others keep their rate, but
// it keeps the connection for as long as the viewer keeps it open. This
// watch closes a connection that has had data waiting and none of it taken
// for the idle timeout, as the HTTP server does with its own connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;
typedef struct _GstRTSPServer GstRTSPServer;

namespace vzcamd::video {

// Looks at every client of server on a timer and closes the stalled ones.
// The timer runs on context (the server's, so that the clients are only ever
// looked at on that thread) and only while a client is connected: a server
// nobody watches is not woken for it. Clients are counted from the server's
// "client-connected" signal to each one's "closed". Made, used and destroyed
// on the context's thread, or before it runs; holds a reference to the
// server.
class RtspStallWatch {
  public:
    RtspStallWatch(GMainContext* context, GstRTSPServer* server,
                   std::chrono::milliseconds idleTimeout);
    ~RtspStallWatch();
    RtspStallWatch(const RtspStallWatch&) = delete;
    RtspStallWatch& operator=(const RtspStallWatch&) = delete;

    // For the tests: whether the timer is attached, and how often it has
    // looked at the clients.
    bool armed() const;
    size_t sweeps() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The sweep of sessions whose client vanished without a TEARDOWN (UDP
// viewers): each goes once its own timeout (60 s) has passed. A source due
// at the earliest session's timeout, so with no session it never wakes;
// attach it to the server's context. It holds a reference to the pool.
GSource* newRtspSessionSweep(GstRTSPServer* server);

}  // namespace vzcamd::video
