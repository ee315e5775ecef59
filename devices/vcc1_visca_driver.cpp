// The VISCA dialect: packets 8x ... FF to a head on a serial line, on a TCP
// stream, or to the built-in simulated head. A command is answered by an ACK
// (y0 4z FF, z the socket that runs it) and later a completion (y0 5z FF);
// an inquiry by one completion carrying data (y0 50 ... FF); either may be
// refused with an error (y0 6z ee FF). Completions arrive whenever the head
// finishes, so every exchange first reads what came meanwhile.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "devices/dialect_driver.h"
#include "devices/dialect_link.h"
#include "devices/serial_line.h"
#include "devices/visca_ip_framing.h"
#include "devices/visca_packets.h"

namespace vz::devices {

namespace {

using Clock = std::chrono::steady_clock;
using visca::Reply;

constexpr int16_t NO_VALUE = CALL_NO_VALUE;
constexpr int16_t TAKEN = 0;
constexpr int32_t PAN_MAX = 1300;
constexpr int32_t TILT_MAX = 578;
constexpr int32_t ZOOM_MAX = 128;
constexpr int16_t STATUS_UNUSABLE = 0x1000;
constexpr int16_t STATUS_ZOOM_MOVING = 0x0080;
constexpr int16_t STATUS_PAN_MOVING = 0x0200;
constexpr int16_t STATUS_TILT_MOVING = 0x0800;
// A head with both sockets busy is given this long to finish one before the
// command is sent once more.
constexpr std::chrono::milliseconds BUFFER_FULL_WAIT{100};
// Over IP, a message with no reply this long is sent again (so within the
// reply timeout a message goes out up to three times).
constexpr std::chrono::milliseconds RETRANSMIT_AFTER{150};

enum AxisBit : uint8_t { PAN = 1, TILT = 2, ZOOM = 4 };

struct Pose {
    std::optional<int32_t> pan, tilt, zoom;  // device units
};

struct ViscaState {
    DialectLink link;
    PortSetting setting GUARDED_BY(link.gate);
    visca::PacketReader reader GUARDED_BY(link.gate);
    // The axes each socket's command moves, until its completion comes.
    std::array<uint8_t, 16> outstanding GUARDED_BY(link.gate){};
    int16_t panSpeed GUARDED_BY(link.gate) = 500;
    int16_t tiltSpeed GUARDED_BY(link.gate) = 500;
    // Where each axis was last sent or last seen, for the absolute pan-tilt
    // command, which always carries both.
    int32_t panTarget GUARDED_BY(link.gate) = PAN_MAX / 2;
    int32_t tiltTarget GUARDED_BY(link.gate) = TILT_MAX / 2;
    // The pose at the last status read: an axis whose position differs at
    // the next one is moving. A drive forgets the axis it starts.
    Pose atLastStatus GUARDED_BY(link.gate);
    // VISCA over IP: the sequence number of the message last sent, that
    // message as sent (for a retransmission), and the device's control
    // replies.
    bool overIp GUARDED_BY(link.gate) = false;
    uint32_t sequence GUARDED_BY(link.gate) = 0;
    std::string inFlight GUARDED_BY(link.gate);
    bool controlAcknowledged GUARDED_BY(link.gate) = false;
    bool sequenceReset GUARDED_BY(link.gate) = false;
    uint64_t retransmissions GUARDED_BY(link.gate) = 0;
};

ViscaState& state() {
    static ViscaState* s = new ViscaState;  // outlives static teardown
    return *s;
}

// Driver results of the head's error replies.
int16_t errorResult(uint8_t code) {
    switch (code) {
        case visca::ERROR_SYNTAX:
            return -2;
        case visca::ERROR_BUFFER_FULL:
            return -3;
        case visca::ERROR_CANCELLED:
            return -4;
        case visca::ERROR_NO_SOCKET:
            return -5;
        case visca::ERROR_NOT_EXECUTABLE:
            return -6;
        default:
            return NO_VALUE;
    }
}

// Notes a reply that is not the answer awaited: a completion or a late
// error of an earlier command frees its socket.
bool settlesEarlierCommand(ViscaState& s, const Reply& r) REQUIRES(s.link.gate) {
    const bool ofSocket = r.socket > 0 && s.outstanding[r.socket] != 0;
    if ((r.kind == Reply::Kind::Completion || r.kind == Reply::Kind::Error) && ofSocket) {
        s.outstanding[r.socket] = 0;
        return true;
    }
    return r.kind == Reply::Kind::Completion && r.socket > 0;  // of a command that moved nothing
}

enum class Awaited { Ack, Inquiry, Broadcast, Control };

struct Answer {
    bool came = false;
    Reply reply;
};

// Over IP a reply datagram answers the message of its sequence number; one
// for an older message (a late reply to a message sent again) only settles
// that message's socket. The device's control replies are noted.
void takeDatagram(ViscaState& s, std::string_view datagram) REQUIRES(s.link.gate) {
    const std::optional<visca_ip::Message> m = visca_ip::unwrap(datagram);
    if (!m) return;
    if (m->type == visca_ip::CONTROL_REPLY) {
        if (m->payload.size() == 1 &&
            static_cast<uint8_t>(m->payload[0]) == visca_ip::CONTROL_RESET)
            s.controlAcknowledged = true;
        if (!m->payload.empty() && static_cast<uint8_t>(m->payload[0]) == visca_ip::CONTROL_ERROR)
            s.sequenceReset = true;  // the device lost count: start again
        return;
    }
    if (m->type != visca_ip::VISCA_REPLY) return;
    if (m->sequence != s.sequence) {
        const Reply r = visca::parseReply(m->payload);
        const bool settles =
            (r.kind == Reply::Kind::Completion || r.kind == Reply::Kind::Error) && r.socket > 0;
        if (!settles) return;
    }
    s.reader.feed(m->payload);
}

// Waits for bytes until the deadline and feeds them to the packet reader.
LinkIo receive(ViscaState& s, Clock::time_point deadline) REQUIRES(s.link.gate) {
    std::string received;
    const LinkIo io = readBytes(s.link.line, received, deadline);
    if (io == LinkIo::Broken) s.link.line.broken = true;
    if (io != LinkIo::Done) return io;
    if (s.overIp) {
        takeDatagram(s, received);
    } else {
        s.reader.feed(received);
    }
    return io;
}

// Over IP a message with no reply in time is sent again, the same sequence
// number and all: the datagram or its reply may have been lost.
bool sendAgain(ViscaState& s) REQUIRES(s.link.gate) {
    if (s.inFlight.empty()) return true;
    ++s.retransmissions;
    const LinkIo sent = writeBytes(s.link.line, s.inFlight, Clock::now() + REPLY_TIMEOUT);
    if (sent == LinkIo::Broken) s.link.line.broken = true;
    return sent == LinkIo::Done;
}

// Reads until the awaited reply or the deadline; other replies are settled
// on the way.
Answer awaitReply(ViscaState& s, Awaited awaited, Clock::time_point deadline)
    REQUIRES(s.link.gate) {
    Clock::time_point resendAt = s.overIp ? Clock::now() + RETRANSMIT_AFTER : deadline;
    for (;;) {
        if (awaited == Awaited::Control && s.controlAcknowledged) return {true, Reply{}};
        while (std::optional<std::string> p = s.reader.next()) {
            const Reply r = visca::parseReply(*p);
            if (awaited == Awaited::Broadcast) {
                if (r.kind == Reply::Kind::AddressSet || r.kind == Reply::Kind::Broadcast)
                    return {true, r};
                continue;
            }
            if (r.kind == Reply::Kind::Junk || settlesEarlierCommand(s, r)) continue;
            if (awaited == Awaited::Control) continue;
            if (r.kind == Reply::Kind::Error) return {true, r};
            if (awaited == Awaited::Ack && r.kind == Reply::Kind::Ack) return {true, r};
            if (r.kind == Reply::Kind::Completion && r.socket == 0) {
                if (awaited == Awaited::Inquiry || r.data.empty()) return {true, r};
            }
        }
        const LinkIo io = receive(s, std::min(resendAt, deadline));
        if (io == LinkIo::Broken) return {};
        if (io == LinkIo::TimedOut) {
            if (Clock::now() >= deadline) return {};
            if (!sendAgain(s)) return {};
            resendAt = Clock::now() + RETRANSMIT_AFTER;
        }
    }
}

// Reads what has arrived without waiting, so that completions are counted.
void takeArrived(ViscaState& s) REQUIRES(s.link.gate) {
    for (int i = 0; i < 16; ++i) {
        if (receive(s, Clock::now()) != LinkIo::Done) break;
    }
    while (std::optional<std::string> p = s.reader.next()) {
        settlesEarlierCommand(s, visca::parseReply(*p));
    }
}

Answer sendAndAwait(ViscaState& s, const std::string& bytes, Awaited awaited)
    REQUIRES(s.link.gate) {
    const LinkIo sent = writeBytes(s.link.line, bytes, Clock::now() + REPLY_TIMEOUT);
    if (sent == LinkIo::Broken) s.link.line.broken = true;
    if (sent != LinkIo::Done) return {};
    return awaitReply(s, awaited, Clock::now() + REPLY_TIMEOUT);
}

// RESET: the device's count and this driver's start again at 0.
bool resetSequence(ViscaState& s) REQUIRES(s.link.gate) {
    s.sequence = 0;
    s.controlAcknowledged = false;
    s.sequenceReset = false;
    s.inFlight = visca_ip::wrap(visca_ip::CONTROL_COMMAND, s.sequence,
                                std::string(1, static_cast<char>(visca_ip::CONTROL_RESET)));
    return sendAndAwait(s, s.inFlight, Awaited::Control).came;
}

Answer exchange(ViscaState& s, const std::string& bytes, Awaited awaited) REQUIRES(s.link.gate) {
    if (s.link.line.broken) return {};
    takeArrived(s);
    if (s.link.line.broken) return {};
    if (!s.overIp) return sendAndAwait(s, bytes, awaited);
    if (s.sequenceReset && !resetSequence(s)) return {};
    const bool inquiry = bytes.size() > 1 && static_cast<uint8_t>(bytes[1]) == 0x09;
    s.inFlight = visca_ip::wrap(inquiry ? visca_ip::VISCA_INQUIRY : visca_ip::VISCA_COMMAND,
                                ++s.sequence, bytes);
    return sendAndAwait(s, s.inFlight, awaited);
}

// One command; its socket is held for `moves` until its completion.
int16_t sendCommand(ViscaState& s, const std::string& body, uint8_t moves) REQUIRES(s.link.gate) {
    const std::string bytes = visca::packet(s.setting.address, body);
    Answer a = exchange(s, bytes, Awaited::Ack);
    if (a.came && a.reply.kind == Reply::Kind::Error && a.reply.error == visca::ERROR_BUFFER_FULL) {
        awaitReply(s, Awaited::Ack, Clock::now() + BUFFER_FULL_WAIT);  // settles completions
        a = exchange(s, bytes, Awaited::Ack);
    }
    if (!a.came) return NO_VALUE;
    if (a.reply.kind == Reply::Kind::Error) return errorResult(a.reply.error);
    if (a.reply.kind == Reply::Kind::Ack && a.reply.socket > 0) {
        // A command that took over a socket's axes ends the older claim.
        for (uint8_t& axes : s.outstanding) axes &= static_cast<uint8_t>(~moves);
        s.outstanding[a.reply.socket] = moves;
    }
    return TAKEN;
}

// An inquiry's data, or nothing (no reply, an error, or the wrong length).
std::optional<std::string> inquire(ViscaState& s, const std::string& body, size_t length,
                                   bool* refused = nullptr) REQUIRES(s.link.gate) {
    const Answer a = exchange(s, visca::packet(s.setting.address, body), Awaited::Inquiry);
    if (refused != nullptr) *refused = a.came && a.reply.kind == Reply::Kind::Error;
    if (!a.came || a.reply.kind != Reply::Kind::Completion || a.reply.data.size() != length)
        return std::nullopt;
    return a.reply.data;
}

uint8_t speedByte(int16_t speed, uint8_t highest) {
    const int s = std::clamp<int>(speed, 10, 1000);
    return static_cast<uint8_t>(std::clamp(s * highest / 1000, 1, int{highest}));
}

// Reads pan and tilt in device units.
bool readPanTilt(ViscaState& s, int32_t* pan, int32_t* tilt, bool* refused = nullptr)
    REQUIRES(s.link.gate) {
    const std::optional<std::string> data =
        inquire(s, visca::body::panTiltPositionInquiry(), 8, refused);
    if (!data) return false;
    *pan = toDeviceUnits(visca::fromNibbles(data->substr(0, 4), true), PAN_MAX, s.setting.pan);
    *tilt = toDeviceUnits(visca::fromNibbles(data->substr(4, 4), true), TILT_MAX, s.setting.tilt);
    return true;
}

bool readZoom(ViscaState& s, int32_t* zoom, bool* refused = nullptr) REQUIRES(s.link.gate) {
    const std::optional<std::string> data =
        inquire(s, visca::body::zoomPositionInquiry(), 4, refused);
    if (!data) return false;
    *zoom = toDeviceUnits(visca::fromNibbles(*data, false), ZOOM_MAX, s.setting.zoom);
    return true;
}

// The procedures run in their turn on the link, with the link open and
// unbroken: commands ahead of inquiries.
template <int16_t (*P)(ViscaState&)>
int16_t run() {
    return callInTurn<state, LinkUse::Command, P>();
}

template <int16_t (*P)(ViscaState&, int16_t)>
int16_t runValue(int16_t value) {
    return callInTurnWith<state, LinkUse::Command, P>(value);
}

template <int16_t (*P)(ViscaState&)>
int16_t ask() {
    return callInTurn<state, LinkUse::Inquiry, P>();
}

bool changed(const std::optional<int32_t>& before, int32_t now) {
    return !before || *before != now;
}

int16_t getStatus(ViscaState& s) REQUIRES(s.link.gate) {
    int32_t pan = 0, tilt = 0, zoom = 0;
    bool panTiltRefused = false, zoomRefused = false;
    const bool panTiltRead = readPanTilt(s, &pan, &tilt, &panTiltRefused);
    // A stop or a drive asked meanwhile goes out before the second question.
    s.link.gate.letCommandsPass();
    const bool zoomRead = !panTiltRefused && readZoom(s, &zoom, &zoomRefused);
    if (panTiltRefused || zoomRefused) return STATUS_UNUSABLE;
    if (!panTiltRead || !zoomRead) return NO_VALUE;
    uint8_t waiting = 0;
    for (uint8_t axes : s.outstanding) waiting |= axes;
    int status = 0;
    if ((waiting & PAN) || changed(s.atLastStatus.pan, pan)) status |= STATUS_PAN_MOVING;
    if ((waiting & TILT) || changed(s.atLastStatus.tilt, tilt)) status |= STATUS_TILT_MOVING;
    if ((waiting & ZOOM) || changed(s.atLastStatus.zoom, zoom)) status |= STATUS_ZOOM_MOVING;
    s.atLastStatus = Pose{pan, tilt, zoom};
    return static_cast<int16_t>(status);
}

int16_t getPanPos(ViscaState& s) REQUIRES(s.link.gate) {
    int32_t pan = 0, tilt = 0;
    if (!readPanTilt(s, &pan, &tilt)) return NO_VALUE;
    return static_cast<int16_t>(pan);
}

int16_t getTiltPos(ViscaState& s) REQUIRES(s.link.gate) {
    int32_t pan = 0, tilt = 0;
    if (!readPanTilt(s, &pan, &tilt)) return NO_VALUE;
    return static_cast<int16_t>(tilt);
}

int16_t getZoomPos(ViscaState& s) REQUIRES(s.link.gate) {
    int32_t zoom = 0;
    if (!readZoom(s, &zoom)) return NO_VALUE;
    return static_cast<int16_t>(zoom);
}

int16_t sendPanTiltTarget(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(
        s,
        visca::body::panTiltAbsolute(speedByte(s.panSpeed, visca::PAN_SPEED_MAX),
                                     speedByte(s.tiltSpeed, visca::TILT_SPEED_MAX),
                                     toHeadUnits(s.panTarget, PAN_MAX, s.setting.pan),
                                     toHeadUnits(s.tiltTarget, TILT_MAX, s.setting.tilt)),
        PAN | TILT);
}

int16_t setPanPos(ViscaState& s, int16_t value) REQUIRES(s.link.gate) {
    s.panTarget = std::clamp<int32_t>(value, 0, PAN_MAX);
    return sendPanTiltTarget(s);
}

int16_t setTiltPos(ViscaState& s, int16_t value) REQUIRES(s.link.gate) {
    s.tiltTarget = std::clamp<int32_t>(value, 0, TILT_MAX);
    return sendPanTiltTarget(s);
}

int16_t setZoomPos(ViscaState& s, int16_t value) REQUIRES(s.link.gate) {
    const int32_t zoom = std::clamp<int32_t>(value, 0, ZOOM_MAX);
    return sendCommand(s, visca::body::zoomDirect(toHeadUnits(zoom, ZOOM_MAX, s.setting.zoom)),
                       ZOOM);
}

// VISCA carries the speeds in each move; they are kept for the next one.
int16_t setPanSpeed(ViscaState& s, int16_t value) REQUIRES(s.link.gate) {
    s.panSpeed = value;
    return TAKEN;
}

int16_t setTiltSpeed(ViscaState& s, int16_t value) REQUIRES(s.link.gate) {
    s.tiltSpeed = value;
    return TAKEN;
}

int16_t drive(ViscaState& s, uint8_t pan, uint8_t tilt) REQUIRES(s.link.gate) {
    if (pan != visca::AXIS_STOP) s.atLastStatus.pan.reset();
    if (tilt != visca::AXIS_STOP) s.atLastStatus.tilt.reset();
    return sendCommand(
        s,
        visca::body::panTiltDrive(speedByte(s.panSpeed, visca::PAN_SPEED_MAX),
                                  speedByte(s.tiltSpeed, visca::TILT_SPEED_MAX), pan, tilt),
        PAN | TILT);
}

int16_t zoomDrive(ViscaState& s, uint8_t how) REQUIRES(s.link.gate) {
    if (how != visca::ZOOM_STOP) s.atLastStatus.zoom.reset();
    return sendCommand(s, visca::body::zoom(how), ZOOM);
}

// Two commands in a row; the first one's refusal is the answer.
int16_t both(ViscaState& s, const std::string& first, const std::string& second)
    REQUIRES(s.link.gate) {
    const int16_t r = sendCommand(s, first, 0);
    if (r != TAKEN) return r;
    return sendCommand(s, second, 0);
}

int16_t init2(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::ifClear(), 0);
}
int16_t shutPro(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::exposureMode(visca::AE_FULL_AUTO), 0);
}
int16_t shut60(ViscaState& s) REQUIRES(s.link.gate) {
    return both(s, visca::body::exposureMode(visca::AE_SHUTTER_PRIORITY),
                visca::body::shutterDirect(visca::SHUTTER_1_60));
}
int16_t shut100(ViscaState& s) REQUIRES(s.link.gate) {
    return both(s, visca::body::exposureMode(visca::AE_SHUTTER_PRIORITY),
                visca::body::shutterDirect(visca::SHUTTER_1_100));
}
int16_t focusAf(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::focusMode(true), 0);
}
int16_t focusManual(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::focusMode(false), 0);
}
// A focus step is a short drive: the drive, then its stop.
int16_t focusNear(ViscaState& s) REQUIRES(s.link.gate) {
    return both(s, visca::body::focus(visca::FOCUS_NEAR), visca::body::focus(visca::FOCUS_STOP));
}
int16_t focusFar(ViscaState& s) REQUIRES(s.link.gate) {
    return both(s, visca::body::focus(visca::FOCUS_FAR), visca::body::focus(visca::FOCUS_STOP));
}
int16_t backlightOn(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::backlight(true), 0);
}
int16_t backlightOff(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::backlight(false), 0);
}
int16_t whiteNormal(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::whiteBalance(visca::WB_AUTO), 0);
}
int16_t whiteLock(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::whiteBalance(visca::WB_ONE_PUSH), 0);
}
// The head's home is its own 0, 0.
void targetHome(ViscaState& s) REQUIRES(s.link.gate) {
    s.panTarget = toDeviceUnits(0, PAN_MAX, s.setting.pan);
    s.tiltTarget = toDeviceUnits(0, TILT_MAX, s.setting.tilt);
}

int16_t reset(ViscaState& s) REQUIRES(s.link.gate) {
    targetHome(s);
    return sendCommand(s, visca::body::panTiltReset(), PAN | TILT);
}
int16_t home(ViscaState& s) REQUIRES(s.link.gate) {
    targetHome(s);
    return sendCommand(s, visca::body::panTiltHome(), PAN | TILT);
}
int16_t panRight(ViscaState& s) REQUIRES(s.link.gate) {
    return drive(s, visca::PAN_RIGHT, visca::AXIS_STOP);
}
int16_t panLeft(ViscaState& s) REQUIRES(s.link.gate) {
    return drive(s, visca::PAN_LEFT, visca::AXIS_STOP);
}
int16_t tiltUp(ViscaState& s) REQUIRES(s.link.gate) {
    return drive(s, visca::AXIS_STOP, visca::TILT_UP);
}
int16_t tiltDown(ViscaState& s) REQUIRES(s.link.gate) {
    return drive(s, visca::AXIS_STOP, visca::TILT_DOWN);
}
int16_t stop(ViscaState& s) REQUIRES(s.link.gate) {
    return drive(s, visca::AXIS_STOP, visca::AXIS_STOP);
}
int16_t zoomWide(ViscaState& s) REQUIRES(s.link.gate) {
    return zoomDrive(s, visca::ZOOM_WIDE);
}
int16_t zoomTele(ViscaState& s) REQUIRES(s.link.gate) {
    return zoomDrive(s, visca::ZOOM_TELE);
}
int16_t zoomStop(ViscaState& s) REQUIRES(s.link.gate) {
    return zoomDrive(s, visca::ZOOM_STOP);
}
int16_t powerOn(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::power(true), 0);
}
int16_t powerOff(ViscaState& s) REQUIRES(s.link.gate) {
    return sendCommand(s, visca::body::power(false), 0);
}

void closeLink(ViscaState& s) REQUIRES(s.link.gate) {
    closeLinkDevice(s.link);
    s.reader = visca::PacketReader{};
    s.overIp = false;
    s.inFlight.clear();
    s.outstanding = {};
    s.atLastStatus = Pose{};
}

// On a serial bus the heads are numbered first (address set, answered with
// the next free address) and their command buffers cleared (IF_Clear).
bool prepareSerialBus(ViscaState& s) REQUIRES(s.link.gate) {
    const std::string addressSet = {static_cast<char>(visca::BROADCAST), 0x30, 0x01,
                                    static_cast<char>(visca::TERMINATOR)};
    if (!exchange(s, addressSet, Awaited::Broadcast).came) return false;
    const std::string ifClear =
        std::string(1, static_cast<char>(visca::BROADCAST)) + visca::body::ifClear() + "\xFF";
    return exchange(s, ifClear, Awaited::Broadcast).came;
}

// Where the head is now: the targets of the absolute pan-tilt command, and
// the pose the first status read compares with.
void notePose(ViscaState& s) REQUIRES(s.link.gate) {
    int32_t pan = 0, tilt = 0, zoom = 0;
    if (readPanTilt(s, &pan, &tilt)) {
        s.panTarget = pan;
        s.tiltTarget = tilt;
        s.atLastStatus.pan = pan;
        s.atLastStatus.tilt = tilt;
    }
    if (readZoom(s, &zoom)) s.atLastStatus.zoom = zoom;
}

int16_t openLink(const PortSetting& setting) {
    ViscaState& s = state();
    LinkTurn turn(s.link.gate, LinkUse::Command);
    if (s.link.open) return OPEN_ALREADY;
    s.setting = setting;
    if (const int16_t r = openLinkDevice(s.link, setting); r != OPEN_OK) return r;
    s.overIp = setting.dialect == Dialect::ViscaIp;
    s.panSpeed = 500;
    s.tiltSpeed = 500;
    const bool serialBus = setting.dialect == Dialect::Visca;
    // The power inquiry is the probe: any reply, an error included, shows a
    // head is there.
    bool refused = false;
    const bool answered =
        (!serialBus || prepareSerialBus(s)) && (!s.overIp || resetSequence(s)) &&
        (inquire(s, visca::body::powerInquiry(), 1, &refused).has_value() || refused);
    if (!answered) {
        closeLink(s);
        return OPEN_NO_ANSWER;
    }
    notePose(s);
    noteLinkState(s.link);
    return OPEN_OK;
}

}  // namespace

const DialectDriver& viscaDialect() {
    static const DialectDriver table{
        Dialect::Visca,
        openLink,
        Vcc1Driver{
            nullptr,
            closeInTurn<state, closeLink>,
            run<init2>,
            ask<getStatus>,
            ask<getPanPos>,
            ask<getTiltPos>,
            ask<getZoomPos>,
            runValue<setPanPos>,
            runValue<setTiltPos>,
            runValue<setZoomPos>,
            runValue<setPanSpeed>,
            runValue<setTiltSpeed>,
            run<shutPro>,
            run<shut60>,
            run<shut100>,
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
            run<stop>,
            run<zoomWide>,
            run<zoomTele>,
            run<zoomStop>,
            run<powerOn>,
            run<powerOff>,
            linkBrokenOf<state>,
        },
        linkOf<state>,
    };
    return table;
}

}  // namespace vz::devices
