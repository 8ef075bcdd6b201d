#include "host/geometry/line_extension.h"

#include <map>
#include <numbers>

#include "host/geometry/contacts.h"
#include "host/geometry/predicates.h"

namespace kessaline {
namespace {

constexpr size_t c_endsBetweenPolls = 4096;

/// The way on from a loose end.
class Prolongation {
public:
    Prolongation(const Geometry& line, const LooseEnd& end) {
        const PathRange range = line.Path(end.path);
        for (size_t step = 0; step + 1 < range.Size() && m_last.Length() == 0; ++step)
            m_last = Segment::Of(line, end.atStart ? range.begin + step : range.end - 2 - step);
        if (end.atStart)
            m_last = m_last.Between(1, 0);
    }

    double LastSegmentLength() const { return m_last.Length(); }

    /// An arc can only grow until it is a circle, and a path without length has no direction.
    double GreatestLength() const {
        if (m_last.arc)
            return 2 * std::numbers::pi * m_last.arc->radius - m_last.Length();
        return m_last.Length() > 0 ? c_infinity : 0;
    }

    Segment First(double length) const {
        if (!(length > 0))
            return {m_last.to, m_last.to};
        return m_last.Between(1, 1 + length / m_last.Length());
    }

private:
    Segment m_last;
};

/// Tells whether an envelope may come within the tolerance of a segment, however long and slanting that is.
auto NearTo(const Segment& way, double tolerance) {
    return [&way, tolerance, window = way.Envelope().Expanded(tolerance)](const WKSEnvelope& envelope) {
        return envelope.Intersects(window) &&
               (way.arc || SegmentIntersects(way.from.XY(), way.to.XY(), envelope.Expanded(tolerance)));
    };
}

void SearchAlong(const SpatialIndex& index, const Segment& way, double tolerance, const auto& visit) {
    index.AnyIn(NearTo(way, tolerance), [&](uint32_t item) { return visit(item), false; });
}

/// The segments of all lines as they were before any extension.
class Obstacles {
public:
    Obstacles(std::span<const Geometry> lines, double tolerance) : m_lines(lines), m_tolerance(tolerance) {
        std::vector<WKSEnvelope> envelopes;
        for (size_t line = 0; line < lines.size(); ++line) {
            ForEachSegment(lines[line], [&](size_t vertex) {
                if (m_runs.empty() || !m_runs.back().CanTake(line, vertex)) {
                    m_runs.emplace_back(line, vertex, vertex);
                    envelopes.emplace_back();
                }
                ++m_runs.back().end;
                envelopes.back().Include(Segment::Of(lines[line], vertex).Envelope());
            });
        }
        m_index = SpatialIndex(envelopes);
    }

    /// Looks ever farther, so that the cost depends on the distance found and not on the distance allowed.
    std::optional<double> FirstHit(const Prolongation& prolongation, double maxLength) const {
        for (double length = std::max(prolongation.LastSegmentLength(), m_tolerance);; length *= 4) {
            const Segment way = prolongation.First(std::min(length, maxLength));
            double nearest = c_infinity;
            ForEachSegmentNear(way, [&](const Segment& obstacle) {
                for (const Contact& contact : Contacts(way, obstacle, m_tolerance)) {
                    // A contact at the very tip may be a near miss that a longer look will turn into a hit.
                    const double distance = contact.first * way.Length();
                    if (distance > m_tolerance && (contact.first < 1 || length >= maxLength))
                        nearest = std::min(nearest, distance);
                }
            });
            if (nearest < c_infinity)
                return nearest;
            if (!(length < maxLength))
                return std::nullopt;
        }
    }

private:
    /// A few segments in a row, which share an item of the index to keep it small.
    struct Run {
        size_t line, begin, end;

        bool CanTake(size_t ofLine, size_t vertex) const { return ofLine == line && vertex == end && end - begin < 8; }
    };

    void ForEachSegmentNear(const Segment& way, const auto& visit) const {
        const auto isNear = NearTo(way, m_tolerance);
        SearchAlong(m_index, way, m_tolerance, [&](uint32_t item) {
            const auto [line, begin, end] = m_runs[item];
            for (size_t vertex = begin; vertex < end; ++vertex) {
                if (const Segment segment = Segment::Of(m_lines[line], vertex); isNear(segment.Envelope()))
                    visit(segment);
            }
        });
    }

    std::span<const Geometry> m_lines;
    double m_tolerance;
    std::vector<Run> m_runs;
    SpatialIndex m_index;
};

/// An extension is always the first stretch of its end's way to the lines as they were. So an index of those ways
/// that never changes finds both the prolongations and the earlier extensions that an end can meet.
class ExtensionPlan {
public:
    ExtensionPlan(std::span<const Geometry> lines, std::span<const LooseEnd> ends, const ExtensionRules& rules,
                  const Poll& poll)
        : m_rules(rules), m_ways(ends.size()) {
        const Obstacles obstacles(lines, rules.tolerance);
        for (size_t first = 0; first < ends.size(); first += c_endsBetweenPolls) {
            poll();
            ParallelFor(std::min(c_endsBetweenPolls, ends.size() - first), [&](size_t offset) {
                const LooseEnd& end = ends[first + offset];
                const Prolongation prolongation(lines[end.line], end);
                const double maxLength = std::min(rules.maxLength, prolongation.GreatestLength());
                const std::optional<double> hit = obstacles.FirstHit(prolongation, maxLength);
                const Segment segment = prolongation.First(hit.value_or(maxLength));
                m_ways[first + offset] = {segment, segment.Length(), segment.Length(), hit.has_value()};
            });
        }
        IndexWays();
    }

    /// Gives an end its turn, and returns the segment that it grows by.
    std::optional<Geometry> Extend(size_t end, const Geometry& line) {
        Way& way = m_ways[end];
        if (!way.endsOnLine && !m_rules.toExtensions)
            return std::nullopt;
        const std::vector<Crossing> crossings = Advance(end);
        if (!way.endsOnLine)
            return std::nullopt;
        way.isBuilt = true;
        for (const Crossing& crossing : crossings) {
            if (crossing.distance <= way.reach + m_rules.tolerance)
                m_ways[crossing.other].StopAt(crossing.otherDistance);
        }
        if (way.reach <= m_rules.tolerance)
            return std::nullopt;
        Geometry extension = line.EmptyLike(GeometryType::Polyline);
        extension.BeginPath();
        extension.AddVertex(way.segment.from);
        way.segment.AppendTo(extension, 0, way.reach / way.length);
        return extension;
    }

private:
    struct Way {
        Segment segment;
        double length = 0;
        double reach = 0;  ///< how much of the length is still free
        bool endsOnLine = false, isBuilt = false;

        Segment Stretch(double from, double to) const {
            return segment.Between(from / length, std::min(to / length, 1.0));
        }
        void StopAt(double distance) {
            reach = std::min(reach, distance);
            endsOnLine = true;
        }
    };

    struct Crossing {
        size_t other;
        double distance, otherDistance;
    };

    /// A way that leaves the data is long, and its envelope would cover much that it does not touch. So ways are
    /// indexed, and followed, in stretches that double in length.
    void IndexWays() {
        WKSEnvelope starts;
        for (const Way& way : m_ways)
            starts.Include(way.segment.from.XY());
        m_firstStretch =
            std::max(4 * std::max(starts.Width(), starts.Height()) / std::sqrt(m_ways.size()), m_rules.maxLength / 1e6);
        std::vector<WKSEnvelope> envelopes;
        for (size_t end = 0; end < m_ways.size(); ++end) {
            for (double from = 0; from < m_ways[end].length; from = StretchEnd(from)) {
                envelopes.push_back(m_ways[end].Stretch(from, StretchEnd(from)).Envelope());
                m_stretches.emplace_back(end, from);
            }
        }
        m_index = SpatialIndex(envelopes);
    }

    double StretchEnd(double from) const { return 2 * from + m_firstStretch; }

    /// Follows a way to where it stops, and returns where it met the free ways of ends that have not been extended.
    std::vector<Crossing> Advance(size_t end) {
        std::vector<Crossing> crossings;
        Way& way = m_ways[end];
        const double tolerance = m_rules.tolerance;
        for (double from = 0; from < way.reach; from = StretchEnd(from)) {
            SearchAlong(m_index, way.Stretch(from, std::min(StretchEnd(from), way.reach)), tolerance, [&](size_t item) {
                const auto [other, otherFrom] = m_stretches[item];
                const Way& otherWay = m_ways[other];
                if (other == end || otherWay.isBuilt || otherFrom > otherWay.reach)
                    return;
                for (const Contact& contact : Contacts(way.segment, otherWay.segment, tolerance)) {
                    const Crossing crossing{other, contact.first * way.length, contact.second * otherWay.length};
                    if (crossing.distance > way.reach + tolerance ||
                        crossing.otherDistance > otherWay.reach + tolerance)
                        continue;
                    crossings.push_back(crossing);
                    if (m_rules.toExtensions && crossing.distance > tolerance)
                        way.StopAt(crossing.distance);
                }
            });
        }
        return crossings;
    }

    ExtensionRules m_rules;
    std::vector<Way> m_ways;
    double m_firstStretch = 0;
    /// The end and the starting distance of each item of the index.
    std::vector<std::pair<size_t, double>> m_stretches;
    SpatialIndex m_index;
};

/// Continues the last path of `line` with a path that starts where it ends.
void Continue(Geometry& line, const Geometry& other, size_t path) {
    const PathRange range = other.Path(path);
    for (size_t i = range.begin + 1; i < range.end; ++i) {
        if (const Curve* curve = other.CurveAt(i - 1))
            line.AddArc(curve->through, other.VertexAt(i));
        else
            line.AddVertex(other.VertexAt(i));
    }
}

/// What is added to one line, by path and by whether it is at the start.
using Extensions = std::map<std::pair<size_t, bool>, Geometry>;

Geometry WithExtensions(const Geometry& line, Extensions& extensions) {
    Geometry result = line.EmptyLike(line.Type());
    for (size_t path = 0; path < line.PathCount(); ++path) {
        if (const auto start = extensions.find({path, true}); start != extensions.end()) {
            start->second.ReversePath(0);
            result.Append(start->second);
            Continue(result, line, path);
        } else {
            result.AddPath(line, path);
        }
        if (const auto end = extensions.find({path, false}); end != extensions.end())
            Continue(result, end->second, 0);
    }
    return result;
}

}  // namespace

std::vector<size_t> ExtendLines(std::span<Geometry> lines, std::span<const LooseEnd> ends, const ExtensionRules& rules,
                                const Poll& poll) {
    ExtensionPlan plan(lines, ends, rules, poll);
    std::map<size_t, Extensions> extensionsByLine;
    for (size_t i = 0; i < ends.size(); ++i) {
        if (i % c_endsBetweenPolls == 0)
            poll();
        const LooseEnd& end = ends[i];
        if (auto extension = end.movable ? plan.Extend(i, lines[end.line]) : std::nullopt)
            extensionsByLine[end.line][{end.path, end.atStart}] = std::move(*extension);
    }
    std::vector<size_t> changed;
    for (auto& [line, extensions] : extensionsByLine) {
        lines[line] = WithExtensions(lines[line], extensions);
        changed.push_back(line);
    }
    return changed;
}

}  // namespace kessaline
