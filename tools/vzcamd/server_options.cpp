#include "server_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>

#include "server.h"
#include "vzcam_version.h"

namespace vzcamd {

namespace {

std::chrono::milliseconds secondsToMs(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

// A CLI11 check that the text is a list of address ranges.
CLI::Validator addressListCheck() {
    return CLI::Validator(
        [](std::string& text) {
            AddressFilter filter;
            std::string error;
            return parseAddressFilter(text, filter, error) ? std::string() : error;
        },
        "CIDR[,CIDR...]");
}

// An optional front end's address; empty text leaves it off.
bool parseFrontEndAddress(const char* option, const std::string& text, uint16_t defaultPort,
                          std::optional<asio::ip::tcp::endpoint>& endpoint) {
    if (text.empty()) return true;
    std::string error;
    asio::ip::tcp::endpoint parsed;
    if (!parseListenAddress(text, parsed, error, defaultPort)) {
        std::cerr << "vzcamd: " << option << ": " << error << "\n";
        return false;
    }
    endpoint = parsed;
    return true;
}

}  // namespace

int parseServerOptions(int argc, char** argv, ServerOptions& options) {
    CLI::App app{
        "vzcamd: serves one pan/tilt/zoom camera, with its capture device, to any number of "
        "clients over the camera protocol (the remote handles of the vzcam library).",
        "vzcamd"};
    app.set_version_flag("--version", "vzcamd " VZCAM_VERSION);
    app.footer(
        "The first line of standard output is \"listening ADDRESS:PORT\"; the log goes to "
        "standard error. SIGINT and SIGTERM close every connection and the camera and exit 0. "
        "Status flags: 0x08 no camera link, 0x04 camera unusable or silent, 0x01 watch only, "
        "0x02 another client holds the control lock. A capture that fails is answered with "
        "dataLength 0. Options and presets persist in LUMAVEX.INI in $VZCAM_PROFILE_DIR.");
    std::string listen = "127.0.0.1:5100";
    std::string camera = "COM1";
    std::string controlFrom;
    std::string watchFrom;
    std::string logLevel = "info";
    double idleTimeout = 30.0;
    double pollInterval = 0.05;
    double reopenInterval = 5.0;
    size_t outputLimit = options.server.outputLimit;
    size_t maxConnections = options.server.maxConnections;
    size_t maxPerAddress = options.server.maxPerAddress;
    KeepAliveSettings& keepAlive = options.server.keepAlive;
    int keepAliveIdle = static_cast<int>(keepAlive.idle.count());
    int keepAliveInterval = static_cast<int>(keepAlive.interval.count());

    app.add_option("--listen", listen,
                   "ADDRESS[:PORT] to listen on ([ADDRESS]:PORT for IPv6, 0.0.0.0 for every "
                   "interface). Port 0 picks a free port. The first line of standard output is "
                   "always \"listening ADDRESS:PORT\" with the port actually bound.")
        ->capture_default_str();
    app.add_option("--camera", camera,
                   "Camera to serve: a COM port name (COM1 is the first serial port; the "
                   "device behind COMn is $VZCAM_COMn), \"sim\", the simulated camera and "
                   "the synthetic scene (sets VZCAM_COM1=sim and VZCAM_VIDEO=sim unless they "
                   "are set), or a port setting for COM1 in any dialect, e.g. "
                   "visca:/dev/ttyUSB0 or sim:visca (docs/settings.md).")
        ->capture_default_str();
    app.add_flag("--require-camera", options.camera.requireCamera,
                 "Exit with status 1 when the camera link cannot be opened at start, instead "
                 "of serving without it and trying again every --reopen-interval (for a "
                 "service manager that restarts on failure). A link lost later is still "
                 "tried again.");
    app.add_option("--control-from", controlFrom,
                   "Addresses that may control the camera (move, settings, control lock), as "
                   "CIDR[,CIDR...]. Others may only watch: their status carries flag 0x01 and "
                   "their control requests are ignored. Default: every admitted address.")
        ->check(addressListCheck());
    app.add_option("--watch-from", watchFrom,
                   "Addresses admitted at all, as CIDR[,CIDR...]; connections from elsewhere "
                   "are closed at once. Default: every address.")
        ->check(addressListCheck());
    app.add_option("--idle-timeout", idleTimeout,
                   "Seconds a client may take to send its hello after connecting, to finish a "
                   "frame it has begun, and to take up replies it is sent, before its "
                   "connection is closed. An idle client between requests is never closed. An "
                   "RTSP viewer over TCP that takes none of its video for this long is closed.")
        ->check(CLI::Range(0.01, 86400.0))
        ->capture_default_str();
    app.add_option("--output-limit", outputLimit,
                   "Bytes of replies that may wait for one client; a client that lets more "
                   "pile up is disconnected. At least 1 MiB, so that the largest frame fits.")
        ->check(CLI::Range(size_t{1} << 20, size_t{1} << 32))
        ->capture_default_str();
    app.add_option("--max-connections", maxConnections,
                   "Connections served at once; further ones are closed at once.")
        ->check(CLI::Range(size_t{1}, size_t{1000000}))
        ->capture_default_str();
    app.add_option("--max-per-address", maxPerAddress,
                   "Connections from one client address served at once; further ones from "
                   "that address are closed at once.")
        ->check(CLI::Range(size_t{1}, size_t{1000000}))
        ->capture_default_str();
    app.add_option("--keepalive-idle", keepAliveIdle,
                   "Seconds a connection may be quiet before the system probes whether the "
                   "client is still there.")
        ->check(CLI::Range(1, 32767))
        ->capture_default_str();
    app.add_option("--keepalive-interval", keepAliveInterval,
                   "Seconds between keep-alive probes that get no answer.")
        ->check(CLI::Range(1, 32767))
        ->capture_default_str();
    app.add_option("--keepalive-count", keepAlive.count,
                   "Unanswered keep-alive probes after which the connection, and the control "
                   "lock its client holds, are given up.")
        ->check(CLI::Range(1, 127))
        ->capture_default_str();
    app.add_option("--poll-interval", pollInterval,
                   "Seconds between readings of the camera's position and status while "
                   "clients are connected (once a second otherwise); status replies carry the "
                   "latest reading.")
        ->check(CLI::Range(0.001, 10.0))
        ->capture_default_str();
    app.add_option("--reopen-interval", reopenInterval,
                   "Seconds before the first attempt to open the camera link again while "
                   "the server has none (at start, or after its device went away); each "
                   "failure doubles the wait, up to eight times this and at most 30 s.")
        ->check(CLI::Range(0.1, 3600.0))
        ->capture_default_str();
    app.add_option("--log-level", logLevel,
                   "Least severe log lines written to standard error: one line per connection "
                   "opened and closed and per error, with the client's address.")
        ->check(CLI::IsMember({"error", "warn", "info", "debug"}))
        ->capture_default_str();
    app.add_option("--log-file", options.logFile,
                   "Append the log to this file instead of standard error; SIGHUP opens it "
                   "again by its name, so that a rotated log is written anew.");

    std::string httpListen;
    FrontEndOptions& frontEnds = options.frontEnds;
    app.add_option("--http-listen,--onvif-listen", httpListen,
                   "ADDRESS[:PORT] of the HTTP server: the ONVIF services under /onvif/, "
                   "/snapshot.jpg, /stream.mjpeg and the control page (port 8080 when none is "
                   "given; 0 picks a free one). Off by default. Its bound address is the "
                   "second line of standard output, \"http ADDRESS:PORT\".");
    app.add_option("--users", frontEnds.usersFile,
                   "Users file of the HTTP and ONVIF front ends: one \"NAME PASSWORD LEVEL\" "
                   "line per user, LEVEL Administrator, Operator or User; it must not be "
                   "readable by its group or others. Without it those front ends are "
                   "read-only for everybody.");
    app.add_flag("--discovery", frontEnds.discovery,
                 "Answer WS-Discovery probes (UDP 3702, 239.255.255.250) for the HTTP "
                 "server's address, and announce it with Hello and Bye.");
    std::string rtspListen;
    app.add_option("--rtsp-listen", rtspListen,
                   "ADDRESS:PORT of the RTSP server (rtsp://ADDRESS:PORT/live for H.264, "
                   "/live.mjpeg for Motion JPEG). Port 0 picks a free port, logged. Default: "
                   "no RTSP server.");
    app.add_option("--video-rate", options.videoRate,
                   "Frames per second of the live video (RTSP, MJPEG).")
        ->check(CLI::Range(1, 60))
        ->capture_default_str();
    app.add_option("--jpeg-quality", options.jpegQuality,
                   "JPEG quality of snapshots and Motion JPEG streams, 1..100.")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();

    app.set_config("--config", "",
                   "Read options from this file: one \"name = value\" line per option, the "
                   "option's long name without its dashes (listen = \"[::1]:5100\", "
                   "require-camera = true), TOML or INI. Options given on the command line "
                   "win over the file.");
    // A misspelt name in the file would otherwise be skipped without a word.
    app.allow_config_extras(CLI::config_extras_mode::error);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help, the version or the fault; its own exit codes
        // (105 for a failed check, 109 for an extra argument, ...) are not
        // passed on: a service manager and a script see 0 or the usage code.
        return app.exit(e) == 0 ? 0 : USAGE_EXIT;
    }

    std::string error;
    if (!parseListenAddress(listen, options.listen, error)) {
        std::cerr << "vzcamd: --listen: " << error << "\n";
        return USAGE_EXIT;
    }
    if (!parseFrontEndAddress("--http-listen", httpListen, HTTP_DEFAULT_PORT,
                              frontEnds.httpListen)) {
        return USAGE_EXIT;
    }
    if (!rtspListen.empty()) {
        asio::ip::tcp::endpoint endpoint;
        if (!parseListenAddress(rtspListen, endpoint, error)) {
            std::cerr << "vzcamd: --rtsp-listen: " << error << "\n";
            return USAGE_EXIT;
        }
        options.rtspListen = endpoint;
    }
    if (frontEnds.discovery && !frontEnds.httpListen) {
        std::cerr << "vzcamd: --discovery needs --http-listen: it announces the HTTP server\n";
        return USAGE_EXIT;
    }
    if (!controlFrom.empty()) parseAddressFilter(controlFrom, options.server.controlFrom, error);
    if (!watchFrom.empty()) parseAddressFilter(watchFrom, options.server.watchFrom, error);
    parseLogLevel(logLevel, options.logLevel);
    options.camera.cameraName = camera;
    options.camera.pollInterval = secondsToMs(pollInterval);
    options.camera.reopenInterval = secondsToMs(reopenInterval);
    options.server.idleTimeout = secondsToMs(idleTimeout);
    options.server.outputLimit = outputLimit;
    options.server.maxConnections = maxConnections;
    options.server.maxPerAddress = maxPerAddress;
    keepAlive.idle = std::chrono::seconds(keepAliveIdle);
    keepAlive.interval = std::chrono::seconds(keepAliveInterval);
    return -1;
}

}  // namespace vzcamd
