#include "host/data/folder/csv_file.h"

namespace kessaline {
namespace {

constexpr size_t c_chunkSize = 256 << 10;
constexpr StringView c_delimiters = ",;\t|";

/// The one that occurs most often outside quotes.
char DelimiterOf(StringView text) {
    std::array<int, c_delimiters.size()> counts{};
    bool quoted = false;
    for (size_t i = 0; i < text.size() && (quoted || (text[i] != '\n' && text[i] != '\r')); ++i) {
        quoted ^= text[i] == '"';
        if (const size_t which = c_delimiters.find(text[i]); !quoted && which != text.npos)
            ++counts[which];
    }
    return c_delimiters[std::ranges::max_element(counts) - counts.begin()];
}

/// The quote that closes a cell whose text starts at `from`; a doubled quote is part of the text.
size_t ClosingQuote(StringView text, size_t from) {
    size_t at = text.find('"', from);
    while (at != text.npos && at + 1 < text.size() && text[at + 1] == '"')
        at = text.find('"', at + 2);
    return at;
}

/// Whether the quote at `at` opens a cell: it starts one, after its delimiter and any blanks that other writers put
/// after a delimiter.
bool OpensCell(StringView text, size_t at, char delimiter) {
    while (at > 0 && text[at - 1] == ' ' && delimiter != ' ')
        --at;
    return at == 0 || text[at - 1] == delimiter || text[at - 1] == '\n' || text[at - 1] == '\r';
}

/// Where the line at the start of `text` ends; none when that lies beyond it. A quote counts only at the start of a
/// cell, so that inches and seconds of arc need none.
std::optional<size_t> EndOfLine(StringView text, char delimiter, bool& inQuotes) {
    inQuotes = false;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' || text[at] == '\r')
            return at;
        if (text[at] == '"' && OpensCell(text, at, delimiter)) {
            at = ClosingQuote(text, at + 1);
            if ((inQuotes = at == text.npos))
                break;
        }
    }
    return std::nullopt;
}

/// Whether text begins as UTF-16 without a byte-order mark does: a NUL beside every other byte of the characters of
/// its first line, as far as eight of them, which no text of one byte a character holds.
bool LooksLikeUtf16(StringView text) {
    constexpr size_t c_characters = 8;
    const size_t pairs = std::min(text.size() / 2, c_characters);
    const auto nulAt = [&](size_t parity) {
        size_t seen = 0;
        for (; seen < pairs; ++seen) {
            const char nul = text[2 * seen + parity], other = text[2 * seen + 1 - parity];
            if (nul != '\0' || other == '\0')
                return false;
            if (other == '\n' || other == '\r')
                break;
        }
        return seen >= 2;
    };
    return nulAt(0) || nulAt(1);
}

}  // namespace

CsvReader::CsvReader(std::shared_ptr<const File> file) : CsvReader(std::move(file), std::nullopt) {}

CsvReader::CsvReader(std::shared_ptr<const File> file, size_t columns)
    : CsvReader(std::move(file), std::optional<size_t>(columns)) {}

CsvReader::CsvReader(std::shared_ptr<const File> file, std::optional<size_t> columns)
    : m_file(std::move(file)), m_size(m_file->Stamp().size) {
    Fill();
    if (m_buffer.starts_with("\xFF\xFE") || m_buffer.starts_with("\xFE\xFF") || LooksLikeUtf16(m_buffer))
        throw Error(Format("The file {} is in UTF-16. Save it as UTF-8.", m_file->Path().string()));
    m_at = m_buffer.size() - WithoutByteOrderMark(m_buffer).size();
    // A .tsv is divided by tabs whatever its first line holds.
    const bool tabs = EqualsNoCase(m_file->Path().extension().string(), ".tsv");
    m_dialect = {tabs ? '\t' : DelimiterOf(Trim(WithoutByteOrderMark(m_buffer))), m_at > 0,
                 m_buffer.find("\r\n") != String::npos};

    const std::optional<StringView> header = NextLine();
    if (!header)
        throw DamagedFileError(m_file->Path(), "it has no line of field names");
    m_namesCommented = Trim(*header).starts_with('#');
    if (columns) {
        m_columns = *columns;
        return;
    }
    CsvCells cells;
    SplitLine(*header, cells);
    // One name and a delimiter after it is how a table of one column shows its delimiter.
    if (cells.size() == 2 && cells[1].IsNull())
        cells.pop_back();
    m_names.reserve(cells.size());
    for (const Variant& cell : cells)
        m_names.emplace_back(Trim(cell.ToText()));
    m_columns = m_names.size();
}

bool CsvReader::Fill() {
    m_buffer.erase(0, std::exchange(m_at, 0));
    const size_t kept = m_buffer.size(), count = std::min(std::max(c_chunkSize, kept), m_size - m_offset);
    m_buffer.resize(kept + count);
    m_file->ReadAt(m_offset, m_buffer.data() + kept, count);
    m_offset += count;
    return count > 0;
}

std::optional<StringView> CsvReader::NextLine() {
    while (true) {
        bool inQuotes = false;
        const std::optional<size_t> end = EndOfLine(StringView(m_buffer).substr(m_at), m_dialect.delimiter, inQuotes);
        if (!end && Fill())
            continue;
        if (inQuotes)
            throw DamagedFileError(m_file->Path(), Format("a quote in row {} is never closed", m_rowNumber + 1));
        const StringView line = StringView(m_buffer).substr(m_at, end.value_or(StringView::npos));
        m_lineWasEnded = end.has_value();
        m_at += line.size() + m_lineWasEnded;
        if (!line.empty())
            return m_encoding.Decode(line, m_decoded);
        if (!end)
            return std::nullopt;
    }
}

size_t CsvReader::SplitLine(StringView line, CsvCells& cells) {
    size_t count = 0;
    for (size_t at = 0, end = 0; at <= line.size(); at = end + 1, ++count) {
        if (count == cells.size())
            cells.emplace_back();
        // A quoted value may follow blanks after its delimiter, which are no part of it.
        const size_t open = std::min(line.find_first_not_of(m_dialect.delimiter == ' ' ? "" : " ", at), line.size());
        const bool quoted = open < line.size() && line[open] == '"';
        const size_t close = quoted ? ClosingQuote(line, open + 1) : line.npos;
        end = std::min(line.find(m_dialect.delimiter, close == line.npos ? at : close), line.size());
        if (close != line.npos) {
            m_unquoted = ReplaceAll(line.substr(open + 1, close - open - 1), "\"\"", "\"");
            cells[count].SetText(m_unquoted.append(line.substr(close + 1, end - close - 1)));
        } else if (end > at) {
            cells[count].SetText(line.substr(at, end - at));
        } else {
            cells[count] = Variant();
        }
    }
    cells.resize(count);
    return count;
}

String CsvReader::WhyValuesMiscount(StringView line, bool tooFew) const {
    if (m_namesCommented)
        return ". Its first line, taken for the field names, begins with \"#\" as a comment does: remove the lines of "
               "comments above the field names";
    if (tooFew)
        return " and ends the file without a line break, as a file cut off while it was written does: where the row "
               "is whole, end it with a line break";
    const String delimiter =
        m_dialect.delimiter == '\t' ? String("tab") : Format("\"{}\"", String(1, m_dialect.delimiter));
    if (line.find("\\\"") != line.npos)
        return Format(": a quote within a quoted value is written twice (\"\"), not as \\\", which ends the value, so "
                      "that each {} after it begins another",
                      delimiter);
    if (line.find('\'') != line.npos)
        return Format(
            ": a value that holds a {} is enclosed in double quotes (\"); single ones (') are part of the value",
            delimiter);
    return Format(": enclose a value that holds a {} in double quotes (\")", delimiter);
}

bool CsvReader::Next(CsvCells& cells) {
    const std::optional<StringView> line = NextLine();
    if (!line)
        return false;
    ++m_rowNumber;
    const size_t count = SplitLine(*line, cells), expected = m_columns;
    if (count < expected ? !m_lineWasEnded : !std::ranges::all_of(cells | std::views::drop(expected), &Variant::IsNull))
        throw DamagedFileError(
            m_file->Path(), Format("row {} has {} for {}{}", m_rowNumber, Counted(count, "value", "values"),
                                   Counted(expected, "field", "fields"), WhyValuesMiscount(*line, count < expected)));
    cells.resize(expected);
    return true;
}

CsvWriter::CsvWriter(const std::filesystem::path& path, const StringArray& names, CsvDialect dialect)
    : m_file(path, File::Mode::Create), m_dialect(dialect) {
    if (dialect.byteOrderMark)
        m_file.Append("\uFEFF");
    Write(CsvCells(names.begin(), names.end()));
}

void CsvWriter::Write(std::span<const Variant> cells) {
    const bool isHeader = m_line.empty();
    const auto needsQuotes = [&](char c) {
        return c == '"' || c == '\n' || c == '\r' || c == m_dialect.delimiter ||
               (isHeader && c_delimiters.find(c) != c_delimiters.npos);
    };
    m_line.clear();
    const bool isOnlyName = isHeader && cells.size() == 1;
    for (const Variant& cell : cells) {
        if (&cell != cells.data())
            m_line += m_dialect.delimiter;
        if (!cell.IsText())
            m_line += cell.ToText();
        else if (cell.Text().empty() || std::ranges::any_of(cell.Text(), needsQuotes))
            m_line += '"' + ReplaceAll(cell.Text(), "\"", "\"\"") + '"';
        else
            m_line += cell.Text();
    }
    // The first line of a table of one column shows its delimiter after the name; a blank line would be no row,
    // and a delimiter alone is a row of nulls.
    if (isOnlyName || m_line.empty())
        m_line += m_dialect.delimiter;
    m_file.Append(m_line.append(m_dialect.carriageReturns ? "\r\n" : "\n"));
}

}  // namespace kessaline
