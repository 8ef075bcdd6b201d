#include "host/data/gpkg/staged_table.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "host/data/dropped_times.h"
#include "host/data/files/file.h"
#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/gathered_journal.h"
#include "host/data/gpkg/gpkg_table.h"
#include "host/data/gpkg/held_drafts.h"
#include "host/data/gpkg/nameless_file.h"
#include "host/data/gpkg/row_binder.h"
#include "host/data/gpkg/rtree.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/joined_table.h"
#include "host/data/where_clause.h"
#include "platform/collation.h"
#include "platform/pages.h"
#include "platform/results_ahead.h"

namespace kessaline::gpkg {
namespace {

/// How far ahead of the row that is bound the next are fetched into the cache.
constexpr size_t c_rowsAhead = 8;

/// Asks the processor to bring the values and the coordinates of a row into its cache, where a loop will soon need
/// them that goes through rows made on other threads.
void Prefetch(const Row& row) {
    constexpr size_t c_line = 64;
    const auto* values = reinterpret_cast<const char*>(row.values.data());
    for (size_t at = 0; at < row.values.size() * sizeof(Variant); at += c_line)
        __builtin_prefetch(values + at);
    if (const std::span<const WKSPoint> xy = row.shape.XY(); !xy.empty())
        __builtin_prefetch(xy.data());
}

/// The page sizes of a draft: that of small rows, and the largest that SQLite takes.
constexpr size_t c_leastPage = 8192, c_largestPage = 65536;
/// Rows of about the same size fill their page but for a part of one row, a smaller share of the page the more rows
/// it holds; a row read by itself costs its whole page, which is then not many times its size.
constexpr size_t c_rowsPerPage = 3;
/// How many of a source's first rows tell the size of its rows.
constexpr int c_rowsMeasured = 1000;

/// The page size of a file of rows of about `rowBytes` each.
size_t PageSizeFor(size_t rowBytes) {
    return std::clamp(std::bit_ceil(rowBytes * c_rowsPerPage), c_leastPage, c_largestPage);
}

std::vector<int> WithoutId(std::vector<int> fields, std::optional<int> oidField) {
    std::erase(fields, oidField.value_or(-1));
    return fields;
}

/// All that is needed to publish a table, which a shared transaction may have to do again later.
struct Draft {
    Draft(const String& path, TableDefinition definition)
        : file(path), database(file.Location(), path), table(std::move(definition)) {}

    /// Creates the table in a file whose pages suit rows of about `rowBytes` each, which only the first rows to be
    /// written tell.
    void CreateTable(size_t rowBytes) {
        const auto pageSize = static_cast<int64_t>(PageSizeFor(rowBytes));
        database.Execute(Format("PRAGMA page_size = {}", pageSize));
        // A copy in one step that gave way leaves the file empty, but with pages of the source's size.
        if (database.Value("PRAGMA page_size").Integer() != pageSize)
            database.Execute("VACUUM");
        for (StringView sql : {"PRAGMA journal_mode = OFF", "PRAGMA secure_delete = OFF", "BEGIN"})
            database.Execute(sql);
        database.Execute(CreateTableSql(table));
        created = true;
    }

    /// Gives the table, whose rows are in `target`, its indexes and its place in the contents.
    void Install(Database& target) const {
        TableDefinition installed = table;
        for (const TableIndex& index : indexes) {
            // The shapes are indexed in any case, by the R-tree below; only its grid sizes are noted.
            if (index.spatial)
                installed.spatialGrid = index.grid;
            else
                CreateIndex(target, installed, index);
        }
        installed.hasSpatialIndex = table.schema.HasShapes();
        RegisterTable(target, installed);
        if (!table.schema.HasShapes())
            return;
        RecordExtent(target, table.name, extent);
        rtree.Write(target, table);
        CreateSpatialIndexTriggers(target, table);
    }

    void CopyRowByRow(Database& target) {
        const std::vector<int> fields = InsertedFields(table);
        Statement select(database, "SELECT * FROM " + table.source);
        target.InsertRows(InsertHead(table, fields, "FAIL"), static_cast<int>(fields.size()), rowCount,
                          [&](Statement& insert, int at, size_t) {
                              select.Step();
                              for (int field : fields) {
                                  if (sqlite3_bind_value(insert.Get(), at + field, select.Column(field)) != SQLITE_OK)
                                      target.Fail();
                              }
                          });
    }

    NamelessFile file;
    Database database;
    TableDefinition table;
    std::vector<TableIndex> indexes;
    PackedRtree rtree;
    WKSEnvelope extent;
    size_t rowCount = 0;
    bool created = false;
    /// Of the rows written.
    ObjectId highestId = 0;
};

/// Between attached files SQLite copies rows without decoding them. It cannot detach one within a transaction, nor
/// attach one whose texts are encoded otherwise.
class Attachment {
public:
    Attachment(Database& target, const NamelessFile& file) : m_target(target) {
        if (target.InTransaction() || target.Value("PRAGMA encoding") != "UTF-8")
            return;
        target.StopReaders();
        target.Execute("ATTACH ? AS draft", {file.Location() + "&mode=ro"});
        m_attached = true;
    }
    ~Attachment() {
        if (m_attached)
            sqlite3_exec(m_target.Get(), "DETACH draft", nullptr, nullptr, nullptr);
    }

    bool IsAttached() const { return m_attached; }

private:
    Database& m_target;
    bool m_attached = false;
};

/// What tells of a stored value of a column that it is not one that a field of its type holds as it is, so that a
/// copy of it would have to be fitted; empty where the column cannot be copied as it is stored at all. SQLite orders
/// numbers before texts and texts before blobs, so a comparison with the least text or blob tells a value's kind.
String NotAsStored(const Field& field, const Column& column, const Field& source, const Column& sourceColumn) {
    if (field.type != source.type || column.generated || sourceColumn.generated ||
        column.dateOnly != sourceColumn.dateOnly)
        return {};
    const String name = QuoteIdentifier(source.name);
    String test;
    const auto wholeWithin = [&](StringView range) {
        return Format("{0} NOT BETWEEN {1} OR {0} <> CAST({0} AS INTEGER)", name, range);
    };
    switch (field.type) {
        case FieldType::SmallInteger: test = wholeWithin("-32768 AND 32767"); break;
        case FieldType::Integer: test = wholeWithin("-2147483648 AND 2147483647"); break;
        case FieldType::BigInteger: test = Format("{0} >= '' OR {0} <> CAST({0} AS INTEGER)", name); break;
        case FieldType::Double: test = Format("{} >= ''", name); break;
        case FieldType::Blob: test = Format("{} < x''", name); break;
        case FieldType::Text:
            test = Format("{} >= x''", name);
            if (field.length > 0)
                test += Format(" OR length({}) > {}", name, field.length);
            break;
        case FieldType::Date:
            // Only dates as this system writes them: others are read and written anew.
            test = Format("{0} < '' OR {0} >= x'' OR {0} NOT GLOB '{1}'", name,
                          column.dateOnly ? "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
                                          : "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9]["
                                            "0-9].[0-9][0-9][0-9]Z");
            break;
        default: return {};
    }
    if (!field.nullable)
        test += Format(" OR {} IS NULL", name);
    return "(" + test + ")";
}

/// kessaline_collation_key(text): the text's `CollationKey`, as a blob, which SQLite orders by its bytes.
void CollationKeyOf(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const String key = CollationKey(StringView(text ? text : "", sqlite3_value_bytes(values[0])));
    sqlite3_result_blob64(context, key.data(), key.size(), SQLITE_TRANSIENT);
}

/// The order of `rows.order` as SQL, over the columns of `from`: null as zero, the empty text or the date of serial
/// 0, texts by their collation keys, then the rows' own order. None where a key is of a field that is not copied,
/// whose values no test has shown to be of their field's kind, or of a type that is not ordered so.
std::optional<String> OrderOf(Database& database, const TableDefinition& from, const StoredRows& rows) {
    StringArray terms;
    for (const SortKey& key : rows.order) {
        const Field& field = from.schema.fields.at(key.field);
        if (field.type != FieldType::Oid &&
            std::ranges::find(rows.fields, key.field, &std::pair<int, int>::second) == rows.fields.end())
            return std::nullopt;
        const String name = QuoteIdentifier(field.name);
        String term;
        switch (field.type) {
            case FieldType::Oid: term = name; break;
            case FieldType::SmallInteger:
            case FieldType::Integer:
            case FieldType::BigInteger:
            case FieldType::Double: term = Format("coalesce({}, 0)", name); break;
            case FieldType::Text:
                if (CollatesByCodePoint()) {
                    term = Format("coalesce({}, '') COLLATE BINARY", name);
                } else {
                    sqlite3_create_function(database.Get(), "kessaline_collation_key", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                            CollationKeyOf, nullptr, nullptr);
                    term = Format("kessaline_collation_key(coalesce({}, ''))", name);
                }
                break;
            case FieldType::Date:
                // Dates as this system writes them, which the tests of the copy have made sure of, order as texts.
                term = Format("coalesce({}, '{}') COLLATE BINARY", name,
                              from.columns.at(key.field).dateOnly ? "1899-12-30" : "1899-12-30T00:00:00.000Z");
                break;
            default: return std::nullopt;
        }
        terms.push_back(key.descending ? term + " DESC" : term);
    }
    terms.push_back(from.id);
    return Join(terms, ", ");
}

/// What a copy in one statement calls back for each row: kessaline_not_as_stored(), which stops the copy at a value
/// that would have to be fitted, and kessaline_copied_shape(blob, id), which gives a stored shape as a cursor reads
/// it and this table's writer writes it, and notes its envelope for the spatial index and the extent while the rows
/// come in the order of their ids, in which the copies are numbered. A shape that the writer would treat otherwise
/// (one with curves, of another kind, longer than a value may be, or damaged) stops the copy too, so that the rows go
/// one by one and meet what row by row meets.
class CopyChecks {
public:
    CopyChecks(Database& database, const TableDefinition& table, const GeometryDef& source, const StoredRows& rows,
               int64_t lengthLimit)
        : m_database(database),
          m_table(table),
          m_source(source),
          m_asStored(rows.shapesAsStored),
          m_defaultZ(rows.defaultZ),
          m_lengthLimit(lengthLimit),
          m_inOrder(rows.order.empty()) {
        sqlite3_create_function(database.Get(), c_stop, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, Stop, nullptr,
                                nullptr);
        sqlite3_create_function(database.Get(), c_shape, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, CopiedShape, nullptr,
                                nullptr);
    }
    ~CopyChecks() {
        sqlite3_create_function(m_database.Get(), c_stop, 0, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
        sqlite3_create_function(m_database.Get(), c_shape, 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    }
    CopyChecks(const CopyChecks&) = delete;
    CopyChecks& operator=(const CopyChecks&) = delete;

    /// Whether a value stopped the copy.
    bool Refused() const { return m_refused; }
    /// Whether the shapes' envelopes were noted as they were copied.
    bool IndexedInOrder() const { return m_inOrder; }
    /// Notes the envelopes of the shapes in the column of the copied table, for rows that did not come in order.
    void IndexStored(StringView column) {
        m_rtree = {};
        m_extent = {};
        Statement shapes(m_database, Format("SELECT {0}, {1} FROM main.{2} WHERE {1} IS NOT NULL ORDER BY {0}",
                                            m_table.id, column, m_table.source));
        while (shapes.Step()) {
            const WKSEnvelope envelope = ShapeBlob(BytesOf(shapes.Column(1))).Envelope();
            m_rtree.Add(shapes.Integer(0), envelope);
            m_extent.Include(envelope);
        }
    }
    void TakeIndex(PackedRtree& rtree, WKSEnvelope& extent) {
        rtree = std::move(m_rtree);
        extent = m_extent;
    }

private:
    static constexpr const char* c_stop = "kessaline_not_as_stored";
    static constexpr const char* c_shape = "kessaline_copied_shape";

    static void Refuse(CopyChecks& self, sqlite3_context* context) {
        self.m_refused = true;
        sqlite3_result_error(context, "A value is not as its new field holds it.", -1);
    }

    static void Stop(sqlite3_context* context, int /*count*/, sqlite3_value** /*values*/) {
        Refuse(*static_cast<CopyChecks*>(sqlite3_user_data(context)), context);
    }

    static void CopiedShape(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
        auto& self = *static_cast<CopyChecks*>(sqlite3_user_data(context));
        const ObjectId source = sqlite3_value_int64(values[1]);
        self.m_inOrder = self.m_inOrder && source > self.m_lastSource;
        self.m_lastSource = source;
        const ObjectId copy = ++self.m_copies;
        if (sqlite3_value_type(values[0]) == SQLITE_NULL)
            return sqlite3_result_null(context);
        Geometry& shape = self.m_shape;
        const GeometryDef& target = self.m_table.schema.geometry;
        try {
            if (sqlite3_value_type(values[0]) != SQLITE_BLOB)
                return Refuse(self, context);
            ShapeBlob(BytesOf(values[0])).Decode(self.m_source, self.m_asStored, shape);
        } catch (const Error&) {
            return Refuse(self, context);
        }
        // As an output gives its shapes its awareness, with the default height where they have none.
        shape.SetAwareness(target.hasZ, target.hasM);
        for (double& z : shape.Z())
            z = std::isnan(z) ? self.m_defaultZ : z;
        if (shape.HasCurves() || (shape.Type() != target.type && !shape.IsEmpty()))
            return Refuse(self, context);
        if (shape.IsEmpty())
            return sqlite3_result_null(context);
        const WKSEnvelope envelope = EncodeShape(shape, self.m_table.shapeColumnType, self.m_table.srsId, self.m_blob);
        if (std::ssize(self.m_blob) > self.m_lengthLimit)
            return Refuse(self, context);
        if (self.m_inOrder) {
            self.m_rtree.Add(copy, envelope);
            self.m_extent.Include(envelope);
        }
        sqlite3_result_blob64(context, self.m_blob.data(), self.m_blob.size(), SQLITE_TRANSIENT);
    }

    Database& m_database;
    const TableDefinition& m_table;
    const GeometryDef& m_source;
    const bool m_asStored;
    const double m_defaultZ;
    const int64_t m_lengthLimit;
    bool m_inOrder;
    bool m_refused = false;
    ObjectId m_lastSource = std::numeric_limits<ObjectId>::min(), m_copies = 0;
    Geometry m_shape;
    Blob m_blob;
    PackedRtree m_rtree;
    WKSEnvelope m_extent;
};

/// A draft that a commit group keeps apart (`GpkgWorkspace::NoteDrafted`).
class KeptDraft final : public DraftedTable {
public:
    KeptDraft(std::shared_ptr<Draft> draft, bool replaces, bool installed, WkbType declaredShapeType)
        : m_draft(std::move(draft)),
          m_replaces(replaces),
          m_installed(installed),
          m_declaredShapeType(declaredShapeType) {}

    String EntryName() const override { return m_draft->table.EntryName(); }
    bool Replaces() const override { return m_replaces; }

    void KeepAt(const std::filesystem::path& path) override {
        Database& database = m_draft->database;
        const TableDefinition& table = m_draft->table;
        if (!m_installed) {
            database.Execute("BEGIN");
            if (table.shapeColumnType != m_declaredShapeType)
                RedeclareColumn(database, table.name, table.shapeColumn, WkbTypeName(table.shapeColumnType));
            m_draft->Install(database);
            database.Execute("COMMIT");
            m_installed = true;
        }
        m_draft->file.Sync();
        if (m_draft->file.Link(path))
            return;
        // A file system that gives no file without a name cannot name one later: a copy of the draft is named.
        {
            // A connection opens what is there, and makes no file: an empty one is an empty database.
            File(path, File::Mode::Create);
            Database copy(FileLocation(path.string()), path.string());
            sqlite3_backup* backup = sqlite3_backup_init(copy.Get(), "main", database.Get(), "main");
            if (!backup)
                copy.Fail();
            sqlite3_backup_step(backup, -1);
            if (const int status = sqlite3_backup_finish(backup); status != SQLITE_OK)
                copy.Fail(status);
        }
        File(path, File::Mode::Update).Sync();
    }

private:
    std::shared_ptr<Draft> m_draft;
    const bool m_replaces;
    /// Whether the draft holds the table as a workspace does, as a draft that became a file of its own.
    bool m_installed;
    const WkbType m_declaredShapeType;
};

/// The fields of dates that keep their time of day.
std::vector<int> TimeFields(const TableDefinition& table) {
    std::vector<int> fields;
    for (int field = 0; field < table.schema.fields.Count(); ++field) {
        if (table.schema.fields[field].type == FieldType::Date &&
            (field >= std::ssize(table.columns) || !table.columns[field].dateOnly))
            fields.push_back(field);
    }
    return fields;
}

/// Whether a table is one whose rows SQL can read from its file as they are: a table, not a view, and no edits of
/// ours held apart from the file.
bool AsInFile(const GpkgTable* table) {
    if (!table || !table->IsSettledInFile())
        return false;
    const TableDefinition& definition = table->Definition();
    return definition.hasRowIds && definition.source == QuoteIdentifier(definition.name);
}

/// What a copy of the rows of a join calls for the values that its destination gives them: "kessaline_joined(p, key)"
/// is the value at position p of the join for the row of the source whose key is `key`, and "kessaline_joined(-1,
/// key)" whether the join shows that row. The values of the last key are kept, so that a row's calls look it up once,
/// in whatever order SQLite makes them.
struct JoinedLookup {
    JoinedLookup(const JoinedTable& join, std::span<const int> positions, std::vector<char> dateOnly, FieldType keyType)
        : values(join, positions), dateOnly(std::move(dateOnly)), keyType(keyType) {
        joined.values.resize(static_cast<size_t>(values.Width()));
    }

    /// Looks the key up unless it is the last one.
    void Find(sqlite3_value* stored) {
        const int kind = sqlite3_value_type(stored);
        if (found && kind == lastKind) {
            if ((kind == SQLITE_INTEGER && sqlite3_value_int64(stored) == lastInteger) ||
                (kind == SQLITE_FLOAT && sqlite3_value_double(stored) == lastReal) ||
                (kind == SQLITE_TEXT && TextOf(stored) == lastText) || kind == SQLITE_NULL)
                return;
        }
        lastKind = kind;
        // Bytes are not kept as a key to compare with.
        found = kind != SQLITE_BLOB;
        if (kind == SQLITE_INTEGER)
            lastInteger = sqlite3_value_int64(stored);
        else if (kind == SQLITE_FLOAT)
            lastReal = sqlite3_value_double(stored);
        else if (kind == SQLITE_TEXT)
            lastText = TextOf(stored);
        ReadValue(stored, key);
        ConformValue(keyType, key);
        matched = values.Fill(key, joined);
    }

    static void Call(sqlite3_context* context, int /*argumentCount*/, sqlite3_value** arguments) {
        auto& lookup = *static_cast<JoinedLookup*>(sqlite3_user_data(context));
        try {
            lookup.Find(arguments[1]);
            const int position = sqlite3_value_int(arguments[0]);
            if (position < 0)
                return sqlite3_result_int(context, lookup.matched ? 1 : 0);
            const auto at = static_cast<size_t>(position);
            GiveResult(context, lookup.joined.values.at(at), lookup.dateOnly.at(at) != 0, lookup.date);
        } catch (...) {
            lookup.failure = std::current_exception();
            sqlite3_result_error(context, "The values of a joined row cannot be found.", -1);
        }
    }

    JoinedValues values;
    std::vector<char> dateOnly;
    FieldType keyType;
    Row joined;
    Variant key;
    int lastKind = SQLITE_NULL;
    int64_t lastInteger = 0;
    double lastReal = 0;
    String lastText;
    bool found = false, matched = false;
    String date;
    std::exception_ptr failure;
};

class StagedGpkgTable final : public StagedTable {
public:
    StagedGpkgTable(std::shared_ptr<GpkgWorkspace> workspace, TableDefinition table,
                    std::span<const TableIndex> indexes)
        : m_workspace(std::move(workspace)),
          m_draft(std::make_shared<Draft>(m_workspace->Path(), std::move(table))),
          m_schema(m_draft->table.schema),
          m_declaredShapeType(m_draft->table.shapeColumnType),
          m_fields(InsertedFields(m_draft->table)),
          m_oidField(m_schema.fields.Find(FieldType::Oid)),
          m_insertHead(InsertHead(m_draft->table, m_fields, "FAIL")),
          m_insertHeadWithoutId(InsertHead(m_draft->table, WithoutId(m_fields, m_oidField), "FAIL")) {
        m_draft->indexes.assign(indexes.begin(), indexes.end());
    }

    const TableSchema& Schema() const override { return m_schema; }
    /// An id that is not the next is bound as it is.
    bool TakesIds() const override { return m_oidField.has_value(); }
    bool WritesInBackground() const override { return true; }
    /// Its rows and indexes stand in a draft file of their own until it is published.
    bool FinishesApart() const override { return true; }

    /// The values of a batch are encoded on other threads while the rows before are written, which leaves the
    /// writing thread little but SQLite's own work.
    void Prepare(std::span<Row> rows) override {
        // A curved shape may change the type of the shape column before the rows after it are written, which are then
        // bound again from their shapes. Until one comes, the batches come here in their order, and the shapes of a
        // batch are let go once it is encoded: the batches waiting to be written would otherwise hold each shape twice.
        m_curvesPrepared =
            m_curvesPrepared || std::ranges::any_of(rows, [](const Row& row) { return row.shape.HasCurves(); });
        auto held = std::make_shared<std::vector<Row>>(std::make_move_iterator(rows.begin()),
                                                       std::make_move_iterator(rows.end()));
        // The type of the shape column may change on the writing thread, so it is not read here.
        m_ahead.Start([this, held, keepShapes = m_curvesPrepared] {
            Encoded encoded{EncodedRows(m_draft->table, m_declaredShapeType, *held, m_fields, m_lengthLimit),
                            std::move(*held)};
            for (size_t i = 0; i < encoded.values.Size(); ++i) {
                const WKSEnvelope& envelope = encoded.values.EnvelopeOf(i);
                if (const auto cell = PackedRtree::CellOf(encoded.values.IdOf(i), envelope))
                    encoded.cells.push_back(*cell);
                encoded.extent.Include(envelope);
            }
            if (!keepShapes) {
                for (Row& row : encoded.rows)
                    row.shape = Geometry();
            }
            return encoded;
        });
    }

    void Write(std::span<Row> rows) override {
        // Only batches that hold rows are prepared.
        if (rows.empty())
            return;
        std::optional<Encoded> batch = m_ahead.Take();
        if (!batch || batch->rows.size() != rows.size())
            throw Error(Format("Rows of {} came to be written that were not prepared.", m_draft->table.name));
        for (const Row& row : batch->rows) {
            for (int field : m_timeFields) {
                if (field < std::ssize(row.values))
                    m_droppedTimes.CountMicroseconds(field, row[field]);
            }
        }
        if (!m_draft->created)
            m_draft->CreateTable(batch->values.BytesPerRow());
        // A curved shape changes how the straight ones after it are encoded, which only the rows can tell again.
        if (batch->values.HasCurves() || m_draft->table.shapeColumnType != m_declaredShapeType)
            WriteRows(batch->rows);
        else
            WriteEncoded(*batch);
        // Letting go of the rows need not hold up the next batch.
        m_ahead.LetGo(std::move(batch->rows));
    }

    std::optional<int64_t> CopyRows(const StoredRows& rows) override {
        // The rows of a join are those of its source, beside values that its destination gives by their keys.
        const auto* join = dynamic_cast<const JoinedTable*>(&rows.table);
        const auto* source = dynamic_cast<const GpkgTable*>(join ? join->Definition().source.get() : &rows.table);
        const auto* destination = join ? dynamic_cast<const GpkgTable*>(join->Definition().destination.get()) : nullptr;
        if (!source || m_draft->created || rows.fields.empty() || !AsInFile(source) || (join && !AsInFile(destination)))
            return std::nullopt;
        const TableDefinition& from = source->Definition();
        const TableDefinition& table = m_draft->table;
        const bool keepAll = !join || join->Definition().type == JoinType::KeepAll;
        String key;
        if (join)
            key = QuoteIdentifier(from.schema.fields.at(source->FieldIndex(join->Definition().sourceKey)).name);
        // Every field that is written is given, so that none takes a default of the store's own.
        StringArray into, selected, tests, joinedTests;
        std::optional<String> shapeColumn;
        // The source's own columns that are copied.
        StringArray stored;
        std::vector<int> joinedPositions;
        std::vector<char> dateOnly(join ? static_cast<size_t>(join->GetFields().Count()) : 0);
        for (int field : WithoutId(m_fields, m_oidField)) {
            const auto given = std::ranges::find(rows.fields, field, &std::pair<int, int>::first);
            if (given == rows.fields.end())
                return std::nullopt;
            const Field& written = table.schema.fields[field];
            const Column& column = table.columns.at(field);
            into.push_back(QuoteIdentifier(written.name));
            if (written.type == FieldType::Geometry) {
                const Field& shape = join ? join->GetFields()[given->second] : from.schema.fields.at(given->second);
                if (join || shape.type != FieldType::Geometry || shapeColumn)
                    return std::nullopt;
                shapeColumn = QuoteIdentifier(written.name);
                stored.push_back(QuoteIdentifier(shape.name));
                selected.push_back(Format("kessaline_copied_shape({}, {})", stored.back(), from.id));
                continue;
            }
            if (const std::optional<int> origin = join ? join->DestinationFieldAt(given->second) : std::nullopt) {
                // Shown as the join shows it, under the name of its column. A row without a match has nulls.
                Field shown = join->GetFields()[given->second];
                shown.name = destination->Definition().schema.fields.at(*origin).name;
                const String test = NotAsStored(written, column, shown, destination->Definition().columns.at(*origin));
                if (test.empty() || (keepAll && !written.nullable))
                    return std::nullopt;
                selected.push_back(Format("kessaline_joined({}, {})", given->second, key));
                joinedTests.push_back(test);
                joinedPositions.push_back(given->second);
                dateOnly[static_cast<size_t>(given->second)] = column.dateOnly;
                continue;
            }
            const int sourceField = given->second;
            const String test =
                NotAsStored(written, column, from.schema.fields.at(sourceField), from.columns.at(sourceField));
            if (test.empty())
                return std::nullopt;
            selected.push_back(QuoteIdentifier(from.schema.fields[sourceField].name));
            stored.push_back(selected.back());
            tests.push_back(test);
        }
        Database& database = m_draft->database;
        // A join is copied in its source's order alone.
        const std::optional<String> order = join && !rows.order.empty() ? std::nullopt : OrderOf(database, from, rows);
        if (!order)
            return std::nullopt;
        // Detached before the draft's transaction begins again, within which they cannot be.
        struct Detach {
            Database& database;
            StringArray attached;
            void Now() {
                for (const String& name : std::exchange(attached, {}))
                    sqlite3_exec(database.Get(), Format("DETACH {}", name).c_str(), nullptr, nullptr, nullptr);
            }
            ~Detach() { Now(); }
        } detach{database};
        const auto attach = [&](const GpkgTable& attached, StringView name) {
            try {
                database.Execute(Format("ATTACH ? AS {}", name), {FileLocation(attached.GetWorkspace()->Path()) +
                                                                  "?mode=ro&vfs=" + GatheringFileSystem()});
            } catch (const Error&) {
                return false;
            }
            detach.attached.push_back(String(name));
            // A table that a commit of ours still holds apart is not in the file yet.
            return database
                       .Value(Format("SELECT count(*) FROM {}.sqlite_master WHERE type = 'table' AND name = ?", name),
                              {attached.Definition().name})
                       .Integer() != 0;
        };
        if (!attach(*source, "kessaline_source"))
            return std::nullopt;
        String joinedSchema = "kessaline_source";
        if (destination && destination->GetWorkspace()->Path() != source->GetWorkspace()->Path()) {
            joinedSchema = "kessaline_joined";
            if (!attach(*destination, joinedSchema))
                return std::nullopt;
        }
        // The pages suit the rows as they suit them in the source, and as they suit its first rows, by which a copy
        // row by row chooses them: large shapes want large pages.
        StringArray measured;
        for (const String& column : stored)
            measured.push_back(Format("coalesce(length({}), 0) + 1", column));
        const double measuredBytes =
            database
                .Value(Format("SELECT coalesce(avg({}), 0) FROM (SELECT * FROM kessaline_source.{} LIMIT {})",
                              measured.empty() ? String("0") : Join(measured, " + "), from.source, c_rowsMeasured))
                .ToDouble()
                .value_or(0);
        const size_t rowBytes = measuredBytes > 0 ? static_cast<size_t>(measuredBytes) : 0;
        database.Execute(
            Format("PRAGMA main.page_size = {}",
                   std::max(std::clamp<int64_t>(database.Value("PRAGMA kessaline_source.page_size").Integer(),
                                                c_leastPage, c_largestPage),
                            static_cast<int64_t>(PageSizeFor(rowBytes)))));
        // The copy stops at the first value that is not as stored, which a journal then undoes; the draft is empty
        // so far, so it journals next to nothing.
        for (StringView sql : {"PRAGMA main.journal_mode = MEMORY", "PRAGMA secure_delete = OFF"})
            database.Execute(sql);
        CopyChecks checks(database, m_draft->table, from.schema.geometry, rows, m_lengthLimit);
        // The source's values are tested as they are copied, in the one statement.
        if (!tests.empty()) {
            const auto first =
                std::ranges::find_if(selected, [](const String& column) { return !column.starts_with("kessaline_"); });
            if (first == selected.end())
                return std::nullopt;
            *first = Format("CASE WHEN {} THEN kessaline_not_as_stored() ELSE {} END", Join(tests, " OR "), *first);
        }
        std::optional<int64_t> copied;
        // In one transaction, so that the rows tested are those copied.
        database.Execute("BEGIN");
        try {
            StringArray conditions;
            if (rows.ids)
                conditions.push_back(Format("{} IN (SELECT id FROM temp.kessaline_copied_ids)", from.id));
            if (!keepAll)
                conditions.push_back(Format("kessaline_joined(-1, {})", key));
            const String rowsOf = Format("kessaline_source.{}", from.source);
            if (rows.ids) {
                database.Execute("CREATE TEMP TABLE IF NOT EXISTS kessaline_copied_ids (id INTEGER PRIMARY KEY)");
                database.Execute("DELETE FROM temp.kessaline_copied_ids");
                Statement insert(database, "INSERT INTO temp.kessaline_copied_ids VALUES (?)");
                for (ObjectId oid : *rows.ids) {
                    insert.BindInteger(1, oid);
                    insert.Run();
                }
            }
            // Whether no row of `rowsTested` that `where` chooses fails one of `tested`.
            const auto noneOf = [&](StringView rowsTested, StringView where, const StringArray& tested) {
                if (tested.empty())
                    return true;
                const String test = Format("({})", Join(tested, " OR "));
                return database
                           .Value(Format("SELECT NOT EXISTS (SELECT 1 FROM {} WHERE {})", rowsTested,
                                         where.empty() ? test : Format("{} AND {}", where, test)))
                           .Integer() != 0;
            };
            // Of the destination every row is tested, whether it matches or not.
            const bool asStored =
                !join || noneOf(Format("{}.{}", joinedSchema, destination->Definition().source), {}, joinedTests);
            if (asStored) {
                std::optional<JoinedLookup> lookup;
                if (join) {
                    lookup.emplace(*join, joinedPositions, std::move(dateOnly),
                                   from.schema.fields.at(source->FieldIndex(join->Definition().sourceKey)).type);
                    // A row whose key is null or a number beyond those of the destination matches none, which SQL
                    // tells without a call; texts and bytes, which sort after numbers, are for the lookup to decide.
                    if (const auto range = lookup->values.WholeKeyRange()) {
                        const String within =
                            Format("({0} BETWEEN {1} AND {2} OR {0} >= '')", key, range->first, range->second);
                        for (StringArray* terms : {&selected, &conditions}) {
                            for (String& term : *terms) {
                                if (term.starts_with("kessaline_joined("))
                                    term = terms == &selected ? Format("CASE WHEN {} THEN {} END", within, term)
                                                              : Format("{} AND {}", within, term);
                            }
                        }
                    }
                }
                const ScopedFunction joining(database, "kessaline_joined", 2, lookup ? &*lookup : nullptr,
                                             JoinedLookup::Call);
                database.Execute(CreateTableSql(table));
                m_draft->created = true;
                try {
                    database.Execute(Format("INSERT INTO main.{} ({}) SELECT {} FROM {}{}{} ORDER BY {}", table.source,
                                            Join(into, ", "), Join(selected, ", "), rowsOf,
                                            conditions.empty() ? "" : " WHERE ", Join(conditions, " AND "), *order));
                } catch (...) {
                    if (lookup && lookup->failure)
                        std::rethrow_exception(lookup->failure);
                    throw;
                }
                copied = sqlite3_changes64(database.Get());
                if (shapeColumn && !checks.IndexedInOrder())
                    checks.IndexStored(*shapeColumn);
            }
            if (rows.ids)
                database.Execute("DELETE FROM temp.kessaline_copied_ids");
            database.Execute("COMMIT");
        } catch (...) {
            sqlite3_exec(database.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
            if (!checks.Refused())
                throw;
            m_draft->created = false;
            copied.reset();
        }
        database.Execute("PRAGMA main.journal_mode = OFF");
        detach.Now();
        if (!copied)
            return std::nullopt;
        m_draft->rowCount = static_cast<size_t>(*copied);
        m_draft->highestId = *copied;
        checks.TakeIndex(m_draft->rtree, m_draft->extent);
        // The draft goes on as `CreateTable` leaves it, in a transaction that `Finish` commits.
        database.Execute("BEGIN");
        return copied;
    }

    void Finish() override {
        if (!m_draft->created)
            m_draft->CreateTable(0);
        Database& database = m_draft->database;
        const TableDefinition& table = m_draft->table;
        m_standsAlone = !m_workspace->Exists();
        if (m_standsAlone) {
            if (table.shapeColumnType != m_declaredShapeType)
                RedeclareColumn(database, table.name, table.shapeColumn, WkbTypeName(table.shapeColumnType));
            m_draft->Install(database);
        }
        database.Execute("COMMIT");
    }

    bool Publish(bool replace) override {
        // Synced only where it becomes the file, which another table's may have become since it was finished.
        if (m_standsAlone && !m_workspace->Exists())
            m_draft->file.Sync();
        bool published = true;
        if (!m_standsAlone || !m_workspace->Adopt(m_draft->file))
            m_workspace->CreateIfMissing([&] { published = CopyIntoWorkspace(replace); });
        const String path = Format("{}/{}", m_workspace->Path(), m_draft->table.name);
        m_draft.reset();
        if (published)
            m_droppedTimes.Post([&](int field) { return m_schema.fields[field].name; }, path, "a PostgreSQL table");
        return published;
    }

private:
    struct Encoded {
        EncodedRows values;
        std::vector<Row> rows;
        /// Of the shapes, for the spatial index.
        std::vector<PackedRtree::Cell> cells;
        WKSEnvelope extent;
    };

    void WriteEncoded(const Encoded& batch) {
        Draft& draft = *m_draft;
        const EncodedRows& rows = batch.values;
        // Ids that follow on from those before are SQLite's own choice too, which it makes without looking for them
        // first: then they are not given at all.
        bool following = m_oidField && m_fields.size() > 1;
        for (size_t i = 0; following && i < rows.Size(); ++i)
            following = rows.IdOf(i) == draft.highestId + 1 + static_cast<ObjectId>(i);
        const auto bind = [&](Statement& insert, int at, size_t i) {
            rows.Bind(insert, at, i, following);
            draft.highestId = std::max(draft.highestId, rows.IdOf(i));
        };
        if (following)
            draft.database.InsertRows(m_insertHeadWithoutId, static_cast<int>(m_fields.size()) - 1, rows.Size(), bind);
        else
            draft.database.InsertRows(m_insertHead, static_cast<int>(m_fields.size()), rows.Size(), bind);
        draft.rowCount += rows.Size();
        draft.rtree.Add(batch.cells);
        draft.extent.Include(batch.extent);
    }

    void WriteRows(std::span<Row> rows) {
        Draft& draft = *m_draft;
        const auto bind = [&](Statement& insert, int at, size_t i) {
            // The rows were filled on other threads, so their values are rarely at hand in this one's cache.
            if (i + c_rowsAhead < rows.size())
                Prefetch(rows[i + c_rowsAhead]);
            Row& row = rows[i];
            // The next id in order is SQLite's own choice too; given, it would have to look for it first.
            if (m_oidField && row.oid == draft.highestId + 1)
                row[*m_oidField] = {};
            draft.highestId = std::max(draft.highestId, row.oid);
            if (row.shape.HasCurves())
                draft.table.shapeColumnType = ColumnTypeFor(row.shape, draft.table.shapeColumnType);
            const WKSEnvelope envelope = m_binders[i % m_binders.size()].Bind(insert, at, draft.table, row, m_fields);
            draft.rtree.Add(row.oid, envelope);
            draft.extent.Include(envelope);
        };
        draft.database.InsertRows(m_insertHead, static_cast<int>(m_fields.size()), rows.size(), bind);
        draft.rowCount += rows.size();
    }

    bool CopyIntoWorkspace(bool replace) {
        const Attachment attachment(m_workspace->Connection(), m_draft->file);
        // The relationship classes and attachments of a table that this one replaces go with it.
        GpkgWorkspace::Followers replaced = m_workspace->FollowersOf({m_draft->table.name});
        StringArray changed = replaced.tables;
        changed.push_back(m_draft->table.name);
        // Decided within the change, which holds the file's lock; a change that is made again, after another share
        // of the transaction rolled back, decides again.
        auto taken = std::make_shared<bool>(false);
        // A draft larger than what a transaction keeps of its changes goes to the file as it is copied, and its
        // indexes are sorted and packed in little memory; what its rows took as they were made ready and written is
        // handed back first, as it is not what the copy takes.
        Database& drafted = m_draft->database;
        const bool large = drafted.Value("PRAGMA page_count").Integer() * drafted.Value("PRAGMA page_size").Integer() >
                           int64_t{c_writeSpillKib} * 1024;
        if (large)
            ReleaseFreedMemory();
        m_workspace->ChangeTables(changed, [draft = m_draft, attached = attachment.IsAttached(), replaced, replace,
                                            taken, large](Database& target) {
            const TableDefinition& table = draft->table;
            *taken = !replace && target.Has(table.name);
            if (*taken)
                return;
            std::optional<Database::LargeChange> going;
            if (large)
                going.emplace(target);
            DropTable(target, table.name);
            for (const String& follower : replaced.tables)
                DropTable(target, follower);
            for (const String& relation : replaced.classes)
                DropRelationshipClass(target, relation);
            target.Execute(CreateTableSql(table));
            if (attached)
                target.Execute(Format("INSERT INTO main.{0} SELECT * FROM draft.{0}", table.source));
            else
                draft->CopyRowByRow(target);
            draft->Install(target);
        });
        if (!*taken)
            m_workspace->NoteDrafted(std::make_shared<KeptDraft>(m_draft, replace, m_standsAlone, m_declaredShapeType));
        return !*taken;
    }

    std::shared_ptr<GpkgWorkspace> m_workspace;
    std::shared_ptr<Draft> m_draft;
    const TableSchema m_schema;
    const WkbType m_declaredShapeType;
    const std::vector<int> m_fields;
    const std::optional<int> m_oidField;
    const String m_insertHead, m_insertHeadWithoutId;
    /// One for each row of a statement, whose shapes must last until it runs.
    std::vector<RowBinder> m_binders =
        std::vector<RowBinder>(Database::RowsPerInsert(static_cast<int>(m_fields.size())));
    const int64_t m_lengthLimit = sqlite3_limit(m_draft->database.Get(), SQLITE_LIMIT_LENGTH, -1);
    /// Encodes the batches. Encoding a row takes a fraction of the time that writing it does.
    ResultsAhead<Encoded> m_ahead{2};
    /// Whether a batch prepared so far has a curved shape.
    bool m_curvesPrepared = false;
    /// Whether the draft has been made a whole file of its own.
    bool m_standsAlone = false;
    /// The DATETIME columns, which keep times to the millisecond, and the times of them that lose their microseconds.
    std::vector<int> m_timeFields = TimeFields(m_draft->table);
    DroppedTimes m_droppedTimes;
};

}  // namespace

std::unique_ptr<StagedTable> StageTable(std::shared_ptr<GpkgWorkspace> workspace, TableDefinition table,
                                        std::span<const TableIndex> indexes) {
    return std::make_unique<StagedGpkgTable>(std::move(workspace), std::move(table), indexes);
}

}  // namespace kessaline::gpkg
