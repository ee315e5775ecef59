// The private-profile functions: Windows initialization files of sections
// and Key=Value lines. A bare file name such as "LUMAVEX.INI" lives in the
// profile directory: $VZCAM_PROFILE_DIR, else $XDG_CONFIG_HOME/vzcam, else
// ~/.config/vzcam. Section and key names compare without regard to case.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_text.h"

namespace vz::platform {

// No profile larger than this is read (nor, since it cannot be read, written).
constexpr size_t PROFILE_SIZE_LIMIT = 1024 * 1024;

// How long a writer waits for the lock that another writer holds: 5 s.
// Writes take milliseconds; a holder that keeps the lock longer has stopped,
// and the write then fails rather than stalling its caller. Tests that stall
// a holder on purpose shorten it before any writer runs.
extern std::chrono::milliseconds profileLockWait;

// Why a profile could not be read or written.
enum class ProfileStatus {
    ok,              // read (a missing file reads as empty) or written
    badName,         // no profile directory, not a bare name, or a text the format cannot hold
    notRegularFile,  // a FIFO, a device, a directory, ...
    tooLarge,        // over PROFILE_SIZE_LIMIT
    unreadable,      // open or read failed
    lockTimedOut,    // another writer held the lock through profileLockWait
    writeFailed,     // the directory, the lock file or the new file could not be made
};

// A few words for a log line: "not a regular file".
const char* profileStatusText(ProfileStatus status);

// The values of some keys of one section, nothing for a key that is missing.
struct ProfileValues {
    ProfileStatus status = ProfileStatus::ok;
    std::vector<std::optional<std::string>> values;  // one per key asked for
};

// Reads the file once and finds every key of the list in it.
ProfileValues readProfileValues(const char* section, const std::vector<std::string_view>& keys,
                                const char* fileName);

// The writers' lock of one profile file, held from construction (after at
// most `wait`) to destruction. Every writer of the file takes it around its
// read, change and replace; the holder also removes the temporary files of
// writers that died.
class ProfileWriteLock {
  public:
    ProfileWriteLock(const char* fileName, std::chrono::milliseconds wait);
    ~ProfileWriteLock();
    ProfileWriteLock(const ProfileWriteLock&) = delete;
    ProfileWriteLock& operator=(const ProfileWriteLock&) = delete;
    bool held() const { return status_ == ProfileStatus::ok; }
    ProfileStatus status() const { return status_; }
    const std::string& path() const { return path_; }
    const std::string& fileName() const { return fileName_; }

  private:
    std::string path_;
    std::string fileName_;
    int fd_ = -1;
    ProfileStatus status_ = ProfileStatus::badName;
};

// The values to write, given the file's current values of the keys asked for.
using ProfileEdit =
    std::function<std::vector<ProfileEntry>(const std::vector<std::optional<std::string>>&)>;

// With the lock held: reads the file as it is now, lets edit choose the
// entries, and writes them all with one atomic replace of the file (or
// none when nothing changes). Answers the keys' values as written.
ProfileValues rewriteProfileValues(const ProfileWriteLock& lock, const char* section,
                                   const std::vector<std::string_view>& keys,
                                   const ProfileEdit& edit);

// Blanks, an optional sign and decimal digits up to the first other
// character; no leading digits gives 0; a missing file, section or key gives
// defaultValue.
int16_t GetPrivateProfileInt(const char* section, const char* key, int16_t defaultValue,
                             const char* fileName);

// Copies the value (blanks around it removed, matching quotes removed), or
// defaultValue, truncated to bufferSize - 1 characters and a NUL. Returns the
// number of characters copied.
int16_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, int16_t bufferSize, const char* fileName);

// Writes Key=Value, creating the directory, the file and the section on first
// use, and keeps every other line of the file as it was. The file is replaced
// atomically under the writers' lock (waiting at most profileLockWait). Returns 1 on success, 0
// on failure (the old file is then left intact).
int16_t WritePrivateProfileString(const char* section, const char* key, const char* value,
                                  const char* fileName);

// Where a bare profile file name lives.
std::string profileFilePath(const char* fileName);

}  // namespace vz::platform
