// Opening and releasing local handles: the driver and capture-device calls in
// order, the reference counts, and the clean-up after each failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/vzcam.h"
#include "local/local_state.h"
#include "tests/local/scripted_devices.h"

namespace vztest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Calls = std::vector<std::string>;

// applyCameraOptions with the profile's defaults.
const Calls defaultOptionCalls = {"VCC1SETPANSPEED 500", "VCC1SETTILTSPEED 500", "VCC1SHUTPRO",
                                  "VCC1FOCUSAF",         "VCC1HOSEIOFF",         "VCC1WHITENORMAL"};

// Appends the parts in the order given, so an expected record reads like the open itself: link
// calls, option calls, then the capture device.
Calls join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class LocalOpenTest : public LocalBackEndTest {};

TEST_F(LocalOpenTest, FirstNamedOpenOpensLinkAppliesOptionsThenOpensVideo) {
    struct Case {
        int16_t status;
        bool init2;
    };
    // Status 0 is the plain case. 0x0010 adds VCC1INIT2 after the options and before the capture
    // device. 0x0A80 is 0x0800, 0x0200 and 0x0080 together, the bits that hold back axes in the
    // motion scheduler; they do not hold up an open.
    for (const Case c : {Case{0, false}, Case{0x0010, true}, Case{0x0A80, false}}) {
        SCOPED_TRACE(c.status);
        script().statusDefault = c.status;
        const int16_t h = open("COM1");
        ASSERT_EQ(lastResult, VZERR_OK);
        Calls expected = join({{"VCC1OPEN 0", "VCC1GETSTATUS"}, defaultOptionCalls});
        if (c.init2) expected.push_back("VCC1INIT2");
        expected.push_back("videoOpen 0 4");
        EXPECT_THAT(script().take(), ElementsAreArray(expected));
        EXPECT_EQ(vz::cameraOpenCount, 1);
        EXPECT_EQ(vz::videoOpenCount, 1);
        EXPECT_EQ(vz::slotTable[h].holdsCamera, 1);
        EXPECT_EQ(vz::slotTable[h].holdsVideo, 1);
        EXPECT_EQ(VZCLOSE(h), VZERR_OK);
        // The last close releases in reverse order, capture device before link. 81 is the handle
        // the scripted videoOpen gave out.
        EXPECT_THAT(script().take(), ElementsAre("videoClose 81", "VCC1CLOSE"));
    }
}

TEST_F(LocalOpenTest, SecondOpenSharesBothDevicesAndOnlyReloadsProfile) {
    const int16_t first = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    // Filled by hand (160 x 120 x 2 = 38400) so that a second open which cleared the shared cache
    // would show.
    vz::localCameraState.formatCache = vz::FormatCache{3, 1, 160, 120, 38400};
    vz::localCameraState.options.panSpeed = 77;  // differs from the (missing) profile
    // Empties the record of the first open; what is checked next belongs to the second open alone.
    script().take();

    const int16_t second = open("COM2");
    ASSERT_EQ(lastResult, VZERR_OK);
    EXPECT_NE(first, second);
    EXPECT_THAT(script().take(), IsEmpty());
    EXPECT_EQ(vz::cameraOpenCount, 2);
    EXPECT_EQ(vz::videoOpenCount, 2);
    EXPECT_EQ(vz::localCameraState.formatCache.imageSize, 38400);
    // The options in memory went from 77 back to 500 although no speed command was recorded: a
    // shared open reloads the profile but does not send it to the camera.
    EXPECT_EQ(int{vz::localCameraState.options.panSpeed}, 500);

    // The first close keeps both devices; the last one closes both.
    EXPECT_EQ(VZCLOSE(first), VZERR_OK);
    EXPECT_THAT(script().take(), IsEmpty());
    // Set by hand to show that the close which releases the capture device also clears this flag.
    vz::grayPaletteSent = 1;
    EXPECT_EQ(VZCLOSE(second), VZERR_OK);
    EXPECT_THAT(script().take(), ElementsAre("videoClose 81", "VCC1CLOSE"));
    EXPECT_EQ(vz::grayPaletteSent, 0);
    EXPECT_EQ(vz::cameraOpenCount, 0);
    EXPECT_EQ(vz::videoOpenCount, 0);
}

TEST_F(LocalOpenTest, DriverOpenAnswers) {
    struct Case {
        std::deque<int16_t> answers;
        int16_t result;
        Calls linkCalls;
    };
    // Only answer 7 leads to a close and one more try. With {7, 0} the retry succeeds; with {7, 7}
    // or {7, 2} the second answer is final, and no third open follows. Other non-zero answers,
    // negative ones included, fail at once. A failed open is not followed by VCC1CLOSE.
    const Case cases[] = {
        {{7, 0}, VZERR_OK, {"VCC1OPEN 0", "VCC1CLOSE", "VCC1OPEN 0"}},
        {{7, 7}, VZERR_CAMERAOPEN, {"VCC1OPEN 0", "VCC1CLOSE", "VCC1OPEN 0"}},
        {{7, 2}, VZERR_CAMERAOPEN, {"VCC1OPEN 0", "VCC1CLOSE", "VCC1OPEN 0"}},
        {{3}, VZERR_CAMERAOPEN, {"VCC1OPEN 0"}},
        {{5}, VZERR_CAMERAOPEN, {"VCC1OPEN 0"}},
        {{-1}, VZERR_CAMERAOPEN, {"VCC1OPEN 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.linkCalls) + " " + std::to_string(c.answers[0]));
        script().openAnswers = c.answers;
        // 99 is a marker no open would return here, so a failed open that wrote to the caller's
        // handle would be noticed.
        int16_t handle = 99;
        EXPECT_EQ(VZOPEN("COM1", nullptr, 0, &handle), c.result);
        Calls expected = c.linkCalls;
        if (c.result == VZERR_OK) {
            expected = join({expected, {"VCC1GETSTATUS"}, defaultOptionCalls, {"videoOpen 0 4"}});
            // Every successful round gets slot 0 again, which needs the rounds before it to have
            // given the slot back.
            EXPECT_EQ(handle, 0);
            EXPECT_EQ(VZCLOSE(handle), VZERR_OK);
            expected.push_back("videoClose 81");
            expected.push_back("VCC1CLOSE");
        } else {
            EXPECT_EQ(handle, 99);
            EXPECT_EQ(vz::slotTable[0].kind, vz::SLOT_FREE);
            EXPECT_EQ(vz::slotTable[0].holdsCamera, 0);
            EXPECT_EQ(vz::slotTable[0].holdsVideo, 0);
        }
        EXPECT_THAT(script().take(), ElementsAreArray(expected));
        EXPECT_EQ(vz::cameraOpenCount, 0);
        EXPECT_EQ(vz::videoOpenCount, 0);
    }
}

TEST_F(LocalOpenTest, UnusableCameraLeavesLinkOpenAndNextOpenReopensIt) {
    // 0x1000 decides before anything is applied, 0x0010 set or not.
    script().statusAnswers = {0x1010};
    int16_t handle = 99;
    EXPECT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_CAMERASTATE);
    EXPECT_EQ(handle, 99);
    // 0x1010 contains both 0x1000 and 0x0010, yet neither options nor VCC1INIT2 go out. There is
    // no VCC1CLOSE either: the driver keeps its link while the library counts no user of it.
    EXPECT_THAT(script().take(), ElementsAre("VCC1OPEN 0", "VCC1GETSTATUS"));
    // With the count at 0 the next open acts as a first one and calls VCC1OPEN again, which is
    // what brings out answer 7 below.
    EXPECT_EQ(vz::cameraOpenCount, 0);
    EXPECT_EQ(vz::videoOpenCount, 0);

    // The driver still has its link: it answers 7, and the open closes and
    // retries once.
    script().openAnswers = {7, 0};
    const int16_t h = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    EXPECT_THAT(script().take(),
                ElementsAreArray(join({{"VCC1OPEN 0", "VCC1CLOSE", "VCC1OPEN 0", "VCC1GETSTATUS"},
                                       defaultOptionCalls,
                                       {"videoOpen 0 4"}})));
    EXPECT_EQ(vz::slotTable[h].holdsCamera, 1);
}

// A head that answered the open but not the first status read is opened: it
// is not one that reports itself unusable. No INIT2 goes to it on a status
// that is no status.
TEST_F(LocalOpenTest, AStatusWithoutAnswerDoesNotFailTheOpen) {
    script().statusAnswers = {-1};
    const int16_t h = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    EXPECT_THAT(script().take(),
                ElementsAreArray(join(
                    {{"VCC1OPEN 0", "VCC1GETSTATUS"}, defaultOptionCalls, {"videoOpen 0 4"}})));
    EXPECT_EQ(vz::slotTable[h].holdsCamera, 1);
}

// The link's device went away and came back: the head may still carry out
// the drive it had, so the open after the loss stops it before anything
// else. An open after an orderly close does not.
TEST_F(LocalOpenTest, AnOpenAfterALostLinkStopsTheHeadFirst) {
    int16_t h = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    script().linkBroken = true;
    EXPECT_EQ(VZCLOSE(h), VZERR_OK);
    script().linkBroken = false;
    script().take();
    h = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    EXPECT_THAT(script().take(), ElementsAreArray(join({{"VCC1OPEN 0", "VCC1STOP", "VCC1GETSTATUS"},
                                                        defaultOptionCalls,
                                                        {"videoOpen 0 4"}})));
    EXPECT_EQ(VZCLOSE(h), VZERR_OK);
    script().take();
    h = open("COM1");
    EXPECT_THAT(script().take(),
                ElementsAreArray(join(
                    {{"VCC1OPEN 0", "VCC1GETSTATUS"}, defaultOptionCalls, {"videoOpen 0 4"}})));
}

// A handle that finds its link broken has it opened again, at most once a
// second, and the calls answer as for a silent camera while it stays down.
TEST_F(LocalOpenTest, ABrokenLinkIsOpenedAgainByTheCallsThatFindIt) {
    const int16_t h = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    script().take();
    script().linkBroken = true;
    script().openAnswers = {2};  // the device is not back yet
    CameraPosition p{};
    EXPECT_EQ(VZGETCAMERAPOS(h, &p), VZERR_OK);
    EXPECT_THAT(script().take(), ElementsAre("VCC1CLOSE", "VCC1OPEN 0"));
    script().linkBroken = false;  // closed: the driver no longer says so
    EXPECT_EQ(VzHandleState(h), VZSTATE_OPEN | VZSTATE_LINK_BROKEN);
    // A move asked meanwhile waits, and a stop still ends it: nothing of it
    // goes out once the link is back.
    CameraPosition target{0, 0, 10};
    EXPECT_EQ(VZSETCAMERAPOS(h, &target), VZERR_OK);
    EXPECT_EQ(VZCONTROL(h, VZCTRL_STOP), VZERR_OK);
    EXPECT_EQ(VzLastCameraAnswer(), VZANSWER_NONE);
    EXPECT_EQ(vz::localCameraState.pendingTarget.pan, vz::NO_TARGET);
    EXPECT_EQ(vz::localCameraState.pendingTarget.zoom, vz::NO_TARGET);
    EXPECT_EQ(VZGETCAMERAPOS(h, &p), VZERR_OK);
    // Not again within the second; the move's timer started and the stop
    // ended it.
    EXPECT_THAT(script().take(), ElementsAre("SetTimer 200", "KillTimer 41"));
}

TEST_F(LocalOpenTest, VideoOpenFailureUndoesTheCameraReference) {
    // First handle: the link opened in the same call is closed again, after
    // the options went out.
    script().videoOpenResult = 1;
    int16_t handle = 99;
    EXPECT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_VIDEOOPEN);
    EXPECT_EQ(handle, 99);
    EXPECT_THAT(script().take(), ElementsAreArray(join({{"VCC1OPEN 0", "VCC1GETSTATUS"},
                                                        defaultOptionCalls,
                                                        {"videoOpen 0 4", "VCC1CLOSE"}})));
    EXPECT_EQ(vz::cameraOpenCount, 0);
    EXPECT_EQ(vz::videoOpenCount, 0);
    EXPECT_EQ(vz::slotTable[0].holdsCamera, 0);
}

TEST_F(LocalOpenTest, VideoOpenFailureWhileAnotherHandleHoldsTheLink) {
    // Every open handle holds the capture device, so this state (link held,
    // device closed) is built by hand to reach the clean-up path.
    const int16_t first = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    // The flag and the count are cleared together to keep them consistent. The count of 0 makes
    // the next open call videoOpen again, where it would otherwise share the device.
    vz::slotTable[first].holdsVideo = 0;
    vz::videoOpenCount = 0;
    script().take();
    script().videoOpenResult = 1;

    int16_t handle = 99;
    EXPECT_EQ(VZOPEN("COM2", nullptr, 0, &handle), VZERR_VIDEOOPEN);
    // No VCC1CLOSE in the record: the failed open gives back only its own reference, so the count
    // ends at 1 and the first handle keeps its link.
    EXPECT_THAT(script().take(), ElementsAre("videoOpen 0 4"));
    EXPECT_EQ(vz::cameraOpenCount, 1);
    EXPECT_EQ(vz::slotTable[first].holdsCamera, 1);
}

TEST_F(LocalOpenTest, PortIndexFromName) {
    struct Case {
        const char* name;
        int16_t port;
    };
    // The port is the number after COM, minus one, cut to 16 bits. Blanks and a sign before the
    // digits are accepted, and reading stops at the first other character. No digits count as 0,
    // giving -1. COM65537 gives 65536, which wraps to 0. The longest number is first cut to 32
    // bits, 1215752191, and after the subtraction its low 16 bits read as -6146.
    const Case cases[] = {
        {"COM1", 0},
        {"com12", 11},
        {"COM 2", 1},
        {"COM\t3x", 2},
        {"COM", -1},
        {"COM0", -1},
        {"COM-4", -5},
        {"COM+2", 1},
        {"COM65537", 0},
        {"comX", -1},
        {"COM99999999999", static_cast<int16_t>((99999999999ULL & 0xFFFFFFFF) - 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int16_t h = open(c.name);
        // Results such as -1 and -5 do not stop the open; the scripted driver accepts any port, so
        // the number can be read from its record.
        ASSERT_EQ(lastResult, VZERR_OK);
        const Calls calls = script().take();
        // front() on an empty vector is undefined, so the test must stop here if nothing was
        // recorded.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "VCC1OPEN " + std::to_string(c.port));
        EXPECT_EQ(vz::slotTable[h].comPort, c.port);
        VZCLOSE(h);
        script().take();
    }
}

TEST_F(LocalOpenTest, NamelessHandleHoldsOnlyTheCaptureDevice) {
    // The cast gives both list elements the type const char*, without which the loop could not
    // deduce one. Null and the empty string must behave alike.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        const int16_t h = open(name);
        ASSERT_EQ(lastResult, VZERR_OK);
        EXPECT_THAT(script().take(), ElementsAre("videoOpen 0 4"));
        EXPECT_EQ(vz::cameraOpenCount, 0);
        EXPECT_EQ(vz::slotTable[h].holdsCamera, 0);
        EXPECT_EQ(VZCONTROL(h, VZCTRL_HOME), VZERR_NOCAMERA);
        CaptureFormat format{0, 0, 0, 0};
        std::vector<uint8_t> frame(40 * 30);
        EXPECT_EQ(VZCAPTUREVIDEO(h, &format, frame.data()), VZERR_OK);
        EXPECT_EQ(VZLOCK(h, 1), VZERR_OK);
        EXPECT_EQ(VZCLOSE(h), VZERR_OK);
        // A handle without a camera can own the lock too, and its close must free it like any
        // other.
        EXPECT_EQ(vz::lockOwner, nullptr);
        script().take();
    }
}

TEST_F(LocalOpenTest, ClosingTheLockOwnerFreesTheLockClosingAnotherDoesNot) {
    const int16_t a = open("COM1");
    const int16_t b = open("COM1");
    // A third handle is needed so that one which is not the owner can close while the lock is
    // held.
    const int16_t c = open(nullptr);
    ASSERT_EQ(VZLOCK(a, 1), VZERR_OK);
    EXPECT_EQ(VZCLOSE(c), VZERR_OK);
    EXPECT_EQ(vz::lockOwner, &vz::slotTable[a]);
    // The lock survived the close of c, so b is still refused.
    EXPECT_EQ(VZCONTROL(b, VZCTRL_HOME), VZERR_LOCKED);
    EXPECT_EQ(VZCLOSE(a), VZERR_OK);
    EXPECT_EQ(vz::lockOwner, nullptr);
    // b can take the lock only because the owner's close freed it; a did not unlock first.
    EXPECT_EQ(VZLOCK(b, 1), VZERR_OK);
}

TEST_F(LocalOpenTest, ReleaseLeavesTheMotionTimerRunning) {
    const int16_t h = open("COM1");
    CameraPosition target{0, 0, 10};
    ASSERT_EQ(VZSETCAMERAPOS(h, &target), VZERR_OK);
    script().take();
    EXPECT_EQ(VZCLOSE(h), VZERR_OK);
    // No KillTimer appears although this was the last handle. The scripted timer never fires by
    // itself, so the target is still pending at this point.
    EXPECT_THAT(script().take(), ElementsAre("videoClose 81", "VCC1CLOSE"));
    EXPECT_NE(vz::motionTimerId, 0);
}

TEST_F(LocalOpenTest, EveryOpenReloadsTheProfileEvenWhenItFails) {
    // Differs from the default of 500, so a reload can be seen even though the driver refuses the
    // open and no option is sent.
    vz::localCameraState.options.tiltSpeed = 3;
    script().openAnswers = {3};
    int16_t handle;
    EXPECT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_CAMERAOPEN);
    EXPECT_EQ(int{vz::localCameraState.options.tiltSpeed}, 500);
}

}  // namespace
}  // namespace vztest
