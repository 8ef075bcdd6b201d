/*
 * Keeps a topology as a definition, with members and rules in JSON, beside a table of dirty areas
 * and three tables of errors in the same feature dataset. A change to its classes, rules or
 * tolerance checks its arguments, alters the members in memory, stages row edits in a list of
 * sessions and hands that list to CommitWithDefinition, which stores rows and definition together.
 * Each member carries a stamp, a count and hash sum of its rows, by which ChangedMembers finds
 * classes that were edited without NoteEdit. Load and Save mirror each other, so a key changed in
 * one must change in the other.
 */
#include "engines/topology/topology.h"

#include <bit>
#include <charconv>

#include <nlohmann/json.hpp>

#include "engines/topology/messages.h"
#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/data/joined_commits.h"
#include "host/data/made_datasets.h"
#include "host/data/table_writer.h"
#include "host/geometry/set_operators.h"
#include "host/planar/planar_graph.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline::topology {
namespace {

using Json = nlohmann::ordered_json;

// The columns of each error table. ErrorSchema creates them from this list, and ErrorRow and
// ErrorOf find them by these names.
constexpr StringView c_errorFields[] = {"RuleType",    "OriginClassID", "OriginOID",
                                        "DestClassID", "DestOID",       "IsException"};
// Indexes c_errorFields, so both must keep the same order: ExceptionField is 5 and picks
// "IsException".
enum ErrorField { RuleTypeField, OriginClassField, OriginOidField, DestClassField, DestOidField, ExceptionField };

// Where errors of one shape type are kept. The suffix follows the topology's name: point errors of
// "Parcels" are in "Parcels_PointErrors".
struct ErrorTable {
    GeometryType type;
    StringView suffix;
};
// Multipoint has no row here, because ErrorTypeOf turns it into Point before a lookup.
constexpr ErrorTable c_errorTables[] = {{GeometryType::Point, "_PointErrors"},
                                        {GeometryType::Polyline, "_LineErrors"},
                                        {GeometryType::Polygon, "_PolyErrors"}};
constexpr StringView c_dirtyAreas = "_DirtyAreas";

String LastName(StringView path) {
    return GPCatalogPath(path).GetFile();
}

GeometryType ErrorTypeOf(GeometryType shape) {
    return shape == GeometryType::Multipoint ? GeometryType::Point : shape;
}

// The class and id columns accept null because ErrorRow writes null where an error names no
// feature. The rule type and the exception flag are set on every row.
TableSchema ErrorSchema(GeometryType type, const SpatialReference& reference) {
    TableSchema schema{.geometry = {.type = type, .spatialReference = reference}};
    for (size_t i = 0; i < std::size(c_errorFields); ++i) {
        schema.fields.push_back({.name = String(c_errorFields[i]),
                                 .type = i == ExceptionField ? FieldType::SmallInteger : FieldType::Integer,
                                 .nullable = i != RuleTypeField && i != ExceptionField});
    }
    return schema;
}

/// Of two shape types, whether a member's suits what a rule asks.
bool Suits(GeometryType member, GeometryType wanted) {
    // Only the member's type is folded: a multipoint class suits a rule that asks for points.
    return ErrorTypeOf(member) == wanted;
}

// One FNV-1a round for each of the eight bytes of the value, lowest byte first. Stored stamps rest
// on this arithmetic, so a change here makes them all differ from newly computed ones.
uint64_t Mix(uint64_t hash, uint64_t value) {
    for (int i = 0; i < 8; ++i, value >>= 8)
        hash = (hash ^ (value & 0xFF)) * 0x100000001B3ull;
    return hash;
}

}  // namespace

// The exception flag is left out on purpose of the comparison: an error marked as an exception
// still equals the same error found unmarked.
bool SameError(const TopologyError& a, const TopologyError& b) {
    return a.ruleType == b.ruleType && a.originClass == b.originClass && a.originOid == b.originOid &&
           a.destinationClass == b.destinationClass && a.destinationOid == b.destinationOid && a.shape == b.shape;
}

Row ErrorRow(const Table& table, const TopologyError& error) {
    Row row;
    // The row gets a slot for every column of the table; those not set below keep an empty value.
    row.values.resize(table.GetFields().Count());
    const auto set = [&](ErrorField field, Variant value) { row[table.FieldIndex(c_errorFields[field])] = value; };
    set(RuleTypeField, error.ruleType);
    set(OriginClassField, error.originClass != 0 ? Variant(error.originClass) : Variant());
    set(OriginOidField, error.originOid != 0 ? Variant(error.originOid) : Variant());
    set(DestClassField, error.destinationClass != 0 ? Variant(error.destinationClass) : Variant());
    set(DestOidField, error.destinationOid != 0 ? Variant(error.destinationOid) : Variant());
    set(ExceptionField, error.isException ? 1 : 0);
    row.shape = error.shape;
    return row;
}

TopologyError ErrorOf(const Table& table, const Row& row) {
    const auto get = [&](ErrorField field) {
        // A value that yields no integer reads as 0, so the nulls that ErrorRow writes for absent
        // classes and features come back as 0.
        return row[table.FieldIndex(c_errorFields[field])].ToInteger().value_or(0);
    };
    return {.ruleType = static_cast<int>(get(RuleTypeField)),
            .originClass = static_cast<int>(get(OriginClassField)),
            .originOid = get(OriginOidField),
            .destinationClass = static_cast<int>(get(DestClassField)),
            .destinationOid = get(DestOidField),
            .isException = get(ExceptionField) != 0,
            .shape = row.shape};
}

namespace {

// The keys must stay those that RuleOf reads.
Json RuleJson(const TopologyRule& rule) {
    return {{"type", rule.type},
            {"originClass", rule.originClass},
            {"originSubtype", rule.originSubtype},
            {"allOriginSubtypes", rule.allOriginSubtypes},
            {"destinationClass", rule.destinationClass},
            {"destinationSubtype", rule.destinationSubtype},
            {"allDestinationSubtypes", rule.allDestinationSubtypes}};
}

// The type and the origin class are required, and json throws if either is missing. Other absent
// keys give a rule on all subtypes with no destination class.
TopologyRule RuleOf(const Json& json) {
    return {.type = json.at("type"),
            .originClass = json.at("originClass"),
            .originSubtype = json.value("originSubtype", 0),
            .allOriginSubtypes = json.value("allOriginSubtypes", true),
            .destinationClass = json.value("destinationClass", 0),
            .destinationSubtype = json.value("destinationSubtype", 0),
            .allDestinationSubtypes = json.value("allDestinationSubtypes", true)};
}

// Throws both when the location has no workspace and when its workspace offers no composites. The
// reference comes from that workspace, so callers keep the location alive while they use it.
CompositeDatasets& HolderOf(const DatasetLocation& location) {
    auto* holder = location.workspace ? location.workspace->Offers<CompositeDatasets>() : nullptr;
    if (!holder)
        throw Error(Format("{} cannot hold topologies. Use a .gpkg or a .gdb.", location.workspacePath), E_NOTIMPL);
    return *holder;
}

}  // namespace

namespace {

// Hashes the id, then the bits of each x and y in vertex order, so the smallest move of a vertex
// changes the result. Attributes take no part, and editing them leaves a stamp as it is.
uint64_t RowHash(ObjectId oid, const Geometry& shape) {
    uint64_t hash = Mix(0xCBF29CE484222325ull, static_cast<uint64_t>(oid));
    for (const WKSPoint point : shape.XY()) {
        hash = Mix(hash, std::bit_cast<uint64_t>(point.x));
        hash = Mix(hash, std::bit_cast<uint64_t>(point.y));
    }
    return hash;
}

}  // namespace

// Adding up the row hashes makes the stamp independent of the order in which rows are read, and
// lets an edit adjust it without a new scan of the table.
void MemberStamp::Add(ObjectId oid, const Geometry& shape) {
    ++count;
    sum += RowHash(oid, shape);
}

// The shape must be the one that was added, before any edit; another shape has another hash and
// would leave the sum wrong.
void MemberStamp::Remove(ObjectId oid, const Geometry& shape) {
    --count;
    sum -= RowHash(oid, shape);
}

// Takes out a whole group of rows at once, given their own count and sum.
void MemberStamp::Remove(const MemberStamp& rows) {
    count -= rows.count;
    sum -= rows.sum;
}

String MemberStamp::Text() const {
    // The sum is padded to 16 digits, a width that Parse insists on.
    return Format("{}+{:016x}", count, sum);
}

// Reads what Text writes: "3+00000000000000ff" gives a count of 3 and a sum of 255. Any other
// form, the empty text of a member without a stamp included, gives nullopt.
std::optional<MemberStamp> MemberStamp::Parse(StringView text) {
    const size_t plus = text.find('+');
    // The 17 characters are the plus sign and 16 hexadecimal digits; a plus sign in first place
    // would leave no count.
    if (plus == StringView::npos || plus == 0 || text.size() - plus != 17)
        return std::nullopt;
    MemberStamp stamp;
    const auto count = std::from_chars(text.data(), text.data() + plus, stamp.count);
    const auto sum = std::from_chars(text.data() + plus + 1, text.data() + text.size(), stamp.sum, 16);
    // Each number must use up its whole part of the text, so "3x+" followed by 16 digits is
    // refused and not read as 3.
    if (count.ec != std::errc() || count.ptr != text.data() + plus || sum.ec != std::errc() ||
        sum.ptr != text.data() + text.size())
        return std::nullopt;
    return stamp;
}

// Reads every row of the table to compute its stamp and, if asked, its extent. The cost grows with
// the class, which is why NoteEdit adjusts the stored stamp instead.
String StampOf(StringView tablePath, WKSEnvelope* extent, bool refuseUnusable) {
    const TablePtr table = OpenTable(tablePath);
    // No attribute columns are asked for, since the stamp needs just the id and the shape.
    CursorPtr rows = table->Search({.subFields = std::vector<int>{}});
    MemberStamp stamp;
    WKSEnvelope all;
    for (Row row; rows->Next(row);) {
        stamp.Add(row.oid, row.shape);
        // A feature without a shape is already counted in the stamp but has no extent to add.
        if (row.shape.IsEmpty())
            continue;
        const auto unusable = std::ranges::find_if_not(row.shape.XY(), [](WKSPoint point) { return IsFinite(point); });
        // A shape with a vertex that is not finite would spoil the whole extent. It is left out of
        // it, though not out of the stamp, unless the caller asked for an error.
        if (unusable == row.shape.XY().end()) {
            all.Include(row.shape.Envelope());
        } else if (refuseUnusable) {
            throw Error(Format("The shape of feature {} of {} has a vertex at ({}, {}), which is not a usable "
                               "position. Repair or remove the feature, or check its coordinate system.",
                               row.oid, ShownPath(tablePath), unusable->x, unusable->y),
                        E_INVALIDARG);
        }
    }
    if (extent)
        *extent = all;
    return stamp.Text();
}

// Makes the tables and the definition of an empty topology. All checks come before the first table
// is made, so a refused call leaves nothing behind.
Topology Topology::Create(StringView featureDatasetPath, StringView name, double clusterTolerance) {
    const std::optional<DataElement> group = Describe(featureDatasetPath);
    if (!group || !group->Is(DatasetKind::FeatureDataset))
        throw Error(msg::DatasetNotFound(featureDatasetPath));
    const SpatialReference& reference = group->schema.geometry.spatialReference;
    // Zero or less asks for the default: with an XY tolerance of 0.001, an argument of 0 gives
    // 0.001, while 0.0005 is kept here and refused below.
    const double tolerance = clusterTolerance > 0 ? clusterTolerance : reference.XYTolerance();
    if (!(tolerance >= reference.XYTolerance()) || tolerance <= 0)
        throw Error(msg::ClusterToleranceTooSmall(tolerance, reference.XYTolerance()));

    // Built from the path that Describe returns, not from the caller's spelling of it.
    GPCatalogPath path(group->path);
    path.AppendFile(name);
    DatasetLocation location = Locate(path.Text());
    if (location.kind)
        throw Error(msg::AlreadyExists(path.Text()), E_ALREADY_EXISTS);
    CheckNewName(location);
    // Called for its check alone: it throws if the workspace cannot hold topologies.
    HolderOf(location);
    // Its own tables take names of their own: a dataset that has one of them is the user's, and stays.
    StringArray own{group->path + '/' + String(name) + String(c_dirtyAreas)};
    for (const ErrorTable& errors : c_errorTables)
        own.push_back(group->path + '/' + String(name) + String(errors.suffix));
    for (const String& table : own) {
        if (Locate(table).kind)
            throw Error(msg::AlreadyExists(table), E_ALREADY_EXISTS);
    }

    Topology topology;
    topology.m_path = path.Text();
    topology.m_workspacePath = location.workspacePath;
    topology.m_group = LastName(group->path);
    topology.m_clusterTolerance = tolerance;
    topology.m_reference = reference;

    // Each table is noted here once it is committed, and Keep comes last, so a failure in a later
    // table or in Save leaves before Keep is reached.
    MadeDatasets made;
    const auto make = [&](StringView suffix, const TableSchema& schema) {
        const String table = String(name) + String(suffix);
        TableWriter writer(group->path + '/' + table, schema);
        writer.Commit();
        made.Add(group->path + '/' + table);
    };
    make(c_dirtyAreas, {.geometry = {.type = GeometryType::Polygon, .spatialReference = reference}});
    for (const ErrorTable& errors : c_errorTables)
        make(errors.suffix, ErrorSchema(errors.type, reference));
    // The definition lists the four tables by name, so it is written after they exist.
    topology.Save();
    made.Keep();
    return topology;
}

// Answers false for a path that Locate refuses with an Error, so callers can ask about any text.
// Exceptions of other types still pass through.
bool Topology::IsTopology(StringView path) {
    try {
        const DatasetLocation location = Locate(path);
        // Kinds are compared by address, as elsewhere here: DatasetKind::Topology is a single
        // object.
        return location.kind == &DatasetKind::Topology;
    } catch (const Error&) {
        return false;
    }
}

Topology Topology::Open(StringView path) {
    const DatasetLocation location = Locate(path);
    if (location.kind != &DatasetKind::Topology)
        throw Error(msg::NotATopology(path));
    Topology topology;
    // Load finds the definition through the path, so the path has to be set first.
    topology.m_path = location.Path();
    topology.m_workspacePath = location.workspacePath;
    topology.Load();
    return topology;
}

String Topology::Name() const {
    return LastName(m_path);
}

// Replaces the members and rules in memory with the stored ones, so it can run again on an open
// topology and drops changes that were not saved.
void Topology::Load() {
    const DatasetLocation location = Locate(m_path);
    const std::optional<CompositeDefinition> definition = HolderOf(location).ReadComposite(Name());
    if (!definition || definition->kind != &DatasetKind::Topology)
        throw Error(msg::NotATopology(m_path));
    m_group = definition->group;
    const Json body = Json::parse(definition->body);
    m_clusterTolerance = body.at("clusterTolerance");
    m_nextClassId = body.value("nextClassId", 1);
    m_members.clear();
    m_rules.clear();
    const Json& members = body.at("members");
    // A member's name is in the definition's own list and its other values are in the JSON, paired
    // by position. Save fills both lists in one loop to keep them matched; the shorter one bounds
    // this loop.
    for (size_t i = 0; i < members.size() && i < definition->members.size(); ++i) {
        const Json& member = members[i];
        // An extent that is not four finite numbers, as a shape at an infinite position once left, is none: the
        // next look at the class's rows finds it again.
        std::vector<double> box;
        // The JSON library writes a number that is not finite as null. Such an entry becomes NaN
        // here, so [0, 0, null, 5] fails the next test and counts as no extent.
        if (const auto stored = member.find("extent"); stored != member.end() && stored->is_array())
            for (const Json& number : *stored)
                box.push_back(number.is_number() ? number.get<double>() : c_nan);
        if (box.size() != 4 || !std::ranges::all_of(box, [](double number) { return std::isfinite(number); }))
            box.clear();
        // Missing values take defaults. A missing stamp reads as empty text, which equals no
        // computed stamp, so ChangedMembers will report the member as changed.
        m_members.push_back({.classId = member.at("classId"),
                             .name = definition->members[i],
                             .xyRank = member.value("xyRank", 1),
                             .zRank = member.value("zRank", 1),
                             .weight = member.value("weight", 5.0),
                             .stamp = member.value("stamp", ""),
                             .extent = box.size() == 4 ? WKSEnvelope{box[0], box[1], box[2], box[3]} : WKSEnvelope{}});
    }
    for (const Json& rule : body.at("rules"))
        m_rules.push_back(RuleOf(rule));
    // The spatial reference is not part of the definition; it is read from the feature dataset
    // each time.
    const std::optional<DataElement> group = Describe(m_workspacePath + '/' + m_group);
    m_reference = group ? group->schema.geometry.spatialReference : SpatialReference();
}

// Writes the whole definition from memory, not just what changed. It touches no rows, so changes
// that also edit tables go through CommitWithDefinition.
void Topology::Save() const {
    CompositeDefinition definition{.kind = &DatasetKind::Topology, .group = m_group};
    definition.tables.push_back(Name() + String(c_dirtyAreas));
    for (const ErrorTable& errors : c_errorTables)
        definition.tables.push_back(Name() + String(errors.suffix));
    Json body = {{"clusterTolerance", m_clusterTolerance},
                 {"nextClassId", m_nextClassId},
                 {"members", Json::array()},
                 {"rules", Json::array()}};
    for (const TopologyMember& member : m_members) {
        definition.members.push_back(member.name);
        Json json = {{"classId", member.classId},
                     {"xyRank", member.xyRank},
                     {"zRank", member.zRank},
                     {"weight", member.weight},
                     {"stamp", member.stamp}};
        // An empty or infinite extent is left out, and Load reads the missing key as an empty
        // extent.
        if (const WKSEnvelope& box = member.extent;
            !box.IsEmpty() && IsFinite(WKSPoint{box.xMin, box.yMin}) && IsFinite(WKSPoint{box.xMax, box.yMax}))
            json["extent"] = {box.xMin, box.yMin, box.xMax, box.yMax};
        body["members"].push_back(json);
    }
    for (const TopologyRule& rule : m_rules)
        body["rules"].push_back(RuleJson(rule));
    definition.body = body.dump();
    HolderOf(Locate(m_path)).WriteComposite(Name(), definition);
}

// Accepts a member's name, a path that ends in it, or the name without its owner. The pointer goes
// into m_members, so adding or erasing a member makes it invalid.
const TopologyMember* Topology::MemberNamed(StringView name) const {
    // In a database, "roads" names "owner.roads".
    const String last = LastName(name);
    // A name with a dot already states its owner and has to match in full: "roads" finds
    // "owner.roads", but "other.roads" does not.
    const auto found = std::ranges::find_if(m_members, [&](const TopologyMember& member) {
        return EqualsNoCase(member.name, name) || EqualsNoCase(member.name, last) ||
               (last.find('.') == String::npos && EqualsNoCase(UnqualifiedName(member.name), last));
    });
    return found == m_members.end() ? nullptr : &*found;
}

// Gives null for an id that no member has. The pointer is subject to the same limit as that of
// MemberNamed.
const TopologyMember* Topology::MemberWithId(int classId) const {
    const auto found = std::ranges::find(m_members, classId, &TopologyMember::classId);
    return found == m_members.end() ? nullptr : &*found;
}

String Topology::MemberPath(const TopologyMember& member) const {
    return Format("{}/{}/{}", m_workspacePath, m_group, member.name);
}

// Asks the tables themselves, since the extents stored with the members can be out of date.
WKSEnvelope Topology::FullExtent() const {
    WKSEnvelope all;
    for (const TopologyMember& member : m_members) {
        const WKSEnvelope extent = OpenTable(MemberPath(member))->Extent();
        if (!extent.IsEmpty())
            all.Include(extent);
    }
    return all;
}

// The lookup result is used unchecked, so the type must be a point, multipoint, polyline or
// polygon type.
String Topology::ErrorTablePath(GeometryType type) const {
    const auto found = std::ranges::find(c_errorTables, ErrorTypeOf(type), &ErrorTable::type);
    return Format("{}/{}/{}{}", m_workspacePath, m_group, Name(), found->suffix);
}

String Topology::DirtyAreasPath() const {
    return Format("{}/{}/{}{}", m_workspacePath, m_group, Name(), c_dirtyAreas);
}

// An empty extent gives an empty shape, which callers erase or MakeDirty skips. The margin is the
// current cluster tolerance, so a new tolerance must be set before this is called.
Geometry Topology::DirtyRectangle(const WKSEnvelope& extent) const {
    // A class of one point, or of lines along an axis, still covers an area.
    return extent.IsEmpty() ? Geometry() : Geometry::Rectangle(extent.Expanded(m_clusterTolerance));
}

// Stages one row per area and commits nothing; the rows become real when the caller commits the
// sessions. With no areas it opens no session at all.
void Topology::MakeDirty(const std::vector<Geometry>& areas, std::vector<AutoEditSession>& edits) const {
    if (areas.empty())
        return;
    // The reference points into the vector and holds only until another session is appended.
    AutoEditSession& edit = edits.emplace_back(OpenTable(DirtyAreasPath()));
    for (const Geometry& area : areas) {
        if (!area.IsEmpty())
            edit.Insert({.values = std::vector<Variant>(edit.GetTable().GetFields().Count()), .shape = area});
    }
}

// Merges the rectangles of all envelopes that an edit touched, so one edit adds one dirty row
// however many features it changed. Committing is left to the caller.
void Topology::StageDirtyArea(const MemberEdit& edit, std::vector<AutoEditSession>& edits) const {
    std::vector<Geometry> rectangles;
    for (const WKSEnvelope& envelope : edit.touched) {
        if (!envelope.IsEmpty())
            rectangles.push_back(DirtyRectangle(envelope));
    }
    if (!rectangles.empty())
        MakeDirty({rectangles.size() == 1 ? rectangles.front() : Union(rectangles)}, edits);
}

// Brings a member's stamp and extent up to date from the edit alone, so that ChangedMembers does
// not take the edit for a foreign one. A class that is not a member is ignored.
void Topology::NoteEdit(const MemberEdit& edit) {
    const TopologyMember* named = MemberNamed(edit.member);
    if (!named)
        return;
    // MemberNamed returns a pointer to const; its offset in the vector gives the same member for
    // writing.
    TopologyMember* member = &m_members[named - m_members.data()];
    // A stamp that was already out of date stays so, and the next validation finds the member changed.
    std::optional<MemberStamp> stamp = edit.cleared ? MemberStamp() : MemberStamp::Parse(member->stamp);
    if (!stamp)
        return;
    // With 10 rows counted, 2 removed and 3 added, the count becomes 11. A changed feature belongs
    // in both groups, with its old shape and its new one.
    stamp->Remove(edit.removed);
    stamp->count += edit.added.count;
    stamp->sum += edit.added.sum;
    member->stamp = stamp->Text();
    // The extent can only grow here, because the edit does not tell whether the removed rows had
    // reached its edges. ChangedMembers sets it exactly when it finds a new stamp.
    for (const WKSEnvelope& envelope : edit.touched) {
        if (!envelope.IsEmpty())
            member->extent.Include(envelope);
    }
    Save();
}

// The common end of the changes below. All sessions are finished before anything is saved, so a
// failure there leaves the stored definition as it was.
void Topology::CommitWithDefinition(std::vector<AutoEditSession>& edits) const {
    for (AutoEditSession& edit : edits)
        edit.Finish();
    // The edits of the members, the errors, the dirty areas and the definition's stamps are one change: a kill
    // between them leaves all or none, which the next open of the store settles.
    const WorkspacePtr store = Locate(m_path).workspace;
    // Opened before Save so that the definition's write is joined with the commits of the rows.
    JoinedCommits joined(store.get());
    Save();
    for (AutoEditSession& edit : edits)
        edit.Commit();
    // Comes after every commit; an exception on the way skips it.
    joined.Publish();
}

// Stages the deletion of the errors that the test picks. It goes through all three tables, since
// the errors of one rule or class can have different shapes.
void Topology::DropErrors(const std::function<bool(const TopologyError&)>& which,
                          std::vector<AutoEditSession>& edits) const {
    for (const ErrorTable& errors : c_errorTables) {
        const TablePtr table = OpenTable(ErrorTablePath(errors.type));
        std::vector<ObjectId> doomed;
        CursorPtr rows = table->Search();
        for (Row row; rows->Next(row);) {
            if (which(ErrorOf(*table, row)))
                doomed.push_back(row.oid);
        }
        // The ids are gathered and the cursor is closed before an edit session opens on the same
        // table, so no row is deleted while it is being read.
        rows.reset();
        AutoEditSession& edit = edits.emplace_back(table);
        for (ObjectId oid : doomed)
            edit.Delete(oid);
    }
}

void Topology::SetClusterTolerance(double tolerance) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(tolerance >= m_reference.XYTolerance()) || tolerance <= 0)
        throw Error(msg::ClusterToleranceTooSmall(tolerance, m_reference.XYTolerance()));
    m_clusterTolerance = tolerance;
    std::vector<Geometry> dirty;
    // The tolerance affects every shape, so the full extent of each member becomes dirty. Extents
    // come from the tables here, not from the stored members.
    for (const TopologyMember& member : m_members)
        dirty.push_back(DirtyRectangle(OpenTable(MemberPath(member))->Extent()));
    std::erase_if(dirty, [](const Geometry& area) { return area.IsEmpty(); });
    std::vector<AutoEditSession> edits;
    MakeDirty(dirty, edits);
    CommitWithDefinition(edits);
}

// Empties the topology but keeps its name and place. Zero or less picks the default tolerance, as
// in Create.
void Topology::Reset(double clusterTolerance) {
    const double tolerance = clusterTolerance > 0 ? clusterTolerance : m_reference.XYTolerance();
    if (!(tolerance >= m_reference.XYTolerance()) || tolerance <= 0)
        throw Error(msg::ClusterToleranceTooSmall(tolerance, m_reference.XYTolerance()));
    // Its tables are made anew, and replace the old ones only once the definition is saved.
    std::vector<TableWriter> tables;
    tables.emplace_back(DirtyAreasPath(),
                        TableSchema{.geometry = {.type = GeometryType::Polygon, .spatialReference = m_reference}});
    for (const ErrorTable& errors : c_errorTables)
        tables.emplace_back(ErrorTablePath(errors.type), ErrorSchema(errors.type, m_reference));
    for (TableWriter& table : tables)
        table.Finish();
    m_clusterTolerance = tolerance;
    // Ids may start again at 1, because the members, rules and error rows that used the old ones
    // all go with this change.
    m_nextClassId = 1;
    m_members.clear();
    m_rules.clear();
    const WorkspacePtr store = Locate(m_path).workspace;
    JoinedCommits joined(store.get());
    Save();
    for (TableWriter& table : tables)
        table.Commit();
    joined.Publish();
}

// Takes in a simple feature class of the same feature dataset. The id is given out and the member
// added after all these checks, and the rows are read in full for the first stamp.
void Topology::AddClass(StringView featureClassPath, int xyRank, int zRank) {
    const std::optional<DataElement> element = Describe(featureClassPath);
    if (!element || !element->Is(DatasetKind::FeatureClass))
        throw Error(msg::DatasetNotFound(featureClassPath));
    // As the workspace lists it, a member of a feature dataset is "group/name".
    const DatasetLocation at = Locate(element->path);
    const size_t slash = at.name.rfind('/');
    // A name such as "city/roads" splits at the slash into the group, which must be this
    // topology's, and the member's name. A class outside any feature dataset has no slash and is
    // refused.
    if (slash == String::npos || !EqualsNoCase(at.name.substr(0, slash), m_group) ||
        CanonicalPath(at.workspacePath) != CanonicalPath(m_workspacePath))
        throw Error(msg::ClassOutsideFeatureDataset(element->path, m_workspacePath + '/' + m_group));
    const GeometryType type = element->schema.geometry.type;
    if (type != GeometryType::Point && type != GeometryType::Multipoint && type != GeometryType::Polyline &&
        type != GeometryType::Polygon)
        throw Error(msg::ClassNotSimple(element->path));
    const String name = at.name.substr(slash + 1);
    if (MemberNamed(name))
        throw Error(msg::ClassAlreadyTaken(element->path, m_path));
    const DatasetLocation location = Locate(m_path);
    // A class can belong to one composite dataset of the workspace at a time, whatever its kind.
    // This topology is passed over, as MemberNamed has just checked it.
    for (const DatasetEntry& entry : location.workspace->List()) {
        if (!entry.kind->IsComposite() || EqualsNoCase(LastName(entry.name), Name()))
            continue;
        const auto other = HolderOf(location).ReadComposite(LastName(entry.name));
        if (other && FindNoCase(other->members, name))
            throw Error(msg::ClassAlreadyTaken(element->path, m_workspacePath + '/' + entry.name));
    }
    for (int rank : {xyRank, zRank}) {
        if (rank < 1)
            throw Error(msg::RankBelowOne(rank));
    }
    // The counter is saved with the definition and is not lowered when a class is removed, so a
    // later class does not take over an earlier one's id.
    TopologyMember member{.classId = m_nextClassId++, .name = name, .xyRank = xyRank, .zRank = zRank};
    // Unusable positions are refused here, at the entrance, whereas the later scan in
    // ChangedMembers tolerates them.
    member.stamp = StampOf(element->path, &member.extent, true);
    m_members.push_back(member);
    std::vector<AutoEditSession> edits;
    // None of the class has been validated yet, so its whole extent is dirty. An empty class adds
    // no row.
    MakeDirty({DirtyRectangle(member.extent)}, edits);
    CommitWithDefinition(edits);
}

void Topology::RemoveClass(StringView name) {
    const TopologyMember* member = MemberNamed(name);
    if (!member)
        throw Error(msg::CannotBeUsed(name, Format("it takes no part in the topology {}", m_path)));
    // The id is copied because the member that the pointer refers to is erased further down.
    const int classId = member->classId;
    // Rules go along with the class on either side of them, since a rule must not name a class
    // that is no longer a member.
    std::erase_if(m_rules, [&](const TopologyRule& rule) {
        return rule.originClass == classId || rule.destinationClass == classId;
    });
    std::vector<AutoEditSession> edits;
    DropErrors(
        [&](const TopologyError& error) { return error.originClass == classId || error.destinationClass == classId; },
        edits);
    std::erase_if(m_members, [&](const TopologyMember& other) { return other.classId == classId; });
    CommitWithDefinition(edits);
}

// Checks the rule against the current members and their shape types, then marks as dirty the
// extents of the classes it concerns, where it has yet to be checked.
void Topology::AddRule(const TopologyRule& rule) {
    const RuleKind& kind = RuleKindOf(rule.type);
    // Code 0 is in the table and an unknown code gives a blank kind; both have no user name and
    // are refused.
    if (rule.type <= 0 || kind.userName.empty())
        throw Error(msg::NotAmong(Format("\"{}\"", rule.type), "the rules that a topology knows"));
    const String description(kind.userName);
    const TopologyMember* origin = MemberWithId(rule.originClass);
    if (!origin)
        throw Error(msg::RuleClassNotMember(Format("class {}", rule.originClass)));
    if (!Suits(OpenTable(MemberPath(*origin))->ShapeType(), kind.origin))
        throw Error(msg::DoesNotFit(Format("The rule {}", description), Format("the shapes of {}", MemberPath(*origin)),
                                    "Pick a rule that names their shape type."));
    std::vector<Geometry> dirty{DirtyRectangle(origin->extent)};
    if (kind.IsTwoClass()) {
        if (rule.destinationClass == 0)
            throw Error(msg::NeedsMoreThanGiven(Format("The rule {}", description),
                                                "It is between two feature classes: give the second one too."));
        const TopologyMember* destination = MemberWithId(rule.destinationClass);
        if (!destination)
            throw Error(msg::RuleClassNotMember(Format("class {}", rule.destinationClass)));
        if (!Suits(OpenTable(MemberPath(*destination))->ShapeType(), kind.destination))
            throw Error(msg::DoesNotFit(Format("The rule {}", description),
                                        Format("the shapes of {}", MemberPath(*destination)),
                                        "Pick a rule that names their shape type."));
        dirty.push_back(DirtyRectangle(destination->extent));
    }
    // The destination of a rule of one class is reset, so that two such rules differing only in
    // those unused fields count as equal. Type 3 given with destination class 9 is stored with 0.
    TopologyRule stored = rule;
    if (!kind.IsTwoClass())
        stored.destinationClass = 0, stored.destinationSubtype = 0, stored.allDestinationSubtypes = true;
    if (std::ranges::find(m_rules, stored) != m_rules.end())
        throw Error(msg::NotAdded(Format("The rule {}", DescribeTopologyRule(stored)), "the topology has it already"));
    m_rules.push_back(stored);
    // A class without any shapes contributes an empty rectangle, which is dropped before a session
    // is opened.
    std::erase_if(dirty, [](const Geometry& area) { return area.IsEmpty(); });
    std::vector<AutoEditSession> edits;
    MakeDirty(dirty, edits);
    CommitWithDefinition(edits);
}

void Topology::RemoveRule(const TopologyRule& rule) {
    // Compares every field, so the caller has to pass the rule as it is stored, with the reset
    // destination that AddRule gives a rule of one class.
    const auto found = std::ranges::find(m_rules, rule);
    if (found == m_rules.end())
        throw Error(msg::NotKnownTo(Format("The rule {}", DescribeTopologyRule(rule)), "the topology",
                                    "Give the text of one of its rules exactly, as offered."));
    const bool twoClass = RuleKindOf(rule.type).IsTwoClass();
    std::vector<AutoEditSession> edits;
    DropErrors(
        [&](const TopologyError& error) {
            // An error of a two-class rule can have either of the two classes as its origin, so
            // both are matched.
            return error.ruleType == rule.type &&
                   (error.originClass == rule.originClass || (twoClass && error.originClass == rule.destinationClass));
        },
        edits);
    // Erased after the last use of the argument, which may itself refer to an element of m_rules.
    m_rules.erase(found);
    CommitWithDefinition(edits);
}

// Reads one error table afresh on each call. Asking for multipoints gives the point errors, and
// errors marked as exceptions are included.
std::vector<TopologyError> Topology::Errors(GeometryType type) const {
    const TablePtr table = OpenTable(ErrorTablePath(type));
    std::vector<TopologyError> errors;
    CursorPtr rows = table->Search();
    for (Row row; rows->Next(row);)
        errors.push_back(ErrorOf(*table, row));
    return errors;
}

// Returns the areas as stored, one per row; they can overlap, as nothing merges those of separate
// changes.
std::vector<Geometry> Topology::DirtyAreas() const {
    std::vector<Geometry> areas;
    CursorPtr rows = OpenTable(DirtyAreasPath())->Search();
    for (Row row; rows->Next(row);)
        areas.push_back(std::move(row.shape));
    return areas;
}

// Scans every member and returns areas for those whose rows no longer match their stamp. New
// stamps and extents are set in memory only, so a caller must store them along with the dirty
// areas, or the next Load brings the old ones back.
std::vector<Geometry> Topology::ChangedMembers() {
    std::vector<Geometry> dirty;
    for (TopologyMember& member : m_members) {
        WKSEnvelope extent;
        const String stamp = StampOf(MemberPath(member), &extent);
        if (stamp == member.stamp)
            continue;
        // Covers where the features were as well as where they are now: a class that moved from x
        // 0 to 10 to x 5 to 20 is dirty from 0 to 20. The old place matters because errors may
        // remain there.
        WKSEnvelope both = member.extent;
        if (!extent.IsEmpty())
            both.Include(extent);
        dirty.push_back(DirtyRectangle(both));
        member.stamp = stamp;
        // Stores the new extent by itself, without the old one, so an extent that NoteEdit had let
        // grow shrinks back.
        member.extent = extent;
    }
    // A member with no extent before or after has nothing to validate, though its new stamp is
    // kept.
    std::erase_if(dirty, [](const Geometry& area) { return area.IsEmpty(); });
    return dirty;
}

}  // namespace kessaline::topology
