/*
 * Revalidates the dirty part of a topology in one pass: the definition is reloaded, stored and
 * newly found dirty areas are reduced to one region, the features there are integrated in a graph,
 * and the rules are checked on the resulting shapes. Each step appends its edit sessions to one
 * shared list, and a single commit at the end applies them together with the definition. The order
 * matters: rules need the integrated shapes, error replacement needs the findings of both
 * integration and rules, and the stamps are taken once the member edits are staged.
 */
#include "engines/topology/topology.h"
#include "host/data/catalog.h"
#include "host/data/read_notices.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/shape_check.h"
#include "host/planar/planar_graph.h"

namespace kessaline::topology {
namespace {

// Compares envelopes, not outlines, so a diagonal line whose box overlaps the region counts as
// meeting it even if the line itself passes outside.
bool Meets(const Geometry& shape, const WKSEnvelope& region) {
    return !shape.IsEmpty() && shape.Envelope().Intersects(region);
}

// Multipoint errors share the table of point errors; without this mapping they would match none of
// the three types that ReplaceErrors goes through and would be dropped.
GeometryType ErrorTypeOf(const Geometry& shape) {
    return shape.Type() == GeometryType::Multipoint ? GeometryType::Point : shape.Type();
}

/// The subtype code of each row of a table; none without subtypes.
std::map<int64_t, int64_t> SubtypeCodes(const String& path) {
    std::map<int64_t, int64_t> codes;
    const TablePtr table = OpenTable(path);
    const Subtypes& subtypes = table->Schema().subtypes;
    // With an empty map OfSubtype keeps nothing, so a rule that names a subtype of a class without
    // subtypes is checked against no features of it.
    if (!subtypes.HasField())
        return codes;
    const int field = table->FieldIndex(subtypes.field);
    CursorPtr rows = table->Search({.subFields = std::vector<int>{field}, .withShapes = false});
    // A row whose code does not read as an integer counts as the default subtype: with default
    // code 2, such a row is matched by a rule for subtype 2.
    for (Row row; rows->Next(row);)
        codes[row.oid] = row[field].ToInteger().value_or(subtypes.defaultCode);
    return codes;
}

/// The shapes of one subtype, kept in `kept`.
std::span<const MemberShape> OfSubtype(std::span<const MemberShape> shapes, const std::map<int64_t, int64_t>& codes,
                                       int subtype, std::vector<MemberShape>& kept) {
    // The result is a view of `kept`, so the caller must keep that vector alive and unchanged
    // while it uses the span. Matches are appended without clearing, so it must also come in
    // empty.
    for (const MemberShape& shape : shapes) {
        const auto code = codes.find(shape.oid);
        if (code != codes.end() && code->second == subtype)
            kept.push_back(shape);
    }
    return kept;
}

}  // namespace

bool Topology::Validate(const WKSEnvelope& area, const Poll& poll) {
    // Edits since this object was opened have moved the stamps on.
    Load();
    // The members found here are already noted as seen, so their areas must reach the dirty areas
    // table on either path below, or the change would be forgotten.
    const std::vector<Geometry> changed = ChangedMembers();
    std::vector<Geometry> dirtyAreas = DirtyAreas();
    dirtyAreas.insert(dirtyAreas.end(), changed.begin(), changed.end());
    // One envelope around every dirty piece inside the area, so clean ground between pieces is
    // validated too: pieces at x 0 to 10 and 90 to 100 give a region from 0 to 100.
    WKSEnvelope region;
    for (const Geometry& dirty : dirtyAreas) {
        if (Meets(dirty, area))
            region.Include(dirty.Envelope().Intersection(area));
    }
    std::vector<AutoEditSession> edits;
    if (region.IsEmpty()) {
        // What changed elsewhere is noted, to be validated there later.
        MakeDirty(changed, edits);
        CommitWithDefinition(edits);
        return false;
    }
    // What lies within a tolerance of the dirty part takes part in integrating it.
    region = region.Expanded(m_clusterTolerance);

    // Integration puts the collapsed features in first and the rules append theirs, so that
    // ReplaceErrors handles both alike.
    std::vector<TopologyError> found;
    std::map<int, std::vector<MemberShape>> shapes = Integrate(region, edits, found, poll);
    // Integrate makes an entry for each member, even one with no features in the region. Entries
    // of a std::map stay in place, so the spans remain valid through the loop.
    const auto shapesOf = [&](int classId) -> std::span<const MemberShape> { return shapes[classId]; };
    std::map<int, std::map<int64_t, int64_t>> codes;
    // Reads the codes of a class the first time that a rule needs them and reuses them for later
    // rules. The class must be a member, since the lookup is dereferenced unchecked.
    const auto codesOf = [&](int classId) -> const std::map<int64_t, int64_t>& {
        const auto [entry, fresh] = codes.try_emplace(classId);
        if (fresh)
            entry->second = SubtypeCodes(MemberPath(*MemberWithId(classId)));
        return entry->second;
    };
    for (const TopologyRule& rule : m_rules) {
        const bool twoClass = RuleKindOf(rule.type).IsTwoClass();
        std::vector<MemberShape> all;
        if (rule.type == 1) {
            // The gaps between the dirty features are seen only beside all the others.
            const TopologyMember* member = MemberWithId(rule.originClass);
            for (const auto& [oid, shape] : ReadAll(*member, shapes[rule.originClass], poll))
                all.push_back({oid, shape});
        }
        // For rule 1 the origin covers the whole class, so its check can also report errors far
        // from the region; ReplaceErrors filters those out.
        std::span<const MemberShape> origin =
            rule.type == 1 ? std::span<const MemberShape>(all) : shapesOf(rule.originClass);
        std::span<const MemberShape> destination =
            twoClass ? shapesOf(rule.destinationClass) : std::span<const MemberShape>();
        // A rule that names a subtype holds for the features of that subtype only.
        std::vector<MemberShape> originKept, destinationKept;
        if (!rule.allOriginSubtypes)
            origin = OfSubtype(origin, codesOf(rule.originClass), rule.originSubtype, originKept);
        if (twoClass && !rule.allDestinationSubtypes)
            destination =
                OfSubtype(destination, codesOf(rule.destinationClass), rule.destinationSubtype, destinationKept);
        std::vector<TopologyError> errors = CheckRule(rule, origin, destination, m_clusterTolerance, poll);
        std::ranges::move(errors, std::back_inserter(found));
    }
    // Errors are replaced within the region, which is the dirty part, whereas dirty areas are cut
    // away over the whole requested area, widened by the tolerance.
    ReplaceErrors(std::move(found), region, edits);
    ClearDirtyAreas(area.Expanded(m_clusterTolerance), changed, edits);
    // The tables show the edits already, so the stamps are those that the commit will leave.
    for (TopologyMember& member : m_members)
        member.stamp = StampOf(MemberPath(member), &member.extent);
    CommitWithDefinition(edits);
    return true;
}

std::map<int64_t, Geometry> Topology::ReadAll(const TopologyMember& member, std::span<const MemberShape> integrated,
                                              const Poll& poll) const {
    std::map<int64_t, Geometry> all;
    CursorPtr rows = OpenTable(MemberPath(member))->Search({.subFields = std::vector<int>{}});
    for (Row row; rows->Next(row);) {
        if (poll)
            poll();
        if (!row.shape.IsEmpty())
            all[row.oid] = std::move(row.shape);
    }
    // Integrated shapes replace those just read for the same id, and features outside the region
    // keep their stored shape. The loop must come second, or the stored shapes would win.
    for (const MemberShape& shape : integrated)
        all[shape.oid] = shape.shape;
    return all;
}

std::map<int, std::vector<MemberShape>> Topology::Integrate(const WKSEnvelope& region,
                                                            std::vector<AutoEditSession>& edits,
                                                            std::vector<TopologyError>& collapsed, const Poll& poll) {
    // A member's position in this list is the class number by which the graph knows it, and the
    // callbacks below use it to find the member again. The pointers hold because m_members is not
    // changed here.
    std::vector<const TopologyMember*> order;
    for (const TopologyMember& member : m_members)
        order.push_back(&member);
    // Class ids 7, 2 and 5 thus become class numbers 2, 0 and 1, whatever the order of the member
    // list.
    std::ranges::sort(order, {}, &TopologyMember::classId);

    std::map<int, std::vector<MemberShape>> shapes;
    // A feature is named by its object id, where the graph knows it by its place among those of its class.
    const auto nameOf = [&](const Source& source) {
        const TopologyMember& member = *order[source.classNumber];
        return Format("feature {} of {}", shapes[member.classId].at(static_cast<size_t>(source.id)).oid, member.name);
    };
    TE_Graph graph(TE_Context{.tolerance = m_clusterTolerance, .poll = poll, .nameOf = nameOf});
    for (size_t i = 0; i < order.size(); ++i) {
        std::vector<MemberShape>& own = shapes[order[i]->classId];
        CursorPtr rows = OpenTable(MemberPath(*order[i]))->Search({.extent = region, .subFields = std::vector<int>{}});
        for (Row row; rows->Next(row);) {
            // Skipped before anything is numbered, so that the positions given to the graph match
            // those in `own`.
            if (row.shape.IsEmpty())
                continue;
            own.push_back({row.oid, std::move(row.shape)});
            // The id is the index of the shape just stored, not its object id: the third feature
            // kept gets 2, even if its object id is 4711.
            graph.Add(own.back().shape, {static_cast<int>(i), static_cast<int64_t>(own.size() - 1)}, order[i]->xyRank);
        }
    }

    std::map<int, std::vector<std::pair<ObjectId, Geometry>>> moved;
    // Polygons whose rings crossed or touched come back as what an odd number of their rings surround.
    std::map<int, std::vector<ObjectId>> rewritten;
    TE_Graph_Integrate(
        graph,
        [&](const Source& source, Geometry& shape) {
            MemberShape& member = shapes[order[source.classNumber]->classId][source.id];
            // Tests the shape as it was stored, so it has to run before the integrated one
            // overwrites it below.
            if (member.shape.Type() == GeometryType::Polygon && !RingsAreSimple(member.shape))
                rewritten[source.classNumber].push_back(member.oid);
            // Copied first and moved second: the rule checks read this copy, while the moved one
            // goes to the member's table.
            member.shape = shape;
            moved[source.classNumber].emplace_back(member.oid, std::move(shape));
        },
        [&](const Source& source) {
            // The collapsed feature keeps its old shape in `shapes`, so rules still see it, and it
            // is not added to `moved`, so its row is left alone.
            const MemberShape& member = shapes[order[source.classNumber]->classId][source.id];
            collapsed.push_back({.ruleType = 0,
                                 .originClass = order[source.classNumber]->classId,
                                 .originOid = member.oid,
                                 .shape = member.shape});
        });
    for (auto& [index, oids] : rewritten) {
        std::ranges::sort(oids);
        StringArray named;
        for (const ObjectId oid : oids)
            named.push_back(std::to_string(oid));
        ReadNotices::PostToRun(Message{
            0, Format("Validation rewrote the shapes of {} feature(s) of {} whose rings crossed or touched one another "
                      "or themselves, as the areas that an odd number of their rings surround, so that some have more "
                      "parts or holes than before: object ids {}.",
                      oids.size(), order[index]->name, Join(named, ", "))});
    }
    // Has to be in scope before the sessions below are opened and filled, so that these changes
    // are not followed as edits that make the members dirty.
    const OwnEdits own;
    for (auto& [index, changes] : moved) {
        // The reference is good until the next session is appended, which may relocate the vector,
        // so each session is filled before another is added. Members without moved features get
        // none.
        AutoEditSession& edit = edits.emplace_back(OpenTable(MemberPath(*order[index])));
        for (auto& [oid, shape] : changes)
            edit.SetShape(oid, std::move(shape));
    }
    return shapes;
}

void Topology::ReplaceErrors(std::vector<TopologyError> found, const WKSEnvelope& region,
                             std::vector<AutoEditSession>& edits) const {
    for (const GeometryType type : {GeometryType::Point, GeometryType::Polyline, GeometryType::Polygon}) {
        const TablePtr table = OpenTable(ErrorTablePath(type));
        std::vector<TopologyError> exceptions;
        std::vector<ObjectId> replaced;
        CursorPtr rows = table->Search();
        for (Row row; rows->Next(row);) {
            TopologyError error = ErrorOf(*table, row);
            // Exceptions are gathered from the whole table, wherever they lie, and are not put up
            // for deletion.
            if (error.isException)
                exceptions.push_back(std::move(error));
            else if (Meets(error.shape, region))
                replaced.push_back(row.oid);
        }
        // Ids are collected first and the cursor is released before the session opens, so no row
        // is deleted while the table is being read.
        rows.reset();
        AutoEditSession& edit = edits.emplace_back(table);
        for (ObjectId oid : replaced)
            edit.Delete(oid);
        for (const TopologyError& error : found) {
            // An error outside the region was not deleted above, so inserting it would store it
            // twice. With a region from x 0 to 100, a rule 1 error at 500 is passed over here.
            if (ErrorTypeOf(error.shape) != type || !Meets(error.shape, region))
                continue;
            if (std::ranges::none_of(exceptions, [&](const TopologyError& kept) { return SameError(kept, error); }))
                edit.Insert(ErrorRow(*table, error));
        }
    }
}

void Topology::ClearDirtyAreas(const WKSEnvelope& area, const std::vector<Geometry>& added,
                               std::vector<AutoEditSession>& edits) const {
    const TablePtr table = OpenTable(DirtyAreasPath());
    const Geometry validated = Geometry::Rectangle(area);
    // A store rounds the corners of the areas that it keeps to its grid, and may keep the extent of a class apart
    // from its rounded shapes: what lies beyond the area by no more than the tolerance holds nothing left to
    // validate, and neither does a remainder without area.
    const WKSEnvelope reach = area.Expanded(m_clusterTolerance);
    // The area arrives already widened by the tolerance. For 0 to 100 and a tolerance of 0.01 it
    // is -0.01 to 100.01, and the reach is -0.02 to 100.02. A dirty area from -0.015 to 50 is
    // dropped whole, while one from 50 to 200 keeps 100.01 to 200.
    const auto outside = [&](const Geometry& dirty) {
        if (reach.Contains(dirty.Envelope()))
            return Geometry();
        Geometry rest = Difference(dirty, validated);
        return rest.IsEmpty() || rest.Area() <= 0 ? Geometry() : rest;
    };
    std::vector<std::pair<ObjectId, Geometry>> rest;
    CursorPtr rows = table->Search();
    for (Row row; rows->Next(row);) {
        if (!Meets(row.shape, area))
            continue;
        rest.emplace_back(row.oid, outside(row.shape));
    }
    rows.reset();
    AutoEditSession& edit = edits.emplace_back(table);
    for (auto& [oid, shape] : rest) {
        // An empty remainder means that the dirty area is used up, so its row goes instead of
        // staying behind without a shape.
        if (shape.IsEmpty())
            edit.Delete(oid);
        else
            edit.SetShape(oid, std::move(shape));
    }
    // These areas are not in the table yet, so what remains of them is inserted, not updated. One
    // that lies wholly elsewhere goes in complete, to wait for a later validation.
    for (const Geometry& dirty : added) {
        if (Geometry beyond = outside(dirty); !beyond.IsEmpty())
            edit.Insert({.values = std::vector<Variant>(table->GetFields().Count()), .shape = std::move(beyond)});
    }
}

}  // namespace kessaline::topology
