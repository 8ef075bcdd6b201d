#pragma once

#include <memory>

#include "host/data/files/paged_file.h"
#include "host/data/files/text_encoding.h"
#include "host/data/schema.h"

namespace kessaline {

/// The cells of one line of a `.csv` file, in UTF-8. An empty cell is null unless it stands in quotes.
using CsvCells = std::vector<Variant>;

/// How a file is written, which an edit keeps.
struct CsvDialect {
    char delimiter = ',';
    bool byteOrderMark = false;
    bool carriageReturns = false;
};

/// Reads a `.csv` file line by line; blank lines are skipped.
class CsvReader {
public:
    /// Reads the first line, which holds the names and shows the dialect.
    explicit CsvReader(std::shared_ptr<const File> file);
    /// The same for a file whose names were read before, as `columns` of them: its first line is passed over, for a
    /// file may have a million columns.
    CsvReader(std::shared_ptr<const File> file, size_t columns);

    const CsvDialect& Dialect() const { return m_dialect; }
    /// Of a file whose names this reader read; else none.
    const StringArray& Names() const { return m_names; }
    /// Gives a cell for each name, or false at the end. Throws on a line that has more, or is cut off.
    bool Next(CsvCells& cells);

private:
    CsvReader(std::shared_ptr<const File> file, std::optional<size_t> columns);
    bool Fill();
    std::optional<StringView> NextLine();
    size_t SplitLine(StringView line, CsvCells& cells);
    /// What a line with too many or too few values tells of its cause, and what to do.
    String WhyValuesMiscount(StringView line, bool tooFew) const;

    std::shared_ptr<const File> m_file;
    uint64_t m_size, m_offset = 0;
    CsvDialect m_dialect;
    StringArray m_names;
    size_t m_columns = 0;
    TextEncoding m_encoding;
    String m_buffer, m_decoded, m_unquoted;
    size_t m_at = 0;
    int64_t m_rowNumber = 0;
    /// Whether the line taken for the field names begins with "#", as a line of comments does.
    bool m_namesCommented = false;
    bool m_lineWasEnded = true;
};

class CsvWriter {
public:
    CsvWriter(const std::filesystem::path& path, const StringArray& names, CsvDialect dialect = {});

    void Write(std::span<const Variant> cells);
    void Finish() { m_file.Flush(); }

private:
    PagedFile m_file;
    CsvDialect m_dialect;
    String m_line;
};

}  // namespace kessaline
