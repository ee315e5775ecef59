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
#include <utility>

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
constexpr int16_t TAKEN = CALL_TAKEN;
// A head with both sockets busy is given this long to finish one before the
// command is sent once more.
constexpr std::chrono::milliseconds BUFFER_FULL_WAIT{100};
// Over IP, a message whose reply has not come is sent again this long after
// its first sending, each time once: three times at most, all within the
// reply timeout, and spaced so that a head that stopped answering gets four
// datagrams per message, never a burst.
constexpr std::array<std::chrono::milliseconds, 3> RESEND_AFTER{
    std::chrono::milliseconds{100}, std::chrono::milliseconds{200}, std::chrono::milliseconds{400}};

enum AxisBit : uint8_t { PAN = 1, TILT = 2, ZOOM = 4 };

struct Pose {
    std::optional<int32_t> pan, tilt, zoom;  // device units
};

struct ViscaState : DialectState {
    PortSetting setting GUARDED_BY(link.gate);
    visca::PacketReader reader GUARDED_BY(link.gate);
    // The axes each socket's command moves, until its completion comes.
    std::array<uint8_t, 16> outstanding GUARDED_BY(link.gate){};
    // The axes a drive was started on and not yet stopped: what moves on a
    // head that reports no position (its drives complete at once).
    uint8_t driving GUARDED_BY(link.gate) = 0;
    // The directions of the running pan and tilt drives: a VISCA drive
    // packet names both axes, while each control code drives one, and a
    // pan begun before a tilt goes on beside it (a diagonal).
    uint8_t panDirection GUARDED_BY(link.gate) = visca::AXIS_STOP;
    uint8_t tiltDirection GUARDED_BY(link.gate) = visca::AXIS_STOP;
    int16_t panSpeed GUARDED_BY(link.gate) = 500;
    int16_t tiltSpeed GUARDED_BY(link.gate) = 500;
    // Where each axis was last sent, for the absolute pan-tilt command,
    // which always carries both. Stale once the head no longer goes there
    // (a stop, a drive, home, reset, a refused or cancelled move): the next
    // absolute command then carries where the head is instead.
    int32_t panTarget GUARDED_BY(link.gate) = DEVICE_PAN_MAX / 2;
    int32_t tiltTarget GUARDED_BY(link.gate) = DEVICE_TILT_MAX / 2;
    bool targetsStale GUARDED_BY(link.gate) = true;
    // The pose at the last status read: an axis whose position differs at
    // the next one is moving. A drive forgets the axis it starts.
    Pose atLastStatus GUARDED_BY(link.gate);
    // The pan-tilt position of the last status that saw both axes at rest,
    // while no pan-tilt command was sent since: where the head still is.
    std::optional<std::pair<int32_t, int32_t>> atRest GUARDED_BY(link.gate);
    // Pan-tilt commands sent since the link opened: a status that let one
    // pass between its questions read the position before it.
    uint64_t panTiltCommands GUARDED_BY(link.gate) = 0;
    // The last pan-tilt position the head reported.
    std::optional<std::pair<int32_t, int32_t>> lastPanTilt GUARDED_BY(link.gate);
    // What the head refused to report since the link opened (asked again at
    // open and after a power-on only), and whether it said its power
    // circuit failed.
    bool panTiltUnreported GUARDED_BY(link.gate) = false;
    bool zoomUnreported GUARDED_BY(link.gate) = false;
    bool powerFault GUARDED_BY(link.gate) = false;
    // VISCA over IP: the sequence number of the message last sent, that
    // message as sent (for a retransmission), when it was first sent, how
    // often it was sent again and whether any reply to it came; and the
    // device's control replies.
    bool overIp GUARDED_BY(link.gate) = false;
    uint32_t sequence GUARDED_BY(link.gate) = 0;
    std::string inFlight GUARDED_BY(link.gate);
    Clock::time_point inFlightSentAt GUARDED_BY(link.gate);
    size_t inFlightResends GUARDED_BY(link.gate) = 0;
    bool inFlightAnswered GUARDED_BY(link.gate) = false;
    bool controlAcknowledged GUARDED_BY(link.gate) = false;
    bool sequenceReset GUARDED_BY(link.gate) = false;
    uint64_t retransmissions GUARDED_BY(link.gate) = 0;
};

// Driver results of the head's error replies.
int16_t errorResult(uint8_t code) {
    switch (code) {
        case visca::ERROR_MESSAGE_LENGTH:
        case visca::ERROR_SYNTAX:
            return CALL_SYNTAX_ERROR;
        case visca::ERROR_BUFFER_FULL:
            return CALL_BUFFER_FULL;
        case visca::ERROR_CANCELLED:
            return CALL_CANCELLED;
        case visca::ERROR_NO_SOCKET:
            return CALL_NO_SOCKET;
        default:
            // Refused for a reason this driver has no name for: the head
            // got the command and will not carry it out.
            return CALL_NOT_EXECUTABLE;
    }
}

// Notes a reply that is not the answer awaited: a completion or a late
// error of an earlier command frees its socket. A pan-tilt move that ends
// in an error (cancelled, not executable) leaves the head short of its
// target.
bool settlesEarlierCommand(ViscaState& s, const Reply& r) REQUIRES(s.link.gate) {
    const bool ofSocket = r.socket > 0 && s.outstanding[r.socket] != 0;
    if ((r.kind == Reply::Kind::Completion || r.kind == Reply::Kind::Error) && ofSocket) {
        if (r.kind == Reply::Kind::Error && (s.outstanding[r.socket] & (PAN | TILT)) != 0)
            s.targetsStale = true;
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
    const Reply r = visca::parseReply(m->payload);
    if (m->sequence == s.sequence) {
        // The head has the message. A socket's completion proves nothing: it
        // may be an earlier command's, stamped with the latest number.
        if (r.kind != Reply::Kind::Completion || r.socket == 0) s.inFlightAnswered = true;
    } else {
        const bool settles =
            (r.kind == Reply::Kind::Completion || r.kind == Reply::Kind::Error) && r.socket > 0;
        if (!settles) return;
    }
    s.reader.feed(m->payload);
}

// Waits for bytes until the deadline and feeds them to the packet reader.
LinkIo receive(ViscaState& s, Clock::time_point deadline) REQUIRES(s.link.gate) {
    std::string received;
    // The wait is counted in whole milliseconds, cut down: a millisecond
    // more keeps it from ending before the deadline, where the caller would
    // only wait again at once.
    const Clock::time_point until =
        deadline > Clock::now() ? deadline + std::chrono::milliseconds{1} : deadline;
    const LinkIo io = readBytes(s.link.line, received, until);
    if (io == LinkIo::Broken) s.link.line.broken = true;
    if (io != LinkIo::Done) return io;
    if (s.overIp) {
        takeDatagram(s, received);
    } else {
        s.reader.feed(received);
    }
    return io;
}

// Over IP a message whose reply has not come is sent again, the same
// sequence number and all: the datagram or its reply may have been lost.
// Only the message in flight, only while none of its replies came, and only
// on its schedule (RESEND_AFTER, from its first sending); so a reply that
// never comes, a completion above all, sends nothing more.
std::optional<Clock::time_point> nextResend(const ViscaState& s) REQUIRES(s.link.gate) {
    if (!s.overIp || s.inFlight.empty() || s.inFlightAnswered ||
        s.inFlightResends >= RESEND_AFTER.size())
        return std::nullopt;
    return s.inFlightSentAt + RESEND_AFTER[s.inFlightResends];
}

bool sendAgain(ViscaState& s) REQUIRES(s.link.gate) {
    ++s.inFlightResends;
    ++s.retransmissions;
    const LinkIo sent = writeBytes(s.link.line, s.inFlight, Clock::now() + REPLY_TIMEOUT);
    if (sent == LinkIo::Broken) s.link.line.broken = true;
    return sent == LinkIo::Done;
}

// Whether a wait is for the reply to the message just sent (which may be
// sent again), or only for what the head sends of itself (completions).
enum class Resend { Allowed, Never };

// Reads until the awaited reply or the deadline; other replies are settled
// on the way.
Answer awaitReply(ViscaState& s, Awaited awaited, Clock::time_point deadline,
                  Resend resend = Resend::Allowed) REQUIRES(s.link.gate) {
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
        const std::optional<Clock::time_point> resendAt =
            resend == Resend::Allowed ? nextResend(s) : std::nullopt;
        const LinkIo io = receive(s, resendAt ? std::min(*resendAt, deadline) : deadline);
        if (io == LinkIo::Broken) return {};
        if (io == LinkIo::TimedOut) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline) return {};
            if (resendAt && now >= *resendAt && !sendAgain(s)) return {};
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
    s.inFlightSentAt = Clock::now();
    s.inFlightResends = 0;
    s.inFlightAnswered = false;
    return awaitReply(s, awaited, s.inFlightSentAt + REPLY_TIMEOUT);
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
        // Only completions are read meanwhile: the refused message is not
        // sent again in this wait.
        awaitReply(s, Awaited::Ack, Clock::now() + BUFFER_FULL_WAIT, Resend::Never);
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

// An inquiry's data, or nothing (no reply, an error, the wrong length, or a
// byte that is no nibble where one belongs).
std::optional<std::string> inquire(ViscaState& s, const std::string& body, size_t length,
                                   bool* refused = nullptr) REQUIRES(s.link.gate) {
    const Answer a = exchange(s, visca::packet(s.setting.address, body), Awaited::Inquiry);
    if (refused != nullptr) *refused = a.came && a.reply.kind == Reply::Kind::Error;
    if (!a.came || a.reply.kind != Reply::Kind::Completion || a.reply.data.size() != length ||
        !visca::allNibbles(a.reply.data))
        return std::nullopt;
    return a.reply.data;
}

uint8_t speedByte(int16_t speed, uint8_t highest) {
    const int s = std::clamp<int>(speed, DEVICE_SPEED_MIN, DEVICE_SPEED_MAX);
    return static_cast<uint8_t>(std::clamp(s * highest / DEVICE_SPEED_MAX, 1, int{highest}));
}

// Asks the power inquiry: whether the head answered at all (an error is an
// answer), noting a failed power circuit.
bool askPower(ViscaState& s) REQUIRES(s.link.gate) {
    bool refused = false;
    const Answer a = exchange(s, visca::packet(s.setting.address, visca::body::powerInquiry()),
                              Awaited::Inquiry);
    refused = a.came && a.reply.kind == Reply::Kind::Error;
    if (a.came && a.reply.kind == Reply::Kind::Completion && a.reply.data.size() == 1)
        s.powerFault = static_cast<uint8_t>(a.reply.data[0]) == visca::POWER_FAULT;
    return (a.came && a.reply.kind == Reply::Kind::Completion) || refused;
}

// A head that refuses an inquiry cannot report that value: it is not asked
// again until the link opens again or the head is powered on. Whether it
// refuses because it broke, its power inquiry tells.
void noteRefused(ViscaState& s, bool* unreported) REQUIRES(s.link.gate) {
    *unreported = true;
    askPower(s);
}

// Reads pan and tilt in device units.
bool readPanTilt(ViscaState& s, int32_t* pan, int32_t* tilt) REQUIRES(s.link.gate) {
    if (s.panTiltUnreported) return false;
    bool refused = false;
    const std::optional<std::string> data =
        inquire(s, visca::body::panTiltPositionInquiry(), 8, &refused);
    if (refused) noteRefused(s, &s.panTiltUnreported);
    if (!data) return false;
    *pan =
        toDeviceUnits(visca::fromNibbles(data->substr(0, 4), true), DEVICE_PAN_MAX, s.setting.pan);
    *tilt = toDeviceUnits(visca::fromNibbles(data->substr(4, 4), true), DEVICE_TILT_MAX,
                          s.setting.tilt);
    s.lastPanTilt = std::pair{*pan, *tilt};
    return true;
}

bool readZoom(ViscaState& s, int32_t* zoom) REQUIRES(s.link.gate) {
    if (s.zoomUnreported) return false;
    bool refused = false;
    const std::optional<std::string> data =
        inquire(s, visca::body::zoomPositionInquiry(), 4, &refused);
    if (refused) noteRefused(s, &s.zoomUnreported);
    if (!data) return false;
    *zoom = toDeviceUnits(visca::fromNibbles(*data, false), DEVICE_ZOOM_MAX, s.setting.zoom);
    return true;
}

bool changed(const std::optional<int32_t>& before, int32_t now) {
    return !before || *before != now;
}

// The status asks what the head reports: an axis it cannot report moves
// while a command that moves it is outstanding (acknowledged, not
// completed) or a drive of it was not stopped.
int16_t getStatus(ViscaState& s) REQUIRES(s.link.gate) {
    int32_t pan = 0, tilt = 0, zoom = 0;
    bool panTiltRead = false, zoomRead = false;
    const uint64_t commandsBefore = s.panTiltCommands;
    // Completions count even when there is nothing to ask.
    takeArrived(s);
    if (s.link.line.broken) return NO_VALUE;
    if (!s.panTiltUnreported) {
        panTiltRead = readPanTilt(s, &pan, &tilt);
        if (!panTiltRead && !s.panTiltUnreported) return NO_VALUE;
        // A stop or a drive asked meanwhile goes out before the next question.
        s.link.gate.letCommandsPass();
    }
    if (!s.zoomUnreported) {
        zoomRead = readZoom(s, &zoom);
        if (!zoomRead && !s.zoomUnreported) return NO_VALUE;
    }
    if (s.powerFault) return static_cast<int16_t>(STATUS_UNUSABLE);
    uint8_t waiting = 0;
    for (uint8_t axes : s.outstanding) waiting |= axes;
    int status = 0;
    if (panTiltRead) {
        if ((waiting & PAN) || changed(s.atLastStatus.pan, pan)) status |= STATUS_PAN_MOVING;
        if ((waiting & TILT) || changed(s.atLastStatus.tilt, tilt)) status |= STATUS_TILT_MOVING;
        s.atLastStatus.pan = pan;
        s.atLastStatus.tilt = tilt;
        if ((status & (STATUS_PAN_MOVING | STATUS_TILT_MOVING)) == 0 &&
            s.panTiltCommands == commandsBefore)
            s.atRest = std::pair{pan, tilt};
    } else {
        if ((waiting | s.driving) & PAN) status |= STATUS_PAN_MOVING;
        if ((waiting | s.driving) & TILT) status |= STATUS_TILT_MOVING;
    }
    if (zoomRead) {
        if ((waiting & ZOOM) || changed(s.atLastStatus.zoom, zoom)) status |= STATUS_ZOOM_MOVING;
        s.atLastStatus.zoom = zoom;
    } else {
        status |= STATUS_ZOOM_UNKNOWN;
        if ((waiting | s.driving) & ZOOM) status |= STATUS_ZOOM_MOVING;
    }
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

// The head's own 0, 0 in device units: where a head that never reported
// its position is taken to be (it homes when powered on).
std::pair<int32_t, int32_t> headHome(const ViscaState& s) REQUIRES(s.link.gate) {
    return {toDeviceUnits(0, DEVICE_PAN_MAX, s.setting.pan),
            toDeviceUnits(0, DEVICE_TILT_MAX, s.setting.tilt)};
}

// A command that moves pan or tilt otherwise than to the targets: the
// targets no longer say where the head is or goes.
void panTiltCommanded(ViscaState& s) REQUIRES(s.link.gate) {
    s.targetsStale = true;
    s.atRest.reset();
    ++s.panTiltCommands;
}

// Stale targets become where the head is: the last status's position if it
// saw the head at rest since the last pan-tilt command, else one pan-tilt
// inquiry, else (a head that cannot report) the last position known.
void refreshTargets(ViscaState& s) REQUIRES(s.link.gate) {
    if (!s.targetsStale) return;
    std::pair<int32_t, int32_t> at{};
    if (s.atRest) {
        at = *s.atRest;
    } else if (!readPanTilt(s, &at.first, &at.second)) {
        at = s.lastPanTilt.value_or(headHome(s));
    }
    s.panTarget = at.first;
    s.tiltTarget = at.second;
    s.targetsStale = false;
}

int16_t sendPanTiltTarget(ViscaState& s) REQUIRES(s.link.gate) {
    s.atRest.reset();
    ++s.panTiltCommands;
    s.driving &= static_cast<uint8_t>(~(PAN | TILT));
    s.panDirection = s.tiltDirection = visca::AXIS_STOP;
    const int16_t r = sendCommand(
        s,
        visca::body::panTiltAbsolute(speedByte(s.panSpeed, visca::PAN_SPEED_MAX),
                                     speedByte(s.tiltSpeed, visca::TILT_SPEED_MAX),
                                     toHeadUnits(s.panTarget, DEVICE_PAN_MAX, s.setting.pan),
                                     toHeadUnits(s.tiltTarget, DEVICE_TILT_MAX, s.setting.tilt)),
        PAN | TILT);
    if (r != TAKEN) s.targetsStale = true;  // the head does not go there
    return r;
}

int16_t setPanPos(ViscaState& s, int16_t value) REQUIRES(s.link.gate) {
    refreshTargets(s);
    s.panTarget = std::clamp<int32_t>(value, 0, DEVICE_PAN_MAX);
    return sendPanTiltTarget(s);
}

int16_t setTiltPos(ViscaState& s, int16_t value) REQUIRES(s.link.gate) {
    refreshTargets(s);
    s.tiltTarget = std::clamp<int32_t>(value, 0, DEVICE_TILT_MAX);
    return sendPanTiltTarget(s);
}

int16_t setZoomPos(ViscaState& s, int16_t value) REQUIRES(s.link.gate) {
    const int32_t zoom = std::clamp<int32_t>(value, 0, DEVICE_ZOOM_MAX);
    s.driving &= static_cast<uint8_t>(~ZOOM);
    return sendCommand(
        s, visca::body::zoomDirect(toHeadUnits(zoom, DEVICE_ZOOM_MAX, s.setting.zoom)), ZOOM);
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
    panTiltCommanded(s);
    s.driving = static_cast<uint8_t>((s.driving & ZOOM) | (pan != visca::AXIS_STOP ? PAN : 0) |
                                     (tilt != visca::AXIS_STOP ? TILT : 0));
    s.panDirection = pan;
    s.tiltDirection = tilt;
    return sendCommand(
        s,
        visca::body::panTiltDrive(speedByte(s.panSpeed, visca::PAN_SPEED_MAX),
                                  speedByte(s.tiltSpeed, visca::TILT_SPEED_MAX), pan, tilt),
        PAN | TILT);
}

int16_t zoomDrive(ViscaState& s, uint8_t how) REQUIRES(s.link.gate) {
    if (how != visca::ZOOM_STOP) s.atLastStatus.zoom.reset();
    s.driving = static_cast<uint8_t>((s.driving & ~ZOOM) | (how != visca::ZOOM_STOP ? ZOOM : 0));
    return sendCommand(s, visca::body::zoom(how), ZOOM);
}

// A setting in two commands (the mode, then its value): the value only
// once the mode is taken; the answer is the first refusal.
int16_t both(ViscaState& s, const std::string& first, const std::string& second)
    REQUIRES(s.link.gate) {
    const int16_t r = sendCommand(s, first, 0);
    if (r != TAKEN) return r;
    return sendCommand(s, second, 0);
}

// A focus step is a short drive: the drive, then its stop. The stop goes
// out unless the head refused the drive, a drive whose answer was lost
// included (it may be running); the answer is the first failure.
int16_t focusStep(ViscaState& s, uint8_t how) REQUIRES(s.link.gate) {
    const int16_t r = sendCommand(s, visca::body::focus(how), 0);
    if (r != TAKEN && r != CALL_NO_ANSWER) return r;
    const int16_t stopped = sendCommand(s, visca::body::focus(visca::FOCUS_STOP), 0);
    return r != TAKEN ? r : stopped;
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
int16_t focusNear(ViscaState& s) REQUIRES(s.link.gate) {
    return focusStep(s, visca::FOCUS_NEAR);
}
int16_t focusFar(ViscaState& s) REQUIRES(s.link.gate) {
    return focusStep(s, visca::FOCUS_FAR);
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
int16_t reset(ViscaState& s) REQUIRES(s.link.gate) {
    panTiltCommanded(s);
    s.driving &= static_cast<uint8_t>(~(PAN | TILT));
    s.panDirection = s.tiltDirection = visca::AXIS_STOP;
    return sendCommand(s, visca::body::panTiltReset(), PAN | TILT);
}
int16_t home(ViscaState& s) REQUIRES(s.link.gate) {
    panTiltCommanded(s);
    s.driving &= static_cast<uint8_t>(~(PAN | TILT));
    s.panDirection = s.tiltDirection = visca::AXIS_STOP;
    return sendCommand(s, visca::body::panTiltHome(), PAN | TILT);
}
int16_t panRight(ViscaState& s) REQUIRES(s.link.gate) {
    return drive(s, visca::PAN_RIGHT, s.tiltDirection);
}
int16_t panLeft(ViscaState& s) REQUIRES(s.link.gate) {
    return drive(s, visca::PAN_LEFT, s.tiltDirection);
}
int16_t tiltUp(ViscaState& s) REQUIRES(s.link.gate) {
    return drive(s, s.panDirection, visca::TILT_UP);
}
int16_t tiltDown(ViscaState& s) REQUIRES(s.link.gate) {
    return drive(s, s.panDirection, visca::TILT_DOWN);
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
void notePose(ViscaState& s) REQUIRES(s.link.gate);

// A head in standby may refuse what it reports once on: it is asked again.
int16_t powerOn(ViscaState& s) REQUIRES(s.link.gate) {
    const int16_t r = sendCommand(s, visca::body::power(true), 0);
    if (r == TAKEN && (s.panTiltUnreported || s.zoomUnreported || s.powerFault)) {
        askPower(s);
        notePose(s);
    }
    return r;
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
    s.driving = 0;
    s.panDirection = s.tiltDirection = visca::AXIS_STOP;
    s.atLastStatus = Pose{};
    s.atRest.reset();
    s.lastPanTilt.reset();
    s.targetsStale = true;
    s.panTiltUnreported = false;
    s.zoomUnreported = false;
    s.powerFault = false;
}

// On a serial bus the heads are numbered first (address set, answered with
// the next free address) and their command buffers cleared (IF_Clear). The
// address set is sent once more when its reply was lost. The last head of
// a chain may not pass the IF_Clear back: its missing echo is no failure,
// the power inquiry that follows tells whether a head is there.
bool prepareSerialBus(ViscaState& s) REQUIRES(s.link.gate) {
    const std::string addressSet = {static_cast<char>(visca::BROADCAST), 0x30, 0x01,
                                    static_cast<char>(visca::TERMINATOR)};
    if (!exchange(s, addressSet, Awaited::Broadcast).came &&
        !exchange(s, addressSet, Awaited::Broadcast).came)
        return false;
    const std::string ifClear =
        std::string(1, static_cast<char>(visca::BROADCAST)) + visca::body::ifClear() + "\xFF";
    exchange(s, ifClear, Awaited::Broadcast);
    return !s.link.line.broken;
}

// Where the head is now: the targets of the absolute pan-tilt command, and
// the pose the first status read compares with. What it refuses to report
// is asked afresh here.
void notePose(ViscaState& s) REQUIRES(s.link.gate) {
    s.panTiltUnreported = false;
    s.zoomUnreported = false;
    int32_t pan = 0, tilt = 0, zoom = 0;
    if (readPanTilt(s, &pan, &tilt)) {
        s.panTarget = pan;
        s.tiltTarget = tilt;
        s.targetsStale = false;
        s.atLastStatus.pan = pan;
        s.atLastStatus.tilt = tilt;
    }
    if (readZoom(s, &zoom)) s.atLastStatus.zoom = zoom;
}

int16_t openLink(DialectState& state, const PortSetting& setting) {
    auto& s = static_cast<ViscaState&>(state);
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
    const bool answered =
        (!serialBus || prepareSerialBus(s)) && (!s.overIp || resetSequence(s)) && askPower(s);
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
        .dialect = Dialect::Visca,
        .makeState = makeDialectState<ViscaState>,
        .open = openLink,
        .calls =
            DialectCalls{
                .VCC1OPEN = nullptr,
                .VCC1CLOSE = closeInTurn<ViscaState, closeLink>,
                .VCC1INIT2 = inCommandTurn<init2>,
                .VCC1GETSTATUS = inInquiryTurn<getStatus>,
                .VCC1GETPANPOS = inInquiryTurn<getPanPos>,
                .VCC1GETTILTPOS = inInquiryTurn<getTiltPos>,
                .VCC1GETZOOMPOS = inInquiryTurn<getZoomPos>,
                .VCC1SETPANPOS = inCommandTurnWith<setPanPos>,
                .VCC1SETTILTPOS = inCommandTurnWith<setTiltPos>,
                .VCC1SETZOOMPOS = inCommandTurnWith<setZoomPos>,
                .VCC1SETPANSPEED = inCommandTurnWith<setPanSpeed>,
                .VCC1SETTILTSPEED = inCommandTurnWith<setTiltSpeed>,
                .VCC1SHUTPRO = inCommandTurn<shutPro>,
                .VCC1SHUT60 = inCommandTurn<shut60>,
                .VCC1SHUT100 = inCommandTurn<shut100>,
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
                .VCC1STOP = inCommandTurn<stop>,
                .VCC1ZOOMWIDE = inCommandTurn<zoomWide>,
                .VCC1ZOOMTELE = inCommandTurn<zoomTele>,
                .VCC1ZOOMSTOP = inCommandTurn<zoomStop>,
                .VCC1POWERON = inCommandTurn<powerOn>,
                .VCC1POWEROFF = inCommandTurn<powerOff>,
                .linkBroken = linkBrokenOf,
            },
        .functions = ALL_DRIVER_FUNCTIONS,
    };
    return table;
}

}  // namespace vz::devices
