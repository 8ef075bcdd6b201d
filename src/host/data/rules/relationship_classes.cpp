#include <set>

#include "host/data/catalog.h"
#include "host/data/dataset_kinds.h"
#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/read_notices.h"
#include "host/data/table_writer.h"
#include "host/data/versioning/messages.h"
#include "host/data/versioning/versions.h"
#include "host/data/workspace.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

bool IsTable(StringView name, StringView table) {
    return EqualsNoCase(NameWithoutGroup(name), NameWithoutGroup(table));
}

/// Whether a class whose definition cannot be read names `table` as one of its ends, or has it as its own.
bool NamesTable(const RelationshipClass& relation, StringView table) {
    return IsTable(relation.origin, table) || IsTable(relation.destination, table) || IsTable(relation.name, table);
}

/// Whether a class whose definition cannot be read names neither of its ends any more, so that none of the tables of
/// its workspace is known not to be one.
bool NamesNoEnd(const RelationshipClass& relation) {
    return !relation.unreadable.empty() && relation.origin.empty() && relation.destination.empty();
}

/// Told once in the run, wherever tools pass over the class.
void TellUnreadable(const RelationshipClass& relation) {
    if (NamesNoEnd(relation)) {
        ReadNotices::PostToRun(
            {0, Format("{} It names neither of its tables any more, so that no tool can follow it: rows deleted from "
                       "its tables leave the rows related to them as they are. Delete the class with Delete and "
                       "create it anew with Create Relationship Class, or mend its definition.",
                       relation.unreadable)});
        return;
    }
    ReadNotices::PostToRun({0, Format("{} Tools go on without the class where they need none of it; one that would "
                                      "delete rows of its tables or use the class itself is refused.",
                                      relation.unreadable)});
}

[[noreturn]] void RefuseUnreadable(const RelationshipClass& relation, StringView refused) {
    throw Error(Format("{}{} Delete the class and create it anew with Create Relationship Class.", refused,
                       relation.unreadable),
                E_INVALIDARG);
}

[[noreturn]] void RefuseDeletionFrom(StringView table, const RelationshipClass& relation) {
    RefuseUnreadable(relation,
                     Format("Rows of {} cannot be deleted: the relationship class {} may delete rows of other "
                            "tables with them, and cannot be followed. ",
                            table, relation.name));
}

/// Those that can be read; the others are told.
std::vector<RelationshipClass> Readable(std::vector<RelationshipClass> classes) {
    std::erase_if(classes, [](const RelationshipClass& relation) {
        if (relation.unreadable.empty())
            return false;
        TellUnreadable(relation);
        return true;
    });
    return classes;
}

/// The class of that name or path, whether its definition can be read or not.
std::optional<RelationshipClass> FindStored(std::vector<RelationshipClass> classes, StringView name) {
    for (RelationshipClass& relation : classes) {
        if (EqualsNoCase(relation.name, name) || EqualsNoCase(relation.group + '/' + relation.name, name))
            return std::move(relation);
    }
    // A database lists a class's table under its owner's name too.
    if (const size_t dot = name.rfind('.'); dot != StringView::npos && name.find('/') == StringView::npos) {
        for (RelationshipClass& relation : classes) {
            if (EqualsNoCase(relation.name, name.substr(dot + 1)))
                return std::move(relation);
        }
    }
    return std::nullopt;
}

const Field& RequireKey(const Fields& fields, StringView path, const String& name, StringView role) {
    const std::optional<int> field = name.empty() ? std::nullopt : fields.Find(name);
    if (!field)
        throw Error(Format("{} has no field {} to be the {} of the relationship class.", path,
                           name.empty() ? String("at all") : name, role),
                    E_INVALIDARG);
    return fields[*field];
}

const Field& RequireKey(const Table& table, const String& name, StringView role) {
    return RequireKey(table.GetFields(), table.Path(), name, role);
}

const Field& RequireKey(const RelationshipClasses::ClassEnd& end, const String& name, StringView role) {
    return RequireKey(end.fields, end.path, name, role);
}

/// Whole numbers hold ids, and GUIDs Global IDs.
bool CanHold(const Field& key, const Field& holder) {
    const auto kindOf = [](FieldType type) {
        switch (type) {
            case FieldType::Oid:
            case FieldType::SmallInteger:
            case FieldType::Integer:
            case FieldType::BigInteger: return FieldType::Integer;
            case FieldType::GlobalId: return FieldType::Guid;
            case FieldType::Single: return FieldType::Double;
            default: return type;
        }
    };
    return kindOf(key.type) == kindOf(holder.type);
}

using KeySet = std::set<Variant>;
/// By field.
using KeySets = std::map<String, KeySet, LessNoCase>;

/// Whether deleting rows of `table` concerns other rows through this class.
bool IsFollowed(const RelationshipClass& relation, StringView table) {
    if (IsTable(relation.origin, relation.destination))
        return false;
    if (IsTable(relation.origin, table))
        return relation.composite || relation.HasTable();
    return IsTable(relation.destination, table) && relation.HasTable();
}

String KeyOf(const RelationshipClass& relation, StringView table) {
    return IsTable(relation.origin, table) ? relation.originPrimaryKey : relation.destinationPrimaryKey;
}

/// The table of a class, which lies where the class does, is named after it.
String TableOf(const RelationshipClass& relation) {
    return relation.name;
}

/// The schema of a database's table, which its classes name their tables without; empty elsewhere.
String SchemaOf(const Table& table) {
    const WorkspacePtr workspace = table.GetWorkspace();
    if (!workspace || workspace->Format() != DataFormat::Database)
        return {};
    const String own = table.Path().substr(workspace->Path().size() + 1);
    const size_t dot = own.rfind('.');
    return dot == String::npos ? String() : own.substr(0, dot);
}

/// Set while deletions are followed, whose edits follow nothing themselves.
thread_local bool t_following = false;

/// Follows the deletions of an edit session through all relationship classes, in edits of the related tables that
/// finish with the session and take effect just before it, so that a failure of theirs refuses it.
class RelationshipHook final : public WriteHook {
public:
    RelationshipHook(Table& table, std::vector<RelationshipClass> classes)
        : m_table(table), m_classes(std::move(classes)) {}

    void BeforeWrite(RowChange change, Row& row, std::vector<int>&) override {
        if (change != RowChange::Delete && change != RowChange::DeleteAll)
            return;
        const std::optional<IdSet> ids =
            change == RowChange::Delete ? std::optional(IdSet(std::vector{row.oid})) : std::nullopt;
        const StringArray keys = KeysToFollow(m_table.Name());
        std::vector<int> fields;
        for (const String& key : keys)
            fields.push_back(m_table.FieldIndex(key));
        const CursorPtr rows = m_table.Search({.ids = ids, .subFields = fields, .withShapes = false});
        for (Row stored; rows->Next(stored);) {
            for (size_t i = 0; i < keys.size(); ++i) {
                if (!stored[fields[i]].IsNull())
                    m_deleted[keys[i]].insert(stored[fields[i]]);
            }
        }
    }

    void AfterWrite(RowChange, const Row&) override {}

    void Finish() override {
        t_following = true;
        try {
            std::vector<std::pair<String, KeySets>> work{{m_table.Name(), std::exchange(m_deleted, {})}};
            while (!work.empty()) {
                auto [table, deleted] = std::move(work.back());
                work.pop_back();
                Follow(table, deleted, work);
            }
            for (auto& [name, edit] : m_edits)
                edit.Finish();
        } catch (...) {
            t_following = false;
            m_joined.clear();
            throw;
        }
        t_following = false;
        m_joined.clear();
    }

    void Commit() override {
        for (auto& [name, edit] : m_edits)
            edit.Commit();
        m_edits.clear();
    }

private:
    /// The keys of a table that related rows hold. Throws where a class whose definition cannot be read names the
    /// table, since the rows that it would delete with those of the table are not known.
    StringArray KeysToFollow(StringView table) const {
        StringArray keys;
        for (const RelationshipClass& relation : m_classes) {
            if (!relation.unreadable.empty() && NamesTable(relation, table))
                RefuseDeletionFrom(table, relation);
            if (IsFollowed(relation, table) && !FindNoCase(keys, KeyOf(relation, table)))
                keys.push_back(KeyOf(relation, table));
        }
        return keys;
    }

    void Follow(const String& table, const KeySets& deleted, std::vector<std::pair<String, KeySets>>& work) {
        for (const RelationshipClass& relation : m_classes) {
            if (!IsFollowed(relation, table))
                continue;
            const auto keys = deleted.find(KeyOf(relation, table));
            if (keys == deleted.end() || keys->second.empty())
                continue;
            const bool isOrigin = IsTable(relation.origin, table);
            if (!relation.HasTable()) {
                DeleteWhere(relation.destination, relation.originForeignKey, keys->second, {}, work);
                continue;
            }
            const String& foreignKey = isOrigin ? relation.originForeignKey : relation.destinationForeignKey;
            const StringArray collect =
                isOrigin && relation.composite ? StringArray{relation.destinationForeignKey} : StringArray{};
            const KeySets pairs = DeleteWhere(TableOf(relation), foreignKey, keys->second, collect, work);
            if (!collect.empty() && pairs.contains(collect[0]))
                DeleteWhere(relation.destination, relation.destinationPrimaryKey, pairs.at(collect[0]), {}, work);
        }
    }

    /// Deletes the rows of `table` whose `field` holds one of `keys`. Returns the values of `collect` in them, and
    /// queues what their deletion concerns in turn.
    KeySets DeleteWhere(const String& table, const String& field, const KeySet& keys, const StringArray& collect,
                        std::vector<std::pair<String, KeySets>>& work) {
        if (IsTable(table, m_table.Name()))
            return {};
        AutoEditSession& edit = EditOf(table);
        Table& related = edit.GetTable();
        StringArray wanted = KeysToFollow(related.Name());
        for (const String& name : collect) {
            if (!FindNoCase(wanted, name))
                wanted.push_back(name);
        }
        const int key = related.FieldIndex(field);
        std::vector<int> fields{key};
        for (const String& name : wanted)
            fields.push_back(related.FieldIndex(name));
        KeySets values;
        std::vector<ObjectId> doomed;
        const CursorPtr rows = related.Search({.subFields = fields, .withShapes = false});
        for (Row row; rows->Next(row);) {
            if (row[key].IsNull() || !keys.contains(row[key]))
                continue;
            doomed.push_back(row.oid);
            for (size_t i = 0; i < wanted.size(); ++i) {
                if (!row[fields[i + 1]].IsNull())
                    values[wanted[i]].insert(row[fields[i + 1]]);
            }
        }
        if (!doomed.empty())
            RequireVersionedAlike(related);
        for (ObjectId oid : doomed)
            edit.Delete(oid);
        if (!doomed.empty())
            work.emplace_back(related.Name(), values);
        return values;
    }

    /// Rows that a deletion in a versioned table deletes with it are deleted in the same version: a table that is not
    /// versioned would lose them at once, for every version, while the versions that still hold the deleted row see
    /// it without them.
    void RequireVersionedAlike(const Table& related) const {
        const WorkspacePtr workspace = m_table.GetWorkspace();
        auto* versions = workspace ? workspace->Offers<Versions>() : nullptr;
        if (!versions || !versions->KeepsVersions())
            return;
        // By their names in the workspace, which hold their schemas.
        const auto versioned = [&](const Table& table) {
            return versions->IsVersioned(StringView(table.Path()).substr(workspace->Path().size() + 1));
        };
        if (!versioned(m_table) || versioned(related))
            return;
        throw Error(msg::RelatedNotVersioned(m_table.Name(), related.Name()), E_FAIL);
    }

    /// A related table that the run edits as well is changed in that edit, which finishes and commits on its own.
    AutoEditSession& EditOf(const String& table) {
        const String key = FoldCase(NameWithoutGroup(table));
        if (auto found = m_edits.find(key); found != m_edits.end())
            return found->second;
        if (auto found = m_joined.find(key); found != m_joined.end())
            return *found->second;
        TablePtr related = RelationshipClasses::OpenEnd(m_table, table);
        if (AutoEditSession* open = AutoEditSession::OpenOn(*related))
            return *m_joined.emplace(key, open).first->second;
        return m_edits.emplace(key, AutoEditSession(std::move(related))).first->second;
    }

    Table& m_table;
    /// All of the workspace.
    std::vector<RelationshipClass> m_classes;
    KeySets m_deleted;
    std::map<String, AutoEditSession> m_edits;
    /// The edits of the run that the following joined, while it lasts.
    std::map<String, AutoEditSession*> m_joined;
};

}  // namespace

std::vector<RelationshipClass> RelationshipClasses::Classes() {
    return Readable(ReadClasses());
}

std::optional<RelationshipClass> RelationshipClasses::FindClass(StringView name) {
    std::optional<RelationshipClass> found = FindStored(ReadClasses(), name);
    if (found && !found->unreadable.empty())
        RefuseUnreadable(*found, "");
    return found;
}

std::vector<RelationshipClass> RelationshipClasses::ClassesOf(StringView table) {
    std::vector<RelationshipClass> classes = ReadClasses();
    std::erase_if(classes, [&](const RelationshipClass& relation) {
        // One that names no table may be one of any.
        if (!relation.unreadable.empty() && (NamesTable(relation, table) || NamesNoEnd(relation)))
            TellUnreadable(relation);
        return !relation.unreadable.empty() ||
               (!IsTable(relation.origin, table) && !IsTable(relation.destination, table));
    });
    return classes;
}

std::optional<RelationshipClass> RelationshipClasses::ClassWithTable(StringView table) {
    for (RelationshipClass& relation : ReadClasses()) {
        if (relation.unreadable.empty() && relation.HasTable() && IsTable(TableOf(relation), table))
            return std::move(relation);
    }
    return std::nullopt;
}

TablePtr RelationshipClasses::OpenEnd(const Table& near, StringView name) {
    const WorkspacePtr workspace = near.GetWorkspace();
    const String own = near.Path().substr(workspace->Path().size() + 1);
    const size_t dot = own.rfind('.');
    if (GPCatalogPath(near.Path()).Format() == DataFormat::Database && dot != String::npos &&
        name.find_first_of("./") == StringView::npos) {
        const String beside = own.substr(0, dot + 1) + String(name);
        // One that the user may not see is opened beside it all the same, to be told to be there and whose it is.
        if (workspace->Find(beside) || !workspace->Find(name))
            return workspace->OpenTable(beside);
    }
    return workspace->OpenTable(name);
}

StringArray RelationshipClasses::TablesFollowedFrom(StringView table) {
    const std::vector<RelationshipClass> classes = ReadClasses();
    StringArray reached{String(table)};
    for (size_t next = 0; next < reached.size(); ++next) {
        const String from = reached[next];
        for (const RelationshipClass& relation : classes) {
            if (!relation.unreadable.empty() && NamesTable(relation, from))
                RefuseDeletionFrom(from, relation);
            if (!IsFollowed(relation, from))
                continue;
            const bool isOrigin = IsTable(relation.origin, from);
            StringArray into;
            if (relation.HasTable())
                into.push_back(TableOf(relation));
            if (isOrigin && (!relation.HasTable() || relation.composite))
                into.push_back(relation.destination);
            for (String& name : into) {
                if (std::ranges::none_of(reached, [&](const String& each) { return IsTable(each, name); }))
                    reached.push_back(std::move(name));
            }
        }
    }
    reached.erase(reached.begin());
    return reached;
}

void RelationshipClasses::AddClass(RelationshipClass added, bool replacing,
                                   const std::function<void(TableWriter&)>& fill, const UnpublishedEnd& unpublished) {
    auto& workspace = dynamic_cast<Workspace&>(*this);
    const String stored = added.group.empty() ? added.name : added.group + '/' + added.name;
    const String path = workspace.Path() + '/' + stored;
    if (Trim(added.name).empty())
        throw Error("A relationship class needs a name.", E_INVALIDARG);
    const std::optional<RelationshipClass> old = FindClass(added.name);
    if ((old && !replacing) || (!old && workspace.Find(added.name)))
        throw Error(msg::AlreadyExists(path), E_ALREADY_EXISTS);
    const auto end = [&](const String& name) {
        if (std::optional<ClassEnd> made = unpublished ? unpublished(name) : std::nullopt)
            return std::move(*made);
        const TablePtr table = workspace.OpenTable(name);
        return ClassEnd{table->Name(), table->Path(), SchemaOf(*table), table->GetFields()};
    };
    const ClassEnd origin = end(added.origin), destination = end(added.destination);
    added.origin = origin.name;
    added.destination = destination.name;
    added.schema = origin.schema;
    // The class names its tables without their schema, in the one that holds both.
    if (destination.schema != added.schema)
        throw Error(Format("The tables of a relationship class lie in one schema: {} lies in {} and {} in {}. Copy "
                           "one of them into the schema of the other first.",
                           origin.path, added.schema, destination.path, destination.schema),
                    E_INVALIDARG);
    const Field& originKey = RequireKey(origin, added.originPrimaryKey, "origin primary key");
    added.originPrimaryKey = originKey.name;
    if (!added.HasTable()) {
        const Field& holder = RequireKey(destination, added.originForeignKey, "origin foreign key");
        if (!CanHold(originKey, holder))
            throw Error(
                Format("The field {} of {} cannot hold the values of {}: its type is {}, not {}.", holder.name,
                       destination.path, originKey.name, GetFieldType(holder.type), GetFieldType(originKey.type)),
                E_INVALIDARG);
        added.originForeignKey = holder.name;
        added.destinationPrimaryKey.clear();
        added.destinationForeignKey.clear();
        added.attributeFields.clear();
    } else {
        const Field& destinationKey = RequireKey(destination, added.destinationPrimaryKey, "destination primary key");
        added.destinationPrimaryKey = destinationKey.name;
        if (added.originForeignKey.empty() || added.destinationForeignKey.empty() ||
            EqualsNoCase(added.originForeignKey, added.destinationForeignKey))
            throw Error("The table of a relationship class needs two foreign keys of different names.", E_INVALIDARG);
        // The table numbers its own rows in that field, where the keys would be lost.
        for (const String& key : {added.originForeignKey, added.destinationForeignKey}) {
            if (EqualsNoCase(key, c_relationshipTableOid))
                throw Error(Format("The foreign key {} would be the object ID of the table of the relationship class. "
                                   "Give the key another name.",
                                   key),
                            E_INVALIDARG);
        }
    }

    // The old class gives way only once the new table is whole; until then that is written under a name of its own.
    const String written = old ? Format("{}_{}", added.name, Guid::Create().Text().substr(1, 8)) : added.name;
    if (added.HasTable()) {
        TableSchema schema = added.TableSchemaFor(
            originKey, RequireKey(destination, added.destinationPrimaryKey, "destination primary key"));
        schema.partOfDataset = true;
        const String own = added.Qualified(written);
        TableWriter table(workspace.Path() + '/' + (added.group.empty() ? own : added.group + '/' + own), schema);
        if (fill)
            fill(table);
        table.Commit();
    }
    try {
        if (old) {
            ReplaceClass(*old, added, written);
        } else {
            InjectedFault::Check(DataOperation::Write);
            WriteClass(added);
        }
    } catch (...) {
        if (added.HasTable() && workspace.Find(added.Qualified(written)))
            workspace.Delete(added.Qualified(written));
        throw;
    }
}

void RelationshipClasses::AddClassOverTable(RelationshipClass added) {
    auto& workspace = dynamic_cast<Workspace&>(*this);
    if (!added.HasTable())
        throw Error(Format("The relationship class {} has no table of its own.", added.name), E_INVALIDARG);
    const TablePtr origin = workspace.OpenTable(added.origin), destination = workspace.OpenTable(added.destination);
    added.origin = origin->Name();
    added.destination = destination->Name();
    added.schema = SchemaOf(*origin);
    const TablePtr keys = workspace.OpenTable(added.Qualified(added.name));
    const auto holds = [&](const Table& primary, String& primaryKey, String& foreignKey, StringView role) {
        const Field& key = RequireKey(primary, primaryKey, Format("{} primary key", role));
        const Field& holder = RequireKey(*keys, foreignKey, Format("{} foreign key", role));
        if (!CanHold(key, holder))
            throw Error(Format("The field {} of {} cannot hold the values of {}: its type is {}, not {}.", holder.name,
                               keys->Path(), key.name, GetFieldType(holder.type), GetFieldType(key.type)),
                        E_INVALIDARG);
        primaryKey = key.name;
        foreignKey = holder.name;
    };
    holds(*origin, added.originPrimaryKey, added.originForeignKey, "origin");
    holds(*destination, added.destinationPrimaryKey, added.destinationForeignKey, "destination");
    InjectedFault::Check(DataOperation::Write);
    WriteClass(added);
}

void RelationshipClasses::ReplaceClass(const RelationshipClass& old, const RelationshipClass& added,
                                       const String& written) {
    InjectedFault::Check(DataOperation::Write);
    auto& workspace = dynamic_cast<Workspace&>(*this);
    if (old.HasTable() || added.HasTable())
        RemoveClass(old.name);
    if (added.HasTable())
        workspace.Rename(added.Qualified(written), added.name);
    WriteClass(added);
}

void RelationshipClasses::UpdateKeys(const RelationshipClass& updated) {
    auto& workspace = dynamic_cast<Workspace&>(*this);
    std::optional<RelationshipClass> stored = FindClass(updated.name);
    if (!stored)
        throw Error(msg::DatasetNotFound(workspace.Path() + '/' + updated.name));
    RelationshipClass& relation = *stored;
    const TablePtr origin = workspace.OpenTable(relation.Qualified(relation.origin)),
                   destination = workspace.OpenTable(relation.Qualified(relation.destination));
    const TablePtr keys =
        relation.HasTable() ? workspace.OpenTable(relation.Qualified(TableOf(relation))) : destination;
    const auto holds = [&](const Field& key, const String& name, StringView role) {
        const Field& holder = RequireKey(*keys, name, role);
        if (!CanHold(key, holder))
            throw Error(Format("The field {} of {} cannot hold the values of {}: its type is {}, not {}.", holder.name,
                               keys->Path(), key.name, GetFieldType(holder.type), GetFieldType(key.type)),
                        E_INVALIDARG);
        return holder.name;
    };
    const Field& originKey = RequireKey(*origin, updated.originPrimaryKey, "origin primary key");
    relation.originPrimaryKey = originKey.name;
    relation.originForeignKey = holds(originKey, updated.originForeignKey, "origin foreign key");
    if (relation.HasTable()) {
        const Field& destinationKey =
            RequireKey(*destination, updated.destinationPrimaryKey, "destination primary key");
        relation.destinationPrimaryKey = destinationKey.name;
        relation.destinationForeignKey =
            holds(destinationKey, updated.destinationForeignKey, "destination foreign key");
        relation.attributeFields = updated.attributeFields;
    }
    InjectedFault::Check(DataOperation::Write);
    WriteClass(relation);
}

void RelationshipClasses::DeleteClass(StringView name) {
    const std::optional<RelationshipClass> stored = FindStored(ReadClasses(), name);
    if (!stored)
        throw Error(msg::DatasetNotFound(dynamic_cast<Workspace&>(*this).Path() + '/' + String(name)));
    InjectedFault::Check(DataOperation::Write);
    RemoveClass(stored->name);
}

namespace {

/// Those of an edit of `table`: none when its deletions concern no other rows.
std::vector<std::shared_ptr<WriteHook>> RelationshipHooks(Table& table) {
    const WorkspacePtr workspace = table.GetWorkspace();
    auto* holder = workspace ? workspace->Offers<RelationshipClasses>() : nullptr;
    if (!holder || t_following)
        return {};
    std::vector<RelationshipClass> classes = holder->StoredClasses();
    // Those of tables of the same names in other schemas of a database are no concern of this table.
    const String schema = SchemaOf(table);
    std::erase_if(classes, [&](const RelationshipClass& relation) {
        return !relation.schema.empty() && !schema.empty() && !EqualsNoCase(relation.schema, schema);
    });
    // One whose definition cannot be read concerns the deletions of a table that it names, and is told where the
    // edit deletes none.
    const auto concerns = [&](const RelationshipClass& relation) {
        return relation.unreadable.empty() ? IsFollowed(relation, table.Name()) : NamesTable(relation, table.Name());
    };
    if (std::ranges::none_of(classes, concerns))
        return {};
    for (const RelationshipClass& relation : classes) {
        if (!relation.unreadable.empty() && NamesTable(relation, table.Name()))
            TellUnreadable(relation);
    }
    return {std::make_shared<RelationshipHook>(table, std::move(classes))};
}

[[maybe_unused]] const bool c_following = (AddWriteHookSource(RelationshipHooks), true);

}  // namespace

}  // namespace kessaline
