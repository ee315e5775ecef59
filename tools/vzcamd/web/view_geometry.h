// Where a click on the picture asks the camera to turn: the picture's field
// of view in pan and tilt device units at the camera's zoom.
#pragma once

#include <cstdint>

namespace vzcamd::web {

// The field of view at zoom 0, in device units, and how far zoom 128
// narrows it: the synthetic scene's optics (one pan or tilt unit per pixel
// of a 640 x 480 view, 8 x at full zoom), which the camera's own are close to.
inline constexpr int VIEW_PAN_UNITS = 640;
inline constexpr int VIEW_TILT_UNITS = 480;
inline constexpr int ZOOM_UNITS = 128;
inline constexpr int FULL_ZOOM_MAGNIFICATION = 8;

struct PanTiltOffset {
    int pan = 0;
    int tilt = 0;
};

// The relative move that brings the point at (x, y) of the picture to its
// centre; x from -1 (left edge) to 1 (right edge), y from -1 (bottom) to 1
// (top), zoom 0..128. Values outside are clamped.
PanTiltOffset offsetToCentre(double x, double y, int zoom);

// The zoom at which a box of the picture, width and height its shares of
// the picture's (0..1), fills it: the magnification grows by the ratio of
// the picture to the box's larger share, kept to the zoom range. A box of
// no size, or one that is no number, leaves the zoom.
int zoomIntoBox(double width, double height, int zoom);

}  // namespace vzcamd::web
