// One VISCA controller as the camera sees it, whatever carries its packets
// (a UDP peer of VISCA over IP, a TCP connection): each packet (8x ... FF) is
// answered as a VISCA head answers it, the commands carried out through
// CameraControl with this controller's rights and the one control lock, the
// inquiries answered from the latest reading. Event loop only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"

namespace vzcamd::visca {

// What the controllers of one front end share: the commands outstanding
// among them (each holds a socket until its completion), so that a flood of
// controllers cannot queue more work for the camera than this; and the
// power state last commanded, which the camera's readings do not carry.
struct SharedState {
    static constexpr size_t COMMANDS_OUTSTANDING_MAX = 32;
    size_t commandsOutstanding = 0;
    bool standby = false;
};

// A continuous drive that is never stopped (a lost stop datagram) ends by
// itself after this.
constexpr std::chrono::milliseconds DRIVE_TIMEOUT{30000};

// VISCA's common ranges (pan -2448..2448, tilt -432..1296, zoom 0..0x4000),
// which controllers assume, onto the camera's device units and back.
int devicePan(int visca);
int deviceTilt(int visca);
int deviceZoom(int visca);
int viscaPan(int device);
int viscaTilt(int device);
int viscaZoom(int device);

class ViscaSession : public std::enable_shared_from_this<ViscaSession> {
  public:
    // A reply to the message of this sequence number (0 over TCP).
    using Send = std::function<void(const std::vector<uint8_t>& reply, uint32_t sequence)>;

    ViscaSession(CameraControl& control, CameraAccess& camera, SharedState& shared,
                 ControlClient client, Send send);
    ~ViscaSession();
    ViscaSession(const ViscaSession&) = delete;
    ViscaSession& operator=(const ViscaSession&) = delete;

    // One whole packet, its header first and FF last.
    void handle(std::span<const uint8_t> packet, uint32_t sequence);
    // Commands still outstanding (a socket held).
    bool busy() const { return sockets_[0].held || sockets_[1].held; }
    const ControlClient& client() const { return client_; }

  private:
    struct Socket {
        bool held = false;
        bool cancelled = false;
        uint32_t sequence = 0;
    };
    using Run = std::function<void(CameraControl::Done)>;

    void broadcast(std::span<const uint8_t> packet, uint32_t sequence);
    void command(uint8_t reply, std::span<const uint8_t> packet, uint32_t sequence);
    void inquiry(uint8_t reply, std::span<const uint8_t> packet, uint32_t sequence);
    void cancel(uint8_t reply, int socket, uint32_t sequence);
    // The camera call for a command, or the error code it is answered with
    // at once (0x02 syntax, 0x41 not executable).
    uint8_t commandFor(std::span<const uint8_t> packet, Run& run);
    void start(uint8_t reply, Run run, uint32_t sequence);
    void finished(uint8_t reply, int socket, ControlOutcome outcome);
    void send(std::vector<uint8_t> bytes, uint32_t sequence) { send_(bytes, sequence); }
    void error(uint8_t reply, int socket, uint8_t code, uint32_t sequence) {
        send({reply, static_cast<uint8_t>(0x60 | socket), code, 0xFF}, sequence);
    }
    Run optionsChange(const std::function<void(CameraOptions&)>& change);
    Run cameraCode(int code);

    CameraControl& control_;
    CameraAccess& camera_;
    SharedState& shared_;
    ControlClient client_;
    Send send_;
    Socket sockets_[2];
};

}  // namespace vzcamd::visca
