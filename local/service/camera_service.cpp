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

// A port name ("COM1") as it is; anything else is a port setting for COM1
// ("sim", "sim:visca", "visca:/dev/ttyUSB0", ...), which the port's
// environment variable still overrides. The capture device's own default is
// already the synthetic scene that follows the simulated camera.
const char* localNameFor(const char* cameraName) {
    const bool portName = std::strncmp(cameraName, "COM", 3) == 0 &&
                          std::strchr(cameraName, ':') == nullptr &&
                          std::strchr(cameraName, '/') == nullptr;
    if (portName) return cameraName;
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

LocalCamera::LocalCamera() = default;

LocalCamera::~LocalCamera() {
    release();
}

int16_t LocalCamera::open(const char* cameraName) {
    return openSlot(localNameFor(cameraName));
}

int16_t LocalCamera::openVideoOnly() {
    return openSlot("");
}

int16_t LocalCamera::openSlot(const char* localName) {
    auto candidate = std::make_unique<Slot>();
    platform::LibraryCall call;
    const int16_t result = localOpen(candidate->record, localName, 0);
    if (result != VZERR_OK) return result;
    candidate->record.kind = SLOT_LOCAL;
    // The new slot takes its references before the old one gives its own up,
    // so the capture device stays open through the swap.
    if (open_) localRelease(slot_->record);
    slot_ = std::move(candidate);
    open_ = true;
    holdsCamera_ = slot_->record.holdsCamera != 0;
    return VZERR_OK;
}

void LocalCamera::release() {
    platform::LibraryCall call;
    if (!open_) return;
    localRelease(slot_->record);
    slot_.reset();
    open_ = false;
    holdsCamera_ = false;
}

LocalCameraReading LocalCamera::read() {
    LocalCameraReading r;
    if (!open_) return r;
    platform::LibraryCall call;
    r.open = true;
    r.holdsCamera = holdsCamera_;
    if (!holdsCamera_) {
        // No link, so no position or status; the settings are still those
        // the open loaded from the profile.
        r.options = localCameraState.options;
        std::memcpy(r.presets, localCameraState.presets, sizeof r.presets);
        return r;
    }
    r.linkBroken = localLinkBroken();
    r.statusWord = static_cast<uint16_t>(localCameraStatus());
    if (r.statusWord == STATUS_NO_ANSWER) {
        const AxisValues& last = localCameraState.lastPosition;
        r.position = CameraPosition{last.pan, last.tilt, last.zoom};
    } else {
        localGetPosition(slot_->record, &r.position);
    }
    localGetOptions(slot_->record, &r.options);
    localGetPresets(slot_->record, r.presets);
    return r;
}

LocalCameraReading LocalCamera::readSettings() {
    LocalCameraReading r;
    if (!open_) return r;
    platform::LibraryCall call;
    r.open = true;
    r.holdsCamera = holdsCamera_;
    localGetOptions(slot_->record, &r.options);
    localGetPresets(slot_->record, r.presets);
    return r;
}

int16_t LocalCamera::control(int16_t controlCode) {
    platform::LibraryCall call;
    if (!open_) return VZERR_NOCAMERA;
    return localControl(slot_->record, controlCode);
}

int16_t LocalCamera::setPosition(const CameraPosition& position) {
    platform::LibraryCall call;
    if (!open_) return VZERR_NOCAMERA;
    return localSetPosition(slot_->record, &position);
}

int16_t LocalCamera::movePreset(int16_t presetIndex) {
    platform::LibraryCall call;
    if (!open_) return VZERR_NOCAMERA;
    return localMovePreset(slot_->record, presetIndex);
}

int16_t LocalCamera::setOptions(const CameraOptions& options) {
    if (!holdsCamera()) return VZERR_NOCAMERA;
    platform::LibraryCall call;
    return localSetOptions(slot_->record, &options);
}

int16_t LocalCamera::sendSpeeds(int16_t panSpeed, int16_t tiltSpeed) {
    platform::LibraryCall call;
    if (!holdsCamera()) return VZERR_NOCAMERA;
    devices::vcc1.VCC1SETPANSPEED(panSpeed);
    devices::vcc1.VCC1SETTILTSPEED(tiltSpeed);
    return VZERR_OK;
}

int16_t LocalCamera::setPreset(const CameraPreset& preset, int16_t presetIndex) {
    if (!holdsCamera()) return VZERR_NOCAMERA;
    platform::LibraryCall call;
    return localSetPreset(slot_->record, &preset, presetIndex);
}

int16_t LocalCamera::capture(const CaptureFormat& format, void* frame) {
    if (!open_) return VZERR_NOCAMERA;
    platform::LibraryCall call;
    return localCaptureFrame(slot_->record, &format, frame);
}

int32_t LocalCamera::frameBytes(const CaptureFormat& format) {
    return isValidFormat(format) ? frameByteCount(format) : -1;
}

}  // namespace vz::service
