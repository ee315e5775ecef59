// The local camera object, its default instance and the old names of the
// default instance's values.
#include "local/local_state.h"

#include <cstring>

#include "devices/vcc1_driver.h"
#include "local/link_calls.h"

namespace vz {

namespace {

constexpr const char* DEFAULT_PROFILE_FILE = "LUMAVEX.INI";
constexpr const char* DEFAULT_PROFILE_SECTION = "VC-C1";

// An empty string in a LocalCameraSetup counts as not given. The result is a copy, so the members
// built from it do not depend on how long the setup lives.
std::string orDefault(const std::string& text, const char* fallback) {
    return text.empty() ? std::string(fallback) : text;
}

// The default camera's driver: each function reaches the process's table
// (devices::vcc1) as it is at the call, so that a scripted table put in its
// place stands in for the default camera's link.
template <int16_t (*devices::Vcc1Driver::*Call)()>
int16_t viaProcessTable(devices::CameraLink&) {
    return (devices::vcc1.*Call)();
}

// The member pointer is a template argument, so each instantiation is a plain function that fits a
// LinkDriver entry without stored state. The entry is called without a null test, so a scripted
// table must fill each one that gets called. The link argument goes unused because the process's
// functions take none.
template <int16_t (*devices::Vcc1Driver::*Call)(int16_t)>
int16_t viaProcessTableValue(devices::CameraLink&, int16_t value) {
    return (devices::vcc1.*Call)(value);
}

// A scripted table may leave it null, which reads as 0.
int16_t linkBrokenViaProcessTable(devices::CameraLink&) {
    return devices::vcc1.linkBroken != nullptr ? devices::vcc1.linkBroken() : 0;
}

const devices::LinkDriver& processTableDriver() {
    using D = devices::Vcc1Driver;
    // Static, because the default camera keeps only a reference to it. It holds forwarding
    // functions, not copies of the entries in devices::vcc1, so it stays right when those are
    // replaced.
    static const devices::LinkDriver table{
        .VCC1OPEN = viaProcessTableValue<&D::VCC1OPEN>,
        .VCC1CLOSE = viaProcessTable<&D::VCC1CLOSE>,
        .VCC1INIT2 = viaProcessTable<&D::VCC1INIT2>,
        .VCC1GETSTATUS = viaProcessTable<&D::VCC1GETSTATUS>,
        .VCC1GETPANPOS = viaProcessTable<&D::VCC1GETPANPOS>,
        .VCC1GETTILTPOS = viaProcessTable<&D::VCC1GETTILTPOS>,
        .VCC1GETZOOMPOS = viaProcessTable<&D::VCC1GETZOOMPOS>,
        .VCC1SETPANPOS = viaProcessTableValue<&D::VCC1SETPANPOS>,
        .VCC1SETTILTPOS = viaProcessTableValue<&D::VCC1SETTILTPOS>,
        .VCC1SETZOOMPOS = viaProcessTableValue<&D::VCC1SETZOOMPOS>,
        .VCC1SETPANSPEED = viaProcessTableValue<&D::VCC1SETPANSPEED>,
        .VCC1SETTILTSPEED = viaProcessTableValue<&D::VCC1SETTILTSPEED>,
        .VCC1SHUTPRO = viaProcessTable<&D::VCC1SHUTPRO>,
        .VCC1SHUT60 = viaProcessTable<&D::VCC1SHUT60>,
        .VCC1SHUT100 = viaProcessTable<&D::VCC1SHUT100>,
        .VCC1FOCUSAF = viaProcessTable<&D::VCC1FOCUSAF>,
        .VCC1FOCUSMANUAL = viaProcessTable<&D::VCC1FOCUSMANUAL>,
        .VCC1FOCUSNEAR = viaProcessTable<&D::VCC1FOCUSNEAR>,
        .VCC1FOCUSFAR = viaProcessTable<&D::VCC1FOCUSFAR>,
        .VCC1HOSEION = viaProcessTable<&D::VCC1HOSEION>,
        .VCC1HOSEIOFF = viaProcessTable<&D::VCC1HOSEIOFF>,
        .VCC1WHITENORMAL = viaProcessTable<&D::VCC1WHITENORMAL>,
        .VCC1WHITELOCK = viaProcessTable<&D::VCC1WHITELOCK>,
        .VCC1RESET = viaProcessTable<&D::VCC1RESET>,
        .VCC1HOME = viaProcessTable<&D::VCC1HOME>,
        .VCC1PANRIGHT = viaProcessTable<&D::VCC1PANRIGHT>,
        .VCC1PANLEFT = viaProcessTable<&D::VCC1PANLEFT>,
        .VCC1TILTUP = viaProcessTable<&D::VCC1TILTUP>,
        .VCC1TILTDOWN = viaProcessTable<&D::VCC1TILTDOWN>,
        .VCC1STOP = viaProcessTable<&D::VCC1STOP>,
        .VCC1ZOOMWIDE = viaProcessTable<&D::VCC1ZOOMWIDE>,
        .VCC1ZOOMTELE = viaProcessTable<&D::VCC1ZOOMTELE>,
        .VCC1ZOOMSTOP = viaProcessTable<&D::VCC1ZOOMSTOP>,
        .VCC1POWERON = viaProcessTable<&D::VCC1POWERON>,
        .VCC1POWEROFF = viaProcessTable<&D::VCC1POWEROFF>,
        .linkBroken = linkBrokenViaProcessTable,
    };
    return table;
}

}  // namespace

// ownLink_ and ownCapture_ stay null here, and the null ownCapture_ is what sends the four video
// functions to devices::video.
LocalCameraCore::LocalCameraCore()
    : profileFile(DEFAULT_PROFILE_FILE),
      profileSection(DEFAULT_PROFILE_SECTION),
      driver(processTableDriver()),
      link(devices::defaultCameraLink()) {}

// Members are built in the order the class declares them: `link` is bound to the new object,
// ownLink_ then takes ownership through it, and the capture device gets its address last. With
// ownLink_ in place by then, an exception while the capture device is made still frees the link.
// Moving ownLink_ ahead of `link` in the class would read a reference not yet bound.
LocalCameraCore::LocalCameraCore(const LocalCameraSetup& setup)
    : profileFile(orDefault(setup.settingsFile, DEFAULT_PROFILE_FILE)),
      profileSection(orDefault(setup.settingsSection, DEFAULT_PROFILE_SECTION)),
      driver(devices::CameraLink::driver()),
      link(*new devices::CameraLink(setup.portSetting)),
      ownLink_(&link),
      ownCapture_(
          std::make_unique<devices::CaptureDevice>(orDefault(setup.videoSource, "sim"), &link)) {}

// The capture device goes before the link its scene follows.
LocalCameraCore::~LocalCameraCore() {
    ownCapture_.reset();
    // `link` still names the object freed here, so nothing may use it from this point on.
    ownLink_.reset();
}

uint32_t LocalCameraCore::videoOpen(uint16_t* handle) {
    return ownCapture_ ? ownCapture_->open(handle, devices::VIDEO_IN)
                       : devices::video.videoOpen(handle, 0, devices::VIDEO_IN);
}

uint32_t LocalCameraCore::videoClose(uint16_t handle) {
    return ownCapture_ ? ownCapture_->close(handle) : devices::video.videoClose(handle);
}

uint32_t LocalCameraCore::videoConfigure(uint16_t handle, uint16_t message, uint32_t flags,
                                         void* data, uint32_t size) {
    return ownCapture_ ? ownCapture_->configure(handle, message, flags, nullptr, data, size)
                       : devices::video.videoConfigure(handle, message, flags, nullptr, data, size,
                                                       nullptr, 0);
}

uint32_t LocalCameraCore::videoFrame(uint16_t handle, devices::VIDEOHDR* header) {
    return ownCapture_ ? ownCapture_->frame(handle, header)
                       : devices::video.videoFrame(handle, header);
}

// The first call builds the camera, even one from a static initialiser, so the references below
// can be bound before main whatever order the source files are initialised in.
LocalCameraCore& defaultLocalCamera() {
    static LocalCameraCore* camera = new LocalCameraCore;  // outlives static teardown
    return *camera;
}

// Bound once, before main; the analysis cannot follow a reference, and
// only tests use these names.
LocalCameraState& localCameraState = defaultLocalCamera().state;
// These are aliases, not copies: a test that sets cameraOpenCount to 1 changes the camera itself,
// and the next localOpen with a camera name then skips opening the link and counts to 2.
int16_t& cameraOpenCount = defaultLocalCamera().cameraOpenCount;
int16_t& videoOpenCount = defaultLocalCamera().videoOpenCount;
uint16_t& hVideo = defaultLocalCamera().hVideo;
int16_t& grayPaletteSent = defaultLocalCamera().grayPaletteSent;
CameraSlot*& lockOwner = defaultLocalCamera().lockOwner;
uint16_t& motionTimerId = defaultLocalCamera().motionTimerId;
int16_t& linkComPort = defaultLocalCamera().linkComPort;
bool& linkLost = defaultLocalCamera().linkLost;
bool& linkReopenFailed = defaultLocalCamera().linkReopenFailed;
uint8_t& axesUnknown = defaultLocalCamera().axesUnknown;
uint16_t& lastStatusWord = defaultLocalCamera().lastStatusWord;

void noteCameraStatus(LocalCameraCore& c, uint16_t status) {
    // A silent read leaves the state bits taken from this word as they were. openCameraLink sets
    // the word to 0 before its first read, so silence on a new link does not bring back the old
    // link's word.
    if (status != devices::STATUS_NO_ANSWER) c.lastStatusWord = status;  // else nothing learnt
}

int16_t localCameraStatus(LocalCameraCore& c) {
    // Tested before the call, while the lock is still held. The lambda below holds only a
    // reference, so the caller must keep the camera alive while the lock is given up.
    if (c.cameraOpenCount <= 0 || c.linkReopenFailed) return -1;
    const int16_t status = withoutLibraryLock([&c] { return c.driver.VCC1GETSTATUS(c.link); });
    noteCameraStatus(c, static_cast<uint16_t>(status));
    return status;
}

int16_t localCameraStatus() {
    return localCameraStatus(defaultLocalCamera());
}

// Without a holder the answer is false, even after a failed reopen. localRelease therefore asks
// before it lowers the count: at 1 it can still learn of the loss and set linkLost, at 0 it could
// not.
bool localLinkBroken(LocalCameraCore& c) {
    if (c.cameraOpenCount <= 0) return false;
    // reopenBrokenLink has already closed the link in this case, so the flag decides and the
    // driver is not asked.
    if (c.linkReopenFailed) return true;
    return c.driver.linkBroken(c.link) != 0;
}

void resetLocalState(LocalCameraCore& c) {
    // Zero bytes make the format cache empty, since its imageSize becomes 0. The pending targets
    // become 0 too, which is not NO_TARGET (-1).
    std::memset(&c.state, 0, sizeof c.state);
    // Counts are cleared without closing anything. A slot that still holds the camera would later
    // take the count from 0 to -1 in localRelease, which closes the link only on reaching exactly
    // 0.
    c.cameraOpenCount = 0;
    c.videoOpenCount = 0;
    c.hVideo = 0;
    c.grayPaletteSent = 0;
    c.lockOwner = nullptr;
    c.motionTimerId = 0;
    c.linkComPort = 0;
    c.linkLost = false;
    c.linkReopenFailed = false;
    c.axesUnknown = 0;
    c.lastStatusWord = 0;
}

void resetLocalState() {
    resetLocalState(defaultLocalCamera());
}

}  // namespace vz
