// The three system calls through which the uvc dialect reaches a V4L2
// device (open, ioctl, close), as a table, so that the tests may put a
// simulated device in its place: these machines have no V4L2 device and
// cannot load one. Each call answers as the system call does: -1 with errno
// set on a failure.
#pragma once

namespace vz::devices {

struct V4l2Calls {
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    int (*close)(int fd);
};

// The calls in use; the system's unless a test put others in place before
// the link opens.
extern V4l2Calls v4l2;

V4l2Calls systemV4l2Calls();

}  // namespace vz::devices
