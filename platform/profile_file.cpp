// The private-profile functions on files in the profile directory.
//
// Readers take no lock: a write replaces the whole file by rename, so a
// reader sees either the old text or the new one. Writers hold an flock on
// the sibling file "<name>.lock" across read, change and replace, so that
// writers in several processes (or threads) never lose each other's keys.
// The lock file is never removed: removing it would let two writers lock
// two different files.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/decimal_number.h"
#include "platform/profile.h"
#include "platform/profile_text.h"

namespace vz::platform {
namespace {

// A file descriptor closed when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, reporting whether the close succeeded.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr) ? std::string(value) : std::string();
}

std::string homeDirectory() {
    std::string home = nonEmptyEnv("HOME");
    if (!home.empty()) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string profileDirectory() {
    std::string dir = nonEmptyEnv("VZCAM_PROFILE_DIR");
    if (!dir.empty()) return dir;
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    std::string config = nonEmptyEnv("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/') return config + "/vzcam";
    std::string home = homeDirectory();
    if (home.empty()) return {};
    return home + "/.config/vzcam";
}

// Only a bare name is accepted: no directory part (neither '/' nor a
// Windows '\'), and not "." or "..", so no name reaches outside the
// profile directory.
bool isBareFileName(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    std::string_view name(fileName);
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
        return false;
    }
    return name.find_first_not_of('.') != std::string_view::npos;
}

// Creates dir and its missing parents (0700, as for a user's configuration).
bool makeDirectories(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash))) {
        return false;
    }
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole file; nothing for a missing file; an error for any other failure.
struct FileText {
    ProfileStatus status = ProfileStatus::unreadable;
    bool exists = false;
    std::string text;
    struct stat info {};
    bool ok() const { return status == ProfileStatus::ok; }
};

// Opened without waiting (a FIFO would otherwise block the open until a
// writer came), and read only when it is a regular file of a bounded size,
// so that no profile can hang or exhaust the caller.
FileText readWholeFile(const std::string& path) {
    FileText result;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT) result.status = ProfileStatus::ok;
        return result;
    }
    if (::fstat(fd.get(), &result.info) != 0) return result;
    if (!S_ISREG(result.info.st_mode)) {
        result.status = ProfileStatus::notRegularFile;
        return result;
    }
    if (result.info.st_size > static_cast<off_t>(PROFILE_SIZE_LIMIT)) {
        result.status = ProfileStatus::tooLarge;
        return result;
    }
    result.exists = true;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return result;
        if (n == 0) break;
        result.text.append(chunk, static_cast<size_t>(n));
        if (result.text.size() > PROFILE_SIZE_LIMIT) {  // grew while being read
            result.status = ProfileStatus::tooLarge;
            return result;
        }
    }
    result.status = ProfileStatus::ok;
    return result;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::atomic<unsigned> tempCounter{0};

// A new file beside path, created with 0644 so that the umask applies.
FileDescriptor createTempBeside(const std::string& dir, const char* fileName,
                                std::string& tempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = dir + "/." + fileName + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(tempCounter.fetch_add(1));
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return FileDescriptor(fd);
        if (errno != EEXIST) break;
    }
    tempPath.clear();
    return FileDescriptor();
}

void syncDirectory(const std::string& dir) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Writes text to a temporary file, flushes it to the disk and renames it
// over path, so the file holds the old text or the new, never a part.
bool replaceFile(const std::string& dir, const char* fileName, const std::string& path,
                 const FileText& old, std::string_view text) {
    std::string tempPath;
    FileDescriptor fd = createTempBeside(dir, fileName, tempPath);
    if (!fd.valid()) return false;
    bool ok = true;
    if (old.exists) {
        // Keep the owner where allowed (a privileged writer of another's
        // file) and always the permission bits.
        if (old.info.st_uid != ::geteuid() || old.info.st_gid != ::getegid()) {
            (void)::fchown(fd.get(), old.info.st_uid, old.info.st_gid);
        }
        ok = ::fchmod(fd.get(), old.info.st_mode & 07777) == 0;
    }
    ok = ok && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    ok = ok && ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    syncDirectory(dir);
    return true;
}

bool holdsLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Texts that could not be read back as written, or would add lines of
// their own to the file, are refused.
bool writableArguments(const char* section, const char* key, const char* value) {
    if (section == nullptr) return false;
    std::string_view s(section);
    if (holdsLineBreak(s) || s.find(']') != std::string_view::npos) return false;
    if (key != nullptr) {
        std::string_view k(key);
        if (holdsLineBreak(k) || k.find('=') != std::string_view::npos) return false;
        if (k.empty() || k.front() == '[' || k.front() == ';') return false;
    }
    return value == nullptr || !holdsLineBreak(value);
}

std::optional<std::string> readValue(const char* section, const char* key, const char* fileName) {
    if (section == nullptr || key == nullptr) return std::nullopt;
    std::string path = profileFilePath(fileName);
    if (path.empty()) return std::nullopt;
    FileText file = readWholeFile(path);
    if (!file.ok() || !file.exists) return std::nullopt;
    return findProfileValue(file.text, section, key);
}

// Tries again after a short pause of varying length, so that waiters in
// several processes do not keep trying in step and miss every release.
bool lockWithin(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    unsigned spread = static_cast<unsigned>(::getpid()) * 2654435761u;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        spread = spread * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds(200 + (spread >> 16) % 1000));
    }
}

// A temporary file of a writer that died before its rename. Writers make
// temporaries only while they hold the lock, so the holder finds none of a
// live writer; the pid and the age are checked all the same, so that a
// writer that lost its lock (its lock file replaced) keeps its temporary.
constexpr auto STALE_TEMP_AGE = std::chrono::minutes(2);

bool isStaleTemp(const std::string& dir, const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const char* digits = name.c_str() + prefix.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    struct stat st;
    if (::lstat((dir + "/" + name).c_str(), &st) != 0) return false;
    const auto age =
        std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    return age > STALE_TEMP_AGE;
}

void removeStaleTemps(const std::string& dir, const std::string& fileName) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const std::string prefix = "." + fileName + ".tmp-";
    while (const struct dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (isStaleTemp(dir, name, prefix)) ::unlinkat(::dirfd(d), name.c_str(), 0);
    }
    ::closedir(d);
}

std::string directoryOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

}  // namespace

const char* profileStatusText(ProfileStatus status) {
    switch (status) {
        case ProfileStatus::ok:
            return "ok";
        case ProfileStatus::badName:
            return "no profile directory or not a bare file name";
        case ProfileStatus::notRegularFile:
            return "not a regular file";
        case ProfileStatus::tooLarge:
            return "larger than 1 MiB";
        case ProfileStatus::unreadable:
            return "cannot be read";
        case ProfileStatus::lockTimedOut:
            return "its lock is held by another writer";
        case ProfileStatus::writeFailed:
            return "cannot be written";
    }
    return "unknown";
}

std::chrono::milliseconds profileLockWait{5000};

std::string profileFilePath(const char* fileName) {
    if (!isBareFileName(fileName)) return {};
    std::string dir = profileDirectory();
    if (dir.empty()) return {};
    return dir + "/" + fileName;
}

ProfileWriteLock::ProfileWriteLock(const char* fileName, std::chrono::milliseconds wait)
    : path_(profileFilePath(fileName)) {
    if (path_.empty()) {
        status_ = ProfileStatus::badName;
        return;
    }
    fileName_ = fileName;
    status_ = ProfileStatus::writeFailed;
    if (!makeDirectories(directoryOf(path_))) return;
    const std::string lockPath = path_ + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return;
    if (!lockWithin(fd_, wait)) {
        status_ = ProfileStatus::lockTimedOut;
        return;
    }
    status_ = ProfileStatus::ok;
    removeStaleTemps(directoryOf(path_), fileName_);
}

ProfileWriteLock::~ProfileWriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

ProfileValues readProfileValues(const char* section, const std::vector<std::string_view>& keys,
                                const char* fileName) {
    ProfileValues result;
    result.values.resize(keys.size());
    std::string path = profileFilePath(fileName);
    if (section == nullptr || path.empty()) {
        result.status = ProfileStatus::badName;
        return result;
    }
    FileText file = readWholeFile(path);
    result.status = file.status;
    if (file.ok()) result.values = findProfileValues(file.text, section, keys);
    return result;
}

ProfileValues rewriteProfileValues(const ProfileWriteLock& lock, const char* section,
                                   const std::vector<std::string_view>& keys,
                                   const ProfileEdit& edit) {
    ProfileValues result;
    result.values.resize(keys.size());
    result.status = lock.status();
    if (!lock.held()) return result;
    for (std::string_view key : keys) {
        if (!writableArguments(section, std::string(key).c_str(), "")) {
            result.status = ProfileStatus::badName;
            return result;
        }
    }
    FileText old = readWholeFile(lock.path());
    result.status = old.status;
    if (!old.ok()) return result;  // an unreadable file must not be replaced by a fresh one
    std::vector<ProfileEntry> entries = edit(findProfileValues(old.text, section, keys));
    for (const ProfileEntry& entry : entries) {
        if (!writableArguments(section, entry.key.c_str(), entry.value.c_str())) {
            result.status = ProfileStatus::badName;
            return result;
        }
    }
    const std::string text = withProfileValues(old.text, section, entries);
    if (!(old.exists && text == old.text) &&
        !replaceFile(directoryOf(lock.path()), lock.fileName().c_str(), lock.path(), old, text)) {
        result.status = ProfileStatus::writeFailed;
        return result;
    }
    result.values = findProfileValues(text, section, keys);
    return result;
}

int16_t GetPrivateProfileInt(const char* section, const char* key, int16_t defaultValue,
                             const char* fileName) {
    std::optional<std::string> value = readValue(section, key, fileName);
    return value ? readDecimal16(*value) : defaultValue;
}

int16_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, int16_t bufferSize, const char* fileName) {
    if (buffer == nullptr || bufferSize <= 0) return 0;
    std::optional<std::string> value = readValue(section, key, fileName);
    std::string_view text =
        value ? std::string_view(*value) : std::string_view(defaultValue ? defaultValue : "");
    size_t count = std::min(text.size(), static_cast<size_t>(bufferSize - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<int16_t>(count);
}

// A null value removes the key, a null key the whole section, as the
// platform's own function does.
int16_t WritePrivateProfileString(const char* section, const char* key, const char* value,
                                  const char* fileName) {
    if (!writableArguments(section, key, value)) return 0;
    ProfileWriteLock lock(fileName, profileLockWait);
    if (!lock.held()) return 0;
    const std::string& path = lock.path();
    FileText old = readWholeFile(path);
    if (!old.ok()) return 0;  // an unreadable file must not be replaced by a fresh one
    std::string text;
    if (key == nullptr) {
        text = withoutProfileSection(old.text, section);
    } else if (value == nullptr) {
        text = withoutProfileKey(old.text, section, key);
    } else {
        text = withProfileValue(old.text, section, key, value);
    }
    if (old.exists && text == old.text) return 1;
    if (!old.exists && text.empty()) return 1;
    return replaceFile(directoryOf(path), fileName, path, old, text) ? 1 : 0;
}

}  // namespace vz::platform
