// The one instance of the local camera state and the library-wide values.
#include "local/local_state.h"

#include <cstring>

#include "devices/vcc1_driver.h"
#include "local/link_calls.h"

namespace vz {

LocalCameraState localCameraState;
int16_t cameraOpenCount;
int16_t videoOpenCount;
uint16_t hVideo;
int16_t grayPaletteSent;
CameraSlot* lockOwner;
uint16_t motionTimerId;
int16_t linkComPort;
bool linkLost;
bool linkReopenFailed;
uint8_t axesUnknown;
uint16_t lastStatusWord;

void noteCameraStatus(uint16_t status) {
    if (status != devices::STATUS_NO_ANSWER) lastStatusWord = status;  // else nothing learnt
}

int16_t localCameraStatus() {
    if (cameraOpenCount <= 0 || linkReopenFailed) return -1;
    const int16_t status = withoutLibraryLock(devices::vcc1.VCC1GETSTATUS);
    noteCameraStatus(static_cast<uint16_t>(status));
    return status;
}

bool localLinkBroken() {
    if (cameraOpenCount <= 0) return false;
    if (linkReopenFailed) return true;
    return devices::vcc1.linkBroken != nullptr && devices::vcc1.linkBroken() != 0;
}

void resetLocalState() {
    std::memset(&localCameraState, 0, sizeof localCameraState);
    cameraOpenCount = 0;
    videoOpenCount = 0;
    hVideo = 0;
    grayPaletteSent = 0;
    lockOwner = nullptr;
    motionTimerId = 0;
    linkComPort = 0;
    linkLost = false;
    linkReopenFailed = false;
    axesUnknown = 0;
    lastStatusWord = 0;
}

}  // namespace vz
