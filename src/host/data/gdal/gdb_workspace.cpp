#include "host/data/gdal/gdb_workspace.h"

#include <mutex>

#include <pwd.h>
#include <sys/stat.h>

#include "host/data/dataset_kinds.h"
#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/feature_dataset.h"
#include "host/data/file_commit_group.h"
#include "host/data/gdal/gdb_rules.h"
#include "host/data/gdal/gdb_table.h"
#include "host/data/open_objects.h"
#include "host/data/read_notices.h"
#include "host/data/rules/domains_held.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class GdbWorkspace final : public Workspace,
                           public FeatureDatasets,
                           public RedefinableFeatureDatasets,
                           public ConfigurationKeywords,
                           public CompositeDatasets,
                           public CompactableWorkspace,
                           public AttributeDomains,
                           public RelationshipClasses,
                           public CommitGroups,
                           public TableRowFiles {
public:
    explicit GdbWorkspace(fs::path gdb) : m_gdb(std::move(gdb)) { Published(); }

    /// Repacks each table on its own, as an edit that changes nothing else.
    void Compact() override {
        for (const DatasetEntry& entry : List()) {
            if (entry.kind != &DatasetKind::Table && entry.kind != &DatasetKind::FeatureClass)
                continue;
            AutoEditSession edit(OpenTable(entry.name));
            edit.Compact();
            edit.Commit();
        }
    }

    /// One revision of the catalogue, which every commit of the thread joins meanwhile.
    std::unique_ptr<CommitGroup> BeginCommitGroup() override {
        return std::make_unique<FileCommitGroup<GdbRevisionGroup>>(m_gdb);
    }

    /// Each commit of a table's rows puts a copy of its files in their place.
    std::optional<fs::path> RowsFileOf(StringView name) override {
        const CataloguePtr published = Published();
        const GdbItem* item = FindGdbItem(published->items, name);
        if (!item || item->number == 0)
            return std::nullopt;
        return m_gdb / item->File(".gdbtable");
    }

    String Path() const override { return m_gdb; }
    DataFormat Format() const override { return DataFormat::Gdb; }
    bool IsWritable() const override { return IsWritablePath(m_gdb); }

    StringArray Keywords() override { return {std::begin(c_gdbConfigKeywords), std::end(c_gdbConfigKeywords)}; }

    std::vector<DatasetEntry> List() override {
        const CataloguePtr seen = Seen();
        std::vector<DatasetEntry> entries;
        std::ranges::transform(seen->items, std::back_inserter(entries),
                               [&](const GdbItem& item) { return seen->EntryOf(item); });
        for (const RelationshipClass& relation : seen->classes) {
            if (!relation.HasTable())
                entries.push_back(ClassEntry(relation));
        }
        for (String& name : RasterNames())
            entries.push_back({std::move(name), &DatasetKind::RasterDataset});
        for (const Composite& composite : seen->composites)
            entries.push_back(composite.Entry());
        return entries;
    }

    std::optional<DatasetEntry> Find(StringView name) override {
        const CataloguePtr seen = Seen();
        if (const GdbItem* item = FindGdbItem(seen->items, name))
            return seen->EntryOf(*item);
        if (const RelationshipClass* relation = seen->ClassNamed(name); relation && !relation->HasTable())
            return ClassEntry(*relation);
        for (String& raster : RasterNames()) {
            if (EqualsNoCase(raster, name))
                return DatasetEntry{std::move(raster), &DatasetKind::RasterDataset};
        }
        if (const Composite* composite = seen->CompositeNamed(name))
            return composite->Entry();
        return std::nullopt;
    }

    std::optional<CompositeDefinition> ReadComposite(StringView name) override {
        const CataloguePtr seen = Seen();
        const Composite* composite = seen->CompositeNamed(name);
        if (!composite)
            return std::nullopt;
        CompositeDefinition definition = CompositeDefinition::Parse(composite->notes.composite);
        definition.group = composite->anchor.group;
        return definition;
    }

    void WriteComposite(StringView name, const CompositeDefinition& definition) override {
        JoinedGdbRevision joined(m_gdb);
        const GdbItem anchor = Require(joined->Items(), definition.tables.at(0));
        TableNotes notes = joined->ReadNotes(anchor, true);
        notes.compositeName = name;
        notes.composite = definition.Text();
        joined->SetNotes(anchor, notes);
        joined.Publish([this, keptOpen = shared_from_this()] { ForgetPublished(); });
    }

    TablePtr OpenTable(StringView name) override {
        const DatasetEntry entry = Require(Published()->items, name).Entry();
        const std::shared_ptr<GdbTable> table =
            m_tables.Get(FoldCase(entry.name), [&] { return std::make_shared<GdbTable>(shared_from_this(), entry); });
        if (!table->IsBeingEdited())
            table->Refresh();
        // A class of the table whose definition cannot be read is told as it opens.
        ClassesOf(table->Name());
        return table;
    }

    std::unique_ptr<StagedTable> Stage(StringView name, const TableSchema& schema,
                                       std::span<const TableIndex> indexes) override {
        const fs::path given(name);
        const String stored = given.has_parent_path()
                                  ? Require(Seen()->items, given.parent_path().native()).name / given.filename()
                                  : given;
        return StageGdbTable(
            m_gdb, stored, schema, indexes, [this, keptOpen = shared_from_this(), stored](const StringArray& removed) {
                Changed(stored);
                for (const String& entry : removed)
                    Changed(entry);
                m_tables.ForgetIf([&](const String& key) { return FindNoCase(removed, key).has_value(); });
            });
    }

    /// A table takes its relationship classes with it, and a feature dataset its members and the classes in it, all
    /// in one step.
    void Delete(StringView name) override {
        GdbRevisionGroup step(m_gdb);
        DeleteWithin(name);
        step.Publish();
    }

    /// As the change under way leaves the .gdb, where one is open.
    void DeleteWithin(StringView name) {
        const CataloguePtr seen = Seen();
        if (const RelationshipClass* relation = seen->ClassNamed(name))
            return RemoveClass(relation->name);
        StringArray attachments;
        if (const GdbItem* item = FindGdbItem(seen->items, name)) {
            StringArray going{item->name};
            for (const GdbItem& member : seen->items) {
                if (item->kind == &DatasetKind::FeatureDataset && EqualsNoCase(member.group, item->name))
                    going.push_back(member.name);
            }
            StringArray classes;
            for (const RelationshipClass& relation : seen->classes) {
                const bool inGroup =
                    item->kind == &DatasetKind::FeatureDataset && EqualsNoCase(relation.group, item->name);
                if (inGroup || FindNoCase(going, relation.origin) || FindNoCase(going, relation.destination))
                    classes.push_back(relation.name);
                // Those in the feature dataset go with it.
                if (relation.isAttachment && FindNoCase(going, relation.origin) &&
                    !FindNoCase(going, relation.destination))
                    attachments.push_back(relation.destination);
            }
            for (const String& relation : classes)
                RemoveClass(relation);
        }
        if (const Composite* composite = !FindGdbItem(seen->items, name) ? seen->CompositeNamed(name) : nullptr) {
            for (const String& table : CompositeDefinition::Parse(composite->notes.composite).tables) {
                if (FindGdbItem(Seen()->items, table))
                    DeleteWithin(table);
            }
            return;
        }
        Revise(name, [](GdbRevision& revision, const GdbItem& item, bool) { revision.Remove(item); });
        // Attachments go with their table.
        for (const String& files : attachments) {
            if (FindGdbItem(Seen()->items, files))
                Revise(files, [](GdbRevision& revision, const GdbItem& item, bool) { revision.Remove(item); });
        }
    }

    /// The relationship classes of a table follow its name, in the same step.
    void Rename(StringView name, StringView newName) override {
        GdbRevisionGroup step(m_gdb);
        RenameWithin(name, newName);
        step.Publish();
    }

    /// As the change under way leaves the .gdb, where one is open.
    void RenameWithin(StringView name, StringView newName) {
        const CataloguePtr seen = Seen();
        std::vector<RelationshipClass> renamed;
        for (const RelationshipClass& relation : seen->classes) {
            if (EqualsNoCase(relation.name, name) || EqualsNoCase(ClassEntry(relation).name, name))
                throw Error(kessaline::Format("The relationship class {} of {} keeps its name. Create it anew.",
                                              relation.name, m_gdb.string()),
                            E_ACCESSDENIED);
            RelationshipClass changed = relation;
            for (String* end : {&changed.origin, &changed.destination}) {
                if (EqualsNoCase(*end, NameWithoutGroup(name)) && !relation.unreadable.empty())
                    throw Error(kessaline::Format("{}/{} cannot be renamed: the relationship class {} names it, and "
                                                  "would no longer find it. {} Delete the class and create it anew "
                                                  "with Create Relationship Class.",
                                                  Path(), NameWithoutGroup(name), relation.name, relation.unreadable),
                                E_INVALIDARG);
                if (EqualsNoCase(*end, NameWithoutGroup(name)))
                    *end = NameWithoutGroup(newName);
            }
            if (changed != relation)
                renamed.push_back(std::move(changed));
        }
        if (const Composite* composite = !FindGdbItem(seen->items, name) ? seen->CompositeNamed(name) : nullptr) {
            JoinedGdbRevision joined(m_gdb);
            GdbRevision& revision = *joined;
            TableNotes notes = composite->notes;
            notes.compositeName = newName;
            revision.SetNotes(Require(revision.Items(), composite->anchor.name), notes);
            joined.Publish([this, keptOpen = shared_from_this()] { ForgetPublished(); });
            return;
        }
        Revise(name, [renamed = String(newName)](GdbRevision& revision, const GdbItem& item, bool isMember) {
            revision.Rename(item, isMember ? renamed : item.group, isMember ? item.name : renamed);
        });
        for (const RelationshipClass& relation : renamed)
            WriteClass(relation);
    }

    void CreateFeatureDataset(StringView name, const SpatialReference& reference) override {
        JoinedGdbRevision joined(m_gdb);
        GdbRevision& revision = *joined;
        if (const std::vector<GdbItem> items = revision.Items(); FindGdbItem(items, name))
            throw Error(msg::AlreadyExists((m_gdb / name).string()), E_ALREADY_EXISTS);
        const GdbItem created = AddFeatureDataset(revision, String(name), reference);
        revision.SetNotes(created, {.reference = reference, .storedSystem = created.Property("WKT")});
        joined.Publish([this, keptOpen = shared_from_this()] { ForgetPublished(); });
    }

    SpatialReference FeatureDatasetReference(StringView name) override {
        const CataloguePtr published = Published();
        const GdbItem& item = Require(published->items, name);
        return GdbReferenceOf(item, item.ReadNotes(m_gdb));
    }

    void RedefineFeatureDataset(StringView name, const SpatialReference& reference) override {
        // The driver writes a definition only for a new one, so that of a stand-in is taken over.
        JoinedGdbRevision joined(m_gdb);
        GdbRevision& revision = *joined;
        const GdbItem item = Require(revision.Items(), name);
        const GdbItem standIn = AddFeatureDataset(revision, ScratchName(), reference);
        revision.Remove(standIn);
        revision.SetDefinition(item, ReplaceAll(standIn.definition, standIn.name, item.name));
        revision.SetNotes(item, {.reference = reference, .storedSystem = standIn.Property("WKT")});
        joined.Publish([this, keptOpen = shared_from_this()] { ForgetPublished(); });
    }

protected:
    std::vector<AttributeDomain> ReadDomains() override {
        const FolderLock steady(m_gdb);
        const std::shared_ptr<SharedGdbDataset> shared = SharedGdbDataset::OfThread(m_gdb);
        const auto reading = shared->Reading();
        GDALDataset* dataset = &shared->Dataset();
        std::vector<AttributeDomain> domains;
        const std::vector<GdbItem> items = ReadGdbDomainItems(*dataset);
        for (const std::string& name : dataset->GetFieldDomainNames()) {
            const auto item = std::ranges::find_if(items, [&](const GdbItem& each) { return each.name == name; });
            if (const OGRFieldDomain* stored = dataset->GetFieldDomain(name)) {
                if (std::optional<AttributeDomain> domain =
                        DomainOf(*stored, item == items.end() ? StringView() : StringView(item->definition))) {
                    domain->owner = Owner();
                    domains.push_back(std::move(*domain));
                }
            }
        }
        // One that cannot be read keeps no other from being used.
        for (const auto& [name, why] : UnreadableIn(*dataset)) {
            ReadNotices::PostToRun({0, kessaline::Format("{} Tools go on without it; Delete Domain deletes it, and a "
                                                         "tool that would change it is refused.",
                                                         why)});
        }
        return domains;
    }

    std::vector<std::pair<String, String>> UnreadableDomains() override {
        const FolderLock steady(m_gdb);
        const std::shared_ptr<SharedGdbDataset> shared = SharedGdbDataset::OfThread(m_gdb);
        const auto reading = shared->Reading();
        return UnreadableIn(shared->Dataset());
    }

    static std::vector<std::pair<String, String>> UnreadableIn(GDALDataset& dataset) {
        std::vector<std::pair<String, String>> unreadable;
        for (const GdbItem& item : ReadGdbDomainItems(dataset)) {
            if (!dataset.GetFieldDomain(item.name))
                unreadable.emplace_back(item.name, WhyDomainUnreadable(item));
        }
        return unreadable;
    }

    void WriteDomain(const AttributeDomain& domain, bool isNew) override {
        if (const auto why = DomainNotHeld(DataFormat::Gdb, m_gdb.string(), domain))
            throw Error(*why, E_NOTIMPL);
        JoinedGdbRevision joined(m_gdb);
        GdbRevision& revision = *joined;
        std::string failure;
        GDALDataset& dataset = revision.Dataset();
        const bool written = isNew ? dataset.AddFieldDomain(OgrDomainOf(domain), failure)
                                   : dataset.UpdateFieldDomain(OgrDomainOf(domain), failure);
        if (!written)
            throw Error(kessaline::Format("Cannot write the domain {} into {}: {}", domain.name,
                                          ShownPath(m_gdb.string()), failure));
        InjectedFault::Check(DataOperation::Write);
        joined.Publish([this, keptOpen = shared_from_this()] { ForgetPublished(); });
    }

    NameLocks LockAcrossProcesses(const StringArray& names, bool exclusive) override {
        return TryLockNames(m_gdb / "domains.lock", names, exclusive);
    }

    void RemoveDomain(const String& name) override {
        JoinedGdbRevision joined(m_gdb);
        GdbRevision& revision = *joined;
        std::string failure;
        if (!revision.Dataset().DeleteFieldDomain(name, failure))
            throw Error(
                kessaline::Format("Cannot delete the domain {} of {}: {}", name, ShownPath(m_gdb.string()), failure));
        InjectedFault::Check(DataOperation::Write);
        joined.Publish([this, keptOpen = shared_from_this()] { ForgetPublished(); });
    }

    std::vector<RelationshipClass> ReadClasses() override { return Seen()->classes; }

    /// GDAL writes the class; what it cannot say goes into the definition after it.
    void WriteClass(const RelationshipClass& added) override {
        JoinedGdbRevision joined(m_gdb);
        GdbRevision& revision = *joined;
        std::string failure;
        GDALDataset& dataset = revision.Dataset();
        // The driver updates only a class without a table of its own, as a table of a class is no layer of it; a
        // class that changes its name's case is made anew too.
        // One that the change under way has removed already, with a table that it names, is made anew.
        const std::optional<RelationshipClass> named = ClassNamed(added.name);
        const RelationshipClass* stored = named && dataset.GetRelationship(named->name) ? &*named : nullptr;
        const bool updates = stored && stored->name == added.name && !stored->HasTable() && !added.HasTable();
        if (stored && !updates && !dataset.DeleteRelationship(stored->name, failure))
            throw Error(kessaline::Format("Cannot replace the relationship class {}: {}", added.name, failure));
        if (updates ? !dataset.UpdateRelationship(OgrRelationshipOf(added), failure)
                    : !dataset.AddRelationship(OgrRelationshipOf(added), failure))
            throw Error(kessaline::Format("Cannot write the relationship class {} into {}: {}", added.name,
                                          m_gdb.string(), failure));
        revision.Flush();
        for (GdbItem& item : ReadGdbRelationshipItems(revision.Dataset())) {
            if (!EqualsNoCase(item.name, added.name))
                continue;
            item.definition = WithRelationshipRules(item.definition, added);
            revision.SetRelationshipDefinition(item.name, item.definition);
            // The driver puts every class at the root.
            if (!added.group.empty())
                revision.PlaceInFeatureDataset(item, added.group);
        }
        InjectedFault::Check(DataOperation::Write);
        joined.Publish([this, keptOpen = shared_from_this()] { ForgetPublished(); });
    }

    /// Its table goes with it.
    void RemoveClass(const String& name) override {
        const std::optional<RelationshipClass> relation = ClassNamed(name);
        if (!relation)
            return;
        JoinedGdbRevision joined(m_gdb);
        GdbRevision& revision = *joined;
        std::string failure;
        if (!relation->unreadable.empty()) {
            // GDAL knows no class that it cannot read: its item goes.
            for (const GdbItem& item : ReadGdbRelationshipItems(revision.Dataset())) {
                if (EqualsNoCase(item.name, relation->name))
                    revision.Remove(item);
            }
        } else if (!revision.Dataset().DeleteRelationship(relation->name, failure)) {
            throw Error(kessaline::Format("Cannot delete the relationship class {} of {}: {}", relation->name,
                                          m_gdb.string(), failure));
        }
        // The driver's own reads of the catalogue show the class gone once it is written out.
        revision.Flush();
        // One that cannot be read takes the table of its name, which is its own if it has one.
        if (relation->HasTable() || !relation->unreadable.empty()) {
            const std::vector<GdbItem> items = revision.Items();
            if (const GdbItem* table = FindGdbItem(items, relation->name))
                revision.Remove(*table);
        }
        InjectedFault::Check(DataOperation::Write);
        joined.Publish([this, keptOpen = shared_from_this()] { ForgetPublished(); });
    }

private:
    /// By its name, with or without that of its feature dataset, as the change under way leaves it.
    std::optional<RelationshipClass> ClassNamed(StringView name) {
        const CataloguePtr seen = Seen();
        const RelationshipClass* relation = seen->ClassNamed(name);
        return relation ? std::optional(*relation) : std::nullopt;
    }

    static DatasetEntry ClassEntry(const RelationshipClass& relation) {
        return {relation.group.empty() ? relation.name : relation.group + '/' + relation.name,
                &DatasetKind::RelationshipClass};
    }

    /// A `.gdb` records no owner of a domain: it is whoever owns the files.
    String Owner() const {
        struct stat status {};
        const passwd* account = stat(m_gdb.c_str(), &status) == 0 ? getpwuid(status.st_uid) : nullptr;
        return account ? String(account->pw_name) : CurrentLogin();
    }

    /// Rasters are stored beside the tables, as files of our own that other programs pass over.
    StringArray RasterNames() const {
        StringArray names;
        for (const String& file : NamesInFolder(m_gdb)) {
            if (file.starts_with(c_rasterPrefix) && file.ends_with(c_rasterSuffix) &&
                file.size() > c_rasterPrefix.size() + c_rasterSuffix.size())
                names.push_back(
                    file.substr(c_rasterPrefix.size(), file.size() - c_rasterPrefix.size() - c_rasterSuffix.size()));
        }
        return names;
    }

    static constexpr StringView c_rasterPrefix = "kessaline.raster.", c_rasterSuffix = ".tif";

    static String ScratchName() { return "T" + Guid::Create().Text().substr(1, 8); }

    GdbItem AddFeatureDataset(GdbRevision& revision, const String& name, const SpatialReference& reference) const {
        // The driver makes a feature dataset only for a table that is to be in it.
        const String firstMember = ScratchName();
        CreateGdbLayer(revision.Dataset(), name, firstMember,
                       {.geometry = {.type = GeometryType::Point, .spatialReference = reference}});
        revision.Flush();
        const std::vector<GdbItem> items = revision.Items();
        revision.Remove(Require(items, firstMember));
        return Require(items, name);
    }

    /// A topology or network, whose definition is in the notes of its first table.
    struct Composite {
        GdbItem anchor;
        TableNotes notes;

        DatasetEntry Entry() const {
            const DatasetKind* kind = CompositeDefinition::Parse(notes.composite).kind;
            return {anchor.group.empty() ? notes.compositeName : anchor.group + '/' + notes.compositeName, kind};
        }
    };

    /// What the system tables list, with the relationship classes and composite datasets that they hold.
    struct Catalogue {
        std::vector<GdbItem> items;
        std::vector<RelationshipClass> classes;
        std::vector<Composite> composites;

        /// `notes` reads those of a table, which hold the definition of a composite dataset.
        static Catalogue Read(GDALDataset& dataset, const std::function<TableNotes(const GdbItem&)>& notes) {
            Catalogue read{.items = ReadGdbItems(dataset)};
            for (const GdbItem& item : ReadGdbRelationshipItems(dataset)) {
                read.classes.push_back(ReadGdbRelationshipClass(
                    item, [&](const String& table) { return FindGdbItem(read.items, table) != nullptr; },
                    ReadGdbTablesOfClass(dataset, item, read.items)));
            }
            for (const GdbItem& item : read.items) {
                if (item.number == 0)
                    continue;
                if (TableNotes held = notes(item); !held.composite.empty())
                    read.composites.push_back({item, std::move(held)});
            }
            return read;
        }

        /// By its name, with or without that of its feature dataset.
        const RelationshipClass* ClassNamed(StringView name) const {
            const auto found = std::ranges::find_if(classes, [&](const RelationshipClass& relation) {
                return EqualsNoCase(relation.name, name) || EqualsNoCase(ClassEntry(relation).name, name);
            });
            return found == classes.end() ? nullptr : &*found;
        }

        const Composite* CompositeNamed(StringView name) const {
            const auto found = std::ranges::find_if(composites, [&](const Composite& composite) {
                return EqualsNoCase(composite.notes.compositeName, name) || EqualsNoCase(composite.Entry().name, name);
            });
            return found == composites.end() ? nullptr : &*found;
        }

        /// The table of a relationship class is listed as the class.
        DatasetEntry EntryOf(const GdbItem& item) const {
            DatasetEntry entry = item.Entry();
            for (const RelationshipClass& relation : classes) {
                if (relation.HasTable() && EqualsNoCase(relation.name, item.name))
                    entry.kind = &DatasetKind::RelationshipClass;
            }
            return entry;
        }
    };

    /// What a thread reads stays as it was given, whatever another thread or a later read of the same reads.
    using CataloguePtr = std::shared_ptr<const Catalogue>;

    /// As published, whose files the tables are read from: read anew once the files of the catalogue change.
    CataloguePtr Published() {
        {
            const std::scoped_lock lock(m_publishedMutex);
            if (m_published && m_stamps == GdbCatalogStamps(m_gdb))
                return m_published;
        }
        const FolderLock steady(m_gdb);
        const std::shared_ptr<SharedGdbDataset> shared = SharedGdbDataset::OfThread(m_gdb);
        const auto reading = shared->Reading();
        auto read = std::make_shared<const Catalogue>(
            Catalogue::Read(shared->Dataset(), [&](const GdbItem& item) { return item.ReadNotes(m_gdb); }));
        const std::scoped_lock lock(m_publishedMutex);
        m_published = read;
        m_stamps = shared->CatalogueStamps();
        // The tables opened through the workspace read from it too.
        m_reading = shared;
        return read;
    }

    /// Has the next read of what is published read the catalogue anew.
    void ForgetPublished() {
        const std::scoped_lock lock(m_publishedMutex);
        m_stamps.clear();
    }

    /// As the change that this thread has open leaves it, where it has one, so that what the change deletes, renames
    /// and makes builds on what it did before, as a change of a .gpkg or a database does: a name that it freed can be
    /// taken again, and a class that it removed is not written back when its table is renamed. Otherwise as
    /// published.
    CataloguePtr Seen() {
        GdbRevision* revision = RevisionOfThread(m_gdb);
        if (!revision)
            return Published();
        return std::make_shared<const Catalogue>(
            Catalogue::Read(revision->Dataset(), [&](const GdbItem& item) { return revision->ReadNotes(item); }));
    }

    const GdbItem& Require(std::span<const GdbItem> items, StringView name) const {
        if (const GdbItem* item = FindGdbItem(items, name))
            return *item;
        throw Error(msg::DatasetNotFound((m_gdb / name).string()));
    }

    /// Changes an item and, if it is a feature dataset, its members, all in one step.
    void Revise(StringView name, const std::function<void(GdbRevision&, const GdbItem&, bool isMember)>& change) {
        JoinedGdbRevision joined(m_gdb);
        GdbRevision& revision = *joined;
        const std::vector<GdbItem> items = revision.Items();
        const GdbItem& named = Require(items, name);
        // The relationship classes in a feature dataset are members of it too.
        const std::vector<GdbItem> classes = named.kind == &DatasetKind::FeatureDataset
                                                 ? ReadGdbRelationshipItems(revision.Dataset())
                                                 : std::vector<GdbItem>();
        StringArray gone;
        for (const std::span<const GdbItem> list : {std::span(items), std::span(classes)}) {
            for (const GdbItem& item : list) {
                if (&item == &named ||
                    (named.kind == &DatasetKind::FeatureDataset && EqualsNoCase(item.group, named.name))) {
                    change(revision, item, &item != &named);
                    gone.push_back(item.Entry().name);
                }
            }
        }
        joined.Publish([this, keptOpen = shared_from_this(), gone] {
            for (const String& entry : gone)
                Changed(entry);
            m_tables.ForgetIf([&](const String& key) { return FindNoCase(gone, key).has_value(); });
        });
    }

    void Changed(const String& entryName) {
        ForgetPublished();
        if (const std::shared_ptr<GdbTable> table = m_tables.Find(FoldCase(entryName)))
            table->Reload();
    }

    fs::path m_gdb;
    std::mutex m_publishedMutex;
    CataloguePtr m_published;
    std::vector<FileStamp> m_stamps;
    std::shared_ptr<SharedGdbDataset> m_reading;
    OpenObjects<GdbTable> m_tables;
};

}  // namespace

WorkspacePtr OpenGdb(const String& path) {
    return OnFailure(msg::CannotOpen(path), [&] { return std::make_shared<GdbWorkspace>(path); });
}

void CreateGdb(const String& path) {
    const FileStage stage(fs::path(path).parent_path());
    GDALDatasetUniquePtr dataset = CreateGdbDataset(stage.Scratch("new.gdb"));
    CloseOgr(dataset, path);
    MoveFile(stage.Scratch("new.gdb"), path);
}

}  // namespace kessaline
