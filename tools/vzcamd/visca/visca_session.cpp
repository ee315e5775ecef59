/*
 * Turns VISCA packets into camera work and answers them in the same protocol. A packet is sorted
 * into broadcast, cancel, command or inquiry; a command becomes either an error code or a Run, a
 * closure that is launched once one of the two sockets is free. It is acknowledged when it starts
 * and answered again when the camera reports back, while an inquiry is answered at once from one
 * copy of the latest status. A socket and a place in the shared count are taken together at the
 * start and given back on completion or when the session is destroyed.
 */
#include "vzcamd/visca/visca_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "vzcamd/logging.h"

namespace vzcamd::visca {

namespace {

constexpr int VISCA_PAN_LO = -2448;
constexpr int VISCA_PAN_HI = 2448;
// The tilt range is not symmetric: 0 lies a quarter of the way up (432 of 1728 steps), so a tilt
// cannot be converted by a plain factor without the offset.
constexpr int VISCA_TILT_LO = -432;
constexpr int VISCA_TILT_HI = 1296;
constexpr int VISCA_ZOOM_HI = 0x4000;
constexpr int VISCA_PAN_SPEED_MAX = 0x18;
constexpr int VISCA_TILT_SPEED_MAX = 0x14;
// Some controllers send the pan-tilt speed's range for both axes.
constexpr int VISCA_TILT_SPEED_TAKEN = 0x18;

// Third byte of an error reply, as in 90 60 02 FF. commandFor() returns 0 for an accepted command,
// so no code here may be 0.
constexpr uint8_t SYNTAX_ERROR = 0x02;
constexpr uint8_t BUFFER_FULL = 0x03;
constexpr uint8_t CANCELLED = 0x04;
constexpr uint8_t NO_SOCKET = 0x05;
constexpr uint8_t NOT_EXECUTABLE = 0x41;

// Maps one range linearly onto another and rounds to the nearest integer. It does not clamp, so a
// value outside the source range lands outside the target range; fromLo and fromHi must differ.
int scaled(int value, int fromLo, int fromHi, int toLo, int toHi) {
    const double f = static_cast<double>(value - fromLo) / (fromHi - fromLo);
    return static_cast<int>(std::lround(toLo + f * (toHi - toLo)));
}

// Four nibbles 0p 0q 0r 0s, or none when a byte is no nibble.
std::optional<uint16_t> nibbles(std::span<const uint8_t> bytes) {
    uint16_t value = 0;
    for (uint8_t b : bytes.first(4)) {
        if (b > 0x0F) return std::nullopt;
        value = static_cast<uint16_t>((value << 4) | b);
    }
    return value;
}

// The cast to 16 bits keeps a negative value in two's complement, the reverse of nibbles(): -432
// is 0xFE50 and goes out as 0F 0E 05 00.
void putNibbles(std::vector<uint8_t>& out, int value) {
    const auto v = static_cast<uint16_t>(value);
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back((v >> shift) & 0x0F);
}

// Compares what lies between the header byte and the closing FF, so the address plays no part. The
// size is checked first, which keeps std::equal inside the packet.
bool is(std::span<const uint8_t> packet, std::initializer_list<uint8_t> body) {
    return packet.size() == body.size() + 2 &&
           std::equal(body.begin(), body.end(), packet.begin() + 1);
}

// The closure holds the camera and the code but no session, so it can still be run from a
// completion that arrives after the session is gone.
std::function<void(CameraControl::Done)> codeRun(CameraAccess& camera, int code) {
    return [&camera, code](CameraControl::Done done) {
        camera.control(nullptr, code,
                       [done = std::move(done)](int16_t result) { done(outcomeOfResult(result)); });
    };
}

// Speed 1 gives 0.0 and the top speed gives 1.0; 0x0C of 0x18 gives 11/23, about 0.48. The clamp
// turns a tilt speed of 0x15 to 0x18, which the parser accepts, into full speed instead of more
// than 1.0.
double speedFraction(int speed, int most) {
    return static_cast<double>(std::clamp(speed, 1, most) - 1) / (most - 1);
}

}  // namespace

// Positions beyond the VISCA range are clamped to its ends before scaling, so a controller cannot
// ask for a device position outside 0..PAN_UNITS_MAX. The middle, 0, becomes half of
// PAN_UNITS_MAX, rounded.
int devicePan(int visca) {
    return scaled(std::clamp(visca, VISCA_PAN_LO, VISCA_PAN_HI), VISCA_PAN_LO, VISCA_PAN_HI, 0,
                  PAN_UNITS_MAX);
}
int deviceTilt(int visca) {
    return scaled(std::clamp(visca, VISCA_TILT_LO, VISCA_TILT_HI), VISCA_TILT_LO, VISCA_TILT_HI, 0,
                  TILT_UNITS_MAX);
}
int deviceZoom(int visca) {
    return scaled(std::clamp(visca, 0, VISCA_ZOOM_HI), 0, VISCA_ZOOM_HI, 0, ZOOM_UNITS_MAX);
}
// The way back has no clamp and relies on the reading being within 0..PAN_UNITS_MAX; 0 becomes
// -2448 and the maximum becomes 2448.
int viscaPan(int device) {
    return scaled(device, 0, PAN_UNITS_MAX, VISCA_PAN_LO, VISCA_PAN_HI);
}
int viscaTilt(int device) {
    return scaled(device, 0, TILT_UNITS_MAX, VISCA_TILT_LO, VISCA_TILT_HI);
}
int viscaZoom(int device) {
    return scaled(device, 0, ZOOM_UNITS_MAX, 0, VISCA_ZOOM_HI);
}

ViscaSession::ViscaSession(CameraControl& control, CameraAccess& camera, SharedState& shared,
                           ControlClient client, Send send)
    : control_(control),
      camera_(camera),
      shared_(shared),
      client_(std::move(client)),
      send_(std::move(send)) {}

// Completions still under way find the weak pointer empty and never reach finished(), so the
// places of held sockets are returned here. Otherwise each session lost with work outstanding
// would shrink the limit for the other controllers for good.
ViscaSession::~ViscaSession() {
    for (const Socket& s : sockets_) {
        if (s.held) --shared_.commandsOutstanding;
    }
}

// A packet that is too short, has no 8x header or does not end in FF is dropped without a reply.
// The broadcast header 88 must be tested before the address range, which would discard it.
void ViscaSession::handle(std::span<const uint8_t> packet, uint32_t sequence) {
    if (packet.size() < 3 || (packet[0] & 0xF0) != 0x80 || packet.back() != 0xFF) return;
    if (packet[0] == 0x88) return broadcast(packet, sequence);
    const int address = packet[0] & 0x0F;
    // Another head's packet on a shared line; nobody here answers it.
    if (address < 1 || address > 7) return;
    // The reply header carries the head's address plus 8 in the high nibble: a packet to 81 is
    // answered with 90, one to 82 with A0.
    const auto reply = static_cast<uint8_t>((address + 8) << 4);
    // Cancel is the only three-byte packet understood here: 81 21 FF cancels the command in socket
    // 1.
    if (packet.size() == 3 && (packet[1] & 0xF0) == 0x20) {
        return cancel(reply, packet[1] & 0x0F, sequence);
    }
    if (packet[1] == 0x01) return command(reply, packet, sequence);
    if (packet[1] == 0x09) return inquiry(reply, packet, sequence);
    error(reply, 0, SYNTAX_ERROR, sequence);
}

// Address set and IF_Clear, sent to every head: answered as the only head
// of the chain.
void ViscaSession::broadcast(std::span<const uint8_t> packet, uint32_t sequence) {
    if (is(packet, {0x30, 0x01})) return send({0x88, 0x30, 0x02, 0xFF}, sequence);
    if (is(packet, {0x01, 0x00, 0x01})) {
        // A held socket is only marked, not freed, since its camera call is still running.
        // finished() frees it later without sending a completion; a free socket stays unmarked.
        for (Socket& s : sockets_) s.cancelled = s.held;
        return send({0x88, 0x01, 0x00, 0x01, 0xFF}, sequence);
    }
}

void ViscaSession::cancel(uint8_t reply, int socket, uint32_t sequence) {
    // The range test comes first because the socket number is taken from the packet and may be 0
    // to 15, while the array has two entries. A second cancel of the same command is answered as
    // if the socket were empty.
    if (socket < 1 || socket > 2 || !sockets_[socket - 1].held || sockets_[socket - 1].cancelled) {
        return error(reply, socket, NO_SOCKET, sequence);
    }
    // The camera call cannot be taken back; its completion is not sent, as
    // a head ends a cancelled command with this error alone.
    sockets_[socket - 1].cancelled = true;
    error(reply, socket, CANCELLED, sequence);
}

void ViscaSession::command(uint8_t reply, std::span<const uint8_t> packet, uint32_t sequence) {
    if (is(packet, {0x01, 0x00, 0x01})) {  // IF_Clear of this head
        for (Socket& s : sockets_) s.cancelled = s.held;
        return send({reply, 0x50, 0xFF}, sequence);
    }
    // The checks run from the packet outward: form first, then this controller's right to drive,
    // then a free socket. Up to start() only the closure has been built and the camera has not
    // been asked for anything, so a refusal leaves nothing to undo.
    Run run;
    const uint8_t refusal = commandFor(packet, run);
    if (refusal != 0) return error(reply, 0, refusal, sequence);
    const ControlOutcome may = control_.mayDrive(client_);
    if (may != ControlOutcome::done) {
        logAt(LogLevel::debug, "VISCA command refused: ", controlOutcomeText(may));
        return error(reply, 0, NOT_EXECUTABLE, sequence);
    }
    start(reply, std::move(run), sequence);
}

void ViscaSession::start(uint8_t reply, Run run, uint32_t sequence) {
    int socket = 0;
    for (int i = 0; i < 2; ++i) {
        if (!sockets_[i].held) {
            socket = i + 1;
            break;
        }
    }
    // Two limits give the same answer: both sockets of this controller are in use, or all
    // controllers together have reached COMMANDS_OUTSTANDING_MAX.
    if (socket == 0 || shared_.commandsOutstanding >= SharedState::COMMANDS_OUTSTANDING_MAX) {
        return error(reply, 0, BUFFER_FULL, sequence);
    }
    // The socket is marked and the acknowledgement sent before the command runs, because some
    // commands complete inside run() itself, such as focus stop. In the other order finished()
    // would find no held socket, and no completion would be sent.
    sockets_[socket - 1] = Socket{true, false, sequence};
    ++shared_.commandsOutstanding;
    send({reply, static_cast<uint8_t>(0x40 | socket), 0xFF}, sequence);
    // The completion holds the session weakly, so a slow camera call does not keep a departed
    // controller alive. weak_from_this() works only if the session is owned by a shared_ptr;
    // without one the completion would be lost and the socket would stay held.
    run([weak = weak_from_this(), reply, socket](ControlOutcome outcome) {
        if (auto self = weak.lock()) self->finished(reply, socket, outcome);
    });
}

void ViscaSession::finished(uint8_t reply, int socket, ControlOutcome outcome) {
    Socket& s = sockets_[socket - 1];
    if (!s.held) return;
    // The entry is copied and cleared before the reply goes out, since the reply needs the
    // sequence number of the original command. Socket 1 then completes with 90 51 FF.
    const Socket was = s;
    s = Socket{};
    --shared_.commandsOutstanding;
    if (was.cancelled) return;
    if (outcome == ControlOutcome::done) {
        return send({reply, static_cast<uint8_t>(0x50 | socket), 0xFF}, was.sequence);
    }
    logAt(LogLevel::debug, "VISCA command failed: ", controlOutcomeText(outcome));
    error(reply, socket, NOT_EXECUTABLE, was.sequence);
}

// setOptions() takes the whole set, so the change is applied to a copy of the current options and
// the rest is sent back as it was. The copy is made while the packet is parsed, not when the Run
// is executed.
ViscaSession::Run ViscaSession::optionsChange(const std::function<void(CameraOptions&)>& change) {
    CameraOptions options = control_.status().options;
    change(options);
    return [this, options](CameraControl::Done done) {
        control_.setOptions(client_, options, std::move(done));
    };
}

// The camera outlives every session, so that the second call of a pair may
// follow the first after the session that asked has gone.
ViscaSession::Run ViscaSession::cameraCode(int code) {
    return codeRun(camera_, code);
}

// Returns 0 with run set, or an error code with run left empty. A malformed or unknown packet
// gives SYNTAX_ERROR; a well-formed request that this camera has no counterpart for gives
// NOT_EXECUTABLE. The length is compared with each command's exact size before its later bytes are
// read.
uint8_t ViscaSession::commandFor(std::span<const uint8_t> p, Run& run) {
    const size_t n = p.size();
    // The shortest command has five bytes, header and FF included; this makes the reads of p[2],
    // p[3] and p[4] below valid.
    if (n < 5) return SYNTAX_ERROR;
    const uint8_t category = p[2];
    const uint8_t item = p[3];
    if (category == 0x06) {
        if (item == 0x01 && n == 9) {  // drive: 0p pan 01 left 02 right 03 still, 0q tilt 01 up
            const int vv = p[4];
            const int ww = p[5];
            if (vv < 1 || vv > VISCA_PAN_SPEED_MAX || ww < 1 || ww > VISCA_TILT_SPEED_TAKEN ||
                p[6] < 1 || p[6] > 3 || p[7] < 1 || p[7] > 3) {
                return SYNTAX_ERROR;
            }
            Drive drive;
            drive.pan = p[6] == 0x01 ? -1 : (p[6] == 0x02 ? 1 : 0);
            drive.tilt = p[7] == 0x01 ? 1 : (p[7] == 0x02 ? -1 : 0);
            drive.zoomGiven = false;
            // A drive has one speed for both axes. Pan's speed is used whenever pan moves, and
            // tilt's only for a pure tilt: 18 05 with right and up gives 1.0, the 05 being
            // ignored.
            drive.speed = drive.pan != 0 ? speedFraction(vv, VISCA_PAN_SPEED_MAX)
                                         : speedFraction(ww, VISCA_TILT_SPEED_MAX);
            // Still on both axes is VISCA's way to stop. Only pan and tilt are stopped, so a zoom
            // under way goes on.
            if (drive.pan == 0 && drive.tilt == 0) {
                run = [this](CameraControl::Done done) {
                    control_.stop(client_, true, false, std::move(done));
                };
            } else {
                run = [this, drive](CameraControl::Done done) {
                    control_.continuousMove(client_, drive, DRIVE_TIMEOUT, std::move(done));
                };
            }
            return 0;
        }
        if ((item == 0x02 || item == 0x03) && n == 15) {  // absolute, relative
            const int vv = p[4];
            const int ww = p[5];
            const auto pan = nibbles(p.subspan(6));
            const auto tilt = nibbles(p.subspan(10));
            if (vv < 1 || vv > VISCA_PAN_SPEED_MAX || ww < 1 || ww > VISCA_TILT_SPEED_TAKEN ||
                !pan || !tilt) {
                return SYNTAX_ERROR;
            }
            // The nibbles carry signed 16-bit values, so they are cast before being widened to
            // int; without this -2448 would read as 63088 and be clamped to the far right.
            const int panValue = static_cast<int16_t>(*pan);
            const int tiltValue = static_cast<int16_t>(*tilt);
            MoveTarget target;
            // Tilt speed is checked above but not used here, as the target has a single speed.
            target.speed = speedFraction(vv, VISCA_PAN_SPEED_MAX);
            if (item == 0x02) {
                target.pan = devicePan(panValue);
                target.tilt = deviceTilt(tiltValue);
                run = [this, target](CameraControl::Done done) {
                    control_.absoluteMove(client_, target, std::move(done));
                };
            } else {
                // A relative move needs a distance, so the device position of VISCA 0 is
                // subtracted. A tilt step of 432 scales to half of the range, and less the quarter
                // where 0 lies this leaves a quarter of TILT_UNITS_MAX.
                target.pan = devicePan(panValue) - devicePan(0);
                target.tilt = deviceTilt(tiltValue) - deviceTilt(0);
                run = [this, target](CameraControl::Done done) {
                    control_.relativeMove(client_, target, std::move(done));
                };
            }
            return 0;
        }
        if (item == 0x04 && n == 5) {  // home
            run = [this](CameraControl::Done done) { control_.goHome(client_, std::move(done)); };
            return 0;
        }
        if (item == 0x05 && n == 5) {  // reset: a drive's own stop must not follow it
            run = [this](CameraControl::Done done) {
                // The reset is sent only after the stop has succeeded; a failed stop is reported
                // as the outcome of the whole command. The reset closure is built beforehand, so
                // the second step needs nothing from the session.
                control_.stop(client_, true, false,
                              [reset = cameraCode(VZCTRL_RESET),
                               done = std::move(done)](ControlOutcome outcome) {
                                  if (outcome != ControlOutcome::done) return done(outcome);
                                  reset(done);
                              });
            };
            return 0;
        }
        return SYNTAX_ERROR;
    }
    if (category != 0x04) return SYNTAX_ERROR;
    const uint8_t v = p[4];
    if (n == 6) {
        switch (item) {
            case 0x00:  // power
                if (v != 0x02 && v != 0x03) return SYNTAX_ERROR;
                run = [this, on = v == 0x02](CameraControl::Done done) {
                    // Noted as the command starts, so a power inquiry that arrives before the
                    // completion already gives the new state.
                    shared_.standby = !on;
                    if (on) return cameraCode(VZCTRL_POWERON)(std::move(done));
                    // Powering off first stops all movement, pan-tilt and zoom alike, and goes on
                    // to the power code only if that succeeded.
                    control_.stop(client_, true, true,
                                  [off = cameraCode(VZCTRL_POWEROFF),
                                   done = std::move(done)](ControlOutcome outcome) {
                                      if (outcome != ControlOutcome::done) return done(outcome);
                                      off(done);
                                  });
                };
                return 0;
            case 0x07: {  // zoom: 00 stop, 02 / 03 tele / wide, 2p / 3p at speed p
                int zoom = 0;
                if (v == 0x02 || (v >= 0x20 && v <= 0x27)) {
                    zoom = 1;
                } else if (v == 0x03 || (v >= 0x30 && v <= 0x37)) {
                    zoom = -1;
                } else if (v != 0x00) {
                    return SYNTAX_ERROR;
                }
                if (zoom == 0) {
                    run = [this](CameraControl::Done done) {
                        control_.stop(client_, false, true, std::move(done));
                    };
                } else {
                    Drive drive;
                    // Pan and tilt are marked as not given, so that the drive concerns zoom alone.
                    // The speed digit is only checked for its range; 22 and 27 both build the same
                    // drive.
                    drive.panTiltGiven = false;
                    drive.zoom = zoom;
                    run = [this, drive](CameraControl::Done done) {
                        control_.continuousMove(client_, drive, DRIVE_TIMEOUT, std::move(done));
                    };
                }
                return 0;
            }
            case 0x08:  // focus: the camera's near and far are steps with their own stop
                if (v == 0x00) {
                    // There is nothing to stop, but the controller still expects an
                    // acknowledgement and a completion, so the command succeeds at once.
                    run = [](CameraControl::Done done) { done(ControlOutcome::done); };
                } else if (v == 0x02 || (v >= 0x20 && v <= 0x27)) {
                    run = cameraCode(VZCTRL_FOCUSFAR);
                } else if (v == 0x03 || (v >= 0x30 && v <= 0x37)) {
                    run = cameraCode(VZCTRL_FOCUSNEAR);
                } else {
                    return SYNTAX_ERROR;
                }
                return 0;
            case 0x18:  // one-push focus: a manual lens focuses once and holds
                if (v != 0x01) return SYNTAX_ERROR;
                // With autofocus already on there is nothing to trigger, and running the pair
                // below would leave the lens in manual.
                if (control_.status().options.autoFocus != 0) {
                    run = [](CameraControl::Done done) { done(ControlOutcome::done); };
                } else {
                    run = [this](CameraControl::Done done) {
                        // Switches to auto, then back to manual once the first call has succeeded.
                        // If it fails, manual is not sent and the failure is reported.
                        cameraCode(VZCTRL_FOCUSAUTO)([hold = cameraCode(VZCTRL_FOCUSMANUAL),
                                                      done = std::move(done)](ControlOutcome o) {
                            if (o != ControlOutcome::done) return done(o);
                            hold(done);
                        });
                    };
                }
                return 0;
            case 0x38:  // focus mode: 02 auto, 03 manual, 10 the other one
                if (v != 0x02 && v != 0x03 && v != 0x10) return SYNTAX_ERROR;
                run = optionsChange([v](CameraOptions& o) {
                    o.autoFocus = v == 0x10 ? (o.autoFocus != 0 ? 0 : 1) : (v == 0x02 ? 1 : 0);
                });
                return 0;
            case 0x33:  // backlight compensation
                if (v != 0x02 && v != 0x03) return SYNTAX_ERROR;
                run = optionsChange([v](CameraOptions& o) { o.lightAdjust = v == 0x02 ? 1 : 0; });
                return 0;
            case 0x35:  // white balance: auto, or one-push mode (held until triggered)
                // Values 00 to 05 are taken as valid modes, but only 00 and 03 map onto the
                // camera's single on/off option; the others are refused as not executable.
                if (v > 0x05) return SYNTAX_ERROR;
                if (v != 0x00 && v != 0x03) return NOT_EXECUTABLE;
                run = optionsChange(
                    [v](CameraOptions& o) { o.autoWhiteBalance = v == 0x00 ? 1 : 0; });
                return 0;
            case 0x39:  // exposure: full auto, or shutter priority
                if (v != 0x00 && v != 0x03 && v != 0x0A && v != 0x0B && v != 0x0D) {
                    return SYNTAX_ERROR;
                }
                if (v != 0x00 && v != 0x0A) return NOT_EXECUTABLE;
                // A shutterSpeed of 0 stands for automatic exposure. Entering shutter priority
                // keeps a speed already chosen, so 2 stays 2, and only 0 is raised to 1, since
                // leaving it at 0 would mean auto again.
                run = optionsChange([v](CameraOptions& o) {
                    if (v == 0x00) {
                        o.shutterSpeed = 0;
                    } else if (o.shutterSpeed == 0) {
                        o.shutterSpeed = 1;
                    }
                });
                return 0;
            default:
                return SYNTAX_ERROR;
        }
    }
    if (item == 0x3F && n == 7) {  // memory: 0p 00 reset, 01 set, 02 recall; 0q the preset
        const int action = p[4];
        const int index = p[5];
        if (action > 0x02) return SYNTAX_ERROR;
        // Presets count from 0, so the highest accepted number is VZ_PRESET_COUNT - 1. The check
        // also guards the array access when a preset is set.
        if (index >= VZ_PRESET_COUNT) return NOT_EXECUTABLE;
        if (action == 0x00) {
            run = [this, index](CameraControl::Done done) {
                control_.removePreset(client_, index, std::move(done));
            };
        } else if (action == 0x01) {
            run = [this, index](CameraControl::Done done) {
                const CameraPreset& kept = control_.status().presets[index];
                // VISCA sends no name, so overwriting a preset keeps the one it had. strnlen stops
                // at the end of the array should the name fill it without a terminating zero.
                const std::string name(kept.name, strnlen(kept.name, sizeof kept.name));
                control_.storePreset(client_, index, name, std::move(done));
            };
        } else {
            run = [this, index](CameraControl::Done done) {
                control_.recallPreset(client_, index, std::move(done));
            };
        }
        return 0;
    }
    if (item == 0x47 && n == 9) {  // direct zoom
        const auto zoom = nibbles(p.subspan(4));
        if (!zoom) return SYNTAX_ERROR;
        MoveTarget target;
        // Zoom is unsigned, and anything above 0x4000 is clamped to full zoom. Pan and tilt are
        // left unset in the target.
        target.zoom = deviceZoom(*zoom);
        run = [this, target](CameraControl::Done done) {
            control_.absoluteMove(client_, target, std::move(done));
        };
        return 0;
    }
    if (item == 0x4A && n == 9) {  // shutter position: 07 1/60, 09 1/100 of the common table
        const auto position = nibbles(p.subspan(4));
        if (!position) return SYNTAX_ERROR;
        if (*position != 0x07 && *position != 0x09) return NOT_EXECUTABLE;
        run = optionsChange(
            [pos = *position](CameraOptions& o) { o.shutterSpeed = pos == 0x07 ? 1 : 2; });
        return 0;
    }
    return SYNTAX_ERROR;
}

// Inquiries take no socket and no control right, so they are answered even when both sockets are
// busy. The status is copied once, so pan and tilt in one reply come from the same reading.
void ViscaSession::inquiry(uint8_t reply, std::span<const uint8_t> p, uint32_t sequence) {
    std::vector<uint8_t> answer{reply, 0x50};
    const CameraStatus status = control_.status();
    const CameraOptions& o = status.options;
    // Answered before the camera's state is looked at, so a controller can identify the head even
    // while the camera does not answer.
    if (is(p, {0x09, 0x00, 0x02})) {
        // Vendor and model 0 (no vendor's), version 1.0, two sockets.
        answer.insert(answer.end(), {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xFF});
        return send(answer, sequence);
    }
    // This list decides what is a known inquiry, and the chain below ends in a plain else for 09
    // 04 39. A new inquiry needs both an entry here and its own branch, or it would be answered as
    // exposure mode.
    if (!is(p, {0x09, 0x04, 0x00}) && !is(p, {0x09, 0x06, 0x12}) && !is(p, {0x09, 0x04, 0x47}) &&
        !is(p, {0x09, 0x04, 0x38}) && !is(p, {0x09, 0x04, 0x33}) && !is(p, {0x09, 0x04, 0x35}) &&
        !is(p, {0x09, 0x04, 0x39})) {
        return error(reply, 0, SYNTAX_ERROR, sequence);
    }
    if (!status.answers) return error(reply, 0, NOT_EXECUTABLE, sequence);
    if (is(p, {0x09, 0x04, 0x00})) {
        answer.push_back(shared_.standby ? 0x03 : 0x02);
    } else if (is(p, {0x09, 0x06, 0x12})) {
        // Pan goes before tilt, four nibbles each. With both axes at device 0 the reply is 90 50
        // 0F 06 07 00 0F 0E 05 00 FF.
        putNibbles(answer, viscaPan(status.position.pan));
        putNibbles(answer, viscaTilt(status.position.tilt));
    } else if (is(p, {0x09, 0x04, 0x47})) {
        putNibbles(answer, viscaZoom(status.position.zoom));
    } else if (is(p, {0x09, 0x04, 0x38})) {
        answer.push_back(o.autoFocus != 0 ? 0x02 : 0x03);
    } else if (is(p, {0x09, 0x04, 0x33})) {
        answer.push_back(o.lightAdjust != 0 ? 0x02 : 0x03);
    } else if (is(p, {0x09, 0x04, 0x35})) {
        answer.push_back(o.autoWhiteBalance != 0 ? 0x00 : 0x03);
    } else {
        answer.push_back(o.shutterSpeed == 0 ? 0x00 : 0x0A);
    }
    answer.push_back(0xFF);
    send(answer, sequence);
}

}  // namespace vzcamd::visca
