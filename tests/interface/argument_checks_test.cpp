// The exported calls' own tests come first and write nothing to the caller:
// handles outside 0..9, preset numbers outside 1..8 and invalid formats are
// refused before any slot is looked at.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/vzcam.h"

namespace {

// Runs the exported calls with arguments they must refuse and reads from the error code which
// check came first. A table of lambdas gives the calls that take a handle one signature, so a
// single loop can pair each of them with each unusable handle. Patterned caller memory is scanned
// afterwards for stray writes. The order tests combine a bad preset number or format with handle 9
// or 10, because those two fail at different stages and so tell the range check from the slot
// check.
constexpr int16_t kBadHandles[] = {-1, 10, 32767, -32768};
// In range but not open, so it passes the range check and is refused only when the slot is looked
// at.
constexpr int16_t kFreeHandle = 9;  // no test in this program opens a handle

// Memory the calls may not touch when they refuse.
struct CallerMemory {
    CameraOptions options;
    CameraPreset presets[8];
    CameraPosition position;
    unsigned char frame[VZ_FRAME_BYTES(0, 0)];

    // Fills padding as well as members, so a stray write between fields shows too.
    CallerMemory() { std::memset(this, 0xA5, sizeof(*this)); }
    bool untouched() const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(this);
        for (size_t i = 0; i < sizeof(*this); ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
};

struct HandleCall {
    const char* name;
    std::function<int16_t(int16_t, CallerMemory&)> call;
};

std::vector<HandleCall> everyHandleCall() {
    // Static storage lets the VZCAPTUREVIDEO lambda use the format without capturing it, and keeps
    // it alive after this function has returned the table.
    static const CaptureFormat format{0, 0, 0, 0};
    return {
        {"VZCLOSE", [](int16_t h, CallerMemory&) { return VZCLOSE(h); }},
        {"VZCONTROL", [](int16_t h, CallerMemory&) { return VZCONTROL(h, VZCTRL_HOME); }},
        {"VZGETCAMERAOPT",
         [](int16_t h, CallerMemory& m) { return VZGETCAMERAOPT(h, &m.options); }},
        {"VZSETCAMERAOPT",
         [](int16_t h, CallerMemory& m) { return VZSETCAMERAOPT(h, &m.options); }},
        {"VZGETPRESET", [](int16_t h, CallerMemory& m) { return VZGETPRESET(h, m.presets); }},
        {"VZSETPRESET",
         [](int16_t h, CallerMemory& m) { return VZSETPRESET(h, &m.presets[0], 1); }},
        {"VZMOVEPRESET", [](int16_t h, CallerMemory&) { return VZMOVEPRESET(h, 8); }},
        {"VZGETCAMERAPOS",
         [](int16_t h, CallerMemory& m) { return VZGETCAMERAPOS(h, &m.position); }},
        {"VZSETCAMERAPOS",
         [](int16_t h, CallerMemory& m) { return VZSETCAMERAPOS(h, &m.position); }},
        {"VZLOCK", [](int16_t h, CallerMemory&) { return VZLOCK(h, 1); }},
        {"VZCAPTUREVIDEO",
         [](int16_t h, CallerMemory& m) { return VZCAPTUREVIDEO(h, &format, m.frame); }},
    };
}

TEST(ArgumentChecks, BadAndFreeHandlesGive1004AndWriteNothing) {
    std::vector<int16_t> handles(std::begin(kBadHandles), std::end(kBadHandles));
    handles.push_back(kFreeHandle);
    for (const auto& c : everyHandleCall()) {
        for (int16_t h : handles) {
            // Fresh memory for each call ties a stray write to the call and handle named in the
            // message.
            CallerMemory memory;
            EXPECT_EQ(c.call(h, memory), VZERR_BADHANDLE) << c.name << " handle " << h;
            EXPECT_TRUE(memory.untouched()) << c.name << " handle " << h;
        }
    }
}

TEST(ArgumentChecks, PresetNumbersAreTestedAfterTheRangeButBeforeTheSlot) {
    CameraPreset preset{};
    for (int16_t number : {0, 9, -1, 32767}) {
        // Handle 9 would give VZERR_BADHANDLE at the slot, so VZERR_BADPRESET shows the number was
        // tested earlier. With handle 10 below, the range check wins over the same bad number.
        EXPECT_EQ(VZSETPRESET(kFreeHandle, &preset, number), VZERR_BADPRESET) << number;
        EXPECT_EQ(VZMOVEPRESET(kFreeHandle, number), VZERR_BADPRESET) << number;
        EXPECT_EQ(VZSETPRESET(10, &preset, number), VZERR_BADHANDLE) << number;
        EXPECT_EQ(VZMOVEPRESET(10, number), VZERR_BADHANDLE) << number;
    }
    // Both ends of the valid range pass the number check, so the free slot is what refuses them.
    for (int16_t number : {1, 8}) {
        EXPECT_EQ(VZSETPRESET(kFreeHandle, &preset, number), VZERR_BADHANDLE);
        EXPECT_EQ(VZMOVEPRESET(kFreeHandle, number), VZERR_BADHANDLE);
    }
}

TEST(ArgumentChecks, FormatsAreTestedBeforeTheSlot) {
    struct FormatCase {
        int16_t size, depth;
        int16_t expected;
    };
    const FormatCase cases[] = {
        {-1, 0, VZERR_BADFORMAT}, {16, 0, VZERR_BADFORMAT}, {0, -1, VZERR_BADFORMAT},
        {0, 3, VZERR_BADFORMAT},  {-1, 3, VZERR_BADFORMAT}, {0, 0, VZERR_BADHANDLE},
        {15, 2, VZERR_BADHANDLE},
    };
    for (const auto& c : cases) {
        // The parameters 123 and -456 are not part of format validity: sizes 0/0 and 15/2 still
        // get as far as the free slot.
        CaptureFormat format{c.size, c.depth, 123, -456};
        CallerMemory memory;
        EXPECT_EQ(VZCAPTUREVIDEO(kFreeHandle, &format, memory.frame), c.expected)
            << c.size << "/" << c.depth;
        EXPECT_TRUE(memory.untouched());
        EXPECT_EQ(VZCAPTUREVIDEO(10, &format, memory.frame), VZERR_BADHANDLE);
    }
}

TEST(ArgumentChecks, CloseOfAFreeHandleChangesNothing) {
    EXPECT_EQ(VZCLOSE(kFreeHandle), VZERR_BADHANDLE);
    EXPECT_EQ(VZCLOSE(kFreeHandle), VZERR_BADHANDLE);
}

TEST(ArgumentChecks, WepReturnsOne) {
    EXPECT_EQ(WEP(0), 1);
}

TEST(ArgumentChecks, FrameByteCountHelper) {
    EXPECT_EQ(VZ_FRAME_BYTES(0, 0), 40 * 30);
    EXPECT_EQ(VZ_FRAME_BYTES(15, 2), 640 * 480 * 3);
    EXPECT_EQ(VZ_FRAME_BYTES(7, 1), 320 * 240 * 2);
    EXPECT_EQ(VZ_FRAME_MAX_BYTES, VZ_FRAME_BYTES(15, 2));
}

}  // namespace
