// vzcamd: cameras, the first of the top-level options and any further
// ones, served to many clients by one event loop.
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "local/service/camera_service.h"
#include "vzcamd/access_policy.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/control_claim.h"
#include "vzcamd/descriptor_limit.h"
#include "vzcamd/front_end_list.h"
#include "vzcamd/front_end_table.h"
#include "vzcamd/logging.h"
#include "vzcamd/preset_tours.h"
#include "vzcamd/profile_files.h"
#include "vzcamd/server_options.h"
#include "vzcamd/users.h"
#include "vzcamd/users_tool.h"

namespace {

static_assert(static_cast<int>(vz::service::LibraryLogLevel::debug) ==
              static_cast<int>(vzcamd::LogLevel::debug));

// The library's lines in the server's log, at their own level.
void libraryLogLine(vz::service::LibraryLogLevel level, const char* line) {
    vzcamd::logLine(static_cast<vzcamd::LogLevel>(level), line);
}

// SIGHUP: the log file is opened again by its name (after a rotation) and
// the camera closed and opened again; the clients stay connected.
void reopenOnHangup(vzcamd::CameraAccess& camera) {
    using namespace vzcamd;
    std::string error;
    if (!reopenLogFile(error)) logAt(LogLevel::error, error);
    logAt(LogLevel::info, "signal ", SIGHUP, ": log reopened, reopening the camera");
    camera.reopen();
}

// Loads --users; without one the HTTP front ends are read-only and watching
// is open. RTSP signs its viewers in from the same file. A file that is
// named is read even when no front end signs anyone in, so that a wrong
// name is told at once rather than when HTTP or RTSP is turned on.
bool loadUsers(const vzcamd::ServerOptions& serverOptions, vzcamd::UserList& users) {
    using namespace vzcamd;
    const FrontEndOptions& options = serverOptions.frontEnds;
    const bool signsIn = options.httpListen || serverOptions.rtspListen;
    if (!signsIn && options.usersFile.empty()) return true;
    if (options.usersFile.empty()) {
        logAt(LogLevel::warn,
              "no --users file: the HTTP and ONVIF front ends are read-only for everybody (no "
              "moves, presets or settings); watching (RTSP, snapshots, MJPEG) is open");
        return true;
    }
    std::string error;
    if (!loadUsersFile(options.usersFile, users, error)) {
        logAt(LogLevel::error, error);
        return false;
    }
    logAt(LogLevel::info, "users file ", options.usersFile, ": ", users.size(), " users",
          signsIn ? "" : " (no HTTP or RTSP front end signs them in)");
    return true;
}

// A camera after the first: its options as its own front ends read them
// (its ports alone; HTTP and RTSP are the first camera's), its link, its
// lock, and the front ends of its ports.
// The home a client set (the page's "set home here"), kept beside the
// camera's options; one that cannot be read is logged and left as the
// camera's own.
constexpr const char* HOME_FILE = "vzcamd-home.conf";

void keepHome(vzcamd::CameraControl& control, const std::string& path) {
    if (std::string error; !control.keepHomeIn(path, error)) {
        vzcamd::logAt(vzcamd::LogLevel::warn, "home position: ", error,
                      "; the camera's own home until one is set");
    }
}

constexpr std::chrono::seconds TEARDOWN_LIMIT{10};

struct FurtherCamera {
    FurtherCamera(asio::io_context& loop, const vzcamd::ServerOptions& shared,
                  const vzcamd::NamedCamera& named, const vzcamd::AccessPolicy& access,
                  vzcamd::UserList& users, size_t descriptorLimit)
        : options(ownOptions(shared, named)),
          camera(loop, options.camera),
          control(loop, camera, claim, access),
          context{loop, camera, control, access, users, options, descriptorLimit} {
        context.cameraName = named.name;
        context.firstCamera = false;
        context.cameraProtocol = named.listen.has_value();
        keepHome(control, vzcamd::profileFilePath("vzcamd-home-" + named.name + ".conf"));
    }

    static vzcamd::ServerOptions ownOptions(const vzcamd::ServerOptions& shared,
                                            const vzcamd::NamedCamera& named) {
        vzcamd::ServerOptions options = shared;
        options.camera = named.camera;
        options.cameraName = named.name;
        options.moreCameras.clear();
        if (named.listen) options.listen = *named.listen;
        options.rtspListen.reset();
        options.frontEnds.httpListen.reset();
        options.frontEnds.discovery = false;
        options.frontEnds.viscaIpListen = named.viscaIpListen;
        options.frontEnds.viscaTcpListen = named.viscaTcpListen;
        return options;
    }

    vzcamd::ServerOptions options;
    vzcamd::CameraAccess camera;
    vzcamd::ControlClaim claim;
    vzcamd::CameraControl control;
    vzcamd::FrontEndContext context;
    std::unique_ptr<vzcamd::FrontEndList> frontEnds;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vzcamd;
    if (argc >= 2 && std::string_view(argv[1]) == "users") return runUsersTool(argc - 1, argv + 1);
    ServerOptions options;
    if (int exitCode = parseServerOptions(argc, argv, options, frontEndBuilt); exitCode >= 0)
        return exitCode;
    setLogLevel(options.logLevel);
    setLogFormat(options.logFormat);
    // Only standard error carries the journal's priorities: a file is read
    // by people and programs that do not expect them.
    setJournalPrefixes(options.logFile.empty() && standardErrorIsJournal());
    if (std::string error; !options.logFile.empty() && !openLogFile(options.logFile, error)) {
        std::fprintf(stderr, "vzcamd: %s\n", error.c_str());
        return RUNTIME_FAILURE_EXIT;
    }
    vz::service::routeLibraryLog(libraryLogLine);
    // A client that vanishes mid-write must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    const size_t descriptorLimit = raiseDescriptorLimit();

    UserList users;
    if (!loadUsers(options, users)) return RUNTIME_FAILURE_EXIT;

    asio::io_context loop;
    CameraAccess camera(loop, options.camera);
    // One policy, one control claim and one camera for every front end.
    const AccessPolicy access(options.server.watchFrom, options.server.controlFrom, users);
    ControlClaim claim;
    CameraControl control(loop, camera, claim, access);
    keepHome(control, profileFilePath(HOME_FILE));
    PresetTours tours(control, presetToursPath());
    if (std::string error; !tours.load(error)) {
        logAt(LogLevel::warn, "preset tours: ", tours.path(), ": ", error,
              "; starting without them");
    }
    FrontEndContext context{loop, camera, control, access, users, options, descriptorLimit};
    context.tours = &tours;
    context.cameraName = options.cameraName;
    // Each further camera has its own lock and link: one that is lost or
    // claimed leaves the others as they are.
    std::list<FurtherCamera> furtherCameras;
    CameraContexts cameraContexts{&context};
    for (const NamedCamera& named : options.moreCameras) {
        FurtherCamera& further =
            furtherCameras.emplace_back(loop, options, named, access, users, descriptorLimit);
        further.context.cameras = &cameraContexts;
        cameraContexts.push_back(&further.context);
    }
    context.cameras = &cameraContexts;
    // The first camera's front ends are built last: they reach the others
    // by name (HTTP's camera list, RTSP's /NAME/live).
    for (FurtherCamera& further : furtherCameras) {
        further.frontEnds =
            std::make_unique<FrontEndList>(furtherCameraFrontEndTable(), further.context);
    }
    FrontEndList frontEnds(frontEndTable(), context);
    const auto stopFrontEnds = [&] {
        frontEnds.stop();
        for (FurtherCamera& further : furtherCameras) further.frontEnds->stop();
    };
    // True when every camera let go in time.
    const auto stopCameras = [&] {
        bool stopped = camera.stop();
        for (FurtherCamera& further : furtherCameras) stopped = further.camera.stop() && stopped;
        return stopped;
    };
    // Signals are caught from here on, before the camera opens and before
    // the first line goes out: whoever reads it may stop the server at once.
    asio::signal_set signals(loop, SIGINT, SIGTERM);
    asio::signal_set hangups(loop, SIGHUP);
    // A hangup that came with the stop may be queued already, uncancelled;
    // it must neither reopen the stopped camera nor wait for the next one,
    // which would keep the loop from ending.
    bool stopping = false;
    int exitStatus = 0;
    signals.async_wait([&](const asio::error_code& ec, int signalNumber) {
        if (ec || stopping) return;
        stopping = true;
        logAt(LogLevel::info, "signal ", signalNumber, ": shutting down");
        // Its timers would keep the loop running.
        tours.stopRunning("the server is stopping");
        stopFrontEnds();
        hangups.cancel();
        stopCameras();
    });
    context.restart = [&] {
        if (stopping) return;
        stopping = true;
        exitStatus = RESTART_EXIT;
        logAt(LogLevel::info, "restart asked for: shutting down with status ", RESTART_EXIT);
        // Its timers would keep the loop running.
        tours.stopRunning("the server is stopping");
        stopFrontEnds();
        hangups.cancel();
        signals.cancel();
        stopCameras();
    };
    std::function<void()> awaitHangup = [&] {
        hangups.async_wait([&](const asio::error_code& ec, int) {
            if (ec || stopping) return;
            reopenOnHangup(camera);
            for (FurtherCamera& further : furtherCameras) further.camera.reopen();
            awaitHangup();
        });
    };
    awaitHangup();

    // The listeners are bound before the camera opens, so that an address in
    // use ends the server with the camera untouched; the rest starts once it
    // is open. A failure stops what was started, in reverse.
    std::string error;
    bool prepared = frontEnds.prepare(error);
    for (auto further = furtherCameras.begin(); prepared && further != furtherCameras.end();
         ++further) {
        prepared = further->frontEnds->prepare(error);
    }
    if (!prepared) {
        logAt(LogLevel::error, error);
        stopFrontEnds();
        return RUNTIME_FAILURE_EXIT;
    }
    bool opened = camera.start();
    for (auto further = furtherCameras.begin(); opened && further != furtherCameras.end();
         ++further) {
        opened = further->camera.start();
    }
    if (!opened) {
        stopFrontEnds();
        stopCameras();
        return RUNTIME_FAILURE_EXIT;
    }
    bool started = frontEnds.start(error);
    for (auto further = furtherCameras.begin(); started && further != furtherCameras.end();
         ++further) {
        started = further->frontEnds->start(error);
    }
    if (!started) {
        logAt(LogLevel::error, error);
        stopFrontEnds();
        stopCameras();
        return RUNTIME_FAILURE_EXIT;
    }
    frontEnds.announce();
    for (FurtherCamera& further : furtherCameras) further.frontEnds->announce();
    std::fflush(stdout);

    loop.run();
    // The rest of the teardown joins threads of the libraries (GStreamer's,
    // the HTTP server's); it must not keep a stopped server alive. Seen
    // once, on a loaded two-core machine: every front end and the camera
    // stopped, and the process did not end for two minutes.
    std::thread([exitStatus] {
        std::this_thread::sleep_for(TEARDOWN_LIMIT);
        // Only a write and _Exit: the log's own objects may be going by now.
        constexpr char line[] = "vzcamd: error: the shutdown did not end in time: exiting\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
        std::_Exit(exitStatus == 0 ? RUNTIME_FAILURE_EXIT : exitStatus);
    }).detach();
    stopFrontEnds();
    if (!stopCameras()) {
        // A camera call still holds the library: its teardown would wait.
        std::fflush(nullptr);
        std::_Exit(exitStatus);
    }
    return exitStatus;
}
