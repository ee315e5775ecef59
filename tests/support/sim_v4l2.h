// Simulated V4L2 devices behind the uvc dialect's seam (devices/v4l2_calls.h),
// written from the V4L2 interface's documentation: VIDIOC_QUERYCAP,
// VIDIOC_QUERYCTRL (with V4L2_CTRL_FLAG_NEXT_CTRL), VIDIOC_G_CTRL and
// VIDIOC_S_CTRL, VIDIOC_QUERY_EXT_CTRL, VIDIOC_G_EXT_CTRLS and
// VIDIOC_S_EXT_CTRLS (a class named in ctrl_class holds every control of the
// list, else EINVAL with error_idx at the count); EINVAL for a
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
    uint32_t type;  // V4L2_CTRL_TYPE_INTEGER, _INTEGER64, _BOOLEAN, _MENU, _BUTTON
    // 64 bits as VIDIOC_QUERY_EXT_CTRL gives them; VIDIOC_QUERYCTRL clamps
    // them to 32 bits, and a 64-bit control is reached by the extended calls
    // alone.
    int64_t minimum;
    int64_t maximum;
    int64_t step;
    int64_t defaultValue;
    // V4L2_CTRL_FLAG_DISABLED, _READ_ONLY, _WRITE_ONLY, _INACTIVE, as given.
    uint32_t flags = 0;
    // A menu's items the device offers, bit per item; 0: all of the range.
    uint64_t menuItems = 0;
};

// How the device's driver answers beyond the controls themselves.
struct SimV4l2Driver {
    // An old driver knows VIDIOC_QUERYCTRL, _G_CTRL and _S_CTRL only: the
    // extended calls answer ENOTTY.
    bool extendedCalls = true;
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

    void add(const std::string& path, std::vector<SimV4l2Control> controls,
             SimV4l2Driver driver = {});
    // From now on every call on the device's descriptors answers ENODEV and
    // opening it ENOENT, as for a camera pulled out of its socket.
    void unplug(const std::string& path);
    void setBusy(const std::string& path, uint32_t id, bool busy);
    // A control's flags and range as the driver may change them while the
    // device is open (V4L2 tells of such changes by its control events).
    void setFlags(const std::string& path, uint32_t id, uint32_t flags);
    void setRange(const std::string& path, uint32_t id, int64_t minimum, int64_t maximum);
    // Every write of the control answers this errno (0: as usual), as a
    // driver does for reasons of its own (EPERM: a privacy switch).
    void setWriteError(const std::string& path, uint32_t id, int error);
    // Sets a value as the camera itself would (a knob turned on the head).
    void setValue(const std::string& path, uint32_t id, int64_t value);
    // Every request the device was sent, in order.
    std::vector<unsigned long> requests(const std::string& path) const;

    std::optional<int64_t> value(const std::string& path, uint32_t id) const;
    // Every value written and taken, in order: (control id, value).
    std::vector<std::pair<uint32_t, int64_t>> writes(const std::string& path) const;
    int openCount(const std::string& path) const;  // descriptors open now
};

}  // namespace vz::test_support
