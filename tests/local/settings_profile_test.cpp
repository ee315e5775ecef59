// The settings profile: what loadProfile makes of real files (missing keys,
// junk, every preset form) and what option and preset changes write, key by
// key and byte by byte. Each test has a profile directory of its own.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/library_lock.h"
#include "platform/profile.h"
#include "tests/local/scripted_devices.h"
#include "tests/support/child_process.h"

namespace vztest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Lines = std::vector<std::string>;

class SettingsProfileTest : public LocalBackEndTest {
  protected:
    std::string path(const char* name = "LUMAVEX.INI") const { return profileDir + "/" + name; }

    void writeProfile(const std::string& text) const {
        std::ofstream out(path(), std::ios::binary);
        out << text;
    }

    // The file's lines, line ends removed, blank lines dropped.
    Lines profileLines() const {
        std::ifstream in(path(), std::ios::binary);
        Lines lines;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    void load() {
        vz::platform::LibraryCall call;
        vz::loadProfile();
    }

    const CameraOptions& options() const { return vz::localCameraState.options; }
    const CameraPreset& preset(int number) const {
        return vz::localCameraState.presets[number - 1];
    }
};

Lines defaultSave() {
    Lines lines = {"[VC-C1]",           "PanSpeed=500",          "TiltSpeed=500",
                   "ZoomSpeed=0",       "ShutterSpeed=0",        "AutoFocus=TRUE",
                   "LightAdjust=FALSE", "AutoWhiteBalance=TRUE", "WideConverter=FALSE"};
    for (int n = 1; n <= 8; ++n) lines.push_back("Preset" + std::to_string(n) + "=650,289,64,");
    return lines;
}

void expectOptions(const CameraOptions& o, std::vector<int16_t> want) {
    const int16_t got[] = {o.panSpeed,  o.tiltSpeed,   o.zoomSpeed,        o.shutterSpeed,
                           o.autoFocus, o.lightAdjust, o.autoWhiteBalance, o.wideConverter};
    EXPECT_THAT(got, ElementsAreArray(want));
}

void expectPreset(const CameraPreset& p, int16_t pan, int16_t tilt, int16_t zoom,
                  const char* name) {
    EXPECT_EQ(int{p.pan}, pan);
    EXPECT_EQ(int{p.tilt}, tilt);
    EXPECT_EQ(int{p.zoom}, zoom);
    EXPECT_STREQ(p.name, name);
}

TEST_F(SettingsProfileTest, NoFileGivesDefaultsAndCreatesNothing) {
    std::memset(&vz::localCameraState, 0x33, sizeof vz::localCameraState);
    const int16_t h = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    expectOptions(options(), {500, 500, 0, 0, 1, 0, 1, 0});
    for (int n = 1; n <= 8; ++n) expectPreset(preset(n), 650, 289, 64, "");
    VZCLOSE(h);
    EXPECT_TRUE(std::filesystem::is_empty(profileDir));
}

TEST_F(SettingsProfileTest, OptionChangeWritesEveryKeyInOrder) {
    const int16_t h = open("COM1");
    CameraOptions defaults{500, 500, 0, 0, 1, 0, 1, 0};
    ASSERT_EQ(VZSETCAMERAOPT(h, &defaults), VZERR_OK);
    EXPECT_EQ(profileLines(), defaultSave());
    // The whole file, byte for byte, as a fresh profile holds it.
    std::string whole;
    for (const std::string& line : defaultSave()) whole += line + "\n";
    std::ifstream in(path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), whole);

    // Out-of-range values are written as they are; flags as TRUE / FALSE.
    CameraOptions odd{-7, 32767, -32768, 3, 5, -1, 0, 2};
    ASSERT_EQ(VZSETCAMERAOPT(h, &odd), VZERR_OK);
    Lines expected = defaultSave();
    expected[1] = "PanSpeed=-7";
    expected[2] = "TiltSpeed=32767";
    expected[3] = "ZoomSpeed=-32768";
    expected[4] = "ShutterSpeed=3";
    expected[5] = "AutoFocus=TRUE";
    expected[6] = "LightAdjust=TRUE";
    expected[7] = "AutoWhiteBalance=FALSE";
    expected[8] = "WideConverter=TRUE";
    EXPECT_EQ(profileLines(), expected);

    // Read back by the next open: flags become 1, the rest as written, and
    // shutter 3 selects no shutter mode when the link is next opened.
    VZCLOSE(h);
    script().take();
    const int16_t again = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    expectOptions(options(), {-7, 32767, -32768, 3, 1, 1, 0, 1});
    EXPECT_THAT(script().take(), ElementsAre("VCC1OPEN 0", "VCC1GETSTATUS", "VCC1SETPANSPEED -7",
                                             "VCC1SETTILTSPEED 32767", "VCC1FOCUSAF", "VCC1HOSEION",
                                             "VCC1WHITELOCK", "videoOpen 0 4"));
    VZCLOSE(again);
}

TEST_F(SettingsProfileTest, PresetChangeWritesDeviceUnitsAndNames) {
    const int16_t h = open("COM1");
    CameraPreset door{0, 0, 64, "Door"};  // caller units: the centre
    ASSERT_EQ(VZSETPRESET(h, &door, 1), VZERR_OK);
    CameraPreset corner{-500, -200, 128, {}};
    std::memcpy(corner.name, "123456789012345678901234567890", 31);  // 30 characters
    ASSERT_EQ(VZSETPRESET(h, &corner, 8), VZERR_OK);
    Lines expected = defaultSave();
    expected[9] = "Preset1=650,289,64,Door";
    expected[16] = "Preset8=0,0,128,123456789012345678901234567890";
    EXPECT_EQ(profileLines(), expected);

    // A preset at device pan -1, stored directly in device units.
    CameraPreset negative{-1, -300, 5, "Low"};
    {
        vz::platform::LibraryCall call;
        ASSERT_EQ(vz::localSetPreset(vz::slotTable[h], &negative, 2), VZERR_OK);
    }
    expected[11] = "Preset3=-1,-300,5,Low";
    EXPECT_EQ(profileLines(), expected);
    load();
    expectPreset(preset(3), -1, -300, 5, "Low");
    expectPreset(preset(1), 650, 289, 64, "Door");
}

TEST_F(SettingsProfileTest, SavedNameStopsAtThirtyCharactersAndNeverReadsPastTheRecord) {
    const int16_t h = open("COM1");
    CameraPreset full;
    std::memset(&full, 'N', sizeof full);  // no NUL anywhere in the name area
    full.pan = 1;
    full.tilt = 2;
    full.zoom = 3;
    {
        vz::platform::LibraryCall call;
        ASSERT_EQ(vz::localSetPreset(vz::slotTable[h], &full, 0), VZERR_OK);
    }
    EXPECT_EQ(profileLines()[9], "Preset1=1,2,3," + std::string(30, 'N'));
}

TEST_F(SettingsProfileTest, LineBreakInANameCannotAddLinesToTheProfile) {
    const int16_t h = open("COM1");
    CameraPreset sly{0, 0, 1, "Gate\nPanSpeed=1"};
    ASSERT_EQ(VZSETPRESET(h, &sly, 4), VZERR_OK);
    Lines expected = defaultSave();
    expected[12] = "Preset4=650,289,1,Gate";
    EXPECT_EQ(profileLines(), expected);
    load();
    EXPECT_EQ(int{options().panSpeed}, 500);
}

// Whatever a load gives, a save and a second load give again: names that end
// in blanks are written in quotes, and a line break ends a name when read as
// when written.
TEST_F(SettingsProfileTest, SaveThenLoadKeepsEveryLoadedName) {
    const char* files[] = {
        "[VC-C1]\nPreset1=\"1,2,3,Gate  \"\n",
        "[VC-C1]\nPreset2=1,2,3,aaaaaaaaaaaaaaaaaaaaaaaaaaaaa  tail\n",
        "[VC-C1]\nPreset3=1,2,3,a\rb\n",
        "[VC-C1]\nPreset4=1,2,3,\t x\t\n",
    };
    for (const char* text : files) {
        writeProfile(text);
        load();
        CameraPreset first[VZ_PRESET_COUNT];
        std::memcpy(first, vz::localCameraState.presets, sizeof first);
        {
            vz::platform::LibraryCall call;
            vz::saveProfile();
            vz::loadProfile();
        }
        EXPECT_EQ(std::memcmp(first, vz::localCameraState.presets, sizeof first), 0) << text;
    }
    writeProfile("[VC-C1]\nPreset1=\"1,2,3,Gate  \"\n");
    load();
    EXPECT_STREQ(preset(1).name, "Gate  ");
}

TEST_F(SettingsProfileTest, FlagTexts) {
    struct Case {
        const char* text;
        int16_t value;
    };
    for (const Case c : {Case{"TRUE", 1}, Case{"true", 0}, Case{"True", 0}, Case{"1", 0},
                         Case{"", 0}, Case{"TRUEX", 0}, Case{"FALSE", 0}}) {
        SCOPED_TRACE(c.text);
        writeProfile(std::string("[VC-C1]\nAutoFocus=") + c.text + "\nLightAdjust=" + c.text +
                     "\n");
        load();
        EXPECT_EQ(int{options().autoFocus}, c.value);
        EXPECT_EQ(int{options().lightAdjust}, c.value);
        EXPECT_EQ(int{options().autoWhiteBalance}, 1);  // missing: default TRUE
        EXPECT_EQ(int{options().wideConverter}, 0);
    }
}

TEST_F(SettingsProfileTest, PresetForms) {
    struct Case {
        const char* value;
        int16_t pan, tilt, zoom;
        const char* name;
    };
    const Case cases[] = {
        {"100,200", 100, 200, 64, ""},
        {"1,,3,x", 1, 3, 0, ""},
        {"10,20,30,Door, left", 10, 20, 30, "Door"},
        {" 12,abc,7,Gate", 12, 0, 7, "Gate"},
        {",,,5,6,7,Name,,", 5, 6, 7, "Name"},
        {"70000,-70000,+9,Big", 4464, -4464, 9, "Big"},
        {"\t-3x,  8 ,0009,  spaced name ", -3, 8, 9, "  spaced name"},
        {"", 650, 289, 64, ""},
        {",,,,", 650, 289, 64, ""},
        {"7", 7, 289, 64, ""},
        {"-,+,x,", 0, 0, 0, ""},
        {"1,2,3,0123456789012345678901234567890123456789", 1, 2, 3,
         "012345678901234567890123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        writeProfile(std::string("[VC-C1]\nPreset2=") + c.value + "\nPreset3=9,8,7,Next\n");
        load();
        expectPreset(preset(2), c.pan, c.tilt, c.zoom, c.name);
        expectPreset(preset(3), 9, 8, 7, "Next");
        expectPreset(preset(1), 650, 289, 64, "");
    }
}

TEST_F(SettingsProfileTest, LoadWritesOnlyTheNameAndItsTerminator) {
    std::memset(vz::localCameraState.presets[0].name, 'Z', VZ_PRESET_NAME_SIZE);
    writeProfile("[VC-C1]\nPreset1=1,2,3,ab\n");
    load();
    const char* name = vz::localCameraState.presets[0].name;
    EXPECT_STREQ(name, "ab");
    EXPECT_EQ(std::string(name + 3, VZ_PRESET_NAME_SIZE - 3), std::string(28, 'Z'));
}

TEST_F(SettingsProfileTest, JunkProfilesGiveDefaultsNeverACrash) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) % 256));
    const std::string junk[] = {
        binary,
        "[VC-C1\nPanSpeed=1\n",
        "PanSpeed=1\nTiltSpeed=2\n",  // no section
        "[Other]\nPanSpeed=1\n",
        std::string("[VC-C1]\nPreset1=") + std::string(5000, ',') + "\n",
        std::string("[VC-C1]\nPreset1=") + std::string(5000, '9') + "\n",
        "[VC-C1]\n=\n==\nPreset1\n[\n]\n",
    };
    for (const std::string& text : junk) {
        writeProfile(text);
        load();
        EXPECT_EQ(int{options().autoFocus}, 1);
        EXPECT_EQ(int{options().wideConverter}, 0);
        EXPECT_EQ(int{preset(8).zoom}, 64);
        EXPECT_LE(std::strlen(preset(1).name), 30u);
    }
}

TEST_F(SettingsProfileTest, UnwritableProfileDirectoryLosesNothingInMemory) {
    // A directory below a plain file can never be created.
    writeProfile("[VC-C1]\nPanSpeed=321\n");
    const std::string blocked = path() + "/sub";
    setenv("VZCAM_PROFILE_DIR", blocked.c_str(), 1);
    const int16_t h = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    CameraOptions changed{1, 2, 3, 1, 0, 1, 0, 1};
    EXPECT_EQ(VZSETCAMERAOPT(h, &changed), VZERR_OK);
    CameraPreset p{10, 20, 30, "Kept"};
    EXPECT_EQ(VZSETPRESET(h, &p, 6), VZERR_OK);
    CameraOptions read;
    EXPECT_EQ(VZGETCAMERAOPT(h, &read), VZERR_OK);
    EXPECT_EQ(std::memcmp(&read, &changed, sizeof read), 0);
    CameraPreset all[8];
    EXPECT_EQ(VZGETPRESET(h, all), VZERR_OK);
    EXPECT_STREQ(all[5].name, "Kept");
    EXPECT_EQ(int{all[5].zoom}, 30);
    VZCLOSE(h);
}

}  // namespace
}  // namespace vztest

namespace vztest {
namespace {

// A save is one read-change-write of the file: the keys the change sets
// come from this process, every other key keeps what the file holds now
// (another process wrote it after this one loaded), and memory takes it.
TEST_F(SettingsProfileTest, ASaveKeepsWhatOtherProcessesWroteSinceTheLoad) {
    struct Case {
        const char* name;
        void (*change)(int16_t handle);
        Lines expected;  // lines that must be in the file afterwards
    };
    const std::string external =
        "[VC-C1]\nPanSpeed=111\nTiltSpeed=222\nPreset3=7,8,9,Theirs\nPreset1=1,2,3,Old\n";
    const Case cases[] = {
        {"preset store",
         [](int16_t h) {
             CameraPreset p{10, 20, 30, "Mine"};
             EXPECT_EQ(VZSETPRESET(h, &p, 1), VZERR_OK);
         },
         {"PanSpeed=111", "TiltSpeed=222", "Preset3=7,8,9,Theirs", "Preset1=663,317,30,Mine"}},
        {"option change",
         [](int16_t h) {
             CameraOptions o;
             ASSERT_EQ(VZGETCAMERAOPT(h, &o), VZERR_OK);
             o.tiltSpeed = 5;  // PanSpeed is passed back as loaded: not changed
             EXPECT_EQ(VZSETCAMERAOPT(h, &o), VZERR_OK);
         },
         {"PanSpeed=111", "TiltSpeed=5", "Preset3=7,8,9,Theirs", "Preset1=1,2,3,Old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeProfile("");
        const int16_t h = open("COM1");
        ASSERT_EQ(lastResult, VZERR_OK);
        writeProfile(external);  // another process, after this one's load
        c.change(h);
        const Lines lines = profileLines();
        for (const std::string& line : c.expected) {
            EXPECT_THAT(lines, ::testing::Contains(line));
        }
        EXPECT_EQ(lines.size(), 17u) << ::testing::PrintToString(lines);
        EXPECT_STREQ(preset(3).name, "Theirs");  // adopted
        EXPECT_EQ(int{options().panSpeed}, 111);
        VZCLOSE(h);
    }
}

// Eight processes store presets 1..8 at once, a hundred times each; the
// last store of every one is in the file at the end.
TEST_F(SettingsProfileTest, EightProcessesStoringAtOnceLoseNoPreset) {
    constexpr int CHANGES = 100;
    std::vector<vz::test_support::ChildProcess> children;
    for (int c = 0; c < VZ_PRESET_COUNT; ++c) {
        children.push_back(vz::test_support::ChildProcess::fork([&, c] {
            alarm(60);
            const int16_t h = open("COM1");
            int failures = lastResult == VZERR_OK ? 0 : 1;
            for (int i = 0; i < CHANGES && failures == 0; ++i) {
                CameraPreset p{static_cast<int16_t>(c), static_cast<int16_t>(i), 1, ""};
                std::snprintf(p.name, sizeof p.name, "p%d-%d", c + 1, i);
                if (VZSETPRESET(h, &p, static_cast<int16_t>(c + 1)) != VZERR_OK ||
                    VzLastSettingsSave() != 0) {
                    ++failures;
                }
            }
            return failures;
        }));
        ASSERT_TRUE(children.back().started());
    }
    for (vz::test_support::ChildProcess& child : children) {
        const std::optional<int> status = child.wait(std::chrono::seconds(90));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(vz::test_support::exitCode(status), 0) << *status;
    }
    load();
    for (int n = 1; n <= VZ_PRESET_COUNT; ++n) {
        EXPECT_EQ(std::string(preset(n).name), "p" + std::to_string(n) + "-99");
    }
    EXPECT_EQ(profileLines().size(), 17u);
}

// Profiles that are no regular file or too large to be a profile: the open
// returns at once with the defaults, and a change does not replace them.
TEST_F(SettingsProfileTest, UnreadableProfilesGiveTheDefaultsAtOnce) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        {"4 MiB of blank lines",
         [](const std::string& p) {
             std::ofstream out(p, std::ios::binary);
             out << std::string(4 << 20, '\n') << "[VC-C1]\nPanSpeed=7\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path());
        c.make(path());
        alarm(20);  // a hang ends the test instead of stalling it
        const int16_t h = open("COM1");
        ASSERT_EQ(lastResult, VZERR_OK);
        expectOptions(options(), {500, 500, 0, 0, 1, 0, 1, 0});
        CameraPreset p{1, 2, 3, "x"};
        EXPECT_EQ(VZSETPRESET(h, &p, 1), VZERR_OK);
        EXPECT_EQ(VzLastSettingsSave(), -1);
        alarm(0);
        VZCLOSE(h);
    }
    // Just under the limit the profile is read as usual.
    std::filesystem::remove_all(path());
    writeProfile(std::string(1000 * 1000, '\n') + "[VC-C1]\nPanSpeed=7\n");
    load();
    EXPECT_EQ(int{options().panSpeed}, 7);
}

// A writer that stopped while it holds the profile's lock: a save waits for
// it once, without the library lock, then fails visibly; memory keeps the
// values and the next save after the holder is gone writes them.
TEST_F(SettingsProfileTest, AStalledLockHolderFailsOneSaveVisiblyAndBlocksNoOtherCall) {
    const auto savedWait = vz::platform::profileLockWait;
    vz::platform::profileLockWait = std::chrono::milliseconds(1000);
    writeProfile("[VC-C1]\nPanSpeed=500\n");
    const int16_t h = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open((path() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    std::atomic<bool> saved{false};
    int32_t saveResult = 0;
    std::thread saver([&] {
        CameraPreset p{1, 2, 3, "Stalled"};
        EXPECT_EQ(VZSETPRESET(h, &p, 4), VZERR_OK);
        saveResult = VzLastSettingsSave();
        saved = true;
    });
    while (!std::filesystem::exists(path() + ".lock")) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CameraPreset all[8];
    EXPECT_EQ(VZGETPRESET(h, all), VZERR_OK);  // while the save waits
    EXPECT_FALSE(saved.load());
    const auto start = std::chrono::steady_clock::now();
    saver.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(saveResult, -1);
    EXPECT_EQ(profileLines(), (Lines{"[VC-C1]", "PanSpeed=500"}));

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    CameraPreset other{5, 6, 7, "Next"};
    EXPECT_EQ(VZSETPRESET(h, &other, 5), VZERR_OK);
    EXPECT_EQ(VzLastSettingsSave(), 0);
    const Lines lines = profileLines();
    EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(",Stalled")));
    EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(",Next")));
    VZCLOSE(h);
    vz::platform::profileLockWait = savedWait;
}

}  // namespace
}  // namespace vztest
