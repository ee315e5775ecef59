// The options and presets of the local camera in the profile "LUMAVEX.INI",
// section "VC-C1": four integer keys, four flag keys and Preset1..Preset8.
#include <cstdio>
#include <cstring>

#include "local/local_state.h"
#include "platform/decimal_number.h"
#include "platform/profile.h"

namespace vz {

namespace {

constexpr const char* PROFILE_FILE = "LUMAVEX.INI";
constexpr const char* PROFILE_SECTION = "VC-C1";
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

void writeKey(const char* key, const char* value) {
    // A failed write is not reported: memory keeps the values.
    platform::WritePrivateProfileString(PROFILE_SECTION, key, value, PROFILE_FILE);
}

}  // namespace

void loadProfile() {
    CameraOptions& options = localCameraState.options;
    for (const IntegerKey& k : integerKeys) {
        options.*k.field =
            platform::GetPrivateProfileInt(PROFILE_SECTION, k.key, k.defaultValue, PROFILE_FILE);
    }
    char text[VALUE_BUFFER_SIZE];
    for (const FlagKey& k : flagKeys) {
        text[0] = '\0';
        platform::GetPrivateProfileString(PROFILE_SECTION, k.key, k.defaultText, text,
                                          VALUE_BUFFER_SIZE, PROFILE_FILE);
        text[VALUE_BUFFER_SIZE - 1] = '\0';
        options.*k.field = std::strcmp(text, "TRUE") == 0 ? 1 : 0;
    }
    char key[VALUE_BUFFER_SIZE];
    for (int n = 1; n <= VZ_PRESET_COUNT; ++n) {
        presetKey(n, key);
        text[0] = '\0';
        platform::GetPrivateProfileString(PROFILE_SECTION, key, "", text, VALUE_BUFFER_SIZE,
                                          PROFILE_FILE);
        text[VALUE_BUFFER_SIZE - 1] = '\0';
        parsePreset(text, localCameraState.presets[n - 1]);
    }
}

void saveProfile() {
    const CameraOptions& options = localCameraState.options;
    char value[VALUE_BUFFER_SIZE];
    for (const IntegerKey& k : integerKeys) {
        std::snprintf(value, sizeof value, "%d", options.*k.field);
        writeKey(k.key, value);
    }
    for (const FlagKey& k : flagKeys) writeKey(k.key, options.*k.field != 0 ? "TRUE" : "FALSE");
    char key[VALUE_BUFFER_SIZE];
    for (int n = 1; n <= VZ_PRESET_COUNT; ++n) {
        const CameraPreset& preset = localCameraState.presets[n - 1];
        presetKey(n, key);
        const int nameLength = savedNameLength(preset);
        // The profile reader drops blanks at the end of a value; a name that
        // ends in one goes into quotes, which the reader removes again.
        const bool quoted = nameLength > 0 && (preset.name[nameLength - 1] == ' ' ||
                                               preset.name[nameLength - 1] == '\t');
        std::snprintf(value, sizeof value, quoted ? "\"%d,%d,%d,%.*s\"" : "%d,%d,%d,%.*s",
                      preset.pan, preset.tilt, preset.zoom, nameLength, preset.name);
        writeKey(key, value);
    }
}

}  // namespace vz
