#include "host/data/gpkg/tile_tables.h"

#include <fstream>

#include "host/data/files/file.h"
#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/coordinate_systems.h"
#include "host/data/messages.h"
#include "host/data/where_clause.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline::gpkg {
namespace {

/// The tables that describe tiles, with the column that names the table of tiles.
constexpr std::pair<StringView, StringView> c_tileRecords[] = {
    {"gpkg_tile_matrix_set", "table_name"},
    {"gpkg_tile_matrix", "table_name"},
    {"gpkg_2d_gridded_coverage_ancillary", "tile_matrix_set_name"},
    {"gpkg_2d_gridded_tile_ancillary", "tpudt_name"},
};

/// The standard's tables that a raster may need, which the workspace may not have yet.
constexpr StringView c_rasterTables[] = {"gpkg_tile_matrix_set",
                                         "gpkg_tile_matrix",
                                         "gpkg_extensions",
                                         "gpkg_metadata",
                                         "gpkg_metadata_reference",
                                         "gpkg_2d_gridded_coverage_ancillary",
                                         "gpkg_2d_gridded_tile_ancillary"};

/// The id, and EPSG code, of WGS 84 in three dimensions.
constexpr int64_t c_wgs84In3d = 4979;

StringArray ColumnsOf(Database& database, StringView schema, StringView table) {
    StringArray columns;
    for (const Record& column : database.Records(Format("PRAGMA {}.table_info({})", schema, QuoteIdentifier(table))))
        columns.push_back(column[1].ToText());
    return columns;
}

/// Copies the rows of a table of the draft that `where` picks into the same table of the file, by the columns that
/// both have; the draft's numbering is left behind with `withoutId`.
void CopyRows(Database& target, StringView table, StringView where, Parameters parameters, bool withoutId = false,
              StringView from = "draft") {
    const StringArray own = ColumnsOf(target, "main", table);
    StringArray shared;
    for (const String& column : ColumnsOf(target, from, table)) {
        if (std::ranges::find(own, column) != own.end() && !(withoutId && column == "id"))
            shared.push_back(QuoteIdentifier(column));
    }
    const String columns = Join(shared, ", ");
    target.Execute(Format("INSERT INTO main.{0} ({1}) SELECT {1} FROM {3}.{0} WHERE {2}", QuoteIdentifier(table),
                          columns, where, from),
                   parameters);
}

bool DraftHas(Database& target, StringView table, StringView draft = "draft") {
    return !target
                .Value(Format("SELECT 1 FROM {}.sqlite_master WHERE type = 'table' AND name = ?", draft),
                       {String(table)})
                .IsNull();
}

/// Makes what the draft defines under `table` (itself, its indexes, its triggers) in the file; with `triggers` false,
/// all but its triggers, and with `tableToo` false, all but the table.
void CreateAsInDraft(Database& target, StringView table, bool tableToo, StringView from = "draft",
                     bool triggers = true) {
    for (const Record& entry :
         target.Records(Format("SELECT type, name, sql FROM {}.sqlite_master WHERE tbl_name = ? AND sql IS NOT NULL "
                               "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END",
                               from),
                        {String(table)})) {
        if ((entry[0].ToText() == "table" && !tableToo) || (entry[0].ToText() == "trigger" && !triggers))
            continue;
        if (!target.Value("SELECT 1 FROM main.sqlite_master WHERE name = ?", {entry[1]}).IsNull())
            continue;
        target.Execute(entry[2].ToText());
    }
}

/// Copies the raster table `name` of the draft attached as `draft` into the file.
void CopyIntoWorkspace(Database& target, const String& name, StringView draft = "draft") {
    DropTable(target, name);
    for (StringView table : c_rasterTables) {
        if (DraftHas(target, table, draft))
            CreateAsInDraft(target, table, !target.Has(table), draft);
    }
    // The draft numbers its systems as a file of its own would, so each is matched by its definition to one of the
    // file's, or gets an id of its own.
    std::map<int64_t, int64_t> systems;
    for (const Record& used : target.Records(Format("SELECT srs_id FROM {0}.gpkg_contents WHERE table_name = ?1 UNION "
                                                    "SELECT srs_id FROM {0}.gpkg_tile_matrix_set WHERE table_name = ?1",
                                                    draft),
                                             {name})) {
        const int64_t id = used[0].ToInteger().value_or(-1);
        systems[id] = AdoptCoordinateSystem(target, draft, id);
    }
    // The standard asks every file that holds a coverage for the row of WGS 84 in three dimensions, which the draft
    // has as a new file does.
    if (DraftHas(target, "gpkg_2d_gridded_coverage_ancillary", draft) &&
        target.Value("SELECT 1 FROM main.gpkg_spatial_ref_sys WHERE srs_id = ?", {c_wgs84In3d}).IsNull())
        AdoptCoordinateSystem(target, draft, c_wgs84In3d);
    // The tile matrices first, which the triggers of the tiles look up.
    CopyRows(target, "gpkg_contents", "table_name = ?", {name}, false, draft);
    for (const auto& [table, column] : c_tileRecords) {
        if (DraftHas(target, table, draft) && table != "gpkg_2d_gridded_tile_ancillary")
            CopyRows(target, table, Format("{} = ?", column), {name}, table.starts_with("gpkg_2d"), draft);
    }
    for (const auto& [from, to] : systems) {
        for (StringView table : {"gpkg_contents", "gpkg_tile_matrix_set"})
            if (from != to)
                target.Execute(Format("UPDATE main.{} SET srs_id = ? WHERE table_name = ? AND srs_id = ?", table),
                               {to, name, from});
    }
    CreateAsInDraft(target, name, true, draft);
    target.Execute(Format("INSERT INTO main.{0} SELECT * FROM {1}.{0}", QuoteIdentifier(name), draft));
    if (DraftHas(target, "gpkg_2d_gridded_tile_ancillary", draft))
        CopyRows(target, "gpkg_2d_gridded_tile_ancillary", "tpudt_name = ?", {name}, true, draft);
    if (DraftHas(target, "gpkg_extensions", draft))
        CopyRows(target, "gpkg_extensions",
                 Format("NOT EXISTS (SELECT 1 FROM main.gpkg_extensions AS own WHERE own.table_name IS "
                        "{0}.gpkg_extensions.table_name AND own.column_name IS {0}.gpkg_extensions.column_name AND "
                        "own.extension_name = {0}.gpkg_extensions.extension_name)",
                        draft),
                 {}, false, draft);
    if (!DraftHas(target, "gpkg_metadata_reference", draft))
        return;
    // The metadata get numbers of the file's.
    std::map<int64_t, int64_t> numbers;
    for (const Record& reference :
         target.Records(Format("SELECT reference_scope, column_name, row_id_value, timestamp, md_file_id, "
                               "md_parent_id FROM {}.gpkg_metadata_reference WHERE table_name = ?",
                               draft),
                        {name})) {
        const int64_t draftId = reference[4].ToInteger().value_or(0);
        if (!numbers.contains(draftId)) {
            CopyRows(target, "gpkg_metadata", "id = ?", {draftId}, true, draft);
            numbers[draftId] = target.Value("SELECT last_insert_rowid()").ToInteger().value_or(0);
        }
        Variant parent = reference[5];
        if (!parent.IsNull()) {
            const auto known = numbers.find(parent.ToInteger().value_or(0));
            parent = known != numbers.end() ? Variant(known->second) : Variant();
        }
        target.Execute(
            "INSERT INTO main.gpkg_metadata_reference (reference_scope, table_name, column_name, row_id_value, "
            "timestamp, md_file_id, md_parent_id) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {reference[0], name, reference[1], reference[2], reference[3], numbers[draftId], parent});
    }
}

}  // namespace

void ForgetTiles(Database& database, const String& name) {
    for (const auto& [table, column] : c_tileRecords) {
        if (database.Has(table))
            database.Execute(Format("DELETE FROM {} WHERE {} = ? COLLATE NOCASE", table, column), {name});
    }
}

void InstallRasterTable(GpkgWorkspace& workspace, const String& draft, const String& name, bool replace) {
    InstallRasterTables(workspace, draft, {name}, replace);
}

namespace {

/// The drafts that joined a commit group stay attached until its transaction has ended, as SQLite detaches none within
/// one; under names with this prefix.
constexpr StringView c_joinedDraft = "joined_draft_";

}  // namespace

void DetachJoinedDrafts(Database& database) {
    if (database.InTransaction())
        return;
    for (const Record& attached : database.Records("PRAGMA database_list")) {
        if (const String schema = attached[1].ToText(); schema.starts_with(c_joinedDraft))
            database.Execute(Format("DETACH {}", schema));
    }
}

void InstallRasterTables(GpkgWorkspace& workspace, const String& draft, const StringArray& names, bool replace) {
    Database& target = workspace.Connection();
    // A raster joins the run's other changes of the file, which take effect with it; an edit of the user's it waits
    // for.
    const bool joins = target.InTransaction() && workspace.JoinsCommits();
    if (target.InTransaction() && !joins)
        throw Error(
            Format("{} is being edited, so no raster can be added to it until the edit ends.", workspace.Path()),
            E_FAIL);
    target.StopReaders();
    DetachJoinedDrafts(target);
    const String schema =
        joins ? Format("{}{}", c_joinedDraft, target.Records("PRAGMA database_list").size()) : String("draft");
    target.Execute(Format("ATTACH ? AS {}", schema), {FileLocation(draft) + "?mode=ro"});
    try {
        workspace.ChangeTables(names, [&](Database& database) {
            for (const String& name : names) {
                // Under the file's lock, so that of two runs that make one raster at once only one gets it.
                if (!replace && database.Has(name))
                    throw Error(msg::OutputMadeMeanwhile(workspace.Path() + '/' + name), E_ALREADY_EXISTS);
                CopyIntoWorkspace(database, name, schema);
            }
        });
    } catch (...) {
        if (!joins)
            sqlite3_exec(target.Get(), "DETACH draft", nullptr, nullptr, nullptr);
        throw;
    }
    if (!joins)
        target.Execute("DETACH draft");
}

void MergeRasterTable(const String& into, const String& draft, const String& name) {
    Database target(FileLocation(into), into);
    // Into a draft, which needs no syncs (see `DraftOfRasterTable`).
    target.Execute("PRAGMA synchronous = OFF");
    target.Execute("ATTACH ? AS draft", {FileLocation(draft) + "?mode=ro"});
    target.Transact([&] { CopyIntoWorkspace(target, name); });
}

bool ScaleCoverage(const String& file, const String& name, double scale, double offset) {
    Database target(FileLocation(file), file);
    if (!target.Has("gpkg_2d_gridded_coverage_ancillary"))
        return false;
    constexpr StringView c_row = "tile_matrix_set_name = ?1 COLLATE NOCASE AND datatype = 'integer'";
    if (target.Value(Format("SELECT 1 FROM gpkg_2d_gridded_coverage_ancillary WHERE {}", c_row), {name}).IsNull())
        return false;
    // A cell of a tile is the coverage's value cell * scale + offset, which then stands for that value * `scale` +
    // `offset`; readers round values to the coverage's precision, and the tiles' statistics are of values.
    target.Transact([&] {
        target.Execute(
            Format("UPDATE gpkg_2d_gridded_coverage_ancillary SET scale = scale * ?2, offset = offset * ?2 + "
                   "?3, precision = precision * abs(?2) WHERE {}",
                   c_row),
            {name, scale, offset});
        target.Execute("UPDATE gpkg_2d_gridded_tile_ancillary SET min = CASE WHEN ?2 < 0 THEN max ELSE min END * ?2 + "
                       "?3, max = CASE WHEN ?2 < 0 THEN min ELSE max END * ?2 + ?3, mean = mean * ?2 + ?3, std_dev = "
                       "std_dev * abs(?2) WHERE tpudt_name = ?1 COLLATE NOCASE",
                       {name, scale, offset});
    });
    return true;
}

void NameSystemsByTheirRegisters(const String& file) {
    Database target(FileLocation(file), file);
    NameSystemsByTheirRegisters(target);
}

std::optional<CoverageCells> ScaledCoverageCells(const String& file, const String& name) {
    Database source(FileLocation(file) + "?mode=ro", file);
    if (!source.Has("gpkg_2d_gridded_coverage_ancillary"))
        return std::nullopt;
    const std::vector<Record> rows = source.Records(
        "SELECT scale, offset, data_null FROM gpkg_2d_gridded_coverage_ancillary WHERE tile_matrix_set_name = ? "
        "COLLATE NOCASE AND datatype = 'integer'",
        {name});
    if (rows.empty())
        return std::nullopt;
    const CoverageCells cells{.scale = rows[0][0].ToDouble().value_or(1),
                              .offset = rows[0][1].ToDouble().value_or(0),
                              .noData = rows[0][2].ToDouble()};
    if (cells.scale == 1 && (cells.offset == 0 || cells.offset == -32768))
        return std::nullopt;
    return cells;
}

void MoveRasterTable(const String& file, const String& name, double left, double top, double cellWidth,
                     double cellHeight) {
    if (!(cellWidth > 0) || !(cellHeight > 0))
        throw Error(Format("The tiles of {} lie north up and cannot be turned or flipped.", name), E_INVALIDARG);
    // Near whole numbers, of cells from the corner or of finest cells in a level's, are taken as whole, so that
    // rounding does not build up over moves there and back.
    const auto whole = [](double count) {
        const double nearest = std::round(count);
        return std::abs(count - nearest) < 1e-6 ? nearest : count;
    };
    Database target(FileLocation(file), file);
    target.Transact([&] {
        const Record corner = target
                                  .Records("SELECT min_x, max_y FROM gpkg_contents WHERE table_name = ? COLLATE "
                                           "NOCASE",
                                           {name})
                                  .at(0);
        const Record finest = target
                                  .Records("SELECT pixel_x_size, pixel_y_size FROM gpkg_tile_matrix WHERE "
                                           "table_name = ? COLLATE NOCASE ORDER BY zoom_level DESC LIMIT 1",
                                           {name})
                                  .at(0);
        const double fromLeft = corner[0].ToDouble().value_or(0), fromTop = corner[1].ToDouble().value_or(0);
        const double fromWidth = finest[0].ToDouble().value_or(1), fromHeight = finest[1].ToDouble().value_or(1);
        const auto x = [&](double value) { return left + whole((value - fromLeft) / fromWidth) * cellWidth; };
        const auto y = [&](double value) { return top - whole((fromTop - value) / fromHeight) * cellHeight; };
        for (StringView table : {StringView("gpkg_tile_matrix_set"), StringView("gpkg_contents")}) {
            for (const Record& bounds :
                 target.Records(Format("SELECT rowid, min_x, max_x, min_y, max_y FROM {} WHERE table_name = ? "
                                       "COLLATE NOCASE",
                                       table),
                                {name}))
                target.Execute(
                    Format("UPDATE {} SET min_x = ?, max_x = ?, min_y = ?, max_y = ? WHERE rowid = ?", table),
                    {x(bounds[1].ToDouble().value_or(0)), x(bounds[2].ToDouble().value_or(0)),
                     y(bounds[3].ToDouble().value_or(0)), y(bounds[4].ToDouble().value_or(0)), bounds[0]});
        }
        for (const Record& level : target.Records(
                 "SELECT rowid, pixel_x_size, pixel_y_size FROM gpkg_tile_matrix WHERE table_name = ? COLLATE NOCASE",
                 {name}))
            target.Execute("UPDATE gpkg_tile_matrix SET pixel_x_size = ?, pixel_y_size = ? WHERE rowid = ?",
                           {whole(level[1].ToDouble().value_or(0) / fromWidth) * cellWidth,
                            whole(level[2].ToDouble().value_or(0) / fromHeight) * cellHeight, level[0]});
    });
}

void DraftOfRasterTable(GpkgWorkspace& workspace, const String& draft, const String& name) {
    if (workspace.Connection().InTransaction())
        throw Error(
            Format("{} is being edited, so none of its rasters can be changed until the edit ends.", workspace.Path()),
            E_FAIL);
    // An empty file is an empty database.
    if (!std::ofstream(draft, std::ios::binary))
        throw FileError("write", draft);
    Database target(FileLocation(draft), draft);
    // A draft goes with a failure, and into its file by a commit of the file's own: it needs no syncs.
    target.Execute("PRAGMA synchronous = OFF");
    target.Execute("ATTACH ? AS source", {FileLocation(workspace.Path()) + "?mode=ro"});
    for (StringView pragma : {StringView("application_id"), StringView("user_version")})
        target.Execute(Format("PRAGMA main.{} = {}", pragma,
                              target.Value(Format("PRAGMA source.{}", pragma)).ToInteger().value_or(0)));
    // The rows that describe the raster, and the raster's own; in one transaction, so that they are read as they
    // stand at one moment.
    const std::pair<StringView, StringView> tables[] = {
        {"gpkg_spatial_ref_sys", "1"},
        {"gpkg_contents", "table_name = ?1 COLLATE NOCASE"},
        // Also those of the standard's own tables, such as that of the gridded coverages.
        {"gpkg_extensions",
         "table_name IS NULL OR table_name = ?1 COLLATE NOCASE OR table_name IN (SELECT name FROM source.sqlite_master "
         "WHERE type = 'table' AND name LIKE 'gpkg\\_%' ESCAPE '\\')"},
        {"gpkg_tile_matrix_set", "table_name = ?1 COLLATE NOCASE"},
        {"gpkg_tile_matrix", "table_name = ?1 COLLATE NOCASE"},
        {"gpkg_metadata",
         "id IN (SELECT md_file_id FROM source.gpkg_metadata_reference WHERE table_name = ?1 COLLATE NOCASE UNION "
         "SELECT md_parent_id FROM source.gpkg_metadata_reference WHERE table_name = ?1 COLLATE NOCASE)"},
        {"gpkg_metadata_reference", "table_name = ?1 COLLATE NOCASE"},
        {"gpkg_2d_gridded_coverage_ancillary", "tile_matrix_set_name = ?1 COLLATE NOCASE"},
        {"gpkg_2d_gridded_tile_ancillary", "tpudt_name = ?1 COLLATE NOCASE"},
        {name, "1"},
    };
    const auto has = [&target](StringView table) {
        return !target.Value("SELECT 1 FROM source.sqlite_master WHERE type = 'table' AND name = ?", {String(table)})
                    .IsNull();
    };
    target.Transact(
        [&] {
            for (const auto& [table, where] : tables) {
                if (!has(table))
                    continue;
                CreateAsInDraft(target, table, true, "source", false);
                if (where.find("?1") != StringView::npos)
                    CopyRows(target, table, where, {name}, false, "source");
                else
                    CopyRows(target, table, where, {}, false, "source");
            }
            // Once the rows are in, which the triggers of the tiles look up.
            for (const auto& [table, where] : tables) {
                if (has(table))
                    CreateAsInDraft(target, table, false, "source");
            }
        },
        "BEGIN");
    target.Execute("DETACH source");
}

}  // namespace kessaline::gpkg
