/*
 * Stands in for the camera driver, the capture device and the timer, which the library reaches
 * through global function tables. Every fake except linkBroken records its call as text and then
 * answers from one shared script, so a test sets answers, calls the library and compares what
 * take() returns. The fixture swaps the tables in before it resets the library, and resets it
 * again before putting the real tables back. No timer fires by itself: tick() runs the scheduler's
 * callback on the test's own thread.
 */
#include "tests/local/scripted_devices.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "devices/vcc1_driver.h"
#include "include/vzcam.h"
#include "interface/slot_table.h"
#include "local/local_state.h"
#include "platform/library_lock.h"

namespace vztest {

namespace {

using vz::devices::BITMAPINFOHEADER;
using vz::devices::VIDEOHDR;

// The fakes are plain functions with no context argument, so they all share this one script.
Script theScript;

// The call is stored before the hook runs, so a hook already finds it in the record. The hook runs
// inside the library's device call, before that call gets its answer, and can therefore still
// change the answer.
void record(std::string call) {
    theScript.calls.push_back(call);
    if (theScript.onCall) theScript.onCall(call);
}

// The key is the bare command name without its argument: an answer for VCC1SETPANPOS applies to
// every position. A command with no entry answers 0.
int16_t commandAnswer(const char* name) {
    const auto found = theScript.commandAnswers.find(name);
    return found == theScript.commandAnswers.end() ? 0 : found->second;
}

// Each answer is used once, and the fallback serves from then on. Statuses {0x0080, 0} give
// 0x0080, then 0, then the default status.
int16_t next(std::deque<int16_t>& answers, int16_t fallback) {
    if (answers.empty()) return fallback;
    const int16_t value = answers.front();
    answers.pop_front();
    return value;
}

#define VZ_NO_ARG(name)              \
    int16_t name() {                 \
        record(#name);               \
        return commandAnswer(#name); \
    }
// The name is turned into text for both the record and the answer lookup, so the two cannot drift
// apart. VCC1SETPANPOS called with 100 is recorded as "VCC1SETPANPOS 100".
#define VZ_ONE_ARG(name)                                        \
    int16_t name(int16_t value) {                               \
        record(std::string(#name " ") + std::to_string(value)); \
        return commandAnswer(#name);                            \
    }

int16_t VCC1OPEN(int16_t port) {
    record("VCC1OPEN " + std::to_string(port));
    return next(theScript.openAnswers, 0);
}
int16_t VCC1GETSTATUS() {
    record("VCC1GETSTATUS");
    return next(theScript.statusAnswers, theScript.statusDefault);
}
// The three position reads fall back to -1 and not to 0, because 0 is a position the camera can
// really have.
int16_t VCC1GETPANPOS() {
    record("VCC1GETPANPOS");
    return next(theScript.panAnswers, -1);
}
int16_t VCC1GETTILTPOS() {
    record("VCC1GETTILTPOS");
    return next(theScript.tiltAnswers, -1);
}
int16_t VCC1GETZOOMPOS() {
    record("VCC1GETZOOMPOS");
    return next(theScript.zoomAnswers, -1);
}
VZ_NO_ARG(VCC1CLOSE)
VZ_NO_ARG(VCC1INIT2)
VZ_ONE_ARG(VCC1SETPANPOS)
VZ_ONE_ARG(VCC1SETTILTPOS)
VZ_ONE_ARG(VCC1SETZOOMPOS)
VZ_ONE_ARG(VCC1SETPANSPEED)
VZ_ONE_ARG(VCC1SETTILTSPEED)
VZ_NO_ARG(VCC1SHUTPRO)
VZ_NO_ARG(VCC1SHUT60)
VZ_NO_ARG(VCC1SHUT100)
VZ_NO_ARG(VCC1FOCUSAF)
VZ_NO_ARG(VCC1FOCUSMANUAL)
VZ_NO_ARG(VCC1FOCUSNEAR)
VZ_NO_ARG(VCC1FOCUSFAR)
VZ_NO_ARG(VCC1HOSEION)
VZ_NO_ARG(VCC1HOSEIOFF)
VZ_NO_ARG(VCC1WHITENORMAL)
VZ_NO_ARG(VCC1WHITELOCK)
VZ_NO_ARG(VCC1RESET)
VZ_NO_ARG(VCC1HOME)
VZ_NO_ARG(VCC1PANRIGHT)
VZ_NO_ARG(VCC1PANLEFT)
VZ_NO_ARG(VCC1TILTUP)
VZ_NO_ARG(VCC1TILTDOWN)
VZ_NO_ARG(VCC1STOP)
VZ_NO_ARG(VCC1ZOOMWIDE)
VZ_NO_ARG(VCC1ZOOMTELE)
VZ_NO_ARG(VCC1ZOOMSTOP)
VZ_NO_ARG(VCC1POWERON)
VZ_NO_ARG(VCC1POWEROFF)

// Not recorded: the library asks it without a turn on the link, as often as
// it likes.
int16_t linkBroken() {
    return theScript.linkBroken ? 1 : 0;
}

// Designated initializers must follow the order in which the structure declares its fields, so a
// new command has to be added at the matching place.
const vz::devices::Vcc1Driver scriptedDriver{
    .VCC1OPEN = VCC1OPEN,
    .VCC1CLOSE = VCC1CLOSE,
    .VCC1INIT2 = VCC1INIT2,
    .VCC1GETSTATUS = VCC1GETSTATUS,
    .VCC1GETPANPOS = VCC1GETPANPOS,
    .VCC1GETTILTPOS = VCC1GETTILTPOS,
    .VCC1GETZOOMPOS = VCC1GETZOOMPOS,
    .VCC1SETPANPOS = VCC1SETPANPOS,
    .VCC1SETTILTPOS = VCC1SETTILTPOS,
    .VCC1SETZOOMPOS = VCC1SETZOOMPOS,
    .VCC1SETPANSPEED = VCC1SETPANSPEED,
    .VCC1SETTILTSPEED = VCC1SETTILTSPEED,
    .VCC1SHUTPRO = VCC1SHUTPRO,
    .VCC1SHUT60 = VCC1SHUT60,
    .VCC1SHUT100 = VCC1SHUT100,
    .VCC1FOCUSAF = VCC1FOCUSAF,
    .VCC1FOCUSMANUAL = VCC1FOCUSMANUAL,
    .VCC1FOCUSNEAR = VCC1FOCUSNEAR,
    .VCC1FOCUSFAR = VCC1FOCUSFAR,
    .VCC1HOSEION = VCC1HOSEION,
    .VCC1HOSEIOFF = VCC1HOSEIOFF,
    .VCC1WHITENORMAL = VCC1WHITENORMAL,
    .VCC1WHITELOCK = VCC1WHITELOCK,
    .VCC1RESET = VCC1RESET,
    .VCC1HOME = VCC1HOME,
    .VCC1PANRIGHT = VCC1PANRIGHT,
    .VCC1PANLEFT = VCC1PANLEFT,
    .VCC1TILTUP = VCC1TILTUP,
    .VCC1TILTDOWN = VCC1TILTDOWN,
    .VCC1STOP = VCC1STOP,
    .VCC1ZOOMWIDE = VCC1ZOOMWIDE,
    .VCC1ZOOMTELE = VCC1ZOOMTELE,
    .VCC1ZOOMSTOP = VCC1ZOOMSTOP,
    .VCC1POWERON = VCC1POWERON,
    .VCC1POWEROFF = VCC1POWEROFF,
    .linkBroken = linkBroken,
};

uint32_t videoOpen(uint16_t* handle, uint32_t deviceIndex, uint32_t flags) {
    record("videoOpen " + std::to_string(deviceIndex) + " " + std::to_string(flags));
    // The handle is written only on success, so after a scripted failure the caller's variable
    // still holds what it held before.
    if (theScript.videoOpenResult == 0) *handle = theScript.videoHandle;
    return theScript.videoOpenResult;
}

uint32_t videoClose(uint16_t handle) {
    record("videoClose " + std::to_string(handle));
    return 0;
}

// Gives names such as "videoConfigure FORMAT GET". A message or flag it does not know appears as
// its number, so an unexpected call fails the comparison with a readable text.
std::string configureName(uint16_t message, uint32_t flags) {
    std::string name = "videoConfigure ";
    name += message == vz::devices::DVM_FORMAT    ? "FORMAT"
            : message == vz::devices::DVM_PALETTE ? "PALETTE"
                                                  : std::to_string(message);
    name += flags == vz::devices::VIDEO_CONFIGURE_GET   ? " GET"
            : flags == vz::devices::VIDEO_CONFIGURE_SET ? " SET"
                                                        : " " + std::to_string(flags);
    return name;
}

uint32_t videoConfigure(uint16_t handle, uint16_t message, uint32_t flags, uint32_t* returnValue,
                        void* data1, uint32_t size1, void* data2, uint32_t size2) {
    std::string name = configureName(message, flags);
    // Anything but the documented shape of the call shows in the record.
    if (handle != theScript.videoHandle) name += " handle=" + std::to_string(handle);
    if (returnValue != nullptr || data2 != nullptr || size2 != 0) name += " extra";
    const bool isFormat = message == vz::devices::DVM_FORMAT;
    if (size1 != (isFormat ? sizeof(BITMAPINFOHEADER) : sizeof(vz::devices::LOGPALETTE256))) {
        name += " size=" + std::to_string(size1);
    }
    record(name);
    uint32_t answer = 0;
    // GET and SET calls draw from the same queue, one answer per call. A nonzero answer returns
    // before any copying, so a refused SET leaves the device format as it was.
    if (!theScript.configureAnswers.empty()) {
        answer = theScript.configureAnswers.front();
        theScript.configureAnswers.pop_front();
    }
    if (answer != 0) return answer;
    if (isFormat && flags == vz::devices::VIDEO_CONFIGURE_GET) {
        std::memcpy(data1, &theScript.deviceFormat, sizeof(BITMAPINFOHEADER));
    } else if (isFormat) {
        // A format that was set is what the next GET returns, as with a device that accepts it.
        std::memcpy(&theScript.deviceFormat, data1, sizeof(BITMAPINFOHEADER));
    } else {
        std::memcpy(&theScript.lastPalette, data1, sizeof theScript.lastPalette);
    }
    return 0;
}

uint32_t videoFrame(uint16_t handle, VIDEOHDR* header) {
    std::string name = "videoFrame " + std::to_string(header->dwBufferLength);
    if (handle != theScript.videoHandle) name += " handle=" + std::to_string(handle);
    record(name);
    // Only the header is copied for the test to look at. No picture is written into the caller's
    // buffer.
    theScript.lastFrame = *header;
    return theScript.frameResult;
}

const vz::devices::VideoDriver scriptedVideo{videoOpen, videoClose, videoConfigure, videoFrame};

uint16_t SetTimer(uint16_t, uint16_t, uint16_t elapseMs, vz::platform::TimerCallback callback) {
    record("SetTimer " + std::to_string(elapseMs));
    // The attempt is recorded before it fails, so tests see failed starts too. The answer 0 means
    // that no timer was started.
    if (theScript.setTimerFails) return 0;
    theScript.timerCallback = callback;
    theScript.timerPeriod = elapseMs;
    return theScript.nextTimerId;
}

int16_t KillTimer(uint16_t, uint16_t timerId) {
    record("KillTimer " + std::to_string(timerId));
    return 1;
}

const vz::platform::TimerProcs scriptedTimer{SetTimer, KillTimer};

// Filled by installScriptedDevices and valid until restoreRealDevices. The two must alternate: a
// second install without a restore would save the fakes as the real tables.
vz::devices::Vcc1Driver savedDriver;
vz::devices::VideoDriver savedVideo;
vz::platform::TimerProcs savedTimer;

}  // namespace

std::vector<std::string> Script::take() {
    std::vector<std::string> taken;
    // Swapping empties the record in the same step, so each comparison sees just the calls made
    // since the previous take().
    taken.swap(calls);
    return taken;
}

Script& script() {
    return theScript;
}

void installScriptedDevices() {
    theScript = Script{};
    // 40 is the size of a BITMAPINFOHEADER, and the format always has one plane. A first GET thus
    // returns a well-formed header even when the test sets no format.
    theScript.deviceFormat.biSize = 40;
    theScript.deviceFormat.biPlanes = 1;
    savedDriver = vz::devices::vcc1;
    savedVideo = vz::devices::video;
    savedTimer = vz::platform::timerProcs;
    vz::devices::vcc1 = scriptedDriver;
    vz::devices::video = scriptedVideo;
    vz::platform::timerProcs = scriptedTimer;
}

void restoreRealDevices() {
    vz::devices::vcc1 = savedDriver;
    vz::devices::video = savedVideo;
    vz::platform::timerProcs = savedTimer;
}

namespace {
void resetLibrary() {
    vz::platform::LibraryCall call;
    vz::resetLocalState();
    // Zeroed entries count as free slots, so the first open of each test gets handle 0.
    std::memset(vz::slotTable, 0, sizeof vz::slotTable);
    std::memset(vz::slotOpening, 0, sizeof vz::slotOpening);
}
}  // namespace

// The profile directory is set before anything is opened, since every open reads the profile
// again. A fresh directory holds none, so the defaults apply, such as a pan speed of 500.
void LocalBackEndTest::SetUp() {
    profileDir = profile_.path().string();
    setenv("VZCAM_PROFILE_DIR", profileDir.c_str(), 1);
    installScriptedDevices();
    resetLibrary();
}

void LocalBackEndTest::TearDown() {
    resetLibrary();
    restoreRealDevices();
}

// Returns -1 when the open fails and leaves the error code in lastResult, which tests check before
// they use the handle.
int16_t LocalBackEndTest::open(const char* name) {
    int16_t handle = -1;
    lastResult = VZOPEN(name, nullptr, 0, &handle);
    return lastResult == VZERR_OK ? handle : -1;
}

void LocalBackEndTest::tick() {
    vz::platform::LibraryCall call;
    // Runs whether or not a timer is active. After a stop the id passed is 0, which is how a test
    // delivers a stray tick.
    TIMERPROC(0, vz::platform::WM_TIMER, vz::motionTimerId, 0);
}

void LocalBackEndTest::ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
}

}  // namespace vztest
