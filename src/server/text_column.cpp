/*
 * Pads lines of text to an equal width and joins such columns row by row into a plain-text table.
 */
#include "server/text_column.h"

#include <algorithm>

namespace kessaline {

size_t TextColumn::Width() const {
    size_t width = 0;
    for (const String& line : m_lines)
        width = std::max(width, CharacterCount(line));
    return width;
}

StringArray TextColumn::GetLines() const {
    const size_t width = Width();
    StringArray lines;
    for (const String& line : m_lines) {
        // At least 1, for the longest line. With a width of 5, a line of 2 gets 4 blanks: all
        // before it for Right, all after it for Left, 2 and 2 for Centre. An odd fill of 3 is
        // split for Centre into 1 before and 2 after.
        const size_t fill = width - CharacterCount(line) + 1;
        const size_t before = m_alignment == Alignment::Right ? fill : m_alignment == Alignment::Left ? 0 : fill / 2;
        lines.push_back(String(before, ' ') + line + String(fill - before, ' '));
    }
    return lines;
}

StringArray TextColumn::GetLines(std::span<const TextColumn> columns) {
    StringArray rows(columns.empty() ? 0 : columns.front().m_lines.size());
    for (const TextColumn& column : columns) {
        const StringArray lines = column.GetLines();
        if (lines.size() != rows.size())
            return {};
        for (size_t row = 0; row < rows.size(); ++row)
            rows[row] += lines[row];
    }
    return rows;
}

}  // namespace kessaline
