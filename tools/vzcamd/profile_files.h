// The files vzcamd keeps beside the library's profile (the camera's
// options): the encoder's settings, the preset tours, a home position set
// by a client. Found as the library finds its own directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vzcamd {

// $VZCAM_PROFILE_DIR, else $XDG_CONFIG_HOME/vzcam, else ~/.config/vzcam;
// empty when none of them is set.
std::filesystem::path profileDirectory();

// The file of that name in the profile directory; "" without one.
std::string profileFilePath(std::string_view fileName);

}  // namespace vzcamd
