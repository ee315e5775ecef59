// Scripted stand-ins for the camera driver, the capture device and the timer
// layer. Every call is recorded in order as one line of text ("VCC1OPEN 0",
// "videoConfigure FORMAT GET", "KillTimer 1"); answers come from queues the
// test fills, or a default when a queue is empty.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "devices/video_device.h"
#include "platform/timer.h"
#include "tests/support/temp_dir.h"

namespace vztest {

struct Script {
    std::vector<std::string> calls;

    std::deque<int16_t> openAnswers;  // VCC1OPEN; 0 when empty
    bool linkBroken = false;          // what the driver's linkBroken answers
    std::deque<int16_t> statusAnswers;
    int16_t statusDefault = 0;
    std::deque<int16_t> panAnswers, tiltAnswers, zoomAnswers;  // -1 when empty
    // What a command answers, by its name ("VCC1SHUT100"); 0 when absent.
    std::map<std::string, int16_t> commandAnswers;
    // Runs after each call is recorded, on the calling thread: for a test
    // that acts while a call is on its way (the library lock given up).
    std::function<void(const std::string&)> onCall;

    uint32_t videoOpenResult = 0;
    uint16_t videoHandle = 0x51;
    std::deque<uint32_t> configureAnswers;  // videoConfigure; 0 when empty
    uint32_t frameResult = 0;
    // What DVM_FORMAT GET reports; SET replaces it.
    vz::devices::BITMAPINFOHEADER deviceFormat{};
    vz::devices::LOGPALETTE256 lastPalette{};
    vz::devices::VIDEOHDR lastFrame{};

    bool setTimerFails = false;
    uint16_t nextTimerId = 41;
    vz::platform::TimerCallback timerCallback = nullptr;
    uint16_t timerPeriod = 0;

    // The calls recorded since the last take, which forgets them.
    std::vector<std::string> take();
};

Script& script();

// Puts the scripted tables in place of the driver, the capture device and
// the timer layer, with an empty script.
void installScriptedDevices();
// Puts the library's own tables back.
void restoreRealDevices();

// Every test of the local back end starts from a freshly loaded library:
// scripted devices, zero state, free slots, and a profile directory of its
// own (VZCAM_PROFILE_DIR) that is removed afterwards.
class LocalBackEndTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // VZOPEN; the handle, or -1 when the open failed (result in lastResult).
    int16_t open(const char* name);
    // One timer tick, as the timer thread delivers it.
    void tick();
    // Ticks n times.
    void ticks(int n);

    vz::test_support::TempDir profile_;
    std::string profileDir;
    int16_t lastResult = 0;
};

}  // namespace vztest
