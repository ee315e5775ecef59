// The live H.264 encoder's settings that ONVIF clients may change: size,
// frame rate, bit rate, key frame distance and profile. One store for the
// server, shared by the RTSP server (which builds its next encoder from it)
// and both media services (which answer and change it); kept in the
// profile directory so that a restart serves what was set.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vzcamd {

// The file in the profile directory that keeps them.
inline constexpr const char* ENCODER_SETTINGS_FILE = "vzcamd-encoder.conf";

struct Resolution {
    int width = 0;
    int height = 0;
    bool operator==(const Resolution&) const = default;
};

struct EncoderSettings {
    Resolution size;
    int framesPerSecond = 15;
    int bitrateKbps = 2048;
    int govLength = 30;
    std::string h264Profile = "Baseline";  // as ONVIF names it
    int quality = 5;                       // kept and answered; the bit rate rules
    bool operator==(const EncoderSettings&) const = default;
};

// What a change may ask for.
struct EncoderLimits {
    std::vector<Resolution> resolutions;  // the source's size first
    int maxFramesPerSecond = 15;          // the source's rate
    int minBitrateKbps = 64;
    int maxBitrateKbps = 16384;
    int minGovLength = 1;
    int maxGovLength = 300;
    int minQuality = 1;
    int maxQuality = 10;
    std::vector<std::string> h264Profiles{"Baseline"};
};

// The source's size and its halves and quarters (each side even, as the
// encoder's 4:2:0 needs), largest first.
std::vector<Resolution> offeredResolutions(Resolution source);

// Why the settings cannot be served, or nothing when they can.
std::optional<std::string> settingsRefusal(const EncoderSettings& settings,
                                           const EncoderLimits& limits);

// The stored form: one line of key=value words, written and read whole.
std::string encoderSettingsText(const EncoderSettings& settings);
// Every word that parses and fits the limits replaces the default's.
EncoderSettings parseEncoderSettings(const std::string& text, EncoderSettings defaults,
                                     const EncoderLimits& limits);

// ENCODER_SETTINGS_FILE in the library's profile directory ($VZCAM_PROFILE_DIR,
// else $XDG_CONFIG_HOME/vzcam, else ~/.config/vzcam); "" without one.
std::string encoderSettingsPath();

class EncoderSettingsStore {
  public:
    // path: the file that keeps them ("" keeps nothing). The stored
    // settings are read now; what no longer fits the limits is the
    // default's.
    EncoderSettingsStore(EncoderSettings defaults, EncoderLimits limits, std::string path);

    EncoderSettings current() const;
    const EncoderLimits& limits() const { return limits_; }

    // Stores and applies the settings. False, with the reason, when they
    // do not fit the limits (nothing changes) or cannot be written (the
    // running settings are kept, so that what runs is what a restart
    // serves).
    bool replace(const EncoderSettings& settings, std::string& error);

    // Called, on the thread that replaced them, after each change.
    void onChange(std::function<void(const EncoderSettings&)> listener);

  private:
    const EncoderLimits limits_;
    const std::string path_;
    mutable std::mutex mutex_;
    EncoderSettings current_;
    std::vector<std::function<void(const EncoderSettings&)>> listeners_;
};

}  // namespace vzcamd
