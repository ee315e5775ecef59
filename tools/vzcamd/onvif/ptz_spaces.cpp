/*
 * Converts between ONVIF's normalised numbers and the camera's integer units, and reads and writes
 * the decimals and durations of the SOAP messages. unitsMax and spaceLow hold the two facts that
 * differ by axis, and the conversions are built on them. Requests pass through parseXmlNumber and
 * then a units function; answers go the other way through positionText, which tests each candidate
 * text by sending it back along the request's path. The functions keep no state, and the parsers
 * report bad input as no value.
 */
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
    // Shifts the space to start at 0 and scales it to the axis: pan 0.5 is 1.5 / 2 * 1300 = 975.
    // Rounding to the nearest unit, not cutting off, is what lets a shortened decimal find its
    // unit again.
    return static_cast<int>(std::lround((p - low) / (1.0 - low) * unitsMax(axis)));
}

double positionFromUnits(Axis axis, int units) {
    const int max = unitsMax(axis);
    const int u = std::clamp(units, 0, max);
    if (axis == Axis::zoom) return static_cast<double>(u) / max;
    // From the centre, so that the middle and the ends come out exact and no
    // sum of two roundings adds noise.
    return static_cast<double>(2 * u - max) / max;
}

std::string positionText(Axis axis, int units) {
    const int u = std::clamp(units, 0, unitsMax(axis));
    const double value = positionFromUnits(axis, u);
    if (value == 0) return "0";
    char text[32];
    // Tries ever more digits until the text maps back to the same unit. Pan 651 is 0.00153..., and
    // one digit, "0.002", gives 651.3 and so 651 again.
    for (int precision = 1; precision <= 17; ++precision) {
        auto [end, err] =
            std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
        if (err != std::errc()) break;
        const std::optional<double> back = parseXmlNumber(std::string_view(text, end - text));
        if (back && unitsFromPosition(axis, *back) == u) return std::string(text, end);
    }
    auto [end, err] = std::to_chars(text, text + sizeof text, value);
    return err == std::errc() ? std::string(text, end) : "0";
}

int unitsFromTranslation(Axis axis, double translation) {
    const double span = 1.0 - spaceLow(axis);
    const double t = std::clamp(translation, -span, span);
    // Half of pan's full span is 1, so 0.1 is 0.1 / 2 * 1300 = 65 units. There is no shift by the
    // low end, so 0 stays 0 and the sign is kept.
    return static_cast<int>(std::lround(t / span * unitsMax(axis)));
}

std::optional<double> parseXmlNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // XML allows a leading plus, but from_chars does not.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over after the number, as in "1.2x", makes it malformed. from_chars also accepts
    // "inf" and "nan", which the finite test turns away.
    if (text.empty() || err != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string durationText(int64_t ms) {
    std::string text = "PT" + std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros: 50 ms becomes "1050", then "050", then "05", giving
        // "PT0.05S". The remainder is not 0 here, so the trimming stops at a digit.
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + "S";
}

std::optional<int64_t> parseDurationMs(std::string_view text) {
    // xs:duration: PnYnMnDTnHnMnS, every part optional but one, in that
    // order, seconds alone with a fraction. Years and months have no fixed
    // length, so only zero of them is taken.
    if (text.size() < 3 || text.front() != 'P') return std::nullopt;
    text.remove_prefix(1);
    constexpr std::string_view DATE_UNITS = "YMD";
    constexpr std::string_view TIME_UNITS = "HMS";
    double total = 0;
    bool any = false;
    bool inTime = false;
    size_t nextUnit = 0;  // index in the current list of units: each unit once, in order
    while (!text.empty()) {
        if (text.front() == 'T') {
            if (inTime || text.size() == 1) return std::nullopt;
            inTime = true;
            nextUnit = 0;
            text.remove_prefix(1);
            continue;
        }
        size_t n = 0;
        while (n < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == '.')) {
            ++n;
        }
        if (n == 0 || n == text.size()) return std::nullopt;
        const std::string_view number = text.substr(0, n);
        const std::optional<double> value = parseXmlNumber(number);
        if (!value) return std::nullopt;
        // M means months before the T and minutes after it, so the list depends on the side:
        // "PT1M" is 60 seconds, "P1M" is refused.
        const std::string_view units = inTime ? TIME_UNITS : DATE_UNITS;
        const size_t unit = units.find(text[n]);
        // A unit that is repeated or out of order has an index below nextUnit. In "PT1M30S" M
        // moves it to 2 and S is at 2, so it passes, for 90 seconds in all.
        if (unit == std::string_view::npos || unit < nextUnit) return std::nullopt;
        nextUnit = unit + 1;
        if (unit < 2 && number.find('.') != std::string_view::npos) return std::nullopt;
        // Seconds per unit: years and months only as zero.
        constexpr double DATE_SECONDS[] = {0, 0, 86400};
        constexpr double TIME_SECONDS[] = {3600, 60, 1};
        if (!inTime && unit < 2 && *value != 0) return std::nullopt;
        if (!inTime && unit == 2 && number.find('.') != std::string_view::npos) return std::nullopt;
        total += *value * (inTime ? TIME_SECONDS[unit] : DATE_SECONDS[unit]);
        any = true;
        text.remove_prefix(n + 1);
    }
    // The cap of ten million seconds also keeps the conversion to whole milliseconds well inside
    // int64_t.
    if (!any || total > 1e7) return std::nullopt;
    return static_cast<int64_t>(std::llround(total * 1000));
}

}  // namespace vzcamd::onvif
