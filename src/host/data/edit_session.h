#pragma once

#include <functional>

#include "host/data/stored_computation.h"
#include "host/data/table.h"
#include "host/data/versioning/versions.h"
#include "platform/error.h"

namespace kessaline {

/// Values of some fields of a row, by their positions.
using FieldValues = std::vector<std::pair<int, Variant>>;

/// The rows whose field `field` holds a number from `least` to `greatest`: for an update that leaves every other row
/// as it is, those with null there or another number, which a store may then pass over without asking.
struct WholeRange {
    int field = 0;
    int64_t least = 0, greatest = -1;
};

/// A format's side of an edit. It is given only values and shapes that fit, and throws on every failure.
/// Destroying it before `Commit` undoes everything, changes of the schema included.
class TableEditor {
public:
    virtual ~TableEditor() = default;

    virtual ObjectId Insert(const Row& row) = 0;
    /// Writes the listed fields, and the shape if asked, into the row `row.oid`.
    virtual void Update(const Row& row, std::span<const int> fields, bool withShape) = 0;
    /// Changes the fields `writes` of every row, or of the rows `ids` where given, in one statement of the store:
    /// `compute` gets a row of all fields with its id and the fields `reads` as they stand, sets the fields `writes`
    /// to values that fit them and answers false for a row that stays as it is. The rows that change take the values
    /// `same` too, which fit their fields. `compute` need not be asked of rows outside `onlyWithin`, where given.
    /// Returns how many rows changed; none where the store cannot run such a statement now, and then nothing has been
    /// changed.
    virtual std::optional<int64_t> UpdateEach(const IdSet* ids, std::span<const int> reads, std::span<const int> writes,
                                              const std::function<bool(Row&)>& compute, const FieldValues& same,
                                              const WholeRange* onlyWithin = nullptr);
    /// Sets the field `field` of every row, or of the rows `ids` where given, to `value` as the store computes it of
    /// each row on its side, in statements of the store. Returns the rows that it left for the calculator, those
    /// where it cannot be sure to give the calculator's value; none where the store cannot compute it, and then
    /// nothing has been changed.
    virtual std::optional<IdSet> UpdateComputed(const IdSet* ids, int field, const StoredComputation& value);
    virtual void Delete(ObjectId oid) = 0;
    /// Deletes the rows `ids` in one statement of the store, throwing as `Delete` does for an id that is no row; false
    /// where the store cannot run such a statement now, and then nothing has been deleted.
    virtual bool DeleteEach(const IdSet& ids);
    virtual void DeleteAll() = 0;
    /// Whether the user may delete rows of the table; where the format cannot say, its deletions fail as writes do.
    virtual bool MayDelete() { return true; }

    /// The rows that are there get the field's empty value.
    virtual void AddField(const Field& field) = 0;
    /// The type changes only when all values are null.
    virtual void AlterField(int field, const Field& definition) = 0;
    /// The indexes that use the field have been deleted.
    virtual void DeleteField(int field) = 0;
    virtual void AddIndex(const TableIndex& index) = 0;
    virtual void DeleteIndex(StringView name) = 0;
    virtual void SetSpatialReference(const SpatialReference& reference) = 0;
    virtual void RecalculateExtent() = 0;
    /// Gives back, when the edit commits, the room that deleted and moved rows took, where the format keeps it.
    virtual void Compact() {}
    /// Replaces the table's subtypes; formats that cannot keep them refuse.
    virtual void SetSubtypes(const Subtypes& subtypes);
    /// Replaces the feature type and the annotation extension of a feature class (see `TableSchema`); formats that
    /// cannot keep them refuse.
    virtual void SetFeatureType(FeatureType type, const String& annotation);
    /// Replaces which fields are tracked; formats that cannot keep that refuse.
    virtual void SetEditorTracking(const EditorTracking& tracking);
    /// See `AutoEditSession::FillGlobalKeys`; formats that keep no versions refuse.
    virtual void FillGlobalKeys(int field, int key, Table& related);

    /// Does all that can be done before the changes take effect. It is called once, and only `Commit` follows.
    virtual void Finish() {}
    virtual void Commit() = 0;
};

enum class RowChange { Insert, Update, Delete, DeleteAll };

/// Rules that go with a table's rows, such as tracking who edited them. Either call may throw to refuse the change.
class WriteHook {
public:
    virtual ~WriteHook() = default;

    /// May change the values; for an update, `fields` lists those that will be written and may be added to. The row
    /// of a deletion has only its id.
    virtual void BeforeWrite(RowChange change, Row& row, std::vector<int>& fields) = 0;
    virtual void AfterWrite(RowChange change, const Row& row) = 0;
    /// Does what can fail of the hook's own work, once the edit's rows are final and before they take effect; throwing
    /// refuses the whole edit.
    virtual void Finish() {}
    /// Has the hook's own work take effect, just before the edit does; throwing still refuses the edit. The commits
    /// that it makes join the edit's (see `JoinedCommits`): where the workspace cannot join them, what has taken effect
    /// meanwhile stays. Only a failing disk can stop what `Finish` has prepared.
    virtual void Commit() {}
    /// The edit has taken effect and cannot be undone, so the hook may no longer refuse it.
    virtual void Committed() noexcept {}
};

/// The hooks that rules kept outside a table, such as those of a topology over its members, put on an edit of it.
using WriteHookSource = std::function<std::vector<std::shared_ptr<WriteHook>>(Table& table)>;
/// Every edit session that begins from now on asks `source` for hooks, and keeps them until it ends.
void AddWriteHookSource(WriteHookSource source);

/// How long one call of a tool waits in all for the locks that other programs hold on its data, such as a transaction
/// of another program on a .gpkg: counted from the call's first wait, after which the data is refused as locked.
inline constexpr int c_lockWaitSeconds = 30;
/// A call of a tool begins: its waits for the locks of other programs start afresh. A call that another makes is part
/// of its caller's.
void BeginLockWaits();
/// Whether a wait for another program's lock may go on; the first wait of a call starts its time.
bool MayWaitForLock();

/// While one lives on its thread, the edits that begin there wait as long as another session keeps their table to
/// itself, where the format would give up after a while (a database's lock timeout); as a change of schema does that
/// is told not to take the dataset's exclusive lock first.
class WaitingForLocks {
public:
    WaitingForLocks();
    ~WaitingForLocks();
    WaitingForLocks(const WaitingForLocks&) = delete;
    WaitingForLocks& operator=(const WaitingForLocks&) = delete;

    static bool Active();

private:
    bool m_before;
};

/// The one way to change a table in place: rows and schema, which commit together or roll back, in every format.
/// It holds the table's lock, also against other processes. Reading the table shows the changes made so far, and
/// ids stay as they are until the commit. Sessions on different tables of one workspace may be open together.
class AutoEditSession {
public:
    /// Throws when the table cannot be edited or is locked.
    explicit AutoEditSession(TablePtr table);
    AutoEditSession(AutoEditSession&& other) noexcept;
    ~AutoEditSession();

    Table& GetTable() const { return *m_table; }
    /// The session that this thread has open on the table, if any. The rules that follow an edit of a run change a
    /// table that the run edits too through that session, so that their changes join it instead of waiting for its
    /// lock; once it has finished they can no longer change it.
    static AutoEditSession* OpenOn(const Table& table);

    /// Values are converted to their fields' types and shapes given the table's Z and M awareness; what does not fit
    /// throws, naming the row and the field. Returns the new id.
    ObjectId Insert(Row row);
    /// Writes the listed fields of `row` into the row with its id.
    void Update(const Row& row, std::span<const int> fields, bool withShape = false);
    /// Changes the fields `writes` of the rows of a filter (its ids, where clause and extent) as `compute` makes them
    /// from the fields `reads` of each row as it stands: `compute` gets a row of all fields with its id and those, sets
    /// the values of `writes` and answers false to leave the row as it is. The rows that change take the values `same`
    /// as well, fields that are not among `writes`, which the store writes as they are. Where the store can, no rule
    /// on edits or tracking asks to see each row and the filter reads no shapes, it runs as one statement over the
    /// table or the filter's ids, in the transaction of the edit, the where clause deciding on each row as the
    /// statement reaches it; else row by row, as `Update`. Values are fitted and held to their domains as `Update`
    /// does. `compute` leaves the rows outside `onlyWithin` as they are, where given, so that the statement may pass
    /// over them. Returns how many rows changed.
    int64_t UpdateEach(const QueryFilter& rows, std::span<const int> reads, std::span<const int> writes,
                       const std::function<bool(Row&)>& compute, FieldValues same = {},
                       std::optional<WholeRange> onlyWithin = {});
    /// `UpdateEach` where it runs as one statement, with nothing written otherwise: how many rows changed, or none
    /// where the store, a rule on edits or the filter (by an extent, or a where clause on shapes) asks that the rows
    /// be changed one by one. `compute` may then
    /// have been called for some rows, whose changes are undone.
    std::optional<int64_t> UpdateInOneStatement(const QueryFilter& rows, std::span<const int> reads,
                                                std::span<const int> writes, const std::function<bool(Row&)>& compute);
    /// Sets the field `field` of the rows of a filter (its ids alone) to `value` as the store computes it of each, in
    /// the transaction of the edit, where the store can and no rule on edits or domain asks to see each row: the rows
    /// that it left to the calculator, which are to be given their values as `SetValue` does. None where the store
    /// cannot, or the filter has a where clause or an extent, and then nothing has been written.
    std::optional<IdSet> UpdateComputed(const QueryFilter& rows, int field, const StoredComputation& value);
    void SetValue(ObjectId oid, int field, Variant value);
    void SetShape(ObjectId oid, Geometry shape);
    /// From now on, inserted rows keep the Global IDs that they are given, as the rows of a replica must.
    void KeepGlobalIds();
    void Delete(ObjectId oid);
    /// `Delete` of every row of `ids`: in one statement of the store where it can and no rule on edits or tracking asks
    /// to see each row, in the transaction of the edit; else one by one.
    void DeleteEach(const IdSet& ids);
    /// Deletes the row unless the deletion is refused, which changes nothing and lets the edit go on: the row is not
    /// there (as the edit sees the table), or the user may not delete rows of the table. Returns whether it deleted.
    /// Any other failure throws, as `Delete` does, and then the edit cannot commit.
    bool TryDelete(ObjectId oid);
    void DeleteAll();

    /// The name must suit the workspace (see `FieldChecker`). Returns the position. No cursor on the table may be
    /// open while its schema changes. A table has one Global ID field at most; it gives every row a new ID, and cannot
    /// be edited.
    int AddField(const Field& field);
    /// Throws when a value would not fit, and when the type of a field that holds values is to change.
    void AlterField(int field, const Field& definition);
    /// Indexes that use the field go with it.
    void DeleteField(int field);
    void AddIndex(const TableIndex& index);
    void DeleteIndex(StringView name);
    /// Of a table registered as versioned: sets the GUID field `field`, in the rows of every version at once, to the
    /// Global ID of the row of `related` (in whichever version has it) whose object ID the row's `key` holds, and
    /// leaves it null where none has. No version gets a new state for it, as none does for a new field.
    void FillGlobalKeys(int field, int key, Table& related);
    /// Records what the coordinates mean, without changing them.
    void SetSpatialReference(const SpatialReference& reference);
    /// Throws unless the subtype field is one of whole numbers, the codes differ and the fields that they name are
    /// there. A table without a subtype field keeps no subtypes. The values that rows hold are not checked.
    void SetSubtypes(Subtypes subtypes);
    /// Of a feature class: what its features are, and of an annotation class its extension.
    void SetFeatureType(FeatureType type, String annotation);
    /// Throws unless the fields of the editors hold text, those of the times dates, and no field serves two roles.
    /// From the next change on, they are kept and cannot be written otherwise.
    void SetEditorTracking(EditorTracking tracking);
    void RecalculateExtent();
    void Compact();

    /// The part of `Commit` that can fail, after which nothing more can be changed. Finish several sessions before
    /// committing the first.
    void Finish();
    void Commit();

private:
    struct State;

    /// `UpdateEach`, which changes the rows one by one where one statement cannot only if `rowByRowToo`.
    std::optional<int64_t> Update(const QueryFilter& rows, std::span<const int> reads, std::span<const int> writes,
                                  const std::function<bool(Row&)>& compute, FieldValues same, bool rowByRowToo,
                                  const std::optional<WholeRange>& onlyWithin = {});

    TablePtr m_table;
    std::unique_ptr<State> m_state;
};

/// The edit session of a workspace as a whole, for a run that edits several of its tables in a version. While it is
/// started, the edits of the workspace's versioned tables take part in it and make one new state of the version
/// together, which `Stop(true)` saves; stopping without saving, or destroying it, keeps none of them. Only a
/// workspace that keeps versions (`Versions`) has one.
class WorkspaceEditSession {
public:
    explicit WorkspaceEditSession(std::shared_ptr<Workspace> workspace);
    WorkspaceEditSession(const WorkspaceEditSession&) = delete;
    ~WorkspaceEditSession();

    /// Throws when the workspace keeps no versions, when another session edits its version (198) and when the user
    /// may not edit in it (1149).
    void Start();
    bool Started() const { return m_share.has_value(); }
    /// Throws when saving fails, and then nothing is kept.
    void Stop(bool save);

    /// What a run reports when it could not start: 496, that `workspace` is being edited or cannot be, unless
    /// `failure`, the error of `Start`, names a cause of its own.
    static Error TranslateStartError(const std::optional<Error>& failure, StringView workspace);

private:
    std::shared_ptr<Workspace> m_workspace;
    std::optional<VersionEditShare> m_share;
};

}  // namespace kessaline
