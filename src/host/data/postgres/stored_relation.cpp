/*
 * Turns PostgreSQL's catalogue into descriptions of tables and views, and writes back what the
 * catalogue has no place for. `StoredRelation::Read` takes columns and types from the server, then
 * lays over them the notes that `WriteNotes` keeps as the comment on the id column, and reads the
 * indexes last, so that they name fields as the notes do. An index's own name makes the same round
 * trip through a comment on the index, from `CreateIndex` to `ReadIndexes`. Ids for new rows begin
 * with `NextId`, and `ContinueIdsAfter` later moves the sequence past those used, in the same
 * session.
 */
#include "host/data/postgres/stored_relation.h"

#include "host/data/postgres/relation_rows.h"
#include "host/data/where_clause.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// Index names are shared by a whole schema, so an index may be stored under another name; its comment has ours.
constexpr StringView c_indexNameMark = "kessaline index: ";

// The first placeholder takes the comment that marks a waiting draft, the second a further
// condition or nothing. IS DISTINCT FROM matters there: most relations have no comment, and a
// plain <> would give null for them and drop them. Dependencies of type 'e' are members of
// extensions.
constexpr const char* c_listSql = R"(
    SELECT n.nspname, c.relname,
           EXISTS (SELECT FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid
                   WHERE a.attrelid = c.oid AND NOT a.attisdropped AND t.typname IN ('geometry', 'geography')),
           pg_table_is_visible(c.oid),
           CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW' WHEN 'f' THEN 'FOREIGN TABLE'
                ELSE 'TABLE' END,
           EXISTS (SELECT FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid
                   WHERE a.attrelid = c.oid AND NOT a.attisdropped AND t.typname = 'raster')
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
    WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND n.nspname !~ '^pg_' AND n.nspname <> 'information_schema'
      AND has_schema_privilege(n.oid, 'USAGE') AND has_table_privilege(c.oid, 'SELECT')
      AND NOT EXISTS (SELECT FROM pg_depend WHERE classid = 'pg_class'::regclass AND objid = c.oid AND deptype = 'e')
      AND obj_description(c.oid, 'pg_class') IS DISTINCT FROM '{}'
      {}
    ORDER BY 1, 2)";

/// Of those listed, the ones that $1, a name in ASCII, may stand for: those that it names in ASCII letters of either
/// case, and those whose names hold other characters, whose case is left to `EqualsNoCase`.
constexpr StringView c_namedByAscii = R"(AND (lower(c.relname::text COLLATE "C") = lower($1::text COLLATE "C")
           OR lower((n.nspname || '.' || c.relname) COLLATE "C") = lower($1::text COLLATE "C")
           OR (n.nspname || c.relname) !~ '^[ -~]*$'))";

// Reads the columns of `c_listSql` by their place, so the two must change together; the raster
// flag is the last column there, after the kind.
std::vector<ListedRelation> ListedRelations(const SqlResult& rows) {
    std::vector<ListedRelation> relations;
    for (int row = 0; row < rows.RowCount(); ++row)
        relations.push_back({.name = {rows.Text(row, 0), rows.Text(row, 1)},
                             .hasShapes = rows.Boolean(row, 2),
                             .hasRaster = rows.Boolean(row, 5),
                             .inSearchPath = rows.Boolean(row, 3),
                             .kind = rows.Text(row, 4)});
    return relations;
}

/// A default reads no column, so its text is had without the relation: given the relation, the server would open it
/// and wait for any lock that another session holds on it.
constexpr const char* c_columnsSql = R"(
    SELECT a.attname,
           CASE WHEN t.typtype = 'd' THEN format_type(t.typbasetype, t.typtypmod)
                ELSE format_type(a.atttypid, a.atttypmod) END,
           NOT a.attnotnull, a.attgenerated <> '' OR a.attidentity <> '',
           CASE WHEN a.attgenerated = '' THEN pg_get_expr(d.adbin, 0) END,
           col_description(a.attrelid, a.attnum),
           (SELECT max(1 + i.indisprimary::int) FROM pg_index i
            WHERE i.indrelid = a.attrelid AND i.indisunique AND i.indisvalid AND i.indnkeyatts = 1
              AND i.indkey[0] = a.attnum AND i.indpred IS NULL AND a.attnotnull
              AND a.atttypid IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype))
    FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid
         LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
    WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped
    ORDER BY a.attnum)";

// Gives a row for each key column of an index. The slice of indkey, which counts from 0, leaves
// out INCLUDE columns, and bit 1 of the first column's indoption is set when it is descending.
// Indexes on expressions, partial ones and the primary key are left out. The order by index and
// then by place is what `ReadIndexes` relies on to gather the rows.
constexpr const char* c_indexesSql = R"(
    SELECT c.relname, obj_description(c.oid, 'pg_class'), i.indisunique, i.indoption[0] & 1 = 0, a.attname
    FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid
         CROSS JOIN unnest(i.indkey[0:i.indnkeyatts - 1]) WITH ORDINALITY AS k(attnum, place)
         JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum
    WHERE i.indrelid = $1::regclass AND i.indexprs IS NULL AND i.indpred IS NULL AND NOT i.indisprimary
    ORDER BY c.oid, k.place)";

// The catalogue has the last word: a note refines a field only while the column's type still
// agrees with it, since other programs may have altered the table after the notes were written.
void ApplyNotes(StoredRelation& table, const TableNotes& notes) {
    table.registered = notes.registered;
    // `WriteNotes` stores the srid, as text, beside the reference, so the reference is asked for
    // by the srid that the column has now.
    if (const std::optional<SpatialReference> reference = notes.ReferenceFor(std::to_string(table.shapes.srid)))
        table.schema.geometry.spatialReference = *reference;
    for (int i = 0; i < table.schema.fields.Count(); ++i) {
        Field& field = table.schema.fields[i];
        // Looked up by the name from the catalogue, so this must come before the field takes its
        // noted name.
        const Field* noted = notes.Of(field.name);
        if (!noted)
            continue;
        field.name = noted->name;
        field.alias = noted->alias;
        if (noted->type == FieldType::GlobalId && table.types[i] == "uuid") {
            field.type = FieldType::GlobalId;
            field.editable = false;
            field.required = true;
        } else if (field.IsAttribute() && noted->IsAttribute() && table.types[i].starts_with(ColumnTypeOf(*noted))) {
            // Reached only if the column's type still begins with the noted one. A column since
            // changed from integer to text keeps the type the catalogue gives it, and takes just
            // the noted name and alias.
            field.type = noted->type;
            field.precision = noted->precision;
            field.scale = noted->scale;
            field.required = noted->required;
            field.domain = noted->domain;
            field.managed = noted->managed;
            field.rasterSystem = noted->rasterSystem;
        }
    }
    // Subtypes and tracking refer to fields by their noted names, so they are checked after the
    // loop has renamed the fields. Subtypes whose field is gone are dropped.
    if (notes.subtypes.HasField() && table.schema.fields.Contains(notes.subtypes.field))
        table.schema.subtypes = notes.subtypes;
    table.schema.tracking = KeptTracking(notes.tracking, table.schema.fields);
    if (table.schema.HasShapes()) {
        table.schema.featureType = notes.featureType;
        table.schema.annotation = notes.annotation;
    }
}

// Needs the table's fields as `ApplyNotes` leaves them, because the indexes record field names and
// judge by field types.
void ReadIndexes(Connection& connection, StoredRelation& table) {
    const SqlResult rows = connection.Run(c_indexesSql, {table.name.Sql()});
    for (int row = 0; row < rows.RowCount(); ++row) {
        // A change of name starts a new index; an index on two columns comes as two adjacent rows,
        // and the second only adds its field. Indexes of one table share its schema, so no two
        // have the same name.
        if (table.indexes.empty() || table.indexes.back().storedName != rows.Cell(row, 0)) {
            const StringView comment = rows.Cell(row, 1);
            const StringView name =
                comment.starts_with(c_indexNameMark) ? comment.substr(c_indexNameMark.size()) : rows.Cell(row, 0);
            table.indexes.push_back(
                {{.name = String(name), .unique = rows.Boolean(row, 2), .ascending = rows.Boolean(row, 3)},
                 rows.Text(row, 0)});
        }
        // `columns` holds quoted names, so the catalogue's bare name is quoted to match. Columns
        // and fields run parallel, and the place in one gives the other.
        const auto column = std::ranges::find(table.columns, QuoteIdentifier(rows.Cell(row, 4)));
        const Field& field = table.schema.fields.at(column - table.columns.begin());
        table.indexes.back().fields.push_back(field.name);
        table.indexes.back().spatial |= field.type == FieldType::Geometry;
    }
}

// Finds a name that no relation in the schema bears; tables, views and indexes all share these
// names. With "roads_idx" taken it tries "roads_idx_1", then "roads_idx_2". The stem is cut to 56
// bytes, which leaves 7 of the server's 63 for the underscore and up to six digits; otherwise the
// server could cut off the number and the names would collide.
String FreeName(Connection& connection, const String& schema, StringView wanted) {
    constexpr size_t c_roomForNumber = 56;
    const String stem(LeftBytes(StoredName(wanted), c_roomForNumber));
    String name = stem;
    for (int n = 1; !connection.Run("SELECT to_regclass($1)", {RelationName{schema, name}.Sql()}).IsNull(0, 0); ++n)
        name = Format("{}_{}", stem, n);
    return name;
}

/// The arguments of pg_get_serial_sequence.
SqlParameters IdColumnOf(const Relation& table) {
    // The function parses its first argument as SQL does, but takes the second as a bare column
    // name. So the outer quotes go and doubled ones become single: "a""b" becomes a"b.
    const String& quoted = table.columns[table.IdField()];
    return {table.source, ReplaceAll(quoted.substr(1, quoted.size() - 2), "\"\"", "\"")};
}

}  // namespace

// Throws if no relation has the name. Notes that cannot be read do not stop it: the description
// then rests on the catalogue alone.
StoredRelation StoredRelation::Read(Connection& connection, const RelationName& name) {
    // to_regclass gives null for an unknown name, and so no row here, while the ::regclass cast in
    // `c_columnsSql` would raise a server error and abort the transaction. This query therefore
    // comes first.
    const SqlResult about =
        connection.Run("SELECT relkind, relispartition, has_table_privilege(oid, 'INSERT, UPDATE, DELETE'), "
                       "pg_has_role(relowner, 'USAGE') "
                       "FROM pg_class WHERE oid = to_regclass($1)",
                       {name.Sql()});
    if (about.RowCount() == 0)
        throw Error(msg::DatasetNotFound(name.Text()));
    const SqlResult rows = connection.Run(c_columnsSql, {name.Sql()});
    std::vector<DeclaredColumn> columns;
    std::optional<int> key;
    for (int row = 0; row < rows.RowCount(); ++row) {
        columns.push_back(
            {rows.Text(row, 0), rows.Text(row, 1), rows.Boolean(row, 2), rows.Boolean(row, 3), rows.Text(row, 4)});
        // A primary key ranks 2 and another unique index 1, and only a higher rank replaces the
        // choice. With a unique column at row 0, the primary key at row 3 and another unique
        // column at row 5, the key is row 3; among equals the first stays.
        if (rows.Integer(row, 6) > (key ? rows.Integer(*key, 6) : 0))
            key = row;
    }

    StoredRelation table{Relation::Of(connection, name.Sql(), columns), name};
    // An empty column that admits every shape must still be given a type.
    if (table.ShapeField() && !table.schema.HasShapes())
        table.schema.geometry.type = GeometryType::Point;
    // Foreign tables and materialized views do not count as tables here, so they never get
    // `hasKey`.
    const bool isTable = about.Cell(0, 0) == "r" || about.Cell(0, 0) == "p";
    table.isTable = isTable;
    table.relationKind = about.Text(0, 0);
    table.isPartition = about.Boolean(0, 1);
    table.hasKey = key && isTable;
    table.mayWrite = about.Boolean(0, 2);
    table.owned = about.Boolean(0, 3);
    SpatialGrid notedGrid{};
    if (key) {
        TableNotes notes;
        try {
            // If this throws, `notes` stays as constructed, and the steps below run with empty
            // notes.
            notes = TableNotes::Parse(rows.Cell(*key, 5));
        } catch (const Error& error) {
            table.unreadable =
                Format("The definition of the table {} that the comment on its column {} keeps (its fields' aliases, "
                       "subtypes, editor tracking and the like) cannot be read: {}.",
                       name.Text(), rows.Text(*key, 0), error.what());
        }
        notedGrid = notes.spatialGrid;
        // The server lets only the owner comment on a column. A comment that parses to no fields
        // is taken for somebody else's and must not be overwritten.
        table.canKeepNotes =
            about.Boolean(0, 3) && table.unreadable.empty() && (rows.IsNull(*key, 5) || !notes.fields.empty());
        table.UseAsId(*key);
        ApplyNotes(table, notes);
    } else if (isTable || about.Cell(0, 0) == "m") {
        // ctid is a row's place within one physical table, so the rows of different partitions can
        // share it; tableoid tells them apart.
        table.NumberRows("tableoid, ctid");
    } else {
        // A view has no order of its own, and ids must mean the same rows each time that it is read.
        table.NumberRows(Format("({}.*)::text", QuoteIdentifier(name.name)));
    }
    ReadIndexes(connection, table);
    // The server does not know grid sizes. The notes keep one grid for the table, and each spatial
    // index gets it.
    for (Index& index : table.indexes)
        index.grid = index.spatial ? notedGrid : SpatialGrid{};
    return table;
}

// The first spatial index speaks for all, as `Read` gives them the same grid.
SpatialGrid StoredRelation::KeptGrid() const {
    const auto spatial = std::ranges::find_if(indexes, &TableIndex::spatial);
    return spatial == indexes.end() ? SpatialGrid{} : spatial->grid;
}

std::vector<ListedRelation> ListRelations(Connection& connection) {
    static const String c_all = Format(c_listSql, c_awaitingDraft, "");
    return ListedRelations(connection.Run(c_all));
}

std::optional<ListedRelation> FindRelation(Connection& connection, StringView name) {
    // The server lists only the few that the name may stand for, unless the name holds letters beyond ASCII, whose
    // case only `EqualsNoCase` knows.
    static const String c_named = Format(c_listSql, c_awaitingDraft, c_namedByAscii);
    // The server's lower() under the "C" collation folds only A to Z, which is enough just for a
    // name wholly in ASCII; any other name is compared here against the full list.
    const bool ascii = std::ranges::all_of(name, [](unsigned char c) { return c < 0x80; });
    const std::vector<ListedRelation> listed =
        ascii ? ListedRelations(connection.Run(c_named, {String(name)})) : ListRelations(connection);
    // The spelling itself first, then the name as SQL reads it unquoted, with A to Z in lower case, then any case.
    String folded(name);
    std::ranges::transform(folded, folded.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    // An exact spelling returns at once, but these weaker matches must wait for the end of the
    // list, as a better one may still come. For "Roads", with "ROADS" listed before "roads",
    // `found` is "ROADS" but `foldedFound`, "roads", wins. Within a rank the first by schema and
    // name is kept.
    std::optional<ListedRelation> found, foldedFound;
    for (const ListedRelation& relation : listed) {
        // The bare name counts only where SQL would find the relation by it, so a table hidden by
        // another of the same name earlier in the search path must be named with its schema.
        for (const String& spelling : {relation.name.Text(), relation.inSearchPath ? relation.name.name : ""}) {
            if (spelling == name)
                return relation;
            if (!foldedFound && spelling == folded)
                foldedFound = relation;
            if (!found && EqualsNoCase(spelling, name))
                found = relation;
        }
    }
    return foldedFound ? foldedFound : found;
}

std::vector<RasterOverview> ListRasterOverviews(Connection& connection) {
    // Without this test, a database that lacks the view would answer the query below with an
    // error, which would also abort the transaction.
    if (connection.Run("SELECT to_regclass('raster_overviews')").IsNull(0, 0))
        return {};
    const SqlResult rows =
        connection.Run("SELECT o_table_schema, o_table_name, o_raster_column, r_table_schema, r_table_name, "
                       "r_raster_column, overview_factor FROM raster_overviews ORDER BY r_table_schema, r_table_name, "
                       "overview_factor");
    std::vector<RasterOverview> overviews;
    for (int row = 0; row < rows.RowCount(); ++row)
        overviews.push_back({.table = {rows.Text(row, 0), rows.Text(row, 1)},
                             .raster = {rows.Text(row, 3), rows.Text(row, 4)},
                             .column = rows.Text(row, 2),
                             .rasterColumn = rows.Text(row, 5),
                             .factor = static_cast<int>(rows.Integer(row, 6))});
    return overviews;
}

std::vector<RasterOverview> RasterOverviewsOf(Connection& connection, const RelationName& raster) {
    std::vector<RasterOverview> overviews = ListRasterOverviews(connection);
    // Compares names exactly, case included, as both sides hold them as stored.
    std::erase_if(overviews, [&](const RasterOverview& overview) {
        return overview.raster.schema != raster.schema || overview.raster.name != raster.name;
    });
    return overviews;
}

RelationName OverviewTableName(const RelationName& raster, int factor) {
    // The database cuts longer names short, and so would give two levels one table.
    constexpr size_t c_longestName = 63;
    RelationName name{raster.schema, Format("o_{}_{}", factor, raster.name)};
    // Counted in bytes, as the server counts. A factor of 2 puts 4 bytes before the name and
    // leaves it 59; a factor of 16 puts 5 and leaves 58.
    if (name.name.size() > c_longestName)
        throw Error(Format("The pyramids of {} cannot be kept under its name, which is too long for the names of their "
                           "levels. Give it a name of at most {} bytes.",
                           raster.Text(), c_longestName - Format("o_{}_", factor).size()),
                    E_INVALIDARG);
    return name;
}

// Replaces the whole comment, so a caller must pass on `registered` and the grid even when they
// stay the same: leaving out the grid writes an empty one. Callers check `canKeepNotes` first.
void WriteNotes(Connection& connection, const Relation& table, bool registered, const SpatialGrid& spatialGrid) {
    TableNotes notes{.fields = table.schema.fields,
                     .registered = registered,
                     .subtypes = table.schema.subtypes,
                     .tracking = table.schema.tracking,
                     .featureType = table.schema.featureType,
                     .annotation = table.schema.annotation,
                     .spatialGrid = spatialGrid};
    if (table.schema.HasShapes()) {
        notes.reference = table.schema.geometry.spatialReference;
        notes.storedSystem = std::to_string(table.shapes.srid);
    }
    // COMMENT takes no parameters, so the text goes in as a quoted literal. `source` must be the
    // plain name of the table that owns the column, which is why the versioned editor sets it
    // before calling.
    connection.Run(Format("COMMENT ON COLUMN {}.{} IS {}", table.source, table.columns[table.IdField()],
                          QuoteLiteral(notes.Text())));
}

// `table` is what gets indexed, and `name` gives the schema in which a free name is sought and the
// base of a default one, such as "roads_idx". A spatial index ignores `fields` and takes the shape
// column. Any field listed must exist, as the lookup is not checked.
void CreateIndex(Connection& connection, const Relation& table, const RelationName& name, const TableIndex& index) {
    StringArray columns;
    for (const String& field : index.spatial ? StringArray{} : index.fields)
        columns.push_back(table.columns[*table.schema.fields.Find(field)] + (index.ascending ? "" : " DESC"));
    if (index.spatial)
        columns.push_back(table.columns[*table.ShapeField()]);
    const RelationName stored{name.schema,
                              FreeName(connection, name.schema, index.name.empty() ? name.name + "_idx" : index.name)};
    connection.Run(Format("CREATE {}INDEX {} ON {} USING {} ({})", index.unique ? "UNIQUE " : "",
                          QuoteIdentifier(stored.name), table.source, index.spatial ? "gist" : "btree",
                          Join(columns, ", ")));
    // If "roads_idx" was taken, the index is stored as "roads_idx_1" with the comment "kessaline
    // index: roads_idx", from which `ReadIndexes` restores the wanted name.
    if (!index.name.empty() && stored.name != index.name)
        connection.Run(
            Format("COMMENT ON INDEX {} IS {}", stored.Sql(), QuoteLiteral(String(c_indexNameMark) + index.name)));
}

String SpatialReferenceChange(Connection& connection, StoredRelation& table, const SpatialReference& reference,
                              StringView path) {
    const int srid = SridOf(connection, reference);
    // A number of 0 is accepted for an unknown system, or where the notes can hold the reference
    // instead; in the latter case the user is told.
    if (srid == 0 && !reference.IsUnknown() && !table.canKeepNotes)
        throw Error(Format("The database has no number for the coordinate system {} of {}.", reference.Name(), path));
    if (srid == 0 && !reference.IsUnknown())
        SayKeptWithoutSrid(reference, path);
    // Set before the type is built below, because `ShapeColumnType` is given `table.shapes`.
    table.shapes.srid = srid;
    const int field = *table.ShapeField();
    // A type with a modifier, like geometry(Point,4326), fixes the srid and must be rewritten with
    // the new one, while a plain geometry column keeps its type. ST_SetSRID only relabels the
    // shapes; their coordinates stay as they are.
    const bool isConstrained = table.types[field].ends_with(')');
    return Format("ALTER COLUMN {0} TYPE {1} USING ST_SetSRID({0}, {2})", table.columns[field],
                  isConstrained ? ShapeColumnType(table.schema.geometry, table.shapes) : table.types[field], srid);
}

// Where the role cannot set the sequence, currval fails unless `NextId` ran earlier in this
// session. If that took 5 and `lastId` is 8, three more are taken: 6, 7 and 8. If nothing lies
// between, the series is empty and none is taken. Without a sequence `ids` is null, each call on
// it gives null, and nothing changes.
void ContinueIdsAfter(Connection& connection, const Relation& table, ObjectId lastId) {
    SqlParameters parameters = IdColumnOf(table);
    parameters.emplace_back(std::to_string(lastId));
    // A role that may only take ids from the sequence (USAGE, as ids are usually granted) may not set it: it takes
    // the ids up to the last one instead, after the one that `NextId` took in this session.
    connection.Run("SELECT CASE WHEN has_sequence_privilege(ids, 'UPDATE') THEN setval(ids, $3::int8) ELSE "
                   "(SELECT max(taken) FROM (SELECT nextval(ids) AS taken FROM "
                   "generate_series(1, $3::int8 - currval(ids))) AS upto) END "
                   "FROM pg_get_serial_sequence($1, $2) AS ids",
                   parameters);
}

// greatest skips nulls: an empty table has no max, a column without a sequence no nextval, and
// with neither the answer is 1. If the sequence gives 5 and the table's largest id is 9, the
// answer is 10, though the sequence itself stays at 5 until `ContinueIdsAfter` moves it.
ObjectId NextId(Connection& connection, const Relation& table) {
    return connection
        .Run(Format("SELECT greatest(nextval(pg_get_serial_sequence($1, $2)), max({})::int8 + 1, 1) FROM {}",
                    table.columns[table.IdField()], table.source),
             IdColumnOf(table))
        .Integer(0, 0);
}

// Numbers are quoted too; the server reads the literal as the type of the column that it is the
// default of.
String DefaultSql(const Variant& value) {
    return value.IsNull() ? "NULL" : QuoteLiteral(*SqlText(value));
}

// A Global ID column ignores the field's own default and nullability. For other fields, NOT NULL
// without a default makes ADD COLUMN fail on a table that has rows, so the versioned editor fills
// in an empty value as the default first.
String ColumnDeclaration(const Field& field) {
    // The server gives each row its own, also rows that other programs insert.
    if (field.type == FieldType::GlobalId)
        return Format("{} uuid NOT NULL DEFAULT gen_random_uuid() UNIQUE", QuoteIdentifier(StoredName(field.name)));
    return Format("{} {}{}{}", QuoteIdentifier(StoredName(field.name)), ColumnTypeOf(field),
                  field.nullable ? "" : " NOT NULL",
                  field.defaultValue.IsNull() ? "" : " DEFAULT " + DefaultSql(field.defaultValue));
}

}  // namespace kessaline
