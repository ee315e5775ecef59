/*
 * Keeps preset tours and PTZ defaults in a text file and runs at most one tour at a time. Every
 * edit is saved first and taken into memory once that has succeeded. A run is a chain of
 * callbacks: goToStep() sends the camera off, onSnapshot() sees it at rest at the goal or a travel
 * timer gives up waiting, dwell() waits out the stay, and nextStep() moves on or ends the run. A
 * generation number ties answers and timers to their step, so that those left from an earlier one
 * do nothing.
 */
#include "vzcamd/preset_tours.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "vzcamd/bounded_file.h"
#include "vzcamd/logging.h"
#include "vzcamd/profile_files.h"

namespace vzcamd {

namespace {

using std::chrono::milliseconds;

// Far more than MAX_TOURS of MAX_STEPS take.
constexpr size_t FILE_LIMIT = 256 * 1024;
// How close to a preset's position a reading at rest counts as there:
// heads round a goal by a unit or two.
constexpr int ARRIVAL_UNITS = 2;

// Names go into the file as one word: bytes outside printable ASCII, blanks
// and '%' as %XX.
std::string escaped(const std::string& text) {
    // The file is split at blanks, so a name must not contain any: "Gate 1" becomes Gate%201, and
    // "50%" becomes 50%25 so that unescaped() can tell it from an escape.
    std::string out;
    for (const unsigned char c : text) {
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            // Room for '%', two digits and the terminator. The loop variable is unsigned, so a
            // byte such as 0xC3 prints as C3 and is not sign-extended to more digits.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

bool unescaped(const std::string& word, std::string& out) {
    out.clear();
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        // Two digits must follow the '%': in "%4" i + 2 is 2, the word's size, and it is refused,
        // while "%41" has size 3 and passes.
        if (i + 2 >= word.size()) return false;
        char* end = nullptr;
        const std::string hex = word.substr(i + 1, 2);
        const long value = std::strtol(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 2) return false;
        out += static_cast<char>(value);
        i += 2;
    }
    return true;
}

// KEY=VALUE words of a line, in any order.
bool field(const std::vector<std::string>& words, const std::string& key, std::string& value) {
    for (const std::string& w : words) {
        // The '=' right after the key keeps "name" from matching "names=x", and the size test
        // before it keeps the index in range. The first match counts.
        if (w.size() > key.size() && w.compare(0, key.size(), key) == 0 && w[key.size()] == '=') {
            value = w.substr(key.size() + 1);
            return true;
        }
    }
    return false;
}

bool number(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and leaves it alone on success, so an old error must
    // be cleared first. The check of end turns down "12ms". Note that value is written even when
    // the answer is false.
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool fraction(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // strtod accepts "nan" and "inf"; isfinite turns them down.
    return *end == '\0' && std::isfinite(value) && value >= 0 && value <= 1;
}

std::string fractionText(double value) {
    char text[32];
    // Six significant digits: a third is written as 0.333333. Rounding cannot carry a value out of
    // 0..1, so fraction() takes the text back.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The length counts bytes, not characters. Control characters are refused, while the cast to
// unsigned lets bytes from 0x80 up pass, so UTF-8 names fit.
bool nameFits(const std::string& name) {
    if (name.size() > PresetTours::MAX_NAME) return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// An empty name marks a preset as not stored; checkPlan() and goToStep() both rely on it.
bool presetStored(const CameraPreset& p) {
    return p.name[0] != '\0';
}

// write() may take just part of the text, so each round goes on from where the last one ended, and
// a call interrupted by a signal is made again. After a failed write errno still holds the reason
// for save() to log.
bool writeWhole(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The library's rule for its profile directory, which the server does not
// reach: the tours sit beside the presets they name.
std::string presetToursPath() {
    return profileFilePath("vzcamd-tours.conf");
}

const char* tourOutcomeText(TourOutcome outcome) {
    switch (outcome) {
        case TourOutcome::done:
            return "done";
        case TourOutcome::noTour:
            return "no such preset tour";
        case TourOutcome::tooMany:
            return "the server keeps at most 8 preset tours";
        case TourOutcome::badPlan:
            return "the tour's steps or starting condition are out of range";
        case TourOutcome::empty:
            return "the tour has no steps";
        case TourOutcome::saveFailed:
            return "the tours could not be written (the log says why)";
        case TourOutcome::notPermitted:
            return "the camera cannot be driven now";
    }
    return "?";
}

PresetTours::PresetTours(CameraControl& control, std::string path)
    : control_(control),
      path_(std::move(path)),
      timer_(control.loop()),
      self_(std::make_shared<PresetTours*>(this)) {
    // The callbacks handed to control_ hold self_ weakly: should one be called after this object
    // is gone, lock() gives null and it does nothing.
    std::weak_ptr<PresetTours*> self = self_;
    control_.onMove([self] {
        const auto tours = self.lock();
        // goToStep() sets ownMove_ around its own camera calls, so a tour is not ended by the
        // moves it makes itself.
        if (tours && !(*tours)->ownMove_ && (*tours)->run_) {
            (*tours)->stopRunning("the camera was moved or stopped by a client");
        }
    });
    control_.onSnapshot([self](const CameraSnapshot& snapshot) {
        if (const auto tours = self.lock()) (*tours)->onSnapshot(snapshot);
    });
    // Another client's lock would refuse the next step anyway; the tour
    // ends when it is taken, not a stay later.
    control_.onClaimChange([self](ClientId holder) {
        const auto tours = self.lock();
        // A holder of 0 and the tour's own client do not end the run.
        if (tours && (*tours)->run_ && holder != 0 && holder != (*tours)->run_->client.id) {
            (*tours)->stopRunning("another client took the control lock");
        }
    });
}

PresetTours::~PresetTours() {
    timer_.cancel();
}

// What was held before is dropped at once. A missing file is a normal start with no tours; one
// that cannot be read or parsed gives false and also leaves none. Parsing into locals keeps the
// first half of a bad file out of tours_.
bool PresetTours::load(std::string& error) {
    tours_.clear();
    defaults_ = {};
    if (path_.empty()) return true;
    std::string text;
    if (::access(path_.c_str(), F_OK) != 0 && errno == ENOENT) return true;
    if (!readBoundedFile(path_, FILE_LIMIT, text, error)) return false;
    std::vector<Tour> tours;
    PtzDefaults defaults;
    if (!parseFileText(text, tours, defaults, error)) return false;
    tours_ = std::move(tours);
    defaults_ = defaults;
    return true;
}

// Writes what parseFileText() reads, one tour line followed by its step lines, with "-" for an
// optional value not set. Preset index 0 with a stay of 5 s and speed 0.5 becomes "step preset=1
// dwell-ms=5000 speed=0.5".
std::string PresetTours::fileText(const std::vector<Tour>& tours, const PtzDefaults& defaults) {
    std::string text =
        "# vzcamd's PTZ defaults and preset tours; the server rewrites this file whole\n";
    if (defaults.speed) text += "default-speed " + fractionText(*defaults.speed) + "\n";
    if (defaults.timeout) {
        text += "default-timeout-ms " + std::to_string(defaults.timeout->count()) + "\n";
    }
    for (const Tour& tour : tours) {
        const TourPlan& p = tour.plan;
        text += "tour " + escaped(tour.token) + " name=" + escaped(p.name) +
                " rounds=" + (p.rounds ? std::to_string(*p.rounds) : "-") +
                " duration-ms=" + (p.duration ? std::to_string(p.duration->count()) : "-") +
                " direction=" + (p.direction == TourDirection::forward ? "forward" : "backward") +
                "\n";
        for (const TourStep& step : p.steps) {
            text +=
                "step preset=" +
                (step.preset == HOME_STEP ? std::string("home") : std::to_string(step.preset + 1)) +
                " dwell-ms=" + std::to_string(step.dwell.count()) +
                " speed=" + (step.speed ? fractionText(*step.speed) : "-") + "\n";
        }
    }
    return text;
}

// Fills its outputs while reading, so after a false they may hold part of the file and the caller
// must drop them. A step belongs to the last tour line before it. Unknown KEY=VALUE words on tour
// and step lines are passed over, but an unknown first word fails the whole file.
bool PresetTours::parseFileText(const std::string& text, std::vector<Tour>& tours,
                                PtzDefaults& defaults, std::string& error) {
    tours.clear();
    defaults = {};
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        std::istringstream wordStream(line);
        std::vector<std::string> words;
        for (std::string w; wordStream >> w;) words.push_back(w);
        // Blank and comment lines are counted before they are skipped, so an error names the line
        // as an editor shows it.
        if (words.empty() || words[0][0] == '#') continue;
        const std::string& kind = words[0];
        std::string value;
        long long n = 0;
        if (kind == "default-speed") {
            double f = 0;
            if (words.size() != 2 || !fraction(words[1], f)) return fail("a speed is 0..1");
            defaults.speed = f;
        } else if (kind == "default-timeout-ms") {
            if (words.size() != 2 || !number(words[1], 0, 3600000, n)) {
                return fail("a timeout is 0..3600000 ms");
            }
            defaults.timeout = milliseconds(n);
        } else if (kind == "tour") {
            if (words.size() < 2 || tours.size() >= MAX_TOURS) return fail("too many tours");
            Tour tour;
            if (!unescaped(words[1], tour.token) || tour.token.empty()) return fail("bad token");
            if (field(words, "name", value) && !unescaped(value, tour.plan.name)) {
                return fail("bad name");
            }
            if (field(words, "rounds", value) && value != "-") {
                if (!number(value, 1, MAX_ROUNDS, n)) return fail("bad rounds");
                tour.plan.rounds = static_cast<int>(n);
            }
            if (field(words, "duration-ms", value) && value != "-") {
                if (!number(value, 1, MAX_DURATION.count(), n)) return fail("bad duration");
                tour.plan.duration = milliseconds(n);
            }
            // Any other word leaves the direction a TourPlan starts with.
            if (field(words, "direction", value) && value == "backward") {
                tour.plan.direction = TourDirection::backward;
            }
            tours.push_back(std::move(tour));
        } else if (kind == "step") {
            if (tours.empty()) return fail("a step before any tour");
            TourPlan& plan = tours.back().plan;
            if (plan.steps.size() >= MAX_STEPS) return fail("too many steps");
            TourStep step;
            if (!field(words, "preset", value)) return fail("a step names its preset");
            if (value == "home") {
                step.preset = HOME_STEP;
            } else if (number(value, 1, VZ_PRESET_COUNT, n)) {
                step.preset = static_cast<int>(n) - 1;
            } else {
                return fail("a preset is 1..8 or home");
            }
            if (field(words, "dwell-ms", value)) {
                if (!number(value, 0, MAX_DWELL.count(), n)) return fail("bad dwell");
                step.dwell = milliseconds(n);
            }
            if (field(words, "speed", value) && value != "-") {
                double f = 0;
                if (!fraction(value, f)) return fail("a speed is 0..1");
                step.speed = f;
            }
            plan.steps.push_back(step);
        } else {
            return fail("unknown line \"" + kind + "\"");
        }
    }
    return true;
}

// The new text goes to a file beside the old one, which it replaces only
// once it is whole on disk: a crash leaves the old tours or the new.
bool PresetTours::save(const std::vector<Tour>& tours, const PtzDefaults& defaults) {
    // Without a path the tours live in memory alone, and saving counts as done.
    if (path_.empty()) return true;
    const std::string text = fileText(tours, defaults);
    const size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        // The profile folder may not exist yet on a first start.
        const std::string folder = path_.substr(0, slash);
        // A folder that exists is the usual case and no failure. mkdir makes one level, so a
        // missing parent still ends the save.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            logAt(LogLevel::warn, "preset tours: cannot make ", folder, ": ", std::strerror(errno));
            return false;
        }
    }
    const std::string temporary = path_ + ".new";
    // A ".new" file left by an earlier crash is emptied and used again.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        logAt(LogLevel::warn, "preset tours: cannot write ", temporary, ": ", std::strerror(errno));
        return false;
    }
    // The data is forced to disk before the rename; otherwise a crash could leave the final name
    // pointing at text not yet written.
    const bool whole = writeWhole(fd, text) && ::fsync(fd) == 0;
    // close() may change errno, so the reason of a failed write is kept for the log.
    const int writeErrno = errno;
    ::close(fd);
    // The rename is tried only when the new text is whole. Both names are in one folder, so the
    // old file is replaced in a single step.
    if (!whole || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        logAt(LogLevel::warn, "preset tours: cannot write ", path_, ": ",
              std::strerror(whole ? errno : writeErrno));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The pointer leads into tours_ and holds until that vector is changed or replaced, so callers
// look the tour up again by token and do not keep it.
const PresetTours::Tour* PresetTours::find(const std::string& token) const {
    for (const Tour& tour : tours_) {
        if (tour.token == token) return &tour;
    }
    return nullptr;
}

PresetTours::Tour* PresetTours::findTour(const std::string& token) {
    return const_cast<Tour*>(std::as_const(*this).find(token));
}

// At most one run exists, so a tour that is not the one running or paused gets the default status.
TourStatus PresetTours::status(const std::string& token) const {
    if (!run_ || run_->token != token) return {};
    return {run_->state, run_->step};
}

TourOutcome PresetTours::create(const std::string& name, std::string& token) {
    if (tours_.size() >= MAX_TOURS) return TourOutcome::tooMany;
    if (!nameFits(name)) return TourOutcome::badPlan;
    // Takes the lowest free number: with tour1 and tour3 present the new one is tour2. The search
    // ends because the list is finite.
    for (size_t n = 1;; ++n) {
        token = "tour" + std::to_string(n);
        if (find(token) == nullptr) break;
    }
    // The change is made on a copy and saved before it replaces tours_, so a failed write leaves
    // memory and file in agreement. The new tour has no steps, and start() answers empty until
    // modify() gives it some.
    std::vector<Tour> tours = tours_;
    Tour tour;
    tour.token = token;
    tour.plan.name = name;
    tours.push_back(std::move(tour));
    if (!save(tours, defaults_)) return TourOutcome::saveFailed;
    tours_ = std::move(tours);
    return TourOutcome::done;
}

// Presets are checked against the camera's current snapshot. That holds for this moment alone,
// which is why goToStep() looks again before each recall. A plan without steps passes.
TourOutcome PresetTours::checkPlan(const TourPlan& plan) const {
    if (!nameFits(plan.name) || plan.steps.size() > MAX_STEPS) return TourOutcome::badPlan;
    if (plan.rounds && (*plan.rounds < 1 || *plan.rounds > MAX_ROUNDS)) return TourOutcome::badPlan;
    if (plan.duration &&
        (*plan.duration <= milliseconds::zero() || *plan.duration > MAX_DURATION)) {
        return TourOutcome::badPlan;
    }
    const CameraSnapshot& s = control_.snapshot();
    for (const TourStep& step : plan.steps) {
        if (step.dwell < milliseconds::zero() || step.dwell > MAX_DWELL)
            return TourOutcome::badPlan;
        // The comparison is negated as a whole so that a NaN, which fails both halves, is refused
        // too.
        if (step.speed && !(*step.speed >= 0 && *step.speed <= 1)) return TourOutcome::badPlan;
        if (step.preset == HOME_STEP) continue;
        // The range tests come first and guard the array index in the last one.
        if (step.preset < 0 || step.preset >= VZ_PRESET_COUNT ||
            !presetStored(s.presets[step.preset])) {
            return TourOutcome::badPlan;
        }
    }
    return TourOutcome::done;
}

TourOutcome PresetTours::modify(const std::string& token, const TourPlan& plan) {
    if (findTour(token) == nullptr) return TourOutcome::noTour;
    if (const TourOutcome checked = checkPlan(plan); checked != TourOutcome::done) return checked;
    std::vector<Tour> tours = tours_;
    for (Tour& tour : tours) {
        if (tour.token == token) tour.plan = plan;
    }
    // Saving comes before stopping, so a failed write leaves the tour running on its old plan. The
    // run must end before tours_ changes, since its step index may lie past the end of the new
    // plan.
    if (!save(tours, defaults_)) return TourOutcome::saveFailed;
    if (run_ && run_->token == token) stopRunning("its tour was changed");
    tours_ = std::move(tours);
    return TourOutcome::done;
}

TourOutcome PresetTours::remove(const std::string& token) {
    if (findTour(token) == nullptr) return TourOutcome::noTour;
    std::vector<Tour> tours;
    for (const Tour& tour : tours_) {
        if (tour.token != token) tours.push_back(tour);
    }
    // As in modify(), the run ends after the save and before the list changes: the run's methods
    // use what find() returns for its token without a null check.
    if (!save(tours, defaults_)) return TourOutcome::saveFailed;
    if (run_ && run_->token == token) stopRunning("its tour was removed");
    tours_ = std::move(tours);
    return TourOutcome::done;
}

// A running tour is not interrupted; its next step without a speed of its own picks up the new
// default.
TourOutcome PresetTours::setDefaults(const PtzDefaults& defaults) {
    if (!save(tours_, defaults)) return TourOutcome::saveFailed;
    defaults_ = defaults;
    return TourOutcome::done;
}

// refusal is written only once the tour is found and has steps; with noTour or empty it keeps what
// the caller had in it. A done outcome means the tour was begun; a failing step can still end it
// later.
TourOutcome PresetTours::start(const ControlClient& client, const std::string& token,
                               ControlOutcome& refusal) {
    const Tour* tour = find(token);
    if (tour == nullptr) return TourOutcome::noTour;
    if (tour->plan.steps.empty()) return TourOutcome::empty;
    refusal = control_.mayDrive(client);
    if (refusal != ControlOutcome::done) return TourOutcome::notPermitted;
    // Resuming sends the camera to the step it was paused at again, with its full stay. Rounds
    // done and endsAt are kept, so paused time counts: a 10 minute tour paused for 4 has at most 6
    // left for touring.
    if (run_ && run_->token == token && run_->state == TourState::paused) {
        run_->client = client;
        run_->state = TourState::touring;
        logAt(LogLevel::info, "preset tour ", token, " resumed");
        goToStep();
        return TourOutcome::done;
    }
    // This also covers the same tour while it is touring, which then starts over from its first
    // step.
    if (run_) stopRunning("another tour started");
    Run run;
    run.token = token;
    run.client = client;
    // Backward starts at the last step; the check for an empty plan above keeps size() - 1 from
    // wrapping round.
    run.step = tour->plan.direction == TourDirection::forward ? 0 : tour->plan.steps.size() - 1;
    if (tour->plan.duration) run.endsAt = std::chrono::steady_clock::now() + *tour->plan.duration;
    run_ = run;
    // Must follow stopRunning(), which lets the watch of the former run go.
    watcher_ = control_.watch();
    logAt(LogLevel::info, "preset tour ", token, " started");
    goToStep();
    return TourOutcome::done;
}

// Sends the camera nothing, so a move under way goes on to its end. The new generation makes a
// late answer or timer of the step do nothing. A tour that is not running is left as it is and
// counts as done.
TourOutcome PresetTours::pause(const std::string& token) {
    if (find(token) == nullptr) return TourOutcome::noTour;
    if (!run_ || run_->token != token) return TourOutcome::done;
    ++generation_;
    timer_.cancel();
    run_->state = TourState::paused;
    run_->arrived = false;
    logAt(LogLevel::info, "preset tour ", token, " paused");
    return TourOutcome::done;
}

TourOutcome PresetTours::stop(const std::string& token) {
    if (find(token) == nullptr) return TourOutcome::noTour;
    if (run_ && run_->token == token) stopRunning("asked to stop");
    return TourOutcome::done;
}

// Ends a touring or paused run without sending the camera a stop. run_ is empty afterwards, so a
// method that calls this in the middle of a step has to return at once.
void PresetTours::stopRunning(const char* why) {
    if (!run_) return;
    logAt(LogLevel::info, "preset tour ", run_->token, " ended: ", why);
    ++generation_;
    timer_.cancel();
    run_.reset();
    watcher_ = CameraAccess::Watcher();
}

// Needs a run whose tour is in tours_ and whose step is within its plan. The answer to the move
// starts the travel timer; a failed answer ends the run.
void PresetTours::goToStep() {
    const Tour* tour = find(run_->token);
    const TourStep step = tour->plan.steps[run_->step];
    run_->arrived = false;
    const unsigned generation = ++generation_;
    auto answered = [this, generation](ControlOutcome outcome) {
        // The tour may have been paused, stopped or moved to another step before the camera
        // answered; the number captured with the call shows that.
        if (generation != generation_ || !run_) return;
        if (outcome != ControlOutcome::done) {
            logAt(LogLevel::warn, "preset tour ", run_->token, ": step ", run_->step + 1, ": ",
                  controlOutcomeText(outcome));
            return stopRunning("the camera did not take a step");
        }
        // Taken at the answer and not at the call, so onSnapshot() can tell readings begun after
        // the camera took the move from older ones.
        run_->sentAt = std::chrono::steady_clock::now();
        control_.status();  // keeps the readings close while the tour travels
        timer_.expires_after(TRAVEL_LIMIT);
        timer_.async_wait([this, generation](const asio::error_code& ec) {
            // A head that comes to rest outside the tolerance, or whose readings fail, would hold
            // the tour for good; after TRAVEL_LIMIT the stay begins anyway.
            if (ec || generation != generation_ || !run_ || run_->arrived) return;
            logAt(LogLevel::debug, "preset tour ", run_->token, ": step ", run_->step + 1,
                  " not seen reached; going on");
            dwell();
        });
    };
    // A preset removed since the tour was made would send the camera to
    // the empty record's 0,0,0.
    if (step.preset != HOME_STEP && !presetStored(control_.snapshot().presets[step.preset])) {
        logAt(LogLevel::warn, "preset tour ", run_->token, ": preset ", step.preset + 1,
              " is no longer stored");
        return stopRunning("a preset of it was removed");
    }
    // Held just for the call below, so that a client's move made later still ends the tour.
    ownMove_ = true;
    if (step.preset == HOME_STEP) {
        control_.goHome(run_->client, answered);
    } else {
        // The step's own speed comes before the server's default, and neither may be set. goHome()
        // above is given no speed.
        control_.recallPreset(run_->client, step.preset, answered,
                              step.speed ? step.speed : defaults_.speed);
    }
    ownMove_ = false;
}

void PresetTours::onSnapshot(const CameraSnapshot& snapshot) {
    if (!run_) return;
    // Checked before the state, so a lost link ends a paused tour as well.
    if (!snapshot.hasCameraLink) return stopRunning("the camera link was lost");
    if (run_->state != TourState::touring || run_->arrived) return;
    // An unset sentAt means the move is not answered yet. A reading begun at or before sentAt may
    // still show the head at rest where it was before the move.
    if (run_->sentAt == std::chrono::steady_clock::time_point{} ||
        snapshot.readBegunAt <= run_->sentAt) {
        return;
    }
    control_.status();
    constexpr uint16_t MOVING = STATUS_PAN_MOVING | STATUS_TILT_MOVING | STATUS_ZOOM_MOVING;
    // No answer says nothing about the head, so it is treated like a moving one: wait for the next
    // reading.
    if (snapshot.statusWord == CAMERA_STATUS_NO_ANSWER || (snapshot.statusWord & MOVING) != 0) {
        return;
    }
    const TourStep& step = find(run_->token)->plan.steps[run_->step];
    // There is no preset record to compare for home, so being at rest is enough. For a preset all
    // three axes must agree: with pan stored as 100, a rest at 102 counts as there and one at 103
    // does not.
    if (step.preset != HOME_STEP) {
        const CameraPreset& p = snapshot.presets[step.preset];
        const CameraPosition& at = snapshot.position;
        if (std::abs(at.pan - p.pan) > ARRIVAL_UNITS ||
            std::abs(at.tilt - p.tilt) > ARRIVAL_UNITS ||
            std::abs(at.zoom - p.zoom) > ARRIVAL_UNITS) {
            return;
        }
    }
    dwell();
}

void PresetTours::dwell() {
    run_->arrived = true;
    // Cleared so that readings which come in before the next step's answer are not taken as its
    // arrival.
    run_->sentAt = {};
    const TourStep& step = find(run_->token)->plan.steps[run_->step];
    milliseconds wait = step.dwell;
    if (run_->endsAt) {
        const auto left = std::chrono::duration_cast<milliseconds>(
            *run_->endsAt - std::chrono::steady_clock::now());
        // The stay is cut to the time the tour has left: 30 s with 12 s to go waits 12 s, and with
        // the end already past the wait is 0.
        wait = std::clamp(left, milliseconds::zero(), wait);
    }
    const unsigned generation = generation_;
    // The one timer serves travel and stay, so setting it here also cancels the travel limit.
    timer_.expires_after(wait);
    timer_.async_wait([this, generation](const asio::error_code& ec) {
        if (ec || generation != generation_ || !run_) return;
        nextStep();
    });
}

void PresetTours::nextStep() {
    const TourPlan& plan = find(run_->token)->plan;
    // The end time is looked at between steps, so a journey under way is not broken off by it.
    if (run_->endsAt && std::chrono::steady_clock::now() >= *run_->endsAt) {
        return stopRunning("its time ran out");
    }
    const bool forward = plan.direction == TourDirection::forward;
    // With three steps forward runs 0, 1, 2 and backward 2, 1, 0; the round is counted on leaving
    // the last of them, so two rounds make six stays. Without rounds or a duration the tour
    // repeats until something ends it.
    const bool roundEnds = forward ? run_->step + 1 == plan.steps.size() : run_->step == 0;
    if (roundEnds) {
        ++run_->roundsDone;
        if (plan.rounds && run_->roundsDone >= *plan.rounds) {
            return stopRunning("its rounds are done");
        }
        run_->step = forward ? 0 : plan.steps.size() - 1;
    } else {
        run_->step = forward ? run_->step + 1 : run_->step - 1;
    }
    goToStep();
}

}  // namespace vzcamd
