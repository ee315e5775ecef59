/*
 * Shows how far a move has got, in a style fixed when the sink is chosen. Repeated update calls
 * either redraw one bar or print thinned-out lines, and finish closes the output. Only the line
 * style keeps state between calls: the percent, position and time of the last line printed.
 */
#include "vzcam/progress_display.h"

#include <unistd.h>

#include <algorithm>

namespace vzcam_cli {
namespace {

constexpr int barWidth = 30;
constexpr auto lineInterval = std::chrono::milliseconds(250);

bool samePosition(const CameraPosition& a, const CameraPosition& b) {
    return a.pan == b.pan && a.tilt == b.tilt && a.zoom == b.zoom;
}

}  // namespace

ProgressSink chooseProgressSink(bool json) {
    if (!json) {
        return {isatty(STDOUT_FILENO) ? ProgressStyle::Bar : ProgressStyle::Lines, stdout};
    }
    if (isatty(STDERR_FILENO)) return {ProgressStyle::Bar, stderr};
    return {ProgressStyle::Silent, nullptr};
}

ProgressDisplay::ProgressDisplay(ProgressSink sink, std::string label)
    : sink_(sink), label_(std::move(label)) {}

void ProgressDisplay::update(double fraction, const CameraPosition& position) {
    // Clamping keeps both repeat counts of the bar from going negative; adding 0.5 rounds to the
    // nearest percent, so 0.456 becomes 46.
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0 + 0.5);
    const auto now = std::chrono::steady_clock::now();
    switch (sink_.style) {
        case ProgressStyle::Silent:
            return;
        case ProgressStyle::Bar: {
            // Integer division rounds down: 46% fills 46 * 30 / 100 = 13 cells and leaves 17 dots,
            // and 99% still leaves one.
            const int filled = percent * barWidth / 100;
            std::fprintf(sink_.stream, "\r%s [%s%s] %3d%%  pan %4d  tilt %4d  zoom %3d",
                         label_.c_str(), std::string(filled, '#').c_str(),
                         std::string(barWidth - filled, '.').c_str(), percent, position.pan,
                         position.tilt, position.zoom);
            // The bar has no newline, so without the flush it could sit unseen in the buffer.
            std::fflush(sink_.stream);
            return;
        }
        case ProgressStyle::Lines:
            // lastPercent_ is -1 until a line is printed, so the first update gets past both
            // tests.
            if (lastPercent_ >= 0 && samePosition(position, lastPosition_)) return;
            // A skipped update leaves the saved values alone, so both tests compare with the last
            // line printed, not the last call.
            if (lastPercent_ >= 0 && now - lastLine_ < lineInterval) return;
            std::fprintf(sink_.stream, "%s %3d%%  pan %d  tilt %d  zoom %d\n", label_.c_str(),
                         percent, position.pan, position.tilt, position.zoom);
            std::fflush(sink_.stream);
            lastPercent_ = percent;
            lastPosition_ = position;
            lastLine_ = now;
            return;
    }
}

void ProgressDisplay::finish(const char* outcome, const CameraPosition& position) {
    switch (sink_.style) {
        case ProgressStyle::Silent:
            return;
        case ProgressStyle::Bar:
            // Ends the line the bar was redrawn on, so later output starts on a fresh one. The
            // outcome is not printed in this style.
            std::fprintf(sink_.stream, "\n");
            std::fflush(sink_.stream);
            return;
        case ProgressStyle::Lines:
            std::fprintf(sink_.stream, "%s %s  pan %d  tilt %d  zoom %d\n", label_.c_str(), outcome,
                         position.pan, position.tilt, position.zoom);
            std::fflush(sink_.stream);
            return;
    }
}

}  // namespace vzcam_cli
