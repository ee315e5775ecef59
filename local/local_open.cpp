// Opening and releasing a local handle. A camera's link and capture device
// are shared by every local handle of the camera and reference-counted: the
// first handle that needs one opens it, the release of the last holder
// closes it.
#include <chrono>
#include <cstring>

#include "devices/camera_link.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/decimal_number.h"
#include "platform/error_detail.h"
#if VZCAM_BUILTIN_SIM
#include "sim/in_process_sim.h"
#endif

namespace vz {

namespace {

// A broken link is opened again by the calls that find it so, at most this
// often: each attempt holds the library for up to an open's reply time.
constexpr std::chrono::milliseconds REOPEN_SPACING{1000};

// "COM1" is port 0: the number after the three letters, minus one, in
// 16-bit arithmetic (so "COM" and "COM0" give -1).
int16_t comPortOfName(const char* name) {
    const char* digits = name;
    for (int i = 0; i < 3 && *digits != '\0'; ++i) ++digits;
    return static_cast<int16_t>(platform::readDecimal16(digits) - 1);
}

// Opens the link on the slot's port; the driver answers 7 when its link is
// open already, and is then closed and asked once more. A head whose link
// was lost may still be carrying out the last drive it was given, so after
// a loss a stop goes out before anything else.
int16_t openCameraLink(LocalCameraCore& c, int16_t comPort) REQUIRES(platform::libraryMutex()) {
    const devices::LinkDriver& d = c.driver;
    devices::CameraLink& link = c.link;
    int16_t r = d.VCC1OPEN(link, comPort);
    if (r == devices::OPEN_ALREADY) {
        d.VCC1CLOSE(link);
        r = d.VCC1OPEN(link, comPort);
    }
    if (r != devices::OPEN_OK) return VZERR_CAMERAOPEN;
    if (c.linkLost) {
        d.VCC1STOP(link);
        c.linkLost = false;
    }
    const uint16_t status = static_cast<uint16_t>(d.VCC1GETSTATUS(link));
    c.axesUnknown = 0;
    c.lastStatusWord = 0;
    noteCameraStatus(c, status);
    // A head that answered the open but not this read is not unusable: what
    // it cannot report reads as unknown later. The link stays open on a
    // refusal: the next open finds the driver's 7 and closes it before
    // trying again.
    const bool answered = status != devices::STATUS_NO_ANSWER;
    if (answered && (status & devices::STATUS_UNUSABLE) != 0) return VZERR_CAMERASTATE;
    applyCameraOptions(c);
    if (answered && (status & devices::STATUS_NEEDS_INIT2) != 0) d.VCC1INIT2(link);
    return VZERR_OK;
}

}  // namespace

int16_t localOpen(LocalCameraCore& c, CameraSlot& slot, const char* cameraName,
                  int16_t /*reserved*/) {
    std::memset(&slot, 0, sizeof slot);
#if VZCAM_BUILTIN_SIM
    sim::registerInProcessSim();
#endif
    loadProfile(c);
    if (cameraName != nullptr && cameraName[0] != '\0') {
        slot.comPort = comPortOfName(cameraName);
        if (c.cameraOpenCount <= 0) {
            const int16_t result = openCameraLink(c, slot.comPort);
            if (result != VZERR_OK) return result;
            c.linkComPort = slot.comPort;
            c.linkReopenFailed = false;
        }
        ++c.cameraOpenCount;
        slot.holdsCamera = 1;
    }
    if (c.videoOpenCount <= 0) {
        const uint32_t opened = c.videoOpen(&c.hVideo);
        if (opened != 0) {
            // A camera is steered whether or not there is a picture of it:
            // a handle that holds the link keeps it when the source names no
            // device or one that is not there. A handle for pictures alone,
            // or a device that failed otherwise, has nothing to give.
            if (slot.holdsCamera != 0 && opened == devices::VIDEO_NOT_DETECTED) {
                c.videoAbsence =
                    platform::hasErrorDetail() ? platform::errorDetail() : "no capture device";
                platform::clearErrorDetail();
                return VZERR_OK;
            }
            localRelease(c, slot);
            return VZERR_VIDEOOPEN;
        }
        c.state.formatCache = FormatCache{};
    }
    c.videoAbsence.clear();
    ++c.videoOpenCount;
    slot.holdsVideo = 1;
    return VZERR_OK;
}

int16_t localRelease(LocalCameraCore& c, CameraSlot& slot) {
    if (slot.holdsVideo != 0) {
        slot.holdsVideo = 0;
        if (--c.videoOpenCount == 0) {
            c.videoClose(c.hVideo);
            c.grayPaletteSent = 0;
        }
    }
    if (slot.holdsCamera != 0) {
        slot.holdsCamera = 0;
        if (c.cameraOpenCount == 1 && localLinkBroken(c)) c.linkLost = true;
        if (--c.cameraOpenCount == 0) {
            c.driver.VCC1CLOSE(c.link);
            c.linkReopenFailed = false;
        }
    }
    if (c.lockOwner == &slot) c.lockOwner = nullptr;
    return VZERR_OK;
}

void reopenBrokenLink(LocalCameraCore& c) {
    if (c.cameraOpenCount <= 0 || !localLinkBroken(c)) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < c.nextReopenAt) return;
    c.nextReopenAt = now + REOPEN_SPACING;
    c.linkLost = true;
    c.driver.VCC1CLOSE(c.link);
    c.linkReopenFailed = openCameraLink(c, c.linkComPort) != VZERR_OK;
}

int16_t localOpen(CameraSlot& slot, const char* cameraName, int16_t reserved) {
    return localOpen(defaultLocalCamera(), slot, cameraName, reserved);
}

int16_t localRelease(CameraSlot& slot) {
    return localRelease(defaultLocalCamera(), slot);
}

}  // namespace vz
