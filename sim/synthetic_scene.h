// The picture of the "sim" capture source: the view of the simulated camera
// into a wide panorama, or, with no simulated camera in use, a moving test
// pattern. Frames are bottom-up in the layout's depth.
#pragma once

#include <cstdint>

#include "devices/frame_layout.h"
#include "sim/sim_camera.h"

namespace vz::sim {

// What the camera sees at that pose: pan and tilt shift the view across the
// panorama, zoom magnifies it (up to 8 x at 128). At 640 x 480 and zoom 0
// the view is the panorama's pixels one to one.
void renderCameraView(const devices::FrameLayout& layout, const SimPose& pose, uint8_t* frame);

// Colour bars over a gray ramp, scrolling with the time given.
void renderTestPattern(const devices::FrameLayout& layout, uint32_t elapsedMs, uint8_t* frame);

}  // namespace vz::sim
