#pragma once

#include "platform/string.h"

namespace kessaline {

/// One column of a table in plain text. Widths are counted in characters.
class TextColumn {
public:
    enum class Alignment { Right, Left, Centre };

    TextColumn(Alignment alignment, StringArray lines) : m_alignment(alignment), m_lines(std::move(lines)) {}

    /// The length of the longest line.
    size_t Width() const;

    /// The lines, each filled with blanks to one more than the width.
    StringArray GetLines() const;
    /// The columns side by side; no lines unless all columns have the same number.
    static StringArray GetLines(std::span<const TextColumn> columns);

private:
    Alignment m_alignment;
    StringArray m_lines;
};

}  // namespace kessaline
