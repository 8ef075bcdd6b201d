#pragma once

#include "server/output_location.h"

/// What the tools share that lay out a new table or feature class themselves.
namespace kessaline {

/// The name of the first template's id or shape field, without the table that may qualify it.
String SystemFieldName(std::span<const TableSource> templates, FieldType type, StringView withoutTemplate);

/// The visible attribute fields of the templates, one after another.
Fields TemplateFields(std::span<const TableSource> templates, const Environment& environment);

/// A reference that the user chose, with the tolerance and resolution that the environment asks for.
SpatialReference WithEnvironmentPrecision(const SpatialReference& reference, Environment environment);

/// A double with decimals and fewer than 8 digits gets room for any value.
void WidenNarrowDouble(Field& field);

/// Offers the location's configuration keywords, and enables the parameter for a geodatabase only.
void UpdateConfigKeyword(Validation& validation, int keyword, int location);

}  // namespace kessaline
