#include "engines/overlay/overlay_base.h"

#include "engines/overlay/messages.h"
#include "engines/overlay/overlay_log.h"
#include "host/framework/named_ids.h"
#include "host/geometry/densify.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/tolerance.h"
#include "host/geometry/usable_positions.h"

namespace kessaline {
namespace {

/// Tries each source of the first class (and side) of `rest` with all combinations of the others.
void ExpandLineage(std::span<const Source> rest, std::vector<Source>& picked,
                   const std::function<void(std::span<const Source>)>& visit) {
    if (rest.empty())
        return visit(picked);
    const auto isOther = [&](const Source& source) {
        return source.classNumber != rest.front().classNumber || source.side != rest.front().side;
    };
    const size_t choices = std::ranges::find_if(rest, isOther) - rest.begin();
    for (const Source& choice : rest.first(choices)) {
        picked.push_back(choice);
        ExpandLineage(rest.subspan(choices), picked, visit);
        picked.pop_back();
    }
}

/// Shapes without a coordinate system cannot be projected, so they are laid over the others as they stand.
void WarnOfUnknownSystem(Execution& run, const FeatureSource& source, const SpatialReference& working) {
    if (source.GetSpatialReference().IsUnknown() && !working.IsUnknown())
        run.Warn(Format("{} has no coordinate system, so its coordinates are taken to be in {}.", source.text,
                        working.Name()));
    else if (!source.GetSpatialReference().IsUnknown() && working.IsUnknown())
        run.Warn(Format("The output has no coordinate system, so the coordinates of {} are taken as they stand.",
                        source.text));
}

}  // namespace

std::vector<TableSource> SourcesOf(std::span<const InputObject> inputs) {
    std::vector<TableSource> sources;
    for (const InputObject& input : inputs)
        sources.push_back(input.source);
    return sources;
}

double SettleTolerance(Execution& run, std::optional<LinearDistance> asked, const SpatialReference& reference) {
    if (!asked || asked->value < 0)
        return run.XYToleranceOf(reference);
    const double tolerance = run.ToUnits(*asked, reference, {}, "XY tolerance"), least = 2 * reference.XYResolution();
    if (const double most = GetMaximumClusterTolerance(reference); tolerance > most)
        throw Error(msg::ToleranceTooLarge(tolerance, most), E_INVALIDARG);
    if (tolerance < least)
        run.Warn(msg::ToleranceRaised(least));
    return std::max(tolerance, least);
}

void WarnOfCollapsed(Execution& run, const FeatureSource& source, std::span<const ObjectId> ids, StringView fate) {
    if (ids.empty())
        return;
    run.Warn(Format("{} feature(s) of {} have no extent within the XY tolerance and {}: {}.", ids.size(), source.text,
                    fate, FirstIdsText(ids)));
}

void WarnOfCancelled(Execution& run, const FeatureSource& source, std::span<const ObjectId> ids, StringView fate) {
    if (ids.empty())
        return;
    run.Warn(Format("{} feature(s) of {} {}, for their rings cancel out: an even number of them surround every place "
                    "that they enclose, as a ring that runs round twice does, and a place is inside a polygon only "
                    "where an odd number do: {}.",
                    ids.size(), source.text, fate, FirstIdsText(ids)));
}

void ForEachCombination(std::span<const Source> lineage, const std::function<void(std::span<const Source>)>& visit) {
    if (std::ranges::adjacent_find(lineage, {}, &Source::classNumber) == lineage.end())
        return visit(lineage);
    std::vector<Source> bySide(lineage.begin(), lineage.end()), picked;
    std::ranges::stable_sort(bySide, {}, [](const Source& source) {
        return std::pair{source.classNumber, source.side};
    });
    ExpandLineage(bySide, picked, visit);
}

double MeasureOf(const Geometry& shape) {
    switch (Dimension(shape.Type())) {
        case 2: return std::abs(shape.Area());
        case 1: return shape.Length();
        default: return static_cast<double>(shape.VertexCount());
    }
}

namespace {

/// The measure of what the graph holds of a shape: of a polygon whose rings cross or touch, what an odd number of them
/// surround, as the graph takes it, not the sum of its rings' signed areas.
double MeasureAsRead(const Geometry& shape) {
    if (Dimension(shape.Type()) != 2)
        return MeasureOf(shape);
    return std::abs(AreaAsRead(shape));
}

}  // namespace

OverlayBase::OverlayBase(Execution& run, std::vector<InputObject> inputs, const SpatialReference& reference)
    : m_run(run),
      m_inputs(std::move(inputs)),
      m_reference(reference),
      m_tolerance(GetMinClusterTolerance(reference)),
      m_classes(m_inputs.size()),
      m_writing(run.Progress("Writing features")) {}

OverlayBase::OverlayBase(Execution& run, std::vector<InputObject> inputs, const TableOutput& output)
    : OverlayBase(run, std::move(inputs), output.GetSpatialReference()) {
    for (const FieldMapObject& entry : output.FieldMap()) {
        if (entry.input >= 0)
            KeepRows(entry.input, {&entry.inputIndex, entry.isId ? 0u : 1u});
    }
}

TE_Context OverlayBase::Context() const {
    StringArray names;
    for (const InputObject& input : m_inputs)
        names.push_back(input.source.text);
    return {
        m_tolerance, m_run.Poller(),
        [names](const Source& feature) { return Format("feature {} of {}", feature.id, names[feature.classNumber]); },
        LargestPosition(m_reference)};
}

void OverlayBase::KeepRows(int input, std::span<const int> fields) {
    auto& kept = m_classes[input].keptFields;
    if (!kept)
        kept.emplace();
    kept->insert(kept->end(), fields.begin(), fields.end());
    const FeatureSource& source = m_inputs[input].source;
    for (const int field : fields) {
        if (source.fieldInfo.Of(source.GetFields()[field].name).ratio)
            MeasureKeptRows(input);
    }
}

TE_Graph OverlayBase::ReadInputs(Polygons polygons) {
    return *ReadInputsOrPlaces(polygons, SIZE_MAX).graph;
}

Geometry& OverlayBase::Prepared(Row& row) const {
    if (m_straightenWithin)
        row.shape = Linearize(row.shape, *m_straightenWithin);
    return row.shape;
}

void OverlayBase::Add(TE_Graph& graph, const Geometry& shape, const Source& source, Polygons polygons) const {
    const int rank = m_inputs[source.classNumber].rank;
    if (polygons == Polygons::AsOutlines)
        graph.AddOutline(shape, source, rank);
    else
        graph.Add(shape, source, rank);
}

OverlayBase::GraphOrPlaces OverlayBase::ReadInputsOrPlaces(Polygons polygons, size_t mostVertices) {
    if (!std::exchange(m_toleranceSet, true))
        m_tolerance = m_run.XYToleranceOf(m_reference);
    const TE_Context context = Context();
    GraphOrPlaces read{.graph = TE_Graph(context)};
    size_t vertices = 0;
    String log;
    for (int number = 0; number < std::ssize(m_inputs); ++number) {
        const auto& [source, rank] = m_inputs[number];
        auto& [keptFields, measured, ids, rows] = m_classes[number];
        WarnOfUnknownSystem(m_run, source, m_reference);
        ids.clear();
        rows.clear();
        // Measuring a polygon asks whether its rings cross, which takes longer than reading it, so the shapes of the
        // rows last kept are measured together on all threads.
        constexpr size_t c_measuredTogether = 1024;
        std::vector<Geometry> unmeasured;
        const auto measure = [&] {
            const size_t first = rows.size() - unmeasured.size();
            ParallelFor(unmeasured.size(), [&](size_t i) { rows[first + i].measure = MeasureAsRead(unmeasured[i]); });
            unmeasured.clear();
        };
        const TableSource wanted = source.Only(keptFields.value_or(std::vector<int>()), true).ProjectedTo(m_reference);
        // Shapes that may be read again piece by piece are read ahead, keeping few of the file's pages.
        for (Row& row : mostVertices == SIZE_MAX ? m_run.Read(wanted) : m_run.ReadAhead(wanted)) {
            if (row.shape.IsEmpty())
                continue;
            const Source feature{number, row.oid};
            const Geometry& shape = Prepared(row);
            if (mostVertices != SIZE_MAX) {
                read.places.push_back(TE_Place(shape, feature, context));
                vertices += read.places.back().vertices;
            }
            // Past the most, the graph goes, and the shapes are read again piece by piece.
            if (read.graph && vertices > mostVertices)
                read.graph.reset();
            if (read.graph)
                Add(*read.graph, shape, feature, polygons);
            ids.push_back(row.oid);
            if (!keptFields)
                continue;
            rows.push_back({{row.oid, row.values}});
            if (!measured)
                continue;
            unmeasured.push_back(std::move(row.shape));
            if (unmeasured.size() == c_measuredTogether)
                measure();
        }
        measure();
        log += Format("{}: {} feature(s) of rank {}\n", source.text, ids.size(), rank);
    }
    WriteOverlayLog(m_reference, m_tolerance, log);
    if (read.graph)
        read.places.clear();
    return read;
}

void OverlayBase::ReadAgain(std::span<const Source> features, Polygons polygons, TE_Graph& graph) {
    for (size_t begin = 0; begin < features.size();) {
        const int number = features[begin].classNumber;
        std::vector<ObjectId> ids;
        size_t end = begin;
        for (; end < features.size() && features[end].classNumber == number; ++end)
            ids.push_back(features[end].id);
        FeatureSource source = m_inputs[number].source.OnlyShapes().ProjectedTo(m_reference);
        source.filter.And(IdSet(std::move(ids)));
        // Each piece reads its pages once; it keeps few of them.
        for (Row& row : m_run.ReadAhead(source)) {
            if (!row.shape.IsEmpty())
                Add(graph, Prepared(row), {number, row.oid}, polygons);
        }
        begin = end;
    }
}

size_t OverlayBase::PositionOf(const Source& feature) const {
    const std::span<const ObjectId> ids = IdsOf(feature.classNumber);
    if (ids.empty() || feature.id < ids.front())
        return 0;
    // Ids ascend by one at least, so a feature lies no further from the first than its id does. Mostly there are no
    // gaps and it lies just there; each gap, as an empty shape or a deleted row leaves, puts it one place before. So
    // the search goes back from there in growing steps, rather than over all the ids, which would be a walk through
    // memory for each piece of a large input.
    size_t high = std::min(static_cast<size_t>(feature.id - ids.front()) + 1, ids.size()), step = 1;
    while (high > step && ids[high - step] > feature.id) {
        high -= step;
        step *= 2;
    }
    const auto low = static_cast<std::ptrdiff_t>(high > step ? high - step : 0);
    return std::lower_bound(ids.begin() + low, ids.begin() + static_cast<std::ptrdiff_t>(high), feature.id) -
           ids.begin();
}

void OverlayBase::Prefetch(std::span<const TE_Feature> results) const {
    // In three rounds, each reading what the round before brought: the rows, their values, and the texts of those.
    std::vector<const Row*> rows;
    for (const TE_Feature& result : results) {
        for (const Source& feature : result.sources) {
            const Class& kept = m_classes[feature.classNumber];
            if (!kept.keptFields)
                continue;
            if (const size_t position = PositionOf(feature); position < kept.rows.size()) {
                rows.push_back(&kept.rows[position].row);
                __builtin_prefetch(rows.back());
            }
        }
    }
    for (const Row* row : rows)
        __builtin_prefetch(row->values.data());
    for (const Row* row : rows) {
        for (const Variant& value : row->values) {
            if (value.IsText())
                __builtin_prefetch(value.Text().data());
        }
    }
}

double OverlayBase::RatioOf(const Source& feature, const Geometry& piece) const {
    const double whole = RowOf(feature).measure;
    const bool isComparable = Dimension(piece.Type()) == Dimension(m_inputs[feature.classNumber].source.ShapeType());
    return isComparable && whole > 0 ? MeasureOf(piece) / whole : 1;
}

void OverlayBase::CopyAttributes(const Source& feature, const Geometry& piece, TableOutput& output) const {
    if (!m_classes[feature.classNumber].keptFields)
        return;
    const auto ratio = [&] { return RatioOf(feature, piece); };
    output.CopyAttributes(RowOf(feature).row, feature.classNumber, feature.side, std::ref(ratio));
}

void OverlayBase::Write(TE_Feature& result, TableOutput& output) {
    m_writing.Step();
    const auto write = [&](std::span<const Source> combination) {
        for (const Source& feature : combination)
            CopyAttributes(feature, result.shape, output);
        const bool isOnly = combination.data() == result.sources.data();
        output.Insert(isOnly ? std::move(result.shape) : Geometry(result.shape));
    };
    ForEachCombination(result.sources, std::ref(write));
}

}  // namespace kessaline
