// The uvc dialect: a USB PTZ camera as the kernel shows it, a V4L2 device
// whose pan, tilt, zoom and lens are controls. Reached through the seam of
// devices/v4l2_calls.h. Each control's range, step, default and flags come
// from VIDIOC_QUERY_EXT_CTRL at the open (VIDIOC_QUERYCTRL on drivers older
// than it); values go by VIDIOC_S_EXT_CTRLS in the control's class (the
// single-control calls on those drivers). The absolute ones map onto the device units
// as the other dialects' head ranges do (the control's minimum at device 0,
// its maximum at the device maximum). A control the device does not have
// answers CALL_LACKING, so a caller is never told that it was done.
#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "devices/dialect_driver.h"
#include "devices/dialect_link.h"
#include "devices/v4l2_calls.h"
#include "platform/error_detail.h"

namespace vz::devices {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int16_t TAKEN = CALL_TAKEN;
constexpr int16_t LACKING = CALL_LACKING;
constexpr int16_t NO_VALUE = CALL_NO_VALUE;

// The controls the dialect uses, in the order of CONTROL_IDS.
enum Ctl : uint8_t {
    PAN_ABS,
    TILT_ABS,
    ZOOM_ABS,
    PAN_REL,
    TILT_REL,
    ZOOM_REL,
    PAN_SPEED,
    TILT_SPEED,
    ZOOM_CONT,
    PAN_RESET,
    TILT_RESET,
    FOCUS_ABS,
    FOCUS_REL,
    FOCUS_AUTO,
    FOCUS_START,
    BACKLIGHT,
    AUTO_WB,
    DO_WB,
    EXPOSURE_AUTO,
    EXPOSURE_ABS,
    CONTROL_COUNT
};

constexpr uint32_t CONTROL_IDS[CONTROL_COUNT] = {
    V4L2_CID_PAN_ABSOLUTE,       V4L2_CID_TILT_ABSOLUTE,
    V4L2_CID_ZOOM_ABSOLUTE,      V4L2_CID_PAN_RELATIVE,
    V4L2_CID_TILT_RELATIVE,      V4L2_CID_ZOOM_RELATIVE,
    V4L2_CID_PAN_SPEED,          V4L2_CID_TILT_SPEED,
    V4L2_CID_ZOOM_CONTINUOUS,    V4L2_CID_PAN_RESET,
    V4L2_CID_TILT_RESET,         V4L2_CID_FOCUS_ABSOLUTE,
    V4L2_CID_FOCUS_RELATIVE,     V4L2_CID_FOCUS_AUTO,
    V4L2_CID_AUTO_FOCUS_START,   V4L2_CID_BACKLIGHT_COMPENSATION,
    V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_DO_WHITE_BALANCE,
    V4L2_CID_EXPOSURE_AUTO,      V4L2_CID_EXPOSURE_ABSOLUTE,
};

// A drive without a speed control goes in steps of this share of the
// range, one at the drive and one at each reading at least this far apart,
// so that a stop leaves the head at most one step on.
constexpr int32_t STEPS_PER_RANGE = 20;
constexpr std::chrono::milliseconds STEP_SPACING{100};
// A focus step of the near and far commands, as a share of the range.
constexpr int32_t FOCUS_STEPS_PER_RANGE = 32;
// Exposure times of the shutter commands in the control's unit, 100 µs.
constexpr int32_t EXPOSURE_1_60 = 167;
constexpr int32_t EXPOSURE_1_100 = 100;

// A control as the open found it. Present: there and not disabled; a
// read-only one is absent for writing (a position that can only be read),
// a write-only one for reading. The inactive flag is not kept: it changes
// with other controls (a manual focus while the auto focus runs), and a
// write of an inactive control is taken and kept by the device.
struct Control {
    bool present = false;
    bool readOnly = false;
    bool writeOnly = false;
    uint32_t type = 0;
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    int64_t defaultValue = 0;
};

enum class Axis : uint8_t { Pan, Tilt, Zoom };

// How an axis is being driven: by its speed control, or in steps of its
// absolute (else relative) control, toward direction.
struct Drive {
    int direction = 0;
    bool bySpeed = false;
    Clock::time_point lastStep{};
};

struct UvcState final : DialectState {
    int fd GUARDED_BY(link.gate) = -1;
    std::string path GUARDED_BY(link.gate);
    // The driver answers the extended control calls (V4L2 since 3.17 for
    // the query); else the single-control ones.
    bool extendedCalls GUARDED_BY(link.gate) = true;
    Control controls[CONTROL_COUNT] GUARDED_BY(link.gate);
    int16_t panSpeed GUARDED_BY(link.gate) = 500;
    int16_t tiltSpeed GUARDED_BY(link.gate) = 500;
    Drive drives[3] GUARDED_BY(link.gate);
    // Each absolute axis as the previous status read it, for its moving bit.
    std::optional<int64_t> lastRead[3] GUARDED_BY(link.gate);
};

constexpr Ctl absoluteOf(Axis a) {
    return a == Axis::Pan ? PAN_ABS : a == Axis::Tilt ? TILT_ABS : ZOOM_ABS;
}
constexpr Ctl relativeOf(Axis a) {
    return a == Axis::Pan ? PAN_REL : a == Axis::Tilt ? TILT_REL : ZOOM_REL;
}
constexpr Ctl speedOf(Axis a) {
    return a == Axis::Pan ? PAN_SPEED : a == Axis::Tilt ? TILT_SPEED : ZOOM_CONT;
}
constexpr int32_t deviceMaxOf(Axis a) {
    return a == Axis::Pan ? DEVICE_PAN_MAX : a == Axis::Tilt ? DEVICE_TILT_MAX : DEVICE_ZOOM_MAX;
}
constexpr size_t indexOf(Axis a) {
    return static_cast<size_t>(a);
}

// The control can be written.
bool has(const UvcState& s, Ctl c) REQUIRES(s.link.gate) {
    return s.controls[c].present && !s.controls[c].readOnly;
}

bool readable(const UvcState& s, Ctl c) REQUIRES(s.link.gate) {
    const Control& control = s.controls[c];
    return control.present && !control.writeOnly && control.type != V4L2_CTRL_TYPE_BUTTON;
}

// Read as well as written: a step from where the control is.
bool steppable(const UvcState& s, Ctl c) REQUIRES(s.link.gate) {
    return has(s, c) && readable(s, c);
}

// The errno of one ioctl, 0 when it succeeded; a device that went away
// (unplugged: ENODEV) breaks the link.
int call(UvcState& s, unsigned long request, void* argument) REQUIRES(s.link.gate) {
    int result = 0;
    do {
        result = v4l2.ioctl(s.fd, request, argument);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return 0;
    const int error = errno;
    if (error == ENODEV || error == ENXIO) s.link.line.broken = true;
    return error;
}

// A refusal of a control the device has: a value it does not take (as a
// VISCA head answers one outside its range), the control held by another
// program or inactive (a manual focus while the auto focus runs), or the
// write refused.
int16_t answerOf(const UvcState& s, int error) REQUIRES(s.link.gate) {
    if (error == 0) return TAKEN;
    if (s.link.line.broken) return CALL_NO_ANSWER;
    if (error == ERANGE) return CALL_SYNTAX_ERROR;
    if (error == EINVAL || error == EBUSY || error == EACCES || error == EPERM)
        return CALL_NOT_EXECUTABLE;
    return CALL_NO_ANSWER;
}

// Why a write was refused, for VzLastErrorDetail: the result code alone
// cannot tell a control another program holds from one the device refuses.
void noteRefusal(const UvcState& s, uint32_t id, int error) REQUIRES(s.link.gate) {
    char subject[32];
    std::snprintf(subject, sizeof subject, "control 0x%08x", id);
    const char* why = nullptr;
    switch (error) {
        case EBUSY:
            why = "busy: another program holds it, or it cannot change now";
            break;
        case ERANGE:
            why = "value out of its range";
            break;
        case EACCES:
        case EPERM:
            why = "refused by the device";
            break;
        case EINVAL:
            why = "value not taken by the device";
            break;
        default:
            break;
    }
    if (why == nullptr) {
        platform::setErrorDetailFromErrno(s.path + ": " + subject, error);
    } else {
        platform::setErrorDetail(s.path + ": " + subject + " " + why);
    }
}

// Onto the control's range and its steps from the minimum, as the kernel
// would round it. Halves round toward the minimum on negative offsets too,
// which none are: the offset from the minimum is never negative.
int64_t snapped(const Control& c, int64_t value) {
    value = std::clamp<int64_t>(value, c.minimum, c.maximum);
    if (c.step > 1) {
        const uint64_t offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(c.minimum);
        const uint64_t step = static_cast<uint64_t>(c.step);
        const uint64_t steps = offset / step + (offset % step >= (step + 1) / 2 ? 1 : 0);
        uint64_t snappedOffset = steps * step;
        const uint64_t span = static_cast<uint64_t>(c.maximum) - static_cast<uint64_t>(c.minimum);
        if (snappedOffset > span) snappedOffset -= step;
        value = static_cast<int64_t>(static_cast<uint64_t>(c.minimum) + snappedOffset);
    }
    return value;
}

bool wide(const Control& c) {
    return c.type == V4L2_CTRL_TYPE_INTEGER64;
}

// One control through the extended calls, in its own class as they want it.
int extendedCall(UvcState& s, unsigned long request, Ctl which, int64_t& value)
    REQUIRES(s.link.gate) {
    v4l2_ext_control control{};
    control.id = CONTROL_IDS[which];
    if (wide(s.controls[which])) {
        control.value64 = value;
    } else {
        control.value = static_cast<int32_t>(value);
    }
    v4l2_ext_controls list{};
    list.ctrl_class = V4L2_CTRL_ID2CLASS(control.id);
    list.count = 1;
    list.controls = &control;
    const int error = call(s, request, &list);
    if (error == 0) value = wide(s.controls[which]) ? int64_t{control.value64} : control.value;
    return error;
}

int setControl(UvcState& s, Ctl which, int64_t value) REQUIRES(s.link.gate) {
    // A button acts whatever its value; the others are rounded as the
    // kernel would, so that the value sent is the one taken.
    const Control& c = s.controls[which];
    int64_t sent = c.type == V4L2_CTRL_TYPE_BUTTON ? value : snapped(c, value);
    int error = ENOTTY;
    if (s.extendedCalls) error = extendedCall(s, VIDIOC_S_EXT_CTRLS, which, sent);
    if (error == ENOTTY && !wide(c)) {
        v4l2_control control{};
        control.id = CONTROL_IDS[which];
        control.value = static_cast<int32_t>(sent);
        error = call(s, VIDIOC_S_CTRL, &control);
    }
    if (error != 0 && !s.link.line.broken) noteRefusal(s, CONTROL_IDS[which], error);
    return error;
}

std::optional<int64_t> getControl(UvcState& s, Ctl which) REQUIRES(s.link.gate) {
    int64_t value = 0;
    int error = ENOTTY;
    if (s.extendedCalls) error = extendedCall(s, VIDIOC_G_EXT_CTRLS, which, value);
    if (error == ENOTTY && !wide(s.controls[which])) {
        v4l2_control control{};
        control.id = CONTROL_IDS[which];
        error = call(s, VIDIOC_G_CTRL, &control);
        value = control.value;
    }
    if (error != 0) return std::nullopt;
    return value;
}

int16_t setIfPresent(UvcState& s, Ctl which, int64_t value) REQUIRES(s.link.gate) {
    if (!has(s, which)) return LACKING;
    return answerOf(s, setControl(s, which, value));
}

// Between a control's range and the device units as for the other
// dialects' head ranges (devices/port_setting.h), in 128 bits where the
// range is wider than those functions take.
__extension__ typedef __int128 Wide;

int64_t roundedQuotient(Wide n, Wide d) {
    const Wide q = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
    return static_cast<int64_t>(q);
}

bool fits32(const Control& c) {
    return c.minimum >= INT32_MIN && c.maximum <= INT32_MAX;
}

int64_t toControlUnits(int16_t value, int32_t deviceMax, const Control& c) {
    if (fits32(c))
        return toHeadUnits(
            value, deviceMax,
            AxisRange{static_cast<int32_t>(c.minimum), static_cast<int32_t>(c.maximum)});
    const Wide d = std::clamp<int32_t>(value, 0, deviceMax);
    const Wide span = Wide{c.maximum} - c.minimum;
    return c.minimum + roundedQuotient(d * span, deviceMax);
}

int32_t fromControlUnits(int64_t value, int32_t deviceMax, const Control& c) {
    if (fits32(c))
        return toDeviceUnits(
            static_cast<int32_t>(std::clamp<int64_t>(value, c.minimum, c.maximum)), deviceMax,
            AxisRange{static_cast<int32_t>(c.minimum), static_cast<int32_t>(c.maximum)});
    const Wide span = Wide{c.maximum} - c.minimum;
    const int64_t d = roundedQuotient((Wide{value} - c.minimum) * deviceMax, span);
    return static_cast<int32_t>(std::clamp<int64_t>(d, 0, deviceMax));
}

// What the open keeps of a control found; usable for this dialect when not
// disabled, and an absolute axis with more than one position.
void keep(Control& c, uint32_t type, uint32_t flags, int64_t minimum, int64_t maximum,
          uint64_t step, int64_t defaultValue) {
    if ((flags & V4L2_CTRL_FLAG_DISABLED) != 0) return;
    c.type = type;
    c.readOnly = (flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
    c.writeOnly = (flags & V4L2_CTRL_FLAG_WRITE_ONLY) != 0;
    c.minimum = minimum;
    c.maximum = maximum;
    c.step = step > 0 && step <= uint64_t{INT64_MAX} ? static_cast<int64_t>(step) : 1;
    c.defaultValue = defaultValue;
    c.present = c.type == V4L2_CTRL_TYPE_BUTTON || c.maximum > c.minimum;
}

// By the 64-bit query, or the 32-bit one on a driver older than it (the
// first query tells which). A 64-bit control is of no use without the
// extended calls.
void queryControls(UvcState& s) REQUIRES(s.link.gate) {
    s.extendedCalls = true;
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        Control& c = s.controls[i];
        c = Control{};
        if (s.extendedCalls) {
            v4l2_query_ext_ctrl query{};
            query.id = CONTROL_IDS[i];
            const int error = call(s, VIDIOC_QUERY_EXT_CTRL, &query);
            if (error == 0) {
                keep(c, query.type, query.flags, query.minimum, query.maximum, query.step,
                     query.default_value);
                continue;
            }
            if (error != ENOTTY) continue;
            s.extendedCalls = false;
        }
        v4l2_queryctrl query{};
        query.id = CONTROL_IDS[i];
        if (call(s, VIDIOC_QUERYCTRL, &query) != 0) continue;
        if (query.type == V4L2_CTRL_TYPE_INTEGER64) continue;
        keep(c, query.type, query.flags, query.minimum, query.maximum,
             query.step > 0 ? static_cast<uint64_t>(query.step) : 1, query.default_value);
    }
}

std::optional<int64_t> readAxis(UvcState& s, Axis a) REQUIRES(s.link.gate) {
    if (!readable(s, absoluteOf(a))) return std::nullopt;
    return getControl(s, absoluteOf(a));
}

// A share of the control's range, without overflow on a 64-bit one.
int64_t rangeShare(const Control& c, int32_t parts) {
    return static_cast<int64_t>((Wide{c.maximum} - c.minimum) / parts);
}

// A step from a value, held inside 64 bits (the control's range clamps it).
int64_t saturatedStep(int64_t from, int direction, int64_t stepSize) {
    const Wide to = Wide{from} + Wide{direction} * stepSize;
    return static_cast<int64_t>(std::clamp<Wide>(to, INT64_MIN, INT64_MAX));
}

// One step of a drive without a speed control: by the absolute control from
// where the head is, else by the relative one.
int16_t step(UvcState& s, Axis a) REQUIRES(s.link.gate) {
    Drive& d = s.drives[indexOf(a)];
    d.lastStep = Clock::now();
    const Ctl absolute = absoluteOf(a);
    if (steppable(s, absolute)) {
        const Control& c = s.controls[absolute];
        const int64_t stepSize = std::max(c.step, rangeShare(c, STEPS_PER_RANGE));
        const std::optional<int64_t> now = getControl(s, absolute);
        if (!now) return answerOf(s, s.link.line.broken ? ENODEV : EIO);
        return answerOf(s, setControl(s, absolute, saturatedStep(*now, d.direction, stepSize)));
    }
    const Ctl relative = relativeOf(a);
    if (!has(s, relative)) return LACKING;
    const Control& c = s.controls[relative];
    const int64_t reach = std::max(c.maximum, c.minimum == INT64_MIN ? INT64_MAX : -c.minimum);
    const int64_t stepSize = std::max(c.step, reach / STEPS_PER_RANGE);
    return answerOf(s, setControl(s, relative, int64_t{d.direction} * stepSize));
}

// A drive in steps goes on at each reading, as long as it is not stopped.
void continueSteps(UvcState& s) REQUIRES(s.link.gate) {
    const auto now = Clock::now();
    for (Axis a : {Axis::Pan, Axis::Tilt, Axis::Zoom}) {
        const Drive& d = s.drives[indexOf(a)];
        if (d.direction != 0 && !d.bySpeed && now - d.lastStep >= STEP_SPACING) step(s, a);
    }
}

int64_t speedValue(const UvcState& s, Axis a) REQUIRES(s.link.gate) {
    const Control& c = s.controls[speedOf(a)];
    if (a == Axis::Zoom) return std::max<int64_t>(1, c.maximum);
    const int32_t speed = a == Axis::Pan ? s.panSpeed : s.tiltSpeed;
    const int64_t scaled = roundedQuotient(Wide{speed} * c.maximum, DEVICE_SPEED_MAX);
    return std::max<int64_t>(1, scaled);
}

int16_t halt(UvcState& s, Axis a) REQUIRES(s.link.gate) {
    s.drives[indexOf(a)] = Drive{};
    if (has(s, speedOf(a))) return answerOf(s, setControl(s, speedOf(a), 0));
    if (steppable(s, absoluteOf(a)) || has(s, relativeOf(a))) return TAKEN;  // no step follows
    return LACKING;
}

// Positive: right, up, tele, as V4L2 counts them.
int16_t drive(UvcState& s, Axis a, int direction) REQUIRES(s.link.gate) {
    Drive& d = s.drives[indexOf(a)];
    if (has(s, speedOf(a))) {
        d = Drive{direction, true, {}};
        return answerOf(s, setControl(s, speedOf(a), direction * speedValue(s, a)));
    }
    if (!steppable(s, absoluteOf(a)) && !has(s, relativeOf(a))) return LACKING;
    d = Drive{direction, false, {}};
    return step(s, a);
}

// A pan-tilt drive holds the other axis of the pair, as VISCA's does.
int16_t drivePanTilt(UvcState& s, Axis a, int direction) REQUIRES(s.link.gate) {
    const Axis other = a == Axis::Pan ? Axis::Tilt : Axis::Pan;
    if (s.drives[indexOf(other)].direction != 0) halt(s, other);
    return drive(s, a, direction);
}

int16_t setPosition(UvcState& s, Axis a, int16_t value) REQUIRES(s.link.gate) {
    const Ctl absolute = absoluteOf(a);
    if (!has(s, absolute)) return LACKING;
    if (s.drives[indexOf(a)].direction != 0) halt(s, a);
    const int64_t target = toControlUnits(value, deviceMaxOf(a), s.controls[absolute]);
    return answerOf(s, setControl(s, absolute, target));
}

int16_t getPosition(UvcState& s, Axis a) REQUIRES(s.link.gate) {
    continueSteps(s);
    const std::optional<int64_t> v = readAxis(s, a);
    if (!v) return NO_VALUE;
    return static_cast<int16_t>(fromControlUnits(*v, deviceMaxOf(a), s.controls[absoluteOf(a)]));
}

int16_t getStatus(UvcState& s) REQUIRES(s.link.gate) {
    continueSteps(s);
    uint16_t status = 0;
    constexpr uint16_t MOVING[3] = {STATUS_PAN_MOVING, STATUS_TILT_MOVING, STATUS_ZOOM_MOVING};
    for (Axis a : {Axis::Pan, Axis::Tilt, Axis::Zoom}) {
        const size_t i = indexOf(a);
        const std::optional<int64_t> v = readAxis(s, a);
        if (s.link.line.broken) return static_cast<int16_t>(STATUS_NO_ANSWER);
        if (s.drives[i].direction != 0 || (v && s.lastRead[i] && *v != *s.lastRead[i]))
            status |= MOVING[i];
        s.lastRead[i] = v;
    }
    if (!readable(s, ZOOM_ABS)) status |= STATUS_ZOOM_UNKNOWN;
    return static_cast<int16_t>(status);
}

// V4L2 has no home: the reset buttons where the device has them, else the
// absolute controls' defaults.
int16_t home(UvcState& s) REQUIRES(s.link.gate) {
    halt(s, Axis::Pan);
    halt(s, Axis::Tilt);
    int16_t result = LACKING;
    for (Axis a : {Axis::Pan, Axis::Tilt}) {
        const Ctl reset = a == Axis::Pan ? PAN_RESET : TILT_RESET;
        int16_t r = LACKING;
        if (has(s, reset)) {
            r = answerOf(s, setControl(s, reset, 1));
        } else if (has(s, absoluteOf(a))) {
            r = answerOf(s, setControl(s, absoluteOf(a), s.controls[absoluteOf(a)].defaultValue));
        }
        // The first refusal is the answer; lacking only when both lack.
        if (result == LACKING || (result == TAKEN && r != LACKING)) result = r;
    }
    return result;
}

int16_t focusStep(UvcState& s, int direction) REQUIRES(s.link.gate) {
    // Positive values bring the focus closer to the camera.
    if (has(s, FOCUS_REL)) {
        const Control& c = s.controls[FOCUS_REL];
        return answerOf(s, setControl(s, FOCUS_REL, direction * std::max<int64_t>(c.step, 1)));
    }
    if (!steppable(s, FOCUS_ABS)) return LACKING;
    const Control& c = s.controls[FOCUS_ABS];
    const std::optional<int64_t> now = getControl(s, FOCUS_ABS);
    if (!now) return answerOf(s, s.link.line.broken ? ENODEV : EBUSY);
    const int64_t stepSize = std::max(c.step, rangeShare(c, FOCUS_STEPS_PER_RANGE));
    return answerOf(s, setControl(s, FOCUS_ABS, saturatedStep(*now, direction, stepSize)));
}

// The exposure mode, or the nearest the device offers: UVC cameras mostly
// have aperture priority (their auto) and manual only.
int16_t exposureMode(UvcState& s, int wanted, int fallback) REQUIRES(s.link.gate) {
    if (!has(s, EXPOSURE_AUTO)) return LACKING;
    const int error = setControl(s, EXPOSURE_AUTO, wanted);
    if (error == EINVAL || error == ERANGE) {
        platform::clearErrorDetail();
        return answerOf(s, setControl(s, EXPOSURE_AUTO, fallback));
    }
    return answerOf(s, error);
}

int16_t shutter(UvcState& s, int32_t time) REQUIRES(s.link.gate) {
    if (!has(s, EXPOSURE_AUTO) || !has(s, EXPOSURE_ABS)) return LACKING;
    const int16_t mode = exposureMode(s, V4L2_EXPOSURE_SHUTTER_PRIORITY, V4L2_EXPOSURE_MANUAL);
    if (mode != TAKEN) return mode;
    return answerOf(s, setControl(s, EXPOSURE_ABS, time));
}

int16_t init2(UvcState&) {
    return TAKEN;  // nothing to initialise
}
int16_t lacking(UvcState&) {
    return LACKING;
}
int16_t getPanPos(UvcState& s) REQUIRES(s.link.gate) {
    return getPosition(s, Axis::Pan);
}
int16_t getTiltPos(UvcState& s) REQUIRES(s.link.gate) {
    return getPosition(s, Axis::Tilt);
}
int16_t getZoomPos(UvcState& s) REQUIRES(s.link.gate) {
    return getPosition(s, Axis::Zoom);
}
int16_t setPanPos(UvcState& s, int16_t v) REQUIRES(s.link.gate) {
    return setPosition(s, Axis::Pan, v);
}
int16_t setTiltPos(UvcState& s, int16_t v) REQUIRES(s.link.gate) {
    return setPosition(s, Axis::Tilt, v);
}
int16_t setZoomPos(UvcState& s, int16_t v) REQUIRES(s.link.gate) {
    return setPosition(s, Axis::Zoom, v);
}
int16_t setPanSpeed(UvcState& s, int16_t v) REQUIRES(s.link.gate) {
    s.panSpeed = std::clamp<int16_t>(v, DEVICE_SPEED_MIN, DEVICE_SPEED_MAX);
    return TAKEN;
}
int16_t setTiltSpeed(UvcState& s, int16_t v) REQUIRES(s.link.gate) {
    s.tiltSpeed = std::clamp<int16_t>(v, DEVICE_SPEED_MIN, DEVICE_SPEED_MAX);
    return TAKEN;
}
int16_t shutPro(UvcState& s) REQUIRES(s.link.gate) {
    return exposureMode(s, V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY);
}
int16_t shut60(UvcState& s) REQUIRES(s.link.gate) {
    return shutter(s, EXPOSURE_1_60);
}
int16_t shut100(UvcState& s) REQUIRES(s.link.gate) {
    return shutter(s, EXPOSURE_1_100);
}
// Auto focus, else the one-push focus where that is all the device has.
int16_t focusAf(UvcState& s) REQUIRES(s.link.gate) {
    if (has(s, FOCUS_AUTO)) return answerOf(s, setControl(s, FOCUS_AUTO, 1));
    return setIfPresent(s, FOCUS_START, 1);
}
int16_t focusManual(UvcState& s) REQUIRES(s.link.gate) {
    return setIfPresent(s, FOCUS_AUTO, 0);
}
int16_t focusNear(UvcState& s) REQUIRES(s.link.gate) {
    return focusStep(s, 1);
}
int16_t focusFar(UvcState& s) REQUIRES(s.link.gate) {
    return focusStep(s, -1);
}
int16_t backlightOn(UvcState& s) REQUIRES(s.link.gate) {
    return setIfPresent(s, BACKLIGHT, s.controls[BACKLIGHT].maximum);
}
int16_t backlightOff(UvcState& s) REQUIRES(s.link.gate) {
    return setIfPresent(s, BACKLIGHT, s.controls[BACKLIGHT].minimum);
}
int16_t whiteNormal(UvcState& s) REQUIRES(s.link.gate) {
    return setIfPresent(s, AUTO_WB, 1);
}
// The balance held where it is, taken once more where the device can.
int16_t whiteLock(UvcState& s) REQUIRES(s.link.gate) {
    const int16_t r = setIfPresent(s, AUTO_WB, 0);
    if (r != TAKEN || !has(s, DO_WB)) return r;
    return answerOf(s, setControl(s, DO_WB, 1));
}
int16_t panRight(UvcState& s) REQUIRES(s.link.gate) {
    return drivePanTilt(s, Axis::Pan, 1);
}
int16_t panLeft(UvcState& s) REQUIRES(s.link.gate) {
    return drivePanTilt(s, Axis::Pan, -1);
}
int16_t tiltUp(UvcState& s) REQUIRES(s.link.gate) {
    return drivePanTilt(s, Axis::Tilt, 1);
}
int16_t tiltDown(UvcState& s) REQUIRES(s.link.gate) {
    return drivePanTilt(s, Axis::Tilt, -1);
}
// The pan-tilt stop; each axis's own answer, the first refusal first.
int16_t stopPanTilt(UvcState& s) REQUIRES(s.link.gate) {
    const int16_t pan = halt(s, Axis::Pan);
    const int16_t tilt = halt(s, Axis::Tilt);
    if (pan == LACKING) return tilt;
    return pan != TAKEN ? pan : tilt == LACKING ? pan : tilt;
}
int16_t zoomWide(UvcState& s) REQUIRES(s.link.gate) {
    return drive(s, Axis::Zoom, -1);
}
int16_t zoomTele(UvcState& s) REQUIRES(s.link.gate) {
    return drive(s, Axis::Zoom, 1);
}
int16_t zoomStop(UvcState& s) REQUIRES(s.link.gate) {
    return halt(s, Axis::Zoom);
}

void closeLink(UvcState& s) REQUIRES(s.link.gate) {
    if (s.fd >= 0) v4l2.close(s.fd);
    s.fd = -1;
    s.link.open = false;
    s.link.line.broken = false;
    for (Drive& d : s.drives) d = Drive{};
    for (std::optional<int64_t>& v : s.lastRead) v.reset();
    noteLinkState(s.link);
}

// What the device's controls let the dialect do; the table's other
// functions answer CALL_LACKING on it.
DriverFunctions offeredBy(const UvcState& s) REQUIRES(s.link.gate) {
    DriverFunctions lacking = 0;
    const auto lackUnless = [&lacking](bool present, std::initializer_list<DriverFunction> fns) {
        if (present) return;
        for (DriverFunction f : fns) lacking |= functionBit(f);
    };
    const auto drives = [&s](Axis a) REQUIRES(s.link.gate) {
        return has(s, speedOf(a)) || steppable(s, absoluteOf(a)) || has(s, relativeOf(a));
    };
    lackUnless(has(s, EXPOSURE_AUTO), {FN_SHUTPRO});
    lackUnless(has(s, EXPOSURE_AUTO) && has(s, EXPOSURE_ABS), {FN_SHUT60, FN_SHUT100});
    lackUnless(has(s, FOCUS_AUTO) || has(s, FOCUS_START), {FN_FOCUSAF});
    lackUnless(has(s, FOCUS_AUTO), {FN_FOCUSMANUAL});
    lackUnless(has(s, FOCUS_REL) || steppable(s, FOCUS_ABS), {FN_FOCUSNEAR, FN_FOCUSFAR});
    lackUnless(has(s, BACKLIGHT), {FN_HOSEION, FN_HOSEIOFF});
    lackUnless(has(s, AUTO_WB), {FN_WHITENORMAL, FN_WHITELOCK});
    lackUnless(has(s, PAN_ABS), {FN_SETPANPOS});
    lackUnless(has(s, TILT_ABS), {FN_SETTILTPOS});
    lackUnless(has(s, ZOOM_ABS), {FN_SETZOOMPOS});
    lackUnless(drives(Axis::Pan), {FN_PANRIGHT, FN_PANLEFT});
    lackUnless(drives(Axis::Tilt), {FN_TILTUP, FN_TILTDOWN});
    lackUnless(drives(Axis::Pan) || drives(Axis::Tilt), {FN_STOP});
    lackUnless(drives(Axis::Zoom), {FN_ZOOMWIDE, FN_ZOOMTELE, FN_ZOOMSTOP});
    lackUnless(has(s, PAN_RESET) || has(s, TILT_RESET) || has(s, PAN_ABS) || has(s, TILT_ABS),
               {FN_HOME, FN_RESET});
    return ALL_DRIVER_FUNCTIONS & ~lacking;
}

int16_t openLink(DialectState& state, const PortSetting& setting) {
    auto& s = static_cast<UvcState&>(state);
    LinkTurn turn(s.link.gate, LinkUse::Command);
    if (s.link.open) return OPEN_ALREADY;
    s.path = setting.device;
    s.fd = v4l2.open(setting.device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (s.fd < 0) {
        platform::setErrorDetailFromErrno(setting.device, errno);
        return OPEN_NO_DEVICE;
    }
    s.link.line.broken = false;
    // The probe: a V4L2 device answers its capabilities.
    v4l2_capability capability{};
    if (const int error = call(s, VIDIOC_QUERYCAP, &capability); error != 0) {
        platform::setErrorDetailFromErrno(setting.device + ": not a V4L2 device", error);
        closeLink(s);
        return error == ENOTTY ? OPEN_NO_DEVICE : OPEN_NO_ANSWER;
    }
    queryControls(s);
    if (s.link.line.broken) {
        closeLink(s);
        return OPEN_NO_DEVICE;
    }
    s.panSpeed = 500;
    s.tiltSpeed = 500;
    for (Drive& d : s.drives) d = Drive{};
    for (Axis a : {Axis::Pan, Axis::Tilt, Axis::Zoom}) s.lastRead[indexOf(a)] = readAxis(s, a);
    s.offered = offeredBy(s);
    s.link.open = true;
    noteLinkState(s.link);
    return OPEN_OK;
}

}  // namespace

const DialectDriver& uvcDialect() {
    static const DialectDriver table{
        .dialect = Dialect::Uvc,
        .makeState = makeDialectState<UvcState>,
        .open = openLink,
        .calls =
            DialectCalls{
                .VCC1OPEN = nullptr,
                .VCC1CLOSE = closeInTurn<UvcState, closeLink>,
                .VCC1INIT2 = inCommandTurn<init2>,
                .VCC1GETSTATUS = inInquiryTurn<getStatus>,
                .VCC1GETPANPOS = inInquiryTurn<getPanPos>,
                .VCC1GETTILTPOS = inInquiryTurn<getTiltPos>,
                .VCC1GETZOOMPOS = inInquiryTurn<getZoomPos>,
                .VCC1SETPANPOS = inCommandTurnWith<setPanPos>,
                .VCC1SETTILTPOS = inCommandTurnWith<setTiltPos>,
                .VCC1SETZOOMPOS = inCommandTurnWith<setZoomPos>,
                .VCC1SETPANSPEED = inCommandTurnWith<setPanSpeed>,
                .VCC1SETTILTSPEED = inCommandTurnWith<setTiltSpeed>,
                .VCC1SHUTPRO = inCommandTurn<shutPro>,
                .VCC1SHUT60 = inCommandTurn<shut60>,
                .VCC1SHUT100 = inCommandTurn<shut100>,
                .VCC1FOCUSAF = inCommandTurn<focusAf>,
                .VCC1FOCUSMANUAL = inCommandTurn<focusManual>,
                .VCC1FOCUSNEAR = inCommandTurn<focusNear>,
                .VCC1FOCUSFAR = inCommandTurn<focusFar>,
                .VCC1HOSEION = inCommandTurn<backlightOn>,
                .VCC1HOSEIOFF = inCommandTurn<backlightOff>,
                .VCC1WHITENORMAL = inCommandTurn<whiteNormal>,
                .VCC1WHITELOCK = inCommandTurn<whiteLock>,
                .VCC1RESET = inCommandTurn<home>,  // V4L2 knows no recalibration
                .VCC1HOME = inCommandTurn<home>,
                .VCC1PANRIGHT = inCommandTurn<panRight>,
                .VCC1PANLEFT = inCommandTurn<panLeft>,
                .VCC1TILTUP = inCommandTurn<tiltUp>,
                .VCC1TILTDOWN = inCommandTurn<tiltDown>,
                .VCC1STOP = inCommandTurn<stopPanTilt>,
                .VCC1ZOOMWIDE = inCommandTurn<zoomWide>,
                .VCC1ZOOMTELE = inCommandTurn<zoomTele>,
                .VCC1ZOOMSTOP = inCommandTurn<zoomStop>,
                .VCC1POWERON = inCommandTurn<lacking>,  // a USB camera has no power control
                .VCC1POWEROFF = inCommandTurn<lacking>,
                .linkBroken = linkBrokenOf,
            },
        .functions = ALL_DRIVER_FUNCTIONS & ~(functionBit(FN_POWERON) | functionBit(FN_POWEROFF)),
    };
    return table;
}

}  // namespace vz::devices
