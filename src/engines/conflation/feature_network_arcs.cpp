/*
 * Gives members that lie between two arcs the circle of an arc they continue. JoinArcsAtNodes
 * looks at both ends of each member that has no usable circle yet, asks FindArcNeighbourAtEnd for
 * the smoothest arc there, and lets TryMergeArcs decide whether the two lines fit one circle.
 * Accepted joins are kept as growing polylines in the merged-arc tables, so a later member can be
 * tested against a whole group. The node graph and the feature records must exist before this
 * runs, since without them no neighbour is found.
 */
#include "engines/conflation/feature_network.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

double AverageVertexSpacing(std::span<const WKSPoint> vertices) {
    // A single point has no length, and the early return also keeps an empty list from dividing by
    // zero.
    if (vertices.size() < 2)
        return 0;
    // The divisor is the number of vertices, not of segments, so a line of length 10 with two
    // vertices gives 5.
    return FeatureRecord({vertices.begin(), vertices.end()}).length / static_cast<double>(vertices.size());
}

FeatureRecord ClassifiedCopy(std::vector<WKSPoint> vertices, bool curved, double searchDistance) {
    FeatureRecord record(std::move(vertices));
    // The shape is classified last, once turns and fractions have been computed on the record.
    record.ComputeTurns();
    record.ComputeFractions();
    ClassifyFeatureShape(record, curved, searchDistance);
    return record;
}

}  // namespace

// Returns the circular or ring member that leaves p with the smallest turn below 10, where p must
// equal an end of v exactly. The record in the result can be null, because a ring feature is
// accepted by its id alone.
std::optional<std::pair<FeatureRecord*, ObjectId>> FeatureNetwork::FindArcNeighbourAtEnd(ObjectId oid,
                                                                                         std::span<const WKSPoint> v,
                                                                                         WKSPoint p) {
    if (!m_graphNodes.IsInitialised() || v.size() < 2 || (p != v.front() && p != v.back()))
        return std::nullopt;
    // q is the vertex next to p on this line, so the turn is measured on the segments that touch
    // the node and not on the overall shape.
    const WKSPoint q = p == v.front() ? v[1] : v[v.size() - 2];
    const std::vector<int64_t> incident = GetNodeIncidentIds(p, xyTolerance);
    if (incident.empty())
        return std::nullopt;
    double best = std::numeric_limits<double>::max();
    std::optional<std::pair<FeatureRecord*, ObjectId>> found;
    for (const int64_t e : incident) {
        const ObjectId m = std::abs(e);
        if (m == oid)
            continue;
        FeatureRecord* record = GetFeatureRecord(m);
        if (!(record && record->shapeClass == c_circular) && !m_ringFeatures.contains(m))
            continue;
        const std::vector<WKSPoint> w = GetMemberPoints(m);
        if (w.size() < 2 || (p != w.front() && p != w.back()))
            continue;
        const WKSPoint r = p == w.front() ? w[1] : w[w.size() - 2];
        const double turn = std::abs(TurnAngle(q, p, r));
        // The comparison is strict, so of two equally smooth neighbours the first in the node's
        // list stays.
        if (turn < best && turn < 10) {
            best = turn;
            found = std::pair{record, m};
        }
    }
    return found;
}

// On success v may stay reversed, and on failure it is handed back in the order it came in.
bool FeatureNetwork::TryMergeArcs(ObjectId neighbour, ObjectId oid, std::vector<WKSPoint>& v) {
    if (v.size() < 2)
        return false;
    const auto group = m_mergedArcOf.find(neighbour);
    int64_t g = group == m_mergedArcOf.end() ? -1 : group->second;
    // A neighbour that already belongs to a group is represented by the group's whole polyline, so
    // the new line is tested against everything merged so far.
    std::vector<WKSPoint> w =
        g > 0 ? (m_mergedArcs.contains(g) ? m_mergedArcs[g] : std::vector<WKSPoint>{}) : GetMemberPoints(neighbour);
    const FeatureRecord first = ClassifiedCopy(w, true, searchDistance);
    // Much coarser lines are refused: with a spacing of 2 in w, a spacing of 5 in v exceeds the
    // limit of 4.
    if (first.shapeClass != c_circular || AverageVertexSpacing(v) > 2 * AverageVertexSpacing(w))
        return false;
    // Two equal starts or two equal ends mean the lines run against each other, so v is turned to
    // let one end meet the other's start.
    const bool reversed = !w.empty() && (v.back() == w.back() || v.front() == w.front());
    if (reversed)
        std::ranges::reverse(v);
    const auto undo = [&] {
        if (reversed)
            std::ranges::reverse(v);
        return false;
    };
    std::vector<WKSPoint> joined;
    if (!w.empty() && w.front() == v.back()) {
        // The shared vertex is taken from one line only, so the joined line has no zero-length
        // segment at the node.
        joined.assign(v.begin(), v.end() - 1);
        joined.insert(joined.end(), w.begin(), w.end());
    } else if (!w.empty() && w.back() == v.front()) {
        joined = w;
        joined.insert(joined.end(), v.begin() + 1, v.end());
    } else {
        return undo();
    }
    const FeatureRecord second = ClassifiedCopy(joined, false, searchDistance);
    // Here value is a radius and keyPoint a centre. Adding v must not move the centre by as much
    // as the smaller radius: radii 50 and 60 pass with centres 20 apart and fail at 50.
    if (second.shapeClass != c_circular ||
        !(std::min(first.value, second.value) > Distance(second.keyPoint, first.keyPoint)))
        return undo();
    // Group ids start at 1, which lets -1 stand for no group in the tests above.
    if (g < 0)
        g = static_cast<int64_t>(m_mergedArcs.size()) + 1;
    m_mergedArcs[g] = std::move(joined);
    m_mergedArcOf[oid] = g;
    return true;
}

void FeatureNetwork::JoinArcsAtNodes(Execution* run) {
    for (const auto& [o, held] : m_memberVertices) {
        const std::vector<WKSPoint>& vertices = PointsOf(o);
        if (run)
            run->Tick();
        // Work on a copy, because TryMergeArcs can reverse it and the straightness test appends to
        // it.
        std::vector<WKSPoint> v = vertices;
        FeatureRecord* x = GetFeatureRecord(o);
        if (v.empty() || !x || x->shapeClass == c_sCurve || (x->shapeClass == c_circular && x->value != c_noCircle))
            continue;
        const auto atStart = FindArcNeighbourAtEnd(o, v, v.front());
        const auto atEnd = FindArcNeighbourAtEnd(o, v, v.back());
        FeatureRecord* a = atStart ? atStart->first : nullptr;
        FeatureRecord* b = atEnd ? atEnd->first : nullptr;
        // Both ends need a neighbour with a record. This also proves that v has at least two
        // vertices, which the use of v[1] below relies on.
        if (!a || !b)
            continue;
        const ObjectId aId = atStart->second, bId = atEnd->second;
        bool startSide = false;
        if (a->shapeClass == c_circular) {
            if (b->shapeClass == c_circular && std::min(a->value, b->value) > Distance(a->keyPoint, b->keyPoint)) {
                // The member's points may live inside its record, so they are copied out before
                // the neighbour's record overwrites it. Otherwise the member would take on the
                // neighbour's geometry.
                KeepOwnPoints(o);
                *x = *a;
                continue;
            }
            startSide = true;
        } else if (b->shapeClass != c_circular) {
            // Neither neighbour is a circle yet: fit one to each with the feature's next vertex, and see if they agree.
            std::vector<WKSPoint> wa = GetMemberPoints(aId);
            // Turn the neighbour so that it ends at the shared node, and v[1] then extends it in
            // order.
            if (wa.front() == v.front())
                std::ranges::reverse(wa);
            wa.push_back(v[1]);
            const Circle ca = FitCircle(wa, searchDistance);
            std::vector<WKSPoint> wb = GetMemberPoints(bId);
            if (wb.back() == v.back())
                std::ranges::reverse(wb);
            wb.insert(wb.begin(), v.front());
            const Circle cb = FitCircle(wb, searchDistance);
            // Both neighbours keep their fitted circles even if these disagree, while this member
            // takes one over only when they agree.
            a->keyPoint = ca.centre;
            a->value = ca.radius;
            a->shapeClass = c_circular;
            b->keyPoint = cb.centre;
            b->value = cb.radius;
            b->shapeClass = c_circular;
            if (std::min(a->value, b->value) > Distance(a->keyPoint, b->keyPoint))
                *x = *a;
            continue;
        }
        if (startSide) {
            const std::vector<WKSPoint> wa = GetMemberPoints(aId);
            if (TryMergeArcs(aId, o, v)) {
                *x = *a;
            } else if (wa.size() == 2) {
                // A neighbour of two vertices that could not be merged may be part of a straight
                // line instead, and then both records are reclassified.
                std::vector<WKSPoint> along = wa;
                along.insert(along.end(), v.begin(), v.end());
                if (IsPointListStraight(along))
                    x->shapeClass = a->shapeClass = c_straight;
            }
        }
        if (b->shapeClass == c_circular) {
            const std::vector<WKSPoint> wb = GetMemberPoints(bId);
            if (TryMergeArcs(bId, o, v))
                *x = *b;
            if (wb.size() == 2) {
                v.push_back(wb[1]);
                if (IsPointListStraight(v))
                    x->shapeClass = b->shapeClass = c_straight;
            }
        }
    }
}

}  // namespace kessaline::conflation
