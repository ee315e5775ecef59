#include "local/service/camera_service.h"

#include <cstring>

#include "devices/port_devices.h"
#include "devices/vcc1_driver.h"
#include "interface/frame_format.h"
#include "interface/slot_table.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/library_lock.h"
#include "platform/library_log.h"

namespace vz::service {

struct LocalCamera::Slot {
    CameraSlot record{};
};

namespace {

// "COM1" and the like: a port by number, no setting text.
bool isPortName(const char* cameraName) {
    return std::strncmp(cameraName, "COM", 3) == 0 && std::strchr(cameraName, ':') == nullptr &&
           std::strchr(cameraName, '/') == nullptr;
}

// A port name ("COM1") as it is; anything else is a port setting for COM1
// ("sim", "sim:visca", "visca:/dev/ttyUSB0", ...), which the port's
// environment variable still overrides. The capture device's own default is
// already the synthetic scene that follows the simulated camera.
const char* localNameFor(const char* cameraName) {
    if (isPortName(cameraName)) return cameraName;
    devices::setPortDeviceDefault(0, cameraName);
    return "COM1";
}

void forwardLibraryLog(platform::LogLevel level, const char* line, void* context) {
    reinterpret_cast<LibraryLogFunction>(context)(static_cast<LibraryLogLevel>(level), line);
}

static_assert(static_cast<int>(LibraryLogLevel::debug) ==
              static_cast<int>(platform::LogLevel::debug));

}  // namespace

void routeLibraryLog(LibraryLogFunction function) {
    if (function == nullptr) {
        platform::setLogSink(nullptr, nullptr);
        return;
    }
    // A function's address carried as the sink's context: POSIX guarantees
    // that the round trip through void* gives the function back.
    platform::setLogSink(forwardLibraryLog, reinterpret_cast<void*>(function));
}

LocalCamera::LocalCamera() : core_(std::shared_ptr<LocalCameraCore>{}, &defaultLocalCamera()) {}

LocalCamera::LocalCamera(const CameraConfig& config)
    : core_(std::make_shared<LocalCameraCore>(LocalCameraSetup{
          config.portSetting, config.videoSource, config.settingsFile, config.settingsSection})),
      configured_(true) {}

// A camera of its own stops its motion timer here: a tick that runs still
// holds the camera, and none begins later.
LocalCamera::~LocalCamera() {
    release();
    if (configured_) {
        platform::LibraryCall call;
        stopMotionTimer(*core_);
    }
}

int16_t LocalCamera::open(const char* cameraName) {
    if (!configured_) return openSlot(localNameFor(cameraName));
    if (!isPortName(cameraName)) core_->link.setPortSetting(cameraName);
    return openSlot("COM1");
}

int16_t LocalCamera::open() {
    return openSlot("COM1");
}

int16_t LocalCamera::openVideoOnly() {
    return openSlot("");
}

int16_t LocalCamera::openSlot(const char* localName) {
    auto candidate = std::make_unique<Slot>();
    platform::LibraryCall call;
    const int16_t result = localOpen(*core_, candidate->record, localName, 0);
    if (result != VZERR_OK) return result;
    candidate->record.kind = SLOT_LOCAL;
    // The new slot takes its references before the old one gives its own up,
    // so the capture device stays open through the swap.
    if (open_) localRelease(*core_, slot_->record);
    slot_ = std::move(candidate);
    open_ = true;
    holdsCamera_ = slot_->record.holdsCamera != 0;
    return VZERR_OK;
}

void LocalCamera::release() {
    platform::LibraryCall call;
    if (!open_) return;
    localRelease(*core_, slot_->record);
    slot_.reset();
    open_ = false;
    holdsCamera_ = false;
}

namespace {

CameraCapabilities capabilitiesOf(LocalCameraCore& c) REQUIRES(platform::libraryMutex()) {
    const CameraAbilities a = localAbilities(c);
    return CameraCapabilities{a.controls, a.options, a.shutterModes};
}

}  // namespace

LocalCameraReading LocalCamera::read() {
    LocalCameraReading r;
    if (!open_) return r;
    platform::LibraryCall call;
    r.open = true;
    r.holdsCamera = holdsCamera_;
    r.hasVideo = slot_->record.holdsVideo != 0;
    if (!r.hasVideo) r.noVideoReason = core_->videoAbsence;
    if (!holdsCamera_) {
        // No link, so no position or status; the settings are still those
        // the open loaded from the profile.
        r.options = core_->state.options;
        std::memcpy(r.presets, core_->state.presets, sizeof r.presets);
        return r;
    }
    r.linkBroken = localLinkBroken(*core_);
    r.capabilities = capabilitiesOf(*core_);
    r.statusWord = static_cast<uint16_t>(localCameraStatus(*core_));
    if (r.statusWord == STATUS_NO_ANSWER) {
        const AxisValues& last = core_->state.lastPosition;
        r.position = CameraPosition{last.pan, last.tilt, last.zoom};
    } else {
        localGetPosition(*core_, slot_->record, &r.position);
    }
    localGetOptions(*core_, slot_->record, &r.options);
    localGetPresets(*core_, slot_->record, r.presets);
    return r;
}

LocalCameraReading LocalCamera::readSettings() {
    LocalCameraReading r;
    if (!open_) return r;
    platform::LibraryCall call;
    r.open = true;
    r.holdsCamera = holdsCamera_;
    r.hasVideo = slot_->record.holdsVideo != 0;
    if (!r.hasVideo) r.noVideoReason = core_->videoAbsence;
    if (holdsCamera_) r.capabilities = capabilitiesOf(*core_);
    localGetOptions(*core_, slot_->record, &r.options);
    localGetPresets(*core_, slot_->record, r.presets);
    return r;
}

int16_t LocalCamera::control(int16_t controlCode) {
    platform::LibraryCall call;
    if (!open_) return VZERR_NOCAMERA;
    return localControl(*core_, slot_->record, controlCode);
}

int16_t LocalCamera::setPosition(const CameraPosition& position) {
    platform::LibraryCall call;
    if (!open_) return VZERR_NOCAMERA;
    return localSetPosition(*core_, slot_->record, &position);
}

int16_t LocalCamera::movePreset(int16_t presetIndex) {
    platform::LibraryCall call;
    if (!open_) return VZERR_NOCAMERA;
    return localMovePreset(*core_, slot_->record, presetIndex);
}

// While an earlier move still has targets to send the head is on its way,
// and a status read now would only find it moving: the new targets go on
// the timer's next tick, and a burst of moves costs the command thread no
// exchange on the link after its first.
int16_t LocalCamera::setPositionNow(const CameraPosition& position) {
    platform::LibraryCall call;
    if (!open_) return VZERR_NOCAMERA;
    const bool fromRest = !motionPending(*core_);
    const int16_t result = localSetPosition(*core_, slot_->record, &position);
    if (result == VZERR_OK && fromRest) sendMotionStepNow(*core_);
    return result;
}

int16_t LocalCamera::movePresetNow(int16_t presetIndex) {
    platform::LibraryCall call;
    if (!open_) return VZERR_NOCAMERA;
    const bool fromRest = !motionPending(*core_);
    const int16_t result = localMovePreset(*core_, slot_->record, presetIndex);
    if (result == VZERR_OK && fromRest) sendMotionStepNow(*core_);
    return result;
}

int16_t LocalCamera::setOptions(const CameraOptions& options) {
    if (!holdsCamera()) return VZERR_NOCAMERA;
    platform::LibraryCall call;
    return localSetOptions(*core_, slot_->record, &options);
}

int16_t LocalCamera::sendSpeeds(int16_t panSpeed, int16_t tiltSpeed) {
    platform::LibraryCall call;
    if (!holdsCamera()) return VZERR_NOCAMERA;
    core_->driver.VCC1SETPANSPEED(core_->link, panSpeed);
    core_->driver.VCC1SETTILTSPEED(core_->link, tiltSpeed);
    return VZERR_OK;
}

int16_t LocalCamera::setPreset(const CameraPreset& preset, int16_t presetIndex) {
    if (!holdsCamera()) return VZERR_NOCAMERA;
    platform::LibraryCall call;
    return localSetPreset(*core_, slot_->record, &preset, presetIndex);
}

int16_t LocalCamera::capture(const CaptureFormat& format, void* frame) {
    if (!open_) return VZERR_NOCAMERA;
    platform::LibraryCall call;
    return localCaptureFrame(*core_, slot_->record, &format, frame);
}

int32_t LocalCamera::frameBytes(const CaptureFormat& format) {
    return isValidFormat(format) ? frameByteCount(format) : -1;
}

}  // namespace vz::service
