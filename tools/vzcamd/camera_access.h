// The one camera the server serves, reached through the library's local
// back end on a private slot. Library calls run on the camera thread (opens,
// readings, settings, captures) and on the command thread (control codes and
// moves), so a slow camera call or a capture never stalls the event loop and
// a stop never waits behind a reading or a capture; results and fresh
// snapshots are posted back to the loop.
//
// The camera is read only while someone watches (a Watcher is held): at the poll interval
// while a client has asked for a status in the last ACTIVE_WINDOW, but never
// so often that the readings take more than a quarter of the time (each
// wait after a reading is at least three times the reading's own length, so
// a slow link keeps at least 75 % of its time free); once a second while
// watched and nobody asks. With no watcher, nothing is read; only a link
// that is lost is tried again, at its back-off.
#pragma once

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "local/service/camera_service.h"
#include "vzcamd/camera_frame.h"
#include "vzcamd/camera_snapshot.h"
#include "vzcamd/frame_buffers.h"

namespace vzcamd {

struct CameraConfig {
    std::string cameraName;  // a COM name, or "sim"
    // The shortest time between readings while a client asks for status.
    std::chrono::milliseconds pollInterval{50};
    // While clients are connected and none asks, the camera is read this
    // seldom; a status that finds the last reading older than this (or than
    // two intervals of a slow link) waits for a fresh one.
    std::chrono::milliseconds idlePollInterval{1000};
    // The first wait before opening the camera link again; each failure
    // doubles it, up to maxReopenDelay.
    std::chrono::milliseconds reopenInterval{5000};
    // A camera link that cannot be opened at start ends the server instead
    // of being tried again, so that a service manager sees the failure.
    bool requireCamera = false;
    // A camera of its own (a server's second and later ones) rather than
    // the library's local camera: its capture source and settings file, as
    // vz::service::CameraConfig reads them.
    bool ownCamera = false;
    std::string name;  // a further camera's, for its log lines; empty: the first's
    std::string videoSource;
    std::string settingsFile;
};

// Eight times the interval, but never over 30 s unless the interval is.
std::chrono::milliseconds maxReopenDelay(std::chrono::milliseconds reopenInterval);

class CameraAccess {
  public:
    // Runs on the event loop once the camera has done what was asked, with
    // the library's result: VZERR_OK, or the VZERR_ code of the call that
    // failed (VZERR_NOCAMERA without a camera link, or when the work was
    // dropped and the camera not driven).
    using Done = std::function<void(int16_t result)>;
    // Runs on the event loop once the camera thread has got that far.
    using Then = std::function<void()>;
    // The capture, or its failure. Every client that asked for the format
    // before the capture began gets the same frame, sharing its pixels.
    using FrameDone = std::function<void(const CameraFrame& frame)>;
    // Whether the client that asked is still connected. Work of a client
    // that has gone is dropped before it starts, so that it neither drives
    // the camera for nobody nor holds up the work of others or a shutdown;
    // work already on the wire is finished.
    using ClientAlive = std::shared_ptr<const std::atomic<bool>>;

    CameraAccess(asio::io_context& loop, CameraConfig config);
    ~CameraAccess();
    CameraAccess(const CameraAccess&) = delete;
    CameraAccess& operator=(const CameraAccess&) = delete;

    // Opens the camera, reads the first snapshot and starts the camera thread.
    // False, with the camera released and nothing started, when the link is
    // required and could not be opened.
    bool start();
    // Stops polling, releases the camera and joins the camera thread and
    // the command thread, waiting at most STOP_BOUND for the calls on the
    // wire. False when they were still running then: the process must end
    // without running the library's teardown (std::_Exit), which would wait
    // for them.
    bool stop();
    static constexpr std::chrono::milliseconds STOP_BOUND{1500};
    // Closes the camera link and the capture device and opens them again
    // with the stored settings applied anew, after the work queued before
    // (SIGHUP: a camera swapped on its port, a profile edited by hand).
    void reopen();

    // The latest snapshot; event loop only.
    const CameraSnapshot& snapshot() const { return snapshot_; }
    // Told on the event loop of each new snapshot once it is in place, and
    // of each preset move when it is asked, for the events that report the
    // link, the moves and the presets reached.
    using SnapshotListener = std::function<void(const CameraSnapshot&)>;
    using PresetListener = std::function<void(int16_t presetIndex)>;
    void onSnapshot(SnapshotListener listener) {
        snapshotListeners_.push_back(std::move(listener));
    }
    void onPresetMove(PresetListener listener) { presetListeners_.push_back(std::move(listener)); }

    void control(const ClientAlive& client, int controlCode, Done done);
    void setPosition(const ClientAlive& client, CameraPosition position, Done done);
    void movePreset(const ClientAlive& client, int16_t presetIndex, Done done);
    // Pan and tilt speeds for the moves that follow; the stored options stay.
    void sendSpeeds(const ClientAlive& client, int16_t panSpeed, int16_t tiltSpeed, Done done);
    // Stores the options if they differ from the stored ones and each preset
    // that differs from its stored record; a snapshot with the stored values
    // reaches the loop before done runs. A part the library fails to store
    // keeps its former value, in the library and in that snapshot.
    void applySettings(const ClientAlive& client, const CameraOptions& options,
                       const CameraPreset (&presets)[VZ_PRESET_COUNT], Done done);
    void capture(const ClientAlive& client, CaptureFormat format, FrameDone done);

    // Settings writes received and not yet stored; event loop only.
    bool settingsPending() const { return settingsPending_ > 0; }
    // Runs done once everything asked of the camera before it has finished.
    void afterQueued(Then done);
    // Reads the camera afresh; done runs once the new snapshot is in place.
    void refreshThen(const ClientAlive& client, Then done);
    // Whether the snapshot is worth waiting for a fresh one: older than the
    // idle poll interval (or two of a slow link's), or begun before the last
    // control code ended.
    bool snapshotStale() const;
    // Held by a front end while it has clients: the camera is read while at
    // least one is held, and the first one taken reads it at once. Taken
    // on any thread; one that outlives the camera access counts for nobody.
    class Watcher {
      public:
        Watcher() = default;
        Watcher(Watcher&& other) noexcept : count_(std::move(other.count_)) {}
        Watcher& operator=(Watcher&& other) noexcept;
        Watcher(const Watcher&) = delete;
        Watcher& operator=(const Watcher&) = delete;
        ~Watcher() { release(); }
        // Counts for nobody from now on.
        void release();
        bool held() const { return count_ != nullptr; }

      private:
        friend class CameraAccess;
        explicit Watcher(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
        std::shared_ptr<std::atomic<int>> count_;
    };
    [[nodiscard]] Watcher watch();
    int watcherCount() const { return watchers_->load(); }
    // How long a status waits at most for a fresh reading or for commands
    // before it answers with the latest reading: the poll interval, at least
    // STATUS_WAIT_LEAST.
    std::chrono::milliseconds statusWaitBound() const {
        return std::max(config_.pollInterval, STATUS_WAIT_LEAST);
    }
    static constexpr std::chrono::milliseconds STATUS_WAIT_LEAST{250};
    // Reads the camera afresh; done runs once the new snapshot is in place,
    // or after statusWaitBound with the latest, whichever comes first.
    void refreshWithinBound(Then done);
    // A client asked for the camera's status (event loop): readings follow
    // the poll interval for ACTIVE_WINDOW from now.
    void noteStatusAsked();
    static constexpr std::chrono::seconds ACTIVE_WINDOW{2};
    // The time between readings now (ms), as the link's speed allows.
    int64_t currentPollIntervalMs() const { return activeIntervalMs_.load(); }

    // Why the camera gives no pictures (no capture device, or none opened),
    // empty when it does or before the first open; any thread, so that the
    // RTSP server's own threads may ask it.
    std::string noVideoReason() const;

    // Commands (control codes, moves, preset moves, speeds) waiting for the
    // command thread at most; further ones are answered COMMAND_QUEUE_FULL
    // at once, stops excepted.
    static constexpr size_t COMMAND_QUEUE_LIMIT = 16;
    static constexpr int16_t COMMAND_QUEUE_FULL = VZERR_CAMERASTATE;

  private:
    mutable std::mutex noVideoMutex_;
    std::string noVideoReason_;  // guarded by noVideoMutex_
    // One command waiting for the command thread, and every request it
    // answers (a move answers those it replaced).
    struct QueuedCommand {
        enum class Kind { control, move, preset, speeds };
        Kind kind = Kind::control;
        const char* what = "";
        ClientAlive client;
        int16_t code = 0;  // the control code, the preset index
        CameraPosition position{};
        int16_t panSpeed = 0;
        int16_t tiltSpeed = 0;
        std::vector<Done> done;

        static QueuedCommand of(Kind kind, const char* what, const ClientAlive& client) {
            QueuedCommand command;
            command.kind = kind;
            command.what = what;
            command.client = client;
            return command;
        }
        bool isStop() const;
        bool moves() const;  // a move, a drive, a stop
        bool endedBy(int stopCode) const;
    };
    void queueCommand(QueuedCommand command);
    // Command thread.
    void runQueuedCommand();
    int16_t carryOut(const QueuedCommand& command);

    // The clients waiting for one capture of one format. Clients join it
    // until the camera thread begins the capture.
    struct CaptureBatch {
        CaptureFormat format{};
        std::mutex mutex;
        bool begun = false;                // guarded by mutex
        std::vector<ClientAlive> clients;  // guarded by mutex
        std::vector<FrameDone> waiting;    // event loop only
    };
    // Event loop: adds the client to the batch of its format that has not
    // begun; false when there is none.
    bool joinOpenBatch(const ClientAlive& client, const CaptureFormat& format, FrameDone& done);
    // Camera thread: the frame for the batch, captured unless every client
    // of it has gone.
    CameraFrame captureFor(CaptureBatch& batch);
    // Event loop: hands the frame to every client of the batch.
    void answerBatch(const std::shared_ptr<CaptureBatch>& batch, const CameraFrame& frame);

    // Camera thread.
    void openCamera();
    void pollTick();
    bool statusAskedLately(std::chrono::steady_clock::time_point now) const;
    // Reads the camera and spaces the next reading after its length.
    void pollReading(std::chrono::steady_clock::time_point now);
    std::chrono::steady_clock::duration nextTickAfter(
        std::chrono::steady_clock::time_point now) const;
    CameraSnapshot readSnapshot();
    void publish(const CameraSnapshot& snapshot);
    void finish(Done done, int16_t result);
    void finish(Then done);
    void noteCommandDone();
    // Camera thread: true, with a log line, when the work is to be dropped:
    // its client has gone or the server is stopping.
    bool dropped(const ClientAlive& client, const char* what);
    void noteResult(const char* what, int16_t result);
    // Gives up a link whose device went away, keeping the capture device, so
    // that the next attempts open it afresh.
    void dropBrokenLink();
    // Whether a settings write reports itself stored; logs it when not.
    bool wasStored(const char* what, int16_t result);

    asio::io_context& loop_;
    CameraConfig config_;
    asio::io_context cameraContext_;
    asio::executor_work_guard<asio::io_context::executor_type> cameraWork_;
    asio::steady_timer pollTimer_;
    std::thread cameraThread_;
    asio::io_context commandContext_;
    asio::executor_work_guard<asio::io_context::executor_type> commandWork_;
    std::thread commandThread_;
    std::mutex commandMutex_;
    std::deque<QueuedCommand> commands_;  // guarded by commandMutex_
    std::atomic<bool> running_{false};
    // The watchers held, shared with each of them.
    std::shared_ptr<std::atomic<int>> watchers_ = std::make_shared<std::atomic<int>>(0);
    bool watched() const { return watchers_->load() > 0; }
    // Threads still running; stop waits for none, up to its bound.
    void noteThreadEnded();
    std::mutex threadsMutex_;
    std::condition_variable threadsEnded_;
    int threadsRunning_ = 0;  // guarded by threadsMutex_
    bool abandoned_ = false;  // stop gave up waiting
    // Steady-clock time of the last status asked, in its own ticks.
    std::atomic<std::chrono::steady_clock::rep> lastAsked_{0};
    std::atomic<int64_t> activeIntervalMs_{0};
    // Steady-clock time at which the last control code ended.
    std::atomic<std::chrono::steady_clock::rep> lastCommandDone_{0};

    // Camera thread only (and start/stop before/after it runs).
    vz::service::LocalCamera camera_;
    const std::string logName_;  // "stage (pelco-d:/dev/ttyUSB1)"; the first: its setting
    bool openFailed_ = false;
    bool videoFailed_ = false;
    std::chrono::steady_clock::time_point lastOpenAttempt_{};
    std::chrono::milliseconds reopenDelay_{};
    bool linkLost_ = false;  // the link broke and is not back yet
    CameraPosition lastPosition_{};
    uint16_t lastStatusWord_ = 0;
    std::chrono::steady_clock::time_point lastPoll_{};

    FramePool framePool_{8};

    // Event loop only.
    std::chrono::steady_clock::time_point lastAskedSeen_{};
    std::vector<std::shared_ptr<CaptureBatch>> openBatches_;
    uint64_t capturesAnswered_ = 0;  // numbers the captures in the log
    CameraSnapshot snapshot_;
    std::vector<SnapshotListener> snapshotListeners_;  // event loop only
    std::vector<PresetListener> presetListeners_;      // event loop only
    int settingsPending_ = 0;
};

}  // namespace vzcamd
