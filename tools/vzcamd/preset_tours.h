// Preset tours, run by the server: named lists of stored presets (or home),
// each with a dwell and a speed, visited in order for a number of rounds,
// for a time, or until stopped. One tour runs at a time, on the event loop
// with timers; any other move or stop of the camera, from whichever front
// end, ends it, and so do another client's control lock and a lost camera
// link. The tours and the PTZ
// defaults of moves that name no speed or timeout are kept in one file,
// replaced whole on every change. Event loop only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"

namespace vzcamd {

// The tours' file, in the profile directory beside the camera's profile
// (whose presets they name); "" when there is no profile directory.
std::string presetToursPath();

// The preset a step goes to; HOME_STEP: the camera's home.
constexpr int HOME_STEP = -1;

struct TourStep {
    int preset = 0;  // 0..7, or HOME_STEP
    std::chrono::milliseconds dwell{0};
    // Fraction 0..1; none: the PTZ default speed, else the stored one.
    std::optional<double> speed;
};

enum class TourDirection { forward, backward };

struct TourPlan {
    std::string name;
    // Both left out: for ever; both given: whichever ends first.
    std::optional<int> rounds;
    std::optional<std::chrono::milliseconds> duration;
    TourDirection direction = TourDirection::forward;
    std::vector<TourStep> steps;
};

enum class TourState { idle, touring, paused };

struct TourStatus {
    TourState state = TourState::idle;
    std::optional<size_t> step;  // the step being travelled to or dwelt at
};

// Moves that name no speed or no timeout use these; none: the camera's
// stored speed, and the front end's own timeout.
struct PtzDefaults {
    std::optional<double> speed;  // fraction 0..1
    std::optional<std::chrono::milliseconds> timeout;
};

enum class TourOutcome {
    done,
    noTour,        // no tour has the token
    tooMany,       // MAX_TOURS already
    badPlan,       // too many steps, a preset not stored, a value out of range
    empty,         // started without steps
    saveFailed,    // the change could not be written; nothing changed
    notPermitted,  // the client may not drive the camera now (the text says why)
};

class PresetTours {
  public:
    static constexpr size_t MAX_TOURS = 8;
    static constexpr size_t MAX_STEPS = 16;
    static constexpr size_t MAX_NAME = 64;
    static constexpr int MAX_ROUNDS = 1000;
    static constexpr std::chrono::milliseconds MAX_DWELL{std::chrono::hours(1)};
    static constexpr std::chrono::milliseconds MAX_DURATION{std::chrono::hours(24)};
    // A step whose camera has not come to rest at the preset by then is
    // taken as reached: a head that reports no position still tours.
    static constexpr std::chrono::milliseconds TRAVEL_LIMIT{std::chrono::seconds(30)};

    struct Tour {
        std::string token;
        TourPlan plan;
    };

    // path: the file the tours are kept in; "" keeps them in memory only.
    PresetTours(CameraControl& control, std::string path);
    ~PresetTours();
    PresetTours(const PresetTours&) = delete;
    PresetTours& operator=(const PresetTours&) = delete;

    // Reads the file; a missing one is no tours. False with error filled
    // when it cannot be read or makes no sense (the tours are then none).
    bool load(std::string& error);
    const std::string& path() const { return path_; }

    const std::vector<Tour>& tours() const { return tours_; }
    const Tour* find(const std::string& token) const;
    TourStatus status(const std::string& token) const;

    // A new tour without steps; its token in token.
    TourOutcome create(const std::string& name, std::string& token);
    // The plan checked against the limits and the stored presets; a running
    // tour changed is stopped.
    TourOutcome modify(const std::string& token, const TourPlan& plan);
    TourOutcome remove(const std::string& token);

    // Starts (or resumes a paused) tour, moving as the client; another
    // running tour ends first. notPermitted with refusal filled when the
    // client may not drive the camera now.
    TourOutcome start(const ControlClient& client, const std::string& token,
                      ControlOutcome& refusal);
    TourOutcome pause(const std::string& token);
    TourOutcome stop(const std::string& token);
    // Whichever runs; why, for the log.
    void stopRunning(const char* why);

    const PtzDefaults& defaults() const { return defaults_; }
    TourOutcome setDefaults(const PtzDefaults& defaults);

    // The file's text for these tours and defaults, and the reverse.
    static std::string fileText(const std::vector<Tour>& tours, const PtzDefaults& defaults);
    static bool parseFileText(const std::string& text, std::vector<Tour>& tours,
                              PtzDefaults& defaults, std::string& error);

  private:
    struct Run {
        std::string token;
        ControlClient client;
        TourState state = TourState::touring;
        size_t step = 0;
        int roundsDone = 0;
        std::optional<std::chrono::steady_clock::time_point> endsAt;
        bool arrived = false;  // at the step, dwelling
        std::chrono::steady_clock::time_point sentAt{};
    };

    TourOutcome checkPlan(const TourPlan& plan) const;
    bool save(const std::vector<Tour>& tours, const PtzDefaults& defaults);
    void goToStep();
    void onSnapshot(const CameraSnapshot& snapshot);
    void dwell();
    void nextStep();
    Tour* findTour(const std::string& token);

    CameraControl& control_;
    std::string path_;
    std::vector<Tour> tours_;
    PtzDefaults defaults_;
    std::optional<Run> run_;
    // The camera is read while a tour runs, so that arrival is seen.
    CameraAccess::Watcher watcher_;
    asio::steady_timer timer_;
    // Set while the tour itself asks for a move, which must not end it.
    bool ownMove_ = false;
    // The tour a late camera answer belongs to: a recall's answer after the
    // tour ended or moved on is dropped.
    unsigned generation_ = 0;
    // The camera's listeners outlive this; they hold it weakly.
    std::shared_ptr<PresetTours*> self_;
};

const char* tourOutcomeText(TourOutcome outcome);

}  // namespace vzcamd
