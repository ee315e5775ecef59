// Local cameras as a service, for a program that serves cameras to others
// (vzcamd). Each LocalCamera owns one private slot of the local back end,
// takes the library lock itself around each call, and hands back plain
// snapshots, so that its user needs nothing of the library's internals.
//
// A LocalCamera made without a configuration is the library's own local
// camera, the one the C interface's local handles share, with the settings
// profile LUMAVEX.INI [VC-C1]. One made from a CameraConfig is a camera of
// its own: its own link (the configuration's port setting), capture device
// and settings profile, sharing nothing with any other camera but the
// library lock. A process may make any number of them.
//
// Calls come from one thread (the server's camera thread), except control
// and the moves (setPosition, movePreset and their Now forms), which another
// thread may make meanwhile (the server's command thread), so that a stop
// does not wait behind a reading: the slot changes (open, release) and those
// calls' tests of it run under the library lock, and the library gives the
// lock up only around link calls that touch no slot afterwards
// (local/link_calls.h).
// Positions and presets are in device units, preset indexes 0..7, results 0
// or a VZERR_ code, exactly as the local back end answers them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Relative, as the one header of the library's own that a user of the
// service sees: it defines the camera's units and status bits.
#include "devices/vcc1_driver.h"
#include "include/vzcam.h"

namespace vz {
class LocalCameraCore;
}

namespace vz::service {

// The camera's ranges in device units and its status word, as its driver
// defines them: STATUS_NO_ANSWER when the camera did not answer, else bits.
using devices::DEVICE_PAN_MAX;
using devices::DEVICE_SPEED_MAX;
using devices::DEVICE_SPEED_MIN;
using devices::DEVICE_TILT_MAX;
using devices::DEVICE_ZOOM_MAX;
using devices::STATUS_NO_ANSWER;
using devices::STATUS_PAN_MOVING;
using devices::STATUS_TILT_MOVING;
using devices::STATUS_UNUSABLE;
using devices::STATUS_ZOOM_MOVING;

// What the camera's driver carries out for it, as the link's dialect found
// the device at its last open; the rest answers VZANSWER_LACKING. Nothing
// while the slot holds no camera link.
struct CameraCapabilities {
    uint16_t controls = 0;     // bit c: control code c (VZCTRL_...)
    uint8_t options = 0;       // bit i: the i-th field of CameraOptions reaches the camera
    uint8_t shutterModes = 0;  // bit m: shutterSpeed m (0, 1, 2) selects a shutter mode
    bool control(int code) const { return code >= 0 && code < 16 && (controls >> code & 1) != 0; }
    bool option(int field) const { return field >= 0 && field < 8 && (options >> field & 1) != 0; }
    bool operator==(const CameraCapabilities&) const = default;
};
// The fields of CameraOptions by their bit in CameraCapabilities::options.
enum CameraOptionField : uint8_t {
    OPTION_PAN_SPEED,
    OPTION_TILT_SPEED,
    OPTION_ZOOM_SPEED,
    OPTION_SHUTTER_SPEED,
    OPTION_AUTO_FOCUS,
    OPTION_LIGHT_ADJUST,
    OPTION_AUTO_WHITE_BALANCE,
    OPTION_WIDE_CONVERTER,
};

struct LocalCameraReading {
    bool open = false;         // the service holds a slot (frames at least)
    bool holdsCamera = false;  // the slot holds the camera link
    bool linkBroken = false;   // the link's device went away: only a reopen helps
    // The slot holds the capture device; without it, why not (the camera is
    // steered all the same, and captures answer VZERR_VIDEOOPEN).
    bool hasVideo = false;
    std::string noVideoReason;
    uint16_t statusWord = 0;  // STATUS_NO_ANSWER: the camera did not answer
    CameraCapabilities capabilities{};
    CameraPosition position{};
    CameraOptions options{};
    CameraPreset presets[VZ_PRESET_COUNT]{};
};

// The library's log lines (a refused port setting, a profile passed over),
// which otherwise go to standard error: the server writes them to its own
// log. The line has no prefix and no newline and is valid for the call only;
// the function may be called from any thread, also while another call is in
// the library, and must not call the library. Null puts standard error back.
enum class LibraryLogLevel { error, warn, info, debug };
using LibraryLogFunction = void (*)(LibraryLogLevel level, const char* line);
void routeLibraryLog(LibraryLogFunction function);

// A camera of its own.
struct CameraConfig {
    // The port setting, in the forms devices/port_setting.h reads:
    // "sim:visca", "sim:pelco-d", "/dev/ttyUSB0", "visca-ip:HOST:PORT", ...
    std::string portSetting;
    // The capture source, in the forms of $VZCAM_VIDEO: "sim" (also when
    // empty: the synthetic scene, which follows this camera's head),
    // "gst:PIPELINE" or "none" (no capture device: the camera opens without
    // one, and so does it when the source's device is not there).
    std::string videoSource;
    // The settings profile, a bare file name in the profile directory, and
    // its section; empty: LUMAVEX.INI and VC-C1.
    std::string settingsFile;
    std::string settingsSection;
};

class LocalCamera {
  public:
    // The library's own local camera.
    LocalCamera();
    explicit LocalCamera(const CameraConfig& config);
    ~LocalCamera();
    LocalCamera(const LocalCamera&) = delete;
    LocalCamera& operator=(const LocalCamera&) = delete;

    // Opens the camera link and the capture device. For the library's own
    // camera, "sim" names the simulated camera on COM1 (unless $VZCAM_COM1
    // names another device), and any other text that is not a port name
    // ("COM2") a port setting for COM1. For a configured camera, a port
    // name opens the configured setting, and any other text becomes the
    // camera's setting. Once open, a later open that succeeds replaces the
    // slot; the capture device stays open through the swap.
    int16_t open(const char* cameraName);
    // A configured camera's own setting (the library's own camera: COM1).
    int16_t open();
    // Opens the capture device alone, for frames without a camera link. Once
    // open, it gives up the camera link and keeps the capture device.
    int16_t openVideoOnly();
    void release();

    bool isOpen() const { return open_; }
    bool holdsCamera() const { return open_ && holdsCamera_; }

    // Status first: a camera that does not answer costs a reply timeout per
    // question, so while it is silent the last position read is reported.
    LocalCameraReading read();

    // The stored options and presets alone, without asking the camera.
    LocalCameraReading readSettings();

    int16_t control(int16_t controlCode);
    // As the C interface moves: the first step goes out on the motion
    // timer's first tick, one period (200 ms) after the call.
    int16_t setPosition(const CameraPosition& position);
    int16_t movePreset(int16_t presetIndex);
    // The same with the first step sent before the call returns: the motion
    // tick runs once at once, under the same rules as the timer's (the
    // status read decides what goes out, a stop or a drive ends what is
    // left), and the timer sends the rest. The call waits for the status
    // read and that step's exchange. While an earlier move still has a
    // target to send, the new one goes on the timer's next tick, as
    // setPosition's does.
    int16_t setPositionNow(const CameraPosition& position);
    int16_t movePresetNow(int16_t presetIndex);
    int16_t setOptions(const CameraOptions& options);
    // Sends pan and tilt speeds to the camera for the moves that follow,
    // leaving the stored options (and the profile) as they are.
    int16_t sendSpeeds(int16_t panSpeed, int16_t tiltSpeed);
    int16_t setPreset(const CameraPreset& preset, int16_t presetIndex);
    // frame holds frameBytes(format) bytes.
    int16_t capture(const CaptureFormat& format, void* frame);

    // The bytes of a frame in the format, or -1 for a format not in the table.
    static int32_t frameBytes(const CaptureFormat& format);

  private:
    // Opens a slot by its local name ("" for the capture device alone) in
    // place of the one held.
    int16_t openSlot(const char* localName);

    // The local back end's slot, kept out of this header.
    struct Slot;
    std::unique_ptr<Slot> slot_;
    // The camera: the library's own (owning nothing) or this object's.
    std::shared_ptr<LocalCameraCore> core_;
    bool configured_ = false;
    bool open_ = false;
    bool holdsCamera_ = false;
};

}  // namespace vz::service
