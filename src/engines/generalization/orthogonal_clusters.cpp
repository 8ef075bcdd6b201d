// The clusters of orthogonal outlines: their sweep and decisions, and the corner geometry that the outlines take.

#include <algorithm>

#include "engines/generalization/cluster_tin.h"
#include "host/geometry/hull.h"

namespace kessaline {
namespace {

// Starts the searches for a least value, and stands for a missing angle or for the parameter of a
// crossing that parallel lines do not have, so that range tests on it fail.
constexpr double c_largest = std::numeric_limits<double>::max();
/// The least overlap that the ratio tests of a corridor weigh, in map units whatever the unit.
constexpr double c_factor = 4.0;
/// How far beyond the aggregation distance the far side of a corridor may lie.
constexpr double c_corridorBand = 1.2;
/// The largest angle between a corridor's base and a side that runs along it.
constexpr double c_alongAngle = 45;
/// The decision between long edges asks its neighbours no deeper than this.
constexpr size_t c_deepestDecision = 64;

// Cuts a share along an edge to the part on the edge itself, so that an overlap counts nothing
// beyond its ends: shares of -0.3 and 0.6 leave 0.6 of the edge.
double Clamp01(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// Both bounds count as inside, so a corner exactly at an edge's end, share 0 or 1, is still on the
// edge.
bool Within(double value, double low, double high) {
    return value >= low && value <= high;
}

WKSPoint XY(const WKSPointZ& point) {
    return {point.x, point.y};
}

/// Moves a penalised parameter `by` further from 0.
double AwayFromZero(double value, double by) {
    // 0 itself goes to the negative side: 0.5 moved by 10 gives 10.5, -0.2 gives -10.2 and 0 gives
    // -10.
    return value > 0 ? value + by : value - by;
}

}  // namespace

// The orthogonal sweep.

int ClusterTin::BuildOrthogonalClusters(const Poll& poll) {
    // One above the tags of the input parts, so a triangle that has it was joined by a decision
    // and does not belong to a part. Tag 0 is undecided and -1 is excluded by a barrier.
    const int32_t clusterTag = m_tagCapacity;
    std::vector<TinIndex> singleMarked, longEdged, extra, stack;
    // Triangles are numbered from 1, with 0 for none, hence the extra entry.
    std::vector<uint8_t> visited(T().TriangleCount() + 1, 0);
    m_decisionPath.clear();
    int accepted = 0;
    // Triangles beyond the decided one join with it, except those that a barrier excluded.
    const auto tagExtra = [&](int32_t tag) {
        // The tag is set before the triangle is pushed, so the sweep goes on from it without
        // deciding it again.
        for (TinIndex triangle : extra) {
            if (triangle != 0 && T().IsInsideDataArea(triangle) && Tag(triangle) != -1) {
                SetTag(triangle, tag);
                stack.push_back(triangle);
            }
        }
    };
    // Grows clusters by flooding from each seed across triangle edges. A seed that already has the
    // cluster tag is flooded from again, since a decision may have tagged it without putting it on
    // the stack; triangles of input parts are passed over as seeds.
    for (TinIndex seed = 1; seed <= T().TriangleCount(); ++seed) {
        if (seed % 4096 == 0)
            poll();
        if (!T().IsInsideDataArea(seed) || (Tag(seed) != 0 && Tag(seed) != clusterTag))
            continue;
        stack.push_back(seed);
        while (!stack.empty()) {
            const TinIndex triangle = stack.back();
            stack.pop_back();
            // Only the seed can come off the stack undecided, for everything else is tagged before
            // it is pushed. So `accepted` counts the seeds that were accepted, not all the
            // triangles that joined.
            if (Tag(triangle) == 0) {
                extra.clear();
                if (DecideOrthogonalTriangle(triangle, singleMarked, longEdged, visited, extra) != clusterTag)
                    continue;
                SetTag(triangle, clusterTag);
                ++accepted;
                tagExtra(clusterTag);
            }
            for (int k = 0; k < 3; ++k) {
                const TinIndex neighbour = T().TriangleAcross(Tin::EdgeOf(triangle, k));
                if (neighbour == 0 || !IsCandidate(neighbour))
                    continue;
                // A refused decision can leave entries behind, when a neighbour asked on the way
                // was accepted and the triangle itself was not. They must not join with the next
                // one.
                extra.clear();
                if (const int32_t tag = DecideOrthogonalTriangle(neighbour, singleMarked, longEdged, visited, extra)) {
                    SetTag(neighbour, tag);
                    stack.push_back(neighbour);
                    tagExtra(tag);
                }
            }
        }
    }
    // The reviews wait for the end of the flood because they work on the lists that it gathered.
    // Those lists can name a triangle more than once, as a refused triangle may be asked again
    // from another side, and `longEdged` holds refused triangles too.
    RecheckSingleMarkedEdgeList(singleMarked, poll);
    ReviewUntaggedTriangles(poll);
    ReviewLongEdgeList(longEdged, poll);
    return accepted;
}

// Sorts the triangle by its constrained edges and leaves the measuring to a test for each case. A
// triangle that touches one feature only bridges no gap, and one with three constrained edges has
// no open side to join through; both are refused.
bool ClusterTin::LiesBetweenNearOutlines(TinIndex triangle) const {
    if (FeatureCount(triangle) == 1)
        return false;
    switch (T().ConstrainedEdgeCount(triangle)) {
        case 0: {
            const int longEdges = LongEdgeCount(triangle);
            return longEdges == 0 || (longEdges == 1 && FansFromNearOutline(triangle));
        }
        case 1: return SpansNearOutlines(EdgeOfType(triangle, 1));
        case 2: return ClosesNearOutlines(EdgeOfType(triangle, 0));
        default: return false;
    }
}

/// The square outlines are built where the sweep joined the parts; only parts that it left apart, though their
/// outlines come within the distance of each other, are joined by the triangles between those outlines.
int ClusterTin::JoinOutlinesLeftApart(const Poll& poll) {
    // Works in three steps: label the connected groups of tagged triangles, collect the untagged
    // triangles that touch two groups, then tag those. It needs the sweep's tags to be final,
    // since the labels are not updated while triangles are collected.
    const int32_t clusterTag = m_tagCapacity;
    const TinIndex count = T().TriangleCount();
    // The clusters that the sweep made, each input part in its own when it joined none.
    std::vector<TinIndex> component(count + 1, 0), componentOfPart(clusterTag + 1, 0);
    std::vector<TinIndex> stack;
    // A group is labelled with the number of its first triangle, which is never 0, so 0 can mean
    // not yet labelled. The flood crosses constrained edges too, so that an input part and the
    // cluster triangles beside it get one label.
    for (TinIndex seed = 1; seed <= count; ++seed) {
        if (seed % 4096 == 0)
            poll();
        if (component[seed] != 0 || Tag(seed) <= 0)
            continue;
        component[seed] = seed;
        stack.push_back(seed);
        while (!stack.empty()) {
            const TinIndex triangle = stack.back();
            stack.pop_back();
            // The cluster tag is written here as well, which is why the array has an entry for it.
            // That entry only holds whichever group came last, and `componentOf` refuses to read
            // it.
            componentOfPart[Tag(triangle)] = seed;
            for (int k = 0; k < 3; ++k) {
                const TinIndex across = T().TriangleAcross(Tin::EdgeOf(triangle, k));
                if (across != 0 && component[across] == 0 && Tag(across) > 0) {
                    // Labelled when pushed, not when popped, so no triangle gets on the stack
                    // twice.
                    component[across] = seed;
                    stack.push_back(across);
                }
            }
        }
    }
    const auto componentOf = [&](int32_t tag) { return tag > 0 && tag < clusterTag ? componentOfPart[tag] : 0; };
    std::vector<TinIndex> joining;
    for (TinIndex triangle = 1; triangle <= count; ++triangle) {
        if (triangle % 4096 == 0)
            poll();
        if (!IsCandidate(triangle))
            continue;
        TinIndex first = 0;
        bool apart = false;
        // Remembers the first group met and notes whether another differs from it. Nodes in groups
        // 12, 12 and 40 set `apart`; a node of no group changes nothing.
        const auto take = [&](int32_t tag) {
            const TinIndex of = componentOf(tag);
            if (of == 0)
                return;
            if (first == 0)
                first = of;
            else if (of != first)
                apart = true;
        };
        // The starts of the three edges are the three nodes. A constrained edge is asked for its
        // own tag besides, which its start node need not share.
        for (int k = 0; k < 3; ++k) {
            const TinIndex edge = Tin::EdgeOf(triangle, k);
            take(FeatureTagOfNode(T().From(edge)));
            if (T().IsConstrained(edge))
                take(T().EdgeTag(edge));
        }
        if (apart && LiesBetweenNearOutlines(triangle))
            joining.push_back(triangle);
    }
    // Tagged only once every triangle has been asked, so that no answer depends on which triangles
    // came earlier in the numbering.
    for (const TinIndex triangle : joining)
        SetTag(triangle, clusterTag);
    return static_cast<int>(joining.size());
}

// Answers with the cluster tag or 0 and leaves tagging the triangle itself to the caller, together
// with those appended to `extra`. Some branches do tag neighbours directly, so the call is not a
// plain query. The fewer constrained edges the triangle has, the more its neighbours are
// consulted.
int32_t ClusterTin::DecideOrthogonalTriangle(TinIndex triangle, std::vector<TinIndex>& singleMarked,
                                             std::vector<TinIndex>& longEdged, std::vector<uint8_t>& visited,
                                             std::vector<TinIndex>& extra) {
    const int32_t clusterTag = m_tagCapacity;
    const double d = m_aggregationDistance;
    const int features = FeatureCount(triangle), marked = T().ConstrainedEdgeCount(triangle);
    const auto tagOf = [&](TinIndex t) { return t != 0 ? Tag(t) : 0; };
    // A triangle without a shortest edge counts as twice the distance, so it fails every test
    // against `d`.
    const auto shortestLength = [&](TinIndex t) {
        const TinIndex edge = ShortestEdge(t);
        return edge != 0 ? T().EdgeLength(edge) : 2 * d;
    };
    if (marked == 3)
        return 0;

    if (marked == 2) {
        const TinIndex open = EdgeOfType(triangle, 0);
        if (open == 0)
            return 0;
        // Where the constrained sides are not of one feature alone and the turn at the node
        // opposite the open edge is wider than 120 degrees, the triangle joins whatever lies
        // across.
        if (features != 1) {
            const TinIndex after = Tin::NextInTriangle(open);
            if (TurnAngle(T().PointOf(T().From(open)), T().PointOf(T().To(after)), T().PointOf(T().From(after))) > 120)
                return clusterTag;
        }
        const TinIndex across = T().TriangleAcross(open);
        if (across == 0)
            return 0;
        const int markedAcross = T().ConstrainedEdgeCount(across);
        const bool shortHere = shortestLength(triangle) <= d, shortThere = shortestLength(across) <= d;
        // Two such triangles back to back close the gap between them, provided that one of them
        // touches more than one feature and each has an edge within the distance.
        if (markedAcross > 1 && std::max(features, FeatureCount(across)) > 1 && shortHere && shortThere)
            return clusterTag;
        if (markedAcross == 0 && shortThere) {
            // The twin is the open edge as seen from the triangle across, so the edges after and
            // before it are that triangle's other two sides. When both lead to tagged triangles,
            // the one across is hemmed in and this triangle joins.
            const TinIndex twin = T().Twin(open);
            const TinIndex a = T().TriangleAcross(Tin::NextInTriangle(twin)),
                           b = T().TriangleAcross(Tin::PreviousInTriangle(twin));
            if (tagOf(a) > 0 && tagOf(b) > 0)
                return clusterTag;
        }
        return 0;
    }

    if (marked == 1) {
        const TinIndex edge = EdgeOfType(triangle, 1);
        // With one feature there is no gap to measure, so the triangle only follows a neighbour
        // across an open side that is already in the cluster. `PutOffOnce` can hold the question
        // back, as it keeps its record in `visited` for the whole sweep.
        if (features == 1) {
            if (PutOffOnce(triangle, visited))
                return 0;
            const TinIndex a = T().TriangleAcross(Tin::NextInTriangle(edge)),
                           b = T().TriangleAcross(Tin::PreviousInTriangle(edge));
            return tagOf(a) == clusterTag || tagOf(b != 0 ? b : a) == clusterTag ? clusterTag : 0;
        }
        if (!TestSingleMarkedEdge(triangle, edge, extra))
            return 0;
        // Only accepted triangles are listed, for the recheck after the sweep.
        singleMarked.push_back(triangle);
        return clusterTag;
    }

    const int longEdges = LongEdgeCount(triangle);
    // Without constrained edges and with one feature, the triangle lies in a bay of that feature
    // and joins only if the cluster has reached it across its longest edge.
    if (features == 1) {
        const TinIndex longest = LongestEdge(triangle);
        return longest != 0 && tagOf(T().TriangleAcross(longest)) == clusterTag ? clusterTag : 0;
    }
    // Listed before the decision, so that the later review sees the refused ones as well.
    longEdged.push_back(triangle);
    if (longEdges == 3)
        return 0;
    if (longEdges == 2)
        return DecideBetweenLongEdges(triangle, singleMarked, longEdged, visited, extra);

    const TinIndex longest = LongestEdge(triangle);
    if (longest == 0)
        return 0;
    const TinIndex across = T().TriangleAcross(longest);
    if (tagOf(across) == clusterTag)
        return clusterTag;
    int32_t tagA = 0, tagB = 0;
    // With no long edge, evidence is sought on the two shorter sides: tags first, then constrained
    // edges that face each other, then corridors, from the cheapest test to the dearest.
    if (longEdges == 0) {
        const TinIndex next = Tin::NextInTriangle(longest), previous = Tin::PreviousInTriangle(longest);
        const TinIndex a = T().TriangleAcross(next), b = T().TriangleAcross(previous);
        tagA = tagOf(a);
        tagB = tagOf(b);
        const int markedA = a != 0 ? T().ConstrainedEdgeCount(a) : 0,
                  markedB = b != 0 ? T().ConstrainedEdgeCount(b) : 0;
        if ((tagA > 0 && (tagB > 0 || markedB == 2)) || (tagB > 0 && markedA == 2))
            return clusterTag;
        if (a != 0 && b != 0 && CommonFeatureTag(longest) == 0 && MarkedEdgesOverlap(a, b, c_factor))
            return clusterTag;
        if (a != 0 && markedA == 0) {
            if (b != 0 && markedB == 0) {
                if (WalkCorridor(0, previous, nullptr, nullptr))
                    return clusterTag;
            } else if (b != 0) {
                // The neighbour has constrained sides of its own, so the corridor is walked from
                // those and not from the open edge between the two triangles.
                const TinIndex twin = T().Twin(previous);
                if (twin != 0) {
                    const TinIndex before = Tin::PreviousInTriangle(twin), after = Tin::NextInTriangle(twin);
                    if ((T().IsConstrained(before) && WalkCorridor(0, before, nullptr, nullptr)) ||
                        (T().IsConstrained(after) && WalkCorridor(0, after, nullptr, nullptr)))
                        return clusterTag;
                }
            }
        }
        if (b != 0 && markedB == 0 && WalkCorridor(0, next, nullptr, nullptr))
            return clusterTag;
    }
    if (across == 0)
        return 0;
    if (T().ConstrainedEdgeCount(across) == 0) {
        // Two triangles whose shared edge is the longest of both fill the quadrilateral between them.
        const TinIndex acrossLongest = LongestEdge(across);
        if (LongEdgeCount(across) <= 1 && acrossLongest != 0 && T().Twin(acrossLongest) == longest &&
            Tag(across) == 0) {
            // The partner is tagged at once and not through `extra`. The test that it is untagged
            // keeps this from overwriting a part's tag or a barrier's -1.
            SetTag(across, clusterTag);
            return clusterTag;
        }
        return 0;
    }
    // `tagA` and `tagB` are filled only when there is no long edge, so a triangle with one long
    // edge is refused here.
    return FeatureCount(across) == 1 && (tagA > 0 || tagB > 0) ? clusterTag : 0;
}

/// A triangle without constrained edges between two long ones joins by the triangles beside its shortest edge, which
/// are asked in turn; a triangle already being asked about is refused.
int32_t ClusterTin::DecideBetweenLongEdges(TinIndex triangle, std::vector<TinIndex>& singleMarked,
                                           std::vector<TinIndex>& longEdged, std::vector<uint8_t>& visited,
                                           std::vector<TinIndex>& extra) {
    const int32_t clusterTag = m_tagCapacity;
    const double d = m_aggregationDistance;
    if (TypeEightNodeTest(triangle) == clusterTag)
        return clusterTag;
    const TinIndex shortest = ShortestEdge(triangle);
    if (shortest == 0)
        return 0;
    const TinIndex a = T().TriangleAcross(Tin::NextInTriangle(shortest)),
                   b = T().TriangleAcross(Tin::PreviousInTriangle(shortest));
    // The path holds the triangles whose decisions are still open. Asking one of them again would
    // go round in a circle, and the limit on depth bounds the recursion along long strips.
    const auto onPath = [&](TinIndex t) { return std::ranges::find(m_decisionPath, t) != m_decisionPath.end(); };
    if (a == 0 || b == 0 || onPath(a) || onPath(b) || m_decisionPath.size() >= c_deepestDecision)
        return 0;
    // Both neighbours are asked even if the first refuses, because the cases below weigh the two
    // answers against each other. The triangle must leave the path before any return, or later
    // decisions would take it for one still open.
    m_decisionPath.push_back(triangle);
    const int32_t fromA = DecideOrthogonalTriangle(a, singleMarked, longEdged, visited, extra);
    const int32_t fromB = DecideOrthogonalTriangle(b, singleMarked, longEdged, visited, extra);
    m_decisionPath.pop_back();
    if (fromA == clusterTag && fromB == clusterTag)
        return clusterTag;

    const int markedA = T().ConstrainedEdgeCount(a), markedB = T().ConstrainedEdgeCount(b);
    if (markedA == 1 && markedB == 1) {
        if (!MarkedNeighboursMeet(shortest, a, b))
            return 0;
        // A neighbour that refused on its own is tagged here, since the two constrained edges
        // together justify the whole strip. One that agreed is left for the sweep to reach.
        for (const auto& [neighbour, decided] : {std::pair(a, fromA), std::pair(b, fromB)}) {
            if (decided == 0 && Tag(neighbour) == 0)
                SetTag(neighbour, clusterTag);
        }
        return clusterTag;
    }
    // A neighbour closed by two constrained edges is a dead end. If it touches one feature only,
    // its refusal does not outweigh the other side's consent.
    if (markedA == 2 && fromA == 0 && fromB > 0)
        return FeatureCount(a) == 1 ? clusterTag : 0;
    if (markedB == 2) {
        if (fromB == 0 && fromA > 0)
            return FeatureCount(b) == 1 ? clusterTag : 0;
        if (FeatureCount(b) != 1)
            return 0;
        // Edges run in a cycle of three, so the edge after `previous` is the shortest edge again
        // and the one before it is the edge that leads to `a`. Thus `p` lies across the shortest
        // edge and `q` is `a`; one of them being tagged is enough.
        const TinIndex previous = Tin::PreviousInTriangle(shortest);
        const TinIndex p = T().TriangleAcross(Tin::NextInTriangle(previous)),
                       q = T().TriangleAcross(Tin::PreviousInTriangle(previous));
        return (p != 0 && Tag(p) > 0) || (q != 0 && Tag(q) > 0) ? clusterTag : 0;
    }
    // Only one neighbour agreed, so the walk starts at the edge on the other side. Both starting
    // edges leave the node opposite the shortest edge, and `node` is the end of the shortest edge
    // on the side walked. The triangle joins if that node faces the edge found squarely, within
    // the distance.
    if (fromA > 0 || fromB > 0) {
        TinIndex walked = 0, node = 0;
        if (fromB > 0) {
            const TinIndex twin = T().Twin(Tin::NextInTriangle(shortest));
            walked = twin != 0 ? WalkRoundNode(twin, false) : 0;
            node = T().To(shortest);
        } else {
            walked = WalkRoundNode(Tin::PreviousInTriangle(shortest), true);
            node = T().From(shortest);
        }
        if (walked != 0) {
            const auto [foot, share] = ProjectNodeOnEdge(node, walked);
            if (Within(share, 0, 1) && Distance(T().PointOf(node), foot) <= d)
                return clusterTag;
        }
        if ((fromA > 0 && markedB == 0 && LongEdgeCount(b) <= 1) ||
            (fromB > 0 && markedA == 0 && LongEdgeCount(a) <= 1))
            return clusterTag;
    }
    return 0;
}

// Looks for a side that runs along `base` closely and far enough for the two to form a corridor.
// It tries at most two sides, one each way round the pivot's node, and adds the second to the
// first if that alone was too short. On success `found` or `other` names the side beyond which
// triangles should join; both may be null, and both can stay 0.
bool ClusterTin::WalkCorridor(TinIndex pivot, TinIndex base, TinIndex* found, TinIndex* other) const {
    if (found)
        *found = 0;
    if (other)
        *other = 0;
    if (base == 0)
        return false;
    const double d = m_aggregationDistance, band = c_corridorBand * d;
    WKSPoint a = T().PointOf(T().From(base)), b = T().PointOf(T().To(base));
    // Asking for `found` also changes how the base is measured: between the points of
    // `GetEdgeEndPoints` and not between its nodes.
    if (found) {
        const auto [from, to] = GetEdgeEndPoints(base);
        a = XY(from);
        b = XY(to);
    }
    if (a == b)
        return false;
    double running = Distance(a, b);
    // Without a pivot, the walk starts on the edge from the third node of the base's triangle to
    // the base's end.
    const TinIndex x = pivot != 0 ? pivot : T().Twin(Tin::NextInTriangle(base));
    if (x == 0)
        return false;
    const auto twinOf = [&](TinIndex e) { return e != 0 ? T().Twin(e) : 0; };
    const auto along = [&](TinIndex e) { return e != 0 && AngleBetweenEdges(base, e) <= c_alongAngle; };

    TinIndex candidate = WalkRoundNode(x, true), skipped = 0, previous = 0;
    double recorded = 0, sum = 0, offsetQ = 0, shareQ = 0;
    bool haveQ = false;
    // Picks the edge to report and always succeeds. The second side goes to `other` when it adds
    // more than the first gave: after 3 recorded, an overlap of 7 adds 4 and is reported.
    // Otherwise the first side stands, or the steep one passed over on the way to it.
    const auto report = [&](TinIndex current, double overlap, int n) {
        if (n == 2 && other && overlap - recorded > recorded)
            *other = current;
        else if (recorded != 0 && previous != 0) {
            if (found)
                *found = skipped != 0 ? skipped : previous;
        } else if (found && *found == 0) {
            *found = skipped != 0 ? skipped : current;
        }
        return true;
    };
    for (int n = 1; n <= 2; ++n) {
        if (candidate == 0)
            return false;
        // A steep side may be just the short end of a step, so the walk goes on round its far end
        // once. If that fails, the other way round the pivot is tried, and setting `n` to 2 makes
        // it the last attempt.
        if (n == 1 && !along(candidate)) {
            const TinIndex steep = candidate;
            candidate = twinOf(steep) != 0 ? WalkRoundNode(twinOf(steep), true) : 0;
            if (!along(candidate)) {
                const TinIndex walked = WalkRoundNode(x, false);
                if (walked == 0 || twinOf(walked) == 0)
                    return false;
                candidate = twinOf(walked);
                n = 2;
            } else {
                skipped = steep;
            }
        }
        const auto [from, to] = GetEdgeEndPoints(candidate);
        const WKSPoint p = XY(from), q = XY(to);
        sum += Distance(p, q);
        const SegmentPointRelation atP(a, b, p);
        // The end `q` is measured only once and carried into the second pass. The second side ends
        // where the first began, so its own start with the first side's end spans both.
        if (!haveQ) {
            const SegmentPointRelation atQ(a, b, q);
            offsetQ = atQ.offset;
            shareQ = atQ.t;
            haveQ = true;
        }
        // Ends on opposite sides of the base's line mean that the side cuts across it. That is let
        // pass only when the ends also project to either side of the base's start.
        if ((atP.offset < 0 && offsetQ > 0) || (atP.offset > 0 && offsetQ < 0)) {
            if (!((atP.t > 0 && shareQ < 0) || (atP.t < 0 && shareQ > 0)))
                return false;
        }
        double reachP = std::abs(atP.offset), reachQ = std::abs(offsetQ);
        const bool near = SegmentsWithinDistance(a, b, p, q, d);
        // A slanting side can be far from the base's line where it runs on beyond the base. There
        // the gap is taken from the base's own end to the side's line, which is where the two
        // still face each other.
        if ((atP.t < 0 && reachP > d) || (shareQ > 1 && reachQ > d)) {
            if (p == q)
                return false;
            if (atP.t < 0 && reachP > d)
                reachP = std::abs(SegmentPointRelation(p, q, a).offset);
            if (shareQ > 1 && reachQ > d)
                reachQ = std::abs(SegmentPointRelation(p, q, b).offset);
        }
        if (reachP > d && reachQ > d)
            return false;
        // The ends may lie up to 1.2 times the distance away, or farther if the segments
        // themselves come within the distance somewhere.
        const bool inBand = (reachP < band && reachQ < band) || near;
        // A side whose far strip already joined a cluster makes the corridor at once.
        if (inBand && ((atP.t <= 0 && shareQ > 0) || (shareQ >= 1 && shareQ > atP.t && skipped == 0))) {
            const TinIndex beside =
                T().TriangleAcross(atP.t <= 0 ? Tin::PreviousInTriangle(base) : Tin::NextInTriangle(base));
            const TinIndex beyond = T().TriangleAcross(candidate);
            if ((beside != 0 && Tag(beside) > 0) || (beyond != 0 && Tag(beyond) > 0))
                return true;
        }
        const bool usable = inBand && atP.t < shareQ && atP.t < 1;
        bool next = false;
        // A first side that does not overlap can still lead to a second that does. Its start then
        // becomes the end of the second, unless a steep side was skipped, in which case the end is
        // measured afresh.
        if (!usable) {
            if (n != 1 || !(shareQ > 0))
                return false;
            if (skipped != 0) {
                haveQ = false;
            } else {
                shareQ = atP.t;
                offsetQ = atP.offset;
            }
            // Not 0, so that `report` knows a first side was passed, and below 0, so that any
            // overlap of the second counts as the larger.
            recorded = -0.1;
            next = true;
        } else {
            if (n == 1 && shareQ <= 0)
                return false;
            double overlap = (Clamp01(shareQ) - Clamp01(atP.t)) * running;
            if (overlap > d)
                return report(candidate, overlap, n);
            // A shorter overlap passes if it is large beside both sides and the gap. With a
            // distance of 10, a base of 12, a side of 20 and a gap of 6, an overlap of 7 passes:
            // it exceeds 4, half of 12 and a fifth of 20, and is no less than 6.
            if (overlap > c_factor && overlap > 0.5 * std::min(sum, running) &&
                overlap > 0.2 * std::max(sum, running) && overlap >= std::max(reachP, reachQ))
                return report(candidate, overlap, n);
            if (n == 2)
                return false;
            if (shareQ > 1) {
                // The side goes on past the base's end: measure it on along the next constraint round the corner.
                const TinIndex first = twinOf(x) != 0 ? WalkRoundNode(twinOf(x), false) : 0;
                const TinIndex y = twinOf(first) != 0 ? WalkRoundNode(twinOf(first), false) : 0;
                if (first != 0 && AngleBetweenEdges(candidate, first) > c_alongAngle && y != 0 &&
                    AngleBetweenEdges(candidate, y) <= c_alongAngle) {
                    const SegmentPointRelation atY(T().PointOf(T().From(y)), T().PointOf(T().To(y)), q);
                    if (atY.offset > -band) {
                        // Only the part of the next constraint that the side reaches counts, and
                        // no more than its whole length.
                        const double added = T().EdgeLength(y) * std::min(atY.t, 1.0);
                        overlap += added;
                        if (overlap >= d || (overlap > c_factor && overlap > 0.5 * std::min(sum, running))) {
                            if (found && *found == 0)
                                *found = skipped != 0 ? skipped : candidate;
                            return true;
                        }
                        b = PointAlongSegment(a, b, added);
                        running += Distance(a, b);
                    }
                }
            }
            recorded = overlap;
            next = true;
        }
        if (next && n == 1) {
            previous = candidate;
            candidate = twinOf(WalkRoundNode(x, false));
            // The twin turns the edge round so that it ends at the pivot's node, as the carried
            // end `q` requires. If it is steep, one further side is tried, and 0 ends the search
            // at the next pass.
            if (candidate != 0 && !along(candidate)) {
                const TinIndex walked = WalkRoundNode(candidate, false);
                candidate = along(twinOf(walked)) ? twinOf(walked) : 0;
            }
        }
    }
    return false;
}

// Decides whether the gap beyond a constrained edge is narrow enough to fill. A corridor settles
// it; failing that, the third node and the triangle across the longer open side are measured
// against the edge. It sets no tags: triangles that must join along with this one go to `extra`.
bool ClusterTin::TestSingleMarkedEdge(TinIndex triangle, TinIndex edge, std::vector<TinIndex>& extra) const {
    const double d = m_aggregationDistance;
    if (edge == 0)
        return false;
    TinIndex found = 0, other = 0;
    if (WalkCorridor(0, edge, &found, &other)) {
        if (found != 0) {
            // Takes the untagged triangle beyond the side found and then the one across that
            // triangle's next edge, so that the fill does not stop at a single sliver. It ends at
            // the border or on coming back to the start.
            for (int i = 0; i < 2 && found != 0; ++i) {
                const TinIndex across = T().TriangleAcross(found);
                if (across == 0 || across == triangle)
                    break;
                if (Tag(across) == 0)
                    extra.push_back(across);
                found = Tin::NextInTriangle(T().Twin(found));
            }
        } else if (other != 0) {
            const TinIndex across = T().TriangleAcross(other);
            if (across != 0 && Tag(across) == 0)
                extra.push_back(across);
        }
        return true;
    }
    const WKSPoint p1 = T().PointOf(T().From(edge)), p2 = T().PointOf(T().To(edge));
    const double length = T().EdgeLength(edge);
    // The triangle lies on the side where offsets are negative, so the negated offset is the
    // distance of its third node from the edge's line.
    const SegmentPointRelation atR(p1, p2, T().PointOf(ThirdNode(edge)));
    if (-atR.offset > d)
        return false;
    // A point added along an outline cuts it into short segments, whose lines run far beyond them: across such a
    // segment the third node is measured from the segment itself.
    if ((IsSampledNode(T().From(edge)) || IsSampledNode(T().To(edge))) &&
        PointSegmentDistance(p1, p2, T().PointOf(ThirdNode(edge))) > d)
        return false;
    const TinIndex next = Tin::NextInTriangle(edge), previous = Tin::PreviousInTriangle(edge);
    const double nextLength = T().EdgeLength(next), previousLength = T().EdgeLength(previous);
    // The edge after `edge` lies opposite its start, and the one before it opposite its end.
    // Choosing `m` this way makes `far` the triangle across the longer open side, where the gap
    // continues.
    const bool fromSide = nextLength > previousLength;
    const TinIndex m = fromSide ? T().From(edge) : T().To(edge);
    const auto taggedInside = [&](TinIndex t) { return t != 0 && T().IsInsideDataArea(t) && Tag(t) > 0; };
    if (std::max(nextLength, previousLength) <= d &&
        (taggedInside(T().TriangleAcross(next)) || taggedInside(T().TriangleAcross(previous))))
        return true;
    const auto [farNode, far] = OppositeTriangleAndNode(m, triangle);
    if (far == 0 || !T().IsInsideDataArea(far))
        return false;
    if (Tag(far) > 0)
        return true;
    const SegmentPointRelation atFar(p1, p2, T().PointOf(farNode));
    // The stretch of the edge between the feet of the two nodes: on an edge of 20, feet at shares
    // 0.2 and 0.7 span 10. Feet beyond the ends count only up to the ends.
    const double span = std::abs((Clamp01(atFar.t) - Clamp01(atR.t)) * length);
    if (!(-atFar.offset < 1.05 * d))
        return false;
    const auto [before, after] = EdgesAtNode(farNode, far);
    if (before == 0)
        return false;

    // A long enough stretch still needs something on the far side to bridge to. The branches look
    // for it in turn: a tagged, constrained or single-feature side, a constrained edge in the next
    // triangle, and last a corner that two walked edges would make.
    if (span > d || (span > c_factor && span > 0.5 * length && span > -atFar.offset)) {
        const TinIndex side = fromSide ? before : after;
        const TinIndex beyond = T().TriangleAcross(side);
        if ((beyond != 0 && Tag(beyond) > 0) || T().IsConstrained(side) || CommonFeatureTag(side) != 0) {
            extra.push_back(far);
            return true;
        }
        if (beyond != 0 && T().ConstrainedEdgeCount(beyond) == 1) {
            const TinIndex walked = WalkRoundNode(before, !fromSide);
            const double angle = AngleBetweenEdges(edge, walked);
            // The edge may run either way along the other, so both 30 and 150 degrees count as
            // parallel.
            if (angle < 45 || 180 - angle < 45) {
                const SegmentPointRelation atEnd(p1, p2, T().PointOf(T().To(walked)));
                if (-atEnd.offset < d && Within(atEnd.t, 0, 1)) {
                    extra.push_back(beyond);
                    extra.push_back(far);
                    return true;
                }
            }
        }
        if (T().ConstrainedEdgeCount(far) == 0) {
            const TinIndex first = WalkRoundNode(previous, !fromSide), second = WalkRoundNode(before, !fromSide);
            // With no edge to compare, the largest double makes the test for a right angle fail.
            const double angle = first != 0 ? AngleBetweenEdges(first, edge) : c_largest;
            if (std::abs(angle - 90) < 30 && second != 0) {
                const auto crossing = CrossEdgeLines(first, second);
                if (crossing && crossing->s <= 1 && Distance(XY(crossing->point), T().PointOf(farNode)) < d) {
                    extra.push_back(far);
                    return true;
                }
            }
        }
        return false;
    }
    const TinIndex pivot = fromSide ? T().Twin(after) : before;
    // The feet span too little, but a side farther round the far node may still run along the
    // edge, so the corridor is walked again from there.
    if (pivot != 0 && WalkCorridor(pivot, edge, nullptr, nullptr)) {
        extra.push_back(far);
        return true;
    }
    return false;
}

// The corner geometry of the orthogonal outlines.

bool ClusterTin::CornerCutTest(TinIndex cut, TinIndex first, TinIndex second, double tolerance) const {
    // Tells whether something stands against replacing the cut by the corner where the lines of
    // `first` and `second` meet. It is true when the lines do not meet, when a constraint lies in
    // the way, or when the triangle of cut and corner would swallow a node. A missing edge answers
    // false.
    if (cut == 0 || first == 0 || second == 0)
        return false;
    const double turn = EdgeTurnAngle(first, second);
    // Edges that turn by less than 60 degrees either way are not judged at all, since their lines
    // meet far off or hardly.
    if (turn < 60 || 360 - turn < 60)
        return false;
    const auto [cutFrom, cutTo] = GetEdgeEndPoints(cut);
    const WKSPoint x0 = XY(cutFrom), x1 = XY(cutTo);
    const auto crossing = CrossEdgeLines(first, second);
    if (!crossing)
        return true;
    const WKSPoint q = XY(crossing->point);
    double share = crossing->s;

    // A constraint that the cut's side from x0 to the corner crosses, unless it runs with the first edge.
    if (const TinIndex holder = T().TriangleAt(q, Tin::TriangleOf(cut))) {
        for (int k = 0; k < 3; ++k) {
            const TinIndex marked = Tin::EdgeOf(holder, k);
            if (!T().IsConstrained(marked))
                continue;
            // Turns run to 360, so 350 is folded to 10 before it is compared. Constraints within
            // 10 degrees of the first edge's line, in either direction, are then passed over.
            double angle = EdgeTurnAngle(first, marked);
            if (angle > 180)
                angle = 360 - angle;
            if (std::abs(angle - 180) < 10 || angle < 10)
                continue;
            const auto [m0, m1] = GetEdgeEndPoints(marked);
            const WKSPoint r = q - x0, s = XY(m1) - XY(m0);
            const double denominator = Cross(r, s);
            if (denominator == 0)
                continue;
            // `p` is the share along the line from the cut's start to the corner and `u` the share
            // along the constraint. The margins of 0.05 leave out constraints that merely touch
            // near an end.
            const double p = Cross(XY(m0) - x0, s) / denominator, u = Cross(XY(m0) - x0, r) / denominator;
            if (p > 0.05 && p < 0.95 && u > 0.05 && u < 0.95) {
                // The first constraint crossed settles the answer. It is no obstacle when the edge
                // before the cut is constrained too and stands within 20 degrees of square to the
                // first edge.
                const TinIndex before = Tin::PreviousInTriangle(cut);
                return !(T().IsConstrained(before) && std::abs(EdgeTurnAngle(first, before) - 90) < 20);
            }
        }
    }

    // A node that the cut's triangle would swallow lies inside it by more than the tolerance, whichever way round
    // the triangle runs.
    const double sense = Cross(q - x0, x1 - x0) > 0 ? -1 : 1;
    // The point must lie beyond the margin on the inner side of all three sides. `onSide` also
    // admits a point exactly at the margin, which the last test uses with a margin of 0.
    const auto inside = [&](WKSPoint node, double margin, bool onSide) {
        for (const auto& [from, to] : {std::pair(x0, q), std::pair(q, x1), std::pair(x1, x0)}) {
            const double offset = sense * SegmentPointRelation(from, to, node).offset;
            if (!(offset > margin || (onSide && offset == margin)))
                return false;
        }
        return true;
    };
    // The nodes round the cut's start, from the cut clockwise, away from its own triangle, for as long as the edges
    // to them turn less than a right angle from the first edge's direction.
    const TinIndex ia = T().From(first), ib = T().To(first);
    const auto angleTo = [&](TinIndex y) {
        if (y == 0)
            return 0.0;
        const double w = T().EdgeDirection(y) - T().EdgeDirection(first);
        return w < 0 ? w + 360 : w;
    };
    TinIndex y = T().TurnAcross(cut);
    if (y != 0) {
        double w = angleTo(y);
        // A constraint that leaves within 5 degrees of the first edge's direction takes over its
        // role, so the corner's share is measured again along it. If its line does not meet the
        // second edge's, or meets it ahead of its start, the answer is true.
        if (T().IsConstrained(y) && (w < 5 || 360 - w < 5) && y != first) {
            if (T().NodeAt(T().From(y)).kind == Tin::c_crossingKind)
                return false;
            const auto along = CrossEdgeLines(y, second);
            if (!along || along->s > 0)
                return true;
            share = along->s;
        }
        // One turn round the node at most.
        for (TinIndex steps = 0;
             y != 0 && y != cut && steps < T().EdgeCount() && T().To(y) != ib && T().To(y) != ia && w < 90; ++steps) {
            if (inside(T().PointOf(T().To(y)), tolerance, false))
                return true;
            y = T().TurnAcross(y);
            w = angleTo(y);
        }
    }
    // With the corner on the edge itself nothing is extended, so the node beyond the second edge
    // need not be tested.
    if (Within(share, 0, 1))
        return false;
    // The next node clockwise round the second edge's end: the third node of its own triangle.
    const TinIndex beyond = T().To(Tin::NextInTriangle(second));
    if (beyond == ib || beyond == ia)
        return false;
    return inside(T().PointOf(beyond), 0, true);
}

// Weighs the four corners that two pairs of edges can make: `a` or `b`, numbered 1 and 2, with `c`
// or `d`, numbered 3 and 4. Each record holds the corner and its share along either edge, with
// penalties worked into the shares so that one score can rank them. None is returned when an edge
// that a step needs is missing.
std::optional<std::array<ClusterTin::CornerRecord, 4>> ClusterTin::ComputeCornerCandidates(TinIndex a, TinIndex b,
                                                                                           TinIndex c,
                                                                                           TinIndex d) const {
    const double distance = m_aggregationDistance;
    std::array<CornerRecord, 4> records;
    WKSPointZ p{0, 0, 0};
    double s = 0, u = 0;
    // Treats an edge and its reverse alike and notes which it was: 200 becomes 20 with the flag
    // set. `fold360` gives the size of the turn instead, so there 200 becomes 160.
    const auto fold180 = [](double t, bool& flag) {
        flag = t > 180;
        return flag ? t - 180 : t;
    };
    const auto fold360 = [](double t, bool& flag) {
        flag = t > 180;
        return flag ? 360 - t : t;
    };
    // `cross` and `project` write to the shared `p`, `s` and `u`, so each record must be stored
    // before the next pair is worked out. For parallel lines `p` keeps its earlier value.
    const auto cross = [&](TinIndex first, TinIndex second) {
        if (first == 0 || second == 0)
            return false;
        // Parallel lines meet nowhere: both parameters are the largest double, which no corner takes.
        const auto crossing = CrossEdgeLines(first, second);
        if (!crossing) {
            s = u = c_largest;
            return true;
        }
        p = crossing->point;
        s = crossing->s;
        u = crossing->u;
        return true;
    };
    // The foot of the from (`end` 1) or to node of `other` on the line of `edge`, into `p` and `share`.
    const auto project = [&](TinIndex edge, TinIndex other, int end, double& share) {
        if (edge == 0 || other == 0)
            return false;
        std::tie(p, share) = ProjectNodeOnEdgeLine(edge, other, end == 1);
        return true;
    };
    const auto ends = [&](TinIndex edge) {
        return edge != 0 ? GetEdgeEndPoints(edge) : std::pair<WKSPointZ, WKSPointZ>{};
    };
    const auto runLength = [&](TinIndex edge) {
        const auto [from, to] = ends(edge);
        return Distance(XY(from), XY(to));
    };
    const auto [a0, a1] = ends(a);
    const auto [b0, b1] = ends(b);
    const auto [c0, c1] = ends(c);
    const auto [d0, d1] = ends(d);
    const double lenA = runLength(a), lenC = runLength(c), lenD = runLength(d);
    const double edgeA = a != 0 ? T().EdgeLength(a) : 0;
    const double tAB = EdgeTurnAngle(a, b), tCD = EdgeTurnAngle(c, d);
    const auto point = [](const WKSPointZ& at) { return WKSPointZ{at.x, at.y, at.z}; };

    // A with C.
    bool flag = false;
    const double tAC = fold180(EdgeTurnAngle(a, c), flag);
    if (std::abs(tAC - 90) < 60) {
        if (tAC > 90) {
            if (!cross(a, c))
                return std::nullopt;
            // The lines meet beyond the end of `c`, so a right angle is dropped instead. The share
            // past the end is counted in lengths of the edge: a foot 5 beyond an edge of 20 gives
            // 1.25.
            if (u > 1) {
                if (!flag) {
                    if (!project(c, a, 2, u))
                        return std::nullopt;
                    if (lenA != 0)
                        s = 1 + Distance(XY(p), XY(a1)) / lenA;
                } else if (!project(a, c, 2, s)) {
                    return std::nullopt;
                }
            }
        } else {
            if (a == 0 || c == 0)
                return std::nullopt;
            // a's end on the line from c's end back to its start: its share from c's end, and its side.
            const SegmentPointRelation onC(XY(c1), XY(c0), XY(a1));
            flag = onC.offset > 0;
            // The foot misses the end of `c` by less than a twentieth of its length, so the end
            // itself becomes the corner and no tiny step arises.
            if (onC.t > -0.05 && onC.t < 0) {
                p = point(c1);
                s = 1 + Distance(XY(a1), XY(c1)) / edgeA;
                u = 1;
            } else if (flag) {
                if (!project(c, a, 2, u))
                    return std::nullopt;
                s = 1 + Distance(T().PointOf(T().To(a)), XY(p)) / edgeA;
            } else {
                if (!project(a, c, 2, s))
                    return std::nullopt;
                u = 1;
                // A foot too far from the end of `c` is replaced by that of its start. The
                // negative share makes the record rank lower the farther off it is.
                if (Distance(XY(c1), XY(p)) > distance) {
                    if (!project(a, c, 1, s))
                        return std::nullopt;
                    u = -Distance(XY(c1), XY(p)) / lenC;
                }
            }
        }
        records[0] = {1, 3, s, u, p};
    } else if (tAC < 10 && !flag) {
        if (!project(c, a, 2, u))
            return std::nullopt;
        if (u <= 1)
            records[0] = {1, 3, 1, u, p};
    }

    // A with D.
    const double tAD = fold180(EdgeTurnAngle(a, d), flag);
    if (std::abs(tAD - 90) < 60) {
        if (tAD > 85 || flag) {
            if (!cross(a, d))
                return std::nullopt;
            WKSPoint end = XY(a1);
            if (u > 1) {
                if (!flag) {
                    if (!project(d, a, 2, u))
                        return std::nullopt;
                    if (lenA != 0)
                        s = 1 + Distance(XY(p), XY(a1)) / lenA;
                } else {
                    if (!project(a, d, 2, s))
                        return std::nullopt;
                    end = XY(d1);
                }
            }
            // A corner beyond the distance is made worse in proportion: with a distance of 10, one
            // that lies 15 away turns a share of 0.5 into 2.
            if (const double e = Distance(XY(p), end); e > distance)
                u = AwayFromZero(u, e / distance);
        } else {
            if (!project(a, d, 1, s))
                return std::nullopt;
            if (lenD != 0)
                u = -Distance(XY(p), XY(d1)) / lenD;
            if (s > 1 && std::abs(tAB - 180) > 10) {
                if (!project(d, a, 2, u))
                    return std::nullopt;
                if (lenA != 0) {
                    const double e = Distance(XY(p), XY(a1));
                    s = 1 + e / lenA;
                    if (e > distance)
                        u = AwayFromZero(u, e / distance);
                }
            }
        }
        // Adding 10 puts a reversed pair behind ordinary ones without dropping it.
        if ((s > 1 || s < 0.2) && flag)
            s += 10;
        if (u < 0 && flag)
            u -= 10;
        records[1] = {1, 4, s, u, p};
    } else if ((std::abs(tAD - 180) < 5 || tAD < 5) && std::abs(records[0].secondParam - 1) > 0 &&
               std::abs(records[0].secondParam - 1) < 0.05) {
        // The corner with `c` came close to its end but not onto it, and `d` runs on nearly
        // parallel to `a`, so the start of `d` is offered as the corner instead.
        p = point(d0);
        s = 1 + Distance(XY(a1), XY(d0)) / lenA;
        records[1] = {1, 4, s, 1, p};
    } else if (tAD > 90) {
        if (!cross(a, d))
            return std::nullopt;
        if (s > 1 && Within(u, 0, 1) && (s - 1) * edgeA < distance)
            records[1] = {1, 4, s, u, p};
    }

    // B with C.
    const double tBC = fold360(EdgeTurnAngle(b, c), flag);
    if (std::abs(tBC - 90) < 60) {
        if (!cross(b, c))
            return std::nullopt;
        if (tBC < 90) {
            if (s > 0 && u < 0) {
                if (!project(b, c, 2, s))
                    return std::nullopt;
                if (Distance(XY(c1), XY(p)) > 1.1 * distance || s < 0) {
                    if (!project(b, c, 1, s))
                        return std::nullopt;
                }
            } else if (s > 1 && u < 1) {
                if (!project(c, b, 2, u))
                    return std::nullopt;
                // The foot may not pass the end of `c`, so it is drawn back to that end.
                if (u > 1) {
                    u = 1;
                    p = point(c1);
                }
            }
        }
        if (flag) {
            s = AwayFromZero(s, 10);
            u = AwayFromZero(u, 10);
        }
        records[2] = {2, 3, s, u, p};
    }

    // B with D.
    const double tBD = fold360(EdgeTurnAngle(b, d), flag);
    // This crossing is worked out whatever the turn, so `b` and `d` must both be given, or no
    // candidates come back at all.
    if (!cross(b, d))
        return std::nullopt;
    // True when no corner of `b` lies on `c` itself; only then is the fallback by projection
    // wanted below.
    const bool offC = records[2].IsEmpty() || !Within(records[2].secondParam, 0, 1);
    if (tBD > 90 && s > 0 && (offC || (u < 0 && s <= 1))) {
        records[3] = {2, 4, s, u, p};
    } else if (offC) {
        if (!project(b, d, 1, s))
            return std::nullopt;
        if (s > -0.05 && s < 0) {
            s = 0;
            p = point(b0);
        }
        if (lenD != 0)
            u = -Distance(XY(p), XY(d1)) / lenD;
        // A foot before the start of `b`, or a corner of `a` that already lies on `d`, makes this
        // one less wanted, so its share is pushed down.
        if (s < 0 || (records[1].firstEdge == 1 && records[1].secondEdge == 4 && Within(records[1].secondParam, 0, 1)))
            s -= 1;
        records[3] = {2, 4, s, u, p};
    }

    // Best first: the record whose nearer parameter lies least outside its edge.
    const auto score = [](const CornerRecord& record) {
        // Shares below 0 are mirrored to the far side of 1, so -0.25 and 1.25 score the same. The
        // lower score is the better, and one good share of the two is enough.
        const auto f = [](double x) { return x >= 0 ? x : 1 - x; };
        return std::min(f(record.firstParam), f(record.secondParam));
    };
    // Only the first two places are put in order; the last two stay as the swaps leave them.
    for (int position : {0, 1}) {
        for (int other = position + 1; other < 4; ++other) {
            if (score(records[other]) < score(records[position]))
                std::swap(records[position], records[other]);
        }
    }
    const auto is = [](const CornerRecord& record, int first, int second) {
        return record.firstEdge == first && record.secondEdge == second;
    };
    // The scores do not see how sharp a corner is. Where the best one turns too sharply and the
    // second lies at or past the end of its first edge, the two change places.
    if (records[1].firstParam >= 1 && ((is(records[0], 1, 3) && is(records[1], 1, 4) && tAC < 80) ||
                                       (is(records[0], 2, 3) && is(records[1], 1, 3) && tBC < 60)))
        std::swap(records[0], records[1]);
    // With no record to rank, only the corner point is filled in, from the foot on `b` or, if that
    // falls before its start, from the end of `a` on `c`.
    if (records[0].IsEmpty()) {
        if (!project(b, d, 1, s))
            return std::nullopt;
        if (s < 0 && !project(c, a, 2, s))
            return std::nullopt;
        records[0].corner = p;
    } else {
        // When the two edges of a pair run straight on, the best record gets another number for
        // that side. Here 3 in `firstEdge` does not mean `c`. This must come after the comparisons
        // above, which need the plain numbers.
        if (std::abs(tAB - 180) < 10)
            records[0].firstEdge = 3;
        if (std::abs(tCD - 180) < 10)
            records[0].secondEdge = 7;
    }
    return records;
}

// Rectangles.

std::array<WKSPoint, 4> FitMinimumAreaRectangle(std::span<const WKSPoint> points) {
    // Tries a rectangle along each edge of the points and keeps the smallest. The last point is
    // not joined to the first, so a ring must repeat its first point for the closing edge to be
    // tried. Fewer than two points leave all corners at their default.
    std::array<WKSPoint, 4> best{};
    double bestArea = c_largest;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const WKSPoint origin = points[i], toward = points[i + 1];
        // An upright edge divides by zero, which in floating point gives an infinity and so a
        // quarter turn. The quotient cannot tell an edge from its reverse, but both give the same
        // rectangle.
        const double theta = std::atan((toward.y - origin.y) / (toward.x - origin.x));
        const double c = std::cos(theta), s = std::sin(theta);
        double minX = c_largest, maxX = -c_largest, minY = c_largest, maxY = -c_largest;
        for (const WKSPoint& point : points) {
            const double x = (point.x - origin.x) * c + (point.y - origin.y) * s;
            // The second axis is mirrored, not merely turned. Such a mapping is its own inverse,
            // so `back` uses the same formula; changing the signs in one place only would misplace
            // the corners.
            const double y = (point.x - origin.x) * s - (point.y - origin.y) * c;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
        const double area = (maxY - minY) * (maxX - minX);
        // The first edge is always taken, so the result holds a rectangle as soon as there is one
        // edge.
        if (i == 0 || area < bestArea) {
            bestArea = area;
            const auto back = [&](double x, double y) {
                return WKSPoint{origin.x + x * c + y * s, origin.y + x * s - y * c};
            };
            best = {back(minX, minY), back(minX, maxY), back(maxX, maxY), back(maxX, minY)};
        }
    }
    return best;
}

MinimumAreaRectangle::MinimumAreaRectangle(const Geometry& polygon) {
    if (polygon.IsEmpty())
        return;
    const Geometry hull = ConvexHull(polygon);
    // Without a usable hull the members keep their defaults, so the caller finds no rectangle
    // there and no error either.
    if (hull.IsEmpty() || hull.PathCount() == 0 || hull.PathXY(0).size() < 2)
        return;
    // The smallest rectangle round a shape has a side along its convex hull, so trying the hull's
    // edges suffices.
    corners = FitMinimumAreaRectangle(hull.PathXY(0));
    // Shifts the corners by one so that the first side is the longer: sides of 4 and then 10
    // become 10 and then 4. The length, width and angle below rely on it.
    if (Distance(corners[1], corners[2]) > Distance(corners[0], corners[1]))
        std::rotate(corners.begin(), corners.begin() + 1, corners.end());
    length = Distance(corners[0], corners[1]);
    width = Distance(corners[1], corners[2]);
    angle = Segment2D(corners[0], corners[1]).direction;
}

}  // namespace kessaline
