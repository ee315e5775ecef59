/*
 * Splits a camera name into host and port by its text alone. A leading "[" selects the strict
 * bracket parser, which marks a malformed name as such. Other names are not rejected: an unusable
 * port suffix stays part of the host.
 */
#include "remote/server_address.h"

#include <cstring>

#include "protocol/wire_format.h"

namespace vz {

namespace {

// Five digits reach 99999 at most, so the sum in parsePort cannot overflow before its range test.
constexpr size_t MAX_PORT_DIGITS = 5;

// The port of a ":<digits>" suffix, or 0 when the text is no valid port.
uint16_t parsePort(const char* digits) {
    const size_t length = std::strlen(digits);
    if (length == 0 || length > MAX_PORT_DIGITS) return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(digits[i] - '0');
    }
    return value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

// "[ADDRESS]" or "[ADDRESS]:<port>"; the address is left to the look-up.
ServerAddress parseBracketedName(const char* cameraName) {
    ServerAddress malformed{std::string(cameraName), wire::REMOTE_PORT, true, false};
    const char* close = std::strchr(cameraName, ']');
    // Refuses a missing "]" and the empty "[]".
    if (close == nullptr || close == cameraName + 1) return malformed;
    std::string host(cameraName + 1, close);
    if (host.find('[') != std::string::npos) return malformed;
    if (close[1] == '\0') return {host, wire::REMOTE_PORT, true, true};
    if (close[1] != ':') return malformed;
    const uint16_t port = parsePort(close + 2);
    if (port == 0) return malformed;
    return {host, port, true, true};
}

}  // namespace

ServerAddress parseServerName(const char* cameraName) {
    if (cameraName[0] == '[') return parseBracketedName(cameraName);
    // The last colon counts: "cam:5000" gives "cam" and 5000, while "cam:70000" stays whole with
    // REMOTE_PORT.
    const char* colon = std::strrchr(cameraName, ':');
    if (colon != nullptr && colon != cameraName) {
        const uint16_t port = parsePort(colon + 1);
        if (port != 0) return {std::string(cameraName, colon), port};
    }
    return {std::string(cameraName), wire::REMOTE_PORT};
}

}  // namespace vz
