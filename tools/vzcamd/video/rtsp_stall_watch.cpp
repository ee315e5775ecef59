#include "vzcamd/video/rtsp_stall_watch.h"

// linux/tcp.h rather than netinet/tcp.h: glibc's tcp_info lacks
// tcpi_bytes_acked.
#include <gst/rtsp-server/rtsp-server.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <sstream>

#include "vzcamd/logging.h"

namespace vzcamd::video {

namespace {

using Clock = std::chrono::steady_clock;

// What the watch last saw of one client's connection; kept on the client
// itself, so that it goes when the client goes.
struct Progress {
    uint64_t acked = 0;
    Clock::time_point since;  // the last time data was taken or none waited
};

struct Watch {
    GstRTSPServer* server;  // a reference of our own
    std::chrono::milliseconds idleTimeout;
};

GQuark progressQuark() {
    static const GQuark quark = g_quark_from_static_string("vzcamd-rtsp-progress");
    return quark;
}

// Often enough that a stalled viewer goes within a quarter of the timeout
// past it; each look is two system calls per client.
std::chrono::milliseconds sweepGap(std::chrono::milliseconds idleTimeout) {
    return std::clamp(idleTimeout / 4, std::chrono::milliseconds(100),
                      std::chrono::milliseconds(1000));
}

// Bytes the peer has acknowledged and bytes still waiting for it; false
// when the socket is not TCP.
bool readQueue(int fd, uint64_t& acked, int& waiting) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    if (::ioctl(fd, SIOCOUTQ, &waiting) != 0) return false;
    acked = info.tcpi_bytes_acked;
    return true;
}

std::string secondsText(Clock::duration elapsed) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << std::chrono::duration<double>(elapsed).count();
    return text.str();
}

// Called by gst_rtsp_server_client_filter with the server locked; a client
// it removes is closed by the filter.
GstRTSPFilterResult lookAt(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
    const auto* watch = static_cast<const Watch*>(data);
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    GSocket* socket = connection ? gst_rtsp_connection_get_write_socket(connection) : nullptr;
    uint64_t acked = 0;
    int waiting = 0;
    if (!socket || !readQueue(g_socket_get_fd(socket), acked, waiting)) return GST_RTSP_FILTER_KEEP;
    const Clock::time_point now = Clock::now();
    auto* progress = static_cast<Progress*>(g_object_get_qdata(G_OBJECT(client), progressQuark()));
    if (!progress) {
        progress = new Progress{acked, now};
        g_object_set_qdata_full(G_OBJECT(client), progressQuark(), progress,
                                [](gpointer p) { delete static_cast<Progress*>(p); });
        return GST_RTSP_FILTER_KEEP;
    }
    if (waiting == 0 || acked != progress->acked) {
        *progress = {acked, now};
        return GST_RTSP_FILTER_KEEP;
    }
    if (now - progress->since < watch->idleTimeout) return GST_RTSP_FILTER_KEEP;
    const gchar* ip = gst_rtsp_connection_get_ip(connection);
    logAt(LogLevel::info, "RTSP client ", ip ? ip : "(unknown)", " closed: it took no data for ",
          secondsText(now - progress->since), " s");
    return GST_RTSP_FILTER_REMOVE;
}

gboolean sweep(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    // Without REF results the filter returns no list.
    gst_rtsp_server_client_filter(watch->server, lookAt, watch);
    return G_SOURCE_CONTINUE;
}

}  // namespace

GSource* newRtspStallWatch(GstRTSPServer* server, std::chrono::milliseconds idleTimeout) {
    GSource* source = g_timeout_source_new(static_cast<guint>(sweepGap(idleTimeout).count()));
    auto* watch = new Watch{static_cast<GstRTSPServer*>(g_object_ref(server)), idleTimeout};
    g_source_set_callback(source, sweep, watch, [](gpointer data) {
        auto* w = static_cast<Watch*>(data);
        g_object_unref(w->server);
        delete w;
    });
    return source;
}

}  // namespace vzcamd::video
