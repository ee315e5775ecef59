#include "devices/link_pose.h"

#include <array>
#include <atomic>

namespace vz::devices {

namespace {

constexpr int32_t UNKNOWN = INT32_MIN;

std::array<std::atomic<int32_t>, 3>& axes() {
    static std::array<std::atomic<int32_t>, 3> a{UNKNOWN, UNKNOWN, UNKNOWN};
    return a;
}

}  // namespace

void noteLinkPosition(LinkAxis axis, int16_t value) {
    if (value != -1) axes()[static_cast<size_t>(axis)] = value;
}

void forgetLinkPose() {
    for (std::atomic<int32_t>& a : axes()) a = UNKNOWN;
}

std::optional<CameraPose> lastLinkPose() {
    const int32_t pan = axes()[0], tilt = axes()[1], zoom = axes()[2];
    if (pan == UNKNOWN || tilt == UNKNOWN || zoom == UNKNOWN) return std::nullopt;
    return CameraPose{static_cast<int16_t>(pan), static_cast<int16_t>(tilt),
                      static_cast<int16_t>(zoom)};
}

}  // namespace vz::devices
