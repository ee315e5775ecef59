// Where the camera link last read the camera to be (device units), for the
// synthetic scene of a capture device beside a camera that is not the
// built-in simulated one (a head on a serial line or the network, a
// vzcam-sim): the scene shows the view of that pose, so a move of the head
// shows in the frames as it does with the built-in camera.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/simulated_camera.h"

namespace vz::devices {

enum class LinkAxis : uint8_t { Pan, Tilt, Zoom };

// A position the link read; -1 (no value) is passed over.
void noteLinkPosition(LinkAxis axis, int16_t value);
// The link closed: no pose until every axis is read again.
void forgetLinkPose();
// The pose once every axis has been read since the link opened.
std::optional<CameraPose> lastLinkPose();

}  // namespace vz::devices
