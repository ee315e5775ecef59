/*
 * Gathers what a user can name as a camera or video source into one JSON object and prints it as
 * JSON or as text. listDevices fills the sections from /dev, the environment and the video device
 * query; humanList reads the same keys back, so a key renamed in one must be renamed in the other.
 * Network discovery is a separate run with its own result, and the only one of the two that can
 * return a failing exit code.
 */
#include "vzcam/device_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "vzcam/output_format.h"
#include "vzcam/text_escaping.h"
#include "vzcam/video_controls.h"
#include "vzcam/ws_discovery.h"

// POSIX leaves the declaration of environ to the program. It is an array of "NAME=VALUE" strings
// ended by a null pointer, which comSettings walks.
extern char** environ;

namespace vzcam_cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Where the V4L2 nodes and their persistent names are read.
constexpr const char* videoRoot = "/dev";

// The serial devices a camera may hang on, by name in /dev.
constexpr const char* serialPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
constexpr const char* serialLinkDirectory = "/dev/serial/by-id";

// Entries of directory whose names start with prefix and go on with digits
// only, in the order of their numbers.
std::vector<std::string> numberedEntries(const char* directory, const std::string& prefix) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code error;
    // With the error code passed in, a directory that cannot be opened gives an empty loop instead
    // of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        // A name that is the bare prefix is dropped here, since all_of below would accept its
        // empty digits.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
        const std::string digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
        found.emplace_back(std::strtol(digits.c_str(), nullptr, 10), entry.path().string());
    }
    // Pairs sort by number first, so video2 comes before video10, which plain text order would
    // reverse; equal numbers fall back to the path.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

// COMn reaches /dev/ttyS(n-1) unless VZCAM_COMn names another device.
std::string defaultComName(const std::string& path) {
    const std::string prefix = "/dev/ttyS";
    if (path.compare(0, prefix.size(), prefix) != 0) return "";
    // "/dev/ttyS0" gives COM1. With VZCAM_COM1 set to a device, the name belongs to that device
    // and this port gets none; an empty value counts as not set, as it does in comSettingOf.
    const long number = std::strtol(path.c_str() + prefix.size(), nullptr, 10);
    const std::string name = "COM" + std::to_string(number + 1);
    const char* overridden = std::getenv(("VZCAM_" + name).c_str());
    return overridden && *overridden ? "" : name;
}

json serialPorts() {
    json ports = json::array();
    for (const char* prefix : serialPrefixes) {
        for (const std::string& path : numberedEntries("/dev", prefix)) {
            json port{{"path", path}};
            if (const std::string com = defaultComName(path); !com.empty()) port["com"] = com;
            ports.push_back(port);
        }
    }
    std::error_code error;
    std::vector<std::string> links;
    // The links are listed after the nodes, so one device may appear twice, once under each name.
    for (const fs::directory_entry& entry : fs::directory_iterator(serialLinkDirectory, error)) {
        links.push_back(entry.path().string());
    }
    std::sort(links.begin(), links.end());
    for (const std::string& link : links) {
        std::error_code ignored;
        // If resolving reports an error, the target is an empty path and the link is still listed.
        const fs::path target = fs::weakly_canonical(link, ignored);
        ports.push_back({{"path", link}, {"link_to", target.string()}});
    }
    return ports;
}

// number serves for sorting alone; digits keep the spelling, so VZCAM_COM03 is reported under that
// name and not as VZCAM_COM3.
struct ComSetting {
    long number;
    std::string digits;  // as written in the variable's name
    std::string device;
};

// "VZCAM_COMn=VALUE" as n and VALUE; nothing for any other entry.
std::optional<ComSetting> comSettingOf(const char* entry) {
    constexpr const char* prefix = "VZCAM_COM";
    const size_t prefixLength = std::strlen(prefix);
    if (std::strncmp(entry, prefix, prefixLength) != 0) return std::nullopt;
    const char* digits = entry + prefixLength;
    const char* end = digits;
    while (std::isdigit(static_cast<unsigned char>(*end))) ++end;
    // In "VZCAM_COM3=/dev/ttyUSB0" end stops on the "=" after the 3, giving 3 and "/dev/ttyUSB0".
    // A name with no digits, one that goes on after them, such as VZCAM_COM3X, and an empty value
    // are refused. The order of the tests matters: end[1] is read only once *end is known to be
    // "=" and not the terminator.
    if (end == digits || *end != '=' || end[1] == '\0') return std::nullopt;
    return ComSetting{std::strtol(digits, nullptr, 10), std::string(digits, end),
                      std::string(end + 1)};
}

// VZCAM_COMn settings, in the order of n.
json comSettings() {
    std::vector<ComSetting> found;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (auto setting = comSettingOf(*entry)) found.push_back(std::move(*setting));
    }
    std::sort(found.begin(), found.end(),
              [](const ComSetting& a, const ComSetting& b) { return a.number < b.number; });
    json settings = json::array();
    for (const ComSetting& setting : found) {
        settings.push_back({{"com", "COM" + setting.digits},
                            {"variable", "VZCAM_COM" + setting.digits},
                            {"device", setting.device}});
    }
    return settings;
}

// What the capture device will use, as the library reads VZCAM_VIDEO.
json videoSetting() {
    const char* value = std::getenv("VZCAM_VIDEO");
    const std::string text = value ? value : "";
    std::string source;
    if (text.empty() || text == "sim") {
        source = "the synthetic scene";
    } else if (text.rfind("gst:", 0) == 0) {
        source = "a GStreamer source";
    } else if (text == "none") {
        source = "no capture device";
    } else {
        source = "nothing: the capture device will not open";
    }
    // Unset and empty lead to the same source, but value still tells them apart: null for unset,
    // an empty string for empty.
    return {{"variable", "VZCAM_VIDEO"},
            {"value", value ? json(text) : json(nullptr)},
            {"source", source}};
}

json videoSources() {
    json devices = json::array();
    for (const std::string& path : numberedEntries("/dev", "video")) {
        // The value starts with "gst:", so videoSetting would report it as a GStreamer source. The
        // single quotes keep a shell from splitting it at the space.
        devices.push_back(
            {{"path", path}, {"use", "VZCAM_VIDEO='gst:v4l2src device=" + path + "'"}});
    }
    return devices;
}

std::string humanList(const json& list) {
    std::ostringstream out;
    out << "Serial ports (--camera COMn; COMn is /dev/ttyS(n-1) unless VZCAM_COMn says):\n";
    const json& ports = list.at("serial_ports");
    // Both lists must be empty for this line, because the settings are printed under the same
    // heading.
    if (ports.empty() && list.at("com_settings").empty()) out << "\t(none found)\n";
    for (const json& port : ports) {
        out << "\t" << printableText(port.at("path").get<std::string>());
        if (port.contains("com")) out << " (" << port.at("com").get<std::string>() << ")";
        if (port.contains("link_to")) {
            out << " -> " << printableText(port.at("link_to").get<std::string>());
        }
        out << "\n";
    }
    for (const json& setting : list.at("com_settings")) {
        out << "\t" << setting.at("com").get<std::string>() << ": "
            << printableText(setting.at("device").get<std::string>()) << " ("
            << setting.at("variable").get<std::string>() << ")\n";
    }
    out << "\n" << humanVideoDevices(list.at("video_devices"));
    out << "\nVideo sources:\n";
    for (const json& device : list.at("video_sources")) {
        out << "\t" << printableText(device.at("path").get<std::string>()) << " (use "
            << printableText(device.at("use").get<std::string>()) << ")\n";
    }
    const json& setting = list.at("video_setting");
    out << "\tVZCAM_VIDEO "
        << (setting.at("value").is_null()
                ? std::string("not set")
                : "'" + printableText(setting.at("value").get<std::string>()) + "'")
        << ": " << setting.at("source").get<std::string>() << "\n";
    out << "\nSimulated camera:\n";
    const json& simulated = list.at("simulated_camera");
    out << "\t" << simulated.at("camera").get<std::string>() << " ("
        << simulated.at("description").get<std::string>() << ")\n";
    return out.str();
}

}  // namespace

nlohmann::json listDevices() {
    return {
        {"command", "list"},
        {"serial_ports", serialPorts()},
        {"com_settings", comSettings()},
        {"video_devices", listVideoDevices(videoRoot, systemVideoCalls())},
        {"video_sources", videoSources()},
        {"video_setting", videoSetting()},
        {"simulated_camera",
         {{"camera", "sim"},
          {"description", "--camera sim: the simulated camera and synthetic scene inside vzcam"}}}};
}

// Returns 0 even when no device was found: an empty list is a valid answer.
int runDeviceList(bool json) {
    const nlohmann::json list = listDevices();
    if (json) {
        printResult(list, true);
    } else {
        const std::string text = humanList(list);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    return 0;
}

int runDiscovery(double seconds, bool json) {
    const nlohmann::json result = discoverDevices(seconds);
    if (json) {
        printResult(result, true);
    } else {
        const std::string text = humanDiscovery(result);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    // The result has been printed either way; an "error" key in it decides only the exit code.
    return result.contains("error") ? 1 : 0;
}

}  // namespace vzcam_cli
