/*
 * Carries changes to a table's rows and schema from the callers to the format's `TableEditor`,
 * checking and fitting them on the way. An `AutoEditSession` keeps its working parts in `State`:
 * the editor, the fitter made from the current schema, and the hooks that run around each row's
 * write. Bulk changes go to the editor as one statement where nothing has to see the single rows,
 * and otherwise row by row. A change of schema is followed by `Refit`, as fitter, tracking and
 * domain locks all stem from the schema. `Finish` closes the session to further writes, and
 * `Commit` makes them last and frees the table for another session. Beside this stand the time
 * that a call may wait for locks, two switches kept per thread, and the edit sessions of versioned
 * workspaces.
 */
#include "host/data/edit_session.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/data/composite_fields.h"
#include "host/data/dataset_kinds.h"
#include "host/data/fault_injection.h"
#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "host/data/joined_commits.h"
#include "host/data/lock_waits.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/row_fitter.h"
#include "host/data/run_outputs.h"
#include "host/data/selection_upkeep.h"
#include "host/data/vector_keeps.h"
#include "host/data/where_clause.h"
#include "host/data/workspace.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// Throws unless the table can have `field`, as a new one or in the place of `replaced`. Converts its default.
void CheckDefinition(const Table& table, Field& field, std::optional<int> replaced) {
    // An empty `replaced` differs from every position found, so a new field is refused for any
    // namesake. An altered field may find itself, which is how it keeps its name.
    const auto namesake = table.GetFields().Find(field.name);
    if (namesake && namesake != replaced)
        throw Error(msg::AlreadyExists(Format("The field {} of {}", field.name, table.Name())), E_ALREADY_EXISTS);
    // The rules for names are applied just to names that the table does not have yet: a field
    // whose present name would not pass can still get another alias or length.
    const String valid = FieldChecker(table.Format()).ValidFieldName(field.name);
    if (!namesake && (valid.empty() || valid != field.name)) {
        throw Error(Format("A field of {} cannot be named \"{}\". Use a name such as \"{}\".", table.Path(), field.name,
                           valid.empty() ? "Field" : valid),
                    E_INVALIDARG);
    }
    // The conversion writes back into `field`, so callers hand over a copy of the definition that
    // they were given. An empty default is left as it is.
    if (!field.defaultValue.IsNull() && !field.Convert(field.defaultValue)) {
        throw Error(Format("The default of the field {} is not valid: {}.", field.name,
                           DescribeMisfit(field, field.defaultValue)),
                    E_INVALIDARG);
    }
}

/// The relationship class of which the field `name` of `table` is a key, if any: a class names its keys, so the field
/// cannot go or take another name while the class stands.
std::optional<String> ClassKeyedBy(const Table& table, StringView name) {
    // A table outside a workspace, or in one that offers no relationship classes, has no field
    // that is a key.
    const WorkspacePtr workspace = table.GetWorkspace();
    auto* stored = workspace ? workspace->Offers<RelationshipClasses>() : nullptr;
    if (!stored)
        return std::nullopt;
    // Both sides are compared without their qualifier and regardless of case, as a class and the
    // table may spell the same name differently.
    const String own = UnqualifiedName(table.Name());
    for (const RelationshipClass& relation : stored->ClassesOf(table.Name())) {
        // The two ends are tested apart, not one instead of the other, since a class may relate a
        // table to itself and then both of its keys lie here.
        const bool origin = EqualsNoCase(UnqualifiedName(relation.origin), own);
        const bool destination = EqualsNoCase(UnqualifiedName(relation.destination), own);
        // The destination's key depends on the class: with a table of its own, that table holds
        // the foreign keys and the destination is known by its primary key; without one, the
        // destination itself holds the origin's foreign key.
        if ((origin && EqualsNoCase(relation.originPrimaryKey, name)) ||
            (destination &&
             EqualsNoCase(relation.HasTable() ? relation.destinationPrimaryKey : relation.originForeignKey, name)))
            return relation.name;
    }
    // The table of a class pairs the rows of its ends by the two foreign keys.
    if (const std::optional<RelationshipClass> relation = stored->ClassWithTable(table.Name());
        relation &&
        (EqualsNoCase(relation->originForeignKey, name) || EqualsNoCase(relation->destinationForeignKey, name)))
        return relation->name;
    return std::nullopt;
}

/// The subtypes of a table once its field `from` is gone, where `to` is empty, or is named `to`: the subtype field
/// takes the new name, and what each subtype gives the field goes with it.
Subtypes SubtypesWithField(Subtypes subtypes, StringView from, StringView to) {
    // An empty `to` leaves the subtypes without a field. `DeleteField` refuses that case before it
    // gets here, so this matters for a rename.
    if (EqualsNoCase(subtypes.field, from))
        subtypes.field = String(to);
    for (Subtype& subtype : subtypes.subtypes) {
        // Keys in a map cannot be changed in place, so the entry is taken out, given the new key
        // and put back. For a deleted field taking it out is all there is to do, and the entry is
        // dropped at the end of the block.
        if (auto own = subtype.fields.extract(String(from)); own && !to.empty()) {
            own.key() = String(to);
            subtype.fields.insert(std::move(own));
        }
    }
    return subtypes;
}

// Throws if a stored value would not fit `altered`, naming the first such row. The rows are read
// just where the change could hurt one: another type, another length in either direction, or a
// field that stops taking nulls. For the last, `nullable` goes from true to false, so 0 >= 1 fails
// and the scan runs.
void CheckValuesSurvive(const Table& table, int field, const Field& altered) {
    const Field& current = table.GetFields()[field];
    const bool retyped = altered.type != current.type;
    if (!retyped && altered.length == current.length && altered.nullable >= current.nullable)
        return;
    // One column without shapes is read, which keeps the scan cheap on large feature classes.
    const CursorPtr rows = table.Search({.subFields = std::vector{field}, .withShapes = false});
    for (Row row; rows->Next(row);) {
        // A change of type is refused at the first value, even one that could be converted. Rows
        // that are all null let it through to the next test.
        if (retyped && !row[field].IsNull())
            throw Error(Format("The type of the field {} cannot change while it holds values.", current.name));
        // What the conversion changes is this copy of the row; nothing is written back to the
        // table.
        if (!altered.Convert(row[field])) {
            throw Error(Format("The field {} cannot be changed so, because of row {}: {}.", current.name, row.oid,
                               DescribeMisfit(altered, row[field])));
        }
    }
}

// Returns a copy of the index whose name matches regardless of case, so callers can go on with the
// name as the table spells it.
std::optional<TableIndex> FindIndex(const Table& table, StringView name) {
    for (const TableIndex& index : table.Indexes()) {
        if (EqualsNoCase(index.name, name))
            return index;
    }
    return std::nullopt;
}

/// Set while a `WaitingForLocks` lives.
thread_local bool t_waitingForLocks = false;
/// Set while a `ReadingFieldsAnew` lives.
thread_local bool t_readingFieldsAnew = false;

}  // namespace

namespace {

/// When the waits of the current call end, in milliseconds of the steady clock; 0 before its first wait.
std::atomic<int64_t> g_lockWaitsEnd = 0;

// Taken from the steady clock, so that setting the system's time neither cuts a wait short nor
// draws it out.
int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Starts a new allowance of waiting time: the zero makes the next `MayWaitForLock` set the end
// afresh. The end is shared by all threads of the process.
void BeginLockWaits() {
    g_lockWaitsEnd = 0;
}

// Says whether the current call has waiting time left, and starts the clock when first asked. All
// waits of a call share one end, so a call that meets several locks does not wait the full time
// for each. If `c_lockWaitSeconds` were 5 and the first question came at 1000 ms, the end would be
// 6000: asked at 5999 the answer is yes, at 6000 no.
bool MayWaitForLock() {
    const int64_t now = SteadyMilliseconds();
    int64_t end = 0;
    // Sets the end just where it is still 0. Where several threads ask at once, one of them sets
    // it and the others keep to it.
    g_lockWaitsEnd.compare_exchange_strong(end, now + int64_t{c_lockWaitSeconds} * 1000);
    return now < g_lockWaitsEnd;
}

namespace {

/// Whether a lock of this process, which no wait of its own can end, holds `file`: the kernel's list of locks names the
/// process that holds each, by the device and inode of its file.
bool LockedByThisProcess(const std::filesystem::path& file) {
    // The device and inode are what the kernel's list names a file by. A file that cannot be
    // looked up counts as not locked by this process.
    struct stat status {};
    if (stat(file.c_str(), &status) != 0)
        return false;
    // From the space before the process's number, which would else be found at the end of a longer one.
    const String own =
        Format(" {} {:02x}:{:02x}:{} ", getpid(), major(status.st_dev), minor(status.st_dev), status.st_ino);
    // If the list cannot be opened, the loop does not run and the answer is no, so the caller
    // waits as it would for another process.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // Process 812 with inode 4711 on device 8:17 is sought as " 812 08:11:4711 ", the device
        // in hexadecimal. The space at the end keeps inode 47112 from matching. Locks of other
        // kinds than FLOCK are passed over.
        if (line.find(" FLOCK ") != std::string::npos && line.find(own) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

// Tries for the lock until it gets it or the call's waiting time is used up, and then lets the
// last refusal through. Errors other than a held lock are thrown at once, as waiting would not
// mend them.
DatasetLock AwaitDatasetLock(const std::filesystem::path& file, StringView datasetPath) {
    for (;;) {
        try {
            return DatasetLock(file, datasetPath);
        } catch (const Error& error) {
            // The order of the tests matters: `MayWaitForLock` comes last because asking it starts
            // the clock, which an error that is thrown anyway should not do.
            if (error.GetMessage().id != msg::CannotLockSchema.id || LockedByThisProcess(file) || !MayWaitForLock())
                throw;
        }
        // A pause between tries spares the processor; an allowance of 5 seconds would give at most
        // some 250 tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The former value is kept, not assumed to be false, so that a guard inside another one leaves the
// outer one in force when it ends. The flag belongs to the thread, so a guard has to end on the
// thread that made it.
ReadingFieldsAnew::ReadingFieldsAnew() : m_before(std::exchange(t_readingFieldsAnew, true)) {}

ReadingFieldsAnew::~ReadingFieldsAnew() {
    t_readingFieldsAnew = m_before;
}

// Lets changed fields pass on a thread that is reading them anew, and throws on any other. Callers
// go on after it only in the first case.
void RefuseChangedFields(StringView datasetPath) {
    if (!t_readingFieldsAnew)
        throw ChangedByAnotherProgram(datasetPath);
}

// Nests in the same way as `ReadingFieldsAnew`: the destructor puts back what was set before.
WaitingForLocks::WaitingForLocks() : m_before(std::exchange(t_waitingForLocks, true)) {}

WaitingForLocks::~WaitingForLocks() {
    t_waitingForLocks = m_before;
}

// Answers for the calling thread alone; a guard on one thread does not show on another.
bool WaitingForLocks::Active() {
    return t_waitingForLocks;
}

// An empty result means that the format has no such statement and nothing was written, upon which
// the session can go row by row. A count of 0 would instead mean that the work is done and no row
// changed.
std::optional<int64_t> TableEditor::UpdateEach(const IdSet*, std::span<const int>, std::span<const int>,
                                               const std::function<bool(Row&)>&, const FieldValues&,
                                               const WholeRange*) {
    return std::nullopt;
}

// As with `UpdateEach`, an empty result stands for "not done here"; the session hands it on to its
// own caller, who has to compute the values otherwise.
std::optional<IdSet> TableEditor::UpdateComputed(const IdSet*, int, const StoredComputation&) {
    return std::nullopt;
}

// False makes `AutoEditSession::DeleteEach` delete the rows one at a time.
bool TableEditor::DeleteEach(const IdSet&) {
    return false;
}

// Throws instead of doing nothing, so that a caller does not take subtypes for kept that the
// format has dropped.
void TableEditor::SetSubtypes(const Subtypes&) {
    throw Error("This format cannot keep subtypes. Copy the table into a geodatabase or into memory.", E_NOTIMPL);
}

void TableEditor::SetFeatureType(FeatureType, const String&) {
    throw Error("This format cannot keep annotation. Copy the feature class into a geodatabase or into memory.",
                E_NOTIMPL);
}

void TableEditor::FillGlobalKeys(int, int, Table&) {
    throw Error("Only a table registered as versioned has its keys filled in every version.", E_NOTIMPL);
}

void TableEditor::SetEditorTracking(const EditorTracking&) {
    throw Error("This format cannot track editors. Copy the table into a geodatabase or into memory.", E_NOTIMPL);
}

// Made at its first use, so that sources can be added while other static objects are still being
// set up, whatever order those are made in.
std::vector<WriteHookSource>& HookSources() {
    static std::vector<WriteHookSource> sources;
    return sources;
}

// Sources are asked when a session opens, so one that is added later has no part in sessions
// already open. The order of adding is the order in which their hooks run.
void AddWriteHookSource(WriteHookSource source) {
    HookSources().push_back(std::move(source));
}

// The working parts of one session, from the start of the edit to `End`. They live apart from the
// session so that it can be moved while the hooks and the editor stay where they are.
struct AutoEditSession::State {
    // The fitter has to stand before the sources are asked for their hooks. If either step throws,
    // the editor goes with the half-made state, and the table has not been marked as being edited
    // yet.
    explicit State(Table& edited) : table(edited), editor(table.BeginEdit()) {
        Refit();
        for (const WriteHookSource& source : HookSources()) {
            for (std::shared_ptr<WriteHook>& hook : source(table))
                followers.push_back(std::move(hook));
        }
    }
    ~State() { End(); }

    // May be called twice, and is: by `Commit` and again by the destructor. The second time the
    // editor is gone already, so the mark on the table is left alone, which by then may belong to
    // a newer session.
    void End() {
        if (std::exchange(editor, nullptr))
            table.m_openEdit = nullptr;
        // From here on others can change the domains again.
        domainLocks.reset();
    }

    /// Every change goes through here.
    TableEditor& Editor() const {
        // A session is closed in two ways: `Finish` sets `finished` while the editor still awaits
        // its commit, and `End` lets the editor go.
        if (!editor || finished)
            throw Error(Format("The edit session on {} has ended.", table.Path()));
        InjectedFault::Check(DataOperation::Write);
        return *editor;
    }

    // Makes anew what was derived from the schema. It has to follow every change of schema before
    // the next row is written, or rows would be fitted to fields that are no longer so.
    void Refit() {
        // This replaces the fitter and with it whatever was set on it, which is why
        // `keepGlobalIds` is applied again at the end.
        fitter.emplace(table.Schema(), table.Format(), table.Path(), true);
        if (const WorkspacePtr workspace = table.GetWorkspace()) {
            fitter->HoldToDomains(*workspace);
            // While the edit lasts, the domains that its rows are held to do not change.
            if (auto* domains = workspace->Offers<AttributeDomains>())
                domainLocks = domains->HoldDomains(DomainsUsed(table.Schema()), table.Path());
        }
        // Made again too, as the schema may have gained, lost or renamed the fields that it
        // tracks.
        tracking = MakeTrackingHook(table);
        if (keepGlobalIds)
            fitter->KeepGlobalIds();
    }

    // Runs `write` between the hooks: first tracking, then the table's own, then the followers.
    // `row` and `fields` are passed by reference, so what a hook adds is seen by the later hooks
    // and by the write. An exception ends the sequence at once: a hook that throws beforehand
    // prevents the write, and a write that throws leaves `AfterWrite` uncalled. Tracking is told
    // of the time before the write alone.
    template <class Write>
    void WithHooks(RowChange change, Row& row, std::vector<int>& fields, Write&& write) const {
        if (tracking)
            tracking->BeforeWrite(change, row, fields);
        for (const auto& hook : table.m_writeHooks)
            hook->BeforeWrite(change, row, fields);
        for (const auto& hook : followers)
            hook->BeforeWrite(change, row, fields);
        write();
        for (const auto& hook : table.m_writeHooks)
            hook->AfterWrite(change, row);
        for (const auto& hook : followers)
            hook->AfterWrite(change, row);
    }

    // Leaves out `tracking`, which has no part in `Finish`, `Commit` or `Committed`.
    void ForEachHook(const std::function<void(WriteHook&)>& call) const {
        for (const auto& hook : table.m_writeHooks)
            call(*hook);
        for (const auto& hook : followers)
            call(*hook);
    }

    /// Starts an update in `changed`, whose memory serves every row.
    void BeginUpdate(ObjectId oid, std::span<const int> fields) {
        // Refuses fields that are not attributes and those that editor tracking fills. Hooks run
        // after this check, so fields that they add to the list are not held to it, and a position
        // out of range throws.
        for (int field : fields) {
            const Field& definition = table.GetFields().at(field);
            if (!definition.IsAttribute() || table.Schema().tracking.Tracks(definition.name))
                throw Error(
                    Format("The field {} of {} cannot be edited.", table.GetFields()[field].name, table.Path()));
        }
        // The values of earlier rows stay in `changed`, as clearing them would cost time on each
        // row. Just the fields named in `changedFields` hold values of this row.
        changed.oid = oid;
        changed.values.resize(table.GetFields().size());
        changedFields.assign(fields.begin(), fields.end());
    }

    /// Of a shape that is written, where the format keeps no arcs or curves.
    void CountCurves(const Geometry& shape) {
        // Counts shapes, not curves: one line with three arcs adds 1. The sum is told once, at the
        // commit.
        if (!shape.HasCurves())
            return;
        const auto* relation = dynamic_cast<const RelationTable*>(&table);
        // The format alone does not settle it: a table of a database may keep no curves although
        // its format can. Either of the two is enough for the shape to be counted.
        if (!KeepsOf(table.Format()).keepsCurves || (relation && !relation->KeepsCurves()))
            ++curved;
    }

    // Writes what `changed` and `changedFields` hold, which `BeginUpdate` and its caller have
    // filled. Fitting happens inside the hooks' bracket, so values that hooks have set are fitted
    // and held to domains like those of the caller.
    void WriteUpdate(bool withShape) {
        withShape = withShape && table.Schema().HasShapes();
        WithHooks(RowChange::Update, changed, changedFields, [&] {
            for (int field : changedFields)
                fitter->FitValue(changed[field], field, changed.oid);
            // Comes after all fields are fitted, since the domains may depend on the subtype,
            // which may itself be among the changed fields.
            fitter->CheckDomains(changed, changedFields, SubtypeOfChanged());
            if (withShape) {
                fitter->FitShape(changed.shape, changed.oid);
                CountCurves(changed.shape);
            }
            // A row with neither fields nor a shape to write is left alone, although its hooks
            // have run.
            if (withShape || !changedFields.empty())
                Editor().Update(changed, changedFields, withShape);
        });
    }

    /// The subtype of a row that sets the subtype field, if it does; none for a table without subtypes.
    std::optional<int64_t> SubtypeOf(const Row& row, std::span<const int> fields) const {
        // Looks at the given row alone. Nothing is read from the table, so an empty result can
        // also mean that the row keeps a subtype which is not known here.
        const Subtypes& subtypes = table.Schema().subtypes;
        if (!subtypes.HasField())
            return std::nullopt;
        const int field = table.FieldIndex(subtypes.field);
        return std::ranges::find(fields, field) != fields.end() ? row[field].ToInteger() : std::nullopt;
    }

    /// The subtype of the row being updated, as it will be.
    std::optional<int64_t> SubtypeOfChanged() const {
        const Subtypes& subtypes = table.Schema().subtypes;
        if (!subtypes.HasField())
            return std::nullopt;
        const int field = table.FieldIndex(subtypes.field);
        // A new value of the subtype field decides over the stored one, as the row is checked as
        // it will be.
        if (std::ranges::find(changedFields, field) != changedFields.end())
            return changed[field].ToInteger();
        // Where no subtype has domains of its own, the stored subtype would change nothing, and a
        // query for each row is saved.
        if (!fitter->HasSubtypeDomains())
            return std::nullopt;
        Row stored;
        const CursorPtr rows = table.Search(
            {.ids = IdSet(std::vector{changed.oid}), .subFields = std::vector{field}, .withShapes = false});
        return rows->Next(stored) ? stored[field].ToInteger() : std::nullopt;
    }

    /// Gives each row that has none a new Global ID.
    void FillGlobalIds(int field) {
        // Writes straight to the editor, past the hooks and tracking, so that filling a new field
        // does not count as somebody's edit of the row. A row that has an ID keeps it.
        const std::vector<int> fields{field};
        const CursorPtr rows = table.Search({.subFields = fields, .withShapes = false});
        for (Row row; rows->Next(row);) {
            if (!row[field].IsNull() && !row[field].ToText().empty())
                continue;
            row[field] = Guid::Create().Text();
            Editor().Update(row, fields, false);
        }
    }

    // A reference, which the session's `m_table` keeps valid.
    Table& table;
    // Null once the edit has ended.
    std::unique_ptr<TableEditor> editor;
    std::optional<RowFitter> fitter;
    /// The table's own rules, which come before every other hook.
    std::shared_ptr<WriteHook> tracking;
    /// Those of `HookSources`, which come after the table's own.
    std::vector<std::shared_ptr<WriteHook>> followers;
    // Held from the first `Refit` to `End`. A later `Refit` takes the new hold before the old one
    // is let go.
    std::shared_ptr<void> domainLocks;
    // Remembered here because `Refit` makes a new fitter, which knows nothing of it.
    bool keepGlobalIds = false;
    /// The shapes written with arcs or curves that the format keeps as straight segments.
    int64_t curved = 0;
    Row changed;
    std::vector<int> changedFields;
    // Gathered as rows go and handed over at the commit, where selections are brought in line.
    Deletions deletions;
    bool finished = false;
    // The thread that opened the session, on which alone `OpenOn` hands it out.
    const std::thread::id thread = std::this_thread::get_id();
};

// Opens the edit, or throws the most telling refusal: a join comes first, then a layer computed
// from other tables, then whatever reason the table itself gives. A table that is being edited
// already is refused as locked.
AutoEditSession::AutoEditSession(TablePtr table) : m_table(std::move(table)) {
    if (m_table->IsJoin())
        throw Error(
            {msg::NotEditable.id,
             Format("{} cannot be changed in this way through a join. Remove the join first.", m_table->Name())});
    if (!m_table->CanEdit() && !m_table->Sources().empty())
        throw Error({msg::NotEditable.id, Format("{} cannot be changed in this way through a layer that is computed "
                                                 "from it. Give the table itself, or copy the layer first.",
                                                 m_table->Name())});
    if (!m_table->CanEdit())
        throw Error(m_table->NotEditableMessage());
    if (m_table->IsBeingEdited())
        throw Error(msg::CannotLockSchema(ShownPath(m_table->Path())));
    // An edit that an engine makes itself, outside the tool's, belongs to the run's change as well.
    RunPublishing::BeforeEditing(*m_table);
    // The table is marked last, once the state stands, so that a failure on the way leaves it free
    // for the next attempt.
    m_state = std::make_unique<State>(*m_table);
    m_table->m_openEdit = this;
}

// The table points to its open session by address, so a move has to set that pointer to the new
// place. It does so just while the editor is open; after `End` the mark may be another session's.
AutoEditSession::AutoEditSession(AutoEditSession&& other) noexcept
    : m_table(std::move(other.m_table)), m_state(std::move(other.m_state)) {
    if (m_state && m_state->editor)
        m_table->m_openEdit = this;
}

// Stands here because `State` is complete only in this file. A session that goes without `Commit`
// ends its edit and lets the editor go uncommitted.
AutoEditSession::~AutoEditSession() = default;

// Gives the session to code further down the call that edits the same table. On another thread the
// answer is null although the table is being edited, so null does not mean that the table is free.
AutoEditSession* AutoEditSession::OpenOn(const Table& table) {
    AutoEditSession* open = table.m_openEdit;
    return open && open->m_state->thread == std::this_thread::get_id() ? open : nullptr;
}

// Set both on the state, for the fitters to come, and on the fitter in use.
void AutoEditSession::KeepGlobalIds() {
    m_state->keepGlobalIds = true;
    m_state->fitter->KeepGlobalIds();
}

// Takes the row by value, as defaults, hooks and fitting change it. `Complete` runs before the
// hooks, so they see a full row, and `FitNewRow` after them, so what they set is fitted. The ID is
// -1 until the editor gives one, which `AfterWrite` then finds in the row.
ObjectId AutoEditSession::Insert(Row row) {
    std::vector<int> noFields;
    row.oid = -1;
    m_state->fitter->Complete(row);
    m_state->WithHooks(RowChange::Insert, row, noFields, [&] {
        m_state->fitter->FitNewRow(row);
        m_state->CountCurves(row.shape);
        row.oid = m_state->Editor().Insert(row);
    });
    return row.oid;
}

// Copies just the named fields into the shared `changed`; other values in `row` are ignored. A row
// too short for a named field throws.
void AutoEditSession::Update(const Row& row, std::span<const int> fields, bool withShape) {
    m_state->BeginUpdate(row.oid, fields);
    for (int field : fields)
        m_state->changed[field] = row.values.at(field);
    if (withShape)
        m_state->changed.shape = row.shape;
    m_state->WriteUpdate(withShape);
}

// The inner `Update` returns nothing only where going row by row is ruled out. Here it is allowed,
// so the result can be read without a test.
int64_t AutoEditSession::UpdateEach(const QueryFilter& rows, std::span<const int> reads, std::span<const int> writes,
                                    const std::function<bool(Row&)>& compute, FieldValues same,
                                    std::optional<WholeRange> onlyWithin) {
    return *Update(rows, reads, writes, compute, std::move(same), true, onlyWithin);
}

// An empty result means that one statement could not do it and no row was written, so the caller
// has to choose another way.
std::optional<int64_t> AutoEditSession::UpdateInOneStatement(const QueryFilter& rows, std::span<const int> reads,
                                                             std::span<const int> writes,
                                                             const std::function<bool(Row&)>& compute) {
    return Update(rows, reads, writes, compute, {}, false);
}

// Changes the rows of the filter in one of two ways. One statement of the editor is used where no
// hook, tracking or subtype has to see the single rows and no shapes are asked about. Otherwise,
// if `rowByRowToo` allows it, the rows are read, computed and written singly. `writes` are the
// fields that `compute` sets, and `same` holds values that are alike for every row. Returns the
// number of rows changed.
std::optional<int64_t> AutoEditSession::Update(const QueryFilter& rows, std::span<const int> reads,
                                               std::span<const int> writes, const std::function<bool(Row&)>& compute,
                                               FieldValues same, bool rowByRowToo,
                                               const std::optional<WholeRange>& onlyWithin) {
    State& state = *m_state;
    std::vector<int> sameFields;
    for (const auto& [field, value] : same) {
        // A field in both lists would get its value from whichever was written last, so the
        // request is refused.
        if (std::ranges::find(writes, field) != writes.end())
            throw Error(
                Format("The field {} of {} is given two values.", m_table->GetFields().at(field).name, m_table->Path()),
                E_INVALIDARG);
        sameFields.push_back(field);
    }
    // Called twice for its checks alone, with -1 for want of a row: both lists have to be editable
    // before anything is read or written.
    state.BeginUpdate(-1, sameFields);
    state.BeginUpdate(-1, writes);
    const Fields& fields = m_table->GetFields();
    // Fitted once, as the same values of every row.
    for (auto& [field, value] : same)
        state.fitter->FitValue(value, field, -1);
    // An empty set selects no rows, whereas an absent one selects without regard to IDs. This
    // follows the checks, so a faulty request throws even when no row is chosen.
    if (rows.ids && rows.ids->empty())
        return 0;
    // The statement reads what the where clause needs of each row, and the clause decides on it.
    std::optional<WhereClause> where;
    std::vector<int> wanted(reads.begin(), reads.end());
    bool whereReadsShapes = false;
    if (!Trim(rows.whereClause).empty()) {
        where.emplace(rows.whereClause, fields, m_table->Name());
        // Fields of the clause are added to those read, without repeating one: with `reads` of 2
        // and 5 and a clause on 5 and 7, the statement reads 2, 5 and 7.
        for (int field : where->FieldsUsed()) {
            whereReadsShapes |= fields[field].type == FieldType::Geometry;
            if (std::ranges::find(wanted, field) == wanted.end())
                wanted.push_back(field);
        }
    }
    // A subtype that the row keeps would have to be read while the statement writes it.
    const bool seesEachRow = state.tracking || !m_table->m_writeHooks.empty() || !state.followers.empty() ||
                             (m_table->Schema().subtypes.HasField() && state.fitter->HasSubtypeDomains());
    if (!rows.extent && !whereReadsShapes && !seesEachRow) {
        const std::vector<int> written(writes.begin(), writes.end());
        Row sameRow{.values = std::vector<Variant>(fields.size())};
        for (const auto& [field, value] : same)
            sameRow[field] = value;
        // One check serves all rows. No subtype is given, and none is needed, since tables whose
        // subtypes have domains do not come this way.
        state.fitter->CheckDomains(sameRow, sameFields, std::nullopt);
        const std::optional<int64_t> changed = state.Editor().UpdateEach(
            rows.ids ? &*rows.ids : nullptr, wanted, writes,
            [&](Row& row) {
                // The clause is tested first, so `compute` is not called for rows outside the
                // selection. False from either leaves the row unchanged.
                if ((where && !where->Matches(row)) || !compute(row))
                    return false;
                // Fitted after `compute`, and before the domains are checked, so the check sees
                // the values as they will be stored.
                for (int field : written)
                    state.fitter->FitValue(row[field], field, row.oid);
                state.fitter->CheckDomains(row, written, state.SubtypeOf(row, written));
                return true;
            },
            same, onlyWithin ? &*onlyWithin : nullptr);
        // Tests whether there is a count, not whether it is above 0: a statement that changed no
        // rows has still done the work.
        if (changed)
            return *changed;
    }
    if (!rowByRowToo)
        return std::nullopt;
    // Read first, so that no cursor is open while the rows change.
    QueryFilter reading = rows;
    // `reading` keeps the IDs, extent and where clause of the filter, so the search chooses the
    // rows and the clause's own fields need not be asked for.
    reading.subFields = std::vector<int>(reads.begin(), reads.end());
    reading.withShapes = false;
    std::vector<Row> read;
    const CursorPtr cursor = m_table->Search(reading);
    for (Row row; cursor->Next(row);) {
        // Brought to one place per field, as values are set below by position, also in fields that
        // were not read.
        row.values.resize(fields.size());
        read.push_back(std::move(row));
    }
    std::vector<int> written(writes.begin(), writes.end());
    written.insert(written.end(), sameFields.begin(), sameFields.end());
    int64_t changed = 0;
    for (Row& row : read) {
        // If three rows were read and `compute` says no to one, two are written and 2 is returned.
        // Each write goes through the hooks like a single `Update`.
        if (compute(row)) {
            for (const auto& [field, value] : same)
                row[field] = value;
            Update(row, written);
            ++changed;
        }
    }
    return changed;
}

// Has the editor compute the values itself, so they do not pass through the session. It therefore
// declines, with an empty result, wherever something here would have to see them: tracking, hooks,
// subtypes, a domain on the field, or a filter by extent or clause.
std::optional<IdSet> AutoEditSession::UpdateComputed(const QueryFilter& rows, int field,
                                                     const StoredComputation& value) {
    State& state = *m_state;
    const bool seesEachRow = state.tracking || !m_table->m_writeHooks.empty() || !state.followers.empty() ||
                             m_table->Schema().subtypes.HasField() || !m_table->GetFields().at(field).domain.empty();
    if (seesEachRow || rows.extent || !Trim(rows.whereClause).empty())
        return std::nullopt;
    state.BeginUpdate(-1, {&field, 1});
    // An empty set, not an empty result: the work is done, as there were no rows to change.
    if (rows.ids && rows.ids->empty())
        return IdSet();
    return state.Editor().UpdateComputed(rows.ids ? &*rows.ids : nullptr, field, value);
}

void AutoEditSession::SetValue(ObjectId oid, int field, Variant value) {
    m_state->BeginUpdate(oid, {&field, 1});
    m_state->changed[field] = std::move(value);
    m_state->WriteUpdate(false);
}

// Goes through `WriteUpdate` without fields. On a table without shapes the shape is dropped and
// just the hooks run.
void AutoEditSession::SetShape(ObjectId oid, Geometry shape) {
    m_state->BeginUpdate(oid, {});
    m_state->changed.shape = std::move(shape);
    m_state->WriteUpdate(true);
}

void AutoEditSession::Delete(ObjectId oid) {
    Row row{.oid = oid};
    std::vector<int> noFields;
    m_state->WithHooks(RowChange::Delete, row, noFields, [&] { m_state->Editor().Delete(oid); });
    // Noted after the write, so that a deletion that throws is not counted as done.
    m_state->deletions.ids.push_back(oid);
}

void AutoEditSession::DeleteEach(const IdSet& ids) {
    State& state = *m_state;
    // Hooks and tracking are told of each deleted row by its ID, which one statement for all would
    // pass by.
    const bool seesEachRow = state.tracking || !m_table->m_writeHooks.empty() || !state.followers.empty();
    if (!ids.empty() && !seesEachRow && state.Editor().DeleteEach(ids)) {
        state.deletions.ids.insert(state.deletions.ids.end(), ids.begin(), ids.end());
        return;
    }
    // Also reached where the editor declined the set. An empty set ends here without doing
    // anything.
    for (ObjectId oid : ids)
        Delete(oid);
}

// Answers false where `Delete` is not to be tried: the editor may not delete, or the row is not
// there. Other failures still throw.
bool AutoEditSession::TryDelete(ObjectId oid) {
    if (!m_state->Editor().MayDelete())
        return false;
    // The list of fields is given but empty, so the search asks for no values and just shows
    // whether the row exists.
    Row row;
    if (!m_table->Search({.ids = IdSet(std::vector{oid}), .subFields = std::vector<int>{}, .withShapes = false})
             ->Next(row))
        return false;
    Delete(oid);
    return true;
}

// The hooks get a single call with an empty row, not one for each row of the table, so they have
// to know `DeleteAll` as a change of its own.
void AutoEditSession::DeleteAll() {
    Row noRow;
    std::vector<int> noFields;
    m_state->WithHooks(RowChange::DeleteAll, noRow, noFields, [&] { m_state->Editor().DeleteAll(); });
    m_state->deletions.all = true;
}

// Checks a copy of the definition, adds the field and returns its position. The limits on names
// and numbers of fields are tested before the editor is called, so a refusal leaves the table as
// it was.
int AutoEditSession::AddField(const Field& field) {
    if (field.type == FieldType::Oid || field.type == FieldType::Geometry)
        throw Error(Format("A field of the type {} cannot be added.", GetFieldType(field.type)), E_INVALIDARG);
    Field checked = field;
    if (checked.type == FieldType::GlobalId) {
        if (const auto taken = m_table->GetFields().NameOf(FieldType::GlobalId))
            throw Error(Format("{} has a Global ID field already: {}.", m_table->Path(), *taken), E_ALREADY_EXISTS);
        // A Global ID is given by the session and not by users, so whatever the definition says of
        // nulls, editing, defaults and domains is overruled.
        checked.nullable = false;
        checked.editable = false;
        checked.defaultValue = {};
        checked.domain.clear();
    }
    CheckDefinition(*m_table, checked, std::nullopt);
    // Object IDs and shapes are left out of the count. A table with one of each and 10 other
    // fields is judged by 11, the new one included.
    const auto columns = std::ranges::count_if(m_table->GetFields(), [](const Field& other) {
        return other.type != FieldType::Oid && other.type != FieldType::Geometry;
    });
    if (const std::optional<String> tooMany =
            TooManyFields(m_table->Format(), static_cast<size_t>(columns) + 1, m_table->Schema().HasShapes()))
        throw Error(
            Format("The field {} cannot be added to {}. {}", checked.name, ShownPath(m_table->Path()), *tooMany),
            E_INVALIDARG);
    m_state->Editor().AddField(checked);
    SayRenamedFields(m_table->Path(), StringArray{checked.name}, StringArray{checked.name});
    // The fitter has to know the new field before a row is written, and the position is then
    // looked up by name.
    m_state->Refit();
    const int position = m_table->FieldIndex(checked.name);
    // Existing rows have no ID in the new field, which takes no nulls, so they are filled at once.
    if (checked.type == FieldType::GlobalId)
        m_state->FillGlobalIds(position);
    return position;
}

// Changes a field's definition after checking the stored values and whatever refers to the field
// by name. A new alias alone skips the check of values, as it touches none, and can be given to
// any field.
void AutoEditSession::AlterField(int field, const Field& definition) {
    const Field& current = m_table->GetFields().at(field);
    Field checked = definition;
    CheckDefinition(*m_table, checked, field);

    // The present field with the new alias. If that equals the wanted definition, nothing but the
    // alias changes, whatever other properties a field has.
    Field aliasOnly = current;
    aliasOnly.alias = checked.alias;
    if (checked != aliasOnly) {
        if (!current.IsAttribute() || checked.type == FieldType::Oid || checked.type == FieldType::Geometry)
            throw Error(Format("Only the alias of the field {} can be changed.", current.name), E_INVALIDARG);
        CheckValuesSurvive(*m_table, field, checked);
    }
    // Compared exactly, so "height" to "Height" is a rename as well.
    const bool renamed = checked.name != current.name;
    if (const std::optional<String> relation = renamed ? ClassKeyedBy(*m_table, current.name) : std::nullopt)
        throw Error(Format("The field {} of {} is a key of the relationship class {}, which names it, so it keeps its "
                           "name. Delete the class first to rename it.",
                           current.name, m_table->Path(), *relation),
                    E_INVALIDARG);
    if (const std::optional<String> composite = renamed ? CompositeUsingField(*m_table, current.name) : std::nullopt)
        throw Error(
            Format("The field {} of {} is read by {}, so it keeps its name. Remove {} from that first to rename "
                   "it.",
                   current.name, m_table->Path(), ShownPath(*composite), m_table->Name()),
            E_INVALIDARG);
    // Subtypes and name are copied before the editor runs, since `current` refers to the table's
    // own fields, which the change replaces.
    const Subtypes subtypes = m_table->Schema().subtypes;
    const String from = current.name;
    m_state->Editor().AlterField(field, checked);
    if (renamed)
        SayRenamedFields(m_table->Path(), StringArray{checked.name}, StringArray{checked.name});
    m_state->Refit();
    if (renamed && subtypes.HasField()) {
        // The subtypes are written again just where the schema does not already show them under
        // the new name.
        if (Subtypes moved = SubtypesWithField(subtypes, from, checked.name); moved != m_table->Schema().subtypes)
            SetSubtypes(std::move(moved));
    }
}

// Refuses a field that the table or something else depends on, and otherwise removes it with its
// indexes and subtype settings. All refusals come before the first change, so a refused field
// still has its indexes.
void AutoEditSession::DeleteField(int field) {
    // A copy, as the name is needed after the field has gone.
    const Field deleted = m_table->GetFields().at(field);
    if (deleted.required || deleted.type == FieldType::Oid || deleted.type == FieldType::Geometry)
        throw Error(Format("The field {} of {} is required and cannot be deleted.", deleted.name, m_table->Path()));
    if (m_table->Schema().tracking.Tracks(deleted.name))
        throw Error(
            Format("The field {} of {} keeps editor tracking. Disable that first.", deleted.name, m_table->Path()));
    const Subtypes subtypes = m_table->Schema().subtypes;
    if (subtypes.HasField() && EqualsNoCase(subtypes.field, deleted.name))
        throw Error(Format("The field {} of {} says which subtype each row is. Remove its subtypes first.",
                           deleted.name, m_table->Path()),
                    E_INVALIDARG);
    if (const std::optional<String> relation = ClassKeyedBy(*m_table, deleted.name))
        throw Error(Format("The field {} of {} is a key of the relationship class {}. Delete the class first.",
                           deleted.name, m_table->Path(), *relation),
                    E_INVALIDARG);
    if (const std::optional<String> composite = CompositeUsingField(*m_table, deleted.name))
        throw Error(Format("The field {} of {} is read by {}. Remove {} from that first.", deleted.name,
                           m_table->Path(), ShownPath(*composite), m_table->Name()),
                    E_INVALIDARG);
    for (const TableIndex& index : m_table->Indexes()) {
        // An index goes even if the field is just one of several that it covers.
        if (FindNoCase(index.fields, deleted.name))
            m_state->Editor().DeleteIndex(index.name);
    }
    m_state->Editor().DeleteField(field);
    m_state->Refit();
    // What the subtypes gave to the field is taken out, and written just where that makes a
    // difference.
    if (Subtypes kept = SubtypesWithField(subtypes, deleted.name, {}); kept != m_table->Schema().subtypes)
        SetSubtypes(std::move(kept));
}

void AutoEditSession::AddIndex(const TableIndex& index) {
    if (FindIndex(*m_table, index.name))
        throw Error(msg::AlreadyExists(Format("The index {} of {}", index.name, m_table->Name())), E_ALREADY_EXISTS);
    // A spatial index needs shapes, and any other at least one field. Fields named for a spatial
    // index are not required.
    if (index.spatial ? !m_table->Schema().HasShapes() : index.fields.empty())
        throw Error(Format("The index {} of {} has no field to work on.", index.name, m_table->Name()), E_INVALIDARG);
    TableIndex checked = index;
    // The names are put as the table spells them, so the editor need not match them regardless of
    // case.
    for (String& name : checked.fields)
        name = m_table->GetFields()[m_table->FieldIndex(name)].name;
    m_state->Editor().AddIndex(checked);
}

// Finds the index regardless of case and deletes it by its stored name.
void AutoEditSession::DeleteIndex(StringView name) {
    const auto index = FindIndex(*m_table, name);
    if (!index)
        throw Error(Format("{} has no index {}.", m_table->Path(), name), E_INVALIDARG);
    m_state->Editor().DeleteIndex(index->name);
}

// Has the editor fill the GUID field `field` from `related`: the row there whose object ID stands
// in `key` gives its Global ID. Both fields and the other table are checked first, so that the
// editor is not called for a pairing that cannot work.
void AutoEditSession::FillGlobalKeys(int field, int key, Table& related) {
    const Fields& fields = m_table->GetFields();
    if (fields.at(field).type != FieldType::Guid || !IsIntegerType(fields.at(key).type))
        throw Error(Format("The field {} of {} cannot take the Global IDs of the rows whose object IDs {} holds.",
                           fields.at(field).name, m_table->Path(), fields.at(key).name),
                    E_INVALIDARG);
    if (!related.GetFields().Find(FieldType::GlobalId) || !related.GetFields().Find(FieldType::Oid))
        throw Error(Format("{} has no Global IDs to key on.", related.Path()), E_INVALIDARG);
    m_state->Editor().FillGlobalKeys(field, key, related);
}

void AutoEditSession::SetSpatialReference(const SpatialReference& reference) {
    if (!m_table->Schema().HasShapes())
        throw Error(Format("{} has no shapes, so it has no coordinate system.", m_table->Path()), E_INVALIDARG);
    m_state->Editor().SetSpatialReference(reference);
    m_state->Refit();
}

// Replaces all subtypes of the table. Without a subtype field the whole set is emptied, even if
// subtypes were given with it. The field's name is put as the table spells it.
void AutoEditSession::SetSubtypes(Subtypes subtypes) {
    if (!subtypes.HasField()) {
        subtypes = {};
    } else {
        const Field& field = m_table->GetFields()[m_table->FieldIndex(subtypes.field)];
        if (field.type != FieldType::SmallInteger && field.type != FieldType::Integer)
            throw Error(
                Format("The field {} holds no whole numbers, so it cannot say which subtype a row is.", field.name),
                E_INVALIDARG);
        subtypes.field = field.name;
    }
    // Compares each code with those before it: of the codes 1, 2, 1 the third is refused, as the
    // first has it already.
    for (size_t i = 0; i < subtypes.subtypes.size(); ++i) {
        const Subtype& subtype = subtypes.subtypes[i];
        if (std::any_of(subtypes.subtypes.begin(), subtypes.subtypes.begin() + i,
                        [&](const Subtype& other) { return other.code == subtype.code; }))
            throw Error(Message{msg::NotInDomain.id, Format("The subtype code {} is taken.", subtype.code)},
                        E_INVALIDARG);
        for (const auto& [name, own] : subtype.fields)
            m_table->FieldIndex(name);
    }
    // Put in order of their codes, so that the order in which a caller lists them does not matter
    // to what is stored.
    std::ranges::sort(subtypes.subtypes, {}, &Subtype::code);
    m_state->Editor().SetSubtypes(subtypes);
    m_state->Refit();
}

void AutoEditSession::SetFeatureType(FeatureType type, String annotation) {
    if (!m_table->Schema().HasShapes())
        throw Error(Format("{} is a table, so its rows cannot be annotation.", m_table->Path()), E_INVALIDARG);
    // The text belongs to annotation alone, so none is stored with another type.
    if (type != FeatureType::Annotation)
        annotation.clear();
    m_state->Editor().SetFeatureType(type, annotation);
    m_state->Refit();
}

// Each role can name a field or be left empty. A named one must be an attribute of the type that
// the role needs: a date for a time, text for an editor's name.
void AutoEditSession::SetEditorTracking(EditorTracking tracking) {
    for (TrackingRole role : c_trackingRoles) {
        // A reference into `tracking`, so that the table's spelling of the name can be put in its
        // place below.
        String& name = tracking.FieldOf(role);
        if (name.empty())
            continue;
        const Field& field = m_table->GetFields()[m_table->FieldIndex(name)];
        const FieldType wanted = EditorTracking::IsDateRole(role) ? FieldType::Date : FieldType::Text;
        if (field.type != wanted || !field.IsAttribute())
            throw Error(
                Format("The field {} of {} cannot keep {}: it must be an editable field of the type {}.", field.name,
                       m_table->Path(), EditorTracking::IsDateRole(role) ? "a time" : "the name of an editor",
                       GetFieldType(wanted)),
                E_INVALIDARG);
        name = field.name;
    }
    // Compares each pair once and skips empty roles, which may occur several times. Fields of
    // "Editor", "" and "editor" are refused for the first and the third.
    for (size_t i = 0; i < tracking.fields.size(); ++i) {
        for (size_t j = i + 1; j < tracking.fields.size(); ++j) {
            if (!tracking.fields[i].empty() && EqualsNoCase(tracking.fields[i], tracking.fields[j]))
                throw Error(Format("The field {} cannot keep two things at once.", tracking.fields[i]), E_INVALIDARG);
        }
    }
    if (!tracking.IsEnabled())
        tracking = {};
    m_state->Editor().SetEditorTracking(tracking);
    m_state->Refit();
}

void AutoEditSession::RecalculateExtent() {
    // A table without shapes has no extent, so the call does nothing there and does not throw.
    if (m_table->Schema().HasShapes())
        m_state->Editor().RecalculateExtent();
}

void AutoEditSession::Compact() {
    m_state->Editor().Compact();
}

// Closes the session to further changes; a second call before the commit does nothing. Once the
// edit has ended, `Editor` throws instead.
void AutoEditSession::Finish() {
    if (m_state->editor && m_state->finished)
        return;
    m_state->Editor().Finish();
    // Follows the editor's own finish. `finished` is still false, so hooks can write through the
    // session here, and a failure does not leave it marked as finished.
    m_state->ForEachHook([](WriteHook& hook) { hook.Finish(); });
    m_state->finished = true;
}

void AutoEditSession::Commit() {
    // The deletions are handed over and the state's list is left empty. The writing itself runs
    // within this call, which keeps selections in step with it.
    CommitKeepingSelections(*m_table, std::exchange(m_state->deletions, {}), [&] {
        // Does nothing if the caller has finished the session already.
        Finish();
        // What the hooks commit of their own takes effect with the edit, where the workspace can join commits.
        std::optional<JoinedCommits> joined;
        // Made before the first hook commits, so that it takes in their commits too. Without hooks
        // there is a single commit and nothing to join.
        if (!m_table->m_writeHooks.empty() || !m_state->followers.empty())
            joined.emplace(m_table->GetWorkspace().get());
        // The hooks commit ahead of the editor, and `Publish` follows both. If one of them throws,
        // `Publish` is not reached.
        m_state->ForEachHook([](WriteHook& hook) { hook.Commit(); });
        // Uses the member, as `Editor()` refuses once the session is finished.
        m_state->editor->Commit();
        if (joined)
            joined->Publish();
        m_state->End();
    });
    SayCurvesStraightened(m_table->Path(), std::exchange(m_state->curved, 0));
    // Called after `End`, when the table is no longer marked as being edited, so a hook can open a
    // session on it here.
    m_state->ForEachHook([](WriteHook& hook) { hook.Committed(); });
}

WorkspaceEditSession::WorkspaceEditSession(WorkspacePtr workspace) : m_workspace(std::move(workspace)) {}

WorkspaceEditSession::~WorkspaceEditSession() = default;

// Joins the edit of the workspace's version. Calling it again while it has a share does nothing.
// Workspaces without versions, and those read as of a past moment, are refused.
void WorkspaceEditSession::Start() {
    if (m_share)
        return;
    Versions* versions = m_workspace ? m_workspace->Offers<Versions>() : nullptr;
    if (!versions || !versions->KeepsVersions())
        throw Error(Format("{} keeps no versions, so it has no edit session of its own.",
                           m_workspace ? m_workspace->Path() : String()),
                    E_NOINTERFACE);
    if (const std::optional<DateTime> moment = versions->Moment())
        throw Error(Format("{} is read as it was at {}, from its history, which cannot be edited.", m_workspace->Path(),
                           moment->Text()),
                    E_ACCESSDENIED);
    m_share.emplace(versions->JoinEdit());
}

void WorkspaceEditSession::Stop(bool save) {
    // The share is taken out first, so the session counts as stopped even if the commit throws.
    // Without `save` it is let go uncommitted, and without a share nothing happens.
    std::optional<VersionEditShare> share = std::exchange(m_share, std::nullopt);
    if (share && save)
        share->Commit();
}

// Chooses what to tell when an edit could not start. A failure with a message number of its own is
// passed on as it is; one without, or none, becomes the message that the workspace is being
// edited, with the text of the failure added if there is one.
Error WorkspaceEditSession::TranslateStartError(const std::optional<Error>& failure, StringView workspace) {
    if (failure && failure->GetMessage().id != 0)
        return *failure;
    Message message = msg::BeingEdited(workspace);
    if (failure)
        message = message.With(failure->GetMessage().text);
    return Error(message, E_FAIL);
}

}  // namespace kessaline
