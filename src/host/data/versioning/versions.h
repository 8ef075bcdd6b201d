#pragma once

#include <memory>

#include "host/data/versioning/catalogue.h"
#include "platform/date_time.h"

/// Versions of a PostgreSQL geodatabase: many people edit one database at once, each in a version of their own, and
/// merge their work as branches are merged.
///
/// Guarantees, each tested under its name:
/// - *A version is a state.* Every committed edit session in a version is a new state, a child of the version's
///   state, made in one transaction that ends in moving the version to it. States never change once committed, so a
///   version reads the same until it moves, and a session that fails or is killed leaves it where it was.
/// - *Sessions in two versions never wait for each other*, and one version has one writer at a time: a second is
///   refused at once (198), naming the holder (386).
/// - *Reconcile merges by row, as three-way merges do*: against the newest state that both versions share, a row
///   that only one side changed takes that change; a row that both changed is a conflict, or with `byAttribute` only
///   when one field (the shape included) got two different values, unless both sides hold it alike or both deleted
///   it: a row that both brought back, after the common state lost it, is merged as one that both changed. Filtered
///   fields never conflict. Conflicts take the favoured side and are noted in `brv.conflicts`; with `abortIfConflicts`
///   nothing changes. The edit version moves to a new state under the target's.
/// - *Post is a fast-forward*: it moves the target to the edit version's state only while the target still has the
///   state that the edit version was reconciled with (or one of its own ancestors); otherwise 533 and no change. So in
///   any interleaving of sessions, reconciles and posts, each posted change lands once.
/// - *A run's edits in a version are one state*: the edits of the versioned tables of one workspace that are open at
///   once take part in one edit session (`JoinEdit`), which commits when the last of them commits and keeps none of
///   them when any ends without committing. So related rows that an edit deletes with its own, or the files that a
///   tool attaches, appear in the version together with the rest or not at all.
/// - *Compress changes what no version reads*: it drops the states that no version reaches and moves what every
///   version shares into the base tables.
namespace kessaline {

class Workspace;

struct VersionInfo {
    int id = 0;
    String owner, name;
    std::optional<int> parentId;
    int64_t stateId = 0;
    VersionAccess access = VersionAccess::Private;
    String description;
    DateTime created;
    std::optional<int> reconciledTarget;
    std::optional<int64_t> reconciledState;

    /// "owner.name", as the version is named everywhere.
    String QualifiedName() const { return owner + '.' + name; }
    bool IsDefault() const { return id == 1; }
};

struct ReconcileOptions {
    /// Otherwise by object: any change to a row that the other side changed too.
    bool byAttribute = false;
    /// Conflicts take the edit version's side; otherwise the target's.
    bool favourEditVersion = false;
    bool abortIfConflicts = false;
    /// Posts the result to the target in the same transaction, so that a failed post keeps nothing.
    bool post = false;
};

struct ReconcileOutcome {
    int64_t conflicts = 0;
    /// Conflicts were found and `abortIfConflicts` kept everything as it was.
    bool aborted = false;
};

class VersionEdit;

/// A part in the edit session of a version (see `Versions::JoinEdit`). Ending it before `Commit` undoes the whole
/// session, the edits of the other parts included.
class VersionEditShare {
public:
    explicit VersionEditShare(std::shared_ptr<VersionEdit> edit);
    VersionEditShare(VersionEditShare&& other) noexcept;
    VersionEditShare& operator=(VersionEditShare&&) = delete;
    ~VersionEditShare();

    VersionEdit& Edit() const { return *m_edit; }
    /// The last part to commit commits the session, and the version moves to its state. Throws when another part
    /// ended without committing, and then nothing is kept.
    void Commit();

private:
    void End(bool committed);

    std::shared_ptr<VersionEdit> m_edit;
    bool m_ended = false;
};

/// What Create Versioned View did.
struct VersionedView {
    enum class Change { Made, Refreshed, Unchanged };
    String name;
    Change change = Change::Made;
};

/// The capability of a workspace whose database holds versions. Names are "owner.name" in any case; a name without
/// an owner is the connected user's, and "DEFAULT" is brv.DEFAULT. Every operation is one transaction, and refuses
/// with a numbered error, changing nothing.
class Versions {
public:
    /// Whether the database keeps the catalogue of versions at all: every database offers this capability, and one
    /// without the catalogue refuses every other operation.
    bool KeepsVersions();

    /// The version that the workspace reads and edits in: that of its connection file, else brv.DEFAULT.
    virtual VersionInfo CurrentVersion() = 0;
    /// Those that the user may see, by name.
    virtual std::vector<VersionInfo> ListVersions() = 0;
    virtual std::optional<VersionInfo> FindVersion(StringView name) = 0;
    virtual String ConnectedUser() = 0;
    /// The same database, reading and editing in another version. Paths stay those of the connection file.
    virtual std::shared_ptr<Workspace> OpenInVersion(StringView version) = 0;
    /// The moment of the archive that the workspace reads at, in UTC; none when it reads a version.
    virtual std::optional<DateTime> Moment() = 0;
    /// The same database as DEFAULT held it at the moment (UTC), read only, from the history that Enable Archiving
    /// keeps. A table without a history cannot be opened in it.
    virtual std::shared_ptr<Workspace> OpenAtMoment(DateTime moment) = 0;
    /// A moment of the archive that has settled: every change of DEFAULT that its history keeps at or before it has
    /// committed, and every later one is kept after it. So the history up to it reads the same from then on. Waits
    /// while a session edits, reconciles or posts DEFAULT.
    virtual DateTime SettledMoment() = 0;
    /// The ids of the rows of the archived table whose history changed after `from` and up to `to`.
    virtual std::vector<int64_t> RowsChangedBetweenMoments(StringView table, DateTime from, DateTime to) = 0;
    /// Whether the version sees the state: it is the version's or an ancestor of it.
    virtual bool Sees(StringView version, int64_t state) = 0;
    /// A part in the edit session of the current version, which begins when none is open: one transaction, under the
    /// version's lock, that makes a new state of it. While the part lasts, the edits of the workspace's versioned
    /// tables take part in the session too. Throws 198 (naming the holder, 386) while another session edits the
    /// version, and 1149 when the user may not edit it.
    virtual VersionEditShare JoinEdit() = 0;
    /// The same database, read only, with its versioned tables as the state sees them. A state stays as long as a
    /// version or a replica's record of what it sent holds it (Compress keeps it).
    virtual std::shared_ptr<Workspace> OpenAtState(int64_t state) = 0;
    /// The ids of the rows of the versioned table that may differ between what two states see: those that the states
    /// since their newest common ancestor added or deleted.
    virtual std::vector<int64_t> RowsChangedBetween(StringView table, int64_t from, int64_t to) = 0;

    virtual VersionInfo CreateVersion(StringView parent, StringView name, VersionAccess access,
                                      StringView description) = 0;
    /// What is unset stays.
    virtual void AlterVersion(StringView name, std::optional<String> newName, std::optional<String> description,
                              std::optional<VersionAccess> access) = 0;
    virtual void DeleteVersion(StringView name) = 0;

    virtual bool IsVersioned(StringView table) = 0;
    /// With `editsToBase`, what DEFAULT's edits change goes into the table itself at once wherever no other version
    /// still reads the rows as they were, and later otherwise.
    virtual void RegisterAsVersioned(StringView table, bool editsToBase) = 0;
    /// Without `keepEdits`, refuses (101) while any version holds edits to it.
    virtual void UnregisterAsVersioned(StringView table, bool keepEdits) = 0;

    /// Whether the connected user owns the table, and so may change how it is versioned.
    virtual bool IsOwner(StringView table) = 0;
    /// The stored names of the fields whose changes never conflict.
    virtual StringArray ConflictFilters(StringView table) = 0;
    /// Only the owner may (1400).
    virtual void SetConflictFilters(StringView table, const StringArray& fields) = 0;
    /// A read-only view of the table's rows in the version that brv.set_current_version('owner.name') chose in the
    /// session, else in DEFAULT; by default named "<table>_evw". Returns its name, and whether it made the view, made
    /// it anew with the table's fields as they are now, or found it so. A name that another table, view or sequence
    /// of the table's owner has is refused (258): only the table's own versioned view is made anew. The views follow
    /// the fields that are added, changed or deleted later.
    virtual VersionedView CreateVersionedView(StringView table, StringView name) = 0;
    /// Whether `CreateVersionedView` would refuse the name.
    virtual bool IsViewNameTaken(StringView table, StringView name) = 0;
    /// Whether the dataset is a versioned view: a way of reading a versioned table, and no dataset of its own.
    virtual bool IsVersionedView(StringView name) = 0;
    /// Whether the dataset is the history that Enable Archiving keeps of a table ("<table>_h"), while it keeps it:
    /// a way of reading that table at a moment, and no dataset of its own.
    virtual bool IsHistory(StringView name) = 0;

    virtual ReconcileOutcome Reconcile(StringView edit, StringView target, const ReconcileOptions& options) = 0;
    virtual void Post(StringView edit, StringView target) = 0;
    /// Returns the number of states that it dropped. Refuses (198) while any version is in use.
    virtual int64_t Compress() = 0;
    /// The history of a table is kept in "<table>_h": its fields, and gdb_from_date to gdb_to_date (UTC;
    /// 9999-12-31 while open) for each row as DEFAULT held it. Without versions, triggers keep it.
    virtual bool IsArchiving(StringView table) = 0;
    virtual void EnableArchiving(StringView table) = 0;
    virtual void DisableArchiving(StringView table, bool keepHistory) = 0;
    /// Missing states, lineages that lack an ancestor and a missing DEFAULT, a log line each; `repair` rebuilds the
    /// lineages, re-points a version whose state is gone to its parent's state and makes DEFAULT anew.
    virtual StringArray DiagnoseVersions(bool repair) = 0;
    /// Rows of the versioned tables that belong to missing states; `repair` drops them. All tables when none is named.
    virtual StringArray DiagnoseVersionTables(const StringArray& tables, bool repair) = 0;

protected:
    ~Versions() = default;
};

}  // namespace kessaline
