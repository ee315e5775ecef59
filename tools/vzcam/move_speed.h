// "--speed N": pan and tilt speed for one move, the previous speeds put back
// once the move is over.
#pragma once

#include <cstdint>
#include <optional>

#include "include/vzcam.h"

namespace vzcam_cli {

class SpeedForOneMove {
  public:
    // Without a speed nothing is changed. Throws CameraCallError when the
    // options cannot be read or written.
    SpeedForOneMove(int16_t handle, std::optional<int16_t> speed);
    // Puts the speeds back if restore() was not called; errors are lost.
    ~SpeedForOneMove();
    SpeedForOneMove(const SpeedForOneMove&) = delete;
    SpeedForOneMove& operator=(const SpeedForOneMove&) = delete;

    // Puts back the pan and tilt speeds of before, into the options as they
    // are now (another change made meanwhile stays). Throws CameraCallError.
    void restore();

  private:
    int16_t handle_;
    std::optional<CameraOptions> before_;
};

}  // namespace vzcam_cli
