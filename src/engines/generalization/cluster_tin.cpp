/*
 * Triangulates point or polygon inputs and finds the gaps between them that are narrow enough, by
 * the aggregation distance, to merge them into clusters. The steps share the triangle tags: 0 is
 * open, -1 shut out, m_tagCapacity a gap that joined, and a smaller positive number an input. The
 * triangulation is built first, barriers may then shut open triangles, and a sweep tags gaps
 * outwards from seeds; for polygons, later passes add or withdraw tags. Clusters are then taken
 * region by region, and a region must be released before the next is asked for, or its other
 * triangles would start it again.
 */
#include "engines/generalization/cluster_tin.h"

#include <deque>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "host/geometry/centroid.h"
#include "host/geometry/predicates.h"
#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr double c_largest = std::numeric_limits<double>::max();
/// Straight chains of constraints are followed for at most this many nodes on each side, and turns of up to this
/// many degrees count as straight.
constexpr int c_longestChain = 10;
constexpr double c_straightEnough = 10;

bool Within(double value, double low, double high) {
    return value >= low && value <= high;
}

/// Where outlines touch, they are sampled within the aggregation distance of each other at most this share of the
/// distance apart.
constexpr double c_touchSpacing = 0.5;
/// Points along an outline nearer than this share of the distance to one another or to its vertices add nothing.
constexpr double c_closestSamples = 1e-6;
/// A segment no longer than this share of the distance gets no points: its own vertices are near enough together.
constexpr double c_shortestSampled = 0.25;
/// A vertex to which another part's outline comes nearest at one of its own vertices, within the aggregation
/// distance, gets a point this share of the distance along each of its segments.
constexpr double c_tipShare = 0.005;
/// A segment whose ends both lie within this share of the distance of another part's segment runs along it.
constexpr double c_alongShare = 1e-6;

double DistanceToSegment(WKSPoint a, WKSPoint b, WKSPoint point) {
    return std::sqrt(SquaredDistanceToSegment(a, b, point));
}

// Segments that do not meet are nearest to each other at an end of one of them, so the four
// distances from an end to the other segment are enough.
double SegmentDistance(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint d) {
    if (SegmentsIntersect(a, b, c, d))
        return 0;
    return std::min({DistanceToSegment(c, d, a), DistanceToSegment(c, d, b), DistanceToSegment(a, b, c),
                     DistanceToSegment(a, b, d)});
}

/// The share along the segment from `a` to `b` of the foot of `point` on its line, when it lies strictly between the
/// ends and the point lies within `distance` of the line.
std::optional<double> FootWithin(WKSPoint a, WKSPoint b, WKSPoint point, double distance) {
    const WKSPoint along = b - a, to = point - a;
    const double squared = Dot(along, along);
    const double t = Dot(to, along) / squared;
    // A segment without length makes t NaN, which the negated test turns into no foot. The cross
    // product is the distance from the line times the length, so for a = (0, 0), b = (10, 0),
    // point (4, 3) and distance 5, t is 0.4 and 30 is compared with 50.
    if (!(t > 0 && t < 1) || std::abs(Cross(to, along)) > distance * std::sqrt(squared))
        return std::nullopt;
    return t;
}

/// The shares of the segment from `a` to `b` between which it lies within `distance` of the segment from `c` to `d`;
/// none when it does nowhere. The distance from a point that runs along one segment to the other is convex, so the
/// shares form one stretch: the hull of those within the distance of either end of the other segment and of those
/// whose foot falls on it within the distance of its line.
std::optional<std::pair<double, double>> StretchWithin(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint d,
                                                       double distance) {
    const WKSPoint v = b - a, w = d - c;
    // The range starts reversed, so that low is still above high at the end when nothing was
    // taken.
    double low = c_infinity, high = -c_infinity;
    // Cuts a range to the segment and widens the hull by it. A range wholly outside 0 to 1 turns
    // out reversed and is ignored.
    const auto take = [&](double from, double to) {
        from = std::max(from, 0.0), to = std::min(to, 1.0);
        if (from <= to)
            low = std::min(low, from), high = std::max(high, to);
    };
    // Within the distance of an end e: |a - e + v t|² <= distance², between the roots of a quadratic.
    const double vv = Dot(v, v);
    for (const WKSPoint end : {c, d}) {
        const WKSPoint off = a - end;
        // `half` is half the linear coefficient, which drops the factors 2 and 4 from the root
        // formula. For a = (0, 0), b = (10, 0), end (5, 3) and distance 5, half is -50, rest 9 and
        // the root 40, so the stretch is 0.1 to 0.9.
        const double half = Dot(v, off), rest = Dot(off, off) - distance * distance;
        const double discriminant = half * half - vv * rest;
        if (vv > 0 && discriminant >= 0) {
            const double root = std::sqrt(discriminant);
            take((-half - root) / vv, (-half + root) / vv);
        } else if (vv == 0 && rest <= 0) {
            take(0, 1);
        }
    }
    // Within the distance of the line, with the foot between the ends: two conditions linear in t, each of the
    // form p + q t within [lower, upper].
    const double ww = Dot(w, w);
    // When c and d coincide there is no line to measure from, and the two ends handled above
    // already cover the whole segment.
    if (ww > 0) {
        const double length = std::sqrt(ww);
        double from = -c_infinity, to = c_infinity;
        // Narrows from and to by one condition. With q = 0 the value does not change along the
        // segment, so the condition holds everywhere or nowhere; nowhere is expressed by an
        // infinite start, which the final `take` ignores.
        const auto within = [&](double p, double q, double lower, double upper) {
            if (q == 0) {
                if (p < lower || p > upper)
                    from = c_infinity;
                return;
            }
            const double t0 = (lower - p) / q, t1 = (upper - p) / q;
            from = std::max(from, std::min(t0, t1)), to = std::min(to, std::max(t0, t1));
        };
        // The first condition bounds the signed distance from the line through c and d, the second
        // the share of the foot between c and d.
        within(Cross(a - c, w) / length, Cross(v, w) / length, -distance, distance);
        within(Dot(a - c, w) / ww, Dot(v, w) / ww, 0, 1);
        take(from, to);
    }
    if (low > high)
        return std::nullopt;
    return std::pair{low, high};
}

/// One part of a polygon input: its tag, and the ranges of its rings in the list of outline points.
struct OutlinePart {
    int32_t tag;
    std::vector<std::pair<size_t, size_t>> rings;
};

/// What `SampleNearOutlines` adds to the outline points: which points it added, and for every point within the
/// distance of another part's outline the tags of such parts.
struct SampledOutlines {
    // Runs parallel to the outline points as they stand after sampling: 1 for an added point, 0
    // for an original vertex. The keys of `nearTags` index the same list.
    std::vector<uint8_t> added;
    std::unordered_map<size_t, std::vector<int32_t>> nearTags;
};

/// Adds points to the outlines wherever they come within `distance` of another part's outline, so that the
/// triangulation measures how near the outlines come and not only how near their vertices do: the ends of each
/// stretch of a segment within the distance of another part's segment, the feet there of the other's vertices and of
/// the points added along it, and, where the two touch, points along the stretch at most `c_touchSpacing` of the
/// distance apart. Segments no longer than `c_shortestSampled` of the distance get none. The rings are rewritten in
/// place.
SampledOutlines SampleNearOutlines(std::vector<OutlinePart>& parts, std::vector<WKSPoint>& points,
                                   std::vector<double>& heights, double distance, const Poll& poll) {
    // One outline segment. `from` and `to` index the outline points, and `part` indexes the list
    // of parts; it is not the part's tag.
    struct Piece {
        size_t from, to, part;
    };
    std::vector<Piece> pieces;
    std::vector<WKSEnvelope> envelopes;
    for (size_t part = 0; part < parts.size(); ++part) {
        // A ring is stored as its first index and its size, not as an end index, and is closed by
        // the modulus from its last point back to its first.
        for (const auto& [begin, size] : parts[part].rings) {
            for (size_t i = 0; i < size; ++i) {
                const size_t from = begin + i, to = begin + (i + 1) % size;
                // Repeated points make no piece, since shares along a piece are later divided by
                // its length.
                if (points[from] == points[to])
                    continue;
                pieces.push_back({from, to, part});
                // Grown by the distance, so that a search with the bare envelope of another
                // segment meets the pieces that can lie within the distance of it.
                envelopes.push_back(EnvelopeOf(points[from], points[to]).Expanded(distance));
            }
        }
    }
    SampledOutlines result;
    result.added.assign(points.size(), 0);
    // With nothing to measure, points and rings stay as they are, and `added` still holds a 0 for
    // each point, as the caller expects.
    if (!(distance > 0) || pieces.empty())
        return result;
    const SpatialIndex index(envelopes);
    // The stretches are found a hair within the distance, so that the points at their ends and their feet across
    // are within it, roundings and all.
    const double reach = distance * (1 - 1e-9);
    const auto addTag = [](std::vector<int32_t>& tags, int32_t tag) {
        if (std::ranges::find(tags, tag) == tags.end())
            tags.push_back(tag);
    };
    // The shares to add along each piece, and the pieces of other parts near it, by piece; the tags of the parts near
    // each vertex, by point.
    std::vector<std::vector<double>> shares(pieces.size());
    std::vector<std::vector<uint32_t>> near(pieces.size());
    std::vector<std::vector<int32_t>> vertexTags(points.size());
    std::vector<std::pair<double, double>> stretches;
    // First the pieces of other parts near each piece, the tags of the parts near each vertex, and the pairs of parts
    // that share a border, to within a rounding: those are joined along it, and nothing between them needs measuring.
    // Each pair of pieces is met once, and measured both ways.
    std::set<std::pair<size_t, size_t>> bordering;
    const auto sampled = [&](const Piece& piece) {
        return Distance(points[piece.from], points[piece.to]) > c_shortestSampled * distance;
    };
    // Records what piece `item` means to piece `k`: the other part's tag at each end of `k` that
    // it comes near, and then either a shared border or an entry in the list of near pieces. It is
    // one-sided, so the caller runs it in both directions.
    const auto measure = [&](size_t k, size_t item) {
        const Piece &piece = pieces[k], &other = pieces[item];
        const WKSPoint a = points[piece.from], b = points[piece.to], c = points[other.from], d = points[other.to];
        for (const size_t end : {piece.from, piece.to}) {
            if (DistanceToSegment(c, d, points[end]) <= distance)
                addTag(vertexTags[end], parts[other.part].tag);
        }
        if (DistanceToSegment(a, b, c) <= c_alongShare * distance &&
            DistanceToSegment(a, b, d) <= c_alongShare * distance)
            bordering.emplace(std::min(piece.part, other.part), std::max(piece.part, other.part));
        else
            near[k].push_back(static_cast<uint32_t>(item));
    };
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (k % 4096 == 0)
            poll();
        const Piece& piece = pieces[k];
        const WKSPoint a = points[piece.from], b = points[piece.to];
        index.Search(EnvelopeOf(a, b), [&](uint32_t item) {
            const Piece& other = pieces[item];
            // Skipping items up to k leaves one meeting per pair. The index compares envelopes
            // only, so the true distance is still tested here.
            if (item <= k || other.part == piece.part ||
                SegmentDistance(a, b, points[other.from], points[other.to]) > reach)
                return;
            measure(k, item);
            measure(item, k);
        });
    }
    // The set of bordering parts is complete only after the whole search. Pieces of such parts
    // that were listed as near before their border was found are dropped now; the vertex tags they
    // left are kept.
    if (!bordering.empty()) {
        for (size_t k = 0; k < pieces.size(); ++k) {
            std::erase_if(near[k], [&](uint32_t item) {
                // The smaller part index comes first, as when the pair was stored, or the lookup
                // would miss half the pairs.
                const size_t p = pieces[k].part, q = pieces[item].part;
                return bordering.contains({std::min(p, q), std::max(p, q)});
            });
        }
    }
    for (size_t k = 0; k < pieces.size(); ++k) {
        const std::vector<uint32_t>& others = near[k];
        if (others.empty())
            continue;
        const WKSPoint a = points[pieces[k].from], b = points[pieces[k].to];
        const double length = Distance(a, b);
        // An end within the distance of another part whose outline comes nearest to it at a vertex gets a point close
        // beside it, also on a segment too short to sample, so that the triangles along its segments reach the
        // nearest stretch of the other outline and not its far vertices: two tips that point at each other are joined
        // by triangles with an edge on each outline.
        const auto facesTip = [&](size_t end) {
            // Starts at the largest value, so that an outline on which no foot falls loses to a
            // vertex within the distance in the comparison below.
            double vertex = c_largest, foot = c_largest;
            for (const uint32_t item : others) {
                const WKSPoint c = points[pieces[item].from], d = points[pieces[item].to];
                vertex = std::min({vertex, Distance(points[end], c), Distance(points[end], d)});
                if (FootWithin(c, d, points[end], distance))
                    foot = std::min(foot, DistanceToSegment(c, d, points[end]));
            }
            return vertex <= distance && vertex <= foot;
        };
        // The tip distance as a share of this piece: with a distance of 10 and a piece 2 long it
        // is 0.005 * 10 / 2 = 0.025. From 0.5 on, the points from both ends would meet or pass
        // each other, so none is added.
        const double beside = c_tipShare * distance / length;
        std::vector<double> found;
        if (beside < 0.5) {
            if (facesTip(pieces[k].from))
                found.push_back(beside);
            if (facesTip(pieces[k].to))
                found.push_back(1 - beside);
        }
        if (!sampled(pieces[k])) {
            shares[k] = std::move(found);
            continue;
        }
        stretches.clear();
        bool touching = false;
        for (const uint32_t item : others) {
            const WKSPoint c = points[pieces[item].from], d = points[pieces[item].to];
            // One contact anywhere along the piece makes the merged stretches of the whole piece
            // be sampled closely, not just the one with the contact.
            touching = touching || SegmentDistance(a, b, c, d) == 0;
            if (const auto stretch = StretchWithin(a, b, c, d, reach))
                stretches.push_back(*stretch);
            for (const WKSPoint vertex : {c, d}) {
                if (const auto t = FootWithin(a, b, vertex, reach))
                    found.push_back(*t);
            }
        }
        if (stretches.empty())
            continue;
        // Sorted by their start, overlapping stretches follow one another and merge in a single
        // pass. The first one is met again in the loop and merges into itself.
        std::ranges::sort(stretches);
        std::vector<std::pair<double, double>> merged{stretches.front()};
        for (const auto& stretch : stretches) {
            if (stretch.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, stretch.second);
            else
                merged.push_back(stretch);
        }
        // Where two outlines touch or cross, the corners between them are filled as far as they are narrower than the
        // distance, which points along the stretch mark.
        for (const auto& [low, high] : merged) {
            // Without a contact one step adds just the two ends of the stretch. With one, a
            // stretch from 0.25 to 0.75 of a piece 100 long and a distance of 10 gives 50 / 5 = 10
            // steps, so 11 points 5 apart.
            const int steps =
                touching ? static_cast<int>(std::ceil((high - low) * length / (c_touchSpacing * distance))) : 1;
            for (int i = 0; i <= steps; ++i)
                found.push_back(low + (high - low) * i / steps);
        }
        shares[k] = std::move(found);
    }
    // Sorts the shares and drops those too near an end or the last one kept. Shares 0 and 1 go as
    // well, since the vertices are already there. The order matters later, when the points are
    // written out from one end to the other. With a distance of 10 and a piece 100 long the gap is
    // 1e-7.
    const auto thin = [&](size_t k, std::vector<double>& found) {
        const double gap = c_closestSamples * distance / Distance(points[pieces[k].from], points[pieces[k].to]);
        std::ranges::sort(found);
        std::vector<double> kept;
        for (const double t : found) {
            if (t > gap && t < 1 - gap && (kept.empty() || t - kept.back() > gap))
                kept.push_back(t);
        }
        found = std::move(kept);
    };
    // Thinned before the feet are taken, as every share left on one piece may put a further point
    // on the pieces across.
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (!shares[k].empty())
            thin(k, shares[k]);
    }
    // Each point added along one outline gets its foot on the other across, so that the two are joined straight.
    std::vector<std::vector<double>> feet(pieces.size());
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (!sampled(pieces[k]))
            continue;
        const WKSPoint a = points[pieces[k].from], b = points[pieces[k].to];
        // Feet go to a list of their own, so that they are taken from the first round of shares
        // only. Adding them to `shares` at once would make the feet of later pieces depend on the
        // order of the pieces.
        for (const uint32_t item : near[k]) {
            const WKSPoint c = points[pieces[item].from], d = points[pieces[item].to];
            for (const double u : shares[item]) {
                if (const auto t = FootWithin(a, b, c + (d - c) * u, reach))
                    feet[k].push_back(*t);
            }
        }
    }
    // Finds a piece by the index of its first point; the number of pieces stands for none. A point
    // with no shares to add keeps that value and is copied alone.
    std::vector<size_t> pieceAt(points.size(), pieces.size());
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (!feet[k].empty()) {
            std::vector<double>& all = shares[k];
            all.insert(all.end(), feet[k].begin(), feet[k].end());
            thin(k, all);
        }
        if (!shares[k].empty())
            pieceAt[pieces[k].from] = k;
    }

    // Written to new lists, because `pieces`, `near` and the ring ranges still refer to the old
    // indexes until the loops end.
    std::vector<WKSPoint> newPoints;
    std::vector<double> newHeights;
    result.added.clear();
    for (OutlinePart& part : parts) {
        for (auto& [begin, size] : part.rings) {
            const size_t start = newPoints.size();
            for (size_t i = 0; i < size; ++i) {
                const size_t from = begin + i, to = begin + (i + 1) % size;
                // The size of the new list is the index the next point will get, so the tags must
                // be stored before the point is pushed. The same holds for the added points below.
                if (!vertexTags[from].empty())
                    result.nearTags[newPoints.size()] = vertexTags[from];
                newPoints.push_back(points[from]);
                newHeights.push_back(heights[from]);
                result.added.push_back(0);
                const size_t k = pieceAt[from];
                if (k == pieces.size())
                    continue;
                for (const double t : shares[k]) {
                    const WKSPoint point = points[from] + (points[to] - points[from]) * t;
                    std::vector<int32_t> tags;
                    for (const uint32_t item : near[k]) {
                        if (DistanceToSegment(points[pieces[item].from], points[pieces[item].to], point) <= distance)
                            addTag(tags, parts[pieces[item].part].tag);
                    }
                    if (!tags.empty())
                        result.nearTags[newPoints.size()] = std::move(tags);
                    newPoints.push_back(point);
                    newHeights.push_back(heights[from] + (heights[to] - heights[from]) * t);
                    result.added.push_back(1);
                }
            }
            // Replaced only after the ring has been walked, since the loop above reads the old
            // range.
            begin = start;
            size = newPoints.size() - start;
        }
    }
    points = std::move(newPoints);
    heights = std::move(newHeights);
    return result;
}

}  // namespace

// Places a point relative to a line: `t` is the share along it and `offset` the signed distance.
// Neither `t` nor `foot` is held to the ends, so callers must check `t`. For a = (0, 0), b = (10,
// 0) and point (4, 3), t is 0.4, the foot (4, 0) and the offset -3, negative to the left.
SegmentPointRelation::SegmentPointRelation(WKSPoint a, WKSPoint b, WKSPoint point) {
    const WKSPoint d = b - a, p = point - a;
    const double squared = Dot(d, d), length = std::sqrt(squared);
    // Without a direction there is no line to measure from: the offset becomes the plain distance
    // to the single point, and `t` is not assigned.
    if (length == 0) {
        offset = Distance(a, point);
        foot = a;
        return;
    }
    t = Dot(p, d) / squared;
    const double along = Dot(p, d) / length;
    offset = Cross(p, d) / length;
    foot = a + d * (along / length);
}

// Beyond an end, that end is the nearest point of the segment; between the ends it is the foot,
// and the sign of the offset is dropped.
double PointSegmentDistance(WKSPoint a, WKSPoint b, WKSPoint point) {
    const SegmentPointRelation relation(a, b, point);
    return relation.t < 0 ? Distance(point, a) : relation.t > 1 ? Distance(point, b) : std::abs(relation.offset);
}

// Compares the outlines, not the areas: a shape deep inside another, farther than the distance
// from its outline, does not count as within.
bool OutlinesWithin(const Geometry& first, const Geometry& second, double distance) {
    // The segments of each that come within the distance of the other's envelope.
    const auto segmentsNear = [&](const Geometry& shape, const WKSEnvelope& around) {
        std::vector<std::pair<WKSPoint, WKSPoint>> segments;
        for (size_t path = 0; path < shape.PathCount(); ++path) {
            const std::span<const WKSPoint> points = shape.PathXY(path);
            for (size_t i = 0; i < points.size(); ++i) {
                // The modulus closes the path, so its last point is joined to its first.
                const WKSPoint a = points[i], b = points[(i + 1) % points.size()];
                if (EnvelopeOf(a, b).Intersects(around))
                    segments.emplace_back(a, b);
            }
        }
        return segments;
    };
    const auto near = segmentsNear(first, second.Envelope().Expanded(distance));
    // Saves walking the second shape. What is left after both filters is compared pair by pair, so
    // the filters carry the speed of this test.
    if (near.empty())
        return false;
    const auto other = segmentsNear(second, first.Envelope().Expanded(distance));
    for (const auto& [a, b] : near) {
        for (const auto& [c, d] : other) {
            if (SegmentDistance(a, b, c, d) <= distance)
                return true;
        }
    }
    return false;
}

// Triangulation of the input.

void ClusterTin::BuildTriangulation(std::span<const ClusterInput> inputs, GeometryType shapeType,
                                    double aggregationDistance, bool zAware, double minimumHoleSize, const Poll& poll,
                                    bool sampleOutlines) {
    m_aggregationDistance = aggregationDistance;
    m_zAware = zAware;
    int64_t largestId = 0;
    WKSEnvelope envelope;
    for (const ClusterInput& input : inputs) {
        largestId = std::max(largestId, input.oid);
        envelope.Include(input.shape.Envelope());
    }
    // Tags of further polygon parts and the cluster tag come above the ids, so these must leave room for them.
    if (largestId >= std::numeric_limits<int32_t>::max() / 4)
        throw Error(Format("The object id {} is too large to be aggregated.", largestId));
    m_zeroIdTag = static_cast<int32_t>(largestId + 1);
    int64_t runningTag = m_zeroIdTag;
    // Made only now, as the envelope of all inputs has to be known first.
    m_tin.emplace(envelope);
    const auto tagOf = [&](int64_t oid) { return oid == 0 ? m_zeroIdTag : static_cast<int32_t>(oid); };
    // A missing or non-finite height becomes 0, as does every height when heights are not asked
    // for, so that no NaN enters the triangulation.
    const auto zOf = [&](const Geometry& shape, size_t vertex) {
        return m_zAware && shape.HasZ() && std::isfinite(shape.Z()[vertex]) ? shape.Z()[vertex] : 0.0;
    };

    if (Dimension(shapeType) == 0) {
        std::vector<WKSPoint> points;
        std::vector<double> heights;
        std::vector<int64_t> owners;
        for (const ClusterInput& input : inputs) {
            for (size_t i = 0; i < input.shape.VertexCount(); ++i) {
                points.push_back(input.shape.XY()[i]);
                heights.push_back(zOf(input.shape, i));
                owners.push_back(input.oid);
            }
        }
        poll();
        // One node comes back per point, in the same order, and points at one place share a node.
        // That is why `owners` can be read by the same index below.
        const std::vector<TinIndex> nodes = T().AddPoints(points, heights, 0);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const TinIndex node = nodes[i];
            if (T().NodeAt(node).tag == 0) {
                T().SetNodeTag(node, tagOf(owners[i]));
                continue;
            }
            // A node has room for one tag, that of its first owner, so further owners go into a
            // list that starts with the first. Owners 4, 0 and 4 at one place give tag 4 and the
            // list 4, 0.
            std::vector<int64_t>& ids = m_pointIds[node];
            const int32_t first = T().NodeAt(node).tag;
            if (ids.empty())
                ids.push_back(first == m_zeroIdTag ? 0 : first);
            if (std::ranges::find(ids, owners[i]) == ids.end())
                ids.push_back(owners[i]);
        }
    } else {
        std::vector<WKSPoint> points;
        std::vector<double> heights;
        std::vector<OutlinePart> parts;
        for (const ClusterInput& input : inputs) {
            // An input without area, or with a NaN area, is left out. It gets no entry in
            // `m_polygonAreas`, which the search for covered polygons below relies on to pass over
            // it.
            const double area = input.shape.Area();
            if (!(area > 0))
                continue;
            const int32_t tag = tagOf(input.oid);
            m_polygonAreas[tag] = area;
            int partNumber = 0;
            for (const Geometry& part : input.shape.Parts()) {
                OutlinePart& added = parts.emplace_back();
                // The first part takes the tag of the input, the others the next running numbers.
                // The parts of one input are numbered without a break, which `PartTag` needs to
                // work out a tag from that of the second part.
                added.tag = ++partNumber == 1 ? tag : static_cast<int32_t>(++runningTag);
                if (partNumber > 1)
                    m_partTagOwners[added.tag] = tag;
                if (partNumber == 2)
                    m_secondPartTags[tag] = added.tag;
                for (size_t ring = 0; ring < part.PathCount(); ++ring) {
                    const double ringArea = part.RingArea(ring);
                    // Drops small holes: a later ring with area -50 goes when the minimum is 100.
                    // The first ring stays whatever its area, and a minimum of 0 turns this off.
                    if (ring > 0 && minimumHoleSize != 0 && ringArea <= 0 && -ringArea <= minimumHoleSize)
                        continue;
                    // Stored before the points are pushed, so that the current size is the index
                    // of the ring's first point.
                    added.rings.emplace_back(points.size(), part.Path(ring).Size());
                    for (size_t i = part.Path(ring).begin; i < part.Path(ring).end; ++i) {
                        points.push_back(part.XY()[i]);
                        heights.push_back(zOf(part, i));
                    }
                }
            }
        }
        if (runningTag >= std::numeric_limits<int32_t>::max() / 2)
            throw Error("The polygons have too many parts to be aggregated.");
        poll();
        SampledOutlines sampled;
        if (sampleOutlines)
            sampled = SampleNearOutlines(parts, points, heights, aggregationDistance, poll);
        else
            sampled.added.assign(points.size(), 0);
        // Sampling has already rewritten the points and the ring ranges together, so both the
        // ranges and `sampled.added` fit the nodes returned here.
        const std::vector<TinIndex> nodes = T().AddPoints(points, heights, 0);
        // A point added where a vertex lies is the vertex.
        m_sampledNodes.assign(T().NodeCount() + 1, 0);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (sampled.added[i])
                m_sampledNodes[nodes[i]] = 1;
        }
        // Has to run after the loop that sets the marks. The other way round, an added point on
        // top of a vertex would mark the vertex as sampled.
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!sampled.added[i])
                m_sampledNodes[nodes[i]] = 0;
        }
        // The tags near each node, node by node: those of node n from m_nearTagStart[n] to m_nearTagStart[n + 1].
        std::vector<std::pair<TinIndex, int32_t>> near;
        for (const auto& [point, tags] : sampled.nearTags) {
            for (const int32_t tag : tags)
                near.emplace_back(nodes[point], tag);
        }
        // Sorting brings the tags of one node together, without which a start and an end could not
        // describe them. A tag may occur twice when two points share a node, which a search for it
        // does not mind.
        std::ranges::sort(near);
        m_nearTagStart.assign(T().NodeCount() + 2, 0);
        m_nearTags.clear();
        // Counts go one slot up, and the running sum turns them into starts. Two tags at node 1
        // and one at node 3 give the starts 0, 2, 2, 3 for nodes 1 to 4, so node 3 owns the range
        // from 2 to 3 and node 2 an empty one.
        for (const auto& [node, tag] : near) {
            ++m_nearTagStart[node + 1];
            m_nearTags.push_back(tag);
        }
        for (size_t n = 1; n < m_nearTagStart.size(); ++n)
            m_nearTagStart[n] += m_nearTagStart[n - 1];
        std::vector<std::vector<TinIndex>> rings;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i % 256 == 0)
                poll();
            rings.clear();
            for (const auto& [begin, size] : parts[i].rings)
                rings.emplace_back(nodes.begin() + begin, nodes.begin() + begin + size);
            T().AddPolygonPart(rings, parts[i].tag);
        }
        // A polygon that another covers exactly keeps neither a triangle nor an edge of its own: it is listed with
        // the tag found inside it.
        std::vector<uint8_t> kept(static_cast<size_t>(runningTag) + 1, 0);
        // Triangles may carry tags that belong to no part, so the range is checked before the tag
        // is used as an index.
        const auto keep = [&](int32_t tag) {
            if (tag >= 0 && tag <= runningTag)
                kept[tag] = 1;
        };
        for (TinIndex triangle = 1; triangle <= T().TriangleCount(); ++triangle) {
            keep(Tag(triangle));
            for (int k = 0; k < 3; ++k) {
                if (const TinIndex edge = Tin::EdgeOf(triangle, k); T().IsConstrained(edge))
                    keep(T().EdgeTag(edge));
            }
        }
        for (const ClusterInput& input : inputs) {
            const int32_t tag = tagOf(input.oid);
            if (!m_polygonAreas.contains(tag) || kept[tag] != 0)
                continue;
            // Filed under the tag exactly as found, which may be that of a further part.
            // `CollectPolygonInputIds` therefore looks here before it turns part tags into owners.
            const TinIndex inside = T().TriangleAt(LabelPoint(input.shape));
            if (inside != 0 && Tag(inside) > 0 && Tag(inside) != tag)
                m_coveredIds[Tag(inside)].push_back(input.oid);
        }
    }
    // The next multiple of 100 strictly above the last tag given out: 250 gives 300, and 300 gives
    // 400. This number is the cluster tag, so it must not equal the tag of an input or part.
    m_tagCapacity = static_cast<int32_t>(100 * ((runningTag + 100) / 100));
}

// Shuts the open triangles that a barrier line touches, by tag -1, so that the cluster cannot grow
// through them. It needs the triangulation and has to run before the sweep, because triangles that
// have already joined are passed over.
void ClusterTin::AddBarriers(std::span<const Geometry> barriers, const Poll& poll) {
    m_barrierTriangles.resize(T().TriangleCount() + 1, 0);
    for (const Geometry& barrier : barriers) {
        poll();
        for (size_t path = 0; path < barrier.PathCount(); ++path) {
            const std::span<const WKSPoint> points = barrier.PathXY(path);
            // Starts at the second point and does not return to the first, so a barrier is taken
            // as an open line.
            for (size_t i = 1; i < points.size(); ++i) {
                const WKSPoint a = points[i - 1], b = points[i];
                for (TinIndex triangle : T().TrianglesIn(EnvelopeOf(a, b))) {
                    if (Tag(triangle) != 0)
                        continue;
                    // A segment that crosses an edge of the triangle, or that begins inside it, touches it.
                    bool touches = true;
                    // Being strictly left of the three edges means lying inside. Testing `a` alone
                    // is enough, as a segment that comes in from outside has to cross an edge,
                    // which the second loop finds.
                    for (int k = 0; k < 3 && touches; ++k) {
                        const TinIndex edge = Tin::EdgeOf(triangle, k);
                        touches = Orientation(T().PointOf(T().From(edge)), T().PointOf(T().To(edge)), a) > 0;
                    }
                    for (int k = 0; k < 3 && !touches; ++k) {
                        const TinIndex edge = Tin::EdgeOf(triangle, k);
                        touches = SegmentsIntersect(a, b, T().PointOf(T().From(edge)), T().PointOf(T().To(edge)));
                    }
                    if (touches) {
                        SetTag(triangle, -1);
                        m_barrierTriangles[triangle] = 1;
                    }
                }
            }
        }
    }
}

// Sweeps.

/// A triangle along one input's outline is decided the second time the sweep comes to it, when the cluster may have
/// reached one of its neighbours.
bool ClusterTin::PutOffOnce(TinIndex triangle, std::vector<uint8_t>& visited) {
    if (visited[triangle] != 0)
        return false;
    visited[triangle] = 1;
    return true;
}

bool ClusterTin::IsCandidate(TinIndex triangle) const {
    return m_tin->IsInsideDataArea(triangle) && Tag(triangle) == 0;
}

/// Offers every untagged triangle of the data area as a seed and grows from it depth-first: a triangle taken from the
/// stack joins when `joinsWhenTaken` says so, and each untagged neighbour that `neighbourTag` gives a tag is tagged
/// and taken later. Returns how many joined when taken.
template <class JoinsWhenTaken, class NeighbourTag>
int ClusterTin::Sweep(const Poll& poll, JoinsWhenTaken&& joinsWhenTaken, NeighbourTag&& neighbourTag) {
    // Counts the seeds that joined, not the triangles they brought in, as neighbours are tagged
    // further down without being counted.
    int accepted = 0;
    std::vector<TinIndex> stack;
    for (TinIndex seed = 1; seed <= T().TriangleCount(); ++seed) {
        if (seed % 4096 == 0)
            poll();
        if (!IsCandidate(seed))
            continue;
        stack.push_back(seed);
        while (!stack.empty()) {
            const TinIndex triangle = stack.back();
            stack.pop_back();
            // Neighbours are tagged before they are pushed, so only a seed can arrive here with
            // tag 0.
            if (Tag(triangle) == 0 && joinsWhenTaken(triangle)) {
                SetTag(triangle, m_tagCapacity);
                ++accepted;
            }
            // The neighbours of a refused seed are offered too. Tagging them before the push keeps
            // a triangle from being on the stack twice, but a refused one may be offered again
            // from another side.
            for (int k = 0; k < 3; ++k) {
                const TinIndex neighbour = T().TriangleAcross(Tin::EdgeOf(triangle, k));
                if (neighbour == 0 || !IsCandidate(neighbour))
                    continue;
                if (const int32_t tag = neighbourTag(neighbour)) {
                    SetTag(neighbour, tag);
                    stack.push_back(neighbour);
                }
            }
        }
    }
    return accepted;
}

// A seed must have no long edge, while a neighbour may have one if the triangle beyond it has
// exactly one as well.
int ClusterTin::BuildPointClusters(const Poll& poll) {
    return Sweep(
        poll, [&](TinIndex triangle) { return LongEdgeCount(triangle) == 0; },
        [&](TinIndex neighbour) {
            int longEdges = LongEdgeCount(neighbour);
            // Two triangles that share their only long edge fill the quadrilateral between them.
            if (longEdges == 1) {
                // With a distance of 10, two triangles with sides 8, 8 and 11 that share the side
                // of 11 join, since their outer sides are all short. Without a triangle across,
                // the long edge stays a reason to refuse.
                const TinIndex across = T().TriangleAcross(LongestEdge(neighbour));
                if (across != 0 && LongEdgeCount(across) == 1)
                    longEdges = 0;
            }
            return longEdges == 0 ? m_tagCapacity : 0;
        });
}

// Uses one decision for seeds and neighbours, and keeps the lists and the visits across the whole
// sweep. The count it returns is that of the sweep, before the later passes add or withdraw tags.
int ClusterTin::BuildClusters(const Poll& poll) {
    std::vector<TinIndex> singleMarked, longEdged;
    std::vector<uint8_t> visited(T().TriangleCount() + 1, 0);
    const auto decide = [&](TinIndex triangle) { return DecideTriangle(triangle, singleMarked, longEdged, visited); };
    const int accepted = Sweep(
        poll, [&](TinIndex triangle) { return decide(triangle) == m_tagCapacity; }, decide);
    // The order of these passes matters, as each judges a triangle by the tags that the one before
    // has left: open triangles are filled first, and then the joined ones are asked whether their
    // neighbours still support them.
    ReviewUntaggedTriangles(poll);
    RecheckSingleMarkedEdgeList(singleMarked, poll);
    ReviewLongEdgeList(longEdged, poll);
    return accepted;
}

// Judges a triangle by how many of its edges lie on outlines and how many different outlines it
// touches, and returns the cluster tag or 0. It sets no tag itself; that is left to the sweep.
// Doubtful triangles are put on one of the two lists, so that the later passes can look at them
// again once their surroundings are known.
int32_t ClusterTin::DecideTriangle(TinIndex triangle, std::vector<TinIndex>& singleMarked,
                                   std::vector<TinIndex>& longEdged, std::vector<uint8_t>& visited) {
    const int32_t clusterTag = m_tagCapacity;
    const double d = m_aggregationDistance;
    const int features = FeatureCount(triangle), marked = T().ConstrainedEdgeCount(triangle);
    // Closed on three sides, it has no open edge through which a cluster could come in.
    if (marked == 3)
        return 0;
    if (marked == 2) {
        // A corner between two outlines joins when its open side is short enough. Within a single
        // outline it is a notch and stays out.
        const TinIndex open = EdgeOfType(triangle, 0);
        return features != 1 && (open == 0 ? 0.0 : T().EdgeLength(open)) <= d ? clusterTag : 0;
    }
    if (marked == 1) {
        const TinIndex edge = EdgeOfType(triangle, 1);
        if (features == 1) {
            if (PutOffOnce(triangle, visited))
                return 0;
            // These are the triangles across the two sides that are not on the outline. A triangle
            // within one input joins only as a continuation of the cluster, never as a bridge of
            // its own.
            const auto beside = TrianglesBesideEdge(edge);
            return beside && (Tag(beside->first) == clusterTag || Tag(beside->second) == clusterTag) ? clusterTag : 0;
        }
        // The second test accepts triangles whose sides are too long but whose corners were found
        // near the opposite outline. What joins here is still provisional and is checked again
        // after the sweep.
        if (!CheckSingleMarkedEdge(edge) && !SpansNearOutlines(edge))
            return 0;
        singleMarked.push_back(triangle);
        return clusterTag;
    }
    // With its three corners on one outline the triangle connects nothing.
    if (features == 1)
        return 0;
    // Listed before the outcome is known, so that a triangle refused here can still be filled in
    // once its neighbours have joined.
    longEdged.push_back(triangle);
    const int longEdges = LongEdgeCount(triangle);
    if (longEdges == 0)
        return clusterTag;
    if (longEdges == 1) {
        const TinIndex longest = LongestEdge(triangle);
        const TinIndex across = longest == 0 ? 0 : T().TriangleAcross(longest);
        if (across == 0)
            return 0;
        // One long side is accepted when the cluster already lies beyond it, when that side runs
        // along an outline near the third corner, or when the triangle beyond has just this one
        // long side too, so that both fill a quadrilateral.
        if (Tag(across) == clusterTag || FansFromNearOutline(triangle))
            return clusterTag;
        return T().ConstrainedEdgeCount(across) == 0 && LongEdgeCount(across) == 1 ? clusterTag : 0;
    }
    if (longEdges == 3)
        return 0;

    // Two long sides leave a thin triangle that rests on its short edge. If both ends of that edge
    // belong to the same outline, it does not bridge a gap.
    const TinIndex shortest = ShortestEdge(triangle);
    if (CommonFeatureTag(shortest) != 0)
        return 0;
    const auto beside = TrianglesBesideEdge(shortest);
    if (!beside)
        return 0;
    const auto [a, b] = *beside;
    // Looks one triangle ahead across both long sides. This judges the neighbours without tagging
    // them and does not go further, so it cannot run away through the triangulation.
    const int32_t fromA = DecideNeighbour(triangle, a, singleMarked, longEdged);
    const int32_t fromB = DecideNeighbour(triangle, b, singleMarked, longEdged);
    if (fromA == clusterTag && fromB == clusterTag)
        return clusterTag;
    const int markedA = T().ConstrainedEdgeCount(a), markedB = T().ConstrainedEdgeCount(b);
    if (markedA == 1 && markedB == 1)
        return MarkedNeighboursMeet(shortest, a, b) ? clusterTag : 0;
    // A refused neighbour that is a corner of one single outline counts as a closed end, so the
    // side on which the cluster goes on is enough.
    if (markedA == 2 && fromA == 0 && fromB > 0)
        return FeatureCount(a) == 1 ? clusterTag : 0;
    if (markedB == 2) {
        if (fromB == 0 && fromA > 0)
            return FeatureCount(b) == 1 ? clusterTag : 0;
        if (FeatureCount(b) != 1)
            return 0;
        const TinIndex node = T().To(shortest);
        for (int k = 0; k < 3; ++k) {
            const TinIndex edge = Tin::EdgeOf(b, k);
            if (!T().IsConstrained(edge))
                continue;
            // The foot must fall between the ends of the edge: the projection itself is onto the
            // endless line, and a foot beyond an end would report a distance that the outline does
            // not have.
            const auto [foot, share] = ProjectNodeOnEdge(node, edge);
            if (Within(share, 0, 1) && Distance(T().PointOf(node), foot) <= d)
                return clusterTag;
        }
    }
    return 0;
}

// Foretells how a neighbour of `caller` would be decided if `caller` joined: where the rules ask
// for a tagged triangle beyond a side, the caller is accepted as one.
int32_t ClusterTin::DecideNeighbour(TinIndex caller, TinIndex neighbour, std::vector<TinIndex>& singleMarked,
                                    std::vector<TinIndex>& longEdged) {
    const int32_t clusterTag = m_tagCapacity;
    const double d = m_aggregationDistance;
    // This may be the tag of an input or -1 as well as the cluster tag, so a caller has to compare
    // it and not merely test it for non-zero.
    if (Tag(neighbour) != 0)
        return Tag(neighbour);
    if (FeatureCount(neighbour) == 1)
        return 0;
    const int marked = T().ConstrainedEdgeCount(neighbour);
    if (marked == 3)
        return 0;
    if (marked == 2) {
        // Two sides on outlines leave one way in, so this neighbour can join only from the caller.
        const TinIndex across = T().TriangleAcross(EdgeOfType(neighbour, 0));
        return across != 0 && across == caller ? clusterTag : 0;
    }
    if (marked == 1) {
        const TinIndex edge = EdgeOfType(neighbour, 1);
        const double next = T().EdgeLength(Tin::NextInTriangle(edge)),
                     previous = T().EdgeLength(Tin::PreviousInTriangle(edge));
        // Puts the neighbour on the list although it is not tagged here. The later check does
        // nothing but set tags to 0, so an entry that stayed open is unaffected.
        const auto joins = [&] {
            singleMarked.push_back(neighbour);
            return clusterTag;
        };
        if ((next <= d && previous <= d) || SpansNearOutlines(edge))
            return joins();
        if (next > d && previous > d)
            return 0;
        const WKSPoint a = T().PointOf(T().From(edge)), b = T().PointOf(T().To(edge)), r = T().PointOf(ThirdNode(edge));
        const SegmentPointRelation relation(a, b, r);
        // The third corner lies left of the edge, where offsets are negative, so the minus sign
        // gives its distance.
        if (-relation.offset < d && Within(relation.t, 0, 1)) {
            const auto beside = TrianglesBesideEdge(edge);
            const int32_t tagA = beside ? Tag(beside->first) : 0, tagB = beside ? Tag(beside->second) : 0;
            // One open side leads to something tagged while the other is short, so the long side
            // does not stand in the way.
            if ((tagA > 0 && Distance(r, a) < d) || (tagB > 0 && Distance(r, b) < d))
                return joins();
        } else if (-relation.offset > d) {
            return 0;
        }
        // Picks the end opposite the longer open side, so that the triangle looked up is the one
        // beyond that side. With next 12 and previous 6 it is the start of the edge, which faces
        // the side of 12.
        const TinIndex node = next > previous ? T().From(edge) : T().To(edge);
        const TinIndex far = OppositeTriangleAndNode(node, neighbour).second;
        if (far == 0 || !T().IsInsideDataArea(far))
            return 0;
        return Tag(far) > 0 || far == caller ? joins() : 0;
    }
    longEdged.push_back(neighbour);
    const int longEdges = LongEdgeCount(neighbour);
    if (longEdges == 0)
        return clusterTag;
    if (longEdges >= 2)
        return 0;
    const TinIndex longest = LongestEdge(neighbour);
    const TinIndex across = longest == 0 ? 0 : T().TriangleAcross(longest);
    if (across == 0)
        return 0;
    if (across == caller || Tag(across) == clusterTag)
        return clusterTag;
    return T().ConstrainedEdgeCount(across) == 0 && LongEdgeCount(across) == 1 ? clusterTag : 0;
}

/// Whether the constrained edges of the two triangles beside a short edge run nearly parallel from its ends, within
/// the aggregation distance of each other.
bool ClusterTin::MarkedNeighboursMeet(TinIndex shortest, TinIndex a, TinIndex b) const {
    const TinIndex edgeA = EdgeOfType(a, 1), edgeB = EdgeOfType(b, 1);
    // Both triangles run in the same sense, so outlines that face each other run in opposite
    // directions, and their turn is near 0. Directions of 10 and 185 degrees give 180 + 10 - 185 =
    // 5.
    double turn = EdgeTurnAngle(edgeB, edgeA);
    if (turn > 180)
        turn = 360 - turn;
    if (!(turn < 30) || !EdgesShareEndNode(shortest, edgeA) || !EdgesShareEndNode(shortest, edgeB))
        return false;
    const TinIndex node = m_tin->To(edgeA);
    // Measured to the line through the edge, as the foot is not held to its ends.
    return Distance(m_tin->PointOf(node), ProjectNodeOnEdge(node, edgeB).first) <= m_aggregationDistance;
}

// Decides whether a triangle with one edge on an outline bridges to its third corner. Two short
// sides say yes and two long ones no; with one of each, the surroundings decide, from the
// neighbours beside the edge to the triangle beyond the longer side. The answer therefore depends
// on the tags set so far and can differ later in the sweep.
bool ClusterTin::CheckSingleMarkedEdge(TinIndex edge) const {
    const double d = m_aggregationDistance;
    const double next = m_tin->EdgeLength(Tin::NextInTriangle(edge)),
                 previous = m_tin->EdgeLength(Tin::PreviousInTriangle(edge));
    if (next <= d && previous <= d)
        return true;
    if (next > d && previous > d)
        return false;
    const WKSPoint a = m_tin->PointOf(m_tin->From(edge)), b = m_tin->PointOf(m_tin->To(edge));
    const WKSPoint r = m_tin->PointOf(ThirdNode(edge));
    const SegmentPointRelation relation(a, b, r);
    const double reach = -relation.offset;
    if (reach < d && Within(relation.t, 0, 1)) {
        const auto beside = TrianglesBesideEdge(edge);
        // `first` lies across the side from b to the third corner and `second` across the side
        // back to a. Each test thus pairs a tagged triangle beyond one side with the length of the
        // other.
        const int32_t tagA = beside ? Tag(beside->first) : 0, tagB = beside ? Tag(beside->second) : 0;
        if ((tagA > 0 && Distance(r, a) < d) || (tagB > 0 && Distance(r, b) < d))
            return true;
    } else if (reach > d) {
        return false;
    }
    // The far side: the triangle across the edge opposite the end of the marked edge with the longer side.
    const bool fromEnd = next > previous;
    // The triangle sought lies beyond the longer side, which is the one opposite this node.
    const TinIndex node = fromEnd ? m_tin->From(edge) : m_tin->To(edge);
    const auto [farNode, far] = OppositeTriangleAndNode(node, Tin::TriangleOf(edge));
    if (far == 0 || !m_tin->IsInsideDataArea(far))
        return false;
    if (Tag(far) > 0)
        return true;
    const auto [before, after] = EdgesAtNode(farNode, far);
    if (before == 0)
        return false;
    // `same` joins the far node to the third corner of this triangle, and `other` joins it to an
    // end of the marked edge. Which of the two edges is which swaps with the side on which the far
    // triangle lies.
    const TinIndex same = fromEnd ? before : after, other = fromEnd ? after : before;
    const TinIndex beyond = m_tin->TriangleAcross(same);
    // The cluster is then two triangles away, and a short `other` lets it come in across the far
    // triangle.
    if (beyond != 0 && Tag(beyond) > 0 && m_tin->EdgeLength(other) <= d)
        return true;
    return reach <= d && m_tin->EdgeLength(same) <= d && CheckEdgeEndsReach(before, edge);
}

// Tells whether sampling found the outline with this tag near the node. Tag 0 stands for no
// outline. Nodes numbered after the table was built have no entry, and without polygon inputs the
// table is empty; both cases answer no.
bool ClusterTin::NodeNear(TinIndex node, int32_t tag) const {
    if (tag == 0 || static_cast<size_t>(node) + 1 >= m_nearTagStart.size())
        return false;
    const auto begin = m_nearTags.begin() + m_nearTagStart[node], end = m_nearTags.begin() + m_nearTagStart[node + 1];
    return std::find(begin, end, tag) != end;
}

// Both ends of the marked edge must have been found near the third corner's outline, and that
// corner near the edge's own. Such a triangle lies in a narrow gap even if its sides are long. The
// last test is still needed, since a node can be near an outline at quite another place.
bool ClusterTin::SpansNearOutlines(TinIndex edge) const {
    const TinIndex third = ThirdNode(edge);
    const int32_t own = m_tin->EdgeTag(edge), other = FeatureTagOfNode(third);
    return own != other && NodeNear(m_tin->From(edge), other) && NodeNear(m_tin->To(edge), other) &&
           NodeNear(third, own) &&
           DistanceToSegment(m_tin->PointOf(m_tin->From(edge)), m_tin->PointOf(m_tin->To(edge)),
                             m_tin->PointOf(third)) <= m_aggregationDistance;
}

// A longest side whose two ends are both near the outline of the opposite corner runs along the
// gap rather than across it, so its length is no reason to refuse the triangle.
bool ClusterTin::FansFromNearOutline(TinIndex triangle) const {
    const TinIndex longest = LongestEdge(triangle);
    if (longest == 0)
        return false;
    const int32_t own = FeatureTagOfNode(ThirdNode(longest));
    return NodeNear(m_tin->From(longest), own) && NodeNear(m_tin->To(longest), own);
}

// The edge before `open` ends where `open` starts, so that node lies on the first outline and must
// be near the second; at the other end it is the reverse. The two edges have to come from
// different outlines.
bool ClusterTin::ClosesNearOutlines(TinIndex open) const {
    const TinIndex before = Tin::PreviousInTriangle(open), after = Tin::NextInTriangle(open);
    if (!m_tin->IsConstrained(before) || !m_tin->IsConstrained(after))
        return false;
    const int32_t first = m_tin->EdgeTag(before), second = m_tin->EdgeTag(after);
    return first != second && m_tin->EdgeLength(open) <= m_aggregationDistance && NodeNear(m_tin->From(open), second) &&
           NodeNear(m_tin->To(open), first);
}

// Walks both ways from a starting edge to the next outline edge and asks whether both of them come
// near the ends of `edge`. Reaching the rim of the triangulation in either direction means no.
bool ClusterTin::CheckEdgeEndsReach(TinIndex walkFrom, TinIndex edge) const {
    const double d = m_aggregationDistance;
    const TinIndex start = walkFrom != 0 ? walkFrom : m_tin->Twin(Tin::NextInTriangle(edge));
    if (start == 0)
        return false;
    const WKSPoint a = m_tin->PointOf(m_tin->From(edge)), b = m_tin->PointOf(m_tin->To(edge));
    const auto from = [&](TinIndex e) { return m_tin->PointOf(m_tin->From(e)); };
    const auto to = [&](TinIndex e) { return m_tin->PointOf(m_tin->To(e)); };

    const TinIndex first = WalkRoundNode(start, false);
    if (first == 0)
        return false;
    const double angleA = AngleBetweenEdges(edge, first);
    // The angle tells which end of the found edge faces a: at 60 degrees its start, at 120 its
    // end. Between 90 and 150 degrees the choice is unsure, so the start is tried too when the end
    // is too far.
    double reachA = Distance(angleA < 90 ? from(first) : to(first), a);
    if (angleA >= 90 && reachA > d && angleA < 150)
        reachA = Distance(from(first), a);

    const TinIndex second = WalkRoundNode(start, true);
    if (second == 0)
        return false;
    const double angleB = AngleBetweenEdges(edge, second);
    // The mirror image for b, with the ends exchanged and the second try between 30 and 90
    // degrees.
    double reachB = Distance(angleB > 90 ? from(second) : to(second), b);
    if (angleB <= 90 && reachB > d && angleB > 30 && angleB < 90)
        reachB = Distance(from(second), b);
    return reachA < d && reachB < d;
}

// Finishing stages.

void ClusterTin::ReviewUntaggedTriangles(const Poll& poll) {
    // A single pass in the order of the numbers. A tag set here is seen by the triangles after it,
    // but the pass does not return to earlier ones.
    for (TinIndex triangle = 1; triangle <= T().TriangleCount(); ++triangle) {
        if (triangle % 4096 == 0)
            poll();
        if (Tag(triangle) != 0)
            continue;
        if (const TinIndex edge = EdgeOfType(triangle, 1)) {
            const auto beside = TrianglesBesideEdge(edge);
            // Tags of inputs count here as well as the cluster tag, so an open triangle between an
            // input and the cluster is filled.
            if (beside && Tag(beside->first) > 0 && Tag(beside->second) > 0)
                SetTag(triangle, m_tagCapacity);
        } else {
            ReviewTriangleNeighbours(triangle);
        }
    }
}

// Withdraws the tag of a bridging triangle that turned out to lead nowhere, that is, with nothing
// tagged beyond either open side. It can judge this only now, as the sweep had not reached those
// neighbours when the triangle joined.
void ClusterTin::RecheckSingleMarkedEdgeList(std::span<const TinIndex> list, const Poll& poll) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (i % 4096 == 0)
            poll();
        const TinIndex triangle = list[i], edge = EdgeOfType(triangle, 1);
        const auto beside = edge != 0 ? TrianglesBesideEdge(edge) : std::nullopt;
        int32_t tagA = beside ? Tag(beside->first) : 0, tagB = beside ? Tag(beside->second) : 0;
        // This also ends the cases without a marked edge or without both neighbours, so `beside`
        // holds a value from here on.
        if (tagA <= 0 && tagB <= 0) {
            SetTag(triangle, 0);
            continue;
        }
        // A neighbour that leads back to this triangle's own opposite node leads nowhere.
        const TinIndex opposite = ThirdNode(edge);
        // Both triangles then belong to a fan round the same corner and would vouch for each
        // other. What counts is the tag one step further round the fan, across the side that leads
        // away from this triangle.
        if (tagA > 0 && T().ConstrainedEdgeCount(beside->first) == 1) {
            const TinIndex marked = EdgeOfType(beside->first, 1);
            if (ThirdNode(marked) == opposite) {
                const TinIndex across = T().TriangleAcross(Tin::NextInTriangle(marked));
                tagA = across != 0 ? Tag(across) : 0;
            }
        }
        if (tagB > 0 && T().ConstrainedEdgeCount(beside->second) == 1) {
            const TinIndex marked = EdgeOfType(beside->second, 1);
            if (ThirdNode(marked) == opposite) {
                const TinIndex across = T().TriangleAcross(Tin::PreviousInTriangle(marked));
                tagB = across != 0 ? Tag(across) : 0;
            }
        }
        if (tagA <= 0 && tagB <= 0)
            SetTag(triangle, 0);
    }
}

void ClusterTin::ReviewLongEdgeList(std::span<const TinIndex> list, const Poll& poll) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (i % 4096 == 0)
            poll();
        // A triangle can be on the list more than once. It is then judged anew by the tags of that
        // moment, and may gain a tag as well as lose it.
        ReviewTriangleNeighbours(list[i]);
    }
}

void ClusterTin::ReviewTriangleNeighbours(TinIndex triangle) {
    int32_t tag = Tag(triangle);
    bool fresh = false;
    // An open triangle first gets its chance at nodes where outlines cross. `fresh` remembers that
    // it had no tag, so that the last branch below does not try to take one away.
    if (tag <= 0) {
        tag = TagAtTypeEightNodes(triangle);
        fresh = true;
        if (tag > 0)
            return;
    }
    int tagged = 0;
    TinIndex twoMarked = 0;
    for (int k = 0; k < 3; ++k) {
        const TinIndex across = T().TriangleAcross(Tin::EdgeOf(triangle, k));
        if (across == 0)
            continue;
        if (Tag(across) > 0)
            ++tagged;
        else if (T().ConstrainedEdgeCount(across) == 2)
            twoMarked = across;
    }
    // Three tagged neighbours leave a hole, which is filled. With two, the triangle is filled only
    // together with a notch of one outline on its third side. With fewer, a tag set earlier is
    // withdrawn, while an open triangle stays open.
    if (tagged == 3) {
        SetTag(triangle, m_tagCapacity);
    } else if (tagged == 2) {
        if (twoMarked != 0 && CommonFeatureTag(EdgeOfType(twoMarked, 0)) != 0) {
            SetTag(triangle, m_tagCapacity);
            SetTag(twoMarked, m_tagCapacity);
        }
    } else if (tag != 0 && !fresh) {
        SetTag(triangle, 0);
    }
}

// Handles triangles with a corner where outlines cross. Such a triangle joins when three
// neighbours are in the cluster, or when two are and the third is a notch of a single outline. The
// return value is the tag the triangle then has, so a tagged one gets its own back.
int32_t ClusterTin::TagAtTypeEightNodes(TinIndex triangle) {
    if (Tag(triangle) != 0)
        return Tag(triangle);
    if (TypeEightNodeCount(triangle) == 0)
        return 0;
    int inCluster = 0;
    TinIndex other = 0;
    for (int k = 0; k < 3; ++k) {
        const TinIndex across = T().TriangleAcross(Tin::EdgeOf(triangle, k));
        // Only the cluster tag counts here; a neighbour inside an input does not, unlike in
        // `ReviewTriangleNeighbours`. When two neighbours are counted, `other` is the one that was
        // not.
        if (across != 0 && Tag(across) == m_tagCapacity)
            ++inCluster;
        else
            other = across;
    }
    if (inCluster == 3 || (inCluster == 2 && other != 0 && T().ConstrainedEdgeCount(other) == 2 &&
                           CommonFeatureTag(EdgeOfType(other, 0)) != 0)) {
        SetTag(triangle, m_tagCapacity);
        return m_tagCapacity;
    }
    return 0;
}

// Clusters.

std::optional<ClusterTin::Cluster> ClusterTin::NextCluster() {
    // The seed moves on past each triangle once, so the search over all clusters is one pass. It
    // yields nothing before the triangulation is built.
    while (m_tin && m_nextSeedTriangle <= m_tin->TriangleCount()) {
        const TinIndex seed = m_nextSeedTriangle++;
        if (!m_tin->IsInsideDataArea(seed) || Tag(seed) <= 0)
            continue;
        // The bounds take in the tags of the inputs and the cluster tag, so a region consists of
        // inputs together with the gaps that join them.
        Tin::Region region = m_tin->RegionAround(seed, 1, m_tagCapacity + 1);
        if (!region.triangles.empty())
            return Cluster{std::move(region.triangles), std::move(region.rings)};
    }
    return std::nullopt;
}

// Tag -1 keeps `NextCluster` from starting at another triangle of the region. For polygons the ids
// must be collected first, as they are read from the tags that are overwritten here.
void ClusterTin::ReleaseCluster(const Cluster& cluster) {
    for (TinIndex triangle : cluster.triangles)
        SetTag(triangle, -1);
}

void ClusterTin::CollectPolygonInputIds(const Cluster& cluster, std::set<int64_t>& ids) const {
    const auto add = [&](int32_t tag) {
        if (tag <= 0 || tag == m_tagCapacity)
            return;
        // Looked up with the part's own tag, before the line below replaces it by that of its
        // owner, since covered inputs are filed by the tag found at their place.
        if (const auto covered = m_coveredIds.find(tag); covered != m_coveredIds.end())
            ids.insert(covered->second.begin(), covered->second.end());
        if (const auto owner = m_partTagOwners.find(tag); owner != m_partTagOwners.end())
            tag = owner->second;
        ids.insert(tag == m_zeroIdTag ? 0 : tag);
    };
    for (TinIndex triangle : cluster.triangles) {
        add(Tag(triangle));
        // An input that another covers whole has no triangle of its own, only its outline.
        for (int k = 0; k < 3; ++k) {
            if (const TinIndex edge = Tin::EdgeOf(triangle, k); m_tin->IsConstrained(edge))
                add(m_tin->EdgeTag(edge));
        }
    }
}

// Runs through the clusters ahead of time without using them up: the tags are copied first and put
// back afterwards, and the seed returns to the start, so `NextCluster` then gives the same
// clusters again.
std::vector<ClusterTin::TakenCluster> ClusterTin::ListClusters() {
    std::vector<TakenCluster> taken;
    if (!m_tin)
        return taken;
    std::vector<int32_t> tags(T().TriangleCount() + 1, 0);
    for (TinIndex triangle = 1; triangle <= T().TriangleCount(); ++triangle)
        tags[triangle] = Tag(triangle);
    m_nextSeedTriangle = 1;
    while (std::optional<Cluster> cluster = NextCluster()) {
        TakenCluster& next = taken.emplace_back();
        // The ids come before the release, which wipes the tags, and the release comes before the
        // move, which empties the cluster.
        CollectPolygonInputIds(*cluster, next.ids);
        ReleaseCluster(*cluster);
        next.cluster = std::move(*cluster);
    }
    for (TinIndex triangle = 1; triangle <= T().TriangleCount(); ++triangle)
        SetTag(triangle, tags[triangle]);
    m_nextSeedTriangle = 1;
    return taken;
}

void ClusterTin::CollectPointInputIds(const Cluster& cluster, std::set<int64_t>& ids) const {
    for (TinIndex triangle : cluster.triangles) {
        for (int k = 0; k < 3; ++k) {
            const TinIndex node = m_tin->NodeOf(triangle, k);
            const int32_t tag = m_tin->NodeAt(node).tag;
            if (tag <= 0 || tag == m_tagCapacity)
                continue;
            // The tag of a node names just its first owner, so the list of a shared node takes
            // precedence.
            if (const auto shared = m_pointIds.find(node); shared != m_pointIds.end())
                ids.insert(shared->second.begin(), shared->second.end());
            else
                ids.insert(tag == m_zeroIdTag ? 0 : tag);
        }
    }
}

// Works out the tag of a part counted from 0. If the second part of id 5 has tag 12, part 1 gives
// 12 and part 2 gives 13. An input known to have no second part gives 0 for further parts;
// otherwise the part number is not checked.
int32_t ClusterTin::PartTag(int64_t oid, size_t part) const {
    const int32_t tag = oid == 0 ? m_zeroIdTag : static_cast<int32_t>(oid);
    if (part == 0)
        return tag;
    const auto second = m_secondPartTags.find(tag);
    return second != m_secondPartTags.end() ? second->second + static_cast<int32_t>(part) - 1 : 0;
}

// The tag of a further part gives the area of its whole polygon, not of the part. An unknown tag
// gives 0.
double ClusterTin::GetPolygonArea(int32_t tag) const {
    if (const auto owner = m_partTagOwners.find(tag); owner != m_partTagOwners.end())
        tag = owner->second;
    const auto area = m_polygonAreas.find(tag);
    return area == m_polygonAreas.end() ? 0 : area->second;
}

// Queries.

int ClusterTin::LongEdgeCount(TinIndex triangle) const {
    int count = 0;
    // An edge exactly as long as the aggregation distance counts as short, in line with the
    // comparisons by <= elsewhere.
    for (int k = 0; k < 3; ++k)
        count += m_tin->EdgeLength(Tin::EdgeOf(triangle, k)) > m_aggregationDistance;
    return count;
}

// Gives the first edge of this type in the order of the triangle, or 0 for none. Edges are
// numbered so that 0 can serve as false in the callers.
TinIndex ClusterTin::EdgeOfType(TinIndex triangle, int type) const {
    for (int k = 0; k < 3; ++k) {
        if (m_tin->EdgeType(Tin::EdgeOf(triangle, k)) == type)
            return Tin::EdgeOf(triangle, k);
    }
    return 0;
}

// Among equal lengths the first edge wins. The result is 0 only when no edge has a length above 0,
// and callers check for it.
TinIndex ClusterTin::LongestEdge(TinIndex triangle) const {
    TinIndex best = 0;
    double longest = 0;
    for (int k = 0; k < 3; ++k) {
        if (const double length = m_tin->EdgeLength(Tin::EdgeOf(triangle, k)); length > longest)
            std::tie(best, longest) = std::pair(Tin::EdgeOf(triangle, k), length);
    }
    return best;
}

TinIndex ClusterTin::ShortestEdge(TinIndex triangle) const {
    TinIndex best = 0;
    double shortest = c_largest;
    for (int k = 0; k < 3; ++k) {
        if (const double length = m_tin->EdgeLength(Tin::EdgeOf(triangle, k)); length < shortest)
            std::tie(best, shortest) = std::pair(Tin::EdgeOf(triangle, k), length);
    }
    return best;
}

// Gives two outline edges at a node where outlines cross, or two zeros. A single one is not
// reported, so testing the first is enough.
std::pair<TinIndex, TinIndex> ClusterTin::MarkedEdgesOfNode(TinIndex node) const {
    if (m_tin->NodeAt(node).kind != Tin::c_crossingKind)
        return {0, 0};
    TinIndex first = 0, second = 0;
    for (TinIndex edge : m_tin->EdgesAround(node)) {
        if (!m_tin->IsConstrained(edge))
            continue;
        if (first == 0)
            first = edge;
        else if (second == 0)
            second = edge;
    }
    return second != 0 ? std::pair(first, second) : std::pair<TinIndex, TinIndex>(0, 0);
}

/// A node's own tag, or for a node made where outlines cross, that of an outline through it.
int32_t ClusterTin::FeatureTagOfNode(TinIndex node) const {
    if (const int32_t tag = m_tin->NodeAt(node).tag; tag != 0)
        return tag;
    const auto [first, second] = MarkedEdgesOfNode(node);
    return first != 0 ? m_tin->EdgeTag(first) : second != 0 ? m_tin->EdgeTag(second) : 0;
}

// Counts the different outlines a triangle touches, from 1 to 3. Further parts of one input have
// tags of their own and so count as different.
int ClusterTin::FeatureCount(TinIndex triangle) const {
    std::array<int32_t, 3> values{};
    const int marked = m_tin->ConstrainedEdgeCount(triangle);
    // The tag of the marked edge stands for both of its ends, so a crossing node there cannot
    // bring in the tag of another outline. Only the third corner is asked for its own.
    if (marked == 1) {
        const TinIndex edge = EdgeOfType(triangle, 1);
        values = {m_tin->EdgeTag(edge), m_tin->EdgeTag(edge), FeatureTagOfNode(ThirdNode(edge))};
    } else if (marked == 2) {
        const TinIndex open = EdgeOfType(triangle, 0);
        const int32_t before = m_tin->EdgeTag(Tin::PreviousInTriangle(open));
        values = {before, before, m_tin->EdgeTag(Tin::NextInTriangle(open))};
    } else {
        for (int k = 0; k < 3; ++k)
            values[k] = FeatureTagOfNode(m_tin->NodeOf(triangle, k));
    }
    // The third value counts only if it equals neither of the others: 4, 4, 7 gives 2; 4, 7, 7
    // gives 2; and 4, 7, 9 gives 3.
    return 1 + (values[1] != values[0]) + (values[2] != values[0] && values[2] != values[1]);
}

int ClusterTin::TypeEightNodeCount(TinIndex triangle) const {
    int count = 0;
    for (int k = 0; k < 3; ++k)
        count += m_tin->NodeAt(m_tin->NodeOf(triangle, k)).kind == Tin::c_crossingKind;
    return count;
}

// Compares the ends of the whole straight chain, not just those of this piece of it, and gives 0
// when they differ or have no tag.
int32_t ClusterTin::CommonFeatureTag(TinIndex edge) const {
    if (edge == 0)
        return 0;
    const auto [from, to] = GetEdgeEndNodes(edge);
    const int32_t a = FeatureTagOfNode(from), b = FeatureTagOfNode(to);
    return a != 0 && a == b ? a : 0;
}

// The first is across the edge that starts where this one ends, the second across the edge that
// ends where this one starts. At the rim, where either is missing, there is no result, so callers
// never see one neighbour alone.
std::optional<std::pair<TinIndex, TinIndex>> ClusterTin::TrianglesBesideEdge(TinIndex edge) const {
    const TinIndex a = m_tin->TriangleAcross(Tin::NextInTriangle(edge));
    const TinIndex b = m_tin->TriangleAcross(Tin::PreviousInTriangle(edge));
    if (a == 0 || b == 0)
        return std::nullopt;
    return std::pair(a, b);
}

bool ClusterTin::EdgesShareEndNode(TinIndex first, TinIndex second) const {
    const auto [a1, b1] = GetEdgeEndNodes(first);
    const auto [a2, b2] = GetEdgeEndNodes(second);
    return a2 == a1 || a2 == b1 || b2 == a1 || b2 == b1;
}

// Returns the node first and then the triangle, beyond the edge that does not touch `node`. Both
// are 0 at the rim, or if no edge qualifies.
std::pair<TinIndex, TinIndex> ClusterTin::OppositeTriangleAndNode(TinIndex node, TinIndex triangle) const {
    for (int k = 0; k < 3; ++k) {
        const TinIndex edge = Tin::EdgeOf(triangle, k);
        if (m_tin->From(edge) != node && m_tin->To(edge) != node) {
            const TinIndex twin = m_tin->Twin(edge);
            if (twin == 0)
                return {0, 0};
            return {m_tin->To(Tin::NextInTriangle(twin)), Tin::TriangleOf(twin)};
        }
    }
    return {0, 0};
}

// The first edge starts at the node and the second ends there, since they come before and after
// the edge opposite the node.
std::pair<TinIndex, TinIndex> ClusterTin::EdgesAtNode(TinIndex node, TinIndex triangle) const {
    for (int k = 0; k < 3; ++k) {
        const TinIndex edge = Tin::EdgeOf(triangle, k);
        if (m_tin->From(edge) != node && m_tin->To(edge) != node)
            return {Tin::PreviousInTriangle(edge), Tin::NextInTriangle(edge)};
    }
    return {0, 0};
}

std::pair<WKSPoint, double> ClusterTin::ProjectNodeOnEdge(TinIndex node, TinIndex edge) const {
    const WKSPoint a = m_tin->PointOf(m_tin->From(edge)), b = m_tin->PointOf(m_tin->To(edge));
    const SegmentPointRelation relation(a, b, m_tin->PointOf(node));
    return {relation.foot, relation.t};
}

// Gives 180 for edges in the same direction and 0 for opposite ones, brought into the range from 0
// to below 360. Directions of 350 and 10 give 180 + 340 = 520, so 160.
double ClusterTin::EdgeTurnAngle(TinIndex first, TinIndex second) const {
    if (first == 0 || second == 0)
        return 0;
    double turn = 180 + (m_tin->EdgeDirection(first) - m_tin->EdgeDirection(second));
    if (turn < 0)
        turn += 360;
    else if (turn >= 360)
        turn -= 360;
    return turn;
}

// The smaller angle between two directions, from 0 to 180: 350 and 10 differ by 340, which gives
// 20. A missing second edge gives a value larger than any angle.
double ClusterTin::AngleBetweenEdges(TinIndex first, TinIndex second) const {
    if (second == 0)
        return c_largest;
    const double difference = std::abs(m_tin->EdgeDirection(first) - m_tin->EdgeDirection(second));
    return difference > 180 ? 360 - difference : difference;
}

// Turns round a node until it meets an outline edge. The starting edge is not tested itself, so a
// walk from an outline edge goes on to the next one. The result is 0 at the rim, and the starting
// edge after a full turn, so it need not be on an outline.
TinIndex ClusterTin::WalkRoundNode(TinIndex edge, bool counterClockwise) const {
    TinIndex current = edge;
    for (TinIndex steps = 0; steps < m_tin->EdgeCount(); ++steps) {
        current = counterClockwise ? m_tin->TurnWithin(current) : m_tin->TurnAcross(current);
        if (current == 0)
            return 0;
        if (current == edge || m_tin->IsConstrained(current))
            return current;
    }
    return edge;
}

/// Follows a constrained edge across nodes made at crossings for as long as the chain goes on straight.
std::pair<TinIndex, TinIndex> ClusterTin::GetEdgeEndNodes(TinIndex edge) const {
    TinIndex start = m_tin->From(edge), end = m_tin->To(edge);
    if (!m_tin->IsConstrained(edge))
        return {start, end};
    for (bool atStart : {true, false}) {
        // Turning the edge round for its far end lets both directions use the same steps, with the
        // node in hand at the start of `current`. -1 means that no edge has been turned away yet.
        TinIndex current = atStart ? edge : m_tin->Twin(edge), first = -1;
        TinIndex& node = atStart ? start : end;
        // The limit counts turns as well as moves along the chain, so a node with many outlines
        // uses up steps without getting further.
        for (int steps = 0; m_tin->NodeAt(node).kind == Tin::c_crossingKind && steps < c_longestChain; ++steps) {
            const TinIndex next = WalkRoundNode(current, !atStart);
            if (next == 0)
                break;
            // Seen from the node, a straight continuation leaves at 180 degrees to the edge that
            // came in. Directions of 0 and 174 are 6 off and pass, while 0 and 165 are 15 off, so
            // the walk turns on to the next outline edge until it comes back to the first.
            if (std::abs(AngleBetweenEdges(current, next) - 180) > c_straightEnough) {
                if (first == -1)
                    first = current;
                else if (next == first)
                    break;
                current = next;
                continue;
            }
            current = m_tin->Twin(next);
            node = m_tin->From(current);
        }
    }
    return {start, end};
}

std::pair<WKSPointZ, WKSPointZ> ClusterTin::GetEdgeEndPoints(TinIndex edge) const {
    const auto [from, to] = GetEdgeEndNodes(edge);
    const auto point = [&](TinIndex node) {
        const Tin::Node& data = m_tin->NodeAt(node);
        return WKSPointZ{data.x, data.y, data.z};
    };
    return {point(from), point(to)};
}

std::optional<ClusterTin::LineCrossing> ClusterTin::CrossEdgeLines(TinIndex first, TinIndex second) const {
    const auto [a1, b1] = GetEdgeEndPoints(first);
    const auto [a2, b2] = GetEdgeEndPoints(second);
    const WKSPoint r{b1.x - a1.x, b1.y - a1.y}, q{b2.x - a2.x, b2.y - a2.y};
    const double denominator = Cross(r, q);
    if (denominator == 0)
        return std::nullopt;
    const WKSPoint offset{a2.x - a1.x, a2.y - a1.y};
    LineCrossing crossing;
    // Solves a1 + r s = a2 + q u. For (0, 0) to (10, 0) and (5, -5) to (5, 5), s and u are both
    // 0.5 and the point is (5, 0). Neither share is held to 0 to 1, so the lines may cross beyond
    // the edges, and callers must check.
    crossing.s = Cross(offset, q) / denominator;
    crossing.u = Cross(offset, r) / denominator;
    crossing.point = {a1.x + r.x * crossing.s, a1.y + r.y * crossing.s, c_nan};
    // The height comes from the first edge if the crossing lies on it, otherwise from the second.
    // Beyond both, extending the slope could give wild heights, so the nearer of the two closest
    // ends lends its own.
    if (m_zAware) {
        const auto within = [](double t) { return 0 <= t && t <= 1; };
        if (within(crossing.s)) {
            crossing.point.z = a1.z + (b1.z - a1.z) * crossing.s;
        } else if (within(crossing.u)) {
            crossing.point.z = a2.z + (b2.z - a2.z) * crossing.u;
        } else {
            const WKSPointZ& end1 = crossing.s > 1 ? b1 : a1;
            const WKSPointZ& end2 = crossing.u > 1 ? b2 : a2;
            const WKSPoint at{crossing.point.x, crossing.point.y};
            const double d1 = Distance(at, {end1.x, end1.y}), d2 = Distance(at, {end2.x, end2.y});
            crossing.point.z = d2 > d1 ? end1.z : end2.z;
        }
    }
    return crossing;
}

std::pair<WKSPointZ, double> ClusterTin::ProjectNodeOnEdgeLine(TinIndex edge, TinIndex other, bool fromNode) const {
    const auto [a, b] = GetEdgeEndPoints(edge);
    const TinIndex node = fromNode ? m_tin->From(other) : m_tin->To(other);
    const WKSPoint ab{b.x - a.x, b.y - a.y};
    const double squared = Dot(ab, ab);
    const WKSPoint p = m_tin->PointOf(node);
    // An edge without length gives share 0, so the foot is its start rather than NaN.
    const double t = squared > 0 ? Dot(p - WKSPoint{a.x, a.y}, ab) / squared : 0;
    WKSPointZ foot{a.x + ab.x * t, a.y + ab.y * t, c_nan};
    // The foot may lie beyond the edge, but its height is held to that of the nearer end.
    if (m_zAware)
        foot.z = t < 0 ? a.z : t > 1 ? b.z : a.z + (b.z - a.z) * t;
    return {foot, t};
}

ClusterTin::NeighbourEdges ClusterTin::GetNeighbourEdges(TinIndex edge) const {
    const auto twinOf = [&](TinIndex e) { return e > 0 ? m_tin->Twin(e) : 0; };
    const TinIndex twin = m_tin->Twin(edge);
    NeighbourEdges neighbours;
    // The edge found by the clockwise walk is exchanged for its twin, while the one from the other
    // walk is kept as found. A walk that ends at the rim gives 0, which is passed on without
    // asking for a twin.
    neighbours.a = twinOf(WalkRoundNode(edge, false));
    neighbours.b = WalkRoundNode(edge, true);
    // An edge on the rim has no twin, and `c` and `d` then keep their initial values.
    if (twin > 0) {
        neighbours.c = twinOf(WalkRoundNode(twin, false));
        neighbours.d = WalkRoundNode(twin, true);
    }
    return neighbours;
}

Segment2D::Segment2D(WKSPoint from, WKSPoint to)
    : from(from), to(to), dx(to.x - from.x), dy(to.y - from.y), length(std::hypot(dx, dy)) {
    // The arc tangent runs from -180 to 180 degrees, so negative values are moved up by a full
    // turn: straight down gives -90 and becomes 270.
    direction = std::atan2(dy, dx) * 180 / std::numbers::pi;
    if (direction < 0)
        direction += 360;
    // The order of the tests settles the axes: both positive ones and a segment without length
    // fall in quadrant 1, the negative x axis in 2 and the negative y axis in 3.
    if (dx >= 0 && dy >= 0)
        quadrant = 1;
    else if (dx <= 0 && dy >= 0)
        quadrant = 2;
    else if (dx <= 0 && dy < 0)
        quadrant = 3;
    else if (dx > 0 && dy <= 0)
        quadrant = 4;
}

// A distance of 0 or more goes past b, and a negative one goes from a towards b. For a = (0, 0)
// and b = (10, 0), 5 gives (15, 0) and -3 gives (3, 0). Equal points have no direction, so a comes
// back.
WKSPoint PointAlongSegment(WKSPoint a, WKSPoint b, double distance) {
    if (a == b)
        return a;
    const double length = Distance(a, b);
    return distance >= 0 ? b + (b - a) * (distance / length) : a + (a - b) * (distance / length);
}

// Answers which tag a triangle would deserve because of a corner where outlines cross, without
// setting it. A tagged triangle gives its own tag.
int32_t ClusterTin::TypeEightNodeTest(TinIndex triangle) const {
    if (triangle == 0)
        return 0;
    if (Tag(triangle) != 0)
        return Tag(triangle);
    const double d = m_aggregationDistance;
    const int features = FeatureCount(triangle);
    for (int k = 0; k < 3; ++k) {
        const TinIndex node = m_tin->NodeOf(triangle, k);
        if (m_tin->NodeAt(node).kind != Tin::c_crossingKind)
            continue;
        const TinIndex marked = MarkedEdgesOfNode(node).first;
        if (marked == 0)
            continue;
        const auto [a, b] = GetEdgeEndPoints(marked);
        const WKSPoint p = m_tin->PointOf(m_tin->NodeOf(triangle, (k + 2) % 3));
        const WKSPoint q = m_tin->PointOf(m_tin->NodeOf(triangle, (k + 1) % 3));
        const WKSPoint from{a.x, a.y}, to{b.x, b.y};
        // Both other corners must be near the whole straight outline edge through the crossing. If
        // the triangle touches three outlines, those corners belong to different ones and must be
        // near each other as well.
        if (PointSegmentDistance(from, to, p) <= d && PointSegmentDistance(from, to, q) <= d &&
            (features != 3 || Distance(p, q) <= d))
            return m_tagCapacity;
    }
    return 0;
}

// Takes two triangles, not edges, and asks whether an outline edge of one runs beside one of the
// other for longer than the threshold. A threshold of 0 or less accepts two existing triangles
// without looking at their edges.
bool ClusterTin::MarkedEdgesOverlap(TinIndex first, TinIndex second, double threshold) const {
    if (first == 0 || second == 0)
        return false;
    if (threshold <= 0)
        return true;
    const auto overlap = [&](TinIndex e, TinIndex f) {
        const auto [a1, b1] = GetEdgeEndPoints(e);
        const auto [a2, b2] = GetEdgeEndPoints(f);
        return SegmentOverlapLength({a1.x, a1.y}, {b1.x, b1.y}, {a2.x, a2.y}, {b2.x, b2.y}) > threshold;
    };
    const int markedFirst = m_tin->ConstrainedEdgeCount(first), markedSecond = m_tin->ConstrainedEdgeCount(second);
    if (markedFirst == 0 || markedSecond == 0)
        return false;
    // The common case of one outline edge each needs a single comparison; otherwise the edges are
    // tried pair by pair.
    if (markedFirst == 1 && markedSecond == 1)
        return overlap(EdgeOfType(first, 1), EdgeOfType(second, 1));
    for (int i = 0; i < 3; ++i) {
        const TinIndex e = Tin::EdgeOf(first, i);
        if (m_tin->EdgeType(e) == 0)
            continue;
        for (int j = 0; j < 3; ++j) {
            const TinIndex f = Tin::EdgeOf(second, j);
            if (m_tin->EdgeType(f) != 0 && overlap(e, f))
                return true;
        }
    }
    return false;
}

// The change of direction at b in degrees, without its side: 0 is straight on and 180 straight
// back. From (0, 0) over (1, 0) to (1, 1) it is 90. Using both products avoids the division that
// an arc cosine would need, so repeated points give 0 and not NaN.
double TurnAngle(WKSPoint a, WKSPoint b, WKSPoint c) {
    const WKSPoint u = b - a, v = c - b;
    return std::atan2(std::abs(Cross(u, v)), Dot(u, v)) * 57.29577951308232;
}

// Projects each segment on the other and takes the shorter result. (0, 0) to (10, 0) and (6, 1) to
// (20, 1) overlap by 4. The gap between them plays no part, so callers must check the distance
// themselves.
double SegmentOverlapLength(WKSPoint a1, WKSPoint b1, WKSPoint a2, WKSPoint b2) {
    if (a1 == b1 || a2 == b2)
        return 0;
    // The feet of one segment's ends on the other, held to its ends.
    const auto covered = [](WKSPoint from, WKSPoint to, WKSPoint onFrom, WKSPoint onTo) {
        const auto foot = [&](WKSPoint point) {
            const SegmentPointRelation relation(onFrom, onTo, point);
            return relation.t < 0 ? onFrom : relation.t > 1 ? onTo : relation.foot;
        };
        return Distance(foot(from), foot(to));
    };
    return std::min(covered(a1, b1, a2, b2), covered(a2, b2, a1, b1));
}

// Asks whether the segments run beside each other, not whether they come near at some point:
// either both ends of the second are near the first, or the middle of each is near the other. (0,
// 0) to (10, 0) and (10, 0) to (10, 20) share an end, yet are not within 1 by this test.
bool SegmentsWithinDistance(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint d, double distance) {
    if (PointSegmentDistance(a, b, c) <= distance && PointSegmentDistance(a, b, d) <= distance)
        return true;
    return PointSegmentDistance(a, b, (c + d) * 0.5) <= distance &&
           PointSegmentDistance(c, d, (a + b) * 0.5) <= distance;
}

}  // namespace kessaline
