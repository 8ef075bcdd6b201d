#include "host/planar/detail/contacts.h"

#include <array>

namespace kessaline::planar {

std::vector<Contact> ContactFinder::Search(const Workers& workers) {
    const Index firstEdge = static_cast<Index>(m_retired.size());
    m_retired.resize(m_edges.size());
    // The index measures the edges itself, so that no list of their boxes lives beside its own: with all the edges of
    // a large graph in the first, that list would be the largest thing that the graph ever holds.
    m_generations.push_back(
        {firstEdge, SpatialIndex(m_edges.size() - firstEdge, [&](uint32_t i) { return BoxOf(firstEdge + i); })});

    // The edges of one leaf lie together, so one descent of each tree serves them all.
    const Indexes items = m_generations.back().index.Items();
    constexpr size_t leaf = SpatialIndex::c_fanOut;
    const auto searchLeaf = [&](Index number, std::vector<Contact>& found) {
        SearchAround(items.subspan(number * leaf, std::min(leaf, items.size() - number * leaf)), found);
    };
    return workers.Collect<Contact>((items.size() + leaf - 1) / leaf, searchLeaf, Workers::c_chunk / leaf);
}

void ContactFinder::SearchAround(Indexes neighbours, std::vector<Contact>& found) const {
    std::array<Index, SpatialIndex::c_fanOut> edges;
    std::array<WKSEnvelope, SpatialIndex::c_fanOut> reaches;
    WKSEnvelope window;
    for (size_t i = 0; i < neighbours.size(); ++i) {
        edges[i] = m_generations.back().firstEdge + neighbours[i];
        reaches[i] = BoxOf(edges[i]).Expanded(m_tolerance);
        window.Include(reaches[i]);
    }
    for (const Generation& generation : m_generations) {
        generation.index.Search(window, [&](Index item) {
            const Index other = generation.firstEdge + item;
            if (m_retired[other])
                return;
            const WKSEnvelope box = BoxOf(other);
            for (size_t i = 0; i < neighbours.size(); ++i) {
                if (other < edges[i] && reaches[i].Intersects(box))
                    Compare(edges[i], other, found);
            }
        });
    }
}

/// Plain doubles are enough here: a side can come out wrong only for an end that is far nearer to the other edge's
/// line than the tolerance, and then either the edges touch or their boxes and ends rule a crossing out.
void ContactFinder::Compare(Index newer, Index older, std::vector<Contact>& found) const {
    if (m_edges[newer] == m_edges[older])
        return found.push_back({Contact::Kind::Repeat, newer, older});

    bool cracks = false;
    const auto sideOf = [&](Index edge, Index node) {
        if (m_edges[edge].HasEnd(node))
            return 0;
        const WKSPoint a = m_nodes[m_edges[edge].from], b = m_nodes[m_edges[edge].to], point = m_nodes[node];
        const double offset = Cross(b - a, point - a), squaredLength = SquaredDistance(a, b);
        if (offset * offset > m_tolerance * m_tolerance * squaredLength)
            return offset > 0 ? 1 : -1;
        if (const double along = Dot(b - a, point - a); along > 0 && along < squaredLength) {
            found.push_back({Contact::Kind::Touch, edge, node});
            cracks |= CanCrack(a, b, point);
        }
        return (offset > 0) - (offset < 0);
    };
    const auto straddles = [&](Index edge, Index line) {
        const int fromSide = sideOf(line, m_edges[edge].from);
        return fromSide * sideOf(line, m_edges[edge].to) < 0;
    };
    const bool newerStraddles = straddles(newer, older), olderStraddles = straddles(older, newer);
    if (newerStraddles && olderStraddles && !cracks && BoxOf(newer).Intersects(BoxOf(older)))
        found.push_back({Contact::Kind::Crossing, newer, older});
}

}  // namespace kessaline::planar
