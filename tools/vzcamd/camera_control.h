// What the new front ends (ONVIF, the web page) may do with the camera,
// in the terms they speak: continuous moves that stop by themselves,
// absolute and relative moves with a speed, the eight presets, home, and a
// status snapshot. It shares the one camera and the one control lock with
// the camera protocol's clients (which reach both through ProtocolCamera,
// below), and asks the access policy whether a client's address may
// control. Event loop only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local/service/camera_service.h"
#include "vzcamd/access_policy.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/control_claim.h"

namespace vzcamd {

// The camera's ranges in device units.
constexpr int16_t PAN_UNITS_MAX = vz::service::DEVICE_PAN_MAX;
constexpr int16_t TILT_UNITS_MAX = vz::service::DEVICE_TILT_MAX;
constexpr int16_t ZOOM_UNITS_MAX = vz::service::DEVICE_ZOOM_MAX;
// The camera's speed range for pan and tilt.
constexpr int16_t SPEED_UNITS_MIN = vz::service::DEVICE_SPEED_MIN;
constexpr int16_t SPEED_UNITS_MAX = vz::service::DEVICE_SPEED_MAX;

// The camera's status-word bits of a moving axis.
using vz::service::STATUS_PAN_MOVING;
using vz::service::STATUS_TILT_MOVING;
using vz::service::STATUS_ZOOM_MOVING;

enum class ControlOutcome {
    done,          // handed to the camera
    notPermitted,  // the client's address is outside --control-from
    locked,        // another client holds the control lock
    noCamera,      // the server holds no camera link
    badArgument,   // a preset index outside 0..7, a name too long or with a comma
    cameraFailed,  // handed to the camera, whose library call failed (the log names the code)
    notKept,       // a setting the server keeps could not be written (the log says why)
};

// A request's verdict from the library's result for it: VZERR_OK is done,
// VZERR_NOCAMERA (the link went meanwhile) noCamera, any other code
// cameraFailed.
ControlOutcome outcomeOfResult(int16_t result);

const char* controlOutcomeText(ControlOutcome outcome);

// One front-end client: an id of its own in the lock's numbering, and the
// address the access lists are applied to.
struct ControlClient {
    ClientId id = 0;
    asio::ip::address peer;
    // A controller on the server's own serial port (a keyboard), which no
    // address list can admit or keep out: its rights are its own option's.
    bool localWire = false;
};

struct CameraStatus {
    bool hasCameraLink = false;
    bool hasVideo = false;
    std::string noVideoReason;  // why there are no pictures, when there are none
    bool answers = false;       // the camera answered its last status question
    CameraPosition position{};  // device units
    bool panTiltMoving = false;
    bool zoomMoving = false;
    ClientId claimHolder = 0;
    CameraOptions options{};
    vz::service::CameraCapabilities capabilities{};
    CameraPreset presets[VZ_PRESET_COUNT]{};
    // The home a client set (device units); none: the camera's own.
    std::optional<CameraPosition> home;
};

// A continuous move: each axis -1, 0 (still) or 1, and the pan-tilt speed
// as a fraction 0..1 of the camera's range (none: the stored speed).
struct Drive {
    int pan = 0;
    int tilt = 0;
    int zoom = 0;
    std::optional<double> speed;
    // A group left out keeps what it was doing.
    bool panTiltGiven = true;
    bool zoomGiven = true;
};

// An absolute move's target in device units; an axis left out stays.
struct MoveTarget {
    std::optional<int> pan;
    std::optional<int> tilt;
    std::optional<int> zoom;
    std::optional<double> speed;  // fraction 0..1 of the camera's range
};

class CameraControl {
  public:
    using Done = std::function<void(ControlOutcome)>;

    // access outlives the control.
    CameraControl(asio::io_context& loop, CameraAccess& camera, ControlClaim& claim,
                  const AccessPolicy& access);

    const AccessPolicy& access() const { return access_; }
    ControlClient newClient(const asio::ip::address& peer);
    // Whether the client's address may control at all (the policy; not the
    // lock).
    bool mayControl(const ControlClient& client) const;
    // Why a move of this client would be refused now, or done.
    ControlOutcome mayDrive(const ControlClient& client) const;
    // The latest reading; asking keeps readings at the poll interval for a
    // while, as a camera-protocol client's status does.
    CameraStatus status() const;
    // The same, read afresh first when the latest reading is from before
    // anyone watched.
    void currentStatus(std::function<void(const CameraStatus&)> done);

    // Drives the axes until stopped, replaced or timeout runs out; a group
    // (pan-tilt, zoom) left at 0 stops.
    void continuousMove(const ControlClient& client, const Drive& drive,
                        std::chrono::milliseconds timeout, Done done);
    void stop(const ControlClient& client, bool panTilt, bool zoom, Done done);
    void absoluteMove(const ControlClient& client, const MoveTarget& target, Done done);
    // Moves by the offsets in device units from the latest position, clamped
    // to the camera's ranges.
    void relativeMove(const ControlClient& client, const MoveTarget& offsets, Done done);
    // To the home set with setHome, else the camera's own home.
    void goHome(const ControlClient& client, Done done);
    // The current position, zoom included, becomes the home, for every
    // front end; kept in the home file when one is named, so that it
    // survives a restart.
    void setHome(const ControlClient& client, Done done);
    // Reads the home from `path` (none there: the camera's own) and keeps
    // later ones in it. False, with the reason, for a file it cannot read.
    bool keepHomeIn(std::string path, std::string& error);

    // Presets, index 0..7. Storing keeps the current position and the name.
    // A recall without a speed goes at the stored one.
    void recallPreset(const ControlClient& client, int index, Done done,
                      std::optional<double> speed = std::nullopt);
    void storePreset(const ControlClient& client, int index, const std::string& name, Done done);
    void renamePreset(const ControlClient& client, int index, const std::string& name, Done done);
    // Empties the record: name and position 0.
    void removePreset(const ControlClient& client, int index, Done done);
    // Focus, backlight compensation, white balance and the rest, stored.
    void setOptions(const ControlClient& client, const CameraOptions& options, Done done);
    // Steps the focus farther (steps > 0) or nearer, one of the camera's
    // focus far or near commands a step.
    void focusSteps(const ControlClient& client, int steps, Done done);
    // The focus as far as the server knows it: the far steps less the near
    // ones sent since it started, from every front end, and how many of
    // this control's steps the camera has still to take.
    int focusOffset() const { return focusOffset_; }
    int focusStepsPending() const { return focusPending_; }

    // Told of every move or stop that goes out to the camera, from any
    // front end (not refused ones): a preset tour ends when someone else
    // drives the camera.
    using MoveListener = std::function<void()>;
    void onMove(MoveListener listener) { moveListeners_.push_back(std::move(listener)); }

    // For the event service: the loop its timers run on, the camera kept
    // read while it has subscribers, and what it hears of the camera and
    // the lock.
    asio::io_context& loop() { return loop_; }
    CameraAccess::Watcher watch() { return camera_.watch(); }
    void onSnapshot(CameraAccess::SnapshotListener listener) {
        camera_.onSnapshot(std::move(listener));
    }
    void onPresetMove(CameraAccess::PresetListener listener) {
        camera_.onPresetMove(std::move(listener));
    }
    void onClaimChange(ControlClaim::Listener listener) { claim_.onChange(std::move(listener)); }
    const CameraSnapshot& snapshot() const { return camera_.snapshot(); }

    bool takeClaim(const ControlClient& client) { return claim_.take(client.id); }
    bool releaseClaim(const ControlClient& client) { return claim_.release(client.id); }
    bool claimedByOther(const ControlClient& client) const { return claim_.heldByOther(client.id); }

  private:
    // The position this control last sent the camera to, and when: an
    // absolute move that leaves an axis out keeps that axis where the last
    // move sends it, not where a reading taken before that move found it
    // (a zoom sent right after a pan would pan the camera back). Forgotten
    // by every command that ends or replaces the move.
    struct SentGoal {
        CameraPosition goal;
        std::chrono::steady_clock::time_point sentAt;
    };
    std::optional<SentGoal> sentGoal_;
    // Where the axes that a move leaves out stand: the last goal sent while
    // no reading begun after it shows the camera at rest, else the reading.
    CameraPosition baseForMove() const;

    // The first failure among the camera calls made for one request, which
    // answers for the request.
    struct FirstFailure {
        int16_t result = VZERR_OK;
        void note(int16_t r) {
            if (result == VZERR_OK) result = r;
        }
    };
    using Failures = std::shared_ptr<FirstFailure>;

    void sendSpeedsThen(std::optional<double> speed, const Failures& failures,
                        std::function<void()> next);
    void controls(std::vector<int> codes, const Failures& failures, Done done);
    void armStopTimer(asio::steady_timer& timer, std::chrono::milliseconds timeout, int stopCode);
    void writePreset(const ControlClient& client, int index, const CameraPreset& preset, Done done);
    bool refuse(const ControlClient& client, Done& done) const;
    void noteMove() const;

    friend class ProtocolCamera;

    asio::io_context& loop_;
    CameraAccess& camera_;
    ControlClaim& claim_;
    const AccessPolicy& access_;
    asio::steady_timer panTiltTimer_;
    asio::steady_timer zoomTimer_;
    // The speeds last sent, so that moves at the same speed send none.
    std::optional<std::pair<int16_t, int16_t>> speedsSent_;
    std::vector<MoveListener> moveListeners_;
    int focusOffset_ = 0;
    int focusPending_ = 0;
    std::optional<CameraPosition> home_;
    std::string homePath_;
};

// What the camera protocol's connections reach of the camera. Their clients
// speak the library's own terms, so their requests go to the camera as they
// came (none of the timers or speed rules above), each dropped by the camera
// thread when its connection has gone first; the rights and the lock are
// CameraControl's, so that every front end is judged alike. Event loop only.
class ProtocolCamera {
  public:
    using Done = CameraAccess::Done;
    using Then = CameraAccess::Then;
    using ClientAlive = CameraAccess::ClientAlive;

    explicit ProtocolCamera(CameraControl& control) : control_(control) {}

    CameraControl& cameraControl() { return control_; }
    // Held while the camera protocol has clients.
    CameraAccess::Watcher watch() { return control_.camera_.watch(); }
    const CameraSnapshot& snapshot() const { return control_.camera_.snapshot(); }

    void control(const ClientAlive& client, int controlCode, Done done) {
        if (movesAxes(controlCode)) control_.noteMove();
        if (controlCode == VZCTRL_FOCUSFAR) ++control_.focusOffset_;
        if (controlCode == VZCTRL_FOCUSNEAR) --control_.focusOffset_;
        control_.camera_.control(client, controlCode, std::move(done));
    }
    void setPosition(const ClientAlive& client, CameraPosition position, Done done) {
        control_.noteMove();
        control_.camera_.setPosition(client, position, std::move(done));
    }
    void movePreset(const ClientAlive& client, int16_t presetIndex, Done done) {
        control_.noteMove();
        control_.camera_.movePreset(client, presetIndex, std::move(done));
    }
    void applySettings(const ClientAlive& client, const CameraOptions& options,
                       const CameraPreset (&presets)[VZ_PRESET_COUNT], Done done) {
        control_.camera_.applySettings(client, options, presets, std::move(done));
    }
    void capture(const ClientAlive& client, CaptureFormat format, CameraAccess::FrameDone done) {
        control_.camera_.capture(client, format, std::move(done));
    }

    void noteStatusAsked() { control_.camera_.noteStatusAsked(); }
    bool settingsPending() const { return control_.camera_.settingsPending(); }
    bool snapshotStale() const { return control_.camera_.snapshotStale(); }
    std::chrono::milliseconds statusWaitBound() const { return control_.camera_.statusWaitBound(); }
    void refreshThen(const ClientAlive& client, Then done) {
        control_.camera_.refreshThen(client, std::move(done));
    }
    void afterQueued(Then done) { control_.camera_.afterQueued(std::move(done)); }

  private:
    // The codes that start or stop pan, tilt or zoom (focus and power do
    // not).
    static bool movesAxes(int controlCode) {
        return controlCode >= VZCTRL_RESET && controlCode <= VZCTRL_ZOOMSTOP;
    }

    CameraControl& control_;
};

// A speed fraction 0..1 in the camera's units, SPEED_UNITS_MIN..MAX.
int16_t speedUnits(double fraction);

}  // namespace vzcamd
