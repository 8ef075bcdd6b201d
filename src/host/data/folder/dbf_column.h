#pragma once

#include "host/data/schema.h"

namespace kessaline {

/// One column of a `.dbf` file, in which every value is a text of fixed width.
struct DbfColumn {
    static constexpr size_t c_maxWidth = 254;

    String name;
    char code = 'C';
    size_t width = 0;
    int decimals = 0;
    /// Within a record.
    size_t offset = 0;
    FieldType type = FieldType::Text;

    /// As a file declares it. A column of whole numbers gets the narrowest type that holds all it could.
    static DbfColumn Declared(String name, char code, size_t width, int decimals);
    /// The nearest column for a field; none for blobs and rasters.
    static std::optional<DbfColumn> For(const Field& field);

    Field AsField() const;
    bool IsRightAligned() const { return code == 'N' || code == 'F'; }

    /// Reads a cell of any column but a text column; none when it holds nothing that fits.
    std::optional<Variant> Parse(StringView cell) const;
    /// The decimals that a real needs to be printed exactly in a column that rounds to a few, up to as many as a
    /// column of reals customarily has; 0 for any other value or column.
    int DecimalsFor(const Variant& value) const;
    /// The characters for a number or a date. There are more than `width` when the value needs them.
    StringView Print(const Variant& value, std::span<char, 64> buffer) const;
};

/// A cell without the blanks and zero bytes that fill it up.
StringView TrimDbfPadding(StringView cell);

}  // namespace kessaline
