// The simulated camera as a VISCA head: reads VISCA packets, moves the
// model camera (sim/sim_camera.h) and writes the head's replies. Positions
// travel in the head's units, converted with the port setting's ranges.
// Two command sockets, as common heads have: a move holds its socket until
// the camera arrives; a command that ends at once takes a free socket only
// for its ACK and completion; with both sockets held, "buffer full".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/port_setting.h"
#include "sim/sim_camera.h"

namespace vz::sim {

class ViscaSimHead {
  public:
    using Clock = std::chrono::steady_clock;

    ViscaSimHead(SimCamera& camera, const devices::PortSetting& setting);

    // Appends the replies to one received packet (8x ... FF) to out.
    void answer(std::string_view packet, Clock::time_point now, std::string& out);
    // Appends the completions of moves that have ended by now.
    void completeDue(Clock::time_point now, std::string& out);
    bool awaitingCompletion() const;
    int address() const { return address_; }

  private:
    enum Axes : uint8_t { NONE = 0, PAN_TILT = 1, ZOOM = 2 };
    enum class Kind : uint8_t { Instant, Drive, Move, Inquiry, Unknown };
    struct Outcome {
        Kind kind = Kind::Unknown;
        uint8_t axes = NONE;
        std::string data;  // an inquiry's answer
    };

    void answerBroadcast(std::string_view packet, std::string& out);
    Outcome run(std::string_view body, Clock::time_point now);
    Outcome runInquiry(std::string_view body, Clock::time_point now);
    Outcome runPanTilt(std::string_view body, Clock::time_point now);
    Outcome runCamera(std::string_view body);
    void say(const std::string& line, Clock::time_point now);
    void cancelAxes(uint8_t axes, std::string& out);
    int freeSocket() const;

    SimCamera& camera_;
    devices::PortSetting setting_;
    int address_;
    std::array<uint8_t, 3> sockets_{};  // the axes each socket's move waits for
    int addressSets_ = 0;               // address-set broadcasts received
};

}  // namespace vz::sim
