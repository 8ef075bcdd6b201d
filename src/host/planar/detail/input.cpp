/*
 * Turns the shapes of all features into flat tables of vertices, paths and features, and answers
 * questions about them. Adding a shape first checks it, then appends its paths vertex by vertex,
 * with chords in place of each curve, and records the feature last. The optional tables are filled
 * only as far as they have values, so they lag behind `xy` and are padded when a later value
 * comes. The largest coordinate seen sets the noise, and through it the least tolerance.
 * `TE_Graph` hands the tables out trimmed.
 */
#include "host/planar/detail/input.h"

#include "host/geometry/densify.h"
#include "host/geometry/rings.h"
#include "host/geometry/usable_positions.h"
#include "host/planar/detail/workers.h"
#include "platform/pages.h"

namespace kessaline {
namespace planar {
namespace {

/// Sixteen units in the last place of a double.
constexpr double c_relativeNoise = 0x1p-48;
// Keeps the noise, and so the tolerance, above zero when every coordinate is zero.
constexpr double c_smallestScale = 1e-40;

// Pads up to the position and puts the value there: with 2 values and position 5, places 2 to 4
// become `missing`. The position must not lie before the end, or the resize would cut off values.
template <class Value>
void SetAt(std::vector<Value>& values, size_t position, Value value, Value missing) {
    values.resize(position, missing);
    values.push_back(value);
}

/// Moves the values into a buffer of the given capacity whose pages are taken on all threads: the tables of a large
/// input grow to hundreds of megabytes on the one thread that reads, which spent most of its time being given pages.
template <class Value>
void MoveToBuffer(std::vector<Value>& values, size_t capacity) {
    std::vector<Value> moved;
    moved.reserve(capacity);
    TakePagesOnAllThreads(moved.data(), capacity * sizeof(Value));
    moved.insert(moved.end(), values.begin(), values.end());
    values.swap(moved);
}

/// Makes room for `more` values at the end, as growing would.
template <class Value>
void MakeRoom(std::vector<Value>& values, size_t more) {
    // With 90 values in room for 100, 20 more give room for 200. Doubling keeps many small
    // additions from copying the table each time.
    if (values.size() + more > values.capacity())
        MoveToBuffer(values, std::max(2 * values.capacity(), values.size() + more));
}

template <class Value>
void Fit(std::vector<Value>& values) {
    if (values.size() < values.capacity())
        MoveToBuffer(values, values.size());
}

}  // namespace

// For a largest coordinate of 1,000,000 this is about 3.6e-9, so that `Tolerance` is at least
// about 5.7e-8.
double Input::Noise() const {
    return std::max(largestCoordinate, c_smallestScale) * c_relativeNoise;
}

void Input::ForgetPositions(const Workers& workers) {
    // The areas have to be measured while `xy` is still there. From then on `EnclosesArea` answers
    // from this table.
    enclosesArea.resize(features.size());
    workers.ForEach(features.size(), [&](Index feature) {
        enclosesArea[feature] = features[feature].type == GeometryType::Polygon && MeasuresArea(features[feature]);
    });
    // Clearing would keep the buffer; exchanging it for an empty vector frees it.
    std::exchange(xy, {});
}

bool Input::EnclosesArea(Index feature) const {
    return enclosesArea.empty() ? MeasuresArea(features[feature]) : enclosesArea[feature];
}

// One ring that passes is enough. With a tolerance of 0.001, a ring of 10 by 0.001 has an area of
// 0.01 against 0.020002 and fails, while one of 10 by 1 passes. The sum relies on `AddPath` having
// closed the ring.
bool Input::MeasuresArea(const InputFeature& feature) const {
    for (const Index path : feature.Paths()) {
        const IndexRange vertices = VerticesOfPath(path);
        double doubleArea = 0, length = 0;
        for (Index vertex = vertices.front(); !vertices.empty() && vertex < vertices.back(); ++vertex) {
            const WKSPoint from = xy[vertex], to = xy[vertex + 1];
            doubleArea += from.x * to.y - to.x * from.y;
            length += std::hypot(to.x - from.x, to.y - from.y);
        }
        if (std::abs(doubleArea) / 2 > Tolerance() * length)
            return true;
    }
    return false;
}

std::vector<Source> Input::SourcesOf(Indexes someFeatures) const {
    std::vector<Source> sources;
    AddSources(someFeatures, Side::None, sources);
    return sources;
}

void Input::AddSources(Indexes someFeatures, Side side, std::vector<Source>& lineage) const {
    lineage.reserve(lineage.size() + someFeatures.size());
    for (Index feature : someFeatures)
        lineage.push_back({features[feature].source.classNumber, features[feature].source.id, side});
    // Sorts what the lineage held before as well, so it stays in order over several calls.
    // Duplicates stay.
    std::ranges::sort(lineage);
}

void Input::Add(const Geometry& shape, InputFeature feature) {
    if (shape.IsEmpty())
        return;
    // Comes before any table changes, so a refused shape leaves the input as it was.
    Check(shape, feature.source);

    feature.firstPath = static_cast<Index>(pathStarts.size() - 1);
    // A path can gain one vertex when it is closed. Chords are not counted here.
    const size_t most = shape.VertexCount() + shape.PathCount();
    MakeRoom(xy, most);
    MakeRoom(featureOfVertex, xy.size() + most - featureOfVertex.size());
    // `z` may end long before `xy`, so the room has to cover the gap too: with 10 heights, 100
    // vertices and 20 to come, that is 110.
    if (shape.HasZ())
        MakeRoom(z, xy.size() + most - z.size());
    if (shape.HasM())
        MakeRoom(m, xy.size() + most - m.size());
    if (Dimension(shape.Type()) == 0)
        AddPath(shape, {0, shape.VertexCount()});
    // A ring given twice is one ring, where its copy would cancel it.
    const std::vector<bool> repeated =
        feature.type == GeometryType::Polygon ? RepeatedRings(shape) : std::vector<bool>();
    // An outline comes here as a polyline, so its repeated rings are all kept.
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        if (path >= repeated.size() || !repeated[path])
            AddPath(shape, shape.Path(path));
    }
    feature.endPath = static_cast<Index>(pathStarts.size() - 1);
    // Gives all vertices added since the last feature to this one. Its number is the count of
    // features before it is appended, so this has to come first.
    featureOfVertex.resize(xy.size(), static_cast<Index>(features.size()));
    features.push_back(feature);
}

void Input::Trim() {
    features.shrink_to_fit();
    pathStarts.shrink_to_fit();
    Fit(xy);
    Fit(featureOfVertex);
    arcs.shrink_to_fit();
    Fit(z);
    Fit(m);
    arcOfSegment.shrink_to_fit();
    atContact.shrink_to_fit();
}

Input Input::Subset(std::span<const uint8_t> keep) const {
    Input subset(context);
    // Copied whole, so that the arc numbers in `arcOfSegment` still hold.
    subset.arcs = arcs;
    // Kept even if the feature that reaches farthest is dropped, so that the subset has the same
    // tolerance as the whole.
    subset.largestCoordinate = largestCoordinate;
    for (Index number = 0; number < features.size(); ++number) {
        if (!keep[number])
            continue;
        InputFeature& feature = subset.features.emplace_back(features[number]);
        feature.firstPath = static_cast<Index>(subset.pathStarts.size() - 1);
        for (Index path : features[number].Paths()) {
            for (Index vertex : VerticesOfPath(path)) {
                if (!z.empty())
                    subset.z.push_back(VertexAt(vertex).z);
                if (!m.empty())
                    subset.m.push_back(VertexAt(vertex).m);
                if (!arcs.empty())
                    subset.arcOfSegment.push_back(ArcOf(vertex));
                if (!atContact.empty())
                    subset.atContact.push_back(IsAtContact(vertex));
                subset.xy.push_back(xy[vertex]);
            }
            subset.pathStarts.push_back(static_cast<Index>(subset.xy.size()));
        }
        feature.endPath = static_cast<Index>(subset.pathStarts.size() - 1);
        subset.featureOfVertex.resize(subset.xy.size(), static_cast<Index>(subset.features.size() - 1));
    }
    return subset;
}

/// One stray coordinate must not raise the tolerance until it swallows the rest of the data.
double CheckedLargestCoordinate(const Geometry& shape, const Source& source, const TE_Context& context) {
    const auto name = [&] { return context.nameOf ? context.nameOf(source) : Format("feature {}", source.id); };
    if (shape.Type() == GeometryType::Multipatch)
        throw Error(Format("The shape of {} is a multipatch. Use points, lines or polygons.", name()));

    const double largest = std::min(context.largestCoordinate, c_largestUsableCoordinate);
    // At this limit the noise is 64 times the requested tolerance, so `Tolerance` can grow to 1024
    // times it at most. A tolerance of 0.001 allows coordinates up to about 1.8e13.
    const double limit = context.tolerance > 0 ? std::min(64 * context.tolerance / c_relativeNoise, largest) : largest;
    RequireUsableVertices(shape, name, limit);
    double largestCoordinate = 0;
    const auto widen = [&](WKSPoint point) {
        largestCoordinate = std::max({largestCoordinate, std::abs(point.x), std::abs(point.y)});
    };
    std::ranges::for_each(shape.XY(), widen);
    // The point that a curve passes through can lie farther out than its ends.
    std::ranges::for_each(shape.Curves(), widen, &Curve::through);
    return largestCoordinate;
}

void Input::Check(const Geometry& shape, const Source& source) {
    largestCoordinate = std::max(largestCoordinate, CheckedLargestCoordinate(shape, source, context));
}

void Input::AddPath(const Geometry& shape, PathRange path) {
    if (path.Size() == 0)
        return;
    for (size_t vertex = path.begin; vertex < path.end; ++vertex) {
        AddVertex(shape, vertex);
        if (const Curve* curve = shape.HasCurves() && vertex + 1 < path.end ? shape.CurveAt(vertex) : nullptr)
            AddChords(shape, *curve);
    }
    // Goes by the type of the shape, not of the feature, so the rings of an outline are closed
    // too.
    if (shape.Type() == GeometryType::Polygon && shape.XY()[path.begin] != xy.back())
        AddVertex(shape, path.begin);
    // The end of this path is also the start of the next, so there is always one more entry than
    // paths.
    pathStarts.push_back(CheckedIndex(xy.size()));
}

/// Adds the vertices between the curve's ends. With half the tolerance, the chords of one circle merge wherever
/// its arcs happen to begin.
void Input::AddChords(const Geometry& shape, const Curve& curve) {
    const auto arc = CircularArc::Through(shape.XY()[curve.start], curve.through, shape.XY()[curve.start + 1]);
    if (!arc)
        return;
    Geometry alone = shape.EmptyLike(GeometryType::Polyline);
    alone.BeginPath();
    alone.AddVertex(shape.VertexAt(curve.start));
    alone.AddArc(curve.through, shape.VertexAt(curve.start + 1));
    const Geometry chords = Linearize(alone, context.tolerance / 2);

    // `AddPath` has just added the curve's start and adds its end next, so only the vertices
    // between are added here. Five chord vertices mark four segments with the arc and add three
    // vertices. The arc's number is the count before it is appended below.
    for (size_t vertex = 1; vertex < chords.VertexCount(); ++vertex) {
        SetAt(arcOfSegment, xy.size() - 1, static_cast<Index>(arcs.size()), c_none);
        if (vertex + 1 < chords.VertexCount())
            AddVertex(chords, vertex);
    }
    arcs.push_back(*arc);
}

void Input::AddVertex(const Geometry& shape, size_t vertex) {
    // The position is that of the vertex about to be added, so both values have to be set before
    // `xy` grows.
    if (shape.HasZ())
        SetAt(z, xy.size(), shape.Z()[vertex], c_nan);
    if (shape.HasM())
        SetAt(m, xy.size(), shape.M()[vertex], c_nan);
    xy.push_back(shape.XY()[vertex]);
}

}  // namespace planar

TE_Graph::TE_Graph(TE_Context context) : m_input(std::make_unique<planar::Input>(std::move(context))) {}
TE_Graph::TE_Graph(TE_Graph&&) noexcept = default;
TE_Graph::~TE_Graph() = default;

const planar::Input& TE_Graph::GetInput() const {
    // An operation may ask while another works on the same graph, so only the first trims.
    std::call_once(*m_trimmed, [&] { m_input->Trim(); });
    return *m_input;
}

// Trims first, so that no later call of `GetInput` trims the tables while they are being used up.
planar::Input& TE_Graph::GetInputToUseUp() {
    GetInput();
    return *m_input;
}

void TE_Graph::Add(const Geometry& shape, const Source& source, int rank) {
    planar::WithinMemory([&] { m_input->Add(shape, {source, rank, shape.Type()}); });
}

// A polygon takes part as a polyline, so it counts as a line in `DimensionOf` and never as
// enclosing area once positions are forgotten.
void TE_Graph::AddOutline(const Geometry& shape, const Source& source, int rank) {
    if (shape.Type() != GeometryType::Polygon)
        return Add(shape, source, rank);
    planar::WithinMemory([&] {
        m_input->Add(shape, {.source = source, .rank = rank, .type = GeometryType::Polyline, .isOutline = true});
    });
}

}  // namespace kessaline
