#include "vzcamd/web/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace vzcamd::web {

PanTiltOffset offsetToCentre(double x, double y, int zoom) {
    const double clampedZoom = std::clamp(zoom, 0, ZOOM_UNITS);
    const double magnification = 1 + (FULL_ZOOM_MAGNIFICATION - 1) * clampedZoom / ZOOM_UNITS;
    const double halfPan = VIEW_PAN_UNITS / 2.0 / magnification;
    const double halfTilt = VIEW_TILT_UNITS / 2.0 / magnification;
    // A value that is no finite number counts as the centre.
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : 0.0; };
    return {static_cast<int>(std::lround(unit(x) * halfPan)),
            static_cast<int>(std::lround(unit(y) * halfTilt))};
}

}  // namespace vzcamd::web
