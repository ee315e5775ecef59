// The onvif dialect: an IP camera that speaks ONVIF's device, media, PTZ
// and imaging services over SOAP. The open finds the services, the profile
// with a PTZ configuration and its node's spaces; the absolute position
// spaces (narrowed by the configuration's limits) map onto the device units
// as the other dialects' head ranges do, each end on an end. Every request
// is bounded by the link's timeout; a device that does not answer in time,
// or whose connection fails, breaks the link as a head that went away does,
// and is opened again by the library. A command the device refuses with a
// fault answers "not executable", with the fault's reason as the detail; one
// the device does not offer answers CALL_LACKING, never "taken".
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "devices/dialect_driver.h"
#include "devices/dialect_link.h"
#include "devices/onvif_http.h"
#include "devices/onvif_soap.h"
#include "platform/error_detail.h"
#include "platform/library_log.h"
#include "platform/mutex.h"

namespace vz::devices {

namespace {

using onvif::Answer;
using onvif::Element;
using onvif::escaped;

// Short names for the call codes, so the commands below read as taken, lacking or without a value;
// CALL_NOT_EXECUTABLE and CALL_NO_ANSWER come out of answerOf instead.
constexpr int16_t TAKEN = CALL_TAKEN;
constexpr int16_t LACKING = CALL_LACKING;
constexpr int16_t NO_VALUE = CALL_NO_VALUE;

// Compared as exact strings with the URI a node reports; pickSpace prefers a space with this URI
// when a node lists several of one kind.
constexpr const char* GENERIC_PAN_TILT_SPACE =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
constexpr const char* GENERIC_ZOOM_SPACE =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace";

// One axis of an absolute position space: the device's values at device 0
// and at the device maximum. Absent when the device offers none, or one
// with no width.
struct Span {
    // Check this before using the bounds: a default Span has zero width, and toDevice divides by
    // the width. A present one comes from rangeOf or narrowed, which both keep low below high.
    bool present = false;
    double low = 0;
    double high = 0;
};

// What GetOptions listed for the video source. All flags stay false when there is no imaging
// service or it refuses, and the matching commands then answer LACKING without a request.
struct Imaging {
    bool focusAuto = false;
    bool focusManual = false;
    bool backlightOn = false;
    bool backlightOff = false;
    bool whiteAuto = false;
    bool whiteManual = false;
};

// AXES is the count, used to size the per-axis arrays; it must stay last and is no axis itself.
enum Axis : uint8_t { PAN, TILT, ZOOM, AXES };

// One GetStatus answer in the device's own units, not yet device units of the library. A value is
// empty when the device left out that coordinate, which is different from a coordinate of 0.
struct Reading {
    std::optional<double> value[AXES];
    bool moving[AXES] = {};
};

// Everything learnt at the open plus what the link remembers of its own moves. All of it is
// guarded by link.gate except video, which has its own mutex so that a reader need not wait for a
// running request. Where both are held, the gate is taken first and videoMutex inside it.
struct OnvifState final : DialectState {
    // The link's own copy: readPassword may replace its password without touching the caller's
    // setting.
    PortSetting setting GUARDED_BY(link.gate);
    onvif::HttpClient http GUARDED_BY(link.gate);
    // The device's clock less ours, in seconds, for the token's Created.
    std::time_t clockOffset GUARDED_BY(link.gate) = 0;
    // The three service addresses start empty at each open, because findServices fills in from
    // GetServices only those that are still empty. An empty imaging address is allowed; the other
    // two are required.
    std::string mediaUrl GUARDED_BY(link.gate);
    std::string ptzUrl GUARDED_BY(link.gate);
    std::string imagingUrl GUARDED_BY(link.gate);
    // The media profile's token, sent with the status, move, stop and home requests, and with the
    // stream and snapshot requests.
    std::string profile GUARDED_BY(link.gate);
    // Imaging requests are addressed by this video source token, not by the profile. When it is
    // empty, readImaging leaves all imaging commands lacking.
    std::string videoSource GUARDED_BY(link.gate);
    // The URIs of the chosen absolute spaces, sent back with each absolute move so that the device
    // reads the numbers in the space whose range is in spans.
    std::string panTiltSpace GUARDED_BY(link.gate);
    std::string zoomSpace GUARDED_BY(link.gate);
    // Absolute ranges already narrowed by the configuration's limits; an axis that is not present
    // takes no absolute moves and reports no position.
    Span spans[AXES] GUARDED_BY(link.gate);
    // Whether the node lists a continuous velocity space. This is independent of spans: a head may
    // be driven without offering absolute positions, or the other way round.
    bool panTiltDrive GUARDED_BY(link.gate) = false;
    bool zoomDrive GUARDED_BY(link.gate) = false;
    // The top speed in the velocity space's units, taken from its XRange maximum; 1 when the range
    // cannot be read.
    double panTiltVelocity GUARDED_BY(link.gate) = 1;
    double zoomVelocity GUARDED_BY(link.gate) = 1;
    bool homeSupported GUARDED_BY(link.gate) = false;
    Imaging imaging GUARDED_BY(link.gate);
    // In the library's speed units, and used only by the next pan or tilt drive. openLink sets
    // both back to 500.
    int16_t panSpeed GUARDED_BY(link.gate) = 500;
    int16_t tiltSpeed GUARDED_BY(link.gate) = 500;
    // An axis driven and not stopped yet.
    int driving[AXES] GUARDED_BY(link.gate) = {};
    // The last absolute target of pan and tilt, in the device's units, while
    // no stop or drive made it stale: an AbsoluteMove carries both.
    std::optional<double> target[AXES] GUARDED_BY(link.gate);
    // The values of the previous getStatus, or of the open's probe. A difference from these counts
    // as movement, which helps with devices that report no MoveStatus.
    std::optional<double> lastRead[AXES] GUARDED_BY(link.gate);
    std::string streamUri GUARDED_BY(link.gate);
    std::string snapshotUri GUARDED_BY(link.gate);
    // The stream as a capture source, read by the capture device without
    // a turn.
    mutable platform::Mutex videoMutex;
    // Holds the stream user's name and password inside its description, so it is emptied when the
    // link closes.
    CameraVideo video GUARDED_BY(videoMutex);

    // Returns a copy made under the lock, so the caller keeps a consistent description even if the
    // link closes meanwhile.
    CameraVideo cameraVideo() const override {
        platform::MutexLock lock(videoMutex);
        return video;
    }
};

// The library's upper end for each axis; the lower end is 0 for all three.
constexpr int32_t deviceMaxOf(Axis a) {
    return a == PAN ? DEVICE_PAN_MAX : a == TILT ? DEVICE_TILT_MAX : DEVICE_ZOOM_MAX;
}

double toSpace(const Span& span, int16_t device, Axis a) {
    // Out-of-range input is pinned to the nearest end. As an example, with a maximum of 1000 and a
    // span of -1 to 1, device 250 gives -1 + 250 * 2 / 1000 = -0.5, and device 1200 gives 1.
    const double d = std::clamp<double>(device, 0, deviceMaxOf(a));
    // Computing the top end by the formula could miss span.high by a rounding error and so land
    // just outside the range the device accepts.
    if (d == deviceMaxOf(a)) return span.high;  // both ends exact
    return span.low + d * (span.high - span.low) / deviceMaxOf(a);
}

int16_t toDevice(const Span& span, double value, Axis a) {
    // The inverse of toSpace, and it needs a present span, or the width is zero. With a maximum of
    // 1000 and a span of -1 to 1, the value -0.5 gives 0.5 * 1000 / 2 = 250.
    const double d = std::round((value - span.low) * deviceMaxOf(a) / (span.high - span.low));
    // The clamp comes before the cast: a head may stand outside the narrowed limits, and such a
    // value must read as an end rather than overflow int16_t.
    return static_cast<int16_t>(std::clamp<double>(d, 0, deviceMaxOf(a)));
}

// Six significant digits, with a point whatever the process's locale.
std::string number(double value) {
    char text[32];
    // The general format drops trailing zeros and rounds to the sixth significant digit: 0.5
    // becomes "0.5" and 0.123456789 becomes "0.123457". A stream or printf could write a decimal
    // comma here, which XML numbers do not allow.
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return error == std::errc{} ? std::string(text, end) : "0";
}

// What a request came to: an answer, a fault of the device (refused), or
// no answer at all (the link broke).
enum class Outcome : uint8_t { Answered, Refused, Failed };

// Starts as Failed, so a path that returns early without setting an outcome reports no answer. The
// answer is set only when the outcome is Answered.
struct Result {
    Outcome outcome = Outcome::Failed;
    std::unique_ptr<Answer> answer;
    // Gives an empty element when there is no answer, which lets callers look up fields first and
    // treat a refusal like a missing field.
    Element body() const { return answer ? answer->body() : Element{}; }
};

// "http://host:port/onvif/device_service: GetProfiles: <why>"
void noteCause(const OnvifState& s, const char* operation, const std::string& why)
    REQUIRES(s.link.gate) {
    // Each call replaces the detail with the latest cause, so a function that wants an earlier
    // message to stand must return before noting another.
    platform::setErrorDetail(s.setting.device + ": " + operation + ": " + why);
}

onvif::UsernameToken makeToken(const OnvifState& s) REQUIRES(s.link.gate) {
    onvif::UsernameToken token;
    token.user = s.setting.user;
    token.password = s.setting.password;
    // Created is written in the device's time, not ours: if the device runs 90 seconds behind,
    // clockOffset is -90 and the token is dated 90 seconds earlier than our clock. Devices
    // commonly refuse tokens dated too far from their own time.
    token.created = std::time(nullptr) + s.clockOffset;
    unsigned char nonce[16];
    // RAND_bytes returns 1 only on success. The nonce is drawn anew for each token, since a
    // receiver may reject one it has already seen.
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        for (unsigned char& b : nonce) b = static_cast<unsigned char>(std::rand());
    }
    // The length is passed explicitly because the bytes are binary and may contain a zero, which
    // would end a C string early.
    token.nonce.assign(reinterpret_cast<const char*>(nonce), sizeof nonce);
    return token;
}

// One request. signIn: the request carries a token when the link signs in
// with one (GetSystemDateAndTime goes before the device's clock is known).
Result request(OnvifState& s, const std::string& url, const char* operation,
               const std::string& body, bool signIn = true) REQUIRES(s.link.gate) {
    Result result;
    std::optional<onvif::UsernameToken> token;
    // With Digest the sign-in is left to the HTTP client and no token is sent. In the other modes
    // a token goes along whenever a user is set; openLink configures the HTTP side of the same
    // choice.
    if (signIn && !s.setting.user.empty() && s.setting.auth != OnvifAuth::Digest)
        token = makeToken(s);
    const onvif::HttpReply reply =
        s.http.post(url, onvif::envelope(body, token ? &*token : nullptr));
    if (!reply.answered) {
        // This is the only place that marks the link broken. Callers that get no more than an
        // empty optional from readStatus look at this flag to tell silence from a refusal.
        s.link.line.broken = true;
        noteCause(s, operation, reply.error);
        return result;
    }
    std::string error;
    std::unique_ptr<Answer> answer = Answer::parse(reply.body, error);
    const std::string status = "HTTP " + std::to_string(reply.status);
    if (!answer) {
        // Not SOAP at all: a device that fails this way now may not later.
        noteCause(s, operation, reply.status == 200 ? error : status + ", and " + error);
        // A 200 with an unreadable body counts as no answer, while another status is the device's
        // refusal: a 401 with an HTML page, for example, becomes Refused. Neither marks the link
        // as broken, since the connection worked.
        result.outcome = reply.status == 200 ? Outcome::Failed : Outcome::Refused;
        return result;
    }
    // Checked before the status because SOAP faults normally arrive with HTTP 400 or 500; testing
    // the status first would lose the device's own reason.
    if (const std::optional<std::string> fault = answer->fault()) {
        noteCause(s, operation, "the device refused it: " + *fault + " (" + status + ")");
        result.outcome = Outcome::Refused;
        return result;
    }
    // A well-formed envelope without a fault but with an error status is still a refusal; no
    // caller may take values from it.
    if (reply.status != 200) {
        noteCause(s, operation, "the device answered " + status);
        result.outcome = Outcome::Refused;
        return result;
    }
    result.outcome = Outcome::Answered;
    result.answer = std::move(answer);
    return result;
}

// Maps a request's outcome to the code a command returns. The open steps use the OPEN_ codes
// instead and do their own mapping.
int16_t answerOf(const Result& r) {
    switch (r.outcome) {
        case Outcome::Answered:
            return TAKEN;
        case Outcome::Refused:
            return CALL_NOT_EXECUTABLE;
        case Outcome::Failed:
            break;
    }
    return CALL_NO_ANSWER;
}

// The device's UTC clock, from GetSystemDateAndTime's answer.
std::optional<std::time_t> deviceClock(const Element& body) {
    const Element utc = body.find("UTCDateTime");
    const Element date = utc.find("Date");
    const Element time = utc.find("Time");
    // An absent or non-numeric field gives nullopt, and one such field discards the whole clock;
    // openSteps then works with an offset of 0.
    const auto part = [](const Element& e, const char* name) -> std::optional<int> {
        const Element child = e.find(name);
        const std::optional<double> v = child.number();
        if (!v) return std::nullopt;
        return static_cast<int>(*v);
    };
    const std::optional<int> year = part(date, "Year"), month = part(date, "Month"),
                             day = part(date, "Day"), hour = part(time, "Hour"),
                             minute = part(time, "Minute"), second = part(time, "Second");
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so 2024 is stored as 124 and March as 2.
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // timegm reads the fields as UTC; mktime would apply this machine's time zone and shift the
    // offset by hours.
    return timegm(&parts);
}

// XRange or YRange of a space or a limit: Min below Max, both numbers.
std::optional<Span> rangeOf(const Element& parent, const char* which) {
    // A missing parent or range ends as missing numbers below, so callers may pass an element they
    // have not checked.
    const Element range = parent.find(which);
    const std::optional<double> low = range.find("Min").number();
    const std::optional<double> high = range.find("Max").number();
    // Equal bounds such as 0 to 0 are turned down as well, because toDevice divides by the
    // difference. The negated comparison and isfinite also keep out NaN and infinities.
    if (!low || !high || !std::isfinite(*low) || !std::isfinite(*high) || !(*low < *high))
        return std::nullopt;
    return Span{true, *low, *high};
}

// The space's range, narrowed to the limits where they lie inside it.
Span narrowed(std::optional<Span> space, std::optional<Span> limit) {
    if (!space) return Span{};
    // Without a usable limit the axis keeps the whole space.
    if (!limit) return *space;
    // The overlap of the two: a space of -1 to 1 with a limit of -0.5 to 2 gives -0.5 to 1.
    const double low = std::max(space->low, limit->low);
    const double high = std::min(space->high, limit->high);
    // Limits that miss the space altogether are ignored: for -1 to 1 against 2 to 3 the overlap
    // would run from 2 to 1, so the full space is kept rather than a reversed one.
    return low < high ? Span{true, low, high} : *space;
}

// Of several spaces of one kind, the generic one, else the first.
Element pickSpace(const Element& spaces, const char* kind, const char* generic) {
    // The generic space is looked for through the whole list first, so its place among the others
    // does not matter. With nothing offered the result is an empty element, which readNode takes
    // as an axis without absolute moves.
    const std::vector<Element> offered = spaces.children(kind);
    for (const Element& e : offered) {
        if (e.find("URI").text() == generic) return e;
    }
    return offered.empty() ? Element{} : offered.front();
}

std::string serviceAddress(const Element& capabilities, const char* service) {
    // An absent service yields an empty address, which is how findServices knows what to ask
    // GetServices for.
    return capabilities.find(service).find("XAddr").text();
}

// GetCapabilities, else GetServices: the media, PTZ and imaging addresses.
int16_t findServices(OnvifState& s) REQUIRES(s.link.gate) {
    // Addresses come from the device's answer rather than being built from the setting; only the
    // device service itself is at the configured address.
    Result caps = request(s, s.setting.device, "GetCapabilities",
                          "<tds:GetCapabilities><tds:Category>All</tds:Category>"
                          "</tds:GetCapabilities>");
    // No second request is tried on a failed one; only a refusal leads on to GetServices.
    if (caps.outcome == Outcome::Failed) return OPEN_NO_ANSWER;
    if (caps.outcome == Outcome::Answered) {
        const Element c = caps.body().find("Capabilities");
        s.mediaUrl = serviceAddress(c, "Media");
        s.ptzUrl = serviceAddress(c, "PTZ");
        s.imagingUrl = serviceAddress(c, "Imaging");
    }
    // A missing imaging address alone does not cause the second request, since imaging is
    // optional.
    if (s.mediaUrl.empty() || s.ptzUrl.empty()) {
        Result services = request(s, s.setting.device, "GetServices",
                                  "<tds:GetServices><tds:IncludeCapability>false"
                                  "</tds:IncludeCapability></tds:GetServices>");
        // From here a refusal of GetServices after an answered GetCapabilities falls through to
        // the final check, which names the service that is missing.
        if (services.outcome == Outcome::Failed) return OPEN_NO_ANSWER;
        // Both refused (a sign-in the device does not take): its words stand.
        if (services.outcome == Outcome::Refused && caps.outcome == Outcome::Refused)
            return OPEN_NO_DEVICE;
        for (const Element& service : services.body().all("Service")) {
            const std::string ns = service.find("Namespace").text();
            const std::string address = service.find("XAddr").text();
            // Addresses already given by GetCapabilities are kept, and when several entries share
            // a namespace the first non-empty address wins.
            if (ns == onvif::NS_MEDIA && s.mediaUrl.empty()) s.mediaUrl = address;
            if (ns == onvif::NS_PTZ && s.ptzUrl.empty()) s.ptzUrl = address;
            if (ns == onvif::NS_IMAGING && s.imagingUrl.empty()) s.imagingUrl = address;
        }
    }
    if (s.ptzUrl.empty() || s.mediaUrl.empty()) {
        noteCause(s, "GetCapabilities",
                  s.ptzUrl.empty() ? "the device offers no PTZ service"
                                   : "the device offers no media service");
        return OPEN_NO_DEVICE;
    }
    return OPEN_OK;
}

// The profile the setting names, else the first with a PTZ configuration,
// and that configuration's limits.
int16_t findProfile(OnvifState& s, std::string& node, std::optional<Span> limits[AXES])
    REQUIRES(s.link.gate) {
    Result profiles = request(s, s.mediaUrl, "GetProfiles", "<trt:GetProfiles/>");
    // The request has already noted the cause; only the split between no answer and a refusal is
    // left to make.
    if (profiles.outcome != Outcome::Answered)
        return profiles.outcome == Outcome::Failed ? OPEN_NO_ANSWER : OPEN_NO_DEVICE;
    for (const Element& p : profiles.body().all("Profiles")) {
        const std::string token = p.attribute("token").value_or("");
        const Element ptz = p.find("PTZConfiguration");
        // The test depends on whether a profile was named. If it was, only the token decides, so
        // that a named profile without PTZ reaches the message below instead of being passed over;
        // if not, profiles without PTZ are skipped.
        if (!s.setting.profileToken.empty() ? token != s.setting.profileToken : !ptz) continue;
        if (!ptz) {
            noteCause(s, "GetProfiles", "the profile " + token + " has no PTZ configuration");
            return OPEN_NO_DEVICE;
        }
        s.profile = token;
        // Empty when the profile has no video source; the open still succeeds and only imaging is
        // lost.
        s.videoSource = p.find("VideoSourceConfiguration").find("SourceToken").text();
        // Ties the profile to its entry in GetNodes; readNode falls back to the first node if no
        // token matches.
        node = ptz.find("NodeToken").text();
        const Element panTilt = ptz.find("PanTiltLimits");
        const Element zoom = ptz.find("ZoomLimits");
        // The limits stay empty when the configuration has none or they are unreadable, and
        // narrowed then leaves the space as it is.
        if (panTilt) limits[PAN] = rangeOf(panTilt, "XRange");
        if (panTilt) limits[TILT] = rangeOf(panTilt, "YRange");
        if (zoom) limits[ZOOM] = rangeOf(zoom, "XRange");
        return OPEN_OK;
    }
    noteCause(s, "GetProfiles",
              s.setting.profileToken.empty()
                  ? std::string("no media profile has a PTZ configuration")
                  : "no media profile " + s.setting.profileToken);
    return OPEN_NO_DEVICE;
}

// The node's spaces: what positions, drives and home the link can use.
int16_t readNode(OnvifState& s, const std::string& nodeToken, std::optional<Span> limits[AXES])
    REQUIRES(s.link.gate) {
    // All nodes are fetched and searched here, so a node token that matches none still leaves a
    // node to use.
    Result nodes = request(s, s.ptzUrl, "GetNodes", "<tptz:GetNodes/>");
    if (nodes.outcome != Outcome::Answered)
        return nodes.outcome == Outcome::Failed ? OPEN_NO_ANSWER : OPEN_NO_DEVICE;
    Element node;
    for (const Element& n : nodes.body().all("PTZNode")) {
        // The first node is held as a fallback and replaced by the one whose token matches. With
        // nodes A, B, C and the token B, A is taken first, then B, and the loop ends.
        if (!node || n.attribute("token").value_or("") == nodeToken) node = n;
        if (n.attribute("token").value_or("") == nodeToken) break;
    }
    if (!node) {
        noteCause(s, "GetNodes", "the device reports no PTZ node");
        return OPEN_NO_DEVICE;
    }
    const Element spaces = node.find("SupportedPTZSpaces");
    const Element panTilt =
        pickSpace(spaces, "AbsolutePanTiltPositionSpace", GENERIC_PAN_TILT_SPACE);
    const Element zoom = pickSpace(spaces, "AbsoluteZoomPositionSpace", GENERIC_ZOOM_SPACE);
    s.panTiltSpace = panTilt.find("URI").text();
    s.zoomSpace = zoom.find("URI").text();
    // Pan is the x axis and tilt the y axis of one shared space, but each range is judged by
    // itself, so one axis may be usable while the other is not.
    s.spans[PAN] = panTilt ? narrowed(rangeOf(panTilt, "XRange"), limits[PAN]) : Span{};
    s.spans[TILT] = panTilt ? narrowed(rangeOf(panTilt, "YRange"), limits[TILT]) : Span{};
    s.spans[ZOOM] = zoom ? narrowed(rangeOf(zoom, "XRange"), limits[ZOOM]) : Span{};
    const Element panTiltVelocity = spaces.find("ContinuousPanTiltVelocitySpace");
    const Element zoomVelocity = spaces.find("ContinuousZoomVelocitySpace");
    // The presence of the velocity space is what permits drives; an unreadable range only makes
    // the speed fall back to 1.
    s.panTiltDrive = static_cast<bool>(panTiltVelocity);
    s.zoomDrive = static_cast<bool>(zoomVelocity);
    const std::optional<Span> ptv = rangeOf(panTiltVelocity, "XRange");
    const std::optional<Span> zv = rangeOf(zoomVelocity, "XRange");
    // Only the upper bound is kept. Drives in the opposite direction negate it, and pan and tilt
    // share the one number.
    s.panTiltVelocity = ptv ? ptv->high : 1;
    s.zoomVelocity = zv ? zv->high : 1;
    // Anything but the literal "true" makes home use the centre of the ranges.
    s.homeSupported = node.find("HomeSupported").text() == "true";
    for (Axis a : {PAN, TILT, ZOOM}) {
        // Warns only when the device listed the space but its range could not be used; a device
        // that offers no such space at all is an ordinary case and is not logged.
        if (!s.spans[a].present &&
            (a == ZOOM ? static_cast<bool>(zoom) : static_cast<bool>(panTilt))) {
            platform::logLine(platform::LogLevel::warn,
                              s.setting.device + ": the " +
                                  (a == PAN    ? "pan"
                                   : a == TILT ? "tilt"
                                               : "zoom") +
                                  " range of its absolute space is empty or unreadable: "
                                  "no absolute moves of that axis");
        }
    }
    return OPEN_OK;
}

bool offers(const Element& options, const char* setting, const char* list, const char* mode) {
    // Modes are listed as repeated elements, one mode in each, and the comparison is exact. A
    // missing setting gives an empty list and so false.
    for (const Element& e : options.find(setting).all(list)) {
        if (e.text() == mode) return true;
    }
    return false;
}

// What the imaging service lets the link set; nothing when it has none.
void readImaging(OnvifState& s) REQUIRES(s.link.gate) {
    // Cleared before the early returns, so that a reopened link never keeps the options of an
    // earlier open.
    s.imaging = Imaging{};
    if (s.imagingUrl.empty() || s.videoSource.empty()) return;
    Result options = request(s, s.imagingUrl, "GetOptions",
                             "<timg:GetOptions><timg:VideoSourceToken>" + escaped(s.videoSource) +
                                 "</timg:VideoSourceToken></timg:GetOptions>");
    // Neither a refusal nor silence is reported here; openSteps checks the broken flag afterwards
    // and ends the open only for a lost link.
    if (options.outcome != Outcome::Answered) return;
    const Element o = options.body().find("ImagingOptions");
    s.imaging.focusAuto = offers(o, "Focus", "AutoFocusModes", "AUTO");
    s.imaging.focusManual = offers(o, "Focus", "AutoFocusModes", "MANUAL");
    s.imaging.backlightOn = offers(o, "BacklightCompensation", "Mode", "ON");
    s.imaging.backlightOff = offers(o, "BacklightCompensation", "Mode", "OFF");
    s.imaging.whiteAuto = offers(o, "WhiteBalance", "Mode", "AUTO");
    s.imaging.whiteManual = offers(o, "WhiteBalance", "Mode", "MANUAL");
}

// A value in a GStreamer description, quoted as its parser reads it.
std::string gstQuoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        // Without the backslash a quote in a password would end the value early and the rest would
        // be parsed as pipeline text. For example, a"b is written as "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The camera's own stream and snapshot, for the log and the capture.
void readMediaAddresses(OnvifState& s) REQUIRES(s.link.gate) {
    const std::string profile = "<trt:ProfileToken>" + escaped(s.profile) + "</trt:ProfileToken>";
    // The stream is asked for as unicast RTP over RTSP, to match the rtspsrc element that reads it
    // below.
    Result stream = request(s, s.mediaUrl, "GetStreamUri",
                            "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
                            "<tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
                            "</trt:StreamSetup>" +
                                profile + "</trt:GetStreamUri>");
    // A refusal leaves this empty and the open goes on: a camera without a stream can still be
    // steered.
    s.streamUri = stream.body().find("MediaUri").find("Uri").text();
    // The snapshot request would only wait out another timeout on a connection that is already
    // gone.
    if (s.link.line.broken) return;
    Result snapshot = request(s, s.mediaUrl, "GetSnapshotUri",
                              "<trt:GetSnapshotUri>" + profile + "</trt:GetSnapshotUri>");
    s.snapshotUri = snapshot.body().find("MediaUri").find("Uri").text();
    if (s.streamUri.rfind("rtsp://", 0) == 0) {
        std::string description = "rtspsrc location=" + gstQuoted(s.streamUri);
        // The sign-in is passed as properties of the source element, so the address and the label
        // made from it stay as the device gave them.
        if (!s.setting.user.empty()) {
            description += " user-id=" + gstQuoted(s.setting.user) +
                           " user-pw=" + gstQuoted(s.setting.password);
        }
        platform::MutexLock lock(s.videoMutex);
        // The latency is rtspsrc's jitter buffer in milliseconds. The second field is a readable
        // label and leaves out the user and password properties.
        s.video = CameraVideo{description + " latency=200 ! decodebin",
                              "of the camera's own stream " + s.streamUri};
    }
    platform::logLine(platform::LogLevel::info,
                      s.setting.device + ": profile " + s.profile + ", stream " +
                          (s.streamUri.empty() ? "none" : s.streamUri) + ", snapshot " +
                          (s.snapshotUri.empty() ? "none" : s.snapshotUri));
}

std::string profileElement(const OnvifState& s) REQUIRES(s.link.gate) {
    return "<tptz:ProfileToken>" + escaped(s.profile) + "</tptz:ProfileToken>";
}

// GetStatus: where the head is, in the device's units, and what moves.
std::optional<Reading> readStatus(OnvifState& s) REQUIRES(s.link.gate) {
    Result status = request(s, s.ptzUrl, "GetStatus",
                            "<tptz:GetStatus>" + profileElement(s) + "</tptz:GetStatus>");
    // Drops the difference between refusal and silence; a caller that needs it looks at
    // link.line.broken.
    if (status.outcome != Outcome::Answered) return std::nullopt;
    const Element st = status.body().find("PTZStatus");
    const Element position = st.find("Position");
    Reading r;
    const Element panTilt = position.find("PanTilt");
    // Values are kept as the device sent them. Callers convert with toDevice, or compare and
    // resend them raw to avoid rounding.
    r.value[PAN] = panTilt.numberAttribute("x");
    r.value[TILT] = panTilt.numberAttribute("y");
    r.value[ZOOM] = position.find("Zoom").numberAttribute("x");
    const Element move = st.find("MoveStatus");
    const bool panTiltMoving = move.find("PanTilt").text() == "MOVING";
    // The device reports pan and tilt as one movement, so both are marked even when only one axis
    // turns.
    r.moving[PAN] = r.moving[TILT] = panTiltMoving;
    r.moving[ZOOM] = move.find("Zoom").text() == "MOVING";
    return r;
}

int16_t getPosition(OnvifState& s, Axis a) REQUIRES(s.link.gate) {
    // Without a range the device's number cannot be scaled, so no request is made.
    if (!s.spans[a].present) return NO_VALUE;
    const std::optional<Reading> r = readStatus(s);
    // The values in lastRead are left alone here, so asking for a position between two status
    // calls does not hide a movement from getStatus.
    if (!r || !r->value[a]) return NO_VALUE;
    return toDevice(s.spans[a], *r->value[a], a);
}

int16_t getStatus(OnvifState& s) REQUIRES(s.link.gate) {
    const std::optional<Reading> r = readStatus(s);
    // The status word is unsigned; the cast only carries its bits through the int16_t that each
    // call returns.
    if (!r) return static_cast<int16_t>(STATUS_NO_ANSWER);
    constexpr uint16_t MOVING[AXES] = {STATUS_PAN_MOVING, STATUS_TILT_MOVING, STATUS_ZOOM_MOVING};
    uint16_t status = 0;
    for (Axis a : {PAN, TILT, ZOOM}) {
        const std::optional<double>& v = r->value[a];
        // Raw values are compared for exact inequality, so a step too small to change the device
        // unit still counts. If either reading lacks the axis, nothing is concluded.
        const bool changed = v && s.lastRead[a] && *v != *s.lastRead[a];
        // Any one of three signs is enough: a drive this link started and has not ended, the
        // device's own MoveStatus, or a changed position. A driven axis therefore counts as moving
        // even where the device says it is idle.
        if (s.driving[a] != 0 || r->moving[a] || changed) status |= MOVING[a];
        // Stored even when empty, so a gap in the readings is not bridged by comparing with an
        // older value.
        s.lastRead[a] = v;
    }
    // Covers both a zoom without a usable range and one whose value is missing from this answer.
    if (!s.spans[ZOOM].present || !r->value[ZOOM]) status |= STATUS_ZOOM_UNKNOWN;
    return static_cast<int16_t>(status);
}

// AbsoluteMove carries pan and tilt together: the axis not being set
// carries its last target while that is fresh, else where the head is.
int16_t setPanTilt(OnvifState& s, Axis a, int16_t value) REQUIRES(s.link.gate) {
    if (!s.spans[a].present) return LACKING;
    const Axis other = a == PAN ? TILT : PAN;
    // Stored in the device's units and kept after the move, so that a tilt set right after a pan
    // sends the pan's goal, not the place the head has reached on its way.
    s.target[a] = toSpace(s.spans[a], value, a);
    if (!s.target[other]) {
        const std::optional<Reading> r = readStatus(s);
        if (!r) return s.link.line.broken ? CALL_NO_ANSWER : CALL_NOT_EXECUTABLE;
        // The head's raw position is used first, as it leaves that axis still. Without a reading
        // the middle of the range is sent, and 0 where there is no range either, since the request
        // needs both numbers.
        s.target[other] = r->value[other] ? *r->value[other]
                          : s.spans[other].present
                              ? toSpace(s.spans[other],
                                        a == PAN ? DEVICE_TILT_MAX / 2 : DEVICE_PAN_MAX / 2, other)
                              : 0.0;
    }
    // An absolute move replaces a running drive of either axis, so neither counts as driven any
    // more.
    s.driving[PAN] = s.driving[TILT] = 0;
    Result r =
        request(s, s.ptzUrl, "AbsoluteMove",
                "<tptz:AbsoluteMove>" + profileElement(s) + "<tptz:Position><tt:PanTilt x=\"" +
                    number(*s.target[PAN]) + "\" y=\"" + number(*s.target[TILT]) + "\" space=\"" +
                    escaped(s.panTiltSpace) + "\"/></tptz:Position></tptz:AbsoluteMove>");
    // After a failed or refused move it is unknown where the head is heading; with both targets
    // gone the next move asks the device again.
    if (r.outcome != Outcome::Answered) s.target[PAN] = s.target[TILT] = std::nullopt;
    return answerOf(r);
}

int16_t setZoom(OnvifState& s, int16_t value) REQUIRES(s.link.gate) {
    // Zoom travels in a request of its own, so it needs no remembered target and leaves pan and
    // tilt undisturbed.
    if (!s.spans[ZOOM].present) return LACKING;
    s.driving[ZOOM] = 0;
    Result r = request(s, s.ptzUrl, "AbsoluteMove",
                       "<tptz:AbsoluteMove>" + profileElement(s) + "<tptz:Position><tt:Zoom x=\"" +
                           number(toSpace(s.spans[ZOOM], value, ZOOM)) + "\" space=\"" +
                           escaped(s.zoomSpace) + "\"/></tptz:Position></tptz:AbsoluteMove>");
    return answerOf(r);
}

// A drive of one axis: the other of the pair held, as VISCA's drive holds it.
int16_t drive(OnvifState& s, Axis a, int direction) REQUIRES(s.link.gate) {
    // Pan and tilt share one velocity space, so one flag answers for both.
    if (a == ZOOM ? !s.zoomDrive : !s.panTiltDrive) return LACKING;
    std::string velocity;
    if (a == ZOOM) {
        // There is no zoom speed setting: zoom is driven at the top velocity, and direction
        // supplies only the sign, +1 towards tele and -1 towards wide.
        velocity = "<tt:Zoom x=\"" + number(direction * s.zoomVelocity) + "\"/>";
    } else {
        // The maximum is turned into a double so that the division is not done in integers. With a
        // maximum of 1000, for example, speed 500 gives 0.5, and a velocity range up to 1 then
        // sends 0.5 or -0.5.
        const double speed = (a == PAN ? s.panSpeed : s.tiltSpeed) / double{DEVICE_SPEED_MAX};
        const double v = direction * speed * s.panTiltVelocity;
        velocity = "<tt:PanTilt x=\"" + number(a == PAN ? v : 0) + "\" y=\"" +
                   number(a == TILT ? v : 0) + "\"/>";
        // The request carries a 0 for the other axis, which halts it, so its own drive is over.
        s.driving[a == PAN ? TILT : PAN] = 0;
        // The head now leaves its last goal, and resending that goal with a later single-axis move
        // would pull it back.
        s.target[PAN] = s.target[TILT] = std::nullopt;
    }
    // Holds the direction, although getStatus only asks whether it is nonzero.
    s.driving[a] = direction;
    Result r = request(s, s.ptzUrl, "ContinuousMove",
                       "<tptz:ContinuousMove>" + profileElement(s) + "<tptz:Velocity>" + velocity +
                           "</tptz:Velocity></tptz:ContinuousMove>");
    // A drive the device did not take must not make getStatus report movement until the next stop.
    if (r.outcome != Outcome::Answered) s.driving[a] = 0;
    return answerOf(r);
}

int16_t stop(OnvifState& s, bool panTilt) REQUIRES(s.link.gate) {
    // Targets are dropped because the head halts short of them; a later single-axis move then
    // reads the true position. Zoom keeps no target and so has only its flag to clear.
    if (panTilt) {
        s.driving[PAN] = s.driving[TILT] = 0;
        s.target[PAN] = s.target[TILT] = std::nullopt;
    } else {
        s.driving[ZOOM] = 0;
    }
    // Both flags are always sent, one true and one false, so that stopping zoom does not stop pan
    // and tilt, nor the reverse.
    Result r = request(s, s.ptzUrl, "Stop",
                       "<tptz:Stop>" + profileElement(s) + "<tptz:PanTilt>" +
                           (panTilt ? "true" : "false") + "</tptz:PanTilt><tptz:Zoom>" +
                           (panTilt ? "false" : "true") + "</tptz:Zoom></tptz:Stop>");
    return answerOf(r);
}

// The device's home where it has one, else the centre of pan and tilt.
int16_t home(OnvifState& s) REQUIRES(s.link.gate) {
    // Zoom is left out on purpose of state: this command moves only pan and tilt in the fallback,
    // and the zoom drive flag is not touched.
    s.driving[PAN] = s.driving[TILT] = 0;
    // The device's home position is not known to the link, so no earlier target may be reused
    // after it.
    s.target[PAN] = s.target[TILT] = std::nullopt;
    if (s.homeSupported) {
        return answerOf(
            request(s, s.ptzUrl, "GotoHomePosition",
                    "<tptz:GotoHomePosition>" + profileElement(s) + "</tptz:GotoHomePosition>"));
    }
    // An axis without a range stays where it is.
    if (!s.spans[PAN].present) {
        // With only tilt available, setPanTilt reads the pan position and sends it back unchanged,
        // or 0 if the device reports none.
        return s.spans[TILT].present ? setPanTilt(s, TILT, DEVICE_TILT_MAX / 2) : LACKING;
    }
    // Setting the tilt target beforehand makes the one AbsoluteMove below carry both centres and
    // spares setPanTilt a GetStatus.
    if (s.spans[TILT].present) s.target[TILT] = toSpace(s.spans[TILT], DEVICE_TILT_MAX / 2, TILT);
    return setPanTilt(s, PAN, DEVICE_PAN_MAX / 2);
}

int16_t imagingSetting(OnvifState& s, bool offered, const char* setting, const char* field,
                       const char* mode) REQUIRES(s.link.gate) {
    // The device is not asked for a mode it did not list at the open, so the caller gets LACKING
    // rather than a fault.
    if (!offered) return LACKING;
    // Each request names a single field of a single setting, so the other imaging settings are not
    // part of it. The names and mode come from the fixed strings of the wrappers below; only the
    // token is the device's text and needs escaping.
    return answerOf(
        request(s, s.imagingUrl, "SetImagingSettings",
                "<timg:SetImagingSettings><timg:VideoSourceToken>" + escaped(s.videoSource) +
                    "</timg:VideoSourceToken><timg:ImagingSettings><tt:" + setting +
                    "><tt:" + field + ">" + mode + "</tt:" + field + "></tt:" + setting +
                    "></timg:ImagingSettings></timg:SetImagingSettings>"));
}

// Takes no gate requirement because it reads no state; it exists so that the call answers as
// taken.
int16_t init2(OnvifState&) {
    return TAKEN;  // nothing to initialise
}
// Stands in the table for calls this dialect has no request for; it answers at once without using
// the network.
int16_t lacking(OnvifState&) {
    return LACKING;
}
// From here on, small wrappers bind an axis, direction or mode, since the table at the end takes
// functions with a plain state argument, or state and one value.
int16_t getPanPos(OnvifState& s) REQUIRES(s.link.gate) {
    return getPosition(s, PAN);
}
int16_t getTiltPos(OnvifState& s) REQUIRES(s.link.gate) {
    return getPosition(s, TILT);
}
int16_t getZoomPos(OnvifState& s) REQUIRES(s.link.gate) {
    return getPosition(s, ZOOM);
}
int16_t setPanPos(OnvifState& s, int16_t v) REQUIRES(s.link.gate) {
    return setPanTilt(s, PAN, v);
}
int16_t setTiltPos(OnvifState& s, int16_t v) REQUIRES(s.link.gate) {
    return setPanTilt(s, TILT, v);
}
int16_t setZoomPos(OnvifState& s, int16_t v) REQUIRES(s.link.gate) {
    return setZoom(s, v);
}
int16_t setPanSpeed(OnvifState& s, int16_t v) REQUIRES(s.link.gate) {
    // Nothing is sent: the speed takes effect with the next drive, and one already running keeps
    // its velocity. Values outside the limits are pulled to the nearer one.
    s.panSpeed = std::clamp<int16_t>(v, DEVICE_SPEED_MIN, DEVICE_SPEED_MAX);
    return TAKEN;
}
int16_t setTiltSpeed(OnvifState& s, int16_t v) REQUIRES(s.link.gate) {
    s.tiltSpeed = std::clamp<int16_t>(v, DEVICE_SPEED_MIN, DEVICE_SPEED_MAX);
    return TAKEN;
}
int16_t focusAf(OnvifState& s) REQUIRES(s.link.gate) {
    return imagingSetting(s, s.imaging.focusAuto, "Focus", "AutoFocusMode", "AUTO");
}
int16_t focusManual(OnvifState& s) REQUIRES(s.link.gate) {
    return imagingSetting(s, s.imaging.focusManual, "Focus", "AutoFocusMode", "MANUAL");
}
int16_t backlightOn(OnvifState& s) REQUIRES(s.link.gate) {
    return imagingSetting(s, s.imaging.backlightOn, "BacklightCompensation", "Mode", "ON");
}
int16_t backlightOff(OnvifState& s) REQUIRES(s.link.gate) {
    return imagingSetting(s, s.imaging.backlightOff, "BacklightCompensation", "Mode", "OFF");
}
int16_t whiteNormal(OnvifState& s) REQUIRES(s.link.gate) {
    return imagingSetting(s, s.imaging.whiteAuto, "WhiteBalance", "Mode", "AUTO");
}
int16_t whiteLock(OnvifState& s) REQUIRES(s.link.gate) {
    return imagingSetting(s, s.imaging.whiteManual, "WhiteBalance", "Mode", "MANUAL");
}
// Right and up are the positive directions of the velocity space, left and down the negative ones.
int16_t panRight(OnvifState& s) REQUIRES(s.link.gate) {
    return drive(s, PAN, 1);
}
int16_t panLeft(OnvifState& s) REQUIRES(s.link.gate) {
    return drive(s, PAN, -1);
}
int16_t tiltUp(OnvifState& s) REQUIRES(s.link.gate) {
    return drive(s, TILT, 1);
}
int16_t tiltDown(OnvifState& s) REQUIRES(s.link.gate) {
    return drive(s, TILT, -1);
}
int16_t stopPanTilt(OnvifState& s) REQUIRES(s.link.gate) {
    return stop(s, true);
}
int16_t zoomWide(OnvifState& s) REQUIRES(s.link.gate) {
    return drive(s, ZOOM, -1);
}
int16_t zoomTele(OnvifState& s) REQUIRES(s.link.gate) {
    return drive(s, ZOOM, 1);
}
int16_t zoomStop(OnvifState& s) REQUIRES(s.link.gate) {
    return stop(s, false);
}

// Returns the state to closed, both for the close call and after an open that failed half way. It
// needs the gate held and sends nothing to the device, so it also works on a broken link.
void closeLink(OnvifState& s) REQUIRES(s.link.gate) {
    s.http.reset();
    {
        // The inner scope releases videoMutex at once, so a reader of the capture source is held
        // up only for the assignment.
        platform::MutexLock lock(s.videoMutex);
        s.video = CameraVideo{};
    }
    s.link.open = false;
    s.link.line.broken = false;
    // Drives, targets and readings belong to one session: after a reopen the head may stand
    // elsewhere, and old values would show a false movement or resend an old goal.
    for (Axis a : {PAN, TILT, ZOOM}) {
        s.driving[a] = 0;
        s.target[a].reset();
        s.lastRead[a].reset();
    }
    // Comes last, so that it sees the link's final state.
    noteLinkState(s.link);
}

// The password: the setting's file, else $VZCAM_ONVIF_PASSWORD_FILE's, else
// the one in the address. The file's first line is the password, or a line
// "password=...".
bool readPassword(PortSetting& setting) {
    std::string path = setting.passwordFile;
    if (path.empty()) {
        const char* fromEnvironment = std::getenv("VZCAM_ONVIF_PASSWORD_FILE");
        // No file configured in either place is no error; the password already in the setting
        // stands. An empty variable counts as unset.
        if (fromEnvironment == nullptr || *fromEnvironment == '\0') return true;
        path = fromEnvironment;
    }
    std::ifstream in(path);
    std::string line;
    // An empty file fails here too, since no line can be read from it.
    if (!in || !std::getline(in, line)) {
        platform::setErrorDetail(setting.device + ": the password file " + path +
                                 " cannot be read");
        return false;
    }
    // getline removes the line feed only, so a file with Windows line ends would leave a carriage
    // return in the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Removes the nine characters of the prefix, so "password=abc" and "abc" both give abc. Spaces
    // are kept as part of the password.
    if (line.rfind("password=", 0) == 0) line.erase(0, 9);
    setting.password = line;
    return true;
}

int16_t openSteps(OnvifState& s) REQUIRES(s.link.gate) {
    // The device's clock first: a token's Created must be near it.
    Result clock =
        request(s, s.setting.device, "GetSystemDateAndTime", "<tds:GetSystemDateAndTime/>", false);
    // Only silence ends the open here; a device that refuses the clock request can still be used
    // with an offset of 0.
    if (clock.outcome == Outcome::Failed) return OPEN_NO_ANSWER;
    // Set first so that an offset from an earlier open does not remain when this device gives no
    // readable clock.
    s.clockOffset = 0;
    if (const std::optional<std::time_t> device = deviceClock(clock.body()))
        s.clockOffset = *device - std::time(nullptr);
    // The steps build on one another: the addresses are needed for the profile, the profile names
    // the node and its limits, and the node gives the spaces those limits narrow.
    if (const int16_t r = findServices(s); r != OPEN_OK) return r;
    std::string node;
    std::optional<Span> limits[AXES];
    if (const int16_t r = findProfile(s, node, limits); r != OPEN_OK) return r;
    if (const int16_t r = readNode(s, node, limits); r != OPEN_OK) return r;
    // The probe: a PTZ device reports its status.
    const std::optional<Reading> first = readStatus(s);
    // A refusal means the profile cannot be used for PTZ, so the open fails here rather than at
    // the first command.
    if (!first) return s.link.line.broken ? OPEN_NO_ANSWER : OPEN_NO_DEVICE;
    // Gives the first getStatus something to compare with, so that a head already turning can be
    // noticed at once.
    for (Axis a : {PAN, TILT, ZOOM}) s.lastRead[a] = first->value[a];
    readImaging(s);
    // Imaging and media addresses are extras: a refusal only leaves them out, but a lost
    // connection must not end in a link that counts as open.
    if (s.link.line.broken) return OPEN_NO_ANSWER;
    readMediaAddresses(s);
    if (s.link.line.broken) return OPEN_NO_ANSWER;
    return OPEN_OK;
}

int16_t openLink(DialectState& state, const PortSetting& setting) {
    auto& s = static_cast<OnvifState&>(state);
    // Held until the function returns, so no other call can use the state while its addresses and
    // ranges are half filled.
    LinkTurn turn(s.link.gate, LinkUse::Command);
    // Checked before anything is changed, so a second open leaves the running link's setting and
    // addresses intact.
    if (s.link.open) return OPEN_ALREADY;
    s.setting = setting;
    // Must come before configure, which is handed the final password.
    if (!readPassword(s.setting)) return OPEN_NO_DEVICE;
    using Digest = onvif::HttpClient::Digest;
    // Token forbids HTTP digest, Digest requires it, and any other setting uses it when the device
    // asks while request also sends a token.
    s.http.configure(s.setting.user, s.setting.password,
                     s.setting.auth == OnvifAuth::Digest  ? Digest::Always
                     : s.setting.auth == OnvifAuth::Token ? Digest::Never
                                                          : Digest::WhenAsked,
                     s.setting.requestTimeoutMs);
    // Needed because findServices keeps any address that is not empty, and would otherwise go on
    // using those of a previous device.
    s.mediaUrl.clear();
    s.ptzUrl.clear();
    s.imagingUrl.clear();
    s.streamUri.clear();
    s.snapshotUri.clear();
    s.panSpeed = s.tiltSpeed = 500;
    // openSteps reads this flag to judge its own requests, so a break left from before must not be
    // seen as a new one.
    s.link.line.broken = false;
    const int16_t result = openSteps(s);
    if (result != OPEN_OK) {
        // Clears whatever the completed steps left behind, including a capture source that may
        // already be published.
        closeLink(s);
        return result;
    }
    // Set only after every step has passed.
    s.link.open = true;
    noteLinkState(s.link);
    return OPEN_OK;
}

}  // namespace

const DialectDriver& onvifDialect() {
    // Built once, on the first call, and kept for the life of the program, so the reference may be
    // held. VCC1OPEN is null because opening needs a PortSetting and goes through the open member;
    // the turn wrappers around the other entries let the functions above assume the gate is held.
    static const DialectDriver table{
        .dialect = Dialect::Onvif,
        .makeState = makeDialectState<OnvifState>,
        .open = openLink,
        .calls =
            DialectCalls{
                .VCC1OPEN = nullptr,
                .VCC1CLOSE = closeInTurn<OnvifState, closeLink>,
                .VCC1INIT2 = inCommandTurn<init2>,
                .VCC1GETSTATUS = inInquiryTurn<getStatus>,
                .VCC1GETPANPOS = inInquiryTurn<getPanPos>,
                .VCC1GETTILTPOS = inInquiryTurn<getTiltPos>,
                .VCC1GETZOOMPOS = inInquiryTurn<getZoomPos>,
                .VCC1SETPANPOS = inCommandTurnWith<setPanPos>,
                .VCC1SETTILTPOS = inCommandTurnWith<setTiltPos>,
                .VCC1SETZOOMPOS = inCommandTurnWith<setZoomPos>,
                .VCC1SETPANSPEED = inCommandTurnWith<setPanSpeed>,
                .VCC1SETTILTSPEED = inCommandTurnWith<setTiltSpeed>,
                .VCC1SHUTPRO = inCommandTurn<lacking>,  // exposure modes are not mapped yet
                .VCC1SHUT60 = inCommandTurn<lacking>,
                .VCC1SHUT100 = inCommandTurn<lacking>,
                .VCC1FOCUSAF = inCommandTurn<focusAf>,
                .VCC1FOCUSMANUAL = inCommandTurn<focusManual>,
                .VCC1FOCUSNEAR = inCommandTurn<lacking>,  // the imaging Move is not mapped yet
                .VCC1FOCUSFAR = inCommandTurn<lacking>,
                .VCC1HOSEION = inCommandTurn<backlightOn>,
                .VCC1HOSEIOFF = inCommandTurn<backlightOff>,
                .VCC1WHITENORMAL = inCommandTurn<whiteNormal>,
                .VCC1WHITELOCK = inCommandTurn<whiteLock>,
                .VCC1RESET = inCommandTurn<home>,  // ONVIF knows no recalibration
                .VCC1HOME = inCommandTurn<home>,
                .VCC1PANRIGHT = inCommandTurn<panRight>,
                .VCC1PANLEFT = inCommandTurn<panLeft>,
                .VCC1TILTUP = inCommandTurn<tiltUp>,
                .VCC1TILTDOWN = inCommandTurn<tiltDown>,
                .VCC1STOP = inCommandTurn<stopPanTilt>,
                .VCC1ZOOMWIDE = inCommandTurn<zoomWide>,
                .VCC1ZOOMTELE = inCommandTurn<zoomTele>,
                .VCC1ZOOMSTOP = inCommandTurn<zoomStop>,
                .VCC1POWERON = inCommandTurn<lacking>,
                .VCC1POWEROFF = inCommandTurn<lacking>,
                .linkBroken = linkBrokenOf,
            },
    };
    return table;
}

}  // namespace vz::devices
