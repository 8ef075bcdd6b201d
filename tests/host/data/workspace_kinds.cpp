/*
 * Gives the behaviour suite its workspaces and the small tables to fill them with. A kind's
 * prepare yields the path to work at, and the flags it leaves out keep the defaults of
 * WorkspaceKind, so the list names just what departs from them. MakeFeatures derives a schema from
 * the first shape, inserts a row for each shape, commits and reopens the table, which ReadRows and
 * Column then read through a filter.
 */
#include "host/data/workspace_kinds.h"

#include <optional>

#include "support/postgres.h"

namespace kessaline {

std::vector<WorkspaceKind> WorkspaceKinds() {
    return {
        {.name = "Memory", .prepare = [] { return "in_memory"; }, .isShared = false},
        {.name = "Gpkg", .prepare = [] { return "city.gpkg"; }},
        {.name = "Folder",
         .prepare = [] { return "."; },
         .featureExtension = ".shp",
         .tableExtension = ".dbf",
         .holdsNulls = false,
         .holdsArcs = false,
         .holdsTimeOfDay = false,
         .holdsMilliseconds = false,
         .holdsBlobs = false,
         .holdsDefinitions = false,
         .keepsIds = false},
        {.name = "Csv",
         .prepare = [] { return "."; },
         .featureExtension = ".csv",
         .tableExtension = ".csv",
         .holdsShapes = false,
         .holdsArcs = false,
         .holdsBlobs = false,
         .holdsDefinitions = false,
         .keepsIds = false},
        {.name = "Gdb", .prepare = [] { return "city.gdb"; }, .holdsMilliseconds = false},
        {.name = "Postgres",
         .prepare =
             [] {
                 // The database lives until the next test's takes its place; the last goes with the server.
                 static auto* const database = new std::optional<TestDatabase>;
                 // The argument of emplace is evaluated before emplace destroys the old value, so
                 // without this reset the new database would be made while the previous one still
                 // existed.
                 database->reset();
                 database->emplace(TestDatabase::OwnDatabase("db.brv"));
                 return "db.brv";
             }},
    };
}

TableSchema FeatureSchema(const Geometry& like, const SpatialReference& reference) {
    return {{{"name", FieldType::Text, 20}, {"n", FieldType::Integer}},
            {like.Type(), like.HasZ(), like.HasM(), reference}};
}

TablePtr MakeFeatures(const String& path, const StringArray& wkts, const SpatialReference& reference) {
    // At least one shape is needed: the first decides the type and whether there are Z and M
    // values for the whole table.
    TableSchema schema = FeatureSchema(FromWkt(wkts.at(0)), reference);
    if (GPCatalogPath(path).Format() == DataFormat::Text)
        schema.geometry = {};
    TableWriter writer(path, schema);
    for (const String& wkt : wkts) {
        Row row = writer.NewRow();
        // RowCount has not yet counted this row, so the first gets "r1" and 1. The positions are
        // asked of the writer, not assumed to be 0 and 1.
        row[*writer.PositionOf(0)] = Format("r{}", writer.RowCount() + 1);
        row[*writer.PositionOf(1)] = writer.RowCount() + 1;
        row.shape = FromWkt(wkt);
        writer.Insert(std::move(row));
    }
    writer.Commit();
    return OpenTable(writer.Path());
}

StringArray Diagonal(int count) {
    StringArray wkts;
    for (int i = 1; i <= count; ++i)
        wkts.push_back(Format("POINT ({} {})", i, i));
    return wkts;
}

std::vector<Row> ReadRows(const Table& table, const QueryFilter& filter) {
    std::vector<Row> rows;
    const CursorPtr cursor = table.Search(filter);
    for (Row row; cursor->Next(row);)
        rows.push_back(row);
    return rows;
}

String Column(const Table& table, StringView field, const QueryFilter& filter) {
    StringArray texts;
    for (const Row& row : ReadRows(table, filter))
        texts.push_back(row[table.FieldIndex(field)].ToText());
    return Join(texts, " ");
}

}  // namespace kessaline
