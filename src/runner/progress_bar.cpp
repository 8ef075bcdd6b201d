/*
 * Draws a one-line gauge on standard error, each drawing starting with a carriage return so that
 * it covers the one before. `m_drawnWidth` is both the width last drawn and the sign that a bar is
 * on screen: `Show` sets it, `Complete` and `Erase` put it back to 0 and do nothing while it is 0.
 */
#include "runner/progress_bar.h"

#include <algorithm>

#include <sys/ioctl.h>
#include <unistd.h>

#include "runner/output.h"

namespace kessaline {
namespace {

constexpr auto c_redrawInterval = std::chrono::milliseconds(100);
constexpr size_t c_usualColumns = 80;
constexpr size_t c_longestBar = 30;

/// One less than the terminal has, since writing to the last column may wrap the line.
size_t LineWidth() {
    winsize size{};
    const bool known = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    return (known ? size.ws_col : c_usualColumns) - 1;
}

String Gauge(int64_t done, int64_t total, size_t barLength) {
    if (total <= 0)
        return done > 0 ? Format(" {}", done) : "";
    const double share = std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
    // Rounded down, so 199 of 200 shows 99%. The clamp above keeps `filled` within `barLength`, as
    // the unsigned difference below would wrap.
    const auto filled = static_cast<size_t>(share * barLength);
    return Format(" [{}{}] {:3}%", String(filled, '#'), String(barLength - filled, '-'), static_cast<int>(share * 100));
}

}  // namespace

String ProgressLine(StringView activity, int64_t done, int64_t total, size_t width) {
    if (activity.empty())
        activity = "Working";
    // With width 79 the bar takes 26, the gauge 34, and the activity is cut to 45.
    const String gauge = Gauge(done, total, std::min(c_longestBar, width / 3));
    const String line = String(Left(activity, width - std::min(width, gauge.size()))) + gauge;
    return Padded(Left(line, width), width);
}

void ProgressBar::Show(StringView activity, int64_t done, int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextDrawing && !(total > 0 && done >= total) && activity == m_drawnActivity)
        return;
    m_drawnActivity = String(activity);
    m_nextDrawing = now + c_redrawInterval;
    m_drawnWidth = LineWidth();
    PrintToError('\r' + ProgressLine(activity, done, total, m_drawnWidth));
}

void ProgressBar::Complete(StringView what) {
    // Zeroing the width keeps the destructor's `Erase` from blanking the finished line.
    if (m_drawnWidth > 0)
        PrintToError('\r' + ProgressLine(what, 1, 1, std::exchange(m_drawnWidth, 0)) + '\n');
}

void ProgressBar::Erase() {
    if (m_drawnWidth > 0)
        PrintToError('\r' + String(std::exchange(m_drawnWidth, 0), ' ') + '\r');
}

}  // namespace kessaline
