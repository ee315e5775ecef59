// A bare gst-rtsp-server: one shared mount point running a launch
// description, and nothing else (no access checks, no frame source, no
// event loop of its own). The baselines of the pass-through figures: as
// the camera whose H.264 vzcamd relays, and as a relay of that camera's
// stream with nothing of vzcamd's around it.
//
// bare_rtsp_server PORT PATH LAUNCH
// Prints "ready" once it listens; serves until SIGTERM.
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

GMainLoop* mainLoop = nullptr;

gboolean quit(gpointer) {
    g_main_loop_quit(mainLoop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_rtsp_server PORT PATH LAUNCH\n");
        return 2;
    }
    gst_init(nullptr, nullptr);
    mainLoop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, argv[1]);
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, argv[3]);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, argv[2], factory);
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "bare_rtsp_server: port %s cannot be bound\n", argv[1]);
        return 1;
    }
    g_unix_signal_add(SIGTERM, quit, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(mainLoop);
    g_object_unref(server);
    g_main_loop_unref(mainLoop);
    return 0;
}
