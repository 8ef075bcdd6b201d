/*
 * Evaluates one step of a path, straight or along a circular arc, by shares of its length from 0
 * to 1. Of copies two neighbouring vertices and any curve between them out of a shape; the other
 * methods work on that copy, and AppendTo writes a stretch of it back to a shape.
 */
#include "host/geometry/segment.h"

namespace kessaline {

Segment Segment::Of(const Geometry& shape, size_t vertex) {
    Segment segment{shape.VertexAt(vertex), shape.VertexAt(vertex + 1)};
    if (const Curve* curve = shape.HasCurves() ? shape.CurveAt(vertex) : nullptr)
        segment.arc = CircularArc::Through(segment.from.XY(), curve->through, segment.to.XY());
    return segment;
}

WKSEnvelope Segment::Envelope() const {
    WKSEnvelope envelope = arc ? arc->Envelope() : WKSEnvelope{};
    envelope.Include(from.XY());
    envelope.Include(to.XY());
    return envelope;
}

Vertex Segment::At(double share) const {
    // The ends are returned as stored, because computing them from an arc's angles could round
    // them off the neighbouring segment's vertex.
    if (share == 0 || share == 1)
        return share == 0 ? from : to;
    const Vertex vertex = Interpolate(from, to, share);
    const WKSPoint point = arc ? arc->PointAt(share) : vertex.XY();
    return {point.x, point.y, vertex.z, vertex.m};
}

Segment Segment::Between(double begin, double end) const {
    Segment stretch{At(begin), At(end), arc};
    if (arc) {
        // A sweep of 2 cut from 0.25 to 0.75 starts 0.5 further on and sweeps 1; with `end` before
        // `begin` the sweep changes sign.
        stretch.arc->startAngle += arc->sweep * begin;
        stretch.arc->sweep *= end - begin;
    }
    return stretch;
}

WKSPoint Segment::DirectionAt(double share) const {
    if (arc) {
        const double angle = arc->startAngle + arc->sweep * share;
        // The radius turned a quarter counterclockwise, reversed where the arc runs clockwise.
        return WKSPoint{-std::sin(angle), std::cos(angle)} * (arc->sweep > 0 ? 1 : -1);
    }
    const double length = Length();
    return length > 0 ? WKSPoint{(to.x - from.x) / length, (to.y - from.y) / length} : WKSPoint{};
}

double Segment::NearestShare(WKSPoint point) const {
    if (!arc)
        return kessaline::NearestShare(from.XY(), to.XY(), point);
    const double share = arc->ShareAt(std::atan2(point.y - arc->center.y, point.x - arc->center.x));
    // A share above 1 means that the point's angle misses the arc, so the nearer end wins, and the
    // start on a tie.
    if (share <= 1)
        return share;
    return SquaredDistance(point, from.XY()) <= SquaredDistance(point, to.XY()) ? 0 : 1;
}

void Segment::AppendTo(Geometry& shape, double begin, double end) const {
    // Only the end is added, since the path already stands at `begin`; from 0.2 to 0.6 the arc
    // passes through the point at 0.4.
    if (arc && begin != end)
        shape.AddArc(arc->PointAt((begin + end) / 2), At(end));
    else
        shape.AddVertex(At(end));
}

}  // namespace kessaline
