/*
 * Builds the definition of a GeoPackage table from what SQLite reports of its columns, the
 * standard's own tables and the JSON notes kept in the catalogue, and writes such a definition
 * back. The database decides which columns exist; notes only refine them. `ReadDefinition` fills
 * one `TableDefinition` in steps that depend on each other: the shape column is looked up before
 * the columns are read, and fields must stand before domains, subtypes or tracking can refer to
 * them. Parts that cannot be read are collected in `unreadable`, and `SaveDefinition` refuses to
 * write while that list holds anything.
 */
#include "host/data/gpkg/table_definition.h"

#include <nlohmann/json.hpp>

#include "host/data/field_checker.h"
#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/coordinate_systems.h"
#include "host/data/gpkg/domains.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/rules/json_value.h"
#include "host/data/where_clause.h"
#include "host/data/workspace_factory.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

using Json = nlohmann::json;

/// The columns of the query in `ReadColumns`.
enum ColumnInfo { Name, Type, NotNull, Default, KeyPosition, Hidden };

/// Our notes on a table are advice: another program may have changed the table, or the notes, since.
/// Our notes on `table`. Where they cannot be read, none, and `unreadable` is told why; without it, that throws.
Json ReadNotes(Database& database, const String& table, StringArray* unreadable = nullptr) {
    try {
        return Json::parse(ReadCatalogueObject(database, table));
    } catch (const Error& error) {
        const String cause = Format("The definition of the table {} that the catalogue of the file keeps beside its "
                                    "columns (its aliases, subtypes, editor tracking and the like) cannot be read: {}.",
                                    table, error.what());
        // `SaveDefinition` calls without a list and so ends here: going on with empty notes would
        // overwrite those that could not be read.
        if (!unreadable)
            throw Error(cause, E_INVALIDARG);
        unreadable->push_back(cause);
        return Json::object();
    }
}

/// A part of our notes on `table`, as `read` reads it; none where it cannot be read, and `unreadable` is told why.
template <class Read, class T = std::invoke_result_t<Read, StringView>>
T ReadNoted(const Json& notes, const char* key, StringView what, const String& table, StringArray& unreadable,
            const Read& read) {
    // An absent key is the normal case of a table without that part, so it gives an empty value
    // and no message.
    const auto found = notes.find(key);
    if (found == notes.end())
        return {};
    try {
        return read(found->dump());
    } catch (const Error& error) {
        unreadable.push_back(
            Format("The definition of the {} of the table {} cannot be read: {}.", what, table, error.what()));
        return {};
    }
}

/// The members of a part of our notes on a table. A member that holds a value of another type than belongs there is
/// read as absent, and `unreadable` is told which part and member it is and what belongs there.
class NotedMembers {
public:
    /// `part` names what the members define ("the field AREA of the table nc"); `path` is their place in the notes.
    NotedMembers(const Json& notes, String path, String part, StringArray& unreadable)
        : m_part(std::move(part)), m_path(std::move(path)), m_unreadable(unreadable) {
        if (notes.is_null())
            return;
        // Goes through text because the members are read with `JsonValue`, while the notes are
        // held as `Json`.
        m_notes = JsonValue::parse(notes.dump());
        // If this fails, `m_members` stays empty and the failure is told once. Later calls of
        // `Get` then return their fallback without adding a message for each key.
        Told([&] { m_members.emplace(m_notes, m_path); });
    }
    NotedMembers(const NotedMembers&) = delete;
    NotedMembers& operator=(const NotedMembers&) = delete;

    template <class T>
    T Get(const char* key, T otherwise) const {
        // Set before the read, so that an error inside `Told` leaves the fallback in place.
        T value = otherwise;
        Told([&] {
            if (!m_members)
                return;
            // The type of the fallback picks the reader: `Get("srsId", 0)` reads an integer and
            // `Get("required", false)` a boolean. A text needs `Get<String>` or a `String` as
            // fallback, since a bare literal would deduce a pointer.
            if constexpr (std::is_same_v<T, String>)
                value = m_members->Text(key, otherwise);
            else if constexpr (std::is_same_v<T, bool>)
                value = m_members->Boolean(key, otherwise);
            else
                value = m_members->Integer(key, otherwise);
        });
        return value;
    }

    /// An object among the members, or none.
    Json Object(const char* key) const {
        const JsonValue* member = m_members ? m_members->Find(key) : nullptr;
        if (!member)
            return nullptr;
        if (!member->is_object()) {
            // The object is built only for the error it raises, which `Told` records under the
            // full path, such as "fields" at the top or "fields.AREA" followed by the key further
            // down.
            Told([&] { JsonMembers(*member, m_path.empty() ? String(key) : Format("{}.{}", m_path, key)); });
            return nullptr;
        }
        return Json::parse(member->dump());
    }

private:
    template <class F>
    void Told(F&& read) const {
        try {
            read();
        } catch (const Error& error) {
            m_unreadable.push_back(Format("The definition of {} cannot be read: {}.", m_part, error.what()));
        }
    }

    String m_part;
    String m_path;
    // Belongs to the caller and is added to even by the const methods, so the list has to outlive
    // this object.
    StringArray& m_unreadable;
    JsonValue m_notes;
    std::optional<JsonMembers> m_members;
};

/// For a column whose declaration says nothing, as those that a view computes.
FieldType TypeOfValues(Database& database, const String& table, const String& column) {
    // SQLite types each value, not the column, so the rows are asked. The result is a list such as
    // "integer,real"; this reads the whole table once for each undeclared column.
    const String kinds = database
                             .Value(Format("SELECT group_concat(DISTINCT typeof(t.{})) FROM {} t",
                                           QuoteIdentifier(column), QuoteIdentifier(table)))
                             .ToText();
    // The order is from the kind that is hardest to convert to the easiest, and the first one
    // found wins: "integer,real" gives Double, and "integer,text" gives Text.
    for (const auto& [kind, type] : {std::pair("blob", FieldType::Blob),
                                     {"text", FieldType::Text},
                                     {"real", FieldType::Double},
                                     {"integer", FieldType::BigInteger}}) {
        if (ContainsNoCase(kinds, kind))
            return type;
    }
    // Reached when there are no rows or all values are null.
    return FieldType::Text;
}

/// Null unless it is a constant.
Variant DefaultValue(Database& database, const String& sql, FieldType type) {
    Variant value;
    // Letting SQLite evaluate the literal also undoes its quoting: 'it''s' becomes it's. Other
    // defaults, such as CURRENT_TIMESTAMP, depend on when they are evaluated and stay null here.
    if (sql.starts_with('\'') || StartsWithNoCase(sql, "X'") || ParseDouble(sql))
        value = database.Value("SELECT " + sql);
    ConformValue(type, value);
    return value;
}

// The CASE gives null for anything but an integer, and `count` skips nulls, so a null, a text or a
// repeated value makes the second count fall short. Rows 1, 2, 2 compare 3 with 2 and fail; a
// table without rows compares 0 with 0 and passes.
bool HoldsDistinctIntegers(Database& database, const String& table, const String& column) {
    return database.Value(
               Format("SELECT count(*) = count(DISTINCT CASE typeof(t.{0}) WHEN 'integer' THEN t.{0} END) FROM {1} t",
                      QuoteIdentifier(column), QuoteIdentifier(table))) == 1;
}

/// The column that holds the ids: the integer key of a table, or the first column of a view if it can serve as one.
std::optional<int> FindIdColumn(Database& database, const TableDefinition& table, const std::vector<Record>& columns) {
    if (!table.hasRowIds) {
        // The declaration is tested first because it costs nothing, while the test of the values
        // reads every row. `columns` must not be empty, which `ReadColumns` ensures.
        const bool serves = ContainsNoCase(columns[0][Type].ToText(), "INT") &&
                            HoldsDistinctIntegers(database, table.name, columns[0][Name].ToText());
        return serves ? std::optional(0) : std::nullopt;
    }
    const auto isKey = [](const Record& column) { return column[KeyPosition] != 0; };
    const auto key = std::ranges::find_if(columns, isKey);
    // Only a sole key declared exactly INTEGER is SQLite's row id under another name; a key
    // declared INT is an ordinary column. The count is tested first, so `key` is not dereferenced
    // when no column is part of a key.
    if (std::ranges::count_if(columns, isKey) != 1 || !EqualsNoCase((*key)[Type].ToText(), "INTEGER"))
        return std::nullopt;
    return key - columns.begin();
}

// Gives a table without a usable id column one that is not stored. Where SQLite keeps row ids,
// `_rowid_` serves; otherwise the source is wrapped in a query that numbers its rows, and such a
// number belongs to a row only as long as the query returns the rows in the same order. Runs after
// the columns are read, since the new name must differ from all of theirs.
void AddIdField(TableDefinition& table) {
    Fields& fields = table.schema.fields;
    Field id = WithSystemFields({}, DataFormat::Gpkg).fields[0];
    id.name = FieldChecker(DataFormat::Gpkg).UniqueFieldName(id.name, fields);
    table.id = table.hasRowIds ? "_rowid_" : QuoteIdentifier(id.name);
    if (!table.hasRowIds)
        table.source = Format("(SELECT row_number() OVER () AS {}, * FROM {})", table.id, table.source);
    // The field and its column go in at the same place, because `fields` and `columns` are matched
    // by position.
    fields.insert(fields.begin(), id);
    table.columns.insert(table.columns.begin(), Column{});
}

// Turns each column that SQLite lists into a field and a `Column` at the same position.
// `table.shapeColumn` must already be set, or the shapes would be read as an ordinary attribute.
void ReadColumns(Database& database, TableDefinition& table) {
    // In `hidden`, 1 marks the hidden columns of virtual tables, which are left out; 2 and 3 mark
    // generated columns, which are kept and flagged below. The order of the selected columns has
    // to match `ColumnInfo`.
    const std::vector<Record> columns = database.Records(
        "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?) WHERE hidden <> 1",
        {table.name});
    // SQLite reports a missing table as one without columns, not as an error.
    if (columns.empty())
        throw Error(Format("{}: the table {} is missing.", database.Path(), table.name));
    const std::optional<int> id = FindIdColumn(database, table, columns);
    for (const Record& column : columns) {
        Field field{.name = column[Name].ToText(), .nullable = column[NotNull] == 0};
        const String declared = column[Type].ToText();
        // The number of fields read so far is the index of the current column. With no id column
        // the optional is empty and equals no count.
        if (table.schema.fields.Count() == id) {
            field = {
                .name = field.name, .type = FieldType::Oid, .nullable = false, .required = true, .editable = false};
            table.id = QuoteIdentifier(field.name);
        } else if (!table.shapeColumn.empty() && EqualsNoCase(field.name, table.shapeColumn)) {
            field = {.name = field.name, .type = FieldType::Geometry, .required = true};
        } else {
            // The type has to be settled before the default value is read, because the default is
            // converted to it.
            if (!ApplyDeclaredType(declared, field))
                field.type = TypeOfValues(database, table.name, field.name);
            field.daysOnly = field.type == FieldType::Date && EqualsNoCase(declared, "DATE");
            field.defaultValue = DefaultValue(database, column[Default].ToText(), field.type);
        }
        table.schema.fields.push_back(std::move(field));
        table.columns.push_back({.dateOnly = EqualsNoCase(declared, "DATE"), .generated = column[Hidden] != 0});
    }
    if (!id)
        AddIdField(table);
    // The shape column is named by gpkg_geometry_columns, which may disagree with the actual
    // columns of the table.
    if (!table.shapeColumn.empty() && !table.schema.fields.Find(FieldType::Geometry))
        throw Error(
            Format("{}: the table {} lacks its shape column {}.", database.Path(), table.name, table.shapeColumn));
}

/// Finds out what a column that may hold anything does hold. Where kinds are mixed, the most frequent is taken.
void SurveyShapes(Database& database, TableDefinition& table, GeometryType ifEmpty) {
    GeometryDef& geometry = table.schema.geometry;
    std::map<GeometryType, int64_t> counts;
    Statement shapes(database, Format("SELECT t.{0} FROM {1} t WHERE t.{0} NOT NULL",
                                      QuoteIdentifier(table.shapeColumn), table.source));
    for (Geometry shape; shapes.Step();) {
        try {
            const ShapeBlob blob(BytesOf(shapes.Column(0)));
            // The thousands of a WKB type code tell Z and M, the rest tells the kind: 3003 is a
            // polygon (3) with 3003 / 1000 = 3, of which bit 1 means Z and bit 2 means M.
            const uint32_t code = blob.TypeCode();
            GeometryType type = ShapeTypeOf(static_cast<WkbType>(code % 1000));
            // The code alone does not settle the kind here, so the shape is read in full and asked
            // for its type.
            if (type == GeometryType::Null) {
                ReadWkb(blob.wkb, shape, true);
                type = shape.Type();
            }
            // Empty shapes add 0: they do not vote on the kind, though their Z and M still count.
            counts[type] += !blob.isEmpty && type != GeometryType::Null;
            geometry.hasZ |= code / 1000 & 1;
            geometry.hasM |= (code / 1000 & 2) != 0;
        } catch (const Error&) {
            // A shape that cannot be read is reported when its row is.
        }
    }
    // A multipoint can hold a single point but not the reverse, so 3 points and 1 multipoint count
    // as 4 multipoints, even though points are more frequent. Asking for `counts[Multipoint]` also
    // creates that entry, so the map is not empty when `most` is dereferenced below.
    if (counts[GeometryType::Multipoint] > 0)
        counts[GeometryType::Multipoint] += std::exchange(counts[GeometryType::Point], 0);
    const auto most = std::ranges::max_element(counts, {}, [](const auto& entry) { return entry.second; });
    geometry.type = most->second > 0 ? most->first : ifEmpty;
}

// Sets Z or M where the standard's table leaves it optional and at least one shape has it. Flags
// that are not optional are left as they are.
void SurveyAwareness(Database& database, TableDefinition& table, bool optionalZ, bool optionalM) {
    GeometryDef& geometry = table.schema.geometry;
    Statement shapes(database, Format("SELECT t.{0} FROM {1} t WHERE t.{0} NOT NULL",
                                      QuoteIdentifier(table.shapeColumn), table.source));
    // Each comparison holds only while a dimension is optional and not yet found, so the scan
    // stops at the first shapes that settle the matter. Only a table whose shapes lack an optional
    // dimension is read to its end.
    while ((optionalZ > geometry.hasZ || optionalM > geometry.hasM) && shapes.Step()) {
        try {
            const uint32_t code = ShapeBlob(BytesOf(shapes.Column(0))).TypeCode();
            geometry.hasZ |= optionalZ && (code / 1000 & 1) != 0;
            geometry.hasM |= optionalM && (code / 1000 & 2) != 0;
        } catch (const Error&) {
            // A shape that cannot be read is reported when its row is.
        }
    }
}

// Fills in what gpkg_geometry_columns says of the table. A table without an entry there keeps an
// empty `shapeColumn`, and the later steps then treat it as having no shapes.
void ReadShapeColumn(Database& database, TableDefinition& table) {
    if (!database.Has("gpkg_geometry_columns"))
        return;
    for (const Record& column : database.Records("SELECT column_name, upper(geometry_type_name), srs_id, z, m "
                                                 "FROM gpkg_geometry_columns WHERE table_name = ? COLLATE NOCASE",
                                                 {table.name})) {
        const String type = column[1].ToText();
        table.shapeColumn = column[0].ToText();
        // CURVE and SURFACE are abstract kinds that no stored shape has, so each is replaced by a
        // concrete kind that can hold curves.
        table.shapeColumnType = type == "CURVE"     ? WkbType::CompoundCurve
                                : type == "SURFACE" ? WkbType::CurvePolygon
                                                    : ParseWkbType(type).value_or(WkbType::Any);
        table.srsId = static_cast<int>(column[2].ToInteger().value_or(-1));
        // 2 says that Z or M is optional: the shapes decide, so that 2-D shapes stay 2-D.
        const int64_t z = column[3].ToInteger().value_or(0), m = column[4].ToInteger().value_or(0);
        table.schema.geometry = {ShapeTypeOf(table.shapeColumnType), z == 1, m == 1};
        table.hasSpatialIndex = table.hasRowIds && database.Has(table.SpatialIndexName());
        // A column that may hold any kind is surveyed whole later.
        if ((z == 2 || m == 2) && table.schema.HasShapes())
            SurveyAwareness(database, table, z == 2, m == 2);
    }
}

// Completes the geometry once the columns are known. Notes are used only where the column itself
// leaves a question open.
void ReadGeometry(Database& database, TableDefinition& table, const NotedMembers& notes) {
    GeometryDef& geometry = table.schema.geometry;
    const auto noted = ParseWkbType(notes.Get<String>("shapeType", "")).value_or(WkbType::Any);
    // The column type does not tell one kind of shape, so the rows do. Without any usable shape
    // the noted kind is taken, and `max` makes it at least Point, so that the table still counts
    // as one with shapes.
    if (!table.schema.HasShapes())
        SurveyShapes(database, table, std::max(ShapeTypeOf(noted), GeometryType::Point));
    // Multipatches and polygons with Z can both stand in a MULTIPOLYGON column; only the noted
    // kind tells them apart.
    if (table.shapeColumnType == WkbType::MultiPolygon && geometry.hasZ && noted == WkbType::PolyhedralSurface)
        geometry.type = GeometryType::Multipatch;
    // The text that was noted when the table was made or changed; most runs that open a table never ask it.
    const String reference = notes.Get<String>("reference", "");
    // The noted text holds only for the system it was noted with. If another program has since
    // given the column a different `srs_id`, the numbers differ and the file's own definition is
    // read.
    geometry.spatialReference = !reference.empty() && notes.Get("srsId", 0) == table.srsId
                                    ? SpatialReference::ParseWhenUsed(reference)
                                    : ReadCoordinateSystem(database, table.srsId);
}

constexpr StringView c_jsonMimeType = "application/json";

/// The aliases, titles and kinds of texts that the standard's description of columns gives, and the description of
/// the table in its contents.
void ReadDescriptions(Database& database, TableDefinition& table) {
    if (database.Has("gpkg_contents"))
        table.schema.description =
            database.Value("SELECT description FROM gpkg_contents WHERE table_name = ? COLLATE NOCASE", {table.name})
                .ToText();
    if (!database.Has("gpkg_data_columns"))
        return;
    for (const Record& column : database.Records("SELECT column_name, name, title, mime_type FROM gpkg_data_columns "
                                                 "WHERE table_name = ? COLLATE NOCASE",
                                                 {table.name})) {
        // A description may outlive its column, so one without a matching field is passed over.
        const auto at = table.schema.fields.Find(column[0].ToText());
        if (!at)
            continue;
        Field& field = table.schema.fields[*at];
        // A name equal to the column's own says nothing new and is not taken as an alias.
        if (!column[1].IsNull() && column[1].ToText() != field.name)
            field.alias = column[1].ToText();
        field.title = column[2].IsNull() ? String() : column[2].ToText();
        if (field.type == FieldType::Text && EqualsNoCase(column[3].ToText(), c_jsonMimeType))
            field.meaning = ValueMeaning::Json;
    }
}

// Refines a field that has already been read from its column. Each value falls back to the one the
// field has, so the alias from `ReadDescriptions` stays where none is noted.
void ApplyFieldNotes(const NotedMembers& notes, Field& field) {
    // The noted type is taken only if it would be declared just as the column is. If another
    // program has made the column something else since, the note is out of date and the type read
    // from the column stays.
    const auto type = MapFieldType(notes.Get<String>("type", ""));
    if (type && field.IsAttribute() && Field{.type = *type}.IsAttribute() &&
        DeclaredType({.type = *type}) == DeclaredType(field)) {
        field.type = *type;
        field.length = 0;
    }
    field.alias = notes.Get("alias", field.alias);
    field.precision = notes.Get("precision", field.precision);
    field.scale = notes.Get("scale", field.scale);
    field.required = notes.Get("required", field.required);
    // Global IDs are the workspace's to give, also where a replica's writer kept its own.
    field.editable = notes.Get("editable", field.editable) && field.type != FieldType::GlobalId;
    field.managed = notes.Get("managed", field.managed);
    field.rasterSystem = notes.Get("rasterSystem", field.rasterSystem);
}

/// Only what differs from a plain column.
Json FieldNotes(const Field& field) {
    Json notes = Json::object();
    const auto note = [&](const char* key, const auto& value, const auto& plain) {
        if (value != plain)
            notes[key] = value;
    };
    note("alias", field.alias, "");
    // The remaining properties of these fields are set by `ReadColumns`, so only the alias is
    // noted.
    if (field.type == FieldType::Oid || field.type == FieldType::Geometry)
        return notes;
    Field plain;
    // `plain` is the field that reading the column back would give, so a type is noted only when
    // the declaration alone would lose it. The plain values below must likewise match those of a
    // freshly read field, since an absent note leaves them standing.
    ApplyDeclaredType(DeclaredType(field), plain);
    note("type", GetFieldType(field.type), GetFieldType(plain.type));
    note("precision", field.precision, 0);
    note("scale", field.scale, 0);
    note("required", field.required, false);
    note("editable", field.editable, true);
    note("managed", field.managed, true);
    note("rasterSystem", field.rasterSystem, String());
    return notes;
}

/// Indexes on expressions have no counterpart among ours, and a partial one is not unique over all rows.
void ReadIndexes(Database& database, TableDefinition& table, const NotedMembers& names) {
    // Origin 'c' means made by CREATE INDEX. The indexes that SQLite makes itself for UNIQUE and
    // PRIMARY KEY constraints are not listed.
    for (const Record& listed : database.Records(
             "SELECT name, \"unique\" AND NOT partial FROM pragma_index_list(?) WHERE origin = 'c'", {table.name})) {
        const String stored = listed[0].ToText();
        TableIndex index{.name = names.Get(stored.c_str(), stored), .unique = listed[1] != 0};
        // `WHERE key` drops the extra columns that SQLite appends to an index, such as the row id.
        for (const Record& key :
             database.Records("SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key", {stored})) {
            index.fields.push_back(key[0].ToText());
            index.ascending = key[1] == 0;
        }
        // An expression has no column name and is read as an empty one; the whole index is then
        // left out, as its remaining fields would misstate it.
        if (std::ranges::count(index.fields, "") == 0)
            table.indexes[stored] = std::move(index);
    }
}

// Splits at the last slash: "nc/roads" has it at 2, so the name starts at 3 and the group is the
// first 2 characters. Without a slash `rfind` gives npos, which plus 1 wraps to 0: the whole text
// is the name, and `max` keeps the length of the group from wrapping below 0.
TableDefinition Named(StringView entryName) {
    const size_t nameStart = entryName.rfind('/') + 1;
    return {.name = String(entryName.substr(nameStart)),
            .group = String(entryName.substr(0, std::max<size_t>(nameStart, 1) - 1)),
            .source = QuoteIdentifier(entryName.substr(nameStart))};
}

}  // namespace

TableDefinition ReadDefinition(Database& database, StringView entryName) {
    TableDefinition table = Named(entryName);
    const String& name = table.name;
    // `wr` marks tables made WITHOUT ROWID. These, views and virtual tables have no row ids to
    // rely on here and get their ids in another way.
    table.hasRowIds = database.Value("SELECT type = 'table' AND NOT wr FROM pragma_table_list(?)", {name}) == 1;
    const Json notes = ReadNotes(database, name, &table.unreadable);
    const NotedMembers members(notes, "", Format("the table {}", name), table.unreadable);
    ReadShapeColumn(database, table);
    ReadColumns(database, table);
    if (!table.shapeColumn.empty())
        ReadGeometry(database, table, members);
    ReadDescriptions(database, table);
    const Json fieldNotes = members.Object("fields");
    const auto domains = ReadColumnDomains(database, name);
    for (Field& field : table.schema.fields) {
        // Without noted fields `fieldNotes` is null; `find` then gives the end, and the field
        // stays as its column describes it.
        if (const auto noted = fieldNotes.find(field.name); fieldNotes.is_object() && noted != fieldNotes.end()) {
            ApplyFieldNotes(NotedMembers(*noted, Format("fields.{}", field.name),
                                         Format("the field {} of the table {}", field.name, name), table.unreadable),
                            field);
        }
        if (const auto domain = domains.find(field.name); domain != domains.end() && field.IsAttribute())
            field.domain = domain->second;
    }
    ReadIndexes(database, table,
                NotedMembers(members.Object("indexes"), "indexes", Format("the indexes of the table {}", name),
                             table.unreadable));
    // Grid sizes matter only with a spatial index. The notes may hold more or fewer levels than
    // the table has, or something other than numbers: surplus levels are ignored, missing ones
    // keep their value and non-numbers become 0.
    if (const auto grid = notes.find("spatialGrid"); table.hasSpatialIndex && grid != notes.end()) {
        const Json sizes = *grid;
        for (size_t level = 0; sizes.is_array() && level < std::min(sizes.size(), table.spatialGrid.size()); ++level)
            table.spatialGrid[level] = sizes[level].is_number() ? sizes[level].get<double>() : 0;
    }
    table.schema.subtypes = ReadNoted(notes, "subtypes", "subtypes", name, table.unreadable,
                                      [&](StringView text) { return Subtypes::FromJson(text, &table.schema.fields); });
    // The field that the subtypes hang on may have been dropped or renamed by another program;
    // subtypes without it are discarded whole.
    if (!table.schema.fields.Contains(table.schema.subtypes.field))
        table.schema.subtypes = {};
    table.schema.tracking =
        KeptTracking(ReadNoted(notes, "tracking", "editor tracking", name, table.unreadable, &EditorTracking::FromJson),
                     table.schema.fields);
    if (const auto type = notes.find("featureType"); table.schema.HasShapes() && type != notes.end()) {
        table.schema.featureType = FeatureTypeOf(type->is_number_integer() ? type->get<int>() : 1);
        if (const auto annotation = notes.find("annotation"); annotation != notes.end())
            table.schema.annotation = annotation->dump();
    }
    return table;
}

// Describes a table that does not exist yet, without touching a database. It relies on
// `WithSystemFields` placing the id first and, where there are shapes, the shape column second.
TableDefinition NewDefinition(StringView entryName, const TableSchema& schema) {
    TableDefinition table = Named(entryName);
    table.schema = WithSystemFields(schema, DataFormat::Gpkg);
    table.columns.resize(table.schema.fields.size());
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const Field& field = table.schema.fields[i];
        table.columns[i].dateOnly = field.type == FieldType::Date && field.daysOnly;
    }
    table.id = QuoteIdentifier(table.schema.fields[0].name);
    if (schema.HasShapes()) {
        table.shapeColumn = table.schema.fields[1].name;
        table.shapeColumnType = ColumnTypeFor(Geometry(schema.geometry.type), WkbType::Point);
        // A multipatch always has Z, whatever the schema says; `ReadGeometry` later recognises one
        // only if Z is present.
        table.schema.geometry.hasZ |= schema.geometry.type == GeometryType::Multipatch;
    }
    return table;
}

// `table.source` has to be the plain quoted name, as `NewDefinition` leaves it, not the numbering
// query that `AddIdField` may put there.
String CreateTableSql(const TableDefinition& table) {
    StringArray columns;
    for (const Field& field : table.schema.fields) {
        // AUTOINCREMENT keeps SQLite from giving the id of a deleted row to a new one.
        const String type = field.type == FieldType::Oid        ? "INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL"
                            : field.type == FieldType::Geometry ? String(WkbTypeName(table.shapeColumnType))
                                                                : DeclaredType(field) + ColumnConstraints(field);
        columns.push_back(QuoteIdentifier(field.name) + ' ' + type);
    }
    return Format("CREATE TABLE {} ({})", table.source, Join(columns, ", "));
}

// Creates the index under a name that is free in the whole file, since SQLite's index names are
// not separate for each table. If "byArea" is taken, the table nc gets "idx_nc_byArea_1", then
// "idx_nc_byArea_2" and so on; an index without a name is always given one this way.
void CreateIndex(Database& database, TableDefinition& table, const TableIndex& index) {
    String stored = index.name;
    for (int number = 1; stored.empty() || IsReservedName(stored) || database.Has(stored); ++number)
        stored = Format("idx_{}_{}_{}", table.name, index.name, number);
    StringArray keys;
    for (const String& field : index.fields)
        keys.push_back(QuoteIdentifier(field) + (index.ascending ? "" : " DESC"));
    database.Execute(Format("CREATE {}INDEX {} ON {} ({})", index.unique ? "UNIQUE " : "", QuoteIdentifier(stored),
                            table.source, Join(keys, ", ")));
    // Kept under the stored name but with the name asked for. `SaveDefinition` notes the
    // difference, and `ReadIndexes` uses that note to give the index its own name again.
    table.indexes[stored] = index;
}

// Writes everything about the table that its columns cannot express: the notes, the catalogue
// entry, and the domains and descriptions of its columns. The columns and indexes themselves must
// already exist.
void SaveDefinition(Database& database, const TableDefinition& table) {
    // A part that could not be read is empty in `table`, so saving would replace what the file
    // still holds with nothing.
    if (!table.unreadable.empty())
        throw Error(table.unreadable.front(), E_INVALIDARG);
    // Starts from the notes as they stand, so that members not handled here survive. Those handled
    // are erased or reset first, so that a property since removed from the table does not linger.
    Json notes = ReadNotes(database, table.name);
    notes["fields"] = notes["indexes"] = Json::object();
    for (const Field& field : table.schema.fields) {
        if (Json own = FieldNotes(field); !own.empty())
            notes["fields"][field.name] = std::move(own);
    }
    for (const auto& [stored, index] : table.indexes) {
        // `ReadIndexes` falls back to the stored name, so only a differing one needs a note.
        if (index.name != stored)
            notes["indexes"][stored] = index.name;
    }
    notes.erase("subtypes");
    if (table.schema.subtypes.HasField())
        notes["subtypes"] = Json::parse(table.schema.subtypes.ToJson());
    notes.erase("featureType");
    notes.erase("annotation");
    if (table.schema.HasShapes() && table.schema.featureType != FeatureType::Simple) {
        notes["featureType"] = static_cast<int>(table.schema.featureType);
        if (!table.schema.annotation.empty())
            notes["annotation"] = Json::parse(table.schema.annotation);
    }
    notes.erase("spatialGrid");
    if (table.hasSpatialIndex && table.spatialGrid != SpatialGrid{})
        notes["spatialGrid"] = table.spatialGrid;
    notes.erase("tracking");
    if (table.schema.tracking.IsEnabled())
        notes["tracking"] = Json::parse(table.schema.tracking.ToJson());
    if (table.schema.HasShapes()) {
        // The number and the text are written together, because `ReadGeometry` trusts the text
        // only while the number still matches the column.
        notes["srsId"] = table.srsId;
        notes["reference"] = table.schema.geometry.spatialReference.Text();
        notes["shapeType"] = WkbTypeName(WkbTypeOf(table.schema.geometry.type, false));
    }
    // Text that is not valid UTF-8 would make `dump` throw; `replace` writes a substitute
    // character instead.
    WriteCatalogueEntry(database, table.name, table.schema.HasShapes() ? DatasetKind::FeatureClass : DatasetKind::Table,
                        table.group, notes.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::vector<std::pair<String, String>> domains;
    for (const Field& field : table.schema.fields) {
        // Fields without a domain are passed too, with an empty name, so the list covers every
        // attribute and not only those that have one.
        if (field.IsAttribute())
            domains.emplace_back(field.name, field.domain);
    }
    WriteColumnDomains(database, table.name, domains);
    std::vector<ColumnDescription> descriptions;
    for (const Field& field : table.schema.fields) {
        // The MIME type is how a JSON text is recognised again: `ReadDescriptions` turns it back
        // into `ValueMeaning::Json`. Other fields pass an empty one.
        if (field.IsAttribute())
            descriptions.push_back({field.name, field.title,
                                    field.type == FieldType::Text && field.meaning == ValueMeaning::Json
                                        ? String(c_jsonMimeType)
                                        : String()});
    }
    WriteColumnDescriptions(database, table.name, descriptions);
    if (database.Has("gpkg_contents"))
        database.Execute("UPDATE gpkg_contents SET description = ? WHERE table_name = ? COLLATE NOCASE",
                         {table.schema.description, table.name});
}

}  // namespace kessaline::gpkg
