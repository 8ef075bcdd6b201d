#include "host/data/gpkg/coordinate_systems.h"

#include "host/data/where_clause.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

constexpr int c_undefinedId = -1;

std::optional<SpatialReference> TryParse(const String& text) {
    try {
        return text.empty() || EqualsNoCase(text, "undefined") ? std::nullopt
                                                               : std::optional(SpatialReference::Parse(text));
    } catch (const Error&) {
        return std::nullopt;
    }
}

String Definition(const SpatialReference& reference) {
    return reference.Wkt(SpatialReference::WktDialect::Version1);
}

/// Above every authority's codes.
int IdFromDefinition(StringView definition) {
    uint32_t hash = 0;
    for (unsigned char c : definition)
        hash = hash * 31 + c;
    return static_cast<int>(1'000'000 + hash % 1'000'000'000);
}

std::vector<Record> MatchingIds(Database& database, const SpatialReference& reference) {
    if (const auto code = reference.EpsgCode()) {
        return database.Records(
            "SELECT srs_id FROM gpkg_spatial_ref_sys WHERE organization LIKE 'EPSG' AND organization_coordsys_id = ?",
            {*code});
    }
    return database.Records("SELECT srs_id FROM gpkg_spatial_ref_sys WHERE definition = ?", {Definition(reference)});
}

bool IsTaken(Database& database, int srsId) {
    return !database.Value("SELECT 1 FROM gpkg_spatial_ref_sys WHERE srs_id = ?", {srsId}).IsNull();
}

bool HasSecondDefinition(Database& database, StringView schema = "main") {
    return !database
                .Value(Format("SELECT 1 FROM {}.pragma_table_info('gpkg_spatial_ref_sys') WHERE name = "
                              "'definition_12_063'",
                              schema))
                .IsNull();
}

}  // namespace

SpatialReference ReadCoordinateSystem(Database& database, int srsId, StringView schema) {
    const std::vector<Record> found = database.Records(
        Format("SELECT srs_name, organization, organization_coordsys_id, {}, definition FROM {}.gpkg_spatial_ref_sys "
               "WHERE srs_id = ?",
               HasSecondDefinition(database, schema) ? "definition_12_063" : "NULL", schema),
        {srsId});
    if (found.empty() || StartsWithNoCase(found[0][0].ToText(), "Undefined"))
        return {};
    const Record& system = found[0];
    const String code = EqualsNoCase(system[1].ToText(), "EPSG") ? "EPSG:" + system[2].ToText() : "";
    for (const String& text : {code, system[3].ToText(), system[4].ToText()}) {
        if (const auto reference = TryParse(text))
            return *reference;
    }
    return {};
}

int ChooseSrsId(Database* database, const SpatialReference& reference) {
    if (reference.IsUnknown())
        return c_undefinedId;
    if (database && !database->Has("gpkg_spatial_ref_sys"))
        database = nullptr;
    if (const std::vector<Record> known = database ? MatchingIds(*database, reference) : std::vector<Record>{};
        !known.empty())
        return static_cast<int>(known[0][0].ToInteger().value_or(c_undefinedId));
    if (const auto code = reference.EpsgCode(); code && !(database && IsTaken(*database, *code)))
        return *code;
    int id = IdFromDefinition(Definition(reference));
    while (database && IsTaken(*database, id))
        ++id;
    return id;
}

int64_t AdoptCoordinateSystem(Database& database, StringView schema, int64_t srsId) {
    // The rows of the standard's undefined systems, -1 and 0, are in every file.
    if (srsId <= 0)
        return srsId;
    constexpr StringView c_row = "organization, organization_coordsys_id, definition";
    const auto row = [&](StringView from, Variant id) {
        return database.Records(Format("SELECT {} FROM {}.gpkg_spatial_ref_sys WHERE srs_id = ?", c_row, from), {id});
    };
    const std::vector<Record> own = row(schema, srsId);
    if (own.empty())
        return srsId;
    if (row("main", srsId) == own)
        return srsId;
    if (const Variant same = database.Value(
            "SELECT min(srs_id) FROM main.gpkg_spatial_ref_sys WHERE definition = ? AND srs_id > 0", {own[0][2]});
        !same.IsNull())
        return same.ToInteger().value_or(srsId);
    const SpatialReference reference = ReadCoordinateSystem(database, static_cast<int>(srsId), schema);
    const int64_t id = ChooseSrsId(&database, reference);
    if (id <= 0 || IsTaken(database, static_cast<int>(id)))
        return id;
    // The row as the attached file has it, under its new id, so that other readers see the same text.
    StringArray columns, values;
    for (const Record& column : database.Records(
             Format("SELECT name FROM {}.pragma_table_info('gpkg_spatial_ref_sys') WHERE name IN (SELECT name FROM "
                    "main.pragma_table_info('gpkg_spatial_ref_sys'))",
                    schema))) {
        columns.push_back(QuoteIdentifier(column[0].ToText()));
        values.push_back(column[0].ToText() == "srs_id" ? String("?1") : columns.back());
    }
    database.Execute(Format("INSERT INTO main.gpkg_spatial_ref_sys ({}) SELECT {} FROM {}.gpkg_spatial_ref_sys WHERE "
                            "srs_id = ?2",
                            Join(columns, ", "), Join(values, ", "), schema),
                     {id, srsId});
    return id;
}

void AddCoordinateSystem(Database& database, int srsId, const SpatialReference& reference) {
    if (reference.IsUnknown() || std::ranges::count(MatchingIds(database, reference), Record{srsId}) > 0)
        return;
    const bool twice = HasSecondDefinition(database);
    const auto code = reference.EpsgCode();
    database.Execute(
        Format(
            "INSERT INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization, organization_coordsys_id, definition{}) "
            "VALUES (?, ?, ?, ?, ?{})",
            twice ? ", definition_12_063" : "", twice ? ", 'undefined'" : ""),
        {reference.Name(), srsId, code ? "EPSG" : "NONE", code.value_or(srsId), Definition(reference)});
}

}  // namespace kessaline::gpkg
