#include "camera_access.h"

#include <asio/post.hpp>
#include <cstdlib>
#include <cstring>

#include "interface/frame_format.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "logging.h"
#include "platform/library_lock.h"
#include "protocol_codec.h"
#include "remote/wire_format.h"

namespace vzcamd {

namespace {

// "sim" is the simulated camera on COM1 and the synthetic scene, unless the
// environment already names other devices.
std::string localNameFor(const std::string& cameraName) {
    if (cameraName != "sim") return cameraName;
    setenv("VZCAM_COM1", "sim", 0);
    setenv("VZCAM_VIDEO", "sim", 0);
    return "COM1";
}

}  // namespace

CameraAccess::CameraAccess(asio::io_context& loop, CameraConfig config)
    : loop_(loop),
      config_(std::move(config)),
      cameraWork_(cameraContext_.get_executor()),
      pollTimer_(cameraContext_) {}

CameraAccess::~CameraAccess() {
    stop();
}

void CameraAccess::start() {
    config_.cameraName = localNameFor(config_.cameraName);
    openCamera();
    snapshot_ = readSnapshot();
    lastStatusWord_ = snapshot_.statusWord;
    running_ = true;
    cameraThread_ = std::thread([this] { cameraContext_.run(); });
    asio::post(cameraContext_, [this] { pollTick(); });
}

void CameraAccess::stop() {
    if (!running_) return;
    running_ = false;
    asio::post(cameraContext_, [this] {
        pollTimer_.cancel();
        if (slotOpen_) {
            vz::platform::LibraryCall call;
            vz::localRelease(slot_);
            slotOpen_ = false;
        }
        logAt(LogLevel::info, "camera closed");
    });
    cameraWork_.reset();
    cameraThread_.join();
}

void CameraAccess::openCamera() {
    lastOpenAttempt_ = std::chrono::steady_clock::now();
    const char* name = config_.cameraName.c_str();
    vz::CameraSlot candidate{};
    int16_t result;
    {
        vz::platform::LibraryCall call;
        result = vz::localOpen(candidate, name, 0);
    }
    if (result == VZERR_OK) {
        candidate.kind = vz::SLOT_LOCAL;
        if (slotOpen_) {
            // The video-only slot gives way to the one that holds the link
            // too; the capture device stays open through the swap.
            vz::platform::LibraryCall call;
            vz::localRelease(slot_);
        }
        slot_ = candidate;
        slotOpen_ = true;
        logAt(LogLevel::info, "camera ", config_.cameraName, " open");
        return;
    }
    // The first failure is an error; the retries that follow are not news.
    logAt(openFailed_ ? LogLevel::debug : LogLevel::error, "camera ", config_.cameraName,
          " cannot be opened (error ", result, "); serving without a camera link");
    openFailed_ = true;
    if (slotOpen_) return;  // still serving frames without the link
    if (result == VZERR_VIDEOOPEN) return;
    // Frames need only the capture device: a local open without a name.
    vz::CameraSlot videoOnly{};
    {
        vz::platform::LibraryCall call;
        result = vz::localOpen(videoOnly, "", 0);
    }
    if (result != VZERR_OK) {
        logAt(videoFailed_ ? LogLevel::debug : LogLevel::error,
              "capture device cannot be opened (error ", result, ")");
        videoFailed_ = true;
        return;
    }
    videoOnly.kind = vz::SLOT_LOCAL;
    slot_ = videoOnly;
    slotOpen_ = true;
}

CameraSnapshot CameraAccess::readSnapshot() {
    CameraSnapshot s;
    if (!slotOpen_) return s;
    vz::platform::LibraryCall call;
    s.hasCameraLink = slot_.holdsCamera != 0;
    if (!s.hasCameraLink) {
        // No link, so no position or status; the settings are still those
        // the open loaded from the profile.
        s.options = vz::localCameraState.options;
        std::memcpy(s.presets, vz::localCameraState.presets, sizeof s.presets);
        return s;
    }
    // A camera that does not answer costs a reply timeout per question: ask
    // for the status first and keep the last position while it is silent.
    s.statusWord = static_cast<uint16_t>(vz::localCameraStatus());
    if (s.statusWord == CAMERA_STATUS_NO_ANSWER) {
        const vz::AxisValues& last = vz::localCameraState.lastPosition;
        s.position = CameraPosition{last.pan, last.tilt, last.zoom};
    } else {
        vz::localGetPosition(slot_, &s.position);
    }
    vz::localGetOptions(slot_, &s.options);
    vz::localGetPresets(slot_, s.presets);
    return s;
}

void CameraAccess::publish(const CameraSnapshot& snapshot) {
    asio::post(loop_, [this, snapshot] { snapshot_ = snapshot; });
}

void CameraAccess::pollTick() {
    if (!running_) return;
    const auto now = std::chrono::steady_clock::now();
    if ((!slotOpen_ || slot_.holdsCamera == 0) &&
        now - lastOpenAttempt_ >= config_.reopenInterval) {
        openCamera();
    }
    CameraSnapshot s = readSnapshot();
    if (s.hasCameraLink) {
        const bool silentNow = s.statusWord == CAMERA_STATUS_NO_ANSWER;
        const bool silentBefore = lastStatusWord_ == CAMERA_STATUS_NO_ANSWER;
        if (silentNow && !silentBefore) logAt(LogLevel::warn, "camera does not answer");
        if (!silentNow && silentBefore) logAt(LogLevel::info, "camera answers again");
        lastStatusWord_ = s.statusWord;
    }
    publish(s);
    pollTimer_.expires_after(config_.pollInterval);
    pollTimer_.async_wait([this](const asio::error_code& ec) {
        if (!ec) pollTick();
    });
}

void CameraAccess::finish(Done done) {
    asio::post(loop_, std::move(done));
}

void CameraAccess::noteResult(const char* what, int16_t result) {
    if (result != VZERR_OK) logAt(LogLevel::warn, "camera ", what, " failed (error ", result, ")");
}

void CameraAccess::control(int controlCode, Done done) {
    asio::post(cameraContext_, [this, controlCode, done = std::move(done)]() mutable {
        int16_t result = VZERR_NOCAMERA;
        if (slotOpen_) {
            vz::platform::LibraryCall call;
            result = vz::localControl(slot_, static_cast<int16_t>(controlCode));
        }
        noteResult("control", result);
        finish(std::move(done));
    });
}

void CameraAccess::setPosition(CameraPosition position, Done done) {
    asio::post(cameraContext_, [this, position, done = std::move(done)]() mutable {
        int16_t result = VZERR_NOCAMERA;
        if (slotOpen_) {
            vz::platform::LibraryCall call;
            result = vz::localSetPosition(slot_, &position);
        }
        noteResult("move", result);
        finish(std::move(done));
    });
}

void CameraAccess::movePreset(int16_t presetIndex, Done done) {
    asio::post(cameraContext_, [this, presetIndex, done = std::move(done)]() mutable {
        int16_t result = VZERR_NOCAMERA;
        if (slotOpen_) {
            vz::platform::LibraryCall call;
            result = vz::localMovePreset(slot_, presetIndex);
        }
        noteResult("preset move", result);
        finish(std::move(done));
    });
}

void CameraAccess::applySettings(const CameraOptions& options,
                                 const CameraPreset (&presets)[VZ_PRESET_COUNT], Done done) {
    struct Settings {
        CameraOptions options;
        CameraPreset presets[VZ_PRESET_COUNT];
    } settings;
    settings.options = options;
    std::memcpy(settings.presets, presets, sizeof settings.presets);
    ++settingsPending_;
    done = [this, done = std::move(done)] {
        --settingsPending_;
        done();
    };
    asio::post(cameraContext_, [this, settings, done = std::move(done)]() mutable {
        if (!slotOpen_ || slot_.holdsCamera == 0) {
            noteResult("settings", VZERR_NOCAMERA);
            finish(std::move(done));
            return;
        }
        {
            vz::platform::LibraryCall call;
            CameraOptions stored{};
            CameraPreset storedPresets[VZ_PRESET_COUNT]{};
            vz::localGetOptions(slot_, &stored);
            vz::localGetPresets(slot_, storedPresets);
            if (std::memcmp(&stored, &settings.options, sizeof stored) != 0) {
                noteResult("options", vz::localSetOptions(slot_, &settings.options));
            }
            for (int16_t i = 0; i < VZ_PRESET_COUNT; ++i) {
                if (std::memcmp(&storedPresets[i], &settings.presets[i], sizeof(CameraPreset)) !=
                    0) {
                    noteResult("preset", vz::localSetPreset(slot_, &settings.presets[i], i));
                }
            }
        }
        // The client that wrote reads back what is stored now.
        publish(readSnapshot());
        finish(std::move(done));
    });
}

void CameraAccess::afterQueued(Done done) {
    asio::post(cameraContext_,
               [this, done = std::move(done)]() mutable { finish(std::move(done)); });
}

void CameraAccess::capture(CaptureFormat format, ReplyDone done) {
    asio::post(cameraContext_, [this, format, done = std::move(done)]() mutable {
        std::vector<uint8_t> reply(vz::wire::CAPTURE_REPLY_HEADER_SIZE);
        uint32_t dataLength = 0;
        if (!vz::isValidFormat(format)) {
            logAt(LogLevel::warn, "capture format ", format.sizeIndex, "/", format.depthIndex,
                  " is invalid");
        } else if (!slotOpen_) {
            logAt(LogLevel::warn, "capture failed: no capture device");
        } else {
            const int32_t frameBytes = vz::frameByteCount(format);
            reply.resize(reply.size() + static_cast<size_t>(frameBytes));
            int16_t result;
            {
                vz::platform::LibraryCall call;
                result = vz::localCaptureFrame(slot_, &format,
                                               reply.data() + vz::wire::CAPTURE_REPLY_HEADER_SIZE);
            }
            if (result == VZERR_OK) {
                dataLength = static_cast<uint32_t>(frameBytes);
            } else {
                logAt(LogLevel::warn, "capture failed (error ", result, ")");
                reply.resize(vz::wire::CAPTURE_REPLY_HEADER_SIZE);
            }
        }
        uint8_t header[vz::wire::CAPTURE_REPLY_HEADER_SIZE];
        encodeCaptureHeader(dataLength, header);
        std::memcpy(reply.data(), header, sizeof header);
        asio::post(loop_, [reply = std::move(reply), done = std::move(done)]() mutable {
            done(std::move(reply));
        });
    });
}

}  // namespace vzcamd
