/*
 * Compares the stored elements of a network with the features of its classes and describes the
 * mismatches as lines of text. Elements are first indexed by feature and by junction. One pass
 * over the classes then finds features without elements and gathers the junction points and edge
 * shapes that the later checks of edge ends rely on. Nothing is changed until the very end, where
 * a rebuild follows if repair was asked for and something was found.
 */
#include "engines/network/network.h"
#include "engines/network/network_tables.h"
#include "host/data/catalog.h"

namespace kessaline::network {
namespace {

/// The point at a fraction of a path's length.
WKSPoint PointAlong(std::span<const WKSPoint> path, double fraction) {
    // Walks the path twice: first for its total length, then to use up the wanted share of it. On
    // (0, 0), (3, 0), (3, 4) a fraction of 0.5 gives 3.5 of 7. The first segment takes 3, so the
    // point lies 0.5 along the second, at (3, 0.5).
    double total = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i)
        total += std::hypot(path[i + 1].x - path[i].x, path[i + 1].y - path[i].y);
    double left = fraction * total;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const double length = std::hypot(path[i + 1].x - path[i].x, path[i + 1].y - path[i].y);
        // A segment without length is passed over, as dividing by it would give no usable number.
        if (left <= length && length > 0) {
            const double t = left / length;
            return {path[i].x + t * (path[i + 1].x - path[i].x), path[i].y + t * (path[i + 1].y - path[i].y)};
        }
        left -= length;
    }
    // Reached when rounding leaves slightly more than the last segment holds, or when the path has
    // no length. The path must have at least one point.
    return path.back();
}

bool Near(WKSPoint a, WKSPoint b, double tolerance) {
    return std::hypot(a.x - b.x, a.y - b.y) <= tolerance;
}

}  // namespace

VerifyReport GeometricNetwork::Verify(bool repair, bool exhaustive, const std::optional<WKSEnvelope>& extent,
                                      const Poll& poll, VerifyProgress* progress) {
    // An end that snapping joined to a junction or to a complex edge may lie up to the snap tolerance from it.
    const double tolerance = std::max(m_snapTolerance, std::max(m_reference.XYTolerance(), 1e-9) * 2);
    const std::vector<Element> elements = ReadElements(ElementsPath());
    // Both maps point into `elements`, which must therefore outlive them and stay unchanged. A
    // feature may own several elements.
    std::map<std::pair<int, ObjectId>, std::vector<const Element*>> byFeature;
    std::unordered_map<int64_t, const Element*> junctions;
    for (const Element& element : elements) {
        byFeature[{element.classId, element.oid}].push_back(&element);
        if (element.type == ElementType::Junction)
            junctions[element.eid] = &element;
    }
    // Features that are already recorded as build errors are expected to lack an element, so the
    // check below keeps quiet about them. Class names are compared in upper case on both sides.
    std::set<std::pair<String, ObjectId>> known;
    for (const BuildError& error : BuildErrors())
        known.insert({ToUpper(error.className), error.oid});

    VerifyReport report;
    const auto add = [&](String line) {
        // Progress hears the line first, because it is moved into the report afterwards.
        if (progress)
            progress->Problem(line);
        report.problems.push_back(std::move(line));
    };
    const auto problem = [&](const NetworkClass& member, ObjectId oid, StringView text) {
        add(Format("{} {}: {}", member.name, oid, text));
    };
    std::unordered_map<int64_t, WKSPoint> junctionPoints;
    std::set<std::pair<int, ObjectId>> seen;
    struct EdgeShape {
        const NetworkClass* member;
        ObjectId oid;
        Geometry shape;
    };
    std::vector<EdgeShape> edgeShapes;
    for (const NetworkClass& member : m_classes) {
        // A vertex that no computation can use is refused, as a build refuses it.
        CursorPtr rows =
            OpenTable(ClassPath(member))->Search({.subFields = std::vector<int>{}, .usableOf = member.name});
        for (Row row; rows->Next(row);) {
            if (poll)
                poll();
            // A feature with an empty shape counts as present too, so its element is not taken for
            // a leftover.
            seen.insert({member.classId, row.oid});
            const auto found = byFeature.find({member.classId, row.oid});
            if (found == byFeature.end()) {
                if (!known.contains({ToUpper(member.name), row.oid}))
                    problem(member, row.oid, "The feature has no element in the network.");
                continue;
            }
            if (member.IsJunction()) {
                // A junction without a shape gets no point here, so the edges joined to it are
                // reported further down.
                if (!row.shape.IsEmpty())
                    junctionPoints[found->second.front()->eid] = row.shape.XY()[0];
            } else if (!row.shape.IsEmpty()) {
                edgeShapes.push_back({&member, row.oid, std::move(row.shape)});
            }
        }
    }
    // The opposite check: elements whose feature the pass above did not meet. An element with a
    // class ID that belongs to no known class is passed over, as there is no name to report it
    // under.
    for (const auto& [feature, parts] : byFeature) {
        if (!seen.contains(feature)) {
            if (const NetworkClass* member = ClassWithId(feature.first))
                problem(*member, feature.second, "The network has an element for a feature that is not there.");
        }
    }
    // Each edge must begin and end at its junctions.
    std::vector<std::pair<WKSPoint, int64_t>> ends;
    for (const EdgeShape& edge : edgeShapes) {
        std::span<const WKSPoint> path = edge.shape.PathXY(0);
        bool misplaced = false;
        // The entry exists already, since a shape is kept only for a feature whose elements were
        // found.
        for (const Element* part : byFeature[{edge.member->classId, edge.oid}]) {
            for (const auto& [eid, position] :
                 {std::pair{part->fromEid, part->fromPosition}, std::pair{part->toEid, part->toPosition}}) {
                const auto point = junctionPoints.find(eid);
                // Positions are fractions of the whole path, not of the part. On a path of length
                // 8, a part from 0.25 to 0.5 needs its junctions at 2 and 4 along it.
                if (point == junctionPoints.end() || !Near(point->second, PointAlong(path, position), tolerance))
                    misplaced = true;
            }
            if (part->subId == 0)
                ends.emplace_back(path.front(), part->fromEid);
            ends.emplace_back(path.back(), part->toEid);
        }
        // There is one line for an edge, however many of its ends are off.
        if (misplaced)
            problem(*edge.member, edge.oid, "An end of the edge is not at the junction that it is joined to.");
    }
    // Ends that coincide must share their junction.
    if (exhaustive && extent) {
        // With the ends in order of x, the inner loop can stop at the first one that lies too far
        // right. For a tolerance of 0.01, an end at x = 5 is compared with later ones up to x =
        // 5.01, and the full distance then decides.
        std::ranges::sort(ends, [](const auto& a, const auto& b) {
            return std::tie(a.first.x, a.first.y) < std::tie(b.first.x, b.first.y);
        });
        for (size_t i = 0; i < ends.size(); ++i) {
            const WKSPoint point = ends[i].first;
            if (point.x < extent->xMin || point.x > extent->xMax || point.y < extent->yMin || point.y > extent->yMax)
                continue;
            for (size_t k = i + 1; k < ends.size() && ends[k].first.x - point.x <= tolerance; ++k) {
                if (ends[k].second != ends[i].second && Near(ends[k].first, point, tolerance)) {
                    add(Format("{} {}: Edges end here, at ({}, {}), that are not joined.", JunctionClassName(),
                               junctions.contains(ends[i].second) ? junctions[ends[i].second]->oid : 0, point.x,
                               point.y));
                    // One unjoined neighbour is enough to report this end.
                    break;
                }
            }
        }
    }
    // The problems stay in the report after a rebuild, so they describe the state before it.
    if (repair && !report.problems.empty()) {
        report.buildErrors = Rebuild(poll);
        report.flowLost = m_lastFlowLost;
        report.repaired = true;
    }
    return report;
}

}  // namespace kessaline::network
