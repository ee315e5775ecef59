/*
 * Finds out what is attached to a serial port, a host or a video device by trying known ways to
 * talk to it. kindOf sorts the port; serialCandidates and hostCandidates build an ordered list of
 * attempts, and probePort runs them one after another until the time is up or, on a serial line, a
 * head answers. The serial and VISCA attempts pass their setting in an environment variable of the
 * process, so they must not run at the same time. A video device is left to probeVideoDevice.
 * runProbe prints the resulting JSON object as it is or through humanProbe.
 */
#include "vzcam/port_probe.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "include/vzcam.h"
#include "vzcam/network_exchange.h"
#include "vzcam/output_format.h"
#include "vzcam/text_escaping.h"

namespace vzcam_cli {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The COM name through which a candidate setting is opened; its variable
// takes each setting in turn, ahead of any ports file.
constexpr const char* probeCom = "COM1";
// Belongs to probeCom: if one changes alone, the setting goes to one COM name and the open to
// another.
constexpr const char* probeComVariable = "VZCAM_COM1";
// How long a camera server may stay silent before its candidate is given up.
constexpr const char* remoteTimeoutMs = "1500";
// Caps for a single attempt; the probe's own deadline applies as well, whichever is earlier.
constexpr auto onvifTimeout = std::chrono::seconds(2);
constexpr auto connectTimeout = std::chrono::milliseconds(1500);

constexpr uint16_t vzcamdPort = 5100;
constexpr uint16_t onvifPort = 80;
constexpr uint16_t viscaTcpPort = 5678;
constexpr uint16_t viscaIpPort = 52381;
// A serial port gets 1 line setting, 2 VISCA speeds and 3 x 4 Pelco-D pairs of speed and address,
// 15 candidates in all; each value added here lengthens the probe.
constexpr int viscaBauds[] = {9600, 38400};
constexpr int pelcoBauds[] = {2400, 4800, 9600};
constexpr int pelcoAddresses[] = {1, 2, 3, 4};

struct Outcome {
    bool answered = false;
    std::string detail;
};

struct Candidate {
    std::string dialect;
    std::string setting;  // what vzcam is given to reach it
    // Nothing is opened until this is called, so building the list costs little time and later
    // candidates can be listed without being tried.
    std::function<Outcome()> attempt;
};

std::string errorText(int16_t code) {
    std::string text = VzErrorName(code);
    const char* detail = VzLastErrorDetail();
    if (detail != nullptr && *detail != '\0') text += std::string(": ") + detail;
    return text;
}

// Opens cameraName (a COM name with portSetting in its variable, or a
// server) and reads the position once: a head answers when the open
// succeeds and the position is the head's own report, not the driver's
// estimate of a receiver that sends nothing back.
Outcome openThroughLibrary(const std::string& cameraName, const std::string& portSetting) {
    // An empty setting means a server, which is opened by its own name and leaves the variable
    // alone. The final 1 overwrites the setting of the candidate before; without it each attempt
    // would test the first one again.
    if (!portSetting.empty()) setenv(probeComVariable, portSetting.c_str(), 1);
    int16_t handle = -1;
    const int16_t opened = VZOPEN(cameraName.c_str(), "vzcam probe", 0, &handle);
    if (opened != VZERR_OK) return {false, errorText(opened)};
    CameraPosition position{};
    const int16_t read = VZGETCAMERAPOS(handle, &position);
    // Read after the position query, which brings the bits up to date, and before the close, after
    // which the handle no longer stands for the camera.
    const uint16_t state = VzHandleState(handle);
    VZCLOSE(handle);
    // Comes before the other tests because a receiver that sends nothing back can still open and
    // have a position, the driver's estimate.
    if ((state & VZSTATE_POSITION_ESTIMATED) != 0) {
        return {false, "opened, but the head sent nothing back"};
    }
    if ((state & VZSTATE_REMOTE) != 0) {
        // The question is whether the port is answered, so a server counts even when its camera is
        // missing or silent.
        if ((state & VZSTATE_NO_CAMERA) != 0) return {true, "a camera server without a camera"};
        if ((state & VZSTATE_CAMERA_SILENT) != 0) {
            return {true, "a camera server whose camera is silent"};
        }
        return {true, "a camera server"};
    }
    if (read != VZERR_OK) return {true, "opened; the position read gave " + errorText(read)};
    return {true, "pan " + std::to_string(position.pan) + ", tilt " +
                      std::to_string(position.tilt) + ", zoom " + std::to_string(position.zoom)};
}

const char* onvifClockRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<s:Body><GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>"
    "</s:Body></s:Envelope>";

Outcome askOnvifClock(const std::string& host, uint16_t port, Clock::time_point deadline) {
    // The earlier limit wins: with 0.5 s of the probe left, the request gets 0.5 s, not 2.
    const auto reply =
        httpPost(host, port, "/onvif/device_service", "application/soap+xml; charset=utf-8",
                 onvifClockRequest, std::min(deadline, Clock::now() + onvifTimeout));
    if (!reply) return {false, "no HTTP answer"};
    // The name of the response decides, not the status code; it is found whatever XML prefix
    // stands before it.
    if (reply->body.find("GetSystemDateAndTimeResponse") != std::string::npos) {
        return {true, "an ONVIF device service (HTTP " + std::to_string(reply->status) + ")"};
    }
    return {false, "HTTP " + std::to_string(reply->status) + ", but no ONVIF answer"};
}

enum class PortKind { Serial, Host, Video };

const char* kindName(PortKind kind) {
    switch (kind) {
        case PortKind::Serial:
            return "serial";
        case PortKind::Host:
            return "host";
        case PortKind::Video:
            return "video";
    }
    return "serial";
}

constexpr unsigned v4l2Major = 81;

// A name that is no existing file and has no slash is a host. A missing path with a slash goes on
// as a device, which lets probePort report a missing serial port as such instead of looking it up
// on the network.
PortKind kindOf(const std::string& port) {
    struct stat info {};
    const bool exists = ::stat(port.c_str(), &info) == 0;
    if (!exists && port.find('/') == std::string::npos) return PortKind::Host;
    if (looksLikeVideoDevice(port)) return PortKind::Video;
    // Catches a V4L2 node under another name. stat follows symbolic links, so a link to one is
    // recognised too.
    if (exists && S_ISCHR(info.st_mode) && major(info.st_rdev) == v4l2Major) {
        return PortKind::Video;
    }
    return PortKind::Serial;
}

std::vector<Candidate> serialCandidates(const std::string& path) {
    std::vector<Candidate> candidates;
    auto add = [&](const std::string& dialect, const std::string& setting) {
        // setting is captured by value: the attempt runs after this function has returned.
        candidates.push_back(
            {dialect, setting, [setting] { return openThroughLibrary(probeCom, setting); }});
    };
    // The order counts, since probePort stops at the first answer on a serial line.
    add("line", "line:" + path);
    for (int baud : viscaBauds) add("visca", "visca:" + path + ",baud=" + std::to_string(baud));
    for (int baud : pelcoBauds) {
        for (int address : pelcoAddresses) {
            add("pelco-d", "pelco-d:" + path + ",baud=" + std::to_string(baud) +
                               ",address=" + std::to_string(address));
        }
    }
    return candidates;
}

std::vector<Candidate> hostCandidates(const HostPort& target, Clock::time_point deadline) {
    const bool v6 = target.host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + target.host + "]" : target.host;
    // A port given with the host replaces the default of every candidate: cam:8080 is tried at
    // 8080 four times, plain cam at 5100, 80, 5678 and 52381.
    auto at = [&](uint16_t fallback) { return std::to_string(target.port.value_or(fallback)); };
    std::vector<Candidate> candidates;
    const std::string server = host + ":" + at(vzcamdPort);
    // tcpConnects gets the host without brackets and the port as a number, while the library gets
    // both in the one text of server.
    const uint16_t serverPort = target.port.value_or(vzcamdPort);
    candidates.push_back({"vzcamd", server, [server, hostName = target.host, serverPort, deadline] {
                              // The library's connect waits as long as the system's does (minutes
                              // for a host that drops the handshake): a connection made first
                              // within a bound leaves it only a reachable server to open.
                              std::string why;
                              if (!tcpConnects(hostName, serverPort,
                                               std::min(deadline, Clock::now() + connectTimeout),
                                               why)) {
                                  return Outcome{false, why};
                              }
                              return openThroughLibrary(server, "");
                          }});
    const uint16_t onvif = target.port.value_or(onvifPort);
    candidates.push_back({"onvif", "http://" + host + ":" + at(onvifPort) + "/onvif/device_service",
                          [hostName = target.host, onvif, deadline] {
                              return askOnvifClock(hostName, onvif, deadline);
                          }});
    const std::string tcp = "visca-tcp:" + target.host + ":" + at(viscaTcpPort);
    candidates.push_back({"visca-tcp", tcp, [tcp] { return openThroughLibrary(probeCom, tcp); }});
    const std::string udp = "visca-ip:" + target.host + ":" + at(viscaIpPort);
    candidates.push_back({"visca-ip", udp, [udp] { return openThroughLibrary(probeCom, udp); }});
    return candidates;
}

json useOf(const json& answered) {
    const std::string dialect = answered.at("dialect");
    const std::string setting = answered.at("setting");
    if (dialect == "vzcamd") {
        return {{"setting", setting}, {"how", "vzcam --camera " + setting + " status"}};
    }
    if (dialect == "onvif") {
        return {{"setting", setting},
                {"how", "an ONVIF client at " + setting + " (vzcam itself does not speak ONVIF)"}};
    }
    return {{"setting", setting},
            {"how", "VZCAM_COM1='" + setting + "' vzcam --camera COM1 status"}};
}

json adviceFor(PortKind kind, const std::string& port) {
    json advice = json::array();
    if (kind == PortKind::Serial) {
        advice.push_back("no answer: may be a write-only Pelco-D receiver; try pelco-d:" + port +
                         ",baud=2400,address=1,write-only (or the receiver's own speed, 4800 or "
                         "9600, and address)");
        advice.push_back(
            "a head that answers may be set to another speed or be off: try visca:" + port +
            ",baud=38400 or line:" + port + " after checking its power and cable");
    } else if (kind == PortKind::Host) {
        advice.push_back("nothing answered at " + port +
                         ": check the address and that the camera is on this network; the ports "
                         "tried by default are vzcamd 5100, ONVIF 80, VISCA over TCP 5678 and "
                         "VISCA over IP 52381 (give HOST:PORT for another)");
    }
    return advice;
}

}  // namespace

json probePort(const ProbeRequest& request, const ProbeProgress& progress) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(request.seconds * 1000));
    const PortKind kind = kindOf(request.port);
    json result{{"command", "probe"}, {"port", request.port}, {"kind", kindName(kind)}};
    std::vector<Candidate> candidates;
    // A serial line has one head: the first dialect it answers is its own,
    // and the rest would only send it bytes it does not understand.
    bool firstAnswerEnds = false;
    if (kind == PortKind::Serial) {
        struct stat info {};
        if (::stat(request.port.c_str(), &info) != 0) {
            result["error"] = std::string("no such device: ") + std::strerror(errno);
        } else {
            candidates = serialCandidates(request.port);
            firstAnswerEnds = true;
        }
    } else if (kind == PortKind::Host) {
        const auto target = parseHostPort(request.port);
        if (!target) {
            result["error"] = "not a host, HOST:PORT or device path";
        } else {
            candidates = hostCandidates(*target, deadline);
        }
    } else {
        // Returns before the loop, so probeVideoDevice has to supply tried, answered and use
        // itself, and advice when use is null: humanProbe reads them with at(), which throws on a
        // missing member.
        result.update(probeVideoDevice(request.port, request.video));
        return result;
    }
    // The probe's handles take neither pictures nor long waits.
    setenv("VZCAM_VIDEO", "none", 1);
    // Like the variable above, it has to be set before the first attempt and stays set for the
    // rest of the process.
    setenv("VZCAM_REMOTE_TIMEOUT_MS", remoteTimeoutMs, 1);
    json tried = json::array();
    json answered = json::array();
    for (const Candidate& candidate : candidates) {
        json entry{{"dialect", candidate.dialect}, {"setting", candidate.setting}};
        // Checked between attempts only; one that has begun is not cut short here. Candidates left
        // over are still listed, without seconds, so the result shows what was not covered.
        if (Clock::now() >= deadline || (firstAnswerEnds && !answered.empty())) {
            entry["result"] = "not tried";
            entry["detail"] = answered.empty() ? "the probe's time ran out" : "a head answered";
            tried.push_back(entry);
            continue;
        }
        if (progress) progress(candidate.setting);
        const auto started = Clock::now();
        const Outcome outcome = candidate.attempt();
        entry["result"] = outcome.answered ? "answered" : "no answer";
        entry["detail"] = outcome.detail;
        // Rounded to whole milliseconds, then written as seconds: 1234.6 ms gives 1.235.
        entry["seconds"] =
            std::chrono::round<std::chrono::milliseconds>(Clock::now() - started).count() / 1000.0;
        if (outcome.answered) answered.push_back(entry);
        tried.push_back(entry);
    }
    result["tried"] = tried;
    result["answered"] = !answered.empty();
    // On a host several candidates can answer; the first in list order is proposed, so vzcamd goes
    // ahead of ONVIF and VISCA.
    result["use"] = answered.empty() ? json(nullptr) : useOf(answered.front());
    // An error left the candidate list empty; its text becomes the advice in place of the general
    // hints.
    if (result.contains("error")) {
        result["advice"] =
            json::array({request.port + ": " + result.at("error").get<std::string>() +
                         "; vzcam list shows the serial ports and V4L2 devices there are"});
    } else {
        result["advice"] = answered.empty() ? adviceFor(kind, request.port) : json::array();
    }
    return result;
}

namespace {

std::string humanProbe(const json& result) {
    std::ostringstream out;
    out << "Probe of " << printableText(result.at("port").get<std::string>()) << " ("
        << result.at("kind").get<std::string>() << "):\n";
    if (result.contains("error")) {
        out << "\t" << result.at("error").get<std::string>() << "\n";
    }
    // What was left once a head answered says nothing about the port.
    auto shown = [answered = result.at("answered").get<bool>()](const json& entry) {
        return !answered || entry.at("result") != "not tried";
    };
    // Measured first, printed after: with a longest setting of 30, one of 22 gets 30 - 22 + 2 = 10
    // spaces. Both loops must skip the same entries and use the same printableText, or the
    // unsigned subtraction could wrap.
    size_t width = 0;
    for (const json& entry : result.at("tried")) {
        if (!shown(entry)) continue;
        width = std::max(width, printableText(entry.at("setting").get<std::string>()).size());
    }
    for (const json& entry : result.at("tried")) {
        if (!shown(entry)) continue;
        const std::string setting = printableText(entry.at("setting").get<std::string>());
        out << "\t" << setting << std::string(width - setting.size() + 2, ' ')
            << entry.at("result").get<std::string>();
        const std::string detail = entry.value("detail", "");
        if (!detail.empty()) out << " (" << printableText(detail) << ")";
        out << "\n";
    }
    if (!result.at("use").is_null()) {
        const json& use = result.at("use");
        out << "Answered: " << printableText(use.at("setting").get<std::string>()) << "\n"
            << "Use: " << printableText(use.at("how").get<std::string>()) << "\n";
    } else {
        out << "Nothing answered.\n";
        for (const json& line : result.at("advice")) {
            out << printableText(line.get<std::string>()) << "\n";
        }
    }
    return out.str();
}

}  // namespace

int runProbe(const ProbeRequest& request, bool json) {
    const bool onTerminal = ::isatty(STDERR_FILENO) == 1;
    // Progress goes to standard error, and only when that is a terminal, so it mixes neither into
    // the result nor into a log.
    const nlohmann::json result = probePort(request, [onTerminal](const std::string& setting) {
        if (!onTerminal) return;
        std::fprintf(stderr, "probing %s ...\n", printableText(setting).c_str());
        std::fflush(stderr);
    });
    if (json) {
        printResult(result, true);
    } else {
        // formatHuman has no case for probe and would print JSON, so the text is made and written
        // here.
        const std::string text = humanProbe(result);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    // 0 when something answered, 1 otherwise, a port that could not be probed included.
    return result.at("answered").get<bool>() ? 0 : 1;
}

}  // namespace vzcam_cli
