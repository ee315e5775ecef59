// The local operations on the camera: control codes, options, presets,
// position reads, the control lock and the order of the two guards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "include/vzcam.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/library_lock.h"
#include "tests/local/scripted_devices.h"

namespace vztest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests below work through three handles opened in SetUp: two on the same port, so that a lock
// or a stored record set through one is seen from the other, and one without a port, for the calls
// that need a camera.
class CameraOperationsTest : public LocalBackEndTest {
  protected:
    void SetUp() override {
        LocalBackEndTest::SetUp();
        camera = open("COM1");
        ASSERT_EQ(lastResult, VZERR_OK);
        other = open("COM1");
        ASSERT_EQ(lastResult, VZERR_OK);
        nameless = open(nullptr);
        ASSERT_EQ(lastResult, VZERR_OK);
        // Empties the log of what the three opens sent, so a test that compares the whole log sees
        // just its own calls.
        script().take();
    }
    int16_t camera = -1, other = -1, nameless = -1;
};

// The array index is the control code itself, so the order of the strings is the contract: code 6
// must send VCC1STOP and nothing else. As take() empties the log, a second call sent for one code
// would fail that code's own comparison.
TEST_F(CameraOperationsTest, EachControlCodeSendsItsOneDriverCall) {
    const char* expected[16] = {"VCC1RESET",     "VCC1HOME",     "VCC1PANRIGHT", "VCC1PANLEFT",
                                "VCC1TILTUP",    "VCC1TILTDOWN", "VCC1STOP",     "VCC1ZOOMWIDE",
                                "VCC1ZOOMTELE",  "VCC1ZOOMSTOP", "VCC1FOCUSAF",  "VCC1FOCUSMANUAL",
                                "VCC1FOCUSNEAR", "VCC1FOCUSFAR", "VCC1POWERON",  "VCC1POWEROFF"};
    const CameraOptions before = vz::localCameraState.options;
    for (int16_t code = 0; code < 16; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(VZCONTROL(camera, code), VZERR_OK);
        EXPECT_THAT(script().take(), ElementsAre(expected[code]));
    }
    // Focus codes act on the camera only, not on the stored option.
    EXPECT_EQ(std::memcmp(&before, &vz::localCameraState.options, sizeof before), 0);
}

// A bad code is judged last. The same value answers VZERR_NOCAMERA on the handle without a camera
// and VZERR_LOCKED while another handle holds the lock; VZERR_BADCOMMAND shows once both guards
// have passed. 16 is the first value past the valid range 0 to 15.
TEST_F(CameraOperationsTest, BadControlCodes) {
    for (int16_t code : {int16_t{16}, int16_t{-1}, int16_t{0x7FFF}, int16_t{-32768}}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(VZCONTROL(camera, code), VZERR_BADCOMMAND);
        EXPECT_EQ(VZCONTROL(nameless, code), VZERR_NOCAMERA);
        ASSERT_EQ(VZLOCK(other, 1), VZERR_OK);
        EXPECT_EQ(VZCONTROL(camera, code), VZERR_LOCKED);
        // Released again within the loop, or the next code's first check would answer VZERR_LOCKED
        // instead of VZERR_BADCOMMAND.
        ASSERT_EQ(VZLOCK(other, 0), VZERR_OK);
        EXPECT_THAT(script().take(), IsEmpty());
    }
}

// Every guarded operation, as one call on a handle.
struct GuardedCall {
    const char* name;
    // True for the calls that drive the camera or change stored records; the three reads are false
    // and must succeed while another handle holds the lock.
    bool needsLock;
    std::function<int16_t(int16_t)> call;
};

std::vector<GuardedCall> guardedCalls() {
    return {
        {"control", true, [](int16_t h) { return VZCONTROL(h, VZCTRL_HOME); }},
        {"getOptions", false,
         [](int16_t h) {
             CameraOptions o;
             return VZGETCAMERAOPT(h, &o);
         }},
        {"setOptions", true,
         [](int16_t h) {
             CameraOptions o{1, 2, 3, 4, 5, 6, 7, 8};
             return VZSETCAMERAOPT(h, &o);
         }},
        {"getPresets", false,
         [](int16_t h) {
             CameraPreset p[8];
             return VZGETPRESET(h, p);
         }},
        {"setPreset", true,
         [](int16_t h) {
             CameraPreset p{1, 2, 3, "x"};
             return VZSETPRESET(h, &p, 2);
         }},
        {"getPosition", false,
         [](int16_t h) {
             CameraPosition p;
             return VZGETCAMERAPOS(h, &p);
         }},
        {"setPosition", true,
         [](int16_t h) {
             CameraPosition p{1, 2, 3};
             return VZSETCAMERAPOS(h, &p);
         }},
        {"movePreset", true, [](int16_t h) { return VZMOVEPRESET(h, 4); }},
    };
}

TEST_F(CameraOperationsTest, GuardsCameraFirstThenLockAndAFailedGuardTouchesNothing) {
    // Another handle holds the lock: the nameless handle fails both guards
    // and answers the camera guard's code.
    ASSERT_EQ(VZLOCK(other, 1), VZERR_OK);
    vz::LocalCameraState before;
    // The whole state is copied, but just the options and presets are compared afterwards. The
    // position read is allowed under another handle's lock and remembers what it read, so the rest
    // of the state is not expected to stay equal.
    std::memcpy(&before, &vz::localCameraState, sizeof before);
    for (const GuardedCall& g : guardedCalls()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.call(nameless), VZERR_NOCAMERA);
        EXPECT_EQ(g.call(camera), g.needsLock ? VZERR_LOCKED : VZERR_OK);
        // The log is checked for the refused calls only, because a permitted read such as
        // getPosition does ask the driver. The take() below then drops what such a read sent.
        if (g.needsLock) {
            EXPECT_THAT(script().take(), IsEmpty());
        }
        script().take();
    }
    EXPECT_EQ(std::memcmp(&before.options, &vz::localCameraState.options, sizeof before.options),
              0);
    EXPECT_EQ(std::memcmp(before.presets, vz::localCameraState.presets, sizeof before.presets), 0);
    // The refused setPosition and movePreset must not have started the motion timer either; 0
    // means that no timer runs.
    EXPECT_EQ(vz::motionTimerId, 0);
    // The owner itself passes the lock guard.
    for (const GuardedCall& g : guardedCalls()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.call(other), VZERR_OK);
    }
}

// One sequence of steps, where the lock state left by one is the starting point of the next. A
// nonzero argument takes the lock and 0 releases it; both succeed when repeated by the owner, and
// both answer VZERR_LOCKED for another handle without changing the owner.
TEST_F(CameraOperationsTest, LockTable) {
    const int16_t a = camera, b = other;
    EXPECT_EQ(VZLOCK(a, 0), VZERR_OK);  // release while free
    EXPECT_EQ(vz::lockOwner, nullptr);
    EXPECT_EQ(VZLOCK(a, 1), VZERR_OK);
    EXPECT_EQ(VZLOCK(a, 5), VZERR_OK);  // take again while held by A
    EXPECT_EQ(vz::lockOwner, &vz::slotTable[a]);
    EXPECT_EQ(VZCONTROL(b, VZCTRL_STOP), VZERR_LOCKED);
    CameraPosition where;
    EXPECT_EQ(VZGETCAMERAPOS(b, &where), VZERR_OK);
    EXPECT_EQ(VZLOCK(b, 1), VZERR_LOCKED);
    EXPECT_EQ(VZLOCK(b, 0), VZERR_LOCKED);
    EXPECT_EQ(vz::lockOwner, &vz::slotTable[a]);
    EXPECT_EQ(VZLOCK(a, 0), VZERR_OK);
    EXPECT_EQ(vz::lockOwner, nullptr);
    EXPECT_EQ(VZLOCK(a, 1), VZERR_OK);
    // Closing the owner has to give up the lock, otherwise the next take by the other handle would
    // answer VZERR_LOCKED.
    EXPECT_EQ(VZCLOSE(a), VZERR_OK);
    EXPECT_EQ(VZLOCK(b, 1), VZERR_OK);
    EXPECT_EQ(vz::lockOwner, &vz::slotTable[b]);
    // A handle without the camera link may hold the lock too.
    EXPECT_EQ(VZLOCK(b, 0), VZERR_OK);
    EXPECT_EQ(VZLOCK(nameless, 1), VZERR_OK);
    EXPECT_EQ(VZCONTROL(b, VZCTRL_HOME), VZERR_LOCKED);
}

TEST_F(CameraOperationsTest, SetOptionsStoresAppliesAndReturnsThemAsGiven) {
    struct Case {
        CameraOptions options;
        std::vector<std::string> calls;
    };
    // The rows cover values outside the usual ones. Speeds go out unchanged, even -5 and 9999. The
    // fourth field sends a shutter call for 1 (VCC1SHUT60) and 2 (VCC1SHUT100), and none for 0, 3
    // or -1. For focus, 5 counts as on but -1 as manual, while for the light field -1 still sends
    // VCC1HOSEION. The third and eighth fields are stored without a call.
    const Case cases[] = {
        {{-5, 9999, 7, 3, 5, 0, 0, -2},
         {"VCC1SETPANSPEED -5", "VCC1SETTILTSPEED 9999", "VCC1FOCUSAF", "VCC1HOSEIOFF",
          "VCC1WHITELOCK"}},
        {{1, 2, 0, 1, 0, -1, 1, 0},
         {"VCC1SETPANSPEED 1", "VCC1SETTILTSPEED 2", "VCC1SHUT60", "VCC1FOCUSMANUAL", "VCC1HOSEION",
          "VCC1WHITENORMAL"}},
        {{500, 500, 0, 2, 1, 1, 1, 1},
         {"VCC1SETPANSPEED 500", "VCC1SETTILTSPEED 500", "VCC1SHUT100", "VCC1FOCUSAF",
          "VCC1HOSEION", "VCC1WHITENORMAL"}},
        {{0, 0, 0, -1, 0, 0, 0, 0},
         {"VCC1SETPANSPEED 0", "VCC1SETTILTSPEED 0", "VCC1FOCUSMANUAL", "VCC1HOSEIOFF",
          "VCC1WHITELOCK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls[0]);
        EXPECT_EQ(VZSETCAMERAOPT(camera, &c.options), VZERR_OK);
        EXPECT_EQ(script().take(), c.calls);
        CameraOptions read;
        // The fill pattern makes a byte that the read leaves unwritten show up in the memcmp
        // below. Reading through the other handle also proves that the options belong to the
        // camera and not to the handle that set them.
        std::memset(&read, 0xAB, sizeof read);
        EXPECT_EQ(VZGETCAMERAOPT(other, &read), VZERR_OK);
        EXPECT_THAT(script().take(), IsEmpty());  // what was stored, not asked
        EXPECT_EQ(std::memcmp(&read, &c.options, sizeof read), 0);
    }
}

TEST_F(CameraOperationsTest, SetPresetReplacesAllThirtySevenBytes) {
    CameraPreset preset;
    // Fills the name's unused tail with a known pattern, so the final memcmp can tell a copy of
    // the full record from one that stops at the end of the name.
    std::memset(&preset, 0x5A, sizeof preset);
    preset.pan = 11;
    preset.tilt = -12;
    preset.zoom = 128;
    // Nine bytes are "Door", its terminator and "junk". The text after the terminator must survive
    // too, which a string copy into the slot would lose.
    std::memcpy(preset.name, "Door\0junk", 9);
    {
        vz::platform::LibraryCall call;
        EXPECT_EQ(vz::localSetPreset(vz::slotTable[camera], &preset, 3), VZERR_OK);
    }
    EXPECT_THAT(script().take(), IsEmpty());  // no move, no options
    CameraPreset all[8];
    {
        vz::platform::LibraryCall call;
        EXPECT_EQ(vz::localGetPresets(vz::slotTable[other], all), VZERR_OK);
    }
    EXPECT_EQ(std::memcmp(&all[3], &preset, sizeof preset), 0);
    // Its neighbours keep the profile's defaults.
    EXPECT_EQ(int{all[2].pan}, 650);
    EXPECT_EQ(int{all[4].zoom}, 64);
}

// The driver's -1 means no value, and that axis then answers its last real reading. After 700, -1,
// 30 the second row answers -1, 400, -1 and yields 700, 400, 30. Only -1 is special: -2 is
// returned as a position and remembered, as the last row shows.
TEST_F(CameraOperationsTest, GetPositionFallsBackPerAxisOnNoValue) {
    struct Read {
        int16_t pan, tilt, zoom;              // driver answers
        int16_t wantPan, wantTilt, wantZoom;  // device units returned
    };
    // The first read after load has no earlier value: 0 stands in.
    const Read reads[] = {
        {700, -1, 30, 700, 0, 30}, {-1, 400, -1, 700, 400, 30}, {-1, -1, -1, 700, 400, 30},
        {-2, 0, 128, -2, 0, 128},  {-1, -1, -1, -2, 0, 128},
    };
    for (const Read& r : reads) {
        script().panAnswers = {r.pan};
        script().tiltAnswers = {r.tilt};
        script().zoomAnswers = {r.zoom};
        // Starts at 99, a value no row expects, so an axis left unwritten when the driver has no
        // value would be noticed.
        CameraPosition got{99, 99, 99};
        {
            // The local function is called directly because it answers in device units; the
            // exported call would shift pan and tilt.
            vz::platform::LibraryCall call;
            EXPECT_EQ(vz::localGetPosition(vz::slotTable[camera], &got), VZERR_OK);
        }
        EXPECT_THAT(script().take(),
                    ElementsAre("VCC1GETPANPOS", "VCC1GETTILTPOS", "VCC1GETZOOMPOS"));
        EXPECT_EQ(int{got.pan}, r.wantPan);
        EXPECT_EQ(int{got.tilt}, r.wantTilt);
        EXPECT_EQ(int{got.zoom}, r.wantZoom);
    }
}

TEST_F(CameraOperationsTest, GetPositionThroughTheExportedCallInCallerUnits) {
    script().panAnswers = {650};
    script().tiltAnswers = {-1};
    script().zoomAnswers = {40};
    CameraPosition got{1, 1, 1};
    // The exported call moves the origin: device pan 650 becomes 0, and device tilt 0 becomes
    // -200. Zoom is the same in both units.
    EXPECT_EQ(VZGETCAMERAPOS(camera, &got), VZERR_OK);
    EXPECT_EQ(int{got.pan}, 0);
    EXPECT_EQ(int{got.tilt}, -200);  // device 0: no tilt read yet
    EXPECT_EQ(int{got.zoom}, 40);
}

// Pan and tilt targets are dropped together, the zoom target separately. From target 10, 20, 30 a
// pan, tilt, home or reset command leaves just zoom 30, which the next tick sends before ending
// the timer. A zoom command leaves pan and tilt, so the timer goes on after the pan step. Focus
// drops nothing, while stop and power off drop everything and kill the timer before their own
// command goes out.
TEST_F(CameraOperationsTest, CommandsThatEndAMotionDropItsTargets) {
    struct Case {
        int16_t code;
        std::vector<std::string> atControl;
        std::vector<std::string> nextTick;
    };
    const Case cases[] = {
        {VZCTRL_STOP, {"KillTimer 41", "VCC1STOP"}, {}},
        {VZCTRL_POWEROFF, {"KillTimer 41", "VCC1POWEROFF"}, {}},
        {VZCTRL_PANLEFT, {"VCC1PANLEFT"}, {"VCC1GETSTATUS", "VCC1SETZOOMPOS 30", "KillTimer 41"}},
        {VZCTRL_TILTUP, {"VCC1TILTUP"}, {"VCC1GETSTATUS", "VCC1SETZOOMPOS 30", "KillTimer 41"}},
        {VZCTRL_HOME, {"VCC1HOME"}, {"VCC1GETSTATUS", "VCC1SETZOOMPOS 30", "KillTimer 41"}},
        {VZCTRL_RESET, {"VCC1RESET"}, {"VCC1GETSTATUS", "VCC1SETZOOMPOS 30", "KillTimer 41"}},
        {VZCTRL_ZOOMSTOP, {"VCC1ZOOMSTOP"}, {"VCC1GETSTATUS", "VCC1SETPANPOS 10"}},
        {VZCTRL_ZOOMTELE, {"VCC1ZOOMTELE"}, {"VCC1GETSTATUS", "VCC1SETPANPOS 10"}},
        {VZCTRL_FOCUSAUTO,
         {"VCC1FOCUSAF"},
         {"VCC1GETSTATUS", "VCC1SETPANPOS 10", "VCC1SETZOOMPOS 30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        {
            vz::platform::LibraryCall call;
            CameraPosition target{10, 20, 30};
            // Set through the local function so that the targets are device units and appear in
            // the log as 10 and 30.
            ASSERT_EQ(vz::localSetPosition(vz::slotTable[camera], &target), VZERR_OK);
        }
        script().take();
        EXPECT_EQ(VZCONTROL(camera, c.code), VZERR_OK);
        EXPECT_EQ(script().take(), c.atControl);
        // After stop and power off no timer is left to tick, and the empty nextTick list then
        // checks that nothing more was sent.
        if (vz::motionTimerId != 0) tick();
        EXPECT_EQ(script().take(), c.nextTick);
        ticks(3);  // the rest drains, so the next case starts stopped
        ASSERT_EQ(vz::motionTimerId, 0);
        script().take();
    }
}

// A stop asked while a tick's step is on its way waits for that step and
// goes out after it; nothing of the ended motion follows the stop.
TEST_F(CameraOperationsTest, AStopDuringATickIsTheLastThingOfTheMotionSent) {
    CameraPosition target{0, 0, 40};
    ASSERT_EQ(VZSETCAMERAPOS(camera, &target), VZERR_OK);
    script().take();
    std::thread stopper;
    // The hook runs inside the tick's own driver call and holds the pan step there until the stop
    // is under way. The joinable() test keeps a later pan step from assigning to a running thread,
    // which would terminate the program.
    script().onCall = [&](const std::string& call) {
        if (call.rfind("VCC1SETPANPOS", 0) != 0 || stopper.joinable()) return;
        stopper = std::thread([this] { VZCONTROL(camera, VZCTRL_STOP); });
        // The stop has dropped the zoom target and waits for the pan step.
        for (;;) {
            {
                // The lock is taken for one look at a time and let go before the sleep, because
                // the stopping thread needs it to drop the targets. The wait can end only if the
                // tick does not hold the library lock during its driver call.
                vz::platform::LibraryCall call;
                if (vz::localCameraState.pendingTarget.zoom == vz::NO_TARGET) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    tick();
    // Joined before the hook is cleared and the log is read, since the stop's own driver call also
    // passes through the hook and may still be on its way when tick() returns.
    stopper.join();
    script().onCall = nullptr;
    EXPECT_THAT(script().take(),
                ElementsAre("VCC1GETSTATUS", "VCC1SETPANPOS 650", "KillTimer 41", "VCC1STOP"));
    EXPECT_EQ(vz::motionTimerId, 0);
}

// A stop that comes while the tick reads the status leaves the tick nothing
// to send.
TEST_F(CameraOperationsTest, AStopDuringTheTicksStatusReadLeavesItNothing) {
    CameraPosition target{0, 0, 40};
    ASSERT_EQ(VZSETCAMERAPOS(camera, &target), VZERR_OK);
    script().take();
    // The stop is made on the ticking thread, nested in the status call. The tick must therefore
    // look at its targets again once the status is back: pan 650 and zoom 40 were pending when it
    // began, and neither may be sent.
    script().onCall = [&](const std::string& call) {
        if (call == "VCC1GETSTATUS") VZCONTROL(camera, VZCTRL_STOP);
    };
    tick();
    script().onCall = nullptr;
    EXPECT_THAT(script().take(), ElementsAre("VCC1GETSTATUS", "KillTimer 41", "VCC1STOP"));
}

TEST_F(CameraOperationsTest, TheCamerasAnswersAreToldAfterTheCall) {
    // A refusal by the camera does not fail the exported call, which still answers VZERR_OK; the
    // reason is told by VzLastCameraAnswer. Commands not listed here, such as VCC1TILTDOWN, are
    // answered as taken.
    script().commandAnswers = {{"VCC1TILTUP", -6}, {"VCC1SHUT100", -7}, {"VCC1HOSEION", -2}};
    EXPECT_EQ(VZCONTROL(camera, VZCTRL_TILTUP), VZERR_OK);
    EXPECT_EQ(VzLastCameraAnswer(), VZANSWER_NOT_EXECUTABLE);
    EXPECT_EQ(VZCONTROL(camera, VZCTRL_TILTDOWN), VZERR_OK);
    EXPECT_EQ(VzLastCameraAnswer(), VZANSWER_TAKEN);
    EXPECT_EQ(VZCONTROL(camera, 99), VZERR_BADCOMMAND);
    EXPECT_EQ(VzLastCameraAnswer(), VZANSWER_TAKEN);

    CameraOptions options{};
    // Starts from the stored options so that just the shutter and light fields are chosen here.
    ASSERT_EQ(VZGETCAMERAOPT(camera, &options), VZERR_OK);
    options.shutterSpeed = 2;
    options.lightAdjust = 1;
    ASSERT_EQ(VZSETCAMERAOPT(camera, &options), VZERR_OK);
    // Bit n stands for field n of the record, counted from 0: shutter is 3 and light is 5. Both
    // were refused, and the single answer below is the shutter's, from the scripted -7.
    EXPECT_EQ(VzLastOptionsRefused(), (1u << 3) | (1u << 5));
    EXPECT_EQ(VzLastCameraAnswer(), VZANSWER_LACKING);  // the first refusal, in record order
    // Shutter 0 sends no call and light 0 sends VCC1HOSEIOFF, which is not scripted to fail, so
    // the refusals of the call before must be gone.
    options.shutterSpeed = 0;
    options.lightAdjust = 0;
    ASSERT_EQ(VZSETCAMERAOPT(camera, &options), VZERR_OK);
    EXPECT_EQ(VzLastOptionsRefused(), 0u);
    EXPECT_EQ(VzLastCameraAnswer(), VZANSWER_TAKEN);
}

TEST_F(CameraOperationsTest, CameraStatusForTheServer) {
    script().statusAnswers = {0x0210};
    {
        vz::platform::LibraryCall call;
        EXPECT_EQ(vz::localCameraStatus(), 0x0210);
    }
    EXPECT_THAT(script().take(), ElementsAre("VCC1GETSTATUS"));
    // Closes both handles that hold the link. The handle without a port stays open, but it gives
    // the status nothing to ask.
    VZCLOSE(camera);
    VZCLOSE(other);
    script().take();
    {
        vz::platform::LibraryCall call;
        // Without a camera the status has all 16 bits set and the driver is not called. The cast
        // keeps the low 16 bits, so a signed -1 compares equal to 0xFFFF.
        EXPECT_EQ(static_cast<uint16_t>(vz::localCameraStatus()), 0xFFFF);
    }
    EXPECT_THAT(script().take(), IsEmpty());
}

}  // namespace
}  // namespace vztest
