// The Pelco-D dialect: 7-byte frames to a head on a serial line (or to the
// built-in simulated head). Pelco-D commands have no required reply, so a
// command is done once its frame is written; whatever general responses a
// head sends are read and passed over before the next frame. Positions come
// from the extended queries, where a head answers them; a head that answers
// none reads as a silent camera (-1).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "devices/dialect_driver.h"
#include "devices/dialect_link.h"
#include "devices/pelco_d_frames.h"
#include "devices/pelco_d_link.h"
#include "devices/serial_line.h"

namespace vz::devices {

namespace {

using Clock = std::chrono::steady_clock;
namespace p = pelco_d;

constexpr int16_t NO_VALUE = CALL_NO_VALUE;
constexpr int16_t TAKEN = 0;
constexpr int16_t LACKING = -1;  // the dialect has no such command: as a silent camera
constexpr int32_t PAN_MAX = 1300;
constexpr int32_t TILT_MAX = 578;
constexpr int32_t ZOOM_MAX = 128;
constexpr int16_t STATUS_ZOOM_MOVING = 0x0080;
constexpr int16_t STATUS_PAN_MOVING = 0x0200;
constexpr int16_t STATUS_TILT_MOVING = 0x0800;

struct Pose {
    std::optional<int32_t> pan, tilt, zoom;
};

struct PelcoState {
    DialectLink link;
    PortSetting setting GUARDED_BY(link.gate);
    std::optional<p::ResponseReader> reader GUARDED_BY(link.gate);
    int16_t panSpeed GUARDED_BY(link.gate) = 500;
    int16_t tiltSpeed GUARDED_BY(link.gate) = 500;
    // Absolute targets not yet reached (device units): the axis is moving
    // until a read finds it there, or a stop.
    Pose targets GUARDED_BY(link.gate);
    Pose atLastStatus GUARDED_BY(link.gate);
};

PelcoState& state() {
    static PelcoState* s = new PelcoState;  // outlives static teardown
    return *s;
}

std::atomic<uint64_t> badChecksumTotal{0};

void countChecksums(PelcoState& s, uint64_t before) REQUIRES(s.link.gate) {
    badChecksumTotal += s.reader->badChecksums() - before;
}

// Reads what has arrived; false when the line broke.
bool takeArrived(PelcoState& s) REQUIRES(s.link.gate) {
    const uint64_t before = s.reader->badChecksums();
    std::string received;
    for (int i = 0; i < 16; ++i) {
        received.clear();
        const LinkIo io = readBytes(s.link.line, received, Clock::now());
        if (io == LinkIo::Broken) s.link.line.broken = true;
        if (io != LinkIo::Done) break;
        s.reader->feed(received);
    }
    while (s.reader->next()) {
    }
    countChecksums(s, before);
    return !s.link.line.broken;
}

bool sendFrame(PelcoState& s, const std::string& frame) REQUIRES(s.link.gate) {
    if (!takeArrived(s)) return false;
    const LinkIo sent = writeBytes(s.link.line, frame, Clock::now() + REPLY_TIMEOUT);
    if (sent == LinkIo::Broken) s.link.line.broken = true;
    return sent == LinkIo::Done;
}

int16_t command(PelcoState& s, uint8_t cmd1, uint8_t cmd2, uint8_t data1, uint8_t data2)
    REQUIRES(s.link.gate) {
    return sendFrame(s, p::frame(s.setting.address, cmd1, cmd2, data1, data2)) ? TAKEN : NO_VALUE;
}

// One query and its extended response of the given type.
std::optional<uint16_t> query(PelcoState& s, uint8_t cmd2, uint8_t responseType)
    REQUIRES(s.link.gate) {
    if (!sendFrame(s, p::frame(s.setting.address, 0x00, cmd2, 0x00, 0x00))) return std::nullopt;
    const auto deadline = Clock::now() + REPLY_TIMEOUT;
    const uint64_t before = s.reader->badChecksums();
    std::string received;
    for (;;) {
        while (const std::optional<p::ResponseReader::Extended> r = s.reader->next()) {
            if (r->type == responseType) {
                countChecksums(s, before);
                return r->value;
            }
        }
        received.clear();
        const LinkIo io = readBytes(s.link.line, received, deadline);
        if (io == LinkIo::Broken) s.link.line.broken = true;
        if (io != LinkIo::Done) {
            countChecksums(s, before);
            return std::nullopt;
        }
        s.reader->feed(received);
    }
}

uint8_t panSpeedByte(int16_t speed) {
    const int v = std::clamp<int>(speed, 10, 1000);
    if (v >= 1000) return p::TURBO;
    return static_cast<uint8_t>(v * p::SPEED_MAX / 1000);
}

uint8_t tiltSpeedByte(int16_t speed) {
    const int v = std::clamp<int>(speed, 10, 1000);
    return static_cast<uint8_t>(v * p::SPEED_MAX / 1000);
}

std::optional<int32_t> readPan(PelcoState& s) REQUIRES(s.link.gate) {
    const std::optional<uint16_t> v = query(s, p::QUERY_PAN, p::PAN_RESPONSE);
    if (!v) return std::nullopt;
    return toDeviceUnits(*v, PAN_MAX, s.setting.pan);
}

std::optional<int32_t> readTilt(PelcoState& s) REQUIRES(s.link.gate) {
    const std::optional<uint16_t> v = query(s, p::QUERY_TILT, p::TILT_RESPONSE);
    if (!v) return std::nullopt;
    return toDeviceUnits(p::signedAngle(*v), TILT_MAX, s.setting.tilt);
}

std::optional<int32_t> readZoom(PelcoState& s) REQUIRES(s.link.gate) {
    const std::optional<uint16_t> v = query(s, p::QUERY_ZOOM, p::ZOOM_RESPONSE);
    if (!v) return std::nullopt;
    return toDeviceUnits(*v, ZOOM_MAX, s.setting.zoom);
}

// The procedures run in their turn on the link, with the link open and
// unbroken: commands ahead of inquiries.
template <int16_t (*P)(PelcoState&)>
int16_t run() {
    return callInTurn<state, LinkUse::Command, P>();
}

template <int16_t (*P)(PelcoState&, int16_t)>
int16_t runValue(int16_t value) {
    return callInTurnWith<state, LinkUse::Command, P>(value);
}

template <int16_t (*P)(PelcoState&)>
int16_t ask() {
    return callInTurn<state, LinkUse::Inquiry, P>();
}

// An axis moves while its target is not reached, or when it has moved since
// the previous status.
bool moving(std::optional<int32_t>& target, const std::optional<int32_t>& before, int32_t now) {
    if (target && *target == now) target.reset();
    return target.has_value() || !before || *before != now;
}

int16_t getStatus(PelcoState& s) REQUIRES(s.link.gate) {
    // A stop or a drive asked meanwhile goes out between the questions.
    const std::optional<int32_t> pan = readPan(s);
    s.link.gate.letCommandsPass();
    const std::optional<int32_t> tilt = pan ? readTilt(s) : std::nullopt;
    s.link.gate.letCommandsPass();
    const std::optional<int32_t> zoom = tilt ? readZoom(s) : std::nullopt;
    if (!zoom) return NO_VALUE;
    int status = 0;
    if (moving(s.targets.pan, s.atLastStatus.pan, *pan)) status |= STATUS_PAN_MOVING;
    if (moving(s.targets.tilt, s.atLastStatus.tilt, *tilt)) status |= STATUS_TILT_MOVING;
    if (moving(s.targets.zoom, s.atLastStatus.zoom, *zoom)) status |= STATUS_ZOOM_MOVING;
    s.atLastStatus = Pose{pan, tilt, zoom};
    return static_cast<int16_t>(status);
}

int16_t getPanPos(PelcoState& s) REQUIRES(s.link.gate) {
    return static_cast<int16_t>(readPan(s).value_or(NO_VALUE));
}
int16_t getTiltPos(PelcoState& s) REQUIRES(s.link.gate) {
    return static_cast<int16_t>(readTilt(s).value_or(NO_VALUE));
}
int16_t getZoomPos(PelcoState& s) REQUIRES(s.link.gate) {
    return static_cast<int16_t>(readZoom(s).value_or(NO_VALUE));
}

int16_t position(PelcoState& s, uint8_t cmd2, uint16_t wire) REQUIRES(s.link.gate) {
    return command(s, 0x00, cmd2, static_cast<uint8_t>(wire >> 8),
                   static_cast<uint8_t>(wire & 0xFF));
}

int16_t setPanPos(PelcoState& s, int16_t value) REQUIRES(s.link.gate) {
    const int32_t d = std::clamp<int32_t>(value, 0, PAN_MAX);
    s.targets.pan = d;
    return position(s, p::SET_PAN_POSITION, p::wireAngle(toHeadUnits(d, PAN_MAX, s.setting.pan)));
}
int16_t setTiltPos(PelcoState& s, int16_t value) REQUIRES(s.link.gate) {
    const int32_t d = std::clamp<int32_t>(value, 0, TILT_MAX);
    s.targets.tilt = d;
    return position(s, p::SET_TILT_POSITION,
                    p::wireAngle(toHeadUnits(d, TILT_MAX, s.setting.tilt)));
}
int16_t setZoomPos(PelcoState& s, int16_t value) REQUIRES(s.link.gate) {
    const int32_t d = std::clamp<int32_t>(value, 0, ZOOM_MAX);
    s.targets.zoom = d;
    return position(s, p::SET_ZOOM_POSITION,
                    static_cast<uint16_t>(toHeadUnits(d, ZOOM_MAX, s.setting.zoom)));
}
int16_t setPanSpeed(PelcoState& s, int16_t value) REQUIRES(s.link.gate) {
    s.panSpeed = value;
    return TAKEN;
}
int16_t setTiltSpeed(PelcoState& s, int16_t value) REQUIRES(s.link.gate) {
    s.tiltSpeed = value;
    return TAKEN;
}

// A standard command: the motion bits, with the speeds kept.
int16_t drive(PelcoState& s, uint8_t cmd1, uint8_t cmd2) REQUIRES(s.link.gate) {
    if (cmd2 & (p::PAN_LEFT | p::PAN_RIGHT)) s.atLastStatus.pan.reset();
    if (cmd2 & (p::TILT_UP | p::TILT_DOWN)) s.atLastStatus.tilt.reset();
    if (cmd2 & (p::ZOOM_TELE | p::ZOOM_WIDE)) s.atLastStatus.zoom.reset();
    if (cmd2 & (p::PAN_LEFT | p::PAN_RIGHT | p::TILT_UP | p::TILT_DOWN)) {
        s.targets.pan.reset();
        s.targets.tilt.reset();
    }
    return command(s, cmd1, cmd2, panSpeedByte(s.panSpeed), tiltSpeedByte(s.tiltSpeed));
}

// The all-zero standard command stops every motion at once.
int16_t stopAll(PelcoState& s) REQUIRES(s.link.gate) {
    s.targets = Pose{};
    return command(s, 0x00, 0x00, 0x00, 0x00);
}

int16_t lacking(PelcoState&) {
    return LACKING;
}
int16_t focusAf(PelcoState& s) REQUIRES(s.link.gate) {
    return command(s, 0x00, p::AUTO_FOCUS, 0x00, 0x00);
}
int16_t focusManual(PelcoState& s) REQUIRES(s.link.gate) {
    return command(s, 0x00, p::AUTO_FOCUS, 0x00, 0x01);
}
// A focus step: the focus bit, then the stop.
int16_t focusNear(PelcoState& s) REQUIRES(s.link.gate) {
    const int16_t r = command(s, p::FOCUS_NEAR, 0x00, 0x00, 0x00);
    return r == TAKEN ? command(s, 0x00, 0x00, 0x00, 0x00) : r;
}
int16_t focusFar(PelcoState& s) REQUIRES(s.link.gate) {
    const int16_t r = command(s, 0x00, p::FOCUS_FAR, 0x00, 0x00);
    return r == TAKEN ? command(s, 0x00, 0x00, 0x00, 0x00) : r;
}
int16_t backlightOn(PelcoState& s) REQUIRES(s.link.gate) {
    return command(s, 0x00, p::BACKLIGHT, 0x00, 0x02);
}
int16_t backlightOff(PelcoState& s) REQUIRES(s.link.gate) {
    return command(s, 0x00, p::BACKLIGHT, 0x00, 0x01);
}
int16_t whiteNormal(PelcoState& s) REQUIRES(s.link.gate) {
    return command(s, 0x00, p::AUTO_WHITE_BALANCE, 0x00, 0x01);
}
int16_t whiteLock(PelcoState& s) REQUIRES(s.link.gate) {
    return command(s, 0x00, p::AUTO_WHITE_BALANCE, 0x00, 0x02);
}
int16_t reset(PelcoState& s) REQUIRES(s.link.gate) {
    s.targets = Pose{};
    return command(s, 0x00, p::REMOTE_RESET, 0x00, 0x00);
}
// Pelco-D has no home command: home is the centre of the device ranges,
// by the absolute positions.
int16_t home(PelcoState& s) REQUIRES(s.link.gate) {
    const int16_t r = setPanPos(s, PAN_MAX / 2);
    return r == TAKEN ? setTiltPos(s, TILT_MAX / 2) : r;
}
int16_t panRight(PelcoState& s) REQUIRES(s.link.gate) {
    return drive(s, 0x00, p::PAN_RIGHT);
}
int16_t panLeft(PelcoState& s) REQUIRES(s.link.gate) {
    return drive(s, 0x00, p::PAN_LEFT);
}
int16_t tiltUp(PelcoState& s) REQUIRES(s.link.gate) {
    return drive(s, 0x00, p::TILT_UP);
}
int16_t tiltDown(PelcoState& s) REQUIRES(s.link.gate) {
    return drive(s, 0x00, p::TILT_DOWN);
}
int16_t zoomWide(PelcoState& s) REQUIRES(s.link.gate) {
    return drive(s, 0x00, p::ZOOM_WIDE);
}
int16_t zoomTele(PelcoState& s) REQUIRES(s.link.gate) {
    return drive(s, 0x00, p::ZOOM_TELE);
}
int16_t powerOn(PelcoState& s) REQUIRES(s.link.gate) {
    return command(s, p::SENSE | p::CAMERA_ON_OFF, 0x00, 0x00, 0x00);
}
int16_t powerOff(PelcoState& s) REQUIRES(s.link.gate) {
    return command(s, p::CAMERA_ON_OFF, 0x00, 0x00, 0x00);
}

void closeLink(PelcoState& s) REQUIRES(s.link.gate) {
    closeLinkDevice(s.link);
    s.reader.reset();
    s.targets = Pose{};
    s.atLastStatus = Pose{};
}

int16_t openLink(const PortSetting& setting) {
    PelcoState& s = state();
    LinkTurn turn(s.link.gate, LinkUse::Command);
    if (s.link.open) return OPEN_ALREADY;
    if (const int16_t r = openLinkDevice(s.link, setting); r != OPEN_OK) return r;
    s.setting = setting;
    s.reader.emplace(setting.address);
    s.panSpeed = 500;
    s.tiltSpeed = 500;
    // Pelco-D has no required reply, so no probe decides the open; the
    // pose read here is what the first status compares with.
    s.atLastStatus.pan = readPan(s);
    if (s.atLastStatus.pan) s.atLastStatus.tilt = readTilt(s);
    if (s.atLastStatus.tilt) s.atLastStatus.zoom = readZoom(s);
    if (s.link.line.broken) {
        closeLink(s);
        return OPEN_NO_DEVICE;
    }
    noteLinkState(s.link);
    return OPEN_OK;
}

}  // namespace

uint64_t pelcoBadChecksums() {
    return badChecksumTotal.load();
}

const DialectDriver& pelcoDDialect() {
    static const DialectDriver table{
        Dialect::PelcoD,
        openLink,
        Vcc1Driver{
            nullptr,
            closeInTurn<state, closeLink>,
            run<lacking>,  // INIT2: Pelco-D heads need no initialisation command
            ask<getStatus>,
            ask<getPanPos>,
            ask<getTiltPos>,
            ask<getZoomPos>,
            runValue<setPanPos>,
            runValue<setTiltPos>,
            runValue<setZoomPos>,
            runValue<setPanSpeed>,
            runValue<setTiltSpeed>,
            run<lacking>,  // SHUTPRO
            run<lacking>,  // SHUT60
            run<lacking>,  // SHUT100
            run<focusAf>,
            run<focusManual>,
            run<focusNear>,
            run<focusFar>,
            run<backlightOn>,
            run<backlightOff>,
            run<whiteNormal>,
            run<whiteLock>,
            run<reset>,
            run<home>,
            run<panRight>,
            run<panLeft>,
            run<tiltUp>,
            run<tiltDown>,
            run<stopAll>,
            run<zoomWide>,
            run<zoomTele>,
            run<stopAll>,  // ZOOMSTOP: the one stop of Pelco-D
            run<powerOn>,
            run<powerOff>,
            linkBrokenOf<state>,
        },
        linkOf<state>,
    };
    return table;
}

}  // namespace vz::devices
