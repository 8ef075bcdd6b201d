#include "host/geometry/proximity/detail/bands.h"

#include <numeric>

#include "host/geometry/segment.h"
#include "platform/pages.h"
#include "platform/parallel.h"

namespace kessaline::proximity {

Bands::Bands(std::span<const Plane::Edge> edges) {
    // A tree of so few edges answers as quickly.
    constexpr size_t c_fewest = 64, c_edgesPerBand = 8, c_mostListed = 4;
    if (edges.size() < c_fewest)
        return;
    double low = c_infinity, high = -c_infinity;
    for (const Plane::Edge& edge : edges) {
        low = std::min({low, edge.from.y, edge.to.y});
        high = std::max({high, edge.from.y, edge.to.y});
    }
    if (!(low < high) || !std::isfinite(high - low))
        return;
    // The edges are counted and listed on all threads, each thread taking a run of them, whose edges go into each
    // band after those of the runs before: the order in which one thread lists them.
    constexpr size_t c_edgesARun = size_t{1} << 15, c_mostRuns = 16;
    const size_t runs = std::clamp<size_t>(edges.size() / c_edgesARun, 1, c_mostRuns);
    const auto runOf = [&](size_t run) {
        return edges.subspan(run * edges.size() / runs, (run + 1) * edges.size() / runs - run * edges.size() / runs);
    };
    // Fewer bands where edges that span many of them would be listed too often, as the teeth of a comb are.
    for (size_t bands = edges.size() / c_edgesPerBand; bands >= 2; bands /= 2) {
        m_low = low;
        m_scale = static_cast<double>(bands) / (high - low);
        m_count = static_cast<int64_t>(bands);
        // Of each run, how many of its edges each band lists; then where the first of them goes.
        std::vector<std::vector<uint32_t>> counts(runs);
        std::vector<size_t> listedByRun(runs, 0);
        ParallelFor(runs, [&](size_t run) {
            counts[run].assign(bands, 0);
            for (const Plane::Edge& edge : runOf(run)) {
                const int64_t first = BandOf(std::min(edge.from.y, edge.to.y)),
                              last = BandOf(std::max(edge.from.y, edge.to.y));
                listedByRun[run] += static_cast<size_t>(last - first + 1);
                for (int64_t band = first; band <= last; ++band)
                    ++counts[run][static_cast<size_t>(band)];
            }
        });
        const size_t listed = std::reduce(listedByRun.begin(), listedByRun.end());
        if (listed > c_mostListed * edges.size())
            continue;
        m_starts.assign(bands + 1, 0);
        for (size_t band = 0; band < bands; ++band) {
            uint32_t next = m_starts[band];
            for (std::vector<uint32_t>& count : counts)
                next += std::exchange(count[band], next);
            m_starts[band + 1] = next;
        }
        ResizeTakingPagesOnAllThreads(m_edges, listed);
        ParallelFor(runs, [&](size_t run) {
            std::vector<uint32_t>& next = counts[run];
            const std::span<const Plane::Edge> own = runOf(run);
            const auto firstPlace = static_cast<uint32_t>(own.data() - edges.data());
            for (uint32_t i = 0; i < own.size(); ++i) {
                const Plane::Edge& edge = own[i];
                const int64_t first = BandOf(std::min(edge.from.y, edge.to.y)),
                              last = BandOf(std::max(edge.from.y, edge.to.y));
                for (int64_t band = first; band <= last; ++band)
                    m_edges[next[static_cast<size_t>(band)]++] = firstPlace + i;
            }
        });
        return;
    }
}

int64_t Bands::BandOf(double y) const {
    const double band = std::floor((y - m_low) * m_scale);
    if (!(band > 0))
        return 0;
    return band >= static_cast<double>(m_count - 1) ? m_count - 1 : static_cast<int64_t>(band);
}

bool Bands::Surround(std::span<const Plane::Edge> edges, WKSPoint point) const {
    const proximity::Plane::Ray ray({point, point});
    const auto band = static_cast<size_t>(BandOf(point.y));
    bool inside = false;
    for (uint32_t i = m_starts[band]; i < m_starts[band + 1]; ++i) {
        const Plane::Edge& edge = edges[m_edges[i]];
        inside ^= ray.Crosses(edge);
    }
    return inside;
}

bool Bands::Reach(std::span<const Plane::Edge> edges, WKSPoint point, double tolerance) const {
    // An edge that comes so near has heights within the tolerance of the point's, and so lies in their bands.
    const auto first = static_cast<size_t>(BandOf(point.y - tolerance)),
               last = static_cast<size_t>(BandOf(point.y + tolerance));
    for (uint32_t i = m_starts[first]; i < m_starts[last + 1]; ++i) {
        const Plane::Edge& edge = edges[m_edges[i]];
        if (std::min(edge.from.x, edge.to.x) - tolerance <= point.x &&
            point.x <= std::max(edge.from.x, edge.to.x) + tolerance &&
            SquaredDistanceToSegment(edge.from, edge.to, point) <= tolerance * tolerance)
            return true;
    }
    return false;
}

}  // namespace kessaline::proximity
