// "vzcam probe PORT": what answers on a port, and the port setting that
// reaches it. Each candidate (dialect, speed, address, service) is opened
// through the library as vzcam would open it, so the dialects are spoken by
// their own drivers, each bounded by the driver's reply time; ONVIF, which
// the library does not speak, is asked its clock over HTTP.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "vzcam/video_controls.h"

namespace vzcam_cli {

struct ProbeRequest {
    std::string port;                       // a device path or HOST[:PORT]
    double seconds = 30;                    // the whole probe's bound
    VideoCalls video = systemVideoCalls();  // how a V4L2 device is asked
};

// Called before each candidate is tried, with its setting.
using ProbeProgress = std::function<void(const std::string& setting)>;

// The probe's result: "answered" (true when anything did), "kind" (serial,
// host, video), "tried" (each candidate with its "result"), "use" (the
// setting to use, or null) and "advice" (what to try when nothing answered).
nlohmann::json probePort(const ProbeRequest& request, const ProbeProgress& progress);

// Prints the result (human table or JSON) and returns the exit status: 0
// when something answered, 1 when nothing did.
int runProbe(const ProbeRequest& request, bool json);

}  // namespace vzcam_cli
