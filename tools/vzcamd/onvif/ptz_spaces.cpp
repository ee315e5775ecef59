#include "vzcamd/onvif/ptz_spaces.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "vzcamd/camera_control.h"

namespace vzcamd::onvif {

namespace {

int unitsMax(Axis axis) {
    switch (axis) {
        case Axis::pan:
            return PAN_UNITS_MAX;
        case Axis::tilt:
            return TILT_UNITS_MAX;
        case Axis::zoom:
            return ZOOM_UNITS_MAX;
    }
    return 0;
}

// Pan and tilt span -1..1, zoom 0..1.
double spaceLow(Axis axis) {
    return axis == Axis::zoom ? 0.0 : -1.0;
}

}  // namespace

int unitsFromPosition(Axis axis, double position) {
    const double low = spaceLow(axis);
    const double p = std::clamp(position, low, 1.0);
    return static_cast<int>(std::lround((p - low) / (1.0 - low) * unitsMax(axis)));
}

double positionFromUnits(Axis axis, int units) {
    const double low = spaceLow(axis);
    const int u = std::clamp(units, 0, unitsMax(axis));
    return low + (1.0 - low) * u / unitsMax(axis);
}

int unitsFromTranslation(Axis axis, double translation) {
    const double span = 1.0 - spaceLow(axis);
    const double t = std::clamp(translation, -span, span);
    return static_cast<int>(std::lround(t / span * unitsMax(axis)));
}

std::optional<double> parseXmlNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || err != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> parseDurationMs(std::string_view text) {
    if (text.size() < 3 || text.substr(0, 2) != "PT") return std::nullopt;
    text.remove_prefix(2);
    double total = 0;
    bool any = false;
    while (!text.empty()) {
        size_t n = 0;
        while (n < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == '.')) {
            ++n;
        }
        if (n == 0 || n == text.size()) return std::nullopt;
        const std::optional<double> value = parseXmlNumber(text.substr(0, n));
        if (!value) return std::nullopt;
        switch (text[n]) {
            case 'H':
                total += *value * 3600;
                break;
            case 'M':
                total += *value * 60;
                break;
            case 'S':
                total += *value;
                break;
            default:
                return std::nullopt;
        }
        any = true;
        text.remove_prefix(n + 1);
    }
    if (!any || total > 1e7) return std::nullopt;
    return static_cast<int64_t>(std::llround(total * 1000));
}

}  // namespace vzcamd::onvif
