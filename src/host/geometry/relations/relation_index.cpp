#include "host/geometry/relations/relation_index.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <variant>

#include "host/geometry/centroid.h"
#include "host/geometry/paths.h"
#include "host/geometry/proximity/detail/outline.h"
#include "host/geometry/proximity/knn_index.h"
#include "host/geometry/relations/detail/area_grid.h"
#include "host/geometry/relations/detail/body.h"
#include "host/geometry/relations/detail/figure.h"

namespace kessaline {
namespace {

using relations::Body;
using relations::Figure;

/// How far apart shapes may be that count as meeting.
double ReachOf(const RelationQuery& query) {
    // Shapes at just the search distance must not be lost to the rounding of their coordinates.
    constexpr double c_allowance = 1e-3;
    const double tolerance =
        query.reference.XYTolerance() * (IsGeodesic(query.relation) ? query.reference.MetersPerUnit() : 1);
    if (!EnableSearchDistance(query.relation))
        return tolerance;
    return std::max(tolerance, query.distance + c_allowance * tolerance);
}

Geometry CenterOf(const Geometry& shape) {
    if (shape.IsEmpty())
        return {};
    const bool isLine = shape.Type() == GeometryType::Polyline;
    return Geometry::Point((isLine ? PointAtDistance(shape, shape.Length() / 2) : Centroid(shape)).XY());
}

/// Whether the relation asks only how far one shape is from another in the plane, so that points can be looked up in
/// a grid of polygons.
bool MeasuresInThePlane(SpatialRelation relation) {
    using enum SpatialRelation;
    return relation == Intersect || relation == WithinADistance || relation == HaveTheirCenterIn;
}

/// Shapes kept in about the room of their coordinates, which are built again when they are needed: small ones of
/// straight edges packed in blocks, any others as they are, where a shape's own header and the allocations of its
/// parts weigh little beside its vertices.
class PackedShapes {
public:
    /// Fewer vertices than this are packed.
    static constexpr size_t c_mostPacked = 4096;

    static bool IsPlain(const Geometry& shape) {
        return !shape.HasCurves() && shape.Type() != GeometryType::Multipatch;
    }

    size_t Size() const { return m_places.size(); }

    void Add(Geometry shape) {
        if (!IsPlain(shape) || shape.VertexCount() >= c_mostPacked) {
            m_places.push_back(c_kept | m_kept.size());
            m_kept.push_back(std::move(shape));
            return;
        }
        const uint32_t paths = static_cast<uint32_t>(shape.PathCount()),
                       vertices = static_cast<uint32_t>(shape.VertexCount());
        const size_t size = 3 + 2 * sizeof(uint32_t) + paths * sizeof(uint32_t) +
                            vertices * (sizeof(WKSPoint) + (shape.HasZ() + shape.HasM()) * sizeof(double));
        if (m_blocks.empty() || m_blockUsed + size > c_blockBytes) {
            m_blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(c_blockBytes));
            m_blockUsed = 0;
        }
        m_places.push_back((m_blocks.size() - 1) << c_offsetBits | m_blockUsed);
        uint8_t* bytes = m_blocks.back().get() + m_blockUsed;
        m_blockUsed += size;
        const auto put = [&bytes](const void* data, size_t count) {
            std::memcpy(bytes, data, count);
            bytes += count;
        };
        const uint8_t kind[] = {static_cast<uint8_t>(shape.Type()), shape.HasZ(), shape.HasM()};
        put(kind, sizeof kind);
        put(&paths, sizeof paths);
        put(&vertices, sizeof vertices);
        for (uint32_t path = 0; path < paths; ++path) {
            const auto start = static_cast<uint32_t>(shape.Path(path).begin);
            put(&start, sizeof start);
        }
        put(shape.XY().data(), shape.XY().size_bytes());
        put(shape.Z().data(), shape.Z().size_bytes());
        put(shape.M().data(), shape.M().size_bytes());
    }

    /// The shape as it was added, which a shape kept as it is gives up.
    Geometry Take(size_t position) {
        const uint64_t place = m_places[position];
        return (place & c_kept) != 0 ? std::move(m_kept[place & ~c_kept]) : At(position);
    }

    /// The shape as it was added.
    Geometry At(size_t position) const {
        const uint64_t place = m_places[position];
        if ((place & c_kept) != 0)
            return m_kept[place & ~c_kept];
        const uint8_t* bytes = m_blocks[place >> c_offsetBits].get() + (place & c_offsetMask);
        const auto take = [&bytes](void* data, size_t count) {
            std::memcpy(data, bytes, count);
            bytes += count;
        };
        uint8_t kind[3];
        uint32_t paths = 0, vertices = 0;
        take(kind, sizeof kind);
        take(&paths, sizeof paths);
        take(&vertices, sizeof vertices);
        Geometry shape(static_cast<GeometryType>(kind[0]), kind[1] != 0, kind[2] != 0);
        shape.Reserve(vertices);
        for (uint32_t path = 0; path < paths; ++path) {
            uint32_t start = 0;
            take(&start, sizeof start);
            shape.AddPoints(start - shape.VertexCount());
            shape.BeginPath();
        }
        shape.AddPoints(vertices - shape.VertexCount());
        take(shape.XY().data(), shape.XY().size_bytes());
        take(shape.Z().data(), shape.Z().size_bytes());
        take(shape.M().data(), shape.M().size_bytes());
        return shape;
    }

    void Clear() { *this = {}; }

private:
    static constexpr size_t c_blockBytes = size_t{1} << 20;
    /// A place is its block and where in it the shape begins; or, marked, its place among the kept ones.
    static constexpr int c_offsetBits = 40;
    static constexpr uint64_t c_offsetMask = (uint64_t{1} << c_offsetBits) - 1, c_kept = uint64_t{1} << 63;

    std::vector<uint64_t> m_places;
    std::vector<std::unique_ptr<uint8_t[]>> m_blocks;
    size_t m_blockUsed = 0;
    std::deque<Geometry> m_kept;
};

/// For the relations that a distance in the plane, or on the ellipsoid, decides.
class DistanceIndex final : public RelationIndex {
public:
    explicit DistanceIndex(const RelationQuery& query)
        : m_relation(query.relation),
          m_reach(ReachOf(query)),
          m_index(IsGeodesic(m_relation) ? KNN_index_geodesic(query.reference) : KNN_index_planar()),
          m_gridMayServe(MeasuresInThePlane(m_relation)) {}

    void Add(Geometry shape) override {
        m_gridMayServe = m_gridMayServe && MayFitTheGrid(shape);
        m_shapes.Add(std::move(shape));
    }

    void Finish(const Poll& poll) override {
        // Where points may be looked up in the grid, the grid waits for the first search of a point, and the tree for
        // the first search of another shape: most runs make only one of them.
        if (!m_gridMayServe)
            std::call_once(m_treeMade, [&] { MakeTree(poll); });
    }

    std::vector<RelatedShape> Search(const Geometry& shape, bool oneIsEnough) const override {
        const bool closest = IsClosest(m_relation);
        const Geometry origin = m_relation == SpatialRelation::HaveTheirCenterIn ? CenterOf(shape) : Geometry();
        const Geometry& searched = m_relation == SpatialRelation::HaveTheirCenterIn ? origin : shape;
        std::vector<RelatedShape> related;
        if (m_gridMayServe && searched.Type() == GeometryType::Point && !searched.IsEmpty()) {
            std::call_once(m_gridMade, [&] { MakeGrid(); });
            if (m_grid) {
                m_grid->Search(searched.XY()[0], [&](size_t position) { related.push_back({position}); });
                return related;
            }
        }
        const NeighborQuery query{
            .count = closest || oneIsEnough ? 1 : NeighborQuery::c_all, .radius = m_reach, .anyPointShared = true};
        std::call_once(m_treeMade, [&] { MakeTree({}); });
        for (const Neighbor& neighbor : m_index->search_neighbourhood(searched, query))
            related.push_back({static_cast<size_t>(neighbor.id), closest ? neighbor.distance : -1});
        std::ranges::sort(related, {}, &RelatedShape::position);
        return related;
    }

private:
    void MakeTree(const Poll& poll) const {
        const std::lock_guard taking(m_shapesTaken);
        for (size_t i = 0; i < m_shapes.Size(); ++i)
            m_index->add_feature(static_cast<int64_t>(i), 0, m_shapes.Take(i));
        m_shapes.Clear();
        m_treeHasShapes = true;
        m_index->finish_adding_features(poll);
    }

    /// The grid serves only where every shape is a polygon of few edges, which an empty shape does not hinder.
    static bool MayFitTheGrid(const Geometry& shape) {
        return shape.IsEmpty() || (shape.Type() == GeometryType::Polygon &&
                                   shape.VertexCount() <= relations::AreaGrid::c_mostEdges + shape.PathCount());
    }

    /// Unless the tree has taken the shapes already, which a search of another shape does first.
    void MakeGrid() const {
        const std::lock_guard taking(m_shapesTaken);
        if (m_treeHasShapes)
            return;
        std::vector<std::vector<proximity::Plane::Edge>> edges(m_shapes.Size());
        ParallelFor(m_shapes.Size(), [&](size_t i) {
            const Geometry shape = m_shapes.At(i);
            if (!shape.IsEmpty())
                edges[i] = proximity::Plane().EdgesOf(shape.HasCurves() ? proximity::Flattened(shape) : shape);
        });
        if (std::ranges::any_of(edges, [](const auto& own) { return own.size() > relations::AreaGrid::c_mostEdges; }))
            return;
        m_grid.emplace();
        size_t edgeCount = 0;
        for (const std::vector<proximity::Plane::Edge>& own : edges)
            edgeCount += own.size();
        m_grid->Reserve(edges.size(), edgeCount);
        for (std::vector<proximity::Plane::Edge>& own : edges)
            m_grid->Add(std::move(own));
        if (!m_grid->Finish(m_reach))
            m_grid.reset();
    }

    SpatialRelation m_relation;
    double m_reach;
    std::unique_ptr<KNN_index_base> m_index;
    /// Until they go into the tree.
    mutable PackedShapes m_shapes;
    mutable std::mutex m_shapesTaken;
    mutable bool m_treeHasShapes = false;
    mutable std::once_flag m_treeMade, m_gridMade;
    /// Whether the shapes added may be polygons that a grid serves.
    bool m_gridMayServe;
    /// For the points that most searches look up among polygons.
    mutable std::optional<relations::AreaGrid> m_grid;
};

/// Tests the shapes whose envelopes come within reach, in the prepared form that the test needs. A relation that a
/// shape's box can rule out, as one shape's lying within another, asks it first, so that a shape whose boxes rule out
/// every candidate is never prepared, nor are the candidates.
template <class Prepared>
class TestingIndex final : public RelationIndex {
public:
    using Prepare = std::function<Prepared(const Geometry&)>;
    using Test = std::function<bool(const Prepared& shape, const Prepared& other)>;
    /// Whether a shape whose box is the first may stand in the relation to one whose box is the second. Empty where
    /// the boxes decide nothing.
    using Admit = std::function<bool(const WKSEnvelope& shape, const WKSEnvelope& other)>;

    TestingIndex(double reach, Prepare prepare, Test test, Admit admit = {})
        : m_reach(reach), m_prepare(std::move(prepare)), m_test(std::move(test)), m_admit(std::move(admit)) {}

    ~TestingIndex() override {
        for (const Small& small : m_small)
            delete small.kept.load(std::memory_order_relaxed);
    }

    void Add(Geometry shape) override {
        // A large shape is prepared as it is read, a batch at a time on all threads, so that only a batch of them is
        // held, in room that the next batch takes again; a small one at the tests that need it, so that those that
        // no box admits cost nothing.
        constexpr size_t c_mostWaiting = 4096, c_verticesABatch = 100'000;
        m_envelopes.push_back(shape.Envelope());
        if (shape.VertexCount() < std::min(c_fewestPreparedAhead, PackedShapes::c_mostPacked) && IsPlain(shape)) {
            m_slots.push_back(c_small | static_cast<uint32_t>(m_small.size()));
            m_small.emplace_back();
            m_smallShapes.Add(std::move(shape));
            return;
        }
        m_slots.push_back(static_cast<uint32_t>(m_held.size()));
        Held& held = m_held.emplace_back();
        held.boxIsExact = IsPlain(shape);
        if (shape.VertexCount() < c_fewestPreparedAhead) {
            held.form = std::move(shape);
            return;
        }
        m_waitingVertices += shape.VertexCount() + 1;
        m_waiting.emplace_back(m_held.size() - 1, std::move(shape));
        if (m_waiting.size() >= c_mostWaiting || m_waitingVertices >= c_verticesABatch)
            PrepareWaiting();
    }

    void Finish(const Poll& poll) override {
        PrepareWaiting();
        m_waiting = {};
        if (poll)
            poll();
        m_index = SpatialIndex(m_envelopes);
        if (!m_admit)
            m_envelopes = {};
    }

    std::vector<RelatedShape> Search(const Geometry& shape, bool oneIsEnough) const override {
        std::vector<RelatedShape> related;
        const WKSEnvelope envelope = shape.Envelope();
        const WKSEnvelope window = envelope.Expanded(m_reach);
        const bool boxIsExact = m_admit && IsPlain(shape);
        const auto admits = [&](uint32_t other) {
            return !boxIsExact || !BoxIsExact(other) || m_admit(envelope, m_envelopes[other]);
        };
        if (oneIsEnough) {
            std::optional<Prepared> prepared;
            m_index.Any(window, [&](uint32_t other) {
                if (!admits(other))
                    return false;
                if (!prepared)
                    prepared = m_prepare(shape);
                if (Tests(*prepared, other))
                    related.push_back({other});
                return !related.empty();
            });
            return related;
        }
        std::vector<uint32_t> candidates;
        m_index.Any(window, [&](uint32_t other) {
            if (admits(other))
                candidates.push_back(other);
            return false;
        });
        if (candidates.empty())
            return related;
        const Prepared prepared = m_prepare(shape);
        // A large shape among many, such as a coast over the cells of a grid, is tested against them on all threads.
        constexpr size_t c_candidatesAShare = 256;
        const size_t shares = (candidates.size() + c_candidatesAShare - 1) / c_candidatesAShare;
        std::vector<std::vector<RelatedShape>> found(shares);
        const auto test = [&](size_t share) {
            const size_t end = std::min(candidates.size(), (share + 1) * c_candidatesAShare);
            for (size_t i = share * c_candidatesAShare; i < end; ++i) {
                if (Tests(prepared, candidates[i]))
                    found[share].push_back({candidates[i]});
            }
        };
        if (shares == 1)
            test(0);
        else
            ParallelFor(shares, test);
        for (const std::vector<RelatedShape>& share : found)
            related.insert(related.end(), share.begin(), share.end());
        std::ranges::sort(related, {}, &RelatedShape::position);
        return related;
    }

private:
    /// Fewer vertices than this are prepared on one thread, which any thread that tests the shape first may do while
    /// others that need it wait.
    static constexpr size_t c_fewestPreparedAhead = 4096;

    struct Held {
        /// Set once the shape is prepared, which is asked far more often than it is done.
        std::atomic<bool> isPrepared = false;
        std::once_flag prepared;
        /// The shape until it is prepared.
        std::variant<Geometry, Prepared> form;
        /// Whether its envelope is the box of its prepared form, as that of a shape of straight edges is.
        bool boxIsExact = false;
    };

    /// A small shape of straight edges, packed, which is prepared for each test until it has been tested so often that
    /// its prepared form is kept: most such shapes, as the cells of a grid, are tested against one or two others, and
    /// their prepared forms took four times the room of their vertices.
    struct Small {
        std::atomic<uint32_t> tests = 0;
        std::atomic<const Prepared*> kept = nullptr;
    };
    static constexpr uint32_t c_testsBeforeKept = 4;
    /// Marks a slot of `m_slots` that is the place of a small shape in `m_small`, not that of one in `m_held`.
    static constexpr uint32_t c_small = uint32_t{1} << 31;
    static bool IsPlain(const Geometry& shape) { return PackedShapes::IsPlain(shape); }

    bool BoxIsExact(uint32_t position) const {
        const uint32_t slot = m_slots[position];
        return (slot & c_small) != 0 || m_held[slot].boxIsExact;
    }

    bool Tests(const Prepared& shape, uint32_t position) const {
        const uint32_t slot = m_slots[position];
        if ((slot & c_small) == 0)
            return m_test(shape, PreparedAt(slot));
        Small& small = m_small[slot & ~c_small];
        if (const Prepared* kept = small.kept.load(std::memory_order_acquire))
            return m_test(shape, *kept);
        const Geometry other = m_smallShapes.At(slot & ~c_small);
        if (small.tests.fetch_add(1, std::memory_order_relaxed) + 1 < c_testsBeforeKept)
            return m_test(shape, m_prepare(other));
        auto made = std::make_unique<const Prepared>(m_prepare(other));
        const Prepared* kept = nullptr;
        if (small.kept.compare_exchange_strong(kept, made.get(), std::memory_order_acq_rel))
            kept = made.release();
        return m_test(shape, *kept);
    }

    const Prepared& PreparedAt(uint32_t slot) const {
        Held& held = m_held[slot];
        if (!held.isPrepared.load(std::memory_order_acquire)) {
            std::call_once(held.prepared, [&] { held.form = m_prepare(std::get<Geometry>(held.form)); });
            held.isPrepared.store(true, std::memory_order_release);
        }
        return *std::get_if<Prepared>(&held.form);
    }

    void PrepareWaiting() {
        ParallelFor(m_waiting.size(), [&](size_t i) {
            auto& [position, shape] = m_waiting[i];
            Held& held = m_held[position];
            std::call_once(held.prepared, [&] { held.form = m_prepare(std::exchange(shape, {})); });
            held.isPrepared.store(true, std::memory_order_release);
        });
        m_waiting.clear();
        m_waitingVertices = 0;
    }

    double m_reach;
    Prepare m_prepare;
    Test m_test;
    Admit m_admit;
    /// The large shapes added since the last batch was prepared, by their places.
    std::vector<std::pair<size_t, Geometry>> m_waiting;
    size_t m_waitingVertices = 0;
    /// Kept beside the index where the boxes admit shapes.
    std::vector<WKSEnvelope> m_envelopes;
    /// By position: the place of its shape in `m_held`, or, marked, in `m_small`.
    std::vector<uint32_t> m_slots;
    /// Grown without moving those held before.
    mutable std::deque<Held> m_held;
    mutable std::deque<Small> m_small;
    PackedShapes m_smallShapes;
    SpatialIndex m_index;
};

/// Whether the box of a shape may stand in a relation of containment to that of another: a shape that lies within
/// another, within the tolerance, has a box that does so too.
TestingIndex<Figure>::Admit AdmitOf(SpatialRelation relation, double tolerance) {
    const auto fits = [tolerance](const WKSEnvelope& inner, const WKSEnvelope& outer) {
        const double overhang = std::max(
            {outer.xMin - inner.xMin, outer.yMin - inner.yMin, inner.xMax - outer.xMax, inner.yMax - outer.yMax});
        return !(overhang > tolerance);
    };
    using enum SpatialRelation;
    switch (relation) {
        case Contains:
        case CompletelyContains:
        case ContainsClementini:
            return [=](const WKSEnvelope& shape, const WKSEnvelope& other) { return fits(other, shape); };
        case Within:
        case CompletelyWithin:
        case WithinClementini:
            return [=](const WKSEnvelope& shape, const WKSEnvelope& other) { return fits(shape, other); };
        case AreIdenticalTo:
            return [=](const WKSEnvelope& shape, const WKSEnvelope& other) {
                return fits(shape, other) && fits(other, shape);
            };
        default: return {};
    }
}

}  // namespace

std::unique_ptr<RelationIndex> RelationIndex::For(const RelationQuery& query) {
    const SpatialRelation relation = query.relation;
    const double reach = ReachOf(query);
    if (relation == SpatialRelation::Intersect3D || relation == SpatialRelation::WithinADistance3D) {
        // Heights above a geographic system are meters; elsewhere they have the unit of x and y.
        const double zScale = query.reference.IsGeographic() ? 1 / query.reference.MetersPerUnit() : 1;
        return std::make_unique<TestingIndex<Body>>(
            reach, [=](const Geometry& shape) { return Body(shape, zScale); },
            [=](const Body& shape, const Body& other) { return shape.IsWithin(reach, other); });
    }
    if (EnableSearchDistance(relation))
        return std::make_unique<DistanceIndex>(query);
    return std::make_unique<TestingIndex<Figure>>(
        reach, [=](const Geometry& shape) { return Figure(shape, reach); },
        [=](const Figure& shape, const Figure& other) { return shape.IsRelated(relation, other); },
        AdmitOf(relation, reach));
}

}  // namespace kessaline
