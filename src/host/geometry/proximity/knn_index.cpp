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
        constexpr size_t c_verticesPerBatch = 100'000;
        m_features.push_back({id, classIndex});
        m_waitingVertices += shape.VertexCount() + 1;
        m_waiting.push_back(std::move(shape));
        if (m_waitingVertices >= c_verticesPerBatch)
            OutlineWaitingShapes();
    }

    void finish_adding_features(const Poll& poll) override {
        OutlineWaitingShapes();
        if (poll)
            poll();
        std::vector<Entry> entries;
        entries.reserve(m_features.size());
        for (uint32_t position = 0; position < m_features.size(); ++position) {
            if (const Outline<Space>& outline = m_features[position].outline; !outline.IsEmpty())
                entries.push_back({outline.GetBounds(), position});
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
    struct Feature {
        int64_t id;
        int classIndex;
        Outline<Space> outline;
    };

    struct Entry {
        typename Space::Bounds bounds;
        uint32_t position;

        typename Space::Bounds Bounds() const { return bounds; }
    };

    void OutlineWaitingShapes() {
        const size_t first = m_features.size() - m_waiting.size();
        ParallelFor(m_waiting.size(), [&](size_t i) { m_features[first + i].outline = {m_space, m_waiting[i]}; });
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
        const auto separation = origin.To(m_space, feature.outline, shortlist.Limit(), 0, query.anyPointShared);
        if (separation && shortlist.Admits({separation->distance, entry.position}))
            shortlist.Add({*separation, entry.position});
    }

    Space m_space;
    std::deque<Feature> m_features;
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
