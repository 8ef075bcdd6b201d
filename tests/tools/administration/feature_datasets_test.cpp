/*
 * Runs tools against a PostgreSQL database and checks the rows they leave in kessaline.catalogue,
 * where feature datasets, domains and relationship classes are kept. Tools reach the database
 * through connection files, db.brv for its owner and another for each OtherLogin, while
 * database.Sql looks at the tables directly. Two tests cut the catalogue back to a layout without
 * an owner column and then call ForgetOpenWorkspaces, so that the next tool meets it in that
 * state. The order of runs matters there, because the owner's first open changes the layout for
 * everyone.
 */
#include "host/data/catalog.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class DatabaseFeatureDatasets : public ToolTest {
protected:
    // Gives one entry per row, such as "FeatureDataset transport 25832 [...]", sorted by name so
    // that the text can be compared whole. In SQL a null part makes the whole concatenation null
    // and string_agg skips nulls, so a row without a srid or members does not show.
    String Catalogue() const {
        return database.Sql("SELECT string_agg(kind || ' ' || name || ' ' || (definition->>'srid') || ' ' || "
                            "(definition->'members')::text, '; ' ORDER BY name) FROM kessaline.catalogue");
    }

    // Built anew with the fixture for each test. The tests compare whole listings and counts of
    // the catalogue, which rows left over from another test would upset.
    const TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(DatabaseFeatureDatasets, AreRowsOfTheCatalogueThatGroupPlainTables) {
    // The name is given with a capital but is stored, and addressed below, as transport.
    Run("CreateFeatureDataset", {"db.brv", "Transport", "EPSG:25832"});
    MakeFeatures("db.brv/transport/roads", "name TEXT", {{"LINESTRING (0 0, 1 1)", "a"}}, "EPSG:25832");
    // Made outside the dataset: it must stay out of the member list and outlive the dataset's
    // deletion.
    MakeFeatures("db.brv/parks", "", {{"POINT (1 1)"}});
    const String user = database.User();
    // A member is recorded with its schema, which here has the name of the user.
    EXPECT_EQ(Catalogue(), Format("FeatureDataset transport 25832 [\"{}.roads\"]", user));
    EXPECT_TRUE(Describe("db.brv/transport")->Is(DatasetKind::FeatureDataset));
    EXPECT_EQ(Describe("db.brv/transport")->schema.geometry.spatialReference.EpsgCode(), 25832);
    EXPECT_EQ(ListChildren("db.brv/transport").size(), 1);
    EXPECT_EQ(ReadColumn("db.brv/transport/roads", "name"), Values{"a"});
    // Membership does not move the table: it answers to the path without the dataset too, and to
    // plain SQL under its bare name.
    EXPECT_EQ(ReadColumn("db.brv/roads", "name"), Values{"a"});
    EXPECT_EQ(database.Sql("SELECT name FROM roads"), "a");

    // The second call goes through the dataset's new name, so it works only if the first took
    // effect. The member list has to follow the table's rename as well.
    Run("Rename", {"db.brv/transport", "traffic"});
    Run("Rename", {"db.brv/traffic/roads", "streets"});
    EXPECT_EQ(Catalogue(), Format("FeatureDataset traffic 25832 [\"{}.streets\"]", user));
    EXPECT_EQ(ReadColumn("db.brv/traffic/streets", "name"), Values{"a"});

    Run("Delete", {"db.brv/traffic"});
    EXPECT_EQ(database.Sql("SELECT count(*) FROM kessaline.catalogue"), "0");
    // Asks for both names, so the single answer parks shows at once that the member table went
    // with its dataset and that the other table stayed.
    EXPECT_EQ(database.Sql("SELECT string_agg(relname, ',') FROM pg_class WHERE relname IN ('streets', 'parks')"),
              "parks");
}

TEST_F(DatabaseFeatureDatasets, EveryUserMakesThemAndChangesOnlyItsOwn) {
    Run("CreateFeatureDataset", {"db.brv", "transport", "EPSG:25832"});
    const OtherLogin other(database, "other", "other.brv");
    Run("CreateFeatureDataset", {"other.brv", "survey", "EPSG:25832"});
    Run("Rename", {"other.brv/survey", "surveys"});
    // Each array holds the tool's name first and its arguments after it; the loop splits them
    // again for Try.
    for (const StringArray& call :
         {StringArray{"Rename", "other.brv/transport", "traffic"}, StringArray{"Delete", "other.brv/transport"}}) {
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(refused.ok) << call[0];
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr(Format("The feature dataset transport was made by {}, and only {} may change "
                                              "it: the user {} of this connection may not.",
                                              database.User(), database.User(), other.User())))
            << call[0];
    }
    // The user's own rename went through, while the refused rename and delete left transport in
    // place under its maker.
    EXPECT_EQ(database.Sql("SELECT string_agg(name || ' ' || owner, ', ' ORDER BY name) FROM kessaline.catalogue"),
              Format("surveys {}, transport {}", other.User(), database.User()));
    Run("Delete", {"db.brv/transport"});
}

TEST_F(DatabaseFeatureDatasets, DomainsAndRelationshipClassesAreEveryUsersAndAnEarlierCatalogueOpensAtItsOwnersOpen) {
    // The owner's counties and census, which a reader may read and an outsider may not; a domain and a feature dataset
    // in a catalogue laid out as an earlier release left it, which only its owner could write.
    const String owner = database.User();
    // FIPS is the key that the relationship classes join on, and kind is the field that the
    // domains are assigned to.
    MakeFeatures("db.brv/counties", "FIPS TEXT 5, kind SHORT", {{"POINT (1 1)", "37009", 0}}, "EPSG:4267");
    MakeTable("db.brv/census", "FIPS TEXT 5", {{"37009"}});
    Run("CreateDomain", {"db.brv", "Kind", "", "SHORT", "CODED"});
    Run("CreateFeatureDataset", {"db.brv", "transport", "EPSG:4267"});
    const OtherLogin reader(database, "reader", "reader.brv"), outsider(database, "outsider", "outsider.brv");
    // A schema created with AUTHORIZATION and no name takes the name of its user, which is why
    // paths below such as the reader's name followed by .own find a place for their tables.
    TestDatabase::AdminSql(
        Format("CREATE SCHEMA AUTHORIZATION {}; CREATE SCHEMA AUTHORIZATION {}", reader.User(), outsider.User()),
        database.Database());
    // Takes the catalogue back to the earlier layout: no policies, no row level security, no owner
    // column and no writing by others. The policies go first, since PostgreSQL will not drop a
    // column that a policy refers to unless told to cascade. Only the reader is granted the two
    // tables; the outsider gets nothing.
    database.Sql(Format("GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT ON counties, census TO {1}; DROP POLICY "
                        "everyone_reads ON kessaline.catalogue; DROP POLICY owners_write ON kessaline.catalogue; ALTER "
                        "TABLE kessaline.catalogue NO FORCE ROW LEVEL SECURITY, DISABLE ROW LEVEL SECURITY, DROP "
                        "COLUMN owner; REVOKE INSERT, UPDATE, DELETE ON kessaline.catalogue FROM PUBLIC",
                        owner, reader.User()));
    // The set-up opened the database while the catalogue still had its owner column, so the runs
    // below must open it again to notice the change.
    ForgetOpenWorkspaces();

    // Until its owner opens the database, the others read it, are told once who may open it, and are refused
    // writing it in those words.
    const ToolResult counted = Run("GetCount", {"reader.brv/" + owner + ".counties"});
    EXPECT_THAT(counted.Log(),
                HasSubstr(Format("was made by an earlier release, in which only its owner {} writes it: the user {} of "
                                 "this connection reads them",
                                 owner, reader.User())));
    // A second run on the same connection is not told again, although the catalogue is still in
    // the earlier layout.
    EXPECT_THAT(Run("GetCount", {"reader.brv/" + owner + ".census"}).Log(), Not(HasSubstr("earlier release")));
    for (const char* login : {"reader.brv", "outsider.brv"}) {
        // The refusal must tell the user what to do, and not pass on the server's own wording.
        const ToolResult refused = Try("CreateDomain", {login, "Mine", "", "SHORT", "CODED"});
        EXPECT_FALSE(refused.ok) << login;
        EXPECT_THAT(refused.ErrorText(), AllOf(HasSubstr(Format("Run any tool once on a connection as {}", owner)),
                                               Not(HasSubstr("permission denied"))))
            << login;
    }
    // Neither the reads nor the refused writes of the others changed the layout. PostgreSQL keeps
    // a dropped column in pg_attribute under a changed name, so a search for owner finds none
    // until the column is added again.
    EXPECT_EQ(database.Sql("SELECT count(*) FROM pg_attribute WHERE attrelid = 'kessaline.catalogue'::regclass AND "
                           "attname = 'owner'"),
              "0");

    // The owner's first open, a read, opens it to everyone; what was there stays the owner's.
    EXPECT_THAT(Run("GetCount", {"db.brv/counties"}).Log(), Not(HasSubstr("earlier release")));
    EXPECT_EQ(database.Sql("SELECT string_agg(name || ' ' || owner, ', ' ORDER BY name) FROM kessaline.catalogue"),
              Format("Kind {0}, transport {0}", owner));

    // Each user makes domains and classes and changes its own; another's are refused naming their maker, and so are
    // tables that the user may not change or read.
    const String counties = owner + ".counties", census = owner + ".census";
    // The first pair spells out its type, from which the type of the list is deduced; the second
    // can then be written in bare braces.
    for (const auto& [login, user] :
         {std::pair{String("reader.brv"), reader.User()}, {"outsider.brv", outsider.User()}}) {
        SCOPED_TRACE(user);
        // The two users share one catalogue, so each name carries its user to keep them apart.
        const String domain = "D_" + user;
        Run("CreateDomain", {login, domain, "", "SHORT", "CODED"});
        Run("AddCodedValueToDomain", {login, domain, "1", "one"});
        EXPECT_THAT(Try("AddCodedValueToDomain", {login, "Kind", "1", "high"}).ErrorText(),
                    HasSubstr(Format("The domain Kind was made by {0}, and only {0} may change it", owner)));
        // The kind field is SHORT like the domain, so that the domain can be assigned to it.
        MakeFeatures(login + "/" + user + ".own", "FIPS TEXT 5, kind SHORT", {{"POINT (2 2)", "37009", 1}},
                     "EPSG:4267");
        MakeTable(login + "/" + user + ".ownCensus", "FIPS TEXT 5", {{"37009"}});
        Run("AssignDomainToField", {login + "/" + user + ".own", "kind", domain});
        Run("CreateRelationshipClass",
            {login + "/" + user + ".own", login + "/" + user + ".ownCensus", login + "/own_" + user, "SIMPLE", "census",
             "county", "NONE", "ONE_TO_ONE", "NONE", "FIPS", "FIPS"});
        Run("ChangePrivileges", {login + "/" + user + ".own", owner, "GRANT"});
        // The reader may read this table and the outsider may not, so the test asks only that both
        // are refused without the server's raw message.
        const ToolResult assigned = Try("AssignDomainToField", {login + "/" + counties, "kind", domain});
        EXPECT_FALSE(assigned.ok);
        EXPECT_THAT(assigned.ErrorText(), Not(HasSubstr("permission denied")));
        const ToolResult granted = Try("ChangePrivileges", {login + "/" + counties, user, "GRANT", "GRANT"});
        EXPECT_FALSE(granted.ok);
        // The space after the name keeps a longer user name with the same beginning from matching.
        EXPECT_THAT(granted.ErrorText(),
                    AllOf(HasSubstr(Format("owner {} ", owner)), Not(HasSubstr("permission denied"))));
        // A class between tables in two schemas is refused: it names its tables in one.
        const ToolResult mixed = Try("CreateRelationshipClass",
                                     {login + "/" + user + ".own", login + "/" + census, login + "/mixed_" + user,
                                      "SIMPLE", "census", "county", "NONE", "ONE_TO_ONE", "NONE", "FIPS", "FIPS"});
        EXPECT_FALSE(mixed.ok);
        EXPECT_THAT(mixed.ErrorText(), Not(HasSubstr("permission denied")));
    }
    // Nor may the reader delete, rename or replace the owner's tables, or make tables in the owner's schema.
    environment.overwriteOutputs = true;
    // With overwriting on, the copy onto counties cannot be refused merely because the output
    // exists, so the refusal has to come from the user's rights.
    const String own = "reader.brv/" + reader.User() + ".own";
    for (const StringArray& call : {StringArray{"Delete", "reader.brv/" + census},
                                    {"Rename", "reader.brv/" + census, "renamed"},
                                    {"CopyFeatures", own, "reader.brv/" + counties},
                                    {"CopyFeatures", own, "reader.brv/" + owner + ".copied"}}) {
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(refused.ok) << Join(call, " ");
        EXPECT_THAT(refused.ErrorText(), AllOf(HasSubstr(Format("The user {} may not", reader.User())),
                                               Not(HasSubstr("must be owner")), Not(HasSubstr("permission denied"))))
            << Join(call, " ");
    }
    environment.overwriteOutputs = false;
    // The refused Delete left the owner's table with its one row.
    EXPECT_EQ(database.Sql("SELECT count(*) FROM census"), "1");
    // The reader relates the owner's tables, which it reads, in a class of its own.
    Run("CreateRelationshipClass", {"reader.brv/" + counties, "reader.brv/" + census, "reader.brv/cty_census", "SIMPLE",
                                    "census", "county", "NONE", "ONE_TO_ONE", "NONE", "FIPS", "FIPS"});
    // A class without a table of its own has no privileges of its own to change.
    const ToolResult classGranted = Try("ChangePrivileges", {"reader.brv/cty_census", outsider.User(), "GRANT"});
    EXPECT_EQ(classGranted.ErrorId(), 63);
    EXPECT_THAT(classGranted.ErrorText(), Not(HasSubstr("Cannot open")));
    // The outsider finds the class in the shared catalogue even though it was granted neither of
    // the tables that the class relates.
    EXPECT_THAT(Try("Delete", {"outsider.brv/cty_census"}).ErrorText(),
                HasSubstr(Format("was made by {0}, and only {0} may change it", reader.User())));
    // Rows are sorted by kind and then name, so the outsider's come before the reader's. The exact
    // list also shows that the refused calls, for Mine and the mixed classes, left no row behind.
    EXPECT_EQ(database.Sql("SELECT string_agg(kind || ' ' || name || ' ' || owner, ', ' ORDER BY kind, name) FROM "
                           "kessaline.catalogue WHERE name <> 'transport'"),
              Format("Domain D_{1} {1}, Domain D_{0} {0}, Domain Kind {2}, RelationshipClass cty_census {0}, "
                     "RelationshipClass own_{1} {1}, RelationshipClass own_{0} {0}",
                     reader.User(), outsider.User(), owner));
}

TEST_F(DatabaseFeatureDatasets, ANoticeOfAnEarlierCatalogueIsToldOnlyToTheRunOfItsConnection) {
    const String owner = database.User();
    MakeTable("db.brv/census", "FIPS TEXT 5", {{"37009"}});
    Run("CreateDomain", {"db.brv", "Kind", "", "SHORT", "CODED"});
    const OtherLogin reader(database, "reader", "reader.brv");
    const TestDatabase elsewhere = TestDatabase::OwnDatabase("elsewhere.brv");
    database.Sql(Format("GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT ON census TO {1}; DROP POLICY everyone_reads "
                        "ON kessaline.catalogue; DROP POLICY owners_write ON kessaline.catalogue; ALTER TABLE "
                        "kessaline.catalogue NO FORCE ROW LEVEL SECURITY, DISABLE ROW LEVEL SECURITY, DROP COLUMN "
                        "owner; REVOKE INSERT, UPDATE, DELETE ON kessaline.catalogue FROM PUBLIC",
                        owner, reader.User()));
    ForgetOpenWorkspaces();

    // Read by the process outside any run, and judged for a call that does not run: the next runs in the process,
    // another user's of another database, are not told of it.
    EXPECT_EQ(ReadColumn("reader.brv/" + owner + ".census", "FIPS"), Values{"37009"});
    ForgetOpenWorkspaces();
    // The unknown field type makes the call fail; the connection is opened afresh for it, so a
    // notice may arise here too.
    EXPECT_FALSE(Try("CreateDomain", {"reader.brv", "Kind", "", "SHORT", "NO_SUCH_TYPE"}).ok);
    // One tool works on no database at all and the other on a different one, so a notice left
    // waiting in the process would show up in either.
    for (const char* tool : {"CreateFileGDB", "CreateTable"}) {
        const ToolResult other =
            tool == StringView("CreateFileGDB") ? Run(tool, {".", "other.gdb"}) : Run(tool, {"elsewhere.brv", "notes"});
        EXPECT_THAT(other.Log(), Not(HasSubstr("earlier release"))) << tool;
    }
    // The reader's own run is told, once.
    ForgetOpenWorkspaces();
    // Being opened earlier without a run must not have used up the notice that this run is due.
    const ToolResult counted = Run("GetCount", {"reader.brv/" + owner + ".census"});
    EXPECT_THAT(counted.Log(), HasSubstr(Format("reader.brv, which keeps its feature datasets, domains "
                                                "and relationship classes, was made by an earlier release, in which "
                                                "only its owner {} writes it",
                                                owner)));
    // HasSubstr would also pass if the notice came twice, so the messages that carry it are
    // counted.
    EXPECT_EQ(
        std::ranges::count_if(counted.messages,
                              [](const GPMessage& each) { return each.text.find("earlier release") != String::npos; }),
        1);
}

TEST_F(DatabaseFeatureDatasets, ADeletedMemberLeavesItsGroup) {
    Run("CreateFeatureDataset", {"db.brv", "transport", "EPSG:25832"});
    MakeFeatures("db.brv/transport/roads", "", {{"LINESTRING (0 0, 1 1)"}}, "EPSG:25832");
    MakeFeatures("db.brv/transport/rails", "", {{"LINESTRING (0 0, 1 1)"}}, "EPSG:25832");
    Run("Delete", {"db.brv/transport/roads"});
    // Only rails remains in the list: deleting a table through its path takes its name out of the
    // dataset's row.
    EXPECT_EQ(Catalogue(), Format("FeatureDataset transport 25832 [\"{}.rails\"]", database.User()));
    // The dataset itself is still there, so its name is taken.
    EXPECT_EQ(Try("CreateFeatureDataset", {"db.brv", "transport"}).ErrorId(), 258);
}

}  // namespace
}  // namespace kessaline
