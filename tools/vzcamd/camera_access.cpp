#include "vzcamd/camera_access.h"

#include <algorithm>
#include <asio/post.hpp>
#include <cstdlib>
#include <cstring>

#include "vzcamd/logging.h"
#include "vzcamd/metrics.h"

namespace vzcamd {

namespace {

// The settings profile separates a preset's fields with commas: a name
// holding one would be stored cut short, so such a preset is refused.
bool nameHoldsComma(const CameraPreset& preset) {
    return std::memchr(preset.name, ',', strnlen(preset.name, sizeof preset.name)) != nullptr;
}

// The settings section of a camera of its own: the one the library's local
// camera keeps in its file, so that a file moved between the two still reads.
constexpr const char* OWN_SETTINGS_SECTION = "VC-C1";

vz::service::LocalCamera localCameraFor(const CameraConfig& config) {
    if (!config.ownCamera) return vz::service::LocalCamera();
    return vz::service::LocalCamera(vz::service::CameraConfig{
        config.cameraName, config.videoSource, config.settingsFile, OWN_SETTINGS_SECTION});
}

}  // namespace

std::chrono::milliseconds maxReopenDelay(std::chrono::milliseconds reopenInterval) {
    return std::max(reopenInterval, std::min(reopenInterval * 8, std::chrono::milliseconds{30000}));
}

CameraAccess::CameraAccess(asio::io_context& loop, CameraConfig config)
    : loop_(loop),
      config_(std::move(config)),
      cameraWork_(cameraContext_.get_executor()),
      pollTimer_(cameraContext_),
      commandWork_(commandContext_.get_executor()),
      activeIntervalMs_(config_.pollInterval.count()),
      camera_(localCameraFor(config_)),
      logName_(config_.name.empty() ? config_.cameraName
                                    : config_.name + " (" + config_.cameraName + ")") {}

CameraAccess::~CameraAccess() {
    stop();
}

bool CameraAccess::start() {
    reopenDelay_ = config_.reopenInterval;
    openCamera();
    if (config_.requireCamera && !camera_.holdsCamera()) {
        camera_.release();
        logAt(LogLevel::error, "camera ", logName_,
              " is required (--require-camera) and cannot be opened: exiting");
        return false;
    }
    snapshot_ = readSnapshot();
    lastStatusWord_ = snapshot_.statusWord;
    running_ = true;
    threadsRunning_ = 2;
    cameraThread_ = std::thread([this] {
        cameraContext_.run();
        noteThreadEnded();
    });
    commandThread_ = std::thread([this] {
        commandContext_.run();
        noteThreadEnded();
    });
    asio::post(cameraContext_, [this] { pollTick(); });
    return true;
}

void CameraAccess::noteThreadEnded() {
    std::lock_guard lock(threadsMutex_);
    --threadsRunning_;
    threadsEnded_.notify_all();
}

// Work queued and not begun is dropped (a stop excepted); the calls on the
// wire are waited for, but a slow or silent head may keep the link for
// seconds more (a VISCA reading at 400 ms an answer takes 1.6 s), so the
// wait is bounded: a stop must end the server well inside a service
// manager's patience. Past the bound the threads are left to the exit.
bool CameraAccess::stop() {
    if (!running_) return !abandoned_;
    running_ = false;
    const auto until = std::chrono::steady_clock::now() + STOP_BOUND;
    asio::post(cameraContext_, [this] {
        pollTimer_.cancel();
        camera_.release();
        logAt(LogLevel::info, "camera closed");
    });
    commandWork_.reset();
    cameraWork_.reset();
    std::unique_lock lock(threadsMutex_);
    if (!threadsEnded_.wait_until(lock, until, [this] { return threadsRunning_ == 0; })) {
        logAt(LogLevel::warn, "the camera is still busy with a call after ", STOP_BOUND.count(),
              " ms: stopping without waiting for it");
        abandoned_ = true;
        commandThread_.detach();
        cameraThread_.detach();
        return false;
    }
    lock.unlock();
    commandThread_.join();
    cameraThread_.join();
    return true;
}

void CameraAccess::reopen() {
    asio::post(cameraContext_, [this] {
        if (!running_) return;
        camera_.release();
        logAt(LogLevel::info, "camera ", logName_, " closed to be opened again");
        linkLost_ = false;
        openFailed_ = false;
        videoFailed_ = false;
        reopenDelay_ = config_.reopenInterval;
        openCamera();
        if (camera_.holdsCamera()) {
            countUp(metrics().cameraReopens);
            logAt(LogLevel::info, "camera ", logName_,
                  " reopened, its stored settings applied again");
        }
        publish(readSnapshot());
    });
}

void CameraAccess::openCamera() {
    lastOpenAttempt_ = std::chrono::steady_clock::now();
    int16_t result = camera_.open(config_.cameraName.c_str());
    // Read at once: the next call into the library on this thread clears it.
    const std::string detail = VzLastErrorDetail();
    if (result == VZERR_OK) {
        if (linkLost_) countUp(metrics().cameraReopens);
        logAt(LogLevel::info, "camera ", logName_, linkLost_ ? " open again" : " open");
        if (const vz::service::LocalCameraReading r = camera_.readSettings(); !r.hasVideo) {
            logAt(LogLevel::warn, "camera ", logName_, " has no capture device (", r.noVideoReason,
                  "): serving control without video");
        }
        linkLost_ = false;
        reopenDelay_ = config_.reopenInterval;
        return;
    }
    // Each failure waits longer before the next attempt, up to a bound.
    reopenDelay_ = std::min(reopenDelay_ * 2, maxReopenDelay(config_.reopenInterval));
    // The first failure is an error; the retries that follow are not news.
    logAt(openFailed_ ? LogLevel::debug : LogLevel::error, "camera ", LogField{"camera", logName_},
          " cannot be opened: ",
          LogField{"reason", detail.empty() ? std::string(VzErrorText(result)) : detail}, " (",
          ResultCode{result}, ")",
          config_.requireCamera && !running_ ? "" : "; serving without a camera link");
    openFailed_ = true;
    if (config_.requireCamera && !running_) return;
    if (camera_.isOpen()) return;  // still serving frames without the link
    if (result == VZERR_VIDEOOPEN) return;
    // Frames need only the capture device.
    result = camera_.openVideoOnly();
    if (result != VZERR_OK) {
        const std::string videoDetail = VzLastErrorDetail();
        logAt(videoFailed_ ? LogLevel::debug : LogLevel::error, "capture device cannot be opened: ",
              videoDetail.empty() ? VzErrorText(result) : videoDetail.c_str(), " (",
              ResultCode{result}, ")");
        videoFailed_ = true;
    }
}

CameraSnapshot CameraAccess::readSnapshot() {
    const auto begun = std::chrono::steady_clock::now();
    vz::service::LocalCameraReading reading = camera_.read();
    if (reading.holdsCamera) countUp(metrics().cameraExchanges);
    if (reading.holdsCamera && reading.linkBroken) {
        dropBrokenLink();
        reading = camera_.read();
    }
    CameraSnapshot s;
    s.readAt = std::chrono::steady_clock::now();
    s.readBegunAt = begun;
    s.readWhileWatched = watched();
    s.hasCameraLink = reading.holdsCamera;
    s.hasVideo = reading.hasVideo;
    if (!reading.open) {
        s.noVideoReason = "the capture device cannot be opened";
    } else if (!reading.hasVideo) {
        s.noVideoReason =
            reading.noVideoReason.empty() ? "no capture device" : reading.noVideoReason;
    }
    {
        std::lock_guard lock(noVideoMutex_);
        noVideoReason_ = s.noVideoReason;
    }
    s.statusWord = reading.statusWord;
    s.position = reading.position;
    s.options = reading.options;
    std::memcpy(s.presets, reading.presets, sizeof s.presets);
    s.linkLost = linkLost_;
    if (linkLost_) {
        // Until the link is back the server holds none, as at a start
        // without one, and clients are told so; the position is the last
        // one read.
        s.hasCameraLink = false;
        s.statusWord = 0;
        s.position = lastPosition_;
    } else if (s.hasCameraLink) {
        lastPosition_ = s.position;
    }
    return s;
}

void CameraAccess::dropBrokenLink() {
    countUp(metrics().cameraLinkErrors);
    logAt(LogLevel::warn, "camera ", logName_,
          " link broke (its device went away); closing it and opening it again");
    // Frames go on from the capture device while the link is away.
    if (camera_.openVideoOnly() != VZERR_OK) camera_.release();
    linkLost_ = true;
    openFailed_ = false;  // the first failure to reopen is news again
    reopenDelay_ = config_.reopenInterval;
    lastOpenAttempt_ = std::chrono::steady_clock::now();
}

std::string CameraAccess::noVideoReason() const {
    std::lock_guard lock(noVideoMutex_);
    return noVideoReason_;
}

void CameraAccess::publish(const CameraSnapshot& snapshot) {
    asio::post(loop_, [this, snapshot] {
        snapshot_ = snapshot;
        for (const SnapshotListener& listener : snapshotListeners_) listener(snapshot_);
    });
}

bool CameraAccess::statusAskedLately(std::chrono::steady_clock::time_point now) const {
    const std::chrono::steady_clock::time_point asked{
        std::chrono::steady_clock::duration(lastAsked_.load())};
    return now - asked < ACTIVE_WINDOW;
}

void CameraAccess::pollTick() {
    if (!running_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!camera_.holdsCamera() && now - lastOpenAttempt_ >= reopenDelay_) {
        openCamera();
    }
    const auto interval = statusAskedLately(now)
                              ? std::chrono::milliseconds(activeIntervalMs_.load())
                              : config_.idlePollInterval;
    if (watched() && now - lastPoll_ >= interval) pollReading(now);
    pollTimer_.expires_after(nextTickAfter(std::chrono::steady_clock::now()));
    pollTimer_.async_wait([this](const asio::error_code& ec) {
        if (!ec) pollTick();
    });
}

// The reading's length is the link's time for it (and whatever else held
// the camera meanwhile): the next one waits more than three times as long.
void CameraAccess::pollReading(std::chrono::steady_clock::time_point now) {
    lastPoll_ = now;
    CameraSnapshot s = readSnapshot();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - now);
    // A tenth more than four readings' length keeps the link under a
    // quarter busy when the reading's own length is all link time.
    const int64_t spacedMs = (took.count() * 44 / 10 + 999) / 1000;
    activeIntervalMs_ = std::max<int64_t>(config_.pollInterval.count(), spacedMs);
    if (s.hasCameraLink) {
        const bool silentNow = s.statusWord == CAMERA_STATUS_NO_ANSWER;
        const bool silentBefore = lastStatusWord_ == CAMERA_STATUS_NO_ANSWER;
        if (silentNow && !silentBefore) logAt(LogLevel::warn, "camera does not answer");
        if (!silentNow && silentBefore) logAt(LogLevel::info, "camera answers again");
        lastStatusWord_ = s.statusWord;
    }
    publish(s);
}

// The thread sleeps until the next reading is due (only while watched) or
// the next attempt to open the link, whichever comes first; with neither it
// sleeps until the first watcher or a status asked wakes it. So a server at rest
// does not wake for the camera, and a lost link is tried at its back-off.
std::chrono::steady_clock::duration CameraAccess::nextTickAfter(
    std::chrono::steady_clock::time_point now) const {
    constexpr auto NOTHING_DUE = std::chrono::hours(1);
    auto due = now + NOTHING_DUE;
    if (watched()) {
        const auto interval = statusAskedLately(now)
                                  ? std::chrono::milliseconds(activeIntervalMs_.load())
                                  : config_.idlePollInterval;
        due = lastPoll_ + interval;
        // The quiet stretch begins when the window of the last ask ends.
        if (statusAskedLately(now)) {
            const std::chrono::steady_clock::time_point asked{
                std::chrono::steady_clock::duration(lastAsked_.load())};
            due = std::min(due, std::max(now, asked + ACTIVE_WINDOW));
        }
    }
    if (!camera_.holdsCamera()) due = std::min(due, lastOpenAttempt_ + reopenDelay_);
    return std::max<std::chrono::steady_clock::duration>(due - now, config_.pollInterval);
}

void CameraAccess::noteStatusAsked() {
    const auto now = std::chrono::steady_clock::now();
    const bool wasQuiet = now - lastAskedSeen_ >= ACTIVE_WINDOW;
    lastAskedSeen_ = now;
    lastAsked_ = now.time_since_epoch().count();
    // A poll in its quiet cadence is woken to take up the quick one.
    if (wasQuiet && running_) asio::post(cameraContext_, [this] { pollTick(); });
}

CameraAccess::Watcher CameraAccess::watch() {
    const bool first = watchers_->fetch_add(1) == 0;
    if (first && running_) {
        // The sleeping tick is rearmed for the watched interval, reading the
        // camera now.
        asio::post(cameraContext_, [this] { pollTick(); });
    }
    return Watcher(watchers_);
}

CameraAccess::Watcher& CameraAccess::Watcher::operator=(Watcher&& other) noexcept {
    if (this != &other) {
        release();
        count_ = std::move(other.count_);
    }
    return *this;
}

// The last one gone needs no wake: each tick looks at the count.
void CameraAccess::Watcher::release() {
    if (count_) count_->fetch_sub(1);
    count_.reset();
}

void CameraAccess::finish(Done done, int16_t result) {
    asio::post(loop_, [done = std::move(done), result] { done(result); });
}

void CameraAccess::finish(Then done) {
    asio::post(loop_, std::move(done));
}

bool CameraAccess::dropped(const ClientAlive& client, const char* what) {
    if (running_ && (!client || client->load())) return false;
    logAt(LogLevel::debug, "camera ", what,
          " dropped: ", running_ ? "its client has gone" : "the server is stopping");
    return true;
}

void CameraAccess::noteResult(const char* what, int16_t result) {
    if (result != VZERR_OK)
        logAt(LogLevel::warn, "camera ", what, " failed (", ResultCode{result}, ")");
}

// The library takes settings it cannot write to the profile and says so only
// through its save result, kept per thread: this is the camera thread.
bool CameraAccess::wasStored(const char* what, int16_t result) {
    if (result != VZERR_OK) {
        logAt(LogLevel::error, what, " not stored (", ResultCode{result},
              "); the stored value stays and is what clients read");
        return false;
    }
    if (VzLastSettingsSave() == 0) return true;
    logAt(LogLevel::error, what,
          " not saved: the settings profile cannot be written; the stored value stays and is "
          "what clients read");
    return false;
}

namespace {

// The control codes that end a motion: never refused for a full queue, and
// each takes the motion it ends out of the queue before it.
bool endsPanTilt(int code) {
    return code == VZCTRL_STOP || code == VZCTRL_POWEROFF;
}

bool endsZoom(int code) {
    return code == VZCTRL_STOP || code == VZCTRL_ZOOMSTOP || code == VZCTRL_POWEROFF;
}

bool drivesPanTilt(int code) {
    return code == VZCTRL_RESET || code == VZCTRL_HOME || code == VZCTRL_PANRIGHT ||
           code == VZCTRL_PANLEFT || code == VZCTRL_TILTUP || code == VZCTRL_TILTDOWN;
}

bool drivesZoom(int code) {
    return code == VZCTRL_ZOOMWIDE || code == VZCTRL_ZOOMTELE;
}

}  // namespace

bool CameraAccess::QueuedCommand::isStop() const {
    return kind == Kind::control && endsZoom(code);
}

bool CameraAccess::QueuedCommand::moves() const {
    return kind == Kind::move || kind == Kind::preset ||
           (kind == Kind::control && (drivesPanTilt(code) || drivesZoom(code) || isStop()));
}

// Whether a stop of this code makes the queued command moot: its motion
// would be ended by the stop as soon as it began.
bool CameraAccess::QueuedCommand::endedBy(int stopCode) const {
    switch (kind) {
        case Kind::move:
        case Kind::preset:
            return endsPanTilt(stopCode);
        case Kind::control:
            return (endsPanTilt(stopCode) && drivesPanTilt(code)) ||
                   (endsZoom(stopCode) && drivesZoom(code));
        case Kind::speeds:
            return false;
    }
    return false;
}

// Commands wait in one queue of their own rather than in the command
// thread's, so that a slow head's backlog stays bounded and can be looked
// into: a full queue refuses at once; a move replaces the move queued last
// (the head would only pass through the older target); a stop takes out
// the motion queued before it, which it would end anyway, and goes ahead of
// the commands that move nothing (focus, speeds), so that it goes out after
// at most the command on the wire. Nothing that moves ever passes a stop,
// and a stop is never refused nor replaced, so it stays final; a stop that
// finds the same one waiting joins it, so that stops cannot grow the queue
// without end either.
void CameraAccess::queueCommand(QueuedCommand command) {
    std::vector<Done> endedByStop;
    std::vector<Done> refused;
    bool queued = false;  // a new turn of the command thread is owed
    {
        std::lock_guard lock(commandMutex_);
        if (command.isStop()) {
            for (auto it = commands_.begin(); it != commands_.end();) {
                if (!it->endedBy(command.code)) {
                    ++it;
                    continue;
                }
                logAt(LogLevel::debug, "camera ", it->what, " taken out of the queue by a stop");
                for (Done& done : it->done) endedByStop.push_back(std::move(done));
                it = commands_.erase(it);
            }
            auto after = commands_.end();
            while (after != commands_.begin() && !std::prev(after)->moves()) --after;
            // The same stop waiting with nothing that moves behind it
            // answers for this one too: a flood of stops stays one.
            if (after != commands_.begin() && std::prev(after)->isStop() &&
                std::prev(after)->code == command.code) {
                for (Done& done : command.done) std::prev(after)->done.push_back(std::move(done));
            } else {
                commands_.insert(after, std::move(command));
                queued = true;
            }
        } else if (command.kind == QueuedCommand::Kind::move && !commands_.empty() &&
                   commands_.back().kind == QueuedCommand::Kind::move) {
            QueuedCommand& older = commands_.back();
            older.position = command.position;
            older.client = command.client;
            for (Done& done : command.done) older.done.push_back(std::move(done));
        } else if (commands_.size() >= COMMAND_QUEUE_LIMIT) {
            logAt(LogLevel::warn, "camera ", command.what, " refused: ", COMMAND_QUEUE_LIMIT,
                  " commands wait for the camera already");
            refused = std::move(command.done);
        } else {
            commands_.push_back(std::move(command));
            queued = true;
        }
    }
    for (Done& done : endedByStop) finish(std::move(done), VZERR_OK);
    for (Done& done : refused) finish(std::move(done), COMMAND_QUEUE_FULL);
    if (queued) asio::post(commandContext_, [this] { runQueuedCommand(); });
}

void CameraAccess::runQueuedCommand() {
    QueuedCommand command;
    {
        std::lock_guard lock(commandMutex_);
        // A command taken out by a stop leaves its turn behind.
        if (commands_.empty()) return;
        command = std::move(commands_.front());
        commands_.pop_front();
    }
    // While the server stops, a stop still goes out: the head may be moving.
    const bool goesOut = (command.isStop() && !running_) || !dropped(command.client, command.what);
    const int16_t result = goesOut ? carryOut(command) : VZERR_NOCAMERA;
    if (goesOut) noteResult(command.what, result);
    if (goesOut && command.kind == QueuedCommand::Kind::control) noteCommandDone();
    for (Done& done : command.done) finish(std::move(done), result);
}

int16_t CameraAccess::carryOut(const QueuedCommand& command) {
    if (camera_.holdsCamera()) countUp(metrics().cameraExchanges);
    if (command.moves() || command.kind == QueuedCommand::Kind::preset) countUp(metrics().moves);
    switch (command.kind) {
        case QueuedCommand::Kind::control:
            return camera_.control(command.code);
        // The front ends' moves go out at once, not on the motion timer's
        // first tick a period later: a click on the picture or a preset is
        // seen to start.
        case QueuedCommand::Kind::move:
            return camera_.setPositionNow(command.position);
        case QueuedCommand::Kind::preset:
            return camera_.movePresetNow(command.code);
        case QueuedCommand::Kind::speeds:
            return camera_.sendSpeeds(command.panSpeed, command.tiltSpeed);
    }
    return VZERR_NOCAMERA;
}

void CameraAccess::control(const ClientAlive& client, int controlCode, Done done) {
    QueuedCommand command = QueuedCommand::of(QueuedCommand::Kind::control, "control", client);
    command.code = static_cast<int16_t>(controlCode);
    command.done.push_back(std::move(done));
    queueCommand(std::move(command));
}

// A control code runs beside the readings, so the reading published last
// may have begun before it ended: the next status waits for a reading begun
// after it (snapshotStale), so that a client told the stop is done reads
// where the camera stopped.
void CameraAccess::noteCommandDone() {
    lastCommandDone_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

void CameraAccess::setPosition(const ClientAlive& client, CameraPosition position, Done done) {
    QueuedCommand command = QueuedCommand::of(QueuedCommand::Kind::move, "move", client);
    command.position = position;
    command.done.push_back(std::move(done));
    queueCommand(std::move(command));
}

void CameraAccess::movePreset(const ClientAlive& client, int16_t presetIndex, Done done) {
    for (const PresetListener& listener : presetListeners_) listener(presetIndex);
    QueuedCommand command = QueuedCommand::of(QueuedCommand::Kind::preset, "preset move", client);
    command.code = presetIndex;
    command.done.push_back(std::move(done));
    queueCommand(std::move(command));
}

void CameraAccess::sendSpeeds(const ClientAlive& client, int16_t panSpeed, int16_t tiltSpeed,
                              Done done) {
    QueuedCommand command = QueuedCommand::of(QueuedCommand::Kind::speeds, "speeds", client);
    command.panSpeed = panSpeed;
    command.tiltSpeed = tiltSpeed;
    command.done.push_back(std::move(done));
    queueCommand(std::move(command));
}

void CameraAccess::applySettings(const ClientAlive& client, const CameraOptions& options,
                                 const CameraPreset (&presets)[VZ_PRESET_COUNT], Done done) {
    struct Settings {
        CameraOptions options;
        CameraPreset presets[VZ_PRESET_COUNT];
    } settings;
    settings.options = options;
    std::memcpy(settings.presets, presets, sizeof settings.presets);
    ++settingsPending_;
    done = [this, done = std::move(done)](int16_t result) {
        --settingsPending_;
        done(result);
    };
    asio::post(cameraContext_, [this, client, settings, done = std::move(done)]() mutable {
        if (dropped(client, "settings write")) return finish(std::move(done), VZERR_NOCAMERA);
        if (!camera_.holdsCamera()) {
            noteResult("settings", VZERR_NOCAMERA);
            finish(std::move(done), VZERR_NOCAMERA);
            return;
        }
        const vz::service::LocalCameraReading stored = camera_.readSettings();
        bool optionsFailed = false;
        bool presetFailed[VZ_PRESET_COUNT]{};
        // The first part that failed answers for the write.
        int16_t result = VZERR_OK;
        auto note = [&result](int16_t partResult) {
            if (result == VZERR_OK) result = partResult;
            return partResult;
        };
        if (std::memcmp(&stored.options, &settings.options, sizeof stored.options) != 0) {
            optionsFailed = !wasStored("options", note(camera_.setOptions(settings.options)));
        }
        for (int16_t i = 0; i < VZ_PRESET_COUNT; ++i) {
            if (std::memcmp(&stored.presets[i], &settings.presets[i], sizeof(CameraPreset)) == 0) {
                continue;
            }
            if (nameHoldsComma(settings.presets[i])) {
                logAt(LogLevel::warn, "preset ", i + 1,
                      " refused: its name holds a comma, which the settings profile cannot "
                      "store; the stored preset stays");
                continue;
            }
            presetFailed[i] = !wasStored("preset", note(camera_.setPreset(settings.presets[i], i)));
        }
        // A write the library could not store must not read back as stored:
        // the status would then promise a value that the next start no
        // longer has. What was stored before is put back.
        if (optionsFailed) camera_.setOptions(stored.options);
        for (int16_t i = 0; i < VZ_PRESET_COUNT; ++i) {
            if (presetFailed[i]) camera_.setPreset(stored.presets[i], i);
        }
        // The client that wrote reads back what is stored now; a server
        // that is stopping reads nothing more from a slow camera.
        if (running_) publish(readSnapshot());
        finish(std::move(done), result);
    });
}

void CameraAccess::afterQueued(Then done) {
    asio::post(cameraContext_,
               [this, done = std::move(done)]() mutable { finish(std::move(done)); });
}

void CameraAccess::refreshThen(const ClientAlive& client, Then done) {
    asio::post(cameraContext_, [this, client, done = std::move(done)]() mutable {
        if (!dropped(client, "camera reading")) publish(readSnapshot());
        finish(std::move(done));
    });
}

void CameraAccess::refreshWithinBound(Then done) {
    struct Waiting {
        explicit Waiting(asio::io_context& loop) : timer(loop) {}
        asio::steady_timer timer;
        Then done;
        void answer() {
            if (!done) return;
            timer.cancel();
            Then once = std::move(done);
            done = nullptr;
            once();
        }
    };
    auto waiting = std::make_shared<Waiting>(loop_);
    waiting->done = std::move(done);
    waiting->timer.expires_after(statusWaitBound());
    waiting->timer.async_wait([waiting](const asio::error_code& ec) {
        if (!ec) waiting->answer();
    });
    refreshThen(nullptr, [waiting] { waiting->answer(); });
}

bool CameraAccess::snapshotStale() const {
    // A reading older than the quiet cadence (or than two intervals of a
    // slow link) is from before the clients came or asked: worth waiting
    // for. Younger, an old reading means the camera thread is busy (a slow
    // capture device, a silent camera), and waiting would stall every status.
    const auto bound =
        std::max(config_.idlePollInterval, std::chrono::milliseconds(activeIntervalMs_.load() * 2));
    const std::chrono::steady_clock::time_point commandDone{
        std::chrono::steady_clock::duration(lastCommandDone_.load())};
    if (snapshot_.readBegunAt < commandDone) return true;
    return std::chrono::steady_clock::now() - snapshot_.readAt > bound;
}

namespace {

bool sameFormat(const CaptureFormat& a, const CaptureFormat& b) {
    return a.sizeIndex == b.sizeIndex && a.depthIndex == b.depthIndex &&
           a.serverParam1 == b.serverParam1 && a.serverParam2 == b.serverParam2;
}

}  // namespace

void CameraAccess::capture(const ClientAlive& client, CaptureFormat format, FrameDone done) {
    if (joinOpenBatch(client, format, done)) return;
    auto batch = std::make_shared<CaptureBatch>();
    batch->format = format;
    batch->clients.push_back(client);
    batch->waiting.push_back(std::move(done));
    openBatches_.push_back(batch);
    asio::post(cameraContext_, [this, batch] {
        CameraFrame frame = captureFor(*batch);
        asio::post(loop_, [this, batch, frame = std::move(frame)] { answerBatch(batch, frame); });
    });
}

bool CameraAccess::joinOpenBatch(const ClientAlive& client, const CaptureFormat& format,
                                 FrameDone& done) {
    for (auto it = openBatches_.begin(); it != openBatches_.end(); ++it) {
        CaptureBatch& batch = **it;
        if (!sameFormat(batch.format, format)) continue;
        std::lock_guard lock(batch.mutex);
        if (batch.begun) {
            // Too late for this one: a frame captured before the request
            // came would be older than the client asked for.
            openBatches_.erase(it);
            return false;
        }
        batch.clients.push_back(client);
        batch.waiting.push_back(std::move(done));
        return true;
    }
    return false;
}

CameraFrame CameraAccess::captureFor(CaptureBatch& batch) {
    // One client still there keeps the capture; else it is dropped.
    ClientAlive representative;
    {
        std::lock_guard lock(batch.mutex);
        batch.begun = true;
        representative = batch.clients.front();
        for (const ClientAlive& client : batch.clients) {
            if (!client || client->load()) {
                representative = client;
                break;
            }
        }
    }
    CameraFrame frame;
    frame.format = batch.format;
    const CaptureFormat& format = batch.format;
    const int32_t frameBytes = vz::service::LocalCamera::frameBytes(format);
    if (dropped(representative, "capture")) {
        // Answered with no frame; the answer goes nowhere.
        frame.failure = VZERR_NOCAMERA;
    } else if (frameBytes < 0) {
        logAt(LogLevel::warn, "capture format ", format.sizeIndex, "/", format.depthIndex,
              " is invalid");
        frame.failure = VZERR_BADFORMAT;
    } else if (!camera_.isOpen()) {
        logAt(LogLevel::warn, "capture failed: no capture device");
        frame.failure = VZERR_VIDEOOPEN;
    } else {
        std::shared_ptr<FrameBuffer> pixels = framePool_.take(static_cast<size_t>(frameBytes));
        const int16_t result = camera_.capture(format, pixels->data());
        frame.capturedAt = std::chrono::steady_clock::now();
        if (result == VZERR_OK) {
            countUp(metrics().framesCaptured);
            frame.pixels = std::move(pixels);
            frame.width = VZ_FRAME_WIDTH(format.sizeIndex);
            frame.height = VZ_FRAME_HEIGHT(format.sizeIndex);
            frame.bitsPerPixel = VZ_FRAME_BITS(format.depthIndex);
        } else {
            // Without a capture device every capture fails alike; the open
            // said so once.
            logAt(result == VZERR_VIDEOOPEN ? LogLevel::debug : LogLevel::warn, "capture failed (",
                  ResultCode{result}, ")");
            frame.failure = result;
        }
    }
    return frame;
}

void CameraAccess::answerBatch(const std::shared_ptr<CaptureBatch>& batch,
                               const CameraFrame& frame) {
    std::erase(openBatches_, batch);
    ++capturesAnswered_;
    // No lock: the batch was closed to new clients when its capture began.
    logAt(LogLevel::debug, "capture ", batch->format.sizeIndex, "/", batch->format.depthIndex, " #",
          capturesAnswered_, " answers ", batch->waiting.size(),
          batch->waiting.size() == 1 ? " client" : " clients");
    for (FrameDone& done : batch->waiting) done(frame);
}

}  // namespace vzcamd
