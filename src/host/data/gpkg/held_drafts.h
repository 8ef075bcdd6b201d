#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "host/data/gpkg/sqlite.h"

/// The new tables of a .gpkg that take effect with the commit of another store, held apart until then as drafts.
namespace kessaline::gpkg {

/// A new table that a commit group of a workspace publishes from a draft file of its own (`StageTable`), which the
/// group can keep apart, prepared, where the commit of another store decides whether it takes effect.
class DraftedTable {
public:
    virtual ~DraftedTable() = default;
    /// As the workspace lists it.
    virtual String EntryName() const = 0;
    /// Whether it takes the place of a table of its name, as an output that may be overwritten does.
    virtual bool Replaces() const = 0;
    /// Makes the draft a file at `path`, on the disk, holding the table as the workspace would, with its definition
    /// and spatial index: the draft itself, or a copy of it where the file system cannot give it a name.
    virtual void KeepAt(const std::filesystem::path& path) = 0;
};

/// The changes of rows that a commit group makes to the tables that its file held as the group began, recorded by
/// SQLite as they are made (its sessions), so that the group can keep them apart, prepared, where the commit of another
/// store decides whether they take effect: appended, changed and deleted rows, with the extents and spatial indexes
/// that follow them. A change of a definition is none of them, nor one of a table without a primary key.
class HeldChanges {
public:
    /// From now on, on `database`, whose transaction the group began.
    explicit HeldChanges(Database& database);
    ~HeldChanges();
    HeldChanges(const HeldChanges&) = delete;
    HeldChanges& operator=(const HeldChanges&) = delete;

    /// These tables go or are replaced in the group, which then keeps nothing apart: their rows are not recorded.
    void Leave(const StringArray& tables);
    /// Writes them to `path`, synced, and what they need of the file beside it; false where they are not all that
    /// the group changed.
    bool KeepAt(const std::filesystem::path& path);
    /// Makes the changes kept at `path` in `target`, within its transaction: none where they were made, else why they
    /// were not, which changes nothing: the table of a row that another program has changed, made or removed since,
    /// or an empty text where a definition of the file has changed since.
    static std::optional<String> Apply(Database& target, const std::filesystem::path& changes);

private:
    static std::filesystem::path DefinitionsOf(const std::filesystem::path& changes);

    struct Session;
    Database& m_database;
    std::unique_ptr<Session> m_session;
    const String m_definitions;
    bool m_left = false;
};

/// The decisions whose kept drafts were copied into the file, with the changes that held them: a table of our own,
/// which no other program reads.
inline constexpr StringView c_published = "gpkgext_kessaline_published";
/// The decisions that commits of the file recorded for changes elsewhere that take effect with them, until those
/// have: a table of our own too.
inline constexpr StringView c_decisions = "gpkgext_kessaline_decisions";

/// The file of a prepared change (`FileStage::Prepare`) that lists its kept drafts, one a line, each as "<the .gpkg's
/// name in the folder> TAB <the draft's name in the change> TAB <the table's entry name> TAB <1 where it replaces
/// one, or "changes" where the draft holds the changes of rows that `HeldChanges` kept>": a change of the folder's
/// .gpkg, not of its files, which `PublishKeptDrafts` makes.
inline constexpr StringView c_keptDrafts = "kept-drafts";

/// The file of a prepared change that lists, for each kept draft that replaces a table, one a line as "<the table's
/// entry name> TAB <the state of its .gpkg as the change was prepared>" (`StateOfFile`), so that the draft is put in
/// only where the file is still as it was then.
inline constexpr StringView c_stateBefore = "state-before";

/// What tells whether the .gpkg of `database` has changed since: its change counter, read from the file itself, and
/// where the file keeps a write-ahead log, which counts none of its commits, also the definition and row count of the
/// table of the kept draft `draft` of entry `entry`, as `database` reads them, or a connection of its own where
/// `database` holds changes that are not the file's.
String StateOfFile(Database& database, const std::filesystem::path& draft, const String& entry, bool ownReader);

/// The file of a prepared change that holds the undo image of a commit of a .gpkg made before the decision that it
/// waits for: "<the .gpkg's name in the folder> TAB <the undo image's name in the change>", the image being the
/// commit's rollback journal as it was when the commit ended (`KeptJournal`), or where the file keeps a write-ahead
/// log, which frames of the log the commit wrote (`KeptLogCommit`). Where the decision is not taken, dropping
/// the change takes the commit back (`TakeBackCommit`); where it is, the change is in place and goes.
inline constexpr StringView c_undoImage = "undo-image";

/// The file of a prepared change that names, one a line, .gpkg files of its folder that kept a write-ahead log before
/// the change's process switched them to a rollback journal: where the process is gone, the next open of one of them
/// puts its log back, once nothing else waits there for a decision. It is also the kind of the change's record, which
/// no decision publishes.
inline constexpr StringView c_logBefore = "log-before";

/// Takes back the commit of `file` whose undo image is `undo` by playing it back as the file's journal, where nobody
/// has written the file since: its change counter is still the one that the commit left. A commit into a write-ahead
/// log is taken back as `TakeBackLoggedCommit` says. Where somebody has, what they
/// wrote stands, and the text that tells the user so is returned; nothing where the commit is not there to take back.
std::optional<String> TakeBackCommit(const std::filesystem::path& file, const std::filesystem::path& undo);

/// Copies the tables of the kept drafts of the prepared change into their .gpkg, replacing those of their names where
/// they replace them, and makes the changes of rows that it keeps, in one transaction that records that the decision
/// `token` is carried out there: a second time, as after a kill before the change is removed, does nothing. A table of
/// a name that another run has made meanwhile, where the draft replaces none, stands, as does the file where the
/// draft replaces one and another program has written the file since, and so do rows that another program has changed
/// since: what was not put in, each told as the user is to be told it, is returned.
StringArray PublishKeptDrafts(const std::filesystem::path& prepared, StringView token);
/// Records within the transaction of `database` that the decision `token` is carried out there, where that
/// transaction itself holds what the kept drafts of `prepared` would make again after a kill.
void RecordPublishedDrafts(Database& database, StringView token, const std::filesystem::path& prepared);
/// Removes the prepared change once it is published: out of the way of its decider first, in one step, so that a kill
/// while it goes leaves nothing that looks prepared, only what the next tidying of the folder sweeps away.
void RemovePublishedDrafts(const std::filesystem::path& prepared);
/// Within the transaction of `database`, forgets the records of changes that have been removed since. A record
/// outlives its change: the next transaction of ours that writes the file forgets it, so that no commit of its own
/// serves that alone.
void ForgetPublishedDrafts(Database& database);

}  // namespace kessaline::gpkg
