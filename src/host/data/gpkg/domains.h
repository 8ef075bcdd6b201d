#pragma once

#include "host/data/gpkg/sqlite.h"
#include "host/data/rules/attribute_domain.h"

/// Attribute domains as the standard's schema extension keeps them, so that other programs read them: codes and ranges
/// in gpkg_data_column_constraints, and a field's domain in gpkg_data_columns. What those cannot say (the field type,
/// the policies, the owner) is noted in our catalogue.
namespace kessaline::gpkg {

std::vector<AttributeDomain> ReadDomains(Database& database);
/// The domains of the file that `ReadDomains` leaves out, as they are of a kind that the standard allows and that no
/// domain here is (a pattern that texts match), each with why.
std::vector<std::pair<String, String>> ReadUnkeptDomains(Database& database);
/// Adds the domain, or replaces the one of its name.
void WriteDomain(Database& database, const AttributeDomain& domain);
void DropDomain(Database& database, const String& name);

/// The domains that the standard's table gives the columns of `table`, by column.
std::map<String, String, LessNoCase> ReadColumnDomains(Database& database, const String& table);
/// Records which column names which domain; `domains` holds one for each column, empty for none.
void WriteColumnDomains(Database& database, const String& table, const std::vector<std::pair<String, String>>& domains);

/// What the standard's description of columns says of a column beside its domain: its title, and the kind of text
/// that it holds.
struct ColumnDescription {
    String column;
    String title;
    String mimeType;
};
/// Writes those of the columns of `table`, clearing them of the columns that have none.
void WriteColumnDescriptions(Database& database, const String& table, const std::vector<ColumnDescription>& columns);

}  // namespace kessaline::gpkg
