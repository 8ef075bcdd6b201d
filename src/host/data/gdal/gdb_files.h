#pragma once

#include <filesystem>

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

/// The indexes that a `.gdbindexes` file lists; none when the file is missing.
std::vector<TableIndex> ReadGdbIndexList(const std::filesystem::path& file);
void RemoveFromGdbIndexList(const std::filesystem::path& file, StringView name);

}  // namespace kessaline
