#include "pty_camera.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sim/sim_camera_server.h"
#include "tests/support/built_programs.h"

namespace vz::devices::testing {

std::string openRawPty(int* master, int* slave) {
    *slave = -1;
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) return {};
    const char* name = ptsname(*master);
    if (name == nullptr) return {};
    const std::string path = name;
    *slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (*slave < 0 || tcgetattr(*slave, &tio) != 0) return {};
    cfmakeraw(&tio);
    if (tcsetattr(*slave, TCSANOW, &tio) != 0) return {};
    return path;
}

std::string hexBytes(std::string_view bytes) {
    std::string out;
    // A blank, two hex digits and the terminating zero.
    char part[4];
    for (unsigned char b : bytes) {
        std::snprintf(part, sizeof part, "%s%02X", out.empty() ? "" : " ", b);
        out += part;
    }
    return out;
}

PtyCamera::PtyCamera() {
    const std::string name = openRawPty(&master_, &slave_);
    if (name.empty()) return;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    server_ = std::thread([this] { sim::serveSimCamera(master_, camera_, wake_); });
    path_ = name;
}

void PtyCamera::vanish() {
    if (server_.joinable()) {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        server_.join();
    }
    for (int* fd : {&master_, &slave_, &wake_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

PtyCamera::~PtyCamera() {
    vanish();
}

SimProgram::SimProgram(const std::vector<std::string>& options) {
    std::vector<std::string> argv{test_support::vzcamSimPath()};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = test_support::ChildProcess::spawn(argv, {.output = test_support::Stream::Pipe});
    // The first line names the terminal; give the program 10 s to print it.
    path_ = child_.readLine(std::chrono::seconds(10)).value_or("");
    // Only the first line is wanted, so the pipe is closed once it has been read.
    child_.closeOutput();
}

int SimProgram::stop() {
    return test_support::exitCode(child_.terminate(std::chrono::seconds(10)));
}

SimProgram::~SimProgram() {
    // Also runs after a test has called stop() itself.
    stop();
}

}  // namespace vz::devices::testing
