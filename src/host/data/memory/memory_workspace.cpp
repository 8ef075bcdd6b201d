/*
 * Keeps the session's tables, domains and relationship classes in maps that ignore the case of
 * names, in one instance for the whole process. A new table is filled apart, in a
 * StagedMemoryTable, and enters the maps when it is published. Callers hold MemoryTable objects,
 * which are pointed at other contents when a table is replaced or removed. Delete and Publish
 * first make sure that the table and what goes with it are not being edited, then change the maps.
 */
#include "host/data/memory/memory_workspace.h"

#include "host/data/fault_injection.h"
#include "host/data/memory/memory_table.h"
#include "host/data/open_objects.h"
#include "host/data/table_writer.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

using ContentsPtr = std::shared_ptr<MemoryContents>;

class MemoryWorkspace final : public Workspace, public AttributeDomains, public RelationshipClasses {
public:
    static const std::shared_ptr<MemoryWorkspace>& Instance() {
        static const auto instance = std::make_shared<MemoryWorkspace>();
        return instance;
    }

    String Path() const override { return "in_memory"; }
    DataFormat Format() const override { return DataFormat::Memory; }
    bool IsWritable() const override { return true; }

    std::vector<DatasetEntry> List() override {
        std::vector<DatasetEntry> entries;
        for (const auto& [name, contents] : m_stored)
            entries.push_back(EntryOf(*contents));
        for (const auto& [name, relation] : m_classes) {
            if (!relation.HasTable())
                entries.push_back({name, &DatasetKind::RelationshipClass});
        }
        return entries;
    }

    std::optional<DatasetEntry> Find(StringView name) override {
        if (const auto found = m_stored.find(name); found != m_stored.end())
            return EntryOf(*found->second);
        if (const auto found = m_classes.find(name); found != m_classes.end())
            return DatasetEntry{found->first, &DatasetKind::RelationshipClass};
        return std::nullopt;
    }

    TablePtr OpenTable(StringView name) override {
        const ContentsPtr contents = Existing(name);
        // Existing has thrown by now if there is no such table, so no table object is made for a
        // missing name. Folding the case lets Roads and ROADS share one key.
        const auto table =
            m_open.Get(FoldCase(name), [&] { return std::make_shared<MemoryTable>(shared_from_this()); });
        table->Show(contents);
        return table;
    }

    std::unique_ptr<StagedTable> Stage(StringView name, const TableSchema& schema,
                                       std::span<const TableIndex> indexes) override;

    /// A table takes its relationship classes with it.
    void Delete(StringView name) override {
        if (!m_stored.contains(name) && m_classes.contains(name))
            return RemoveClass(String(name));
        RequireNotEdited(name);
        const ContentsPtr contents = Existing(name);
        // FollowersOf checks every table that it gathers before Drop removes the first, so one
        // that is being edited stops the deletion with all of them still there.
        Drop(FollowersOf(contents->name));
        Remove(contents);
    }

    void Rename(StringView name, StringView newName) override {
        if (!m_stored.contains(name) && m_classes.contains(name))
            throw Error(kessaline::Format("The relationship class {} cannot be renamed. Create it anew.", name),
                        E_NOTIMPL);
        RequireNotEdited(name);
        const ContentsPtr contents = Existing(name);
        if (const auto own = m_classes.find(name); own != m_classes.end())
            throw Error(kessaline::Format("{} is the table of the relationship class {}, and keeps its name.", name,
                                          own->first),
                        E_ACCESSDENIED);
        // The contents leave the map under the old name before they are given the new one, because
        // Remove looks them up by contents->name.
        Remove(contents);
        for (auto& [className, relation] : m_classes) {
            for (String* end : {&relation.origin, &relation.destination}) {
                if (EqualsNoCase(*end, name))
                    *end = newName;
            }
        }
        contents->name = newName;
        Store(contents);
    }

    /// Puts a new table in the place of whatever has its name, unless that must be free and is not; the
    /// relationship classes and attachments of a table that it replaces go with that.
    bool Publish(const ContentsPtr& contents, bool replace) {
        if (!replace && m_stored.contains(contents->name))
            return false;
        RequireNotEdited(contents->name);
        Drop(FollowersOf(contents->name));
        Store(contents);
        return true;
    }

    void Store(const ContentsPtr& contents) {
        RequireNotEdited(contents->name);
        // Erased rather than assigned to, since assignment would keep the old key: Roads would
        // stay Roads when roads takes its place.
        m_stored.erase(contents->name);
        m_stored.emplace(contents->name, contents);
        if (const auto table = m_open.Find(FoldCase(contents->name)))
            table->Show(contents);
    }

    void Clear() {
        // Remove is used in place of a plain clear so that tables still held by callers learn that
        // they are gone.
        while (!m_stored.empty())
            Remove(m_stored.begin()->second);
        m_domains.clear();
        m_classes.clear();
    }

private:
    DatasetEntry EntryOf(const MemoryContents& contents) const {
        // The table of a relationship class bears the class's name and is shown as the class.
        if (m_classes.contains(contents.name))
            return {contents.name, &DatasetKind::RelationshipClass};
        return {contents.name, contents.schema.HasShapes() ? &DatasetKind::FeatureClass : &DatasetKind::Table};
    }

    std::vector<RelationshipClass> ReadClasses() override {
        std::vector<RelationshipClass> classes;
        for (const auto& [name, relation] : m_classes)
            classes.push_back(relation);
        return classes;
    }

    void WriteClass(const RelationshipClass& added) override {
        InjectedFault::Check(DataOperation::Write);
        m_classes[added.name] = added;
    }

    /// In one step.
    void ReplaceClass(const RelationshipClass& old, const RelationshipClass& added, const String& written) override {
        InjectedFault::Check(DataOperation::Write);
        // Looked up before anything is removed, so a missing table throws with the old class
        // intact. Rows written as R_new for a class R lose the entry R_new, take the name R and
        // are stored again under it.
        const ContentsPtr table = added.HasTable() ? Existing(written) : nullptr;
        if (old.HasTable() && m_stored.contains(old.name)) {
            RequireNotEdited(old.name);
            Remove(Existing(old.name));
        }
        m_classes.erase(old.name);
        if (table) {
            Remove(table);
            table->name = added.name;
            Store(table);
        }
        m_classes[added.name] = added;
    }

    void RemoveClass(const String& name) override {
        InjectedFault::Check(DataOperation::Write);
        const auto found = m_classes.find(name);
        if (found == m_classes.end())
            return;
        // Read now, since the erase invalidates found.
        const bool hasTable = found->second.HasTable();
        m_classes.erase(found);
        if (hasTable && m_stored.contains(name)) {
            RequireNotEdited(name);
            Remove(Existing(name));
        }
    }

    std::vector<AttributeDomain> ReadDomains() override {
        std::vector<AttributeDomain> domains;
        for (const auto& [name, domain] : m_domains)
            domains.push_back(domain);
        return domains;
    }

    // Assignment adds or replaces alike, so the flag is not needed.
    void WriteDomain(const AttributeDomain& domain, bool) override {
        InjectedFault::Check(DataOperation::Write);
        m_domains[domain.name] = domain;
    }

    void RemoveDomain(const String& name) override {
        InjectedFault::Check(DataOperation::Write);
        m_domains.erase(name);
    }

    /// What goes with a table: the relationship classes that end at it or are it, their own tables, and its
    /// attachments.
    struct Followers {
        StringArray classes;
        std::vector<ContentsPtr> tables;
    };

    // For a table P that is the origin of an attachment class C with destination A, this gives the
    // class C and the table A, and C's own table if it has one. For A it gives C in the same way
    // but not P, so P outlives its attachments.
    Followers FollowersOf(const String& table) const {
        Followers followers;
        const auto follows = [&](const String& name) {
            if (EqualsNoCase(name, table) || !m_stored.contains(name))
                return;
            RequireNotEdited(name);
            followers.tables.push_back(Existing(name));
        };
        for (const auto& [className, relation] : m_classes) {
            const bool isOrigin = EqualsNoCase(relation.origin, table);
            if (!isOrigin && !EqualsNoCase(relation.destination, table) && !EqualsNoCase(className, table))
                continue;
            followers.classes.push_back(className);
            if (relation.HasTable())
                follows(className);
            if (relation.isAttachment && isOrigin)
                follows(relation.destination);
        }
        return followers;
    }

    void Drop(const Followers& followers) {
        // Tables are gathered only along with a class, so without classes there is nothing to
        // remove.
        if (followers.classes.empty())
            return;
        InjectedFault::Check(DataOperation::Write);
        for (const String& className : followers.classes)
            m_classes.erase(className);
        for (const ContentsPtr& table : followers.tables)
            Remove(table);
    }

    ContentsPtr Existing(StringView name) const {
        const auto found = m_stored.find(name);
        if (found == m_stored.end())
            throw Error(msg::DatasetNotFound(Path() + '/' + String(name)));
        return found->second;
    }

    void RequireNotEdited(StringView name) const {
        if (const auto table = m_open.Find(FoldCase(name)); table && table->IsBeingEdited())
            throw Error(msg::CannotLockSchema(table->Path()));
    }

    /// Whoever still holds the table keeps its schema but not its rows.
    void Remove(ContentsPtr contents) {
        // The pointer is taken by value because Clear passes the map's own element, which this
        // erase destroys.
        m_stored.erase(contents->name);
        if (const auto table = m_open.Find(FoldCase(contents->name))) {
            // The table is shown fresh, empty contents instead of having the old ones marked
            // deleted. Open cursors can then finish on the old rows, and Rename and ReplaceClass
            // can store the same contents again.
            table->Show(std::make_shared<MemoryContents>(
                MemoryContents{.name = contents->name, .schema = contents->schema, .deleted = true}));
        }
    }

    // Each key equals the name within its contents, so that name may change only while the
    // contents are out of the map.
    std::map<String, ContentsPtr, LessNoCase> m_stored;
    OpenObjects<MemoryTable> m_open;
    std::map<String, AttributeDomain, LessNoCase> m_domains;
    std::map<String, RelationshipClass, LessNoCase> m_classes;
};

// Collects the rows of a new table where no reader of the workspace can see them. The order is
// Write as often as needed, Finish, then Publish once.
class StagedMemoryTable final : public StagedTable {
public:
    // The schema is copied before the contents are moved from, which holds only while m_schema is
    // declared ahead of m_contents.
    explicit StagedMemoryTable(MemoryContents contents)
        : m_schema(contents.schema), m_contents(std::make_shared<MemoryContents>(std::move(contents))) {}

    const TableSchema& Schema() const override { return m_schema; }

    void Write(std::span<Row> rows) override {
        // Rows keep the ids they arrive with, and MemoryContents::Find expects id 1 at position 0,
        // so across all calls they must come numbered 1, 2, 3 and so on. The caller's rows are
        // moved from.
        std::ranges::move(rows, std::back_inserter(m_contents->rows));
        m_contents->rowCount += std::ssize(rows);
    }

    void Finish() override {
        for (const TableIndex& index : m_contents->indexes)
            m_contents->CheckUnique(index);
    }

    bool Publish(bool replace) override {
        // The contents are given up even when the answer is false, so this can be called once;
        // Schema still answers, from its own copy.
        return MemoryWorkspace::Instance()->Publish(std::exchange(m_contents, nullptr), replace);
    }

private:
    TableSchema m_schema;
    ContentsPtr m_contents;
};

std::unique_ptr<StagedTable> MemoryWorkspace::Stage(StringView name, const TableSchema& schema,
                                                    std::span<const TableIndex> indexes) {
    // Nothing is entered under the name yet; a table that already has it stays in use until
    // Publish.
    return std::make_unique<StagedMemoryTable>(MemoryContents{.name = String(name),
                                                              .schema = WithSystemFields(schema, DataFormat::Memory),
                                                              .indexes = {indexes.begin(), indexes.end()}});
}

}  // namespace

WorkspaceFactory MemoryWorkspaceFactory() {
    // The path is ignored: whoever opens it gets the same instance.
    return {.format = DataFormat::Memory,
            .open = [](const String&) -> WorkspacePtr { return MemoryWorkspace::Instance(); }};
}

void ClearMemoryWorkspace() {
    MemoryWorkspace::Instance()->Clear();
}

}  // namespace kessaline
