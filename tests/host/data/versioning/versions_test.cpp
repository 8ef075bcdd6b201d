/*
 * Drives versioned tables in a PostgreSQL database, through edit sessions on one side and plain
 * SQL on the catalogue and delta tables on the other. The fixture registers a table, and a version
 * is reached through a connection file that names it, so the same helpers serve DEFAULT and other
 * versions. Edits become states, a reconcile brings the target's changes into a version, a post
 * moves the target to that version, and compressing folds what every version sees into the table.
 * A post is accepted only if the target has not moved since the two last met. Later tests use a
 * random model and several processes.
 */
#include "host/data/versioning/versions.h"

#include <csignal>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/data/edit_session.h"
#include "host/data/postgres/connection.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/versioning/messages.h"
#include "host/data/workspace_kinds.h"
#include "platform/directories.h"
#include "platform/messages.h"
#include "support/postgres.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

// The table must have the field, as the index found is dereferenced unchecked.
int FieldOf(StringView path, StringView name) {
    return *OpenTable(path)->GetFields().Find(name);
}

/// The values of "n" by id, as "1:10 2:20".
String Content(StringView path) {
    StringArray rows;
    const int n = FieldOf(path, "n");
    // Rows stand in the order in which the table is read. The expected texts list them by
    // ascending id, so they hold the reader to that order too.
    for (const Row& row : ReadRows(*OpenTable(path)))
        rows.push_back(Format("{}:{}", row.oid, row[n].ToText()));
    return Join(rows, " ");
}

Row NewRow(const AutoEditSession& edit, StringView name, int64_t n) {
    const auto& fields = edit.GetTable().GetFields();
    Row row{.shape = FromWkt("POINT (1 1)")};
    // One value is made for each field of the session's table, and those other than "name" and "n"
    // keep their default. The session gives the field list, so the indexes fit the table being
    // edited.
    row.values.resize(fields.size());
    row[*fields.Find("name")] = String(name);
    row[*fields.Find("n")] = n;
    return row;
}

/// The message of what `work` throws, or none.
Message Refusal(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& error) {
        return error.GetMessage();
    }
    // The empty message has id 0, by which callers tell success. Anything thrown that is not an
    // Error passes through.
    return {};
}

// Each test starts with the table t, whose rows 1 to 3 hold n equal to their id and the names r1
// to r3, and with DEFAULT as the only version.
class VersionEngine : public testing::Test {
protected:
    VersionEngine() {
        const ConnectionPtr connection = Connection::Borrow(ConnectionProperties::Read("db.brv"), "db.brv");
        // The catalogue has to be committed before the table is registered, as a transaction on
        // another connection would not see it until then.
        connection->Run("BEGIN");
        InstallVersioningCatalogue(*connection);
        connection->Commit();
        MakeFeatures("db.brv/t", Diagonal(3));
        // The flag is the option to move edits to base, which is off for t. As the first table
        // registered, t keeps its added rows in a1, and several tests read that table by name.
        Engine()->RegisterAsVersioned("t", false);
    }

    /// Keeps the workspace open.
    static std::shared_ptr<Versions> Engine(StringView path = "db.brv") {
        const WorkspacePtr workspace = OpenWorkspace(path);
        // The pointer shares ownership of the workspace but points at its Versions. A temporary
        // Engine() therefore keeps the workspace alive to the end of the statement that calls it.
        return {workspace, workspace->Offers<Versions>()};
    }

    /// A connection file for the version, as "<name>.brv".
    String VersionFile(const String& version, String file = "") const {
        file = file.empty() ? version + ".brv" : file;
        // The new file is the database's own connection file with one more line, such as
        // VERSION=user.north. A second file name for the same version gives a connection apart
        // from the first, which the tests of refused writers rely on.
        ReplaceFile(m_sandbox / file,
                    ReadFile(m_sandbox / "db.brv") + "VERSION=" + m_database.User() + '.' + version + '\n');
        return file;
    }

    String MakeVersion(const String& name) {
        // The version is created by its bare name, which the engine gives to the current user,
        // while the connection file names it together with that owner.
        Engine()->CreateVersion("DEFAULT", name, VersionAccess::Public, "");
        return VersionFile(name);
    }

    static void SetN(StringView path, ObjectId oid, int64_t value) {
        // Each call is a session of its own. Two calls on a version thus stack two states, unless
        // a wider edit session is started around them.
        AutoEditSession edit(OpenTable(path));
        edit.SetValue(oid, FieldOf(path, "n"), value);
        edit.Commit();
    }

    // Members are made in this order and destroyed in reverse, so the sandbox folder is there for
    // as long as the database object is.
    Sandbox m_sandbox;
    TestDatabase m_database = TestDatabase::OwnDatabase();
};

TEST_F(VersionEngine, EditsToBaseLandInTheTableOnceEveryVersionSeesThem) {
    MakeFeatures("db.brv/b", Diagonal(3));
    Engine()->RegisterAsVersioned("b", true);
    // This reads the table itself, past all versions, while the next lambda counts the rows
    // waiting in the added and deleted tables. Together they tell where an edit was put.
    const auto base = [&] { return m_database.Sql("SELECT string_agg(n::text, ' ' ORDER BY objectid) FROM b"); };
    const auto deltas = [&] {
        // The names of the delta tables end in the registration id, so with an id of 2 they would
        // be a2 and d2.
        const String regid = m_database.Sql("SELECT regid FROM brv.versioned_tables WHERE name = 'b'");
        return m_database.Sql(Format("SELECT (SELECT count(*) FROM a{0}) + (SELECT count(*) FROM d{0})", regid));
    };
    // DEFAULT is the only version here, so nobody needs the old row: the edit goes straight into
    // the table and leaves no delta.
    SetN("db.brv/b", 1, 10);
    EXPECT_EQ(base(), "10 2 3");
    EXPECT_EQ(deltas(), "0");

    // While a version still reads the rows as they were, DEFAULT's edits wait in their states.
    const String north = MakeVersion("north");
    SetN("db.brv/b", 2, 20);
    EXPECT_EQ(base(), "10 2 3");
    EXPECT_EQ(Content(north + "/b"), "1:10 2:2 3:3");
    EXPECT_EQ(Content("db.brv/b"), "1:10 2:20 3:3");
    SetN(north + "/b", 3, 30);
    // Reconciling gives north DEFAULT's 2:20, and the post gives DEFAULT north's 3:30. Both
    // versions then see the same rows, so the waiting edits can move into the table.
    Engine()->Reconcile(m_database.User() + ".north", "DEFAULT", {.post = true});
    EXPECT_EQ(base(), "10 20 30");
    EXPECT_EQ(deltas(), "0");
    EXPECT_EQ(Content(north + "/b"), "1:10 2:20 3:30");
    // A table without the option keeps its states as before.
    SetN("db.brv/t", 1, 10);
    EXPECT_EQ(m_database.Sql("SELECT string_agg(n::text, ' ' ORDER BY objectid) FROM t"), "1 2 3");
}

TEST_F(VersionEngine, AVersionIsAState) {
    const String north = MakeVersion("north");
    {
        AutoEditSession edit(OpenTable(north + "/t"));
        const int n = FieldOf(north + "/t", "n");
        edit.SetValue(1, n, 10);
        edit.Delete(2);
        // The id is handed out at once, before the commit, since the next line edits the new row
        // by it. Rows 1 to 3 exist, so it is 4.
        const ObjectId added = edit.Insert(NewRow(edit, "new", 40));
        EXPECT_EQ(added, 4);
        edit.SetValue(added, n, 41);
        // A read through the same connection file sees the session's own changes before they are
        // committed.
        EXPECT_EQ(Content(north + "/t"), "1:10 3:3 4:41");
        // A row that the session changed already is changed where it is.
        edit.SetValue(1, n, 11);
        edit.Commit();
    }
    EXPECT_EQ(Content(north + "/t"), "1:11 3:3 4:41");
    // Row 1 was set twice, and row 4 was inserted and then set, yet each is here once with its
    // last value. The deleted row 2 adds nothing to this table.
    EXPECT_EQ(m_database.Sql("SELECT string_agg(objectid || ':' || n, ' ' ORDER BY objectid) FROM a1"), "1:11 4:41");
    EXPECT_EQ(Content("db.brv/t"), "1:1 2:2 3:3");
    // All five changes of the session made a single state, directly on the state 0 that the
    // version started from.
    EXPECT_EQ(m_database.Sql("SELECT s.parent_id FROM brv.versions v JOIN brv.states s ON s.id = v.state_id "
                             "WHERE v.name = 'north'"),
              "0");
    // Base rows stay as they were: the version's rows are elsewhere.
    EXPECT_EQ(m_database.Sql("SELECT string_agg(n::text, ' ' ORDER BY objectid) FROM t"), "1 2 3");

    // A session that ends without committing leaves the version where it was, and so does one with no change.
    const String before = m_database.Sql("SELECT state_id FROM brv.versions WHERE name = 'north'");
    {
        // The session's destructor at the end of this block drops the deletion, as Commit is never
        // called.
        AutoEditSession edit(OpenTable(north + "/t"));
        edit.Delete(1);
    }
    AutoEditSession(OpenTable(north + "/t")).Commit();
    EXPECT_EQ(m_database.Sql("SELECT state_id FROM brv.versions WHERE name = 'north'"), before);
    EXPECT_EQ(Content(north + "/t"), "1:11 3:3 4:41");
}

// What a run writes itself and the edits that it shares its transaction with land together when it commits, and not
// before; an edit that changed nothing leaves its version where it was, and the next one starts from there.
TEST_F(VersionEngine, EditsInASharedTransactionCommitWithIt) {
    const String north = MakeVersion("north");
    const WorkspacePtr workspace = OpenWorkspace(north);
    // The cast is to a reference, so a workspace of another kind would throw here and not give a
    // null pointer.
    auto& server = dynamic_cast<ServerWorkspace&>(*workspace);
    const auto state = [&] { return m_database.Sql("SELECT state_id FROM brv.versions WHERE name = 'north'"); };
    const String before = state();
    m_database.Sql("CREATE TABLE notes (n int)");
    // The first round shares the transaction with an edit that changes nothing, the second adds
    // one that changes a row.
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited);
        auto shared = std::make_shared<SharedTransaction>(SharedTransaction{.connection = server.BeginWriting()});
        // Sessions opened from this workspace afterwards write through the shared connection.
        // Their Commit then only marks their part as done, and the owner's Commit further down
        // makes it last.
        server.Versioning().ShareWrites(shared);
        shared->connection->Run("INSERT INTO notes VALUES (1)");
        // This empty session runs in both rounds. Its commit must neither end the shared
        // transaction nor move the version, or the edit after it would start from the wrong place.
        AutoEditSession(workspace->OpenTable("t")).Commit();
        if (edited) {
            AutoEditSession edit(workspace->OpenTable("t"));
            edit.SetValue(1, FieldOf("db.brv/t", "n"), 10);
            edit.Commit();
        }
        // Reading by the file name goes outside the shared transaction, so even after
        // edit.Commit() it still shows the old rows. In the same way the count of notes is 1 in
        // the second round: the first round's row is committed, this round's is not.
        EXPECT_EQ(Content(north + "/t"), "1:1 2:2 3:3");
        EXPECT_EQ(m_database.Sql("SELECT count(*) FROM notes"), edited ? "1" : "0");
        EXPECT_FALSE(shared->undone);
        shared->connection->Commit();
    }
    EXPECT_EQ(Content(north + "/t"), "1:10 2:2 3:3");
    EXPECT_EQ(m_database.Sql("SELECT count(*) FROM notes"), "2");
    // The new state's parent is the state from before the loop, so the two empty edits left no
    // state in between.
    EXPECT_EQ(m_database.Sql("SELECT parent_id FROM brv.states WHERE id = " + state()), before);

    // An edit that ends without committing undoes the whole.
    auto shared = std::make_shared<SharedTransaction>(SharedTransaction{.connection = server.BeginWriting()});
    server.Versioning().ShareWrites(shared);
    // The temporary session ends with this statement, uncommitted. That sets the flag by which the
    // owner of the transaction learns that the whole is undone.
    AutoEditSession(workspace->OpenTable("t")).SetValue(1, FieldOf("db.brv/t", "n"), 20);
    EXPECT_TRUE(shared->undone);
}

TEST_F(VersionEngine, SessionsInTwoVersionsNeverWaitForEachOther) {
    const String north = MakeVersion("north"), south = MakeVersion("south");
    // Three sessions are open at once in one process, and all change row 1. If one version's
    // writer locked out another's, a SetValue below would wait for a commit that comes only later
    // in the same thread.
    AutoEditSession inNorth(OpenTable(north + "/t")), inSouth(OpenTable(south + "/t"));
    const int n = FieldOf("db.brv/t", "n");
    inNorth.SetValue(1, n, 10);
    inSouth.SetValue(1, n, 20);
    AutoEditSession inDefault(OpenTable("db.brv/t"));
    inDefault.SetValue(1, n, 30);
    // One version has one writer at a time, and the refusal names the holder.
    const Message refused = FailureOf([&] { AutoEditSession(OpenTable(VersionFile("north", "again.brv") + "/t")); });
    EXPECT_EQ(refused.id, msg::ConnectionRefused.id);
    EXPECT_THAT(refused.text, HasSubstr(m_database.User()));
    // The commits come in another order than the sessions were opened in, which must not matter.
    // Each version keeps its own value of row 1.
    inSouth.Commit();
    inNorth.Commit();
    inDefault.Commit();
    EXPECT_EQ(Content(north + "/t") + ' ' + Content(south + "/t") + ' ' + Content("db.brv/t"),
              "1:10 2:2 3:3 1:20 2:2 3:3 1:30 2:2 3:3");
}

TEST_F(VersionEngine, ARunsEditsInAVersionAreOneState) {
    MakeFeatures("db.brv/u", Diagonal(3));
    Engine()->RegisterAsVersioned("u", false);
    const String north = MakeVersion("north");
    const int n = FieldOf("db.brv/t", "n");
    const auto state = [&] { return m_database.Sql("SELECT state_id FROM brv.versions WHERE name = 'north'"); };
    const auto parentOfState = [&] {
        return m_database.Sql(
            "SELECT parent_id FROM brv.states WHERE id = (SELECT state_id FROM brv.versions WHERE name = 'north')");
    };
    const String first = state();
    {
        // Both sessions are opened through the same connection file, so they share one transaction
        // and one new state, though they edit different tables.
        AutoEditSession t(OpenTable(north + "/t")), u(OpenTable(north + "/u"));
        t.SetValue(1, n, 10);
        u.SetValue(2, n, 20);
        // The first commit only marks t as done. The version moves when u, the last open session,
        // commits too.
        t.Commit();
        EXPECT_EQ(state(), first) << "not before the last of them commits";
        u.Commit();
    }
    EXPECT_EQ(parentOfState(), first) << "one state for both";
    EXPECT_EQ(Content(north + "/t") + ' ' + Content(north + "/u"), "1:10 2:2 3:3 1:1 2:20 3:3");

    // One that ends without committing undoes the others too.
    const String second = state();
    {
        AutoEditSession t(OpenTable(north + "/t"));
        t.SetValue(1, n, 11);
        { AutoEditSession(OpenTable(north + "/u")).SetValue(2, n, 21); }
        // The session on u ended without a commit inside its own braces. The commit of t must then
        // fail, as saving its half alone would split what belongs to one state.
        EXPECT_THAT(FailureOf([&] { t.Commit(); }).text, HasSubstr("undone"));
    }
    EXPECT_EQ(state(), second);
    EXPECT_EQ(Content(north + "/t") + ' ' + Content(north + "/u"), "1:10 2:2 3:3 1:1 2:20 3:3");

    // The edit session of the workspace spans the edits that begin while it is started.
    {
        // SetN opens its own sessions by the same path, and they join this one. Their commits
        // therefore leave the version's state alone until Stop(true) saves them all as one.
        WorkspaceEditSession session(OpenWorkspace(north));
        session.Start();
        EXPECT_TRUE(session.Started());
        SetN(north + "/t", 3, 30);
        SetN(north + "/u", 3, 31);
        EXPECT_EQ(state(), second) << "until it stops";
        session.Stop(true);
    }
    // The parent is the state from before the session, so the edits to both tables again made one
    // state.
    EXPECT_EQ(parentOfState(), second);
    EXPECT_EQ(Content(north + "/t") + ' ' + Content(north + "/u"), "1:10 2:2 3:30 1:1 2:20 3:31");
    {
        // No Stop is called here, so the destructor ends the session and drops the edit, although
        // SetN committed it.
        WorkspaceEditSession session(OpenWorkspace(north));
        session.Start();
        SetN(north + "/t", 3, 40);
    }
    EXPECT_EQ(Content(north + "/t"), "1:10 2:2 3:30") << "a session that is not saved keeps nothing";

    // Another session in the version, through another connection, is refused at once.
    AutoEditSession holder(OpenTable(VersionFile("north", "again.brv") + "/t"));
    WorkspaceEditSession refused(OpenWorkspace(north));
    // The start error is passed through the translation, and the message must still be the refusal
    // that an edit session on a table gives.
    const Message message = FailureOf([&] {
        try {
            refused.Start();
        } catch (const Error& error) {
            throw WorkspaceEditSession::TranslateStartError(error, north);
        }
    });
    EXPECT_EQ(message.id, msg::ConnectionRefused.id);
    EXPECT_FALSE(refused.Started());
    // Without an error to go by, the translation falls back to the general message that the data
    // is being edited.
    EXPECT_EQ(WorkspaceEditSession::TranslateStartError(std::nullopt, "x").GetMessage().id, msg::BeingEdited.id);
}

TEST_F(VersionEngine, ATableRenamedOrDeletedTakesWhatVersionsKeepOfItAlong) {
    const String north = MakeVersion("north");
    SetN(north + "/t", 1, 10);
    // The rename is done in DEFAULT, yet north must find the table and its own edit under the new
    // name.
    OpenWorkspace("db.brv")->Rename("t", "t2");
    EXPECT_TRUE(Engine()->IsVersioned("t2"));
    EXPECT_EQ(Content(north + "/t2"), "1:10 2:2 3:3");
    OpenWorkspace("db.brv")->Delete("t2");
    EXPECT_EQ(m_database.Sql("SELECT count(*) FROM brv.versioned_tables"), "0");
    // The pattern matches the delta tables, such as a1 and d1, which must go together with the
    // registration.
    EXPECT_EQ(m_database.Sql("SELECT count(*) FROM pg_tables WHERE tablename ~ '^[ad][0-9]+$'"), "0");
    // A registration of a table that is gone would fail every reconcile and compress.
    Engine()->Compress();
}

struct ReconcileCase {
    String name;
    /// The values that each side gives "name" and "n" of row 1; empty keeps, "-" deletes.
    String editName, editN, targetName, targetN;
    ReconcileOptions options;
    // The number of conflicts that the outcome must report. Unless the reconcile is aborted, the
    // catalogue must hold as many rows.
    int64_t conflicts;
    /// Row 1 afterwards in the edit version, as "name:n", or "-".
    String merged;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const ReconcileCase& test, std::ostream* out) {
    *out << test.name;
}

class Reconciling : public VersionEngine, public testing::WithParamInterface<ReconcileCase> {
protected:
    static void Apply(StringView path, const String& name, const String& n) {
        AutoEditSession edit(OpenTable(path));
        // Either text can ask for the deletion. An empty text leaves its field out of the edit
        // altogether, so that the engine does not take it for a changed field.
        if (name == "-" || n == "-") {
            edit.Delete(1);
        } else {
            if (!name.empty())
                edit.SetValue(1, FieldOf(path, "name"), name);
            if (!n.empty())
                edit.SetValue(1, FieldOf(path, "n"), *ParseInteger(n));
        }
        // Rows that only one side changes merge in every case.
        edit.SetValue(path == "db.brv/t" ? 2 : 3, FieldOf(path, "n"), 99);
        edit.Commit();
    }
};

TEST_P(Reconciling, MergesByRowAsThreeWayMergesDo) {
    const ReconcileCase& test = GetParam();
    const String edit = MakeVersion("edit");
    Apply(edit + "/t", test.editName, test.editN);
    Apply("db.brv/t", test.targetName, test.targetN);
    // A reconcile may change the edit version only, so DEFAULT is compared with this text
    // afterwards. The edit version's own text is needed for the case that aborts.
    const String target = Content("db.brv/t"), before = Content(edit + "/t");

    const ReconcileOutcome outcome = Engine()->Reconcile("edit", "DEFAULT", test.options);
    EXPECT_EQ(outcome.conflicts, test.conflicts);
    EXPECT_EQ(Content("db.brv/t"), target);
    // An aborted reconcile still reports its conflict but changes no row. There is no merged row
    // to compare, and no post that could follow.
    if (outcome.aborted) {
        EXPECT_EQ(Content(edit + "/t"), before);
        return;
    }
    EXPECT_EQ(m_database.Sql("SELECT count(*) FROM brv.conflicts"), std::to_string(test.conflicts));
    const std::vector<Row> rows = ReadRows(*OpenTable(edit + "/t"));
    const int name = FieldOf("db.brv/t", "name"), n = FieldOf("db.brv/t", "n");
    // With row 1 deleted the list starts at row 2, which is how "-" is told. Reading index 0 is
    // fine in every case, since rows 2 and 3 are never deleted.
    const String first = rows.at(0).oid == 1 ? Format("{}:{}", rows[0][name].ToText(), rows[0][n].ToText()) : "-";
    EXPECT_EQ(first, test.merged);
    // Row 2 was changed by DEFAULT alone and row 3 by the edit version alone, so both values of 99
    // must arrive whatever happens to row 1.
    EXPECT_EQ(Content(edit + "/t").ends_with("2:99 3:99"), true) << Content(edit + "/t");

    // Straight after the reconcile the post must be accepted, and DEFAULT then shows just what the
    // edit version shows.
    Engine()->Post("edit", "DEFAULT");
    EXPECT_EQ(Content("db.brv/t"), Content(edit + "/t"));
}

// By object, a row that both sides changed is one conflict, and the whole row of the favoured side
// is kept: with name e against n 7 that is r1:7 for the target, which wins by default, or e:1 for
// the edit version. By attribute the two fields merge to e:7 with no conflict.
const ReconcileOptions c_byObject{}, c_byAttribute{.byAttribute = true};
const ReconcileOptions c_favourEdit{.favourEditVersion = true};
const ReconcileOptions c_byAttributeFavouringEdit{.byAttribute = true, .favourEditVersion = true};

// The texts are the edit version's name and n, then the target's, and last the merged row, which
// starts as r1:1. In OneFieldByAttribute both sides change the name, so the target's t wins, while
// the 5 that only the edit version set is kept: t:5. The same value on both sides, or a deletion
// on both, is no conflict, but a deletion against a change is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reconciling,
    testing::Values(ReconcileCase{"OnlyTheEditChangedIt", "e", "", "", "", c_byObject, 0, "e:1"},
                    ReconcileCase{"OnlyTheTargetChangedIt", "", "", "t", "", c_byObject, 0, "t:1"},
                    ReconcileCase{"TwoFieldsByObject", "e", "", "", "7", c_byObject, 1, "r1:7"},
                    ReconcileCase{"TwoFieldsByObjectFavouringEdit", "e", "", "", "7", c_favourEdit, 1, "e:1"},
                    ReconcileCase{"TwoFieldsByAttribute", "e", "", "", "7", c_byAttribute, 0, "e:7"},
                    ReconcileCase{"OneFieldByAttribute", "e", "5", "t", "", c_byAttribute, 1, "t:5"},
                    ReconcileCase{"OneFieldFavouringEdit", "e", "5", "t", "", c_byAttributeFavouringEdit, 1, "e:5"},
                    ReconcileCase{"OneFieldToOneValue", "same", "", "same", "", c_byAttribute, 0, "same:1"},
                    ReconcileCase{"BothDeleted", "-", "", "-", "", c_byObject, 0, "-"},
                    ReconcileCase{"DeletedAndChanged", "-", "", "t", "", c_byAttribute, 1, "t:1"},
                    ReconcileCase{"ChangedAndDeletedFavouringEdit", "e", "", "-", "", c_favourEdit, 1, "e:1"},
                    ReconcileCase{"Aborted", "e", "", "t", "", {.abortIfConflicts = true}, 1, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(VersionEngine, FilteredFieldsNeverConflict) {
    // The filter is given in capitals and comes back as the table spells the field, so names are
    // matched whatever their case.
    Engine()->SetConflictFilters("t", {"NAME"});
    EXPECT_EQ(Engine()->ConflictFilters("t"), StringArray{"name"});
    const String edit = MakeVersion("edit");
    for (const auto& [path, value] : {std::pair{edit + "/t", "e"}, std::pair{String("db.brv/t"), "t"}}) {
        AutoEditSession session(OpenTable(path));
        session.SetValue(1, FieldOf(path, "name"), value);
        if (path != "db.brv/t")
            session.SetValue(1, FieldOf(path, "n"), 10);
        session.Commit();
    }
    // Both sides changed the name of row 1, and rows are compared by object, which would be a
    // conflict without the filter. The target's name t is taken, while n, which only the edit
    // version changed, keeps its 10.
    EXPECT_EQ(Engine()->Reconcile("edit", "DEFAULT", {}).conflicts, 0);
    EXPECT_EQ(Column(*OpenTable(edit + "/t"), "name") + ' ' + Content(edit + "/t"), "t r2 r3 1:10 2:2 3:3");
    EXPECT_EQ(FailureOf([] { Engine()->SetConflictFilters("t", {"nowhere"}); }).id, msg::FieldNotFound.id);
}

TEST_F(VersionEngine, TheVersionedViewShowsTheVersionThatTheSessionChose) {
    const String north = MakeVersion("north");
    SetN(north + "/t", 1, 10);
    // An empty view name makes the engine name the view after the table, with _evw added.
    EXPECT_EQ(Engine()->CreateVersionedView("t", "").name, m_database.User() + ".t_evw");
    // The three statements go in one call because the chosen version belongs to the database
    // session. Before the choice the view shows DEFAULT, and the empty line in the result is that
    // of the function, which returns nothing.
    EXPECT_EQ(m_database.Sql("SELECT string_agg(n::text, ' ' ORDER BY objectid) FROM t_evw; "
                             "SELECT brv.set_current_version('north'); "
                             "SELECT string_agg(n::text, ' ' ORDER BY objectid) FROM t_evw"),
              "1 2 3\n\n10 2 3");
    EXPECT_EQ(m_database.Sql("SELECT is_insertable_into FROM information_schema.views WHERE table_name = 't_evw'"),
              "NO");
}

TEST_F(VersionEngine, PostIsAFastForward) {
    const String edit = MakeVersion("edit");
    SetN(edit + "/t", 1, 10);
    // Nothing else moved: the version can be posted as it is.
    Engine()->Post("edit", "DEFAULT");
    EXPECT_EQ(Content("db.brv/t"), "1:10 2:2 3:3");

    // Now both versions move after they last met. Moving DEFAULT to the edit version's state would
    // lose 3:30, so the post is refused and DEFAULT stays as it is.
    SetN(edit + "/t", 2, 20);
    SetN("db.brv/t", 3, 30);
    EXPECT_EQ(FailureOf([&] { Engine()->Post("edit", "DEFAULT"); }).id, msg::NotReconciled.id);
    EXPECT_EQ(Content("db.brv/t"), "1:10 2:2 3:30");
    Engine()->Reconcile("edit", "DEFAULT", {});
    // DEFAULT moves once more after the reconcile, which makes that reconcile too old. A second
    // one is needed before the post goes through.
    SetN("db.brv/t", 3, 31);
    EXPECT_EQ(FailureOf([&] { Engine()->Post("edit", "DEFAULT"); }).id, msg::NotReconciled.id);
    Engine()->Reconcile("edit", "DEFAULT", {});
    Engine()->Post("edit", "DEFAULT");
    EXPECT_EQ(Content("db.brv/t"), "1:10 2:20 3:31");
}

TEST_F(VersionEngine, RefusesWithNumberedErrors) {
    MakeVersion("north");
    const auto failure = [](const std::function<void()>& work) { return FailureOf(work).id; };
    EXPECT_EQ(failure([] { Engine()->CreateVersion("nowhere", "x", VersionAccess::Private, ""); }),
              msg::VersionNotFound.id);
    // The first name differs from the existing north only in case. A dot would part the owner from
    // the name, and the empty name and the quote are refused as well.
    for (const StringView name : {"NORTH", "a.b", "", "it's"})
        EXPECT_EQ(failure([&] { Engine()->CreateVersion("DEFAULT", name, VersionAccess::Private, ""); }),
                  msg::BadVersionName.id)
            << name;
    // DEFAULT belongs to brv and not to the test's user.
    EXPECT_EQ(failure([] { Engine()->DeleteVersion("DEFAULT"); }), msg::VersionNotOurs.id);
    Engine()->CreateVersion("north", "below", VersionAccess::Private, "");
    EXPECT_EQ(failure([] { Engine()->DeleteVersion("north"); }), msg::VersionHasChildren.id);
    EXPECT_EQ(failure([] { Engine()->RegisterAsVersioned("t", false); }), msg::AlreadyVersioned.id);
    // The connection file itself can be written, and the missing version shows when the table is
    // opened through it.
    EXPECT_EQ(failure([&] { OpenTable(VersionFile("nowhere") + "/t"); }), msg::CannotOpen.id);

    Engine()->AlterVersion("below", "under", "moved", VersionAccess::Protected);
    // DEFAULT is 1, north is 2 and this version is 3, so the creations refused above used up no
    // id.
    EXPECT_EQ(m_database.Sql("SELECT name, description, access FROM brv.versions WHERE id = 3"), "under|moved|2");
    // The child goes first, since north cannot be deleted while it has one. The second call also
    // shows that a version is found by its full name and whatever its case.
    Engine()->DeleteVersion("under");
    Engine()->DeleteVersion(m_database.User() + ".North");
    EXPECT_EQ(m_database.Sql("SELECT count(*) FROM brv.versions"), "1");
}

TEST_F(VersionEngine, UnregisteringKeepsWhatDefaultSees) {
    const String north = MakeVersion("north");
    SetN(north + "/t", 1, 10);
    SetN("db.brv/t", 2, 20);
    // With true, the call is refused while there are edits outside the table, and changes nothing.
    // With false, DEFAULT's 2:20 is written into the table and north's 1:10 is dropped.
    EXPECT_EQ(FailureOf([] { Engine()->UnregisterAsVersioned("t", true); }).id, 101);
    Engine()->UnregisterAsVersioned("t", false);
    EXPECT_EQ(m_database.Sql("SELECT string_agg(objectid || ':' || n, ' ' ORDER BY objectid) FROM t"), "1:1 2:20 3:3");
    EXPECT_EQ(m_database.Sql("SELECT count(*) FROM pg_tables WHERE tablename ~ '^[ad][0-9]+$'"), "0");
    EXPECT_EQ(FailureOf([] { Engine()->UnregisterAsVersioned("t", false); }).id, msg::ObjectNotVersioned.id);
}

/// Random histories in three versions, against a model in which each version is a map of rows and remembers what
/// DEFAULT held when the two last met.
TEST_F(VersionEngine, RandomHistoriesInThreeVersionsMatchAModel) {
    using Rows = std::map<ObjectId, int64_t>;
    // One version as the model sees it. "common" holds DEFAULT's rows from when the two last met,
    // which serve as the base of the three-way merge. The move count is taken at the same time:
    // while it still equals DEFAULT's count, the version can be posted as it is.
    struct Modelled {
        String path;
        Rows rows, common;
        int defaultMovesAtSync = 0;
        /// Whether it has a state of its own that DEFAULT does not see.
        bool ahead = false;
    };
    std::map<String, Modelled> model;
    int defaultMoves = 0;
    model["DEFAULT"] = {"db.brv", {{1, 1}, {2, 2}, {3, 3}}};
    for (const String name : {"a", "b"})
        model[name] = {MakeVersion(name), model["DEFAULT"].rows, model["DEFAULT"].rows};

    // The seed is fixed, so a failure comes back at the same step in every run.
    std::mt19937 random(19);
    const auto pick = [&](int count) { return static_cast<int>(random() % count); };
    for (int step = 0; step < 40; ++step) {
        const String name = StringArray{"DEFAULT", "a", "b"}[pick(3)];
        Modelled& version = model[name];
        // DEFAULT is only edited, while the other two are edited, reconciled or posted by chance.
        const int what = name == "DEFAULT" ? 0 : pick(3);
        if (what == 0) {
            AutoEditSession edit(OpenTable(version.path + "/t"));
            for (int change = 1 + pick(3); change-- > 0;) {
                // An empty version has no row to change or delete, so it can only insert. The
                // guard on the next draw also keeps pick from dividing by zero.
                const int kind = version.rows.empty() ? 0 : pick(3);
                auto row = version.rows.begin();
                std::advance(row, version.rows.empty() ? 0 : pick(static_cast<int>(version.rows.size())));
                // The value tells the step that wrote it, such as 112 for step 12, and cannot be
                // mistaken for the first values 1 to 3.
                const int64_t value = 100 + step;
                if (kind == 0) {
                    // The model takes the id that the engine gave the row, as later changes and
                    // comparisons go by it.
                    version.rows[edit.Insert(NewRow(edit, "x", value))] = value;
                } else if (kind == 1) {
                    edit.SetValue(row->first, FieldOf("db.brv/t", "n"), value);
                    row->second = value;
                } else {
                    edit.Delete(row->first);
                    version.rows.erase(row);
                }
            }
            edit.Commit();
            // Only an edit of DEFAULT itself counts here, as it makes the last reconcile of the
            // other versions too old.
            defaultMoves += name == "DEFAULT";
            version.ahead = true;
        } else if (what == 1) {
            Engine()->Reconcile(name, "DEFAULT", c_favourEdit);
            Rows merged;
            const Rows& target = model["DEFAULT"].rows;
            std::set<ObjectId> ids;
            // Ids are gathered from all three maps, so that a row deleted on one side, or added on
            // one side only, is looked at too. Pointers keep the maps from being copied.
            for (const Rows* rows : std::array<const Rows*, 3>{&version.rows, &target, &version.common})
                std::ranges::transform(*rows, std::inserter(ids, ids.end()), [](const auto& row) { return row.first; });
            const auto at = [](const Rows& rows, ObjectId oid) {
                const auto found = rows.find(oid);
                return found == rows.end() ? std::optional<int64_t>() : found->second;
            };
            for (const ObjectId oid : ids) {
                const auto ours = at(version.rows, oid), theirs = at(target, oid), common = at(version.common, oid);
                // An id that is missing counts as a value of its own, so a deletion is a change
                // like others. With common 2, ours 2 and theirs 105, the result is 105. With ours
                // 103 it is 103, as the edit version is favoured, and with ours deleted the row
                // stays away.
                const auto kept = ours == common ? theirs : ours;
                if (kept)
                    merged[oid] = *kept;
            }
            version.rows = merged;
            version.common = target;
            version.defaultMovesAtSync = defaultMoves;
        } else {
            // Equal counts mean that DEFAULT has not moved since the two last met, and only then
            // may the post succeed. Id 0 in the check below stands for success.
            const bool fastForward = version.defaultMovesAtSync == defaultMoves;
            const Message failure = Refusal([&] { Engine()->Post(name, "DEFAULT"); });
            ASSERT_EQ(failure.id, fastForward ? 0 : msg::NotReconciled.id) << step;
            if (fastForward) {
                model["DEFAULT"].rows = version.rows;
                version.common = version.rows;
                // DEFAULT moves only if the version had a state of its own. Posting one that has
                // nothing new must not raise the count, or the model would expect the other
                // version's next post to be refused although the engine accepts it.
                defaultMoves += std::exchange(version.ahead, false);
                version.defaultMovesAtSync = defaultMoves;
            }
        }
        // Compress changes no version.
        if (step % 7 == 6)
            Engine()->Compress();
        // All three versions are compared after every step, not just the one that was touched, so
        // an edit that leaks into another version shows at once.
        for (const auto& [other, modelled] : model) {
            StringArray expected;
            for (const auto& [oid, value] : modelled.rows)
                expected.push_back(Format("{}:{}", oid, value));
            ASSERT_EQ(Content(modelled.path + "/t"), Join(expected, " ")) << "step " << step << " in " << other;
        }
    }
}

TEST_F(VersionEngine, CompressChangesNoVersion) {
    const String north = MakeVersion("north"), south = MakeVersion("south");
    // North gets two states and south one, both starting from the same rows. As DEFAULT has not
    // moved, the post then takes it to north's last state.
    SetN(north + "/t", 1, 10);
    SetN(north + "/t", 2, 20);
    SetN(south + "/t", 3, 30);
    Engine()->Post("north", "DEFAULT");
    const auto contents = [&] {
        return Content("db.brv/t") + '|' + Content(north + "/t") + '|' + Content(south + "/t");
    };
    const String before = contents();
    // What north posted is seen by DEFAULT and north, but not yet by south, so it stays in the delta tables.
    EXPECT_EQ(Engine()->Compress(), 0);
    EXPECT_EQ(contents(), before);
    // South takes over what north posted and adds its own 3:30, and north then takes that from
    // DEFAULT. All three versions now see the same rows, which is what lets the next compress
    // empty the delta tables.
    Engine()->Reconcile("south", "DEFAULT", {});
    Engine()->Post("south", "DEFAULT");
    Engine()->Reconcile("north", "DEFAULT", {});
    Engine()->Compress();
    EXPECT_EQ(Content("db.brv/t"), "1:10 2:20 3:30");
    EXPECT_EQ(contents(), "1:10 2:20 3:30|1:10 2:20 3:30|1:10 2:20 3:30");
    // Every version sees everything: it is all in the table itself, and one state is left.
    EXPECT_EQ(m_database.Sql("SELECT string_agg(objectid || ':' || n, ' ' ORDER BY objectid) FROM t"),
              "1:10 2:20 3:30");
    // Two results: a single state is left, and no added row of t waits any more.
    EXPECT_EQ(m_database.Sql("SELECT count(*) FROM brv.states; SELECT count(*) FROM a1"), "1\n0");
    // After everything was folded together a version must still be able to part from DEFAULT
    // again.
    SetN(south + "/t", 1, 11);
    EXPECT_EQ(Content(south + "/t") + ' ' + Content("db.brv/t"), "1:11 2:20 3:30 1:10 2:20 3:30");
}

TEST_F(VersionEngine, RepairMendsWhatDiagnosisFinds) {
    const String north = MakeVersion("north");
    SetN(north + "/t", 1, 10);
    SetN(north + "/t", 2, 20);
    // Two kinds of damage are done: the lineage rows of the state below north's are removed, and a
    // copy of row 3 is added under state 999, which does not exist. The insert relies on a1 having
    // the columns of t followed by the state id.
    m_database.Sql("DELETE FROM brv.state_lineages WHERE state_id = (SELECT parent_id FROM brv.states WHERE id = "
                   "(SELECT state_id FROM brv.versions WHERE name = 'north')); "
                   "INSERT INTO a1 SELECT t.*, 999 FROM t WHERE objectid = 3");
    EXPECT_THAT(Join(Engine()->DiagnoseVersions(false), "\n"), HasSubstr("lacks its ancestor"));
    // An empty list of tables stands for all of them. With false the diagnosis only reports, so
    // the same damage is still there to be mended below.
    EXPECT_EQ(Engine()->DiagnoseVersionTables({}, false),
              StringArray{m_database.User() + ".t holds 1 row added in states that are missing."});
    Engine()->DiagnoseVersions(true);
    Engine()->DiagnoseVersionTables({"t"}, true);
    EXPECT_EQ(Engine()->DiagnoseVersions(false), StringArray());
    EXPECT_EQ(Engine()->DiagnoseVersionTables({}, false), StringArray());
    // The mending drops the stray copy of row 3 but keeps north's own two edits.
    EXPECT_EQ(Content(north + "/t"), "1:10 2:20 3:3");

    // A version whose state is gone takes its parent's.
    m_database.Sql("UPDATE brv.versions SET state_id = 12345 WHERE name = 'north'");
    EXPECT_THAT(Join(Engine()->DiagnoseVersions(true), "\n"), HasSubstr("The state 12345 of version"));
    // North's edits hung on the state that it lost, so it now shows DEFAULT's rows. The edit that
    // follows shows that the version can be written again.
    EXPECT_EQ(Content(north + "/t"), "1:1 2:2 3:3");
    SetN(north + "/t", 3, 30);
    EXPECT_EQ(Content(north + "/t"), "1:1 2:2 3:30");
}

TEST_F(VersionEngine, TheArchiveKeepsWhatDefaultHeldAtEachMoment) {
    const String north = MakeVersion("north");
    Engine()->EnableArchiving("t");
    // This table is archived without being versioned, so both ways into the history are covered.
    MakeFeatures("db.brv/plain", Diagonal(2));
    Engine()->EnableArchiving("plain");
    EXPECT_TRUE(Engine()->IsArchiving("t") && Engine()->IsArchiving("plain"));
    const String open = "gdb_to_date = '9999-12-31'";
    // Lists the archive's rows in the order in which they were written. A row that still holds is
    // bare and an ended one has a dash: changing 1:1 to 1:10 gives "1:1-" in its old place and
    // "1:10" at the end.
    const auto history = [&](StringView table) {
        return m_database.Sql(Format("SELECT string_agg(objectid || ':' || n || (CASE WHEN {} THEN '' ELSE '-' END), "
                                     "' ' ORDER BY gdb_archive_oid) FROM {}_h",
                                     open, table));
    };
    SetN("db.brv/t", 1, 10);
    SetN(north + "/t", 2, 20);
    // A version's edits enter the history only when they reach DEFAULT.
    EXPECT_EQ(history("t"), "1:1- 2:2 3:3 1:10");
    Engine()->Reconcile("north", "DEFAULT", {.post = true});
    EXPECT_EQ(history("t"), "1:1- 2:2- 3:3 1:10 2:20");
    SetN("db.brv/plain", 2, 7);
    {
        AutoEditSession edit(OpenTable("db.brv/plain"));
        // A deletion ends the open row 1:1 and writes no new one, while the change of row 2 before
        // it did both.
        edit.Delete(1);
        edit.Commit();
    }
    EXPECT_EQ(history("plain"), "1:1- 2:2- 2:7");
    // A moment reads from <= m < to.
    EXPECT_EQ(m_database.Sql(Format("SELECT count(*) FROM t_h WHERE gdb_from_date <= now() AT TIME ZONE 'UTC' AND "
                                    "(now() AT TIME ZONE 'UTC') < gdb_to_date")),
              "3");

    // With false the history table is dropped, and with true it is kept, though nothing is
    // recorded any more. The last check tells the two apart.
    Engine()->DisableArchiving("plain", false);
    Engine()->DisableArchiving("t", true);
    EXPECT_FALSE(Engine()->IsArchiving("t") || Engine()->IsArchiving("plain"));
    // The edit must work although plain_h is gone, so no recording may be left behind on the
    // table.
    SetN("db.brv/plain", 2, 8);
    EXPECT_EQ(m_database.Sql("SELECT to_regclass('plain_h') IS NULL, to_regclass('t_h') IS NULL"), "t|f");
}

/// Runs `work` in a child process and returns its pid.
pid_t InChild(const std::function<void()>& work) {
    const pid_t child = fork();
    // In the child fork gives 0. Whatever is thrown there becomes exit status 1, as it must not
    // run on into the child's copy of the test.
    if (child == 0) {
        int status = 0;
        try {
            work();
        } catch (...) {
            status = 1;
        }
        // Leaves without running destructors or exit handlers, since the child has copies of the
        // fixture's objects and would otherwise clean up the sandbox and the database that the
        // parent still uses.
        _exit(status);
    }
    return child;
}

int ExitStatus(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no check takes for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(VersionEngine, TwoProcessesEditTwoVersionsAtOnceAndBothPost) {
    const String north = MakeVersion("north"), south = MakeVersion("south");
    // The children report on the first pipe that their sessions are open, and wait on the second
    // until the parent lets them commit.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const auto editor = [&](const String& path, ObjectId oid, int64_t value, const String& version) {
        // The parameters are copied into the inner lambda, as they end when the outer one returns,
        // while the pipes outlive it and are taken by reference.
        return [&, path, oid, value, version] {
            AutoEditSession edit(OpenTable(path + "/t"));
            edit.SetValue(oid, FieldOf(path + "/t", "n"), value);
            for (int row = 0; row < 200; ++row)
                edit.Insert(NewRow(edit, version, value));
            char byte = 0;
            // Both sessions are open before either commits.
            if (write(ready[1], "x", 1) != 1 || read(go[0], &byte, 1) != 1)
                throw Error("The test lost its pipe.");
            edit.Commit();
            for (int attempt = 0;; ++attempt) {
                // The other process may post between this reconcile and this post, which then is
                // refused. A new reconcile takes in the other's rows, and the post is tried again.
                Engine(path)->Reconcile(version, "DEFAULT", {});
                if (Refusal([&] { Engine(path)->Post(version, "DEFAULT"); }).id == 0)
                    break;
                if (attempt == 20)
                    throw Error("The version was never posted.");
            }
        };
    };
    const pid_t first = InChild(editor(north, 1, 10, "north")), second = InChild(editor(south, 2, 20, "south"));
    // The parent closes its own writing end. If the children died before reporting, the read below
    // would then end and not wait for ever.
    close(ready[1]);
    char byte = 0;
    const bool bothReady = read(ready[0], &byte, 1) == 1 && read(ready[0], &byte, 1) == 1;
    // One byte is for each child. They are written before bothReady is checked, so a child that is
    // waiting gets its byte even if the other one failed.
    ASSERT_EQ(write(go[1], "xx", 2), 2);
    EXPECT_TRUE(bothReady);
    EXPECT_EQ(ExitStatus(first), 0);
    EXPECT_EQ(ExitStatus(second), 0);
    EXPECT_THAT(Content("db.brv/t"), testing::StartsWith("1:10 2:20 3:3"));
    // The two changed rows and twice 200 inserted ones make 402 different ids, so the processes
    // never gave out the same id. With the untouched row 3, DEFAULT holds 403 rows.
    EXPECT_EQ(m_database.Sql("SELECT count(DISTINCT objectid) FROM a1"), "402");
    EXPECT_EQ(ReadRows(*OpenTable("db.brv/t")).size(), 403u);
}

TEST_F(VersionEngine, FourProcessesEditingFourVersionsAtOnceLoseNoPostedChange) {
    // Each editor changes the shared rows 1 to 3 in turn, inserts rows named after itself and the round, and deletes
    // those of its round before last; then it reconciles, taking its own side of conflicts, and posts until a post
    // goes through. DEFAULT must then hold the posts applied in the order in which they went through: none lost, none
    // twice.
    constexpr int c_editors = 4, c_rounds = 6, c_inserts = 5;
    std::vector<String> files;
    for (int editor = 0; editor < c_editors; ++editor)
        files.push_back(MakeVersion(Format("v{}", editor)));
    int posted[2];
    ASSERT_EQ(pipe(posted), 0);

    const auto editAndPost = [&](int editor, int round) {
        const String path = files[editor] + "/t", version = Format("v{}", editor);
        // Every editor and round has its own seed, so the pauses differ between the processes but
        // are the same draws in each run.
        std::mt19937 random(editor * 31 + round);
        usleep(random() % 20000);
        {
            AutoEditSession edit(OpenTable(path));
            // The value names its writer: editor 2 in round 4 sets row 2 to 3004. A lost or
            // repeated post can thus be traced.
            edit.SetValue(1 + round % 3, FieldOf(path, "n"), 1000 * (editor + 1) + round);
            for (int row = 0; row < c_inserts; ++row)
                edit.Insert(NewRow(edit, Format("e{}r{}", editor, round), row));
            if (round >= 2) {
                // The table is read again through the version's file while the session is open, to
                // find the ids of the rows inserted two rounds ago.
                const TablePtr table = OpenTable(path);
                const int name = FieldOf(path, "name");
                for (const Row& row : ReadRows(*table)) {
                    if (row[name].ToText() == Format("e{}r{}", editor, round - 2))
                        edit.Delete(row.oid);
                }
            }
            edit.Commit();
        }
        // Another editor may hold DEFAULT, or post between this one's reconcile and its post. The posts, which the
        // engine takes one at a time anyway, are logged in their order under a lock.
        for (int attempt = 0;; ++attempt) {
            try {
                Engine(files[editor])->Reconcile(version, "DEFAULT", {.favourEditVersion = true});
                // The file is opened anew for each attempt, so flock keeps the processes apart.
                // The lock is held over both the post and its line in the pipe. Otherwise another
                // editor could post and log in between, and the log would show another order than
                // DEFAULT went through.
                const int lock = open("posts.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
                flock(lock, LOCK_EX);
                bool done = false;
                try {
                    // A refused post is caught inside, so that the lock is still released below.
                    // "done" stays false then, and the loop goes back to a new reconcile.
                    Engine(files[editor])->Post(version, "DEFAULT");
                    done = true;
                    const String line = Format("{} {}\n", editor, round);
                    if (write(posted[1], line.data(), line.size()) != std::ssize(line))
                        throw Error("The test lost its pipe.");
                } catch (const Error&) {
                }
                close(lock);
                if (done)
                    break;
            } catch (const Error&) {
            }
            if (attempt == 200)
                throw Error("The version was never posted.");
            usleep(random() % 5000);
        }
    };
    std::vector<pid_t> children;
    for (int editor = 0; editor < c_editors; ++editor) {
        // The editor's number is copied, while the rest is taken by reference: the child works on
        // its own copy of the memory, as it was at the fork.
        children.push_back(InChild([&, editor] {
            for (int round = 0; round < c_rounds; ++round)
                editAndPost(editor, round);
        }));
    }
    for (const pid_t child : children)
        EXPECT_EQ(ExitStatus(child), 0);
    // Reading meets the end only when no writing end is open. The children have ended, so the
    // parent's is the last. Their 24 short lines fit into the pipe's buffer, so they could finish
    // before anybody read.
    close(posted[1]);
    String log;
    for (char byte; read(posted[0], &byte, 1) == 1;)
        log += byte;
    close(posted[0]);

    std::vector<std::pair<int, int>> posts;
    for (const String& line : Split(Trim(log), '\n')) {
        const StringArray words = Split(line, ' ');
        posts.emplace_back(std::stoi(words.at(0)), std::stoi(words.at(1)));
    }
    ASSERT_EQ(posts.size(), size_t{c_editors * c_rounds});
    std::map<ObjectId, int64_t> shared{{1, 1}, {2, 2}, {3, 3}};
    std::map<String, int> rowsNamed;
    for (const auto& [editor, round] : posts) {
        // Replays the log. Each editor favours its own side, so the last post that changed a
        // shared row decides its value.
        shared[1 + round % 3] = 1000 * (editor + 1) + round;
        rowsNamed[Format("e{}r{}", editor, round)] = c_inserts;
        // Rounds 0 to 3 are deleted again by rounds 2 to 5. What remains is rounds 4 and 5 of each
        // editor: eight names with five rows each.
        if (round >= 2)
            rowsNamed.erase(Format("e{}r{}", editor, round - 2));
    }

    std::map<ObjectId, int64_t> sharedFound;
    std::map<String, int> rowsNamedFound;
    const int name = FieldOf("db.brv/t", "name"), n = FieldOf("db.brv/t", "n");
    for (const Row& row : ReadRows(*OpenTable("db.brv/t"))) {
        // Ids above 3 belong to inserted rows. Their ids depend on how the processes took turns,
        // so they are compared by name and count.
        if (row.oid <= 3)
            sharedFound[row.oid] = *row[n].ToInteger();
        else
            ++rowsNamedFound[row[name].ToText()];
    }
    EXPECT_EQ(sharedFound, shared);
    EXPECT_EQ(rowsNamedFound, rowsNamed);
}

TEST_F(VersionEngine, AKillInReconcileChangesNothing) {
    const String edit = MakeVersion("edit");
    {
        AutoEditSession session(OpenTable(edit + "/t"));
        for (int row = 0; row < 3000; ++row)
            session.Insert(NewRow(session, "e", row));
        session.Commit();
    }
    // DEFAULT has to move as well, or the reconcile would have nothing to bring into the version.
    SetN("db.brv/t", 1, 10);
    const String before = m_database.Sql("SELECT id, state_id, reconciled_state FROM brv.versions ORDER BY id");
    const String rowsBefore = Content(edit + "/t");
    // The delays are in milliseconds and aim at different moments of the reconcile, the first of
    // them before or just as it starts.
    for (const int delay : {0, 5, 20}) {
        const pid_t child = InChild([] { Engine()->Reconcile("edit", "DEFAULT", {}); });
        usleep(delay * 1000);
        kill(child, SIGKILL);
        // Waits until the child has gone, so that the catalogue is not read while it may still be
        // running.
        ExitStatus(child);
        const String after = m_database.Sql("SELECT id, state_id, reconciled_state FROM brv.versions ORDER BY id");
        if (after != before) {
            // It finished before the kill: then it did all of its work.
            EXPECT_THAT(Content(edit + "/t"), testing::StartsWith("1:10 2:2 3:3"));
            return;
        }
        // The catalogue has not moved, so the version must show its old rows in full, with nothing
        // of a half-done merge.
        EXPECT_EQ(Content(edit + "/t"), rowsBefore);
    }
}

}  // namespace
}  // namespace kessaline
