#pragma once

#include "host/geometry/spatial_index.h"
#include "host/planar/detail/edge.h"
#include "host/planar/detail/workers.h"

namespace kessaline::planar {

/// One way in which an edge is not yet clear of the rest of the graph.
struct Contact {
    enum class Kind : uint8_t {
        Touch,     ///< the node `other` is within the tolerance of the edge
        Crossing,  ///< the edge `other` crosses it, and neither can be cracked at an end of the other
        Repeat     ///< the older edge `other` joins the same nodes
    };

    Kind kind;
    Index edge, other;
};

/// Whether routing the edge from `a` to `b` through `point` gives two shorter edges that do not double back: whether
/// the point lies in the circle that has the edge as its diameter.
inline bool CanCrack(WKSPoint a, WKSPoint b, WKSPoint point) {
    return Dot(a - point, b - point) < 0;
}

/// Finds the contacts among a growing list of edges, looking at each pair of edges only once.
class ContactFinder {
public:
    /// The lists are the caller's, and may grow between searches. An edge from a node to itself stands for a point.
    ContactFinder(const std::vector<WKSPoint>& nodes, const std::vector<Edge>& edges, double tolerance)
        : m_nodes(nodes), m_edges(edges), m_tolerance(tolerance) {}

    /// The contacts in which an edge that was added since the last search takes part. Some may be told twice.
    std::vector<Contact> Search(const Workers& workers);
    /// The same, for edges that come in `runs`: each run holds edges that follow one another in the plane, as a path
    /// runs along them, and every edge added since the last search is in one run. Short stretches of runs are
    /// indexed in place of single edges, which is much less to sort, keep and descend where long detailed paths meet
    /// little but themselves.
    std::vector<Contact> Search(const Workers& workers, const Lists& runs);
    /// The contacts that a search of the same runs would give anew after the `moved` nodes have moved, in the same
    /// order, where the only search so far was of runs and gave `before`: only the stretches near the moved ones are
    /// searched again, where everything was.
    std::vector<Contact> SearchAfterMoving(const Workers& workers, std::span<const Contact> before, Indexes moved);
    /// Whether `SearchAfterMoving` may follow.
    bool CanSearchAfterMoving() const {
        return m_generations.size() == 1 && m_generations.front().stretches.Count() == m_contactsOfBatch.size() &&
               !m_contactsOfBatch.empty();
    }
    /// Leaves an edge out of later searches.
    void Retire(Index edge) { m_retired[edge] = true; }

    /// Calls `visit(edge)` for every edge of the searches so far, not retired, whose box meets the window: the
    /// indexes of the searches serve any other question of what lies near, with no index of every edge built anew.
    template <class Visit>
    void ForEachEdgeMeeting(const WKSEnvelope& window, Visit&& visit) const {
        const auto visitIfMeets = [&](Index edge) {
            if (!m_retired[edge] && BoxOf(edge).Intersects(window))
                visit(edge);
        };
        for (const Generation& generation : m_generations) {
            generation.index.Search(window, [&](Index item) {
                if (generation.stretches.Count() == 0)
                    return visitIfMeets(generation.firstEdge + item);
                for (Index edge : generation.stretches[item])
                    visitIfMeets(edge);
            });
        }
    }

private:
    /// The edges that were added between two searches, indexed one by one, or by stretches where `stretches` has any:
    /// an item of the index is then the stretch of that number.
    struct Generation {
        Index firstEdge;
        SpatialIndex index;
        Lists stretches;
        /// Of the stretches, as the index has them.
        std::vector<WKSEnvelope> boxes;
    };

    WKSEnvelope BoxOf(Index edge) const { return EnvelopeOf(m_nodes[m_edges[edge].from], m_nodes[m_edges[edge].to]); }
    /// Searches around each of `count` batches of at most `c_batch` new edges, which `edgesOf(batch,
    /// edges)` tells.
    /// Where `again` is given, only the batches for which it is set are searched, and the contacts of the others are
    /// those of the last search, `before`.
    template <class EdgesOf>
    std::vector<Contact> SearchBatches(const Workers& workers, size_t count, EdgesOf&& edgesOf,
                                       std::span<const uint8_t> again = {}, std::span<const Contact> before = {});
    std::vector<WKSEnvelope> BoxesOf(const Workers& workers, const Lists& stretches) const;
    void SearchAround(std::span<const Index> edges, std::vector<Contact>& found) const;

    /// The most edges that are searched around at once, and that a stretch holds.
    static constexpr size_t c_batch = 16;
    void Compare(Index newer, Index older, std::vector<Contact>& found) const;

    const std::vector<WKSPoint>& m_nodes;
    const std::vector<Edge>& m_edges;
    double m_tolerance;
    std::vector<Generation> m_generations;
    std::vector<bool> m_retired;
    /// How many contacts each batch of the last search found.
    std::vector<Index> m_contactsOfBatch;
};

}  // namespace kessaline::planar
