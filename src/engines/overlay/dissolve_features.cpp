/*
 * Merges features that agree in their key fields and writes the results with statistics. Rows are
 * sorted by the keys, so a group is a run of neighbouring rows, and one row read ahead shows where
 * it ends. Groups are collected into batches, which are merged on several threads but written in
 * their original order. Merging touches only the batch it was given, while the output and the list
 * of collapsed features belong to the writing step, so neither needs a lock.
 */
#include "engines/overlay/dissolve_features.h"

#include "engines/overlay/messages.h"
#include "engines/overlay/overlay_base.h"
#include "engines/overlay/overlay_log.h"
#include "engines/overlay/unsplit_lines.h"
#include "host/data/table_sort.h"
#include "host/geometry/tolerance.h"
#include "host/planar/tiled_dissolve.h"
#include "platform/call_poll.h"

namespace kessaline {
namespace {

/// Small groups go to a thread together, until they have this many vertices.
constexpr size_t c_batchVertices = 4'000;
/// A group of this size keeps all threads busy by itself.
constexpr size_t c_hugeVertices = 250'000;
/// Below this, one graph for a whole group is faster than tiles.
constexpr size_t c_tiledVertices = 50'000;

/// Features that are merged together. The rows have given up their shapes, and only those that had one are in `ids`.
struct Group {
    std::vector<Row> rows;
    std::vector<Geometry> shapes;
    // Runs parallel to `shapes`, not to `rows`: if the second of three rows has no shape, `ids[1]`
    // belongs to the third row.
    std::vector<ObjectId> ids;
    size_t vertices = 0;

    void Add(Row&& row) {
        if (!row.shape.IsEmpty()) {
            vertices += row.shape.VertexCount();
            shapes.push_back(std::move(row.shape));
            ids.push_back(row.oid);
        }
        rows.push_back(std::move(row));
    }

    /// Uses up the shapes.
    Geometry Union(double tolerance, const Poll& poll, const FeatureSource& source) {
        // The geometry engine knows a shape by its position, which is turned back into an object
        // ID for messages.
        const auto nameOf = [&](const Source& shape) { return Format("feature {} of {}", ids[shape.id], source.text); };
        const TE_Context context{tolerance, poll, nameOf};
        // Without shapes the vertex count is 0, so the first condition fails and `front` is not
        // called on an empty list.
        if (vertices >= c_tiledVertices && shapes.front().Type() == GeometryType::Polygon)
            return TE_Areas_Dissolve_Tiled(std::move(shapes), context);
        return TE_Dissolve_Into_Feature(shapes, context);
    }
};

/// What some features of a group have become.
struct Merged {
    Row last;
    std::vector<Variant> statistics;
    /// One for each output feature.
    std::vector<Geometry> shapes;
};

// Holds the input and the results of one unit of work. It is shared by the merging step and the
// writing step, which may run on different threads.
struct Batch {
    std::vector<Group> groups;
    size_t vertices = 0;
    std::vector<Merged> results;
    std::vector<ObjectId> collapsed;
};

class DissolveEngine {
public:
    // Joining end to end applies to polylines only; for other types the request falls back to a
    // union. `m_type` must be declared before `m_unsplits`, which is computed from it.
    DissolveEngine(Execution& run, const DissolveRequest& request, FeatureOutput& output, double tolerance)
        : m_run(run),
          m_request(request),
          m_output(output),
          m_tolerance(tolerance),
          m_type(request.input.ShapeType()),
          m_unsplits(request.unsplitLines && m_type == GeometryType::Polyline) {}

    void Run() {
        Rows rows = ReadInGroups();
        m_run.Inform(msg::Dissolving());
        Advance(rows);
        // An empty work item ends the sequence. Rows are read here, while a batch is put together,
        // and not in the work itself.
        RunBatchesInOrder([&]() -> BatchWork {
            if (!m_next)
                return {};
            const auto batch = std::make_shared<Batch>();
            // The extra 1 lets groups without vertices fill a batch too; otherwise a long run of
            // them would all land in one. Groups of a single point count 2 each, so 2,000 of them
            // make a batch. A group is not split, so a batch can be far larger than the limit.
            while (m_next && batch->vertices < c_batchVertices)
                batch->vertices += batch->groups.emplace_back(NextGroup(rows)).vertices + 1;
            return WorkFor(batch);
        });
        WarnOfCollapsed(m_run, m_request.input, m_collapsed, "are not in the output");
    }

private:
    // Reads only the fields that the statistics and the keys need, and fills `m_keys`, which
    // `NextGroup` relies on. An object ID field is read but is not made a key, as it would put
    // each feature in a group of its own.
    Rows ReadInGroups() {
        const FeatureSource& input = m_request.input;
        std::vector<int> fields = m_request.statistics.InputFields();
        for (int position : input.FieldIndexes(m_request.dissolveFields)) {
            fields.push_back(position);
            if (const Field& field = input.GetFields()[position]; field.type == FieldType::Oid)
                m_run.Warn(Format("The object ID field {} does not keep features apart.", field.name));
            else
                m_keys.push_back({position});
        }
        Rows rows = m_run.Read(input.Only(std::move(fields), true).Usable(), m_output.GetSpatialReference());
        // Without keys there is nothing to sort, and the whole input becomes one group.
        if (m_keys.empty())
            return rows;
        m_run.Inform(msg::SortingAttributes());
        return m_run.Read(SortRows(rows, m_keys, {.poll = m_run.Poller()}));
    }

    /// Lines and points without a shape still count in the statistics of their group's union.
    void Advance(Rows& rows) {
        // Joining lines refers to rows by the position of their shape, so rows without a shape
        // must be left out for `rows` and `shapes` to stay in step. Polygons without a shape are
        // left out as well, and so do not count in the statistics.
        const bool needsShape = m_unsplits || m_type == GeometryType::Polygon;
        // Starts from a fresh row, as the previous one has been moved into a group.
        for (m_next.emplace(); rows.Next(*m_next);) {
            if (!needsShape || !m_next->shape.IsEmpty())
                return;
        }
        m_next.reset();
    }

    // There must be a row read ahead. The comparison uses the last row of the group, which has
    // given up its shape but still has its attributes. Equal keys must be adjacent, or a group
    // would come out in pieces.
    Group NextGroup(Rows& rows) {
        Group group;
        do {
            group.Add(std::move(*m_next));
            Advance(rows);
        } while (m_next && CompareRows(*m_next, group.rows.back(), m_keys) == 0);
        return group;
    }

    /// A huge batch is left to the calling thread, so that it has all threads to itself. Another hears the call's
    /// cancel where it is merged, as few vertices can cross each other a million times.
    BatchWork WorkFor(std::shared_ptr<Batch> batch) {
        // The limit applies to the whole batch: small groups of 3,000 vertices followed by one of
        // 248,000 make it huge too.
        const bool isHuge = batch->vertices >= c_hugeVertices;
        return [=, this]() -> BatchDelivery {
            if (!isHuge)
                Merge(*batch, [] { PollCall(); });
            // The closures hold the batch by shared pointer, which keeps it alive until it has
            // been written.
            return [=, this] {
                if (isHuge)
                    Merge(*batch, m_run.Poller());
                Write(*batch);
            };
        };
    }

    void Merge(Batch& batch, const Poll& poll) const {
        // A copy for this call, since accumulating changes it and other threads may be merging at
        // the same time.
        GroupStatistics statistics = m_request.statistics;
        // Taking the groups out of the batch frees them when the loop ends, so that batches
        // waiting to be written hold only results.
        for (Group& group : std::exchange(batch.groups, {})) {
            if (m_unsplits)
                Unsplit(group, poll, statistics, batch);
            else
                Unite(group, poll, statistics, batch);
        }
    }

    void Unite(Group& group, const Poll& poll, GroupStatistics& statistics, Batch& batch) const {
        Geometry united = group.Union(m_tolerance, poll, m_request.input);
        if (united.IsEmpty()) {
            // Nothing is left of the group at this tolerance, so it gets no output row, and its
            // features with a shape are kept for the warning at the end.
            std::ranges::copy(group.ids, std::back_inserter(batch.collapsed));
            return;
        }
        statistics.Reset();
        for (const Row& row : group.rows)
            statistics.AccumulateRow(row);
        // The last row is moved away only after the statistics have seen it.
        batch.results.push_back(Summarize(std::move(united), std::move(group.rows.back()), statistics));
    }

    void Unsplit(Group& group, const Poll& poll, GroupStatistics& statistics, Batch& batch) const {
        for (JoinedLines& joined : UnsplitLines(group.shapes, m_tolerance, poll)) {
            statistics.Reset();
            // These are positions in `shapes`, which here are also positions in `rows`.
            for (size_t line : joined.lines)
                statistics.AccumulateRow(group.rows[line]);
            Row& last = group.rows[joined.lines.back()];
            batch.results.push_back(Summarize(std::move(joined.shape), std::move(last), statistics));
        }
    }

    // Without multipart output, a shape of three parts gives three output rows that repeat the
    // same attributes and statistics.
    Merged Summarize(Geometry shape, Row last, const GroupStatistics& statistics) const {
        Merged merged{std::move(last)};
        for (size_t result = 0; result < statistics.Requests().size(); ++result)
            merged.statistics.push_back(statistics.Result(result));
        if (m_request.multipart)
            merged.shapes.push_back(std::move(shape));
        else
            merged.shapes = shape.Parts();
        return merged;
    }

    void Write(Batch& batch) {
        for (Merged& merged : batch.results) {
            for (Geometry& shape : merged.shapes) {
                m_output.CopyAttributes(merged.last);
                // Results come in the order of the requests, which must also be the order of the
                // extra output fields.
                for (int result = 0; const Variant& value : merged.statistics)
                    m_output.SetOrDefault(m_output.ExtraPosition(result++), value);
                m_output.Insert(std::move(shape));
            }
        }
        m_collapsed.insert(m_collapsed.end(), batch.collapsed.begin(), batch.collapsed.end());
    }

    Execution& m_run;
    const DissolveRequest& m_request;
    FeatureOutput& m_output;
    const double m_tolerance;
    const GeometryType m_type;
    const bool m_unsplits;
    std::vector<SortKey> m_keys;
    /// The row that was read ahead; none at the end of the input.
    std::optional<Row> m_next;
    std::vector<ObjectId> m_collapsed;
};

}  // namespace

OutputSpec DissolveOutputFor(const DissolveRequest& request) {
    OutputSpec spec{
        .like = {request.input},
        .attributes = AttributeMode::Listed,
        .listedFields = request.dissolveFields,
        .extraFields =
            request.statistics.OutputFields(GroupStatistics::Typing::ExtremesLikeInput, request.datesAsNumbers),
        .extraFieldsReplace = false,
    };
    // Merging points changes their shape type: several points become one multipoint, and
    // multipoints taken apart become points. Lines and polygons keep the type of the input.
    if (Dimension(request.input.ShapeType()) == 0)
        spec.shapeType = request.multipart ? GeometryType::Multipoint : GeometryType::Point;
    return spec;
}

void DissolveFeatures(Execution& run, const DissolveRequest& request, int outputParameter) {
    // Refused before the output is created, so that a bad input leaves none behind.
    if (request.input.ShapeType() == GeometryType::Multipatch)
        throw Error(msg::NotSimpleFeatures(request.input.text));
    FeatureOutput output = run.CreateFeatureClass(outputParameter, DissolveOutputFor(request));
    // A format may keep no tolerance, or one of its own.
    const double tolerance =
        SettleTolerance(run, std::nullopt, run.OutputSpatialReference(outputParameter, request.input));
    WriteOverlayLog(output.GetSpatialReference(), tolerance, request.input.text + ": dissolved\n");
    // If the run throws, the commit is not reached.
    DissolveEngine(run, request, output, tolerance).Run();
    output.Commit();
}

Geometry DissolvePolygon(Execution& run, const FeatureSource& source, const SpatialReference& reference,
                         double tolerance) {
    // One group takes in everything, whatever the attributes. Only the ID and the shape of each
    // row are passed on.
    Group all;
    for (Row& row : run.Read(source.OnlyShapes(), reference))
        all.Add({.oid = row.oid, .shape = std::move(row.shape)});
    return all.Union(tolerance, run.Poller(), source);
}

}  // namespace kessaline
