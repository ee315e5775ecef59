/*
 * Checks, stores and hands out the encoder's settings. settingsRefusal is the one test of what can
 * be served, used both for a client's change and for each part read back from the file. The store
 * reads its file once, when constructed; after that replace checks, writes the file, updates the
 * settings in memory and tells the listeners, in that order, while current hands out copies under
 * the same mutex.
 */
#include "vzcamd/encoder_settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "vzcamd/bounded_file.h"
#include "vzcamd/logging.h"
#include "vzcamd/profile_files.h"
#include "vzcamd/users_tool.h"

namespace vzcamd {

namespace {

bool within(int value, int low, int high) {
    return value >= low && value <= high;
}

// A small integer of the stored text; nothing for anything else.
std::optional<int> smallNumber(const std::string& text) {
    // At most six digits, so the sum below cannot overflow an int. A sign, a space or a unit makes
    // the whole text invalid rather than cutting it short.
    if (text.empty() || text.size() > 6) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::vector<Resolution> offeredResolutions(Resolution source) {
    std::vector<Resolution> sizes;
    for (int divisor : {1, 2, 4}) {
        // Division binds tighter than &, so each side is divided first and then loses its lowest
        // bit: 720x486 gives 720x486, 360x242 (from 243) and 180x120 (from 121).
        const Resolution size{source.width / divisor & ~1, source.height / divisor & ~1};
        // Divisors only grow, so once a side falls below 16 the rest would be smaller still. A
        // source that is itself too small yields an empty list, and settingsRefusal then refuses
        // every size.
        if (size.width < 16 || size.height < 16) break;
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
    }
    return sizes;
}

// The first part that does not fit is the one named. Each part is checked against the limits
// alone, never against another part, which parseEncoderSettings relies on.
std::optional<std::string> settingsRefusal(const EncoderSettings& s, const EncoderLimits& limits) {
    const auto& sizes = limits.resolutions;
    if (std::find(sizes.begin(), sizes.end(), s.size) == sizes.end()) {
        return "resolution " + std::to_string(s.size.width) + "x" + std::to_string(s.size.height) +
               " is not offered";
    }
    if (!within(s.framesPerSecond, 1, limits.maxFramesPerSecond)) {
        return "frame rate " + std::to_string(s.framesPerSecond) + " is outside 1.." +
               std::to_string(limits.maxFramesPerSecond);
    }
    if (!within(s.bitrateKbps, limits.minBitrateKbps, limits.maxBitrateKbps)) {
        return "bit rate " + std::to_string(s.bitrateKbps) + " kbit/s is outside " +
               std::to_string(limits.minBitrateKbps) + ".." + std::to_string(limits.maxBitrateKbps);
    }
    if (!within(s.govLength, limits.minGovLength, limits.maxGovLength)) {
        return "GOV length " + std::to_string(s.govLength) + " is outside " +
               std::to_string(limits.minGovLength) + ".." + std::to_string(limits.maxGovLength);
    }
    if (!within(s.quality, limits.minQuality, limits.maxQuality)) {
        return "quality " + std::to_string(s.quality) + " is outside " +
               std::to_string(limits.minQuality) + ".." + std::to_string(limits.maxQuality);
    }
    const auto& profiles = limits.h264Profiles;
    if (std::find(profiles.begin(), profiles.end(), s.h264Profile) == profiles.end()) {
        return "H.264 profile \"" + s.h264Profile + "\" is not offered";
    }
    return std::nullopt;
}

std::string encoderSettingsText(const EncoderSettings& s) {
    return "width=" + std::to_string(s.size.width) + " height=" + std::to_string(s.size.height) +
           " rate=" + std::to_string(s.framesPerSecond) +
           " bitrate=" + std::to_string(s.bitrateKbps) + " gov=" + std::to_string(s.govLength) +
           " profile=" + s.h264Profile + " quality=" + std::to_string(s.quality) + "\n";
}

EncoderSettings parseEncoderSettings(const std::string& text, EncoderSettings defaults,
                                     const EncoderLimits& limits) {
    EncoderSettings read = defaults;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (key == "profile") {
            read.h264Profile = value;
            continue;
        }
        const std::optional<int> number = smallNumber(value);
        // An unreadable number leaves the default in place, and an unknown key falls through the
        // tests below without effect. When a key comes twice, the later readable value wins.
        if (!number) continue;
        if (key == "width") read.size.width = *number;
        if (key == "height") read.size.height = *number;
        if (key == "rate") read.framesPerSecond = *number;
        if (key == "bitrate") read.bitrateKbps = *number;
        if (key == "gov") read.govLength = *number;
        if (key == "quality") read.quality = *number;
    }
    // A file from a server with another source or encoder may hold what
    // this one cannot serve: each part that does not fit goes back to the
    // default, the rest is kept.
    auto keep = [&](auto EncoderSettings::*part) {
        // Only one part differs from the defaults in each trial, so a refusal is that part's own,
        // provided the defaults fit the limits. With a default and maximum rate of 15, a stored
        // rate=30 gov=60 keeps rate 15 and takes gov 60.
        EncoderSettings trial = defaults;
        trial.*part = read.*part;
        if (!settingsRefusal(trial, limits)) defaults.*part = read.*part;
    };
    // Width and height are judged as a pair: a stored width that matches no offered height sends
    // both back to the default.
    keep(&EncoderSettings::size);
    keep(&EncoderSettings::framesPerSecond);
    keep(&EncoderSettings::bitrateKbps);
    keep(&EncoderSettings::govLength);
    keep(&EncoderSettings::h264Profile);
    keep(&EncoderSettings::quality);
    return defaults;
}

std::string encoderSettingsPath() {
    return profileFilePath(ENCODER_SETTINGS_FILE);
}

EncoderSettingsStore::EncoderSettingsStore(EncoderSettings defaults, EncoderLimits limits,
                                           std::string path)
    : limits_(std::move(limits)), path_(std::move(path)), current_(defaults) {
    if (path_.empty()) return;
    std::error_code ec;
    // A missing file is the normal first start and is not logged. An unreadable one is logged, and
    // the defaults stay in force either way.
    if (!std::filesystem::exists(path_, ec)) return;
    std::string text, error;
    if (!readBoundedFile(path_, 4096, text, error)) {
        logAt(LogLevel::warn, "video encoder settings not read: ", error);
        return;
    }
    current_ = parseEncoderSettings(text, defaults, limits_);
}

EncoderSettings EncoderSettingsStore::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

bool EncoderSettingsStore::replace(const EncoderSettings& settings, std::string& error) {
    if (const auto refused = settingsRefusal(settings, limits_)) {
        error = *refused;
        return false;
    }
    // Listeners are copied under the lock and called after it is released, so one may call
    // current() or onChange() without deadlocking on mutex_.
    std::vector<std::function<void(const EncoderSettings&)>> listeners;
    {
        std::lock_guard lock(mutex_);
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
            // Written before current_ changes and under the same lock, so a failed write leaves
            // the running settings alone and tells no listener, and two changes at once cannot
            // leave the file and memory holding different settings.
            if (!replaceFileAtomically(path_, encoderSettingsText(settings), error)) return false;
        }
        current_ = settings;
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(settings);
    return true;
}

void EncoderSettingsStore::onChange(std::function<void(const EncoderSettings&)> listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

}  // namespace vzcamd
