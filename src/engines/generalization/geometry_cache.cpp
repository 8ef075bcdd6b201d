/*
 * Holds shapes as shared vertices, segments between them and features whose parts are lists of
 * vertex ids, so that an edit of one vertex reaches each feature that uses it. Loading snaps
 * points, gives each distinct position one vertex and joins consecutive vertices by segments that
 * list their owners. FinishLoading then builds the grids and marks nodes; searches rely on those
 * grids. Edits do not erase vertices or segments but clear their live mark, so ids stay put until
 * Clear, and features drop removed vertices from their parts when they are next read.
 */
#include "engines/generalization/geometry_cache.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <tuple>

#include "host/geometry/predicates.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

// A free slot ends a probe. A left slot once held a vertex and must not end it, since entries that
// collided with that vertex may lie beyond. Both are negative, so `vertex >= 0` tells a real
// entry.
constexpr ElementId c_freeSlot = -1, c_leftSlot = -2;
/// From this many points on, a part finds its vertices in one sweep of the table of points rather than point by point,
/// whose lookups land all over a large table.
constexpr size_t c_sweptPart = 4096;

/// Mixes the bits of both coordinates (-0 as 0), so that nearby points spread over the table.
uint32_t HashOf(WKSPoint point) {
    // Adding 0.0 turns -0 into +0. The two compare equal but differ in their bits, so without it
    // (-0, 5) and (0, 5) would hash apart and become two vertices.
    uint64_t h = std::bit_cast<uint64_t>(point.x + 0.0) * 0x9e3779b97f4a7c15ULL;
    h ^= std::bit_cast<uint64_t>(point.y + 0.0) + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<uint32_t>((h ^ (h >> 29)) >> 32);
}

void AppendOnce(SmallIds& ids, ElementId id) {
    if (!ids.contains(id))
        ids.push_back(id);
}

/// Whether ab and cd cross at a point inside both.
bool CrossProperly(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint d) {
    // A product below 0 needs strictly opposite sides, so segments that share an end, touch or
    // overlap along one line do not count as crossing.
    return Orientation(a, b, c) * Orientation(a, b, d) < 0 && Orientation(c, d, a) * Orientation(c, d, b) < 0;
}

bool TriangleMeetsSegment(std::span<const WKSPoint> triangle, WKSPoint a, WKSPoint b) {
    // The ends are tested first because a segment wholly inside the triangle crosses none of its
    // sides. The side tests below catch one that passes through with both ends outside.
    if (LocateInRing(triangle, a) != Location::Outside || LocateInRing(triangle, b) != Location::Outside)
        return true;
    for (size_t i = 0; i < 3; ++i) {
        if (SegmentsIntersect(a, b, triangle[i], triangle[(i + 1) % 3]))
            return true;
    }
    return false;
}

WKSEnvelope EnvelopeOfPoints(std::span<const WKSPoint> points) {
    WKSEnvelope envelope;
    for (const WKSPoint point : points)
        envelope.Include(point);
    return envelope;
}

/// Drops the ids from `start` on that came before, so that each stays once, in the order met. The ids of one feature
/// mostly lie close together, as they were made while it was loaded: a bitmap over their range marks them then, unless
/// that range is much wider than the list.
void KeepFirstOfEach(IdList& ids, size_t start) {
    const auto begin = ids.begin() + static_cast<ptrdiff_t>(start);
    if (ids.end() - begin < 2)
        return;
    const auto [low, high] = std::minmax_element(begin, ids.end());
    const ElementId base = *low;
    // Ten ids between 100 and 179 span a range of 80, which is 8 times their count, and use the
    // bitmap; with 180 as the highest the range is 81 and the hash set takes over.
    const auto range = static_cast<size_t>(*high - base) + 1, count = static_cast<size_t>(ids.end() - begin);
    // `kept` never runs ahead of the reading position, so the list is compacted in place without
    // overwriting an id that is still to be read.
    auto kept = begin;
    if (range <= 8 * count) {
        std::vector<bool> seen(range);
        for (auto it = begin; it != ids.end(); ++it) {
            const auto bit = static_cast<size_t>(*it - base);
            if (!seen[bit]) {
                seen[bit] = true;
                *kept++ = *it;
            }
        }
    } else {
        std::unordered_set<ElementId> seen;
        for (auto it = begin; it != ids.end(); ++it) {
            if (seen.insert(*it).second)
                *kept++ = *it;
        }
    }
    ids.erase(kept, ids.end());
}

/// The parts of a shape that the cache keeps, each without repeated points and a ring closed, are appended to `points`,
/// each point as `snap` gives it, unless that leaves less of a part than its own points do; `ends` gets where each
/// ends.
template <class Snap>
void AppendParts(const Geometry& shape, std::vector<WKSPoint>& points, std::vector<size_t>& ends, Snap&& snap) {
    // Appends one part and takes it back if too little is left. `take` is called once for each
    // given point, in order, even for points that are then dropped as repeats or with their part:
    // AddFeatures relies on this when its `snap` steps through a list of points prepared
    // beforehand.
    const auto append = [&](std::span<const WKSPoint> given, auto&& take) {
        const size_t start = points.size();
        for (const WKSPoint original : given) {
            // A repeat is judged after snapping, and only within the part: the check on `start`
            // keeps a part from losing its first point when the part before ended at the same
            // place.
            const WKSPoint point = take(original);
            if (points.size() == start || point != points.back())
                points.push_back(point);
        }
        if (shape.Type() == GeometryType::Polygon && points.size() - start > 1 && points[start] != points.back())
            points.push_back(points[start]);
        const size_t size = points.size() - start;
        // A line needs two different points. Two different points of a polygon were closed just
        // above to A, B, A, which makes three entries and is kept too.
        if (size >= 3 || (size == 2 && points[start] != points.back()))
            return true;
        points.resize(start);
        return false;
    };
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        // A part shorter than the snap distance is kept as it is, and leaves the result as a collapsed one.
        if (append(shape.PathXY(path), snap) || append(shape.PathXY(path), std::identity{}))
            ends.push_back(points.size());
    }
}

}  // namespace

void SmallIds::push_back(ElementId id) {
    if (m_size < 2) {
        m_inline[m_size++] = id;
        return;
    }
    // The third id takes the two inline ones along to the heap, so all ids lie in one place:
    // inline up to two, in `m_more` from three on.
    if (m_size == 2)
        m_more = std::make_unique<std::vector<ElementId>>(m_inline, m_inline + 2);
    m_more->push_back(id);
    ++m_size;
}

void SmallIds::erase(ElementId id) {
    if (m_size <= 2) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < m_size; ++i) {
            if (m_inline[i] != id)
                m_inline[kept++] = m_inline[i];
        }
        m_size = kept;
        return;
    }
    std::erase(*m_more, id);
    m_size = static_cast<uint32_t>(m_more->size());
    // Back at two, the ids return inline, as push_back and erase tell from the size alone where
    // the ids are kept.
    if (m_size <= 2) {
        std::copy(m_more->begin(), m_more->end(), m_inline);
        m_more.reset();
    }
}

std::optional<ElementId> GeometryCache::FindVertexAt(WKSPoint point) const {
    if (m_vertexSlots.empty())
        return std::nullopt;
    // The table's size is a power of two, so the mask keeps a slot within it. At least a quarter
    // of the slots stay free, so a probe comes to an end. Comparing the stored hash first spares
    // reading most vertices that merely collided.
    const size_t mask = m_vertexSlots.size() - 1;
    const uint32_t hash = HashOf(point);
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const VertexSlot& entry = m_vertexSlots[slot];
        if (entry.vertex == c_freeSlot)
            return std::nullopt;
        // A vertex that was removed may keep its slot: it is passed over.
        if (entry.hash == hash && entry.vertex >= 0 && m_vertices[entry.vertex].point == point &&
            m_vertices[entry.vertex].live)
            return entry.vertex;
    }
}

void GeometryCache::InsertVertexAt(WKSPoint point, ElementId vertex) {
    ReserveVertexSlots(1);
    InsertSlot({vertex, HashOf(point)});
}

void GeometryCache::ReserveVertexSlots(size_t more) {
    // Used slots include those of vertices that left, as they lengthen probes just the same. A
    // table of 1024 slots takes 768 entries; the 769th makes it be rebuilt.
    if ((m_usedSlots + more) * 4 <= m_vertexSlots.size() * 3)
        return;
    // At most three quarters full, so that probes stay short; slots of vertices that left are dropped. A slot keeps
    // its hash, so that probes and growing need not read the vertices.
    size_t size = std::max<size_t>(1024, std::bit_ceil(m_vertices.size() * 2));
    while ((m_usedSlots + more) * 4 > size * 3)
        size *= 2;
    std::vector<VertexSlot> old = std::move(m_vertexSlots);
    m_vertexSlots.assign(size, {c_freeSlot, 0});
    // InsertSlot counts again from 0, since left slots and vertices that are no longer live are
    // not carried over. This is where the entries of vertices that RemoveVertex took out finally
    // go.
    m_usedSlots = 0;
    for (const VertexSlot& kept : old) {
        if (kept.vertex >= 0 && m_vertices[kept.vertex].live)
            InsertSlot(kept);
    }
}

void GeometryCache::VerticesAt(std::span<const WKSPoint> points, IdList& ids) {
    const size_t count = points.size();
    // Done before `mask` is taken: the sort and the probes below rest on slots computed from it,
    // so the table must not be rebuilt until the last new vertex is entered.
    ReserveVertexSlots(count);
    // Room for the part's vertices and segments at once, rather than copies of ever larger tables on the way.
    const auto reserve = [](auto& table, size_t more) {
        // At least doubles the capacity. Reserving just what each call needs would copy the whole
        // table again for call after call.
        if (table.size() + more > table.capacity())
            table.reserve(std::max(table.size() + more, 2 * table.capacity()));
    };
    reserve(m_vertices, count);
    reserve(m_segments, count);
    const auto mask = static_cast<uint32_t>(m_vertexSlots.size() - 1);
    // The points by their slots, in their order where slots are equal: eight bits a round.
    struct Entry {
        uint32_t hash, index;
    };
    std::vector<Entry> entries(count), sorted(count);
    for (size_t i = 0; i < count; ++i)
        entries[i] = {HashOf(points[i]), static_cast<uint32_t>(i)};
    // One round for each byte of the mask, lowest first: 1024 slots (mask 0x3ff) and 65536 slots
    // (mask 0xffff) take two rounds, 131072 slots take three.
    for (unsigned shift = 0; shift < 32 && (mask >> shift) != 0; shift += 8) {
        // Counting sort by one byte. Counts go one place up, so that the running sum makes
        // starts[b] the first place for byte b: bytes 0, 0, 2 give starts 0, 2, 2, 3, and the
        // entry with byte 2 lands at place 2. Entries with equal bytes keep their order, without
        // which a later round would undo the earlier ones.
        std::array<size_t, 257> starts{};
        for (const Entry& entry : entries)
            ++starts[(((entry.hash & mask) >> shift) & 0xff) + 1];
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        for (const Entry& entry : entries)
            sorted[starts[((entry.hash & mask) >> shift) & 0xff]++] = entry;
        std::swap(entries, sorted);
    }
    sorted = {};
    // Looked up in that order, which sweeps the table instead of landing all over it. A point that comes again in the
    // part has the slot of its first coming, among whose new points it is met: -2 - first stands for it.
    std::vector<uint64_t> fresh((count + 63) / 64, 0);
    // Tells whether point i needs a new vertex: no live vertex holds its position and it is the
    // first point of this call that lies there.
    const auto isFresh = [&](uint32_t i) { return (fresh[i / 64] >> (i % 64)) & 1; };
    std::vector<std::pair<uint32_t, ElementId>> known;
    size_t run = 0;
    for (size_t k = 0; k < count; ++k) {
        const Entry entry = entries[k];
        const uint32_t slot = entry.hash & mask;
        // `run` is the first entry with the slot of entry k. Equal points have equal hashes and
        // thus equal slots, so an earlier coming of this point can only lie between `run` and k.
        if ((entries[run].hash & mask) != slot)
            run = k;
        const WKSPoint point = points[entry.index];
        std::optional<ElementId> found;
        for (uint32_t at = slot; m_vertexSlots[at].vertex != c_freeSlot; at = (at + 1) & mask) {
            const VertexSlot& held = m_vertexSlots[at];
            if (held.vertex >= 0 && held.hash == entry.hash && m_vertices[held.vertex].point == point &&
                m_vertices[held.vertex].live) {
                found = held.vertex;
                break;
            }
        }
        for (size_t j = run; !found && j < k; ++j) {
            // The first coming has no vertex number yet, so its index is stored in negative form,
            // which cannot be taken for a vertex: index 0 becomes -2 and index 5 becomes -7.
            if (entries[j].hash == entry.hash && isFresh(entries[j].index) && points[entries[j].index] == point)
                found = -2 - static_cast<ElementId>(entries[j].index);
        }
        if (found)
            known.emplace_back(entry.index, *found);
        else
            fresh[entry.index / 64] |= uint64_t{1} << (entry.index % 64);
    }
    // Numbered in the order of the points, as one lookup after another would number them.
    std::sort(known.begin(), known.end());
    const size_t firstNew = m_vertices.size();
    ids.resize(count);
    // `known` is sorted by point index by now, so `next` moves through it in step with i.
    for (size_t i = 0, next = 0; i < count; ++i) {
        if (isFresh(static_cast<uint32_t>(i))) {
            ids[i] = static_cast<ElementId>(m_vertices.size());
            m_vertices.push_back({points[i], 0, true, {}});
        } else {
            const ElementId vertex = known[next++].second;
            // A negative entry is turned back into an index, -7 into 5. That index is below i,
            // because points in one slot were met in their own order, so its id is already filled
            // in.
            ids[i] = vertex >= 0 ? vertex : ids[static_cast<size_t>(-2 - vertex)];
        }
    }
    m_vertexClass.Resize(m_vertices.size());
    // Entered in slot order too: a new vertex's number is the count of new points before its own.
    std::vector<uint32_t> before(fresh.size());
    // before[w] becomes the number of new points in the words ahead of word w.
    for (size_t w = 0, sum = 0; w < fresh.size(); ++w) {
        before[w] = static_cast<uint32_t>(sum);
        sum += static_cast<size_t>(std::popcount(fresh[w]));
    }
    for (const Entry& entry : entries) {
        const uint32_t i = entry.index;
        if (!isFresh(i))
            continue;
        // For i = 70 the word is 1 and the bit 6: with before[1] = 40 and four of the bits 0 to 5
        // set, the rank is 44 and the vertex is firstNew + 44, the number that the loop over the
        // points gave it.
        const auto rank =
            before[i / 64] + static_cast<uint32_t>(std::popcount(fresh[i / 64] & ((uint64_t{1} << (i % 64)) - 1)));
        InsertSlot({static_cast<ElementId>(firstNew + rank), entry.hash});
    }
    if (m_indexed) {
        for (size_t vertex = firstNew; vertex < m_vertices.size(); ++vertex)
            IndexVertex(static_cast<ElementId>(vertex));
    }
}

void GeometryCache::InsertSlot(VertexSlot entry) {
    // The slot of a vertex that left is taken again: callers have made sure that the point is not held yet.
    const size_t mask = m_vertexSlots.size() - 1;
    size_t slot = entry.hash & mask;
    while (m_vertexSlots[slot].vertex != c_freeSlot && m_vertexSlots[slot].vertex != c_leftSlot)
        slot = (slot + 1) & mask;
    // Only a free slot adds to the count. A left slot was counted when it was first filled, and
    // EraseVertexAt does not lower the count.
    if (m_vertexSlots[slot].vertex == c_freeSlot)
        ++m_usedSlots;
    m_vertexSlots[slot] = entry;
}

void GeometryCache::EraseVertexAt(WKSPoint point, ElementId vertex) {
    if (m_vertexSlots.empty())
        return;
    const size_t mask = m_vertexSlots.size() - 1;
    // The probe starts from the hash of `point`, so this has to be the point under which the
    // vertex was entered, not one it has moved to.
    for (size_t slot = HashOf(point) & mask; m_vertexSlots[slot].vertex != c_freeSlot; slot = (slot + 1) & mask) {
        // Compared by id, since another vertex may hold the slot for the same point, as after
        // SeparateVertex. Nothing is erased then.
        if (m_vertexSlots[slot].vertex == vertex) {
            m_vertexSlots[slot].vertex = c_leftSlot;
            return;
        }
    }
}

GeometryCache::GeometryCache() = default;
GeometryCache::~GeometryCache() = default;

// The index returned is what AddFeatures and GetFeatureElement take. It outlives Clear, which
// empties the classes but does not drop them.
int GeometryCache::AddSourceClass(String name, bool input) {
    m_sourceClasses.push_back({std::move(name), input, {}, {}});
    return static_cast<int>(m_sourceClasses.size() - 1);
}

/// Points by the cell of a grid that holds them, to find those within a distance of a point: open addressing, in
/// which a cell may have several slots and free slots hold NaN.
class SnapTable {
public:
    explicit SnapTable(double distance)
        // Cells many times as wide as the distance: what lies within it of a point lies in the point's cell, or in
        // one to three of those beside it when the point is that near the cell's side, as few are.
        : m_distance(distance), m_perCell(1 / (32 * distance)) {}

    /// Whether the point lies where cells can tell; beyond their numbers' range, as of a distance far below the
    /// coordinates' precision, it stays as it is.
    bool Holds(WKSPoint point) const {
        // The bound keeps the cast in CellOf within int64_t. NaN and infinite coordinates fail the
        // comparison as well, which matters because a NaN in the table would read as a free slot.
        constexpr double c_reach = 1e18;
        return std::abs(point.x * m_perCell) < c_reach && std::abs(point.y * m_perCell) < c_reach;
    }

    /// The nearest point held within the distance; of points equally near, one of the first cell that holds one.
    std::optional<WKSPoint> Nearest(WKSPoint point) const {
        if (m_slots.empty())
            return std::nullopt;
        const size_t mask = m_slots.size() - 1;
        std::optional<WKSPoint> nearest;
        // Starting from the full distance, a point exactly that far away is still taken while none
        // has been found; after that only a strictly nearer one replaces it.
        double nearestSquare = m_distance * m_distance;
        // With a distance of 0.5 the cells are 16 wide: for x = 16.2 the columns run from that of
        // 15.7 to that of 16.7, so 0 and 1 are visited, while for x = 8 column 0 alone is.
        for (int64_t y = CellOf(point.y - m_distance); y <= CellOf(point.y + m_distance); ++y) {
            for (int64_t x = CellOf(point.x - m_distance); x <= CellOf(point.x + m_distance); ++x) {
                for (size_t at = SlotOf(x, y) & mask; !std::isnan(m_slots[at].x); at = (at + 1) & mask) {
                    const WKSPoint held = m_slots[at];
                    const double dx = held.x - point.x, dy = held.y - point.y;
                    const double square = dx * dx + dy * dy;
                    // A point of another cell is met in its own cell's turn, if at all.
                    if ((square < nearestSquare || (!nearest && square <= nearestSquare)) && CellOf(held.x) == x &&
                        CellOf(held.y) == y) {
                        nearest = held;
                        nearestSquare = square;
                    }
                }
            }
        }
        return nearest;
    }

    /// Room for `more` points to come, at most two thirds full so that probes stay short.
    void Reserve(size_t more) {
        // 1024 slots take 682 points (2046 against 2048); one more makes the table grow.
        if ((m_used + more) * 3 <= m_slots.size() * 2)
            return;
        size_t size = std::max<size_t>(1024, 2 * m_slots.size());
        while ((m_used + more) * 3 > size * 2)
            size *= 2;
        std::vector<WKSPoint> old = std::move(m_slots);
        m_slots.assign(size, {c_free, c_free});
        m_used = 0;
        for (const WKSPoint point : old) {
            if (!std::isnan(point.x))
                Place(point);
        }
    }

    void Insert(WKSPoint point) {
        Reserve(1);
        Place(point);
    }

    /// Many at once, in the order of their slots, which sweeps the table instead of landing all over it.
    void InsertAll(std::span<const WKSPoint> points) {
        Reserve(points.size());
        const size_t mask = m_slots.size() - 1;
        std::vector<std::pair<size_t, WKSPoint>> bySlot;
        bySlot.reserve(points.size());
        for (const WKSPoint point : points)
            bySlot.emplace_back(SlotOf(CellOf(point.x), CellOf(point.y)) & mask, point);
        std::ranges::sort(bySlot, {}, &std::pair<size_t, WKSPoint>::first);
        for (const auto& [slot, point] : bySlot)
            Place(point, slot);
    }

private:
    static constexpr double c_free = std::numeric_limits<double>::quiet_NaN();

    // Rounds down rather than toward zero, which would merge the cells on both sides of 0: a
    // quotient of -0.5 belongs to cell -1. The point must have passed `Holds`, or the cast could
    // overflow.
    int64_t CellOf(double value) const { return static_cast<int64_t>(std::floor(value * m_perCell)); }

    static uint64_t SlotOf(int64_t column, int64_t row) {
        uint64_t h = static_cast<uint64_t>(column) * 0x9e3779b97f4a7c15ULL;
        h ^= static_cast<uint64_t>(row) + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
        h ^= h >> 31;
        h *= 0xbf58476d1ce4e5b9ULL;
        return h ^ (h >> 29);
    }

    void Place(WKSPoint point) { Place(point, SlotOf(CellOf(point.x), CellOf(point.y)) & (m_slots.size() - 1)); }

    // Needs a free slot to stop at, so Reserve has to come first. Points are added without a look
    // at what is held.
    void Place(WKSPoint point, size_t at) {
        const size_t mask = m_slots.size() - 1;
        while (!std::isnan(m_slots[at].x))
            at = (at + 1) & mask;
        m_slots[at] = point;
        ++m_used;
    }

    double m_distance, m_perCell;
    std::vector<WKSPoint> m_slots;
    size_t m_used = 0;
};

void GeometryCache::SetSnapDistance(double distance) {
    // NaN fails the comparison too, so like a negative distance it turns snapping off.
    m_snapDistance = distance > 0 ? distance : 0;
    // The width of the table's cells comes from the distance, so a table built for another one
    // cannot be kept.
    m_snapTable.reset();
}

// The first point at a place stays as it is and later ones within the distance move onto it, so
// the result depends on the order of loading. Moved points are not entered, which keeps chains
// from drifting: with a distance of 1, points at 0, 0.8 and 1.6 give 0, 0 and 1.6.
WKSPoint GeometryCache::Snapped(WKSPoint point) {
    if (!(m_snapDistance > 0))
        return point;
    if (!m_snapTable)
        m_snapTable = std::make_unique<SnapTable>(m_snapDistance);
    if (!m_snapTable->Holds(point))
        return point;
    if (const auto nearest = m_snapTable->Nearest(point))
        return *nearest;
    m_snapTable->Insert(point);
    return point;
}

std::vector<WKSPoint> GeometryCache::SnappedParts(std::span<const Geometry> shapes) {
    // Gathered shape by shape and path by path, the order in which AppendParts asks for them
    // again.
    std::vector<WKSPoint> points;
    for (const Geometry& shape : shapes) {
        for (size_t path = 0; path < shape.PathCount(); ++path)
            std::ranges::copy(shape.PathXY(path), std::back_inserter(points));
    }
    if (!m_snapTable)
        m_snapTable = std::make_unique<SnapTable>(m_snapDistance);
    // What was loaded before is looked up on all threads; then the points that it does not hold are looked up among
    // one another in their order, in a table small enough to stay at hand, and join it.
    const SnapTable& before = *m_snapTable;
    std::vector<WKSPoint> snapped(points.size());
    // Bytes rather than vector<bool>, whose neighbouring bits share a word: here each thread
    // writes only elements of its own.
    std::vector<uint8_t> found(points.size());
    ParallelFor(points.size(), [&](size_t i) {
        if (!before.Holds(points[i]))
            return void(snapped[i] = points[i]);
        if (const auto nearest = before.Nearest(points[i])) {
            snapped[i] = *nearest;
            found[i] = 1;
        }
    });
    SnapTable batch(m_snapDistance);
    std::vector<WKSPoint> fresh;
    for (size_t i = 0; i < points.size(); ++i) {
        // A point that matched one loaded earlier keeps that match even where a point of this
        // batch lies nearer. A point that cells cannot hold already has itself as its result.
        if (found[i] || !batch.Holds(points[i]))
            continue;
        if (const auto nearest = batch.Nearest(points[i])) {
            snapped[i] = *nearest;
        } else {
            batch.Insert(points[i]);
            fresh.push_back(points[i]);
            snapped[i] = points[i];
        }
    }
    // Entered only now, because the parallel look-ups above need the table unchanged. Only points
    // that moved onto nothing go in.
    m_snapTable->InsertAll(fresh);
    return snapped;
}

void GeometryCache::SetPartition(std::optional<Geometry> partition) {
    m_partition = std::move(partition);
    m_partitionLocator.reset();
    m_partitionEdges.clear();
    m_partitionIndex = {};
    if (!m_partition)
        return;
    m_partitionLocator = std::make_unique<PointLocator>(*m_partition);
    // The boxes run in step with `m_partitionEdges`, so the number that the index reports for a
    // box is also the number of its edge.
    std::vector<WKSEnvelope> boxes;
    for (size_t ring = 0; ring < m_partition->PathCount(); ++ring) {
        const auto points = m_partition->PathXY(ring);
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            m_partitionEdges.push_back({points[i], points[i + 1]});
            boxes.push_back(EnvelopeOf(points[i], points[i + 1]));
        }
    }
    m_partitionIndex = SpatialIndex(boxes);
}

std::optional<ElementId> GeometryCache::AddFeature(int sourceClass, ObjectId oid, const Geometry& shape) {
    return AddFeatures(sourceClass, std::span(&oid, 1), std::span(&shape, 1)).front();
}

std::vector<std::optional<ElementId>> GeometryCache::AddFeatures(int sourceClass, std::span<const ObjectId> oids,
                                                                 std::span<const Geometry> shapes) {
    std::vector<WKSPoint> points;
    // `ends` tells where each part ends in `points`, `lastEnds` how many parts there are up to and
    // including each shape. Shapes with 2, 0 and 1 parts give 2, 2, 3: the second adds nothing to
    // the count, which is how the loop below knows that it gets no element.
    std::vector<size_t> ends, lastEnds;
    const auto isPoints = [&](const Geometry& shape) {
        // Point shapes of a class that is not an input give barrier vertices only. They add no
        // part, so their place in the result stays empty.
        return !m_sourceClasses[sourceClass].input &&
               (shape.Type() == GeometryType::Point || shape.Type() == GeometryType::Multipoint);
    };
    // Barrier points snap too, in their turn; the parts of the others all at once.
    std::vector<WKSPoint> snapped;
    if (m_snapDistance > 0 && !std::ranges::any_of(shapes, isPoints))
        snapped = SnappedParts(shapes);
    // Runs on across all shapes and parts, in step with the list that SnappedParts gathered.
    size_t next = 0;
    for (const Geometry& shape : shapes) {
        if (isPoints(shape)) {
            for (const WKSPoint point : shape.XY())
                m_barrierPoints.push_back(VertexAt(Snapped(point)));
        } else if (!snapped.empty()) {
            AppendParts(shape, points, ends, [&](WKSPoint) { return snapped[next++]; });
        } else if (m_snapDistance > 0) {
            AppendParts(shape, points, ends, [this](WKSPoint point) { return Snapped(point); });
        } else {
            AppendParts(shape, points, ends, std::identity{});
        }
        lastEnds.push_back(ends.size());
    }
    // Many points are looked up in the order of their slots, which sweeps the table; they are numbered all the same as
    // lookups in their own order would number them.
    IdList ids;
    if (points.size() >= c_sweptPart) {
        VerticesAt(points, ids);
    } else {
        ids.reserve(points.size());
        for (const WKSPoint point : points)
            ids.push_back(VertexAt(point));
    }
    std::vector<std::optional<ElementId>> added;
    added.reserve(shapes.size());
    for (size_t i = 0, part = 0, start = 0; i < shapes.size(); ++i) {
        if (part == lastEnds[i]) {
            added.emplace_back();
            continue;
        }
        const auto id = static_cast<ElementId>(m_features.size());
        FeatureData feature{sourceClass, oids[i], 0, {}};
        // After each part `start` moves to that part's end, where the next one begins, also across
        // shapes.
        for (; part < lastEnds[i]; start = ends[part++]) {
            IdList vertices(ids.begin() + static_cast<ptrdiff_t>(start),
                            ids.begin() + static_cast<ptrdiff_t>(ends[part]));
            // Rings were closed by AppendParts, so the pairs of neighbours include the closing
            // segment.
            for (size_t v = 0; v + 1 < vertices.size(); ++v)
                SegmentFor(vertices[v], vertices[v + 1], id);
            feature.parts.push_back(std::move(vertices));
        }
        m_features.push_back(std::move(feature));
        m_featureClass.Resize(m_features.size());
        SourceClass& source = m_sourceClasses[sourceClass];
        source.features.push_back(id);
        source.byOid.emplace(oids[i], id);
        added.push_back(id);
    }
    return added;
}

ElementId GeometryCache::VertexAt(WKSPoint point) {
    const auto vertex = static_cast<ElementId>(m_vertices.size());
    // One probe finds the vertex or the slot for a new one, unless the table must grow first.
    const uint32_t hash = HashOf(point);
    size_t slot = 0;
    if (!m_vertexSlots.empty() && (m_usedSlots + 1) * 4 <= m_vertexSlots.size() * 3) {
        const size_t mask = m_vertexSlots.size() - 1;
        // The first left slot on the way is remembered but not taken at once: the point may be
        // held further on, and only a free slot proves that it is not.
        std::optional<size_t> left;
        for (slot = hash & mask;; slot = (slot + 1) & mask) {
            const VertexSlot& entry = m_vertexSlots[slot];
            if (entry.vertex == c_freeSlot)
                break;
            if (entry.vertex == c_leftSlot) {
                left = left.value_or(slot);
                continue;
            }
            if (entry.hash == hash && m_vertices[entry.vertex].point == point && m_vertices[entry.vertex].live)
                return entry.vertex;
        }
        if (left)
            slot = *left;
        else
            ++m_usedSlots;
        m_vertexSlots[slot] = {vertex, hash};
    } else {
        if (const auto found = FindVertexAt(point))
            return *found;
        // The table learns of the vertex before it exists. Growing reads only the vertices already
        // entered, so the new id is not looked up too early.
        InsertVertexAt(point, vertex);
    }
    m_vertices.push_back({point, 0, true, {}});
    // The flags grow in step with the vertices; the loops over all vertices set flags by the same
    // ids.
    m_vertexClass.Resize(m_vertices.size());
    if (m_indexed)
        IndexVertex(vertex);
    return vertex;
}

// Two vertices share one segment whichever way it is run: a border between two polygons is a
// single segment with two owners. Its ends keep the direction of the feature that made it first;
// GetSegmentOrientation tells how another one runs along it.
ElementId GeometryCache::SegmentFor(ElementId a, ElementId b, ElementId owner) {
    if (const auto found = SegmentBetween(a, b)) {
        AppendOnce(m_segments[*found].owners, owner);
        return *found;
    }
    return NewSegment(a, b, {owner}, 0, 0);
}

// Expects that no live segment joins a and b yet; callers look first or bring a new vertex.
// SegmentBetween gives the first match only, so a second segment would stay hidden from it.
ElementId GeometryCache::NewSegment(ElementId a, ElementId b, const SmallIds& owners, uint32_t attributes,
                                    uint32_t flags) {
    const auto id = static_cast<ElementId>(m_segments.size());
    m_segments.push_back({{a, b}, attributes, true, owners});
    m_segmentClass.Resize(m_segments.size());
    m_segmentClass.SetFlag(id, flags);
    m_vertices[a].segments.push_back(id);
    m_vertices[b].segments.push_back(id);
    if (m_segmentsIndexed)
        IndexSegment(id);
    return id;
}

void GeometryCache::DetachSegment(ElementId segment) {
    SegmentData& data = m_segments[segment];
    // The data stays in place so that other ids do not shift, and its ends can still be read. The
    // parts of its owners are not touched here: the caller has to mend them.
    data.live = false;
    m_vertices[data.ends[0]].segments.erase(segment);
    m_vertices[data.ends[1]].segments.erase(segment);
    if (m_segmentsIndexed)
        m_segmentGrid.Remove(segment);
}

std::optional<ElementId> GeometryCache::SegmentBetween(ElementId a, ElementId b) const {
    // Detached segments have left the lists of their ends, so what is found here is live.
    for (const ElementId segment : m_vertices[a].segments) {
        const auto& ends = m_segments[segment].ends;
        if ((ends[0] == a && ends[1] == b) || (ends[0] == b && ends[1] == a))
            return segment;
    }
    return std::nullopt;
}

void GeometryCache::FinishLoading(bool indexSegments) {
    // Nothing snaps once all are loaded.
    m_snapTable.reset();
    WKSEnvelope extent;
    for (const VertexData& vertex : m_vertices)
        extent.Include(vertex.point);
    m_vertexGrid = EditGrid(extent, m_vertices.size());
    // From here on new and moved vertices enter the grid by themselves.
    m_indexed = true;
    m_vertexGrid.InsertAll(m_vertices.size(), [&](uint32_t v) {
        return m_vertices[v].live ? EnvelopeOf(m_vertices[v].point) : WKSEnvelope{};
    });
    // Putting vertices into segments moves none, so the grid of vertices stays as it is.
    if (m_snapDistance > 0)
        SnapVerticesToSegments();
    if (m_partition)
        MarkPartition();
    ParallelFor(m_vertices.size(), [&](size_t v) {
        const VertexData& vertex = m_vertices[v];
        bool ofInput = false, ofBarrier = false;
        for (const ElementId segment : vertex.segments) {
            for (const ElementId owner : m_segments[segment].owners)
                (m_sourceClasses[m_features[owner].sourceClass].input ? ofInput : ofBarrier) = true;
        }
        const auto id = static_cast<ElementId>(v);
        // No segment of an input reaches this vertex: it belongs to barriers only, or has no
        // segments at all.
        if (!ofInput) {
            m_vertexClass.SetFlag(id, vertex_flags::c_fixed);
            return;
        }
        // An input's vertex is a node where a barrier passes, where other than two segments meet,
        // or where the owners change from one segment to the other: owners {4} on one side and {4,
        // 7} on the other make a node.
        bool node = ofBarrier || vertex.segments.size() != 2;
        if (!node) {
            const SmallIds& one = m_segments[vertex.segments[0]].owners;
            const SmallIds& other = m_segments[vertex.segments[1]].owners;
            if (one.size() != other.size()) {
                node = true;
            } else if (one.size() == 1) {
                node = one[0] != other[0];
            } else {
                // Owners stand in the order in which they were added, which may differ between two
                // segments of the same border: {4, 7} and {7, 4} have to compare as equal.
                IdList first(one.begin(), one.end()), second(other.begin(), other.end());
                std::sort(first.begin(), first.end());
                std::sort(second.begin(), second.end());
                node = first != second;
            }
        }
        if (node)
            m_vertexClass.SetFlag(id, vertex_flags::c_node);
    });
    // Done after the loop over vertices, since the test needs the fixed marks set there. A fixed
    // vertex does not become a node.
    for (const ElementId vertex : m_barrierPoints) {
        if (!m_vertexClass.GetFlag(vertex, vertex_flags::c_fixed))
            m_vertexClass.SetFlag(vertex, vertex_flags::c_node);
    }
    // IndexSegments returns at once when asked for the state that it is in. Setting it to off
    // first makes it build the grid anew from the segments as snapping left them.
    m_segmentsIndexed = false;
    IndexSegments(indexSegments);
}

void GeometryCache::SnapVerticesToSegments() {
    const double distance = m_snapDistance;
    // Only the inputs' own boundaries are joined: barriers stay as they are.
    const auto ofInputs = [&](const SmallIds& owners) {
        return std::ranges::all_of(
            owners, [&](ElementId owner) { return m_sourceClasses[m_features[owner].sourceClass].input; });
    };
    // A vertex qualifies only when each owner of each of its segments is of an input class; one
    // that a barrier also uses stays out.
    std::vector<uint8_t> inputVertex(m_vertices.size(), 0);
    ParallelFor(m_vertices.size(), [&](size_t v) {
        const VertexData& vertex = m_vertices[v];
        inputVertex[v] =
            vertex.live && !vertex.segments.empty() &&
            std::ranges::all_of(vertex.segments, [&](ElementId s) { return ofInputs(m_segments[s].owners); });
    });
    struct Cut {
        ElementId segment;
        double share;
        ElementId vertex;
    };
    // The owners of a vertex's segments own none of the segment that it is put into.
    const auto shareOwner = [&](ElementId vertex, const SmallIds& owners) {
        // A feature that already uses the vertex would otherwise come to pass through it twice.
        for (const ElementId segment : m_vertices[vertex].segments) {
            for (const ElementId owner : m_segments[segment].owners) {
                if (owners.contains(owner))
                    return true;
            }
        }
        return false;
    };
    // Each segment is measured against the vertices that the grid holds near it.
    constexpr size_t c_chunks = 256;
    std::vector<std::vector<Cut>> found(c_chunks);
    ParallelFor(c_chunks, [&](size_t chunk) {
        // Proportional bounds cover the segments without gap or overlap: of 1000 segments, chunk 0
        // takes 0 to 2 and chunk 1 takes 3 to 6. Each chunk writes to its own list, so the threads
        // need no lock.
        const size_t begin = m_segments.size() * chunk / c_chunks, end = m_segments.size() * (chunk + 1) / c_chunks;
        for (size_t s = begin; s < end; ++s) {
            const SegmentData& data = m_segments[s];
            if (!data.live || !ofInputs(data.owners))
                continue;
            const WKSPoint a = m_vertices[data.ends[0]].point, b = m_vertices[data.ends[1]].point;
            const WKSPoint along = b - a;
            const double squared = Dot(along, along);
            // A segment without length has no direction and would divide by zero below.
            if (!(squared > 0))
                continue;
            m_vertexGrid.ForEachIn(EnvelopeOf(a, b).Expanded(distance), [&](uint32_t v) {
                const auto id = static_cast<ElementId>(v);
                if (!inputVertex[v] || id == data.ends[0] || id == data.ends[1])
                    return;
                const WKSPoint point = m_vertices[v].point, to = point - a;
                // The place of the vertex's foot on the segment, 0 at its first end and 1 at its
                // second.
                const double share = Dot(to, along) / squared;
                // The cross product is the distance from the line times the segment's length, so
                // it is compared with `distance` times that length. From (0, 0) to (10, 0) with a
                // distance of 1, the vertex (4, 0.5) has a share of 0.4 and a cross product of
                // size 5, at most 10, and cuts. Vertices within the distance of an end are passed
                // over, as they would leave a tiny piece.
                if (!(share > 0 && share < 1) || std::abs(Cross(to, along)) > distance * std::sqrt(squared) ||
                    Distance(a, point) <= distance || Distance(b, point) <= distance || shareOwner(id, data.owners))
                    return;
                found[chunk].push_back({static_cast<ElementId>(s), share, id});
            });
        }
    });
    std::vector<Cut> cuts;
    for (const std::vector<Cut>& chunk : found)
        cuts.insert(cuts.end(), chunk.begin(), chunk.end());
    // Cuts of one segment come in their order along it, which the loop below needs; the vertex id
    // settles equal shares.
    std::ranges::sort(cuts, [](const Cut& x, const Cut& y) {
        return std::tie(x.segment, x.share, x.vertex) < std::tie(y.segment, y.share, y.vertex);
    });
    // Each segment is cut from its first end on, each piece after a cut being what is left of it.
    ElementId segment = 0, piece = 0;
    bool first = true;
    for (const Cut& cut : cuts) {
        if (first || cut.segment != segment) {
            segment = piece = cut.segment;
            first = false;
        }
        // InsertVertex may return a segment that existed before, so a segment can have been cut as
        // another one's remainder before its own turn comes.
        if (!m_segments[piece].live)
            continue;
        const auto& ends = m_segments[piece].ends;
        // Tested again because earlier cuts have since put vertices into boundaries and joined
        // owners: what held during the search may hold no longer.
        if (ends[0] == cut.vertex || ends[1] == cut.vertex || shareOwner(cut.vertex, m_segments[piece].owners))
            continue;
        piece = InsertVertex(piece, cut.vertex);
    }
}

// Leads the segment through an existing vertex, which keeps its place: a-b becomes a-vertex and
// vertex-b. Returns the piece that ends at b, for cuts further along.
ElementId GeometryCache::InsertVertex(ElementId segment, ElementId vertex) {
    const auto [a, b] = m_segments[segment].ends;
    // Copied, not referenced: NewSegment appends to the table of segments, which may move it.
    const SmallIds owners = m_segments[segment].owners;
    const uint32_t attributes = m_segments[segment].attributes, flags = m_segmentClass.Flags(segment);
    DetachSegment(segment);
    const auto join = [&](ElementId from, ElementId to) {
        // Where another boundary already runs between the two vertices, its segment takes on the
        // owners and keeps its own attributes and flags. This is how neighbours that were apart
        // come to share a border.
        if (const auto found = SegmentBetween(from, to)) {
            for (const ElementId owner : owners)
                AppendOnce(m_segments[*found].owners, owner);
            return *found;
        }
        return NewSegment(from, to, owners, attributes, flags);
    };
    join(a, vertex);
    const ElementId after = join(vertex, b);
    for (const ElementId owner : owners) {
        for (IdList& part : Compacted(owner).parts) {
            // The pair is sought both ways, as owners may run along it in opposite directions. The
            // inner step passes over the new vertex: [a, b, c] becomes [a, v, b, c], and the next
            // pair looked at is b, c.
            for (size_t i = 0; i + 1 < part.size(); ++i) {
                if ((part[i] == a && part[i + 1] == b) || (part[i] == b && part[i + 1] == a))
                    part.insert(part.begin() + static_cast<ptrdiff_t>(++i), vertex);
            }
        }
    }
    return after;
}

void GeometryCache::IndexSegments(bool on) {
    // Without the grid of vertices, which FinishLoading makes, there is nothing to do yet.
    if (on == m_segmentsIndexed || !m_indexed)
        return;
    m_segmentsIndexed = on;
    m_segmentGrid = {};
    if (!on)
        return;
    WKSEnvelope extent;
    for (const VertexData& vertex : m_vertices)
        extent.Include(vertex.point);
    // Only live segments count for the size of the cells. All of them are still offered below, the
    // others with an empty envelope, so that an item's number in the grid is its segment id.
    const auto live = std::count_if(m_segments.begin(), m_segments.end(), [](const SegmentData& s) { return s.live; });
    m_segmentGrid = EditGrid(extent, static_cast<size_t>(live));
    m_segmentGrid.InsertAll(m_segments.size(), [&](uint32_t s) {
        return m_segments[s].live ? GetEnvelope(ElementKind::Segment, static_cast<ElementId>(s)) : WKSEnvelope{};
    });
}

// Serves new and moved vertices alike, as a move takes out the old entry, if there is one, and
// enters the new one.
void GeometryCache::IndexVertex(ElementId vertex) {
    if (m_vertices[vertex].live)
        m_vertexGrid.Move(static_cast<uint32_t>(vertex), EnvelopeOf(m_vertices[vertex].point));
}

void GeometryCache::IndexSegment(ElementId segment) {
    if (m_segments[segment].live)
        m_segmentGrid.Move(static_cast<uint32_t>(segment), GetEnvelope(ElementKind::Segment, segment));
}

bool GeometryCache::CrossesPartition(WKSPoint a, WKSPoint b) const {
    return m_partitionIndex.Any(EnvelopeOf(a, b), [&](uint32_t edge) {
        return SegmentsIntersect(a, b, m_partitionEdges[edge][0], m_partitionEdges[edge][1]);
    });
}

// A proper crossing shows that the chain leaves the partition. Without one, its middle decides: a
// chain between two corners on either side of a notch crosses no edge properly, yet runs outside
// across the opening.
bool GeometryCache::ChainIsInside(WKSPoint a, WKSPoint b) const {
    const bool crossed = m_partitionIndex.Any(EnvelopeOf(a, b), [&](uint32_t edge) {
        return CrossProperly(a, b, m_partitionEdges[edge][0], m_partitionEdges[edge][1]);
    });
    return !crossed && m_partitionLocator->Locate((a + b) * 0.5) != Location::Outside;
}

void GeometryCache::MarkPartition() {
    // The marks build on one another: segments read those of their end vertices, and features
    // count those of their segments, so this order must stay.
    for (VertexData& vertex : m_vertices) {
        if (m_partitionLocator->Locate(vertex.point) == Location::Outside)
            vertex.attributes |= cache_bits::c_outside;
    }
    for (SegmentData& segment : m_segments) {
        const WKSPoint a = m_vertices[segment.ends[0]].point, b = m_vertices[segment.ends[1]].point;
        const bool aOut = m_vertices[segment.ends[0]].attributes & cache_bits::c_outside;
        const bool bOut = m_vertices[segment.ends[1]].attributes & cache_bits::c_outside;
        // With both ends outside, a segment is outside only if it keeps clear of the partition's
        // edges; one that cuts through a corner counts as crossing. With both ends in, it gets a
        // mark only when it leaves in between.
        if (aOut && bOut && !CrossesPartition(a, b))
            segment.attributes |= cache_bits::c_outside;
        else if (aOut || bOut || !ChainIsInside(a, b))
            segment.attributes |= cache_bits::c_crossing;
    }
    IdList segments;
    for (size_t f = 0; f < m_features.size(); ++f) {
        segments.clear();
        GetRelated(ElementKind::Feature, static_cast<ElementId>(f), ElementKind::Segment, segments);
        size_t outside = 0, crossing = 0;
        for (const ElementId segment : segments) {
            outside += (m_segments[segment].attributes & cache_bits::c_outside) != 0;
            crossing += (m_segments[segment].attributes & cache_bits::c_crossing) != 0;
        }
        // Of ten segments, ten outside make the feature outside; nine outside, or a single
        // crossing one, make it crossing. A feature whose segments bear no mark gets none.
        if (outside == segments.size())
            m_features[f].attributes |= cache_bits::c_outside;
        else if (crossing > 0 || outside > 0)
            m_features[f].attributes |= cache_bits::c_crossing;
    }
}

// Empties the elements, tables and grids but keeps the source classes, the snap distance and the
// partition, so that the cache can be loaded again. Element ids handed out before are void
// afterwards.
void GeometryCache::Clear() {
    m_vertices.clear();
    m_barrierPoints.clear();
    m_segments.clear();
    m_features.clear();
    m_scratch.clear();
    m_vertexSlots.clear();
    m_usedSlots = 0;
    m_snapTable.reset();
    for (SourceClass& source : m_sourceClasses) {
        source.features.clear();
        source.byOid.clear();
    }
    m_vertexClass.RemoveAll();
    m_segmentClass.RemoveAll();
    m_featureClass.RemoveAll();
    m_vertexGrid = {};
    m_segmentGrid = {};
    m_indexed = m_segmentsIndexed = false;
}

// Counts places, not live elements: vertices and segments that were removed are included, so a
// loop up to this count has to ask IsLive.
size_t GeometryCache::Count(ElementKind kind) const {
    switch (kind) {
        case ElementKind::Vertex: return m_vertices.size();
        case ElementKind::Segment: return m_segments.size();
        case ElementKind::Scratch: return m_scratch.size();
        case ElementKind::Feature: return m_features.size();
    }
    return 0;
}

bool GeometryCache::IsLive(ElementKind kind, ElementId id) const {
    switch (kind) {
        case ElementKind::Vertex: return m_vertices[id].live;
        case ElementKind::Segment: return m_segments[id].live;
        // Features and scratch polygons are not removed one by one; they go with Clear.
        default: return true;
    }
}

std::array<WKSPoint, 2> GeometryCache::SegmentPoints(ElementId segment) const {
    const auto& ends = m_segments[segment].ends;
    return {m_vertices[ends[0]].point, m_vertices[ends[1]].point};
}

uint32_t GeometryCache::GetAttributes(ElementKind kind, ElementId id) const {
    switch (kind) {
        case ElementKind::Vertex: return m_vertices[id].attributes;
        case ElementKind::Segment: return m_segments[id].attributes;
        case ElementKind::Feature: return m_features[id].attributes;
        default: return 0;
    }
}

void GeometryCache::SetAttributes(ElementKind kind, ElementId id, uint32_t mask, bool on) {
    uint32_t* word = kind == ElementKind::Vertex    ? &m_vertices[id].attributes
                     : kind == ElementKind::Segment ? &m_segments[id].attributes
                     : kind == ElementKind::Feature ? &m_features[id].attributes
                                                    : nullptr;
    // Scratch polygons bear no attributes: setting one does nothing, and reading gives 0.
    if (word)
        *word = on ? *word | mask : *word & ~mask;
}

WKSEnvelope GeometryCache::GetEnvelope(ElementKind kind, ElementId id) const {
    switch (kind) {
        case ElementKind::Vertex: return EnvelopeOf(m_vertices[id].point);
        case ElementKind::Segment: {
            const auto points = SegmentPoints(id);
            return EnvelopeOf(points[0], points[1]);
        }
        case ElementKind::Scratch: return EnvelopeOfPoints(m_scratch[id]);
        case ElementKind::Feature: {
            WKSEnvelope envelope;
            for (const IdList& part : Compacted(id).parts) {
                for (const ElementId vertex : part)
                    envelope.Include(m_vertices[vertex].point);
            }
            return envelope;
        }
    }
    return {};
}

double GeometryCache::GetLength(ElementKind kind, ElementId id) const {
    if (kind == ElementKind::Segment) {
        const auto points = SegmentPoints(id);
        return Distance(points[0], points[1]);
    }
    // A feature's length sums its parts, the closing segment of rings included; vertices and
    // scratch polygons give 0.
    double length = 0;
    if (kind == ElementKind::Feature) {
        for (const IdList& part : Compacted(id).parts) {
            for (size_t i = 0; i + 1 < part.size(); ++i)
                length += Distance(m_vertices[part[i]].point, m_vertices[part[i + 1]].point);
        }
    }
    return length;
}

// Appends to `related` and leaves what it already holds alone: repeats are dropped, and owners
// sorted, only among the ids added by this call.
void GeometryCache::GetRelated(ElementKind kind, ElementId id, ElementKind target, IdList& related) const {
    switch (kind) {
        case ElementKind::Vertex:
            for (const ElementId segment : m_vertices[id].segments) {
                const SegmentData& data = m_segments[segment];
                if (target == ElementKind::Vertex)
                    related.push_back(data.ends[0] == id ? data.ends[1] : data.ends[0]);
                else if (target == ElementKind::Segment)
                    related.push_back(segment);
            }
            if (target == ElementKind::Feature) {
                const size_t start = related.size();
                for (const ElementId segment : m_vertices[id].segments) {
                    for (const ElementId owner : m_segments[segment].owners) {
                        // A vertex has few owners, so a linear search costs less than a set would.
                        if (std::find(related.begin() + start, related.end(), owner) == related.end())
                            related.push_back(owner);
                    }
                }
                std::sort(related.begin() + start, related.end());
            }
            break;
        case ElementKind::Segment:
            if (target == ElementKind::Vertex)
                related.insert(related.end(), m_segments[id].ends.begin(), m_segments[id].ends.end());
            else if (target == ElementKind::Feature)
                related.insert(related.end(), m_segments[id].owners.begin(), m_segments[id].owners.end());
            break;
        case ElementKind::Feature: {
            const size_t start = related.size();
            for (size_t part = 0; part < Compacted(id).parts.size(); ++part) {
                if (target == ElementKind::Vertex || target == ElementKind::Segment)
                    GetPartIds(id, part, target, related);
            }
            // Takes out the closing vertex of a ring as well: the part A, B, C, A gives A, B, C.
            KeepFirstOfEach(related, start);
            break;
        }
        case ElementKind::Scratch: break;
    }
}

size_t GeometryCache::GetRelatedCount(ElementKind kind, ElementId id, ElementKind target) const {
    IdList related;
    GetRelated(kind, id, target, related);
    return related.size();
}

std::optional<ElementId> GeometryCache::GetFeatureElement(int sourceClass, ObjectId oid) const {
    const auto& byOid = m_sourceClasses[sourceClass].byOid;
    const auto found = byOid.find(oid);
    return found == byOid.end() ? std::nullopt : std::optional<ElementId>(found->second);
}

void GeometryCache::GetPartIds(ElementId feature, size_t part, ElementKind kind, IdList& ids) const {
    const IdList& vertices = Compacted(feature).parts[part];
    if (kind == ElementKind::Vertex) {
        ids.insert(ids.end(), vertices.begin(), vertices.end());
        return;
    }
    // Segments are not stored with a part but found from each pair of neighbouring vertices. This
    // keeps parts true when a segment is replaced by another between the same vertices.
    for (size_t i = 0; i + 1 < vertices.size(); ++i) {
        if (const auto segment = SegmentBetween(vertices[i], vertices[i + 1]))
            ids.push_back(*segment);
    }
}

// True when the feature runs from the segment's first end to its second. The first match in its
// parts decides, and a feature without this segment also gives true. Polygons on both sides of a
// shared border that turn the same way get opposite answers.
bool GeometryCache::GetSegmentOrientation(ElementId feature, ElementId segment) const {
    const auto& ends = m_segments[segment].ends;
    for (const IdList& part : Compacted(feature).parts) {
        for (size_t i = 0; i + 1 < part.size(); ++i) {
            if (part[i] == ends[0] && part[i + 1] == ends[1])
                return true;
            if (part[i] == ends[1] && part[i + 1] == ends[0])
                return false;
        }
    }
    return true;
}

Geometry GeometryCache::GetGeometry(ElementId feature) const {
    Geometry polygon(GeometryType::Polygon);
    // Each part becomes a path; a ring comes out closed because its list ends with its first
    // vertex.
    for (const IdList& part : Compacted(feature).parts) {
        polygon.BeginPath();
        for (const ElementId vertex : part)
            polygon.AddPoint(m_vertices[vertex].point);
    }
    return polygon;
}

void GeometryCache::SetPoint(ElementId vertex, WKSPoint point) {
    VertexData& data = m_vertices[vertex];
    if (data.point == point)
        return;
    // Has to come before the point changes, as the slot is found through the hash of the old one.
    EraseVertexAt(data.point, vertex);
    data.point = point;
    // Vertices may come to lie on one another without being joined. The table then keeps the one
    // that it already holds, and look-ups by point give that one.
    if (!FindVertexAt(point))
        InsertVertexAt(point, vertex);
    if (!m_indexed)
        return;
    IndexVertex(vertex);
    if (!m_segmentsIndexed)
        return;
    // The envelope of each segment at this vertex has changed with it; left as it was, searches
    // would look for the segment in its former cells.
    for (const ElementId segment : data.segments)
        IndexSegment(segment);
}

std::optional<ElementId> GeometryCache::SplitSegment(ElementId segment, double ratio, uint32_t attributes) {
    // Written as a negation so that NaN is refused too. The ratio counts from the segment's first
    // end: 0.25 on (0, 0) to (10, 0) gives (2.5, 0).
    if (!(ratio > 0 && ratio < 1) || !m_segments[segment].live)
        return std::nullopt;
    const auto [pa, pb] = SegmentPoints(segment);
    return SplitSegmentAt(segment, pa + (pb - pa) * ratio, attributes);
}

std::optional<ElementId> GeometryCache::SplitSegmentAt(ElementId segment, WKSPoint point, uint32_t attributes) {
    if (!m_segments[segment].live)
        return std::nullopt;
    const auto [a, b] = m_segments[segment].ends;
    if (point == m_vertices[a].point || point == m_vertices[b].point)
        return std::nullopt;
    // May give a vertex that already stands at this point, so the split can tie the segment to
    // another boundary.
    const ElementId vertex = VertexAt(point);
    // Either piece would double a segment that exists, and two vertices are joined by one segment
    // only.
    if (vertex == a || vertex == b || SegmentBetween(a, vertex) || SegmentBetween(vertex, b))
        return std::nullopt;
    m_vertices[vertex].attributes |= attributes;
    // Copies, because NewSegment may move the table that holds the originals.
    const SmallIds owners = m_segments[segment].owners;
    const uint32_t segmentAttributes = m_segments[segment].attributes, flags = m_segmentClass.Flags(segment);
    DetachSegment(segment);
    NewSegment(a, vertex, owners, segmentAttributes, flags);
    NewSegment(vertex, b, owners, segmentAttributes, flags);
    for (const ElementId owner : owners) {
        for (IdList& part : Compacted(owner).parts) {
            for (size_t i = 0; i + 1 < part.size(); ++i) {
                if ((part[i] == a && part[i + 1] == b) || (part[i] == b && part[i + 1] == a))
                    part.insert(part.begin() + static_cast<ptrdiff_t>(++i), vertex);
            }
        }
    }
    return vertex;
}

bool GeometryCache::RemoveVertex(ElementId vertex) {
    // This reference holds to the end: NewSegment grows the table of segments, not that of
    // vertices.
    VertexData& data = m_vertices[vertex];
    if (!data.live || data.segments.size() != 2)
        return false;
    const ElementId first = data.segments[0], second = data.segments[1];
    const ElementId a = m_segments[first].ends[0] == vertex ? m_segments[first].ends[1] : m_segments[first].ends[0];
    const ElementId b = m_segments[second].ends[0] == vertex ? m_segments[second].ends[1] : m_segments[second].ends[0];
    // In a triangle A, B, C, taking out B would put a second segment beside A-C; when both
    // segments lead to the same vertex, the new one would have no length.
    if (a == b || SegmentBetween(a, b))
        return false;
    SmallIds owners = m_segments[first].owners;
    for (const ElementId owner : m_segments[second].owners)
        AppendOnce(owners, owner);
    // The new segment takes attributes and flags from the first of the two only, while the owners
    // of both are united.
    const uint32_t attributes = m_segments[first].attributes, flags = m_segmentClass.Flags(first);
    DetachSegment(first);
    DetachSegment(second);
    NewSegment(a, b, owners, attributes, flags);
    // The grid and the table of points keep it; searches and look-ups pass over vertices that are gone.
    data.live = false;
    // The parts are not edited now: Compacted drops the dead vertices when the feature is next
    // read, so many removals cost one pass over its parts.
    for (const ElementId owner : owners)
        m_features[owner].stale = true;
    return true;
}

// Brings the parts of all features up to date at once. Until the next removal, const methods then
// only read them, which matters when several threads call those methods, as Compacted writes even
// though it is const.
void GeometryCache::CompactParts() const {
    for (size_t f = 0; f < m_features.size(); ++f)
        Compacted(static_cast<ElementId>(f));
}

const GeometryCache::FeatureData& GeometryCache::Compacted(ElementId feature) const {
    const FeatureData& data = m_features[feature];
    if (!data.stale)
        return data;
    data.stale = false;
    for (IdList& part : data.parts) {
        // Noted before the erasing, since the vertex that closes the ring may be the one that is
        // gone: A, B, C, D, A without A leaves B, C, D, and B is put at the end again.
        const bool closed = part.size() > 2 && part.front() == part.back();
        std::erase_if(part, [&](ElementId vertex) { return !m_vertices[vertex].live; });
        if (closed && !part.empty() && part.front() != part.back())
            part.push_back(part.front());
    }
    return data;
}

// Gives `feature` a vertex of its own at the same point, with the same attributes and flags, so
// that it can be moved without its neighbours. The new vertex is not entered in the table of
// points: look-ups there go on finding the old one.
std::optional<ElementId> GeometryCache::SeparateVertex(ElementId vertex, ElementId feature) {
    if (!m_vertices[vertex].live)
        return std::nullopt;
    const auto separate = static_cast<ElementId>(m_vertices.size());
    m_vertices.push_back({m_vertices[vertex].point, m_vertices[vertex].attributes, true, {}});
    m_vertexClass.Resize(m_vertices.size());
    m_vertexClass.SetFlag(separate, m_vertexClass.Flags(vertex));
    if (m_indexed)
        IndexVertex(separate);
    // A copy, as detaching and adding segments changes the list that is being walked.
    const SmallIds segments = m_vertices[vertex].segments;
    for (const ElementId segment : segments) {
        SegmentData& data = m_segments[segment];
        if (!data.owners.contains(feature))
            continue;
        const ElementId other = data.ends[0] == vertex ? data.ends[1] : data.ends[0];
        const uint32_t attributes = data.attributes, flags = m_segmentClass.Flags(segment);
        // The feature leaves the shared segment and gets one of its own below. The old one stays
        // for its other owners and is detached only when none is left. `data` must not be used
        // after NewSegment, which may move the table.
        data.owners.erase(feature);
        if (data.owners.empty())
            DetachSegment(segment);
        NewSegment(separate, other, {feature}, attributes, flags);
    }
    // Replaces each occurrence, so a ring that starts and ends at the vertex stays closed.
    for (IdList& part : Compacted(feature).parts)
        std::replace(part.begin(), part.end(), vertex, separate);
    return separate;
}

ElementId GeometryCache::CreateScratch() {
    m_scratch.emplace_back();
    return static_cast<ElementId>(m_scratch.size() - 1);
}

void GeometryCache::SetScratchPolygon(ElementId scratch, std::span<const WKSPoint> ring) {
    m_scratch[scratch].assign(ring.begin(), ring.end());
}

void GeometryCache::SelectInEnvelope(ElementKind kind, const WKSEnvelope& window, IdList& found) const {
    if (kind == ElementKind::Vertex) {
        m_vertexGrid.ForEachIn(window, [&](uint32_t vertex) {
            // RemoveVertex leaves the vertex in the grid, so it is passed over here. Segments need
            // no such test, as DetachSegment takes them out.
            if (m_vertices[vertex].live)
                found.push_back(static_cast<ElementId>(vertex));
        });
    } else if (kind == ElementKind::Segment) {
        m_segmentGrid.ForEachIn(window, [&](uint32_t segment) {
            // The grid compares envelopes only: the envelope of a segment from (0, 0) to (10, 10)
            // covers a small window around (9, 1) that the segment itself does not meet.
            const auto points = SegmentPoints(static_cast<ElementId>(segment));
            if (SegmentIntersects(points[0], points[1], window))
                found.push_back(static_cast<ElementId>(segment));
        });
    }
}

void GeometryCache::SelectInTriangle(ElementKind kind, ElementId scratch, IdList& found) const {
    const std::vector<WKSPoint>& triangle = m_scratch[scratch];
    // Only the first three points of the scratch polygon count; with fewer nothing is found.
    if (triangle.size() < 3)
        return;
    const std::span<const WKSPoint> corners(triangle.data(), 3);
    const WKSEnvelope window = EnvelopeOfPoints(corners);
    if (kind == ElementKind::Vertex) {
        m_vertexGrid.ForEachIn(window, [&](uint32_t vertex) {
            if (m_vertices[vertex].live && LocateInRing(corners, m_vertices[vertex].point) != Location::Outside)
                found.push_back(static_cast<ElementId>(vertex));
        });
    } else if (kind == ElementKind::Segment) {
        m_segmentGrid.ForEachIn(window, [&](uint32_t segment) {
            const auto points = SegmentPoints(static_cast<ElementId>(segment));
            if (TriangleMeetsSegment(corners, points[0], points[1]))
                found.push_back(static_cast<ElementId>(segment));
        });
    }
}

bool GeometryCache::CanRemoveVertex(ElementId vertex) const {
    const VertexData& data = m_vertices[vertex];
    if (!data.live || data.segments.size() != 2)
        return false;
    IdList neighbours;
    GetRelated(ElementKind::Vertex, vertex, ElementKind::Vertex, neighbours);
    const ElementId a = neighbours[0], b = neighbours[1];
    if (a == b || SegmentBetween(a, b))
        return false;
    // Removing the vertex moves the boundary across this triangle. Anything inside it or on its
    // edge would change sides or be touched by the new segment a-b, so it must be empty of other
    // vertices and segments. Both grids have to be in place for this.
    const std::array<WKSPoint, 3> triangle{m_vertices[a].point, data.point, m_vertices[b].point};
    const WKSEnvelope window = EnvelopeOfPoints(triangle);
    std::vector<uint32_t> items;
    m_vertexGrid.Search(window, items);
    for (const uint32_t other : items) {
        const auto id = static_cast<ElementId>(other);
        if (id != a && id != b && id != vertex && m_vertices[id].live &&
            LocateInRing(triangle, m_vertices[id].point) != Location::Outside)
            return false;
    }
    items.clear();
    m_segmentGrid.Search(window, items);
    for (const uint32_t other : items) {
        const auto id = static_cast<ElementId>(other);
        // The two segments that meet at the vertex are the ones to be replaced, so they do not
        // stand in the way.
        if (id == data.segments[0] || id == data.segments[1])
            continue;
        const auto ends = m_segments[id].ends;
        const auto points = SegmentPoints(id);
        // One that only leaves from a corner meets the triangle when it passes the side across from that corner.
        const auto touching = ends[0] == a || ends[1] == a ? a : ends[0] == b || ends[1] == b ? b : -1;
        // The other end of a touching segment is known to lie outside, as the vertices were tested
        // above. For one that leaves from a, the side across runs from the vertex to b. Ids are
        // never negative, so -1 means that it touches neither corner.
        if (touching < 0 ? TriangleMeetsSegment(triangle, points[0], points[1])
                         : CrossProperly(points[0], points[1], data.point, m_vertices[touching == a ? b : a].point))
            return false;
    }
    return true;
}

void GeometryCache::GetConflicts(ElementId building, IdList& conflicts) const {
    const int source = m_features[building].sourceClass;
    IdList segments, candidates, theirs;
    GetRelated(ElementKind::Feature, building, ElementKind::Segment, segments);
    // Only features with a segment in the building's envelope are looked at, which spares
    // comparing it with all others. The grid of segments has to be in place.
    SelectInEnvelope(ElementKind::Segment, GetEnvelope(ElementKind::Feature, building), candidates);
    // An ordered set names each neighbour once, so the conflicts are appended in ascending order
    // of id.
    std::set<ElementId> others;
    for (const ElementId segment : candidates) {
        for (const ElementId owner : m_segments[segment].owners) {
            // Features of other source classes, such as barriers, are not compared.
            if (owner != building && m_features[owner].sourceClass == source)
                others.insert(owner);
        }
    }
    const Geometry outline = GetGeometry(building);
    for (const ElementId other : others) {
        theirs.clear();
        GetRelated(ElementKind::Feature, other, ElementKind::Segment, theirs);
        // A building that lies wholly within this one crosses none of its segments; its first
        // vertex gives it away. Lying on the outline does not count.
        bool conflict = LocateInPolygon(outline, m_vertices[Compacted(other).parts[0][0]].point) == Location::Inside;
        for (size_t i = 0; i < segments.size() && !conflict; ++i) {
            const auto mine = SegmentPoints(segments[i]);
            for (const ElementId their : theirs) {
                const auto points = SegmentPoints(their);
                // Only proper crossings count, so buildings that share a wall or touch at a corner
                // do not conflict by that.
                if (CrossProperly(mine[0], mine[1], points[0], points[1])) {
                    conflict = true;
                    break;
                }
            }
        }
        if (conflict)
            conflicts.push_back(other);
    }
}

}  // namespace kessaline
