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
        if (!end.atStart)
            return;
        std::swap(m_last.from, m_last.to);
        if (m_last.arc) {
            m_last.arc->startAngle += m_last.arc->sweep;
            m_last.arc->sweep *= -1;
        }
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
        const double share = length / m_last.Length();
        Segment way{m_last.to, m_last.At(1 + share), m_last.arc};
        if (way.arc) {
            way.arc->startAngle += way.arc->sweep;
            way.arc->sweep *= share;
        }
        return way;
    }

private:
    Segment m_last;
};

/// Visits the items that may lie within the tolerance of a segment, however long and slanting it is.
void SearchAlong(const SpatialIndex& index, const Segment& way, double tolerance, const auto& visit) {
    const WKSEnvelope window = way.Envelope().Expanded(tolerance);
    const auto meets = [&](const WKSEnvelope& envelope) {
        return envelope.Intersects(window) &&
               (way.arc || SegmentIntersects(way.from.XY(), way.to.XY(), envelope.Expanded(tolerance)));
    };
    index.AnyIn(meets, [&](uint32_t item) { return visit(item), false; });
}

/// The segments of all lines as they were before any extension.
class Obstacles {
public:
    Obstacles(std::span<const Geometry> lines, double tolerance) : m_lines(lines), m_tolerance(tolerance) {
        std::vector<WKSEnvelope> envelopes;
        for (size_t line = 0; line < lines.size(); ++line) {
            ForEachSegment(lines[line], [&](size_t vertex) {
                m_segments.emplace_back(line, vertex);
                envelopes.push_back(Segment::Of(lines[line], vertex).Envelope());
            });
        }
        m_index = SpatialIndex(envelopes);
    }

    /// Looks ever farther, so that the cost depends on the distance found and not on the distance allowed.
    std::optional<double> FirstHit(const Prolongation& prolongation, double maxLength) const {
        for (double length = std::max(prolongation.LastSegmentLength(), m_tolerance);; length *= 4) {
            const Segment way = prolongation.First(std::min(length, maxLength));
            double nearest = c_infinity;
            SearchAlong(m_index, way, m_tolerance, [&](uint32_t item) {
                const auto [line, vertex] = m_segments[item];
                for (const Contact& contact : Contacts(way, Segment::Of(m_lines[line], vertex), m_tolerance)) {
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
    std::span<const Geometry> m_lines;
    double m_tolerance;
    std::vector<std::pair<uint32_t, uint32_t>> m_segments;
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
        std::vector<WKSEnvelope> envelopes(ends.size());
        for (size_t first = 0; first < ends.size(); first += c_endsBetweenPolls) {
            poll();
            ParallelFor(std::min(c_endsBetweenPolls, ends.size() - first), [&](size_t offset) {
                const size_t i = first + offset;
                const Prolongation prolongation(lines[ends[i].line], ends[i]);
                const double maxLength = std::min(rules.maxLength, prolongation.GreatestLength());
                const std::optional<double> hit = obstacles.FirstHit(prolongation, maxLength);
                m_ways[i] = {prolongation.First(hit.value_or(maxLength)), 1, hit.has_value()};
                envelopes[i] = m_ways[i].segment.Envelope();
            });
        }
        m_index = SpatialIndex(envelopes);
    }

    /// Gives an end its turn, and returns the segment that it grows by.
    std::optional<Geometry> Extend(size_t end, const Geometry& line) {
        Way& way = m_ways[end];
        if (!way.endsOnLine && !m_rules.toExtensions)
            return std::nullopt;
        const std::vector<std::pair<size_t, Contact>> crossings = CrossingsOf(end);
        for (const auto& [other, contact] : crossings) {
            if (m_rules.toExtensions && contact.first * way.segment.Length() > m_rules.tolerance)
                way.StopAt(contact.first);
        }
        if (!way.endsOnLine)
            return std::nullopt;
        way.isBuilt = true;
        for (const auto& [other, contact] : crossings) {
            if (way.Reaches(contact.first, m_rules.tolerance))
                m_ways[other].StopAt(contact.second);
        }
        if (way.reach * way.segment.Length() <= m_rules.tolerance)
            return std::nullopt;
        Geometry extension = line.EmptyLike(GeometryType::Polyline);
        extension.BeginPath();
        extension.AddVertex(way.segment.from);
        way.segment.AppendTo(extension, 0, way.reach);
        return extension;
    }

private:
    struct Way {
        Segment segment;
        double reach = 1;  ///< the share of the segment that is still free
        bool endsOnLine = false, isBuilt = false;

        bool Reaches(double share, double tolerance) const { return (share - reach) * segment.Length() <= tolerance; }
        void StopAt(double share) {
            reach = std::min(reach, share);
            endsOnLine = true;
        }
    };

    /// Where the free part of an end's way meets that of an end which has not been extended.
    std::vector<std::pair<size_t, Contact>> CrossingsOf(size_t end) const {
        std::vector<std::pair<size_t, Contact>> crossings;
        const Way& way = m_ways[end];
        SearchAlong(m_index, way.segment, m_rules.tolerance, [&](size_t other) {
            if (other == end || m_ways[other].isBuilt)
                return;
            for (const Contact& contact : Contacts(way.segment, m_ways[other].segment, m_rules.tolerance)) {
                if (way.Reaches(contact.first, m_rules.tolerance) &&
                    m_ways[other].Reaches(contact.second, m_rules.tolerance))
                    crossings.emplace_back(other, contact);
            }
        });
        return crossings;
    }

    ExtensionRules m_rules;
    std::vector<Way> m_ways;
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
