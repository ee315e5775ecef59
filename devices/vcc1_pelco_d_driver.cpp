// The Pelco-D dialect: 7-byte frames to a head on a serial line (or to the
// built-in simulated head). Pelco-D commands have no required reply, so a
// command is done once its frame is written; whatever general responses a
// head sends are read and passed over before the next frame. Positions come
// from the extended queries, where a head answers them. Most receivers on
// RS-485 never send a byte: for them (the setting's write-only, or a head
// that left the open's queries unanswered) positions and moving bits are
// estimated from the frames sent, and the status says so
// (STATUS_POSITION_ESTIMATED).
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
constexpr int16_t TAKEN = CALL_TAKEN;
constexpr int SPEED_LOWEST = DEVICE_SPEED_MIN;
constexpr int SPEED_HIGHEST = DEVICE_SPEED_MAX;
// What an absolute zoom across the whole range is taken to last: lenses of
// such receivers take about that from wide to tele.
constexpr double ZOOM_FULL_TRAVEL_S = 4.0;
// How often a link that went unanswered asks again. The question is not
// waited for, so no command ever waits behind it; an answer read later
// brings the link back to reading.
constexpr std::chrono::seconds PROBE_INTERVAL{2};

struct Pose {
    std::optional<int32_t> pan, tilt, zoom;
};

// Reading: positions and status come from the head's answers. WriteOnly
// (the setting's write-only): no query is ever sent. Unanswered: the
// head answered no query, so the link works as WriteOnly but asks again
// now and then.
enum class Mode : uint8_t { Reading, WriteOnly, Unanswered };

// One axis as the frames sent leave it: the last absolute target (none
// since a drive, a stop mid-way or the open), driven until a stop, or
// travelling to the target until the time the distance takes.
struct AxisEstimate {
    std::optional<int32_t> position;
    bool driving = false;
    Clock::time_point until{};

    bool moving(Clock::time_point now) const { return driving || now < until; }
    void drive() {
        position.reset();
        driving = true;
        until = {};
    }
    void halt(Clock::time_point now) {
        if (now < until) position.reset();  // stopped somewhere on the way
        driving = false;
        until = {};
    }
    void moveTo(int32_t target, double seconds, Clock::time_point now) {
        position = target;
        driving = false;
        until = now +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
};

struct Estimate {
    AxisEstimate pan, tilt, zoom;
};

struct PelcoState : DialectState {
    PortSetting setting GUARDED_BY(link.gate);
    std::optional<p::ResponseReader> reader GUARDED_BY(link.gate);
    int16_t panSpeed GUARDED_BY(link.gate) = 500;
    int16_t tiltSpeed GUARDED_BY(link.gate) = 500;
    // Absolute targets not yet reached (device units): the axis is moving
    // until a read finds it there, or a standard frame overrides them.
    Pose targets GUARDED_BY(link.gate);
    Pose atLastStatus GUARDED_BY(link.gate);
    Mode mode GUARDED_BY(link.gate) = Mode::Reading;
    // The head has answered a query since the open: it is a reading head,
    // and a later silence is a silent camera, not a write-only receiver.
    bool answeredSinceOpen GUARDED_BY(link.gate) = false;
    Estimate estimate GUARDED_BY(link.gate);
    Clock::time_point nextProbe GUARDED_BY(link.gate){};
    // mode is not Reading, for readers without a turn.
    std::atomic<bool> writeOnlyNow{false};

    bool readsNothing() const override { return writeOnlyNow.load(); }
};

std::atomic<uint64_t> badChecksumTotal{0};

void setMode(PelcoState& s, Mode mode) REQUIRES(s.link.gate) {
    s.mode = mode;
    if (mode == Mode::Unanswered) s.nextProbe = Clock::now() + PROBE_INTERVAL;
    s.writeOnlyNow = mode != Mode::Reading;
}

void countChecksums(PelcoState& s, uint64_t before) REQUIRES(s.link.gate) {
    badChecksumTotal += s.reader->badChecksums() - before;
}

// Reads what has arrived; false when the line broke. A position answer
// arriving on an unanswered link (a late one, or the answer to a probe)
// brings it back to reading.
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
        s.answeredSinceOpen = true;
        if (s.mode == Mode::Unanswered) setMode(s, Mode::Reading);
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

// Degrees a second at a speed byte: the setting's rate at 0x3F, turbo
// counted as 0x3F (the longer estimate).
double degreesPerSecond(const PelcoState& s, uint8_t speedByte) REQUIRES(s.link.gate) {
    const int b = speedByte == p::TURBO ? p::SPEED_MAX : speedByte;
    return static_cast<double>(s.setting.topSpeedRate) * b / p::SPEED_MAX;
}

// The speed bytes: the device range DEVICE_SPEED_MIN..MAX onto 0x01..0x3F,
// nearest, both ends exact (a receiver does not move at 0x00); the top pan
// speed is turbo.
uint8_t speedByte(int16_t speed) {
    const int v = std::clamp<int>(speed, SPEED_LOWEST, SPEED_HIGHEST);
    const int span = SPEED_HIGHEST - SPEED_LOWEST;
    return static_cast<uint8_t>(1 + ((v - SPEED_LOWEST) * (p::SPEED_MAX - 1) + span / 2) / span);
}

uint8_t panSpeedByte(int16_t speed) {
    return speed >= SPEED_HIGHEST ? p::TURBO : speedByte(speed);
}

uint8_t tiltSpeedByte(int16_t speed) {
    return speedByte(speed);
}

// A standard frame carries the whole motion of the receiver: an axis
// without its bits (or at speed byte 0x00) stops, and every absolute
// target is overridden, so none is left for a status to wait for.
void noteStandard(PelcoState& s, uint8_t cmd2, uint8_t data1, uint8_t data2) REQUIRES(s.link.gate) {
    const auto now = Clock::now();
    s.targets = Pose{};
    const bool pan = (cmd2 & (p::PAN_LEFT | p::PAN_RIGHT)) != 0 && data1 != 0;
    const bool tilt = (cmd2 & (p::TILT_UP | p::TILT_DOWN)) != 0 && data2 != 0;
    const bool zoom = (cmd2 & (p::ZOOM_TELE | p::ZOOM_WIDE)) != 0;
    if (pan) s.atLastStatus.pan.reset();
    if (tilt) s.atLastStatus.tilt.reset();
    if (zoom) s.atLastStatus.zoom.reset();
    pan ? s.estimate.pan.drive() : s.estimate.pan.halt(now);
    tilt ? s.estimate.tilt.drive() : s.estimate.tilt.halt(now);
    zoom ? s.estimate.zoom.drive() : s.estimate.zoom.halt(now);
}

int16_t command(PelcoState& s, uint8_t cmd1, uint8_t cmd2, uint8_t data1, uint8_t data2)
    REQUIRES(s.link.gate) {
    if (!sendFrame(s, p::frame(s.setting.address, cmd1, cmd2, data1, data2))) return NO_VALUE;
    if ((cmd2 & 0x01) == 0) noteStandard(s, cmd2, data1, data2);
    return TAKEN;
}

// One query and its extended response of the given type, by the deadline.
// A query that hears nothing at all (no response, not even a spoiled one)
// turns a reading link unanswered, while the head has answered nothing since
// the open; one that answered before and falls silent is a silent camera.
std::optional<uint16_t> query(PelcoState& s, uint8_t cmd2, uint8_t responseType,
                              Clock::time_point deadline) REQUIRES(s.link.gate) {
    if (!sendFrame(s, p::frame(s.setting.address, 0x00, cmd2, 0x00, 0x00))) return std::nullopt;
    const uint64_t before = s.reader->badChecksums();
    bool heard = false;
    std::string received;
    for (;;) {
        while (const std::optional<p::ResponseReader::Extended> r = s.reader->next()) {
            heard = true;
            s.answeredSinceOpen = true;
            if (r->type == responseType) {
                countChecksums(s, before);
                return r->value;
            }
        }
        received.clear();
        const LinkIo io = readBytes(s.link.line, received, deadline);
        if (io == LinkIo::Broken) s.link.line.broken = true;
        if (io != LinkIo::Done) {
            heard = heard || s.reader->badChecksums() != before;
            countChecksums(s, before);
            if (!heard && !s.link.line.broken && s.mode == Mode::Reading && !s.answeredSinceOpen)
                setMode(s, Mode::Unanswered);
            return std::nullopt;
        }
        s.reader->feed(received);
    }
}

std::optional<int32_t> readPan(PelcoState& s, Clock::time_point deadline) REQUIRES(s.link.gate) {
    const std::optional<uint16_t> v = query(s, p::QUERY_PAN, p::PAN_RESPONSE, deadline);
    if (!v) return std::nullopt;
    return s.estimate.pan.position = toDeviceUnits(*v, DEVICE_PAN_MAX, s.setting.pan);
}

std::optional<int32_t> readTilt(PelcoState& s, Clock::time_point deadline) REQUIRES(s.link.gate) {
    const std::optional<uint16_t> v = query(s, p::QUERY_TILT, p::TILT_RESPONSE, deadline);
    if (!v) return std::nullopt;
    return s.estimate.tilt.position =
               toDeviceUnits(p::signedAngle(*v), DEVICE_TILT_MAX, s.setting.tilt);
}

std::optional<int32_t> readZoom(PelcoState& s, Clock::time_point deadline) REQUIRES(s.link.gate) {
    const std::optional<uint16_t> v = query(s, p::QUERY_ZOOM, p::ZOOM_RESPONSE, deadline);
    if (!v) return std::nullopt;
    return s.estimate.zoom.position = toDeviceUnits(*v, DEVICE_ZOOM_MAX, s.setting.zoom);
}

Clock::time_point replyDeadline() {
    return Clock::now() + REPLY_TIMEOUT;
}

// Whether positions come from the head now; an unanswered link first
// takes what has arrived, which may be the answer that brings reading back.
bool reading(PelcoState& s) REQUIRES(s.link.gate) {
    if (s.mode == Mode::Unanswered) takeArrived(s);
    return s.mode == Mode::Reading;
}

// An axis moves while its target is not reached, or when it has moved since
// the previous status.
bool moving(std::optional<int32_t>& target, const std::optional<int32_t>& before, int32_t now) {
    if (target && *target == now) target.reset();
    return target.has_value() || !before || *before != now;
}

// The status of a link that reads nothing: from the frames sent alone, and
// never -1. An unanswered link asks again at most every PROBE_INTERVAL,
// without waiting for the answer.
int16_t estimatedStatus(PelcoState& s) REQUIRES(s.link.gate) {
    const auto now = Clock::now();
    if (s.mode == Mode::Unanswered && now >= s.nextProbe) {
        s.nextProbe = now + PROBE_INTERVAL;
        if (!sendFrame(s, p::frame(s.setting.address, 0x00, p::QUERY_PAN, 0x00, 0x00)))
            return NO_VALUE;
    }
    int status = STATUS_POSITION_ESTIMATED;
    if (s.estimate.pan.moving(now)) status |= STATUS_PAN_MOVING;
    if (s.estimate.tilt.moving(now)) status |= STATUS_TILT_MOVING;
    if (s.estimate.zoom.moving(now)) status |= STATUS_ZOOM_MOVING;
    return static_cast<int16_t>(status);
}

int16_t getStatus(PelcoState& s) REQUIRES(s.link.gate) {
    if (!reading(s)) return estimatedStatus(s);
    // A stop or a drive asked meanwhile goes out between the questions.
    const std::optional<int32_t> pan = readPan(s, replyDeadline());
    if (s.mode != Mode::Reading) return estimatedStatus(s);
    s.link.gate.letCommandsPass();
    const std::optional<int32_t> tilt = pan ? readTilt(s, replyDeadline()) : std::nullopt;
    if (s.mode != Mode::Reading) return estimatedStatus(s);
    s.link.gate.letCommandsPass();
    const std::optional<int32_t> zoom = tilt ? readZoom(s, replyDeadline()) : std::nullopt;
    if (s.mode != Mode::Reading) return estimatedStatus(s);
    if (!zoom) return NO_VALUE;
    int status = 0;
    if (moving(s.targets.pan, s.atLastStatus.pan, *pan)) status |= STATUS_PAN_MOVING;
    if (moving(s.targets.tilt, s.atLastStatus.tilt, *tilt)) status |= STATUS_TILT_MOVING;
    if (moving(s.targets.zoom, s.atLastStatus.zoom, *zoom)) status |= STATUS_ZOOM_MOVING;
    s.atLastStatus = Pose{pan, tilt, zoom};
    return static_cast<int16_t>(status);
}

// A position: the head's answer while it gives them, else the estimate
// (-1 where none is known).
template <std::optional<int32_t> (*Read)(PelcoState&, Clock::time_point),
          AxisEstimate Estimate::*Axis>
int16_t getPosition(PelcoState& s) REQUIRES(s.link.gate) {
    if (reading(s)) {
        const std::optional<int32_t> v = Read(s, replyDeadline());
        if (s.mode == Mode::Reading) return static_cast<int16_t>(v.value_or(NO_VALUE));
    }
    return static_cast<int16_t>((s.estimate.*Axis).position.value_or(NO_VALUE));
}

int16_t getPanPos(PelcoState& s) REQUIRES(s.link.gate) {
    return getPosition<readPan, &Estimate::pan>(s);
}
int16_t getTiltPos(PelcoState& s) REQUIRES(s.link.gate) {
    return getPosition<readTilt, &Estimate::tilt>(s);
}
int16_t getZoomPos(PelcoState& s) REQUIRES(s.link.gate) {
    return getPosition<readZoom, &Estimate::zoom>(s);
}

int16_t position(PelcoState& s, uint8_t cmd2, uint16_t wire) REQUIRES(s.link.gate) {
    return command(s, 0x00, cmd2, static_cast<uint8_t>(wire >> 8),
                   static_cast<uint8_t>(wire & 0xFF));
}

// The time an absolute move takes by the estimate: the distance in
// degrees at the configured speed (from an unknown position, the
// whole range).
double travelSeconds(const PelcoState& s, const std::optional<int32_t>& from, int32_t to,
                     int32_t deviceMax, AxisRange range, uint8_t speedByte) REQUIRES(s.link.gate) {
    const int64_t hundredths =
        from ? std::abs(static_cast<int64_t>(toHeadUnits(to, deviceMax, range)) -
                        toHeadUnits(*from, deviceMax, range))
             : std::abs(static_cast<int64_t>(range.high) - range.low);
    return static_cast<double>(hundredths) / 100.0 / degreesPerSecond(s, speedByte);
}

int16_t setPanPos(PelcoState& s, int16_t value) REQUIRES(s.link.gate) {
    const int32_t d = std::clamp<int32_t>(value, 0, DEVICE_PAN_MAX);
    const int16_t r = position(s, p::SET_PAN_POSITION,
                               p::wireAngle(toHeadUnits(d, DEVICE_PAN_MAX, s.setting.pan)));
    if (r != TAKEN) return r;
    s.targets.pan = d;
    s.estimate.pan.moveTo(d,
                          travelSeconds(s, s.estimate.pan.position, d, DEVICE_PAN_MAX,
                                        s.setting.pan, panSpeedByte(s.panSpeed)),
                          Clock::now());
    return TAKEN;
}
int16_t setTiltPos(PelcoState& s, int16_t value) REQUIRES(s.link.gate) {
    const int32_t d = std::clamp<int32_t>(value, 0, DEVICE_TILT_MAX);
    const int16_t r = position(s, p::SET_TILT_POSITION,
                               p::wireAngle(toHeadUnits(d, DEVICE_TILT_MAX, s.setting.tilt)));
    if (r != TAKEN) return r;
    s.targets.tilt = d;
    s.estimate.tilt.moveTo(d,
                           travelSeconds(s, s.estimate.tilt.position, d, DEVICE_TILT_MAX,
                                         s.setting.tilt, tiltSpeedByte(s.tiltSpeed)),
                           Clock::now());
    return TAKEN;
}
// Device zoom 0..128 onto the setting's range (0..65535 by default),
// nearest, both ends exact.
int16_t setZoomPos(PelcoState& s, int16_t value) REQUIRES(s.link.gate) {
    const int32_t d = std::clamp<int32_t>(value, 0, DEVICE_ZOOM_MAX);
    const int16_t r =
        position(s, p::SET_ZOOM_POSITION,
                 static_cast<uint16_t>(toHeadUnits(d, DEVICE_ZOOM_MAX, s.setting.zoom)));
    if (r != TAKEN) return r;
    s.targets.zoom = d;
    const std::optional<int32_t> from = s.estimate.zoom.position;
    const double share = from ? std::abs(d - *from) / static_cast<double>(DEVICE_ZOOM_MAX) : 1.0;
    s.estimate.zoom.moveTo(d, share * ZOOM_FULL_TRAVEL_S, Clock::now());
    return TAKEN;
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
    return command(s, cmd1, cmd2, panSpeedByte(s.panSpeed), tiltSpeedByte(s.tiltSpeed));
}

// The all-zero standard command stops every motion at once.
int16_t stopAll(PelcoState& s) REQUIRES(s.link.gate) {
    return command(s, 0x00, 0x00, 0x00, 0x00);
}

// What Pelco-D cannot carry says so, rather than reading as no answer.
int16_t lacking(PelcoState&) {
    return CALL_LACKING;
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
// A receiver that resets ends where it will: nothing is known after.
int16_t reset(PelcoState& s) REQUIRES(s.link.gate) {
    const int16_t r = command(s, 0x00, p::REMOTE_RESET, 0x00, 0x00);
    s.targets = Pose{};
    s.estimate = Estimate{};
    return r;
}
// Pelco-D has no home command: home is the centre of the device ranges,
// by the absolute positions.
int16_t home(PelcoState& s) REQUIRES(s.link.gate) {
    const int16_t r = setPanPos(s, DEVICE_PAN_MAX / 2);
    return r == TAKEN ? setTiltPos(s, DEVICE_TILT_MAX / 2) : r;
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
    s.estimate = Estimate{};
    setMode(s, Mode::Reading);
}

int16_t openLink(DialectState& state, const PortSetting& setting) {
    auto& s = static_cast<PelcoState&>(state);
    LinkTurn turn(s.link.gate, LinkUse::Command);
    if (s.link.open) return OPEN_ALREADY;
    if (const int16_t r = openLinkDevice(s.link, setting); r != OPEN_OK) return r;
    s.setting = setting;
    s.reader.emplace(setting.address);
    s.panSpeed = 500;
    s.tiltSpeed = 500;
    s.estimate = Estimate{};
    s.answeredSinceOpen = false;
    setMode(s, setting.writeOnly ? Mode::WriteOnly : Mode::Reading);
    // Pelco-D has no required reply, so no probe decides the open; the
    // pose read here is what the first status compares with. The three
    // questions share one reply time, and a head that answers none leaves
    // the link unanswered (positions estimated) after the first.
    if (s.mode == Mode::Reading) {
        const auto deadline = replyDeadline();
        s.atLastStatus.pan = readPan(s, deadline);
        if (s.atLastStatus.pan) s.atLastStatus.tilt = readTilt(s, deadline);
        if (s.atLastStatus.tilt) s.atLastStatus.zoom = readZoom(s, deadline);
    }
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
        .dialect = Dialect::PelcoD,
        .makeState = makeDialectState<PelcoState>,
        .open = openLink,
        .calls =
            DialectCalls{
                .VCC1OPEN = nullptr,
                .VCC1CLOSE = closeInTurn<PelcoState, closeLink>,
                .VCC1INIT2 = inCommandTurn<lacking>,  // Pelco-D has no initialisation command
                .VCC1GETSTATUS = inInquiryTurn<getStatus>,
                .VCC1GETPANPOS = inInquiryTurn<getPanPos>,
                .VCC1GETTILTPOS = inInquiryTurn<getTiltPos>,
                .VCC1GETZOOMPOS = inInquiryTurn<getZoomPos>,
                .VCC1SETPANPOS = inCommandTurnWith<setPanPos>,
                .VCC1SETTILTPOS = inCommandTurnWith<setTiltPos>,
                .VCC1SETZOOMPOS = inCommandTurnWith<setZoomPos>,
                .VCC1SETPANSPEED = inCommandTurnWith<setPanSpeed>,
                .VCC1SETTILTSPEED = inCommandTurnWith<setTiltSpeed>,
                .VCC1SHUTPRO = inCommandTurn<lacking>,  // nor a shutter
                .VCC1SHUT60 = inCommandTurn<lacking>,
                .VCC1SHUT100 = inCommandTurn<lacking>,
                .VCC1FOCUSAF = inCommandTurn<focusAf>,
                .VCC1FOCUSMANUAL = inCommandTurn<focusManual>,
                .VCC1FOCUSNEAR = inCommandTurn<focusNear>,
                .VCC1FOCUSFAR = inCommandTurn<focusFar>,
                .VCC1HOSEION = inCommandTurn<backlightOn>,
                .VCC1HOSEIOFF = inCommandTurn<backlightOff>,
                .VCC1WHITENORMAL = inCommandTurn<whiteNormal>,
                .VCC1WHITELOCK = inCommandTurn<whiteLock>,
                .VCC1RESET = inCommandTurn<reset>,
                .VCC1HOME = inCommandTurn<home>,
                .VCC1PANRIGHT = inCommandTurn<panRight>,
                .VCC1PANLEFT = inCommandTurn<panLeft>,
                .VCC1TILTUP = inCommandTurn<tiltUp>,
                .VCC1TILTDOWN = inCommandTurn<tiltDown>,
                .VCC1STOP = inCommandTurn<stopAll>,
                .VCC1ZOOMWIDE = inCommandTurn<zoomWide>,
                .VCC1ZOOMTELE = inCommandTurn<zoomTele>,
                .VCC1ZOOMSTOP = inCommandTurn<stopAll>,  // the one stop of Pelco-D
                .VCC1POWERON = inCommandTurn<powerOn>,
                .VCC1POWEROFF = inCommandTurn<powerOff>,
                .linkBroken = linkBrokenOf,
            },
        .functions = ALL_DRIVER_FUNCTIONS & ~(functionBit(FN_INIT2) | functionBit(FN_SHUTPRO) |
                                              functionBit(FN_SHUT60) | functionBit(FN_SHUT100)),
    };
    return table;
}

}  // namespace vz::devices
