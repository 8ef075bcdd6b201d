#include "host/planar/detail/arc_contacts.h"

#include <numbers>

#include "host/geometry/densify.h"
#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"

namespace kessaline::planar {
namespace {

constexpr double c_fullTurn = 2 * std::numbers::pi;

double Square(double value) {
    return value * value;
}

/// The vertices at the start and the end of an arc's chords.
struct ChordRun {
    Index first = c_none, last = c_none;
};

std::vector<ChordRun> RunsOfArcs(const Input& input) {
    std::vector<ChordRun> runs(input.arcs.size());
    for (Index segment = 0; segment < input.arcOfSegment.size(); ++segment) {
        if (const Index arc = input.arcOfSegment[segment]; arc != c_none) {
            runs[arc].first = std::min(runs[arc].first, segment);
            runs[arc].last = segment + 1;
        }
    }
    return runs;
}

/// Where two circles cross, each point twice; where they touch or pass within the tolerance, their nearest points.
std::vector<std::pair<WKSPoint, WKSPoint>> Meetings(const CircularArc& one, const CircularArc& other,
                                                    double tolerance) {
    const double apart = Distance(one.center, other.center);
    if (apart <= tolerance)
        return {};
    const WKSPoint toOther = (other.center - one.center) * (1 / apart);
    const double outside = apart - (one.radius + other.radius), inside = std::abs(one.radius - other.radius) - apart;
    if (outside > tolerance || inside > tolerance)
        return {};
    const double along = (apart * apart + one.radius * one.radius - other.radius * other.radius) / (2 * apart);
    const double across = outside < 0 && inside < 0 ? std::sqrt(std::max(0.0, Square(one.radius) - Square(along))) : 0;
    if (across > tolerance / 2) {
        const WKSPoint foot = one.center + toOther * along, side{-toOther.y * across, toOther.x * across};
        return {{foot + side, foot + side}, {foot - side, foot - side}};
    }
    // One circle inside the other is left to the chords: a ring along both would come to a point between them that
    // other programs' chords of the outer circle cut off.
    if (std::abs(inside) < std::abs(outside))
        return {};
    return {{one.center + toOther * one.radius, other.center - toOther * other.radius}};
}

/// The share of the arc's sweep at a point of its circle, or none where the point lies beyond the arc by more than
/// `margin` along the circle.
std::optional<double> ShareOn(const CircularArc& arc, WKSPoint point, double margin) {
    const double share = arc.ShareAt(std::atan2(point.y - arc.center.y, point.x - arc.center.x));
    const double slack = margin / arc.Length();
    if (share <= 1 + slack)
        return std::min(share, 1.0);
    if (share >= c_fullTurn / std::abs(arc.sweep) - slack)
        return 0.0;
    return std::nullopt;
}

/// Adds the shares of the sweep at which the chords between `from` and `to` end, `to` last. Next to a point where
/// arcs meet a chord is a whole step long, so that its other end keeps well away from the other arc.
void AddChordEnds(double from, double to, double step, bool fromMeets, bool toMeets, std::vector<double>& ends) {
    const auto count = [&](double share) { return std::max(1.0, std::ceil(share / step * (1 - 1e-12))); };
    const double middle = to - from - step * (fromMeets + toMeets);
    if (count(to - from) <= 2 || middle < step / 2) {
        for (double i = 1, pieces = count(to - from); i <= pieces; ++i)
            ends.push_back(from + (to - from) * i / pieces);
        return;
    }
    const double begin = from + (fromMeets ? step : 0), pieces = count(middle);
    if (fromMeets)
        ends.push_back(begin);
    for (double i = 1; i <= pieces; ++i)
        ends.push_back(begin + middle * i / pieces);
    if (toMeets)
        ends.push_back(to);
}

}  // namespace

std::optional<Input> WithArcContacts(const Input& input) {
    if (input.arcs.empty())
        return std::nullopt;
    const double tolerance = input.Tolerance();
    const std::vector<ChordRun> runs = RunsOfArcs(input);
    std::vector<WKSEnvelope> envelopes(input.arcs.size());
    for (Index arc = 0; arc < envelopes.size(); ++arc) {
        if (runs[arc].first != c_none)
            envelopes[arc] = input.arcs[arc].Envelope().Expanded(tolerance);
    }

    // The shares of each arc's sweep where others meet it, more than the tolerance from its ends.
    std::vector<std::vector<double>> meetings(input.arcs.size());
    const auto addMeeting = [&](Index arc, double share) {
        if (const double slack = tolerance / input.arcs[arc].Length(); slack < share && share < 1 - slack)
            meetings[arc].push_back(share);
    };
    const SpatialIndex index(envelopes);
    for (Index one = 0; one < envelopes.size(); ++one) {
        if (envelopes[one].IsEmpty())
            continue;
        index.Search(envelopes[one], [&](uint32_t other) {
            if (other <= one)
                return;
            for (const auto& [onOne, onOther] : Meetings(input.arcs[one], input.arcs[other], tolerance)) {
                const auto shareOne = ShareOn(input.arcs[one], onOne, tolerance),
                           shareOther = ShareOn(input.arcs[other], onOther, tolerance);
                if (!shareOne || !shareOther)
                    continue;
                addMeeting(one, *shareOne);
                addMeeting(other, *shareOther);
            }
        });
    }
    // A straight segment that touches an arc, or cuts it no deeper than the tolerance, meets it where it comes nearest.
    // Where it crosses it, the chords' crossing serves: exact ones would also meet where a circle touches another
    // from inside.
    for (Index path = 0; path + 1 < input.pathStarts.size(); ++path) {
        const IndexRange vertices = input.VerticesOfPath(path);
        if (vertices.empty() || input.DimensionOf(input.featureOfVertex[vertices.front()]) == 0)
            continue;
        for (Index segment = vertices.front(); segment + 1 < vertices.back() + 1; ++segment) {
            if (input.ArcOf(segment) != c_none)
                continue;
            const WKSPoint from = input.xy[segment], to = input.xy[segment + 1];
            index.Search(EnvelopeOf(from, to).Expanded(tolerance), [&](uint32_t arc) {
                const CircularArc& circle = input.arcs[arc];
                const double share = NearestShare(from, to, circle.center);
                const WKSPoint foot = from + (to - from) * share;
                const double distance = Distance(foot, circle.center);
                if (!(share > 0 && share < 1 && distance > 0 && std::abs(distance - circle.radius) <= tolerance))
                    return;
                if (const auto at =
                        ShareOn(circle, circle.center + (foot - circle.center) * (circle.radius / distance), tolerance))
                    addMeeting(arc, *at);
            });
        }
    }
    if (std::ranges::all_of(meetings, &std::vector<double>::empty))
        return std::nullopt;
    for (Index arc = 0; arc < meetings.size(); ++arc) {
        std::vector<double>& shares = meetings[arc];
        std::ranges::sort(shares);
        const double slack = tolerance / input.arcs[arc].Length();
        shares.erase(std::unique(shares.begin(), shares.end(), [&](double a, double b) { return b - a <= slack; }),
                     shares.end());
    }

    Input result(input.context);
    result.features = input.features;
    result.arcs = input.arcs;
    result.largestCoordinate = input.largestCoordinate;
    const size_t expected = input.xy.size() + 2 * input.arcs.size();
    result.xy.reserve(expected);
    const auto put = [&](const Vertex& vertex, Index arc, Index feature, bool atContact) {
        result.xy.push_back(vertex.XY());
        if (!input.z.empty())
            result.z.push_back(vertex.z);
        if (!input.m.empty())
            result.m.push_back(vertex.m);
        result.arcOfSegment.push_back(arc);
        result.featureOfVertex.push_back(feature);
        result.atContact.push_back(atContact);
    };
    std::vector<double> ends;
    std::vector<uint8_t> meetsThere;
    for (Index path = 0; path + 1 < input.pathStarts.size(); ++path) {
        for (Index vertex : input.VerticesOfPath(path)) {
            const Index arc = input.ArcOf(vertex);
            const bool isSplit = arc != c_none && !meetings[arc].empty();
            if (isSplit && vertex != runs[arc].first)
                continue;
            const Index feature = input.featureOfVertex[vertex];
            put(input.VertexAt(vertex), arc, feature, input.IsAtContact(vertex));
            if (!isSplit)
                continue;

            const CircularArc& circle = input.arcs[arc];
            const Vertex start = input.VertexAt(vertex), end = input.VertexAt(runs[arc].last);
            const double step = LinearizeStep(circle, input.context.tolerance / 2) / std::abs(circle.sweep);
            const std::vector<double>& shares = meetings[arc];
            ends.clear();
            meetsThere.clear();
            for (size_t i = 0; i <= shares.size(); ++i) {
                const bool meets = i < shares.size();
                const double to = meets ? shares[i] : 1;
                AddChordEnds(i == 0 ? 0 : shares[i - 1], to, step, i > 0, meets, ends);
                ends.back() = to;
                meetsThere.resize(ends.size(), false);
                meetsThere.back() = meets;
            }
            for (size_t i = 0; i + 1 < ends.size(); ++i) {
                const WKSPoint at = circle.PointAt(ends[i]);
                const Vertex values = Interpolate(start, end, ends[i]);
                put({at.x, at.y, values.z, values.m}, arc, feature, meetsThere[i]);
            }
        }
        result.pathStarts.push_back(CheckedIndex(result.xy.size()));
    }
    return result;
}

}  // namespace kessaline::planar
