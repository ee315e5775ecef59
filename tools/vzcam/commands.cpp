/*
 * Runs one typed request on one open camera handle and turns the outcome into a JSON body, an exit
 * status and a failure text. runCameraCommand is the way in: it hands the request to runOnCamera,
 * whose switch picks a run function, and completes a CameraCallError on its way out. The run
 * functions that change the camera make the library call first, then check that the change took,
 * and the options and preset ones also read the values back. Moves and preset trips share
 * waitAndReport, which decides whether to wait and how the end of the motion is judged. No state
 * is kept here between commands.
 */
#include "vzcam/commands.h"

#include <cstdio>
#include <cstring>

#include "vzcam/argument_tables.h"
#include "vzcam/camera_answer.h"
#include "vzcam/camera_call.h"
#include "vzcam/camera_halt.h"
#include "vzcam/error_codes.h"
#include "vzcam/failure_description.h"
#include "vzcam/frame_capture.h"
#include "vzcam/image_writers.h"
#include "vzcam/interrupt_watch.h"
#include "vzcam/motion_wait.h"
#include "vzcam/move_speed.h"
#include "vzcam/outcome_checks.h"
#include "vzcam/preset_lookup.h"

namespace vzcam_cli {
namespace {

using nlohmann::json;

// A control code past the table: a remote handle answers with the verdict
// its server gave at open, or with VZERR_BADCOMMAND when that was
// favourable, and sends nothing either way.
constexpr int16_t verdictProbeCode = 16;

// Leaves exitStatus at 0 and failure empty, the defaults of CommandResult. A command that ends
// badly but still has a body to show, as runStatus may, starts from this and then sets both
// fields.
CommandResult succeeded(json body) {
    CommandResult result;
    result.body = std::move(body);
    return result;
}

// The record starts zeroed and is filled by the library call. A zero here is therefore not proof
// of a real position; runStatus consults the handle state before showing it.
CameraPosition readPosition(int16_t handle) {
    CameraPosition position{};
    checkCall("VZGETCAMERAPOS", VZGETCAMERAPOS(handle, &position));
    return position;
}

// Also the first half of each options change: VZSETCAMERAOPT takes a whole record, so runOptions
// starts from these current values and alters just the named fields.
CameraOptions readOptions(int16_t handle) {
    CameraOptions options{};
    checkCall("VZGETCAMERAOPT", VZGETCAMERAOPT(handle, &options));
    return options;
}

// Wraps the array so that it can be returned by value. Entries count from 0 while preset numbers
// count from 1, so preset 3 is entries[2].
struct PresetTable {
    CameraPreset entries[VZ_PRESET_COUNT];
};

PresetTable readPresets(int16_t handle) {
    PresetTable table{};
    checkCall("VZGETPRESET", VZGETPRESET(handle, table.entries));
    return table;
}

// strnlen stops at the end of the field, so a name that fills it with no terminating zero is still
// read within bounds.
std::string presetName(const CameraPreset& preset) {
    return std::string(preset.name, strnlen(preset.name, sizeof preset.name));
}

// A local camera takes the new settings even when its profile cannot be
// written; the library tells only through VzLastSettingsSave.
std::string positionWords(const CameraPosition& position) {
    return "pan " + std::to_string(position.pan) + "  tilt " + std::to_string(position.tilt) +
           "  zoom " + std::to_string(position.zoom);
}

// The read-back values of the fields a change named, against the values
// asked for.
void checkOptionsTaken(const CameraOptions& asked, const CameraOptions& read,
                       const CommandRequest& request, uint16_t state) {
    // Only fields named in the request are compared; a difference in another field is no failure
    // of this change. If one field was named twice, asked already holds the later value, so both
    // rounds compare against that one. The first mismatch throws.
    for (const OptionAssignment& change : request.optionChanges) {
        const OptionField& field = optionFields()[change.fieldIndex];
        const int want = asked.*field.field;
        const int got = read.*field.field;
        if (want == got) continue;
        throw OutcomeFailure(std::string("options not taken: ") + field.key + " reads back as " +
                                 std::to_string(got) + ", not " + std::to_string(want),
                             "not_taken", state);
    }
}

// Positions read back exactly as written, so any difference is a preset
// that was not stored.
bool samePreset(const CameraPreset& a, const CameraPreset& b) {
    // Names are compared as text up to their first zero, so bytes after the terminator play no
    // part.
    return a.pan == b.pan && a.tilt == b.tilt && a.zoom == b.zoom && presetName(a) == presetName(b);
}

// The library reports on its last save only, so this has to run straight after the call that
// stores something, before another save can replace the answer. The what argument becomes the
// start of the message, as in "options not saved".
void checkSaved(const char* what) {
    if (VzLastSettingsSave() != 0) {
        throw ToolFailure(std::string(what) +
                          " not saved: the settings profile could not be written");
    }
}

// Maps the answer to the probe code back to a verdict: VZERR_BADCOMMAND turns into VZERR_OK, and
// other codes are returned as they came. It is meant for remote handles; runStatus does not call
// it for a local one.
int16_t serverVerdict(int16_t handle) {
    const int16_t code = VZCONTROL(handle, verdictProbeCode);
    return code == VZERR_BADCOMMAND ? int16_t{VZERR_OK} : code;
}

// The target is reported as the user gave it, so the output can be matched with the command line.
json describeCamera(const OpenCamera& camera) {
    return {{"camera", camera.target().given},
            {"kind", camera.target().remote ? "remote" : "local"},
            {"handle", camera.handle()}};
}

// Expects the motion to have been sent already. Takes the body begun by the caller and adds the
// target, whether it waited, and the outcome. A motion that ends short, times out or is
// interrupted comes back as a result with a non-zero exit status; a control problem is thrown
// instead, since the positions read then cannot be reported as the camera's.
CommandResult waitAndReport(const OpenCamera& camera, const CommandRequest& request,
                            const CommandContext& context, const CameraPosition& target,
                            json body) {
    body["target"] = positionJson(target);
    // A speed for one move is put back only once the move is over.
    const bool mustFinish =
        (context.lastCommand && !camera.target().remote) || request.speed.has_value();
    // Waiting can happen without --wait. A local move as the last command gives waited true, while
    // the same move in a shell, where lastCommand is false, gives false and the outcome "sent",
    // unless a speed was asked for.
    body["waited"] = request.wait || mustFinish;
    CommandResult result;
    if (!request.wait && !mustFinish) {
        body["outcome"] = "sent";
        result.body = std::move(body);
        return result;
    }
    // A wait the user did not ask for runs with an empty sink, so no progress is displayed for it.
    const ProgressSink sink = request.wait ? context.progress : ProgressSink{};
    ProgressDisplay progress(sink, context.progressLabel.empty()
                                       ? std::string(commandName(request.kind))
                                       : context.progressLabel);
    // Seconds become whole milliseconds, with the rest cut off: 2.5 gives 2500 and 0.0004 gives 0.
    const auto limit = std::chrono::milliseconds(static_cast<long>(request.waitSeconds * 1000));
    const WaitReport report = waitForMotion(camera.handle(), target, limit, progress);
    // Positions read while the camera was out of reach are stale: the state
    // decides before the positions do.
    const uint16_t state = freshHandleState(camera.handle());
    if (auto problem = controlProblem(camera.target(), state)) {
        throw OutcomeFailure(
            std::string(commandName(request.kind)) + " did not finish: " + problem->text,
            problem->reason, state);
    }
    // Settled means the camera came to rest away from the target. The body calls that
    // "not_reached" and the command fails with status 1, so a script need not compare positions
    // itself.
    const bool stoppedShort = report.outcome == WaitOutcome::Settled;
    body["outcome"] = stoppedShort ? "not_reached" : waitOutcomeName(report.outcome);
    body["position"] = positionJson(report.position);
    body["elapsed_ms"] = report.elapsed.count();
    if (stoppedShort) {
        result.exitStatus = 1;
        result.failure = "the camera did not reach " + positionWords(target) + ": it stopped at " +
                         positionWords(report.position);
    }
    if (report.outcome == WaitOutcome::Interrupted) {
        // The wait ends on an interrupt but the camera may still be moving, so it is halted here.
        // The position in the body is then replaced by the one from the halt, which is the later
        // of the two.
        const HaltReport halt = haltCamera(camera.handle(), report.position);
        body["position"] = positionJson(halt.position);
        result.exitStatus = exitInterrupted;
        result.failure = haltMessage(halt);
    }
    if (report.outcome == WaitOutcome::TimedOut) {
        result.exitStatus = 1;
        // %g drops trailing zeros, so a limit of 30 prints as "30 s" and 2.5 as "2.5 s".
        char limitText[32];
        std::snprintf(limitText, sizeof limitText, "%g s", request.waitSeconds);
        result.failure =
            std::string("the camera did not reach the target or settle within ") + limitText;
    }
    result.body = std::move(body);
    return result;
}

// Builds the full body first and judges it afterwards, so a failing status still shows the
// options, the state and the verdict it could read.
CommandResult runStatus(const OpenCamera& camera) {
    json body = describeCamera(camera);
    body["command"] = "status";
    const CameraPosition position = readPosition(camera.handle());
    // The state is taken after the position, and it decides whether that position is shown, shown
    // in part or replaced by null.
    const uint16_t state = VzHandleState(camera.handle());
    // A position no camera gave is no position: null, and the reason.
    if (auto problem = positionProblem(camera.target(), state)) {
        body["position"] = nullptr;
        body["position_unknown"] = problem->text;
    } else {
        // What the head does not report is no position either: null per
        // axis; an estimate is said to be one.
        body["position"] = positionJson(position);
        // Pan and tilt share one flag and go to null together; zoom has its own. A head that
        // reports only its zoom thus gives null, null and a number.
        if (state & VZSTATE_PAN_TILT_UNKNOWN) {
            body["position"]["pan"] = nullptr;
            body["position"]["tilt"] = nullptr;
        }
        if (state & VZSTATE_ZOOM_UNKNOWN) body["position"]["zoom"] = nullptr;
        body["position_estimated"] = (state & VZSTATE_POSITION_ESTIMATED) != 0;
    }
    body["state"] = stateJson(state);
    body["control"] = stateSummary(camera.target(), state);
    body["options"] = optionsJson(readOptions(camera.handle()));
    // A local handle has no server to ask, so its verdict stays VZERR_OK and server_verdict is
    // left out of the body.
    const int16_t verdict = camera.target().remote ? serverVerdict(camera.handle()) : VZERR_OK;
    if (camera.target().remote) body["server_verdict"] = resultCodeJson(verdict, CodeSide::Remote);
    // A status is what a health check asks for: a handle that opened but
    // reaches no working camera is no success, though everything shown is
    // true.
    std::optional<StateProblem> problem = positionProblem(camera.target(), state);
    // The verdict counts only when the position check found nothing, so the reported reason is the
    // position problem if both apply.
    if (!problem && verdict == VZERR_REMOTEFLAG4) {
        problem = StateProblem{"camera_unusable",
                               targetLabel(camera.target()) + " reports its camera unusable"};
    }
    CommandResult result = succeeded(std::move(body));
    // The body has been moved into result by now, so the error is added to result.body. The
    // failure text is set first because the error's message copies it.
    if (problem) {
        result.exitStatus = 1;
        result.failure = "status: " + problem->text;
        result.body["error"] = {{"kind", "outcome"},
                                {"reason", problem->reason},
                                {"state", stateJson(state)},
                                {"message", result.failure}};
    }
    return result;
}

// The by and speed keys appear only when they were asked for, so a reader of the JSON can tell a
// relative move from an absolute one.
json motionBody(const char* command, const CommandRequest& request) {
    json body{{"command", command}};
    if (request.by) body["by"] = positionJson(*request.by);
    if (request.speed) body["speed"] = *request.speed;
    return body;
}

CommandResult runMove(const OpenCamera& camera, const CommandRequest& request,
                      const CommandContext& context) {
    // A relative move is turned into an absolute target here, from a position read before anything
    // is sent. The rest of the function handles both forms alike.
    const CameraPosition target =
        request.by ? shiftedPosition(readPosition(camera.handle()), *request.by) : request.position;
    SpeedForOneMove speed(camera.handle(), request.speed);
    // The library takes a pointer to a record it could write to, so it gets a copy. The wait and
    // the messages go on using target as it was asked for.
    CameraPosition sent = target;
    checkCall("VZSETCAMERAPOS", VZSETCAMERAPOS(camera.handle(), &sent));
    checkChangeTaken(camera, "move to " + positionWords(target));
    CommandResult result =
        waitAndReport(camera, request, context, target, motionBody("move", request));
    // Comes after waitAndReport on purpose: a requested speed forces the wait there, so the old
    // speed is not put back while the camera is still on its way.
    speed.restore();
    return result;
}

CommandResult runGo(const OpenCamera& camera, const CommandRequest& request,
                    const CommandContext& context) {
    // The table serves twice: to look up a name, and to supply the target, since VZMOVEPRESET
    // takes just a number and the wait needs the position to compare with.
    const PresetTable presets = readPresets(camera.handle());
    const int16_t number =
        request.presetByName.empty()
            ? request.presetNumber
            : static_cast<int16_t>(presetNumberByName(presets.entries, request.presetByName));
    // The number must lie in 1 to VZ_PRESET_COUNT by this point, as it is used as an index without
    // a further check. The reference points into presets, which lives until the function returns.
    const CameraPreset& preset = presets.entries[number - 1];
    SpeedForOneMove speed(camera.handle(), request.speed);
    checkCall("VZMOVEPRESET", VZMOVEPRESET(camera.handle(), number));
    checkChangeTaken(camera, "go to preset " + std::to_string(number));
    const CameraPosition target{preset.pan, preset.tilt, preset.zoom};
    json body = motionBody("go", request);
    body["preset"] = number;
    body["name"] = presetName(preset);
    CommandResult result = waitAndReport(camera, request, context, target, std::move(body));
    speed.restore();
    return result;
}

CommandResult runControl(const OpenCamera& camera, const CommandRequest& request) {
    // Three checks in order: the call's own result code, then whether the change was taken, then
    // whether the control was answered. Success is reported only after all three.
    checkCall("VZCONTROL", VZCONTROL(camera.handle(), request.controlCode));
    checkChangeTaken(camera, std::string("send control ") + controlNameByCode(request.controlCode));
    checkControlAnswered(camera, std::string("control ") + controlNameByCode(request.controlCode));
    return succeeded(json{{"command", "control"},
                          {"control", controlNameByCode(request.controlCode)},
                          {"code", request.controlCode}});
}

// With no changes this just lists the options. With changes it reads the record, alters the named
// fields, writes it whole, and then checks the save, the camera's answer and the values read back.
CommandResult runOptions(const OpenCamera& camera, const CommandRequest& request) {
    json changed = json::array();
    if (!request.optionChanges.empty()) {
        CameraOptions options = readOptions(camera.handle());
        for (const OptionAssignment& change : request.optionChanges) {
            const OptionField& field = optionFields()[change.fieldIndex];
            // Assignments apply in the order given, so a field named twice ends with the last
            // value. The search below keeps its key from being listed twice in changed.
            options.*field.field = change.value;
            if (std::find(changed.begin(), changed.end(), field.key) == changed.end()) {
                changed.push_back(field.key);
            }
        }
        checkCall("VZSETCAMERAOPT", VZSETCAMERAOPT(camera.handle(), &options));
        checkSaved("options");
        checkChangeTaken(camera, "change options");
        // One bit per named field, at its index in optionFields(): changes to fields 0 and 3 give
        // 1 | 8 = 9. Naming a field twice sets the same bit. The index must stay below 32 for the
        // shift.
        uint32_t asked = 0;
        for (const OptionAssignment& change : request.optionChanges)
            asked |= 1u << change.fieldIndex;
        checkOptionsAnswered(camera, asked);
        checkOptionsTaken(options, readOptions(camera.handle()), request,
                          VzHandleState(camera.handle()));
    }
    // The options are read once more, so the body shows what the camera holds now and not what was
    // asked for.
    return succeeded(json{{"command", "options"},
                          {"changed", changed},
                          {"options", optionsJson(readOptions(camera.handle()))}});
}

CommandResult runPresets(const OpenCamera& camera) {
    const PresetTable presets = readPresets(camera.handle());
    json list = json::array();
    // The table index i becomes preset number i + 1, the number that go and preset take.
    for (int i = 0; i < VZ_PRESET_COUNT; ++i) list.push_back(presetJson(i + 1, presets.entries[i]));
    return succeeded(json{{"command", "presets"}, {"presets", list}});
}

// Stores a preset and proves it by reading the table again. The table read beforehand supplies the
// present name when the request gives none, so storing a new position alone does not erase the
// name.
CommandResult runPreset(const OpenCamera& camera, const CommandRequest& request) {
    const PresetTable before = readPresets(camera.handle());
    CameraPreset preset{};
    const CameraPosition position = request.here ? readPosition(camera.handle()) : request.position;
    preset.pan = position.pan;
    preset.tilt = position.tilt;
    preset.zoom = position.zoom;
    const std::string name = request.presetName
                                 ? *request.presetName
                                 : presetName(before.entries[request.presetNumber - 1]);
    // At most one byte less than the field is copied, and the record began zeroed, so the name
    // stays terminated. A longer name is cut here; samePreset later compares with the cut form, so
    // the cut itself is not reported as a failed store.
    std::memcpy(preset.name, name.data(), std::min(name.size(), sizeof preset.name - 1));
    checkCall("VZSETPRESET", VZSETPRESET(camera.handle(), &preset, request.presetNumber));
    // The profile is checked before the camera's answer because it concerns the save just made by
    // VZSETPRESET.
    checkSaved(("preset " + std::to_string(request.presetNumber)).c_str());
    checkChangeTaken(camera, "store preset " + std::to_string(request.presetNumber));
    const PresetTable after = readPresets(camera.handle());
    const CameraPreset& stored = after.entries[request.presetNumber - 1];
    if (!samePreset(stored, preset)) {
        throw OutcomeFailure("preset " + std::to_string(request.presetNumber) +
                                 " not taken: it reads back as " +
                                 positionWords({stored.pan, stored.tilt, stored.zoom}),
                             "not_taken", VzHandleState(camera.handle()));
    }
    return succeeded(json{
        {"command", "preset"},
        {"source", request.here ? "here" : "given"},
        {"preset", presetJson(request.presetNumber, after.entries[request.presetNumber - 1])}});
}

CommandResult runCapture(const OpenCamera& camera, const CommandRequest& request) {
    const Frame frame = captureFrame(camera.handle(), request.format);
    // Without a delivered frame nothing is written, so no image file is created or replaced. The
    // message gives the position problem if the state shows one, else says simply that no frame
    // came.
    if (!frame.delivered) {
        const uint16_t state = freshHandleState(camera.handle());
        const auto problem = positionProblem(camera.target(), state);
        throw OutcomeFailure(
            "cannot capture: " +
                (problem ? problem->text : targetLabel(camera.target()) + " sent no frame"),
            "no_frame", state);
    }
    writeImageFile(request.outputPath, request.fileKind, frame);
    return succeeded(json{{"command", "capture"},
                          {"file", request.outputPath},
                          {"file_format", imageFileKindName(request.fileKind)},
                          {"size_index", int{request.format.sizeIndex}},
                          {"width", frame.width()},
                          {"height", frame.height()},
                          {"depth", frame.bits()},
                          {"frame_bytes", frame.bytes.size()}});
}

// Serves both lock and unlock; take picks the argument, 1 or 0, as well as the command name and
// the locked value in the body.
CommandResult runLock(const OpenCamera& camera, bool take) {
    checkCall("VZLOCK", VZLOCK(camera.handle(), take ? 1 : 0));
    return succeeded(json{{"command", take ? "lock" : "unlock"}, {"locked", take}});
}

}  // namespace

// The records are packed: their fields are copied out, never bound by
// reference.
nlohmann::json positionJson(const CameraPosition& position) {
    return {{"pan", int{position.pan}}, {"tilt", int{position.tilt}}, {"zoom", int{position.zoom}}};
}

// Walks the option table, so a field added there appears in the output under its key with no
// change here. The value goes through a plain int because the record is packed.
nlohmann::json optionsJson(const CameraOptions& options) {
    json out = json::object();
    for (int i = 0; i < optionFieldCount; ++i) {
        const int value = options.*optionFields()[i].field;
        out[optionFields()[i].key] = value;
    }
    return out;
}

// The number is passed in because the record does not hold it; callers give the number counted
// from 1, not the table index.
nlohmann::json presetJson(int number, const CameraPreset& preset) {
    return {{"number", number},
            {"name", presetName(preset)},
            {"pan", int{preset.pan}},
            {"tilt", int{preset.tilt}},
            {"zoom", int{preset.zoom}}};
}

// The side matters because the description of a code is looked up for a local or a remote handle.
nlohmann::json resultCodeJson(int16_t code, CodeSide side) {
    const ResultCodeInfo info = describeResultCode(code, side);
    return {{"code", info.code}, {"name", info.name}, {"meaning", info.meaning}};
}

namespace {
// Declared ahead because runCameraCommand calls it before its definition, which sits in the
// anonymous namespace further down.
CommandResult runOnCamera(const OpenCamera& camera, const CommandRequest& request,
                          const CommandContext& context);
}  // namespace

// The functions that raise a CameraCallError need not know the target, so the side is filled in
// here, and the description too unless one is already set. The exception is caught by reference
// and rethrown with a bare throw, so the caller receives the same object with these additions.
CommandResult runCameraCommand(const OpenCamera& camera, const CommandRequest& request,
                               const CommandContext& context) {
    try {
        return runOnCamera(camera, request, context);
    } catch (CameraCallError& error) {
        error.setSide(camera.target().remote ? CodeSide::Remote : CodeSide::Local);
        if (error.description().empty())
            error.describe(
                describeFailure(camera.target(), error.call(), error.code(), error.detail()));
        throw;
    }
}

namespace {

CommandResult runOnCamera(const OpenCamera& camera, const CommandRequest& request,
                          const CommandContext& context) {
    switch (request.kind) {
        case CommandKind::Status:
            return runStatus(camera);
        case CommandKind::Move:
            return runMove(camera, request, context);
        case CommandKind::Go:
            return runGo(camera, request, context);
        case CommandKind::Control:
            return runControl(camera, request);
        case CommandKind::Options:
            return runOptions(camera, request);
        case CommandKind::Presets:
            return runPresets(camera);
        case CommandKind::Preset:
            return runPreset(camera, request);
        case CommandKind::Capture:
            return runCapture(camera, request);
        case CommandKind::Lock:
            return runLock(camera, true);
        case CommandKind::Unlock:
            return runLock(camera, false);
        // Kinds that need no open camera handle from here, such as Shell, Demo, List or Help, end
        // up in this branch. A new camera command needs its own case above, or it is refused at
        // run time.
        default:
            throw ToolFailure(std::string("not a camera command: ") + commandName(request.kind));
    }
}

}  // namespace

}  // namespace vzcam_cli
