/*
 * Drives a PostgreSQL workspace against a running server and checks each effect from two sides.
 * Tests act through paths under a connection file such as db.brv, then ask m_database.Sql, which
 * runs in a session of its own and so sees only what has been committed. Its answers come as text:
 * a bar between columns, a line break between rows, nothing for a null. The order of steps matters
 * most in the tests of joined transactions, where the same question is asked before and after the
 * change is published.
 */
#include "support/postgres.h"

#include <thread>

#include "host/data/database.h"
#include "host/data/edit_session.h"
#include "host/data/joined_commits.h"
#include "host/data/postgres/catalogue.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/workspace_kinds.h"
#include "platform/carried_state.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

using testing::HasSubstr;
using testing::Not;

class Postgres : public testing::Test {
protected:
    // Opens a query as a table. The server describes the query first, then the caller's oidFields
    // take the place of the id fields in that description. Either step can throw, so tests of
    // refused queries wrap this call together with the reading.
    static TablePtr Query(StringView query, StringArray oidFields) {
        const WorkspacePtr workspace = OpenWorkspace("db.brv");
        QueryDescription description = workspace->Offers<SqlQueries>()->DescribeQuery(query);
        description.oidFields = std::move(oidFields);
        return workspace->Offers<SqlQueries>()->OpenQuery("q", description);
    }

    // Ends each session of the test's user except the one that runs this statement, so m_database
    // can still be asked afterwards. The 5000 is milliseconds to wait for each backend to go;
    // without it the next step could still find its connection alive.
    void EndOurSessions() const {
        m_database.Sql("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity "
                       "WHERE usename = current_user AND pid <> pg_backend_pid()");
    }

    // Built before m_database and destroyed after it, so the folder is there for the whole life of
    // the database helper.
    Sandbox m_sandbox;
    TestDatabase m_database;
};

TEST_F(Postgres, OurTablesArePlainOnesForOtherPrograms) {
    MakeFeatures("db.brv/Roads", {"LINESTRING (0 0, 3 4)"}, SpatialReference::FromEpsg(32633));
    // The insert names no objectid and gets 2, so the key column numbers rows by itself. The line
    // from (0, 0) to (3, 4) has length 5; the second row has no shape, so its length and SRID are
    // null and print as nothing.
    EXPECT_EQ(m_database.Sql("INSERT INTO roads (name) VALUES ('b');"
                             "SELECT objectid, name, ST_Length(shape), ST_SRID(shape) FROM roads ORDER BY 1"),
              "1|r1|5|32633\n2|b||");
    EXPECT_EQ(m_database.Sql("SELECT indexname FROM pg_indexes WHERE schemaname = current_user ORDER BY 1"),
              "roads_idx\nroads_pkey");
    // A projection without an EPSG code has to come back equal as well. The table name is already
    // taken by the one above, in another case.
    const SpatialReference unnumbered = SpatialReference::Parse("+proj=laea +lat_0=11 +lon_0=22 +datum=WGS84");
    EXPECT_EQ(MakeFeatures("db.brv/roads", Diagonal(1), unnumbered)->GetSpatialReference(), unnumbered);
}

// The straight line comes first, so the arc has to go into a column that already holds a row. The
// polyhedral face stands upright with all its points at x = 0, so it has no area in plan. Ids
// start at 1, hence oid - 1 as the index into the list.
TEST_F(Postgres, AColumnAdmitsCurvesWhenTheFirstComesAndHoldsFaces) {
    for (const StringArray& wkts : {StringArray{"LINESTRING (0 0, 3 4)", "CIRCULARSTRING (0 0, 1 1, 2 0)"},
                                    StringArray{"POLYHEDRALSURFACE Z (((0 0 0, 0 0 1, 0 1 1, 0 1 0, 0 0 0)))"}}) {
        for (const Row& row : ReadRows(*MakeFeatures("db.brv/t", wkts)))
            EXPECT_EQ(row.shape, FromWkt(wkts.at(row.oid - 1)));
    }
}

TEST_F(Postgres, ReadsAndEditsTheTablesOfOtherProgramsWhateverTheirNames) {
    // Both the table and a column have a double quote in their names, and the table name would end
    // a statement if it were not quoted. The key stands sixth rather than first, and twice is
    // computed by the server, which refuses values written to it.
    m_database.Sql(R"(CREATE TABLE "a""; --" (g geography, "b""c" boolean, amount numeric(6,2), at timestamptz,
                          tags text[], id serial PRIMARY KEY, twice int GENERATED ALWAYS AS (id * 2) STORED);
                      INSERT INTO "a""; --" VALUES ('POINT(1 2)', true, 1.25, '2024-03-01 10:00+02', '{x,y}'))");
    // Opened with a capital A, though the table was made with a small one.
    const TablePtr table = OpenTable("db.brv/A\"; --");
    EXPECT_EQ(table->GetSpatialReference().EpsgCode(), 4326);
    const Row first = ReadRows(*table).at(0);
    // The geography column leaves an empty value in its place, true reads as 1, ten o'clock at +02
    // becomes 08:00 in UTC, and the array arrives as its text.
    EXPECT_EQ(first.values, (std::vector<Variant>{{}, 1, 1.25, *DateTime::Parse("2024-03-01 08:00"), "{x,y}", 1, 2}));

    // In the text format of COPY, \N means null, a tab parts columns and \. alone on a line ends
    // the data; a single quote ends an SQL literal. The value holds them all, so it survives only
    // if it is escaped for whichever way it is sent.
    const String awkward = "\\N\t'\n\\.\n";
    AutoEditSession edit(table);
    // The row still carries id 1 and twice 2 from its reading, yet it gets the new id 2, and the
    // server computes 4 for twice.
    EXPECT_EQ(edit.Insert(first), 2);
    edit.SetValue(2, 1, 0);
    const int note = edit.AddField({.name = "Note", .type = FieldType::Text, .defaultValue = awkward});
    // Only the shape is given: the boolean stays null, which leaves the trailing space in "1 0 "
    // below, and Note takes its default just as the rows from before the field do.
    edit.Insert({.shape = FromWkt("POINT (5 6)")});
    edit.Commit();
    EXPECT_EQ(Column(*table, "twice"), "2 4 6");
    EXPECT_EQ(Column(*table, "b\"c"), "1 0 ");
    for (const Row& row : ReadRows(*table))
        EXPECT_EQ(row[note], awkward);
    // The edit took ids 2 and 3 from the column's own sequence, so a later insert by another
    // program gets 4 and does not collide.
    EXPECT_EQ(m_database.Sql(R"(INSERT INTO "a""; --" DEFAULT VALUES RETURNING id)"), "4");
}

// Each table holds its own number in n, which tells which one a name has opened. An exact spelling
// wins, so Roads gives 1 and roads gives 2. ROADS and RoadS match neither exactly and go to roads,
// the name SQL makes of them unquoted. Case is folded beyond plain letters: STRASSE finds Straße,
// and Shops finds the name with the long s.
TEST_F(Postgres, ATableIsFoundByItsNameInAnyCaseAndItsOwnSpellingWinsThenTheOneThatSqlReads) {
    m_database.Sql(R"(CREATE TABLE "Roads" (id serial PRIMARY KEY, n int); INSERT INTO "Roads" (n) VALUES (1);
                      CREATE TABLE roads (id serial PRIMARY KEY, n int); INSERT INTO roads (n) VALUES (2);
                      CREATE TABLE "Straße" (id serial PRIMARY KEY, n int); INSERT INTO "Straße" (n) VALUES (3);
                      CREATE TABLE "ſhops" (id serial PRIMARY KEY, n int); INSERT INTO "ſhops" (n) VALUES (4))");
    const String schema = m_database.Sql("SELECT current_user");
    for (const auto& [name, n] : std::vector<std::pair<String, String>>{{"Roads", "1"},
                                                                        {"roads", "2"},
                                                                        {"ROADS", "2"},
                                                                        {"RoadS", "2"},
                                                                        {schema + ".rOADS", "2"},
                                                                        {"STRASSE", "3"},
                                                                        {"straße", "3"},
                                                                        {"Shops", "4"}})
        EXPECT_EQ(Column(*OpenTable("db.brv/" + name), "n"), n) << name;
    // A part of a name finds nothing.
    EXPECT_FALSE(OpenWorkspace("db.brv")->Find("road"));
}

// The table's rows are numbered as they were written, b then a, so 2 is a. The view over the same
// rows numbers a before b, so there 2 is b.
TEST_F(Postgres, RowsWithoutAKeyAreNumberedAndReadOnly) {
    m_database.Sql("CREATE TABLE t AS SELECT 'b' AS v UNION ALL SELECT 'a'; CREATE VIEW w AS SELECT * FROM t");
    EXPECT_EQ(Column(*OpenTable("db.brv/t"), "v", {.ids = IdSet({2})}), "a");
    EXPECT_EQ(Column(*OpenTable("db.brv/w"), "v", {.ids = IdSet({2})}), "b");
    EXPECT_FALSE(OpenTable("db.brv/t")->CanEdit());
}

// Each query tries to write in another way: as the statement itself, as a second statement, inside
// a function whose call looks like a plain read, in a WITH clause, and by closing the bracket of a
// surrounding subquery and committing. The count afterwards proves that the one row is still
// there.
TEST_F(Postgres, AQueryCannotWrite) {
    m_database.Sql("CREATE TABLE t AS SELECT 1 AS id; CREATE FUNCTION wipe() RETURNS int "
                   "AS 'DELETE FROM t RETURNING 1' LANGUAGE sql");
    for (const char* query : {"DELETE FROM t RETURNING id", "SELECT 1 AS id; DELETE FROM t", "SELECT wipe() AS id",
                              "WITH d AS (DELETE FROM t RETURNING id) SELECT id FROM d",
                              "SELECT 1 AS id) AS a; COMMIT; DELETE FROM t; SELECT * FROM (SELECT 1"})
        EXPECT_THAT(FailureOf([&] { ReadRows(*Query(query, {"id"})); }).text, HasSubstr("reports")) << query;
    EXPECT_EQ(m_database.Sql("SELECT count(*) FROM t"), "1");
    // Ids must be unique, and a query that yields 1 twice fails when its rows are read.
    EXPECT_THAT(FailureOf([&] { ReadRows(*Query("SELECT 1 AS id UNION ALL SELECT 1", {"id"})); }).text,
                HasSubstr("repeated"));
}

TEST_F(Postgres, CursorsThatReadAheadShareTheirSessionWithOtherStatements) {
    // Each cursor asks for its next rows before it hands out the last ones, in ever larger batches.
    m_database.Sql("CREATE TABLE numbers AS SELECT n AS id, n * 2 AS twice FROM generate_series(1, 5000) n; "
                   "ALTER TABLE numbers ADD PRIMARY KEY (id)");
    const TablePtr table = OpenTable("db.brv/numbers");
    // Within an edit, cursors read in the edit's own session.
    AutoEditSession edit(table);
    // The condition holds for ids 2001 to 5000, so the second cursor yields 3000 rows and its nth
    // row has twice = 2 * (2000 + n).
    const CursorPtr first = table->Search(), second = table->Search({.whereClause = "twice > 4000"});
    int64_t firstRows = 0, secondRows = 0;
    Row row;
    // Goes on until a round in which neither cursor gives a row. The second is done after 15
    // rounds and the first in its 17th, so Next is also called on finished cursors and has to keep
    // returning false.
    for (bool more = true; more;) {
        more = false;
        // The limit is tested before Next, since the other order would fetch a row at the end of
        // each round and lose it.
        for (int i = 0; i < 300 && first->Next(row); ++i, more = true)
            EXPECT_EQ(row.oid, ++firstRows);
        for (int i = 0; i < 200 && second->Next(row); ++i, more = true)
            EXPECT_EQ(row[1], 2 * (2000 + ++secondRows));
        // Other statements in between, and a cursor left with its next rows on their way.
        edit.SetValue(1, 1, 0);
        EXPECT_EQ(table->Count({.whereClause = "id <= 10"}), 10);
        table->Search()->Next(row);
    }
    EXPECT_EQ(firstRows, 5000);
    EXPECT_EQ(secondRows, 3000);
    edit.Commit();
    EXPECT_EQ(m_database.Sql("SELECT twice FROM numbers WHERE id = 1"), "0");
}

TEST_F(Postgres, AJoinedTransactionIsTheRunsOnEachOfItsThreadsAndLoginsAndADroppedEditTakesBackOnlyItsOwn) {
    m_database.Sql("CREATE TABLE numbers AS SELECT n AS id, n * 2 AS twice FROM generate_series(1, 3) n; "
                   "ALTER TABLE numbers ADD PRIMARY KEY (id)");
    // The same database as the same user, through another path of the folder of the server's socket.
    ReplaceFile("same.brv", ReplaceAll(ReadFile("db.brv"), TestDatabase::ServerFolder() + ',',
                                       TestDatabase::ServerFolder() + "/,"));
    // While this object lives, a committed edit becomes part of one larger transaction, which
    // other sessions see only after Publish.
    JoinedCommits joined(OpenWorkspace("db.brv").get());
    ASSERT_TRUE(joined.Joins());
    {
        AutoEditSession edit(OpenTable("db.brv/numbers"));
        edit.SetValue(1, 1, 0);
        edit.Commit();
    }
    {
        // Left without a commit, so row 3 goes back to 6, while the earlier change to row 1 has to
        // stay.
        AutoEditSession dropped(OpenTable("db.brv/numbers"));
        dropped.SetValue(3, 1, 0);
    }
    // A thread that the run hands work to edits the table that the run holds locked, through the other login, and
    // drops its edit: it neither waits for the run's lock nor takes the run's change back.
    String failure;
    // Carried takes the run's state along to the new thread. Errors are caught inside, because an
    // exception that leaves a thread's function ends the whole program.
    std::thread(Carried([&] {
        try {
            AutoEditSession edit(OpenTable("same.brv/numbers"));
            edit.SetValue(2, 1, 0);
            // Two rows are 0: row 1 from the run's commit and row 2 from this edit, which is
            // dropped at the end of the block and leaves a count of 1.
            EXPECT_EQ(OpenTable("same.brv/numbers")->Count({.whereClause = "twice = 0"}), 2);
        } catch (const Error& error) {
            failure = error.what();
        }
    })).join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(OpenTable("same.brv/numbers")->Count({.whereClause = "twice = 0"}), 1);
    EXPECT_EQ(m_database.Sql("SELECT string_agg(twice::text, ',' ORDER BY id) FROM numbers"), "2,4,6");
    joined.Publish();
    EXPECT_EQ(m_database.Sql("SELECT string_agg(twice::text, ',' ORDER BY id) FROM numbers"), "0,4,6");
}

TEST_F(Postgres, AnEnclosureWithinAJoinedTransactionIsAPartOfItThatCommitsWithItOrTakesItAllBack) {
    m_database.Sql("CREATE TABLE numbers AS SELECT n AS id, n * 2 AS twice FROM generate_series(1, 3) n; "
                   "ALTER TABLE numbers ADD PRIMARY KEY (id)");
    const auto values = [&] { return m_database.Sql("SELECT string_agg(twice::text, ',' ORDER BY id) FROM numbers"); };
    for (const bool abandoned : {false, true}) {
        SCOPED_TRACE(abandoned ? "abandoned" : "committed");
        JoinedCommits joined(OpenWorkspace("db.brv").get());
        {
            AutoEditSession edit(OpenTable("db.brv/numbers"));
            edit.SetValue(1, 1, 0);
            edit.Commit();
        }
        const WorkspacePtr workspace = OpenWorkspace("db.brv");
        auto& server = dynamic_cast<ServerWorkspace&>(*workspace);
        // From here to its end, the enclosure takes in the edits of this workspace. Row 1 was
        // changed before it and row 2 is changed within it, so the results tell the two parts
        // apart.
        server.Enclose();
        {
            AutoEditSession edit(workspace->OpenTable("numbers"));
            edit.SetValue(2, 1, 0);
            edit.Commit();
        }
        if (abandoned)
            server.AbandonEnclosure();
        else
            server.CommitEnclosure();
        // Neither the enclosure nor the change that it lies in is seen elsewhere before the change commits.
        EXPECT_EQ(values(), "2,4,6");
        // Abandoning the enclosure spoils the whole joined change: Publish throws, and row 1 is
        // taken back too, although its edit had been committed before the enclosure began.
        if (abandoned)
            EXPECT_THROW(joined.Publish(), Error);
        else
            joined.Publish();
        EXPECT_EQ(values(), abandoned ? "2,4,6" : "0,0,6");
        // Puts the rows back to 2, 4, 6 for the next round. It would wait here if the joined
        // transaction still held its locks.
        m_database.Sql("UPDATE numbers SET twice = id * 2");
    }
}

TEST_F(Postgres, ALostConnectionIsAnErrorAndLeavesNothing) {
    // A cursor, a writer with one row and an edit that has deleted everything are all under way
    // when their sessions end, and each has to report the loss at its next step.
    const TablePtr table = MakeFeatures("db.brv/t", Diagonal(500));
    const CursorPtr rows = table->Search();
    TableWriter writer("db.brv/out", table->Schema());
    writer.Insert(writer.NewRow());
    AutoEditSession edit(table);
    edit.DeleteAll();
    EndOurSessions();

    Row row;
    for (const std::function<void()>& step : std::vector<std::function<void()>>{
             [&] { rows->Next(row); }, [&] { writer.Commit(); }, [&] { edit.Delete(1), edit.Commit(); }})
        EXPECT_THAT(FailureOf(step).text, HasSubstr("was lost"));
    // Only t is listed, so the unfinished out table is gone, and its 500 rows show that the
    // deletion was never committed.
    EXPECT_EQ(ListChildren("db.brv").size(), 1);
    EXPECT_EQ(m_database.Sql("SELECT count(*) FROM t"), "500");
}

TEST_F(Postgres, ABadConnectionFileIsExplainedWithoutShowingAPassword) {
    const String good = ReadFile("db.brv");
    const std::pair<String, StringView> cases[] = {
        {good + "PASSWORD=open sesame\n", "must not hold a password"},
        {good + "open sesame\n", "Line 4"},
        {good + "USER=stranger\n", "password"},
        {"SERVER=/nowhere\n", "bad.brv. No server answers on the socket folder /nowhere, port 5432. "
                              "Check the server and port of the connection, and that the server runs."},
    };
    for (const auto& [content, cause] : cases) {
        ReplaceFile("bad.brv", content);
        const Message failure = FailureOf([] { OpenWorkspace("bad.brv"); });
        EXPECT_EQ(failure.id, msg::CannotOpen.id);
        EXPECT_THAT(failure.text, testing::AllOf(HasSubstr(cause), HasSubstr("bad.brv"), Not(HasSubstr("sesame"))));
    }
    ReplaceFile("stranger.brv", good + "USER=stranger\n");
    // The PostgreSQL client library reads this variable, so the login that failed above now
    // succeeds without a password in the file. It holds for the whole process and is cleared again
    // for the tests that follow.
    setenv("PGPASSWORD", "open sesame", 1);
    EXPECT_TRUE(ListChildren("stranger.brv").empty());
    unsetenv("PGPASSWORD");
}

TEST_F(Postgres, TheCatalogueKeepsEntriesInTheCallersTransaction) {
    // The catalogue's schema has a fixed name within its database, so the checks that it does not
    // exist yet need a database of their own.
    const TestDatabase own = TestDatabase::OwnDatabase("own.brv");
    const ConnectionPtr session = Connection::Borrow(ConnectionProperties::Read("own.brv"), "own.brv");
    DatabaseCatalogue catalogue(*session);
    EXPECT_EQ(catalogue.Find("Domain", "Codes"), std::nullopt);
    EXPECT_TRUE(catalogue.List("Domain").empty());
    EXPECT_FALSE(catalogue.Remove("Domain", "Codes"));
    // to_regclass gives null for a name that does not exist, where a plain query of the table
    // would fail.
    EXPECT_EQ(own.Sql("SELECT to_regclass('kessaline.catalogue') IS NULL"), "t") << "reading makes nothing";

    // The first Put also makes the table, inside the transaction that the caller began, so the
    // rollback removes the table along with the entries.
    session->Run("BEGIN");
    catalogue.Put("Domain", "Codes", R"({"codes": [1, 2]})");
    catalogue.Put("Domain", "Codes", R"({"codes": [3]})");
    catalogue.Put("Domain", "b';--", "{}");
    catalogue.Put("FeatureDataset", "Codes", R"({"srid": 4326})");
    session->Run("ROLLBACK");
    EXPECT_EQ(own.Sql("SELECT to_regclass('kessaline.catalogue') IS NULL"), "t");

    session->Run("BEGIN");
    DatabaseCatalogue again(*session);
    again.Put("Domain", "Codes", R"({"codes": [1, 2]})");
    again.Put("Domain", "Codes", R"({"codes": [3]})");
    again.Put("Domain", "b';--", "{}");
    again.Put("FeatureDataset", "Codes", R"({"srid": 4326})");
    session->Commit();
    // The second Put of a name replaced the first, and Codes exists once under each kind. An entry
    // without the key codes gives null, printed as nothing. Codes comes before the name with a
    // small b because this database sorts by bytes.
    EXPECT_EQ(own.Sql("SELECT kind, name, definition->'codes' FROM kessaline.catalogue ORDER BY 1, 2"),
              "Domain|Codes|[3]\nDomain|b';--|\nFeatureDataset|Codes|");
    EXPECT_EQ(again.FindNamed("Domain", "CODES")->name, "Codes");
    EXPECT_EQ(again.FindNamed("Domain", "x"), std::nullopt);
    // A rename to a name that is taken throws and leaves both entries, as the next two calls show.
    EXPECT_THROW(again.Rename("Domain", "Codes", "b';--"), Error);
    EXPECT_TRUE(again.Rename("Domain", "Codes", "Kinds"));
    EXPECT_TRUE(again.Remove("Domain", "b';--"));
    ASSERT_EQ(again.List("Domain").size(), 1);
    EXPECT_EQ(again.List("Domain").at(0).name, "Kinds");
    EXPECT_EQ(again.Find("FeatureDataset", "Codes"), R"({"srid": 4326})");
    EXPECT_THROW(again.Put("Domain", "bad", "not json"), Error);
}

}  // namespace
}  // namespace kessaline
