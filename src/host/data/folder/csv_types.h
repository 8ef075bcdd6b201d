#pragma once

#include "host/data/folder/csv_file.h"

/// The types of the fields of a `.csv` file, which a `.csvt` file beside it states or else its values show.
namespace kessaline {

/// The nearest field that the format holds; none for blobs and rasters.
std::optional<Field> AsCsvField(const Field& field);

String CsvtText(std::span<const Field> fields);
/// None when the text does not have a type for each name.
std::optional<Fields> ParseCsvt(StringView text, const StringArray& names);

/// Reads all rows, and gives each column the narrowest type that loses nothing: "007" and "+49" stay texts.
std::vector<FieldType> InferCsvTypes(CsvReader& reader);

/// Gives `value` the cell's value in the field's type; false when it has none.
bool ParseCsvCell(const Variant& cell, FieldType type, Variant& value);

}  // namespace kessaline
