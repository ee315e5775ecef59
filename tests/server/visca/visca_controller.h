// VISCA controllers as the tests drive vzcamd with them, written from the
// public VISCA command list and the public description of VISCA over IP:
// one on UDP (the 8-byte header, sequence numbers, RESET) and one on plain
// TCP (packets ended by FF).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace visca_test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t VISCA_COMMAND = 0x0100;
constexpr uint16_t VISCA_INQUIRY = 0x0110;
constexpr uint16_t VISCA_REPLY = 0x0111;
constexpr uint16_t CONTROL_COMMAND = 0x0200;
constexpr uint16_t CONTROL_REPLY = 0x0201;

struct Datagram {
    uint16_t type = 0;
    uint32_t sequence = 0;
    Bytes payload;
};

std::string hex(const Bytes& bytes);
// Whether a VISCA reply ends its message: a completion, an inquiry's
// answer or an error (not an ACK).
bool endsMessage(const Bytes& reply);

class UdpController {
  public:
    explicit UdpController(uint16_t port);
    ~UdpController();
    UdpController(const UdpController&) = delete;
    UdpController& operator=(const UdpController&) = delete;

    // The header as given: length is the payload's unless told.
    void send(uint16_t type, uint32_t sequence, const Bytes& payload,
              std::optional<uint16_t> length = std::nullopt);
    void sendRaw(const Bytes& datagram);
    std::optional<Datagram> receive(std::chrono::milliseconds limit = 2s);
    // Sends and collects the replies until one ends the message (or a
    // control reply comes); nothing more is awaited after that.
    std::vector<Datagram> exchange(uint16_t type, uint32_t sequence, const Bytes& payload,
                                   std::chrono::milliseconds limit = 5s);
    // As a controller on a lossy network does: the same datagram sent again
    // while no reply has come, every 200 ms.
    std::vector<Datagram> exchangeResending(uint16_t type, uint32_t sequence, const Bytes& payload,
                                            std::chrono::milliseconds limit = 10s);
    // Replies that come within the time, whatever they are.
    std::vector<Datagram> drain(std::chrono::milliseconds quiet = 300ms);

  private:
    int fd_ = -1;
};

class TcpController {
  public:
    explicit TcpController(uint16_t port, int receiveBuffer = 0);
    ~TcpController();
    TcpController(const TcpController&) = delete;
    TcpController& operator=(const TcpController&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool sendBytes(const Bytes& bytes);
    // One packet, up to and with its FF.
    std::optional<Bytes> receivePacket(std::chrono::milliseconds limit = 5s);
    // Sends and reads the replies until one ends the message.
    std::vector<Bytes> exchange(const Bytes& packet, std::chrono::milliseconds limit = 5s);

  private:
    int fd_ = -1;
    Bytes pending_;
};

// The public commands, for head address 1.
Bytes absolutePosition(int pan, int tilt, uint8_t panSpeed = 0x18, uint8_t tiltSpeed = 0x14);
Bytes relativePosition(int pan, int tilt, uint8_t panSpeed = 0x18, uint8_t tiltSpeed = 0x14);
Bytes panTiltDrive(uint8_t pan, uint8_t tilt, uint8_t panSpeed = 0x10, uint8_t tiltSpeed = 0x10);
Bytes directZoom(int zoom);

// The library's device units from VISCA's common ranges, as the server maps
// them (pan -2448..2448 onto 0..1300, tilt -432..1296 onto 0..578, zoom
// 0..0x4000 onto 0..128).
int devicePan(int visca);
int deviceTilt(int visca);
int deviceZoom(int visca);

}  // namespace visca_test
