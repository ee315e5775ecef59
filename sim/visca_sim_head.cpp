/*
 * Answers VISCA packets from the state of a model camera. A packet that passes the terminator and
 * address checks is handled as a broadcast, an inquiry, an interface clear or a command. Inquiries
 * read the model; commands become line-protocol text for it and yield an Outcome, from which the
 * ACK, completion or error is built. A move leaves its axes in one of two sockets until
 * completeDue() finds them at rest, so the caller must keep calling that while
 * awaitingCompletion() is true. Nothing here locks the head's own state, so calls to one head must
 * not overlap.
 */
#include "sim/visca_sim_head.h"

#include <algorithm>
#include <optional>

#include "devices/camera_commands.h"
#include "devices/visca_packets.h"

namespace vz::sim {

namespace {

namespace v = devices::visca;
using Command = devices::CameraCommand;
using devices::commandText;

// Reads past the end give 0 instead of failing, so callers may test a byte before they know the
// body's length.
uint8_t at(std::string_view text, size_t i) {
    return i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// The size must match exactly, not only the prefix: a body with a byte missing or too many is no
// match, and callers can then index up to size - 1.
bool is(std::string_view body, std::initializer_list<uint8_t> prefix, size_t size) {
    if (body.size() != size) return false;
    size_t i = 0;
    for (uint8_t b : prefix) {
        if (at(body, i++) != b) return false;
    }
    return true;
}

// Device speed of a VISCA speed byte: the highest byte is the top speed.
int speedOf(uint8_t value, uint8_t highest) {
    // A speed byte of 0 counts as 1, so a drive is not given speed 0 for it. The product is taken
    // before the integer division: a byte equal to highest gives exactly DEVICE_SPEED_MAX, and
    // smaller ones round down.
    return std::max<int>(value, 1) * devices::DEVICE_SPEED_MAX / highest;
}

}  // namespace

// The camera is held by reference and must outlive the head; the setting is copied. The address
// starts as the setting's and can change with an address-set broadcast.
ViscaSimHead::ViscaSimHead(SimCamera& camera, const devices::PortSetting& setting)
    : camera_(camera), setting_(setting), address_(setting.address) {}

bool ViscaSimHead::awaitingCompletion() const {
    // Sockets are numbered 1 and 2 as in the replies, so element 0 of the array stays unused.
    return sockets_[1] != NONE || sockets_[2] != NONE;
}

int ViscaSimHead::freeSocket() const {
    for (int socket = 1; socket <= 2; ++socket) {
        if (sockets_[socket] == NONE) return socket;
    }
    // 0 can mean "none free" because it is never the number of a command socket.
    return 0;
}

void ViscaSimHead::say(const std::string& line, Clock::time_point now) {
    // The model's own reply is dropped. What the host hears is built from the Outcome, so a -1 or
    // silence from the model does not show up in the VISCA reply.
    camera_.answer(line, now);
}

// Ends the pending moves that share an axis with a new command. With a pan/tilt move in socket 1,
// a new pan/tilt drive gets "cancelled" for socket 1 first and then its own ACK, again on socket
// 1. Commands with axes NONE cancel nothing.
void ViscaSimHead::cancelAxes(uint8_t axes, std::string& out) {
    for (int socket = 1; socket <= 2; ++socket) {
        if ((sockets_[socket] & axes) == 0) continue;
        sockets_[socket] = NONE;
        out += v::errorReply(address_, socket, v::ERROR_CANCELLED);
    }
}

void ViscaSimHead::answerBroadcast(std::string_view packet, std::string& out) {
    const SimFaults faults = camera_.faults();
    if (packet.size() == 4 && at(packet, 1) == 0x30) {
        // This head is the setting's address-th on its bus: the ones before
        // it took the numbers below.
        address_ = std::clamp(at(packet, 2) + setting_.address - 1, 1, 7);
        // Only the first reply is withheld, and the new address is already taken by then, so a
        // host that repeats the broadcast gets its answer. The count advances only while this
        // fault is set.
        if (faults.lostAddressReply && addressSets_++ == 0) return;
        // The reply carries the next free number. With setting address 3 and a received 1, this
        // head becomes 1 + 3 - 1 = 3 and passes on 4.
        out += std::string{static_cast<char>(v::BROADCAST), 0x30, static_cast<char>(address_ + 1),
                           static_cast<char>(v::TERMINATOR)};
    } else if (packet.substr(1, packet.size() - 2) == v::body::ifClear()) {
        // Pending moves are forgotten without a completion or a cancellation; the model itself is
        // not told to stop.
        sockets_ = {};
        // The last head of a chain has no one to pass the broadcast on to.
        if (!faults.chainEnd) out += std::string(packet);
    }
}

void ViscaSimHead::answer(std::string_view packet, Clock::time_point now, std::string& out) {
    // Three bytes are the least that hold a header, a body and the terminator. The substr(1, size
    // - 2) here and in answerBroadcast() rely on this, as size - 2 is unsigned.
    if (packet.size() < 3 || at(packet, packet.size() - 1) != v::TERMINATOR) return;
    if (at(packet, 0) == v::BROADCAST) {
        answerBroadcast(packet, out);
        return;
    }
    if (at(packet, 0) != (0x80 | address_)) return;  // another head's
    const std::string_view body = packet.substr(1, packet.size() - 2);
    const SimFaults faults = camera_.faults();
    // Inquiries are settled before the buffer-full check and take no socket: their replies carry
    // socket 0, and they work while both sockets are held.
    const bool inquiry = at(body, 0) == 0x09;
    if (inquiry) {
        if (faults.noInquiry || (faults.noZoomInquiry && body == v::body::zoomPositionInquiry())) {
            out += v::errorReply(address_, 0, v::ERROR_SYNTAX);
            return;
        }
        if (faults.fault) {
            // A head whose power circuit failed says so and reports nothing
            // else.
            out += body == v::body::powerInquiry()
                       ? v::completion(address_, 0, std::string(1, v::POWER_FAULT))
                       : v::errorReply(address_, 0, v::ERROR_NOT_EXECUTABLE);
            return;
        }
        const Outcome o = runInquiry(body, now);
        out += o.kind == Kind::Inquiry ? v::completion(address_, 0, o.data)
                                       : v::errorReply(address_, 0, v::ERROR_SYNTAX);
        return;
    }
    // Must come before the bufferFull fault, so that a clear is still accepted then, and before
    // run(), which does not know this body and would have it answered as a syntax error.
    if (body == v::body::ifClear()) {
        sockets_ = {};
        out += v::completion(address_, 0);
        return;
    }
    if (faults.bufferFull) {
        out += v::errorReply(address_, 0, v::ERROR_BUFFER_FULL);
        return;
    }
    const Outcome o = run(body, now);
    if (o.kind == Kind::Unknown) {
        out += v::errorReply(address_, 0, v::ERROR_SYNTAX);
        return;
    }
    // Cancelling comes before the search for a socket, because it frees the one a new move or
    // drive needs. Each axis group thus has at most one pending move, and only a command without
    // axes can find both sockets held.
    cancelAxes(o.axes, out);
    const int socket = freeSocket();
    if (socket == 0) {
        out += v::errorReply(address_, 0, v::ERROR_BUFFER_FULL);
        return;
    }
    out += v::ack(address_, socket);
    if (o.kind == Kind::Move) {
        sockets_[socket] = o.axes;
        // A move whose axes the model already reports at rest completes right after its ACK,
        // without waiting for the next poll.
        completeDue(now, out);
    } else if (!faults.noCompletion) {
        out += v::completion(address_, socket);
    }
}

void ViscaSimHead::completeDue(Clock::time_point now, std::string& out) {
    // The sockets stay held under this fault, so awaitingCompletion() remains true until a newer
    // command or an interface clear frees them.
    if (camera_.faults().noCompletion) return;
    const int16_t status = camera_.status(now);
    // Pan and tilt share one socket and one completion, so the move is over only when both have
    // stopped.
    const bool panTiltMoving = (status & (SIM_STATUS_PAN_MOVING | SIM_STATUS_TILT_MOVING)) != 0;
    const bool zoomMoving = (status & SIM_STATUS_ZOOM_MOVING) != 0;
    for (int socket = 1; socket <= 2; ++socket) {
        const uint8_t axes = sockets_[socket];
        if (axes == NONE) continue;
        if ((axes & PAN_TILT) && panTiltMoving) continue;
        if ((axes & ZOOM) && zoomMoving) continue;
        sockets_[socket] = NONE;
        out += v::completion(address_, socket);
    }
}

ViscaSimHead::Outcome ViscaSimHead::runInquiry(std::string_view body, Clock::time_point now) {
    Outcome o{Kind::Inquiry, NONE, {}};
    const SimPose pose = camera_.pose(now);
    if (body == v::body::powerInquiry()) {
        o.data = std::string(1, camera_.settings().powered ? 0x02 : 0x03);
    } else if (body == v::body::panTiltPositionInquiry()) {
        o.data = v::nibbles(devices::toHeadUnits(pose.pan, SIM_PAN_MAX, setting_.pan)) +
                 v::nibbles(devices::toHeadUnits(pose.tilt, SIM_TILT_MAX, setting_.tilt));
    } else if (body == v::body::zoomPositionInquiry()) {
        o.data = v::nibbles(devices::toHeadUnits(pose.zoom, SIM_ZOOM_MAX, setting_.zoom));
    } else {
        // The caller turns Unknown into a syntax error and ignores the data.
        o.kind = Kind::Unknown;
    }
    return o;
}

ViscaSimHead::Outcome ViscaSimHead::run(std::string_view body, Clock::time_point now) {
    // An empty Outcome has the kind Unknown, which answer() reports as a syntax error. The run
    // functions return it before they send the model anything.
    if (at(body, 0) != 0x01) return {};
    if (at(body, 1) == 0x06) return runPanTilt(body, now);
    if (at(body, 1) != 0x04) return {};
    // Three command bytes and four position bytes make the 7.
    if (is(body, {0x01, 0x04, 0x47}, 7)) {
        const int32_t head = v::fromNibbles(body.substr(3, 4), false);
        say(commandText(Command::SetZoomPos,
                        devices::toDeviceUnits(head, SIM_ZOOM_MAX, setting_.zoom)),
            now);
        return {Kind::Move, ZOOM, {}};
    }
    if (is(body, {0x01, 0x04, 0x07}, 4)) {
        // Standard speed (02, 03) or variable speed 2p / 3p, p 0..7; the
        // model zooms at one speed.
        const uint8_t how = at(body, 3);
        const bool tele = how == v::ZOOM_TELE || (how >= 0x20 && how <= 0x27);
        const bool wide = how == v::ZOOM_WIDE || (how >= 0x30 && how <= 0x37);
        if (how != v::ZOOM_STOP && !tele && !wide) return {};
        say(commandText(tele   ? Command::ZoomTele
                        : wide ? Command::ZoomWide
                               : Command::ZoomStop),
            now);
        // A drive has no end to wait for, so it completes at once and holds no socket, yet it
        // names its axis to cancel a pending zoom move.
        return {Kind::Drive, ZOOM, {}};
    }
    return runCamera(body);
}

ViscaSimHead::Outcome ViscaSimHead::runPanTilt(std::string_view body, Clock::time_point now) {
    if (is(body, {0x01, 0x06, 0x04}, 3) || is(body, {0x01, 0x06, 0x05}, 3)) {
        // Home and reset both end at the head's own 0, 0.
        say(commandText(Command::SetPanPos, devices::toDeviceUnits(0, SIM_PAN_MAX, setting_.pan)),
            now);
        say(commandText(Command::SetTiltPos,
                        devices::toDeviceUnits(0, SIM_TILT_MAX, setting_.tilt)),
            now);
        return {Kind::Move, PAN_TILT, {}};
    }
    if (is(body, {0x01, 0x06, 0x01}, 7)) {
        const uint8_t pan = at(body, 5), tilt = at(body, 6);
        // Checked before the first say(), so a bad direction leaves speeds and motion as they
        // were. Two of the three values are directions; the remaining one stops the axis.
        if (pan < 1 || pan > 3 || tilt < 1 || tilt > 3) return {};
        say(commandText(Command::SetPanSpeed, speedOf(at(body, 3), v::PAN_SPEED_MAX)), now);
        say(commandText(Command::SetTiltSpeed, speedOf(at(body, 4), v::TILT_SPEED_MAX)), now);
        // One pose serves both axes: a stop is sent as a move to the position the axis has at this
        // instant.
        const SimPose pose = camera_.pose(now);
        // An axis told to stop is held where it is; the other drives on.
        say(pan == v::PAN_RIGHT  ? commandText(Command::PanRight)
            : pan == v::PAN_LEFT ? commandText(Command::PanLeft)
                                 : commandText(Command::SetPanPos, pose.pan),
            now);
        say(tilt == v::TILT_UP     ? commandText(Command::TiltUp)
            : tilt == v::TILT_DOWN ? commandText(Command::TiltDown)
                                   : commandText(Command::SetTiltPos, pose.tilt),
            now);
        return {Kind::Drive, PAN_TILT, {}};
    }
    // Three command bytes, two speeds and two positions of four bytes each make the 13. The speeds
    // go to the model first, so that they are in place when the moves start.
    if (is(body, {0x01, 0x06, 0x02}, 13)) {
        say(commandText(Command::SetPanSpeed, speedOf(at(body, 3), v::PAN_SPEED_MAX)), now);
        say(commandText(Command::SetTiltSpeed, speedOf(at(body, 4), v::TILT_SPEED_MAX)), now);
        const int32_t pan = v::fromNibbles(body.substr(5, 4), true);
        const int32_t tilt = v::fromNibbles(body.substr(9, 4), true);
        say(commandText(Command::SetPanPos, devices::toDeviceUnits(pan, SIM_PAN_MAX, setting_.pan)),
            now);
        say(commandText(Command::SetTiltPos,
                        devices::toDeviceUnits(tilt, SIM_TILT_MAX, setting_.tilt)),
            now);
        return {Kind::Move, PAN_TILT, {}};
    }
    return {};
}

// The camera block's settings, kept by the model camera where it has them.
ViscaSimHead::Outcome ViscaSimHead::runCamera(std::string_view body) {
    // One accepted body, compared whole, and what it does to the model.
    struct Setting {
        std::string body;
        std::optional<Command> command;  // the model camera's, or none: only accepted
    };
    static const Setting settings[] = {
        {v::body::power(true), Command::PowerOn},
        {v::body::power(false), Command::PowerOff},
        {v::body::focusMode(true), Command::FocusAf},
        {v::body::focusMode(false), Command::FocusManual},
        {v::body::focus(v::FOCUS_NEAR), Command::FocusNear},
        {v::body::focus(v::FOCUS_FAR), Command::FocusFar},
        {v::body::focus(v::FOCUS_STOP), std::nullopt},
        {v::body::backlight(true), Command::HoseiOn},
        {v::body::backlight(false), Command::HoseiOff},
        {v::body::whiteBalance(v::WB_AUTO), Command::WhiteNormal},
        {v::body::whiteBalance(v::WB_ONE_PUSH), Command::WhiteLock},
        {v::body::exposureMode(v::AE_FULL_AUTO), Command::ShutPro},
        {v::body::exposureMode(v::AE_SHUTTER_PRIORITY), std::nullopt},
        {v::body::shutterDirect(v::SHUTTER_1_60), Command::Shut60},
        {v::body::shutterDirect(v::SHUTTER_1_100), Command::Shut100},
    };
    for (const Setting& s : settings) {
        if (s.body != body) continue;
        // An entry without a command still returns Instant below, so the host gets its ACK and
        // completion although the model is not changed.
        if (s.command) camera_.answer(commandText(*s.command));
        return {Kind::Instant, NONE, {}};
    }
    return {};
}

}  // namespace vz::sim
