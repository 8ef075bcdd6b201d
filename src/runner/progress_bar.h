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

    void Show(StringView activity, int64_t done, int64_t total);
    /// Frees the line for other output.
    void Erase();

private:
    size_t m_drawnWidth = 0;
    std::chrono::steady_clock::time_point m_nextDrawing;
};

}  // namespace kessaline
