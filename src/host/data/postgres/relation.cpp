#include "host/data/postgres/relation.h"

#include "host/data/dataset_kinds.h"
#include "host/data/stored_shapes.h"
#include "host/data/vector_keeps.h"
#include "host/data/where_clause.h"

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

constexpr int c_integerDigits = 9, c_bigIntegerDigits = 18, c_geographySrid = 4326;
constexpr int c_longestVarchar = 10'485'760;
constexpr const char* c_rowNumberColumn = "\"kessaline row\"";

/// "numeric(10,2)" is "numeric" with "10" and "2". An array is a type of its own.
struct ParsedType {
    String name;
    StringArray arguments;

    explicit ParsedType(StringView type) {
        const size_t open = type.ends_with("[]") ? type.npos : type.find('(');
        name = type.starts_with("timestamp") && !type.ends_with("[]") ? "timestamp" : type.substr(0, open);
        // A type outside the search path comes with its schema.
        name = UnqualifiedName(name);
        if (open != type.npos)
            arguments = Split(type.substr(open + 1, type.find(')') - open - 1), ',');
    }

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
    const size_t end = expression.rfind("'::");
    if (!expression.starts_with('\'') || end == expression.npos || end == 0)
        return {};
    return ReplaceAll(expression.substr(1, end - 1), "''", "'");
}

/// Reads a type such as "MultiPolygonZM".
WkbType ParseShapeType(String name, GeometryDef& definition) {
    name = ToUpper(name);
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

void SampleShapes(Connection& connection, Relation& relation) {
    const SqlResult kinds = connection.Run(
        Format("SELECT GeometryType(ST_Force2D(g)), ST_Dimension(g), ST_Zmflag(g), ST_SRID(g) FROM (SELECT {0} AS g "
               "{1} LIMIT 1000) AS s",
               relation.ShapeSql(), relation.FromClause({Format("NOT ST_IsEmpty({})", relation.ShapeSql())})));
    GeometryDef& shapes = relation.schema.geometry;
    for (int row = 0; row < kinds.RowCount(); ++row) {
        if (kinds.Integer(row, 1) != kinds.Integer(0, 1))
            continue;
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
    column.srid = type.arguments.size() < 2 && column.isGeography ? c_geographySrid : type.Number(1);
    if (!type.arguments.empty())
        column.container = ParseShapeType(type.arguments[0], definition);
    if (definition.type == GeometryType::Null)
        SampleShapes(connection, relation);
    definition.spatialReference = ReferenceOfSrid(connection, column.srid).value_or(SpatialReference());
}

}  // namespace

String RelationName::Sql() const {
    return QuoteIdentifier(schema) + '.' + QuoteIdentifier(name);
}

Relation Relation::Of(Connection& connection, String source, std::span<const DeclaredColumn> declared) {
    Relation relation{.source = std::move(source)};
    for (const DeclaredColumn& column : declared) {
        Field field = FieldOfColumn(column);
        if (ParsedType(column.type).HoldsShapes() && !relation.ShapeField())
            field = {.name = column.name, .type = FieldType::Geometry, .required = true};
        // The database tells names apart by case, and a query may repeat them.
        for (int n = 1; relation.schema.fields.Contains(field.name); ++n)
            field.name = Format("{}_{}", column.name, n);
        relation.schema.fields.push_back(std::move(field));
        relation.columns.push_back(QuoteIdentifier(column.name));
        relation.types.push_back(column.type);
    }
    if (const std::optional<int> field = relation.ShapeField())
        DescribeShapes(connection, relation, ParsedType(relation.types[*field]));
    return relation;
}

void Relation::UseAsId(int field) {
    schema.fields[field] = {.name = schema.fields[field].name,
                            .type = FieldType::Oid,
                            .nullable = false,
                            .required = true,
                            .editable = false};
}

void Relation::NumberRows(StringView orderBy) {
    source = Format("(SELECT row_number() OVER ({}{}) AS {}, * FROM {}) AS numbered",
                    orderBy.empty() ? "" : "ORDER BY ", orderBy, c_rowNumberColumn, source);
    Field id{.name = "OID"};
    while (schema.fields.Contains(id.name))
        id.name += '_';
    schema.fields.insert(schema.fields.begin(), id);
    columns.insert(columns.begin(), c_rowNumberColumn);
    types.insert(types.begin(), "bigint");
    UseAsId(0);
}

String Relation::ShapeSql() const {
    return columns[*ShapeField()] + (shapes.isGeography ? "::geometry" : "");
}

String Relation::FromClause(StringArray tests) const {
    if (!condition.empty())
        tests.push_back(condition);
    return Format("FROM {}{}{}", source, tests.empty() ? "" : " WHERE ", Join(tests, " AND "));
}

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

void PostDroppedTimes(const Relation& relation, StringView table, DroppedTimes& times) {
    times.Post([&](int field) { return relation.schema.fields[field].name; }, table, "a timestamp column");
}

bool KeepsDaysOnly(const Relation& relation, int field) {
    return relation.types[field] == "date";
}

bool HoldsCurves(const ShapeColumn& column) {
    const WkbType container = column.container;
    return !column.isGeography &&
           (container == WkbType::Any || (container >= WkbType::CircularString && container <= WkbType::MultiSurface));
}

bool KeepsInstants(const Relation& relation, int field) {
    return relation.types[field].starts_with("timestamp") && relation.types[field].ends_with(" with time zone");
}

Field FieldOfColumn(const DeclaredColumn& column) {
    const ParsedType type(column.type);
    const auto known = std::ranges::find(c_columnTypes, type.name, [](const auto& entry) { return entry.second; });
    Field field{.name = column.name,
                .type = known == std::end(c_columnTypes) ? FieldType::Text : known->first,
                .nullable = column.nullable,
                .editable = !column.generated};
    if (type.name == "character varying" || type.name == "character") {
        field.length = type.Number(0);
    } else if (type.name == "numeric" && !type.arguments.empty()) {
        field.precision = type.Number(0);
        field.scale = type.Number(1);
        if (field.scale == 0 && field.precision <= c_bigIntegerDigits)
            field.type = field.precision <= c_integerDigits ? FieldType::Integer : FieldType::BigInteger;
    }
    if (Variant value = ConstantOf(column.defaultExpression); field.type != FieldType::Blob && field.Convert(value))
        field.defaultValue = std::move(value);
    return field;
}

String ColumnTypeOf(const Field& field) {
    if (field.type == FieldType::Text && field.length > 0 && field.length <= c_longestVarchar)
        return Format("character varying({})", field.length);
    return String(std::ranges::find(c_columnTypes, field.type, [](const auto& entry) { return entry.first; })->second);
}

String ShapeColumnType(const GeometryDef& definition, const ShapeColumn& column) {
    return Format("{}({}{}{},{})", column.isGeography ? "geography" : "geometry", WkbTypeName(column.container),
                  definition.hasZ ? "Z" : "", definition.hasM ? "M" : "", column.srid);
}

std::optional<SpatialReference> ReferenceOfSrid(Connection& connection, int64_t srid) {
    if (srid == 0)
        return SpatialReference();
    const SqlResult found = connection.Run("SELECT CASE WHEN upper(auth_name) = 'EPSG' THEN 'EPSG:' || auth_srid END, "
                                           "coalesce(nullif(srtext, ''), proj4text) "
                                           "FROM spatial_ref_sys WHERE srid = $1::bigint",
                                           {std::to_string(srid)});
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

int SridOf(Connection& connection, const SpatialReference& reference) {
    const std::optional<int> code = reference.EpsgCode();
    if (!code)
        return 0;
    const SqlResult found =
        connection.Run("SELECT min(srid) FROM spatial_ref_sys WHERE upper(auth_name) = 'EPSG' AND auth_srid = $1",
                       {std::to_string(*code)});
    return static_cast<int>(found.Integer(0, 0));
}

String StoredName(StringView name) {
    return NameAsKept(DataFormat::Database, name);
}

}  // namespace kessaline
