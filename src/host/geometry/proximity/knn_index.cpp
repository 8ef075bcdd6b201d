#include "host/geometry/proximity/knn_index.h"

#include <deque>

#include "host/geometry/proximity/detail/globe.h"
#include "host/geometry/proximity/detail/outline.h"
#include "host/geometry/proximity/detail/plane.h"

namespace kessaline {
namespace proximity {
namespace {

/// What neighbours are ordered by: the distance, then the position among the features that were added.
using Rank = std::pair<double, uint32_t>;

/// The best of the features that a search has measured so far.
class Shortlist {
public:
    struct Entry {
        Separation separation;
        uint32_t position;

        Rank GetRank() const { return {separation.distance, position}; }
    };

    explicit Shortlist(const NeighborQuery& query)
        : m_count(query.count), m_worst(query.radius, std::numeric_limits<uint32_t>::max()) {}

    double Limit() const { return m_worst.first; }
    bool Admits(Rank rank) const { return rank < m_worst; }

    void Add(const Entry& entry) {
        if (m_heap.size() == m_count) {
            std::ranges::pop_heap(m_heap, {}, &Entry::GetRank);
            m_heap.pop_back();
        }
        m_heap.push_back(entry);
        std::ranges::push_heap(m_heap, {}, &Entry::GetRank);
        if (m_heap.size() == m_count)
            m_worst = m_heap.front().GetRank();
    }

    std::span<const Entry> Sort() {
        std::ranges::sort(m_heap, {}, &Entry::GetRank);
        return m_heap;
    }

private:
    size_t m_count;
    Rank m_worst;
    std::vector<Entry> m_heap;
};

template <class Space>
class Index final : public KNN_index_base {
public:
    explicit Index(Space space) : m_space(std::move(space)) {}

    void add_feature(int64_t id, int classIndex, Geometry shape) override {
        // The shapes waiting to be outlined hold little beside the outlines, however small they are.
        constexpr size_t c_verticesPerBatch = 100'000, c_shapesPerBatch = 4096;
        if (shape.Type() == GeometryType::Point && shape.VertexCount() == 1) {
            // A point is kept as its one edge, of which its outline is made again as it is measured: an outline
            // of its own would hold some times as much.
            std::vector<Edge> edge = m_space.EdgesOf(shape);
            m_features.emplace_back(id, classIndex,
                                    edge.empty() ? c_noPoint : c_point | static_cast<uint32_t>(m_points.size()));
            if (!edge.empty())
                m_points.push_back(edge.front());
            return;
        }
        m_features.emplace_back(id, classIndex, static_cast<uint32_t>(m_outlines.size()));
        m_outlines.emplace_back();
        m_waitingVertices += shape.VertexCount() + 1;
        m_waiting.push_back(std::move(shape));
        if (m_waitingVertices >= c_verticesPerBatch || m_waiting.size() >= c_shapesPerBatch)
            OutlineWaitingShapes();
    }

    void finish_adding_features(const Poll& poll) override {
        OutlineWaitingShapes();
        if (poll)
            poll();
        std::vector<Entry> entries;
        entries.reserve(m_features.size());
        for (uint32_t position = 0; position < m_features.size(); ++position) {
            const Feature& feature = m_features[position];
            if (feature.IsPoint()) {
                if (feature.place != c_noPoint)
                    entries.push_back({m_points[feature.place & ~c_point].Bounds(), position});
            } else if (const Outline<Space>& outline = m_outlines[feature.place]; !outline.IsEmpty()) {
                entries.push_back({outline.GetBounds(), position});
            }
        }
        m_tree = BoxTree<Entry>(std::move(entries));
        m_firstPositions.resize(m_tree.NodeCount());
        if (!m_tree.IsEmpty())
            NoteFirstPosition(m_tree.Root());
    }

    size_t FeatureCount() const override { return m_features.size(); }

    std::vector<Neighbor> search_neighbourhood(const Geometry& shape, const NeighborQuery& query) const override {
        const Outline<Space> origin(m_space, shape, Outline<Space>::Points::ByBands);
        if (origin.IsEmpty() || m_tree.IsEmpty() || query.count == 0)
            return {};
        Shortlist shortlist(query);
        Descend(m_tree.Root(), origin, query, shortlist);
        std::vector<Neighbor> neighbors;
        for (const auto& [separation, position] : shortlist.Sort())
            neighbors.push_back(
                {m_space.Complete(separation), m_features[position].id, m_features[position].classIndex});
        return neighbors;
    }

private:
    using Edge = typename Space::Edge;

    /// Marks a feature that is a point, whose `place` is then among the points.
    static constexpr uint32_t c_point = uint32_t{1} << 31, c_noPoint = ~uint32_t{0};

    struct Feature {
        int64_t id;
        int classIndex;
        /// Among the outlines, or marked among the points; `c_noPoint` for a point that is not on the earth.
        uint32_t place;

        Feature(int64_t id, int classIndex, uint32_t outline) : id(id), classIndex(classIndex), place(outline) {}
        bool IsPoint() const { return (place & c_point) != 0; }
    };

    struct Entry {
        typename Space::Bounds bounds;
        uint32_t position;

        typename Space::Bounds Bounds() const { return bounds; }
    };

    void OutlineWaitingShapes() {
        const size_t first = m_outlines.size() - m_waiting.size();
        ParallelFor(m_waiting.size(), [&](size_t i) { m_outlines[first + i] = {m_space, m_waiting[i]}; });
        m_waiting.clear();
        m_waitingVertices = 0;
    }

    uint32_t NoteFirstPosition(TreeNode node) {
        return m_firstPositions[node.number] =
                   node.IsLeaf() ? std::ranges::min(m_tree.ItemsOf(node), {}, &Entry::position).position
                                 : std::min(NoteFirstPosition(node.First()), NoteFirstPosition(node.Second()));
    }

    void Descend(TreeNode node, const Outline<Space>& origin, const NeighborQuery& query, Shortlist& shortlist) const {
        if (node.IsLeaf()) {
            for (const Entry& entry : m_tree.ItemsOf(node))
                Measure(entry, origin, query, shortlist);
            return;
        }
        const TreeNode children[] = {node.First(), node.Second()};
        Rank best[2];
        for (int i : {0, 1}) {
            best[i] = {m_space.LeastDistance(origin.GetBounds(), m_tree.BoundsOf(children[i])),
                       m_firstPositions[children[i].number]};
        }
        const int nearer = best[1] < best[0];
        for (int i : {nearer, 1 - nearer}) {
            if (shortlist.Admits(best[i]))
                Descend(children[i], origin, query, shortlist);
        }
    }

    void Measure(const Entry& entry, const Outline<Space>& origin, const NeighborQuery& query,
                 Shortlist& shortlist) const {
        if (!shortlist.Admits({m_space.LeastDistance(origin.GetBounds(), entry.bounds), entry.position}))
            return;
        const Feature& feature = m_features[entry.position];
        if (feature.id == query.ownId && std::ranges::count(query.ownClasses, feature.classIndex) > 0)
            return;
        const auto separation =
            feature.IsPoint()
                ? origin.To(m_space, Outline<Space>(m_space, m_points[feature.place & ~c_point]), shortlist.Limit(), 0,
                            query.anyPointShared)
                : origin.To(m_space, m_outlines[feature.place], shortlist.Limit(), 0, query.anyPointShared);
        if (separation && shortlist.Admits({separation->distance, entry.position}))
            shortlist.Add({*separation, entry.position});
    }

    Space m_space;
    std::vector<Feature> m_features;
    std::deque<Outline<Space>> m_outlines;
    /// Of the features that are points.
    std::vector<Edge> m_points;
    /// The shapes of the last features, which are outlined together on all threads.
    std::vector<Geometry> m_waiting;
    size_t m_waitingVertices = 0;
    BoxTree<Entry> m_tree;
    /// The lowest position below each node, so that a heap of equally near features need not be measured one by one.
    std::vector<uint32_t> m_firstPositions;
};

}  // namespace
}  // namespace proximity

std::unique_ptr<KNN_index_base> KNN_index_planar() {
    return std::make_unique<proximity::Index<proximity::Plane>>(proximity::Plane());
}

std::unique_ptr<KNN_index_base> KNN_index_geodesic(const SpatialReference& reference) {
    return std::make_unique<proximity::Index<proximity::Globe>>(proximity::Globe(reference));
}

}  // namespace kessaline
