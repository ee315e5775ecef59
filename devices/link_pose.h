// Where a camera link last read the camera to be (device units), for the
// synthetic scene of a capture device beside a camera that is not the
// built-in simulated one (a head on a serial line or the network, a
// vzcam-sim): the scene shows the view of that pose, so a move of the head
// shows in the frames as it does with the built-in camera. Each camera link
// keeps its own (devices/camera_link.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "devices/simulated_camera.h"

namespace vz::devices {

enum class LinkAxis : uint8_t { Pan, Tilt, Zoom };

// Read and written from any thread without a lock: each axis on its own.
class LinkPose {
  public:
    // A position the link read; -1 (no value) is passed over.
    void note(LinkAxis axis, int16_t value);
    // The link closed: no pose until every axis is read again.
    void forget();
    // The pose once every axis has been read since the link opened.
    std::optional<CameraPose> last() const;

  private:
    static constexpr int32_t UNKNOWN = INT32_MIN;
    std::array<std::atomic<int32_t>, 3> axes_{UNKNOWN, UNKNOWN, UNKNOWN};
};

}  // namespace vz::devices
