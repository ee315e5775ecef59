/*
 * Turns the process-wide counters into the text that a Prometheus scraper reads. Other threads
 * bump the atomics of the one registry while metricsText reads them one by one, appending each
 * family in a fixed order to a single string. Nothing is locked or reset, so counts within one
 * answer may lie a moment apart.
 */
#include "vzcamd/metrics.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace vzcamd {

// The static is built on the first call, once even if several threads arrive together, so no
// start-up order has to be kept.
Metrics& metrics() {
    static Metrics registry;
    return registry;
}

namespace {

struct Sample {
    // Must not be null, since family looks at its first character; it goes out as given, so any
    // escaping is the caller's.
    const char* labels;  // "" or `name="value"`
    std::string value;
};

template <typename T>
std::string number(const std::atomic<T>& value) {
    return std::to_string(value.load(std::memory_order_relaxed));
}

// HELP and TYPE stand once per name, directly before all samples of that name. A sample comes out
// as vzcamd_clients{front_end="http"} 3, or without braces when its labels are empty.
void family(std::string& out, const char* name, const char* type, const char* help,
            std::initializer_list<Sample> samples) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
    for (const Sample& sample : samples) {
        out += name;
        if (*sample.labels) {
            out += '{';
            out += sample.labels;
            out += '}';
        }
        out += ' ';
        out += sample.value;
        out += '\n';
    }
}

}  // namespace

std::string metricsText(const Metrics& m) {
    std::string out;
    family(out, "vzcamd_clients", "gauge", "Connections held now, per front end.",
           {{"front_end=\"camera_protocol\"", number(m.protocolClients)},
            {"front_end=\"http\"", number(m.httpConnections)},
            {"front_end=\"rtsp\"", number(m.rtspClients)}});
    family(out, "vzcamd_viewers", "gauge", "Live streams watched now, per kind.",
           {{"stream=\"mjpeg\"", number(m.mjpegViewers)},
            {"stream=\"page_events\"", number(m.pageEventStreams)}});
    family(out, "vzcamd_frames_captured_total", "counter", "Frames read from the capture device.",
           {{"", number(m.framesCaptured)}});
    family(out, "vzcamd_frames_sent_total", "counter", "Frames handed to clients, per way out.",
           {{"front_end=\"camera_protocol\"", number(m.framesSentProtocol)},
            {"front_end=\"mjpeg\"", number(m.framesSentMjpeg)},
            {"front_end=\"snapshot\"", number(m.framesSentSnapshot)}});
    family(out, "vzcamd_encoded_frames_total", "counter", "Frames compressed to JPEG.",
           {{"", number(m.framesEncoded)}});
    // Counted in whole microseconds and told in seconds: 1234567 becomes 1.234567. Even the
    // largest 64-bit count needs only 21 characters, so 32 are enough.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f",
                  static_cast<double>(m.encoderMicroseconds.load(std::memory_order_relaxed)) / 1e6);
    family(out, "vzcamd_encoder_seconds_total", "counter", "Time spent compressing to JPEG.",
           {{"", seconds}});
    family(out, "vzcamd_camera_exchanges_total", "counter",
           "Calls that reached the camera head: readings, control codes, moves.",
           {{"", number(m.cameraExchanges)}});
    family(out, "vzcamd_camera_link_errors_total", "counter",
           "Camera links that broke (their device went away).", {{"", number(m.cameraLinkErrors)}});
    family(out, "vzcamd_camera_reopens_total", "counter",
           "Camera links opened again after one broke, or on SIGHUP.",
           {{"", number(m.cameraReopens)}});
    family(out, "vzcamd_moves_total", "counter", "Moves, drives and stops sent to the camera.",
           {{"", number(m.moves)}});
    family(out, "vzcamd_sign_ins_refused_total", "counter",
           "Sign-ins refused: a wrong name or password, or one made to wait after failures.",
           {{"", number(m.signInsRefused)}});
    family(out, "vzcamd_events_sent_total", "counter", "Events sent to the page's event streams.",
           {{"", number(m.eventsSent)}});
    return out;
}

}  // namespace vzcamd
