#include "host/data/rules/related_copy.h"

#include <unordered_map>

#include "host/data/dataset_kinds.h"
#include "host/data/feature_dataset.h"
#include "host/data/joined_commits.h"
#include "host/data/rules/attribute_domain.h"
#include "host/data/table_writer.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// A name without the owner that a database puts before it.
String BareName(StringView name) {
    return UnqualifiedName(NameWithoutGroup(name));
}

/// New values of a key by the text of the old ones; Global IDs compare without regard to case.
using KeyMap = std::unordered_map<String, Variant>;

String KeyText(const Variant& value) {
    return FoldCase(value.ToText());
}

/// The feature dataset that a name within a workspace lies in, if any.
String GroupOf(StringView name) {
    const size_t slash = name.rfind('/');
    return slash == StringView::npos ? String() : String(name.substr(0, slash));
}

/// A field of a copied table that holds the keys of another (or of itself).
struct ForeignKey {
    int field;
    size_t keyTable;
    bool byGlobalId;
};

struct CopiedTable {
    /// As the source workspace lists it, and the path of the copy.
    String source, target;
    TablePtr table;
    /// Whether classes key on its object IDs or its Global IDs, whose copies are new.
    bool oidIsKey = false, globalIdIsKey = false;
    /// Whether the new object IDs were worked out before the rows were written.
    bool idsForeseen = false;
    /// Whether it holds the attachments of another, beside whose copy it lies.
    bool holdsAttachments = false;
    KeyMap oids, globalIds;
    std::vector<ForeignKey> foreignKeys;
    /// The names that its fields have in the copy, by their names here.
    std::map<String, String, LessNoCase> fieldNames;
    /// Where each field of the source goes in the copy.
    std::vector<std::pair<int, int>> moves;
};

/// What a copy makes: the tables, the first `asked` of which are those asked for, and the classes between them under
/// their new names.
struct Plan {
    WorkspacePtr source, target;
    std::vector<CopiedTable> tables;
    size_t asked = 0;
    /// The feature dataset of the target that the copies asked for are in, if any: their related feature classes and
    /// their classes go there too.
    String group;
    std::vector<RelationshipClass> classes;
    StringArray classNames;
    /// The names under which the source lists the ends of the classes.
    std::map<String, String, LessNoCase> entryNames;
    /// The tables of the target related to one that a copy asked for replaces: a related copy that takes the name of
    /// one replaces it too.
    StringArray replacedRelated;
};

/// Names free in the target: existing ones are taken, and so is each that the copy hands out.
class FreeNames {
public:
    /// `output` is the name of the copy asked for, which a name with "__ATTACH" takes; `taken` are those that the
    /// copies asked for get, and `freed` those that will be free by then.
    FreeNames(Workspace& target, const String& output, const StringArray& taken, const StringArray& freed = {})
        : m_output(output), m_taken(taken) {
        for (const DatasetEntry& entry : target.List()) {
            // A database names its tables with their owner, and a name is taken whoever owns it.
            const String name = NameWithoutGroup(entry.name), bare = UnqualifiedName(name);
            if (FindNoCase(freed, bare))
                continue;
            m_taken.push_back(name);
            m_taken.push_back(bare);
        }
    }

    /// "<owner>__ATTACH..." for attachments, the owner being the copy asked for unless given, else the name itself;
    /// numbered while it is taken.
    String Take(StringView name, StringView owner = {}) {
        String candidate(name);
        // A database may have made the name lower case.
        constexpr StringView c_marker = "__ATTACH";
        const auto marker = std::ranges::search(
            name, c_marker, [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
        if (!marker.empty())
            candidate = (owner.empty() ? m_output : String(owner)) + String(name.substr(marker.begin() - name.begin()));
        const String plain = candidate;
        for (int number = 1; FindNoCase(m_taken, candidate); ++number)
            candidate = Format("{}_{}", plain, number);
        m_taken.push_back(candidate);
        return candidate;
    }

private:
    String m_output;
    StringArray m_taken;
};

void AddTable(Plan& plan, const String& source, const String& target) {
    plan.tables.push_back({.source = source, .target = target, .table = plan.source->OpenTable(source)});
}

/// The planned table that a class names as one of its ends.
std::optional<size_t> TableNamed(Plan& plan, const RelationshipClass& relation, StringView end) {
    const String name = relation.Qualified(end);
    auto known = plan.entryNames.find(name);
    if (known == plan.entryNames.end()) {
        const std::optional<DatasetEntry> entry = plan.source->Find(name);
        known = plan.entryNames.emplace(name, entry ? entry->name : name).first;
    }
    for (size_t i = 0; i < plan.tables.size(); ++i) {
        if (EqualsNoCase(plan.tables[i].source, known->second))
            return i;
    }
    return std::nullopt;
}

/// Notes which keys of which tables the classes use, and which fields hold them.
void NoteKeys(Plan& plan) {
    const auto keyOf = [&](size_t table, const String& field) -> std::optional<bool> {
        const Fields& fields = plan.tables[table].table->GetFields();
        const std::optional<int> at = fields.Find(field);
        if (!at || (fields[*at].type != FieldType::Oid && fields[*at].type != FieldType::GlobalId))
            return std::nullopt;
        const bool byGlobalId = fields[*at].type == FieldType::GlobalId;
        (byGlobalId ? plan.tables[table].globalIdIsKey : plan.tables[table].oidIsKey) = true;
        return byGlobalId;
    };
    for (const RelationshipClass& relation : plan.classes) {
        const size_t origin = *TableNamed(plan, relation, relation.origin);
        const size_t destination = *TableNamed(plan, relation, relation.destination);
        if (relation.HasTable()) {
            keyOf(origin, relation.originPrimaryKey);
            keyOf(destination, relation.destinationPrimaryKey);
            continue;
        }
        if (const std::optional<bool> byGlobalId = keyOf(origin, relation.originPrimaryKey)) {
            if (const auto field = plan.tables[destination].table->GetFields().Find(relation.originForeignKey))
                plan.tables[destination].foreignKeys.push_back({*field, origin, *byGlobalId});
        }
    }
}

/// The new value of a key, or none when the old one named no row.
Variant Translated(const Plan& plan, size_t keyTable, bool byGlobalId, const Variant& old) {
    if (old.IsNull())
        return {};
    const KeyMap& keys = byGlobalId ? plan.tables[keyTable].globalIds : plan.tables[keyTable].oids;
    const auto found = keys.find(KeyText(old));
    return found == keys.end() ? Variant() : found->second;
}

/// New Global IDs, which the copies keep, so that the keys that held the old ones can be given them.
void MakeGlobalIds(CopiedTable& copied, const Poll& poll) {
    const int field = *copied.table->GetFields().Find(FieldType::GlobalId);
    CursorPtr rows = copied.table->Search({.subFields = std::vector{field}, .withShapes = false});
    for (Row row; rows->Next(row);) {
        if (poll)
            poll();
        if (!row[field].IsNull())
            copied.globalIds.emplace(KeyText(row[field]), Guid::Create().Text());
    }
}

/// The object IDs that the rows will get, for a table whose keys are held by one written before it or by itself. A
/// new table numbers its rows without gaps, in the order in which they are written.
void ForeseeObjectIds(CopiedTable& copied, ObjectId next, const Poll& poll) {
    CursorPtr rows = copied.table->Search({.subFields = std::vector<int>(), .withShapes = false});
    for (Row row; rows->Next(row);) {
        if (poll)
            poll();
        copied.oids.emplace(KeyText(Variant(row.oid)), Variant(next++));
    }
    copied.idsForeseen = true;
}

TableWriter OpenWriter(const Plan& plan, CopiedTable& copied) {
    const Table& source = *copied.table;
    // In a geodatabase the copy has a Global ID field too, with new ids (`WriteRows`).
    TableSchema schema = source.Schema();
    schema.partOfDataset = copied.holdsAttachments;
    for (Field& field : schema.fields) {
        if (field.type == FieldType::GlobalId && plan.target->Offers<AttributeDomains>())
            field.editable = true;
    }
    TableWriter writer(copied.target, schema, source.Indexes());
    for (int field = 0; field < source.GetFields().Count(); ++field) {
        if (const auto position = writer.PositionOf(field)) {
            copied.moves.emplace_back(field, *position);
            copied.fieldNames[source.GetFields()[field].name] = writer.Schema().fields[*position].name;
        } else if (source.GetFields()[field].IsAttribute()) {
            throw Error(Format("The format cannot hold the field {}.", source.GetFields()[field].name));
        }
    }
    if (source.Schema().HasShapes() && !writer.Schema().HasShapes())
        throw Error("The format cannot hold shapes.");
    const std::optional<String> oid = source.GetFields().NameOf(FieldType::Oid);
    if (const std::optional<String> written = writer.Schema().fields.NameOf(FieldType::Oid); oid && written)
        copied.fieldNames[*oid] = *written;
    if (copied.globalIdIsKey)
        writer.KeepGlobalIds();
    return writer;
}

void WriteRows(Plan& plan, size_t index, TableWriter& writer, const Poll& poll) {
    CopiedTable& copied = plan.tables[index];
    const Table& source = *copied.table;
    const std::optional<int> globalId = source.GetFields().Find(FieldType::GlobalId);
    CursorPtr rows = source.Search();
    for (Row row; rows->Next(row);) {
        if (poll)
            poll();
        for (const ForeignKey& key : copied.foreignKeys)
            row[key.field] = Translated(plan, key.keyTable, key.byGlobalId, row[key.field]);
        if (globalId) {
            const auto made =
                row[*globalId].IsNull() ? copied.globalIds.end() : copied.globalIds.find(KeyText(row[*globalId]));
            row[*globalId] = made == copied.globalIds.end() ? Variant(Guid::Create().Text()) : made->second;
        }
        Row copy = writer.NewRow();
        for (const auto& [field, position] : copied.moves)
            copy[position] = std::move(row[field]);
        copy.shape = std::exchange(row.shape, {});
        const ObjectId made = writer.Insert(std::move(copy));
        if (!copied.oidIsKey)
            continue;
        if (!copied.idsForeseen)
            copied.oids.emplace(KeyText(Variant(row.oid)), Variant(made));
        else if (KeyText(Translated(plan, index, false, Variant(row.oid))) != KeyText(Variant(made)))
            throw Error(Format("The rows of {} were read in another order the second time, so that the keys that "
                               "hold their object IDs cannot be given the new ones.",
                               source.Path()));
    }
}

/// Writes every table, those whose object IDs others hold before those where it can, and works the new object IDs
/// out beforehand where tables hold each other's, or their own.
void WriteTables(Plan& plan, std::vector<TableWriter>& writers, const Poll& poll) {
    const size_t count = plan.tables.size();
    std::vector<bool> written(count), known(count);
    for (size_t i = 0; i < count; ++i)
        known[i] = !plan.tables[i].oidIsKey;
    for (size_t done = 0; done < count;) {
        bool progressed = false;
        for (size_t i = 0; i < count; ++i) {
            const bool ready = std::ranges::all_of(plan.tables[i].foreignKeys, [&](const ForeignKey& key) {
                return key.byGlobalId || (known[key.keyTable] && (key.keyTable != i || plan.tables[i].idsForeseen));
            });
            if (written[i] || !ready)
                continue;
            WriteRows(plan, i, writers[i], poll);
            written[i] = known[i] = progressed = true;
            ++done;
        }
        if (progressed)
            continue;
        size_t next = 0;
        while (written[next] || known[next])
            ++next;
        ForeseeObjectIds(plan.tables[next], writers[next].NextId(), poll);
        known[next] = true;
    }
}

/// The class between the copies, and the rows of its own table, checked against the copies as `unpublished` gives
/// them.
void AddClass(Plan& plan, size_t index, RelationshipClasses& classes,
              const RelationshipClasses::UnpublishedEnd& unpublished) {
    const RelationshipClass& relation = plan.classes[index];
    const size_t origin = *TableNamed(plan, relation, relation.origin);
    const size_t destination = *TableNamed(plan, relation, relation.destination);
    const auto renamed = [&](size_t table, const String& field) {
        const auto found = plan.tables[table].fieldNames.find(field);
        return found == plan.tables[table].fieldNames.end() ? field : found->second;
    };
    RelationshipClass made = relation;
    made.name = plan.classNames[index];
    // Attachments lie where their table does.
    made.group = relation.isAttachment ? GroupOf(Locate(plan.tables[origin].target).name) : plan.group;
    made.origin = NameWithoutGroup(plan.tables[origin].target);
    made.destination = NameWithoutGroup(plan.tables[destination].target);
    made.originPrimaryKey = renamed(origin, relation.originPrimaryKey);
    made.destinationPrimaryKey = relation.HasTable() ? renamed(destination, relation.destinationPrimaryKey) : "";
    if (!relation.HasTable()) {
        made.originForeignKey = renamed(destination, relation.originForeignKey);
        return classes.AddClass(made, false, {}, unpublished);
    }
    const auto keyKind = [&](size_t table, const String& field) -> std::optional<bool> {
        const Fields& fields = plan.tables[table].table->GetFields();
        const std::optional<int> at = fields.Find(field);
        if (at && fields[*at].type == FieldType::Oid)
            return false;
        if (at && fields[*at].type == FieldType::GlobalId)
            return true;
        return std::nullopt;
    };
    const std::optional<bool> originKey = keyKind(origin, relation.originPrimaryKey);
    const std::optional<bool> destinationKey = keyKind(destination, relation.destinationPrimaryKey);
    const TablePtr pairs = plan.source->OpenTable(relation.Qualified(relation.name));
    classes.AddClass(
        made, false,
        [&](TableWriter& writer) {
            const Fields& from = pairs->GetFields();
            const Fields& to = writer.Schema().fields;
            std::vector<std::pair<int, int>> moves;
            for (int field = 0; field < from.Count(); ++field) {
                if (const auto at = from[field].IsAttribute() ? to.Find(from[field].name) : std::nullopt)
                    moves.emplace_back(field, *at);
            }
            const std::optional<int> originAt = from.Find(relation.originForeignKey);
            const std::optional<int> destinationAt = from.Find(relation.destinationForeignKey);
            CursorPtr rows = pairs->Search();
            for (Row row; rows->Next(row);) {
                if (originAt && originKey)
                    row[*originAt] = Translated(plan, origin, *originKey, row[*originAt]);
                if (destinationAt && destinationKey)
                    row[*destinationAt] = Translated(plan, destination, *destinationKey, row[*destinationAt]);
                Row copy = writer.NewRow();
                for (const auto& [field, position] : moves)
                    copy[position] = std::move(row[field]);
                writer.Insert(std::move(copy));
            }
        },
        unpublished);
}

/// The name under which the workspace lists a dataset.
String Existing(Workspace& workspace, const String& name) {
    const std::optional<DatasetEntry> entry = workspace.Find(name);
    if (!entry)
        throw Error(msg::DatasetNotFound(workspace.Path() + '/' + name));
    return entry->name;
}

/// What has been made so far, removed again unless the copy succeeds. What a change that was dropped unpublished
/// made is not there to be removed: taking it back would remove what that name holds, as the dataset that the copy
/// was to replace.
class Undo {
public:
    explicit Undo(const JoinedCommits& change) : m_change(change) {}
    ~Undo() {
        if (m_done || m_change.TakesBackUnpublished())
            return;
        for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
            try {
                (*step)();
            } catch (...) {
                // What cannot be removed stays; the copy's failure is what is reported.
            }
        }
    }
    void Add(std::function<void()> step) { m_steps.push_back(std::move(step)); }
    void Done() { m_done = true; }

private:
    const JoinedCommits& m_change;
    std::vector<std::function<void()>> m_steps;
    bool m_done = false;
};

/// A name that nothing in the workspace has, for a dataset that is moved out of the way for a while.
String ScratchName(Workspace& workspace, const String& name) {
    String scratch;
    do
        scratch = Format("{}_{}", name, Guid::Create().Text().substr(1, 8));
    while (workspace.Find(scratch));
    return scratch;
}

/// Takes a class away so that a class of the copy can have its name, and puts it back, with the rows of its table,
/// when the copy fails.
void RemoveForNow(RelationshipClasses& classes, Workspace& workspace, const RelationshipClass& relation, Undo& undo) {
    auto table = std::make_shared<std::pair<Fields, std::vector<Row>>>();
    if (relation.HasTable()) {
        const TablePtr rows = workspace.OpenTable(relation.Qualified(relation.name));
        table->first = rows->GetFields();
        CursorPtr cursor = rows->Search({.withShapes = false});
        for (Row row; cursor->Next(row);)
            table->second.push_back(std::move(row));
    }
    classes.DeleteClass(relation.name);
    undo.Add([&classes, relation, table] {
        classes.AddClass(relation, false, [&](TableWriter& writer) {
            const Fields& to = writer.Schema().fields;
            std::vector<std::pair<int, int>> moves;
            for (int field = 0; field < table->first.Count(); ++field) {
                if (const auto at =
                        table->first[field].IsAttribute() ? to.Find(table->first[field].name) : std::nullopt)
                    moves.emplace_back(field, *at);
            }
            for (const Row& row : table->second) {
                Row copy = writer.NewRow();
                for (const auto& [field, position] : moves)
                    copy[position] = row[field];
                writer.Insert(std::move(copy));
            }
        });
    });
}

/// Moves a table that a copy asked for replaces out of the way, with its attachments, and takes its classes away, so
/// that the copy's classes can have their names and the table comes back whole when the copy fails. Returns the names
/// under which it and its attachments wait to be deleted once the copy stands.
StringArray MoveAside(Plan& plan, size_t index, Undo& undo) {
    Workspace& target = *plan.target;
    // Without classes, nothing follows the copy's commit, which replaces the table with all that goes with it.
    if (plan.classes.empty())
        return {};
    const std::optional<DatasetEntry> entry = target.Find(NameWithoutGroup(plan.tables[index].target));
    if (!entry || (entry->kind != &DatasetKind::Table && entry->kind != &DatasetKind::FeatureClass))
        return {};
    const String name = NameWithoutGroup(entry->name);
    String aside = ScratchName(target, name);
    std::optional<String> files;
    // Put back after the tables have their names again, which is before in the order of undoing.
    if (auto* classes = target.Offers<RelationshipClasses>()) {
        for (const RelationshipClass& relation : classes->ClassesOf(BareName(name))) {
            if (relation.isAttachment && EqualsNoCase(relation.origin, BareName(name)))
                files = relation.Qualified(relation.destination);
            RemoveForNow(*classes, target, relation, undo);
        }
    }
    target.Rename(entry->name, aside);
    undo.Add([&target, name, aside] { target.Rename(Existing(target, aside), name); });
    StringArray waiting{aside};
    // Its attachments give their name to those of the copy, and stay its own.
    if (files) {
        const String filesAside = ScratchName(target, *files);
        target.Rename(Existing(target, *files), filesAside);
        undo.Add([&target, files = *files, filesAside] { target.Rename(Existing(target, filesAside), files); });
        waiting.push_back(filesAside);
    }
    return waiting;
}

void Copy(Plan& plan, const Poll& poll) {
    // The domains, tables and classes take effect in one change of the target where it joins commits: a kill leaves
    // none of them, and a failure drops them all. What the change moves aside, renames and removes, it finds so in the
    // target's catalogue.
    JoinedCommits whole(plan.target.get());
    Undo undo(whole);
    auto* sourceDomains = plan.source->Offers<AttributeDomains>();
    auto* targetDomains = plan.target->Offers<AttributeDomains>();
    if (sourceDomains && targetDomains && plan.source != plan.target) {
        for (const CopiedTable& copied : plan.tables) {
            for (const String& name : targetDomains->CarryDomains(copied.table->Schema(), *sourceDomains))
                undo.Add([targetDomains, name] { targetDomains->DeleteDomain(name); });
        }
    }

    NoteKeys(plan);
    for (CopiedTable& copied : plan.tables) {
        if (copied.globalIdIsKey)
            MakeGlobalIds(copied, poll);
    }
    std::vector<TableWriter> writers;
    for (CopiedTable& copied : plan.tables)
        writers.push_back(OpenWriter(plan, copied));
    WriteTables(plan, writers, poll);
    TableWriter::FinishAll(writers);
    // What the copies replace waits aside until the classes stand too, and the copies asked for come last.
    StringArray replaced;
    for (size_t i = 0; i < plan.tables.size(); ++i) {
        if (i >= plan.asked && !FindNoCase(plan.replacedRelated, BareName(plan.tables[i].target)))
            continue;
        for (String& aside : MoveAside(plan, i, undo))
            replaced.push_back(std::move(aside));
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < writers.size(); ++i) {
            if ((i < plan.asked) != (pass == 1))
                continue;
            writers[i].Commit();
            undo.Add([target = plan.tables[i].target] { DeleteDataset(target); });
        }
    }

    // A store whose tables show only what was published, such as a .gdb, has the classes checked against the copies
    // as they were written, to join the change that publishes them; a database shows its change to the run, in its
    // schemas.
    const auto written = [&](StringView name) -> std::optional<RelationshipClasses::ClassEnd> {
        if (plan.target->Format() == DataFormat::Database)
            return std::nullopt;
        for (size_t i = 0; i < plan.tables.size(); ++i) {
            if (EqualsNoCase(NameWithoutGroup(plan.tables[i].target), name))
                return RelationshipClasses::ClassEnd{
                    NameWithoutGroup(plan.tables[i].target), writers[i].Path(), {}, writers[i].Schema().fields};
        }
        return std::nullopt;
    };
    if (!plan.classes.empty()) {
        auto& classes = *plan.target->Offers<RelationshipClasses>();
        for (size_t index = 0; index < plan.classes.size(); ++index) {
            AddClass(plan, index, classes, written);
            undo.Add([&classes, name = plan.classNames[index]] { classes.DeleteClass(name); });
        }
    }
    // What was replaced goes, with its attachments; its classes went before.
    for (const String& aside : replaced)
        plan.target->Delete(Existing(*plan.target, aside));
    whole.Publish();
    undo.Done();
}

/// Where a related table goes: a feature class into the feature dataset of the copies, if they are in one whose
/// coordinate system it shares; anything else to the root of the target.
String PlaceOf(const Plan& plan, const Table& table, const String& targetWorkspace, const String& name) {
    if (!plan.group.empty() && table.Schema().HasShapes()) {
        const SpatialReference shared = plan.target->Offers<FeatureDatasets>()->FeatureDatasetReference(plan.group);
        const SpatialReference& own = table.Schema().geometry.spatialReference;
        if (own.IsUnknown() || shared.IsUnknown() || own.SameCoordinateSystem(shared))
            return Format("{}/{}/{}", targetWorkspace, plan.group, name);
    }
    return targetWorkspace + '/' + name;
}

/// The name that the attachments of the planned table `owner` and their class take before "__ATTACH": that of its
/// copy, as each class of a feature dataset that is copied names its own; empty where the copy has no owner of them,
/// whose attachments then take the output's name.
String AttachmentsOwner(const Plan& plan, std::optional<size_t> owner) {
    return owner ? BareName(plan.tables[*owner].target) : String();
}

/// The schema that a copy at `target` is made in, with its dot, where the path names one; the related copies and
/// attachments of a table of another user's schema go beside its copy, not into that schema.
String SchemaBefore(const Plan& plan, StringView target) {
    const String last = NameWithoutGroup(target);
    const size_t dot = last.rfind('.');
    return plan.target->Format() != DataFormat::Database || dot == String::npos ? String() : last.substr(0, dot + 1);
}

/// Adds the tables at both ends of the class, those not planned yet under names free in the target.
void AddEnds(Plan& plan, const RelationshipClass& relation, FreeNames& names, const String& targetWorkspace) {
    for (const String& end : {relation.origin, relation.destination}) {
        if (TableNamed(plan, relation, end))
            continue;
        const std::optional<DatasetEntry> entry = plan.source->Find(relation.Qualified(end));
        if (!entry)
            throw Error(Format("The relationship class {} relates {}, which is not there.", relation.name, end));
        const TablePtr table = plan.source->OpenTable(entry->name);
        // The files of attachments lie beside the copy of their table, which comes first.
        const std::optional<size_t> owner = relation.isAttachment && end == relation.destination
                                                ? TableNamed(plan, relation, relation.origin)
                                                : std::nullopt;
        const String& ownerTarget = owner ? plan.tables[*owner].target : String();
        const String name = names.Take(BareName(entry->name), AttachmentsOwner(plan, owner));
        const String beside = SchemaBefore(plan, owner ? ownerTarget : plan.asked > 0 ? plan.tables[0].target : "");
        plan.tables.push_back({.source = entry->name,
                               .target = owner ? ownerTarget.substr(0, ownerTarget.rfind('/') + 1) + beside + name
                                               : PlaceOf(plan, *table, targetWorkspace, beside + name),
                               .table = table,
                               .holdsAttachments = owner.has_value()});
    }
}

/// The classes of the planned tables, with the tables at their other ends, and theirs in turn; and the classes of the
/// feature dataset `sourceGroup`, if one is copied.
void AddRelated(Plan& plan, FreeNames& names, const String& targetWorkspace, StringView sourceGroup = {}) {
    auto* sourceClasses = plan.source->Offers<RelationshipClasses>();
    if (!sourceClasses || !plan.target->Offers<RelationshipClasses>())
        return;
    const std::vector<RelationshipClass> all = sourceClasses->Classes();
    std::vector<bool> planned(all.size());
    for (size_t next = 0; next <= plan.tables.size(); ++next) {
        for (size_t i = 0; i < all.size(); ++i) {
            const RelationshipClass& relation = all[i];
            const bool wanted = next < plan.tables.size()
                                    ? (TableNamed(plan, relation, relation.origin) == next ||
                                       TableNamed(plan, relation, relation.destination) == next)
                                    : !sourceGroup.empty() && EqualsNoCase(relation.group, sourceGroup);
            if (planned[i] || !wanted)
                continue;
            planned[i] = true;
            AddEnds(plan, relation, names, targetWorkspace);
            plan.classes.push_back(relation);
            const std::optional<size_t> owner =
                relation.isAttachment ? TableNamed(plan, relation, relation.origin) : std::nullopt;
            plan.classNames.push_back(names.Take(relation.name, AttachmentsOwner(plan, owner)));
        }
    }
}

/// The workspace of the copy, made if it is missing; it holds what is made there until its claim ends.
struct Target {
    DatasetLocation location;
    std::shared_ptr<void> claim;

    explicit Target(const DatasetLocation& to) : location(to) {
        if (!location.workspace)
            claim = ClaimContainer(location);
    }
};

/// `start` and the tables that classes join to it, and theirs in turn; tables of attachments are not followed.
StringArray RelatedWeb(RelationshipClasses& classes, const String& start) {
    StringArray web{start};
    for (size_t next = 0; next < web.size(); ++next) {
        for (const RelationshipClass& relation : classes.ClassesOf(web[next])) {
            if (relation.isAttachment)
                continue;
            for (const String& end : {relation.origin, relation.destination}) {
                if (!FindNoCase(web, end))
                    web.push_back(end);
            }
        }
    }
    return web;
}

/// What the table that a copy of `from` to `to` replaces frees for the copy: the names of the tables related to it,
/// which related copies of those names replace, their own tables of attachments, which move aside with them, and their
/// classes, which go before the copy's are made (see `MoveAside`). Tables that the copy reads are not replaced.
struct Replaced {
    StringArray freed, related;
};

Replaced ReplacedNames(const DatasetLocation& from, const DatasetLocation& to) {
    auto* classes = to.kind && to.workspace ? to.workspace->Offers<RelationshipClasses>() : nullptr;
    if (!classes || !to.IsTable())
        return {};
    StringArray read;
    if (auto* sourceClasses = from.workspace->Offers<RelationshipClasses>();
        sourceClasses && from.workspace->Path() == to.workspace->Path())
        read = RelatedWeb(*sourceClasses, BareName(from.name));
    Replaced replaced;
    for (const String& table : RelatedWeb(*classes, BareName(to.name))) {
        const bool asked = EqualsNoCase(table, BareName(to.name));
        if (!asked && FindNoCase(read, table))
            continue;
        if (!asked) {
            replaced.freed.push_back(BareName(table));
            replaced.related.push_back(BareName(table));
        }
        for (const RelationshipClass& relation : classes->ClassesOf(table)) {
            if (!FindNoCase(replaced.freed, relation.name))
                replaced.freed.push_back(relation.name);
            if (relation.isAttachment && EqualsNoCase(relation.origin, table))
                replaced.freed.push_back(BareName(relation.destination));
        }
    }
    return replaced;
}

}  // namespace

void CopyTableWithRelated(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    const Target target(to);
    Plan plan{.source = from.workspace, .target = target.location.workspace, .asked = 1, .group = GroupOf(to.name)};
    AddTable(plan, from.name, to.Path());
    Replaced replaced = ReplacedNames(from, to);
    plan.replacedRelated = std::move(replaced.related);
    FreeNames names(*plan.target, BareName(to.name), {BareName(to.name)}, replaced.freed);
    AddRelated(plan, names, to.workspacePath);
    Copy(plan, poll);
}

void CopyMembersWithRelated(const DatasetLocation& from, const StringArray& members, const StringArray& targets,
                            StringView output, const Poll& poll) {
    const DatasetLocation first = Locate(targets.at(0));
    Plan plan{
        .source = from.workspace, .target = first.workspace, .asked = members.size(), .group = GroupOf(first.name)};
    StringArray taken;
    for (size_t i = 0; i < members.size(); ++i) {
        AddTable(plan, members[i], targets[i]);
        taken.push_back(NameWithoutGroup(targets[i]));
    }
    FreeNames names(*plan.target, String(output), taken);
    AddRelated(plan, names, first.workspacePath, from.name);
    // The related tables outside the feature dataset and the classes go with it where it is not made whole.
    const String within = Format("{}/{}/", first.workspacePath, plan.group);
    StringArray beside;
    for (size_t i = plan.asked; i < plan.tables.size(); ++i) {
        if (!StartsWithNoCase(plan.tables[i].target, within))
            beside.push_back(NameWithoutGroup(plan.tables[i].target));
    }
    beside.insert(beside.end(), plan.classNames.begin(), plan.classNames.end());
    MadeBesideBuild(beside);
    Copy(plan, poll);
}

void CopyRelationshipClassWithTables(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    auto* sourceClasses = from.workspace->Offers<RelationshipClasses>();
    const std::optional<RelationshipClass> relation =
        sourceClasses ? sourceClasses->FindClass(from.name) : std::nullopt;
    if (!relation)
        throw Error(msg::DatasetNotFound(from.Path()));
    const Target target(to);
    Plan plan{.source = from.workspace, .target = target.location.workspace, .group = GroupOf(to.name)};
    if (!plan.target->Offers<RelationshipClasses>())
        throw Error(Format("{} cannot hold relationship classes.", to.workspacePath), E_NOINTERFACE);
    const String name = NameWithoutGroup(to.name);
    FreeNames names(*plan.target, name, {name});
    AddEnds(plan, *relation, names, to.workspacePath);
    plan.classes.push_back(*relation);
    plan.classNames.push_back(name);
    Copy(plan, poll);
}

StringArray ClassesKeyedOnIds(const Table& table) {
    const WorkspacePtr workspace = table.GetWorkspace();
    auto* classes = workspace ? workspace->Offers<RelationshipClasses>() : nullptr;
    const std::optional<String> oid = table.GetFields().NameOf(FieldType::Oid);
    if (!classes || !oid)
        return {};
    const String name = BareName(table.Name());
    const auto isKey = [&](const String& end, const String& key) {
        return EqualsNoCase(BareName(end), name) && EqualsNoCase(key, *oid);
    };
    StringArray keyed;
    for (const RelationshipClass& relation : classes->ClassesOf(name)) {
        if (isKey(relation.origin, relation.originPrimaryKey) ||
            (relation.HasTable() && isKey(relation.destination, relation.destinationPrimaryKey)))
            keyed.push_back(relation.name);
    }
    return keyed;
}

}  // namespace kessaline
