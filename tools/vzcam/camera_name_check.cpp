/*
 * Sorts a camera name by its shape and answers with a message when that shape cannot be opened.
 * The checks run from the most specific shape to the most general: URL, port setting, path, COM
 * port and last a server's HOST[:PORT]. The first check that claims the name decides which message
 * the user sees, so their order matters. The name is passed through printableText before a message
 * quotes it.
 */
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
    // The order guards std::stoul, which throws on text without digits and on overflow; the first
    // two tests rule out both. COM0 falls to the zero test, COM12345 to its five digits.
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
    // The split is at the last colon, so "a:b:80" leaves the host "a:b", which hostCharacter then
    // refuses.
    const std::string host = colon == std::string::npos ? name : name.substr(0, colon);
    if (host.empty()) return "camera name '" + shown + "' has no host name before the ':'";
    if (!std::all_of(host.begin(), host.end(), hostCharacter))
        return "camera name '" + shown + "' is not HOST[:PORT]: '" + printableText(host) +
               "' is not a host name";
    if (colon == std::string::npos) return std::nullopt;
    const std::string port = name.substr(colon + 1);
    if (!allDigits(port))
        return "camera name '" + shown + "': port '" + printableText(port) + "' is not a number";
    // At most five digits keeps std::stoul in range. 65536 passes the length test and fails the
    // last one; "000080" fails on length alone.
    if (port.size() > 5 || std::stoul(port) == 0 || std::stoul(port) > maxPort)
        return "camera name '" + shown + "': port " + port + " is outside 1..65535";
    return std::nullopt;
}

// The dialects of a port setting (docs/settings.md), which name a camera
// link rather than a server.
constexpr const char* settingDialects[] = {"line",     "visca",   "visca-tcp",
                                           "visca-ip", "pelco-d", "sim"};

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "http://camhost:8080/": the web front end of vzcamd, or some other
// service; vzcam reaches a server only by its camera protocol.
std::optional<std::string> addressProblem(const std::string& name) {
    const size_t scheme = name.find("://");
    if (scheme == std::string::npos || scheme == 0) return std::nullopt;
    std::string protocol = upperCase(name.substr(0, scheme));
    if (protocol == "HTTPS") protocol = "HTTP";
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = name.find_first_of(":/", hostStart);
    const std::string host = name.substr(hostStart, hostEnd - hostStart);
    return "camera name '" + printableText(name) +
           "' is a URL; vzcam speaks the camera protocol, " + "not " + printableText(protocol) +
           ": use HOST:PORT of vzcamd's --listen, such as " +
           printableText(host.empty() ? std::string("127.0.0.1") : host) + ":5100";
}

// "visca:/dev/ttyUSB0", "sim:pelco-d": what VZCAM_COMn takes. "line:5100"
// stays a server name, host "line" and a port.
std::optional<std::string> settingProblem(const std::string& name) {
    const size_t colon = name.find(':');
    // An empty tail is not all digits, so "visca:" still goes on to the dialect lookup.
    if (colon == std::string::npos || allDigits(name.substr(colon + 1))) return std::nullopt;
    const std::string dialect = name.substr(0, colon);
    if (std::find(std::begin(settingDialects), std::end(settingDialects), dialect) ==
        std::end(settingDialects)) {
        return std::nullopt;
    }
    return "camera name '" + printableText(name) +
           "' is a port setting; it goes behind a port name: VZCAM_COM1=" + printableText(name) +
           " vzcam --camera COM1 ...";
}

bool isPath(const std::string& name) {
    return name[0] == '/' || name[0] == '.' || name[0] == '~';
}

}  // namespace

std::optional<std::string> cameraNameProblem(const std::string& name) {
    if (name.empty() || name == "sim") return std::nullopt;
    if (auto problem = addressProblem(name)) return problem;
    if (auto problem = settingProblem(name)) return problem;
    if (isPath(name)) {
        return "camera name '" + printableText(name) +
               "' is a path; a device goes behind a port name: VZCAM_COM1=" + printableText(name) +
               " vzcam --camera COM1 ...";
    }
    // The same prefix test as isRemoteCameraName. It also ensures the three characters that
    // substr(3) in portNameProblem needs, as substr throws past the end.
    if (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "com") == 0)
        return portNameProblem(name);
    return serverNameProblem(name);
}

}  // namespace vzcam_cli
