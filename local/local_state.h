// The state of a local camera: the stored options and presets, the capture
// format last set on its capture device, the last position read and the
// targets still to be sent, together with its device counts, the control
// lock, the motion timer id and where its settings are kept. Each local
// camera is one LocalCameraCore; the C interface's camera, shared by every
// local handle, is the default one (defaultLocalCamera()), and the camera
// service (local/service/) makes further ones, each with its own link,
// capture device and settings.
//
// Everything here is reached with the library lock held (an exported call, a
// timer tick, or a caller holding vz::platform::LibraryCall); nothing here
// takes the lock itself. The clang build checks it: the values are
// GUARDED_BY the library lock and the functions REQUIRES it. The library
// lock is one for every camera; nothing else is shared between them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/camera_link.h"
#include "devices/video_device.h"
#include "include/vzcam.h"
#include "interface/slot_table.h"
#include "platform/library_lock.h"
#include "platform/mutex.h"

namespace vz {

// The capture format last set on the capture device. imageSize 0 marks an
// empty cache (every real format has at least 40 x 30 bytes), so the zero
// state at load is already empty and an empty cache matches no format.
struct FormatCache {
    int16_t sizeIndex;
    int16_t depthIndex;
    int16_t width;
    int16_t height;
    int32_t imageSize;
};

// Pan, tilt and zoom in device units.
struct AxisValues {
    int16_t pan;
    int16_t tilt;
    int16_t zoom;
};

// Written by pendingTarget's users: an axis holding NO_TARGET has nothing to
// send.
constexpr int16_t NO_TARGET = -1;

struct LocalCameraState {
    CameraOptions options;
    CameraPreset presets[VZ_PRESET_COUNT];  // device units, index 0 is preset 1
    FormatCache formatCache;
    AxisValues lastPosition;   // the last value read from the camera, per axis
    AxisValues pendingTarget;  // targets not yet sent; NO_TARGET per axis
};

// Which of the profile's sixteen keys a change sets: bit i for key i of the
// table, the eight options first, then presets 1..8.
using ProfileKeys = uint16_t;
constexpr ProfileKeys ALL_PROFILE_KEYS = 0xFFFF;
constexpr int PROFILE_KEY_COUNT = 16;

// The axes whose last position read gave no value: the camera reported
// none (a write-only receiver after a drive, a head without a lens).
constexpr uint8_t AXIS_PAN = 1;
constexpr uint8_t AXIS_TILT = 2;
constexpr uint8_t AXIS_PAN_TILT = AXIS_PAN | AXIS_TILT;
constexpr uint8_t AXIS_ZOOM = 4;

// What a local camera other than the default one is made of.
struct LocalCameraSetup {
    // A port setting (devices/port_setting.h): "sim:visca", "/dev/ttyUSB0",
    // "visca-ip:host:port", ...
    std::string portSetting;
    // The capture source in the forms of $VZCAM_VIDEO ("sim", "gst:...",
    // "none"); empty: "sim".
    std::string videoSource;
    // The settings profile (a bare file name in the profile directory) and
    // its section; empty: those of the default camera.
    std::string settingsFile;
    std::string settingsSection;
};

// Held by shared pointer when it is not the default camera, so that a tick
// of its motion timer that runs while the camera is let go keeps it alive
// to the tick's end.
class LocalCameraCore : public std::enable_shared_from_this<LocalCameraCore> {
  public:
    // The default camera: the process's driver and capture tables
    // (devices::vcc1, devices::video), so that a scripted table put in their
    // place stands in for its devices, and the profile LUMAVEX.INI [VC-C1].
    LocalCameraCore();
    // A camera of its own: its own link, capture device and settings.
    explicit LocalCameraCore(const LocalCameraSetup& setup);
    ~LocalCameraCore();
    LocalCameraCore(const LocalCameraCore&) = delete;
    LocalCameraCore& operator=(const LocalCameraCore&) = delete;

    LocalCameraState state GUARDED_BY(platform::libraryMutex()){};
    // Number of slots holding a reference on the camera link / capture
    // device.
    int16_t cameraOpenCount GUARDED_BY(platform::libraryMutex()) = 0;
    int16_t videoOpenCount GUARDED_BY(platform::libraryMutex()) = 0;
    // The capture device handle, valid while videoOpenCount is above 0.
    uint16_t hVideo GUARDED_BY(platform::libraryMutex()) = 0;
    // Why the capture device did not open for the slots that hold the camera
    // without it (VZCAM_VIDEO=none, a source whose device is not there);
    // their captures answer VZERR_VIDEOOPEN with it. Empty while it opens.
    std::string videoAbsence GUARDED_BY(platform::libraryMutex());
    // 1 once the gray palette went to the capture device since it was opened.
    int16_t grayPaletteSent GUARDED_BY(platform::libraryMutex()) = 0;
    // The slot holding the control lock, or null. Compared by identity.
    CameraSlot* lockOwner GUARDED_BY(platform::libraryMutex()) = nullptr;
    // The running motion timer's id; 0 while no timer runs.
    uint16_t motionTimerId GUARDED_BY(platform::libraryMutex()) = 0;
    // A motion tick of this camera runs (it gives the library lock up
    // around its link calls): another one leaves the targets to it.
    bool motionTickRunning GUARDED_BY(platform::libraryMutex()) = false;
    // The port of the open camera link, valid while cameraOpenCount is above 0.
    int16_t linkComPort GUARDED_BY(platform::libraryMutex()) = 0;
    // The link was lost (its device went away) and is closed: the next open
    // of the link sends a stop before anything else.
    bool linkLost GUARDED_BY(platform::libraryMutex()) = false;
    // The broken link was closed to be opened again, and that open failed:
    // the link stays broken for the handles that hold it until an open
    // succeeds.
    bool linkReopenFailed GUARDED_BY(platform::libraryMutex()) = false;
    // AXIS_ bits of the axes whose last read gave no value.
    uint8_t axesUnknown GUARDED_BY(platform::libraryMutex()) = 0;
    // The last status word the camera answered since the link opened (0
    // before any): whether the positions are the driver's estimate, whether
    // the head reports a zoom.
    uint16_t lastStatusWord GUARDED_BY(platform::libraryMutex()) = 0;
    // When a broken link may be opened again next.
    std::chrono::steady_clock::time_point nextReopenAt GUARDED_BY(platform::libraryMutex()){};

    // Counts the commands that ended a motion (local/motion_scheduler.cpp);
    // a tick's step goes out under the send mutex only if none came since.
    std::atomic<uint32_t> motionEpoch{0};
    platform::Mutex motionSendMutex;

    // Where the options and presets are kept. Fixed when the camera is made.
    const std::string profileFile;
    const std::string profileSection;
    // Changes made in memory whose save has not finished yet, per key, and
    // the keys whose save failed (local/settings_profile.cpp).
    int pendingChanges[PROFILE_KEY_COUNT] GUARDED_BY(platform::libraryMutex()){};
    ProfileKeys unsavedKeys GUARDED_BY(platform::libraryMutex()) = 0;

    // The camera's driver and the link it acts on. Fixed when the camera is
    // made.
    const devices::LinkDriver& driver;
    devices::CameraLink& link;

    // The capture device's functions: the camera's own device, or the
    // process's table (devices::video, device 0) for the default camera.
    uint32_t videoOpen(uint16_t* handle);
    uint32_t videoClose(uint16_t handle);
    uint32_t videoConfigure(uint16_t handle, uint16_t message, uint32_t flags, void* data,
                            uint32_t size);
    uint32_t videoFrame(uint16_t handle, devices::VIDEOHDR* header);

  private:
    std::unique_ptr<devices::CameraLink> ownLink_;
    std::unique_ptr<devices::CaptureDevice> ownCapture_;
};

// The C interface's camera. Made on first use and never freed.
LocalCameraCore& defaultLocalCamera();

// The default camera's values by their old names, for white-box tests that
// begin from a freshly loaded library and look at what a call left.
extern LocalCameraState& localCameraState;
extern int16_t& cameraOpenCount;
extern int16_t& videoOpenCount;
extern uint16_t& hVideo;
extern int16_t& grayPaletteSent;
extern CameraSlot*& lockOwner;
extern uint16_t& motionTimerId;
extern int16_t& linkComPort;
extern bool& linkLost;
extern bool& linkReopenFailed;
extern uint8_t& axesUnknown;
extern uint16_t& lastStatusWord;

// Keeps a status read's word unless the camera did not answer; every read
// of the status word goes through it.
void noteCameraStatus(LocalCameraCore& c, uint16_t status) REQUIRES(platform::libraryMutex());
// Whether the motion timer still holds a target it has not sent.
bool motionPending(LocalCameraCore& c) REQUIRES(platform::libraryMutex());

// Fills options and presets from the camera's profile, defaults for what is
// missing (and for a profile that cannot be read: too large, not a regular
// file). Without a camera: the default one's.
void loadProfile(LocalCameraCore& c) REQUIRES(platform::libraryMutex());
void loadProfile() REQUIRES(platform::libraryMutex());

// The option keys whose values differ between the two records.
ProfileKeys optionKeysChanged(const CameraOptions& before, const CameraOptions& after);
// The key of preset index 0..7.
ProfileKeys presetProfileKey(int presetIndex);

// Writes all sixteen keys in one read-change-write of the file under its
// lock: the keys in `changed` from memory, every other key as the file holds
// it now (memory takes that value too), or from memory where the file has
// none. False (and a line on standard error) when the file was not written;
// memory keeps the new values either way. Waits for the lock without the
// library lock. Without a camera: the default one's.
bool saveProfile(LocalCameraCore& c, ProfileKeys changed) REQUIRES(platform::libraryMutex());
bool saveProfile(ProfileKeys changed = ALL_PROFILE_KEYS) REQUIRES(platform::libraryMutex());

// Whether the calling thread's last save failed, for callers that have no
// result code to carry it (VzLastSettingsSave); cleared by
// clearProfileSaveResult.
bool lastProfileSaveFailed();
void clearProfileSaveResult();
// What the camera did not take of the options sent: bit i for the i-th
// field of CameraOptions, and the driver's answer (devices::CALL_*) to the
// first refusal.
struct OptionsRefused {
    uint16_t fields = 0;
    int16_t answer = 0;
};

// Sends the stored options to the camera in their fixed order.
OptionsRefused applyCameraOptions(LocalCameraCore& c) REQUIRES(platform::libraryMutex());

// The calling thread's last camera command (a control code, or the options
// of localSetOptions): its driver answer (devices::CALL_*, 0 taken), and
// which options the camera did not take; for VzLastCameraAnswer and
// VzLastOptionsRefused. Per thread, whichever camera the command went to.
void noteCameraAnswer(int16_t driverResult);
int16_t lastCameraAnswer();
void noteOptionsRefused(const OptionsRefused& refused);
OptionsRefused lastOptionsRefused();

// The axes whose motion a command ends.
using MotionAxes = uint8_t;
constexpr MotionAxes MOTION_PAN_TILT = 1;
constexpr MotionAxes MOTION_ZOOM = 2;

// A driver function that takes no value.
using LinkCommand = int16_t (*)(devices::CameraLink& link);

// Sends a command that ends the motion of the axes (a stop, a drive, home,
// reset): their pending targets are dropped (the timer stops if none is
// left), and a step of them that a tick took already goes out before the
// command or not at all. Called with the library lock, which it gives up
// around the driver call; answers what the driver does.
int16_t endMotion(LocalCameraCore& c, MotionAxes axes, LinkCommand command)
    REQUIRES(platform::libraryMutex());
// The same without a command: a stop asked while the link is down still
// ends the motion, so that nothing of it goes out once the link is back.
void dropTargets(LocalCameraCore& c, MotionAxes axes) REQUIRES(platform::libraryMutex());

// Starts the camera's 200 ms motion timer unless it runs; a failed start
// leaves the targets pending for the next request.
void startMotionTimer(LocalCameraCore& c) REQUIRES(platform::libraryMutex());
void stopMotionTimer(LocalCameraCore& c) REQUIRES(platform::libraryMutex());

// Brings the capture device to the format unless the cache holds it already.
// 0 or VZERR_VIDEOFORMAT.
int16_t setCaptureFormat(LocalCameraCore& c, const CaptureFormat& format)
    REQUIRES(platform::libraryMutex());

// The camera status word as the driver reports it right now (a VCC1GETSTATUS
// read), or 0xFFFF (-1) while no local handle holds the camera link, without
// asking the driver. For the camera server, which reports the status of the
// camera it serves; it needs the library lock like everything else here.
int16_t localCameraStatus(LocalCameraCore& c) REQUIRES(platform::libraryMutex());
int16_t localCameraStatus() REQUIRES(platform::libraryMutex());

// Whether a local handle holds the camera link and the link broke (its device
// went away): the camera answers nothing until the link is opened again.
bool localLinkBroken(LocalCameraCore& c) REQUIRES(platform::libraryMutex());

// Opens a broken link again, with the stored options, at most once a second:
// the calls that need the camera and the handle state call it first, so that
// a head that comes back is used again without a new open. Library lock
// held throughout.
void reopenBrokenLink(LocalCameraCore& c) REQUIRES(platform::libraryMutex());

// Puts the camera's values of this header back to their load-time zero: for
// tests that begin from a freshly loaded library, and for unload. It closes
// no device and stops no timer; callers that started those stop them first.
void resetLocalState(LocalCameraCore& c) REQUIRES(platform::libraryMutex());
void resetLocalState() REQUIRES(platform::libraryMutex());

}  // namespace vz
