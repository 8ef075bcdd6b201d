#pragma once

#include <functional>
#include <span>

#include "host/data/postgres/relation.h"
#include "host/data/versioning/versions.h"

/// How versions are stored. A registered table T with the number n keeps its rows as of state 0 where it is, the rows
/// that states add in `a<n>` (T's columns and `state_id`) and the row versions that states delete in
/// `d<n>(objectid, state_id, deleted_at)`, both beside T. An update is a delete and an add. A state sees the rows of
/// the states of its lineage up to itself, less those that these states deleted.
namespace kessaline {

struct Registration {
    int regid = 0;
    RelationName table, adds, deletes;
    /// Of every column of T, in order: quoted for SQL, as stored, and the declared types. The id column is among them.
    StringArray columns, names, types;
    String idColumn;
    /// Stored names of the fields whose changes never conflict.
    StringArray filters;
    /// What DEFAULT's edits change goes into T itself once every version sees it.
    bool editsToBase = false;
    /// T holds the rows of only the ids that `among` asks for, as a copy of them does: `among` then sifts only the
    /// rows that states added.
    bool holdsOnlyWanted = false;

    /// The rows that `stateSql`, an expression that gives one state, sees: T's columns and `state_id`, the state
    /// that added the row version (0 for T's own rows).
    /// `among`, when given, is a query of the ids wanted, which spares reading the others. With `inIdOrder`, T's rows
    /// and the states' each come in the order of their ids, so that reading all in that order merges them rather
    /// than sorting them all. `idTest`, when given, is a test of an id, as " BETWEEN 1 AND 9", that every part
    /// puts to its rows, the deletions' too, so that a share of the ids is read as a share of each table's key.
    String VisibleRows(StringView stateSql, StringView among = {}, bool inIdOrder = false,
                       StringView idTest = {}) const;
    /// T's columns as the rows that states added are read, in the types of T's.
    String AddedColumns() const;
};

std::optional<Registration> FindRegistration(Connection& connection, const RelationName& table);
std::vector<Registration> Registrations(Connection& connection);
/// Gathers the planner's statistics of the table's `a<n>` and `d<n>`, each that holds more than a few pages and has
/// grown by more than a tenth since they were last gathered, or was never analysed: a version's view of the table is
/// planned by them, and without them the server takes tables of millions of rows for empty ones. Within the caller's
/// transaction, after it wrote them; skips a table that another session is analysing, and one that the user of the
/// connection may not analyse. Each is sampled by 3,000 rows, which tell its few states and the spread of its ids and
/// values as well as the server's default of 30,000 do, at a tenth of the time. `keysOnly` gathers only those of the
/// columns by which versions' rows are found (the row's id, the states), where the other columns already have
/// statistics, which they keep: the statements that find versions' rows are planned by those, without the shapes'
/// statistics, whose sample the server holds in memory. The rows that a reconcile writes are copies of rows that edits
/// wrote, whose commits analyse them whole.
void AnalyzeGrownDeltas(Connection& connection, const Registration& registration, bool keysOnly = false);
/// Makes the index of a table of deleted row versions, `d<n>`, by the state that added the version and its row,
/// where it has none, as the tables of registrations made before there was one lack: a version's view finds whether
/// its states deleted a row version by it in one descent, where the table's key, by the deleting state first, takes
/// one for every state of the version's lineage. By the adding state first, the deletions that a state writes, of
/// versions that a few states added, go to a few runs of its pages, where by the row first each went beside the
/// earlier deletions of its row, one page for every few rows edited again; the index of the release before, by the
/// row first, is dropped. Register As Versioned makes it, and Rebuild Indexes for the tables registered before. Only
/// the table's owner may.
void IndexDeletedVersions(Connection& connection, const RelationName& deletes);
/// Whether `table` is the `d<n>` of a table registered as versioned.
bool IsDeletesTable(Connection& connection, const RelationName& table);
/// Refuses, saying what to do, where the user may not read `table` or the tables of its versions; `needs` says what
/// reads it ("reconciling reads every versioned table").
void RequireReadable(Connection& connection, const Registration& table, StringView needs);
/// The tables that keep the versions' rows, as "owner.a1": they are no datasets of their own.
std::set<String> DeltaTables(Connection& connection);

/// Registers the table as versioned, within the caller's transaction: only its owner may, and it needs a primary key
/// of one column that a sequence numbers.
void RegisterTable(Connection& connection, const RelationName& table, bool editsToBase);
/// Gives the tables that keep a table's versions (`a<n>`, `d<n>`) and its history (`<table>_h`) the privileges that
/// the table grants others: who may read it reads them, who may change it changes them. Who may add rows may take
/// ids from the sequences of the table and of its history. What they granted before is taken back first, so a revoke
/// holds for them too. Within the caller's transaction; for registering, archiving and changing privileges.
/// It is done by a function of the table's owner, `<table>_share_privileges()`, which it makes where there is none:
/// so that a grant or revoke on the table alone, outside the tools, reaches them as soon as a user whose privileges
/// differ there opens the table (`PrivilegesDiffer`, `FollowPrivileges`).
void SharePrivileges(Connection& connection, const RelationName& table);
/// Runs `change` of the columns of a versioned table within the caller's transaction, with its versioned views taken
/// away meanwhile, which would block it, and made again after it with the table's columns as they are then.
void KeepVersionedViews(Connection& connection, const RelationName& table, const std::function<void()>& change);
/// Whether the user's privileges on the tables of a versioned table's versions are not those on the table.
bool PrivilegesDiffer(Connection& connection, const Registration& registration, const RelationName& table);
/// Has the table's function share its privileges, in a transaction of its own. False where it has none, as a table
/// registered before there were any has until its owner next changes its privileges.
bool FollowPrivileges(Connection& connection, const RelationName& table);
/// Gives each table registered as versioned its sharing function as this release makes it, owned by the table's
/// owner, and shares its privileges anew, within the caller's transaction: where the user is a superuser, or may act
/// as that owner and make functions in its schema. Returns, as "schema.table", the others that an older release left
/// without the function or without the catalogue owner's right to read the tables of their versions.
StringArray AddMissingSharingFunctions(Connection& connection);
/// Whether a table registered as versioned lacks its sharing function, or the catalogue owner's right to read the
/// tables of its versions, as those registered by an older release do.
bool LacksSharingFunctions(Connection& connection);
/// The table becomes what DEFAULT sees. Without `keepEdits`, refuses (101) while any version holds edits to it.
void UnregisterTable(Connection& connection, const RelationName& table, bool keepEdits);
/// For a table that is being dropped: the rows that versions keep of it go, and so does its registration.
void DropRegistration(Connection& connection, const RelationName& table);
/// For a table that is being renamed within its schema.
void RenameRegistration(Connection& connection, const RelationName& table, StringView newName);

/// Whether a statement failed because a lock that it asked for without waiting was held.
bool IsLockRefused(const Error& error);

/// The state of a version, as SQL, read whenever it is evaluated.
String StateOfVersion(int versionId);

/// Refuses (1400) a user who may not alter the table as its owner: only they change how it is kept, since that makes
/// or drops objects in the owner's schema. `change` says what, as "unregister".
void RequireOwner(Connection& connection, const RelationName& table, StringView change);

/// Throws 301 without a catalogue, 1095 for a version that the user may not see.
VersionInfo RequireVersion(Connection& connection, StringView name);
VersionInfo VersionById(Connection& connection, int id);
/// Locks the rows of the versions in the order of their ids, without waiting: 198 and 386 when another holds one.
/// `forEditing` also checks that the user may edit in them.
void LockVersions(Connection& connection, std::vector<VersionInfo*> versions, bool forEditing);
/// For work on the whole catalogue, which no session may be using.
void LockAllVersions(Connection& connection);
/// A new child of `parent`, for `versionId`: it shares the parent's lineage if it is its first child, and starts a
/// lineage of its own otherwise.
int64_t NewChildState(Connection& connection, int64_t parent, int versionId);

/// Moves into the tables registered with edits to base what their states hold that every version sees, as Compress
/// does, so that DEFAULT's edits land in the tables themselves. Does nothing while another session works with a
/// version, or creates one, since the states that every version sees could then change before this commits.
void MoveEditsToBase(Connection& connection);
/// Keeps the history of the archived tables as DEFAULT moves from one state to another: what changed between them
/// ends now in the archive, and what the new state holds of it begins now. Within a session that holds DEFAULT's
/// lock, so "now" is the moment of the move itself, not of the start of its transaction.
void ArchiveMove(Connection& connection, int64_t from, int64_t to);
/// The rows of `table` as DEFAULT held them at `moment`, from its archive, as SQL that follows FROM; `columns` are
/// those of the table, quoted. Throws unless the table's history is being kept.
String RowsAtMoment(Connection& connection, const RelationName& table, const StringArray& columns, DateTime moment);

/// A transaction that a run shares with the edits that begin on its database while the run holds it: edits of plain
/// tables and of versions write in it, and none commits or rolls back on its own. It commits when the run commits it,
/// so that what the run writes itself lands with the edits or not at all.
struct SharedTransaction {
    ConnectionPtr connection;
    /// An edit ended without committing: the whole may not commit.
    bool undone = false;
};

/// The edit session of a version: one transaction, under the version's lock, that makes a new child state of the
/// version's state and moves the version to it. Its shares (`VersionEditShare`) are the edits that take part in it.
/// It commits when the last share commits, unless a share ended without committing, and a session in which nothing
/// changed leaves the version where it was. When DEFAULT moves, the history of its archived tables moves with it.
class VersionEdit {
public:
    /// Takes the version's lock in `transaction`, which is begun; or in the shared transaction `shared`, which
    /// commits it.
    VersionEdit(ConnectionPtr transaction, int versionId, std::shared_ptr<SharedTransaction> shared = nullptr);
    VersionEdit(const VersionEdit&) = delete;
    ~VersionEdit();

    /// Throws once a share has ended without committing.
    const ConnectionPtr& Session() const;
    int64_t State() const { return m_state; }
    /// Something was written: the version will move.
    void NoteChange() { m_changed = true; }
    bool HasEnded() const { return m_ended; }

private:
    friend class VersionEditShare;

    void End();

    ConnectionPtr m_connection;
    String m_version;
    std::shared_ptr<SharedTransaction> m_shared;
    /// Its own part of a run's joined transaction (`Connection::BeginPart`).
    std::optional<String> m_part;
    int m_versionId = 0;
    int64_t m_state = 0, m_stateWas = 0;
    /// The state that DEFAULT had, when the session is in DEFAULT.
    std::optional<int64_t> m_defaultWas;
    int m_shares = 0;
    bool m_changed = false, m_undone = false, m_ended = false;
};

/// Runs the operations of `Versions` in transactions of their own.
class VersionEngine {
public:
    /// `version` is the name that the connection file gives, or empty for brv.DEFAULT; `historical` the moment of
    /// the archive that it names instead.
    VersionEngine(std::function<ConnectionPtr()> connect, String path, String version, ArchiveMoment historical = {});

    const String& Path() const { return m_path; }
    /// 0 while the database has no catalogue.
    int CurrentVersionId();
    VersionInfo CurrentVersion();
    /// The moment that the workspace reads at, a marker's resolved; none when it reads a version. Throws 301 without
    /// a catalogue, and for a marker that the database does not have.
    std::optional<DateTime> Moment();
    std::vector<VersionInfo> ListVersions();
    std::optional<VersionInfo> FindVersion(StringView name);
    String ConnectedUser();
    bool Sees(StringView version, int64_t state);
    VersionEditShare JoinEdit();
    /// While it is held, the edits that begin here take part in it (see `SharedTransaction`), and so do reconciles,
    /// posts, and the making and deleting of versions.
    void ShareWrites(const std::shared_ptr<SharedTransaction>& shared) { m_shared = shared; }
    std::shared_ptr<SharedTransaction> SharedWrites() const { return m_shared.lock(); }
    VersionInfo CreateVersion(StringView parent, StringView name, VersionAccess access, StringView description);
    void AlterVersion(StringView name, std::optional<String> newName, std::optional<String> description,
                      std::optional<VersionAccess> access);
    void DeleteVersion(StringView name);
    bool IsVersioned(const RelationName& table);
    /// All of them in one transaction, or none.
    void RegisterAsVersioned(std::span<const RelationName> tables, bool editsToBase);
    void UnregisterAsVersioned(std::span<const RelationName> tables, bool keepEdits);
    bool IsOwner(const RelationName& table);
    StringArray ConflictFilters(const RelationName& table);
    void SetConflictFilters(const RelationName& table, const StringArray& fields);
    VersionedView CreateVersionedView(const RelationName& table, StringView name);
    bool IsViewNameTaken(const RelationName& table, StringView name);
    bool IsVersionedView(const RelationName& view);
    bool IsHistory(const RelationName& table);
    std::vector<int64_t> RowsChangedBetween(const RelationName& table, int64_t from, int64_t to);
    DateTime SettledMoment();
    std::vector<int64_t> RowsChangedBetweenMoments(const RelationName& table, DateTime from, DateTime to);
    ReconcileOutcome Reconcile(StringView edit, StringView target, const ReconcileOptions& options);
    void Post(StringView edit, StringView target);
    int64_t Compress();
    bool IsArchiving(const RelationName& table);
    void EnableArchiving(const RelationName& table);
    void DisableArchiving(const RelationName& table, bool keepHistory);
    StringArray DiagnoseVersions(bool repair);
    /// Of the tables named, by "owner.name" or name; all when none is named.
    StringArray DiagnoseVersionTables(const StringArray& tables, bool repair);

private:
    /// A session in a transaction, in a database that has versions.
    ConnectionPtr BeginWork();

    template <class Work>
    auto InTransaction(Work&& work) {
        const ConnectionPtr connection = BeginWork();
        if constexpr (std::is_void_v<decltype(work(*connection))>) {
            work(*connection);
            connection->Commit();
        } else {
            auto result = work(*connection);
            connection->Commit();
            return result;
        }
    }

    /// In the shared transaction while one is held, which its holder commits; else in one of its own.
    template <class Work>
    auto InWrites(Work&& work) {
        if (const std::shared_ptr<SharedTransaction> shared = m_shared.lock()) {
            if (shared->undone)
                throw Error("An edit of this run was undone, so nothing more of it is kept.");
            return work(*shared->connection, true);
        }
        return InTransaction([&](Connection& connection) { return work(connection, false); });
    }

    std::function<ConnectionPtr()> m_connect;
    String m_path, m_version;
    ArchiveMoment m_historical;
    std::optional<int> m_versionId;
    /// The session of which a share is open, if any.
    std::weak_ptr<VersionEdit> m_edit;
    std::weak_ptr<SharedTransaction> m_shared;
};

}  // namespace kessaline
