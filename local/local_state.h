// The state of the one local camera, shared by every local handle: the stored
// options and presets, the capture format last set on the capture device, the
// last position read and the targets still to be sent, together with the
// library-wide device counts, the control lock and the motion timer id.
//
// Everything here is reached with the library lock held (an exported call, a
// timer tick, or a caller holding vz::platform::LibraryCall); nothing here
// takes the lock itself. The clang build checks it: the values are
// GUARDED_BY the library lock and the functions REQUIRES it.
#pragma once

#include <cstdint>

#include "include/vzcam.h"
#include "interface/slot_table.h"
#include "platform/library_lock.h"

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

// One instance, zero at load, never allocated or freed. Readers outside this
// back end (the camera server) take options and presets from here as stored,
// presets in device units, or through localGetOptions / localGetPresets.
extern LocalCameraState localCameraState GUARDED_BY(platform::libraryMutex());

// Number of slots holding a reference on the camera link / capture device.
extern int16_t cameraOpenCount GUARDED_BY(platform::libraryMutex());
extern int16_t videoOpenCount GUARDED_BY(platform::libraryMutex());
// The capture device handle, valid while videoOpenCount is above 0.
extern uint16_t hVideo GUARDED_BY(platform::libraryMutex());
// 1 once the gray palette went to the capture device since it was opened.
extern int16_t grayPaletteSent GUARDED_BY(platform::libraryMutex());
// The slot holding the control lock, or null. Compared by identity.
extern CameraSlot* lockOwner GUARDED_BY(platform::libraryMutex());
// The running motion timer's id; 0 while no timer runs.
extern uint16_t motionTimerId GUARDED_BY(platform::libraryMutex());
// The port of the open camera link, valid while cameraOpenCount is above 0.
extern int16_t linkComPort GUARDED_BY(platform::libraryMutex());
// The link was lost (its device went away) and is closed: the next open of
// the link sends a stop before anything else.
extern bool linkLost GUARDED_BY(platform::libraryMutex());
// The broken link was closed to be opened again, and that open failed: the
// link stays broken for the handles that hold it until an open succeeds.
extern bool linkReopenFailed GUARDED_BY(platform::libraryMutex());
// The axes whose last position read gave no value: the camera reported
// none (a write-only receiver after a drive, a head without a lens).
constexpr uint8_t AXIS_PAN = 1;
constexpr uint8_t AXIS_TILT = 2;
constexpr uint8_t AXIS_PAN_TILT = AXIS_PAN | AXIS_TILT;
constexpr uint8_t AXIS_ZOOM = 4;
extern uint8_t axesUnknown GUARDED_BY(platform::libraryMutex());
// The last status word the camera answered since the link opened (0 before
// any): whether the positions are the driver's estimate, whether the head
// reports a zoom.
extern uint16_t lastStatusWord GUARDED_BY(platform::libraryMutex());
// Keeps a status read's word unless the camera did not answer; every read
// of the status word goes through it.
void noteCameraStatus(uint16_t status) REQUIRES(platform::libraryMutex());
// Whether the motion timer still holds a target it has not sent.
bool motionPending() REQUIRES(platform::libraryMutex());

// Fills options and presets from the profile, defaults for what is missing
// (and for a profile that cannot be read: too large, not a regular file).
void loadProfile() REQUIRES(platform::libraryMutex());

// Which of the profile's sixteen keys a change sets: bit i for key i of the
// table, the eight options first, then presets 1..8.
using ProfileKeys = uint16_t;
constexpr ProfileKeys ALL_PROFILE_KEYS = 0xFFFF;
// The option keys whose values differ between the two records.
ProfileKeys optionKeysChanged(const CameraOptions& before, const CameraOptions& after);
// The key of preset index 0..7.
ProfileKeys presetProfileKey(int presetIndex);

// Writes all sixteen keys in one read-change-write of the file under its
// lock: the keys in `changed` from memory, every other key as the file holds
// it now (memory takes that value too), or from memory where the file has
// none. False (and a line on standard error) when the file was not written;
// memory keeps the new values either way. Waits for the lock without the
// library lock.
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
OptionsRefused applyCameraOptions() REQUIRES(platform::libraryMutex());

// The calling thread's last camera command (a control code, or the options
// of localSetOptions): its driver answer (devices::CALL_*, 0 taken), and
// which options the camera did not take; for VzLastCameraAnswer and
// VzLastOptionsRefused.
void noteCameraAnswer(int16_t driverResult);
int16_t lastCameraAnswer();
void noteOptionsRefused(const OptionsRefused& refused);
OptionsRefused lastOptionsRefused();

// The axes whose motion a command ends.
using MotionAxes = uint8_t;
constexpr MotionAxes MOTION_PAN_TILT = 1;
constexpr MotionAxes MOTION_ZOOM = 2;

// Sends a command that ends the motion of the axes (a stop, a drive, home,
// reset): their pending targets are dropped (the timer stops if none is
// left), and a step of them that a tick took already goes out before the
// command or not at all. Called with the library lock, which it gives up
// around the driver call; answers what the driver does.
int16_t endMotion(MotionAxes axes, int16_t (*command)()) REQUIRES(platform::libraryMutex());
// The same without a command: a stop asked while the link is down still
// ends the motion, so that nothing of it goes out once the link is back.
void dropTargets(MotionAxes axes) REQUIRES(platform::libraryMutex());

// Starts the 200 ms motion timer unless it runs; a failed start leaves the
// targets pending for the next request.
void startMotionTimer() REQUIRES(platform::libraryMutex());
void stopMotionTimer() REQUIRES(platform::libraryMutex());

// Brings the capture device to the format unless the cache holds it already.
// 0 or VZERR_VIDEOFORMAT.
int16_t setCaptureFormat(const CaptureFormat& format) REQUIRES(platform::libraryMutex());

// The camera status word as the driver reports it right now (a VCC1GETSTATUS
// read), or 0xFFFF (-1) while no local handle holds the camera link, without
// asking the driver. For the camera server, which reports the status of the
// camera it serves; it needs the library lock like everything else here.
int16_t localCameraStatus() REQUIRES(platform::libraryMutex());

// Whether a local handle holds the camera link and the link broke (its device
// went away): the camera answers nothing until the link is opened again.
bool localLinkBroken() REQUIRES(platform::libraryMutex());

// Opens a broken link again, with the stored options, at most once a second:
// the calls that need the camera and the handle state call it first, so that
// a head that comes back is used again without a new open. Library lock
// held throughout.
void reopenBrokenLink() REQUIRES(platform::libraryMutex());

// Puts every value of this header back to its load-time zero: for tests that
// begin from a freshly loaded library, and for unload. It closes no device
// and stops no timer; callers that started those stop them first.
void resetLocalState() REQUIRES(platform::libraryMutex());

}  // namespace vz
