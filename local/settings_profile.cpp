// The options and presets of a local camera in its profile file and section
// ("LUMAVEX.INI", section "VC-C1", for the default camera): four integer
// keys, four flag keys and Preset1..Preset8.
//
// A load reads the file once. A save is one read-change-write of the file
// under its writers' lock: the keys the change sets come from memory, every
// other key keeps the value the file holds now (another process may have
// written it since this one loaded), and all sixteen go out in one atomic
// replace. The wait for the lock happens without the library lock, so a
// stalled writer elsewhere holds up only the call that saves.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/local_state.h"
#include "platform/decimal_number.h"
#include "platform/library_lock.h"
#include "platform/library_log.h"
#include "platform/profile.h"

namespace vz {

namespace {

constexpr int VALUE_BUFFER_SIZE = 100;
constexpr int PRESET_NAME_LENGTH = VZ_PRESET_NAME_SIZE - 1;

constexpr int16_t DEFAULT_PRESET_PAN = 650;
constexpr int16_t DEFAULT_PRESET_TILT = 289;
constexpr int16_t DEFAULT_PRESET_ZOOM = 64;

struct IntegerKey {
    const char* key;
    int16_t CameraOptions::*field;
    int16_t defaultValue;
};

struct FlagKey {
    const char* key;
    int16_t CameraOptions::*field;
    const char* defaultText;
};

constexpr IntegerKey integerKeys[] = {
    {"PanSpeed", &CameraOptions::panSpeed, 500},
    {"TiltSpeed", &CameraOptions::tiltSpeed, 500},
    {"ZoomSpeed", &CameraOptions::zoomSpeed, 0},
    {"ShutterSpeed", &CameraOptions::shutterSpeed, 0},
};

constexpr FlagKey flagKeys[] = {
    {"AutoFocus", &CameraOptions::autoFocus, "TRUE"},
    {"LightAdjust", &CameraOptions::lightAdjust, "FALSE"},
    {"AutoWhiteBalance", &CameraOptions::autoWhiteBalance, "TRUE"},
    {"WideConverter", &CameraOptions::wideConverter, "FALSE"},
};

void presetKey(int presetNumber, char (&key)[VALUE_BUFFER_SIZE]) {
    std::snprintf(key, sizeof key, "Preset%d", presetNumber);
}

// The comma-separated fields of a preset value, empty fields skipped.
struct PresetTokens {
    const char* token[4];
    int count;
};

PresetTokens splitPresetText(const char* text) {
    PresetTokens tokens{};
    const char* p = text;
    while (tokens.count < 4) {
        while (*p == ',') ++p;
        if (*p == '\0') break;
        tokens.token[tokens.count++] = p;
        while (*p != ',' && *p != '\0') ++p;
    }
    return tokens;
}

// A line break ends a profile line: no name holds one, read or written.
bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

void parsePreset(const char* text, CameraPreset& preset) {
    const PresetTokens tokens = splitPresetText(text);
    preset.pan = tokens.count > 0 ? platform::readDecimal16(tokens.token[0]) : DEFAULT_PRESET_PAN;
    preset.tilt = tokens.count > 1 ? platform::readDecimal16(tokens.token[1]) : DEFAULT_PRESET_TILT;
    preset.zoom = tokens.count > 2 ? platform::readDecimal16(tokens.token[2]) : DEFAULT_PRESET_ZOOM;
    // Only the name's characters and its NUL are written; the bytes behind
    // stay as they were.
    int length = 0;
    if (tokens.count > 3) {
        const char* name = tokens.token[3];
        while (length < PRESET_NAME_LENGTH && name[length] != ',' && name[length] != '\0' &&
               !isLineBreak(name[length])) {
            preset.name[length] = name[length];
            ++length;
        }
    }
    preset.name[length] = '\0';
}

// The name as it goes into the file: up to its first NUL, at most 30
// characters, and never past a line break, which would end the profile line
// and turn the rest of the name into lines of its own.
int savedNameLength(const CameraPreset& preset) {
    int length = 0;
    while (length < PRESET_NAME_LENGTH && preset.name[length] != '\0' &&
           !isLineBreak(preset.name[length])) {
        ++length;
    }
    return length;
}

// The sixteen keys in the order of the table: options, then presets 1..8.
constexpr int OPTION_KEY_COUNT = 8;
static_assert(PROFILE_KEY_COUNT == OPTION_KEY_COUNT + VZ_PRESET_COUNT);

const std::vector<std::string_view>& profileKeyNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> list;
        for (const IntegerKey& k : integerKeys) list.emplace_back(k.key);
        for (const FlagKey& k : flagKeys) list.emplace_back(k.key);
        static char presetKeys[VZ_PRESET_COUNT][VALUE_BUFFER_SIZE];
        for (int n = 1; n <= VZ_PRESET_COUNT; ++n) {
            presetKey(n, presetKeys[n - 1]);
            list.emplace_back(presetKeys[n - 1]);
        }
        return list;
    }();
    return names;
}

// A value as the 100-byte read buffer holds it: at most 99 characters.
std::string bufferedText(const std::optional<std::string>& value, const char* defaultText) {
    std::string text = value ? *value : std::string(defaultText);
    if (text.size() > VALUE_BUFFER_SIZE - 1) text.resize(VALUE_BUFFER_SIZE - 1);
    return text;
}

// Key number `index` of the table, read from its text (nothing: the default).
void readKey(LocalCameraCore& c, int index, const std::optional<std::string>& value)
    REQUIRES(platform::libraryMutex()) {
    CameraOptions& options = c.state.options;
    if (index < 4) {
        const IntegerKey& k = integerKeys[index];
        options.*k.field = value ? platform::readDecimal16(*value) : k.defaultValue;
    } else if (index < OPTION_KEY_COUNT) {
        const FlagKey& k = flagKeys[index - 4];
        options.*k.field = bufferedText(value, k.defaultText) == "TRUE" ? 1 : 0;
    } else {
        parsePreset(bufferedText(value, "").c_str(), c.state.presets[index - OPTION_KEY_COUNT]);
    }
}

// Key number `index` of the table as memory holds it now.
std::string formatKey(const LocalCameraCore& c, int index) REQUIRES(platform::libraryMutex()) {
    const CameraOptions& options = c.state.options;
    char value[VALUE_BUFFER_SIZE];
    if (index < 4) {
        std::snprintf(value, sizeof value, "%d", options.*integerKeys[index].field);
    } else if (index < OPTION_KEY_COUNT) {
        return options.*flagKeys[index - 4].field != 0 ? "TRUE" : "FALSE";
    } else {
        const CameraPreset& preset = c.state.presets[index - OPTION_KEY_COUNT];
        const int nameLength = savedNameLength(preset);
        // The profile reader drops blanks at the end of a value; a name that
        // ends in one goes into quotes, which the reader removes again.
        const bool quoted = nameLength > 0 && (preset.name[nameLength - 1] == ' ' ||
                                               preset.name[nameLength - 1] == '\t');
        std::snprintf(value, sizeof value, quoted ? "\"%d,%d,%d,%.*s\"" : "%d,%d,%d,%.*s",
                      preset.pan, preset.tilt, preset.zoom, nameLength, preset.name);
    }
    return value;
}

bool touches(ProfileKeys keys, int index) {
    return (keys & (1u << index)) != 0;
}

// Per camera (LocalCameraCore): pendingChanges counts the changes made in
// memory whose save has not finished yet, per key; a save does not take
// another key's value from the file while its own change is still on the
// way there. unsavedKeys are keys changed in memory whose save failed: the
// next save writes them as its own, so that a write that failed once (a
// full disk) is not undone by the file's older value later. A load replaces
// memory and forgets them.

thread_local bool lastSaveFailed = false;

// One line of the library's log: a profile problem is otherwise invisible,
// the calls that meet it succeed.
void logProfileProblem(const LocalCameraCore& c, const char* what, platform::ProfileStatus status) {
    const std::string path = platform::profileFilePath(c.profileFile.c_str());
    platform::logLine(platform::LogLevel::warn,
                      std::string("settings profile ") + (path.empty() ? c.profileFile : path) +
                          " " + what + ": " + platform::profileStatusText(status));
}

}  // namespace

ProfileKeys optionKeysChanged(const CameraOptions& before, const CameraOptions& after) {
    ProfileKeys keys = 0;
    for (int i = 0; i < 4; ++i) {
        if (before.*integerKeys[i].field != after.*integerKeys[i].field) keys |= 1u << i;
    }
    for (int i = 0; i < 4; ++i) {
        if (before.*flagKeys[i].field != after.*flagKeys[i].field) keys |= 1u << (4 + i);
    }
    return keys;
}

ProfileKeys presetProfileKey(int presetIndex) {
    return static_cast<ProfileKeys>(1u << (OPTION_KEY_COUNT + presetIndex));
}

void loadProfile(LocalCameraCore& c) {
    const std::vector<std::string_view>& keys = profileKeyNames();
    platform::ProfileValues file =
        platform::readProfileValues(c.profileSection.c_str(), keys, c.profileFile.c_str());
    if (file.status != platform::ProfileStatus::ok) {
        logProfileProblem(c, "not read, defaults used", file.status);
    }
    for (int i = 0; i < PROFILE_KEY_COUNT; ++i) readKey(c, i, file.values[i]);
    c.unsavedKeys = 0;
}

void loadProfile() {
    loadProfile(defaultLocalCamera());
}

bool saveProfile(ProfileKeys changed) {
    return saveProfile(defaultLocalCamera(), changed);
}

bool saveProfile(LocalCameraCore& c, ProfileKeys changed) {
    const std::vector<std::string_view>& keys = profileKeyNames();
    changed |= c.unsavedKeys;
    // The change's own values, as they are now; other threads may change
    // memory while this one waits for the file lock.
    std::vector<std::string> own(PROFILE_KEY_COUNT);
    for (int i = 0; i < PROFILE_KEY_COUNT; ++i) {
        if (touches(changed, i)) {
            own[i] = formatKey(c, i);
            ++c.pendingChanges[i];
        }
    }
    std::optional<platform::ProfileWriteLock> lock;
    {
        platform::BlockingCallYield wait;
        lock.emplace(c.profileFile.c_str(), platform::profileLockWait);
    }
    for (int i = 0; i < PROFILE_KEY_COUNT; ++i) {
        if (touches(changed, i)) --c.pendingChanges[i];
    }
    const platform::ProfileValues written = platform::rewriteProfileValues(
        *lock, c.profileSection.c_str(), keys,
        [&](const std::vector<std::optional<std::string>>& current) {
            // Called at once on this thread, inside this save's hold of the
            // library lock, which the analysis cannot follow into a lambda.
            platform::assertLibraryLockHeld();
            std::vector<platform::ProfileEntry> entries;
            for (int i = 0; i < PROFILE_KEY_COUNT; ++i) {
                std::string value = own[i];
                if (!touches(changed, i)) {
                    // Read into memory and written from there, so that the
                    // file's value goes back in the form a save writes.
                    if (current[i] && c.pendingChanges[i] == 0) readKey(c, i, current[i]);
                    value = formatKey(c, i);
                }
                entries.push_back({std::string(keys[i]), std::move(value)});
            }
            return entries;
        });
    lastSaveFailed = written.status != platform::ProfileStatus::ok;
    if (lastSaveFailed) {
        c.unsavedKeys |= changed;
        logProfileProblem(c, "not written", written.status);
    } else {
        c.unsavedKeys &= static_cast<ProfileKeys>(~changed);
    }
    return !lastSaveFailed;
}

bool lastProfileSaveFailed() {
    return lastSaveFailed;
}

void clearProfileSaveResult() {
    lastSaveFailed = false;
}

}  // namespace vz
