// The line dialect: one command line out, one reply line back, on a serial
// device or to the built-in simulated camera over a socket pair.
#include <optional>
#include <string>

#include "devices/camera_commands.h"
#include "devices/dialect_driver.h"
#include "devices/dialect_link.h"
#include "devices/serial_line.h"
#include "devices/vcc1_line_protocol.h"

namespace vz::devices {

namespace {

struct LineState : DialectState {
    // The last zoom target was 128, sent as the camera's 127 (below): the
    // camera's 127 then reads back as the 128 asked for.
    bool zoomTopAsked GUARDED_BY(link.gate) = false;
};

// Has to be constexpr, since useOf feeds its result into a template argument.
constexpr bool isInquiry(CameraCommand command) {
    return command == CameraCommand::GetStatus || command == CameraCommand::GetPanPos ||
           command == CameraCommand::GetTiltPos || command == CameraCommand::GetZoomPos;
}

// Sorts the four reads from everything else, so that a stop or a drive can go ahead of status and
// position reads queued on the link.
constexpr LinkUse useOf(CameraCommand command) {
    return isInquiry(command) ? LinkUse::Inquiry : LinkUse::Command;
}

// The camera answers a command it refuses with -1, which is also the
// driver's "no answer": a reply of -1 to a command is told apart as a
// refusal. An inquiry's -1 is its "no value now".
int16_t answerOf(CameraCommand command, std::optional<int16_t> reply) {
    if (!reply) return CALL_NO_VALUE;
    if (!isInquiry(command) && *reply == -1) return CALL_NOT_EXECUTABLE;
    return *reply;
}

// Commands as template arguments, so that each table entry is its own plain
// function.
// The camera takes no zoom position of 128; its widest usable value stands
// in, and reads back as the 128 asked for until the zoom is sent elsewhere.
// (The other dialects map 128 onto the end of their head's range.)
constexpr int16_t ZOOM_NOT_TAKEN = 128;
constexpr int16_t ZOOM_SENT_INSTEAD = 127;

template <CameraCommand Command>
int16_t plainProcedure(LineState& s) REQUIRES(s.link.gate) {
    static_assert(!commandInfo(Command).takesValue);
    if (Command == CameraCommand::ZoomTele || Command == CameraCommand::ZoomWide ||
        Command == CameraCommand::Reset)
        s.zoomTopAsked = false;
    const int16_t answer =
        answerOf(Command, exchangeLine(s.link.line, formatCommandLine(commandInfo(Command).name)));
    if (Command == CameraCommand::GetZoomPos && answer == ZOOM_SENT_INSTEAD && s.zoomTopAsked)
        return ZOOM_NOT_TAKEN;
    return answer;
}

template <CameraCommand Command>
int16_t valueProcedure(LineState& s, int16_t value) REQUIRES(s.link.gate) {
    static_assert(commandInfo(Command).takesValue);
    if (Command == CameraCommand::SetZoomPos) {
        s.zoomTopAsked = value == ZOOM_NOT_TAKEN;
        if (s.zoomTopAsked) value = ZOOM_SENT_INSTEAD;
    }
    return answerOf(Command,
                    exchangeLine(s.link.line, formatCommandLine(commandInfo(Command).name, value)));
}

template <CameraCommand Command>
int16_t plainCommand(DialectState& state) {
    return callInTurn<LineState, useOf(Command), plainProcedure<Command>>(state);
}

template <CameraCommand Command>
int16_t valueCommand(DialectState& state, int16_t value) {
    return callInTurnWith<LineState, useOf(Command), valueProcedure<Command>>(state, value);
}

int16_t openLink(DialectState& state, const PortSetting& setting) {
    auto& s = static_cast<LineState&>(state);
    LinkTurn turn(s.link.gate, LinkUse::Command);
    if (s.link.open) return OPEN_ALREADY;
    if (const int16_t r = openLinkDevice(s.link, setting); r != OPEN_OK) return r;
    if (!exchangeLine(s.link.line, formatCommandLine(commandInfo(CameraCommand::Ping).name))) {
        closeLinkDevice(s.link);
        return OPEN_NO_ANSWER;
    }
    return OPEN_OK;
}

void closeLink(LineState& s) REQUIRES(s.link.gate) {
    closeLinkDevice(s.link);
    s.zoomTopAsked = false;
}

}  // namespace

const DialectDriver& lineDialect() {
    static const DialectDriver table{
        .dialect = Dialect::Line,
        .makeState = makeDialectState<LineState>,
        .open = openLink,
        .calls =
            DialectCalls{
                .VCC1OPEN = nullptr,
                .VCC1CLOSE = closeInTurn<LineState, closeLink>,
                .VCC1INIT2 = plainCommand<CameraCommand::Init2>,
                .VCC1GETSTATUS = plainCommand<CameraCommand::GetStatus>,
                .VCC1GETPANPOS = plainCommand<CameraCommand::GetPanPos>,
                .VCC1GETTILTPOS = plainCommand<CameraCommand::GetTiltPos>,
                .VCC1GETZOOMPOS = plainCommand<CameraCommand::GetZoomPos>,
                .VCC1SETPANPOS = valueCommand<CameraCommand::SetPanPos>,
                .VCC1SETTILTPOS = valueCommand<CameraCommand::SetTiltPos>,
                .VCC1SETZOOMPOS = valueCommand<CameraCommand::SetZoomPos>,
                .VCC1SETPANSPEED = valueCommand<CameraCommand::SetPanSpeed>,
                .VCC1SETTILTSPEED = valueCommand<CameraCommand::SetTiltSpeed>,
                .VCC1SHUTPRO = plainCommand<CameraCommand::ShutPro>,
                .VCC1SHUT60 = plainCommand<CameraCommand::Shut60>,
                .VCC1SHUT100 = plainCommand<CameraCommand::Shut100>,
                .VCC1FOCUSAF = plainCommand<CameraCommand::FocusAf>,
                .VCC1FOCUSMANUAL = plainCommand<CameraCommand::FocusManual>,
                .VCC1FOCUSNEAR = plainCommand<CameraCommand::FocusNear>,
                .VCC1FOCUSFAR = plainCommand<CameraCommand::FocusFar>,
                .VCC1HOSEION = plainCommand<CameraCommand::HoseiOn>,
                .VCC1HOSEIOFF = plainCommand<CameraCommand::HoseiOff>,
                .VCC1WHITENORMAL = plainCommand<CameraCommand::WhiteNormal>,
                .VCC1WHITELOCK = plainCommand<CameraCommand::WhiteLock>,
                .VCC1RESET = plainCommand<CameraCommand::Reset>,
                .VCC1HOME = plainCommand<CameraCommand::Home>,
                .VCC1PANRIGHT = plainCommand<CameraCommand::PanRight>,
                .VCC1PANLEFT = plainCommand<CameraCommand::PanLeft>,
                .VCC1TILTUP = plainCommand<CameraCommand::TiltUp>,
                .VCC1TILTDOWN = plainCommand<CameraCommand::TiltDown>,
                .VCC1STOP = plainCommand<CameraCommand::Stop>,
                .VCC1ZOOMWIDE = plainCommand<CameraCommand::ZoomWide>,
                .VCC1ZOOMTELE = plainCommand<CameraCommand::ZoomTele>,
                .VCC1ZOOMSTOP = plainCommand<CameraCommand::ZoomStop>,
                .VCC1POWERON = plainCommand<CameraCommand::PowerOn>,
                .VCC1POWEROFF = plainCommand<CameraCommand::PowerOff>,
                .linkBroken = linkBrokenOf,
            },
        .functions = ALL_DRIVER_FUNCTIONS,
    };
    return table;
}

}  // namespace vz::devices
