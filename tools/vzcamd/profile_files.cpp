#include "vzcamd/profile_files.h"

#include <cstdlib>

namespace vzcamd {

std::filesystem::path profileDirectory() {
    if (const char* dir = std::getenv("VZCAM_PROFILE_DIR"); dir && *dir) return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::filesystem::path(config) / "vzcam";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".config" / "vzcam";
    }
    return {};
}

std::string profileFilePath(std::string_view fileName) {
    const std::filesystem::path directory = profileDirectory();
    return directory.empty() ? std::string() : (directory / fileName).string();
}

}  // namespace vzcamd
