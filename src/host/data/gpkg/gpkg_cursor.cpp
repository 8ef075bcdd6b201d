#include "host/data/gpkg/gpkg_cursor.h"

#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/read_notices.h"
#include "host/data/where_clause.h"
#include "host/geometry/usable_positions.h"
#include "platform/batches_ahead.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

constexpr ObjectId c_lowestId = std::numeric_limits<ObjectId>::min(),
                   c_highestId = std::numeric_limits<ObjectId>::max();

struct SelectedField {
    int position;
    FieldType type;
};

std::vector<SelectedField> SelectedFields(const TableDefinition& table, const ScanRequest& request) {
    std::vector<SelectedField> selected;
    for (int i = 0; i < table.schema.fields.Count(); ++i) {
        const FieldType type = table.schema.fields[i].type;
        if (request.wantedFields.at(i) && type != FieldType::Oid && type != FieldType::Geometry)
            selected.push_back({i, type});
    }
    return selected;
}

/// The part of a where clause that SQLite runs as we would, so that the rows that fail it are never read; its
/// fields are named as the table's columns but for the id, which is a column only where the table has one of its own.
String WhereSql(const TableDefinition& table, const WhereClause* where) {
    if (!where || where->SqliteFilter().empty())
        return {};
    const int idField = *table.schema.fields.Find(FieldType::Oid);
    if (std::ranges::count(where->FieldsUsed(), idField) &&
        table.id != QuoteIdentifier(table.schema.fields[idField].name))
        return {};
    return " AND (" + where->SqliteFilter() + ")";
}

/// The id, the selected fields and the shape of the rows with ids from ?1 to ?2. Names are qualified because SQLite
/// takes a quoted name that it does not know for a text.
String SelectSql(const TableDefinition& table, std::span<const SelectedField> fields, const ScanRequest& request) {
    String columns = "t." + table.id;
    for (const SelectedField& field : fields)
        columns += ", t." + QuoteIdentifier(table.schema.fields[field.position].name);
    if (request.withShapes)
        columns += ", t." + QuoteIdentifier(table.shapeColumn);
    return Format("SELECT {} FROM {} t WHERE t.{} BETWEEN ?1 AND ?2{} ORDER BY 1", columns, table.source, table.id,
                  WhereSql(table, request.where));
}

/// Runs through the table in the order of its ids, and seeks where the wanted ids leave a gap or it has been stopped.
class GpkgCursor final : public Cursor {
public:
    GpkgCursor(Database& database, const TableDefinition& table, const ScanRequest& request, std::optional<IdSet> ids,
               std::weak_ptr<const void> incarnation)
        : m_database(database),
          m_path(database.Path() + '/' + table.EntryName()),
          m_geometry(table.schema.geometry),
          m_request(request),
          m_idField(*table.schema.fields.Find(FieldType::Oid)),
          m_fields(SelectedFields(table, request)),
          m_select(database, SelectSql(table, m_fields, request)),
          m_ownIds(std::move(ids)),
          m_ids(m_ownIds ? &*m_ownIds : request.ids),
          m_seeksQuickly(table.hasRowIds),
          m_incarnation(std::move(incarnation)) {
        if (table.hasRowIds) {
            const Variant last = database.Value(Format("SELECT max(t.{}) FROM {} t", table.id, table.source));
            m_atEnd = last.IsNull();
            m_lastId = last.ToInteger().value_or(0);
        }
        for (int i = 0; i < table.schema.fields.Count(); ++i) {
            if (i != m_idField && std::ranges::count(m_fields, i, &SelectedField::position) == 0)
                m_nullFields.push_back(i);
        }
        const auto shapeField = table.schema.fields.Find(FieldType::Geometry);
        if (request.where && std::ranges::count(request.where->FieldsUsed(), shapeField) == 0)
            m_earlyTest = request.where;
        database.readers.insert(&m_select);
    }
    ~GpkgCursor() override { m_database.readers.erase(&m_select); }

    bool Next(Row& row) override {
        if (m_batches)
            return m_batches->Next(row);
        while (Advance(row.oid)) {
            ReadValues(row);
            if ((!m_earlyTest || m_earlyTest->Matches(row)) && ReadShape(row))
                return true;
        }
        // A statement that is left running would keep other programs from writing.
        m_select.Reset();
        return false;
    }

    bool ChecksUsableVertices() const override { return m_request.usableOf != nullptr; }

    /// Read in batches, a batch goes as it is, measured where it was read or decoded, so that the caller does not go
    /// through rows that other threads decoded one at a time.
    bool NextBatch(Cursor::Batch& taken) override {
        if (!m_batches)
            return Cursor::NextBatch(taken);
        return m_batches->NextRows([&](Batch& batch, size_t first) {
            const auto from = static_cast<ptrdiff_t>(first), to = static_cast<ptrdiff_t>(batch.count);
            if (first == 0) {
                std::swap(taken.rows, batch.rows);
                taken.rows.resize(batch.count);
            } else {
                taken.rows.assign(std::make_move_iterator(batch.rows.begin() + from),
                                  std::make_move_iterator(batch.rows.begin() + to));
            }
            taken.bytes.assign(batch.bytes.begin() + from, batch.bytes.begin() + to);
        });
    }

    void ReadInBatches() override {
        if (!m_batches)
            m_batches.emplace(
                c_decodingThreads, c_batchesUnderWay,
                BatchesAhead<Batch>::Steps{
                    .read = [this](Batch& batch, bool& ended) { ReadBatch(batch, ended); },
                    .finish = [this](Batch& batch) { Decode(batch); },
                    .worthHandingOn = [](const Batch& batch) { return batch.deferredBytes >= c_handedOnFromBytes; },
                    .bytes = [](const Batch& batch) { return batch.deferredBytes; }},
                c_bytesUnderWay);
        if (!m_scan)
            m_scan.emplace(m_database);
    }

private:
    /// Stepping over a few rows is quicker than seeking.
    static constexpr uint64_t c_maxRowsSkipped = 8;
    /// A batch holds few enough rows to stay in the cache while it is handed on, and its shapes little memory.
    static constexpr size_t c_batchRows = 256, c_batchBytes = 256 << 10;
    /// Shapes this small are decoded at once: copying their bytes would take about as long.
    static constexpr size_t c_smallestDeferred = 128;
    /// Nor are shapes this large handed on: their decoding is mostly a copy of their bytes, as handing them on would
    /// be, and a copy of some megabytes is memory that the system must first give the process.
    static constexpr size_t c_largestDeferred = 4 << 20;
    /// Fewer bytes to decode do not repay handing them to another thread.
    static constexpr size_t c_handedOnFromBytes = 64 << 10;
    /// Reading a batch takes a fraction of the time of decoding its larger shapes, so a few threads decode while
    /// this one reads. The shapes' bytes under way, and the shapes decoded from them, are the most memory that the
    /// reading holds at a time beside the rows handed out: a few megabytes, however large the shapes.
    static constexpr int c_decodingThreads = 6;
    static constexpr size_t c_batchesUnderWay = 2 * c_decodingThreads, c_bytesUnderWay = 2 << 20;

    /// Rows read ahead, with the bytes of the larger shapes still to be decoded. `failure` comes after `count` rows.
    struct Batch {
        std::vector<Row> rows;
        std::vector<Blob> deferred;
        /// Of each row, as `MemoryOf` measures it once it is decoded.
        std::vector<size_t> bytes;
        size_t count = 0, deferredBytes = 0;
        std::exception_ptr failure;
    };

    /// The next rows, with the bytes of their larger shapes. Reading ends at the end of the table or a failure.
    void ReadBatch(Batch& batch, bool& ended) {
        batch.count = batch.deferredBytes = 0;
        batch.failure = nullptr;
        try {
            while (batch.count < c_batchRows && batch.deferredBytes < c_batchBytes) {
                // The rows may have been handed out for others.
                if (batch.count == batch.rows.size())
                    batch.rows.emplace_back();
                if (batch.count == batch.deferred.size()) {
                    batch.deferred.emplace_back();
                    batch.bytes.emplace_back();
                }
                Row& row = batch.rows[batch.count];
                Blob& deferred = batch.deferred[batch.count];
                deferred.clear();
                if (!Advance(row.oid)) {
                    // A statement that is left running would keep other programs from writing.
                    m_select.Reset();
                    ended = true;
                    m_scan.reset();
                    break;
                }
                ReadValues(row);
                if ((!m_earlyTest || m_earlyTest->Matches(row)) && ReadShape(row, &deferred)) {
                    batch.deferredBytes += deferred.size();
                    if (deferred.empty())
                        batch.bytes[batch.count] = MemoryOf(row);
                    ++batch.count;
                }
            }
        } catch (...) {
            batch.failure = std::current_exception();
            ended = true;
        }
    }

    /// The first row whose shape cannot be read ends the batch, before a failure to read the rows after it.
    void Decode(Batch& batch) const {
        if (batch.deferredBytes == 0)
            return;
        for (size_t i = 0; i < batch.count; ++i) {
            if (batch.deferred[i].empty())
                continue;
            try {
                DecodeShape(ShapeBlob(batch.deferred[i]), batch.rows[i]);
                RequireUsable(batch.rows[i]);
                batch.bytes[i] = MemoryOf(batch.rows[i]);
            } catch (...) {
                batch.count = i;
                batch.failure = std::current_exception();
                return;
            }
        }
    }

    bool Advance(ObjectId& oid) {
        do {
            if (m_atEnd || (m_ids && !SkipToWantedId()))
                return false;
            if (!m_select.IsRunning())
                Seek();
            const bool found = m_select.Step();
            // Our read transaction is now that of the select again.
            if (m_holdRead)
                m_holdRead->Reset();
            if (!found) {
                m_atEnd = true;
                return false;
            }
            oid = m_select.Integer(0);
            m_atEnd = oid == m_lastId;
            m_nextId = m_atEnd ? oid : oid + 1;
        } while (m_ids && !IsWanted(oid));
        return true;
    }

    /// False when no wanted id is left.
    bool SkipToWantedId() {
        if (m_idsPassed == m_ids->size())
            return false;
        const ObjectId wanted = m_ids->begin()[m_idsPassed];
        if (m_seeksQuickly && static_cast<uint64_t>(wanted) - static_cast<uint64_t>(m_nextId) > c_maxRowsSkipped) {
            m_nextId = wanted;
            // Were the select the connection's only statement under way, its reset would end the read transaction,
            // and the seek would lock the file anew and read its header: most of the time of reading a selection.
            if (!m_holdRead)
                m_holdRead.emplace(m_database, "SELECT 1 FROM sqlite_master");
            if (m_select.IsRunning() && !m_holdRead->IsRunning())
                m_holdRead->Step();
            m_select.Reset();
        }
        return true;
    }

    bool IsWanted(ObjectId oid) {
        bool found = false;
        for (; m_idsPassed < m_ids->size() && m_ids->begin()[m_idsPassed] <= oid; ++m_idsPassed)
            found = m_ids->begin()[m_idsPassed] == oid;
        return found;
    }

    void Seek() {
        if (m_incarnation.expired())
            throw Error(Format("{} was replaced or deleted while it was being read.", m_path));
        m_select.BindInteger(1, m_nextId);
        m_select.BindInteger(2, m_lastId);
    }

    void ReadValues(Row& row) const {
        row.values.resize(m_request.wantedFields.size());
        row[m_idField] = row.oid;
        for (int field : m_nullFields)
            row[field] = {};
        for (int column = 1; const SelectedField& field : m_fields) {
            ReadValue(m_select.Column(column++), row[field.position]);
            ConformValue(field.type, row[field.position]);
        }
    }

    /// False when the shape is known to lie outside the extent. Given `deferred`, a larger shape is not decoded but
    /// its bytes are kept there.
    bool ReadShape(Row& row, Blob* deferred = nullptr) const {
        const Bytes bytes = m_request.withShapes ? BytesOf(m_select.Column(std::ssize(m_fields) + 1)) : Bytes{};
        if (bytes.empty()) {
            row.shape.Reset();
            return true;
        }
        const ShapeBlob blob = ReadHeader(bytes, row);
        if (m_request.extent && blob.recordedEnvelope && !m_request.extent->Intersects(*blob.recordedEnvelope)) {
            if (!ShapeMeetsExtent(blob, row))
                return false;
        } else if (deferred && bytes.size() >= c_smallestDeferred && bytes.size() < c_largestDeferred) {
            deferred->assign(bytes.begin(), bytes.end());
            return true;
        } else {
            DecodeShape(blob, row);
        }
        RequireUsable(row);
        return true;
    }

    /// Where the request asks, the vertices of a shape that is read are checked as soon as it is decoded, by the
    /// thread that decoded it and has them at hand.
    void RequireUsable(const Row& row) const {
        if (m_request.usableOf && !row.shape.IsEmpty())
            RequireUsableVertices(row.shape, [&] { return Format("feature {} of {}", row.oid, *m_request.usableOf); });
    }

    /// The envelope in a shape's header is only what its writer said of it: the shape itself decides whether it
    /// meets the extent, and a header that belies it is said, once a cursor.
    bool ShapeMeetsExtent(const ShapeBlob& blob, Row& row) const {
        DecodeShape(blob, row);
        if (row.shape.IsEmpty() || !m_request.extent->Intersects(row.shape.Envelope()))
            return false;
        if (!m_saidEnvelope.exchange(true) && m_notices)
            m_notices->Post(
                {0, Format("The header of the shape of row {} of {} records an envelope that the shape does "
                           "not lie in, as another program may have written it; the shape is read as it "
                           "is, and Check Geometry finds all such rows (\"bad envelope\"). Repair "
                           "Geometry writes the envelopes anew.",
                           row.oid, m_path)});
        return true;
    }

    ShapeBlob ReadHeader(Bytes bytes, const Row& row) const {
        try {
            return ShapeBlob(bytes);
        } catch (const Error& error) {
            throw ShapeFailure(row, error);
        }
    }

    void DecodeShape(const ShapeBlob& blob, Row& row) const {
        try {
            blob.Decode(m_geometry, m_request.shapesAsStored, row.shape);
        } catch (const Error& error) {
            throw ShapeFailure(row, error, OfAnotherKind(blob) ? HowToSplit() : String());
        }
    }

    /// Whether the stored shape is of another dimension than the table's, or a collection of several; not where its
    /// type cannot be told, as of a damaged shape.
    bool OfAnotherKind(const ShapeBlob& blob) const {
        constexpr size_t c_typeEnd = 5;
        if (blob.wkb.size() < c_typeEnd)
            return false;
        try {
            const auto type = static_cast<WkbType>(blob.TypeCode() % 1000);
            const GeometryType kind = ShapeTypeOf(type);
            return type == WkbType::GeometryCollection ||
                   (kind != GeometryType::Null && Dimension(kind) != Dimension(m_geometry.type));
        } catch (const Error&) {
            return false;
        }
    }

    Error ShapeFailure(const Row& row, const Error& error, StringView next = {}) const {
        return Error(
            Message{0, Format("The shape of row {} of {} cannot be read. {}", row.oid, m_path, error.what())}.With(
                next));
    }

    /// Of a table that another program filled with shapes of several kinds: GDAL's reading of it through a .vrt makes
    /// a table of each kind.
    String HowToSplit() const {
        const std::filesystem::path path(m_path);
        const String table = path.filename().string();
        String file;
        for (const std::filesystem::path& part : path) {
            if (EndsWithNoCase(part.string(), ".gpkg"))
                file = part.string();
        }
        return Format("A .vrt beside the file reads the table as a table of each kind, {}_Point and the like: "
                      "<OGRVRTDataSource><OGRVRTLayer name=\"{}\"><SrcDataSource relativeToVRT=\"1\">{}"
                      "</SrcDataSource><SrcLayer>{}</SrcLayer></OGRVRTLayer></OGRVRTDataSource>.",
                      table, table, file, table);
    }

    Database& m_database;
    const String m_path;
    const GeometryDef m_geometry;
    const ScanRequest& m_request;
    const int m_idField;
    const std::vector<SelectedField> m_fields;
    std::vector<int> m_nullFields;
    /// Spares decoding the shapes of rows that will be left out.
    const WhereClause* m_earlyTest = nullptr;
    Statement m_select;
    /// Keeps the read transaction while the select seeks.
    std::optional<Statement> m_holdRead;

    const std::optional<IdSet> m_ownIds;
    const IdSet* const m_ids;
    size_t m_idsPassed = 0;
    ObjectId m_nextId = c_lowestId, m_lastId = c_highestId;
    bool m_atEnd = false;
    const bool m_seeksQuickly;
    const std::weak_ptr<const void> m_incarnation;
    /// Those of the run that reads, from whichever thread decodes its rows.
    const std::shared_ptr<ReadNotices> m_notices = ReadNotices::Current();
    mutable std::atomic<bool> m_saidEnvelope = false;

    std::optional<Database::Scan> m_scan;
    /// Last, so that the decoding under way, which refers to the members above, ends first.
    std::optional<BatchesAhead<Batch>> m_batches;
};

}  // namespace

CursorPtr OpenCursor(Database& database, const TableDefinition& table, const ScanRequest& request,
                     std::optional<IdSet> ids, std::weak_ptr<const void> incarnation) {
    return std::make_unique<GpkgCursor>(database, table, request, std::move(ids), std::move(incarnation));
}

}  // namespace kessaline::gpkg
