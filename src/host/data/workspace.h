#pragma once

#include "host/data/files/name_locks.h"
#include "host/data/rules/attribute_domain.h"
#include "host/data/rules/relationship_class.h"
#include "host/data/table.h"

namespace kessaline {

class StagedTable;

enum class WorkspaceType { Folder = 0, Local = 1, Remote = 2 };

/// How a dataset is stored.
enum class DataFormat {
    Unknown,
    Shp,   ///< `.shp` and `.dbf` files in a folder
    Text,  ///< `.csv` files in a folder
    Gpkg,
    Gdb,
    Memory,
    Database,  ///< PostgreSQL, through a `.brv` connection file
    Other,     ///< any other vector file; read-only
    Mdb,       ///< this and the formats below are recognised by tools, but cannot be opened yet
    Coverage,
    Cad,
    Vpf,
};

WorkspaceType WorkspaceTypeOf(DataFormat format);
/// Whether a store of `format` marks every time that it keeps as UTC, as a `.gpkg` does by its standard: other programs
/// read a time of another zone kept there as an instant that many hours off.
bool MarksTimesAsUtc(DataFormat format);
/// `.gpkg`, `.gdb`, `.mdb` and database connections.
bool IsGeodatabase(DataFormat format);

/// What a format allows in the names of fields and tables, and in their values.
struct NamingRules {
    size_t maxFieldNameLength = 64;
    size_t maxTableNameLength = 160;
    bool lengthsInBytes = false;
    /// Whether names may hold only letters, digits and underscores, and must not start with a digit.
    bool identifiersOnly = true;
    /// In upper case.
    std::span<const StringView> reservedWords;
    String oidFieldName = "OBJECTID";
    String shapeFieldName = "Shape";
    bool supportsNulls = true;
    /// Of a format whose text columns widen as longer texts are written: the most bytes that a text may have there.
    /// 0 where a text field's length binds.
    size_t widestText = 0;
    /// Whether the usual name of the id field is kept from every other field, even where the id field has another.
    bool oidNameKept = false;
    /// Whether the reserved words hold for the names of tables too, which take a "_" after them.
    bool reservedTableNames = false;
    /// Whether a table is named with its schema before a dot: "schema.table".
    bool schemaInTableNames = false;
};

NamingRules NamingRulesOf(DataFormat format);

/// What a catalogue path names. Kinds are compared by address; a subsystem that adds one defines its own constant.
struct DatasetKind {
    StringView name;

    bool operator==(const DatasetKind& other) const { return this == &other; }

    static const DatasetKind Table, FeatureClass, FeatureDataset, Workspace, Folder, File;
    static const DatasetKind RasterDataset, RasterCatalog, MosaicDataset;
    /// A .lyr file with the .sld beside it (see layer_file.h).
    static const DatasetKind LayerFile;
    /// A .dxf, .dwg or .dgn, which holds its classes, with the .prj and .wld of its name beside it.
    static const DatasetKind CadDrawing;
    /// Made of a definition and tables of one feature dataset (see `CompositeDatasets`).
    static const DatasetKind Topology, GeometricNetwork;
    /// See `RelationshipClasses`.
    static const DatasetKind RelationshipClass;

    bool IsComposite() const { return this == &Topology || this == &GeometricNetwork; }
};

struct DatasetEntry {
    /// Within the workspace: "roads", "transport/roads" in a feature dataset, "roads.shp" in a folder.
    String name;
    const DatasetKind* kind = nullptr;
};

/// A place that holds datasets: a folder, a geodatabase, the session's memory. There is one object, and so one
/// connection, for each. Names are those of `DatasetEntry` and ignore case; every failure throws with the path and
/// the cause. Reading never writes.
class Workspace : public std::enable_shared_from_this<Workspace> {
public:
    virtual ~Workspace() = default;

    virtual String Path() const = 0;
    /// A folder answers `Shp`; its `.csv` files tell their own format in their description.
    virtual DataFormat Format() const = 0;
    WorkspaceType Type() const { return WorkspaceTypeOf(Format()); }
    virtual bool IsWritable() const = 0;

    /// Everything in it, members of feature datasets included.
    virtual std::vector<DatasetEntry> List() = 0;
    /// The entry under its stored name. A member of a feature dataset is also found by its name alone.
    virtual std::optional<DatasetEntry> Find(StringView name) = 0;
    /// Why `Find` does not find a name: that something of the name is there which the user of the workspace may not
    /// see, told as a sentence or two that say what to do; none where nothing is known of it.
    virtual std::optional<String> Withheld(StringView name) {
        static_cast<void>(name);
        return std::nullopt;
    }
    virtual TablePtr OpenTable(StringView name) = 0;
    /// For `TableWriter`, which has made the names valid. Id and shape fields in `schema` only give their names.
    virtual std::unique_ptr<StagedTable> Stage(StringView name, const TableSchema& schema,
                                               std::span<const TableIndex> indexes) = 0;
    /// A feature dataset goes with its members.
    virtual void Delete(StringView name) = 0;
    /// `newName` is a valid name that nothing else has, without a feature dataset: a member stays in its own.
    virtual void Rename(StringView name, StringView newName) = 0;

    /// An optional capability, such as `FeatureDatasets`; null when this workspace does not offer it.
    template <class Capability>
    Capability* Offers() {
        return dynamic_cast<Capability*>(this);
    }
};

using WorkspacePtr = std::shared_ptr<Workspace>;

/// The capability of grouping feature classes that share a spatial reference.
class FeatureDatasets {
public:
    virtual void CreateFeatureDataset(StringView name, const SpatialReference& reference) = 0;
    virtual SpatialReference FeatureDatasetReference(StringView name) = 0;

protected:
    ~FeatureDatasets() = default;
};

/// The capability of naming the file that holds a table's rows, where each commit that changes them writes it anew, as
/// in a .gdb: its identity (`FileIdentity`) tells the table as it was made from the same one changed since, and from
/// another of its name.
class TableRowFiles {
public:
    /// None where no table has the name.
    virtual std::optional<std::filesystem::path> RowsFileOf(StringView name) = 0;

protected:
    ~TableRowFiles() = default;
};

/// What a topology or a network is made of, as the workspace stores it. The catalogue knows no more of its body.
struct CompositeDefinition {
    const DatasetKind* kind = nullptr;
    /// The feature dataset that holds it and all its tables.
    String group;
    /// Its own tables, by name in the workspace; a format that keeps the definition with a table keeps it with the
    /// first. They go with it when it is deleted.
    StringArray tables;
    /// The feature classes that it is about, by name in the workspace. They cannot be deleted or renamed meanwhile.
    StringArray members;
    /// JSON, whose form the kind decides.
    String body;

    String Text() const;
    /// Throws on a text that is not one.
    static CompositeDefinition Parse(StringView text);
};

/// The capability of holding composite datasets, listed as members of their feature dataset.
class CompositeDatasets {
public:
    /// None when there is no composite dataset of that name.
    virtual std::optional<CompositeDefinition> ReadComposite(StringView name) = 0;
    /// Makes or replaces one, whose tables exist; `name` is its own name, without that of its feature dataset.
    virtual void WriteComposite(StringView name, const CompositeDefinition& definition) = 0;

protected:
    ~CompositeDatasets() = default;
};

/// Commits that take effect together (see `JoinedCommits`).
class CommitGroup {
public:
    /// Drops every commit that joined, unless they have been published.
    virtual ~CommitGroup() = default;
    /// Has them all take effect, in one step that a killed process either made or did not.
    virtual void Publish() = 0;
    /// Whether the commits join a change begun before on the thread, which takes effect, or is dropped, with them:
    /// dropping this group then takes nothing back.
    virtual bool WithinAnother() const { return false; }
    /// Where to write a file that is to be `name` in the workspace's folder, to take its place in that step; none
    /// where the workspace publishes no files of its own.
    virtual std::optional<std::filesystem::path> Incoming(StringView name) const {
        static_cast<void>(name);
        return std::nullopt;
    }

    // A change that takes effect with those of other workspaces (see `PublishTogether`) is either prepared, to take
    // effect once a decision that lies elsewhere has been recorded, or is itself that decision.

    /// Whether the change can wait, prepared, for a decision made elsewhere.
    virtual bool CanPrepare() const { return false; }
    /// Writes and syncs everything, making nothing visible: the next that opens the workspace after a kill asks the
    /// decider of `record` (`SetPreparedChangeDecider`) whether it takes effect. False where nothing is to change.
    virtual bool Prepare(StringView record) {
        static_cast<void>(record);
        return false;
    }
    /// Has the prepared change take effect, the decision being recorded.
    virtual void CommitPrepared() {}
    /// Leaves the prepared change to its decider, as a killed process would.
    virtual void LeaveToDecider() {}
    /// The path by which the prepared change waits, which a decision kept in files lists; empty where there is none.
    virtual std::filesystem::path PreparedPath() const { return {}; }
    /// Publishes, recording in the same step that the decision `token` is taken, as a database does in the
    /// transaction of its change; false where the workspace cannot keep such a record.
    virtual bool PublishDeciding(StringView token) {
        static_cast<void>(token);
        return false;
    }
};

/// The capability of joining the commits that one thread makes to the workspace's tables (`TableWriter`,
/// `AutoEditSession`) and composite datasets into one change.
class CommitGroups {
public:
    virtual std::unique_ptr<CommitGroup> BeginCommitGroup() = 0;
    /// Whether the decision `token` was recorded by a `CommitGroup::PublishDeciding`; none where that cannot be told
    /// now.
    virtual std::optional<bool> WasDecided(StringView token) {
        static_cast<void>(token);
        return false;
    }

protected:
    ~CommitGroups() = default;
};

/// The capability of storing a dataset in one of several named ways.
class ConfigurationKeywords {
public:
    virtual StringArray Keywords() = 0;

protected:
    ~ConfigurationKeywords() = default;
};

/// The capability of giving back the room that deleted rows took in the files of a workspace. Nothing else changes.
class CompactableWorkspace {
public:
    virtual void Compact() = 0;

protected:
    ~CompactableWorkspace() = default;
};

/// The capability of holding attribute domains, which the fields of all its tables share. Names ignore case. Each
/// change is checked first (`AttributeDomain::Check`), and then made whole or not at all; edits and new tables then
/// hold the values of their fields to the domains that the fields name.
class AttributeDomains {
public:
    std::vector<AttributeDomain> Domains() { return ReadDomains(); }
    StringArray DomainNames();
    std::optional<AttributeDomain> FindDomain(StringView name);
    /// The names of the stored domains whose definitions cannot be read, which `Domains` leaves out: deleting them is
    /// all that can be done with them.
    StringArray UnreadableDomainNames();
    /// Throws 112 when there is none, and why where its definition cannot be read.
    AttributeDomain RequireDomain(StringView name);

    /// Throws 111 when the name is taken.
    void AddDomain(const AttributeDomain& domain);
    /// Replaces the domain of its name, which keeps the way the workspace spells it; its type and field type stay.
    void AlterDomain(const AttributeDomain& domain);
    /// Refuses while a field of one of the workspace's tables names it. One whose definition cannot be read is deleted
    /// too.
    void DeleteDomain(StringView name);
    /// Adds the domains that `schema`'s fields name, of their own or in a subtype, and that this workspace lacks, as
    /// `source` has them, so that a copy of a table keeps the rules of its fields; those that `source` lacks too stay
    /// out. The names of those added, for a step that takes them back.
    StringArray CarryDomains(const TableSchema& schema, AttributeDomains& source);
    /// The exclusive lock of a domain, for a change of it, until the result is dropped. Throws 464 while another
    /// change of it holds the lock, or a table whose fields name it is being edited, in this process or another.
    [[nodiscard]] std::shared_ptr<void> LockDomain(StringView name);
    /// The shared locks of the domains `names`, which an edit of the table `edited` holds to, until the result is
    /// dropped. Throws 464 while a change of one of them holds its lock, or waits for it to end while a
    /// `WaitingForLocks` lives on this thread.
    [[nodiscard]] std::shared_ptr<void> HoldDomains(const StringArray& names, StringView edited);

    /// Exclusive locks of other names than domains', which other processes see as they see the domains' locks, until
    /// the result is dropped: for a change that spans a run, such as of a dataset of several tables. A name of its
    /// own kind begins with that kind, "mosaic dataset images", so that it stays apart from the domains'.
    NameLocks LockNames(const StringArray& names) { return LockAcrossProcesses(names, true); }

protected:
    ~AttributeDomains() = default;

    /// Locks of domains that other processes see too, by their names as stored; the workspace takes none where it
    /// keeps none.
    virtual NameLocks LockAcrossProcesses(const StringArray&, bool) { return {}; }

private:
    std::optional<String> TryLock(const StringArray& names, bool exclusive, std::shared_ptr<void>& held);

    virtual std::vector<AttributeDomain> ReadDomains() = 0;
    /// The names of the stored domains that `ReadDomains` leaves out as their definitions cannot be read, each with
    /// why, so that they can still be deleted.
    virtual std::vector<std::pair<String, String>> UnreadableDomains() { return {}; }
    /// `domain` is new, or replaces the one of its name.
    virtual void WriteDomain(const AttributeDomain& domain, bool isNew) = 0;
    virtual void RemoveDomain(const String& name) = 0;
};

/// The capability of holding relationship classes between its tables, which the workspace lists, under their names, as
/// datasets of their own. Names ignore case. Each change is made whole or not at all.
class RelationshipClasses {
public:
    /// Those whose definitions can be read. One that cannot is told once in the run, as a warning, and left out.
    std::vector<RelationshipClass> Classes();
    /// All of them; one whose definition cannot be read as `RelationshipClass::Unreadable` gives it.
    std::vector<RelationshipClass> StoredClasses() { return ReadClasses(); }
    /// Throws, saying what is wrong, where the definition of the class of that name cannot be read.
    std::optional<RelationshipClass> FindClass(StringView name);
    /// Those whose origin or destination is this table, as `Classes` gives them.
    std::vector<RelationshipClass> ClassesOf(StringView table);
    /// The class whose own table this is, where it is one, as `Classes` gives it.
    std::optional<RelationshipClass> ClassWithTable(StringView table);
    /// The tables into which the classes follow a deletion of rows of this table, and theirs in turn: an edit that
    /// deletes rows there changes these tables too, before it commits.
    StringArray TablesFollowedFrom(StringView table);
    /// A table that a class names, reached from `near`, another of its tables. A database's classes name their tables
    /// without their schema: the one in `near`'s schema is meant where that schema has it, so that every user who may
    /// edit the tables finds it; otherwise the name means what it means to the user.
    static TablePtr OpenEnd(const Table& near, StringView name);

    /// A table of a class as the class is checked against it: its name as the class names it, its path, its schema
    /// in a database, and its fields.
    struct ClassEnd {
        String name, path, schema;
        Fields fields;
    };
    /// The table of this name that a change under way has made and not yet published, where it has.
    using UnpublishedEnd = std::function<std::optional<ClassEnd>(StringView name)>;

    /// Throws unless the name is free, both tables are there and have the keys, and each foreign key has the type of
    /// the primary key that it holds. Makes the table of a class that needs one, with the rows that `fill` writes.
    /// With `replacing`, a class of the same name gives way to it once all that has been checked and written. A table
    /// that `unpublished` gives is taken as it says, so that the class joins the change that makes it.
    void AddClass(RelationshipClass added, bool replacing = false,
                  const std::function<void(class TableWriter&)>& fill = {}, const UnpublishedEnd& unpublished = {});
    /// Makes a class with a table of its own over the table of its name that the workspace holds already, and whose
    /// foreign keys are checked as `AddClass` checks them; the table's rows and other fields stay. A class of that
    /// name gives way to it.
    void AddClassOverTable(RelationshipClass added);
    /// Its table goes with it. So does one whose definition cannot be read.
    void DeleteClass(StringView name);
    /// Gives the class of `updated`'s name the keys and attribute fields of `updated`, checked as `AddClass` checks
    /// them; its tables and the rest of it stay.
    void UpdateKeys(const RelationshipClass& updated);

protected:
    ~RelationshipClasses() = default;

    /// As `StoredClasses`.
    virtual std::vector<RelationshipClass> ReadClasses() = 0;
    /// Makes or replaces one. Its table, if it has one, exists.
    virtual void WriteClass(const RelationshipClass& added) = 0;
    virtual void RemoveClass(const String& name) = 0;
    /// Puts `added` in the place of `old`: its table, if it has one, is there under the name `written`. Formats that
    /// can do it in one step override this.
    virtual void ReplaceClass(const RelationshipClass& old, const RelationshipClass& added, const String& written);
};

}  // namespace kessaline
