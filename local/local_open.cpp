// Opening and releasing a local handle. The camera link and the capture
// device are shared by every local handle and reference-counted: the first
// handle that needs one opens it, the release of the last holder closes it.
#include <chrono>
#include <cstring>

#include "devices/vcc1_driver.h"
#include "devices/video_device.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/decimal_number.h"
#if VZCAM_BUILTIN_SIM
#include "sim/in_process_sim.h"
#endif

namespace vz {

namespace {

// A broken link is opened again by the calls that find it so, at most this
// often: each attempt holds the library for up to an open's reply time.
constexpr std::chrono::milliseconds REOPEN_SPACING{1000};

std::chrono::steady_clock::time_point nextReopenAt{};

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
int16_t openCameraLink(int16_t comPort) REQUIRES(platform::libraryMutex()) {
    devices::Vcc1Driver& d = devices::vcc1;
    int16_t r = d.VCC1OPEN(comPort);
    if (r == devices::OPEN_ALREADY) {
        d.VCC1CLOSE();
        r = d.VCC1OPEN(comPort);
    }
    if (r != devices::OPEN_OK) return VZERR_CAMERAOPEN;
    if (linkLost) {
        d.VCC1STOP();
        linkLost = false;
    }
    const uint16_t status = static_cast<uint16_t>(d.VCC1GETSTATUS());
    axesUnknown = 0;
    lastStatusWord = 0;
    noteCameraStatus(status);
    // A head that answered the open but not this read is not unusable: what
    // it cannot report reads as unknown later. The link stays open on a
    // refusal: the next open finds the driver's 7 and closes it before
    // trying again.
    const bool answered = status != devices::STATUS_NO_ANSWER;
    if (answered && (status & devices::STATUS_UNUSABLE) != 0) return VZERR_CAMERASTATE;
    applyCameraOptions();
    if (answered && (status & devices::STATUS_NEEDS_INIT2) != 0) d.VCC1INIT2();
    return VZERR_OK;
}

}  // namespace

int16_t localOpen(CameraSlot& slot, const char* cameraName, int16_t /*reserved*/) {
    std::memset(&slot, 0, sizeof slot);
#if VZCAM_BUILTIN_SIM
    sim::registerInProcessSim();
#endif
    loadProfile();
    if (cameraName != nullptr && cameraName[0] != '\0') {
        slot.comPort = comPortOfName(cameraName);
        if (cameraOpenCount <= 0) {
            const int16_t result = openCameraLink(slot.comPort);
            if (result != VZERR_OK) return result;
            linkComPort = slot.comPort;
            linkReopenFailed = false;
        }
        ++cameraOpenCount;
        slot.holdsCamera = 1;
    }
    if (videoOpenCount <= 0) {
        if (devices::video.videoOpen(&hVideo, 0, devices::VIDEO_IN) != 0) {
            localRelease(slot);
            return VZERR_VIDEOOPEN;
        }
        localCameraState.formatCache = FormatCache{};
    }
    ++videoOpenCount;
    slot.holdsVideo = 1;
    return VZERR_OK;
}

int16_t localRelease(CameraSlot& slot) {
    if (slot.holdsVideo != 0) {
        slot.holdsVideo = 0;
        if (--videoOpenCount == 0) {
            devices::video.videoClose(hVideo);
            grayPaletteSent = 0;
        }
    }
    if (slot.holdsCamera != 0) {
        slot.holdsCamera = 0;
        if (cameraOpenCount == 1 && localLinkBroken()) linkLost = true;
        if (--cameraOpenCount == 0) {
            devices::vcc1.VCC1CLOSE();
            linkReopenFailed = false;
        }
    }
    if (lockOwner == &slot) lockOwner = nullptr;
    return VZERR_OK;
}

void reopenBrokenLink() {
    if (cameraOpenCount <= 0 || !localLinkBroken()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextReopenAt) return;
    nextReopenAt = now + REOPEN_SPACING;
    linkLost = true;
    devices::vcc1.VCC1CLOSE();
    linkReopenFailed = openCameraLink(linkComPort) != VZERR_OK;
}

}  // namespace vz
