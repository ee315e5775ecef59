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
#include <atomic>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <mutex>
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

}  // namespace

// A client's "closed" may come on the thread of gst-rtsp-server's pool that
// runs the client, not on the context's; the count and the timer are
// therefore kept under the lock (GLib attaches and destroys sources from any
// thread).
struct RtspStallWatch::State {
    GMainContext* context = nullptr;
    GstRTSPServer* server = nullptr;  // a reference of our own
    std::chrono::milliseconds idleTimeout{};
    gulong connectedHandler = 0;
    std::atomic<size_t> sweeps{0};
    std::mutex lock;
    GSource* timer = nullptr;  // guarded by lock
    size_t clients = 0;        // guarded by lock
    bool open = true;          // guarded by lock; cleared with the watch
};

namespace {

using State = RtspStallWatch::State;
using StateHolder = std::shared_ptr<State>;

// Called by gst_rtsp_server_client_filter with the server locked; a client
// it removes is closed by the filter.
GstRTSPFilterResult lookAt(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
    const auto* state = static_cast<const State*>(data);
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
    if (now - progress->since < state->idleTimeout) return GST_RTSP_FILTER_KEEP;
    const gchar* ip = gst_rtsp_connection_get_ip(connection);
    logAt(LogLevel::info, "RTSP client ", ip ? ip : "(unknown)", " closed: it took no data for ",
          secondsText(now - progress->since), " s");
    return GST_RTSP_FILTER_REMOVE;
}

gboolean sweep(gpointer data) {
    auto* state = static_cast<State*>(data);
    ++state->sweeps;
    // Without REF results the filter returns no list. A client it closes may
    // disarm this very timer; GLib allows a source to be destroyed from its
    // own callback.
    gst_rtsp_server_client_filter(state->server, lookAt, state);
    return G_SOURCE_CONTINUE;
}

// Both with the lock held.
void arm(State& state) {
    if (state.timer || !state.open) return;
    state.timer = g_timeout_source_new(static_cast<guint>(sweepGap(state.idleTimeout).count()));
    g_source_set_callback(state.timer, sweep, &state, nullptr);
    g_source_attach(state.timer, state.context);
}

void disarm(State& state) {
    if (!state.timer) return;
    g_source_destroy(state.timer);
    g_source_unref(state.timer);
    state.timer = nullptr;
}

void deleteHolder(gpointer holder, GClosure*) {
    delete static_cast<StateHolder*>(holder);
}

void clientClosed(GstRTSPClient*, gpointer data) {
    State& state = **static_cast<StateHolder*>(data);
    std::lock_guard hold(state.lock);
    if (state.clients > 0 && --state.clients == 0) disarm(state);
}

void clientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
    const StateHolder& holder = *static_cast<StateHolder*>(data);
    {
        std::lock_guard hold(holder->lock);
        if (!holder->open) return;
        ++holder->clients;
        arm(*holder);
    }
    g_signal_connect_data(client, "closed", G_CALLBACK(clientClosed), new StateHolder(holder),
                          deleteHolder, GConnectFlags{});
}

}  // namespace

RtspStallWatch::RtspStallWatch(GMainContext* context, GstRTSPServer* server,
                               std::chrono::milliseconds idleTimeout)
    : state_(std::make_shared<State>()) {
    state_->context = context;
    state_->server = static_cast<GstRTSPServer*>(g_object_ref(server));
    state_->idleTimeout = idleTimeout;
    state_->connectedHandler =
        g_signal_connect_data(server, "client-connected", G_CALLBACK(clientConnected),
                              new StateHolder(state_), deleteHolder, GConnectFlags{});
}

RtspStallWatch::~RtspStallWatch() {
    {
        std::lock_guard hold(state_->lock);
        state_->open = false;
        disarm(*state_);
    }
    g_signal_handler_disconnect(state_->server, state_->connectedHandler);
    g_object_unref(state_->server);
    state_->server = nullptr;
}

bool RtspStallWatch::armed() const {
    std::lock_guard hold(state_->lock);
    return state_->timer != nullptr;
}

size_t RtspStallWatch::sweeps() const {
    return state_->sweeps;
}

GSource* newRtspSessionSweep(GstRTSPServer* server) {
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server);
    GSource* source = gst_rtsp_session_pool_create_watch(pool);  // refers to the pool
    g_object_unref(pool);
    auto cleanUp = +[](GstRTSPSessionPool* swept, gpointer) -> gboolean {
        gst_rtsp_session_pool_cleanup(swept);
        return G_SOURCE_CONTINUE;
    };
    g_source_set_callback(source, G_SOURCE_FUNC(cleanUp), nullptr, nullptr);
    return source;
}

}  // namespace vzcamd::video
