/*
 * Reads and writes the links of a raster, pairs of a from and a to point, as lines of text.
 * Reading cuts the file into lines, works out from the first data line whether an identifier leads
 * each line, and then scans number by number until a line yields no link. Writing gives four
 * numbers per line, which the reader takes as a layout without identifiers.
 */
#include "host/data/raster/link_file.h"

#include <array>
#include <charconv>
#include <fstream>

#include "platform/directories.h"

namespace kessaline {
namespace {

/// Reads numbers as the C library's "%lf" does in an English locale, whatever the locale: blanks, then an optional
/// sign, digits with a point, an optional exponent. Stops at the first field that is no number.
class NumberScanner {
public:
    explicit NumberScanner(StringView text) : m_text(text) {}

    std::optional<double> Real() {
        SkipBlanks();
        size_t at = m_at;
        // `from_chars` takes a minus but no plus, so a plus is stepped over here.
        if (at < m_text.size() && m_text[at] == '+')
            ++at;
        double value = 0;
        const auto [end, error] = std::from_chars(m_text.data() + at, m_text.data() + m_text.size(), value);
        // A number out of range still moves the position past its text, so the fields after it
        // keep their places.
        if (error != std::errc() && error != std::errc::result_out_of_range)
            return std::nullopt;
        m_at = static_cast<size_t>(end - m_text.data());
        return value;
    }
    /// A whole number, as "%ld" reads it: the digits only.
    std::optional<double> Whole() {
        // Stops at a point: of "1.5" it takes 1 and leaves ".5" for the next number.
        SkipBlanks();
        size_t at = m_at;
        if (at < m_text.size() && m_text[at] == '+')
            ++at;
        int64_t value = 0;
        const auto [end, error] = std::from_chars(m_text.data() + at, m_text.data() + m_text.size(), value);
        if (error != std::errc())
            return std::nullopt;
        m_at = static_cast<size_t>(end - m_text.data());
        return static_cast<double>(value);
    }

private:
    void SkipBlanks() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }

    StringView m_text;
    size_t m_at = 0;
};

/// The numbers of a line in the layout, 0 from the first that does not read on.
std::array<double, 5> ScanLine(StringView line, bool withIdentifier) {
    // Fields not reached stay 0, so "1 2 x 4" gives 1, 2, 0, 0, 0.
    std::array<double, 5> values{};
    NumberScanner scanner(line);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::optional<double> value = i == 0 && withIdentifier ? scanner.Whole() : scanner.Real();
        if (!value)
            break;
        values[i] = *value;
    }
    return values;
}

}  // namespace

RasterLinks ReadLinkFile(const String& path) {
    RasterLinks links;
    std::ifstream file(path);
    if (path.empty() || !file)
        return links;
    StringArray lines;
    for (String line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Cuts long lines into pieces of 1023 characters, each treated as a line: 2000 characters
        // give 1023 and 977. The loop tests at its end so that an empty line is kept too, where it
        // later ends the links.
        do {
            lines.push_back(line.substr(0, 1023));
            line.erase(0, std::min<size_t>(line.size(), 1023));
        } while (!line.empty());
    }
    size_t first = !lines.empty() && lines.front() == "Link table" ? 1 : 0;
    if (first >= lines.size())
        return links;
    // Lets commas part fields as blanks do, so a comma cannot serve as a decimal point.
    for (String& line : lines)
        std::ranges::replace(line, ',', ' ');
    // Five tab-separated fields with a fifth number other than 0 mean an identifier. "1", "10",
    // "20", "11", "21" between tabs link (10, 20) to (11, 21), while "10 20 11 21" has no fifth
    // number and starts at its first. The first line decides for all.
    const std::array<double, 5> probe = ScanLine(lines[first], false);
    const bool withIdentifier = probe[4] != 0 && Split(lines[first], '\t').size() == 5;
    for (size_t i = first; i < lines.size(); ++i) {
        const std::array<double, 5> values = ScanLine(lines[i], withIdentifier);
        const size_t at = withIdentifier ? 1 : 0;
        const WKSPoint from{values[at], values[at + 1]}, to{values[at + 2], values[at + 3]};
        // Four zeros end the list, whether written so or left by a blank line or text; the lines
        // after it are not read.
        if (from.x == 0 && from.y == 0 && to.x == 0 && to.y == 0)
            break;
        links.from.push_back(from);
        links.to.push_back(to);
    }
    return links;
}

// Relies on `from` and `to` having the same length. No links give an empty file.
void WriteLinkFile(const String& path, const RasterLinks& links) {
    String text;
    for (size_t i = 0; i < links.Size(); ++i)
        text += Format("{}\t{}\t{}\t{}\n", NumberText(links.from[i].x), NumberText(links.from[i].y),
                       NumberText(links.to[i].x), NumberText(links.to[i].y));
    ReplaceFile(path, text);
}

}  // namespace kessaline
