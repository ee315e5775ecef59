// The driver table in use: VCC1OPEN reads the port's setting, once, and the
// dialect it names opens the link; every other function goes to that
// dialect until VCC1CLOSE. A malformed setting fails the open (2) with its
// reason on standard error.
#include <atomic>
#include <cstdio>
#include <string>

#include "devices/dialect_driver.h"
#include "devices/dialect_link.h"
#include "devices/link_pose.h"
#include "devices/port_devices.h"
#include "devices/shared_inquiry.h"
#include "platform/error_detail.h"
#include "platform/library_log.h"
#include "platform/mutex.h"

namespace vz::devices {

namespace {

struct FrontState {
    platform::Mutex mutex;  // held through opens and closes
    std::atomic<const DialectDriver*> active{nullptr};
};

FrontState& front() {
    static FrontState* s = new FrontState;  // outlives static teardown
    return *s;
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
    }
    return nullptr;
}

void reportRefusedSetting(int16_t comPort, const std::string& text, const std::string& reason) {
    const std::string line =
        "camera port COM" + std::to_string(comPort + 1) + " setting \"" + text + "\": " + reason;
    platform::logLine(platform::LogLevel::error, line);
    platform::setErrorDetail(line);
}

int16_t openLink(int16_t comPort) {
    FrontState& f = front();
    platform::MutexLock lock(f.mutex);
    if (f.active.load() != nullptr) return OPEN_ALREADY;
    if (comPort < 0) return OPEN_NO_DEVICE;
    const std::string text = portDevice(comPort);
    const PortSettingResult parsed = parsePortSetting(text);
    if (!parsed.setting) {
        reportRefusedSetting(comPort, text, parsed.error);
        return OPEN_NO_DEVICE;
    }
    const DialectDriver* dialect = dialectDriver(parsed.setting->dialect);
    if (dialect == nullptr) {
        reportRefusedSetting(comPort, text,
                             "the " + std::string(dialectName(parsed.setting->dialect)) +
                                 " dialect is not available");
        return OPEN_NO_DEVICE;
    }
    const int16_t result = dialect->open(*parsed.setting);
    if (result == OPEN_OK) f.active = dialect;
    if (result == OPEN_NO_ANSWER) platform::setErrorDetail("no answer from the camera at " + text);
    return result;
}

int16_t closeLink() {
    FrontState& f = front();
    platform::MutexLock lock(f.mutex);
    const DialectDriver* dialect = f.active.exchange(nullptr);
    if (dialect != nullptr) dialect->calls.VCC1CLOSE();
    forgetLinkPose();
    return 0;
}

template <int16_t (*Vcc1Driver::*Call)()>
int16_t forward() {
    const DialectDriver* dialect = front().active.load();
    return dialect != nullptr ? (dialect->calls.*Call)() : 0;
}

template <int16_t (*Vcc1Driver::*Call)(int16_t)>
int16_t forwardValue(int16_t value) {
    const DialectDriver* dialect = front().active.load();
    return dialect != nullptr ? (dialect->calls.*Call)(value) : 0;
}

// The status and position inquiries: one asked while the same one is
// outstanding shares its answer.
template <int16_t (*Vcc1Driver::*Call)()>
int16_t forwardShared() {
    static SharedInquiry* share = new SharedInquiry;  // outlives static teardown
    return share->answer(forward<Call>);
}

// A position read is also where the synthetic scene looks (devices/link_pose.h).
template <int16_t (*Vcc1Driver::*Call)(), LinkAxis Axis>
int16_t forwardPosition() {
    const int16_t value = forwardShared<Call>();
    noteLinkPosition(Axis, value);
    return value;
}

int16_t linkBroken() {
    const DialectDriver* dialect = front().active.load();
    return dialect != nullptr && dialect->calls.linkBroken != nullptr ? dialect->calls.linkBroken()
                                                                      : 0;
}

// At unload the link goes too, so that no thread serving the built-in camera
// outlives the library's code.
__attribute__((destructor)) void closeLinkAtUnload() {
    closeLink();
}

}  // namespace

Vcc1Driver serialVcc1Driver() {
    using D = Vcc1Driver;
    return Vcc1Driver{
        .VCC1OPEN = openLink,
        .VCC1CLOSE = closeLink,
        .VCC1INIT2 = forward<&D::VCC1INIT2>,
        .VCC1GETSTATUS = forwardShared<&D::VCC1GETSTATUS>,
        .VCC1GETPANPOS = forwardPosition<&D::VCC1GETPANPOS, LinkAxis::Pan>,
        .VCC1GETTILTPOS = forwardPosition<&D::VCC1GETTILTPOS, LinkAxis::Tilt>,
        .VCC1GETZOOMPOS = forwardPosition<&D::VCC1GETZOOMPOS, LinkAxis::Zoom>,
        .VCC1SETPANPOS = forwardValue<&D::VCC1SETPANPOS>,
        .VCC1SETTILTPOS = forwardValue<&D::VCC1SETTILTPOS>,
        .VCC1SETZOOMPOS = forwardValue<&D::VCC1SETZOOMPOS>,
        .VCC1SETPANSPEED = forwardValue<&D::VCC1SETPANSPEED>,
        .VCC1SETTILTSPEED = forwardValue<&D::VCC1SETTILTSPEED>,
        .VCC1SHUTPRO = forward<&D::VCC1SHUTPRO>,
        .VCC1SHUT60 = forward<&D::VCC1SHUT60>,
        .VCC1SHUT100 = forward<&D::VCC1SHUT100>,
        .VCC1FOCUSAF = forward<&D::VCC1FOCUSAF>,
        .VCC1FOCUSMANUAL = forward<&D::VCC1FOCUSMANUAL>,
        .VCC1FOCUSNEAR = forward<&D::VCC1FOCUSNEAR>,
        .VCC1FOCUSFAR = forward<&D::VCC1FOCUSFAR>,
        .VCC1HOSEION = forward<&D::VCC1HOSEION>,
        .VCC1HOSEIOFF = forward<&D::VCC1HOSEIOFF>,
        .VCC1WHITENORMAL = forward<&D::VCC1WHITENORMAL>,
        .VCC1WHITELOCK = forward<&D::VCC1WHITELOCK>,
        .VCC1RESET = forward<&D::VCC1RESET>,
        .VCC1HOME = forward<&D::VCC1HOME>,
        .VCC1PANRIGHT = forward<&D::VCC1PANRIGHT>,
        .VCC1PANLEFT = forward<&D::VCC1PANLEFT>,
        .VCC1TILTUP = forward<&D::VCC1TILTUP>,
        .VCC1TILTDOWN = forward<&D::VCC1TILTDOWN>,
        .VCC1STOP = forward<&D::VCC1STOP>,
        .VCC1ZOOMWIDE = forward<&D::VCC1ZOOMWIDE>,
        .VCC1ZOOMTELE = forward<&D::VCC1ZOOMTELE>,
        .VCC1ZOOMSTOP = forward<&D::VCC1ZOOMSTOP>,
        .VCC1POWERON = forward<&D::VCC1POWERON>,
        .VCC1POWEROFF = forward<&D::VCC1POWEROFF>,
        .linkBroken = linkBroken,
    };
}

Vcc1Driver vcc1 = serialVcc1Driver();

int linkCommandsWaiting() {
    const DialectDriver* dialect = front().active.load();
    return dialect != nullptr ? dialect->link().gate.waiting(LinkUse::Command) : 0;
}

}  // namespace vz::devices
