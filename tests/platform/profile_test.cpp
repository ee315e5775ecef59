// The private-profile functions on real files in a temporary directory.
#include "platform/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vz::platform;

namespace {

using vz::test_support::ChildProcess;

// Nearly every case uses this one bare file name, which the functions resolve inside the directory
// that VZCAM_PROFILE_DIR names at the moment of the call. The fixture points that variable at a
// fresh directory, so a case can lay down exact bytes, call the functions and compare the bytes
// afterwards without touching a real profile.
constexpr const char* INI = "LUMAVEX.INI";
// Child processes here take well under a second; this only keeps a stuck
// one from hanging the test.
constexpr auto kChildLimit = std::chrono::seconds(60);

// Saves an environment variable and puts it back afterwards.
class EnvVar {
  public:
    // The value is copied at once, because a later setenv or unsetenv may invalidate the pointer
    // that getenv returned. had_ is kept apart from the text so that a variable set to "" is put
    // back as empty and not removed.
    explicit EnvVar(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        if (v != nullptr) saved_ = v;
        had_ = v != nullptr;
    }
    // Objects on the same variable nest: an inner one puts back what the outer one had set, and
    // the outer one then puts back the value from before the test.
    ~EnvVar() {
        if (had_) {
            setenv(name_, saved_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
    void unset() { unsetenv(name_); }

  private:
    // Only the pointer is held, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

class ProfileTest : public ::testing::Test {
  protected:
    // The profile directory is a level below the temporary root. That leaves room beside it for
    // other trees, and a name that climbed out with "../" would land in root_, where a case can
    // look for it.
    void SetUp() override {
        root_ = temp_.path();
        dir_ = root_ / "profiles";
        fs::create_directory(dir_);
        profileDir_.set(dir_.string());
    }
    void TearDown() override {
        // Made read-only by some cases; the directory goes with temp_.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    }

    fs::path iniPath() const { return dir_ / INI; }

    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the function under test opens the file. Binary mode keeps the line endings as given.
    void writeFile(const std::string& text) const {
        std::ofstream(iniPath(), std::ios::binary) << text;
    }
    // A file that is not there reads as "", the same as an empty one, so a case that must tell the
    // two apart has to ask fs::exists.
    std::string readFile() const {
        std::ifstream in(iniPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string readString(const char* section, const char* key, const char* def = "DEF",
                           int16_t size = 100) const {
        // The buffer is one byte longer than the size passed on and starts out full of '#', so the
        // length check below counts only what the call wrote and ended with a NUL. The count
        // returned leaves out that NUL.
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
        int16_t n = GetPrivateProfileString(section, key, def, buffer.data(), size, INI);
        EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer.data()));
        return buffer.data();
    }

    vz::test_support::TempDir temp_;
    fs::path root_;
    fs::path dir_;
    // Declared after temp_, so it is destroyed first: the variable stops naming the directory
    // before the directory goes.
    EnvVar profileDir_{"VZCAM_PROFILE_DIR"};
};

// One text holds the awkward forms together: a key ahead of any section, unpaired quotes, a line
// without '=', a header with blanks around its name, and a second [VC-C1] in other case.
// SeveralValuesInOnePassMatchOneAtATime edits the same text, so a change here affects both cases.
const char* const SAMPLE =
    "; settings of the camera\n"
    "Stray=before any section\n"
    "[vc-c1]\n"
    "  PanSpeed   =   321  \n"
    "Name=\"  quoted  \"\n"
    "Single='x'\n"
    "Mismatched=\"x'\n"
    "Lone=\"\n"
    "Empty=\n"
    "Equation=a=b\n"
    ";Commented=1\n"
    "NoEquals\n"
    "\t[ Other ]\t\n"
    "PanSpeed=999\n"
    "[VC-C1]\n"
    "Later=second copy of the section\n";

TEST_F(ProfileTest, ReadsValuesAsThePlatformDoes) {
    writeFile(SAMPLE);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // "DEF" is the fallback that readString passes, so an expected "DEF" means the key was not
    // found, while an expected "" means it was found with an empty value.
    const Case cases[] = {
        {"VC-C1", "panspeed", "321"},  // names ignore case, blanks go
        {"vC-c1", "PANSPEED", "321"},
        {"VC-C1", "Name", "  quoted  "},  // matching quotes go, inner blanks stay
        {"VC-C1", "Single", "x"},
        {"VC-C1", "Mismatched", "\"x'"},
        {"VC-C1", "Lone", "\""},
        {"VC-C1", "Empty", ""},
        {"VC-C1", "Equation", "a=b"},  // only the first '=' separates
        {"VC-C1", "Commented", "DEF"},
        {"VC-C1", ";Commented", "DEF"},
        {"VC-C1", "NoEquals", "DEF"},
        {"VC-C1", "Later", "DEF"},     // the first copy of a section is the one
        {"other", "PanSpeed", "999"},  // a header with blanks around
        {"Missing", "PanSpeed", "DEF"},
        {"VC-C1", "Missing", "DEF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readString(c.section, c.key), c.expected) << c.section << "/" << c.key;
    }
}

TEST_F(ProfileTest, ReadsCrLfFilesAndSkipsAByteOrderMark) {
    // If the three mark bytes stayed, the first line would not begin with '[' and both keys would
    // fall back to their defaults. The carriage return has to go before quotes are matched, or
    // 'Door' would not end in its quote.
    writeFile("\xEF\xBB\xBF[VC-C1]\r\nPanSpeed = 12 \r\nName='Door'\r\n");
    EXPECT_EQ(readString("VC-C1", "PanSpeed"), "12");
    EXPECT_EQ(readString("VC-C1", "Name"), "Door");
    EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", 7, INI), 12);
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
    EXPECT_EQ(readString("VC-C1", "AutoFocus", "TRUE"), "TRUE");
    EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", 500, INI), 500);
    EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", -3, INI), -3);
    // A null default counts as "", and a null section or key yields the default. Reading must not
    // create the file either, which the last check of this case confirms.
    EXPECT_EQ(readString("VC-C1", "AutoFocus", nullptr), "");
    EXPECT_EQ(readString(nullptr, "AutoFocus"), "DEF");
    EXPECT_EQ(readString("VC-C1", nullptr), "DEF");
    EXPECT_FALSE(fs::exists(iniPath()));
}

TEST_F(ProfileTest, BufferSizeTruncatesWithATerminatingNul) {
    writeFile("[VC-C1]\nPreset1=650,289,64,Door\n");
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // The size counts the NUL. Size 1 has room for the NUL alone, so the result is 0 and buffer[1]
    // keeps its '#'.
    EXPECT_EQ(GetPrivateProfileString("VC-C1", "Preset1", "", buffer, 1, INI), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');

    std::memset(buffer, '#', sizeof buffer);
    // Size 5 gives four characters, "650,", and the NUL at index 4; index 5 must stay untouched. A
    // default is cut in the same way, so "TRUEFALSE" becomes "TRUE" below.
    EXPECT_EQ(GetPrivateProfileString("VC-C1", "Preset1", "", buffer, 5, INI), 4);
    EXPECT_STREQ(buffer, "650,");
    EXPECT_EQ(buffer[5], '#');

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileString("VC-C1", "Missing", "TRUEFALSE", buffer, 5, INI), 4);
    EXPECT_STREQ(buffer, "TRUE");

    std::memset(buffer, '#', sizeof buffer);
    // With size 0 there is no room even for the NUL, so nothing is written, and a null buffer also
    // returns 0.
    EXPECT_EQ(GetPrivateProfileString("VC-C1", "Preset1", "", buffer, 0, INI), 0);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(GetPrivateProfileString("VC-C1", "Preset1", "", nullptr, 5, INI), 0);
}

TEST_F(ProfileTest, IntegersReadLeadingSignAndDigits) {
    struct Case {
        const char* value;
        int16_t expected;
    };
    // Reading stops at the first character that is no digit, so "0x10" gives 0 and "42abc" gives
    // 42. Larger numbers keep their low 16 bits: 65537 is 65536 + 1 and gives 1, as does
    // 4294967297, which is 2^32 + 1. Quotes go before the number is read, so "'-17'" gives -17.
    const Case cases[] = {
        {"500", 500},      {"-1", -1},        {" \t-32768", -32768},
        {"+32767", 32767}, {"42abc", 42},     {"abc", 0},
        {"", 0},           {"-", 0},          {"0x10", 0},
        {"65537", 1},      {"'-17'", -17},    {"1 2", 1},
        {"- 5", 0},        {"4294967297", 1},
    };
    for (const Case& c : cases) {
        writeFile(std::string("[VC-C1]\nValue=") + c.value + "\n");
        // The fallback 99 is no expected result, which shows that a key that is present but holds
        // no number gives 0 and not the default.
        EXPECT_EQ(GetPrivateProfileInt("VC-C1", "Value", 99, INI), c.expected) << c.value;
    }
}

TEST_F(ProfileTest, WrittenValuesReadBackUnchanged) {
    // Both ends of the int16_t range are included. The fallback 99 below is not in the list, so a
    // value that was never stored cannot pass.
    const int16_t values[] = {500, 0, -1, -32768, 32767, 3};
    for (int16_t v : values) {
        ASSERT_EQ(
            WritePrivateProfileString("VC-C1", "ShutterSpeed", std::to_string(v).c_str(), INI), 1);
        EXPECT_EQ(GetPrivateProfileInt("VC-C1", "ShutterSpeed", 99, INI), v);
    }
    // The trailing comma must survive: it ends a preset whose name is empty.
    ASSERT_EQ(WritePrivateProfileString("VC-C1", "Preset1", "650,289,64,", INI), 1);
    EXPECT_EQ(readString("VC-C1", "Preset1"), "650,289,64,");
}

TEST_F(ProfileTest, FirstWriteCreatesDirectoryFileAndSection) {
    // This second object on the variable saves the directory set by the fixture and puts it back
    // when the case ends.
    EnvVar dirVar("VZCAM_PROFILE_DIR");
    fs::path nested = root_ / "a" / "b";
    dirVar.set(nested.string());
    // The mask belongs to the whole process. It is fixed at 022, which takes nothing from 0644, so
    // the mode checked below does not depend on the environment of the run. The two writes use
    // EXPECT and not ASSERT, so that a failure still reaches the call that restores the mask.
    mode_t oldMask = umask(022);
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "500", INI), 1);
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "AutoFocus", "TRUE", INI), 1);
    umask(oldMask);
    std::ifstream in(nested / INI, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "[VC-C1]\nPanSpeed=500\nAutoFocus=TRUE\n");
    struct stat st;
    ASSERT_EQ(stat((nested / INI).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ProfileTest, WriteChangesOnlyItsOwnLine) {
    const std::string before =
        "; camera settings\n"
        "\n"
        "[Other]\n"
        "PanSpeed=1\n"
        "[VC-C1]\n"
        "  panspeed =  7 ; old\n"
        "# not a comment to us, just a line\n"
        "TiltSpeed=500\n"
        "\n"
        "; the next one\n"
        "[Last]\n"
        "X=y";
    writeFile(before);
    ASSERT_EQ(WritePrivateProfileString("vc-c1", "PanSpeed", "-250", INI), 1);
    std::string expected = before;
    // The old line is 21 characters long without its line ending. All of it is replaced, the ";
    // old" at its end included, and the new line takes the caller's spelling of the key. The
    // header keeps its own spelling, and the PanSpeed in [Other] is left alone.
    expected.replace(expected.find("  panspeed =  7 ; old"), 21, "PanSpeed=-250");
    EXPECT_EQ(readFile(), expected);

    // A new key goes behind the last key of its section, before the blank
    // line and comment that lead into the next section.
    ASSERT_EQ(WritePrivateProfileString("VC-C1", "ZoomSpeed", "0", INI), 1);
    // "TiltSpeed=500" and its newline are 14 characters, so the insertion point is the start of
    // the blank line after it.
    expected.insert(expected.find("TiltSpeed=500\n") + 14, "ZoomSpeed=0\n");
    EXPECT_EQ(readFile(), expected);

    // A key in the last section, whose last line had no line ending.
    ASSERT_EQ(WritePrivateProfileString("Last", "Z", "1", INI), 1);
    // The leading newline finishes "X=y", which would otherwise run together with the new key.
    expected += "\nZ=1\n";
    EXPECT_EQ(readFile(), expected);

    // A new section goes at the end, behind a blank line.
    ASSERT_EQ(WritePrivateProfileString("New", "K", "v", INI), 1);
    expected += "\n[New]\nK=v\n";
    EXPECT_EQ(readFile(), expected);
}

TEST_F(ProfileTest, CrLfFileStaysCrLf) {
    writeFile("[VC-C1]\r\nPanSpeed=1\r\n\r\n[Other]\r\nA=b\r\n");
    ASSERT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "2", INI), 1);
    ASSERT_EQ(WritePrivateProfileString("VC-C1", "TiltSpeed", "3", INI), 1);
    ASSERT_EQ(WritePrivateProfileString("Third", "C", "d", INI), 1);
    // Added lines take the file's own ending, including the blank line in front of a new section;
    // a bare "\n" anywhere would break the comparison.
    EXPECT_EQ(
        readFile(),
        "[VC-C1]\r\nPanSpeed=2\r\nTiltSpeed=3\r\n\r\n[Other]\r\nA=b\r\n\r\n[Third]\r\nC=d\r\n");
}

TEST_F(ProfileTest, NullValueRemovesKeyAndNullKeyRemovesSection) {
    writeFile("[A]\nx=1\ny=2\n[B]\nz=3\n[C]\nw=4\n");
    ASSERT_EQ(WritePrivateProfileString("a", "X", nullptr, INI), 1);
    EXPECT_EQ(readFile(), "[A]\ny=2\n[B]\nz=3\n[C]\nw=4\n");
    ASSERT_EQ(WritePrivateProfileString("b", nullptr, nullptr, INI), 1);
    EXPECT_EQ(readFile(), "[A]\ny=2\n[C]\nw=4\n");
    // Removing what is not there counts as success and leaves the text as it was.
    ASSERT_EQ(WritePrivateProfileString("missing", "q", nullptr, INI), 1);
    EXPECT_EQ(readFile(), "[A]\ny=2\n[C]\nw=4\n");
}

TEST_F(ProfileTest, RefusesTextsThatWouldAddLines) {
    const std::string before = "[VC-C1]\nPreset1=650,289,64,\n";
    writeFile(before);
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "Preset1", "1,2,3,a\n[VC-C1]\nPanSpeed=1", INI),
              0);
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "Pan\rSpeed", "1", INI), 0);
    // Written out, this would be "Pan=Speed=1", which reads back as key Pan with the value
    // "Speed=1", since the first '=' separates.
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "Pan=Speed", "1", INI), 0);
    EXPECT_EQ(WritePrivateProfileString("VC]C1", "PanSpeed", "1", INI), 0);
    EXPECT_EQ(WritePrivateProfileString(nullptr, "PanSpeed", "1", INI), 0);
    EXPECT_EQ(readFile(), before);
}

TEST_F(ProfileTest, OnlyBareFileNamesAreUsed) {
    const char* names[] = {
        "../LUMAVEX.INI",          "sub/LUMAVEX.INI", "/tmp/LUMAVEX.INI", "..", ".", "...", "",
        "C:\\WINDOWS\\LUMAVEX.INI"};
    // The subdirectory exists, so "sub/LUMAVEX.INI" is refused for its form and not because its
    // directory is missing.
    fs::create_directory(dir_ / "sub");
    for (const char* name : names) {
        EXPECT_EQ(profileFilePath(name), "") << name;
        EXPECT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "1", name), 0) << name;
        EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", 42, name), 42) << name;
    }
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "1", nullptr), 0);
    EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", 42, nullptr), 42);
    EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
    EXPECT_FALSE(fs::exists(root_ / INI));
    EXPECT_EQ(profileFilePath(INI), (dir_ / INI).string());
}

TEST_F(ProfileTest, WritesLeaveNoTemporaryFilesAndKeepPermissions) {
    writeFile("[VC-C1]\nPanSpeed=1\n");
    // 0600 differs from the 0644 of a newly created profile, so a replacement that did not take
    // over the old file's mode would show.
    fs::permissions(iniPath(), fs::perms(0600));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", std::to_string(i).c_str(), INI),
                  1);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // The lock file is expected to stay behind between writes; only temporary files must be gone.
    EXPECT_EQ(names, (std::vector<std::string>{"LUMAVEX.INI", "LUMAVEX.INI.lock"}));
    EXPECT_EQ(fs::status(iniPath()).permissions() & fs::perms::all, fs::perms(0600));
}

// Processes racing on one file each add their own keys; the lock across
// read, change and replace keeps every key of both.
TEST_F(ProfileTest, WritersInTwoProcessesLoseNothing) {
    constexpr int KEYS = 200;
    writeFile("; shared\n[VC-C1]\nPanSpeed=500\n");
    ChildProcess children[2];
    for (int c = 0; c < 2; ++c) {
        // A failed expectation inside the child would not reach the parent's test result, so the
        // child counts its failures and reports them through its exit status. Both children are
        // started before either is waited for, so that their writes can overlap.
        children[c] = ChildProcess::fork([c] {
            int failures = 0;
            for (int i = 0; i < KEYS; ++i) {
                std::string key = "Child" + std::to_string(c) + "Key" + std::to_string(i);
                if (WritePrivateProfileString("VC-C1", key.c_str(), std::to_string(i).c_str(),
                                              INI) != 1) {
                    ++failures;
                }
            }
            return failures > 0 ? 1 : 0;
        });
        ASSERT_TRUE(children[c].started());
    }
    for (ChildProcess& child : children) {
        const std::optional<int> status = child.wait(kChildLimit);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    int missing = 0;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < KEYS; ++i) {
            std::string key = "Child" + std::to_string(c) + "Key" + std::to_string(i);
            // The fallback -1 equals no i, so a lost key is counted as missing, just like one with
            // a wrong value.
            if (GetPrivateProfileInt("VC-C1", key.c_str(), -1, INI) != i) ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", -1, INI), 500);
    // rfind with position 0 can match only at the start, so this checks that the original lines
    // still lead the file and the new keys follow PanSpeed.
    EXPECT_EQ(readFile().rfind("; shared\n[VC-C1]\nPanSpeed=500\n", 0), 0u);
}

// A writer that stops while it holds the lock (here: a process that takes
// the lock and sleeps) makes a write fail after a bounded wait, file intact;
// once it is gone, writes go through again.
TEST_F(ProfileTest, AStoppedWriterCannotStallAnother) {
    writeFile("[VC-C1]\nPanSpeed=500\n");
    const std::string lockPath = iniPath().string() + ".lock";
    ChildProcess holder = ChildProcess::fork(
        [&lockPath] {
            int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
            (void)!write(STDOUT_FILENO, "locked\n", 7);
            pause();
            return 0;
        },
        {.output = vz::test_support::Stream::Pipe});
    ASSERT_TRUE(holder.started());
    // Waiting for this line guarantees that the child holds the lock before the write below
    // starts; otherwise the write could get there first and succeed.
    ASSERT_EQ(holder.readLine(kChildLimit), "locked");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "1", INI), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(readFile(), "[VC-C1]\nPanSpeed=500\n");
    // The system drops a flock lock when the last descriptor for it closes, which the death of the
    // holder brings about; the lock file itself may remain.
    holder.kill();
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "1", INI), 1);
    EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", -1, INI), 1);
}

TEST_F(ProfileTest, WriteIntoReadOnlyDirectoryFailsAndKeepsTheFile) {
    const std::string before = "[VC-C1]\nPanSpeed=500\n";
    writeFile(before);
    fs::permissions(dir_, fs::perms(0555));
    // The mode alone does not tell whether it is enforced, so a real file is tried. On a skip,
    // TearDown still gives the directory its permissions back.
    bool bypassed = std::ofstream(dir_ / "probe").good();  // root ignores the mode
    if (bypassed) {
        fs::remove(dir_ / "probe");
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "1", INI), 0);
    EXPECT_EQ(readFile(), before);

    // Also when the lock file exists already, so only the replacement fails.
    fs::permissions(dir_, fs::perms(0755));
    // This write leaves the lock file in place. Opening it later needs no write permission on the
    // directory, but creating or renaming a file there does, so the next failure comes after the
    // lock is taken.
    ASSERT_EQ(WritePrivateProfileString("VC-C1", "TiltSpeed", "2", INI), 1);
    const std::string after = readFile();
    fs::permissions(dir_, fs::perms(0555));
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "1", INI), 0);
    EXPECT_EQ(readFile(), after);
    EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", 0, INI), 500);
}

// A disk that fills up during the write: the file-size limit makes the
// writes of the new text fail part way, as a full disk would.
TEST_F(ProfileTest, WriteThatRunsOutOfSpaceKeepsTheOldFile) {
    std::string before = "[VC-C1]\n";
    // The text comes to 2498 bytes: 8 for the header, then 10 lines of 11, 90 of 12 and 100 of 13.
    // That is well over the 1024-byte limit set below, so the rewrite has to fail part way.
    for (int i = 0; i < 200; ++i) before += "Key" + std::to_string(i) + "=value\n";
    writeFile(before);
    ChildProcess writer = ChildProcess::fork([] {
        // By default this signal ends the process at the limit. Ignored, it lets the write return
        // an error, which is the path to be tested. Signal handling and limit are changed in a
        // child so that they do not carry over into later cases.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        return WritePrivateProfileString("VC-C1", "Key0", "changed", INI) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(writer.started());
    const std::optional<int> status = writer.wait(kChildLimit);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(readFile(), before);
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
}

TEST_F(ProfileTest, DirectoryFallsBackToXdgConfigThenHome) {
    EnvVar xdg("XDG_CONFIG_HOME");
    EnvVar home("HOME");
    // The fixture's variable comes before the other two and has to be out of the way. It names the
    // profile directory itself, while the fallbacks have "vzcam" added below them.
    profileDir_.unset();
    xdg.set((root_ / "xdg").string());
    EXPECT_EQ(profileFilePath(INI), (root_ / "xdg" / "vzcam" / INI).string());

    xdg.set("relative/config");  // not absolute, so not a valid XDG directory
    home.set((root_ / "home").string());
    EXPECT_EQ(profileFilePath(INI), (root_ / "home" / ".config" / "vzcam" / INI).string());

    xdg.unset();
    // Neither home nor anything below it has been created yet, so the write must make the whole
    // chain of directories.
    EXPECT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "5", INI), 1);
    EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "vzcam" / INI));
    EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", 0, INI), 5);

    profileDir_.set("");  // empty counts as unset
    EXPECT_EQ(profileFilePath(INI), (root_ / "home" / ".config" / "vzcam" / INI).string());
}

}  // namespace

namespace {

// The temporary files writers leave when they die before their rename: the
// next writer, holding the lock, removes those of dead processes and old
// ones, and keeps a fresh one of a live process and every other file.
TEST_F(ProfileTest, AWriterRemovesTheTemporaryFilesOfDeadWriters) {
    vz::test_support::ChildProcess exited = vz::test_support::ChildProcess::fork([] { return 0; });
    const pid_t dead = exited.pid();
    ASSERT_GT(dead, 0);
    // The wait also reaps the child. Until then its process id would still exist as a zombie and
    // could pass for a live writer.
    ASSERT_TRUE(exited.wait(std::chrono::seconds(10)));
    // This process does the write below, so its own id is certain to belong to a live one.
    const std::string live = std::to_string(getpid());
    struct Case {
        std::string name;
        bool old;
        bool kept;
    };
    // A dead process's file goes even when fresh, and a live one's goes once it is an hour old.
    // The fourth row has a dead writer too, but belongs to another profile and so stays.
    const Case cases[] = {
        {".LUMAVEX.INI.tmp-" + std::to_string(dead) + "-0", false, false},
        {".LUMAVEX.INI.tmp-" + live + "-3", true, false},
        {".LUMAVEX.INI.tmp-" + live + "-4", false, true},
        {".OTHER.INI.tmp-" + std::to_string(dead) + "-0", false, true},
        {"notes.txt", true, true},
    };
    for (const Case& c : cases) {
        std::ofstream(dir_ / c.name) << "partial";
        if (c.old) {
            fs::last_write_time(dir_ / c.name,
                                fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }
    ASSERT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "1", INI), 1);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.kept) << c.name;
}

// Whatever stands at the profile's name that is no regular file of a sane
// size is neither read (the default comes back at once) nor replaced.
TEST_F(ProfileTest, NoRegularFileOrAnOversizedOneIsReadOrReplaced) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& path);
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"over 1 MiB",
         [](const fs::path& p) {
             // The valid entry comes first, and the padding takes the file 19 bytes past the
             // limit. A reader that took only the leading part would return 7, so 42 shows that
             // the whole file was turned down.
             std::ofstream(p, std::ios::binary) << "[VC-C1]\nPanSpeed=7\n"
                                                << std::string(PROFILE_SIZE_LIMIT, ';');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous round left, which may be a directory.
        fs::remove_all(iniPath());
        c.make(iniPath());
        // Opening a FIFO for reading blocks until a writer appears. The alarm's default action
        // ends the process, and each round sets it anew and cancels it at its end so that it
        // cannot strike a later case.
        alarm(20);  // a hang ends the test instead of stalling it
        EXPECT_EQ(GetPrivateProfileInt("VC-C1", "PanSpeed", 42, INI), 42);
        EXPECT_EQ(readString("VC-C1", "PanSpeed"), "DEF");
        EXPECT_EQ(readProfileValues("VC-C1", {"PanSpeed"}, INI).status,
                  std::string(c.name) == "over 1 MiB" ? ProfileStatus::tooLarge
                                                      : ProfileStatus::notRegularFile);
        EXPECT_EQ(WritePrivateProfileString("VC-C1", "PanSpeed", "1", INI), 0);
        alarm(0);
    }
}

// Several keys set in one pass land where single writes would put them.
TEST_F(ProfileTest, SeveralValuesInOnePassMatchOneAtATime) {
    // The texts vary where keys land: no section at all, a header without a line ending, a section
    // repeated later, and a CRLF section with another behind it.
    const std::vector<std::string> texts = {
        "", SAMPLE, "[VC-C1]", "; only a comment", "[VC-C1]\r\nA=1\r\n\r\n[Next]\r\nB=2",
    };
    // PanSpeed already exists in SAMPLE and A in the CRLF text, so the same list both replaces
    // lines and adds them, depending on the text.
    const std::vector<ProfileEntry> entries = {{"PanSpeed", "1"}, {"New", "2"}, {"A", "3"}};
    for (const std::string& text : texts) {
        std::string oneByOne = text;
        for (const ProfileEntry& e : entries) {
            // Each result is the input of the next step, so the order of the entries decides the
            // order of the added lines; the single pass has to give the same order.
            oneByOne = withProfileValue(oneByOne, "VC-C1", e.key, e.value);
        }
        EXPECT_EQ(withProfileValues(text, "VC-C1", entries), oneByOne) << text;
    }
}

}  // namespace
