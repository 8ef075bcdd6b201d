#include "host/data/postgres/relation_rows.h"

#include <atomic>

#include "host/data/files/bytes.h"
#include "host/data/read_notices.h"
#include "host/data/stored_shapes.h"
#include "host/data/where_clause.h"
#include "host/geometry/densify.h"
#include "platform/guid.h"

namespace kessaline {
namespace {

/// The server counts microseconds from 2000-01-01.
constexpr int64_t c_serverEpoch = 946'684'800'000'000;
constexpr size_t c_batchBytes = 4 << 20;

/// Whether a column of the type may hold numbers that a double does not keep to the digit: "numeric", or one of more
/// than 15 digits.
bool HoldsMoreDigitsThanDoubles(StringView type) {
    if (type == "numeric")
        return true;
    if (!type.starts_with("numeric("))
        return false;
    return ParseInteger(type.substr(8, type.find_first_of(",)") - 8)).value_or(0) > 15;
}

/// Converts the column to one of the few types whose binary form we read.
String ReadingSql(const Relation& relation, int field) {
    const String& column = relation.columns[field];
    const FieldType type = relation.schema.fields[field].type;
    if (IsIntegerType(type))
        return column + (relation.types[field] == "boolean" ? "::int4::int8" : "::int8");
    switch (type) {
        case FieldType::Single:
        case FieldType::Double: return column + "::float8";
        case FieldType::Date: return column + "::timestamp";
        case FieldType::Geometry: return Format("ST_AsBinary({})", relation.ShapeSql());
        case FieldType::Blob:
        case FieldType::Raster:
        case FieldType::Guid:
        case FieldType::GlobalId: return column;
        default: return column + "::text";
    }
}

/// How the server computes with the columns as we read them, so that it runs a where clause for us: a NaN, which we
/// read as null, it ranks above every number. It compares texts byte by byte as we do only where it holds them in
/// UTF-8.
SqlDialect DialectOf(const Relation& relation, Connection& connection) {
    const auto reading = [&relation](int field) { return ReadingSql(relation, field); };
    return {.value = reading,
            .text =
                [&, utf8 = std::optional<bool>()](int field) mutable {
                    if (!utf8)
                        utf8 = EqualsNoCase(connection.Run("SHOW server_encoding").Text(0, 0), "UTF8");
                    return *utf8 ? Format("({} COLLATE \"C\")", reading(field)) : String();
                },
            .otherValue =
                [&](int field) {
                    return IsNumericType(relation.schema.fields[field].type) &&
                                   !IsIntegerType(relation.schema.fields[field].type)
                               ? Format("{} = 'NaN'", reading(field))
                               : String();
                }};
}

void ReadValue(StringView cell, FieldType type, Variant& value) {
    if (IsIntegerType(type)) {
        value = LoadBig<int64_t>(cell, 0);
    } else if (IsNumericType(type)) {
        const double number = LoadBig<double>(cell, 0);
        value = std::isnan(number) ? Variant() : type == FieldType::Single ? RoundToSingle(number) : number;
    } else if (type == FieldType::Date) {
        const int64_t time = LoadBig<int64_t>(cell, 0);
        value = time == INT64_MAX   ? DateTime::Infinity()
                : time == INT64_MIN ? DateTime::MinusInfinity()
                                    : DateTime::FromMicroseconds(c_serverEpoch + time);
    } else if (type == FieldType::Guid || type == FieldType::GlobalId) {
        value = LoadLittle<Guid>(cell, 0).Text();
    } else if (type == FieldType::Blob || type == FieldType::Raster) {
        value = Blob(cell.begin(), cell.end());
    } else {
        value.SetText(cell);
    }
}

class RelationCursor final : public Cursor {
public:
    RelationCursor(ConnectionPtr connection, const Relation& relation, const ScanRequest& request)
        : m_connection(std::move(connection)),
          m_schema(relation.schema),
          m_source(relation.source),
          m_shapesAsStored(request.shapesAsStored) {
        static std::atomic<int64_t> opened;
        m_name = Format("scan{}", ++opened);

        StringArray selected, tests;
        for (int field = 0; field < m_schema.fields.Count(); ++field) {
            const FieldType type = m_schema.fields[field].type;
            const bool wanted = type == FieldType::Geometry ? request.withShapes
                                                            : type == FieldType::Oid || request.wantedFields[field];
            m_resultColumns.push_back(wanted ? static_cast<int>(selected.size()) : -1);
            if (wanted)
                selected.push_back(Format("{} AS \"kessaline {}\"", ReadingSql(relation, field), field));
        }
        // A numeric column may hold more digits than the double that it is read as: each value that loses some comes
        // with its text as well, so that the loss can be said.
        for (int field = 0; field < m_schema.fields.Count(); ++field) {
            const String& column = relation.columns[field];
            if (m_resultColumns[field] >= 0 && IsNumericType(m_schema.fields[field].type) &&
                HoldsMoreDigitsThanDoubles(relation.types[field])) {
                m_digitColumns.emplace_back(field, static_cast<int>(selected.size()));
                selected.push_back(Format("CASE WHEN {0}::float8::numeric <> {0} THEN {0}::text END", column));
            }
        }
        const String& id = relation.columns[m_idField = relation.IdField()];
        if (request.ids) {
            // A constant list of the column's own type, which the server hashes, where a parameter's, or one of
            // another type, would be searched from the start for every row.
            const bool narrow =
                relation.types[m_idField] == "integer" && std::ranges::all_of(*request.ids, [](ObjectId oid) {
                    return oid >= std::numeric_limits<int32_t>::min() && oid <= std::numeric_limits<int32_t>::max();
                });
            StringArray ids;
            std::ranges::transform(*request.ids, std::back_inserter(ids),
                                   [](ObjectId oid) { return std::to_string(oid); });
            tests.push_back(Format("{} = ANY('{{{}}}'::{}[])", id, Join(ids, ","), narrow ? "int4" : "int8"));
        }
        if (const String filter = request.where ? request.where->FilterIn(DialectOf(relation, *m_connection)) : "";
            !filter.empty())
            tests.push_back("(" + filter + ")");
        if (const auto& box = request.extent;
            box && !relation.shapes.isGeography && std::isfinite(box->Width() + box->Height()))
            tests.push_back(Format("{} && ST_MakeEnvelope({}, {}, {}, {}, {})", relation.ShapeSql(), box->xMin,
                                   box->yMin, box->xMax, box->yMax, relation.shapes.srid));
        // The rows of every version, read whole, come in the order of the tables' keys, merged as they are read:
        // the planner, which cannot know which versions' deletions the query will meet, may take nearly every row
        // for deleted and sort the rest, which are all, first.
        const bool streamed = relation.composed && tests.empty();
        if (streamed)
            m_connection->Run("SET LOCAL enable_sort = off");
        m_connection->Run(Format("DECLARE {} NO SCROLL CURSOR FOR SELECT {} {} ORDER BY {}", m_name,
                                 Join(selected, ", "), relation.FromClause(tests), id));
        if (streamed)
            m_connection->Run("SET LOCAL enable_sort TO DEFAULT");
    }

    ~RelationCursor() override {
        try {
            Close();
        } catch (const Error&) {
            // The transaction has ended or failed, and the cursor with it; a failed one cannot be committed.
        }
    }

    bool Next(Row& row) override {
        if (m_next == m_batch.RowCount() && !Fetch())
            return false;
        row.values.resize(m_resultColumns.size());
        row.shape.Reset();
        std::optional<int> shapeColumn;
        for (int field = 0; field < m_schema.fields.Count(); ++field) {
            const int column = m_resultColumns[field];
            const FieldType type = m_schema.fields[field].type;
            const bool isNull = column < 0 || m_batch.IsNull(m_next, column);
            if (isNull || type == FieldType::Geometry)
                row[field] = Variant();
            else
                ReadValue(m_batch.Cell(m_next, column), type, row[field]);
            if (!isNull && type == FieldType::Geometry)
                shapeColumn = column;
        }
        if (row[m_idField].IsNull() || row[m_idField].Integer() == m_lastId)
            throw Error(Format("The field {} cannot identify the rows, since it has a null or a repeated value.",
                               m_schema.fields[m_idField].name));
        m_lastId = row.oid = row[m_idField].Integer();
        for (auto& [field, column] : m_digitColumns) {
            if (column >= 0 && !m_batch.IsNull(m_next, column)) {
                TellDigitsLost(field, m_batch.Cell(m_next, column), row[field]);
                column = -1;
            }
        }
        // A shape that another program stored, which ours cannot hold, is named by its row.
        if (shapeColumn) {
            try {
                ReadShape(m_batch.Cell(m_next, *shapeColumn), row.shape);
            } catch (const Error& error) {
                const bool ofAnotherKind = !row.shape.IsEmpty() && row.shape.Type() != GeometryType::Null &&
                                           Dimension(row.shape.Type()) != Dimension(m_schema.geometry.type);
                throw Error(
                    Message{error.GetMessage().id, Format("The shape of the row {} = {} of {} cannot be read.",
                                                          m_schema.fields[m_idField].name, row.oid, ShownSource())}
                        .With(error.what())
                        .With(ofAnotherKind ? HowToReadEachKind() : String()),
                    error.Status());
            }
        }
        ++m_next;
        return true;
    }

private:
    bool Fetch() {
        if (!m_connection)
            return false;
        m_batch = m_ahead ? m_connection->TakeAhead(*std::exchange(m_ahead, std::nullopt))
                          : m_connection->RunBinary(Format("FETCH {} FROM {}", m_batchRows, m_name));
        m_next = 0;
        if (m_batch.RowCount() < m_batchRows) {
            Close();
        } else {
            if (Pq().resultMemorySize(m_batch.Get()) < c_batchBytes)
                m_batchRows *= 2;
            // The server reads the rows after these while they are read here.
            m_ahead = m_connection->RunAhead(Format("FETCH {} FROM {}", m_batchRows, m_name));
        }
        return m_batch.RowCount() > 0;
    }

    void Close() {
        if (const ConnectionPtr connection = std::exchange(m_connection, nullptr)) {
            if (m_ahead)
                connection->DropAhead(*std::exchange(m_ahead, std::nullopt));
            // In a transaction that others write in too, a part that was undone may have taken the cursor with it,
            // and a statement that fails there would fail the whole.
            if (!connection->IsEnclosed() || connection->HasCursor(m_name))
                connection->Run("CLOSE " + m_name);
        }
    }

    void TellDigitsLost(int field, StringView text, const Variant& read) const {
        const String& name = m_schema.fields[field].name;
        ReadNotices::PostToRun(
            {0, Format("The field {} of {} holds numbers of more digits than a double keeps, as which they are read: "
                       "{} is read as {}, and so are copied and compared. Make Query Layer with {}::text reads them "
                       "with every digit, as texts.",
                       name, ShownSource(), text, read.ToText(), QuoteIdentifier(name))});
    }

    /// The table as SQL names it, or "a query" for the rows of one.
    String ShownSource() const { return m_source.starts_with('(') ? String("a query") : m_source; }

    /// Of a column that another program filled with shapes of several kinds, which a table of ours cannot hold.
    String HowToReadEachKind() const {
        const String column = QuoteIdentifier(m_schema.fields[*m_schema.fields.Find(FieldType::Geometry)].name);
        const String test = Format("ST_Dimension({}) = 2 (0 for points, 1 for lines, 2 for areas)", column);
        if (m_source.starts_with('('))
            return Format("The column {} holds shapes of several kinds: give the query a test for each kind, such as "
                          "{}.",
                          column, test);
        return Format("The column {} holds shapes of several kinds: read each kind as a layer of its own, made by Make "
                      "Query Layer with SELECT * FROM {} WHERE {}.",
                      column, m_source, test);
    }

    void ReadShape(StringView bytes, Geometry& shape) const {
        ReadWkb({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, shape, m_shapesAsStored);
        ConformShape(shape, m_schema.geometry);
    }

    ConnectionPtr m_connection;
    TableSchema m_schema;
    String m_source;
    bool m_shapesAsStored;
    String m_name;
    /// For each field its column in the result, or -1.
    std::vector<int> m_resultColumns;
    /// The numeric fields whose values may lose digits, with the column that gives the text of each value that does;
    /// -1 once a loss has been said.
    std::vector<std::pair<int, int>> m_digitColumns;
    int m_idField = 0;
    SqlResult m_batch;
    int m_batchRows = 64, m_next = 0;
    /// The ticket of the next rows, which the server reads ahead.
    std::optional<int64_t> m_ahead;
    std::optional<ObjectId> m_lastId;
};

void AppendHex(String& text, std::span<const uint8_t> bytes) {
    size_t at = text.size();
    text.resize(at + 2 * bytes.size());
    for (const uint8_t byte : bytes) {
        text[at++] = "0123456789ABCDEF"[byte >> 4];
        text[at++] = "0123456789ABCDEF"[byte & 15];
    }
}

}  // namespace

void AppendCopyCell(String& rows, const std::optional<String>& text) {
    if (!text) {
        rows += "\\N";
        return;
    }
    if (std::ranges::none_of(*text, [](char c) { return c == '\\' || c == '\n' || c == '\r' || c == '\t'; })) {
        rows += *text;
        return;
    }
    for (const char c : *text) {
        if (const size_t special = StringView("\\\n\r\t").find(c); special != StringView::npos)
            rows += {'\\', "\\nrt"[special]};
        else
            rows += c;
    }
}

namespace {

/// Global IDs are made here, so that a row can keep its own.
bool IsLoaded(const Field& field) {
    return field.editable || field.type == FieldType::Oid || field.type == FieldType::GlobalId;
}

}  // namespace

CursorPtr ScanRelation(ConnectionPtr connection, const Relation& relation, const ScanRequest& request) {
    return std::make_unique<RelationCursor>(std::move(connection), relation, request);
}

int64_t CountRows(Connection& connection, const Relation& relation) {
    return connection.Run("SELECT count(*) " + relation.FromClause()).Integer(0, 0);
}

WKSEnvelope MeasureShapes(Connection& connection, const Relation& relation) {
    if (!relation.schema.HasShapes())
        return {};
    const SqlResult box = connection.Run(
        Format("SELECT ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM (SELECT ST_Extent({}) AS b {}) AS measured",
               relation.ShapeSql(), relation.FromClause()));
    const auto side = [&](int column) { return ParseDouble(box.Cell(0, column)).value_or(c_nan); };
    return box.IsNull(0, 0) ? WKSEnvelope{} : WKSEnvelope{side(0), side(1), side(2), side(3)};
}

std::optional<String> SqlText(const Variant& value) {
    if (value.IsNull())
        return std::nullopt;
    if (value.IsText() && value.Text().find('\0') != String::npos)
        throw Error("PostgreSQL cannot store a text that holds a zero character.");
    if (value.GetKind() != Variant::Kind::Bytes)
        return value.ToText();
    String text = "\\x";
    AppendHex(text, value.Bytes());
    return text;
}

std::optional<String> SqlText(const Geometry& shape, const ShapeColumn& column) {
    if (shape.IsEmpty())
        return std::nullopt;
    const WkbType container = column.container;
    if (shape.HasCurves() && !HoldsCurves(column))
        return SqlText(Linearize(shape), column);
    std::vector<uint8_t> bytes;
    AppendWkb(shape, bytes, container);
    String text = column.isGeography ? "" : Format("SRID={};", column.srid);
    AppendHex(text, bytes);
    return text;
}

void RowLoader::Add(const Relation& relation, const Row& row, ObjectId oid) {
    const size_t start = m_rows.size();
    try {
        for (int field = 0; field < relation.schema.fields.Count(); ++field) {
            const Field& definition = relation.schema.fields[field];
            if (!IsLoaded(definition) || IsLeftOut(field))
                continue;
            // A boolean column takes 1 and 0 alone; other stores read any other number as true.
            const bool isBoolean = definition.meaning == ValueMeaning::Boolean && row[field].IsNumber();
            AppendCopyCell(m_rows, definition.type == FieldType::Geometry ? SqlText(row.shape, relation.shapes)
                                   : definition.type == FieldType::Oid    ? SqlText(Variant(oid))
                                   : isBoolean ? SqlText(Variant(int64_t{row[field].ToDouble().value_or(0) != 0}))
                                               : SqlText(row[field]));
            m_rows += '\t';
        }
        m_rows.back() = '\n';
    } catch (const Error&) {
        m_rows.resize(start);
        throw;
    }
}

void RowLoader::LeaveToDefaults(const Relation& relation, std::span<const int> fields) {
    m_leftOut.assign(relation.schema.fields.size(), false);
    for (const int field : fields)
        m_leftOut[field] = relation.computedDefaults.contains(relation.columns[field]);
}

bool RowLoader::IsFull() const {
    return m_rows.size() >= c_batchBytes;
}

void RowLoader::Flush(Connection& connection, const Relation& relation) {
    if (m_rows.empty())
        return;
    StringArray columns, declared;
    for (int field = 0; field < relation.schema.fields.Count(); ++field) {
        if (IsLoaded(relation.schema.fields[field]) && !IsLeftOut(field)) {
            columns.push_back(relation.columns[field]);
            if (static_cast<size_t>(field) < relation.types.size())
                declared.push_back(relation.columns[field] + ' ' + relation.types[field]);
        }
    }
    const String list = Join(columns, ", ");
    if (!m_rowSecurity)
        m_rowSecurity = connection.Run("SELECT row_security_active($1::regclass)", {relation.source}).Cell(0, 0) == "t";
    if (!*m_rowSecurity || declared.size() != columns.size()) {
        connection.Copy(Format("COPY {} ({}) FROM STDIN", relation.source, list), std::exchange(m_rows, {}));
        return;
    }
    // A table whose policies hold for this role takes no COPY: the rows are copied into a table of the session's own
    // and go in with one INSERT, which the policies check as they check any other.
    connection.Run("DROP TABLE IF EXISTS pg_temp.kessaline_loaded_rows");
    connection.Run(Format("CREATE TEMPORARY TABLE kessaline_loaded_rows ({})", Join(declared, ", ")));
    connection.Copy(Format("COPY pg_temp.kessaline_loaded_rows ({}) FROM STDIN", list), std::exchange(m_rows, {}));
    connection.Run(
        Format("INSERT INTO {} ({}) SELECT {} FROM pg_temp.kessaline_loaded_rows", relation.source, list, list));
    connection.Run("DROP TABLE pg_temp.kessaline_loaded_rows");
}

}  // namespace kessaline
