// What every dialect driver keeps of its link, and the parts of opening,
// running a call and closing that are the same in every dialect: the device
// that a setting names, the turn on the link (devices/link_gate.h), and the
// broken-link flag that the server reads without waiting for a turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/camera_link.h"
#include "devices/dialect_driver.h"
#include "devices/link_gate.h"
#include "devices/port_setting.h"
#include "devices/serial_line.h"

namespace vz::devices {

// What a call answers when the link is closed, and when the camera gave no
// value (no reply, a broken link).
constexpr int16_t CALL_NO_LINK = 0;
constexpr int16_t CALL_NO_VALUE = -1;

struct DialectLink {
    LinkGate gate;
    SerialLine line GUARDED_BY(gate);
    bool open GUARDED_BY(gate) = false;
    bool toSim GUARDED_BY(gate) = false;
    // open and broken, as of the end of the last turn.
    std::atomic<bool> down{false};
    // The built-in simulated head that a "sim" setting reaches: the camera
    // link's own, so that two links never drive one head.
    uint32_t simHead = 0;
};

// What a camera link keeps for one dialect: the dialect's own state derives
// from it, and the link makes one per dialect it opens (DialectDriver's
// makeState), kept until the link object goes.
struct DialectState {
    DialectState() = default;
    DialectState(const DialectState&) = delete;
    DialectState& operator=(const DialectState&) = delete;
    virtual ~DialectState() = default;

    DialectLink link;

    // True while the open link reads nothing from its head (a write-only
    // Pelco-D receiver), without a turn.
    virtual bool readsNothing() const { return false; }
    // The camera's own video, without a turn; none but an IP camera's.
    virtual CameraVideo cameraVideo() const { return {}; }
};

// Opens the device that the setting names: the built-in simulated head
// (speaking the setting's dialect), a TCP stream, a UDP peer or a serial
// device. OPEN_OK with the link open and no exchange made yet, or
// OPEN_NO_DEVICE with nothing open.
int16_t openLinkDevice(DialectLink& link, const PortSetting& setting) REQUIRES(link.gate);

// Closes the device (and stops the simulated head); the link reads closed.
void closeLinkDevice(DialectLink& link) REQUIRES(link.gate);

// The camera link that owned the simulated head `simHead` is gone: its
// head goes too.
void forgetSimHead(uint32_t simHead);

// Publishes whether the link is open and broken; every turn ends with it.
void noteLinkState(DialectLink& link) REQUIRES(link.gate);

// The driver's linkBroken: 1 once the open link broke, without a turn.
inline int16_t linkDown(const DialectLink& link) {
    return link.down.load() ? 1 : 0;
}

// One driver call in its turn on the link: CALL_NO_LINK when the link is
// closed, CALL_NO_VALUE when it is broken, else what the procedure answers.
// State is a dialect's state (derived from DialectState), and every
// procedure runs in the turn (REQUIRES(s.link.gate)).
template <typename State, LinkUse Use, auto Procedure>
int16_t callInTurn(DialectState& base) {
    auto& s = static_cast<State&>(base);
    LinkTurn turn(s.link.gate, Use);
    if (!s.link.open) return CALL_NO_LINK;
    if (s.link.line.broken) return CALL_NO_VALUE;
    const int16_t result = Procedure(s);
    noteLinkState(s.link);
    return result;
}

template <typename State, LinkUse Use, auto Procedure>
int16_t callInTurnWith(DialectState& base, int16_t value) {
    auto& s = static_cast<State&>(base);
    LinkTurn turn(s.link.gate, Use);
    if (!s.link.open) return CALL_NO_LINK;
    if (s.link.line.broken) return CALL_NO_VALUE;
    const int16_t result = Procedure(s, value);
    noteLinkState(s.link);
    return result;
}

// The state a dialect's procedure works on, from the procedure's own type,
// so that a driver's table names only the procedure.
template <typename Procedure>
struct ProcedureStateOf;
template <typename State>
struct ProcedureStateOf<int16_t (*)(State&)> {
    using type = State;
};
template <typename State>
struct ProcedureStateOf<int16_t (*)(State&, int16_t)> {
    using type = State;
};

// The table entries of a dialect's procedures: commands ahead of inquiries.
template <auto Procedure>
int16_t inCommandTurn(DialectState& state) {
    return callInTurn<typename ProcedureStateOf<decltype(Procedure)>::type, LinkUse::Command,
                      Procedure>(state);
}

template <auto Procedure>
int16_t inCommandTurnWith(DialectState& state, int16_t value) {
    return callInTurnWith<typename ProcedureStateOf<decltype(Procedure)>::type, LinkUse::Command,
                          Procedure>(state, value);
}

template <auto Procedure>
int16_t inInquiryTurn(DialectState& state) {
    return callInTurn<typename ProcedureStateOf<decltype(Procedure)>::type, LinkUse::Inquiry,
                      Procedure>(state);
}

// The driver's VCC1CLOSE: the dialect's own closing (its state and then
// closeLinkDevice) in a command's turn, after the exchange on the wire.
template <typename State, auto CloseState>
int16_t closeInTurn(DialectState& base) {
    auto& s = static_cast<State&>(base);
    LinkTurn turn(s.link.gate, LinkUse::Command);
    CloseState(s);
    return 0;
}

// The driver's linkBroken.
inline int16_t linkBrokenOf(DialectState& state) {
    return linkDown(state.link);
}

// A fresh state of the dialect, for its table's makeState.
template <typename State>
std::unique_ptr<DialectState> makeDialectState() {
    return std::make_unique<State>();
}

}  // namespace vz::devices
