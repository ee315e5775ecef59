// The bound on an RTSP viewer over TCP that stops reading. gst-rtsp-server
// drops what such a viewer cannot take, so the others keep their rate, but
// it keeps the connection for as long as the viewer keeps it open. This
// watch closes a connection that has had data waiting and none of it taken
// for the idle timeout, as the HTTP server does with its own connections.
#pragma once

#include <chrono>

typedef struct _GSource GSource;
typedef struct _GstRTSPServer GstRTSPServer;

namespace vzcamd::video {

// A timer source that looks at every client of server and closes the stalled
// ones; attach it to the server's main context, so that the clients are
// only ever looked at on that thread. The source holds a reference to the
// server until it is destroyed.
GSource* newRtspStallWatch(GstRTSPServer* server, std::chrono::milliseconds idleTimeout);

}  // namespace vzcamd::video
