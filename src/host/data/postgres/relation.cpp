/*
 * Translates between PostgreSQL columns and the program's fields, and builds the SQL with which a
 * table or a query is read. Relation::Of makes fields of the declared columns and learns what the
 * shape column holds from its type or, failing that, from a sample of rows. It keeps fields,
 * quoted columns and type names in three lists that share one index, so a change to one must keep
 * the others in step. FromClause and ShapeSql then put the relation into statements. In the other
 * direction, ColumnTypeOf and ShapeColumnType spell the type for a field, and SridOf finds or adds
 * the row of spatial_ref_sys for a coordinate system.
 */
#include "host/data/postgres/relation.h"

#include "host/data/dataset_kinds.h"
#include "host/data/read_notices.h"
#include "host/data/stored_shapes.h"
#include "host/data/vector_keeps.h"
#include "host/data/where_clause.h"
#include "host/geometry/registers.h"

namespace kessaline {
namespace {

/// The first row that matches holds, in either direction.
constexpr std::pair<FieldType, StringView> c_columnTypes[] = {
    {FieldType::SmallInteger, "smallint"},
    {FieldType::SmallInteger, "boolean"},
    {FieldType::Integer, "integer"},
    {FieldType::BigInteger, "bigint"},
    {FieldType::Single, "real"},
    {FieldType::Double, "double precision"},
    {FieldType::Double, "numeric"},
    {FieldType::Date, "timestamp"},
    {FieldType::Date, "date"},
    {FieldType::Blob, "bytea"},
    {FieldType::Raster, "bytea"},
    {FieldType::Guid, "uuid"},
    {FieldType::GlobalId, "uuid"},
    {FieldType::Text, "text"},
    {FieldType::Xml, "text"},
    {FieldType::Xml, "xml"},
};

// Any number of 9 digits fits 32 bits and any of 18 digits fits 64 bits; one digit more may not.
constexpr int c_integerDigits = 9, c_bigIntegerDigits = 18, c_geographySrid = 4326;
// The largest length that PostgreSQL accepts for character varying. ColumnTypeOf makes a longer
// field plain text.
constexpr int c_longestVarchar = 10'485'760;
// Quoted already, as the other entries of Relation::columns are.
constexpr const char* c_rowNumberColumn = "\"kessaline row\"";

/// "numeric(10,2)" is "numeric" with "10" and "2". An array is a type of its own.
struct ParsedType {
    String name;
    StringArray arguments;

    explicit ParsedType(StringView type) {
        const size_t open = type.ends_with("[]") ? type.npos : type.find('(');
        // Cutting at the parenthesis is not enough for "timestamp without time zone", which has
        // none. "numeric(10,2)[]" keeps its whole text, matches no row of c_columnTypes and so is
        // read as text.
        name = type.starts_with("timestamp") && !type.ends_with("[]") ? "timestamp" : type.substr(0, open);
        // A type outside the search path comes with its schema.
        name = UnqualifiedName(name);
        // Ends at the first closing parenthesis and not at the end of the text, because more may
        // follow, as in "timestamp(3) with time zone".
        if (open != type.npos)
            arguments = Split(type.substr(open + 1, type.find(')') - open - 1), ',');
    }

    // An argument that is absent or not a number counts as 0, which callers take as no length or
    // no SRID.
    int Number(size_t i) const {
        return i < arguments.size() ? static_cast<int>(ParseInteger(arguments[i]).value_or(0)) : 0;
    }
    bool HoldsShapes() const { return name == "geometry" || name == "geography"; }
};

/// The constant in "7", "'-7'::integer" or "'it''s'::text"; null for anything that is computed.
Variant ConstantOf(StringView expression) {
    if (ParseDouble(expression))
        return expression;
    if (expression == "true" || expression == "false")
        return expression == "true";
    // In 'it''s'::text the last quote before a cast is at 6, so the five characters it''s are
    // taken and the doubled quote becomes one. Calls such as now() or nextval('s'::regclass) do
    // not start with a quote and count as computed.
    const size_t end = expression.rfind("'::");
    if (!expression.starts_with('\'') || end == expression.npos || end == 0)
        return {};
    return ReplaceAll(expression.substr(1, end - 1), "''", "'");
}

/// Reads a type such as "MultiPolygonZM".
WkbType ParseShapeType(String name, GeometryDef& definition) {
    name = ToUpper(name);
    // M must be tried first, as it stands last: MULTIPOLYGONZM loses M, then Z, and leaves
    // MULTIPOLYGON. The flags are only ever set here, never cleared.
    for (const auto& [letter, flag] : {std::pair{'M', &definition.hasM}, {'Z', &definition.hasZ}}) {
        if (name.ends_with(letter)) {
            *flag = true;
            name.pop_back();
        }
    }
    const WkbType type = ParseWkbType(name).value_or(WkbType::Any);
    definition.type = ShapeTypeOf(type);
    return type;
}

// Learns kind, axes and SRID from at most 1000 shapes that are neither null nor empty. Where there
// are none, the relation stays as its declared type left it. ST_Force2D keeps GeometryType from
// adding an M to the name, as in POINTM, while the axes come from the shape itself.
void SampleShapes(Connection& connection, Relation& relation) {
    const SqlResult kinds = connection.Run(
        Format("SELECT GeometryType(ST_Force2D(g)), ST_Dimension(g), ST_Zmflag(g), ST_SRID(g) FROM (SELECT {0} AS g "
               "{1} LIMIT 1000) AS s",
               relation.ShapeSql(), relation.FromClause({Format("NOT ST_IsEmpty({})", relation.ShapeSql())})));
    GeometryDef& shapes = relation.schema.geometry;
    for (int row = 0; row < kinds.RowCount(); ++row) {
        // The first row sets the dimension. If it is a polygon, lines and points further on are
        // passed over, since one geometry field holds one kind of shape.
        if (kinds.Integer(row, 1) != kinds.Integer(0, 1))
            continue;
        // ST_Zmflag gives 0 for plain shapes, 1 for M, 2 for Z and 3 for both.
        const int64_t axes = kinds.Integer(row, 2);
        AdmitShape(shapes, ParseWkbType(kinds.Cell(row, 0)).value_or(WkbType::Any),
                   static_cast<int>(kinds.Integer(row, 1)), (axes & 2) != 0, (axes & 1) != 0);
        relation.shapes.srid = static_cast<int>(kinds.Integer(0, 3));
    }
}

void DescribeShapes(Connection& connection, Relation& relation, const ParsedType& type) {
    GeometryDef& definition = relation.schema.geometry;
    ShapeColumn& column = relation.shapes;
    column.isGeography = type.name == "geography";
    // "geography(Point)" names no SRID and gets 4326, PostGIS's default for geography;
    // "geometry(Point)" gets 0, which is unknown. "geography" alone has no arguments and gets 4326
    // too.
    column.srid = type.arguments.size() < 2 && column.isGeography ? c_geographySrid : type.Number(1);
    if (!type.arguments.empty())
        column.container = ParseShapeType(type.arguments[0], definition);
    // Sampling may replace the SRID, so the reference is looked up only after it.
    if (definition.type == GeometryType::Null)
        SampleShapes(connection, relation);
    definition.spatialReference = ReferenceOfSrid(connection, column.srid).value_or(SpatialReference());
    // Must come after the sampling: once it is set, ShapeSql throws, and SampleShapes calls
    // ShapeSql. Points have no edges, so a geography column of points can still be read.
    column.geodesicEdges = column.isGeography && Dimension(definition.type) > 0;
}

}  // namespace

String RelationName::Sql() const {
    return QuoteIdentifier(schema) + '.' + QuoteIdentifier(name);
}

// The order of the declared columns becomes the order of the fields. Each pass of the loop adds
// one entry to fields, columns and types alike.
Relation Relation::Of(Connection& connection, String source, std::span<const DeclaredColumn> declared) {
    Relation relation{.source = std::move(source)};
    StringArray renamed;
    for (const DeclaredColumn& column : declared) {
        Field field = FieldOfColumn(column);
        // Only the first shape column becomes the geometry field. Further ones keep what
        // FieldOfColumn gives a type that it does not know, which is text.
        if (ParsedType(column.type).HoldsShapes() && !relation.ShapeField())
            field = {.name = column.name, .type = FieldType::Geometry, .required = true};
        // The database tells names apart by case, and a query may repeat them. Of two that differ in case alone, the
        // one that SQL reads unquoted keeps its name, so that a where clause means what it means there.
        if (const std::optional<int> same = relation.schema.fields.Find(field.name)) {
            Field& before = relation.schema.fields[*same];
            // After "Name", a column "name" keeps its name and the earlier field becomes "Name_1".
            // In the opposite order the new field "Name" is the one to move, and of two columns
            // "id" the later becomes "id_1".
            Field& moved = field.name == ToLower(field.name) && before.name != field.name ? before : field;
            const String given = moved.name;
            String name = given;
            for (int n = 1; relation.schema.fields.Contains(name); ++n)
                name = Format("{}_{}", given, n);
            moved.name = name;
            renamed.push_back(Format("the column {} is read as the field {}", given, name));
        }
        relation.schema.fields.push_back(std::move(field));
        // The column's own name, not the field's: after a renaming the SQL must still ask for what
        // the database has.
        relation.columns.push_back(QuoteIdentifier(column.name));
        relation.types.push_back(column.type);
        // Defaults that only the server can work out, such as nextval, are noted under the quoted
        // column name. Constant ones are handled by FieldOfColumn, and generated columns have no
        // default to apply.
        if (!column.generated && !column.defaultExpression.empty() && ConstantOf(column.defaultExpression).IsNull())
            relation.computedDefaults.insert(relation.columns.back());
    }
    // Only after the loop, since sampling builds its SQL from the finished lists.
    if (const std::optional<int> field = relation.ShapeField())
        DescribeShapes(connection, relation, ParsedType(relation.types[*field]));
    if (!renamed.empty())
        ReadNotices::PostToRun(
            {0, Format("{} has columns of one name, or of names that differ in case alone, which "
                       "fields cannot have: {}.",
                       relation.source.starts_with('(') ? "The query" : relation.source, Join(renamed, ", "))});
    return relation;
}

// Replaces the whole field and keeps only its name, so length, default and meaning are dropped.
// The column and its type text stay, and the values are read from the same place.
void Relation::UseAsId(int field) {
    schema.fields[field] = {.name = schema.fields[field].name,
                            .type = FieldType::Oid,
                            .nullable = false,
                            .required = true,
                            .editable = false};
}

// The order is resolved inside the new subquery, where the old alias still holds; outside, the
// alias is "numbered". FromClause puts its tests outside too, so a row keeps its number whatever
// filter is applied. With an empty order the server numbers the rows as they come, and the numbers
// may differ between reads.
void Relation::NumberRows(StringView orderBy) {
    source = Format("(SELECT row_number() OVER ({}{}) AS {}, * FROM {}) AS numbered",
                    orderBy.empty() ? "" : "ORDER BY ", orderBy, c_rowNumberColumn, source);
    Field id{.name = "OID"};
    // Where "OID" is taken the name becomes "OID_", then "OID__".
    while (schema.fields.Contains(id.name))
        id.name += '_';
    // All three lists grow at the front, so a field index found before this call is one too low
    // after it.
    schema.fields.insert(schema.fields.begin(), id);
    columns.insert(columns.begin(), c_rowNumberColumn);
    types.insert(types.begin(), "bigint");
    UseAsId(0);
}

// The relation must have a shape field. Geography with lines or polygons is refused here, so that
// whatever builds its SQL through this method refuses it as well.
String Relation::ShapeSql() const {
    if (shapes.geodesicEdges)
        throw Error(
            Format("The shapes of {0} are of the type geography, whose lines and polygons follow great circles: "
                   "read as straight lines in degrees, they would lie elsewhere, and one that crosses 180 "
                   "degrees of longitude would go round the earth the other way. Read them through Make Query "
                   "Layer with the cast {1}::geometry, which takes their edges as straight lines in degrees, "
                   "or give the table a column of the type geometry.",
                   source.starts_with('(') ? columns[*ShapeField()] : source, columns[*ShapeField()]),
            E_INVALIDARG);
    // Geography that gets this far holds points or an undetermined kind, and the cast lets the
    // geometry functions of PostGIS take it.
    return columns[*ShapeField()] + (shapes.isGeography ? "::geometry" : "");
}

// The tests are joined with AND and get no parentheses, so one that contains OR must bring its
// own. The relation's own condition is added to whatever the caller asks; without either there is
// no WHERE.
String Relation::FromClause(StringArray tests) const {
    if (!condition.empty())
        tests.push_back(condition);
    return Format("FROM {}{}{}", source, tests.empty() ? "" : " WHERE ", Join(tests, " AND "));
}

// Without a list of fields, each field of the relation is looked at; an empty list counts nothing.
// A row may hold fewer values than there are fields, and the missing ones are passed over.
void CountDroppedTimes(const Relation& relation, const Row& row, std::optional<std::span<const int>> fields,
                       DroppedTimes& times) {
    const auto count = [&](int field) {
        if (field < std::ssize(row.values) && KeepsDaysOnly(relation, field))
            times.Count(field, row[field]);
    };
    if (fields) {
        std::ranges::for_each(*fields, count);
        return;
    }
    for (int field = 0; field < relation.schema.fields.Count(); ++field)
        count(field);
}

// The counts go by field index, so this must get the same relation as the counting did.
void PostDroppedTimes(const Relation& relation, StringView table, DroppedTimes& times) {
    times.Post([&](int field) { return relation.schema.fields[field].name; }, table, "a timestamp column");
}

bool KeepsDaysOnly(const Relation& relation, int field) {
    return relation.types[field] == "date";
}

// An undeclared container may hold curves, so it counts as if it did. The range test relies on
// WkbType keeping its curved kinds together between these two enumerators.
bool HoldsCurves(const ShapeColumn& column) {
    const WkbType container = column.container;
    return !column.isGeography &&
           (container == WkbType::Any || (container >= WkbType::CircularString && container <= WkbType::MultiSurface));
}

// Both ends are tested because a precision may stand between them, as in "timestamp(3) with time
// zone".
bool KeepsInstants(const Relation& relation, int field) {
    return relation.types[field].starts_with("timestamp") && relation.types[field].ends_with(" with time zone");
}

Field FieldOfColumn(const DeclaredColumn& column) {
    const ParsedType type(column.type);
    // A type that the table lacks, such as jsonb, an array or a second shape column, becomes text.
    const auto known = std::ranges::find(c_columnTypes, type.name, [](const auto& entry) { return entry.second; });
    Field field{.name = column.name,
                .type = known == std::end(c_columnTypes) ? FieldType::Text : known->first,
                .nullable = column.nullable,
                .editable = !column.generated};
    if (type.name == "boolean")
        field.meaning = ValueMeaning::Boolean;
    else if (type.name == "json" || type.name == "jsonb")
        field.meaning = ValueMeaning::Json;
    field.daysOnly = type.name == "date";
    if (type.name == "character varying" || type.name == "character") {
        field.length = type.Number(0);
    } else if (type.name == "numeric" && !type.arguments.empty()) {
        field.precision = type.Number(0);
        field.scale = type.Number(1);
        // numeric(9,0) becomes Integer and numeric(12,0) BigInteger, while numeric(20,0) and
        // numeric(10,2) stay Double, as does numeric without arguments.
        if (field.scale == 0 && field.precision <= c_bigIntegerDigits)
            field.type = field.precision <= c_integerDigits ? FieldType::Integer : FieldType::BigInteger;
    }
    // Comes last because the value is converted to the type settled above. A default that does not
    // convert is left unset.
    if (Variant value = ConstantOf(column.defaultExpression); field.type != FieldType::Blob && field.Convert(value))
        field.defaultValue = std::move(value);
    return field;
}

// The special cases must come before the lookup, which takes the first row of c_columnTypes for a
// type: SmallInteger would give smallint and Date timestamp, and a boolean or a date column would
// lose its kind. The type must be one that the table lists; shape columns are spelled by
// ShapeColumnType.
String ColumnTypeOf(const Field& field) {
    if (field.type == FieldType::Text && field.meaning == ValueMeaning::Json)
        return "json";
    if (field.type == FieldType::Text && field.length > 0 && field.length <= c_longestVarchar)
        return Format("character varying({})", field.length);
    if (IsIntegerType(field.type) && field.type != FieldType::Oid && field.meaning == ValueMeaning::Boolean)
        return "boolean";
    if (field.type == FieldType::Date && field.daysOnly)
        return "date";
    return String(std::ranges::find(c_columnTypes, field.type, [](const auto& entry) { return entry.first; })->second);
}

// Z goes before M, the order that ParseShapeType undoes. A point container with Z and SRID 4326
// gives geometry(PointZ,4326), provided WkbTypeName spells it Point.
String ShapeColumnType(const GeometryDef& definition, const ShapeColumn& column) {
    return Format("{}({}{}{},{})", column.isGeography ? "geography" : "geometry", WkbTypeName(column.container),
                  definition.hasZ ? "Z" : "", definition.hasM ? "M" : "", column.srid);
}

// SRID 0 gives an unknown reference, which is an answer; null means that the number has no row or
// that nothing in its row can be read.
std::optional<SpatialReference> ReferenceOfSrid(Connection& connection, int64_t srid) {
    if (srid == 0)
        return SpatialReference();
    const SqlResult found = connection.Run("SELECT CASE WHEN upper(auth_name) = 'EPSG' THEN 'EPSG:' || auth_srid END, "
                                           "coalesce(nullif(srtext, ''), proj4text) "
                                           "FROM spatial_ref_sys WHERE srid = $1::bigint",
                                           {std::to_string(srid)});
    // The authority's code is tried first, then the definition. The code is null for rows of other
    // authorities, and a text that fails to parse leads on to the next column.
    for (int column = 0; found.RowCount() > 0 && column < 2; ++column) {
        try {
            if (!found.IsNull(0, column))
                return SpatialReference::Parse(found.Cell(0, column));
        } catch (const Error&) {
            // Home-made rows often claim a code that the authority does not have; their definition still holds.
        }
    }
    return std::nullopt;
}

namespace {

/// Where other programs put the systems that they number themselves, below the largest SRID that PostGIS takes.
constexpr int c_firstOwnSrid = 900914, c_lastOwnSrid = 998999;
// The srtext column of spatial_ref_sys holds no more than this.
constexpr size_t c_longestSrtext = 2048;

/// A row of spatial_ref_sys that no authority's code names but that defines the same system: one added by hand, by
/// another program or by an earlier run.
std::optional<int> SridOfDefinition(Connection& connection, const SpatialReference& reference) {
    // Rows of a register are found by their code; PROJ's database says which registers there are.
    String registers;
    // In upper case and joined with commas, to match upper(auth_name) against the array that the
    // statement makes of it.
    for (const String& name : SystemRegisters())
        registers += (registers.empty() ? "" : ",") + ToUpper(name);
    const SqlResult rows =
        connection.Run("SELECT srid, coalesce(nullif(srtext, ''), proj4text) FROM spatial_ref_sys "
                       "WHERE auth_name IS NULL OR upper(auth_name) <> ALL (string_to_array($1::text, ',')) "
                       "ORDER BY srid",
                       {registers});
    // The rows come in order of SRID, so the lowest of several equal definitions is taken each
    // time.
    for (int row = 0; row < rows.RowCount(); ++row) {
        try {
            if (!rows.IsNull(row, 1) && SpatialReference::Parse(rows.Cell(row, 1)).SameCoordinateSystem(reference))
                return static_cast<int>(rows.Integer(row, 0));
        } catch (const Error&) {
            // A row that defines nothing we can read is no one's match.
        }
    }
    return std::nullopt;
}

/// Numbers the system in spatial_ref_sys, after the numbers that other programs gave theirs, so that PostGIS can
/// transform the shapes and other programs see their system. None where the role may not add rows.
std::optional<int> AddedSrid(Connection& connection, const SpatialReference& reference) {
    const String definition = reference.Wkt(SpatialReference::WktDialect::Version1);
    // A system that cannot be written as WKT 1, or whose text would not fit the column, is not
    // added.
    if (definition.empty() || definition.size() > c_longestSrtext ||
        !connection.Run("SELECT has_table_privilege('spatial_ref_sys', 'INSERT')").Boolean(0, 0))
        return std::nullopt;
    // Another session may take the same number meanwhile; the next one is then tried.
    for (;;) {
        // With 900914 and 900915 taken this adds 900916, and with none taken 900914. The HAVING
        // stops it when the last number is in use. Gaps below the highest number are not filled.
        const SqlResult added = connection.Run(
            Format("INSERT INTO spatial_ref_sys (srid, srtext) SELECT coalesce(max(srid) + 1, {0}), $1::text "
                   "FROM spatial_ref_sys WHERE srid BETWEEN {0} AND {1} HAVING coalesce(max(srid), 0) < {1} "
                   "ON CONFLICT DO NOTHING RETURNING srid",
                   c_firstOwnSrid, c_lastOwnSrid),
            {definition});
        if (added.RowCount() > 0)
            return static_cast<int>(added.Integer(0, 0));
        // No row came back, either because the range is used up or because another session took
        // the number. Only the first ends the search.
        if (connection.Run(Format("SELECT 1 FROM spatial_ref_sys WHERE srid = {}", c_lastOwnSrid)).RowCount() > 0)
            return std::nullopt;
    }
}

}  // namespace

// Goes from the cheapest and surest match to the last resort: the EPSG code, an equal definition,
// a new row. It may therefore write to the database. A result of 0 for a known reference means
// that none of these worked, the case that SayKeptWithoutSrid explains to the user.
int SridOf(Connection& connection, const SpatialReference& reference) {
    if (reference.IsUnknown())
        return 0;
    if (const std::optional<int> code = reference.EpsgCode()) {
        const SqlResult found =
            connection.Run("SELECT min(srid) FROM spatial_ref_sys WHERE upper(auth_name) = 'EPSG' AND auth_srid = $1",
                           {std::to_string(*code)});
        // min without a match still returns one row, holding null, so the row count would tell
        // nothing.
        if (!found.IsNull(0, 0))
            return static_cast<int>(found.Integer(0, 0));
    }
    if (const std::optional<int> srid = SridOfDefinition(connection, reference))
        return *srid;
    if (const std::optional<int> srid = AddedSrid(connection, reference))
        return *srid;
    return 0;
}

void SayKeptWithoutSrid(const SpatialReference& reference, StringView table) {
    ReadNotices::PostToRun(
        {0, Format("The database numbers no coordinate system like {}, and this connection's role may not add one to "
                   "spatial_ref_sys: other programs see the shapes of {} without a coordinate system, and PostGIS "
                   "cannot transform them. Have the database's owner grant INSERT on spatial_ref_sys.",
                   reference.Name(), table)});
}

String StoredName(StringView name) {
    return NameAsKept(DataFormat::Database, name);
}

}  // namespace kessaline
