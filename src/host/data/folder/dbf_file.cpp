/*
 * Reads, edits and rewrites .dbf tables by computing each record's place from the header size, the
 * record size and the record number. Cells turn into values through the column layouts, and texts
 * also pass through the file's encoding. When a value does not fit its column or encoding, the
 * table is copied to a draft with a better layout, the copy takes the place of the object itself,
 * and the caller encodes again. Reading and writing share two scratch strings, m_text and
 * m_record, so a result that lies in them lasts until their next use. A written table needs Finish
 * at the end, since its header on disk counts no records until then.
 */
#include "host/data/folder/dbf_file.h"

#include <chrono>

#include "host/data/files/bytes.h"
#include "host/data/files/file.h"
#include "host/data/vector_keeps.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// The start of the header and the description of each column take one block of 32 bytes. The
// header stores its own size and that of a record in 16 bits, hence the limit of 65535.
constexpr size_t c_blockSize = 32, c_nameSize = 11, c_maxSize = 65535;
// Offsets into the first block, except c_widthAt, which counts from the start of a column's block;
// the decimals are in the byte after it.
constexpr size_t c_recordCountAt = 4, c_headerSizeAt = 8, c_recordSizeAt = 10, c_languageAt = 29, c_widthAt = 16;
constexpr char c_version = 3, c_endOfHeader = 0x0D, c_endOfFile = 0x1A;

/// The code pages that the language byte of the header names.
constexpr std::pair<int, StringView> c_languages[] = {
    {437, "\x01\x0B\x0D\x0F\x11\x15\x18\x19\x1B"},
    {850, "\x02\x0A\x0E\x10\x12\x14\x16\x1A\x1D\x25\x37"},
    {852, "\x1F\x22\x23\x40\x64\x87"},
    {865, "\x08\x17\x66"},
    {866, "\x26\x65"},
    {863, "\x1C\x6C"},
    {860, "\x24"},
    {861, "\x67"},
    {737, "\x6A\x86"},
    {857, "\x6B\x88"},
    {874, "\x50\x7C"},
    {932, "\x13\x7B"},
    {936, "\x4D\x7A"},
    {949, "\x4E\x79"},
    {950, "\x4F\x78"},
    {1250, "\xC8"},
    {1251, "\xC9"},
    {1253, "\xCB"},
    {1254, "\xCA"},
    {1255, "\x7D"},
    {1256, "\x7E"},
    {1257, "\xCC"},
};

/// A name or a text of a cell as a .dbf pads it: in an encoding of parts of several bytes, as UTF-16, it ends at its
/// first part that is zero, and its blanks are those of the text that it decodes to.
StringView DecodedCell(const TextEncoding& encoding, StringView cell, String& buffer) {
    // With units of one byte, zero bytes and blanks can be cut off before decoding. In UTF-16 that
    // would break characters: a little-endian "A" is 41 00, and trimming would take its second
    // byte.
    if (encoding.UnitSize() == 1)
        return encoding.Decode(TrimDbfPadding(cell), buffer);
    return TrimDbfPadding(encoding.Decode(encoding.BeforeZeroUnit(cell), buffer));
}

// A code page that can be resolved wins over the language byte. Without one, byte 0xC9 gives 1251,
// 0 gives the default encoding, which is UTF-8, and a byte that the table lacks gives Western.
TextEncoding EncodingOf(StringView codePage, uint8_t languageId) {
    if (const auto named = TextEncoding::Named(codePage))
        return *named;
    for (const auto& [page, ids] : c_languages) {
        // The cast makes bytes from 0x80 on compare equal to the characters of the literals even
        // where char is signed.
        if (ids.find(static_cast<char>(languageId)) != ids.npos)
            return TextEncoding::Named(std::to_string(page)).value_or(TextEncoding());
    }
    return languageId == 0 ? TextEncoding() : TextEncoding::Western();
}

bool HoldsText(const DbfColumn& column) {
    return column.code == 'C';
}

// A cell that is empty or cannot be parsed counts as 0, which fits, so blanks do not keep a column
// wide. In an Integer column 32767 passes and 40000 does not; columns of other types are tested
// against 32 bits.
bool FitsNarrowerType(const DbfColumn& column, StringView record) {
    const int64_t value = column.Parse(record.substr(column.offset, column.width)).value_or(0).ToInteger().value_or(0);
    return column.type == FieldType::Integer ? std::in_range<int16_t>(value) : std::in_range<int32_t>(value);
}

/// `text` must fit.
void Place(StringView text, const DbfColumn& column, String& record) {
    char* const cell = record.data() + column.offset;
    // Blanks come first so that nothing of a longer earlier value stays. A number "42" in a column
    // eight wide then starts at its seventh byte, while a text starts at the first.
    std::fill_n(cell, column.width, ' ');
    std::ranges::copy(text, column.IsRightAligned() ? cell + column.width - text.size() : cell);
}

bool IsMemo(const DbfColumn& column) {
    return column.code == 'M';
}

/// The memo file's name beside `dbf`, whatever the case of its extension: .dbt of dBASE, .fpt of FoxPro.
std::optional<fs::path> MemoFileBeside(const fs::path& dbf) {
    for (const char* extension : {".dbt", ".DBT", ".fpt", ".FPT"}) {
        fs::path memo = dbf;
        memo.replace_extension(extension);
        // With the error code, a path that cannot be examined counts as absent instead of
        // throwing, and the next extension is tried.
        if (std::error_code ignored; fs::is_regular_file(memo, ignored))
            return memo;
    }
    return std::nullopt;
}

}  // namespace

/// Memo texts lie in blocks of the memo file, each cell naming the first block of its text. dBASE III ends a text
/// with a byte 0x1A; dBASE IV and FoxPro start it with its length, little-endian in a .dbt and big-endian in a .fpt.
class DbfFile::Memos {
public:
    Memos(const fs::path& path, uint8_t version) : m_file(path, File::Mode::Read), m_size(fs::file_size(path)) {
        // Zeroed, so that a memo file shorter than 32 bytes yields a block size of 0 below rather
        // than stray bytes.
        char header[32] = {};
        m_file.ReadAt(0, header, std::min<uint64_t>(sizeof header, m_size));
        const StringView start(header, sizeof header);
        if (EqualsNoCase(path.extension().string(), ".fpt")) {
            m_form = Form::FoxPro;
            m_blockSize = LoadBig<uint16_t>(start, 6);
        } else if (version == 0x83) {
            // This form reads no block size from the header and keeps the 512 that the member
            // starts with.
            m_form = Form::DbaseIII;
        } else {
            m_form = Form::DbaseIV;
            m_blockSize = LoadLittle<uint16_t>(start, 20);
        }
        // A block size of 0 would put each block at offset 0.
        if (m_blockSize == 0)
            m_blockSize = 512;
    }

    String Read(uint64_t block) const {
        const uint64_t at = block * m_blockSize;
        if (m_form == Form::DbaseIII) {
            String text;
            // The text has no stored length, so blocks are read until one holds the end byte or
            // the file ends. A block number beyond the file gives an empty text.
            for (uint64_t from = at; from < m_size; from += m_blockSize) {
                String piece(std::min<uint64_t>(m_blockSize, m_size - from), '\0');
                m_file.ReadAt(from, piece.data(), piece.size());
                const size_t end = piece.find(c_endOfFile);
                // Without an end byte, `end` is npos and substr takes the whole piece.
                text += StringView(piece).substr(0, end);
                if (end != piece.npos)
                    break;
            }
            return text;
        }
        // Both remaining forms keep the length in the last four of these eight bytes. For dBASE IV
        // a stored 20 means 12 bytes of text, and a stored number below 8 means none, since it is
        // raised to 8 before the subtraction.
        char head[8];
        m_file.ReadAt(at, head, sizeof head);
        const StringView start(head, sizeof head);
        // A dBASE IV length counts the eight bytes before the text.
        const uint64_t length = m_form == Form::FoxPro ? LoadBig<uint32_t>(start, 4)
                                                       : std::max<uint32_t>(LoadLittle<uint32_t>(start, 4), 8) - 8;
        // Checked before the string is allocated, so that a damaged length cannot ask for
        // gigabytes. In a file of 1000 bytes, a memo at 512 may have 480. The min keeps the
        // unsigned difference from wrapping when the head reaches past the end.
        if (length > m_size - std::min(m_size, at + 8))
            throw DamagedFileError(m_file.Path(), Format("a memo at block {} runs past its end", block));
        String text(length, '\0');
        m_file.ReadAt(at + 8, text.data(), text.size());
        return text;
    }

private:
    enum class Form { DbaseIII, DbaseIV, FoxPro };

    File m_file;
    uint64_t m_size = 0;
    Form m_form = Form::DbaseIV;
    uint64_t m_blockSize = 512;
};

String DbfFile::ReadMemo(StringView cell, const DbfColumn& column) const {
    // Visual FoxPro numbers the block in four bytes, the others in digits.
    const std::optional<int64_t> block = column.width == 4 ? std::optional<int64_t>(LoadLittle<uint32_t>(cell, 0))
                                                           : ParseInteger(Trim(TrimDbfPadding(cell)));
    if (!block || *block < 0)
        throw DamagedFileError(m_path, Format("\"{}\" in the memo field {} names no block", Trim(cell), column.name));
    // A missing memo file does not stop Open; it matters here, when a memo is read, so the other
    // columns stay readable.
    if (!m_memos)
        throw Error(Format("The texts of the memo field {} of {} are missing: its .dbt or .fpt file is not beside it. "
                           "Put it back, or leave the field out.",
                           column.name, m_path.string()));
    return m_memos->Read(static_cast<uint64_t>(*block));
}

// ReadHeader has to come first: the narrowing and the search for memo columns work on the columns
// it fills in, and the records are located by its sizes.
DbfFile DbfFile::Open(const fs::path& path, StringView codePage) {
    DbfFile file;
    file.m_path = path;
    file.m_file = PagedFile(path, File::Mode::Read);
    file.ReadHeader(codePage);
    file.NarrowIntegerTypes();
    // The memo file is looked for when there is a memo column. Its layout depends on the version
    // byte, the first byte of the table, which is passed along.
    if (std::ranges::any_of(file.m_columns, IsMemo)) {
        if (const auto memos = MemoFileBeside(path))
            file.m_memos = std::make_shared<const Memos>(*memos, static_cast<uint8_t>(file.m_file.Read(0, 1)[0]));
    }
    return file;
}

DbfFile DbfFile::Absent(int64_t recordCount) {
    DbfFile file;
    file.m_absent = true;
    file.m_recordCount = recordCount;
    // One byte, the deletion flag, matching the single blank that Record gives for such a table.
    file.m_recordSize = 1;
    return file;
}

DbfFile DbfFile::Blank(int64_t recordCount) {
    DbfFile file = Absent(recordCount);
    // m_absent stays set too, so Record still gives blanks without touching a file, while IsAbsent
    // turns false. A copy made by Rewrite has neither flag and is a real file.
    file.m_blank = true;
    return file;
}

DbfFile DbfFile::Create(const fs::path& path, std::vector<DbfColumn> columns) {
    DbfFile file;
    file.Start(path, std::move(columns));
    file.m_keepsDigits = true;
    return file;
}

void DbfFile::ReadHeader(StringView codePage) {
    // Copied, because the view that the file gives need not outlast the reads of the column blocks
    // below.
    const String start(m_file.Read(0, c_blockSize));
    m_recordCount = LoadLittle<uint32_t>(start, c_recordCountAt);
    m_headerSize = LoadLittle<uint16_t>(start, c_headerSizeAt);
    m_recordSize = LoadLittle<uint16_t>(start, c_recordSizeAt);
    m_languageId = start[c_languageAt];
    m_encoding = EncodingOf(codePage, m_languageId);
    const StringView named = Trim(codePage);
    // Kept for a message: the first line, cut to 40 bytes.
    if (!named.empty() && !TextEncoding::Named(named))
        m_unknownCodePage = String(named.substr(0, named.find_first_of("\r\n")).substr(0, 40));
    // Set when neither the language byte nor a usable code page names an encoding, so that UTF-8
    // is an assumption which SettleEncoding still has to test.
    m_guessesEncoding = m_encoding.IsUtf8() && m_languageId == 0 && (named.empty() || !m_unknownCodePage.empty());

    // Byte 0 of a record is its deletion flag. Columns 10 and 5 wide therefore lie at 1 and 11,
    // and their record needs at least 16 bytes.
    size_t offset = 1;
    // Ends at the end mark or where no whole block is left within the declared header size.
    for (size_t at = c_blockSize; at + c_blockSize <= m_headerSize; at += c_blockSize) {
        const StringView block = m_file.Read(at, c_blockSize);
        if (block[0] == c_endOfHeader)
            break;
        // Copied out of m_text, which the next name overwrites.
        const String name(DecodedCell(m_encoding, block.substr(0, c_nameSize), m_text));
        m_columns.push_back(DbfColumn::Declared(name, block[c_nameSize], LoadLittle<uint8_t>(block, c_widthAt),
                                                LoadLittle<uint8_t>(block, c_widthAt + 1)));
        m_columns.back().offset = offset;
        offset += m_columns.back().width;
    }
    // A record may be longer than its columns together, but not shorter. Since `offset` is at
    // least 1, this also refuses a record size of 0.
    if (m_headerSize < c_blockSize || offset > m_recordSize)
        throw DamagedFileError(m_path, "its header does not describe a table");
    // The offset of the record after the last is where the data ends; no end mark is required
    // behind it.
    if (OffsetOf(m_recordCount) > m_file.Size())
        throw DamagedFileError(m_path, Format("it ends before the last of its {} records", m_recordCount));
}

/// Columns of 16-bit integers are usually declared five wide and those of 32-bit ones ten or eleven, which would also
/// admit larger numbers. Only the values can tell.
/// A column of 19 digits holds whole numbers of 64 bits as writers of them give them, but other programs write reals
/// there too, beyond 64 bits, which only a real keeps.
void DbfFile::NarrowIntegerTypes() {
    // Shared by all tables and keyed by the file's stamp, so that opening an unchanged file again
    // need not scan its records. It holds column numbers, not types.
    static FileSurveyCache<std::pair<std::vector<int>, std::vector<int>>> cache;
    const auto [narrow, reals] = cache.Get(m_file.GetFile().Stamp(), [&] {
        std::vector<int> candidates, wide, beyond;
        for (int i = 0; i < std::ssize(m_columns); ++i) {
            if (const size_t width = m_columns[i].width;
                IsIntegerType(m_columns[i].type) && (width == 5 || width == 10 || width == 11))
                candidates.push_back(i);
            else if (m_columns[i].type == FieldType::BigInteger)
                wide.push_back(i);
        }
        // Each record can only strike columns off the lists, so the scan stops once both are
        // empty. In a table without records all candidates remain and are narrowed.
        for (int64_t record = 0; record < m_recordCount && !(candidates.empty() && wide.empty()); ++record) {
            const StringView bytes = Record(record);
            std::erase_if(candidates, [&](int i) { return !FitsNarrowerType(m_columns[i], bytes); });
            std::erase_if(wide, [&](int i) {
                const std::optional<Variant> value =
                    m_columns[i].Parse(bytes.substr(m_columns[i].offset, m_columns[i].width));
                const bool isReal = value && value->GetKind() == Variant::Kind::Real;
                if (isReal)
                    beyond.push_back(i);
                return isReal;
            });
        }
        return std::pair(candidates, beyond);
    });
    // One step down: Integer becomes SmallInteger, and the wider type becomes Integer.
    for (const int i : narrow)
        m_columns[i].type = m_columns[i].type == FieldType::Integer ? FieldType::SmallInteger : FieldType::Integer;
    for (const int i : reals)
        m_columns[i].type = FieldType::Double;
}

void DbfFile::Start(const fs::path& path, std::vector<DbfColumn> columns) {
    m_path = path;
    m_columns = std::move(columns);
    // One block for the start, one for each column and a byte for the end mark: 129 bytes for
    // three columns.
    m_headerSize = c_blockSize * (m_columns.size() + 1) + 1;
    m_recordSize = 1;
    for (DbfColumn& column : m_columns) {
        // Offsets are assigned anew here, so those that the given columns bring along do not
        // matter.
        column.offset = m_recordSize;
        m_recordSize += column.width;
    }
    if (const std::optional<String> tooMany = TooManyFields(DataFormat::Shp, m_columns.size(), false))
        throw Error(*tooMany, E_INVALIDARG);
    if (m_headerSize > c_maxSize || m_recordSize > c_maxSize)
        throw Error(Format("These fields are too wide together for a .dbf file, whose records hold at most {} bytes. "
                           "Write to a .gpkg instead.",
                           c_maxSize));
    // Created after the checks, so that a refused table leaves no file. The header is written at
    // once, still counting no records, to take up the room before the first one.
    m_file = PagedFile(path, File::Mode::Create);
    m_file.Append(Header());
}

String DbfFile::Header() const {
    const std::chrono::year_month_day today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    // The year is stored as years since 1900: 2024 becomes 124.
    String header{c_version, static_cast<char>(static_cast<int>(today.year()) - 1900),
                  static_cast<char>(static_cast<unsigned>(today.month())),
                  static_cast<char>(static_cast<unsigned>(today.day()))};
    AppendLittle<uint32_t>(header, m_recordCount);
    AppendLittle<uint16_t>(header, m_headerSize);
    AppendLittle<uint16_t>(header, m_recordSize);
    header.resize(c_blockSize);
    header[c_languageAt] = static_cast<char>(m_languageId);
    for (const DbfColumn& column : m_columns) {
        String block(m_encoding.Encode(column.name, m_text).value_or(""));
        // An empty block for a name that is not empty means that the encoding lacks one of its
        // characters. The limit counts bytes: six letters of two bytes each in UTF-8 make 12 and
        // are refused.
        if (block.empty() != column.name.empty() || block.size() > c_nameSize)
            throw Error(Format("The field name {} cannot be stored in this .dbf file.", column.name));
        // Fills the name and the rest of the block with zeros; the code, width and decimals then
        // go to their places.
        block.resize(c_blockSize);
        block[c_nameSize] = column.code;
        block[c_widthAt] = static_cast<char>(column.width);
        block[c_widthAt + 1] = static_cast<char>(column.decimals);
        header += block;
    }
    return header + c_endOfHeader;
}

bool DbfFile::SettleEncoding() {
    if (m_guessesEncoding) {
        // Cleared first, so the records are scanned at most once. The first text that is not valid
        // UTF-8 settles the matter and ends both loops; deleted records count as well.
        m_guessesEncoding = false;
        for (int64_t record = 0; record < m_recordCount && m_encoding.IsUtf8(); ++record) {
            const StringView bytes = Record(record);
            for (const DbfColumn& column : m_columns) {
                if (HoldsText(column) &&
                    InvalidUtf8At(TrimDbfPadding(bytes.substr(column.offset, column.width))) != StringView::npos) {
                    m_encoding = TextEncoding::Western();
                    break;
                }
            }
        }
    }
    return IsUtf8();
}

int64_t DbfFile::CountUndeleted() {
    int64_t count = 0;
    for (int64_t record = 0; record < m_recordCount; ++record)
        count += !IsDeleted(record);
    return count;
}

// Const, yet it decodes through the shared m_text, so two threads must not decode from one table
// at once.
void DbfFile::Decode(StringView record, int column, Variant& value) const {
    const DbfColumn& layout = m_columns[column];
    const StringView cell = record.substr(layout.offset, layout.width);
    if (HoldsText(layout))
        return value.SetText(DecodedCell(m_encoding, cell, m_text));
    std::optional<Variant> parsed = layout.Parse(cell);
    // Parse goes first; the memo file is consulted when it finds no value in the cell.
    if (!parsed && IsMemo(layout))
        return value.SetText(m_encoding.Decode(ReadMemo(cell, layout), m_text));
    if (parsed)
        value = std::move(*parsed);
    else if (layout.IsRightAligned())
        throw DamagedFileError(
            m_path, Format("\"{}\" in the field {} is not a number. Its other fields can be read: leave {} out, as a "
                           "field map without it does",
                           m_encoding.Decode(Trim(TrimDbfPadding(cell)), m_text), layout.name, layout.name));
    else
        throw Error(Format("The field {} of {} is a memo or binary field, which cannot be read. Leave it out.",
                           layout.name, m_path.string()));
}

/// False when the file had to be rewritten to make room, which makes `record` void.
bool DbfFile::Encode(const Variant& value, int column, String& record) {
    const DbfColumn& layout = m_columns[column];
    // Applies to tables that Create began, including their later rewrites. In others the value is
    // printed with the declared decimals.
    if (const int decimals = m_keepsDigits ? layout.DecimalsFor(value) : 0; decimals > layout.decimals) {
        WidenDecimals(column, decimals);
        return false;
    }
    // Print may return a view into this buffer, so it has to live until Place has copied the
    // characters.
    std::array<char, 64> digits;
    // Null becomes an empty text and so a blank cell. No text at all means that the value cannot
    // be written as things stand, which leads to the rewrite in UTF-8 below.
    const std::optional<StringView> text = value.IsNull()   ? StringView()
                                           : value.IsText() ? m_encoding.Encode(value.Text(), m_text)
                                                            : layout.Print(value, digits);
    if (text && text->size() <= layout.width) {
        Place(*text, layout, record);
        return true;
    }
    // Both branches replace *this, which ends the life of `layout` and the old columns. Nothing
    // may follow but the return that sends the caller round again.
    if (text)
        Widen(column, text->size());
    else
        *this = Rewrite(m_path, SameColumns(), false, true);
    return false;
}

void DbfFile::Widen(int column, size_t width) {
    if (width > DbfColumn::c_maxWidth)
        throw Error(Format("A text of {} bytes does not fit the field {}, since a .dbf file holds at most {}. Write to "
                           "a .gpkg instead.",
                           width, m_columns[column].name, DbfColumn::c_maxWidth));
    std::vector<CopiedColumn> columns = SameColumns();
    // Texts that keep growing would otherwise have a large file rewritten for every byte.
    const size_t ample = m_recordCount > 10'000 && HoldsText(m_columns[column]) ? width + width / 4 : width;
    // Among 20,000 records, a text of 41 bytes gets a column of 51, and one of 220 gets 254 rather
    // than 275. Numbers get no such reserve.
    columns[column].column.width = std::min(ample, DbfColumn::c_maxWidth);
    *this = CopyTo(m_path, columns);
}

void DbfFile::WidenDecimals(int column, int decimals) {
    std::vector<CopiedColumn> columns = SameColumns();
    DbfColumn& widened = columns[column].column;
    // Grows by the added decimals to keep the room before the point: 10 wide with 2 decimals
    // becomes 13 wide with 5, up to the widest column allowed. It needs the old decimals, so it
    // precedes their change.
    widened.width = std::min(widened.width + (decimals - widened.decimals), DbfColumn::c_maxWidth);
    widened.decimals = decimals;
    *this = CopyTo(m_path, columns);
}

void DbfFile::Append(std::span<const Variant> values) {
    for (bool complete = false; !complete;) {
        // Begun again after each rewrite, as the offsets and the record size may have changed. The
        // blank in byte 0 marks the record as not deleted.
        m_record.assign(m_recordSize, ' ');
        complete = true;
        for (int column = 0; complete && column < std::ssize(m_columns); ++column)
            complete = Encode(values[column], column, m_record);
    }
    // The count goes up after the write, so a value that throws adds no record.
    m_file.Write(OffsetOf(m_recordCount), m_record);
    ++m_recordCount;
}

void DbfFile::Set(int64_t record, int column, const Variant& value) {
    do
        m_record.resize(m_recordSize);
    while (!Encode(value, column, m_record));
    // Looked up after the loop, because a rewrite replaces m_columns.
    const DbfColumn& layout = m_columns[column];
    m_file.Write(OffsetOf(record) + layout.offset, StringView(m_record).substr(layout.offset, layout.width));
}

void DbfFile::MarkDeleted(int64_t record) {
    // Overwrites the flag byte; the cells keep their contents.
    m_file.Write(OffsetOf(record), {&c_deleted, 1});
}

std::vector<DbfFile::CopiedColumn> DbfFile::SameColumns() const {
    std::vector<CopiedColumn> columns;
    for (const DbfColumn& column : m_columns)
        columns.push_back({column, static_cast<int>(columns.size())});
    return columns;
}

DbfFile DbfFile::CopyTo(const fs::path& path, std::span<const CopiedColumn> columns, bool dropDeleted) {
    // A single column name that the present encoding cannot hold turns the whole copy into UTF-8.
    const bool namesFit = std::ranges::all_of(
        columns, [&](const CopiedColumn& copied) { return m_encoding.Encode(copied.column.name, m_text).has_value(); });
    return Rewrite(path, columns, dropDeleted, !namesFit);
}

DbfFile DbfFile::Rewrite(const fs::path& path, std::span<const CopiedColumn> columns, bool dropDeleted, bool toUtf8) {
    DbfFile copy;
    copy.m_keepsDigits = m_keepsDigits;
    // Otherwise the copy keeps its defaults, UTF-8 and language byte 0.
    if (!toUtf8) {
        copy.m_encoding = m_encoding;
        copy.m_languageId = m_languageId;
    }
    std::vector<DbfColumn> layout;
    std::ranges::transform(columns, std::back_inserter(layout), &CopiedColumn::column);
    // This table is still being read while the copy is written, and `path` may be its own, so the
    // copy grows beside it. A failure before the move leaves the file at `path` as it was.
    const fs::path draft = path.string() + "~";
    try {
        copy.Start(draft, std::move(layout));
        CopyRecords(copy, columns, dropDeleted);
        MoveFile(draft, path);
        // What is still to be written goes to the file of the user's.
        copy.m_file.MovedTo(path);
    } catch (const Error& error) {
        RemoveFile(draft);
        // The draft is no file of the user's; the disk is that of the file that it would have become.
        if (error.GetMessage().id == msg::DiskFull.id)
            throw DiskFullError(path);
        throw;
    }
    // Not before the move: while records are copied, the copy's path is the draft, so a Set that
    // must widen a column rewrites the draft and not the target.
    copy.m_path = path;
    return copy;
}

void DbfFile::CopyRecords(DbfFile& copy, std::span<const CopiedColumn> columns, bool dropDeleted) {
    std::vector<int> verbatim, converted;
    for (int i = 0; i < std::ssize(columns); ++i) {
        // A column without a source stays blank in the copy.
        if (!columns[i].source)
            continue;
        const DbfColumn &from = m_columns[*columns[i].source], &to = columns[i].column;
        // Bytes can be copied as they are when the layout agrees and the target is no narrower;
        // texts also need both files in UTF-8 or neither. A text column going from 20 to 30
        // qualifies, one from 30 to 20 is converted and may be widened again by Set.
        const bool same = from.code == to.code && from.decimals == to.decimals && from.type == to.type &&
                          from.width <= to.width && (!HoldsText(from) || copy.IsUtf8() == IsUtf8());
        (same ? verbatim : converted).push_back(i);
    }

    Variant value;
    for (int64_t record = 0; record < m_recordCount; ++record) {
        const StringView bytes = Record(record);
        // Dropping a record moves those after it to lower numbers.
        if (dropDeleted && bytes[0] == c_deleted)
            continue;
        copy.m_record.assign(copy.m_recordSize, ' ');
        // A record is deleted or not: another flag, as an end mark that a writer put in its place, is none.
        copy.m_record[0] = bytes[0] == c_deleted ? c_deleted : ' ';
        for (const int i : verbatim) {
            const DbfColumn& from = m_columns[*columns[i].source];
            // Takes the copy's own column, not the requested one, for its offset in the new record
            // and for any widening since the start.
            Place(bytes.substr(from.offset, from.width), copy.m_columns[i], copy.m_record);
        }
        // Written before the conversions, because Set changes a cell of a record that exists, and
        // a rewrite it causes carries over the records counted so far.
        copy.m_file.Write(copy.OffsetOf(copy.m_recordCount++), copy.m_record);
        // A deleted record that is kept has its converted cells left blank, so an unreadable value
        // in it cannot stop the copy.
        for (size_t n = 0; n < converted.size() && bytes[0] != c_deleted; ++n) {
            const CopiedColumn& target = columns[converted[n]];
            // `bytes` stays valid throughout this loop, since Set changes the copy and not this
            // table.
            Decode(bytes, *target.source, value);
            if (!target.column.AsField().Convert(value))
                throw Error(Format("The value \"{}\" does not fit the field {}.", value.ToText(), target.column.name));
            copy.Set(copy.m_recordCount - 1, converted[n], value);
        }
    }
}

void DbfFile::Finish() {
    // Has the same length as the header written at the start, since the columns are still the
    // same, so it replaces that one without touching the first record.
    m_file.Write(0, Header());
    m_file.Write(OffsetOf(m_recordCount), {&c_endOfFile, 1});
    m_file.Flush();
}

}  // namespace kessaline
