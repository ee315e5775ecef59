// Capture device 0, and the capture devices of camera objects. A source is
// chosen by VZCAM_VIDEO when the device is opened, or given to the object:
// "sim" or unset (the synthetic scene of the simulated camera; unset and
// built without it, black frames), "gst:<description>" (a GStreamer
// source), "none" (no device). One opening at a time per device.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devices/camera_link.h"
#include "devices/frame_layout.h"
#include "devices/gst_capture_source.h"
#include "devices/link_pose.h"
#include "devices/simulated_camera.h"
#include "devices/video_device.h"
#include "platform/error_detail.h"
#include "platform/mutex.h"

namespace vz::devices {

namespace {

using Clock = std::chrono::steady_clock;

// The capture interface's own error numbers.
constexpr uint32_t DV_ERR_OK = 0;
constexpr uint32_t DV_ERR_BADFORMAT = 2;
constexpr uint32_t DV_ERR_NOTDETECTED = VIDEO_NOT_DETECTED;
constexpr uint32_t DV_ERR_SIZEFIELD = 10;
constexpr uint32_t DV_ERR_PARAM1 = 11;
constexpr uint32_t DV_ERR_FLAGS = 15;
constexpr uint32_t DV_ERR_NOTSUPPORTED = 17;
constexpr uint32_t DV_ERR_ALLOCATED = 19;
constexpr uint32_t DV_ERR_BADDEVICEID = 20;
constexpr uint32_t DV_ERR_INVALHANDLE = 21;
constexpr uint32_t DV_ERR_NONSPECIFIC = 1;

constexpr uint32_t VHDR_DONE = 0x1;
constexpr uint32_t VHDR_KEYFRAME = 0x8;
constexpr uint16_t PALETTE_VERSION = 0x0300;

// Below the two seconds within which a stalled source must be reported.
constexpr std::chrono::milliseconds FRAME_TIMEOUT{1500};

// Every opening starts from this format: 320 pixels at 24 bits make 960 bytes a row, and 240 rows
// make 230400 bytes a frame.
constexpr FrameLayout INITIAL_LAYOUT{320, 240, 24, 960, 960 * 240};

enum class SourceKind { Synthetic, Gstreamer, Blank };

}  // namespace

// What a device holds between calls. The constructor writes source and link before any call can
// reach them, so they carry no guard; everything declared after the mutex is read and written with
// it held.
struct CaptureDevice::State {
    // Fixed when the device is made.
    std::optional<std::string> source;
    // Borrowed and never deleted here, so it must stay valid as long as the device is used. Null
    // means no camera stream and no pose to draw from.
    const CameraLink* link = nullptr;

    platform::Mutex mutex;
    bool open GUARDED_BY(mutex) = false;
    uint16_t handle GUARDED_BY(mutex) = 0;
    // Survives closing, so a reopened device hands out a new number: after 1 is closed the next
    // opening gets 2, and a caller still holding 1 is refused.
    uint16_t lastHandle GUARDED_BY(mutex) = 0;
    SourceKind kind GUARDED_BY(mutex) = SourceKind::Synthetic;
    // Set while a GStreamer source runs. It can be null on an open device when a format change
    // failed and the old pipeline did not restart either.
    std::unique_ptr<GstCaptureSource> gst GUARDED_BY(mutex);
    // Kept after opening because a format change has to start the same pipeline again with another
    // layout.
    std::string gstDescription GUARDED_BY(mutex);
    // How messages name the pipeline: its description, or the words of the
    // camera whose own video it is.
    std::string gstShown GUARDED_BY(mutex);
    FrameLayout layout GUARDED_BY(mutex) = INITIAL_LAYOUT;
    BITMAPINFOHEADER header GUARDED_BY(mutex){};
    LOGPALETTE256 palette GUARDED_BY(mutex){};
    Clock::time_point openedAt GUARDED_BY(mutex);
};

namespace {

using Device = CaptureDevice::State;

// Made on first use and never deleted, so calls made late in program exit still find it. It has no
// source of its own, which leaves the choice to the environment.
CaptureDevice& device() {
    static CaptureDevice* d =
        new CaptureDevice(std::nullopt, &defaultCameraLink());  // outlives static teardown
    return *d;
}

// Maps each index to the gray of the same level, so entry 128 is (128, 128, 128).
LOGPALETTE256 grayPalette() {
    LOGPALETTE256 p{};
    p.palVersion = PALETTE_VERSION;
    p.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<uint8_t>(i);
        p.palPalEntry[i] = PALETTEENTRY{level, level, level, 0};
    }
    return p;
}

// Chooses the source, starts it if it is a pipeline, and only then marks the device open. Each
// failure returns before that point, leaving the device closed and the caller's handle unwritten.
uint32_t openDevice(Device& d, uint16_t* hVideo) {
    if (hVideo == nullptr) return DV_ERR_PARAM1;
    platform::MutexLock lock(d.mutex);
    if (d.open) return DV_ERR_ALLOCATED;
    // The environment is read again at each opening, so a changed setting takes effect once the
    // device is closed and reopened.
    const char* chosen = d.source ? d.source->c_str() : std::getenv("VZCAM_VIDEO");
    // An empty setting counts as unset, whether it comes from the environment or was given to the
    // object.
    const bool unset = chosen == nullptr || chosen[0] == '\0';
    std::string source = unset ? "sim" : chosen;
    const char* named = d.source ? "the capture source" : "VZCAM_VIDEO";
    d.gstShown.clear();
    // Unset, an IP camera's own stream comes before the synthetic scene.
    if (const CameraVideo own = d.link != nullptr && unset ? d.link->cameraVideo() : CameraVideo{};
        !own.description.empty()) {
        source = "gst:" + own.description;
        d.gstShown = own.shown;
    }
    d.layout = INITIAL_LAYOUT;
    // Must be tested before the plain "sim" case: source is "sim" in both, but only the unset one
    // may fall back to black frames, while an explicit "sim" without the simulator is an error.
    if (source == "sim" && simulatedCamera() == nullptr && unset) {
        // Without the simulator a camera still opens; its pictures are black.
        d.kind = SourceKind::Blank;
    } else if (source == "sim") {
        if (simulatedCamera() == nullptr) {
            platform::setErrorDetail("VZCAM_VIDEO sim: " + std::string(NO_SIMULATED_CAMERA));
            return DV_ERR_NOTDETECTED;
        }
        d.kind = SourceKind::Synthetic;
    } else if (source.rfind("gst:", 0) == 0) {
        // Drops the four characters of the prefix, so "gst:videotestsrc" leaves "videotestsrc".
        d.gstDescription = source.substr(4);
        if (d.gstShown.empty()) d.gstShown = d.gstDescription;
        std::string why;
        d.gst = GstCaptureSource::start(d.gstDescription, d.layout, &why);
        if (!d.gst) {
            platform::setErrorDetail("the capture pipeline " + d.gstShown + " does not start" +
                                     (why.empty() ? "" : ": " + why));
            return DV_ERR_NOTDETECTED;
        }
        d.kind = SourceKind::Gstreamer;
    } else if (source == "none") {
        platform::setErrorDetail(std::string(named) + " is none: no capture device");
        return DV_ERR_NOTDETECTED;
    } else {
        // A misspelt setting is the user's to correct, not a missing device.
        platform::setErrorDetail(std::string(named) + " " + source +
                                 ": not a capture source (sim, gst:PIPELINE or none)");
        return DV_ERR_NOTSUPPORTED;
    }
    // Comes after the source has started, so the reported header describes the layout the pipeline
    // was started with.
    d.header = headerFromLayout(d.layout);
    d.palette = grayPalette();
    d.openedAt = Clock::now();
    d.lastHandle = static_cast<uint16_t>(d.lastHandle + 1 == 0 ? 1 : d.lastHandle + 1);
    d.handle = d.lastHandle;
    d.open = true;
    *hVideo = d.handle;
    return DV_ERR_OK;
}

// The open flag is tested as well, because a closed device has handle 0 and a caller passing 0
// would otherwise match it.
bool isOpenHandle(const Device& d, uint16_t hVideo) REQUIRES(d.mutex) {
    return d.open && hVideo == d.handle;
}

// A second close with the same handle gets the invalid handle error, since the first one cleared
// it.
uint32_t closeDevice(Device& d, uint16_t hVideo) {
    platform::MutexLock lock(d.mutex);
    if (!isOpenHandle(d, hVideo)) return DV_ERR_INVALHANDLE;
    d.gst.reset();
    d.open = false;
    d.handle = 0;
    return DV_ERR_OK;
}

// Reads or replaces the frame format. A header that cannot be turned into a layout is refused
// before anything stored has changed.
uint32_t configureFormat(Device& d, uint32_t flags, void* data, uint32_t size) REQUIRES(d.mutex) {
    if (data == nullptr) return DV_ERR_PARAM1;
    if (size < sizeof(BITMAPINFOHEADER)) return DV_ERR_SIZEFIELD;
    if (flags == VIDEO_CONFIGURE_GET) {
        std::memcpy(data, &d.header, sizeof d.header);
        return DV_ERR_OK;
    }
    BITMAPINFOHEADER wanted;
    // Copied instead of read through a cast pointer, so the caller's buffer needs no particular
    // alignment.
    std::memcpy(&wanted, data, sizeof wanted);
    FrameLayout layout;
    if (!layoutFromHeader(wanted, &layout)) return DV_ERR_BADFORMAT;
    const bool changed = layout.width != d.layout.width || layout.height != d.layout.height ||
                         layout.bitCount != d.layout.bitCount;
    // The other sources draw into whatever layout is current at each frame, so only a pipeline has
    // to be restarted. Setting the same size and depth again leaves it running.
    if (changed && d.kind == SourceKind::Gstreamer) {
        // The old pipeline goes first: a camera device can be open only once.
        d.gst.reset();
        d.gst = GstCaptureSource::start(d.gstDescription, layout);
        if (!d.gst) {
            // Goes back to the old layout and returns before layout and header are replaced, so
            // both still describe the old format. If this start fails too, captureFrame finds no
            // source and reports an error.
            d.gst = GstCaptureSource::start(d.gstDescription, d.layout);
            return DV_ERR_NOTDETECTED;
        }
    }
    d.layout = layout;
    d.header = wanted;
    // The image size is the computed one, whatever the caller wrote in that field.
    d.header.biSizeImage = layout.imageSize;
    return DV_ERR_OK;
}

uint32_t configurePalette(Device& d, uint32_t flags, void* data, uint32_t size) REQUIRES(d.mutex) {
    if (data == nullptr) return DV_ERR_PARAM1;
    if (flags == VIDEO_CONFIGURE_GET) {
        if (size < sizeof(LOGPALETTE256)) return DV_ERR_SIZEFIELD;
        std::memcpy(data, &d.palette, sizeof d.palette);
        return DV_ERR_OK;
    }
    // The first four bytes hold the version and the entry count, and the count decides how many
    // more bytes must be there.
    if (size < 4) return DV_ERR_SIZEFIELD;
    LOGPALETTE256 wanted{};
    std::memcpy(&wanted, data, 4);
    if (wanted.palVersion != PALETTE_VERSION) return DV_ERR_BADFORMAT;
    // This bound has to come before the full copy below, which writes into a record with room for
    // 256 entries.
    if (wanted.palNumEntries < 1 || wanted.palNumEntries > 256) return DV_ERR_BADFORMAT;
    // A palette of 16 entries needs 4 + 4 * 16 = 68 bytes. Entries beyond the given count stay
    // zero.
    if (size < 4u + 4u * wanted.palNumEntries) return DV_ERR_SIZEFIELD;
    std::memcpy(&wanted, data, 4u + 4u * wanted.palNumEntries);
    // Eight-bit frames are gray levels; the palette is kept and reported back.
    d.palette = wanted;
    return DV_ERR_OK;
}

// Checks the handle and flags once for both messages, then passes on with the lock held. Flags
// must equal get or set exactly; a message other than format or palette is not supported.
uint32_t configureDevice(Device& d, uint16_t hVideo, uint16_t message, uint32_t flags,
                         uint32_t* returnValue, void* data1, uint32_t size1) {
    platform::MutexLock lock(d.mutex);
    if (!isOpenHandle(d, hVideo)) return DV_ERR_INVALHANDLE;
    if (flags != VIDEO_CONFIGURE_GET && flags != VIDEO_CONFIGURE_SET) return DV_ERR_FLAGS;
    uint32_t result = DV_ERR_NOTSUPPORTED;
    uint32_t recordSize = 0;
    if (message == DVM_FORMAT) {
        result = configureFormat(d, flags, data1, size1);
        recordSize = sizeof(BITMAPINFOHEADER);
    } else if (message == DVM_PALETTE) {
        result = configurePalette(d, flags, data1, size1);
        recordSize = sizeof(LOGPALETTE256);
    }
    // Written on success only, and for a set as well as a get: the size of the full record, even
    // when a shorter palette was passed.
    if (result == DV_ERR_OK && returnValue != nullptr) *returnValue = recordSize;
    return result;
}

// Fills the caller's buffer with one frame in the current layout. The lock is held throughout, so
// a close or configure from another thread waits until a slow pipeline answers or times out.
uint32_t captureFrame(Device& d, uint16_t hVideo, VIDEOHDR* hdr) {
    platform::MutexLock lock(d.mutex);
    if (!isOpenHandle(d, hVideo)) return DV_ERR_INVALHANDLE;
    if (hdr == nullptr || hdr->lpData == nullptr) return DV_ERR_PARAM1;
    // Each source below writes a whole image, so a shorter buffer is refused before any of them
    // runs.
    if (hdr->dwBufferLength < d.layout.imageSize) return DV_ERR_SIZEFIELD;
    auto* frame = static_cast<uint8_t*>(hdr->lpData);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - d.openedAt).count();
    if (d.kind == SourceKind::Gstreamer) {
        if (!d.gst || !d.gst->captureFrame(frame, FRAME_TIMEOUT)) {
            platform::setErrorDetail("the capture pipeline " + d.gstShown + " delivers no frame");
            return DV_ERR_NONSPECIFIC;
        }
    } else if (d.kind == SourceKind::Blank) {
        std::memset(frame, 0, d.layout.imageSize);
    } else if (const SimulatedCamera* sim = simulatedCamera(); sim == nullptr) {
        platform::setErrorDetail(std::string(d.source ? "the capture source" : "VZCAM_VIDEO") +
                                 " sim: " + std::string(NO_SIMULATED_CAMERA));
        return DV_ERR_NONSPECIFIC;
    } else if (const std::optional<CameraPose> pose =
                   d.link != nullptr ? sim->pose(d.link->simHead()) : std::nullopt) {
        sim->renderView(d.layout, *pose, frame);
    } else if (const std::optional<CameraPose> seen =
                   d.link != nullptr ? d.link->pose().last() : std::nullopt) {
        sim->renderView(d.layout, *seen, frame);
    } else {
        sim->renderTestPattern(d.layout, static_cast<uint32_t>(elapsed), frame);
    }
    hdr->dwBytesUsed = d.layout.imageSize;
    // Milliseconds since opening, not since the last frame; in 32 bits the count wraps to 0 after
    // about 49.7 days.
    hdr->dwTimeCaptured = static_cast<uint32_t>(elapsed);
    // Added to the flags already there, so the caller's other bits survive. On an error the header
    // is left as it was.
    hdr->dwFlags |= VHDR_DONE | VHDR_KEYFRAME;
    return DV_ERR_OK;
}

// The device index is checked here because a CaptureDevice has no notion of one; only index 0
// exists.
uint32_t openDefault(uint16_t* hVideo, uint32_t deviceIndex, uint32_t flags) {
    if (hVideo == nullptr) return DV_ERR_PARAM1;
    if (deviceIndex != 0) return DV_ERR_BADDEVICEID;
    return device().open(hVideo, flags);
}

uint32_t closeDefault(uint16_t hVideo) {
    return device().close(hVideo);
}

uint32_t configureDefault(uint16_t hVideo, uint16_t message, uint32_t flags, uint32_t* returnValue,
                          void* data1, uint32_t size1, void*, uint32_t) {
    return device().configure(hVideo, message, flags, returnValue, data1, size1);
}

uint32_t frameDefault(uint16_t hVideo, VIDEOHDR* hdr) {
    return device().frame(hVideo, hdr);
}

}  // namespace

CaptureDevice::CaptureDevice(std::optional<std::string> source, const CameraLink* link)
    : state_(std::make_unique<State>()) {
    state_->source = std::move(source);
    state_->link = link;
}

// Defined here, where State is complete, because the unique_ptr that owns it cannot delete an
// incomplete type.
CaptureDevice::~CaptureDevice() = default;

uint32_t CaptureDevice::open(uint16_t* hVideo, uint32_t) {
    return openDevice(*state_, hVideo);
}

uint32_t CaptureDevice::close(uint16_t hVideo) {
    return closeDevice(*state_, hVideo);
}

uint32_t CaptureDevice::configure(uint16_t hVideo, uint16_t message, uint32_t flags,
                                  uint32_t* returnValue, void* data1, uint32_t size1) {
    return configureDevice(*state_, hVideo, message, flags, returnValue, data1, size1);
}

uint32_t CaptureDevice::frame(uint16_t hVideo, VIDEOHDR* hdr) {
    return captureFrame(*state_, hVideo, hdr);
}

VideoDriver defaultVideoDriver() {
    return VideoDriver{openDefault, closeDefault, configureDefault, frameDefault};
}

// Filling this table does not make the default device; that happens when a call through it first
// reaches device().
VideoDriver video = defaultVideoDriver();

}  // namespace vz::devices
