/*
 * Splits the text of lists and tables into cells and joins cells back into text. One scanner
 * serves both; they differ only in the characters that end an unquoted cell. The helpers share one
 * view of the text and take what they read off its front, so each starts where the last one
 * stopped. Joining quotes those cells that splitting would otherwise break up.
 */
#include "host/framework/value_text.h"

#include "host/geometry/extent_text.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr StringView c_blanks = " \t\r\n";
constexpr StringView c_cellEnds = "; \t\r\n";

void SkipBlanks(StringView& rest) {
    // When only blanks are left the search finds nothing, and the minimum then empties the view.
    rest.remove_prefix(std::min(rest.find_first_not_of(c_blanks), rest.size()));
}

String TakeQuoted(StringView& rest) {
    const StringView whole = rest;
    String cell;
    for (;;) {
        // Starts at 1 to pass the opening quote. After a doubled quote the second of the pair is
        // at the front and takes that role: 'a''b' yields a, then a quote, then b.
        const size_t quote = rest.find('\'', 1);
        if (quote == StringView::npos)
            throw Error(Format("The quote that opens {} is not closed.", whole));
        cell += rest.substr(1, quote - 1);
        rest.remove_prefix(quote + 1);
        if (!rest.starts_with('\''))
            return cell;
        cell += '\'';
    }
}

/// A quote is special only at the start of a cell, so that O'Brien needs none.
String TakeCell(StringView& rest, StringView ends) {
    String cell = rest.starts_with('\'') ? TakeQuoted(rest) : String();
    // Whatever follows a closing quote up to the next end still belongs to the cell: 'a b'c gives
    // "a bc".
    const size_t end = std::min(rest.find_first_of(ends), rest.size());
    cell += Trim(rest.substr(0, end));
    rest.remove_prefix(end);
    return cell;
}

std::vector<StringArray> SplitAt(StringView rest, StringView cellEnds) {
    std::vector<StringArray> rows;
    bool rowIsOpen = false;
    for (SkipBlanks(rest); !rest.empty(); SkipBlanks(rest)) {
        if (rest.starts_with(';')) {
            rest.remove_prefix(1);
            rowIsOpen = false;
            continue;
        }
        // A row opens only when a cell arrives, so "a;;b" gives two rows and no row is ever empty.
        if (!std::exchange(rowIsOpen, true))
            rows.emplace_back();
        rows.back().push_back(TakeCell(rest, cellEnds));
    }
    return rows;
}

String JoinQuoted(std::span<const String> cells, StringView separator) {
    StringArray quoted;
    for (const String& cell : cells) {
        const bool plain = cell.find_first_of(c_cellEnds) == String::npos && !cell.starts_with('\'');
        quoted.push_back(cell.empty() ? "#" : plain ? cell : "'" + ReplaceAll(cell, "'", "''") + "'");
    }
    return Join(quoted, separator);
}

}  // namespace

StringArray SplitMembers(StringView text) {
    StringArray members;
    // As only a semicolon ends a cell here, each row has exactly one.
    for (StringArray& row : SplitAt(text, ";"))
        members.push_back(std::move(row.front()));
    return members;
}

std::vector<StringArray> SplitRows(StringView text) {
    return SplitAt(text, c_cellEnds);
}

String JoinMembers(std::span<const String> members) {
    return JoinQuoted(members, ";");
}

String JoinCells(std::span<const String> cells) {
    // Drops empty cells at the end but keeps the first: "a" and two empty cells become "a", while
    // an empty cell before "b" stays as "# b".
    while (cells.size() > 1 && cells.back().empty())
        cells = cells.first(cells.size() - 1);
    return JoinQuoted(cells, " ");
}

String JoinRows(std::span<const StringArray> rows) {
    StringArray texts;
    for (const StringArray& row : rows)
        texts.push_back(JoinCells(row));
    return Join(texts, ";");
}

String ValueText(WKSPoint point) {
    return Format("{} {}", point.x, point.y);
}

String ValueText(const WKSEnvelope& e) {
    return e.IsEmpty() ? String() : ExtentText(e);
}

String ValueText(const FieldInfo& info) {
    std::vector<StringArray> rows;
    for (const FieldInfo::Entry& entry : info.entries)
        rows.push_back(
            {entry.field, entry.newName, entry.visible ? "VISIBLE" : "HIDDEN", entry.ratio ? "RATIO" : "NONE"});
    return JoinRows(rows);
}

}  // namespace kessaline
