#pragma once

#include "host/data/feature_dataset.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/gpkg/shared_transaction.h"
#include "host/data/gpkg/table_definition.h"
#include "host/data/open_objects.h"
#include "host/data/workspace.h"

namespace kessaline {
class FileStage;
}

namespace kessaline::gpkg {

class DraftedTable;
class GpkgTable;
class HeldChanges;
class LogHold;
class NamelessFile;

/// What shows that a `.gpkg` file holds what it held: with no change under way in any process (neither a rollback
/// journal nor a write-ahead log beside it), the file's stamp and the count of commits that its header keeps, which
/// every commit raises, also within one tick of the clock.
struct CommittedFileState {
    FileStamp file;
    uint32_t commits = 0;
    bool operator==(const CommittedFileState&) const = default;
};
/// None while a change is under way, or where the file is not there or cannot be read. Read through the handle of
/// `connection` where one is given: closing another descriptor of the file would let go of the locks that this process
/// holds on it, those of the connection's own statements included.
std::optional<CommittedFileState> CommittedStateOfFile(const String& file, Database* connection = nullptr);

/// A `.gpkg` file, which need not exist before its first dataset does.
class GpkgWorkspace final : public Workspace,
                            public FeatureDatasets,
                            public RedefinableFeatureDatasets,
                            public AttributeDomains,
                            public RelationshipClasses,
                            public CompositeDatasets,
                            public CompactableWorkspace,
                            public CommitGroups {
public:
    /// Throws when the file is there and cannot be read.
    explicit GpkgWorkspace(String path);
    ~GpkgWorkspace() override;

    String Path() const override { return m_path; }
    DataFormat Format() const override { return DataFormat::Gpkg; }
    bool IsWritable() const override;
    /// Rewrites the file without its free pages; fails while an edit or a new table is under way.
    void Compact() override;

    std::vector<DatasetEntry> List() override;
    std::optional<DatasetEntry> Find(StringView name) override;
    TablePtr OpenTable(StringView name) override;
    std::unique_ptr<StagedTable> Stage(StringView name, const TableSchema& schema,
                                       std::span<const TableIndex> indexes) override;
    void Delete(StringView name) override;
    void Rename(StringView name, StringView newName) override;

    void CreateFeatureDataset(StringView name, const SpatialReference& reference) override;
    SpatialReference FeatureDatasetReference(StringView name) override;
    void RedefineFeatureDataset(StringView name, const SpatialReference& reference) override;

    /// A share of the file's transaction that stands for the whole of it (`SharedTransaction::Share::Enclose`), so
    /// that the commits made meanwhile reach the file together. Where there is no file, one is made first, holding no
    /// dataset (`CreateEmpty`); none where it cannot be.
    std::unique_ptr<CommitGroup> BeginCommitGroup() override;
    /// By a table of our own, which holds the decisions that commits of this file recorded.
    std::optional<bool> WasDecided(StringView token) override;

    std::optional<CompositeDefinition> ReadComposite(StringView name) override;
    void WriteComposite(StringView name, const CompositeDefinition& definition) override;

    bool Exists() const;
    /// The definition of a table that `List` names.
    TableDefinition ReadTable(const String& entryName);
    Database& Connection();
    /// A connection of its own to the file, in a transaction of its own, for reading on another thread what
    /// `Connection` reads; none while that connection has a change under way, which no other can see, or where there
    /// is no file.
    std::unique_ptr<Database> Reader();
    SharedTransaction& Transaction();

    /// Makes `file` the workspace's file, in one step. False when there is one already, or that cannot be done.
    bool Adopt(const NamelessFile& file);
    /// Makes the file, holding no dataset, in one step. False where it is not there after all. Until the file is
    /// `Filled`, or this object is gone, it is known as made by a process that lives: after a kill, the next open of
    /// its folder removes it where nothing was committed into it (`MadeStore`).
    bool CreateEmpty();
    /// A commit has filled the file that `CreateEmpty` made.
    void Filled();
    /// Runs `fill`, on a new file if there is none, which is removed again should it fail.
    void CreateIfMissing(const std::function<void()>& fill);
    /// Removes the file if this object made it and it holds no dataset, as after a run that failed: under its lock,
    /// so that a commit of another process into it cannot be lost (see `SharedTransaction`). Its tables that are
    /// still held then read the removed file, into which nothing can be committed: the catalogue must open the
    /// workspace anew.
    bool RemoveIfMadeHereAndEmpty();
    /// Commits a change after which these tables, by their own names, are gone or replaced. None may be being edited.
    void ChangeTables(const StringArray& names, std::function<void(Database&)> change);

    /// What goes when some tables go or are replaced: the relationship classes that end at one of them or are one of
    /// them, the tables of those classes, and the attachments of the tables.
    struct Followers {
        StringArray tables, classes;
    };
    Followers FollowersOf(const StringArray& tables);
    /// While a commit group is open, notes a new table that it publishes from its draft, which the group can then keep
    /// apart as a draft of its own (`PublishTogether`).
    void NoteDrafted(std::shared_ptr<DraftedTable> table);
    /// Whether a commit group is open, whose changes take effect together as it is published.
    bool JoinsCommits() const { return m_drafted.has_value(); }
    /// Has the changes of rows of the file's transaction recorded (`HeldChanges`) until it ends, where the share that
    /// has just begun began it, so that a commit group can keep them apart.
    void RecordChanges();

private:
    std::vector<AttributeDomain> ReadDomains() override;
    std::vector<std::pair<String, String>> UnreadableDomains() override;
    void WriteDomain(const AttributeDomain& domain, bool isNew) override;
    void RemoveDomain(const String& name) override;
    /// In a file beside this one, as SQLite keeps its journal.
    NameLocks LockAcrossProcesses(const StringArray& names, bool exclusive) override {
        return TryLockNames(m_path + "-locks", names, exclusive);
    }
    std::vector<RelationshipClass> ReadClasses() override;
    void WriteClass(const RelationshipClass& added) override;
    void RemoveClass(const String& name) override;
    void ReplaceClass(const RelationshipClass& old, const RelationshipClass& added, const String& written) override;

    DatasetEntry Existing(StringView name);
    StringArray TablesAt(const DatasetEntry& entry);
    void RemoveStaleJournals() const;
    std::shared_ptr<GpkgWorkspace> Self() { return std::static_pointer_cast<GpkgWorkspace>(shared_from_this()); }

    const String m_path;
    std::optional<Database> m_database;
    std::optional<SharedTransaction> m_transaction;
    OpenObjects<GpkgTable> m_tables;
    /// Whether the file is one that this object made.
    bool m_madeHere = false;
    /// Of a file that this object made holding no dataset, until the first commit fills it.
    std::unique_ptr<MadeStore> m_made;
    /// While a commit group is open, the new tables that it publishes from their drafts.
    std::optional<std::vector<std::shared_ptr<DraftedTable>>> m_drafted;
    /// The changes of rows of the file's transaction, while it lasts, where they are recorded.
    std::weak_ptr<HeldChanges> m_heldChanges;

    /// Where the file keeps a write-ahead log, the transaction of a run whose changes may come to wait for the commit
    /// of another store switches it to a rollback journal first, where no other connection has the file open, so that a
    /// commit made before that decision keeps its undo image there (`PrepareUndoImage`), which other programs that
    /// open the file meanwhile leave as it is. The log is put back once the transaction has ended and no decision
    /// waits. Meanwhile `m_logBefore` records in a prepared change of its own that the file kept a log, so that after
    /// a kill the next open puts it back, once what waited for a decision there is done.
    void KeepJournalForRun(Database& database);
    void PutLogBack() noexcept;
    std::unique_ptr<FileStage> m_logBefore;
    /// Holds the log of a commit that was made before a decision, where the file keeps a write-ahead log, until this
    /// object closes its connection, and takes the commit back then where no other process has the file open: where
    /// `stage` holds its undo image, as the decision was not taken; else where the prepared change that waits for the
    /// decision finds that it was not. Otherwise the change is left to the next open of another process.
    void TakeBackWhenClosed(std::unique_ptr<LogHold> hold, std::unique_ptr<FileStage> stage = nullptr);
    struct HeldLog {
        std::unique_ptr<LogHold> hold;
        std::unique_ptr<FileStage> stage;
    };
    std::vector<HeldLog> m_heldLogs;
    /// Whether a decision that a commit of the file waits for is still to come, or is left to the next open.
    bool m_awaitsDecision = false;
};

/// `GpkgWorkspace::FollowersOf` in a connection to the file.
GpkgWorkspace::Followers FollowersIn(Database& database, const StringArray& tables);

}  // namespace kessaline::gpkg
