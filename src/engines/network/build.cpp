/*
 * Builds a network's logical elements from its member classes: junction points and edge lines go
 * in, numbered junction and edge elements come out, with a list of features that had problems.
 * Stage reads the features, joins edge ends to shared places, numbers the places, splits complex
 * edges and prepares the tables and edits; StagedBuild::Commit then commits them and saves the
 * definition where needed. The places link the steps: edges refer to them by index, and their eids
 * must be set before edge elements are made. KeepFlow carries flow over from the earlier elements.
 */
#include <map>
#include <set>
#include <unordered_map>

#include "engines/network/joins.h"
#include "engines/network/messages.h"
#include "engines/network/network.h"
#include "engines/network/network_tables.h"
#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/joined_commits.h"
#include "host/data/made_datasets.h"
#include "host/geometry/usable_positions.h"
#include "platform/error.h"

namespace kessaline::network {
namespace {

// A junction row as read. It holds the id of its class, whereas EdgeFeature holds a position in
// `m_classes`; the two are not interchangeable.
struct JunctionFeature {
    int classId;
    ObjectId oid;
    WKSPoint point;
    std::optional<double> z;
};

// An edge row with the shape that joining may alter. `moved` says that this shape differs from the
// stored one and has to be written back. The two places are indexes into `places`, -1 until the
// ends are joined.
struct EdgeFeature {
    size_t classIndex;
    ObjectId oid;
    Geometry shape;
    bool moved = false;
    int fromPlace = -1, toPlace = -1;
};

/// Where junctions are: at a junction feature, or at the ends of edges that none lies at.
struct Place {
    WKSPoint point;
    // Index into the junction features; -1 marks a place made by an edge end, which becomes an
    // orphan junction.
    int junctionFeature = -1;
    // Stays 0 until the junction elements are numbered, which starts at 1.
    int64_t eid = 0;
    std::optional<double> z;
};

// Divides the total length by the number of segments, counting at least one for each edge. An edge
// of length 10 with three vertices and one of length 20 with two give 30 / 3 = 10. Without edges
// the result is 0, and the caller's other bounds decide the grid cell.
double AverageSegment(const std::vector<EdgeFeature>& edges) {
    double total = 0;
    size_t count = 0;
    for (const EdgeFeature& edge : edges) {
        total += edge.shape.Length();
        count += std::max<size_t>(edge.shape.VertexCount(), 2) - 1;
    }
    return count ? total / static_cast<double>(count) : 0;
}

/// The Enabled values of a junction class by the places of its junctions; none when it is not there yet.
std::map<std::pair<double, double>, Variant> EnabledAtPlaces(const String& path) {
    std::map<std::pair<double, double>, Variant> values;
    if (!DatasetExists(path))
        return values;
    const TablePtr table = OpenTable(path);
    const std::optional<int> enabled = table->GetFields().Find(c_enabledField);
    if (!enabled)
        return values;
    CursorPtr rows = table->Search({.subFields = std::vector<int>{*enabled}});
    for (Row row; rows->Next(row);) {
        // The key is the exact coordinates, so a value is found again only if the place has not
        // shifted at all. Of several rows at one point, the last one read counts.
        if (!row.shape.IsEmpty())
            values[{row.shape.XY()[0].x, row.shape.XY()[0].y}] = row[*enabled];
    }
    return values;
}

/// Gives each new edge element the flow of the old one of its feature and part, where both ends stayed in place.
/// Returns how many edges of features that had flow are left without it.
size_t KeepFlow(const std::vector<Element>& before, std::vector<Element>& after) {
    // Junctions and edges are numbered separately, so one eid can occur in both. Only junctions
    // may enter this map.
    const auto placesOf = [](const std::vector<Element>& elements) {
        std::unordered_map<int64_t, WKSPoint> places;
        for (const Element& element : elements) {
            if (element.type == ElementType::Junction && element.point)
                places[element.eid] = *element.point;
        }
        return places;
    };
    const auto oldPlaces = placesOf(before), newPlaces = placesOf(after);
    const auto same = [](const std::unordered_map<int64_t, WKSPoint>& places, int64_t eid, WKSPoint point) {
        const auto found = places.find(eid);
        return found != places.end() && found->second.x == point.x && found->second.y == point.y;
    };
    std::map<std::tuple<int, ObjectId, int>, const Element*> edges;
    // Features that had flow on at least one part. A new part without flow counts as lost even if
    // it was another part of its feature that had it.
    std::set<std::pair<int, ObjectId>> flowing;
    for (const Element& element : before) {
        if (element.type != ElementType::Edge)
            continue;
        edges[{element.classId, element.oid, element.subId}] = &element;
        if (element.flow != Flow::None)
            flowing.insert({element.classId, element.oid});
    }
    size_t lost = 0;
    for (Element& element : after) {
        if (element.type != ElementType::Edge)
            continue;
        const auto found = edges.find({element.classId, element.oid, element.subId});
        if (found != edges.end()) {
            const Element& old = *found->second;
            // Each build gives out eids anew, so ends are compared by the exact positions of their
            // junctions, not by number. If a new junction at 4 splits an edge that ran from 0 to
            // 10, part 0 now ends at 4 instead of 10 and part 1 has no predecessor: neither takes
            // the old flow, and both count as lost.
            const auto from = newPlaces.find(element.fromEid), to = newPlaces.find(element.toEid);
            if (from != newPlaces.end() && to != newPlaces.end() && same(oldPlaces, old.fromEid, from->second) &&
                same(oldPlaces, old.toEid, to->second))
                element.flow = old.flow;
        }
        if (element.flow == Flow::None && flowing.contains({element.classId, element.oid}))
            ++lost;
    }
    return lost;
}

}  // namespace

// Results are recorded only after the commit, so when staging or committing throws, the errors and
// the lost-flow count of the previous build remain.
std::vector<BuildError> GeometricNetwork::Build(const BuildOptions& options, const Poll& poll) {
    StagedBuild build = Stage(options, poll);
    build.Commit();
    m_lastBuildErrors = build.Errors();
    m_lastFlowLost = build.FlowLost();
    return m_lastBuildErrors;
}

// Prepares a whole build and leaves committing to the caller. A feature with a problem goes into
// the errors and the rest carries on. The result refers back to this network, which must therefore
// outlive it.
GeometricNetwork::StagedBuild GeometricNetwork::Stage(const BuildOptions& options, const Poll& poll) const {
    const bool snap = options.snap;
    // The floor of 1e-9 keeps the search reach and the grid cell above zero. Snapping can widen
    // the reach but never narrows it below the xy tolerance.
    const double xyTolerance = std::max(m_reference.XYTolerance(), 1e-9);
    const double tolerance = snap ? std::max(m_snapTolerance, xyTolerance) : xyTolerance;
    const String ownJunctions = JunctionClassName();
    std::vector<BuildError> errors;

    // What the features are.
    std::vector<JunctionFeature> junctionFeatures;
    std::vector<EdgeFeature> edges;
    std::vector<size_t> complexClasses;
    for (size_t index = 0; index < m_classes.size(); ++index) {
        const NetworkClass& member = m_classes[index];
        // The network's own junction class is output: its rows are written afresh from the places
        // below. Read as features, the orphans of the previous build would come back as junctions
        // in their own right.
        if (EqualsNoCase(member.name, ownJunctions))
            continue;
        const TablePtr table = OpenTable(ClassPath(member));
        CursorPtr rows = table->Search({.subFields = std::vector<int>{}});
        for (Row row; rows->Next(row);) {
            if (poll)
                poll();
            RequireUsableVertices(row.shape, [&] { return Format("feature {} of {}", row.oid, member.name); });
            if (member.IsJunction()) {
                if (row.shape.IsEmpty())
                    errors.push_back({member.name, row.oid, "The junction feature has no shape."});
                else
                    junctionFeatures.push_back({member.classId, row.oid, row.shape.XY()[0],
                                                row.shape.HasZ() ? std::optional(row.shape.Z()[0]) : std::nullopt});
                continue;
            }
            if (std::optional<String> problem = EdgeProblem(row.shape))
                errors.push_back({member.name, row.oid, std::move(*problem)});
            else
                edges.push_back({index, row.oid, std::move(row.shape)});
        }
    }

    // Each end joins a junction feature, else an end of an edge met before, else makes a place of its own.
    const double cell = std::max({tolerance * 4, AverageSegment(edges), xyTolerance * 16});
    // Two grids, so that a junction feature within reach wins over an edge end even when the end
    // is nearer. Both hold indexes into `places`.
    PointGrid featureGrid(cell), endGrid(cell);
    std::vector<Place> places;
    for (size_t i = 0; i < junctionFeatures.size(); ++i) {
        // Edges join the first junction of a place; one that lies there too joins none, which is said.
        if (const int other = featureGrid.Nearest(junctionFeatures[i].point, xyTolerance); other >= 0) {
            const JunctionFeature& first = junctionFeatures[places[other].junctionFeature];
            errors.push_back({ClassWithId(junctionFeatures[i].classId)->name, junctionFeatures[i].oid,
                              Format("The junction lies where junction {} of {} does, which the edges there join; it "
                                     "joins none.",
                                     first.oid, ClassWithId(first.classId)->name)});
        }
        // The index stored is that of the place, not of the feature, because a junction skipped
        // above makes the two differ: if junction 1 lies on junction 0, junction 2 becomes place
        // 1.
        featureGrid.Add(junctionFeatures[i].point, static_cast<int>(places.size()));
        places.push_back({junctionFeatures[i].point, static_cast<int>(i), 0, junctionFeatures[i].z});
    }
    // Finds or makes the place of each end of one edge. Without snapping it searches only within
    // the xy tolerance and leaves x and y as they are. A closed edge gets one place for both ends,
    // as the place of its start is in the grid before its end is looked up.
    const auto joinEnds = [&](EdgeFeature& edge, bool snapping) {
        const double reach = snapping ? tolerance : xyTolerance;
        std::span<WKSPoint> xy = edge.shape.XY();
        const std::span<double> heights = edge.shape.HasZ() ? edge.shape.Z() : std::span<double>();
        for (const bool atStart : {true, false}) {
            WKSPoint& end = atStart ? xy.front() : xy.back();
            double* height = heights.empty() ? nullptr : atStart ? &heights.front() : &heights.back();
            int place = featureGrid.Nearest(end, reach);
            if (place < 0)
                place = endGrid.Nearest(end, reach);
            if (place < 0) {
                // Later edges can join this place, so the order in which edges are read decides
                // which end the others are drawn to.
                place = static_cast<int>(places.size());
                places.push_back({.point = end, .z = height ? std::optional(*height) : std::nullopt});
                endGrid.Add(end, place);
            } else if (snapping && (end.x != places[place].point.x || end.y != places[place].point.y)) {
                end = places[place].point;
                edge.moved = true;
            }
            const std::optional<double> placeHeight = places[place].z;
            // Heights are matched even when x and y are not snapped. With a limit of 0.5 and a
            // place at height 10, an end at 10.3 becomes 10 and one at 10.8 stays. A place without
            // a height changes nothing.
            if (options.zSnap && height && placeHeight && *height != *placeHeight &&
                std::abs(*height - *placeHeight) <= *options.zSnap) {
                *height = *placeHeight;
                edge.moved = true;
            }
            (atStart ? edge.fromPlace : edge.toPlace) = place;
        }
    };
    for (EdgeFeature& edge : edges) {
        if (poll)
            poll();
        if (!snap) {
            joinEnds(edge, false);
            continue;
        }
        // An edge shorter than the tolerance would lose its length, and so its place in the network the next time
        // it is built: it joins where its ends lie.
        Geometry before = edge.shape;
        joinEnds(edge, true);
        // The first attempt may already have made a place. With a tolerance of 1 and a much
        // smaller xy tolerance, a lone edge of length 0.5 makes a place at its start and snaps its
        // end onto it, which leaves no length. The second attempt finds the start's place again
        // and makes another for the end.
        if (edge.moved && EdgeProblem(edge.shape)) {
            edge.shape = std::move(before);
            edge.moved = false;
            joinEnds(edge, false);
        }
    }

    // Junction elements: the features first, then the orphans.
    int64_t nextJunction = 1, nextEdge = 1;
    std::vector<Element> elements;
    elements.reserve(places.size() + edges.size());
    // Places at junction features are numbered from 1, and the orphans continue after them in a
    // second pass: two features and one orphan give 1, 2 and 3. Edges have a count of their own,
    // also from 1.
    for (Place& place : places) {
        if (place.junctionFeature >= 0) {
            place.eid = nextJunction++;
            const JunctionFeature& feature = junctionFeatures[place.junctionFeature];
            elements.push_back({.eid = place.eid,
                                .type = ElementType::Junction,
                                .classId = feature.classId,
                                .oid = feature.oid,
                                .point = place.point});
        }
    }
    const NetworkClass* own = ClassNamed(ownJunctions);
    // An orphan that stays where one was keeps its Enabled value.
    const std::map<std::pair<double, double>, Variant> orphansBefore =
        options.preserveEnabled && options.replaceTables ? EnabledAtPlaces(ClassPath(*own))
                                                         : std::map<std::pair<double, double>, Variant>{};
    TableSchema junctionSchema{
        .fields = {{.name = String(c_enabledField), .type = FieldType::SmallInteger, .defaultValue = 1}},
        .geometry = {.type = GeometryType::Point, .spatialReference = m_reference}};
    // The old Enabled values have to be read before this point, since the writer produces a table
    // for the same path.
    TableWriter orphans(ClassPath(*own), junctionSchema);
    for (Place& place : places) {
        if (place.junctionFeature >= 0)
            continue;
        Row row = orphans.NewRow();
        const auto before = orphansBefore.find({place.point.x, place.point.y});
        row[*orphans.PositionOf(0)] = before == orphansBefore.end() ? Variant(1) : before->second;
        row.shape = Geometry::Point(place.point);
        // The element below needs the row's oid, which only the insertion gives.
        const ObjectId oid = orphans.Insert(std::move(row));
        place.eid = nextJunction++;
        elements.push_back({.eid = place.eid,
                            .type = ElementType::Junction,
                            .classId = own->classId,
                            .oid = oid,
                            .point = place.point});
    }

    // Edge elements, a complex edge split at the junctions on it.
    for (const EdgeFeature& edge : edges) {
        if (poll)
            poll();
        const NetworkClass& member = m_classes[edge.classIndex];
        std::vector<std::pair<double, int>> stops;
        const double length = edge.shape.Length();
        // Only complex edges are split. A simple edge gets one element, even where a junction lies
        // along its middle.
        if (member.type == FeatureType::ComplexEdge) {
            const WKSEnvelope box = edge.shape.Envelope().Expanded(tolerance);
            std::span<const WKSPoint> path = edge.shape.PathXY(0);
            const auto consider = [&](int place, WKSPoint point) {
                if (place == edge.fromPlace || place == edge.toPlace)
                    return;
                // Positions must lie strictly inside the edge: its two ends are added as stops
                // below, and a stop at 0 or at the full length would add an empty part there.
                if (const auto along = AlongPath(path, point, tolerance); along && *along > 0 && *along < length)
                    stops.emplace_back(*along, place);
            };
            featureGrid.Within(box, consider);
            endGrid.Within(box, consider);
            // Sorting by distance along the edge makes each pair of neighbouring stops the two
            // ends of one part.
            std::ranges::sort(stops);
            const auto duplicate = std::ranges::unique(stops, {}, &std::pair<double, int>::second);
            stops.erase(duplicate.begin(), duplicate.end());
        }
        stops.insert(stops.begin(), {0.0, edge.fromPlace});
        stops.emplace_back(length, edge.toPlace);
        // Each pair of neighbouring stops becomes one element, with positions as shares of the
        // length. An edge of length 10 with a junction at 4 gives part 0 from 0 to 0.4 and part 1
        // from 0.4 to 1. An edge without inner stops is part 0 from 0 to 1.
        for (size_t i = 0; i + 1 < stops.size(); ++i) {
            elements.push_back({.eid = nextEdge++,
                                .type = ElementType::Edge,
                                .classId = member.classId,
                                .oid = edge.oid,
                                .subId = static_cast<int>(i),
                                .fromEid = places[stops[i].second].eid,
                                .toEid = places[stops[i + 1].second].eid,
                                .fromPosition = stops[i].first / length,
                                .toPosition = i + 2 == stops.size() ? 1.0 : stops[i + 1].first / length});
        }
    }

    // Runs once junctions and edges are both complete, because ends are compared through the
    // junctions' points. The old elements come from the caller if it passes them, else from the
    // stored table.
    const size_t flowLost =
        options.keepFlow ? KeepFlow(options.before ? *options.before : ReadElements(ElementsPath()), elements) : 0;

    // The members' own fields, and the shapes that snapping moved.
    StagedBuild build(*this, options.replaceTables);
    build.m_flowLost = flowLost;
    std::vector<AutoEditSession>& edits = build.m_edits;
    const OwnEdits ours;
    for (size_t index = 0; index < m_classes.size(); ++index) {
        const NetworkClass& member = m_classes[index];
        if (EqualsNoCase(member.name, ownJunctions))
            continue;
        const TablePtr table = OpenTable(ClassPath(member));
        const bool needsEnabled = !table->GetFields().Contains(c_enabledField);
        const bool needsSourceSink = member.sourcesSinks && !table->GetFields().Contains(c_sourceSinkField);
        std::vector<ObjectId> reset;
        if (!needsEnabled && !options.preserveEnabled) {
            const int enabled = table->FieldIndex(c_enabledField);
            CursorPtr rows = table->Search({.subFields = std::vector<int>{enabled}, .withShapes = false});
            for (Row row; rows->Next(row);) {
                // A null Enabled stays null; other values than 1 are reset. The ids are gathered
                // first, so that a class with nothing to change is passed over without an edit
                // session.
                if (!row[enabled].IsNull() && row[enabled].ToInteger() != 1)
                    reset.push_back(row.oid);
            }
        }
        const bool moves =
            std::ranges::any_of(edges, [&](const EdgeFeature& e) { return e.classIndex == index && e.moved; });
        if (!needsEnabled && !needsSourceSink && reset.empty() && !moves)
            continue;
        // The reference holds only for this pass of the loop, since adding the next session may
        // move the earlier ones in memory.
        AutoEditSession& edit = edits.emplace_back(table);
        if (needsEnabled)
            edit.AddField({.name = String(c_enabledField), .type = FieldType::SmallInteger, .defaultValue = 1});
        if (needsSourceSink)
            edit.AddField({.name = String(c_sourceSinkField), .type = FieldType::SmallInteger, .defaultValue = 0});
        // Looked up in the session's table after the field may have been added, because `table`
        // had none to find in that case.
        const int enabled = edit.GetTable().FieldIndex(c_enabledField);
        for (const ObjectId oid : reset)
            edit.SetValue(oid, enabled, 1);
        for (const EdgeFeature& edge : edges) {
            if (edge.classIndex == index && edge.moved)
                edit.SetShape(edge.oid, edge.shape);
        }
    }

    // The orphans are finished before they move into the staged tables. Commit goes through those
    // in the order of insertion: elements, errors, orphans.
    orphans.Finish();
    build.m_tables.push_back(WriteElements(ElementsPath(), elements, m_reference));
    build.m_tables.push_back(WriteBuildErrors(BuildErrorsPath(), errors, m_reference));
    build.m_tables.push_back(std::move(orphans));
    for (AutoEditSession& edit : edits)
        edit.Finish();
    build.m_errors = std::move(errors);
    return build;
}

// Commits the tables before the edits to the member classes, and publishes the joined commits
// last. The definition is saved ahead of the tables when they replace earlier ones, and then only
// if the build is marked to save it; for a new network it is always saved, after its tables.
void GeometricNetwork::StagedBuild::Commit() {
    const WorkspacePtr store = Locate(m_network->m_path).workspace;
    JoinedCommits joined(store.get());
    if (m_replaces) {
        if (m_savesDefinition)
            m_network->Save();
        for (TableWriter& table : m_tables)
            table.Commit();
    } else {
        // A new network is defined once its tables are there; without the definition they are taken away again,
        // where they could not wait for it.
        MadeDatasets made;
        for (TableWriter& table : m_tables) {
            table.Commit();
            if (!joined.Joins())
                made.Add(table.Path());
        }
        m_network->Save();
        made.Keep();
    }
    for (AutoEditSession& edit : m_edits)
        edit.Commit();
    joined.Publish();
}

}  // namespace kessaline::network
