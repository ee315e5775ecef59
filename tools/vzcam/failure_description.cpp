/*
 * Builds one-line failure messages from a target, the call that failed, its code and the library's
 * detail text. describeFailure looks first for a server that went silent, then for wording that
 * fits the opening of a remote or a local camera, and last falls back on a general line with the
 * call's name. The open helpers return an empty string when they have no wording for a code, which
 * hands the choice on to the next step.
 */
#include "vzcam/failure_description.h"

#include <cstdio>
#include <cstdlib>

#include "include/vzcam.h"

namespace vzcam_cli {
namespace {

constexpr const char* defaultServerPort = "5100";
constexpr const char* silentCameraDetail = "no answer from the camera at ";
// The library's detail of a server that went quiet: "timed out: ... for N ms".
constexpr const char* serverSilenceDetail = "timed out";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The address with the port the library will use.
std::string serverAddress(const CameraTarget& target) {
    const std::string& name = target.openName;
    const size_t colon = name.rfind(':');
    const bool bracketedWithoutPort = !name.empty() && name[0] == '[' && name.back() == ']';
    // The last colon marks a port unless the name ends in a bracket, where the colons belong to
    // the address: "[::1]" becomes "[::1]:5100", while "[::1]:6000" stays as it is.
    if (colon != std::string::npos && colon > 0 && !bracketedWithoutPort) return name;
    return name + ":" + defaultServerPort;
}

std::string serverHost(const CameraTarget& target) {
    const std::string address = serverAddress(target);
    // serverAddress returns a text with a colon in it on both its paths, so the cut always finds
    // one: "[::1]:5100" gives "[::1]".
    return address.substr(0, address.rfind(':'));
}

// The library names the device or host in its detail; the message names it
// once, beside the port.
std::string withoutDevicePrefix(const std::string& detail, const std::string& subject) {
    const std::string prefix = subject + ": ";
    return startsWith(detail, prefix) ? detail.substr(prefix.size()) : detail;
}

// An empty detail gives way to the library's general text for the code, so that no message ends at
// its colon.
std::string orMeaning(const std::string& detail, int16_t code) {
    return detail.empty() ? std::string(VzErrorText(code)) : detail;
}

std::string describeRemoteOpen(const CameraTarget& target, int16_t code,
                               const std::string& detail) {
    switch (code) {
        case VZERR_HOSTNOTFOUND:
            return "cannot find the server " + serverHost(target) + ": " +
                   orMeaning(withoutDevicePrefix(detail, serverHost(target)), code);
        case VZERR_SOCKET:
        case VZERR_CONNECT:
            return "cannot connect to " + serverAddress(target) + ": " + orMeaning(detail, code);
        case VZERR_SEND:
        case VZERR_RECEIVE:
            return "the server at " + serverAddress(target) +
                   " does not take the connection: " + orMeaning(detail, code);
        default:
            return "";
    }
}

std::string describeLocalOpen(const CameraTarget& target, int16_t code, const std::string& detail) {
    const std::string device = portDevicePath(target.openName);
    const std::string where = targetLabel(target);
    switch (code) {
        case VZERR_CAMERAOPEN:
            // A silent camera is told from other open failures only by how the detail begins; if
            // the library words it differently, the message below is used instead.
            if (startsWith(detail, silentCameraDetail))
                return "the camera on " + where + " does not answer";
            return "cannot open the camera on " + where + ": " +
                   orMeaning(withoutDevicePrefix(detail, device), code);
        case VZERR_CAMERASTATE:
            return "the camera on " + where + " reports itself unusable";
        case VZERR_VIDEOOPEN:
            return "cannot open the capture device of " + target.openName + ": " +
                   orMeaning(detail, code);
        default:
            return "";
    }
}

// "10 s" from the library's "... for 10000 ms"; empty when the detail
// holds no figure.
std::string silenceLength(const std::string& detail) {
    const size_t forAt = detail.rfind(" for ");
    if (forAt == std::string::npos) return "";
    // The 5 steps over " for " itself. atol stops at the first character that is no digit, so
    // "10000 ms" gives 10000, and text without a number gives 0, which counts as no figure.
    const long ms = std::atol(detail.c_str() + forAt + 5);
    if (ms <= 0) return "";
    char text[32];
    // %g drops trailing zeros: 10000 ms prints as "10 s" and 2500 ms as "2.5 s".
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string describeSilence(const CameraTarget& target, const std::string& detail) {
    const std::string length = silenceLength(detail);
    return "the server at " + serverAddress(target) + " timed out: no answer" +
           (length.empty() ? std::string() : " within " + length) + " (vzcam --timeout)";
}

}  // namespace

std::string portDevicePath(const std::string& portName) {
    // What follows the first three characters serves twice: as the end of the variable's name and,
    // less one, as the ttyS index. A variable that is set but empty counts as unset.
    const std::string number = portName.size() > 3 ? portName.substr(3) : "";
    const char* chosen = std::getenv(("VZCAM_COM" + number).c_str());
    if (chosen != nullptr && chosen[0] != '\0') return chosen;
    const int index = std::atoi(number.c_str()) - 1;
    return "/dev/ttyS" + std::to_string(index);
}

std::string targetLabel(const CameraTarget& target) {
    if (target.remote) return "the server at " + serverAddress(target);
    return target.openName + " (" + portDevicePath(target.openName) + ")";
}

std::string describeFailure(const CameraTarget& target, const std::string& call, int16_t code,
                            const std::string& detail) {
    // This comes before the test for VZOPEN because describeRemoteOpen also handles VZERR_CONNECT
    // and would report the silence as "cannot connect"; it also covers silence during calls other
    // than the open.
    if (target.remote && code == VZERR_CONNECT && startsWith(detail, serverSilenceDetail))
        return describeSilence(target, detail);
    if (call == "VZOPEN") {
        // A failed open can get a message even with an empty detail, since the helpers fall back
        // on the code's meaning; only codes they do not list go on to the lines below.
        const std::string text = target.remote ? describeRemoteOpen(target, code, detail)
                                               : describeLocalOpen(target, code, detail);
        if (!text.empty()) return text;
    }
    if (detail.empty()) return "";
    return call + " on " + targetLabel(target) + " failed: " + detail;
}

}  // namespace vzcam_cli
