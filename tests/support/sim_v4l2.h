// Simulated V4L2 devices behind the uvc dialect's seam (devices/v4l2_calls.h),
// written from the V4L2 interface's documentation: VIDIOC_QUERYCAP,
// VIDIOC_QUERYCTRL (with V4L2_CTRL_FLAG_NEXT_CTRL), VIDIOC_G_CTRL and
// VIDIOC_S_CTRL, VIDIOC_G_EXT_CTRLS and VIDIOC_S_EXT_CTRLS; EINVAL for a
// control the device does not have or a menu item it does not offer, ERANGE
// for a value outside the control's range, EBUSY for a control that may not
// be changed now (a manual focus while the auto focus runs, or one made busy
// on purpose), EACCES for reading a button and writing a read-only control,
// ENODEV on every call once the device is unplugged. Values are rounded to
// the control's step as the kernel does. The speed and continuous-zoom
// controls move their axis over time (the whole range in two seconds at the
// top speed); the relative ones and the reset buttons move it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vz::test_support {

struct SimV4l2Control {
    uint32_t id;
    uint32_t type;  // V4L2_CTRL_TYPE_INTEGER, _BOOLEAN, _MENU, _BUTTON
    int32_t minimum;
    int32_t maximum;
    int32_t step;
    int32_t defaultValue;
    uint32_t flags = 0;
    // A menu's items the device offers, bit per item; 0: all of the range.
    uint64_t menuItems = 0;
};

// A camera with every control the uvc dialect uses, at ranges like a
// conference camera's (pan and tilt in arc seconds).
std::vector<SimV4l2Control> fullPtzControls();

// While one exists, the seam reaches its devices (and no real one); the
// system's calls are put back when it goes. One at a time.
class SimV4l2Devices {
  public:
    SimV4l2Devices();
    ~SimV4l2Devices();
    SimV4l2Devices(const SimV4l2Devices&) = delete;
    SimV4l2Devices& operator=(const SimV4l2Devices&) = delete;

    void add(const std::string& path, std::vector<SimV4l2Control> controls);
    // From now on every call on the device's descriptors answers ENODEV and
    // opening it ENOENT, as for a camera pulled out of its socket.
    void unplug(const std::string& path);
    void setBusy(const std::string& path, uint32_t id, bool busy);
    // Sets a value as the camera itself would (a knob turned on the head).
    void setValue(const std::string& path, uint32_t id, int32_t value);

    std::optional<int32_t> value(const std::string& path, uint32_t id) const;
    // Every value written and taken, in order: (control id, value).
    std::vector<std::pair<uint32_t, int32_t>> writes(const std::string& path) const;
    int openCount(const std::string& path) const;  // descriptors open now
};

}  // namespace vz::test_support
