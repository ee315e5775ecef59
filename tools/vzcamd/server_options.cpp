/*
 * Turns the command line and an optional configuration file into ServerOptions, or into an exit
 * code with the fault on standard error. CLI11 parses the command line first; the file is then
 * read with a size bound, checked line by line, and its top-level lines go to the same CLI::App,
 * so that values already given win. Most values land in locals, pass the validators during those
 * parses, and are converted into options only afterwards. collectCameras comes late in that
 * conversion because further cameras start as copies of the first camera's options, which must be
 * filled in by then.
 */
#include "vzcamd/server_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <type_traits>

#include "tools/vzcam_version.h"
#include "vzcamd/bounded_file.h"
#include "vzcamd/server.h"

namespace vzcamd {

namespace {

// Rounds to the nearest millisecond instead of cutting off: 0.0126 s becomes 13 ms. The least
// value each caller's option accepts is 0.001 s or more, so a checked option does not come out as
// zero.
std::chrono::milliseconds secondsToMs(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

// A CLI11 check that the text is a list of address ranges (or nothing, for
// a list whose empty value means nobody rather than everybody).
CLI::Validator addressListCheck(bool emptyAllowed = false) {
    // CLI11 takes an empty string from a validator as acceptance and any other text as the fault
    // to report, which is why the parser's error is handed back as the result.
    return CLI::Validator(
        [emptyAllowed](std::string& text) {
            if (emptyAllowed && text.empty()) return std::string();
            // A scratch filter: the check only judges the text, and parseServerOptions parses it
            // again into the options once the whole input has been accepted.
            AddressFilter filter;
            std::string error;
            return parseAddressFilter(text, filter, error) ? std::string() : error;
        },
        "CIDR[,CIDR...]");
}

// An optional front end's address; empty text leaves it off.
bool parseFrontEndAddress(const char* option, const std::string& text, uint16_t defaultPort,
                          std::optional<asio::ip::tcp::endpoint>& endpoint) {
    // True here means no fault, not that an address was found: endpoint stays as it was. A fault
    // is printed here under the option's name, so callers only have to return the usage code.
    if (text.empty()) return true;
    std::string error;
    asio::ip::tcp::endpoint parsed;
    if (!parseListenAddress(text, parsed, error, defaultPort)) {
        std::cerr << "vzcamd: " << option << ": " << error << "\n";
        return false;
    }
    endpoint = parsed;
    return true;
}

// Past this a configuration file is not a list of options.
constexpr size_t CONFIG_FILE_LIMIT = size_t{1} << 20;

// A stream drops trailing zeros, which std::to_string would keep for a double: 0.01 reads "0.01"
// and not "0.010000", and 86400.0 reads "86400".
template <typename T>
std::string numberText(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// CLI11's Range lets NaN through (every comparison with it is false) and
// calls text that is no number at all "not in range"; this check says which
// it is, and takes only finite numbers.
template <typename T>
CLI::Validator numberIn(T least, T most) {
    return CLI::Validator(
        [least, most](std::string& text) -> std::string {
            T value{};
            const char* begin = text.data();
            const char* end = text.data() + text.size();
            // from_chars ignores the locale and skips neither blanks nor a plus sign. stop shows
            // how far the number reached, and the whole text must be used: "30s" stops at the s,
            // and "1.5" for an int stops at the dot.
            const auto [stop, err] = std::from_chars(begin, end, value);
            if constexpr (std::is_unsigned_v<T>) {
                // from_chars takes no sign for an unsigned type.
                if (!text.empty() && text.front() == '-' && text.size() > 1) {
                    // Without this case from_chars would call "-5" invalid for a size_t option,
                    // and the user would read that -5 is not a number when it is merely too small.
                    return text + " is outside " + numberText(least) + " to " + numberText(most);
                }
            }
            // Digits too many for the type are not caught here: from_chars reports
            // result_out_of_range but still moves stop past them, so such text goes on to the
            // range message below.
            if (text.empty() || err == std::errc::invalid_argument || stop != end) {
                return "\"" + text + "\" is not a number";
            }
            if constexpr (std::is_floating_point_v<T>) {
                // from_chars reads "nan" and "inf" as floating-point values. This has to come
                // before the range test, which a NaN would pass.
                if (!std::isfinite(value)) return text + " is not a finite number";
            }
            // err is looked at beside the bounds because from_chars leaves value at its initial
            // zero on overflow, and zero may lie within the range, as it does for 0..100.
            if (err == std::errc::result_out_of_range || value < least || value > most) {
                return text + " is outside " + numberText(least) + " to " + numberText(most);
            }
            return std::string();
        },
        numberText(least) + ".." + numberText(most));
}

// WIDTHxHEIGHT, each within the bounds; false otherwise.
bool parseVideoSize(const std::string& text, int& width, int& height) {
    // Splits at the first x, so "1280x720" has x at 4 and is read as characters 0 to 3 and 5 to 7.
    // A second x, as in "1280x720x2", stops the height early and fails the heightEnd test.
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Both results are written straight to the caller's variables, even when the function then
    // returns false, so a caller must not use them after a failure. A minus sign is read as part
    // of the number and fails the lower bound of 16.
    const auto [widthEnd, widthErr] = std::from_chars(begin, begin + x, width);
    const auto [heightEnd, heightErr] = std::from_chars(begin + x + 1, end, height);
    return widthErr == std::errc() && heightErr == std::errc() && widthEnd == begin + x &&
           heightEnd == end && width >= 16 && width <= 7680 && height >= 16 && height <= 4320;
}

CLI::Validator videoSizeCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // Thrown away after the check; parseServerOptions reads the accepted text again into
            // the real width and height.
            int width = 0;
            int height = 0;
            // Empty, as a configuration file shows the default: the source's own.
            if (text.empty() || parseVideoSize(text, width, height)) return std::string();
            return "\"" + text + "\" is not WIDTHxHEIGHT within 16x16 to 7680x4320";
        },
        "WIDTHxHEIGHT");
}

std::string trimmed(std::string_view text) {
    // The carriage return is among the blanks so that a file with CRLF line ends reads like one
    // with LF, since getline leaves it at the end of the line. Blanks inside the text stay: "  a b
    // \r" gives "a b".
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// What follows a value: nothing, or a comment.
bool onlyCommentAfter(std::string_view rest) {
    // Serves three places: after a closing quote, after a bare word and after the ] of a section.
    // Blanks alone trim to nothing, so front() is reached only when there is a character to look
    // at.
    const std::string tail = trimmed(rest);
    return tail.empty() || tail.front() == '#' || tail.front() == ';';
}

// A line's value as its option takes it: the text between the quotes of a
// quoted one, else the bare word.
std::string valueText(const std::string& value) {
    // Expects a value that checkOptionLine has accepted: it is not empty, and an opening quote has
    // its partner. For "a b" in double quotes followed by # c, the closing quote is at 4 and the
    // substring from 1 of length 3 is a b.
    const char first = value.front();
    if (first == '"' || first == '\'') return value.substr(1, value.find(first, 1) - 1);
    // When no blank or comment sign follows, find_first_of gives npos and substr takes the whole
    // value.
    return value.substr(0, value.find_first_of(" \t#;"));
}

// One "name = value" line: false with error (after where) when it is none
// that an option can take. known says whether a well-formed name is one the
// line's place takes, filling the error when not.
bool checkOptionLine(const std::string& line, const std::string& where,
                     const std::function<bool(const std::string&, std::string&)>& known,
                     std::string& name, std::string& value, std::string& error) {
    // Only the first equals sign separates, so a value may hold more of them, as in camera =
    // "visca:/dev/ttyUSB0,baud=9600". name and value are handed out trimmed, but value keeps its
    // quotes and any trailing comment; valueText strips those for the camera sections, and CLI11
    // does its own reading of the top-level lines.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        error = where + "expected \"name = value\"";
        return false;
    }
    name = trimmed(std::string_view(line).substr(0, equals));
    // Lower-case letters, digits and hyphens cover the long names of the options. A dot is left
    // out on purpose of the check below: CLI11's reader would give a dotted name a meaning of its
    // own.
    const bool nameOk = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!nameOk) {
        error = where + "\"" + name + "\" is not an option name";
        return false;
    }
    // Asked only about a well-formed name. The error it fills has no position yet, so where is put
    // in front of it here.
    if (!known(name, error)) {
        error = where + error;
        return false;
    }
    value = trimmed(std::string_view(line).substr(equals + 1));
    if (value.empty()) {
        error = where + name + " has no value";
        return false;
    }
    const char first = value.front();
    if (first == '{') {
        error = where + name + ": a table is not a value of any option";
        return false;
    }
    if (first == '[') {
        error = where + name + ": a list is not a value of any option";
        return false;
    }
    if (first == '"' || first == '\'') {
        // Three quotes have to be recognised before the closing quote is searched for: otherwise
        // the second would close an empty string, and the message would speak of text after the
        // quoted value.
        if (value.rfind(std::string(3, first), 0) == 0) {
            error = where + name + ": a string over several lines is not a value of any option";
            return false;
        }
        // The next quote of the same kind closes the value; a backslash before it makes no
        // difference to this search. The other kind of quote may stand inside.
        const size_t close = value.find(first, 1);
        if (close == std::string::npos) {
            error = where + name + ": the quoted value is not closed";
            return false;
        }
        if (!onlyCommentAfter(std::string_view(value).substr(close + 1))) {
            error = where + name + ": text after the quoted value";
            return false;
        }
        return true;
    }
    // A bare word ends at a blank or a comment sign. "8080 # web" ends at 4 and has only a comment
    // after it, so it passes; "two words" has text after the blank and is refused.
    const size_t word = value.find_first_of(" \t#;");
    if (word != std::string::npos && !onlyCommentAfter(std::string_view(value).substr(word))) {
        error = where + name + ": a value with spaces must be quoted";
        return false;
    }
    return true;
}

// A camera's name: what a URL path, a file name and a log line take as it is.
bool isCameraName(std::string_view name) {
    // The name becomes part of a settings file name in collectCameras, so it holds no slash and no
    // dot, and being lower-case only, two names cannot differ by case alone. The allowed set also
    // has no equals sign, on which splitNamedCamera relies to tell a name from the setting after
    // it.
    return !name.empty() && name.size() <= 32 && name.front() != '-' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

// What a [camera.NAME] section may set of its camera.
constexpr const char* CAMERA_SECTION_KEYS[] = {"camera", "video", "listen", "visca-ip-listen",
                                               "visca-tcp-listen"};

// A [camera.NAME] section of the file, its settings as written.
struct CameraSection {
    std::string name;
    // Where the section's header stands, quoted when a second section of the same name turns up.
    size_t line = 0;
    // Keyed by option name, with quotes and comments already taken off by valueText;
    // checkConfigText admits no key outside CAMERA_SECTION_KEYS.
    std::map<std::string, std::string> values;
};

// The file holds "name = value" lines of vzcamd's own options, each value a
// quoted string, a number, true/false or a bare word; comments start with #
// or ;. Then, after them, a [camera.NAME] section for each further camera,
// holding the lines of CAMERA_SECTION_KEYS. CLI11's reader takes more
// (other sections, inline tables, lists, dotted names) and turns it into
// something else or into a message about INI; what vzcamd's options cannot
// mean is refused here, naming the line. topText gets the lines before the
// first section, for CLI11.
bool checkConfigText(const std::string& text, const CLI::App& app, std::string& topText,
                     std::vector<CameraSection>& sections, std::string& error) {
    std::istringstream in(text);
    size_t number = 0;
    for (std::string raw; std::getline(in, raw);) {
        // Blank and comment lines count too, so that the number in a message is the one an editor
        // shows.
        ++number;
        const std::string line = trimmed(raw);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // For [camera.hall] the bracket closes at 12, head is the 11 characters "camera.hall",
            // and the name is what follows its first 7. A missing bracket or another prefix leaves
            // the name empty, which isCameraName refuses, so one message covers every malformed
            // header.
            const std::string head = line.substr(1, close == std::string::npos ? 0 : close - 1);
            const std::string cameraName = head.rfind("camera.", 0) == 0 ? head.substr(7) : "";
            if (close == std::string::npos || !onlyCommentAfter(line.substr(close + 1)) ||
                !isCameraName(cameraName)) {
                error = where +
                        "sections are not used but [camera.NAME] (NAME of a-z, 0-9, - and _): "
                        "every other option is a \"name = value\" line before them";
                return false;
            }
            // Keeping names unique here means that a later lookup by name finds at most one
            // section for a camera.
            for (const CameraSection& section : sections) {
                if (section.name == cameraName) {
                    error = where + "camera " + cameraName + " has a section already, at line " +
                            std::to_string(section.line);
                    return false;
                }
            }
            // From this point sections is not empty, and that alone decides how the lines below
            // are read: each belongs to the latest section, and there is no way back to the
            // top-level options.
            sections.push_back(CameraSection{cameraName, number, {}});
            continue;
        }
        // Captures by reference and looks at sections when called, so its answer follows the
        // headers read so far. checkOptionLine puts the line number before the problem it reports.
        const auto known = [&sections, &app](const std::string& name, std::string& problem) {
            if (!sections.empty()) {
                if (std::ranges::any_of(CAMERA_SECTION_KEYS,
                                        [&name](const char* key) { return name == key; })) {
                    return true;
                }
                problem = "[camera." + sections.back().name + "] takes no \"" + name +
                          "\" (only camera, video, listen, visca-ip-listen, visca-tcp-listen)";
                return false;
            }
            // A file may not name another file, hence the refusal of config. The lookup goes
            // through the app itself, so an option that was added only for a front end that is
            // built, such as rtsp-listen, is unknown here when that front end is not.
            if (name == "config" || app.get_option_no_throw("--" + name) == nullptr) {
                problem = "no option is named \"" + name + "\"";
                return false;
            }
            return true;
        };
        std::string name;
        std::string value;
        if (!checkOptionLine(line, where, known, name, value, error)) return false;
        if (!sections.empty()) {
            // A key repeated within one section keeps the later value.
            sections.back().values[name] = valueText(value);
            continue;
        }
        // The line goes on trimmed but with its quotes and comment. Skipped lines leave no gap in
        // topText, so positions in it do not match the file; lineOfOption finds the number again
        // from the full text.
        topText += line + "\n";
    }
    return true;
}

// "NAME=SETTING" names the camera it gives the setting of; a setting alone
// ("sim", "visca:/dev/ttyUSB0,baud=9600") holds no '=' before a ':' or ','.
bool splitNamedCamera(const std::string& text, std::string& name, std::string& setting) {
    // "hall=sim" gives hall and sim. In "visca:/dev/ttyUSB0,baud=9600" the first equals sign comes
    // after baud, and the text before it has a colon, slashes and a comma, so it is no camera name
    // and the whole remains a setting. name and setting are written only on success.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || !isCameraName(std::string_view(text).substr(0, equals))) {
        return false;
    }
    name = text.substr(0, equals);
    setting = text.substr(equals + 1);
    return true;
}

// A further camera's address of one front end, from its section.
bool cameraAddress(const CameraSection& section, const char* key, uint16_t defaultPort,
                   std::optional<asio::ip::tcp::endpoint>& endpoint) {
    // An address the section does not give is no fault: endpoint keeps its state, and that front
    // end stays off for this camera.
    const auto found = section.values.find(key);
    if (found == section.values.end()) return true;
    const std::string option = "[camera." + section.name + "] " + key;
    return parseFrontEndAddress(option.c_str(), found->second, defaultPort, endpoint);
}

// The first --camera is the first camera, as it always was; each further
// one and each [camera.NAME] section is a camera of its own. A camera named
// both on the command line and by a section takes the command line's
// setting and the rest of the section.
bool collectCameras(const std::vector<std::string>& given,
                    const std::vector<CameraSection>& sections, ServerOptions& options) {
    // With no --camera at all the first camera is COM1. The default shown in the help is display
    // text only, so this line is what makes it true.
    const std::string first = given.empty() ? std::string("COM1") : given.front();
    std::string name;
    std::string setting;
    // The first camera may be given with or without a name. Without one options.cameraName keeps
    // the value it came with, and add below compares the further names with it either way.
    if (splitNamedCamera(first, name, setting)) {
        options.cameraName = name;
        options.camera.cameraName = setting;
    } else {
        options.camera.cameraName = first;
    }
    std::vector<std::pair<std::string, std::string>> named;  // further cameras' settings
    // Starts at 1 because the first was dealt with above. The others need a name, since it tells
    // their settings files, sections and messages apart.
    for (size_t i = 1; i < given.size(); ++i) {
        if (!splitNamedCamera(given[i], name, setting)) {
            std::cerr << "vzcamd: --camera " << given[i]
                      << ": a camera after the first is given as NAME=SETTING\n";
            return false;
        }
        named.emplace_back(name, setting);
    }
    // Returns a pointer into named, or null when the command line does not give that camera. named
    // must not grow once such a pointer is in use.
    const auto settingGiven = [&named](const std::string& cameraName) -> const std::string* {
        for (const auto& [n, s] : named) {
            if (n == cameraName) return &s;
        }
        return nullptr;
    };
    // Builds one further camera and appends it, or prints the fault and returns false. section is
    // null for a camera known from the command line alone, which then has no addresses of its own
    // and the default picture source.
    const auto add = [&options](const std::string& cameraName, const std::string& cameraSetting,
                                const CameraSection* section) {
        for (const NamedCamera& camera : options.moreCameras) {
            if (camera.name == cameraName) {
                std::cerr << "vzcamd: camera " << cameraName << " is given twice\n";
                return false;
            }
        }
        // A section for the first camera is refused too: with --camera hall=sim, the header
        // [camera.hall] ends here, as the first camera has its settings in the top-level options.
        if (cameraName == options.cameraName) {
            std::cerr << "vzcamd: camera " << cameraName
                      << " is the first camera: its options are the top-level ones\n";
            return false;
        }
        NamedCamera camera;
        camera.name = cameraName;
        // The copy hands on what was set for the first camera, such as the poll and reopen
        // intervals and require-camera; the lines after it replace what must differ. Hence
        // options.camera has to be complete before collectCameras runs.
        camera.camera = options.camera;
        camera.camera.cameraName = cameraSetting;
        camera.camera.ownCamera = true;
        camera.camera.name = cameraName;
        // A file per camera keeps their stored options and presets apart: hall writes to
        // LUMAVEX-hall.INI, while the first camera does not get its file name here.
        camera.camera.settingsFile = "LUMAVEX-" + cameraName + ".INI";
        // A head of its own has no picture unless one is named: only the
        // simulated one brings its synthetic scene.
        camera.camera.videoSource = cameraSetting.rfind("sim", 0) == 0 ? "sim" : "none";
        // A video line in the section replaces the source just chosen from the setting, so a
        // simulated camera can be given another picture and a real head can be given one at all.
        if (section) {
            if (auto video = section->values.find("video"); video != section->values.end()) {
                camera.camera.videoSource = video->second;
            }
            if (auto listen = section->values.find("listen"); listen != section->values.end()) {
                asio::ip::tcp::endpoint endpoint;
                std::string error;
                if (!parseListenAddress(listen->second, endpoint, error)) {
                    std::cerr << "vzcamd: [camera." << cameraName << "] listen: " << error << "\n";
                    return false;
                }
                camera.listen = endpoint;
            }
            if (!cameraAddress(*section, "visca-ip-listen", VISCA_IP_DEFAULT_PORT,
                               camera.viscaIpListen) ||
                !cameraAddress(*section, "visca-tcp-listen", VISCA_TCP_DEFAULT_PORT,
                               camera.viscaTcpListen)) {
                return false;
            }
        }
        // Reached only when each address has parsed, so a refused camera leaves no half-filled
        // entry in the list.
        options.moreCameras.push_back(std::move(camera));
        return true;
    };
    for (const CameraSection& section : sections) {
        // The setting on the command line comes first, then the section's own camera line; with
        // neither there is nothing to open and the section is refused. Cameras with sections are
        // added in file order, before those known from the command line alone.
        const std::string* cameraSetting = settingGiven(section.name);
        const auto own = section.values.find("camera");
        if (cameraSetting == nullptr && own == section.values.end()) {
            std::cerr << "vzcamd: [camera." << section.name
                      << "] names no camera: its section needs camera = SETTING\n";
            return false;
        }
        if (!add(section.name, cameraSetting ? *cameraSetting : own->second, &section))
            return false;
    }
    for (const auto& entry : named) {
        const std::string& cameraName = entry.first;
        // A camera with a section was added by the loop above, with this very setting; adding it
        // again would be refused as given twice.
        const bool hasSection = std::ranges::any_of(
            sections, [&cameraName](const CameraSection& s) { return s.name == cameraName; });
        if (!hasSection && !add(cameraName, entry.second, nullptr)) return false;
    }
    return true;
}

// "line N: " for the line of the file that sets the option a CLI11 fault
// names ("--idle-timeout: ..."), empty when it names none the file sets.
std::string lineOfOption(const std::string& text, const std::string& fault) {
    // For "--idle-timeout: ..." the name starts at 2 and ends at the colon, at 14, which gives the
    // 12 characters idle-timeout to look for in the file.
    const size_t dashes = fault.find("--");
    if (dashes == std::string::npos) return {};
    const size_t start = dashes + 2;
    const size_t end = fault.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", start);
    const std::string name = fault.substr(start, end == std::string::npos ? end : end - start);
    // Searches the full text rather than topText, so the number counts skipped lines. Top-level
    // lines stand before the sections, so a top-level listen is found ahead of a camera's listen.
    std::istringstream in(text);
    size_t number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        const std::string line = trimmed(raw);
        const size_t equals = line.find('=');
        if (equals != std::string::npos &&
            trimmed(std::string_view(line).substr(0, equals)) == name)
            return "line " + std::to_string(number) + ": ";
    }
    return {};
}

}  // namespace

// Returns -1 when the server should go on with options, and otherwise the exit code for the
// process: 0 after the help or the version, USAGE_EXIT after a fault. options may be partly filled
// in the latter cases, because some options are bound to its members directly.
int parseServerOptions(int argc, char** argv, ServerOptions& options,
                       bool (*frontEndBuilt)(std::string_view name)) {
    // Without a lookup function every front end counts as built, so all the options are offered.
    const auto built = [frontEndBuilt](std::string_view name) {
        return frontEndBuilt == nullptr || frontEndBuilt(name);
    };
    CLI::App app{
        "vzcamd: serves one pan/tilt/zoom camera, with its capture device, to any number of "
        "clients over the camera protocol (the remote handles of the vzcam library).",
        "vzcamd"};
    app.set_version_flag("--version", "vzcamd " VZCAM_VERSION);
    app.footer(
        "The first line of standard output is \"listening ADDRESS:PORT\"; the log goes to "
        "standard error. SIGINT and SIGTERM close every connection and the camera and exit 0. "
        "Status flags: 0x08 no camera link, 0x04 camera unusable or silent, 0x01 watch only, "
        "0x02 another client holds the control lock. A capture that fails is answered with "
        "dataLength 0. Options and presets persist in LUMAVEX.INI in $VZCAM_PROFILE_DIR. "
        "\"vzcamd users --help\": keeping the --users file.");
    // These locals carry the defaults into the parse and have to be set before add_option, because
    // capture_default_str reads the variable at once to show it in the help.
    std::string listen = "127.0.0.1:5100";
    std::vector<std::string> cameras;
    std::string controlFrom;
    std::string watchFrom;
    std::string logLevel = "info";
    // Optional, so that a rate not asked for can be told from any number and the source's own can
    // apply.
    std::optional<int> videoRate;
    std::string videoSize;
    double idleTimeout = 30.0;
    double pollInterval = 0.05;
    double reopenInterval = 5.0;
    size_t outputLimit = options.server.outputLimit;
    size_t maxConnections = options.server.maxConnections;
    size_t maxPerAddress = options.server.maxPerAddress;
    KeepAliveSettings& keepAlive = options.server.keepAlive;
    // The idle and interval times are durations, which pass through plain ints for the parse and
    // are put back at the end; count is an int already and is bound directly.
    int keepAliveIdle = static_cast<int>(keepAlive.idle.count());
    int keepAliveInterval = static_cast<int>(keepAlive.interval.count());

    app.add_option("--listen", listen,
                   "ADDRESS[:PORT] to listen on ([ADDRESS]:PORT for IPv6, 0.0.0.0 for every "
                   "interface). Port 0 picks a free port. The first line of standard output is "
                   "always \"listening ADDRESS:PORT\" with the port actually bound.")
        ->capture_default_str();
    // Each --camera takes one value and the option may be repeated, with TakeAll keeping the
    // values in order. Without the bar on extra arguments a vector option would also swallow the
    // words after its value. The order matters: collectCameras treats the first as the main
    // camera.
    app.add_option("--camera", cameras,
                   "Camera to serve: a COM port name (COM1 is the first serial port; the "
                   "device behind COMn is $VZCAM_COMn), \"sim\", the simulated camera and "
                   "the synthetic scene (sets VZCAM_COM1=sim and VZCAM_VIDEO=sim unless they "
                   "are set), or a port setting for COM1 in any dialect, e.g. "
                   "visca:/dev/ttyUSB0 or sim:visca (docs/settings.md). NAME=SETTING names "
                   "the camera (a-z, 0-9, - and _). Given again, NAME=SETTING each time: a "
                   "further camera with its own link, control lock and settings file; its "
                   "ports and picture come from its [camera.NAME] section of --config.")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->default_str("COM1");
    app.add_flag("--require-camera", options.camera.requireCamera,
                 "Exit with status 1 when the camera link cannot be opened at start, instead "
                 "of serving without it and trying again every --reopen-interval (for a "
                 "service manager that restarts on failure). A link lost later is still "
                 "tried again.");
    app.add_option("--control-from", controlFrom,
                   "Addresses that may control the camera (move, settings, control lock), as "
                   "CIDR[,CIDR...]. Others may only watch: their status carries flag 0x01 and "
                   "their control requests are ignored. Default: every admitted address.")
        ->check(addressListCheck());
    app.add_option("--watch-from", watchFrom,
                   "Addresses admitted at all, as CIDR[,CIDR...]; connections from elsewhere "
                   "are closed at once. Default: every address.")
        ->check(addressListCheck());
    app.add_option("--idle-timeout", idleTimeout,
                   "Seconds a client may take to send its hello after connecting, to finish a "
                   "frame it has begun, and to take up replies it is sent, before its "
                   "connection is closed. An idle client between requests is never closed. An "
                   "RTSP viewer over TCP that takes none of its video for this long is closed.")
        ->check(numberIn(0.01, 86400.0))
        ->capture_default_str();
    app.add_option("--output-limit", outputLimit,
                   "Bytes of replies that may wait for one client; a client that lets more "
                   "pile up is disconnected. At least 1 MiB, so that the largest frame fits.")
        ->check(numberIn(size_t{1} << 20, size_t{1} << 32))
        ->capture_default_str();
    app.add_option("--max-connections", maxConnections,
                   "Connections served at once; further ones are closed at once.")
        ->check(numberIn(size_t{1}, size_t{1000000}))
        ->capture_default_str();
    app.add_option("--max-per-address", maxPerAddress,
                   "Connections from one client address served at once; further ones from "
                   "that address are closed at once.")
        ->check(numberIn(size_t{1}, size_t{1000000}))
        ->capture_default_str();
    app.add_option("--keepalive-idle", keepAliveIdle,
                   "Seconds a connection may be quiet before the system probes whether the "
                   "client is still there.")
        ->check(numberIn(1, 32767))
        ->capture_default_str();
    app.add_option("--keepalive-interval", keepAliveInterval,
                   "Seconds between keep-alive probes that get no answer.")
        ->check(numberIn(1, 32767))
        ->capture_default_str();
    app.add_option("--keepalive-count", keepAlive.count,
                   "Unanswered keep-alive probes after which the connection, and the control "
                   "lock its client holds, are given up.")
        ->check(numberIn(1, 127))
        ->capture_default_str();
    app.add_option("--poll-interval", pollInterval,
                   "Seconds between readings of the camera's position and status while "
                   "clients are connected (once a second otherwise); status replies carry the "
                   "latest reading.")
        ->check(numberIn(0.001, 10.0))
        ->capture_default_str();
    app.add_option("--reopen-interval", reopenInterval,
                   "Seconds before the first attempt to open the camera link again while "
                   "the server has none (at start, or after its device went away); each "
                   "failure doubles the wait, up to eight times this and at most 30 s.")
        ->check(numberIn(0.1, 3600.0))
        ->capture_default_str();
    app.add_option("--log-level", logLevel,
                   "Least severe log lines written to standard error: one line per connection "
                   "opened and closed and per error, with the client's address.")
        ->check(CLI::IsMember({"error", "warn", "info", "debug"}))
        ->capture_default_str();
    std::string logFormat = "text";
    app.add_option("--log-format", logFormat,
                   "text: \"vzcamd: LEVEL: message\" lines; json: one JSON object per line "
                   "with time, level, message and fields. Under systemd (standard error "
                   "the journal's stream) each line begins with its priority, <3> to <7>.")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    app.add_option("--log-file", options.logFile,
                   "Append the log to this file instead of standard error; SIGHUP opens it "
                   "again by its name, so that a rotated log is written anew.");

    std::string httpListen;
    FrontEndOptions& frontEnds = options.frontEnds;
    // Lists in the help only what this build serves: the first piece is led in by a colon, later
    // ones by a comma, and with none of the three the sentence simply goes on without a list.
    std::string served;
    for (const auto& [name, what] : {std::pair{"onvif", "the ONVIF services under /onvif/"},
                                     std::pair{"video", "/snapshot.jpg, /stream.mjpeg"},
                                     std::pair{"page", "the control page"}}) {
        if (built(name)) served += (served.empty() ? ": " : ", ") + std::string(what);
    }
    app.add_option("--http-listen,--onvif-listen", httpListen,
                   "ADDRESS[:PORT] of the HTTP server" + served +
                       " (port 8080 when none is given; 0 picks a free one). Off by default. "
                       "Its bound address is the second line of standard output, \"http "
                       "ADDRESS:PORT\".");
    app.add_option("--users", frontEnds.usersFile,
                   "Users file of the HTTP and ONVIF front ends: one \"NAME PASSWORD LEVEL\" "
                   "line per user, LEVEL Administrator, Operator or User; it must not be "
                   "readable by its group or others. Without it those front ends are "
                   "read-only for everybody.");
    // An option added under such a condition does not exist otherwise: on the command line it ends
    // as an unknown option, and in the file checkConfigText refuses its name.
    if (built("discovery")) {
        app.add_flag("--discovery", frontEnds.discovery,
                     "Answer WS-Discovery probes (UDP 3702, 239.255.255.250) for the HTTP "
                     "server's address, and announce it with Hello and Bye.");
    }
    // Needs both: the sensitivity is about ONVIF events, and they are drawn from the live picture.
    if (built("onvif") && built("video")) {
        app.add_option("--motion-sensitivity", frontEnds.motionSensitivity,
                       "How small and faint a change of the live picture the ONVIF motion "
                       "events (tns1:VideoSource/MotionAlarm, "
                       "tns1:RuleEngine/CellMotionDetector/Motion) report, 0 (only large, "
                       "strong changes) to 100 (the faintest change of one cell of the 16 x 12 "
                       "grid). The picture is looked at only while a subscription asks for a "
                       "motion topic.")
            ->check(numberIn(0, 100))
            ->capture_default_str();
    }
    double requestTimeout = 10.0;
    app.add_option("--request-timeout", requestTimeout,
                   "Seconds an HTTP request may take to come whole, its head and its body, "
                   "from its first byte (a new connection's first request: from the "
                   "connection's opening); a connection still sending then is closed, however "
                   "steadily its bytes trickle in.")
        ->check(numberIn(0.1, 3600.0))
        ->capture_default_str();
    app.add_option("--http-max-connections", frontEnds.httpMaxConnections,
                   "HTTP connections held at once; further ones are accepted and closed at "
                   "once with 503, never left waiting.")
        ->check(numberIn(size_t{1}, size_t{100000}))
        ->capture_default_str();
    app.add_option("--http-max-per-address", frontEnds.httpMaxPerAddress,
                   "HTTP connections held at once from one client address; further ones are "
                   "closed at once with 503.")
        ->check(numberIn(size_t{1}, size_t{100000}))
        ->capture_default_str();
    app.add_option("--http-max-per-network", frontEnds.httpMaxPerNetwork,
                   "HTTP connections held at once from one network (an IPv4 /24, an IPv6 "
                   "/64), so that many addresses of one network take only its share; further "
                   "ones are closed at once with 503.")
        ->check(numberIn(size_t{1}, size_t{100000}))
        ->capture_default_str();
    std::string metricsFrom;
    // The one list for which empty text is accepted, since here it means nobody; the two lists
    // above leave the judgement of empty text to the address parser.
    app.add_option("--metrics-from", metricsFrom,
                   "Addresses that may read GET /metrics (Prometheus' text format) on the HTTP "
                   "server without signing in, as CIDR[,CIDR...]; signed-in Administrators may "
                   "from anywhere admitted. Default: none.")
        ->check(addressListCheck(true));
    // Declared outside the condition because the addresses are evaluated below in any case; when
    // the options are not offered the strings stay empty and parseFrontEndAddress leaves the
    // endpoints unset.
    std::string viscaIpListen;
    std::string viscaTcpListen;
    if (built("visca")) {
        app.add_option("--visca-ip-listen", viscaIpListen,
                       "ADDRESS[:PORT] on which controllers speak VISCA over IP (UDP; port 52381 "
                       "when none is given, 0 picks a free one). Off by default. Its bound "
                       "address is the line \"visca-ip ADDRESS:PORT\" of standard output.");
        app.add_option("--visca-tcp-listen", viscaTcpListen,
                       "ADDRESS[:PORT] on which controllers speak plain VISCA over TCP (port "
                       "5678 when none is given, 0 picks a free one). Off by default. Its bound "
                       "address is the line \"visca-tcp ADDRESS:PORT\" of standard output.");
    }
    std::string rtspListen;
    if (built("video")) {
        app.add_option("--rtsp-listen", rtspListen,
                       "ADDRESS:PORT of the RTSP server (rtsp://ADDRESS:PORT/live for H.264, "
                       "/live.mjpeg for Motion JPEG). Port 0 picks a free port, logged. "
                       "Default: no RTSP server.");
        app.add_option("--rtsp-max-connections", options.rtsp.maxConnections,
                       "RTSP connections served at once; further ones are closed at once. Lowered "
                       "to what the descriptor limit leaves the front ends.")
            ->check(numberIn(size_t{1}, size_t{1000000}))
            ->capture_default_str();
        app.add_option("--rtsp-max-per-address", options.rtsp.maxPerAddress,
                       "RTSP connections from one client address served at once; further ones "
                       "from that address are closed at once.")
            ->check(numberIn(size_t{1}, size_t{1000000}))
            ->capture_default_str();
        app.add_option("--rtsp-max-viewers", options.rtsp.maxViewers,
                       "RTSP sessions at once; a SETUP beyond them is answered 503. A viewer over "
                       "TCP leaves with its connection, one over UDP at its TEARDOWN or 60 s "
                       "after its last sign of life.")
            ->check(numberIn(size_t{1}, size_t{100000}))
            ->capture_default_str();
        // An option with a value rather than a flag, since it is on unless told otherwise and has
        // to be switched off with false. The default text is for the help; the value comes from
        // options.
        app.add_option("--webrtc", options.webrtc.enabled,
                       "Serve the live picture over WebRTC, signalled by WHEP (POST /whep on the "
                       "HTTP server); off by itself when GStreamer's webrtcbin or libnice is "
                       "missing.")
            ->default_str("true");
        app.add_option("--webrtc-max-viewers", options.webrtc.maxViewers,
                       "WebRTC viewers at once; an offer beyond them is answered 503.")
            ->check(numberIn(size_t{1}, size_t{1000}))
            ->capture_default_str();
        app.add_option("--webrtc-max-per-address", options.webrtc.maxPerAddress,
                       "WebRTC viewers from one client address at once; further offers are "
                       "answered 503.")
            ->check(numberIn(size_t{1}, size_t{1000}))
            ->capture_default_str();
        app.add_option("--webrtc-stun", options.webrtc.stunServer,
                       "STUN server for WebRTC viewers beyond the LAN, stun://HOST:PORT. "
                       "Default: none (host candidates of the HTTP listener only).");
        app.add_option("--video-rate", videoRate,
                       "Frames per second of the live video (RTSP, MJPEG), 1..60. Default: the "
                       "source's own for a gst: source vzcamd runs itself, else 15.")
            ->check(numberIn(1, 60));
        app.add_option("--video-size", videoSize,
                       "Size of the live video, WIDTHxHEIGHT (16x16 to 7680x4320). Default: "
                       "the source's own for a gst: source vzcamd runs itself, else 640x480. "
                       "A size or rate asked for takes encoding again.")
            ->check(videoSizeCheck());
        app.add_option("--video-pipeline", options.videoPipeline,
                       "Run a gst: capture source ($VZCAM_VIDEO) in vzcamd itself, at its own "
                       "size, passing H.264 and JPEG through, and feed the library's captures "
                       "from it; false: the live video takes the library's 640x480 captures.")
            ->default_str("true");
        app.add_option("--jpeg-quality", options.jpegQuality,
                       "JPEG quality of snapshots and Motion JPEG streams, 1..100.")
            ->check(numberIn(1, 100))
            ->capture_default_str();
    }

    std::vector<CameraSection> sections;
    // Only the path is taken by the parse. CLI11's own configuration support is not switched on,
    // so nothing is read until the command line has been accepted.
    std::string configPath;
    app.add_option("--config", configPath,
                   "Read options from this file (a regular file of at most 1 MiB): one "
                   "\"name = value\" line per option, the option's long name without its "
                   "dashes (listen = \"[::1]:5100\", require-camera = true), # or ; starting a "
                   "comment. Options given on the command line win over the file. After them, "
                   "a [camera.NAME] section for each further camera: camera (its port "
                   "setting), video (its capture source: sim, gst:PIPELINE or none), listen, "
                   "visca-ip-listen, visca-tcp-listen (docs/server.md).");

    // The server's name before each fault, as on its other refusals.
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return "vzcamd: " + CLI::FailureMessage::simple(failed, e);
    });
    // ExtrasError is itself a ParseError, so its handler has to come first or the general one
    // would take it.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError&) {
        // A misspelt option is the likely fault, and the words after it
        // are most often its value: the options are named first.
        std::string unknown;
        std::string stray;
        for (const std::string& extra : app.remaining()) {
            // "--idel-timeout 5" leaves two words over: the first goes to unknown and the 5 to
            // stray, each with its own line. A lone "-" has length 1 and counts as stray.
            std::string& list = extra.size() > 1 && extra.front() == '-' ? unknown : stray;
            list += " " + extra;
        }
        if (!unknown.empty()) std::cerr << "vzcamd: no such option:" << unknown << "\n";
        if (!stray.empty()) std::cerr << "vzcamd: not an option's value:" << stray << "\n";
        std::cerr << "Run with --help for more information.\n";
        return USAGE_EXIT;
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help, the version or the fault; its own exit codes
        // (105 for a failed check, 109 for an extra argument, ...) are not
        // passed on: a service manager and a script see 0 or the usage code.
        return app.exit(e) == 0 ? 0 : USAGE_EXIT;
    }
    // The file is read here rather than by CLI11, which would wait on a FIFO
    // for ever and read a device without end; it is checked first, so that
    // what the options cannot mean is named by its line.
    if (!configPath.empty()) {
        std::string text;
        std::string problem;
        std::string topText;
        // The check runs only if the read succeeded, and both leave their message in problem.
        // Nothing from the file has reached the app yet when one of them fails.
        if (!readBoundedFile(configPath, CONFIG_FILE_LIMIT, text, problem) ||
            !checkConfigText(text, app, topText, sections, problem)) {
            std::cerr << "vzcamd: --config " << configPath << ": " << problem << "\n";
            return USAGE_EXIT;
        }
        // The same app and the same validators see the file's values, so a number out of range is
        // refused as on the command line, here with its line named.
        try {
            // Only options the command line left empty take the file's value.
            std::istringstream in(topText);
            app.parse_from_stream(in);
        } catch (const CLI::ParseError& e) {
            std::cerr << "vzcamd: --config " << configPath << ": " << lineOfOption(text, e.what())
                      << e.what() << "\n";
            return USAGE_EXIT;
        }
    }

    std::string error;
    // From here on the sources are merged and the locals are final. Faults that need more than one
    // value, or that the validators do not look for, are found in this part and end with the same
    // usage code.
    if (!parseListenAddress(listen, options.listen, error)) {
        std::cerr << "vzcamd: --listen: " << error << "\n";
        return USAGE_EXIT;
    }
    if (!parseFrontEndAddress("--http-listen", httpListen, HTTP_DEFAULT_PORT,
                              frontEnds.httpListen)) {
        return USAGE_EXIT;
    }
    if (!parseFrontEndAddress("--visca-ip-listen", viscaIpListen, VISCA_IP_DEFAULT_PORT,
                              frontEnds.viscaIpListen) ||
        !parseFrontEndAddress("--visca-tcp-listen", viscaTcpListen, VISCA_TCP_DEFAULT_PORT,
                              frontEnds.viscaTcpListen)) {
        return USAGE_EXIT;
    }
    if (videoRate) options.videoRate = *videoRate;
    // The result needs no test: videoSizeCheck has accepted the same text. Empty text skips the
    // call and leaves the default size in options.
    if (!videoSize.empty()) parseVideoSize(videoSize, options.videoWidth, options.videoHeight);
    if (!rtspListen.empty()) {
        asio::ip::tcp::endpoint endpoint;
        if (!parseListenAddress(rtspListen, endpoint, error)) {
            std::cerr << "vzcamd: --rtsp-listen: " << error << "\n";
            return USAGE_EXIT;
        }
        options.rtspListen = endpoint;
    }
    // Has to follow the parse of --http-listen, whose endpoint is looked at here rather than its
    // text.
    if (frontEnds.discovery && !frontEnds.httpListen) {
        std::cerr << "vzcamd: --discovery needs --http-listen: it announces the HTTP server\n";
        return USAGE_EXIT;
    }
    // Return values are ignored because addressListCheck has passed the same text through the same
    // parser. Without the option the filters keep the state they came with.
    if (!controlFrom.empty()) parseAddressFilter(controlFrom, options.server.controlFrom, error);
    if (!watchFrom.empty()) parseAddressFilter(watchFrom, options.server.watchFrom, error);
    // IsMember has limited both words to the listed ones, so these conversions are not tested
    // either.
    parseLogLevel(logLevel, options.logLevel);
    parseLogFormat(logFormat, options.logFormat);
    if (!metricsFrom.empty()) {
        AddressFilter filter;
        // metricsFrom is set only when at least one range came out. Left unset, it admits no
        // address by itself, as the help says of the default.
        if (parseAddressFilter(metricsFrom, filter, error) && !filter.ranges.empty()) {
            frontEnds.metricsFrom = filter;
        }
    }
    // Both intervals must be in options.camera before collectCameras below copies it; set later,
    // they would reach the first camera alone.
    options.camera.pollInterval = secondsToMs(pollInterval);
    options.camera.reopenInterval = secondsToMs(reopenInterval);
    if (!collectCameras(cameras, sections, options)) return USAGE_EXIT;
    options.server.idleTimeout = secondsToMs(idleTimeout);
    frontEnds.requestTimeout = secondsToMs(requestTimeout);
    options.server.outputLimit = outputLimit;
    options.server.maxConnections = maxConnections;
    options.server.maxPerAddress = maxPerAddress;
    // The reference keepAlive points into options.server, so these two lines complete the settings
    // whose count the parse has already written there.
    keepAlive.idle = std::chrono::seconds(keepAliveIdle);
    keepAlive.interval = std::chrono::seconds(keepAliveInterval);
    return -1;
}

}  // namespace vzcamd
