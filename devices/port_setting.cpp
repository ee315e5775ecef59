/*
 * Turns the text of a port's setting into a PortSetting or a message saying why it is refused, and
 * scales positions between device units and the head's own. parsePortSetting picks the dialect
 * from the text before the first colon, starts from that dialect's defaults and lets the
 * comma-separated words overwrite them. The helpers share one PortSetting and one error string,
 * and the first refusal ends the parse, so a half-filled setting is never returned. A range with
 * equal ends is refused here because toDeviceUnits divides by the distance between them.
 */
#include "devices/port_setting.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "devices/simulated_camera.h"

namespace vz::devices {

namespace {

struct DialectInfo {
    Dialect dialect;
    std::string_view name;
};

// Serves both directions: findDialect reads a name with it, dialectName writes one. A dialect
// added to the enum needs a row here and a larger count, or no setting can choose it.
constexpr std::array<DialectInfo, 7> DIALECTS = {{
    {Dialect::Line, "line"},
    {Dialect::Visca, "visca"},
    {Dialect::ViscaTcp, "visca-tcp"},
    {Dialect::ViscaIp, "visca-ip"},
    {Dialect::PelcoD, "pelco-d"},
    {Dialect::Uvc, "uvc"},
    {Dialect::Onvif, "onvif"},
}};

// The speeds that baud= accepts. termiosSpeed in devices/serial_line.cpp falls back to 9600 for a
// number it does not know, so a speed added here needs a case there too.
constexpr std::array<int, 8> SERIAL_SPEEDS = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr uint16_t VISCA_IP_PORT = 52381;

std::optional<Dialect> findDialect(std::string_view name) {
    for (const DialectInfo& info : DIALECTS) {
        if (info.name == name) return info.dialect;
    }
    return std::nullopt;
}

// The whole text must be one decimal number that fits 32 bits: "-12" passes, while "", "+12",
// "12x" and "99999999999" give nothing. std::from_chars stops at the first character it cannot use
// without calling that an error, hence the check of end.
std::optional<int32_t> readInteger(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "LO..HI" with LO != HI.
std::optional<AxisRange> readRange(std::string_view text) {
    // The first ".." separates the ends, and each side must be a full number: "-2448..2448" gives
    // low -2448 and high 2448, while "5.." and "1...5" are refused. "100..0" is accepted, as low
    // may lie above high.
    const size_t dots = text.find("..");
    if (dots == std::string_view::npos) return std::nullopt;
    const std::optional<int32_t> low = readInteger(text.substr(0, dots));
    const std::optional<int32_t> high = readInteger(text.substr(dots + 2));
    if (!low || !high || *low == *high) return std::nullopt;
    return AxisRange{*low, *high};
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Splits "a,b,c" at its commas.
template <typename Visit>
bool forEachWord(std::string_view list, Visit&& visit) {
    // Empty words are passed over, so "a,,b," visits a and b, and an empty list succeeds without a
    // visit. The first word that visit refuses stops the walk, so a later word cannot overwrite
    // the error it left.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (!word.empty() && !visit(word)) return false;
    }
    return true;
}

// One "name=value" parameter of a dialect; error says why it is refused.
bool applyParameter(std::string_view word, PortSetting& s, std::string& error) {
    const size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : word.substr(equals + 1);
    // A simulated head takes baud= in any dialect it speaks, since its byte time depends on it.
    // For sim, s.dialect is the one named by the words read so far.
    const bool serial = s.dialect == Dialect::Visca || s.dialect == Dialect::PelcoD || s.sim;
    if (name == "baud" && serial) {
        const std::optional<int32_t> baud = readInteger(value);
        if (!baud ||
            std::find(SERIAL_SPEEDS.begin(), SERIAL_SPEEDS.end(), *baud) == SERIAL_SPEEDS.end()) {
            error = "baud " + quoted(value) + " is not a serial line speed";
            return false;
        }
        s.baud = *baud;
        return true;
    }
    if (name == "address") {
        const int highest = s.dialect == Dialect::PelcoD ? 255 : 7;
        const std::optional<int32_t> address = readInteger(value);
        if (!address || *address < 1 || *address > highest) {
            error = "address " + quoted(value) + " is not 1.." + std::to_string(highest);
            return false;
        }
        s.address = *address;
        return true;
    }
    const bool pelco = s.dialect == Dialect::PelcoD;
    if (name == "write-only") {
        if (!pelco || equals != std::string_view::npos) {
            error = pelco ? "write-only takes no value (" + quoted(word) + ")"
                          : "write-only is a pelco-d parameter, not one for " +
                                std::string(dialectName(s.dialect));
            return false;
        }
        s.writeOnly = true;
        return true;
    }
    if (name == "rate" && pelco) {
        const std::optional<int32_t> rate = readInteger(value);
        if (!rate || *rate < 1 || *rate > 1000) {
            error = "rate " + quoted(value) + " is not 1..1000 degrees a second";
            return false;
        }
        s.topSpeedRate = *rate;
        return true;
    }
    AxisRange* range = name == "pan"    ? &s.pan
                       : name == "tilt" ? &s.tilt
                       : name == "zoom" ? &s.zoom
                                        : nullptr;
    if (range != nullptr) {
        const std::optional<AxisRange> parsed = readRange(value);
        if (!parsed) {
            error = std::string(name) + " range " + quoted(value) + " is not LOW..HIGH";
            return false;
        }
        *range = *parsed;
        return true;
    }
    error = "unknown parameter " + quoted(word) + " for " + std::string(dialectName(s.dialect));
    return false;
}

// "HOST:PORT" or "HOST" with a default port (0: the port is required).
bool splitHostPort(std::string_view text, uint16_t defaultPort, PortSetting& s,
                   std::string& error) {
    // The last colon separates the port: "cam:5678" gives device "cam" and port 5678. Without a
    // colon substr takes the whole text as the host, and a defaultPort of 0, as visca-tcp has it,
    // turns that into an error.
    const size_t colon = text.rfind(':');
    s.device = std::string(text.substr(0, colon));
    if (colon == std::string_view::npos) {
        s.ipPort = defaultPort;
        if (defaultPort == 0) error = "no port after the host " + quoted(text);
    } else {
        const std::optional<int32_t> port = readInteger(text.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535) {
            error = "port " + quoted(text.substr(colon + 1)) + " is not 1..65535";
        } else {
            s.ipPort = static_cast<uint16_t>(*port);
        }
    }
    if (error.empty() && s.device.empty()) error = "no host";
    return error.empty();
}

PortSettingResult failed(std::string error) {
    return PortSettingResult{std::nullopt, std::move(error)};
}

// %XX of an address's user and password: the way to write an '@' or ':'
// inside them. A '%' not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text) {
    const auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound keeps both digits inside the text: "a%40b" becomes "a@b", while "50%" and "%4"
        // come out unchanged. A decoded character is not looked at again, so "%2540" gives "%40".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The device service's address, http://[USER[:PASSWORD]@]HOST[:PORT]/PATH:
// the user and password come out of it, so that what is kept as the device
// can be shown.
bool readOnvifAddress(std::string_view address, PortSetting& s, std::string& error) {
    constexpr std::string_view SCHEME = "http://";
    if (address.substr(0, SCHEME.size()) != SCHEME) {
        error = "the ONVIF address " + quoted(address) + " does not begin with http://";
        return false;
    }
    std::string_view rest = address.substr(SCHEME.size());
    // The authority ends at the first '/', so a '/' in the user or password has to be written %2F.
    // parsePortSetting has already cut the address at its first comma, so a comma there has to be
    // %2C.
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
    // The last '@' ends the user info and the first ':' in it ends the user name: "op:a:b@cam"
    // gives user "op", password "a:b" and host "cam". Decoding comes after these splits, so an
    // escaped '@' or ':' is not taken for a separator.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const size_t colon = userInfo.find(':');
        s.user = percentDecoded(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            s.password = percentDecoded(userInfo.substr(colon + 1));
        if (s.user.empty()) {
            error = "no user before the @ of the ONVIF address";
            return false;
        }
    }
    if (authority.empty() || authority.front() == ':') {
        error = "no host in the ONVIF address";
        return false;
    }
    // A port, when given, is a number; an IPv6 host stays in its brackets.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    // In "[::1]:8080" the last colon lies after the bracket, so 8080 is the port; in "[::1]" it
    // lies before the bracket, so the port falls to 80.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::optional<int32_t> port = readInteger(authority.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535) {
            error = "port " + quoted(authority.substr(colon + 1)) + " is not 1..65535";
            return false;
        }
        s.ipPort = static_cast<uint16_t>(*port);
    } else {
        s.ipPort = 80;
    }
    s.device = std::string(SCHEME) + std::string(authority) + std::string(path);
    return true;
}

bool applyOnvifParameter(std::string_view word, PortSetting& s, std::string& error) {
    const size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : word.substr(equals + 1);
    if (name == "password-file" && !value.empty()) {
        s.passwordFile = std::string(value);
        return true;
    }
    if (name == "profile" && !value.empty()) {
        s.profileToken = std::string(value);
        return true;
    }
    if (name == "timeout") {
        const std::optional<int32_t> ms = readInteger(value);
        if (!ms || *ms < 10 || *ms > 60000) {
            error = "timeout " + quoted(value) + " is not 10..60000 ms";
            return false;
        }
        s.requestTimeoutMs = *ms;
        return true;
    }
    if (name == "auth") {
        if (value == "any") {
            s.auth = OnvifAuth::Any;
        } else if (value == "token") {
            s.auth = OnvifAuth::Token;
        } else if (value == "digest") {
            s.auth = OnvifAuth::Digest;
        } else {
            error = "auth " + quoted(value) + " is not any, token or digest";
            return false;
        }
        return true;
    }
    error = "unknown parameter " + quoted(word) + " for onvif";
    return false;
}

PortSettingResult parseSim(std::string_view words) {
    PortSetting s = defaultPortSetting(Dialect::Line);
    s.sim = true;
    std::string error;
    std::string faults;
    const bool ok = forEachWord(words, [&](std::string_view word) {
        if (const std::optional<Dialect> dialect = findDialect(word)) {
            if (*dialect == Dialect::Uvc || *dialect == Dialect::Onvif) {
                error = "the simulated head does not speak " + std::string(dialectName(*dialect));
                return false;
            }
            // The fields are copied one by one so that sim and an address already read survive.
            // Speed and ranges are replaced, so the dialect has to come before the words that
            // adjust it: "sim:pan=0..100,visca" ends with visca's own pan range.
            const PortSetting d = defaultPortSetting(*dialect);
            s.dialect = d.dialect;
            s.baud = d.baud;
            s.pan = d.pan;
            s.tilt = d.tilt;
            s.zoom = d.zoom;
            return true;
        }
        // Words with '=' are parameters of the dialect, except slow=, which belongs to the fault
        // words and must reach parseSimFaults.
        if (word.find('=') != std::string_view::npos && word.substr(0, 5) != "slow=") {
            return applyParameter(word, s, error);
        }
        SimFaults unused;
        if (!parseSimFaults(word, &unused)) {
            error = "unknown simulated-camera word " + quoted(word);
            return false;
        }
        faults += faults.empty() ? "" : ",";
        faults += word;
        return true;
    });
    if (!ok) return failed(error);
    s.simFaults = faults;
    return PortSettingResult{s, {}};
}

// A dialect name as prefix: lower-case letters, digits and '-' before ':'.
std::optional<std::string_view> dialectPrefix(std::string_view text) {
    // Tells a dialect from a path that happens to hold a colon: "visca:/dev/ttyS0" has the prefix
    // "visca", whereas in "/dev/x:1" the slashes before the colon rule a prefix out, and
    // parsePortSetting takes the whole text as a line protocol device.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view prefix = text.substr(0, colon);
    const bool wordLike = std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!wordLike) return std::nullopt;
    return prefix;
}

}  // namespace

std::string_view dialectName(Dialect dialect) {
    for (const DialectInfo& info : DIALECTS) {
        if (info.dialect == dialect) return info.name;
    }
    return "?";
}

PortSetting defaultPortSetting(Dialect dialect) {
    PortSetting s;
    s.dialect = dialect;
    switch (dialect) {
        case Dialect::Line:
        case Dialect::Uvc:  // its ranges are read from the device at each open
        case Dialect::Onvif:
            break;
        case Dialect::Visca:
        case Dialect::ViscaTcp:
        case Dialect::ViscaIp:
            // Port 0 makes splitHostPort demand one in the address, so of the two IP dialects only
            // visca-ip may leave it out.
            s.ipPort = dialect == Dialect::ViscaIp ? VISCA_IP_PORT : 0;
            s.pan = {-2448, 2448};
            s.tilt = {-432, 1296};
            s.zoom = {0, 0x4000};
            break;
        case Dialect::PelcoD:
            s.baud = 2400;
            s.pan = {0, 35999};
            s.tilt = {-9000, 9000};
            s.zoom = {0, 0xFFFF};
            break;
    }
    return s;
}

PortSettingResult parsePortSetting(std::string_view text) {
    if (text.empty()) return failed("empty setting");
    // Both forms of sim must be caught first: below, "sim" would be taken for a device path and
    // "sim:..." for an unknown dialect.
    if (text == "sim") return parseSim({});
    if (text.substr(0, 4) == "sim:") return parseSim(text.substr(4));
    const std::optional<std::string_view> prefix = dialectPrefix(text);
    if (!prefix) {
        PortSetting s = defaultPortSetting(Dialect::Line);
        s.device = std::string(text);
        return PortSettingResult{s, {}};
    }
    const std::optional<Dialect> dialect = findDialect(*prefix);
    if (!dialect) return failed("unknown dialect " + quoted(*prefix));
    std::string_view rest = text.substr(prefix->size() + 1);
    PortSetting s = defaultPortSetting(*dialect);
    // The line protocol takes no parameters, so the rest is the path as it stands, commas
    // included. Writing line: also allows a path whose own start looks like a dialect name.
    if (*dialect == Dialect::Line) {
        if (rest.empty()) return failed("no device after \"line:\"");
        s.device = std::string(rest);
        return PortSettingResult{s, {}};
    }
    const size_t comma = rest.find(',');
    const std::string_view where = rest.substr(0, comma);
    const std::string_view parameters =
        comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    std::string error;
    if (where.empty()) return failed("no device after " + quoted(std::string(*prefix) + ":"));
    if (*dialect == Dialect::Uvc) {
        // The device reports its own ranges, steps and defaults.
        if (!parameters.empty())
            return failed("uvc takes no parameters (" + quoted(parameters) + ")");
        s.device = std::string(where);
        return PortSettingResult{s, {}};
    }
    if (*dialect == Dialect::Onvif) {
        // The device reports its own spaces and limits.
        if (!readOnvifAddress(where, s, error) ||
            !forEachWord(parameters, [&](std::string_view word) {
                return applyOnvifParameter(word, s, error);
            })) {
            return failed(error);
        }
        return PortSettingResult{s, {}};
    }
    if (*dialect == Dialect::ViscaTcp || *dialect == Dialect::ViscaIp) {
        if (!splitHostPort(where, s.ipPort, s, error)) return failed(error);
    } else {
        s.device = std::string(where);
    }
    if (!forEachWord(parameters,
                     [&](std::string_view word) { return applyParameter(word, s, error); })) {
        return failed(error);
    }
    return PortSettingResult{s, {}};
}

namespace {

// Nearest integer of num / den (den > 0), halves away from zero.
int64_t roundedQuotient(int64_t num, int64_t den) {
    // Integer division drops the fraction, so half of den is added first, with both sides doubled
    // to stay in integers: 7/2 gives (14 + 2) / 4 = 4. A negative num is rounded by its magnitude,
    // so -7/2 gives -4.
    return num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
}

}  // namespace

int32_t toHeadUnits(int32_t deviceValue, int32_t deviceMax, AxisRange range) {
    // deviceMax must be above 0, as it is both the divisor and the upper bound of the clamp. With
    // a range of -2448..2448 and deviceMax 100, device 25 gives 25 * 4896 / 100 = 1224 and so head
    // -1224.
    const int64_t d = std::clamp(deviceValue, 0, deviceMax);
    const int64_t span = static_cast<int64_t>(range.high) - range.low;
    return static_cast<int32_t>(range.low + roundedQuotient(d * span, deviceMax));
}

int32_t toDeviceUnits(int32_t headValue, int32_t deviceMax, AxisRange range) {
    int64_t span = static_cast<int64_t>(range.high) - range.low;
    int64_t offset = static_cast<int64_t>(headValue) - range.low;
    // roundedQuotient needs a positive den, so a reversed range turns both signs, which leaves the
    // quotient as it was. For 100..0 with deviceMax 1000, head 75 gives span 100 and offset 25, so
    // device 250.
    if (span < 0) {
        span = -span;
        offset = -offset;
    }
    const int64_t d = roundedQuotient(offset * deviceMax, span);
    return static_cast<int32_t>(std::clamp<int64_t>(d, 0, deviceMax));
}

}  // namespace vz::devices
