#pragma once

#include <chrono>

#include "platform/string.h"

namespace kessaline {

/// "Reading roads [#####-----]  50%" in exactly `width` characters; without a total, the count in place of the bar.
String ProgressLine(StringView activity, int64_t done, int64_t total, size_t width);

/// One line on standard error, which must be a terminal, that is redrawn in place a few times a second.
class ProgressBar {
public:
    ProgressBar() = default;
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar() { Erase(); }

    /// Draws a few times a second at most, and always a new phase and the step that completes a total.
    void Show(StringView activity, int64_t done, int64_t total);
    /// Draws the bar full, naming what was done, and leaves it on its line; nothing where no bar was drawn.
    void Complete(StringView what);
    /// Frees the line for other output.
    void Erase();

private:
    size_t m_drawnWidth = 0;
    String m_drawnActivity;
    std::chrono::steady_clock::time_point m_nextDrawing;
};

}  // namespace kessaline
