// The simulated camera as a Pelco-D head: reads 7-byte frames, moves the
// model camera and answers each frame for its address with a general
// response, or a position query with its extended response. Positions in
// the head's units (the port setting's ranges); angles as 0..35999.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "devices/port_setting.h"
#include "sim/sim_camera.h"

namespace vz::sim {

class PelcoDSimHead {
  public:
    PelcoDSimHead(SimCamera& camera, const devices::PortSetting& setting)
        : camera_(camera), setting_(setting) {}

    // Runs one whole frame (checksum already checked) on the model and
    // appends its response, unless the camera's faults leave it out.
    void answer(std::string_view frame, std::string& out);

  private:
    void runStandard(uint8_t cmd1, uint8_t cmd2, uint8_t data1, uint8_t data2);
    void runExtended(uint8_t cmd2, uint8_t data1, uint8_t data2, std::string& out);

    SimCamera& camera_;
    devices::PortSetting setting_;
};

// Serves the head on fd until the peer goes, an I/O call fails or wakeFd
// becomes readable; each response waits its bytes' time (and the frame's)
// at the setting's baud rate. The fault badChecksum spoils every response's
// checksum; writeOnly and noQuery (kept by the head's answer) leave out
// every response, or the queries' answers.
void servePelcoDSim(int fd, SimCamera& camera, const devices::PortSetting& setting, int wakeFd);

}  // namespace vz::sim
