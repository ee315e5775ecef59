// A link's VCC1OPEN reads its setting, once, and the dialect it names opens
// the link; every other function goes to that dialect, with the link's own
// state of it, until VCC1CLOSE. A malformed setting fails the open (2) with
// its reason on standard error.
#include "devices/camera_link.h"

#include "devices/dialect_driver.h"
#include "devices/dialect_link.h"
#include "devices/port_devices.h"
#include "platform/error_detail.h"
#include "platform/library_log.h"

namespace vz::devices {

namespace {

// The default link's simulated head is 0; every other link has its own.
std::atomic<uint32_t> lastSimHead{0};

// The entry of CameraLink::opened_ that each dialect driver uses.
size_t dialectIndex(Dialect dialect) {
    switch (dialect) {
        case Dialect::Line:
            return 0;
        case Dialect::Visca:
        case Dialect::ViscaTcp:
        case Dialect::ViscaIp:
            return 1;
        case Dialect::PelcoD:
            return 2;
        case Dialect::Uvc:
            return 3;
        case Dialect::Onvif:
            return 4;
    }
    return 0;
}

const DialectDriver* dialectDriver(Dialect dialect) {
    switch (dialect) {
        case Dialect::Line:
            return &lineDialect();
        case Dialect::Visca:
        case Dialect::ViscaTcp:
        case Dialect::ViscaIp:
            return &viscaDialect();
        case Dialect::PelcoD:
            return &pelcoDDialect();
        case Dialect::Uvc:
            return &uvcDialect();
        case Dialect::Onvif:
            return &onvifDialect();
    }
    return nullptr;
}

}  // namespace

CameraLink::CameraLink() : simHead_(0) {}

CameraLink::CameraLink(std::string portSetting)
    : setting_(std::move(portSetting)), simHead_(++lastSimHead) {}

CameraLink::~CameraLink() {
    close();
    if (simHead_ != 0) forgetSimHead(simHead_);
}

void CameraLink::setPortSetting(std::string portSetting) {
    platform::MutexLock lock(mutex_);
    setting_ = std::move(portSetting);
}

void CameraLink::reportRefused(int16_t comPort, const std::string& text,
                               const std::string& reason) {
    const std::string line =
        (setting_ ? std::string("camera") : "camera port COM" + std::to_string(comPort + 1)) +
        " setting \"" + text + "\": " + reason;
    platform::logLine(platform::LogLevel::error, line);
    platform::setErrorDetail(line);
}

int16_t CameraLink::open(int16_t comPort) {
    platform::MutexLock lock(mutex_);
    if (active_.load() != nullptr) return OPEN_ALREADY;
    if (!setting_ && comPort < 0) return OPEN_NO_DEVICE;
    const std::string text = setting_ ? *setting_ : portDevice(comPort);
    const PortSettingResult parsed = parsePortSetting(text);
    if (!parsed.setting) {
        reportRefused(comPort, text, parsed.error);
        return OPEN_NO_DEVICE;
    }
    const DialectDriver* dialect = dialectDriver(parsed.setting->dialect);
    if (dialect == nullptr) {
        reportRefused(comPort, text,
                      "the " + std::string(dialectName(parsed.setting->dialect)) +
                          " dialect is not available");
        return OPEN_NO_DEVICE;
    }
    Opened& entry = opened_[dialectIndex(parsed.setting->dialect)];
    if (!entry.state) {
        entry.driver = dialect;
        entry.state = dialect->makeState();
        entry.state->link.simHead = simHead_;
    }
    // A dialect that says why its camera did not answer keeps its words.
    platform::clearErrorDetail();
    const int16_t result = dialect->open(*entry.state, *parsed.setting);
    if (result == OPEN_OK) active_ = &entry;
    if (result == OPEN_NO_ANSWER && !platform::hasErrorDetail())
        platform::setErrorDetail("no answer from the camera at " + text);
    return result;
}

int16_t CameraLink::close() {
    platform::MutexLock lock(mutex_);
    const Opened* entry = active_.exchange(nullptr);
    if (entry != nullptr) entry->driver->calls.VCC1CLOSE(*entry->state);
    pose_.forget();
    return 0;
}

int CameraLink::commandsWaiting() {
    const Opened* entry = active_.load();
    return entry != nullptr ? entry->state->link.gate.waiting(LinkUse::Command) : 0;
}

bool CameraLink::readsNothing() {
    const Opened* entry = active_.load();
    return entry != nullptr && entry->state->readsNothing();
}

CameraVideo CameraLink::cameraVideo() const {
    const Opened* entry = active_.load();
    return entry != nullptr ? entry->state->cameraVideo() : CameraVideo{};
}

// The table's functions, with the link's private parts.
struct LinkCalls {
    static int16_t open(CameraLink& link, int16_t comPort) { return link.open(comPort); }
    static int16_t close(CameraLink& link) { return link.close(); }

    template <int16_t (*DialectCalls::*Call)(DialectState&)>
    static int16_t forward(CameraLink& link) {
        const CameraLink::Opened* entry = link.active_.load();
        return entry != nullptr ? (entry->driver->calls.*Call)(*entry->state) : 0;
    }

    template <int16_t (*DialectCalls::*Call)(DialectState&, int16_t)>
    static int16_t forwardValue(CameraLink& link, int16_t value) {
        const CameraLink::Opened* entry = link.active_.load();
        return entry != nullptr ? (entry->driver->calls.*Call)(*entry->state, value) : 0;
    }

    // The status and position inquiries: one asked while the same one is
    // outstanding on this link shares its answer.
    template <int16_t (*DialectCalls::*Call)(DialectState&), CameraLink::Inquiry Which>
    static int16_t forwardShared(CameraLink& link) {
        return link.shares_[Which].answer([&link] { return forward<Call>(link); });
    }

    // A position read is also where the synthetic scene looks.
    template <int16_t (*DialectCalls::*Call)(DialectState&), CameraLink::Inquiry Which,
              LinkAxis Axis>
    static int16_t forwardPosition(CameraLink& link) {
        const int16_t value = forwardShared<Call, Which>(link);
        link.pose_.note(Axis, value);
        return value;
    }

    static int16_t linkBroken(CameraLink& link) {
        const CameraLink::Opened* entry = link.active_.load();
        return entry != nullptr && entry->driver->calls.linkBroken != nullptr
                   ? entry->driver->calls.linkBroken(*entry->state)
                   : 0;
    }
};

const LinkDriver& CameraLink::driver() {
    using D = DialectCalls;
    using L = LinkCalls;
    static const LinkDriver table{
        .VCC1OPEN = L::open,
        .VCC1CLOSE = L::close,
        .VCC1INIT2 = L::forward<&D::VCC1INIT2>,
        .VCC1GETSTATUS = L::forwardShared<&D::VCC1GETSTATUS, STATUS>,
        .VCC1GETPANPOS = L::forwardPosition<&D::VCC1GETPANPOS, PAN, LinkAxis::Pan>,
        .VCC1GETTILTPOS = L::forwardPosition<&D::VCC1GETTILTPOS, TILT, LinkAxis::Tilt>,
        .VCC1GETZOOMPOS = L::forwardPosition<&D::VCC1GETZOOMPOS, ZOOM, LinkAxis::Zoom>,
        .VCC1SETPANPOS = L::forwardValue<&D::VCC1SETPANPOS>,
        .VCC1SETTILTPOS = L::forwardValue<&D::VCC1SETTILTPOS>,
        .VCC1SETZOOMPOS = L::forwardValue<&D::VCC1SETZOOMPOS>,
        .VCC1SETPANSPEED = L::forwardValue<&D::VCC1SETPANSPEED>,
        .VCC1SETTILTSPEED = L::forwardValue<&D::VCC1SETTILTSPEED>,
        .VCC1SHUTPRO = L::forward<&D::VCC1SHUTPRO>,
        .VCC1SHUT60 = L::forward<&D::VCC1SHUT60>,
        .VCC1SHUT100 = L::forward<&D::VCC1SHUT100>,
        .VCC1FOCUSAF = L::forward<&D::VCC1FOCUSAF>,
        .VCC1FOCUSMANUAL = L::forward<&D::VCC1FOCUSMANUAL>,
        .VCC1FOCUSNEAR = L::forward<&D::VCC1FOCUSNEAR>,
        .VCC1FOCUSFAR = L::forward<&D::VCC1FOCUSFAR>,
        .VCC1HOSEION = L::forward<&D::VCC1HOSEION>,
        .VCC1HOSEIOFF = L::forward<&D::VCC1HOSEIOFF>,
        .VCC1WHITENORMAL = L::forward<&D::VCC1WHITENORMAL>,
        .VCC1WHITELOCK = L::forward<&D::VCC1WHITELOCK>,
        .VCC1RESET = L::forward<&D::VCC1RESET>,
        .VCC1HOME = L::forward<&D::VCC1HOME>,
        .VCC1PANRIGHT = L::forward<&D::VCC1PANRIGHT>,
        .VCC1PANLEFT = L::forward<&D::VCC1PANLEFT>,
        .VCC1TILTUP = L::forward<&D::VCC1TILTUP>,
        .VCC1TILTDOWN = L::forward<&D::VCC1TILTDOWN>,
        .VCC1STOP = L::forward<&D::VCC1STOP>,
        .VCC1ZOOMWIDE = L::forward<&D::VCC1ZOOMWIDE>,
        .VCC1ZOOMTELE = L::forward<&D::VCC1ZOOMTELE>,
        .VCC1ZOOMSTOP = L::forward<&D::VCC1ZOOMSTOP>,
        .VCC1POWERON = L::forward<&D::VCC1POWERON>,
        .VCC1POWEROFF = L::forward<&D::VCC1POWEROFF>,
        .linkBroken = L::linkBroken,
    };
    return table;
}

CameraLink& defaultCameraLink() {
    static CameraLink* link = new CameraLink;  // outlives static teardown
    return *link;
}

}  // namespace vz::devices
