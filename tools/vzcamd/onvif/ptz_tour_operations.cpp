// The PTZ service's preset tours, in the terms of the server's tour runner:
// a tour spot is a stored preset ("1".."8") or home, with a stay time and a
// pan-tilt speed; the starting condition is a number of rounds, a duration
// or both (neither: until stopped), forward or backward. Random order,
// absolute positions and starting by themselves are refused as the options
// say.
#include <algorithm>
#include <cmath>

#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/onvif/onvif_profile.h"
#include "vzcamd/onvif/ptz_spaces.h"

namespace vzcamd::onvif {

namespace {

using std::chrono::milliseconds;

XmlElement part(const CallPtr& call, const char* name) {
    return call->operation().child(PTZ_WSDL_NS, name);
}

// The runner, and a profile named; false once the fault is answered.
PresetTours* toursFor(const CallPtr& call) {
    // The runner comes from the settings and is null where none is configured. Each handler in the
    // operations table calls this first and returns at once on null, because the fault has then
    // already been answered and a second answer must not follow.
    PresetTours* tours = call->context.settings.tours;
    if (tours == nullptr) {
        call->fault(receiverFault({"ter:ActionNotSupported"}, "this server runs no preset tours"));
        return nullptr;
    }
    // The profile token is only checked, never passed on to the runner, so the same tours are
    // answered whichever valid profile the request names.
    const std::string token = part(call, "ProfileToken").text();
    if (!isProfileToken(token)) {
        call->fault(noProfileFault(token));
        return nullptr;
    }
    return tours;
}

// Serves both the lookups made before the runner is called and the runner's own noTour verdict, so
// a client gets the same fault whichever of the two finds the tour missing.
SoapFault noTour(const std::string& token) {
    return invalidArgument("ter:NoToken", "no preset tour \"" + token + "\"");
}

// Used for what the request's tour element gets wrong as well as for the runner's badPlan and
// empty verdicts; why is the text the client reads.
SoapFault badTour(const std::string& why) {
    return invalidArgument("ter:InvalidPresetTour", why);
}

// The runner's verdict as the answer: the empty response, or its fault.
void answerTourOutcome(const CallPtr& call, TourOutcome outcome, const std::string& token,
                       const char* response) {
    // There is no default case: an outcome not listed here would leave the call without any
    // answer, so a new TourOutcome needs its own case.
    switch (outcome) {
        case TourOutcome::done:
            // response is a bare element name without prefix and is used for done alone; a caller
            // that writes its own success answer may pass an empty one.
            return call->answer(std::string("<tptz:") + response + "/>");
        case TourOutcome::noTour:
            return call->fault(noTour(token));
        case TourOutcome::tooMany:
            return call->fault(
                receiverFault({"ter:Action", "ter:TooManyPresetTours"}, tourOutcomeText(outcome)));
        case TourOutcome::badPlan:
        case TourOutcome::empty:
            return call->fault(badTour(tourOutcomeText(outcome)));
        case TourOutcome::saveFailed:
        case TourOutcome::notPermitted:
            return call->fault(receiverFault({"ter:Action"}, tourOutcomeText(outcome)));
    }
}

// Lets callers pass chrono values. The qualified name reaches the enclosing namespace's function,
// which takes a count of milliseconds; unqualified, the call would find this function itself.
std::string durationText(milliseconds ms) {
    return onvif::durationText(ms.count());
}

// Writes the inside of a spot without its outer element, because tourXml wraps the same content
// once as the current spot and once for each spot of the plan.
std::string spotXml(const TourStep& step) {
    std::string text = "<tt:PresetDetail>";
    // Presets are counted from 0 in a step and from 1 in tokens, so preset 2 is written as token
    // "3"; readSpot does the reverse. HOME_STEP is not an index and has to be told apart before
    // the addition.
    text += step.preset == HOME_STEP
                ? std::string("<tt:Home>true</tt:Home>")
                : "<tt:PresetToken>" + std::to_string(step.preset + 1) + "</tt:PresetToken>";
    text += "</tt:PresetDetail>";
    // A step keeps one speed for both axes, so x and y are written alike. A step without a speed
    // gets no Speed element at all.
    if (step.speed) {
        const std::string s = numberText(*step.speed);
        text += "<tt:Speed><tt:PanTilt x=\"" + s + "\" y=\"" + s + "\" space=\"" +
                PAN_TILT_SPEED_SPACE + "\"/></tt:Speed>";
    }
    return text + "<tt:StayTime>" + durationText(step.dwell) + "</tt:StayTime>";
}

const char* stateText(TourState state) {
    switch (state) {
        case TourState::idle:
            return "Idle";
        case TourState::touring:
            return "Touring";
        case TourState::paused:
            return "Paused";
    }
    // Reached only by a value outside the enumerators, so that the function returns a string in
    // every case.
    return "Idle";
}

std::string tourXml(const PresetTours& tours, const PresetTours::Tour& tour) {
    const TourPlan& plan = tour.plan;
    // The state is asked of the runner by token, apart from the plan held in the tour record.
    const TourStatus status = tours.status(tour.token);
    std::string text = "<tptz:PresetTour token=\"" + xmlEscape(tour.token) + "\">";
    if (!plan.name.empty()) text += "<tt:Name>" + xmlEscape(plan.name) + "</tt:Name>";
    text += std::string("<tt:Status><tt:State>") + stateText(status.state) + "</tt:State>";
    // The step index comes from the status and the spots from the plan, so it is checked against
    // the plan's size before it is used; without a valid index the current spot is left out.
    if (status.step && *status.step < plan.steps.size()) {
        text +=
            "<tt:CurrentTourSpot>" + spotXml(plan.steps[*status.step]) + "</tt:CurrentTourSpot>";
    }
    text += "</tt:Status><tt:AutoStart>false</tt:AutoStart><tt:StartingCondition>";
    // Rounds and duration are independent and each is written only when set; with neither, the
    // starting condition carries the direction alone.
    if (plan.rounds) {
        text += "<tt:RecurringTime>" + std::to_string(*plan.rounds) + "</tt:RecurringTime>";
    }
    if (plan.duration) {
        text += "<tt:RecurringDuration>" + durationText(*plan.duration) + "</tt:RecurringDuration>";
    }
    text += std::string("<tt:Direction>") +
            (plan.direction == TourDirection::forward ? "Forward" : "Backward") +
            "</tt:Direction></tt:StartingCondition>";
    for (const TourStep& step : plan.steps) {
        text += "<tt:TourSpot>" + spotXml(step) + "</tt:TourSpot>";
    }
    return text + "</tptz:PresetTour>";
}

void getPresetTours(const CallPtr& call) {
    PresetTours* tours = toursFor(call);
    if (tours == nullptr) return;
    std::string body = "<tptz:GetPresetToursResponse>";
    // With no tours the loop adds nothing and the client gets an empty response element, not a
    // fault.
    for (const PresetTours::Tour& tour : tours->tours()) body += tourXml(*tours, tour);
    call->answer(body + "</tptz:GetPresetToursResponse>");
}

// The tour PresetTourToken names, or null with the fault answered.
const PresetTours::Tour* namedTour(const CallPtr& call, PresetTours& tours) {
    // The returned pointer refers to the runner's own record, so handlers that go on to change or
    // run the tour copy its token first.
    const std::string token = part(call, "PresetTourToken").text();
    const PresetTours::Tour* tour = tours.find(token);
    if (tour == nullptr) call->fault(noTour(token));
    return tour;
}

void getPresetTour(const CallPtr& call) {
    PresetTours* tours = toursFor(call);
    if (tours == nullptr) return;
    const PresetTours::Tour* tour = namedTour(call, *tours);
    if (tour == nullptr) return;
    // The response's element is tptz:PresetTour as the list's.
    call->answer("<tptz:GetPresetTourResponse>" + tourXml(*tours, *tour) +
                 "</tptz:GetPresetTourResponse>");
}

void getPresetTourOptions(const CallPtr& call) {
    PresetTours* tours = toursFor(call);
    if (tours == nullptr) return;
    // The tour token is optional here: without it the options are answered in general, and with it
    // the tour has to exist although the options are the same for every tour.
    if (part(call, "PresetTourToken") && namedTour(call, *tours) == nullptr) return;
    std::string presets;
    const CameraStatus s = call->context.control.status();
    for (int i = 0; i < VZ_PRESET_COUNT; ++i) {
        // An empty name marks a preset that is not stored. readSpot applies the same test, so the
        // tokens offered here are the ones it accepts while the presets stay as they are.
        if (s.presets[i].name[0] != '\0') {
            presets += "<tt:PresetToken>" + std::to_string(i + 1) + "</tt:PresetToken>";
        }
    }
    call->answer(
        "<tptz:GetPresetTourOptionsResponse><tptz:Options><tt:AutoStart>false</tt:AutoStart>"
        "<tt:StartingCondition><tt:RecurringTime><tt:Min>1</tt:Min><tt:Max>" +
        std::to_string(PresetTours::MAX_ROUNDS) +
        "</tt:Max></tt:RecurringTime><tt:RecurringDuration><tt:Min>PT1S</tt:Min><tt:Max>" +
        durationText(PresetTours::MAX_DURATION) +
        "</tt:Max></tt:RecurringDuration><tt:Direction>Forward</tt:Direction>"
        "<tt:Direction>Backward</tt:Direction></tt:StartingCondition><tt:TourSpot>"
        "<tt:PresetDetail>" +
        presets +
        "<tt:Home>true</tt:Home></tt:PresetDetail><tt:StayTime><tt:Min>PT0S</tt:Min><tt:Max>" +
        durationText(PresetTours::MAX_DWELL) +
        "</tt:Max></tt:StayTime></tt:TourSpot></tptz:Options></tptz:GetPresetTourOptionsResponse>");
}

void createPresetTour(const CallPtr& call) {
    PresetTours* tours = toursFor(call);
    if (tours == nullptr) return;
    // Only notPermitted refuses here. Other outcomes of mayDrive, such as locked, do not stop a
    // tour from being created, since that moves nothing; operatePresetTour is stricter.
    if (const ControlOutcome may = call->context.control.mayDrive(call->client());
        may == ControlOutcome::notPermitted) {
        return call->answerOutcome(may, "");
    }
    std::string token;
    const TourOutcome outcome = tours->create("", token);
    // The done case is answered below, since this response carries the new token and
    // answerTourOutcome can only write an empty element; hence no response name is passed.
    if (outcome != TourOutcome::done) return answerTourOutcome(call, outcome, token, "");
    call->answer("<tptz:CreatePresetTourResponse><tptz:PresetTourToken>" + xmlEscape(token) +
                 "</tptz:PresetTourToken></tptz:CreatePresetTourResponse>");
}

// Accepts the two spellings XML Schema has for a true boolean. Any other text, malformed text
// included, counts as false and is not faulted.
bool isTrue(const std::string& text) {
    return text == "true" || text == "1";
}

// A duration element's value; false with the fault answered when it is
// malformed.
bool readDuration(const CallPtr& call, XmlElement e, milliseconds& value) {
    // On failure value is left untouched, and the fault names the element, so that one function
    // serves StayTime and RecurringDuration alike.
    const std::optional<int64_t> ms = parseDurationMs(e.text());
    if (!ms) {
        call->fault(badTour(std::string(e.localName()) + " \"" + e.text() +
                            "\" is not a duration such as PT5S"));
        return false;
    }
    value = milliseconds(*ms);
    return true;
}

// Fills step from one TourSpot, checked against the presets in s. False means the fault is
// answered and the half-filled step must be dropped.
bool readSpot(const CallPtr& call, XmlElement spot, const CameraStatus& s, TourStep& step) {
    const XmlElement detail = spot.child(SCHEMA_NS, "PresetDetail");
    // A preset token wins when the spot also names home; an invalid token is then refused, with no
    // falling back to home.
    if (const XmlElement token = detail.child(SCHEMA_NS, "PresetToken")) {
        const std::string t = token.text();
        // The order of the tests matters: length and range are settled before the digit becomes an
        // index into the presets. With eight presets "3" gives index 2 if that preset is stored,
        // while "0", "9" and "12" are refused before the array is read.
        if (t.size() != 1 || t[0] < '1' || t[0] > '0' + VZ_PRESET_COUNT ||
            s.presets[t[0] - '1'].name[0] == '\0') {
            call->fault(badTour("no preset \"" + t + "\""));
            return false;
        }
        step.preset = t[0] - '1';
    } else if (const XmlElement home = detail.child(SCHEMA_NS, "Home");
               home && isTrue(home.text())) {
        step.preset = HOME_STEP;
    } else {
        call->fault(badTour("a tour spot is a stored preset's token or home"));
        return false;
    }
    // Without a StayTime the step keeps the dwell it was constructed with.
    if (const XmlElement stay = spot.child(SCHEMA_NS, "StayTime")) {
        if (!readDuration(call, stay, step.dwell)) return false;
    }
    if (const XmlElement speed = spot.child(SCHEMA_NS, "Speed")) {
        if (const XmlElement panTilt = speed.child(SCHEMA_NS, "PanTilt")) {
            // The step has room for one speed, so the faster axis decides: x 0.3 with y 0.7 gives
            // 0.7. An axis that is missing is skipped, and one outside 0..1 refuses the whole
            // tour.
            double fastest = 0;
            for (const char* axis : {"x", "y"}) {
                const std::optional<std::string> text = panTilt.attribute(axis);
                if (!text) continue;
                const std::optional<double> v = parseXmlNumber(*text);
                if (!v || *v < 0 || *v > 1) {
                    call->fault(badTour("a spot's speed is 0..1"));
                    return false;
                }
                fastest = std::max(fastest, *v);
            }
            step.speed = fastest;
        }
    }
    return true;
}

// The request's PresetTour as a plan; false once the fault is answered.
bool readPlan(const CallPtr& call, XmlElement tour, TourPlan& plan) {
    // The status is taken once, so that every spot of the request is checked against the same set
    // of stored presets.
    const CameraStatus s = call->context.control.status();
    if (const XmlElement name = tour.child(SCHEMA_NS, "Name")) plan.name = name.text();
    // An absent or false AutoStart passes; only a true one is refused, as such a tour would be
    // expected to start by itself.
    if (const XmlElement autoStart = tour.child(SCHEMA_NS, "AutoStart");
        autoStart && isTrue(autoStart.text())) {
        call->fault(badTour("tours start when asked to; AutoStart is false"));
        return false;
    }
    if (const XmlElement c = tour.child(SCHEMA_NS, "StartingCondition")) {
        // RandomPresetOrder is an attribute of the starting condition, not a child element; when
        // absent or false it passes.
        if (const std::optional<std::string> random = c.attribute("RandomPresetOrder");
            random && isTrue(*random)) {
            call->fault(badTour("tours visit their spots in order"));
            return false;
        }
        if (const XmlElement rounds = c.child(SCHEMA_NS, "RecurringTime")) {
            const std::optional<double> n = parseXmlNumber(rounds.text());
            // 0 as some clients send it: no count.
            if (!n || *n != std::floor(*n) || *n < 0 || *n > PresetTours::MAX_ROUNDS) {
                call->fault(
                    badTour("RecurringTime is 1.." + std::to_string(PresetTours::MAX_ROUNDS)));
                return false;
            }
            // The range and whole-number checks above make this cast exact; 2.5 has been refused
            // by then. A 0 leaves rounds unset, which is not the same as a count of zero.
            if (*n > 0) plan.rounds = static_cast<int>(*n);
        }
        if (const XmlElement duration = c.child(SCHEMA_NS, "RecurringDuration")) {
            milliseconds d{};
            if (!readDuration(call, duration, d)) return false;
            // A zero duration is treated like a zero count: the limit stays unset, so the tour
            // does not end the moment it starts.
            if (d > milliseconds::zero()) plan.duration = d;
        }
        // A missing Direction keeps the plan's default. The comparison is exact, so "backward" in
        // lower case is refused.
        if (const XmlElement direction = c.child(SCHEMA_NS, "Direction")) {
            if (direction.text() == "Backward") {
                plan.direction = TourDirection::backward;
            } else if (direction.text() != "Forward") {
                call->fault(badTour("a tour goes Forward or Backward"));
                return false;
            }
        }
    }
    // Walks all children because TourSpot repeats, and keeps document order, which becomes the
    // order of the steps.
    for (const XmlElement& e : tour.children()) {
        if (!e.is(SCHEMA_NS, "TourSpot")) continue;
        // Tested before the spot is read, so a request with too many spots is refused at the first
        // one over the limit and the plan never grows beyond MAX_STEPS.
        if (plan.steps.size() >= PresetTours::MAX_STEPS) {
            call->fault(
                badTour("a tour has at most " + std::to_string(PresetTours::MAX_STEPS) + " spots"));
            return false;
        }
        TourStep step;
        if (!readSpot(call, e, s, step)) return false;
        plan.steps.push_back(step);
    }
    return true;
}

void modifyPresetTour(const CallPtr& call) {
    PresetTours* tours = toursFor(call);
    if (tours == nullptr) return;
    const XmlElement tour = part(call, "PresetTour");
    // Here the token is an attribute of the PresetTour element and not a PresetTourToken element,
    // which is why namedTour is not used.
    const std::string token = tour.attribute("token").value_or("");
    if (tours->find(token) == nullptr) return call->fault(noTour(token));
    if (const ControlOutcome may = call->context.control.mayDrive(call->client());
        may == ControlOutcome::notPermitted) {
        return call->answerOutcome(may, "");
    }
    // The plan starts from TourPlan's defaults and not from the stored tour, so an element the
    // request leaves out is not filled in from the old plan.
    TourPlan plan;
    if (!readPlan(call, tour, plan)) return;
    // The plan reaches the runner only when it has been read completely; a fault in its last spot
    // leaves the stored tour as it was.
    answerTourOutcome(call, tours->modify(token, plan), token, "ModifyPresetTourResponse");
}

void operatePresetTour(const CallPtr& call) {
    PresetTours* tours = toursFor(call);
    if (tours == nullptr) return;
    const PresetTours::Tour* tour = namedTour(call, *tours);
    if (tour == nullptr) return;
    // Copied because tour points into the runner's records, while the token is still needed for
    // the answer after the runner has acted.
    const std::string token = tour->token;
    const std::string operation = part(call, "Operation").text();
    // Stopping and pausing are moves as well: a client that may not drive
    // may not end another's tour.
    ControlOutcome refusal = call->context.control.mayDrive(call->client());
    TourOutcome outcome = TourOutcome::done;
    if (operation == "Start") {
        // A start that is not permitted is answered from refusal, which tells the client more than
        // the general fault answerTourOutcome has for notPermitted.
        outcome = tours->start(call->client(), token, refusal);
        if (outcome == TourOutcome::notPermitted) return call->answerOutcome(refusal, "");
    } else if (operation == "Stop" || operation == "Pause") {
        // Unlike start, stop and pause are not given the client, so its right to drive has to be
        // settled here. A locked control refuses too, not just a missing permission.
        if (refusal == ControlOutcome::notPermitted || refusal == ControlOutcome::locked) {
            return call->answerOutcome(refusal, "");
        }
        outcome = operation == "Stop" ? tours->stop(token) : tours->pause(token);
    } else {
        // The operation names match exactly; anything else is refused before the runner is
        // touched.
        return call->fault(
            receiverFault({"ter:ActionNotSupported"},
                          "a tour is started, paused or stopped, not \"" + operation + "\""));
    }
    answerTourOutcome(call, outcome, token, "OperatePresetTourResponse");
}

void removePresetTour(const CallPtr& call) {
    PresetTours* tours = toursFor(call);
    if (tours == nullptr) return;
    const PresetTours::Tour* tour = namedTour(call, *tours);
    if (tour == nullptr) return;
    // The copy is essential here: remove is about to drop the record tour points to, and the token
    // is used afterwards.
    const std::string token = tour->token;
    if (const ControlOutcome may = call->context.control.mayDrive(call->client());
        may == ControlOutcome::notPermitted) {
        return call->answerOutcome(may, "");
    }
    answerTourOutcome(call, tours->remove(token), token, "RemovePresetTourResponse");
}

// Each row ties an operation to the right it needs and its handler. The rows with Right::operate
// change or run tours, and their handlers ask mayDrive as well, so a new one of that kind should
// do both.
constexpr OnvifOperation TOUR_OPERATIONS[] = {
    {PTZ_WSDL_NS, "GetPresetTours", Right::read, getPresetTours},
    {PTZ_WSDL_NS, "GetPresetTour", Right::read, getPresetTour},
    {PTZ_WSDL_NS, "GetPresetTourOptions", Right::read, getPresetTourOptions},
    {PTZ_WSDL_NS, "CreatePresetTour", Right::operate, createPresetTour},
    {PTZ_WSDL_NS, "ModifyPresetTour", Right::operate, modifyPresetTour},
    {PTZ_WSDL_NS, "OperatePresetTour", Right::operate, operatePresetTour},
    {PTZ_WSDL_NS, "RemovePresetTour", Right::operate, removePresetTour},
};

}  // namespace

// The span refers to a constant array with static storage, so callers may keep it for the life of
// the program.
std::span<const OnvifOperation> ptzTourOperations() {
    return TOUR_OPERATIONS;
}

// The operations listed are the ones operatePresetTour accepts; the two have to be changed
// together. The fragment declares no prefix and relies on the envelope for tt.
std::string presetTourSupportXml() {
    return "<tt:Extension><tt:SupportedPresetTour><tt:MaximumNumberOfPresetTours>" +
           std::to_string(PresetTours::MAX_TOURS) +
           "</tt:MaximumNumberOfPresetTours><tt:PTZPresetTourOperation>Start</"
           "tt:PTZPresetTourOperation><tt:PTZPresetTourOperation>Stop</"
           "tt:PTZPresetTourOperation><tt:PTZPresetTourOperation>Pause</"
           "tt:PTZPresetTourOperation></tt:SupportedPresetTour></tt:Extension>";
}

}  // namespace vzcamd::onvif
