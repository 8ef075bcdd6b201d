#include "host/data/gpkg/coordinate_systems.h"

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

bool HasSecondDefinition(Database& database) {
    return !database.Value("SELECT 1 FROM pragma_table_info('gpkg_spatial_ref_sys') WHERE name = 'definition_12_063'")
                .IsNull();
}

}  // namespace

SpatialReference ReadCoordinateSystem(Database& database, int srsId) {
    const std::vector<Record> found = database.Records(
        Format("SELECT srs_name, organization, organization_coordsys_id, {}, definition FROM gpkg_spatial_ref_sys "
               "WHERE srs_id = ?",
               HasSecondDefinition(database) ? "definition_12_063" : "NULL"),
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
