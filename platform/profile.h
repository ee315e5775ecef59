// The private-profile functions: Windows initialization files of sections
// and Key=Value lines. A bare file name such as "LUMAVEX.INI" lives in the
// profile directory: $VZCAM_PROFILE_DIR, else $XDG_CONFIG_HOME/vzcam, else
// ~/.config/vzcam. Section and key names compare without regard to case.
#pragma once

#include <cstdint>
#include <string>

namespace vz::platform {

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
// atomically under an advisory lock. Returns 1 on success, 0 on failure
// (the old file is then left intact).
int16_t WritePrivateProfileString(const char* section, const char* key, const char* value,
                                  const char* fileName);

// Where a bare profile file name lives.
std::string profileFilePath(const char* fileName);

}  // namespace vz::platform
