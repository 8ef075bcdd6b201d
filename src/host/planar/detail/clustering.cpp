#include "host/planar/detail/clustering.h"

#include <unordered_map>

#include "platform/pages.h"

namespace kessaline::planar {
namespace {

/// A point as it is sorted: by thin horizontal strip, then from left to right. Close points are then neighbours in
/// the list, except for the few at the rim of a strip. Where the strips are few enough, they are numbered from the
/// southernmost in 32 bits, which leaves an entry of 24 bytes where it takes 32: the entries of every vertex are the
/// most that the overlay of a large input holds at once.
template <class Strip>
struct Entry {
    Strip strip;
    Index point;
    WKSPoint at;

    bool operator<(const Entry& other) const {
        if (strip != other.strip)
            return strip < other.strip;
        if (at.x != other.at.x)
            return at.x < other.at.x;
        return at.y != other.at.y ? at.y < other.at.y : point < other.point;
    }
};

int64_t CellOf(double coordinate, double cellSize) {
    return static_cast<int64_t>(std::floor(coordinate / cellSize));
}

int64_t StripOf(double y, double tolerance) {
    return CellOf(y, 32 * tolerance);
}

/// The leaders found so far, by cells twice as wide as the tolerance.
template <class Strip>
class LeaderGrid {
public:
    LeaderGrid(std::span<const Entry<Strip>> places, double tolerance) : m_places(places), m_tolerance(tolerance) {}

    void Insert(Index place) { m_cells.emplace(KeyOf(Cell(m_places[place].at.x), Cell(m_places[place].at.y)), place); }

    Index NearestTo(WKSPoint at) const {
        std::pair nearest{m_tolerance * m_tolerance, c_none};
        for (int64_t column = Cell(at.x - m_tolerance); column <= Cell(at.x + m_tolerance); ++column) {
            for (int64_t row = Cell(at.y - m_tolerance); row <= Cell(at.y + m_tolerance); ++row) {
                for (auto [leader, end] = m_cells.equal_range(KeyOf(column, row)); leader != end; ++leader)
                    nearest = std::min(nearest, {SquaredDistance(at, m_places[leader->second].at), leader->second});
            }
        }
        return nearest.second;
    }

private:
    int64_t Cell(double coordinate) const { return CellOf(coordinate, 2 * m_tolerance); }
    static uint64_t KeyOf(uint64_t column, uint64_t row) { return column * 0x9E3779B97F4A7C15 + row; }

    std::span<const Entry<Strip>> m_places;
    double m_tolerance;
    std::unordered_multimap<uint64_t, Index> m_cells;
};

/// Taking turns is serial work, so it is kept to the places that have another in reach. In clean data there are none.
template <class Strip>
class Clustering {
public:
    using Entry = planar::Entry<Strip>;

    /// Strips are numbered from `firstStrip`.
    Clustering(std::span<const WKSPoint> points, double tolerance, int64_t firstStrip, const Workers& workers)
        : m_tolerance(tolerance), m_firstStrip(firstStrip), m_workers(workers) {
        // An entry of every vertex, and its place: hundreds of megabytes for a large input.
        ResizeTakingPagesOnAllThreads(m_places, points.size());
        ResizeTakingPagesOnAllThreads(m_placeOfPoint, points.size());
        workers.ForEach(points.size(), [&](Index i) { m_places[i] = {StripOf(points[i].y), i, points[i]}; });
        workers.Sort(m_places);
        const auto samePlace = [](const Entry& a, const Entry& b) { return a.at == b.at; };
        workers.NumberRuns(m_places, samePlace,
                           [&](const Entry& entry, Index place) { m_placeOfPoint[entry.point] = place; });
    }

    Clusters Run(const std::function<int64_t(Index)>& turnOf) && {
        std::vector<Index> leaderOfPlace;
        ResizeTakingPagesOnAllThreads(leaderOfPlace, m_places.size());
        m_workers.ForEach(leaderOfPlace.size(), [&](Index place) { leaderOfPlace[place] = place; });
        LeaderGrid<Strip> grid(m_places, m_tolerance);
        size_t done = 0;
        for (const Turn& turn : TurnsOfCrowdedPlaces(turnOf)) {
            if (const Index leader = grid.NearestTo(m_places[turn.place].at); leader != c_none)
                leaderOfPlace[turn.place] = leader;
            else
                grid.Insert(turn.place);
            m_places[turn.place].point = turn.point;
            if (++done % Workers::c_chunk == 0)
                m_workers.PollIfCaller();
        }

        Clusters clusters{.clusterOfPoint = std::move(m_placeOfPoint)};
        std::vector<Index> clusterOfLeader;
        ResizeTakingPagesOnAllThreads(clusterOfLeader, m_places.size());
        for (Index place = 0; place < m_places.size(); ++place) {
            if (leaderOfPlace[place] == place) {
                clusterOfLeader[place] = static_cast<Index>(clusters.leaders.size());
                clusters.leaders.push_back(m_places[place].point);
            }
        }
        m_workers.ForEach(clusters.clusterOfPoint.size(), [&](Index point) {
            clusters.clusterOfPoint[point] = clusterOfLeader[leaderOfPlace[clusters.clusterOfPoint[point]]];
        });
        return clusters;
    }

private:
    struct Turn {
        int64_t turn = std::numeric_limits<int64_t>::max();
        Index point = c_none, place = c_none;

        auto operator<=>(const Turn&) const = default;
    };

    Strip StripOf(double y) const { return static_cast<Strip>(planar::StripOf(y, m_tolerance) - m_firstStrip); }

    /// May say yes of a place that has none.
    bool HasNeighbour(Index place) const {
        const Entry& entry = m_places[place];
        const auto isBeside = [&](size_t other, Strip strip) {
            return other < m_places.size() && m_places[other].strip == strip &&
                   std::abs(m_places[other].at.x - entry.at.x) <= m_tolerance;
        };
        const auto isAcrossRim = [&](Strip strip) {
            const Entry first{strip, 0, {entry.at.x - m_tolerance, -c_infinity}};
            return strip != entry.strip &&
                   isBeside(std::lower_bound(m_places.begin(), m_places.end(), first) - m_places.begin(), strip);
        };
        return isBeside(place - 1, entry.strip) || isBeside(place + 1, entry.strip) ||
               isAcrossRim(StripOf(entry.at.y - m_tolerance)) || isAcrossRim(StripOf(entry.at.y + m_tolerance));
    }

    /// A place has the earliest turn of the points that lie on it.
    std::vector<Turn> TurnsOfCrowdedPlaces(const std::function<int64_t(Index)>& turnOf) const {
        const auto crowded = m_workers.Collect<Index>(m_places.size(), [&](Index place, std::vector<Index>& found) {
            if (HasNeighbour(place))
                found.push_back(place);
        });
        if (crowded.empty())
            return {};
        std::vector<Index> slotOfPlace(m_places.size(), c_none);
        for (Index slot = 0; slot < crowded.size(); ++slot)
            slotOfPlace[crowded[slot]] = slot;

        std::vector<Turn> turns(crowded.size());
        for (Index point = 0; point < m_placeOfPoint.size(); ++point) {
            if (const Index slot = slotOfPlace[m_placeOfPoint[point]]; slot != c_none)
                turns[slot] = std::min(turns[slot], {turnOf(point), point, crowded[slot]});
        }
        m_workers.Sort(turns);
        return turns;
    }

    double m_tolerance;
    int64_t m_firstStrip;
    const Workers& m_workers;
    std::vector<Entry> m_places;  ///< the distinct positions
    std::vector<Index> m_placeOfPoint;
};

}  // namespace

bool StayApart(std::span<const WKSPoint> points, Indexes moved, double tolerance) {
    using Entry = planar::Entry<int64_t>;
    const auto entryOf = [&](size_t point) { return Entry{StripOf(points[point].y, tolerance), 0, points[point]}; };
    const auto inOrder = [&](size_t point) {
        return point == 0 || point == points.size() || entryOf(point - 1) < entryOf(point);
    };
    if (!std::ranges::all_of(moved, [&](Index point) { return inOrder(point) && inOrder(point + 1); }))
        return false;
    // As they are in order, the points within the tolerance of one lie in the strips that it reaches, each a run of
    // them in the order of x.
    const auto isApart = [&](Index point) {
        const WKSPoint at = points[point];
        for (int64_t strip = StripOf(at.y - tolerance, tolerance); strip <= StripOf(at.y + tolerance, tolerance);
             ++strip) {
            const Entry first{strip, 0, {at.x - tolerance, -c_infinity}};
            size_t other = 0;
            for (size_t end = points.size(); other < end;) {
                const size_t middle = (other + end) / 2;
                if (entryOf(middle) < first)
                    other = middle + 1;
                else
                    end = middle;
            }
            for (; other < points.size() && entryOf(other).strip == strip && points[other].x <= at.x + tolerance;
                 ++other) {
                if (other != point && SquaredDistance(points[other], at) <= tolerance * tolerance)
                    return false;
            }
        }
        return true;
    };
    return std::ranges::all_of(moved, isApart);
}

Clusters Cluster(std::span<const WKSPoint> points, double tolerance, const std::function<int64_t(Index)>& turnOf,
                 const Workers& workers) {
    // The strips of the points, chunk by chunk.
    const size_t chunks = (points.size() + Workers::c_chunk - 1) / Workers::c_chunk;
    std::vector<std::pair<int64_t, int64_t>> strips(chunks);
    workers.ForEach(
        chunks,
        [&](Index chunk) {
            auto& [low, high] = strips[chunk];
            low = std::numeric_limits<int64_t>::max(), high = std::numeric_limits<int64_t>::min();
            for (size_t i = size_t{chunk} * Workers::c_chunk;
                 i < std::min(points.size(), (chunk + 1) * Workers::c_chunk); ++i) {
                low = std::min(low, StripOf(points[i].y, tolerance));
                high = std::max(high, StripOf(points[i].y, tolerance));
            }
        },
        1);
    int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
    for (const auto& [low, high] : strips)
        first = std::min(first, low), last = std::max(last, high);
    // Rims reach into the strips on either side.
    if (!points.empty() && last - first < std::numeric_limits<int32_t>::max() - 2)
        return Clustering<int32_t>(points, tolerance, first - 1, workers).Run(turnOf);
    return Clustering<int64_t>(points, tolerance, 0, workers).Run(turnOf);
}

}  // namespace kessaline::planar
