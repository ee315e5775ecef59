// vzcam-sim: one simulated camera on a pseudo-terminal. The first line of
// standard output is the terminal's path, for VZCAM_COM<n>; the camera is
// served there until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sim/sim_camera.h"
#include "sim/sim_camera_server.h"

namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    const int saved = errno;
    (void)!write(stopPipe[1], &byte, 1);
    errno = saved;
}

bool installStopHandlers() {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Serves one simulated pan/tilt/zoom camera on a new pseudo-terminal.\n"
        "The first line of output is the terminal's path."};
    vz::sim::SimFaults faults;
    app.add_flag("--fault", faults.fault, "report the camera unusable (status 0x1000)");
    app.add_flag("--silent", faults.silent, "never answer");
    app.add_option("--slow", faults.slowMs, "answer every line MS milliseconds late")
        ->option_text("MS")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--busy", faults.busy, "never finish a move");
    CLI11_PARSE(app, argc, argv);

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("vzcam-sim: pseudo-terminal");
        return 1;
    }
    const char* slavePath = ptsname(master);
    // Holding the terminal's own end open keeps the camera reachable across
    // clients that open and close it.
    const int slave = slavePath != nullptr ? open(slavePath, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0 || !makeRaw(slave) || !installStopHandlers()) {
        std::perror("vzcam-sim: set-up");
        return 1;
    }
    std::printf("%s\n", slavePath);
    std::fflush(stdout);

    vz::sim::SimCamera camera(faults);
    vz::sim::serveSimCamera(master, camera, stopPipe[0]);
    close(slave);
    close(master);
    return 0;
}
