// The V4L2 devices of a machine and the pan, tilt, zoom, focus and iris
// controls each offers, for "vzcam list" and "vzcam probe". The system
// calls come through a table, so that a test may put simulated devices in
// their place, and the device names are read under a root directory given
// by the caller: /dev on a real machine.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vzcam_cli {

struct VideoCalls {
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    int (*close)(int fd);
};

VideoCalls systemVideoCalls();

// True for a name that is a V4L2 node's: videoN, or one under v4l/.
bool looksLikeVideoDevice(const std::string& path);

// One device: "path", "card", "driver", "ptz_controls" (each with its name,
// range, step, default and value), "use" (the uvc setting, or null when it
// has no PTZ control), or "error" when it cannot be opened or asked.
nlohmann::json describeVideoDevice(const std::string& path, const VideoCalls& calls);

// "vzcam probe" of a V4L2 device: "tried" (the uvc setting with its result),
// "answered" (it has PTZ controls), "use", "advice" and "ptz_controls".
nlohmann::json probeVideoDevice(const std::string& path, const VideoCalls& calls);

// Every root/videoN in the order of N, each with the names under
// root/v4l/by-id and root/v4l/by-path that lead to it ("names").
nlohmann::json listVideoDevices(const std::string& root, const VideoCalls& calls);

// The devices' lines of "vzcam list".
std::string humanVideoDevices(const nlohmann::json& devices);

}  // namespace vzcam_cli
