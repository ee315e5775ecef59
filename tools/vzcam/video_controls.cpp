/*
 * Finds V4L2 device nodes, asks each one which steering controls it has and reports the answers as
 * JSON or as text. describeVideoDevice does all the talking to a device; the listing and the probe
 * build on the object it returns. Its "use" member is there in every case and is null when the
 * device gave an error or has no such control, and an object with "error" carries no card or
 * controls. humanVideoDevices formats the listing without touching a device.
 */
#include "vzcam/video_controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "vzcam/text_escaping.h"

namespace vzcam_cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The id is what the driver is asked for; the name is what the reports show, in place of the
// driver's own wording.
struct PtzControl {
    uint32_t id;
    const char* name;
};

// What a camera head may be steered by; the picture's own controls
// (brightness, white balance...) are left to v4l2-ctl.
constexpr PtzControl ptzControls[] = {
    {V4L2_CID_PAN_ABSOLUTE, "pan_absolute"},
    {V4L2_CID_TILT_ABSOLUTE, "tilt_absolute"},
    {V4L2_CID_PAN_RELATIVE, "pan_relative"},
    {V4L2_CID_TILT_RELATIVE, "tilt_relative"},
    {V4L2_CID_PAN_SPEED, "pan_speed"},
    {V4L2_CID_TILT_SPEED, "tilt_speed"},
    {V4L2_CID_PAN_RESET, "pan_reset"},
    {V4L2_CID_TILT_RESET, "tilt_reset"},
    {V4L2_CID_ZOOM_ABSOLUTE, "zoom_absolute"},
    {V4L2_CID_ZOOM_RELATIVE, "zoom_relative"},
    {V4L2_CID_ZOOM_CONTINUOUS, "zoom_continuous"},
    {V4L2_CID_FOCUS_ABSOLUTE, "focus_absolute"},
    {V4L2_CID_FOCUS_RELATIVE, "focus_relative"},
    {V4L2_CID_FOCUS_AUTO, "focus_auto"},
    {V4L2_CID_IRIS_ABSOLUTE, "iris_absolute"},
    {V4L2_CID_IRIS_RELATIVE, "iris_relative"},
};

// Types without a case here, such as strings and 64-bit integers, are reported as "other".
const char* typeName(uint32_t type) {
    switch (type) {
        case V4L2_CTRL_TYPE_INTEGER:
            return "int";
        case V4L2_CTRL_TYPE_BOOLEAN:
            return "bool";
        case V4L2_CTRL_TYPE_MENU:
            return "menu";
        case V4L2_CTRL_TYPE_BUTTON:
            return "button";
        default:
            return "other";
    }
}

std::string fixedText(const uint8_t* bytes, size_t size) {
    // If there is no zero byte, find returns the end of the array and the whole field is taken, so
    // the text need not be terminated.
    const auto end = std::find(bytes, bytes + size, uint8_t{0});
    return std::string(bytes, end);
}

// Entries of directory named prefix followed by digits, in the order of
// their numbers.
std::vector<std::string> numberedNodes(const fs::path& directory, const std::string& prefix) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code error;
    // With an error code, a directory that cannot be opened gives an empty walk and not an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        // A name equal to the prefix is refused too, so digits is never empty below: all_of would
        // accept an empty text and stol would throw on it.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
        found.emplace_back(std::stol(digits), entry.path().string());
    }
    // The number comes first in the pair, so video2 sorts before video10; as text it would be the
    // other way round.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

// The links under root/v4l/by-id and root/v4l/by-path, by the node each
// leads to.
std::vector<std::pair<std::string, std::string>> persistentNames(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> names;
    // Either folder may be absent; its walk is then empty and the other is still read.
    for (const char* folder : {"v4l/by-id", "v4l/by-path"}) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(root / folder, error)) {
            std::error_code ignored;
            // Follows the link to the node itself, in the form that listVideoDevices compares
            // with.
            const fs::path target = fs::weakly_canonical(entry.path(), ignored);
            names.emplace_back(entry.path().string(), target.string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

VideoCalls systemVideoCalls() {
    // The lambdas give fixed signatures to open and ioctl, which are variadic and so do not fit
    // the pointers in VideoCalls. They capture nothing, as the conversion to a plain function
    // pointer requires.
    return {[](const char* path, int flags) { return ::open(path, flags); },
            [](int fd, unsigned long request, void* argument) {
                return ::ioctl(fd, request, argument);
            },
            [](int fd) { return ::close(fd); }};
}

bool looksLikeVideoDevice(const std::string& path) {
    // Judges the text of the path alone; nothing is opened or looked up.
    if (path.find("/v4l/") != std::string::npos) return true;
    const std::string name = fs::path(path).filename().string();
    // At least one digit must follow: video0 passes, while video and video0a do not.
    return name.size() > 5 && name.compare(0, 5, "video") == 0 &&
           std::all_of(name.begin() + 5, name.end(), ::isdigit);
}

json describeVideoDevice(const std::string& path, const VideoCalls& calls) {
    json device{{"path", path}};
    // O_CLOEXEC keeps the descriptor from being inherited by a program this process executes.
    const int fd = calls.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        device["error"] = std::string("cannot be opened: ") + std::strerror(errno);
        device["use"] = nullptr;
        return device;
    }
    v4l2_capability capability{};
    if (calls.ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0) {
        // The reason is put into words before close, which may change errno.
        device["error"] = std::string("not a V4L2 device: ") + std::strerror(errno);
        device["use"] = nullptr;
        calls.close(fd);
        return device;
    }
    device["card"] = fixedText(capability.card, sizeof capability.card);
    device["driver"] = fixedText(capability.driver, sizeof capability.driver);
    json controls = json::array();
    for (const PtzControl& known : ptzControls) {
        // Zeroed, because V4L2 expects the reserved fields of its structures to be zero.
        v4l2_queryctrl query{};
        query.id = known.id;
        // A driver refuses an id it does not have, so a failed query means that the control is
        // absent and the device is still described.
        if (calls.ioctl(fd, VIDIOC_QUERYCTRL, &query) != 0) continue;
        if ((query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) continue;
        json control{{"name", known.name},       {"type", typeName(query.type)},
                     {"minimum", query.minimum}, {"maximum", query.maximum},
                     {"step", query.step},       {"default", query.default_value}};
        // Buttons and write-only controls have no value to read. For them, and when the read
        // fails, "value" is left out, and humanVideoDevices then prints no current value.
        if (query.type != V4L2_CTRL_TYPE_BUTTON && (query.flags & V4L2_CTRL_FLAG_WRITE_ONLY) == 0) {
            v4l2_control value{};
            value.id = known.id;
            if (calls.ioctl(fd, VIDIOC_G_CTRL, &value) == 0) control["value"] = value.value;
        }
        if ((query.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0) control["read_only"] = true;
        controls.push_back(control);
    }
    calls.close(fd);
    device["ptz_controls"] = controls;
    // For /dev/video0 with at least one control this is "uvc:/dev/video0".
    device["use"] = controls.empty() ? json(nullptr) : json("uvc:" + path);
    return device;
}

json probeVideoDevice(const std::string& path, const VideoCalls& calls) {
    const json device = describeVideoDevice(path, calls);
    // Answering means having a control to steer by: a device that opens but offers none counts as
    // "no answer" and gets advice about its pictures.
    const bool answered = !device.at("use").is_null();
    json entry{{"dialect", "uvc"}, {"setting", "uvc:" + path}};
    json advice = json::array();
    json result;
    // This case comes first because an object with an error has no "card" or "ptz_controls", and
    // at() would throw on them. The result then has no "ptz_controls" either.
    if (device.contains("error")) {
        entry["result"] = "no answer";
        entry["detail"] = device.at("error");
        advice.push_back(path + " " + device.at("error").get<std::string>() +
                         "; vzcam list shows the V4L2 devices there are");
    } else {
        std::string names;
        for (const json& control : device.at("ptz_controls")) {
            // The first name goes in without a separator, giving "pan_absolute, tilt_absolute".
            names += (names.empty() ? "" : ", ") + control.at("name").get<std::string>();
        }
        entry["result"] = answered ? "answered" : "no answer";
        entry["detail"] = device.at("card").get<std::string>() + ": " +
                          (answered ? names : std::string("no PTZ controls"));
        if (!answered) {
            advice.push_back(
                path +
                " has no PTZ controls: it gives pictures only, VZCAM_VIDEO='gst:v4l2src "
                "device=" +
                path + "'");
        }
        result["ptz_controls"] = device.at("ptz_controls");
    }
    // A list although a single setting was tried, so the entry is wrapped explicitly.
    result["tried"] = json::array({entry});
    result["answered"] = answered;
    result["use"] = answered
                        ? json{{"setting", "uvc:" + path},
                               {"how", "VZCAM_COM1='uvc:" + path + "' vzcam --camera COM1 status"}}
                        : json(nullptr);
    result["advice"] = advice;
    return result;
}

json listVideoDevices(const std::string& root, const VideoCalls& calls) {
    // Read once before the loop, since the same links serve every node.
    const auto names = persistentNames(root);
    json devices = json::array();
    for (const std::string& node : numberedNodes(root, "video")) {
        json device = describeVideoDevice(node, calls);
        json aliases = json::array();
        std::error_code ignored;
        // Both sides of the comparison are resolved, so that they agree even when root itself is
        // reached through a link.
        const std::string canonical = fs::weakly_canonical(node, ignored).string();
        for (const auto& [name, target] : names) {
            if (target == canonical) aliases.push_back(name);
        }
        // Set even when empty, and also for a device that could not be opened.
        device["names"] = aliases;
        devices.push_back(device);
    }
    return devices;
}

std::string humanVideoDevices(const json& devices) {
    std::ostringstream out;
    out << "V4L2 devices (--camera COMn with VZCAM_COMn=uvc:PATH for their PTZ controls):\n";
    if (devices.empty()) out << "\t(none found)\n";
    for (const json& device : devices) {
        // Paths, aliases and the card text come from the system or the device and are escaped;
        // control names and types come from the fixed texts above and are printed as they are.
        out << "\t" << printableText(device.at("path").get<std::string>());
        if (device.contains("card"))
            out << ": " << printableText(device.at("card").get<std::string>());
        out << "\n";
        // The default lets an object straight from describeVideoDevice, which has no "names", be
        // printed as well.
        for (const json& name : device.value("names", json::array())) {
            out << "\t\talso " << printableText(name.get<std::string>()) << "\n";
        }
        if (device.contains("error")) {
            out << "\t\t" << device.at("error").get<std::string>() << "\n";
            // The rest of the loop reads members that an object with an error does not have.
            continue;
        }
        const json& controls = device.at("ptz_controls");
        if (controls.empty()) out << "\t\tno PTZ controls\n";
        for (const json& control : controls) {
            out << "\t\t" << control.at("name").get<std::string>() << " ("
                << control.at("type").get<std::string>() << ") "
                << control.at("minimum").get<int64_t>() << ".."
                << control.at("maximum").get<int64_t>() << " step "
                << control.at("step").get<int64_t>();
            if (control.contains("value")) out << ", now " << control.at("value").get<int64_t>();
            out << "\n";
        }
        if (!device.at("use").is_null()) {
            out << "\t\tuse " << printableText(device.at("use").get<std::string>()) << "\n";
        }
    }
    return out.str();
}

}  // namespace vzcam_cli
