// One camera link as an object: the port setting it opens, the dialect that
// opened it and that dialect's state of it (made by the link the first time
// the dialect opens it), its turn on the line (each dialect state's own
// gate), the pose it last read and its shared inquiries. Nothing of one link
// is shared with another, so two links' calls never wait for each other.
//
// The process's driver table (devices::vcc1) acts on the default link, the
// C interface's one camera; every other link is driven through
// CameraLink::driver(), whose functions take the link they act on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/link_pose.h"
#include "devices/shared_inquiry.h"
#include "devices/vcc1_driver.h"
#include "platform/mutex.h"

namespace vz::devices {

class CameraLink;
struct DialectDriver;
struct DialectState;

// The table of a camera link: the functions of devices/vcc1_driver.h, each
// taking the link. VCC1OPEN opens the link's own setting when it has one,
// else the setting devices/port_devices.h finds for the port number.
using LinkDriver = DriverCalls<CameraLink&>;

// The camera's own video as a capture source: a GStreamer source
// description, and the words that name it in messages, without the
// password the description may carry. Empty when the camera offers none.
struct CameraVideo {
    std::string description;
    std::string shown;
};
// Completed here, before any template argument names one of its entries:
// clang 14 fails on a member of a specialisation that is not complete yet.
static_assert(sizeof(LinkDriver) > 0);

class CameraLink {
  public:
    // A link that opens the setting of the port VCC1OPEN names.
    CameraLink();
    // A link that opens this port setting (devices/port_setting.h),
    // whatever port VCC1OPEN names.
    explicit CameraLink(std::string portSetting);
    // Closes the link; its simulated head goes with it.
    ~CameraLink();
    CameraLink(const CameraLink&) = delete;
    CameraLink& operator=(const CameraLink&) = delete;

    static const LinkDriver& driver();

    // The setting the next open uses in place of the port's.
    void setPortSetting(std::string portSetting);

    // How many commands wait for their turn on the open link now (0 with
    // no link).
    int commandsWaiting();
    // True while the open link reads nothing from its head (a write-only
    // Pelco-D receiver).
    bool readsNothing();
    // The open link's camera's own video (an IP camera's stream), what the
    // capture device takes when no source is set.
    CameraVideo cameraVideo() const;
    // The built-in simulated head that a "sim" setting of this link reaches.
    uint32_t simHead() const { return simHead_; }
    // Where the link last read the camera to be.
    const LinkPose& pose() const { return pose_; }

  private:
    friend struct LinkCalls;

    // One per dialect driver: its state of this link, made at the
    // dialect's first open and kept until the link goes, so that a call
    // that found the dialect active just before a close still finds it.
    struct Opened {
        const DialectDriver* driver = nullptr;
        std::unique_ptr<DialectState> state;
    };
    enum Inquiry : uint8_t { STATUS, PAN, TILT, ZOOM, INQUIRY_COUNT };

    int16_t open(int16_t comPort);
    int16_t close();
    void reportRefused(int16_t comPort, const std::string& text, const std::string& reason)
        REQUIRES(mutex_);

    platform::Mutex mutex_;  // held through opens and closes
    std::optional<std::string> setting_ GUARDED_BY(mutex_);
    std::array<Opened, 5> opened_ GUARDED_BY(mutex_);
    // The open dialect's entry of opened_, read by every call without the
    // mutex; null while the link is closed.
    std::atomic<const Opened*> active_{nullptr};
    std::array<SharedInquiry, INQUIRY_COUNT> shares_;
    LinkPose pose_;
    const uint32_t simHead_;
};

// The C interface's camera link, which devices::vcc1 drives by default.
CameraLink& defaultCameraLink();

}  // namespace vz::devices
