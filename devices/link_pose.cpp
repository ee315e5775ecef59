/*
 * Keeps the newest reading of each axis in its own atomic, so last() may combine readings from
 * different moments, and a single UNKNOWN axis is enough to withhold the pose.
 */
#include "devices/link_pose.h"

namespace vz::devices {

void LinkPose::note(LinkAxis axis, int16_t value) {
    if (value != -1) axes_[static_cast<size_t>(axis)] = value;
}

void LinkPose::forget() {
    for (std::atomic<int32_t>& a : axes_) a = UNKNOWN;
}

std::optional<CameraPose> LinkPose::last() const {
    const int32_t pan = axes_[0], tilt = axes_[1], zoom = axes_[2];
    if (pan == UNKNOWN || tilt == UNKNOWN || zoom == UNKNOWN) return std::nullopt;
    return CameraPose{static_cast<int16_t>(pan), static_cast<int16_t>(tilt),
                      static_cast<int16_t>(zoom)};
}

}  // namespace vz::devices
