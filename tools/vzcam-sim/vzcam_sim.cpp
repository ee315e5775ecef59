// vzcam-sim: one simulated camera on a pseudo-terminal, or for VISCA over
// TCP on a loopback port. The first line of standard output is the port
// setting that reaches it, for VZCAM_COM<n> (for the line protocol the
// terminal's path alone); the camera is served until SIGINT or SIGTERM.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devices/port_setting.h"
#include "sim/pelco_d_sim.h"
#include "sim/sim_camera.h"
#include "sim/sim_camera_server.h"
#include "sim/visca_sim_server.h"
#include "tools/vzcam_version.h"

namespace {

// Offers one simulated camera on a pseudo-terminal, a TCP port or a UDP port and prints the port
// setting that leads to it. The options fill a set of faults and a dialect, address and speed,
// which are checked by building a port setting and parsing it. After that the program opens its
// terminal or socket, prints the setting and hands the descriptor to the serving function for the
// dialect. SIGINT and SIGTERM only write a byte into this pipe; its read end goes to the serving
// loops, so the handlers must be in place before serving starts. One camera object lasts for the
// whole run.
int stopPipe[2] = {-1, -1};

// Does nothing but a write, which POSIX allows inside a signal handler; the serving loop does the
// actual stopping.
void onStopSignal(int) {
    const char byte = 1;
    // write may change errno, and the interrupted code could be about to read its own.
    const int saved = errno;
    (void)!write(stopPipe[1], &byte, 1);
    errno = saved;
}

bool installStopHandlers() {
    // The pipe comes before the handlers, which write to it. Being non-blocking, it cannot hang a
    // handler even when it is full.
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Zeroed flags leave out SA_RESTART, so a signal also breaks off a blocking accept4; the loop
    // then returns to poll and finds the byte.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    // In its default mode the terminal would echo input back and translate line ends, which would
    // spoil a binary protocol.
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Serves one connection at a time on a loopback TCP port until stopped.
int serveTcp(vz::sim::SimCamera& camera, const vz::devices::PortSetting& setting, int port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t size = sizeof address;
    const int one = 1;
    // Allows a fixed port to be bound again while connections of an earlier run are still in
    // TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The order matters: getsockname comes last and overwrites the address with the bound one, so
    // --port 0 prints the port the system chose.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("vzcam-sim: listen");
        return 1;
    }
    std::printf("visca-tcp:127.0.0.1:%d\n", ntohs(address.sin_port));
    // Output to a pipe is buffered, and this process goes on running; without the flush the reader
    // would wait for a line that does not come. The socket already listens, so the reader can
    // connect at once.
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            // A stop signal can end poll early; going round again finds its byte in the pipe.
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the listener, so a stop wins over a client that arrives at the same
        // moment.
        if (fds[1].revents & POLLIN) break;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Blocks until this client is done, while later ones wait in the listen queue. Its return
        // does not tell a hang-up from a stop; the next poll decides that, provided the byte is
        // still in the pipe.
        vz::sim::serveViscaSim(client, camera, setting, stopPipe[0]);
        close(client);
    }
    close(listener);
    return 0;
}

// Serves VISCA over IP on a loopback UDP port until stopped.
int serveUdp(vz::sim::SimCamera& camera, const vz::devices::PortSetting& setting, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("vzcam-sim: bind");
        return 1;
    }
    std::printf("visca-ip:127.0.0.1:%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    vz::sim::serveViscaIpSim(fd, camera, setting, stopPipe[0]);
    close(fd);
    return 0;
}

constexpr int usageExit = 2;

// A whole number within bounds, said in the user's terms: CLI11's own
// checks call a word "not in range" and name the largest double as a bound.
CLI::Validator wholeNumberIn(long least, long most) {
    return CLI::Validator(
        [least, most](std::string& text) -> std::string {
            long value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            const std::string range = std::to_string(least) + ".." + std::to_string(most);
            // from_chars stops at the first character that does not fit, so an end short of the
            // text means trailing characters. A number too large for long passes this test and is
            // caught by the next one.
            if (text.empty() || error == std::errc::invalid_argument ||
                end != text.data() + text.size()) {
                return "'" + text + "' is not a whole number (" + range + ")";
            }
            if (error == std::errc::result_out_of_range || value < least || value > most)
                return text + " is outside " + range;
            return std::string();
        },
        std::to_string(least) + ".." + std::to_string(most));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Serves one simulated pan/tilt/zoom camera on a new pseudo-terminal (the line "
        "protocol, VISCA or Pelco-D), or for VISCA over TCP or IP on a loopback port.\n"
        "The first line of output is the port setting that reaches it.",
        "vzcam-sim"};
    app.set_version_flag("--version", "vzcam-sim " VZCAM_VERSION);
    // The options below write into this object during parsing, so the camera may be built from it
    // only afterwards.
    vz::sim::SimFaults faults;
    app.add_flag("--fault", faults.fault,
                 "report the camera unusable (status 0x1000; VISCA: a failed power circuit)");
    app.add_flag("--silent", faults.silent, "never answer");
    app.add_option("--slow", faults.slowMs, "answer every line MS milliseconds late (0..60000)")
        ->option_text("MS")
        ->check(wholeNumberIn(0, 60000));
    app.add_option("--split-late", faults.splitLateMs,
                   "line: send each answer's first byte at once and the rest MS milliseconds "
                   "later (0..60000)")
        ->option_text("MS")
        ->check(wholeNumberIn(0, 60000));
    app.add_flag("--busy", faults.busy, "never finish a move");
    app.add_flag("--buffer-full", faults.bufferFull, "VISCA: answer every command \"buffer full\"");
    app.add_flag("--no-completion", faults.noCompletion, "VISCA: never send a completion");
    app.add_flag("--bad-checksum", faults.badChecksum, "Pelco-D: spoil every response's checksum");
    app.add_flag("--write-only", faults.writeOnly,
                 "Pelco-D: never send a byte (the camera still moves)");
    app.add_flag("--no-query", faults.noQuery, "Pelco-D: answer commands, but no position query");
    app.add_flag("--lost-reply", faults.lostReply,
                 "VISCA over IP: lose the first replies to every other message");
    app.add_flag("--no-zoom-inquiry", faults.noZoomInquiry,
                 "VISCA: answer the zoom inquiry \"syntax error\" (a head without a lens)");
    app.add_flag("--no-inquiry", faults.noInquiry,
                 "VISCA: answer every inquiry \"syntax error\" (ACK, completion and errors only)");
    app.add_flag("--chain-end", faults.chainEnd,
                 "VISCA on the terminal: do not pass the broadcast IF_Clear back");
    app.add_flag("--lost-address-reply", faults.lostAddressReply,
                 "VISCA on the terminal: lose the reply to the first address set");
    std::string protocol = "line";
    app.add_option("--protocol", protocol, "the dialect spoken")
        ->check(CLI::IsMember({"line", "visca", "visca-tcp", "visca-ip", "pelco-d"}));
    int baud = 0;  // the dialect's own default
    app.add_option("--baud", baud,
                   "VISCA and Pelco-D on the terminal: the line speed whose byte time each "
                   "reply takes")
        ->option_text("BAUD")
        ->check(wholeNumberIn(1, 4000000));
    // The check admits 255 for all dialects; a narrower limit has to come from parsePortSetting
    // further down.
    int address = 1;
    app.add_option("--address", address, "the head's address (VISCA: 1..7, Pelco-D: 1..255)")
        ->option_text("N")
        ->check(wholeNumberIn(1, 255));
    int port = 0;
    app.add_option("--port", port, "visca-tcp, visca-ip: the loopback port (0: any free one)")
        ->option_text("PORT")
        ->check(wholeNumberIn(0, 65535));
    // The catch order matters: the first three types derive from ParseError and would be swallowed
    // by its handler if that stood first.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError&) {
        std::string listed;
        for (const std::string& extra : app.remaining()) listed += " " + extra;
        std::fprintf(stderr,
                     "vzcam-sim: not an option or an option's value:%s\n"
                     "Run with --help for more information.\n",
                     listed.c_str());
        return usageExit;
    } catch (const CLI::ParseError& e) {
        // CLI11's own exit codes (105 for a failed check, ...) mean nothing
        // to a script; a usage error is 2, as in the other tools.
        std::fprintf(stderr, "vzcam-sim: %s\nRun with --help for more information.\n", e.what());
        return usageExit;
    }

    // Parsing a setting made from the options lets the port parser judge them. For example, visca
    // with address 3 and speed 9600 becomes "visca:x,address=3,baud=9600"; the real terminal path
    // or port is settled later.
    std::string settingText = protocol + ":x,address=" + std::to_string(address);
    // A speed of 0 means none was given, and leaving it out lets the parser fill in its own.
    if (baud > 0 && (protocol == "visca" || protocol == "pelco-d"))
        settingText += ",baud=" + std::to_string(baud);
    if (protocol == "visca-tcp" || protocol == "visca-ip")
        settingText = protocol + ":x:1,address=" + std::to_string(address);
    const vz::devices::PortSettingResult parsed = vz::devices::parsePortSetting(settingText);
    // The line protocol may go on without a parsed setting, so the code below must not dereference
    // it for that protocol.
    if (protocol != "line" && !parsed.setting) {
        std::fprintf(stderr, "vzcam-sim: %s\n", parsed.error.c_str());
        return usageExit;
    }
    // The network dialects return from here and do not open a terminal.
    if (protocol == "visca-tcp" || protocol == "visca-ip") {
        if (!installStopHandlers()) {
            std::perror("vzcam-sim: set-up");
            return 1;
        }
        vz::sim::SimCamera camera(faults);
        return protocol == "visca-tcp" ? serveTcp(camera, *parsed.setting, port)
                                       : serveUdp(camera, *parsed.setting, port);
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A terminal's other end can be opened only after grantpt and unlockpt.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("vzcam-sim: pseudo-terminal");
        return 1;
    }
    const char* slavePath = ptsname(master);
    // Holding the terminal's own end open keeps the camera reachable across
    // clients that open and close it.
    const int slave = slavePath != nullptr ? open(slavePath, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    // Raw mode and the handlers are set before the path is printed, so a client that opens it at
    // once finds both ready.
    if (slave < 0 || !makeRaw(slave) || !installStopHandlers()) {
        std::perror("vzcam-sim: set-up");
        return 1;
    }
    if (protocol == "line") {
        std::printf("%s\n", slavePath);
    } else {
        // The speed printed is the parsed one, so a client learns it even when --baud was not
        // given.
        std::printf("%s:%s,address=%d,baud=%d\n", protocol.c_str(), slavePath, address,
                    parsed.setting->baud);
    }
    std::fflush(stdout);

    vz::sim::SimCamera camera(faults);
    if (protocol == "line") {
        vz::sim::serveSimCamera(master, camera, stopPipe[0]);
    } else if (protocol == "pelco-d") {
        vz::sim::servePelcoDSim(master, camera, *parsed.setting, stopPipe[0]);
    } else {
        // The same function serves VISCA clients over TCP; here it gets the terminal's master end.
        vz::sim::serveViscaSim(master, camera, *parsed.setting, stopPipe[0]);
    }
    // Both ends stay open until serving is over.
    close(slave);
    close(master);
    return 0;
}
