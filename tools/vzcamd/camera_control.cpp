/*
 * Turns front-end requests into camera calls: a request is checked against the address rights, the
 * control lock and the camera link, its commands are queued in order, and one outcome comes back
 * through its callback. For moves the speeds go first, then control codes, a position or a preset;
 * the answers collect in a shared first-failure record, and the last answer reports it. Moves also
 * share the speeds last sent, the goal last sent and two stop timers, so a command that starts,
 * replaces or ends a motion has to keep these in step. Preset and option changes instead send back
 * the whole settings block, built from the latest snapshot.
 */
#include "vzcamd/camera_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "vzcamd/bounded_file.h"
#include "vzcamd/logging.h"
#include "vzcamd/users_tool.h"

namespace vzcamd {

namespace {

// Calling an empty std::function throws, so a caller that wants no answer gets a callback that
// does nothing. Public methods pass done through here before the first path that may call it.
CameraControl::Done orNothing(CameraControl::Done done) {
    return done ? std::move(done) : [](ControlOutcome) {};
}

// Device units start at 0, so only the upper bound differs by axis: with a high of 100, -5 gives 0
// and 130 gives 100.
int clampTo(int value, int high) {
    return std::clamp(value, 0, high);
}

// The size must stay below VZ_PRESET_NAME_SIZE, not equal it, which leaves room for a closing zero
// byte. An embedded zero is refused because the name would seem to end there when read as a C
// string. An empty name passes.
bool presetNameFits(const std::string& name) {
    return name.size() < VZ_PRESET_NAME_SIZE && name.find(',') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

const char* controlOutcomeText(ControlOutcome outcome) {
    switch (outcome) {
        case ControlOutcome::done:
            return "done";
        case ControlOutcome::notPermitted:
            return "this client's address may not control the camera (--control-from)";
        case ControlOutcome::locked:
            return "another client holds the control lock";
        case ControlOutcome::noCamera:
            return "the server holds no camera link";
        case ControlOutcome::badArgument:
            return "argument out of range";
        case ControlOutcome::cameraFailed:
            return "the camera did not carry out the command";
        case ControlOutcome::notKept:
            return "the server could not keep the setting in its profile directory";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler that
    // checks switches can point out a newly added outcome that has no text.
    return "?";
}

ControlOutcome outcomeOfResult(int16_t result) {
    if (result == VZERR_OK) return ControlOutcome::done;
    if (result == VZERR_NOCAMERA) return ControlOutcome::noCamera;
    return ControlOutcome::cameraFailed;
}

int16_t speedUnits(double fraction) {
    // NaN and both infinities count as 1.0, full speed, because clamp cannot order a NaN and
    // lround has no usable result for one. Finite values are limited to 0..1, so -0.5 gives
    // SPEED_UNITS_MIN, 3 gives SPEED_UNITS_MAX, and 0.5 the midpoint, rounded to the nearest unit.
    const double f = std::clamp(std::isfinite(fraction) ? fraction : 1.0, 0.0, 1.0);
    return static_cast<int16_t>(
        std::lround(SPEED_UNITS_MIN + f * (SPEED_UNITS_MAX - SPEED_UNITS_MIN)));
}

CameraControl::CameraControl(asio::io_context& loop, CameraAccess& camera, ControlClaim& claim,
                             const AccessPolicy& access)
    : loop_(loop),
      camera_(camera),
      claim_(claim),
      access_(access),
      panTiltTimer_(loop),
      zoomTimer_(loop) {}

ControlClient CameraControl::newClient(const asio::ip::address& peer) {
    return ControlClient{claim_.newClientId(), peer};
}

bool CameraControl::mayControl(const ControlClient& client) const {
    // Passes over the address policy only. A local-wire client is still held back by another
    // client's lock or a missing link in mayDrive().
    if (client.localWire) return true;
    return access_.addressMay(client.peer, Action::drive) == Verdict::allowed;
}

// The first obstacle decides the answer: a client without rights hears notPermitted even while
// someone else holds the lock or the link is down.
ControlOutcome CameraControl::mayDrive(const ControlClient& client) const {
    if (!mayControl(client)) return ControlOutcome::notPermitted;
    if (claim_.heldByOther(client.id)) return ControlOutcome::locked;
    if (!camera_.snapshot().hasCameraLink) return ControlOutcome::noCamera;
    return ControlOutcome::done;
}

// On a refusal this has already called done, so the caller must return at once or the request
// would be answered twice. done must not be empty here; pass it through orNothing() first.
bool CameraControl::refuse(const ControlClient& client, Done& done) const {
    const ControlOutcome outcome = mayDrive(client);
    if (outcome == ControlOutcome::done) return false;
    done(outcome);
    return true;
}

// Listeners run inside the call, before the command is queued. One that registers another listener
// from here would grow the vector while it is being walked.
void CameraControl::noteMove() const {
    for (const MoveListener& listener : moveListeners_) listener();
}

CameraStatus CameraControl::status() const {
    camera_.noteStatusAsked();
    const CameraSnapshot& s = camera_.snapshot();
    CameraStatus status;
    status.hasCameraLink = s.hasCameraLink;
    status.hasVideo = s.hasVideo;
    status.noVideoReason = s.noVideoReason;
    status.answers = s.hasCameraLink && s.statusWord != CAMERA_STATUS_NO_ANSWER;
    status.position = s.position;
    // Without an answer the status word holds a marker, not axis bits, so both moving flags stay
    // false. The position is still copied and is then simply the last one known.
    if (status.answers) {
        status.panTiltMoving = (s.statusWord & (STATUS_PAN_MOVING | STATUS_TILT_MOVING)) != 0;
        status.zoomMoving = (s.statusWord & STATUS_ZOOM_MOVING) != 0;
    }
    status.claimHolder = claim_.holder();
    status.options = s.options;
    status.capabilities = s.capabilities;
    std::memcpy(status.presets, s.presets, sizeof status.presets);
    status.home = home_;
    return status;
}

// With a fresh reading done runs before this returns; otherwise it runs later, from the refresh.
// The status is built only at that point, so it shows what the refresh brought in. done is called
// directly and must not be empty.
void CameraControl::currentStatus(std::function<void(const CameraStatus&)> done) {
    if (!camera_.snapshotStale()) return done(status());
    camera_.refreshWithinBound([this, done = std::move(done)] { done(status()); });
}

// Speeds go out only when they differ from those last sent; a move without
// a speed goes at the stored one.
void CameraControl::sendSpeedsThen(std::optional<double> speed, const Failures& failures,
                                   std::function<void()> next) {
    // One fraction sets pan and tilt alike, while the stored options may hold a different speed
    // for each.
    const CameraOptions& stored = camera_.snapshot().options;
    const std::pair<int16_t, int16_t> speeds =
        speed ? std::pair{speedUnits(*speed), speedUnits(*speed)}
              : std::pair{stored.panSpeed, stored.tiltSpeed};
    if (speedsSent_ == speeds) return next();
    // Recorded when queued, not when confirmed, so a second move at the same speed that follows at
    // once does not send the pair again.
    speedsSent_ = speeds;
    // Queued at once, as the moves after them: the command thread takes its
    // work in order, so a stop queued later (Stop, a move's timeout running
    // out) can never overtake the move it is to end, however slow the link.
    camera_.sendSpeeds(nullptr, speeds.first, speeds.second, [this, failures](int16_t result) {
        failures->note(result);
        // Speeds that did not reach the camera go out again with the next move.
        if (result != VZERR_OK) speedsSent_.reset();
    });
    next();
}

// Every code queued at once, in order, for the reason above; done once the
// last has gone out, failed if any of them (or the speeds before) failed.
// The camera thread finishes its work in order, so the last one's answer
// comes after every other's.
void CameraControl::controls(std::vector<int> codes, const Failures& failures, Done done) {
    // These codes end or replace a positioned move, so its goal no longer tells where the axes
    // will stand. Cleared even when no code follows.
    sentGoal_.reset();
    // Happens when a request names neither axis group, such as stop() with both flags false: no
    // camera call would be left to answer it.
    if (codes.empty()) return done(outcomeOfResult(failures->result));
    for (size_t i = 0; i + 1 < codes.size(); ++i) {
        camera_.control(nullptr, codes[i], [failures](int16_t result) { failures->note(result); });
    }
    camera_.control(nullptr, codes.back(), [failures, done = std::move(done)](int16_t result) {
        failures->note(result);
        done(outcomeOfResult(failures->result));
    });
}

// Setting a new expiry cancels the wait already pending on that timer, whose handler then gets an
// error and returns. So a repeated move pushes its stop back: with a 5 s timeout renewed after 3
// s, the stop comes 8 s after the first. The stop goes straight to the camera, without the rights
// or lock check, so a move still ends if its client has lost control meanwhile.
void CameraControl::armStopTimer(asio::steady_timer& timer, std::chrono::milliseconds timeout,
                                 int stopCode) {
    timer.expires_after(timeout);
    timer.async_wait([this, stopCode](const asio::error_code& ec) {
        if (ec) return;
        logAt(LogLevel::debug, "continuous move ran out: stopping");
        camera_.control(nullptr, stopCode, [](int16_t) {});
    });
}

void CameraControl::continuousMove(const ControlClient& client, const Drive& drive,
                                   std::chrono::milliseconds timeout, Done done) {
    done = orNothing(std::move(done));
    if (refuse(client, done)) return;
    noteMove();
    std::vector<int> codes;
    // Only the signs count. Pan 1 with tilt 0 queues STOP, PANRIGHT, so an earlier tilt ends; pan
    // -1 with tilt 1 queues PANLEFT, TILTUP with no STOP between; both 0 queue STOP alone and drop
    // the timer, as nothing is left to run out.
    if (drive.panTiltGiven) {
        // STOP ends both pan and tilt: it goes first when one of them is to rest.
        if (drive.pan == 0 || drive.tilt == 0) codes.push_back(VZCTRL_STOP);
        if (drive.pan != 0) codes.push_back(drive.pan > 0 ? VZCTRL_PANRIGHT : VZCTRL_PANLEFT);
        if (drive.tilt != 0) codes.push_back(drive.tilt > 0 ? VZCTRL_TILTUP : VZCTRL_TILTDOWN);
        if (drive.pan != 0 || drive.tilt != 0) {
            armStopTimer(panTiltTimer_, timeout, VZCTRL_STOP);
        } else {
            panTiltTimer_.cancel();
        }
    }
    // Zoom has its own stop code and timer, so it can start, run out or stop without disturbing
    // pan and tilt.
    if (drive.zoomGiven) {
        codes.push_back(drive.zoom == 0 ? VZCTRL_ZOOMSTOP
                                        : (drive.zoom > 0 ? VZCTRL_ZOOMTELE : VZCTRL_ZOOMWIDE));
        if (drive.zoom != 0) {
            armStopTimer(zoomTimer_, timeout, VZCTRL_ZOOMSTOP);
        } else {
            zoomTimer_.cancel();
        }
    }
    // Shared, because the camera's answers arrive after this method has returned and all of them
    // note into the same record.
    const auto failures = std::make_shared<FirstFailure>();
    sendSpeedsThen(drive.speed, failures,
                   [this, failures, codes = std::move(codes), done = std::move(done)] {
                       controls(codes, failures, done);
                   });
}

void CameraControl::stop(const ControlClient& client, bool panTilt, bool zoom, Done done) {
    done = orNothing(std::move(done));
    // A stop is a move like any other: the address list and the lock's
    // holder decide.
    if (refuse(client, done)) return;
    noteMove();
    std::vector<int> codes;
    if (panTilt) {
        // Otherwise the old timeout would still send its own stop later, into whatever the camera
        // is doing by then.
        panTiltTimer_.cancel();
        codes.push_back(VZCTRL_STOP);
    }
    if (zoom) {
        zoomTimer_.cancel();
        codes.push_back(VZCTRL_ZOOMSTOP);
    }
    controls(std::move(codes), std::make_shared<FirstFailure>(), std::move(done));
}

// Lets quick successive moves build on each other. If pan stands at 100 and two relative moves of
// +10 arrive before a new reading, the first goal is 110 and the second 120; from the stale
// reading both would be 110.
CameraPosition CameraControl::baseForMove() const {
    const CameraSnapshot& s = camera_.snapshot();
    if (!sentGoal_) return s.position;
    constexpr uint16_t MOVING = vz::service::STATUS_PAN_MOVING | vz::service::STATUS_TILT_MOVING |
                                vz::service::STATUS_ZOOM_MOVING;
    // A reading begun before the goal was sent may show the old place, and one taken in motion a
    // place on the way. Only an answered reading, begun later and with no axis moving, replaces
    // the goal; that also picks up a move that ended short of it.
    const bool readAtRestSince = s.readBegunAt > sentGoal_->sentAt &&
                                 s.statusWord != CAMERA_STATUS_NO_ANSWER &&
                                 (s.statusWord & MOVING) == 0;
    return readAtRestSince ? s.position : sentGoal_->goal;
}

void CameraControl::absoluteMove(const ControlClient& client, const MoveTarget& target, Done done) {
    done = orNothing(std::move(done));
    if (refuse(client, done)) return;
    noteMove();
    const CameraPosition now = baseForMove();
    // Clamped as int before narrowing: a target of 70000 becomes the axis maximum, where a direct
    // cast to int16_t would wrap to 4464. Axes left out take the base position.
    const CameraPosition goal{
        static_cast<int16_t>(clampTo(target.pan.value_or(now.pan), PAN_UNITS_MAX)),
        static_cast<int16_t>(clampTo(target.tilt.value_or(now.tilt), TILT_UNITS_MAX)),
        static_cast<int16_t>(clampTo(target.zoom.value_or(now.zoom), ZOOM_UNITS_MAX))};
    sentGoal_ = SentGoal{goal, std::chrono::steady_clock::now()};
    // A stop left over from an earlier continuous move would halt this one partway.
    panTiltTimer_.cancel();
    zoomTimer_.cancel();
    const auto failures = std::make_shared<FirstFailure>();
    sendSpeedsThen(target.speed, failures, [this, failures, goal, done = std::move(done)] {
        camera_.setPosition(nullptr, goal, [failures, done](int16_t result) {
            failures->note(result);
            done(outcomeOfResult(failures->result));
        });
    });
}

// Fills in all three axes, so an offset left out counts as 0. The rights check, the clamping and
// an empty done are left to absoluteMove(), which makes an offset past the end of a range stop at
// its limit.
void CameraControl::relativeMove(const ControlClient& client, const MoveTarget& offsets,
                                 Done done) {
    const CameraPosition now = baseForMove();
    MoveTarget target;
    target.pan = now.pan + offsets.pan.value_or(0);
    target.tilt = now.tilt + offsets.tilt.value_or(0);
    target.zoom = now.zoom + offsets.zoom.value_or(0);
    target.speed = offsets.speed;
    absoluteMove(client, target, std::move(done));
}

void CameraControl::goHome(const ControlClient& client, Done done) {
    // A home that was set is an ordinary absolute move at the stored speed, with that method's
    // checks and clamping.
    if (home_)
        return absoluteMove(client, MoveTarget{home_->pan, home_->tilt, home_->zoom, std::nullopt},
                            done);
    done = orNothing(std::move(done));
    if (refuse(client, done)) return;
    noteMove();
    // Only the pan-tilt timer is dropped; a timed zoom under way still gets its stop when its time
    // runs out.
    panTiltTimer_.cancel();
    const auto failures = std::make_shared<FirstFailure>();
    sendSpeedsThen(std::nullopt, failures, [this, failures, done = std::move(done)] {
        controls({VZCTRL_HOME}, failures, done);
    });
}

void CameraControl::setHome(const ControlClient& client, Done done) {
    done = orNothing(std::move(done));
    if (refuse(client, done)) return;
    if (!camera_.snapshot().hasCameraLink) return done(ControlOutcome::noCamera);
    // Taken from the latest reading, not from the goal last sent, so during a move it is a place
    // on the way. No move is announced, as the camera is not driven.
    const CameraPosition position = camera_.snapshot().position;
    if (!homePath_.empty()) {
        // Written before it is used, so that what a client was told is
        // what the next start reads.
        std::string error;
        const std::string text = std::to_string(position.pan) + " " +
                                 std::to_string(position.tilt) + " " +
                                 std::to_string(position.zoom) + "\n";
        if (!replaceFileAtomically(homePath_, text, error)) {
            logAt(LogLevel::warn, "home position not kept: ", error);
            // home_ is left as it was, so goHome() keeps using the earlier home.
            return done(ControlOutcome::notKept);
        }
    }
    home_ = position;
    done(ControlOutcome::done);
}

bool CameraControl::keepHomeIn(std::string path, std::string& error) {
    // Kept even if the read below fails, so a later setHome() writes to this path. An empty path
    // leaves the home in memory only.
    homePath_ = std::move(path);
    std::error_code ec;
    if (homePath_.empty() || !std::filesystem::exists(homePath_, ec)) return true;
    std::string text;
    if (!readBoundedFile(homePath_, 256, text, error)) return false;
    std::istringstream in(text);
    int pan = 0, tilt = 0, zoom = 0;
    std::string rest;
    // Exactly three integers are accepted: "100 50 0" passes with or without a line end, "100 50"
    // lacks one, and "100 50 0 7" fails because a fourth word can be read.
    if (!(in >> pan >> tilt >> zoom) || (in >> rest)) {
        error = homePath_ + ": not a home position (\"PAN TILT ZOOM\" in device units)";
        return false;
    }
    home_ = CameraPosition{static_cast<int16_t>(pan), static_cast<int16_t>(tilt),
                           static_cast<int16_t>(zoom)};
    return true;
}

void CameraControl::recallPreset(const ControlClient& client, int index, Done done,
                                 std::optional<double> speed) {
    done = orNothing(std::move(done));
    // The index is checked before the rights, so a bad one is reported as badArgument to any
    // client.
    if (index < 0 || index >= VZ_PRESET_COUNT) return done(ControlOutcome::badArgument);
    if (refuse(client, done)) return;
    noteMove();
    // The preset's place is not tracked as a goal, so a following move that leaves axes out starts
    // from the latest reading.
    sentGoal_.reset();
    panTiltTimer_.cancel();
    zoomTimer_.cancel();
    const auto failures = std::make_shared<FirstFailure>();
    sendSpeedsThen(speed, failures, [this, failures, index, done = std::move(done)] {
        camera_.movePreset(nullptr, static_cast<int16_t>(index), [failures, done](int16_t result) {
            failures->note(result);
            done(outcomeOfResult(failures->result));
        });
    });
}

// The camera call takes all presets and options together, so one record is changed in a copy of
// the snapshot's table and the rest go back as they were. The snapshot itself is not touched here.
void CameraControl::writePreset(const ControlClient& client, int index, const CameraPreset& preset,
                                Done done) {
    done = orNothing(std::move(done));
    if (index < 0 || index >= VZ_PRESET_COUNT) return done(ControlOutcome::badArgument);
    if (refuse(client, done)) return;
    const CameraSnapshot& s = camera_.snapshot();
    CameraPreset presets[VZ_PRESET_COUNT];
    std::memcpy(presets, s.presets, sizeof presets);
    presets[index] = preset;
    camera_.applySettings(nullptr, s.options, presets,
                          [done](int16_t result) { done(outcomeOfResult(result)); });
}

void CameraControl::storePreset(const ControlClient& client, int index, const std::string& name,
                                Done done) {
    if (!presetNameFits(name)) return orNothing(std::move(done))(ControlOutcome::badArgument);
    const CameraPosition at = camera_.snapshot().position;
    // Starts zeroed, so the bytes after the copied name are zero and end it; the length check
    // above keeps the copy within bounds.
    CameraPreset preset{};
    preset.pan = at.pan;
    preset.tilt = at.tilt;
    preset.zoom = at.zoom;
    std::memcpy(preset.name, name.data(), name.size());
    writePreset(client, index, preset, std::move(done));
}

void CameraControl::renamePreset(const ControlClient& client, int index, const std::string& name,
                                 Done done) {
    // The index must be checked here, not left to writePreset(), because the presets array is read
    // with it first.
    if (!presetNameFits(name) || index < 0 || index >= VZ_PRESET_COUNT) {
        return orNothing(std::move(done))(ControlOutcome::badArgument);
    }
    CameraPreset preset = camera_.snapshot().presets[index];
    // Clears the old name first, or a shorter new one would keep its tail: "Door" over "Window"
    // would read "Doorow".
    std::memset(preset.name, 0, sizeof preset.name);
    std::memcpy(preset.name, name.data(), name.size());
    writePreset(client, index, preset, std::move(done));
}

void CameraControl::removePreset(const ControlClient& client, int index, Done done) {
    writePreset(client, index, CameraPreset{}, std::move(done));
}

void CameraControl::setOptions(const ControlClient& client, const CameraOptions& options,
                               Done done) {
    done = orNothing(std::move(done));
    if (refuse(client, done)) return;
    const CameraSnapshot& s = camera_.snapshot();
    // The speed pair remembered from the last move may no longer be what the camera holds; kept,
    // it would let the next move at that speed skip sending it.
    speedsSent_.reset();  // the stored speeds go out with the options
    camera_.applySettings(nullptr, options, s.presets,
                          [done](int16_t result) { done(outcomeOfResult(result)); });
}

// Steps are queued one by one and counted as they are answered. For steps = -3, three near
// commands go out and the pending count rises by 3, then falls by one per answer, failed or not.
// The offset changes only for steps that succeed, so if one of the three fails it drops by 2 and
// the request reports the failure. No move is announced, so move listeners hear nothing.
void CameraControl::focusSteps(const ControlClient& client, int steps, Done done) {
    done = orNothing(std::move(done));
    if (steps == 0) return done(ControlOutcome::badArgument);
    if (refuse(client, done)) return;
    const auto failures = std::make_shared<FirstFailure>();
    const int code = steps > 0 ? VZCTRL_FOCUSFAR : VZCTRL_FOCUSNEAR;
    const int count = std::abs(steps);
    focusPending_ += count;
    // Not through controls(): a focus step leaves the pan-tilt goal as it was.
    for (int i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        camera_.control(nullptr, code, [this, failures, steps, last, done](int16_t result) {
            --focusPending_;
            failures->note(result);
            if (result == VZERR_OK) focusOffset_ += steps > 0 ? 1 : -1;
            // done is copied into each callback but called by the last alone, once the earlier
            // answers have been noted.
            if (last) done(outcomeOfResult(failures->result));
        });
    }
}

}  // namespace vzcamd
