/*
 * Opens raw pseudo-terminal pairs and lends the master side to a serving thread. The constructor
 * makes the terminal and the wake event, start launches the thread, and stop, which the destructor
 * also calls, ends it. After stop the path is empty, so start does nothing.
 */
#include "tests/support/served_pty.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace vz::test_support {

std::string openRawPty(int* master, int* slave) {
    *slave = -1;
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) return {};
    const char* name = ptsname(*master);
    if (name == nullptr) return {};
    // Copied at once, because ptsname returns a static buffer that a later call may overwrite.
    const std::string path = name;
    *slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (*slave < 0 || tcgetattr(*slave, &tio) != 0) return {};
    cfmakeraw(&tio);
    if (tcsetattr(*slave, TCSANOW, &tio) != 0) return {};
    return path;
}

ServedPty::ServedPty() {
    const std::string path = openRawPty(&master_, &slave_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ >= 0) path_ = path;
}

ServedPty::~ServedPty() {
    stop();
}

void ServedPty::start(std::function<void(int master, int wake)> serve) {
    if (path_.empty() || server_.joinable()) return;
    server_ = std::thread([this, serve = std::move(serve)] { serve(master_, wake_); });
}

void ServedPty::stop() {
    if (server_.joinable()) {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        server_.join();
    }
    // Closed only after the join, since serve may use the master and wake descriptors until it
    // returns.
    for (int* fd : {&master_, &slave_, &wake_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    path_.clear();
}

}  // namespace vz::test_support
