#pragma once

#include <filesystem>

#include "host/data/files/file.h"
#include "host/data/row.h"
#include "host/data/schema.h"

/// What we must do in the files of a `.gdb` table ourselves, because GDAL does not.
namespace kessaline {

/// Throws when the `.gdbtable` is shorter than it says. Returns the highest id that a row of it has had.
ObjectId CheckGdbTableFiles(const std::filesystem::path& table);
/// The highest id that a row of the table has had, as its `.gdbtablx` says; none where that cannot be read.
std::optional<ObjectId> ReadGdbHighestId(const std::filesystem::path& table);

/// GDAL gives a row a new global id whenever it writes it. So while GDAL has a private copy of a `.gdbtable`, such a
/// field is declared a plain GUID, which is stored alike. Both do nothing when the field is of neither type.
void DisguiseGlobalId(const std::filesystem::path& table, StringView field);
void RevealGlobalId(const std::filesystem::path& table, StringView field);

/// The dates of a `.gdbtable` as the file holds them, days since 1899-12-30 in a double, where the format library
/// reads them to the second rounded towards 1970, and so 1969-12-31 23:59:59 as 1970-01-01 00:00:00.
class GdbStoredDates {
public:
    /// None where the table's description of its fields is not one that this reads.
    static std::optional<GdbStoredDates> Of(const std::filesystem::path& table);

    /// The date in the field `name` of the row `oid`, to the millisecond; none where there is no such row or date
    /// field, where it holds null, or where the row cannot be read.
    std::optional<DateTime> Read(ObjectId oid, StringView name) const;

private:
    struct Column {
        String name;
        uint8_t type = 0;
        bool nullable = false;
    };

    std::vector<Column> m_columns;
    File m_rows, m_offsets;
};

/// The indexes that a `.gdbindexes` file lists; none when the file is missing.
std::vector<TableIndex> ReadGdbIndexList(const std::filesystem::path& file);
void RemoveFromGdbIndexList(const std::filesystem::path& file, StringView name);

}  // namespace kessaline
