/*
 * Updates a network's stored elements after features of one class were edited, joining anew only
 * the edges that the edit can affect. StageRejoin loads the elements into ElementChanges, collects
 * the edges concerned, and joins them in rounds, since each round may create or drop junctions
 * that other complex edges pass. ElementChanges addresses elements by their index in one growing
 * vector and only flags those that go, so indexes in its maps and grids stay valid. At the end the
 * difference from the stored state becomes edit sessions on the orphan class, the elements table
 * and the build errors.
 */
#include <map>
#include <set>
#include <unordered_map>

#include "engines/network/joins.h"
#include "engines/network/network.h"
#include "engines/network/network_tables.h"
#include "host/data/catalog.h"

namespace kessaline::network {
namespace {

using FeatureKey = std::pair<int, ObjectId>;

/// The network's elements as stored, and the changes that rejoining some features makes of them.
class ElementChanges {
public:
    // Members are initialised in the order of their declaration: CellSize reads m_elements and
    // m_tolerance, so both must stay declared before the grids. The sizes come from m_elements
    // because the parameter has been moved from by then.
    ElementChanges(std::vector<Element> elements, std::vector<ObjectId> rowIds, int orphanClass, double tolerance)
        : m_elements(std::move(elements)),
          m_rowIds(std::move(rowIds)),
          m_stored(m_elements.size()),
          m_gone(m_elements.size(), false),
          m_uses(m_elements.size(), 0),
          m_orphanClass(orphanClass),
          m_tolerance(tolerance),
          m_features(CellSize()),
          m_orphans(CellSize()) {
        for (size_t i = 0; i < m_elements.size(); ++i) {
            const Element& element = m_elements[i];
            // Junctions and edges are numbered apart, each from one past the highest eid in use.
            // With junctions 3 and 7 and edge 12 stored, the next junction is 8 and the next edge
            // 13.
            m_nextJunction = std::max(m_nextJunction, element.type == ElementType::Junction ? element.eid + 1 : 0);
            m_nextEdge = std::max(m_nextEdge, element.type == ElementType::Edge ? element.eid + 1 : 0);
            if (element.type == ElementType::Junction) {
                m_junctionIndex[element.eid] = i;
                // Orphans are left out, so RemoveJunctionFeature can find junction features only.
                if (element.classId != m_orphanClass)
                    m_junctionOf[{element.classId, element.oid}] = i;
                // The grids hold indexes into m_elements. Nothing is ever taken out of them, so
                // whoever searches them has to skip what m_gone marks. A junction without a point
                // is in neither grid and cannot be joined by place.
                if (element.point)
                    (element.classId == m_orphanClass ? m_orphans : m_features)
                        .Add(*element.point, static_cast<int>(i));
            } else {
                m_edgesOf[{element.classId, element.oid}].push_back(i);
            }
        }
        // A second pass, because an edge may be stored ahead of its junctions and m_junctionIndex
        // must be complete before its ends are looked up.
        for (const Element& element : m_elements) {
            if (element.type != ElementType::Edge)
                continue;
            for (const int64_t eid : {element.fromEid, element.toEid}) {
                // Recorded for each edge element, so a feature split at this junction is listed
                // twice, once for the part on either side. Callers collect the keys in a map,
                // which removes the repeats.
                if (const auto found = m_junctionIndex.find(eid); found != m_junctionIndex.end())
                    m_edgesAt[eid].push_back({element.classId, element.oid});
            }
            CountEnds(element, 1);
        }
    }

    /// Where places came or went, for the complex edges that pass there to be split anew.
    std::vector<WKSPoint>& Touched() { return m_touched; }

    /// The edges that end at a junction.
    std::vector<FeatureKey> EdgesAt(int64_t eid) const {
        // Tells the stored state only: JoinEdge does not update m_edgesAt. StageRejoin therefore
        // asks before it joins the first edge.
        const auto found = m_edgesAt.find(eid);
        return found == m_edgesAt.end() ? std::vector<FeatureKey>{} : found->second;
    }

    /// Takes a junction feature away; returns the id of its element, 0 when it had none.
    int64_t RemoveJunctionFeature(int classId, ObjectId oid) {
        // The element keeps its place in m_elements and m_junctionIndex, so SamePlace can still
        // find where it stood after it is gone.
        const auto found = m_junctionOf.find({classId, oid});
        if (found == m_junctionOf.end() || m_gone[found->second])
            return 0;
        const size_t index = found->second;
        m_gone[index] = true;
        m_junctionOf.erase(found);
        if (const std::optional<WKSPoint>& point = m_elements[index].point)
            m_touched.push_back(*point);
        return m_elements[index].eid;
    }

    /// Adds the element of a junction feature; returns the orphans that are now within reach of it.
    std::vector<int64_t> AddJunctionFeature(int classId, ObjectId oid, WKSPoint point) {
        // The feature gets a new eid even if it did not move, which is why the edges at its old
        // eid have to be joined anew.
        const size_t index = Append(
            {.eid = m_nextJunction++, .type = ElementType::Junction, .classId = classId, .oid = oid, .point = point});
        m_junctionOf[{classId, oid}] = index;
        m_features.Add(point, static_cast<int>(index));
        m_touched.push_back(point);
        std::vector<int64_t> near;
        // The grid is searched by a square, and the distance then cuts off its corners. With a
        // tolerance of 1, an orphan at an offset of (0.8, 0.8) lies in the square, but its squared
        // distance 1.28 is over 1, so it is left out.
        m_orphans.Within(Around(point), [&](int id, WKSPoint other) {
            if (!m_gone[id] && Distance2(point, other) <= m_tolerance * m_tolerance)
                near.push_back(m_elements[id].eid);
        });
        return near;
    }

    /// Takes away the edge elements of a feature, and gives them back.
    std::vector<Element> RemoveEdges(int classId, ObjectId oid) {
        std::vector<Element> removed;
        const auto found = m_edgesOf.find({classId, oid});
        if (found == m_edgesOf.end())
            return removed;
        for (const size_t index : found->second) {
            if (m_gone[index])
                continue;
            m_gone[index] = true;
            removed.push_back(m_elements[index]);
            // Takes back what was counted when the element was loaded or joined. An orphan that
            // falls to 0 here stays alive until DropUnusedOrphans, so the same edge can pick it up
            // again.
            CountEnds(m_elements[index], -1);
        }
        // JoinEdge fills this same list again, with the new parts only.
        found->second.clear();
        return removed;
    }

    /// Joins an edge of one part and some length anew: each end at the junction feature nearest it, else at the
    /// nearest orphan, else at a new orphan; a complex edge split at each place on its interior. Where both ends of
    /// a part stayed, it keeps its old flow.
    void JoinEdge(const NetworkClass& member, ObjectId oid, const Geometry& shape, const std::vector<Element>& before) {
        // The shape must have passed EdgeProblem: only part 0 is read, and positions are divided
        // by the length.
        const std::span<const WKSPoint> path = shape.PathXY(0);
        // Both ends are settled before the search for stops, as this may append orphans, and the
        // stops must leave out the two junctions chosen here.
        const size_t from = JunctionAt(path.front()), to = JunctionAt(path.back());
        const double length = shape.Length();
        std::vector<std::pair<double, size_t>> stops;
        if (member.type == FeatureType::ComplexEdge) {
            const auto consider = [&](int id, WKSPoint point) {
                const size_t index = static_cast<size_t>(id);
                if (m_gone[index] || index == from || index == to)
                    return;
                // Only places strictly inside the path split it. A junction at distance 0 or at
                // the full length would make a part without length.
                if (const auto along = AlongPath(path, point, m_tolerance); along && *along > 0 && *along < length)
                    stops.emplace_back(*along, index);
            };
            const WKSEnvelope box = shape.Envelope().Expanded(m_tolerance);
            m_features.Within(box, consider);
            m_orphans.Within(box, consider);
            // Pairs sort by distance first, which puts the stops in the order in which the path
            // meets them.
            std::ranges::sort(stops);
            const auto duplicate = std::ranges::unique(stops, {}, &std::pair<double, size_t>::second);
            stops.erase(duplicate.begin(), duplicate.end());
        }
        // With the ends added, n stops give n - 1 parts. For a length of 200 and junctions at 50
        // and 120, the parts run 0 to 0.25, 0.25 to 0.6 and 0.6 to 1, with subId 0, 1 and 2.
        stops.insert(stops.begin(), {0.0, from});
        stops.emplace_back(length, to);
        std::vector<size_t>& edges = m_edgesOf[{member.classId, oid}];
        for (size_t i = 0; i + 1 < stops.size(); ++i) {
            // The first part starts at exactly 0.0 and the last is set to exactly 1.0 instead of
            // being divided out, because CountEnds recognises the ends of the feature by comparing
            // with these values.
            Element edge{.eid = m_nextEdge++,
                         .type = ElementType::Edge,
                         .classId = member.classId,
                         .oid = oid,
                         .subId = static_cast<int>(i),
                         .fromEid = m_elements[stops[i].second].eid,
                         .toEid = m_elements[stops[i + 1].second].eid,
                         .fromPosition = stops[i].first / length,
                         .toPosition = i + 2 == stops.size() ? 1.0 : stops[i + 1].first / length};
            // Old and new parts are matched by subId. If a single part A to C is now split at B,
            // part 0 runs A to B, its end differs from the old one, and neither new part takes
            // over the flow.
            const auto old = std::ranges::find(before, edge.subId, &Element::subId);
            if (old != before.end() && SamePlace(old->fromEid, stops[i].second) &&
                SamePlace(old->toEid, stops[i + 1].second))
                edge.flow = old->flow;
            CountEnds(edge, 1);
            edges.push_back(Append(edge));
        }
    }

    /// Orphans at which no edge ends any more go, also where complex edges pass: a build makes none there.
    void DropUnusedOrphans() {
        for (size_t i = 0; i < m_elements.size(); ++i) {
            const Element& element = m_elements[i];
            // m_uses counts feature ends only, so an orphan that merely splits a complex edge has
            // 0 and goes. Its place is noted as touched, and the next round joins that complex
            // edge without it.
            if (!m_gone[i] && element.type == ElementType::Junction && element.classId == m_orphanClass &&
                m_uses[i] == 0) {
                m_gone[i] = true;
                if (element.point)
                    m_touched.push_back(*element.point);
            }
        }
    }

    /// The stored elements that went, by their rows, and the orphans among them, by their features.
    std::vector<ObjectId> GoneRows() const {
        // Only the first m_stored elements have rows. With 5 stored, 2 appended, and indexes 3 and
        // 6 gone, GoneRows gives the row of 3 and Added gives the element at 5; the one at 6 came
        // and went without reaching a table.
        std::vector<ObjectId> rows;
        for (size_t i = 0; i < m_stored; ++i) {
            if (m_gone[i])
                rows.push_back(m_rowIds[i]);
        }
        return rows;
    }
    std::vector<ObjectId> GoneOrphans() const {
        std::vector<ObjectId> orphans;
        for (size_t i = 0; i < m_stored; ++i) {
            if (m_gone[i] && m_elements[i].classId == m_orphanClass && m_elements[i].type == ElementType::Junction)
                orphans.push_back(m_elements[i].oid);
        }
        return orphans;
    }
    /// The new elements that stay; the orphans among them want their features.
    std::vector<Element*> Added() {
        // The pointers lead into m_elements, so no element may be appended while they are in use.
        // They are not const because StageRejoin fills in the oid of each new orphan.
        std::vector<Element*> added;
        for (size_t i = m_stored; i < m_elements.size(); ++i) {
            if (!m_gone[i])
                added.push_back(&m_elements[i]);
        }
        return added;
    }
    bool IsOrphan(const Element& element) const {
        return element.type == ElementType::Junction && element.classId == m_orphanClass;
    }

private:
    // Takes the average spacing of the points as the cell size: 100 junctions over 1000 by 1000
    // give sqrt(1000000 / 100) = 100. With fewer than two points, or all on one horizontal or
    // vertical line, the spacing is 0 and the tolerance sets the size.
    double CellSize() const {
        WKSEnvelope extent{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
        size_t count = 0;
        for (const Element& element : m_elements) {
            if (element.point) {
                extent.xMin = std::min(extent.xMin, element.point->x),
                extent.xMax = std::max(extent.xMax, element.point->x);
                extent.yMin = std::min(extent.yMin, element.point->y),
                extent.yMax = std::max(extent.yMax, element.point->y);
                ++count;
            }
        }
        const double spacing =
            count > 1
                ? std::sqrt((extent.xMax - extent.xMin) * (extent.yMax - extent.yMin) / static_cast<double>(count))
                : 0;
        return std::max(spacing, m_tolerance * 16);
    }

    WKSEnvelope Around(WKSPoint point) const {
        return {point.x - m_tolerance, point.y - m_tolerance, point.x + m_tolerance, point.y + m_tolerance};
    }
    static double Distance2(WKSPoint a, WKSPoint b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

    /// Counts the junctions at the ends of the feature that the edge element is a part of.
    void CountEnds(const Element& edge, int step) {
        // A part's end counts only where the feature itself ends. In an edge split once, the
        // middle junction is the end of one part at, say, 0.4 and the start of the next at 0.4,
        // and gets no count from either.
        for (const auto& [eid, isEnd] :
             {std::pair{edge.fromEid, edge.fromPosition == 0.0}, std::pair{edge.toEid, edge.toPosition == 1.0}}) {
            if (const auto found = m_junctionIndex.find(eid); isEnd && found != m_junctionIndex.end())
                m_uses[found->second] += step;
        }
    }

    // May move m_elements to new memory, so references to elements must not be held across a call;
    // indexes remain good. The three vectors grow together to stay parallel.
    size_t Append(const Element& element) {
        m_elements.push_back(element);
        m_gone.push_back(false);
        m_uses.push_back(0);
        if (element.type == ElementType::Junction)
            m_junctionIndex[element.eid] = m_elements.size() - 1;
        return m_elements.size() - 1;
    }

    // A junction feature within the tolerance wins even over a closer orphan: orphans are searched
    // only when no feature was found.
    size_t JunctionAt(WKSPoint point) {
        const auto alive = [&](int id) { return !m_gone[id]; };
        int found = m_features.Nearest(point, m_tolerance, alive);
        if (found < 0)
            found = m_orphans.Nearest(point, m_tolerance, alive);
        if (found >= 0)
            return static_cast<size_t>(found);
        // The new orphan has no oid yet; StageRejoin sets it once the feature is inserted. Adding
        // it to the grid at once lets the next edge that ends here share it.
        const size_t index =
            Append({.eid = m_nextJunction++, .type = ElementType::Junction, .classId = m_orphanClass, .point = point});
        m_orphans.Add(point, static_cast<int>(index));
        m_touched.push_back(point);
        return index;
    }

    /// Whether the junction that an old edge element joined stands where the one at `index` does.
    bool SamePlace(int64_t oldEid, size_t index) const {
        // Compares coordinates and not eids, because a junction feature that was edited without
        // being moved has a new eid, and the flow should survive that. The match is exact, without
        // tolerance.
        const auto found = m_junctionIndex.find(oldEid);
        if (found == m_junctionIndex.end())
            return false;
        const std::optional<WKSPoint>&a = m_elements[found->second].point, &b = m_elements[index].point;
        return a && b && a->x == b->x && a->y == b->y;
    }

    std::vector<Element> m_elements;
    std::vector<ObjectId> m_rowIds;
    // How many elements came from the table; those from this index on were made here.
    size_t m_stored;
    std::vector<bool> m_gone;
    /// Of each element, the edge features that end at it.
    std::vector<int> m_uses;
    int m_orphanClass;
    double m_tolerance;
    PointGrid m_features, m_orphans;
    int64_t m_nextJunction = 1, m_nextEdge = 1;
    std::unordered_map<int64_t, size_t> m_junctionIndex;
    std::map<FeatureKey, size_t> m_junctionOf;
    std::map<FeatureKey, std::vector<size_t>> m_edgesOf;
    // Filled by the constructor from the stored edges and not changed afterwards.
    std::unordered_map<int64_t, std::vector<FeatureKey>> m_edgesAt;
    // Filled by junctions that come or go, and emptied by StageRejoin at the start of each round.
    std::vector<WKSPoint> m_touched;
};

}  // namespace

GeometricNetwork::StagedBuild GeometricNetwork::StageRejoin(StringView memberName,
                                                            std::span<const ObjectId> changed) const {
    const NetworkClass* edited = ClassNamed(memberName);
    const NetworkClass* own = ClassNamed(JunctionClassName());
    // Only members other than the orphan class itself are rejoined here; an unknown name or an
    // edit of the orphans goes to StageFollowingEdit.
    if (!edited || !own || edited == own)
        return StageFollowingEdit();
    // The floor keeps the tolerance, and with it the cell size of the grids, above zero.
    const double tolerance = std::max(m_reference.XYTolerance(), 1e-9);
    std::vector<ObjectId> rowIds;
    std::vector<Element> stored = ReadElements(ElementsPath(), &rowIds);
    ElementChanges changes(std::move(stored), std::move(rowIds), own->classId, tolerance);

    // Problems are found anew for the features in `checked`. Those features lose their old error
    // rows below, whether or not a new problem takes their place.
    std::map<FeatureKey, String> problems;
    std::set<FeatureKey> checked;
    // The edges to join anew, by class and id, each with its shape once it is read.
    std::map<FeatureKey, std::optional<Geometry>> pending;
    // Ids without a row are missing from the result, which is how the callers notice deleted
    // features.
    const auto shapesOf = [&](const NetworkClass& member, const std::vector<ObjectId>& ids) {
        std::map<ObjectId, Geometry> shapes;
        if (ids.empty())
            return shapes;
        // A vertex that no computation can use is refused, as a build refuses it.
        CursorPtr rows = OpenTable(ClassPath(member))
                             ->Search({.ids = IdSet(ids), .subFields = std::vector<int>{}, .usableOf = member.name});
        for (Row row; rows->Next(row);)
            shapes[row.oid] = std::move(row.shape);
        return shapes;
    };

    if (edited->IsJunction()) {
        const std::map<ObjectId, Geometry> shapes = shapesOf(*edited, {changed.begin(), changed.end()});
        for (const ObjectId oid : changed) {
            checked.insert({edited->classId, oid});
            // Comes before the new element is added, so the feature never has two. The edges that
            // ended at the old eid are queued even if the feature is deleted, since they need
            // another junction.
            if (const int64_t eid = changes.RemoveJunctionFeature(edited->classId, oid)) {
                for (const FeatureKey& edge : changes.EdgesAt(eid))
                    pending.try_emplace(edge);
            }
            const auto shape = shapes.find(oid);
            // A deleted feature ends here, with its old element already taken away.
            if (shape == shapes.end())
                continue;
            if (shape->second.IsEmpty()) {
                problems[{edited->classId, oid}] = "The junction feature has no shape.";
                continue;
            }
            // Edges at an orphan within reach of the feature are queued so that they change over
            // to it. The orphan then loses its uses and is dropped after the round.
            for (const int64_t orphan : changes.AddJunctionFeature(edited->classId, oid, shape->second.XY()[0])) {
                for (const FeatureKey& edge : changes.EdgesAt(orphan))
                    pending.try_emplace(edge);
            }
        }
    } else {
        // Queued without a shape, which is read in the first round. This covers inserted, changed
        // and deleted edges alike.
        for (const ObjectId oid : changed)
            pending.try_emplace({edited->classId, oid});
    }

    std::vector<const NetworkClass*> complexClasses;
    for (const NetworkClass& member : m_classes) {
        if (member.type == FeatureType::ComplexEdge)
            complexClasses.push_back(&member);
    }
    // Each round joins what is pending, which may touch new places, and these bring in further
    // complex edges. It ends when nothing is pending and no touched place has a complex edge
    // passing it.
    while (!pending.empty() || !changes.Touched().empty()) {
        // Complex edges that pass where places came or went split anew.
        std::vector<WKSPoint> touched;
        // The swap leaves the list empty, so places touched while this round joins are kept for
        // the next one.
        std::swap(touched, changes.Touched());
        for (const NetworkClass* member : complexClasses) {
            for (const WKSPoint point : touched) {
                const WKSEnvelope box{point.x - tolerance, point.y - tolerance, point.x + tolerance,
                                      point.y + tolerance};
                CursorPtr rows =
                    OpenTable(ClassPath(*member))
                        ->Search({.extent = box, .subFields = std::vector<int>{}, .usableOf = member->name});
                // An edge found at several places keeps a single entry, and its shape is already
                // at hand, so it is not read again below.
                for (Row row; rows->Next(row);)
                    pending[{member->classId, row.oid}] = std::move(row.shape);
            }
        }
        if (pending.empty())
            break;
        // Shapes still missing are read with one search per class instead of one per edge.
        std::map<int, std::vector<ObjectId>> unread;
        for (const auto& [key, shape] : pending) {
            if (!shape)
                unread[key.first].push_back(key.second);
        }
        for (const auto& [classId, ids] : unread) {
            // A feature that no longer exists is not returned, and its entry in `pending` stays
            // without a shape.
            for (auto& [oid, shape] : shapesOf(*ClassWithId(classId), ids))
                pending[{classId, oid}] = std::move(shape);
        }
        std::map<FeatureKey, std::optional<Geometry>> batch;
        std::swap(batch, pending);
        // In the order of the classes, then of the ids, as a build joins them.
        std::vector<std::pair<size_t, FeatureKey>> order;
        for (const auto& [key, shape] : batch) {
            const NetworkClass* member = ClassWithId(key.first);
            // The index of the class comes from pointer subtraction, so ClassWithId has to return
            // an element of m_classes.
            order.emplace_back(static_cast<size_t>(member - m_classes.data()), key);
        }
        // The order affects the result: the first edge to end at a free place makes the orphan
        // there, and later ends within the tolerance join it. Eids are given out in this order
        // too.
        std::ranges::sort(order);
        for (const auto& [index, key] : order) {
            const NetworkClass& member = m_classes[index];
            checked.insert(key);
            // An edge can come up in more than one round, and only the last verdict counts.
            problems.erase(key);
            // Runs before the checks below, so a deleted edge, or one with a problem, is left
            // without elements.
            const std::vector<Element> before = changes.RemoveEdges(key.first, key.second);
            const std::optional<Geometry>& shape = batch[key];
            if (!shape)
                continue;
            if (const std::optional<String> problem = EdgeProblem(*shape)) {
                problems[key] = *problem;
                continue;
            }
            changes.JoinEdge(member, key.second, *shape, before);
        }
        // Waits until the whole batch is joined: an orphan that lost one edge may have gained
        // another meanwhile, and then it keeps its eid and its feature.
        changes.DropUnusedOrphans();
    }

    StagedBuild build(*this, true);
    build.m_savesDefinition = false;
    const OwnEdits ours;
    const std::vector<ObjectId> goneRows = changes.GoneRows(), goneOrphans = changes.GoneOrphans();
    // Nothing is appended to `changes` from here on, so these pointers stay valid to the end.
    std::vector<Element*> added = changes.Added();
    const bool orphansChange =
        !goneOrphans.empty() || std::ranges::any_of(added, [&](Element* e) { return changes.IsOrphan(*e); });
    // The orphan class is edited ahead of the elements table, because Insert returns the oid that
    // the orphan's element row must carry.
    if (orphansChange) {
        AutoEditSession& orphans = build.m_edits.emplace_back(OpenTable(ClassPath(*own)));
        for (const ObjectId oid : goneOrphans)
            orphans.Delete(oid);
        const int enabled = orphans.GetTable().FieldIndex(c_enabledField);
        for (Element* element : added) {
            if (!changes.IsOrphan(*element))
                continue;
            Row row{.values = std::vector<Variant>(orphans.GetTable().GetFields().Count())};
            row[enabled] = 1;
            // Orphans among the added elements come from JunctionAt, which gives each one a point.
            row.shape = Geometry::Point(*element->point);
            element->oid = orphans.Insert(std::move(row));
        }
    }
    // Only the differences are written; the rows of untouched elements stay as they are.
    if (!goneRows.empty() || !added.empty()) {
        AutoEditSession& table = build.m_edits.emplace_back(OpenTable(ElementsPath()));
        for (const ObjectId row : goneRows)
            table.Delete(row);
        for (const Element* element : added) {
            Row row;
            FillElementRow(*element, row, table.GetTable());
            table.Insert(std::move(row));
        }
    }

    // The build errors of the features that were looked at are theirs anew.
    std::vector<BuildError> errors;
    std::vector<ObjectId> staleErrors;
    {
        const TablePtr table = OpenTable(BuildErrorsPath());
        const int name = table->FieldIndex("ClassName"), oid = table->FieldIndex("OID"),
                  problem = table->FieldIndex("Problem");
        CursorPtr rows = table->Search();
        for (Row row; rows->Next(row);) {
            const NetworkClass* member = ClassNamed(row[name].ToText());
            const ObjectId feature = row[oid].ToInteger().value_or(0);
            // An error whose class name matches no member is kept, as it cannot belong to a
            // feature checked here.
            if (member && checked.contains({member->classId, feature}))
                staleErrors.push_back(row.oid);
            else
                errors.push_back({row[name].ToText(), feature, row[problem].ToText()});
        }
    }
    if (!staleErrors.empty() || !problems.empty()) {
        AutoEditSession& table = build.m_edits.emplace_back(OpenTable(BuildErrorsPath()));
        for (const ObjectId row : staleErrors)
            table.Delete(row);
        const Fields& fields = table.GetTable().GetFields();
        for (const auto& [key, problem] : problems) {
            const NetworkClass* member = ClassWithId(key.first);
            Row row{.values = std::vector<Variant>(fields.Count())};
            row[table.GetTable().FieldIndex("ClassName")] = member->name;
            row[table.GetTable().FieldIndex("OID")] = key.second;
            row[table.GetTable().FieldIndex("Problem")] = problem;
            table.Insert(std::move(row));
            errors.push_back({member->name, key.second, problem});
        }
    }
    // Finished only now, when the sessions have received all their deletes and inserts.
    for (AutoEditSession& edit : build.m_edits)
        edit.Finish();
    build.m_errors = std::move(errors);
    return build;
}

}  // namespace kessaline::network
