/*
 * Translates Pelco-D frames into the text commands of the model camera and builds the responses.
 * The serving loop gathers bytes into frames and passes each one to the head, which runs it as a
 * standard motion frame or an extended command. All camera state, faults included, lives in the
 * shared model; the head itself keeps only the port setting. Faults are applied after the command
 * has run, so they change what the driver hears and not what the camera does.
 */
#include "sim/pelco_d_sim.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "devices/camera_commands.h"
#include "devices/pelco_d_frames.h"
#include "sim/sim_io.h"

namespace vz::sim {

namespace {

namespace p = devices::pelco_d;
using Command = devices::CameraCommand;
using devices::commandText;

uint8_t at(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

// The model's speed (the device range) of a speed byte 0x01..0x3F, or
// turbo; the driver maps the model's speeds onto the bytes the same way.
int speedOf(uint8_t value) {
    constexpr int lowest = devices::DEVICE_SPEED_MIN;
    constexpr int span = devices::DEVICE_SPEED_MAX - lowest;
    if (value == p::TURBO) return devices::DEVICE_SPEED_MAX;
    const int b = std::clamp<int>(value, 1, p::SPEED_MAX);
    // Maps byte 1 to the lowest speed and SPEED_MAX to the highest; the added half divisor rounds
    // to the nearest step. With SPEED_MAX at 0x3F the divisor is 62 and the added term 31, so byte
    // 1 gives 31 / 62 = 0 above the lowest and byte 63 gives the whole span.
    return lowest + ((b - 1) * span + (p::SPEED_MAX - 1) / 2) / (p::SPEED_MAX - 1);
}

bool isQuery(uint8_t cmd2) {
    return cmd2 == p::QUERY_PAN || cmd2 == p::QUERY_TILT || cmd2 == p::QUERY_ZOOM;
}

}  // namespace

void PelcoDSimHead::answer(std::string_view frame, std::string& out) {
    // A frame for another address gets no response and moves nothing, as on a line shared by
    // several receivers.
    if (at(frame, 1) != setting_.address) return;
    const uint8_t cmd1 = at(frame, 2), cmd2 = at(frame, 3);
    std::string response;
    // Bit 0 of the second command byte marks an extended command; in a standard frame that bit is
    // clear and the others are motion bits.
    if (cmd2 & 0x01) {
        runExtended(cmd2, at(frame, 4), at(frame, 5), response);
    } else {
        runStandard(cmd1, cmd2, at(frame, 4), at(frame, 5));
        response = p::generalResponse(setting_.address, 0x00);
    }
    // A receiver that never answers, or answers no query, still moves.
    const SimFaults faults = camera_.faults();
    if (faults.writeOnly || (faults.noQuery && isQuery(cmd2))) return;
    out += response;
}

// A standard frame carries the whole motion: an axis without its bits, or
// at speed byte 0x00 (at which a receiver does not move), stops. Speeds
// count only on the axes they drive, so that a stop leaves them as they
// were for the absolute moves that follow.
void PelcoDSimHead::runStandard(uint8_t cmd1, uint8_t cmd2, uint8_t data1, uint8_t data2) {
    // A power frame ends here, so motion bits in the same frame are not looked at and the axes get
    // no new command from it.
    if (cmd1 & p::CAMERA_ON_OFF) {
        camera_.answer(commandText((cmd1 & p::SENSE) ? Command::PowerOn : Command::PowerOff));
        return;
    }
    // Each frame with a focus bit moves the focus by one step. The model refuses the step while
    // auto focus is on, and that refusal does not reach the driver.
    if (cmd1 & p::FOCUS_NEAR) camera_.answer(commandText(Command::FocusNear));
    if (cmd2 & p::FOCUS_FAR) camera_.answer(commandText(Command::FocusFar));
    const bool panDriven = (cmd2 & (p::PAN_RIGHT | p::PAN_LEFT)) != 0 && data1 != 0;
    const bool tiltDriven = (cmd2 & (p::TILT_UP | p::TILT_DOWN)) != 0 && data2 != 0;
    // The speeds must be set before the motion commands below, because the model fixes an axis's
    // rate when its move starts.
    if (panDriven) camera_.answer(commandText(Command::SetPanSpeed, speedOf(data1)));
    if (tiltDriven) camera_.answer(commandText(Command::SetTiltSpeed, speedOf(data2)));
    // The model's Stop halts pan and tilt together, so one axis is stopped alone by sending it to
    // the position read here. Where both direction bits of an axis are set, right, up and tele
    // win.
    const SimPose pose = camera_.pose();
    camera_.answer(!panDriven              ? commandText(Command::SetPanPos, pose.pan)
                   : (cmd2 & p::PAN_RIGHT) ? commandText(Command::PanRight)
                                           : commandText(Command::PanLeft));
    camera_.answer(!tiltDriven           ? commandText(Command::SetTiltPos, pose.tilt)
                   : (cmd2 & p::TILT_UP) ? commandText(Command::TiltUp)
                                         : commandText(Command::TiltDown));
    camera_.answer(commandText((cmd2 & p::ZOOM_TELE)   ? Command::ZoomTele
                               : (cmd2 & p::ZOOM_WIDE) ? Command::ZoomWide
                                                       : Command::ZoomStop));
}

void PelcoDSimHead::runExtended(uint8_t cmd2, uint8_t data1, uint8_t data2, std::string& out) {
    const int address = setting_.address;
    // The high byte comes first: data 0x46 and 0x50 make 0x4650, which is 18000.
    const uint16_t value = static_cast<uint16_t>((data1 << 8) | data2);
    const SimPose pose = camera_.pose();
    switch (cmd2) {
        case p::QUERY_PAN:
            // A query returns with its extended response alone; the commands that break out of the
            // switch get the general response at the end.
            out += p::extendedResponse(
                address, p::PAN_RESPONSE,
                p::wireAngle(devices::toHeadUnits(pose.pan, SIM_PAN_MAX, setting_.pan)));
            return;
        case p::QUERY_TILT:
            out += p::extendedResponse(
                address, p::TILT_RESPONSE,
                p::wireAngle(devices::toHeadUnits(pose.tilt, SIM_TILT_MAX, setting_.tilt)));
            return;
        case p::QUERY_ZOOM:
            out += p::extendedResponse(address, p::ZOOM_RESPONSE,
                                       static_cast<uint16_t>(devices::toHeadUnits(
                                           pose.zoom, SIM_ZOOM_MAX, setting_.zoom)));
            return;
        case p::SET_PAN_POSITION:
            camera_.answer(commandText(Command::SetPanPos,
                                       devices::toDeviceUnits(value, SIM_PAN_MAX, setting_.pan)));
            break;
        case p::SET_TILT_POSITION:
            camera_.answer(commandText(
                Command::SetTiltPos,
                devices::toDeviceUnits(p::signedAngle(value), SIM_TILT_MAX, setting_.tilt)));
            break;
        case p::SET_ZOOM_POSITION:
            camera_.answer(commandText(Command::SetZoomPos,
                                       devices::toDeviceUnits(value, SIM_ZOOM_MAX, setting_.zoom)));
            break;
        case p::REMOTE_RESET:
            camera_.answer(commandText(Command::Reset));
            break;
        case p::AUTO_FOCUS:
            // This switch and the two after it each compare data2 with one value and take any
            // other value as the opposite state.
            camera_.answer(commandText(data2 == 0x00 ? Command::FocusAf : Command::FocusManual));
            break;
        case p::BACKLIGHT:
            camera_.answer(commandText(data2 == 0x02 ? Command::HoseiOn : Command::HoseiOff));
            break;
        case p::AUTO_WHITE_BALANCE:
            camera_.answer(commandText(data2 == 0x01 ? Command::WhiteNormal : Command::WhiteLock));
            break;
        default:
            break;  // presets and the rest: taken, no model state
    }
    // The model's own reply is dropped, so a command it refuses, such as a move with the power
    // off, is still acknowledged.
    out += p::generalResponse(address, 0x00);
}

void servePelcoDSim(int fd, SimCamera& camera, const devices::PortSetting& setting, int wakeFd) {
    const bool isSocket = isSocketFd(fd);
    PelcoDSimHead head(camera, setting);
    // Lives as long as the link, so a frame split over two reads is completed by the later one.
    p::FrameReader reader;
    for (;;) {
        std::string received;
        const ReadResult got = readAvailable(fd, wakeFd, POLL_MS, received);
        if (got == ReadResult::End) return;
        if (got == ReadResult::Idle) continue;
        reader.feed(received);
        while (std::optional<std::string> frame = reader.next()) {
            std::string out;
            head.answer(*frame, out);
            // Read again for each frame, so faults changed while the link is open count from the
            // next response.
            const SimFaults faults = camera.faults();
            // The checksum is the last byte, and XOR with a nonzero value is certain to change it.
            // The test for an empty response comes first because back() needs at least one byte.
            if (!out.empty() && faults.badChecksum)
                out.back() = static_cast<char>(out.back() ^ 0x5A);
            if (!sendAfterLineTime(fd, isSocket, out, frame->size(), faults, setting.baud, wakeFd))
                return;
        }
    }
}

}  // namespace vz::sim
