#include "vzcam/camera_name_check.h"

#include <algorithm>
#include <cctype>

#include "vzcam/text_escaping.h"

namespace vzcam_cli {
namespace {

constexpr unsigned long maxPort = 65535;
constexpr size_t maxPortNumberDigits = 4;  // COM1..COM9999

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool hostCharacter(unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_';
}

std::optional<std::string> portNameProblem(const std::string& name) {
    const std::string number = name.substr(3);
    if (!allDigits(number) || number.size() > maxPortNumberDigits || std::stoul(number) == 0) {
        return "camera name '" + printableText(name) +
               "' is not a port name: COM and a number from 1, such as COM1";
    }
    return std::nullopt;
}

std::optional<std::string> serverNameProblem(const std::string& name) {
    // An IPv6 address in brackets goes to the library as it stands: its own
    // parse of the brackets answers a malformed one as a name not found.
    if (name[0] == '[') return std::nullopt;
    const std::string shown = printableText(name);
    const size_t colon = name.rfind(':');
    const std::string host = colon == std::string::npos ? name : name.substr(0, colon);
    if (host.empty()) return "camera name '" + shown + "' has no host name before the ':'";
    if (!std::all_of(host.begin(), host.end(), hostCharacter))
        return "camera name '" + shown + "' is not HOST[:PORT]: '" + printableText(host) +
               "' is not a host name";
    if (colon == std::string::npos) return std::nullopt;
    const std::string port = name.substr(colon + 1);
    if (!allDigits(port))
        return "camera name '" + shown + "': port '" + printableText(port) + "' is not a number";
    if (port.size() > 5 || std::stoul(port) == 0 || std::stoul(port) > maxPort)
        return "camera name '" + shown + "': port " + port + " is outside 1..65535";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> cameraNameProblem(const std::string& name) {
    if (name.empty() || name == "sim") return std::nullopt;
    if (name.find('/') != std::string::npos) {
        return "camera name '" + printableText(name) +
               "' is a path; a device goes behind a port name: VZCAM_COM1=" + printableText(name) +
               " vzcam --camera COM1 ...";
    }
    if (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "com") == 0)
        return portNameProblem(name);
    return serverNameProblem(name);
}

}  // namespace vzcam_cli
