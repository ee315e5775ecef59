// An RTSP server nobody watches is not woken: with no client, neither the
// stall watch nor the session sweep leaves a timeout on the server's main
// context; each is due only while there is something to look at. Real
// GstRTSPServer clients over loopback TCP connections, on a context of the
// test's own.
#include <arpa/inet.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/support/loopback.h"
#include "vzcamd/video/rtsp_stall_watch.h"

namespace vzcamd_test {
namespace {

using namespace std::chrono_literals;
using vzcamd::video::RtspStallWatch;

// The timeout the context would sleep for now, in ms: -1 for ever.
gint contextTimeout(GMainContext* context) {
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(64);
    gint timeout = 0;
    g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()));
    g_main_context_check(context, priority, fds.data(), 0);
    return timeout;
}

// Runs what is due on the context, for about the given time.
void runFor(GMainContext* context, std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_usleep(5000);
    }
}

// Runs the context until done() holds, for at most 5 s.
template <typename Done>
bool runUntil(GMainContext* context, Done done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_usleep(5000);
    }
    return done();
}

// A listening loopback socket and its port.
int listenOnLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

class RtspIdleWakeups : public ::testing::Test {
  protected:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        context_ = g_main_context_new();
        // Clients handed to the server run on the thread's default context.
        g_main_context_push_thread_default(context_);
        server_ = gst_rtsp_server_new();
        listener_ = listenOnLoopback(port_);
        ASSERT_GE(listener_, 0);
    }

    void TearDown() override {
        if (listener_ >= 0) ::close(listener_);
        g_object_unref(server_);
        runFor(context_, 50ms);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // A viewer's connection as the server's listener hands it over; the
    // viewer's end of it.
    int connectViewer() {
        const int viewer = vz::test_support::connectLoopback(port_);
        const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (viewer < 0 || accepted < 0) return -1;
        GSocket* socket = g_socket_new_from_fd(accepted, nullptr);
        if (!socket) return -1;
        gst_rtsp_server_transfer_connection(server_, socket, "127.0.0.1", port_, nullptr);
        return viewer;
    }

    GMainContext* context_ = nullptr;
    GstRTSPServer* server_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
};

TEST_F(RtspIdleWakeups, TheStallWatchRunsOnlyWhileAViewerIsConnected) {
    RtspStallWatch watch(context_, server_, 400ms);  // a look every 100 ms
    EXPECT_FALSE(watch.armed());
    EXPECT_EQ(contextTimeout(context_), -1);
    runFor(context_, 300ms);
    EXPECT_EQ(watch.sweeps(), 0u);

    const int first = connectViewer();
    const int second = connectViewer();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(watch.armed());
    const gint due = contextTimeout(context_);
    EXPECT_GE(due, 0);
    EXPECT_LE(due, 100);
    EXPECT_TRUE(runUntil(context_, [&] { return watch.sweeps() >= 2; }));

    // One viewer gone: the other is still looked at.
    ::close(first);
    runFor(context_, 300ms);
    EXPECT_TRUE(watch.armed());

    ::close(second);
    EXPECT_TRUE(runUntil(context_, [&] { return !watch.armed(); }));
    const size_t sweeps = watch.sweeps();
    EXPECT_EQ(contextTimeout(context_), -1);
    runFor(context_, 300ms);
    EXPECT_EQ(watch.sweeps(), sweeps);

    // And again for the next viewer.
    const int third = connectViewer();
    ASSERT_GE(third, 0);
    EXPECT_TRUE(watch.armed());
    ::close(third);
    EXPECT_TRUE(runUntil(context_, [&] { return !watch.armed(); }));
}

// The session sweep is due at the earliest session's timeout, and not at
// all with no session.
TEST_F(RtspIdleWakeups, TheSessionSweepIsDueOnlyWhileASessionExists) {
    GSource* sweep = vzcamd::video::newRtspSessionSweep(server_);
    g_source_attach(sweep, context_);
    EXPECT_EQ(contextTimeout(context_), -1);
    runFor(context_, 200ms);

    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server_);
    GstRTSPSession* session = gst_rtsp_session_pool_create(pool);
    ASSERT_NE(session, nullptr);
    // Due at its timeout, with the five seconds of grace gst-rtsp-server
    // gives every session.
    gst_rtsp_session_set_timeout(session, 1);
    const gint due = contextTimeout(context_);
    EXPECT_GE(due, 0);
    EXPECT_LE(due, 6000);
    runFor(context_, 100ms);
    EXPECT_EQ(gst_rtsp_session_pool_get_n_sessions(pool), 1u);

    // Gone (a TEARDOWN): nothing is left to wake for.
    EXPECT_TRUE(gst_rtsp_session_pool_remove(pool, session));
    EXPECT_EQ(contextTimeout(context_), -1);

    g_object_unref(session);
    g_object_unref(pool);
    g_source_destroy(sweep);
    g_source_unref(sweep);
}

}  // namespace
}  // namespace vzcamd_test
