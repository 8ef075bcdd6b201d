#include "host/data/table.h"

#include <set>

#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/projection_report.h"
#include "host/data/where_clause.h"
#include "host/data/workspace.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/predicates.h"
#include "host/geometry/usable_positions.h"
#include "platform/batches_ahead.h"
#include "platform/error.h"
#include "platform/messages.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

/// The rows of a format's scan that pass the where clause. It owns all that the scan refers to.
class MatchingRows final : public Cursor {
public:
    MatchingRows(const Table& table, const QueryFilter& filter)
        : m_table(table.weak_from_this().lock()),
          m_ids(filter.ids),
          m_where(filter.whereClause, table.GetFields(), table.Name()) {
        const Fields& fields = table.GetFields();
        request.ids = m_ids ? &*m_ids : nullptr;
        request.where = Trim(filter.whereClause).empty() ? nullptr : &m_where;
        request.withShapes = table.Schema().HasShapes() && (filter.withShapes || filter.extent);
        request.shapesAsStored = filter.shapesAsStored;
        request.wantedFields.assign(fields.size(), !filter.subFields);
        for (int field : filter.subFields.value_or(std::vector<int>{}))
            request.wantedFields.at(field) = true;
        for (int field : m_where.FieldsUsed()) {
            request.wantedFields[field] = true;
            request.withShapes |= fields[field].type == FieldType::Geometry;
        }
    }
    ~MatchingRows() override { scan.reset(); }

    void ReadInBatches() override { scan->ReadInBatches(); }
    bool ChecksUsableVertices() const override { return scan->ChecksUsableVertices(); }

    bool Next(Row& row) override {
        InjectedFault::Check(DataOperation::Read);
        while (scan->Next(row)) {
            if (m_where.Matches(row))
                return true;
        }
        return false;
    }

    /// The scan's batches as they are, where no clause is left to test.
    bool NextBatch(Batch& batch) override {
        if (request.where)
            return Cursor::NextBatch(batch);
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        if (!scan->NextBatch(batch)) {
            InjectedFault::Check(DataOperation::Read);
            return false;
        }
        // Each row is a read, as `Next` counts them.
        for (size_t i = 0; i < batch.rows.size(); ++i) {
            try {
                InjectedFault::Check(DataOperation::Read);
            } catch (...) {
                if (i == 0)
                    throw;
                batch.rows.resize(i);
                batch.bytes.resize(i);
                m_failure = std::current_exception();
                break;
            }
        }
        return true;
    }

    ScanRequest request;
    CursorPtr scan;
    /// What `request.usableOf` names.
    String usableOf;

private:
    std::shared_ptr<const Table> m_table;
    /// A failure to read that came after the rows of the last batch.
    std::exception_ptr m_failure;
    std::optional<IdSet> m_ids;
    WhereClause m_where;
};

/// Reads ahead, so that shapes are projected on other threads while this one reads the rows after them and its caller
/// takes those before. What the projection cut, repaired or left without an image is said once to the run that reads,
/// when the rows are done with.
/// Refuses a shape that has a vertex that no computation can use, naming its feature.
class UsableRows final : public Cursor {
public:
    UsableRows(CursorPtr source, String name) : m_source(std::move(source)), m_name(std::move(name)) {}

    void ReadInBatches() override { m_source->ReadInBatches(); }

    bool Next(Row& row) override {
        if (!m_source->Next(row))
            return false;
        if (!row.shape.IsEmpty())
            RequireUsableVertices(row.shape, [&] { return Format("feature {} of {}", row.oid, m_name); });
        return true;
    }

private:
    CursorPtr m_source;
    String m_name;
};

class ProjectedRows final : public Cursor {
public:
    ProjectedRows(CursorPtr source, const Projector& projector, const Table& table, const SpatialReference& target)
        : m_source(std::move(source)),
          m_projector(ReportedProjection::Watching(projector, table.Name(), target,
                                                   table.ShapeType() == GeometryType::Polygon)) {}

    void ReadInBatches() override { m_source->ReadInBatches(); }

    bool Next(Row& row) override { return m_batches.Next(row); }

private:
    static constexpr size_t c_maxRows = 4096, c_maxVertices = 1 << 17;
    /// Fewer vertices do not repay the handing of a batch to another thread where none is under way.
    static constexpr size_t c_minHandedOnVertices = 2048;
    /// Projecting a batch takes some times as long as reading it.
    static constexpr int c_projectingThreads = 6;
    static constexpr size_t c_batchesUnderWay = 2 * c_projectingThreads;

    /// Rows read ahead; `failure` comes after `count` rows.
    struct Batch {
        std::vector<Row> rows;
        size_t count = 0, vertices = 0;
        std::exception_ptr failure;
    };

    /// Reads rows until the batch is full or reading ends.
    static void ReadBatch(Cursor& source, Batch& batch, bool& ended) {
        batch.count = batch.vertices = 0;
        batch.failure = nullptr;
        try {
            while (!ended && batch.count < c_maxRows && batch.vertices < c_maxVertices) {
                if (batch.count == batch.rows.size())
                    batch.rows.emplace_back();
                ended = !source.Next(batch.rows[batch.count]);
                if (!ended)
                    batch.vertices += batch.rows[batch.count++].shape.VertexCount();
            }
        } catch (...) {
            batch.failure = std::current_exception();
            ended = true;
        }
    }

    void Project(Batch& batch) const {
        for (size_t i = 0; i < batch.count; ++i)
            m_projector.Project(batch.rows[i].shape, batch.rows[i].oid);
    }

    CursorPtr m_source;
    Projector m_projector;
    /// Last, so that the projection under way, which refers to the members above, ends first.
    BatchesAhead<Batch> m_batches{
        c_projectingThreads,
        c_batchesUnderWay,
        {.read = [this](Batch& batch, bool& ended) { ReadBatch(*m_source, batch, ended); },
         .finish = [this](Batch& batch) { Project(batch); },
         .worthHandingOn = [](const Batch& batch) { return batch.vertices >= c_minHandedOnVertices; }}};
};

class RowsInExtent final : public Cursor {
public:
    RowsInExtent(CursorPtr source, const WKSEnvelope& extent) : m_source(std::move(source)), m_extent(extent) {}

    void ReadInBatches() override { m_source->ReadInBatches(); }

    bool Next(Row& row) override {
        while (m_source->Next(row)) {
            if (Intersects(row.shape, m_extent))
                return true;
        }
        return false;
    }

private:
    CursorPtr m_source;
    WKSEnvelope m_extent;
};

/// A rectangle in the table's own reference around all that may come to meet the filter's extent; none if unsure.
std::optional<WKSEnvelope> SourceExtent(const QueryFilter& filter, const SpatialReference& source) {
    // The image of a rectangle is found by sampling its outline, so it may be a little small.
    constexpr double c_safetyMargin = 0.02;
    const Projector back = ProjectorWith(filter.transformations, *filter.outputReference, source);
    const WKSEnvelope image = back.Project(*filter.extent);
    if (image.IsEmpty())
        return std::nullopt;
    return image.Expanded(c_safetyMargin * std::max(image.Width(), image.Height()) + source.XYTolerance());
}

/// The same rows, with nothing read that does not decide which they are.
QueryFilter IdsOnly(QueryFilter filter) {
    filter.subFields.emplace();
    filter.withShapes = false;
    return filter;
}

}  // namespace

bool Cursor::NextBatch(Batch& batch) {
    constexpr size_t c_rows = 512, c_bytes = size_t{1} << 20;
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
    batch.bytes.clear();
    // Some cursors are not to be asked again once they have ended.
    if (m_ended) {
        batch.rows.clear();
        return false;
    }
    batch.rows.resize(c_rows);
    size_t count = 0;
    try {
        for (size_t bytes = 0; count < c_rows && bytes < c_bytes; ++count) {
            if (!Next(batch.rows[count])) {
                m_ended = true;
                break;
            }
            const std::optional<size_t> measured = BytesOfLast();
            batch.bytes.push_back(measured ? *measured : MemoryOf(batch.rows[count]));
            bytes += batch.bytes.back();
        }
    } catch (...) {
        // Thrown after the rows before it.
        if (count == 0)
            throw;
        m_failure = std::current_exception();
    }
    batch.rows.resize(count);
    return count > 0;
}

void QueryFilter::And(StringView clause) {
    if (Trim(clause).empty())
        return;
    whereClause = Trim(whereClause).empty() ? String(clause) : Conjunction(whereClause, clause);
}

void QueryFilter::And(const IdSet& otherIds) {
    ids = ids ? ids->Intersection(otherIds) : otherIds;
}

WKSEnvelope Table::Extent() const {
    WKSEnvelope extent;
    if (!Schema().HasShapes())
        return extent;
    const CursorPtr rows = Search({.subFields = std::vector<int>{}, .shapesAsStored = true});
    for (Row row; rows->Next(row);)
        extent.Include(row.shape.Envelope());
    return extent;
}

DataFormat Table::Format() const {
    const WorkspacePtr workspace = GetWorkspace();
    return workspace ? workspace->Format() : DataFormat::Unknown;
}

int Table::FieldIndex(StringView name) const {
    if (const auto position = GetFields().Find(name))
        return *position;
    const auto suggestion = ClosestMatch(name, GetFields().Names());
    throw Error(msg::FieldNotFound(name, Name()).With(suggestion ? "Did you mean " + *suggestion + "?" : ""));
}

CursorPtr Table::Search(const QueryFilter& filter) const {
    const bool needsShapes = Schema().HasShapes() && (filter.withShapes || filter.extent);
    const bool testsExtent = needsShapes && filter.extent;
    std::optional<Projector> projector;
    if (needsShapes && filter.outputReference)
        projector = ProjectorWith(filter.transformations, GetSpatialReference(), *filter.outputReference);
    const bool projects = projector && !projector->IsIdentity();

    auto matching = std::make_unique<MatchingRows>(*this, filter);
    if (testsExtent)
        matching->request.extent = projects ? SourceExtent(filter, GetSpatialReference()) : filter.extent;
    // The scan's rows are the rows, where no clause is left to test after it.
    if (needsShapes && filter.usableOf && !matching->request.where) {
        matching->usableOf = *filter.usableOf;
        matching->request.usableOf = &matching->usableOf;
    }
    matching->scan = Scan(matching->request);

    const bool checked = matching->ChecksUsableVertices();
    CursorPtr rows = std::move(matching);
    if (needsShapes && filter.usableOf && !checked)
        rows = std::make_unique<UsableRows>(std::move(rows), *filter.usableOf);
    if (projects)
        rows = std::make_unique<ProjectedRows>(std::move(rows), *projector, *this, *filter.outputReference);
    if (testsExtent)
        rows = std::make_unique<RowsInExtent>(std::move(rows), *filter.extent);
    return rows;
}

int64_t Table::Count(const QueryFilter& filter) const {
    const bool admitsAll = Trim(filter.whereClause).empty() && !filter.ids && !filter.extent;
    if (const auto stored = admitsAll ? StoredRowCount() : std::nullopt)
        return *stored;
    if (filter.ids && Trim(filter.whereClause).empty() && !filter.extent) {
        InjectedFault::Check(DataOperation::Read);
        if (const auto counted = CountOfIds(*filter.ids))
            return *counted;
    }
    int64_t count = 0;
    const CursorPtr rows = Search(IdsOnly(filter));
    for (Row row; rows->Next(row);)
        ++count;
    return count;
}

std::optional<int64_t> Table::KnownCount(const QueryFilter& filter) const {
    const bool admitsAll = Trim(filter.whereClause).empty() && !filter.ids && !filter.extent;
    return admitsAll ? StoredRowCount() : std::nullopt;
}

int64_t Table::CountUpTo(const QueryFilter& filter, int64_t atMost) const {
    const bool admitsAll = Trim(filter.whereClause).empty() && !filter.ids && !filter.extent;
    if (const auto stored = admitsAll ? StoredRowCountUpTo(atMost) : std::nullopt)
        return *stored;
    int64_t count = 0;
    const CursorPtr rows = Search(IdsOnly(filter));
    for (Row row; count < atMost && rows->Next(row);)
        ++count;
    return count;
}

std::optional<double> Table::StoredVerticesPerRow(const QueryFilter& filter, int sampled) const {
    const bool admitsAll = Trim(filter.whereClause).empty() && !filter.ids && !filter.extent;
    return admitsAll && sampled > 0 ? StoredVerticesPerShape(sampled) : std::nullopt;
}

std::optional<std::vector<WKSEnvelope>> Table::StoredInnerBoxes(const QueryFilter& filter, int64_t atMost) const {
    const bool admitsAll = Trim(filter.whereClause).empty() && !filter.ids && !filter.extent;
    return admitsAll ? StoredInnerBoxesOfAll(atMost) : std::nullopt;
}

bool Table::IsEmpty(const QueryFilter& filter) const {
    Row row;
    return !Search(IdsOnly(filter))->Next(row);
}

IdSet Table::SelectIds(const QueryFilter& filter) const {
    std::vector<ObjectId> ids;
    const CursorPtr rows = Search(IdsOnly(filter));
    for (Row row; rows->Next(row);)
        ids.push_back(row.oid);
    return IdSet(std::move(ids));
}

IdSet Table::IdsOfGuids(int field, std::span<const Guid> guids) const {
    if (guids.empty())
        return {};
    InjectedFault::Check(DataOperation::Read);
    if (std::optional<IdSet> found = LookUpGuids(field, guids))
        return std::move(*found);
    const std::set<Guid> wanted(guids.begin(), guids.end());
    std::vector<ObjectId> ids;
    const CursorPtr rows = Search({.subFields = std::vector<int>{field}, .withShapes = false});
    for (Row row; rows->Next(row);) {
        if (row[field].IsNull())
            continue;
        if (const std::optional<Guid> guid = Guid::Parse(row[field].ToText()); guid && wanted.contains(*guid))
            ids.push_back(row.oid);
    }
    return IdSet(std::move(ids));
}

Message Table::NotEditableMessage() const {
    return msg::NotEditable(Path());
}

std::unique_ptr<TableEditor> Table::BeginEdit() {
    throw Error(NotEditableMessage());
}

}  // namespace kessaline
