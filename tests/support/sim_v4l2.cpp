#include "tests/support/sim_v4l2.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "devices/v4l2_calls.h"

namespace vz::test_support {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FIRST_FD = 7000;
constexpr double FULL_RANGE_SECONDS = 2.0;

struct Control {
    SimV4l2Control info;
    int32_t value = 0;
    bool busy = false;
};

struct Device {
    std::vector<Control> controls;  // in id order
    bool unplugged = false;
    int open = 0;
    std::vector<std::pair<uint32_t, int32_t>> writes;
    // Exact positions of the axes that the speed controls move.
    std::map<uint32_t, double> exact;
    Clock::time_point movedAt = Clock::now();

    Control* find(uint32_t id) {
        for (Control& c : controls)
            if (c.info.id == id) return &c;
        return nullptr;
    }
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Device>> devices;
    std::map<int, std::shared_ptr<Device>> descriptors;
    int nextFd = FIRST_FD;
};

Registry* registry = nullptr;  // the one SimV4l2Devices's

// The axis a speed control moves.
uint32_t movedBy(uint32_t speedId) {
    switch (speedId) {
        case V4L2_CID_PAN_SPEED:
            return V4L2_CID_PAN_ABSOLUTE;
        case V4L2_CID_TILT_SPEED:
            return V4L2_CID_TILT_ABSOLUTE;
        case V4L2_CID_ZOOM_CONTINUOUS:
            return V4L2_CID_ZOOM_ABSOLUTE;
        default:
            return 0;
    }
}

// Brings the moving axes up to now.
void advance(Device& d) {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - d.movedAt).count();
    d.movedAt = now;
    for (const uint32_t speedId :
         {V4L2_CID_PAN_SPEED, V4L2_CID_TILT_SPEED, V4L2_CID_ZOOM_CONTINUOUS}) {
        const Control* speed = d.find(speedId);
        Control* axis = d.find(movedBy(speedId));
        if (speed == nullptr || axis == nullptr || speed->value == 0) continue;
        const double range = double(axis->info.maximum) - axis->info.minimum;
        const double top = std::max(1, speed->info.maximum);
        double& exact = d.exact.try_emplace(axis->info.id, axis->value).first->second;
        exact += speed->value / top * range / FULL_RANGE_SECONDS * seconds;
        exact = std::clamp(exact, double(axis->info.minimum), double(axis->info.maximum));
        axis->value = static_cast<int32_t>(exact);
    }
}

void moveTo(Device& d, Control& axis, int64_t value) {
    axis.value =
        static_cast<int32_t>(std::clamp<int64_t>(value, axis.info.minimum, axis.info.maximum));
    d.exact.erase(axis.info.id);
}

int32_t roundedToStep(const SimV4l2Control& c, int32_t value) {
    if (c.step <= 1) return value;
    const int64_t steps = (int64_t{value} - c.minimum + c.step / 2) / c.step;
    const int64_t rounded = c.minimum + steps * c.step;
    return static_cast<int32_t>(rounded > c.maximum ? rounded - c.step : rounded);
}

// errno of one write, 0 when taken.
int write(Device& d, uint32_t id, int32_t value) {
    Control* c = d.find(id);
    if (c == nullptr) return EINVAL;
    if ((c->info.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0) return EACCES;
    if (c->busy) return EBUSY;
    if (id == V4L2_CID_FOCUS_ABSOLUTE || id == V4L2_CID_FOCUS_RELATIVE) {
        const Control* autoFocus = d.find(V4L2_CID_FOCUS_AUTO);
        if (autoFocus != nullptr && autoFocus->value != 0) return EBUSY;
    }
    if (c->info.type != V4L2_CTRL_TYPE_BUTTON &&
        (value < c->info.minimum || value > c->info.maximum)) {
        return ERANGE;
    }
    if (c->info.type == V4L2_CTRL_TYPE_MENU && c->info.menuItems != 0 &&
        (value >= 64 || (c->info.menuItems & (uint64_t{1} << value)) == 0)) {
        return EINVAL;
    }
    advance(d);
    value = roundedToStep(c->info, value);
    d.writes.emplace_back(id, value);
    auto moveBy = [&d](uint32_t axisId, int64_t by) {
        if (Control* axis = d.find(axisId)) moveTo(d, *axis, int64_t{axis->value} + by);
    };
    auto reset = [&d](uint32_t axisId) {
        if (Control* axis = d.find(axisId)) moveTo(d, *axis, axis->info.defaultValue);
    };
    switch (id) {
        case V4L2_CID_PAN_RELATIVE:
            moveBy(V4L2_CID_PAN_ABSOLUTE, value);
            break;
        case V4L2_CID_TILT_RELATIVE:
            moveBy(V4L2_CID_TILT_ABSOLUTE, value);
            break;
        case V4L2_CID_ZOOM_RELATIVE:
            moveBy(V4L2_CID_ZOOM_ABSOLUTE, value);
            break;
        case V4L2_CID_FOCUS_RELATIVE:
            moveBy(V4L2_CID_FOCUS_ABSOLUTE, value);
            break;
        case V4L2_CID_PAN_RESET:
            reset(V4L2_CID_PAN_ABSOLUTE);
            break;
        case V4L2_CID_TILT_RESET:
            reset(V4L2_CID_TILT_ABSOLUTE);
            break;
        default:
            break;
    }
    if (c->info.type != V4L2_CTRL_TYPE_BUTTON) {
        if (movedBy(id) == 0) {
            moveTo(d, *c, value);
        } else {
            c->value = value;  // a speed: the axis moves from now on
        }
    }
    return 0;
}

// errno of one read, 0 with the value.
int read(Device& d, uint32_t id, int32_t& value) {
    Control* c = d.find(id);
    if (c == nullptr) return EINVAL;
    if (c->info.type == V4L2_CTRL_TYPE_BUTTON) return EACCES;
    advance(d);
    value = c->value;
    return 0;
}

int queryControl(Device& d, v4l2_queryctrl& q) {
    const Control* found = nullptr;
    if ((q.id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0) {
        const uint32_t after = q.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        for (const Control& c : d.controls) {
            if (c.info.id > after) {
                found = &c;
                break;
            }
        }
    } else {
        found = d.find(q.id);
    }
    if (found == nullptr) return EINVAL;
    std::memset(&q, 0, sizeof q);
    q.id = found->info.id;
    q.type = found->info.type;
    std::snprintf(reinterpret_cast<char*>(q.name), sizeof q.name, "control %08x", q.id);
    q.minimum = found->info.minimum;
    q.maximum = found->info.maximum;
    q.step = found->info.type == V4L2_CTRL_TYPE_BUTTON ? 0 : found->info.step;
    q.default_value = found->info.defaultValue;
    q.flags = found->info.flags;
    return 0;
}

int extControls(Device& d, v4l2_ext_controls& list, bool set) {
    for (uint32_t i = 0; i < list.count; ++i) {
        v4l2_ext_control& c = list.controls[i];
        int32_t value = c.value;  // the record is packed
        const int error = set ? write(d, c.id, value) : read(d, c.id, value);
        if (error == 0) c.value = value;
        if (error != 0) {
            list.error_idx = i;
            return error;
        }
    }
    return 0;
}

int answer(int error) {
    if (error == 0) return 0;
    errno = error;
    return -1;
}

int simOpen(const char* path, int) {
    std::lock_guard lock(registry->mutex);
    const auto found = registry->devices.find(path);
    if (found == registry->devices.end() || found->second->unplugged) return answer(ENOENT);
    const int fd = registry->nextFd++;
    registry->descriptors[fd] = found->second;
    ++found->second->open;
    return fd;
}

int simClose(int fd) {
    std::lock_guard lock(registry->mutex);
    const auto found = registry->descriptors.find(fd);
    if (found == registry->descriptors.end()) return answer(EBADF);
    --found->second->open;
    registry->descriptors.erase(found);
    return 0;
}

int simIoctl(int fd, unsigned long request, void* argument) {
    std::lock_guard lock(registry->mutex);
    const auto found = registry->descriptors.find(fd);
    if (found == registry->descriptors.end()) return answer(EBADF);
    Device& d = *found->second;
    if (d.unplugged) return answer(ENODEV);
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto& cap = *static_cast<v4l2_capability*>(argument);
            std::memset(&cap, 0, sizeof cap);
            std::snprintf(reinterpret_cast<char*>(cap.driver), sizeof cap.driver, "uvcvideo");
            std::snprintf(reinterpret_cast<char*>(cap.card), sizeof cap.card, "simulated PTZ");
            cap.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            cap.capabilities = cap.device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_QUERYCTRL:
            return answer(queryControl(d, *static_cast<v4l2_queryctrl*>(argument)));
        case VIDIOC_G_CTRL: {
            auto& c = *static_cast<v4l2_control*>(argument);
            return answer(read(d, c.id, c.value));
        }
        case VIDIOC_S_CTRL: {
            auto& c = *static_cast<v4l2_control*>(argument);
            const int error = write(d, c.id, c.value);
            if (error == 0) read(d, c.id, c.value);
            return answer(error);
        }
        case VIDIOC_G_EXT_CTRLS:
            return answer(extControls(d, *static_cast<v4l2_ext_controls*>(argument), false));
        case VIDIOC_S_EXT_CTRLS:
            return answer(extControls(d, *static_cast<v4l2_ext_controls*>(argument), true));
        default:
            return answer(ENOTTY);
    }
}

std::shared_ptr<Device> deviceAt(const std::string& path) {
    const auto found = registry->devices.find(path);
    return found == registry->devices.end() ? nullptr : found->second;
}

}  // namespace

std::vector<SimV4l2Control> fullPtzControls() {
    return {
        {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1},
        {V4L2_CID_DO_WHITE_BALANCE, V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, 0},
        {V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_INTEGER, 0, 2, 1, 0},
        {V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, 0, 3, 1, 3, 0,
         (1u << V4L2_EXPOSURE_MANUAL) | (1u << V4L2_EXPOSURE_APERTURE_PRIORITY)},
        {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 3, 2047, 1, 250},
        {V4L2_CID_PAN_RELATIVE, V4L2_CTRL_TYPE_INTEGER, -3600, 3600, 3600, 0},
        {V4L2_CID_TILT_RELATIVE, V4L2_CTRL_TYPE_INTEGER, -3600, 3600, 3600, 0},
        {V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, 0},
        {V4L2_CID_TILT_RESET, V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, 0},
        {V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -612000, 612000, 3600, 0},
        {V4L2_CID_TILT_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -108000, 324000, 3600, 0},
        {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 0, 1023, 1, 300},
        {V4L2_CID_FOCUS_RELATIVE, V4L2_CTRL_TYPE_INTEGER, -32, 32, 1, 0},
        {V4L2_CID_FOCUS_AUTO, V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1},
        {V4L2_CID_ZOOM_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 0, 16384, 1, 0},
        {V4L2_CID_ZOOM_CONTINUOUS, V4L2_CTRL_TYPE_INTEGER, -7, 7, 1, 0},
        {V4L2_CID_PAN_SPEED, V4L2_CTRL_TYPE_INTEGER, -24, 24, 1, 0},
        {V4L2_CID_TILT_SPEED, V4L2_CTRL_TYPE_INTEGER, -20, 20, 1, 0},
        {V4L2_CID_AUTO_FOCUS_START, V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, 0},
    };
}

SimV4l2Devices::SimV4l2Devices() {
    registry = new Registry;
    devices::v4l2 = devices::V4l2Calls{simOpen, simIoctl, simClose};
}

SimV4l2Devices::~SimV4l2Devices() {
    devices::v4l2 = devices::systemV4l2Calls();
    delete registry;
    registry = nullptr;
}

void SimV4l2Devices::add(const std::string& path, std::vector<SimV4l2Control> controls) {
    auto d = std::make_shared<Device>();
    std::sort(controls.begin(), controls.end(),
              [](const SimV4l2Control& a, const SimV4l2Control& b) { return a.id < b.id; });
    for (const SimV4l2Control& c : controls) d->controls.push_back(Control{c, c.defaultValue});
    std::lock_guard lock(registry->mutex);
    registry->devices[path] = std::move(d);
}

void SimV4l2Devices::unplug(const std::string& path) {
    std::lock_guard lock(registry->mutex);
    if (auto d = deviceAt(path)) d->unplugged = true;
}

void SimV4l2Devices::setBusy(const std::string& path, uint32_t id, bool busy) {
    std::lock_guard lock(registry->mutex);
    if (auto d = deviceAt(path))
        if (Control* c = d->find(id)) c->busy = busy;
}

void SimV4l2Devices::setValue(const std::string& path, uint32_t id, int32_t value) {
    std::lock_guard lock(registry->mutex);
    if (auto d = deviceAt(path))
        if (Control* c = d->find(id)) moveTo(*d, *c, value);
}

std::optional<int32_t> SimV4l2Devices::value(const std::string& path, uint32_t id) const {
    std::lock_guard lock(registry->mutex);
    const auto d = deviceAt(path);
    if (!d) return std::nullopt;
    Control* c = d->find(id);
    if (c == nullptr) return std::nullopt;
    advance(*d);
    return c->value;
}

std::vector<std::pair<uint32_t, int32_t>> SimV4l2Devices::writes(const std::string& path) const {
    std::lock_guard lock(registry->mutex);
    const auto d = deviceAt(path);
    return d ? d->writes : std::vector<std::pair<uint32_t, int32_t>>{};
}

int SimV4l2Devices::openCount(const std::string& path) const {
    std::lock_guard lock(registry->mutex);
    const auto d = deviceAt(path);
    return d ? d->open : 0;
}

}  // namespace vz::test_support
