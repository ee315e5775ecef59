/*
 * Answers the open, ioctl and close calls that go through devices::v4l2 from tables in memory, so
 * that code written for V4L2 cameras runs without one. The SimV4l2Devices constructor puts
 * simOpen, simIoctl and simClose in place; simIoctl finds the device behind the descriptor and
 * passes the request to the query, read and write helpers. Those return an errno value, which
 * answer() turns into the system's form at the very end. No thread moves the axes: advance() works
 * out their positions from the clock when a value is read or written. The test's own methods reach
 * the same devices by path, under the same mutex.
 */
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

// Numbers count up from here and are not handed out again within one Registry, so a closed
// descriptor stays unknown and gets EBADF.
constexpr int FIRST_FD = 7000;
constexpr double FULL_RANGE_SECONDS = 2.0;

struct Control {
    // The device's own copy: setFlags() and setRange() change it, and later queries and writes go
    // by the change.
    SimV4l2Control info;
    int64_t value = 0;
    bool busy = false;
    // An errno that write() returns in place of its range and menu checks; 0 for none.
    int writeError = 0;
};

struct Device {
    std::vector<Control> controls;  // in id order
    SimV4l2Driver driver;
    // The device stays in the tables when this is set, so a test can still read its writes,
    // requests and open count.
    bool unplugged = false;
    int open = 0;
    std::vector<std::pair<uint32_t, int64_t>> writes;
    std::vector<unsigned long> requests;
    // Exact positions of the axes that the speed controls move.
    std::map<uint32_t, double> exact;
    // The moment up to which the positions are worked out; advance() counts on from here.
    Clock::time_point movedAt = Clock::now();

    // The pointer stays good while the device lives, as the vector is filled in add() and not
    // resized after that.
    Control* find(uint32_t id) {
        for (Control& c : controls)
            if (c.info.id == id) return &c;
        return nullptr;
    }
};

struct Registry {
    // Guards the maps and everything in the devices they hold. The helpers that take a Device& do
    // not lock; their caller must hold it.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Device>> devices;
    // Shares ownership with the path's entry: when add() puts a new device at a path, descriptors
    // opened before keep the old one.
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
            // 0 means "not a speed control"; write() uses it to tell the two kinds apart.
            return 0;
    }
}

// Brings the moving axes up to now.
void advance(Device& d) {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - d.movedAt).count();
    // Set even when nothing moves, so that idle time is not counted once a speed is written.
    d.movedAt = now;
    for (const uint32_t speedId :
         {V4L2_CID_PAN_SPEED, V4L2_CID_TILT_SPEED, V4L2_CID_ZOOM_CONTINUOUS}) {
        const Control* speed = d.find(speedId);
        Control* axis = d.find(movedBy(speedId));
        // A speed without its axis, or an axis without its speed, is left alone.
        if (speed == nullptr || axis == nullptr || speed->value == 0) continue;
        const double range = double(axis->info.maximum) - axis->info.minimum;
        // At least 1, so that a speed control whose maximum is 0 does not divide by zero.
        const double top = double(std::max<int64_t>(1, speed->info.maximum));
        // Starts from the whole value only when there is no exact position yet. Without the kept
        // fraction, calls in quick succession would each cut off a move of less than one unit and
        // the axis would stand still.
        double& exact = d.exact.try_emplace(axis->info.id, double(axis->value)).first->second;
        // With a pan range of 1224000 and speed 12 of 24, half a second gives 0.5 * 1224000 / 2 *
        // 0.5 = 153000 units. A negative speed moves towards the minimum.
        exact += double(speed->value) / top * range / FULL_RANGE_SECONDS * seconds;
        // The axis stops at its end, but the speed control keeps its value until it is written
        // again.
        exact = std::clamp(exact, double(axis->info.minimum), double(axis->info.maximum));
        // The fraction is cut off towards zero, and a moving axis is not held to its step.
        axis->value = static_cast<int64_t>(exact);
    }
}

// Puts an axis or any other control at a value at once. The exact position has to go, or the next
// advance() would carry on from the old place and undo the jump.
void moveTo(Device& d, Control& axis, int64_t value) {
    axis.value = std::clamp<int64_t>(value, axis.info.minimum, axis.info.maximum);
    d.exact.erase(axis.info.id);
}

// Goes to the nearest step counted from the minimum, not from zero; halfway goes up. With minimum
// -612000 and step 3600, 6000 gives (6000 + 612000 + 1800) / 3600 = 172 steps, so 7200. The value
// must already be in range.
int64_t roundedToStep(const SimV4l2Control& c, int64_t value) {
    // Also keeps a button's step of 0 out of the division.
    if (c.step <= 1) return value;
    const int64_t steps = (value - c.minimum + c.step / 2) / c.step;
    const int64_t rounded = c.minimum + steps * c.step;
    // When the maximum is not a whole number of steps away, rounding up can pass it: for 0 to 10
    // by 4, the value 10 becomes 12 and is taken back to 8.
    return rounded > c.maximum ? rounded - c.step : rounded;
}

// errno of one write, 0 when taken. A disabled control is there to be
// enumerated only; an inactive one is written all the same, its value
// kept for when it matters again.
int write(Device& d, uint32_t id, int64_t value) {
    Control* c = d.find(id);
    if (c == nullptr || (c->info.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return EINVAL;
    if ((c->info.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0) return EACCES;
    // The order of these checks decides which error is seen: a read-only control answers EACCES
    // even when busy, and a busy one EBUSY even when a write error is set.
    if (c->busy) return EBUSY;
    if (c->writeError != 0) return c->writeError;
    if (id == V4L2_CID_FOCUS_ABSOLUTE || id == V4L2_CID_FOCUS_RELATIVE) {
        // A device without an auto focus control takes a manual focus at any time.
        const Control* autoFocus = d.find(V4L2_CID_FOCUS_AUTO);
        if (autoFocus != nullptr && autoFocus->value != 0) return EBUSY;
    }
    // A button has no meaningful range, so whatever value comes with it is taken.
    if (c->info.type != V4L2_CTRL_TYPE_BUTTON &&
        (value < c->info.minimum || value > c->info.maximum)) {
        return ERANGE;
    }
    // Bit n of menuItems offers item n. With the exposure menu of fullPtzControls(), 0 and 2 lie
    // within the range 0 to 3 but are refused, as only bits 1 and 3 are set. Values from 64 on are
    // caught before the shift, which would be undefined for them.
    if (c->info.type == V4L2_CTRL_TYPE_MENU && c->info.menuItems != 0 &&
        (value >= 64 || (c->info.menuItems & (uint64_t{1} << value)) == 0)) {
        return EINVAL;
    }
    // Must come before the value changes: the time gone by belongs to the old speed, and a
    // relative move has to start from where the axis is now.
    advance(d);
    value = roundedToStep(c->info, value);
    // Refused writes have returned by now, so the list holds only those taken, with the value
    // after rounding.
    d.writes.emplace_back(id, value);
    // A move past the end stops there, as moveTo() clamps. When the device lacks the axis, nothing
    // moves but the write still succeeds.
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
    // A button acts but stores nothing. A relative control keeps the last amount written, and
    // reading it gives that amount.
    if (c->info.type != V4L2_CTRL_TYPE_BUTTON) {
        if (movedBy(id) == 0) {
            // An absolute position does not touch the speed control: with a speed still set, the
            // axis goes on from the new place.
            moveTo(d, *c, value);
        } else {
            c->value = value;  // a speed: the axis moves from now on
        }
    }
    return 0;
}

// errno of one read, 0 with the value.
int read(Device& d, uint32_t id, int64_t& value) {
    Control* c = d.find(id);
    if (c == nullptr || (c->info.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return EINVAL;
    if (c->info.type == V4L2_CTRL_TYPE_BUTTON) return EACCES;
    if ((c->info.flags & V4L2_CTRL_FLAG_WRITE_ONLY) != 0) return EACCES;
    // Lets a caller that polls a moving axis see it under way.
    advance(d);
    value = c->value;
    return 0;
}

// The control an enumeration or a query names, nullptr for none.
const Control* queried(Device& d, uint32_t id) {
    // Without the flag only the exact id matches; with it, the first control above the given id. A
    // caller walks the whole list by passing each returned id back with the flag, until the query
    // answers EINVAL. Disabled controls are part of the walk.
    if ((id & V4L2_CTRL_FLAG_NEXT_CTRL) == 0) return d.find(id);
    const uint32_t after = id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    // The first match is the next id only because add() sorts the controls.
    for (const Control& c : d.controls)
        if (c.info.id > after) return &c;
    return nullptr;
}

// A maximum of 2^40, for example, comes out as 2147483647 instead of losing its upper bits.
int32_t clamped32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The 32-bit query cannot hold a 64-bit control's range: its fields are
// clamped, as the documentation leaves them of no use for such a control.
int queryControl(Device& d, v4l2_queryctrl& q) {
    const Control* found = queried(d, q.id);
    if (found == nullptr) return EINVAL;
    // The caller's id has done its work in queried(), so the whole record can be cleared; fields
    // not set below read as 0.
    std::memset(&q, 0, sizeof q);
    q.id = found->info.id;
    q.type = found->info.type;
    std::snprintf(reinterpret_cast<char*>(q.name), sizeof q.name, "control %08x", q.id);
    q.minimum = clamped32(found->info.minimum);
    q.maximum = clamped32(found->info.maximum);
    q.step = found->info.type == V4L2_CTRL_TYPE_BUTTON ? 0 : clamped32(found->info.step);
    q.default_value = clamped32(found->info.defaultValue);
    q.flags = found->info.flags;
    return 0;
}

// The same lookup as queryControl(), but the 64-bit fields carry the range unclamped.
int queryExtControl(Device& d, v4l2_query_ext_ctrl& q) {
    const Control* found = queried(d, q.id);
    if (found == nullptr) return EINVAL;
    std::memset(&q, 0, sizeof q);
    q.id = found->info.id;
    q.type = found->info.type;
    std::snprintf(q.name, sizeof q.name, "control %08x", q.id);
    q.minimum = found->info.minimum;
    q.maximum = found->info.maximum;
    q.step =
        found->info.type == V4L2_CTRL_TYPE_BUTTON ? 0 : static_cast<uint64_t>(found->info.step);
    q.default_value = found->info.defaultValue;
    q.flags = found->info.flags;
    // The size in bytes of one value; with one element and no dimensions the control is a single
    // value, not an array.
    q.elem_size = found->info.type == V4L2_CTRL_TYPE_INTEGER64 ? 8 : 4;
    q.elems = 1;
    q.nr_of_dims = 0;
    return 0;
}

// ctrl_class shares its place with which: 0 (the current values) or a
// control class, which every control of the list must belong to.
int extControls(Device& d, v4l2_ext_controls& list, bool set) {
    const uint32_t cls = list.ctrl_class;
    if (cls != V4L2_CTRL_WHICH_CUR_VAL) {
        for (uint32_t i = 0; i < list.count; ++i) {
            if (V4L2_CTRL_ID2WHICH(list.controls[i].id) != cls) {
                // An index equal to the count says that the list was refused as a whole, before
                // any control was read or written.
                list.error_idx = list.count;
                return EINVAL;
            }
        }
    }
    // Controls are handled one after another with no rollback: if the third of a list fails,
    // error_idx is 2 and the first two stay written.
    for (uint32_t i = 0; i < list.count; ++i) {
        v4l2_ext_control& c = list.controls[i];
        const Control* known = d.find(c.id);
        // value and value64 share storage in the record, so the control's type decides which one
        // to use. An unknown id counts as narrow and gets its EINVAL from read() or write().
        const bool wide = known != nullptr && known->info.type == V4L2_CTRL_TYPE_INTEGER64;
        // The record is packed: its fields go through locals.
        int64_t value = wide ? int64_t{c.value64} : int64_t{c.value};
        const int error = set ? write(d, c.id, value) : read(d, c.id, value);
        if (error != 0) {
            list.error_idx = i;
            return error;
        }
        if (wide) {
            c.value64 = value;
        } else {
            c.value = static_cast<int32_t>(value);
        }
    }
    return 0;
}

// Gives an errno value the form of a system call's result: 0, or -1 with errno set.
int answer(int error) {
    if (error == 0) return 0;
    errno = error;
    return -1;
}

// The open flags are ignored. The same path may be opened several times; each open gets a
// descriptor of its own, and all of them share the device's state.
int simOpen(const char* path, int) {
    std::lock_guard lock(registry->mutex);
    const auto found = registry->devices.find(path);
    if (found == registry->devices.end() || found->second->unplugged) return answer(ENOENT);
    const int fd = registry->nextFd++;
    registry->descriptors[fd] = found->second;
    ++found->second->open;
    return fd;
}

// Works on an unplugged device too, so a test can see that its descriptors are given back.
int simClose(int fd) {
    std::lock_guard lock(registry->mutex);
    const auto found = registry->descriptors.find(fd);
    if (found == registry->descriptors.end()) return answer(EBADF);
    // Counted before the erase, which may drop the last reference to a device that add() has
    // replaced.
    --found->second->open;
    registry->descriptors.erase(found);
    return 0;
}

int simIoctl(int fd, unsigned long request, void* argument) {
    // Held for the whole call, so calls from several threads run one after another and a list of
    // controls is handled without another call in between.
    std::lock_guard lock(registry->mutex);
    const auto found = registry->descriptors.find(fd);
    if (found == registry->descriptors.end()) return answer(EBADF);
    Device& d = *found->second;
    if (d.unplugged) return answer(ENODEV);
    // Noted before the request is looked at, so calls answered with ENOTTY are in the list; those
    // after unplugging are not.
    d.requests.push_back(request);
    const bool extended = request == VIDIOC_QUERY_EXT_CTRL || request == VIDIOC_G_EXT_CTRLS ||
                          request == VIDIOC_S_EXT_CTRLS;
    if (extended && !d.driver.extendedCalls) return answer(ENOTTY);
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto& cap = *static_cast<v4l2_capability*>(argument);
            std::memset(&cap, 0, sizeof cap);
            std::snprintf(reinterpret_cast<char*>(cap.driver), sizeof cap.driver, "uvcvideo");
            std::snprintf(reinterpret_cast<char*>(cap.card), sizeof cap.card, "simulated PTZ");
            cap.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in.
            cap.capabilities = cap.device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_QUERYCTRL:
            return answer(queryControl(d, *static_cast<v4l2_queryctrl*>(argument)));
        case VIDIOC_QUERY_EXT_CTRL:
            return answer(queryExtControl(d, *static_cast<v4l2_query_ext_ctrl*>(argument)));
        // The 32-bit calls do not reach a 64-bit control.
        case VIDIOC_G_CTRL: {
            auto& c = *static_cast<v4l2_control*>(argument);
            const Control* known = d.find(c.id);
            if (known != nullptr && known->info.type == V4L2_CTRL_TYPE_INTEGER64)
                return answer(EINVAL);
            int64_t value = 0;
            const int error = read(d, c.id, value);
            // On an error the caller's value is left as it was.
            if (error == 0) c.value = static_cast<int32_t>(value);
            return answer(error);
        }
        case VIDIOC_S_CTRL: {
            auto& c = *static_cast<v4l2_control*>(argument);
            const Control* known = d.find(c.id);
            if (known != nullptr && known->info.type == V4L2_CTRL_TYPE_INTEGER64)
                return answer(EINVAL);
            int64_t value = c.value;
            const int error = write(d, c.id, value);
            // Hands back what the device really took: with the pan's step of 3600, a written 5000
            // returns as 3600. Where the control cannot be read, such as a button, the caller's
            // value stays and the write still counts as done.
            if (error == 0 && read(d, c.id, value) == 0) c.value = static_cast<int32_t>(value);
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

// The caller holds the mutex. Unplugged devices are found as well.
std::shared_ptr<Device> deviceAt(const std::string& path) {
    const auto found = registry->devices.find(path);
    return found == registry->devices.end() ? nullptr : found->second;
}

}  // namespace

// Each row gives id, type, minimum, maximum, step and default, then flags and menu items where
// needed. At 3600 arc seconds to the degree, pan covers 170 degrees to either side and tilt -30 to
// 90, in steps of one degree. Auto focus starts switched on, so a manual focus answers EBUSY until
// it is switched off.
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
    // Comes before the calls are put in place, as they use the registry without checking it.
    registry = new Registry;
    devices::v4l2 = devices::V4l2Calls{simOpen, simIoctl, simClose};
}

SimV4l2Devices::~SimV4l2Devices() {
    // The reverse order of the constructor: no new call may reach the registry once it is deleted.
    // Calls still running in other threads must have ended before this.
    devices::v4l2 = devices::systemV4l2Calls();
    delete registry;
    registry = nullptr;
}

void SimV4l2Devices::add(const std::string& path, std::vector<SimV4l2Control> controls,
                         SimV4l2Driver driver) {
    auto d = std::make_shared<Device>();
    d->driver = driver;
    // queried() finds the next control by this order; the caller may list them in any.
    std::sort(controls.begin(), controls.end(),
              [](const SimV4l2Control& a, const SimV4l2Control& b) { return a.id < b.id; });
    // Each control starts at its default, neither busy nor with a write error.
    for (const SimV4l2Control& c : controls) d->controls.push_back(Control{c, c.defaultValue});
    std::lock_guard lock(registry->mutex);
    // A device already at this path is replaced, with its writes and requests; this is also how a
    // camera is plugged in again.
    registry->devices[path] = std::move(d);
}

void SimV4l2Devices::unplug(const std::string& path) {
    std::lock_guard lock(registry->mutex);
    if (auto d = deviceAt(path)) d->unplugged = true;
}

// Like the other setters here, does nothing for an unknown path or control, so a mistyped id
// passes without a sign.
void SimV4l2Devices::setBusy(const std::string& path, uint32_t id, bool busy) {
    std::lock_guard lock(registry->mutex);
    if (auto d = deviceAt(path))
        if (Control* c = d->find(id)) c->busy = busy;
}

void SimV4l2Devices::setFlags(const std::string& path, uint32_t id, uint32_t flags) {
    std::lock_guard lock(registry->mutex);
    if (auto d = deviceAt(path))
        if (Control* c = d->find(id)) c->info.flags = flags;
}

void SimV4l2Devices::setRange(const std::string& path, uint32_t id, int64_t minimum,
                              int64_t maximum) {
    std::lock_guard lock(registry->mutex);
    if (auto d = deviceAt(path)) {
        if (Control* c = d->find(id)) {
            c->info.minimum = minimum;
            c->info.maximum = maximum;
            // Brings the value into the new range: a zoom at 10000 goes to 8000 when the maximum
            // becomes 8000. The minimum must not be above the maximum.
            moveTo(*d, *c, c->value);
        }
    }
}

void SimV4l2Devices::setWriteError(const std::string& path, uint32_t id, int error) {
    std::lock_guard lock(registry->mutex);
    if (auto d = deviceAt(path))
        if (Control* c = d->find(id)) c->writeError = error;
}

void SimV4l2Devices::setValue(const std::string& path, uint32_t id, int64_t value) {
    std::lock_guard lock(registry->mutex);
    // Passes by the checks of write(): flags, busy and step do not matter, and nothing is added to
    // writes(). Only the range still holds.
    if (auto d = deviceAt(path))
        if (Control* c = d->find(id)) moveTo(*d, *c, value);
}

// Reads past the flags, so write-only controls can be checked too. Empty for an unknown path or
// control.
std::optional<int64_t> SimV4l2Devices::value(const std::string& path, uint32_t id) const {
    std::lock_guard lock(registry->mutex);
    const auto d = deviceAt(path);
    if (!d) return std::nullopt;
    Control* c = d->find(id);
    if (c == nullptr) return std::nullopt;
    advance(*d);
    return c->value;
}

// Returns a copy, which the test can go through after the lock is released.
std::vector<std::pair<uint32_t, int64_t>> SimV4l2Devices::writes(const std::string& path) const {
    std::lock_guard lock(registry->mutex);
    const auto d = deviceAt(path);
    return d ? d->writes : std::vector<std::pair<uint32_t, int64_t>>{};
}

std::vector<unsigned long> SimV4l2Devices::requests(const std::string& path) const {
    std::lock_guard lock(registry->mutex);
    const auto d = deviceAt(path);
    return d ? d->requests : std::vector<unsigned long>{};
}

// Counts the descriptors of the device now at the path, not those of one it replaced.
int SimV4l2Devices::openCount(const std::string& path) const {
    std::lock_guard lock(registry->mutex);
    const auto d = deviceAt(path);
    return d ? d->open : 0;
}

}  // namespace vz::test_support
