// The PTZ service (ver20): the node and configuration, the status, the
// moves in the generic spaces, and the camera's eight presets, whose tokens
// are their numbers "1".."8" and whose names are the profile's names.
#include <cmath>
#include <cstring>
#include <utility>

#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/onvif/onvif_profile.h"
#include "vzcamd/onvif/ptz_spaces.h"

namespace vzcamd::onvif {

namespace {

// Velocities this close to 0 are still.
constexpr double STILL = 1e-6;

// Operation parameters such as ProfileToken and Speed sit in the PTZ service's own namespace and
// are found here. The vectors and configuration fields inside them are looked up in SCHEMA_NS
// instead, so this helper would not find those.
XmlElement part(const CallPtr& call, const char* name) {
    return call->operation().child(PTZ_WSDL_NS, name);
}

// False means the fault has already been sent. The handler must then return at once, or the call
// would be answered twice; the other bool and index helpers that take a call follow the same rule.
bool profileNamed(const CallPtr& call) {
    const std::string token = part(call, "ProfileToken").text();
    if (isProfileToken(token)) return true;
    call->fault(noProfileFault(token));
    return false;
}

// One tt:PanTilt or tt:Zoom vector of a request.
struct Vector {
    // Set as soon as the element is present, even with no coordinates, so that an explicit 0 can
    // be told from a vector the client left out.
    bool given = false;
    double x = 0;
    double y = 0;
};

// Reads the vector; false with the fault answered when a coordinate is not
// a number, is outside low..high, or the space is not the expected one.
bool readVector(const CallPtr& call, XmlElement parent, const char* name, const char* space,
                double low, double high, const char* badSubcode, Vector& v) {
    const XmlElement e = parent.child(SCHEMA_NS, name);
    // An absent vector is no error: the result is true and v.given stays false, so callers must
    // look at given before they use x and y.
    if (!e) return true;
    v.given = true;
    const std::optional<std::string> givenSpace = e.attribute("space");
    // The space attribute may be left out, and the numbers are then read in the expected space. No
    // conversion between spaces is done, so a different URI has to be refused rather than have its
    // numbers misread.
    if (givenSpace && *givenSpace != space) {
        call->fault(invalidArgument("ter:SpaceNotSupported",
                                    "space " + *givenSpace + " is not supported; use " + space));
        return false;
    }
    // An axis that is left out keeps 0: x="0.5" alone reads as (0.5, 0). A zoom vector goes
    // through the same loop, and a y sent with it must be in range too, though callers use only
    // its x.
    for (const char* axis : {"x", "y"}) {
        const std::optional<std::string> text = e.attribute(axis);
        if (!text) continue;
        const std::optional<double> value = parseXmlNumber(*text);
        // Both ends are allowed. NaN would pass the two comparisons, but parseXmlNumber has
        // already turned it into no value.
        if (!value || *value < low || *value > high) {
            call->fault(invalidArgument(badSubcode, std::string(name) + " " + axis + "=\"" + *text +
                                                        "\" outside " + numberText(low) + ".." +
                                                        numberText(high)));
            return false;
        }
        (axis[0] == 'x' ? v.x : v.y) = *value;
    }
    return true;
}

// A Speed element's pan-tilt speed (the larger of x and y), or none.
bool readSpeed(const CallPtr& call, std::optional<double>& speed) {
    const XmlElement e = part(call, "Speed");
    if (!e) return true;
    Vector panTilt;
    Vector zoom;
    if (!readVector(call, e, "PanTilt", PAN_TILT_SPEED_SPACE, 0, 1, "ter:InvalidSpeed", panTilt) ||
        !readVector(call, e, "Zoom", ZOOM_SPEED_SPACE, 0, 1, "ter:InvalidSpeed", zoom)) {
        return false;
    }
    // One number serves both axes: x="0.2" y="0.7" gives 0.7. Without a PanTilt vector the speed
    // stays unset, which lets readMove fall back on the kept default.
    if (panTilt.given) speed = std::max(panTilt.x, panTilt.y);
    return true;
}

// Keeps only the direction: 0.4 gives 1, -0.4 gives -1, and 0.0000005 gives 0. The size of the
// velocity travels separately, in Drive::speed.
int signOf(double v) {
    return v > STILL ? 1 : (v < -STILL ? -1 : 0);
}

// The callback holds its own CallPtr, so the call can still be answered after the handler has
// returned. The response name is held as a bare pointer and must outlive the callback, which the
// string literals passed here do.
CameraControl::Done answering(const CallPtr& call, const char* response) {
    return [call, response](ControlOutcome outcome) {
        call->answerOutcome(outcome, std::string("tptz:") + response);
    };
}

// Status and presets both write positions through here, so the same device units read the same in
// either answer. Pan 975, tilt 289 and zoom 64 come out as x="0.5" y="0" and zoom x="0.5".
std::string positionXml(const CameraPosition& p) {
    return "<tt:PanTilt x=\"" + positionText(Axis::pan, p.pan) + "\" y=\"" +
           positionText(Axis::tilt, p.tilt) + "\" space=\"" + PAN_TILT_POSITION_SPACE +
           "\"/><tt:Zoom x=\"" + positionText(Axis::zoom, p.zoom) + "\" space=\"" +
           ZOOM_POSITION_SPACE + "\"/>";
}

void getNodes(const CallPtr& call) {
    // The PTZNode tag is left open on purpose: ptzNodeXml must supply the attributes and the
    // closing bracket before the content. ptzConfigurationXml is joined to its tag in the same
    // way.
    call->answer("<tptz:GetNodesResponse><tptz:PTZNode" + ptzNodeXml() +
                 "</tptz:PTZNode></tptz:GetNodesResponse>");
}

void getNode(const CallPtr& call) {
    const std::string token = part(call, "NodeToken").text();
    if (token != PTZ_NODE_TOKEN) {
        return call->fault(invalidArgument("ter:NoEntity", "no PTZ node \"" + token + "\""));
    }
    call->answer("<tptz:GetNodeResponse><tptz:PTZNode" + ptzNodeXml() +
                 "</tptz:PTZNode></tptz:GetNodeResponse>");
}

void getConfigurations(const CallPtr& call) {
    call->answer("<tptz:GetConfigurationsResponse><tptz:PTZConfiguration" +
                 ptzConfigurationXml(call->context.settings) +
                 "</tptz:PTZConfiguration></tptz:GetConfigurationsResponse>");
}

// The element's name is a parameter because the operations differ: GetConfiguration sends
// PTZConfigurationToken, GetConfigurationOptions sends ConfigurationToken.
bool configurationNamed(const CallPtr& call, const char* element) {
    const std::string token = part(call, element).text();
    if (token == PTZ_CONFIGURATION_TOKEN) return true;
    call->fault(invalidArgument("ter:NoConfig", "no PTZ configuration \"" + token + "\""));
    return false;
}

void getConfiguration(const CallPtr& call) {
    if (!configurationNamed(call, "PTZConfigurationToken")) return;
    call->answer("<tptz:GetConfigurationResponse><tptz:PTZConfiguration" +
                 ptzConfigurationXml(call->context.settings) +
                 "</tptz:PTZConfiguration></tptz:GetConfigurationResponse>");
}

void getConfigurationOptions(const CallPtr& call) {
    if (!configurationNamed(call, "ConfigurationToken")) return;
    // The timeout limits are written out here and again in setConfiguration's fault text, so a
    // change of MAX_PTZ_TIMEOUT_MS has to be carried to both.
    call->answer(
        "<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces>" +
        ptzSpacesXml() +
        "</tt:Spaces><tt:PTZTimeout><tt:Min>PT0S</tt:Min><tt:Max>PT60S</tt:Max></tt:PTZTimeout>"
        "</tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>");
}

SoapFault cannotSet(const std::string& why) {
    return invalidArgument("ter:ConfigModify", why);
}

// The defaults of the speed and the timeout are what may change; the rest
// must be as GetConfiguration gives it, or be left out.
void setConfiguration(const CallPtr& call) {
    const XmlElement c = part(call, "PTZConfiguration");
    const std::string token = c.attribute("token").value_or("");
    if (token != PTZ_CONFIGURATION_TOKEN) {
        return call->fault(
            invalidArgument("ter:NoConfig", "no PTZ configuration \"" + token + "\""));
    }
    PresetTours* tours = call->context.settings.tours;
    // The defaults live with the preset tours, which the settings may lack. This check must come
    // before the first use of the pointer below.
    if (tours == nullptr) {
        return call->fault(
            receiverFault({"ter:ActionNotSupported"}, "this server keeps no PTZ defaults"));
    }
    // An absent NodeToken passes; only one that is present and different is refused. The spaces
    // below are treated the same way.
    if (const XmlElement node = c.child(SCHEMA_NS, "NodeToken");
        node && node.text() != PTZ_NODE_TOKEN) {
        return call->fault(cannotSet("the one PTZ node is " + std::string(PTZ_NODE_TOKEN)));
    }
    // Each element is paired with the only URI it may carry. The spelling "PantTilt" is the ONVIF
    // schema's own; with it corrected, the element would no longer be found and any value in it
    // would pass.
    const std::pair<const char*, const char*> spaces[] = {
        {"DefaultAbsolutePantTiltPositionSpace", PAN_TILT_POSITION_SPACE},
        {"DefaultAbsoluteZoomPositionSpace", ZOOM_POSITION_SPACE},
        {"DefaultRelativePanTiltTranslationSpace", PAN_TILT_TRANSLATION_SPACE},
        {"DefaultRelativeZoomTranslationSpace", ZOOM_TRANSLATION_SPACE},
        {"DefaultContinuousPanTiltVelocitySpace", PAN_TILT_VELOCITY_SPACE},
        {"DefaultContinuousZoomVelocitySpace", ZOOM_VELOCITY_SPACE},
    };
    for (const auto& [name, uri] : spaces) {
        const XmlElement e = c.child(SCHEMA_NS, name);
        if (e && e.text() != uri) {
            return call->fault(cannotSet(std::string(name) + " is " + uri));
        }
    }
    // Changes are made to this copy and stored in one step at the end, so a request refused
    // halfway changes nothing. Whatever the request leaves out keeps its present value.
    PtzDefaults defaults = tours->defaults();
    if (const XmlElement speed = c.child(SCHEMA_NS, "DefaultPTZSpeed")) {
        Vector panTilt;
        Vector zoom;
        // The ranges are those of a move's Speed, but the subcode is ConfigModify, since here a
        // configuration is refused and not a move. readVector has answered by the time it returns
        // false, hence the bare return.
        if (!readVector(call, speed, "PanTilt", PAN_TILT_SPEED_SPACE, 0, 1, "ter:ConfigModify",
                        panTilt) ||
            !readVector(call, speed, "Zoom", ZOOM_SPEED_SPACE, 0, 1, "ter:ConfigModify", zoom)) {
            return;
        }
        if (panTilt.given) defaults.speed = std::max(panTilt.x, panTilt.y);
    }
    if (const XmlElement timeout = c.child(SCHEMA_NS, "DefaultPTZTimeout")) {
        const std::optional<int64_t> ms = parseDurationMs(timeout.text());
        // A timeout over the maximum is refused here, while continuousMove shortens one to the
        // maximum. A stored default should read back as it was sent.
        if (!ms || *ms > MAX_PTZ_TIMEOUT_MS) {
            return call->fault(cannotSet("DefaultPTZTimeout \"" + timeout.text() +
                                         "\" is not a duration of PT0S to PT60S"));
        }
        defaults.timeout = std::chrono::milliseconds(*ms);
    }
    // Success is answered only once the defaults are reported stored; any other outcome becomes a
    // fault on the server's side.
    if (tours->setDefaults(defaults) != TourOutcome::done) {
        return call->fault(receiverFault({"ter:Action"}, "the PTZ defaults could not be written"));
    }
    call->answer("<tptz:SetConfigurationResponse/>");
}

// What SetConfiguration has kept, or nothing.
PtzDefaults ptzDefaults(const CallPtr& call) {
    // Without tours the timeout is empty, and continuousMove then keeps its built-in one. Unlike
    // setConfiguration, a move must work without them, so a null pointer is no fault here.
    const PresetTours* tours = call->context.settings.tours;
    return tours != nullptr ? tours->defaults() : PtzDefaults{};
}

void getStatus(const CallPtr& call) {
    if (!profileNamed(call)) return;
    // The answer is built inside the callback, which holds the call until the status arrives. A
    // camera that does not answer still gets a full status with position and move state, and
    // tt:Error is added; a missing link is told apart from a silent camera.
    call->context.control.currentStatus([call](const CameraStatus& s) {
        call->answer("<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position>" +
                     positionXml(s.position) + "</tt:Position><tt:MoveStatus><tt:PanTilt>" +
                     (s.panTiltMoving ? "MOVING" : "IDLE") + "</tt:PanTilt><tt:Zoom>" +
                     (s.zoomMoving ? "MOVING" : "IDLE") + "</tt:Zoom></tt:MoveStatus>" +
                     (s.answers         ? ""
                      : s.hasCameraLink ? "<tt:Error>the camera does not answer</tt:Error>"
                                        : "<tt:Error>the server holds no camera link</tt:Error>") +
                     "<tt:UtcTime>" + utcDateTimeText() +
                     "</tt:UtcTime></tptz:PTZStatus></tptz:GetStatusResponse>");
    });
}

void continuousMove(const CallPtr& call) {
    if (!profileNamed(call)) return;
    const XmlElement velocity = part(call, "Velocity");
    Vector panTilt;
    Vector zoom;
    if (!readVector(call, velocity, "PanTilt", PAN_TILT_VELOCITY_SPACE, -1, 1,
                    "ter:InvalidVelocity", panTilt) ||
        !readVector(call, velocity, "Zoom", ZOOM_VELOCITY_SPACE, -1, 1, "ter:InvalidVelocity",
                    zoom)) {
        return;
    }
    // Three sources, the later one winning: the built-in timeout, the one kept by
    // SetConfiguration, then the request's own Timeout.
    int64_t timeoutMs = DEFAULT_PTZ_TIMEOUT_MS;
    if (const auto kept = ptzDefaults(call).timeout) timeoutMs = kept->count();
    if (const XmlElement timeout = part(call, "Timeout")) {
        const std::optional<int64_t> parsed = parseDurationMs(timeout.text());
        if (!parsed) {
            return call->fault(invalidArgument(
                "ter:InvalidArgVal",
                "Timeout \"" + timeout.text() + "\" is not a duration such as PT5S"));
        }
        // Too long a timeout is cut to the maximum and not refused, so the move still starts but
        // cannot run on longer than the server allows.
        timeoutMs = std::min(*parsed, MAX_PTZ_TIMEOUT_MS);
    }
    Drive drive;
    // The drive takes a direction for each axis and one shared speed: x="-0.3" y="0.8" becomes pan
    // -1, tilt 1 and speed 0.8.
    drive.pan = signOf(panTilt.x);
    drive.tilt = signOf(panTilt.y);
    drive.zoom = signOf(zoom.x);
    // With one vector sent, only its axes count as given. With both sent, or neither, both flags
    // are true, so an empty Velocity means zero on all three axes and not "nothing to do".
    drive.panTiltGiven = panTilt.given || !zoom.given;
    drive.zoomGiven = zoom.given || !panTilt.given;
    // The absolute values matter: for x="-0.9" y="0.2" a plain maximum would pick 0.2. When pan
    // and tilt are still, as in a zoom alone, the speed stays as Drive starts it.
    if (drive.pan != 0 || drive.tilt != 0) {
        drive.speed = std::max(std::fabs(panTilt.x), std::fabs(panTilt.y));
    }
    call->context.control.continuousMove(call->client(), drive,
                                         std::chrono::milliseconds(timeoutMs),
                                         answering(call, "ContinuousMoveResponse"));
}

// How a move of one kind names its goal: the request's element, the spaces
// of its vectors, the low end of its zoom, its fault, and the conversion of
// a normalised value to device units.
struct MoveKind {
    const char* element;
    const char* panTiltSpace;
    const char* zoomSpace;
    double zoomLow;
    const char* fault;
    // Takes the axis because each has its own scale. The two conversions are not interchangeable:
    // pan 0.5 is unit 975 as a position but an offset of 325 as a translation.
    int (*units)(Axis, double);
};

constexpr MoveKind ABSOLUTE_MOVE{.element = "Position",
                                 .panTiltSpace = PAN_TILT_POSITION_SPACE,
                                 .zoomSpace = ZOOM_POSITION_SPACE,
                                 .zoomLow = 0,
                                 .fault = "ter:InvalidPosition",
                                 .units = unitsFromPosition};
constexpr MoveKind RELATIVE_MOVE{.element = "Translation",
                                 .panTiltSpace = PAN_TILT_TRANSLATION_SPACE,
                                 .zoomSpace = ZOOM_TRANSLATION_SPACE,
                                 .zoomLow = -1,
                                 .fault = "ter:InvalidTranslation",
                                 .units = unitsFromTranslation};

// The move's goal in device units; false once a fault has been answered.
bool readMove(const CallPtr& call, const MoveKind& kind, MoveTarget& target) {
    if (!profileNamed(call)) return false;
    const XmlElement goal = part(call, kind.element);
    Vector panTilt;
    Vector zoom;
    // The chain stops at the first failure, so just one fault is answered. No axis of the target
    // is filled in until the vectors and the speed have all been accepted.
    if (!readVector(call, goal, "PanTilt", kind.panTiltSpace, -1, 1, kind.fault, panTilt) ||
        !readVector(call, goal, "Zoom", kind.zoomSpace, kind.zoomLow, 1, kind.fault, zoom) ||
        !readSpeed(call, target.speed)) {
        return false;
    }
    // A vector that was left out leaves its fields of the target untouched, so a request with only
    // a Zoom names no pan or tilt goal.
    if (panTilt.given) {
        target.pan = kind.units(Axis::pan, panTilt.x);
        target.tilt = kind.units(Axis::tilt, panTilt.y);
    }
    if (zoom.given) target.zoom = kind.units(Axis::zoom, zoom.x);
    // The request's speed comes first, then the kept default. If neither exists the target goes on
    // without a speed.
    if (!target.speed) target.speed = ptzDefaults(call).speed;
    return true;
}

void absoluteMove(const CallPtr& call) {
    MoveTarget target;
    if (!readMove(call, ABSOLUTE_MOVE, target)) return;
    call->context.control.absoluteMove(call->client(), target,
                                       answering(call, "AbsoluteMoveResponse"));
}

void relativeMove(const CallPtr& call) {
    // The same type as an absolute goal, but holding signed offsets: a pan of -0.1 is -65 units.
    // It must be passed only to relativeMove.
    MoveTarget offsets;
    if (!readMove(call, RELATIVE_MOVE, offsets)) return;
    call->context.control.relativeMove(call->client(), offsets,
                                       answering(call, "RelativeMoveResponse"));
}

bool flag(const CallPtr& call, const char* name) {
    const XmlElement e = part(call, name);
    // A missing flag counts as true, so a Stop that names neither axis stops both. Any text other
    // than "true" or "1" counts as false.
    return !e || e.text() == "true" || e.text() == "1";
}

void stop(const CallPtr& call) {
    if (!profileNamed(call)) return;
    call->context.control.stop(call->client(), flag(call, "PanTilt"), flag(call, "Zoom"),
                               answering(call, "StopResponse"));
}

// A preset exists for ONVIF when it has a name: the camera's unnamed
// records are the free places SetPreset fills.
bool presetInUse(const CameraPreset& p) {
    // SetPreset refuses an empty name, so a preset stored through it always passes this test.
    return p.name[0] != '\0';
}

std::string presetName(const CameraPreset& p) {
    // The length is bounded by the array, so a name that fills it with no terminating zero is
    // still read correctly.
    return std::string(p.name, strnlen(p.name, sizeof p.name));
}

// "1".."8" to 0..7, or -1.
int presetIndex(const std::string& token) {
    // "3" gives 2, while "", "0", "9", "01" and "10" all give -1. A token is a single digit, so
    // this holds only while there are at most nine presets.
    if (token.size() != 1 || token[0] < '1' || token[0] > '0' + VZ_PRESET_COUNT) return -1;
    return token[0] - '1';
}

void getPresets(const CallPtr& call) {
    if (!profileNamed(call)) return;
    // One snapshot serves the whole list, so the entries all belong to the same state.
    const CameraStatus s = call->context.control.status();
    std::string body = "<tptz:GetPresetsResponse>";
    for (int i = 0; i < VZ_PRESET_COUNT; ++i) {
        // Free places are skipped but the numbering is not closed up: with only presets 1 and 4 in
        // use, the tokens are "1" and "4", and they stay valid for later requests.
        if (!presetInUse(s.presets[i])) continue;
        const CameraPosition at{s.presets[i].pan, s.presets[i].tilt, s.presets[i].zoom};
        body += "<tptz:Preset token=\"" + std::to_string(i + 1) + "\"><tt:Name>" +
                xmlEscape(presetName(s.presets[i])) + "</tt:Name><tt:PTZPosition>" +
                positionXml(at) + "</tt:PTZPosition></tptz:Preset>";
    }
    call->answer(body + "</tptz:GetPresetsResponse>");
}

// The preset a request's PresetToken names and that holds a preset; else
// -1 with the fault answered.
int namedPreset(const CallPtr& call) {
    const std::string token = part(call, "PresetToken").text();
    const int index = presetIndex(token);
    // The index is tested first, so -1 never reaches the array. A malformed token and the number
    // of a free place get the same fault.
    if (index < 0 || !presetInUse(call->context.control.status().presets[index])) {
        call->fault(invalidArgument("ter:NoToken", "no preset \"" + token + "\""));
        return -1;
    }
    return index;
}

// Where SetPreset stores: the token's preset, else the first unused one.
int presetToStore(const CallPtr& call, const CameraStatus& s) {
    // Unlike namedPreset, this accepts the number of a free place: token "5" fills preset 5
    // whether or not it holds one already.
    if (const XmlElement token = part(call, "PresetToken")) {
        const int index = presetIndex(token.text());
        if (index < 0)
            call->fault(invalidArgument("ter:NoToken", "no preset \"" + token.text() + "\""));
        return index;
    }
    for (int i = 0; i < VZ_PRESET_COUNT; ++i) {
        if (!presetInUse(s.presets[i])) return i;
    }
    call->fault(receiverFault({"ter:Action", "ter:TooManyPresets"},
                              "all eight presets are in use; remove one or name its token"));
    return -1;
}

void setPreset(const CallPtr& call) {
    if (!profileNamed(call)) return;
    // The choice of the place and the check for duplicate names both use this one snapshot, so
    // they agree with each other.
    const CameraStatus s = call->context.control.status();
    const int index = presetToStore(call, s);
    if (index < 0) return;
    const XmlElement nameElement = part(call, "PresetName");
    // A missing PresetName gets a generated one, "Preset 3" for index 2. An element that is
    // present but empty is not replaced, and is refused below.
    const std::string name =
        nameElement ? nameElement.text() : "Preset " + std::to_string(index + 1);
    // The name must be shorter than the field, which leaves room for a terminating zero. The size
    // is in bytes, so a name with multi-byte UTF-8 characters reaches the limit sooner.
    if (name.empty() || name.size() >= VZ_PRESET_NAME_SIZE || name.find(',') != std::string::npos) {
        return call->fault(invalidArgument("ter:InvalidPresetName",
                                           "a preset name has 1 to 30 characters and no comma"));
    }
    for (int i = 0; i < VZ_PRESET_COUNT; ++i) {
        // The preset being stored is left out of the comparison, so it can be overwritten under
        // its own name. A generated name is checked too, and fails if another preset already has
        // it.
        if (i != index && presetName(s.presets[i]) == name) {
            return call->fault(invalidArgument(
                "ter:PresetExist",
                "preset " + std::to_string(i + 1) + " already has the name \"" + name + "\""));
        }
    }
    // The answer carries the preset's token, which answering() cannot add, so this callback writes
    // the success itself and leaves the other outcomes to answerOutcome.
    call->context.control.storePreset(
        call->client(), index, name, [call, index](ControlOutcome outcome) {
            if (outcome != ControlOutcome::done) return call->answerOutcome(outcome, "");
            call->answer("<tptz:SetPresetResponse><tptz:PresetToken>" + std::to_string(index + 1) +
                         "</tptz:PresetToken></tptz:SetPresetResponse>");
        });
}

void gotoPreset(const CallPtr& call) {
    if (!profileNamed(call)) return;
    std::optional<double> speed;
    // A malformed Speed is refused before the preset is looked up or the camera is asked to move.
    if (!readSpeed(call, speed)) return;
    const int index = namedPreset(call);
    if (index < 0) return;
    call->context.control.recallPreset(call->client(), index,
                                       answering(call, "GotoPresetResponse"));
}

void removePreset(const CallPtr& call) {
    if (!profileNamed(call)) return;
    // Removing a preset that is already free is a NoToken fault, not a silent success.
    const int index = namedPreset(call);
    if (index < 0) return;
    call->context.control.removePreset(call->client(), index,
                                       answering(call, "RemovePresetResponse"));
}

void gotoHomePosition(const CallPtr& call) {
    if (!profileNamed(call)) return;
    std::optional<double> speed;
    if (!readSpeed(call, speed)) return;
    call->context.control.goHome(call->client(), answering(call, "GotoHomePositionResponse"));
}

void setHomePosition(const CallPtr& call) {
    // The profile is checked first, so a wrong token is reported as such; with a right one the
    // answer is still a fault.
    if (!profileNamed(call)) return;
    call->fault(receiverFault({"ter:Action", "ter:CannotOverwriteHome"},
                              "the camera's home position is fixed"));
}

// An operation can be reached only through its row here. Queries need the read right, moves and
// preset changes need operate, and the configuration and home position need administer; a new row
// must choose its right with the same care.
constexpr OnvifOperation PTZ_OPERATIONS[] = {
    {PTZ_WSDL_NS, "GetNodes", Right::read, getNodes},
    {PTZ_WSDL_NS, "GetNode", Right::read, getNode},
    {PTZ_WSDL_NS, "GetConfigurations", Right::read, getConfigurations},
    {PTZ_WSDL_NS, "GetConfiguration", Right::read, getConfiguration},
    {PTZ_WSDL_NS, "GetConfigurationOptions", Right::read, getConfigurationOptions},
    {PTZ_WSDL_NS, "SetConfiguration", Right::administer, setConfiguration},
    {PTZ_WSDL_NS, "GetStatus", Right::read, getStatus},
    {PTZ_WSDL_NS, "GetPresets", Right::read, getPresets},
    {PTZ_WSDL_NS, "ContinuousMove", Right::operate, continuousMove},
    {PTZ_WSDL_NS, "AbsoluteMove", Right::operate, absoluteMove},
    {PTZ_WSDL_NS, "RelativeMove", Right::operate, relativeMove},
    {PTZ_WSDL_NS, "Stop", Right::operate, stop},
    {PTZ_WSDL_NS, "SetPreset", Right::operate, setPreset},
    {PTZ_WSDL_NS, "GotoPreset", Right::operate, gotoPreset},
    {PTZ_WSDL_NS, "RemovePreset", Right::operate, removePreset},
    {PTZ_WSDL_NS, "GotoHomePosition", Right::operate, gotoHomePosition},
    {PTZ_WSDL_NS, "SetHomePosition", Right::administer, setHomePosition},
};

}  // namespace

std::span<const OnvifOperation> ptzOperations() {
    // The span refers to an array of static lifetime, so callers may keep it.
    return PTZ_OPERATIONS;
}

}  // namespace vzcamd::onvif
