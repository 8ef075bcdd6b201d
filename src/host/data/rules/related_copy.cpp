#include "host/data/rules/related_copy.h"

#include <unordered_map>

#include "host/data/rules/attribute_domain.h"
#include "host/data/table_writer.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

String LastName(StringView name) {
    return String(name.substr(name.rfind('/') + 1));
}

/// New values of a key by the text of the old ones; Global IDs compare without regard to case.
using KeyMap = std::unordered_map<String, Variant>;

String KeyText(const Variant& value) {
    return FoldCase(value.ToText());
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
    KeyMap oids, globalIds;
    std::vector<ForeignKey> foreignKeys;
    /// The names that its fields have in the copy, by their names here.
    std::map<String, String, LessNoCase> fieldNames;
};

/// What a copy makes: the tables, the first of which is the dataset asked for unless only a class is, and the
/// classes between them under their new names.
struct Plan {
    WorkspacePtr source, target;
    std::vector<CopiedTable> tables;
    std::vector<RelationshipClass> classes;
    StringArray classNames;
};

/// Names free in the target: existing ones are taken, and so is each that the copy hands out.
class FreeNames {
public:
    FreeNames(Workspace& target, const String& output) : m_output(output) {
        const String replacedAttachments = output + "__ATTACH";
        for (const DatasetEntry& entry : target.List()) {
            const String name = LastName(entry.name);
            // The attachments of an output that is replaced go with it.
            if (!StartsWithNoCase(name, replacedAttachments))
                m_taken.push_back(name);
        }
        m_taken.push_back(output);
    }

    /// "<output>__ATTACH..." for attachments, else the name itself; numbered while it is taken.
    String Take(StringView name) {
        String candidate(name);
        if (const size_t marker = name.find("__ATTACH"); marker != StringView::npos)
            candidate = m_output + String(name.substr(marker));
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

size_t AddTable(Plan& plan, const String& source, const String& target) {
    plan.tables.push_back({.source = source, .target = target, .table = plan.source->OpenTable(source)});
    return plan.tables.size() - 1;
}

std::optional<size_t> TableNamed(const Plan& plan, StringView name) {
    const std::optional<DatasetEntry> entry = plan.source->Find(name);
    for (size_t i = 0; entry && i < plan.tables.size(); ++i) {
        if (EqualsNoCase(plan.tables[i].source, entry->name))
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
        const size_t origin = *TableNamed(plan, relation.origin);
        const size_t destination = *TableNamed(plan, relation.destination);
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

/// Tables whose keys others hold come before those: object IDs are known only once their rows are written.
std::vector<size_t> WritingOrder(const Plan& plan) {
    std::vector<size_t> order;
    std::vector<bool> placed(plan.tables.size());
    while (order.size() < plan.tables.size()) {
        const size_t before = order.size();
        for (size_t i = 0; i < plan.tables.size(); ++i) {
            const bool ready = std::ranges::all_of(plan.tables[i].foreignKeys, [&](const ForeignKey& key) {
                return key.byGlobalId || (key.keyTable != i && placed[key.keyTable]);
            });
            if (!placed[i] && ready) {
                placed[i] = true;
                order.push_back(i);
            }
        }
        if (order.size() == before)
            throw Error("The tables hold each other's object IDs as keys, so that no copy can be written first.",
                        E_NOTIMPL);
    }
    return order;
}

/// New Global IDs, which the copies keep, so that the keys that held the old ones can be given them.
void MakeGlobalIds(CopiedTable& copied, const Poll& poll) {
    const int field = *copied.table->GetFields().Find(FieldType::GlobalId);
    CursorPtr rows = copied.table->Search();
    for (Row row; rows->Next(row);) {
        if (poll)
            poll();
        if (!row[field].IsNull())
            copied.globalIds.emplace(KeyText(row[field]), Guid::Create().Text());
    }
}

TableWriter WriteTable(Plan& plan, size_t index, const Poll& poll) {
    CopiedTable& copied = plan.tables[index];
    const Table& source = *copied.table;
    TableWriter writer(copied.target, source.Schema(), source.Indexes());
    std::vector<std::pair<int, int>> moves;
    for (int field = 0; field < source.GetFields().Count(); ++field) {
        if (const auto position = writer.PositionOf(field)) {
            moves.emplace_back(field, *position);
            copied.fieldNames[source.GetFields()[field].name] = writer.Schema().fields[*position].name;
        } else if (source.GetFields()[field].IsAttribute()) {
            throw Error(Format("The format cannot hold the field {}.", source.GetFields()[field].name));
        }
    }
    if (source.Schema().HasShapes() && !writer.Schema().HasShapes())
        throw Error("The format cannot hold shapes.");
    const std::optional<int> oid = source.GetFields().Find(FieldType::Oid);
    if (oid && writer.Schema().fields.Find(FieldType::Oid))
        copied.fieldNames[source.GetFields()[*oid].name] =
            writer.Schema().fields[*writer.Schema().fields.Find(FieldType::Oid)].name;
    const std::optional<int> globalId =
        copied.globalIdIsKey ? source.GetFields().Find(FieldType::GlobalId) : std::nullopt;
    if (globalId)
        writer.KeepGlobalIds();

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
        for (const auto& [field, position] : moves)
            copy[position] = std::move(row[field]);
        copy.shape = std::exchange(row.shape, {});
        const ObjectId made = writer.Insert(std::move(copy));
        if (copied.oidIsKey)
            copied.oids.emplace(KeyText(Variant(row.oid)), Variant(made));
    }
    return writer;
}

/// The class between the copies, and the rows of its own table.
void AddClass(Plan& plan, size_t index, RelationshipClasses& classes) {
    const RelationshipClass& relation = plan.classes[index];
    const size_t origin = *TableNamed(plan, relation.origin);
    const size_t destination = *TableNamed(plan, relation.destination);
    const auto renamed = [&](size_t table, const String& field) {
        const auto found = plan.tables[table].fieldNames.find(field);
        return found == plan.tables[table].fieldNames.end() ? field : found->second;
    };
    RelationshipClass made = relation;
    made.name = plan.classNames[index];
    made.group.clear();
    made.origin = LastName(plan.tables[origin].target);
    made.destination = LastName(plan.tables[destination].target);
    made.originPrimaryKey = renamed(origin, relation.originPrimaryKey);
    made.destinationPrimaryKey = relation.HasTable() ? renamed(destination, relation.destinationPrimaryKey) : "";
    if (!relation.HasTable()) {
        made.originForeignKey = renamed(destination, relation.originForeignKey);
        return classes.AddClass(made);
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
    const TablePtr pairs = plan.source->OpenTable(relation.name);
    classes.AddClass(made, false, [&](TableWriter& writer) {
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
    });
}

/// What has been made so far, removed again unless the copy succeeds.
class Undo {
public:
    ~Undo() {
        if (m_done)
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
    std::vector<std::function<void()>> m_steps;
    bool m_done = false;
};

void Copy(Plan& plan, const Poll& poll) {
    Undo undo;
    auto* sourceDomains = plan.source->Offers<AttributeDomains>();
    auto* targetDomains = plan.target->Offers<AttributeDomains>();
    if (sourceDomains && targetDomains && plan.source != plan.target) {
        StringArray names;
        for (const CopiedTable& copied : plan.tables) {
            for (const String& name : DomainsUsed(copied.table->Schema())) {
                if (!FindNoCase(names, name))
                    names.push_back(name);
            }
        }
        for (const String& name : names) {
            if (targetDomains->FindDomain(name))
                continue;
            if (const std::optional<AttributeDomain> domain = sourceDomains->FindDomain(name)) {
                targetDomains->AddDomain(*domain);
                undo.Add([targetDomains, name] { targetDomains->DeleteDomain(name); });
            }
        }
    }

    NoteKeys(plan);
    for (CopiedTable& copied : plan.tables) {
        if (copied.globalIdIsKey)
            MakeGlobalIds(copied, poll);
    }
    std::vector<size_t> order = WritingOrder(plan);
    std::vector<TableWriter> writers;
    for (size_t index : order)
        writers.push_back(WriteTable(plan, index, poll));
    for (TableWriter& writer : writers)
        writer.Finish();
    // The copy of the dataset asked for comes last, so that a failure before it leaves one that it replaces intact.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < writers.size(); ++i) {
            if ((order[i] == 0) != (pass == 1))
                continue;
            writers[i].Commit();
            undo.Add([target = plan.tables[order[i]].target] { DeleteDataset(target); });
        }
    }

    if (!plan.classes.empty()) {
        auto& classes = *plan.target->Offers<RelationshipClasses>();
        for (size_t index = 0; index < plan.classes.size(); ++index) {
            AddClass(plan, index, classes);
            undo.Add([&classes, name = plan.classNames[index]] { classes.DeleteClass(name); });
        }
    }
    undo.Done();
}

/// Adds the tables at both ends of the class, those not planned yet under names free in the target.
void AddEnds(Plan& plan, const RelationshipClass& relation, FreeNames& names, const String& targetWorkspace) {
    for (const String& end : {relation.origin, relation.destination}) {
        if (TableNamed(plan, end))
            continue;
        const std::optional<DatasetEntry> entry = plan.source->Find(end);
        if (!entry)
            throw Error(Format("The relationship class {} relates {}, which is not there.", relation.name, end));
        AddTable(plan, entry->name, targetWorkspace + '/' + names.Take(LastName(entry->name)));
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

}  // namespace

void CopyTableWithRelated(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    const Target target(to);
    Plan plan{.source = from.workspace, .target = target.location.workspace};
    AddTable(plan, from.name, to.Path());
    auto* sourceClasses = plan.source->Offers<RelationshipClasses>();
    if (sourceClasses && plan.target->Offers<RelationshipClasses>()) {
        FreeNames names(*plan.target, LastName(to.name));
        for (const RelationshipClass& relation : sourceClasses->ClassesOf(LastName(from.name))) {
            AddEnds(plan, relation, names, to.workspacePath);
            plan.classes.push_back(relation);
            plan.classNames.push_back(names.Take(relation.name));
        }
    }
    Copy(plan, poll);
}

void CopyRelationshipClassWithTables(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    auto* sourceClasses = from.workspace->Offers<RelationshipClasses>();
    const std::optional<RelationshipClass> relation =
        sourceClasses ? sourceClasses->FindClass(from.name) : std::nullopt;
    if (!relation)
        throw Error(msg::DatasetNotFound(from.Path()));
    const Target target(to);
    Plan plan{.source = from.workspace, .target = target.location.workspace};
    if (!plan.target->Offers<RelationshipClasses>())
        throw Error(Format("{} cannot hold relationship classes.", to.workspacePath), E_NOINTERFACE);
    const String name = LastName(to.name);
    FreeNames names(*plan.target, name);
    AddEnds(plan, *relation, names, to.workspacePath);
    plan.classes.push_back(*relation);
    plan.classNames.push_back(name);
    Copy(plan, poll);
}

}  // namespace kessaline
