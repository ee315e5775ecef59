/*
 * Turns a point or a box on the picture into a camera move, taking magnification to grow linearly
 * with zoom. Both functions clamp the zoom first; the box one then solves the same line backwards
 * for the new zoom.
 */
#include "vzcamd/web/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace vzcamd::web {

namespace {

double magnificationAt(int zoom) {
    const double clampedZoom = std::clamp(zoom, 0, ZOOM_UNITS);
    return 1 + (FULL_ZOOM_MAGNIFICATION - 1) * clampedZoom / ZOOM_UNITS;
}

}  // namespace

int zoomIntoBox(double width, double height, int zoom) {
    const double share = std::max(width, height);
    if (!std::isfinite(share) || share <= 0) return std::clamp(zoom, 0, ZOOM_UNITS);
    // A share above 1 counts as 1, so a box never zooms out. Shares 0.5 and 0.25 at zoom 0 want 1
    // / 0.5 = 2 x, and 128 / 7 rounds to zoom 18.
    const double wanted = std::clamp(magnificationAt(zoom) / std::min(share, 1.0), 1.0,
                                     double(FULL_ZOOM_MAGNIFICATION));
    return static_cast<int>(std::lround((wanted - 1) * ZOOM_UNITS / (FULL_ZOOM_MAGNIFICATION - 1)));
}

PanTiltOffset offsetToCentre(double x, double y, int zoom) {
    const double magnification = magnificationAt(zoom);
    // At zoom 128 the right edge is 320 / 8 = 40 pan units away.
    const double halfPan = VIEW_PAN_UNITS / 2.0 / magnification;
    const double halfTilt = VIEW_TILT_UNITS / 2.0 / magnification;
    // A value that is no finite number counts as the centre.
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : 0.0; };
    return {static_cast<int>(std::lround(unit(x) * halfPan)),
            static_cast<int>(std::lround(unit(y) * halfTilt))};
}

}  // namespace vzcamd::web
