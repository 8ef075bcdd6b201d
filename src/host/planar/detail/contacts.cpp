#include "host/planar/detail/contacts.h"

#include <array>
#include <utility>

namespace kessaline::planar {

std::vector<Contact> ContactFinder::Search(const Workers& workers) {
    const Index firstEdge = static_cast<Index>(m_retired.size());
    m_retired.resize(m_edges.size());
    // The index measures the edges itself, so that no list of their boxes lives beside its own.
    m_generations.push_back(
        {firstEdge, SpatialIndex(m_edges.size() - firstEdge, [&](uint32_t i) { return BoxOf(firstEdge + i); }), {}});

    // The edges of one leaf lie together, so one descent of each tree serves them all.
    const Indexes items = m_generations.back().index.Items();
    constexpr size_t leaf = SpatialIndex::c_fanOut;
    static_assert(leaf <= c_batch);
    return SearchBatches(workers, (items.size() + leaf - 1) / leaf, [&](Index number, std::span<Index> edges) {
        const Indexes batch = items.subspan(number * leaf, std::min(leaf, items.size() - number * leaf));
        for (size_t i = 0; i < batch.size(); ++i)
            edges[i] = firstEdge + batch[i];
        return batch.size();
    });
}

std::vector<Contact> ContactFinder::Search(const Workers& workers, const Lists& runs) {
    const Index firstEdge = static_cast<Index>(m_retired.size());
    if (runs.ItemCount() != m_edges.size() - firstEdge)
        return Search(workers);
    m_retired.resize(m_edges.size());

    Lists stretches;
    stretches.Reserve(runs.ItemCount() / c_batch + runs.Count(), runs.ItemCount());
    for (size_t run = 0; run < runs.Count(); ++run) {
        for (Indexes rest = runs[run]; !rest.empty(); rest = rest.subspan(std::min(rest.size(), c_batch)))
            stretches.Append(rest.first(std::min(rest.size(), c_batch)));
    }
    std::vector<WKSEnvelope> boxes = BoxesOf(workers, stretches);
    SpatialIndex index(boxes);
    Generation& generation =
        m_generations.emplace_back(firstEdge, std::move(index), std::move(stretches), std::move(boxes));

    const Lists& batches = generation.stretches;
    return SearchBatches(workers, batches.Count(), [&](Index number, std::span<Index> edges) {
        std::ranges::copy(batches[number], edges.begin());
        return batches[number].size();
    });
}

std::vector<Contact> ContactFinder::SearchAfterMoving(const Workers& workers, std::span<const Contact> before,
                                                      Indexes moved) {
    Generation& generation = m_generations.front();
    const Lists& stretches = generation.stretches;
    std::vector<WKSEnvelope> boxes = BoxesOf(workers, stretches);
    SpatialIndex index(boxes);
    // The contacts of a stretch come in the order in which the index holds those in reach, so the contacts found
    // before stand only where that order stands.
    const bool sameOrder = std::ranges::equal(index.Items(), generation.index.Items());
    const std::vector<WKSEnvelope> boxesBefore = std::exchange(generation.boxes, std::move(boxes));
    generation.index = std::move(index);
    const auto edgesOf = [&](Index number, std::span<Index> edges) {
        std::ranges::copy(stretches[number], edges.begin());
        return stretches[number].size();
    };
    if (!sameOrder)
        return SearchBatches(workers, stretches.Count(), edgesOf);

    // A stretch is searched again where it holds an edge that ends at a moved node, or reaches where such a stretch
    // lay or lies now; the rest meet the same edges, in the same places and the same order.
    std::vector<uint8_t> isMoved(m_nodes.size()), again(stretches.Count());
    for (Index node : moved)
        isMoved[node] = true;
    const std::vector<Index> changed =
        workers.Collect<Index>(stretches.Count(), [&](Index stretch, std::vector<Index>& found) {
            if (std::ranges::any_of(stretches[stretch], [&](Index edge) {
                    return isMoved[m_edges[edge].from] || isMoved[m_edges[edge].to];
                }))
                found.push_back(stretch);
        });
    for (Index stretch : changed) {
        WKSEnvelope reach = boxesBefore[stretch];
        reach.Include(generation.boxes[stretch]);
        again[stretch] = true;
        generation.index.Search(reach.Expanded(2 * m_tolerance), [&](Index near) { again[near] = true; });
    }
    return SearchBatches(workers, stretches.Count(), edgesOf, again, before);
}

std::vector<WKSEnvelope> ContactFinder::BoxesOf(const Workers& workers, const Lists& stretches) const {
    std::vector<WKSEnvelope> boxes(stretches.Count());
    workers.ForEach(boxes.size(), [&](Index stretch) {
        for (Index edge : stretches[stretch])
            boxes[stretch].Include(BoxOf(edge));
    });
    return boxes;
}

template <class EdgesOf>
std::vector<Contact> ContactFinder::SearchBatches(const Workers& workers, size_t count, EdgesOf&& edgesOf,
                                                  std::span<const uint8_t> again, std::span<const Contact> before) {
    std::vector<size_t> firstBefore;
    if (!again.empty()) {
        firstBefore.resize(count + 1);
        for (size_t batch = 0; batch < count; ++batch)
            firstBefore[batch + 1] = firstBefore[batch] + m_contactsOfBatch[batch];
    }
    m_contactsOfBatch.assign(count, 0);
    const auto searchBatch = [&](Index number, std::vector<Contact>& found) {
        const size_t already = found.size();
        if (!again.empty() && !again[number]) {
            found.insert(found.end(), before.begin() + static_cast<ptrdiff_t>(firstBefore[number]),
                         before.begin() + static_cast<ptrdiff_t>(firstBefore[number + 1]));
        } else {
            std::array<Index, c_batch> edges;
            SearchAround(std::span(edges).first(edgesOf(number, std::span(edges))), found);
        }
        m_contactsOfBatch[number] = static_cast<Index>(found.size() - already);
    };
    return workers.Collect<Contact>(count, searchBatch, Workers::c_chunk / c_batch);
}

namespace {

/// An edge as a line that others may lie clear of.
struct Line {
    WKSPoint a, b;
    /// Four squared tolerances times the squared length.
    double reach = 0;
};

/// Most edges that the index brings together lie well apart, as long ones that run side by side across each other's
/// boxes do: the edge from `c` to `d` lies on one side of the line, further than twice the tolerance, and so far from
/// every point of the line's edge that no rounding of the full comparison could make them meet.
bool LiesClear(const Line& line, WKSPoint c, WKSPoint d) {
    const double from = Cross(line.b - line.a, c - line.a), to = Cross(line.b - line.a, d - line.a);
    return from * to > 0 && from * from > line.reach && to * to > line.reach;
}

}  // namespace

void ContactFinder::SearchAround(std::span<const Index> edges, std::vector<Contact>& found) const {
    std::array<WKSEnvelope, c_batch> reaches;
    std::array<Line, c_batch> lines;
    const double reachFactor = 4 * m_tolerance * m_tolerance;
    WKSEnvelope window;
    for (size_t i = 0; i < edges.size(); ++i) {
        reaches[i] = BoxOf(edges[i]).Expanded(m_tolerance);
        window.Include(reaches[i]);
        const WKSPoint a = m_nodes[m_edges[edges[i]].from], b = m_nodes[m_edges[edges[i]].to];
        lines[i] = {a, b, reachFactor * SquaredDistance(a, b)};
    }
    // The edges in reach are gathered first and their ends asked for ahead, in two rounds, as they lie anywhere in
    // memory: one by one, each edge was a wait for its entry and then for its nodes.
    thread_local std::vector<Index> near;
    near.clear();
    for (const Generation& generation : m_generations) {
        generation.index.Search(window, [&](Index item) {
            if (generation.stretches.Count() == 0)
                return near.push_back(generation.firstEdge + item);
            const Indexes stretch = generation.stretches[item];
            near.insert(near.end(), stretch.begin(), stretch.end());
        });
    }
    for (Index other : near)
        __builtin_prefetch(&m_edges[other]);
    for (Index other : near) {
        __builtin_prefetch(&m_nodes[m_edges[other].from]);
        __builtin_prefetch(&m_nodes[m_edges[other].to]);
    }
    for (Index other : near) {
        if (m_retired[other])
            continue;
        const WKSPoint c = m_nodes[m_edges[other].from], d = m_nodes[m_edges[other].to];
        const WKSEnvelope box = EnvelopeOf(c, d);
        const Line line{c, d, reachFactor * SquaredDistance(c, d)};
        for (size_t i = 0; i < edges.size(); ++i) {
            if (other < edges[i] && reaches[i].Intersects(box) && !LiesClear(lines[i], c, d) &&
                !LiesClear(line, lines[i].a, lines[i].b))
                Compare(edges[i], other, found);
        }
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
