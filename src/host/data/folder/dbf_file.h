#pragma once

#include "host/data/files/paged_file.h"
#include "host/data/files/text_encoding.h"
#include "host/data/folder/dbf_column.h"

namespace kessaline {

/// A `.dbf` file: attribute values by record number, from 0.
///
/// No value is ever cut to fit. A column that is too narrow for one is widened, and a file whose encoding lacks one of
/// its characters is turned into UTF-8; either rewrites the file. A new file's column of reals also takes the decimals
/// that a value needs beyond those declared, as other programs' files hold values of more decimals than their columns
/// declare; a column of a file that was there keeps its own, to which its values are rounded.
class DbfFile {
public:
    /// A column of a copy, and the column of the original whose values it gets.
    struct CopiedColumn {
        DbfColumn column;
        std::optional<int> source;
    };

    /// For reading. `codePage` is what the `.cpg` file says, if there is one. Throws when the file is damaged or short.
    static DbfFile Open(const std::filesystem::path& path, StringView codePage);
    /// In UTF-8.
    static DbfFile Create(const std::filesystem::path& path, std::vector<DbfColumn> columns);
    /// Of a `.shp` whose `.dbf` is missing: records without columns, none deleted, and no file to write.
    static DbfFile Absent(int64_t recordCount);
    /// Of a `.shp` whose `.dbf` has no columns and no records, as other programs write shapes without attributes:
    /// blank records, one for each shape, which an edit writes out in full.
    static DbfFile Blank(int64_t recordCount);

    bool IsAbsent() const { return m_absent && !m_blank; }
    /// Whether the file has neither columns nor records.
    bool IsEmpty() const { return m_columns.empty() && m_recordCount == 0; }

    const std::vector<DbfColumn>& Columns() const { return m_columns; }
    const std::filesystem::path& Path() const { return m_path; }
    int64_t RecordCount() const { return m_recordCount; }
    bool IsUtf8() const { return m_encoding.IsUtf8(); }
    /// What the `.cpg` says where it names no encoding known here; empty otherwise.
    const String& UnknownCodePage() const { return m_unknownCodePage; }
    /// How the texts are read, for a message.
    String EncodingDescription() const { return m_encoding.Description(); }
    /// A file that names no encoding is read text by text, as UTF-8 where that is valid and else as Windows-1252.
    /// An edit keeps to what it holds: Windows-1252 where any of its texts is not UTF-8. Gives whether that is UTF-8.
    bool SettleEncoding();

    /// The bytes of a record, which stay valid until the next call that is not const.
    StringView Record(int64_t record) {
        return m_absent ? StringView(" ") : m_file.Read(OffsetOf(record), m_recordSize);
    }
    bool IsDeleted(int64_t record) { return !m_absent && m_file.Read(OffsetOf(record), 1)[0] == c_deleted; }
    int64_t CountUndeleted();
    void Decode(StringView record, int column, Variant& value) const;

    /// Takes a value for each column.
    void Append(std::span<const Variant> values);
    void Set(int64_t record, int column, const Variant& value);
    /// The record keeps its number until the file is copied without it.
    void MarkDeleted(int64_t record);

    /// A copy that can be written; it may take this file's own path. Where the type of a column changes, a value that
    /// cannot be converted throws.
    DbfFile CopyTo(const std::filesystem::path& path, std::span<const CopiedColumn> columns, bool dropDeleted = false);
    std::vector<CopiedColumn> SameColumns() const;

    /// Completes the header and writes everything out; nothing may be written afterwards.
    void Finish();

private:
    static constexpr char c_deleted = '*';

    void ReadHeader(StringView codePage);
    void NarrowIntegerTypes();
    void Start(const std::filesystem::path& path, std::vector<DbfColumn> columns);
    String Header() const;
    uint64_t OffsetOf(int64_t record) const { return m_headerSize + record * m_recordSize; }

    bool Encode(const Variant& value, int column, String& record);
    void Widen(int column, size_t width);
    void WidenDecimals(int column, int decimals);
    void CopyRecords(DbfFile& copy, std::span<const CopiedColumn> columns, bool dropDeleted);
    DbfFile Rewrite(const std::filesystem::path& path, std::span<const CopiedColumn> columns, bool dropDeleted,
                    bool toUtf8);

    /// The file of the texts of memo columns, beside this one; none where there is no such column or file.
    class Memos;
    String ReadMemo(StringView cell, const DbfColumn& column) const;

    PagedFile m_file;
    std::shared_ptr<const Memos> m_memos;
    std::filesystem::path m_path;
    std::vector<DbfColumn> m_columns;
    TextEncoding m_encoding;
    uint8_t m_languageId = 0;
    String m_unknownCodePage;
    bool m_guessesEncoding = false;
    int64_t m_recordCount = 0;
    /// Whether a column of reals takes more decimals where a value needs them.
    bool m_keepsDigits = false;
    /// Whether the records are blank ones of no file.
    bool m_absent = false;
    bool m_blank = false;
    size_t m_headerSize = 0, m_recordSize = 0;
    String m_record;
    mutable String m_text;
};

}  // namespace kessaline
