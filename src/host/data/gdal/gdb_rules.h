#pragma once

#include "host/data/gdal/ogr.h"
#include "host/data/rules/attribute_domain.h"

/// The rules of a `.gdb` where other programs look for them: domains are items of the catalogue, which GDAL reads and
/// writes; the domain of each field, the subtypes and editor tracking are part of the table's definition, which GDAL
/// keeps as it finds it.
namespace kessaline {

std::unique_ptr<OGRFieldDomain> OgrDomainOf(const AttributeDomain& domain);
/// None for a kind of domain that we do not know, such as a pattern.
std::optional<AttributeDomain> DomainOf(const OGRFieldDomain& domain);

/// Adds to `schema` the subtypes and editor tracking that a table's definition states.
void ReadTableRules(StringView definition, TableSchema& schema);
/// The definition with the field domains, subtypes and editor tracking of `schema` in place of those it states.
String WithTableRules(StringView definition, const TableSchema& schema);

}  // namespace kessaline
