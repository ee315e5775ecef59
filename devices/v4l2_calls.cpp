/*
 * Fills the call table with plain functions that forward to the system.
 */
#include "devices/v4l2_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vz::devices {

namespace {

// The system's open and ioctl are variadic, so their own addresses would not fit the table's
// pointer types.
int systemOpen(const char* path, int flags) {
    return ::open(path, flags);
}

int systemIoctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}

int systemClose(int fd) {
    return ::close(fd);
}

}  // namespace

V4l2Calls systemV4l2Calls() {
    return V4l2Calls{systemOpen, systemIoctl, systemClose};
}

V4l2Calls v4l2 = systemV4l2Calls();

}  // namespace vz::devices
