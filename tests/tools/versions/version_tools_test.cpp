#include <thread>

#include "host/framework/dataset_types.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

/// A geodatabase of the user's own, with the versioned table db.brv/parcels, as the user sees it through db.brv.
class VersionTools : public ToolTest {
protected:
    VersionTools() {
        TestDatabase::AdminSql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brv') THEN "
                               "CREATE ROLE brv LOGIN; END IF; END $$");
        ReplaceFile("admin.brv", Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(),
                                        database.Database()));
        Run("EnableEnterpriseGeodatabase", {"admin.brv"});
        MakeFeatures("db.brv/parcels", "owner TEXT 20, price LONG",
                     {{"POINT (0 0)", "ann", 100}, {"POINT (1 1)", "bob", 200}});
        Run("RegisterAsVersioned", {"db.brv/parcels"});
    }

    /// A connection file of the user's that opens the version.
    String InVersion(StringView version) const {
        const String file = Format("{}.brv", version);
        ReplaceFile(file, ReadFile("db.brv") + Format("VERSION={}.{}\n", database.User(), version));
        return file;
    }

    const TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(VersionTools, AVersionIsEditedReconciledAndPosted) {
    Run("CreateVersion", {"db.brv", "brv.DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion("survey");
    Run("CalculateField", {survey + "/parcels", "price", "!price! * 2", "PYTHON"});
    EXPECT_EQ(ReadColumn(survey + "/parcels", "price"), (Values{200, 400}));
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{100, 200}));

    Run("CalculateField", {"db.brv/parcels", "owner", "'carl'", "PYTHON"});
    // Posting before reconciling fails, and says what to do.
    const ToolResult early = Try("PostVersion", {"db.brv", "survey"});
    EXPECT_EQ(early.ErrorId(), 533);
    EXPECT_EQ(early.ErrorText(), Format("{}.survey has not been reconciled with any version. Reconcile it with the "
                                        "version to post to, then post.",
                                        database.User()));
    const ToolResult reconciled =
        Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "BY_ATTRIBUTE", "#", "#", "#", "POST"});
    EXPECT_EQ(reconciled.Output("out_workspace"), "db.brv");
    EXPECT_EQ(ReadGrid("db.brv/parcels", "owner, price"), (Grid{{"carl", 200}, {"carl", 400}}));

    // Another program lists the user's table as a layer, not the rows that the versions keep beside it.
    const String listing = Format("ogrinfo -ro -q 'PG:host={} port=5432 dbname={} user={}' > layers.txt 2>&1",
                                  TestDatabase::ServerFolder(), database.Database(), database.User());
    ASSERT_EQ(std::system(listing.c_str()), 0) << ReadFile("layers.txt");
    EXPECT_THAT(ReadFile("layers.txt"), HasSubstr("parcels (Point)"));
    EXPECT_THAT(ReadFile("layers.txt"), testing::Not(testing::ContainsRegex("[ .]a[0-9]+ \\(")));
}

/// Rows whose versions states added and deleted before the versions parted, and a row of the table's own, are changed
/// on both sides: each side's change is found, whatever version of the row the common state, the edit and the target
/// see.
TEST_F(VersionTools, ChangesOnBothSidesOfRowsThatEarlierStatesReplacedAddedAndDeletedAreAllReconciled) {
    // DEFAULT's history: ann's row replaced, cy and di added, cy's row replaced; bob's stays T's own.
    const auto posted = [&](StringView name, StringView selected, const std::function<void(const String&)>& change) {
        Run("CreateVersion", {"db.brv", "DEFAULT", String(name), "PUBLIC"});
        String layer = InVersion(name) + "/parcels";
        if (!selected.empty()) {
            Run("MakeTableView", {layer, Format("{}_rows", name), String(selected)});
            layer = Format("{}_rows", name);
        }
        change(layer);
        Run("ReconcileVersion", {"db.brv", String(name), "DEFAULT", "#", "#", "#", "#", "POST"});
    };
    const auto raise = [&](const String& layer) { Run("CalculateField", {layer, "price", "!price! + 1", "PYTHON"}); };
    posted("h1", "owner = 'ann'", raise);
    MakeFeatures("new.gpkg/p", "owner TEXT 20, price LONG", {{"POINT (2 2)", "cy", 300}, {"POINT (3 3)", "di", 400}});
    posted("h2", "", [&](const String& layer) { Run("Append", {"new.gpkg/p", layer, "NO_TEST"}); });
    posted("h3", "owner = 'cy'", raise);
    EXPECT_EQ(ReadGrid("db.brv/parcels", "owner, price"), (Grid{{"ann", 101}, {"bob", 200}, {"cy", 301}, {"di", 400}}));

    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion("survey");
    // The edit changes each row's price, the target the owners of two and the price of one, and deletes di.
    Run("CalculateField", {survey + "/parcels", "price", "!price! * 10", "PYTHON"});
    Run("MakeTableView", {"db.brv/parcels", "not_di", "owner <> 'di'"});
    Run("CalculateField", {"not_di", "owner", "!owner!.upper()", "PYTHON"});
    Run("MakeTableView", {"db.brv/parcels", "cy", "owner = 'CY'"});
    Run("CalculateField", {"cy", "price", "7", "PYTHON"});
    Run("MakeTableView", {"db.brv/parcels", "di", "owner = 'di'"});
    Run("DeleteRows", {"di"});
    const ToolResult reconciled =
        Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "BY_ATTRIBUTE", "#", "#", "#", "POST"});
    EXPECT_THAT(reconciled.Log(), HasSubstr("2 conflicts were found"));
    const Grid merged{{"ANN", 1010}, {"BOB", 2000}, {"CY", 7}};
    EXPECT_EQ(ReadGrid("db.brv/parcels", "owner, price"), merged);
    EXPECT_EQ(ReadGrid(survey + "/parcels", "owner, price"), merged);
}

/// Each side changes rows and then changes or deletes them again, in one state and, after a reconcile that does not
/// post, in the next: what each side last sees is what is reconciled, not the versions that it replaced on the way.
TEST_F(VersionTools, RowsThatASideChangedAgainOrDeletedAfterChangingThemAreReconciledAsItLastSawThem) {
    MakeFeatures("more.gpkg/p", "owner TEXT 20, price LONG", {{"POINT (2 2)", "cy", 300}, {"POINT (3 3)", "di", 400}});
    Run("Append", {"more.gpkg/p", "db.brv/parcels", "NO_TEST"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion("survey");
    int views = 0;
    const auto rowsOf = [&](const String& side, StringView owner) {
        const String view = Format("rows{}", ++views);
        Run("MakeTableView", {side + "/parcels", view, Format("owner = '{}'", owner)});
        return view;
    };
    const auto price = [&](const String& side, StringView owner, int value) {
        Run("CalculateField", {rowsOf(side, owner), "price", std::to_string(value), "PYTHON"});
    };
    const auto remove = [&](const String& side, StringView owner) { Run("DeleteRows", {rowsOf(side, owner)}); };
    // The edit version changes ann and deletes her, adds eve and deletes her, adds fay and changes di; the target
    // changes cy and deletes him.
    price(survey, "ann", 101);
    remove(survey, "ann");
    MakeFeatures("new.gpkg/p", "owner TEXT 20, price LONG", {{"POINT (4 4)", "eve", 500}, {"POINT (5 5)", "fay", 600}});
    Run("Append", {"new.gpkg/p", survey + "/parcels", "NO_TEST"});
    remove(survey, "eve");
    price(survey, "di", 401);
    price("db.brv", "cy", 301);
    remove("db.brv", "cy");
    // Reconciled without a post, the edit version changes again the rows that its reconcile wrote; the target
    // changes bob.
    Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT"});
    price(survey, "di", 402);
    price(survey, "fay", 602);
    price("db.brv", "bob", 202);
    Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "BY_OBJECT", "#", "#", "#", "POST"});
    const Grid merged{{"bob", 202}, {"di", 402}, {"fay", 602}};
    EXPECT_EQ(ReadGrid("db.brv/parcels", "owner, price"), merged);
    EXPECT_EQ(ReadGrid(survey + "/parcels", "owner, price"), merged);
}

TEST_F(VersionTools, ConflictsFavourTheTargetUnlessTold) {
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion("survey");
    Run("CalculateField", {survey + "/parcels", "owner", "'edit'", "PYTHON"});
    Run("CalculateField", {"db.brv/parcels", "owner", "'target'", "PYTHON"});
    EXPECT_EQ(Try("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "#", "#", "#", "ABORT_CONFLICTS"}).ErrorId(), 84);
    EXPECT_EQ(ReadColumn(survey + "/parcels", "owner"), (Values{"edit", "edit"}));
    const ToolResult result = Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT"});
    EXPECT_THAT(result.Log(), HasSubstr("2 conflicts were found and resolved in favour of the target version; "
                                        "brv.conflicts lists them."));
    EXPECT_EQ(ReadColumn(survey + "/parcels", "owner"), (Values{"target", "target"}));
    Run("PostVersion", {"db.brv", "survey"});
    EXPECT_EQ(ReadColumn("db.brv/parcels", "owner"), (Values{"target", "target"}));

    // One conflict is told as one.
    for (const auto& [side, layer] : {std::pair{survey, "first_edit"}, {String("db.brv"), "first_target"}}) {
        Run("MakeTableView", {side + "/parcels", layer, "price = 100"});
        Run("CalculateField", {layer, "owner", Format("'{}'", layer), "PYTHON"});
    }
    EXPECT_THAT(Try("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "#", "#", "#", "ABORT_CONFLICTS"}).ErrorText(),
                HasSubstr("1 conflict was found."));
    EXPECT_THAT(
        Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT"}).Log(),
        HasSubstr("1 conflict was found and resolved in favour of the target version; brv.conflicts lists it."));
}

/// A row that a version deleted and DEFAULT took, and that two other versions updated alike, comes back in both
/// when they are reconciled in favour of their update; once one of them is posted, the other holds the row as DEFAULT
/// does, so that reconciling it again changes nothing and finds no conflict, however it is reconciled.
TEST_F(VersionTools, ARowThatBothSidesRestoredAlikeStaysAndConflictsWithNothing) {
    const String user = database.User();
    int round = 0;
    for (const char* definition : {"BY_OBJECT", "BY_ATTRIBUTE"}) {
        for (const char* resolution : {"FAVOR_TARGET_VERSION", "FAVOR_EDIT_VERSION"}) {
            for (const bool abortAndPost : {false, true}) {
                SCOPED_TRACE(Format("{} {} {}", definition, resolution, abortAndPost ? "ABORT_CONFLICTS POST" : ""));
                const String price = std::to_string(++round), a = Format("a{}", round), b1 = Format("b1_{}", round),
                             b2 = Format("b2_{}", round);
                for (const String& name : {a, b1, b2})
                    Run("CreateVersion", {"db.brv", "DEFAULT", name, "PUBLIC"});
                Run("MakeTableView", {InVersion(a) + "/parcels", "ann_" + a, "owner = 'ann'"});
                Run("DeleteRows", {"ann_" + a});
                Run("ReconcileVersion", {"db.brv", a, "DEFAULT", "#", "#", "#", "#", "POST"});
                for (const String& b : {b1, b2}) {
                    Run("MakeTableView", {InVersion(b) + "/parcels", "ann_" + b, "owner = 'ann'"});
                    Run("CalculateField", {"ann_" + b, "price", price, "PYTHON"});
                    Run("ReconcileVersion", {"db.brv", b, "DEFAULT", "#", "FAVOR_EDIT_VERSION"});
                    EXPECT_EQ(ReadGrid(InVersion(b) + "/parcels", "owner, price"),
                              (Grid{{"ann", round}, {"bob", 200}}));
                }
                Run("ReconcileVersion", {"db.brv", b1, "DEFAULT", "#", "#", "#", "#", "POST"});

                const ToolResult again =
                    Run("ReconcileVersions", {"db.brv", "ALL_VERSIONS", "DEFAULT", user + "." + b2, "#",
                                              abortAndPost ? "ABORT_CONFLICTS" : "NO_ABORT", definition, resolution,
                                              abortAndPost ? "POST" : "NO_POST", "#", b2 + ".txt"});
                EXPECT_THAT(ReadFile(b2 + ".txt"), testing::Not(HasSubstr("onflict")));
                EXPECT_THAT(again.Log(), testing::Not(HasSubstr("onflict")));
                EXPECT_EQ(ReadGrid(InVersion(b2) + "/parcels", "owner, price"), (Grid{{"ann", round}, {"bob", 200}}));
                EXPECT_EQ(ReadGrid("db.brv/parcels", "owner, price"), (Grid{{"ann", round}, {"bob", 200}}));
            }
        }
    }
}

TEST_F(VersionTools, OthersUseAVersionedTableAsItsPrivilegesAndTheAccessOfTheVersionAllow) {
    const String user = database.User(), other = user + "_other", parcels = user + ".parcels";
    TestDatabase::AdminSql(Format("CREATE USER {}", other));
    const auto in = [&](StringView version) {
        const String file = Format("other_{}.brv", version);
        ReplaceFile(
            file, Format("SERVER={},5432\nDATABASE={}\nUSER={}\n{}", TestDatabase::ServerFolder(), database.Database(),
                         other, version.empty() ? String() : Format("VERSION={}.{}\n", user, version)));
        return file + "/" + parcels;
    };
    Run("CreateVersion", {"db.brv", "DEFAULT", "open", "PUBLIC"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "shown", "PROTECTED"});
    Run("EnableArchiving", {"db.brv/parcels"});
    // The catalogue that the user's feature dataset starts is everyone's to read.
    Run("CreateFeatureDataset", {"db.brv", "transport", "EPSG:25832"});
    EXPECT_FALSE(Try("GetCount", {in("")}).ok);

    Run("ChangePrivileges", {"db.brv/parcels", other, "GRANT", "GRANT"});
    EXPECT_EQ(ReadColumn(in("shown"), "price"), (Values{100, 200}));
    Run("CalculateField", {in("open"), "price", "1", "PYTHON"});
    EXPECT_EQ(ReadColumn(InVersion("open") + "/parcels", "price"), (Values{1, 1}));
    EXPECT_EQ(Try("CalculateField", {in("shown"), "price", "2", "PYTHON"}).ErrorId(), 1149);
    // Rows added in a version take their ids from the table's sequence; DEFAULT's edits go into the history.
    MakeFeatures("new.gpkg/p", "owner TEXT 20, price LONG", {{"POINT (2 2)", "cy", 300}});
    Run("Append", {"new.gpkg/p", in("open"), "NO_TEST"});
    Run("CalculateField", {in(""), "price", "!price! + 1", "PYTHON"});
    EXPECT_EQ(ReadColumn(InVersion("open") + "/parcels", "price"), (Values{1, 1, 300}));
    EXPECT_EQ(database.Sql("SELECT count(*) FROM parcels_h"), "4");

    // Taking the right to view back takes it in the versions too.
    Run("ChangePrivileges", {"db.brv/parcels", other, "REVOKE"});
    EXPECT_FALSE(Try("GetCount", {in("shown")}).ok);
}

TEST_F(VersionTools, PrivilegesGrantedOnAVersionedTableOutsideTheToolsReachItsVersions) {
    const OtherLogin other(database, "editor", "other.brv");
    ReplaceFile("other_open.brv", ReadFile("other.brv") + Format("VERSION={}.open\n", database.User()));
    const auto theirs = [&](StringView table) { return Format("other_open.brv/{}.{}", database.User(), table); };
    Run("CreateVersion", {"db.brv", "DEFAULT", "open", "PUBLIC"});
    const auto mayChangeRows = [&] {
        return database.Sql(Format("SELECT has_table_privilege('{}', 'd1', 'INSERT')", other.User()));
    };
    database.Sql(Format("GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT, INSERT, UPDATE, DELETE ON parcels TO {1}",
                        database.User(), other.User()));
    Run("CalculateField", {theirs("parcels"), "price", "7", "PYTHON"});
    EXPECT_EQ(ReadColumn(InVersion("open") + "/parcels", "price"), (Values{7, 7}));
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{100, 200}));
    EXPECT_EQ(mayChangeRows(), "t");

    // A revoke takes the right away in the versions too, once the user opens the table again.
    database.Sql(Format("REVOKE INSERT, UPDATE, DELETE ON parcels FROM {}", other.User()));
    const ToolResult refused = Try("CalculateField", {theirs("parcels"), "price", "8", "PYTHON"});
    EXPECT_EQ(refused.ErrorId(), 499);
    EXPECT_THAT(refused.ErrorText(), HasSubstr("may only read it"));
    EXPECT_EQ(mayChangeRows(), "f");
    EXPECT_EQ(ReadColumn(theirs("parcels"), "price"), (Values{7, 7}));

    // A renamed table keeps its sharing.
    Run("Rename", {"db.brv/parcels", "db.brv/lots"});
    database.Sql(Format("GRANT UPDATE ON lots TO {}", other.User()));
    Run("CalculateField", {theirs("lots"), "price", "9", "PYTHON"});
    EXPECT_EQ(ReadColumn(InVersion("open") + "/lots", "price"), (Values{9, 9}));

    // A table registered before tables shared their privileges so is told, until its owner changes them.
    database.Sql(
        Format("DROP FUNCTION lots_share_privileges(); REVOKE INSERT, UPDATE, DELETE ON d1 FROM {}", other.User()));
    EXPECT_THAT(Try("CalculateField", {theirs("lots"), "price", "10", "PYTHON"}).ErrorText(),
                HasSubstr("cannot be edited in its versions"));
    Run("ChangePrivileges", {"db.brv/lots", other.User(), "GRANT", "GRANT"});
    Run("CalculateField", {theirs("lots"), "price", "10", "PYTHON"});
    EXPECT_EQ(ReadColumn(InVersion("open") + "/lots", "price"), (Values{10, 10}));
}

TEST_F(VersionTools, UpgradeGivesTablesRegisteredByAnOlderReleaseTheirSharingFunctions) {
    const OtherLogin other(database, "reader", "other.brv");
    ReplaceFile("other_open.brv", ReadFile("other.brv") + Format("VERSION={}.open\n", database.User()));
    ReplaceFile("brv.brv",
                Format("SERVER={},5432\nDATABASE={}\nUSER=brv\n", TestDatabase::ServerFolder(), database.Database()));
    Run("CreateVersion", {"db.brv", "DEFAULT", "open", "PUBLIC"});
    const String parcels = Format("other_open.brv/{}.parcels", database.User());
    // As an older release registered it, without the function; then a grant outside the tools.
    database.Sql(Format("DROP FUNCTION parcels_share_privileges(); GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT ON "
                        "parcels TO {1}",
                        database.User(), other.User()));
    const ToolResult refused = Try("GetCount", {parcels});
    EXPECT_EQ(refused.ErrorId(), 229);
    EXPECT_THAT(refused.ErrorText(),
                testing::AllOf(HasSubstr("cannot be read in its versions"), HasSubstr("with Upgrade Geodatabase"),
                               HasSubstr("(Change Privileges)"), testing::Not(HasSubstr("permission denied"))));
    const auto function = [&] {
        return database.Sql("SELECT pg_get_userbyid(proowner), prosecdef FROM pg_proc WHERE proname = "
                            "'parcels_share_privileges'");
    };

    // brv may not act as the table's owner, and says so; a superuser may.
    const ToolResult byBrv = Run("UpgradeGeodatabase", {"brv.brv"});
    EXPECT_THAT(byBrv.Log(),
                HasSubstr(Format("can make: {}.parcels. Run Upgrade Geodatabase as a superuser", database.User())));
    EXPECT_EQ(function(), "");
    Run("UpgradeGeodatabase", {"admin.brv"});
    EXPECT_EQ(function(), database.User() + "|t");
    EXPECT_EQ(Run("GetCount", {parcels}).Output("row_count"), "2");
    EXPECT_EQ(Try("UpgradeGeodatabase", {"admin.brv"}).ErrorId(), 1046) << "nothing is left to upgrade";
    EXPECT_EQ(database.Sql("SELECT count(*) FILTER (WHERE current), count(*) FROM brv.releases"), "1|1");
}

TEST_F(VersionTools, ATableIsRegisteredBesideTheSchemasOfOthersThatTheOwnerMayNotUse) {
    const OtherLogin other(database, "other", "other.brv");
    TestDatabase::AdminSql(Format("CREATE SCHEMA AUTHORIZATION {}", other.User()), database.Database());
    MakeTable("other.brv/notes", "note TEXT 20", {{"theirs"}});
    MakeTable("db.brv/wells", "depth LONG", {{3}});
    Run("RegisterAsVersioned", {"db.brv/wells"});
    Run("CalculateField", {"db.brv/wells", "depth", "4", "PYTHON"});
    EXPECT_EQ(ReadColumn("db.brv/wells", "depth"), Values{4});
}

/// A registration that is killed before it commits leaves nothing, its number included: the next takes that number and
/// makes the tables that the killed one would have made.
/// The server plans a version's view of the table by what it knows of the tables of the versions' rows: once they have
/// grown by an edit, a reconcile, or rows that another program wrote, the next tool to read or write them tells it how
/// many rows they hold, which the server would otherwise take for none of millions.
TEST_F(VersionTools, TheTablesOfTheVersionsRowsAreAnalysedOnceTheyHaveGrown) {
    database.Sql("INSERT INTO parcels (owner, price) SELECT 'lot', g FROM generate_series(1, 12000) AS g");
    const String regid = database.Sql("SELECT regid FROM brv.versioned_tables WHERE name = 'parcels'");
    // Rows as the planner knows them and as they are, of the adds and the deletes.
    const auto known = [&] {
        return database.Sql(Format("SELECT string_agg(reltuples::int8::text, ' ' ORDER BY relname) FROM pg_class "
                                   "WHERE relname IN ('a{0}', 'd{0}')",
                                   regid));
    };
    const auto held = [&] {
        return database.Sql(Format("SELECT (SELECT count(*) FROM a{0}) || ' ' || (SELECT count(*) FROM d{0})", regid));
    };
    EXPECT_EQ(known(), "-1 -1");

    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    Run("CalculateField", {InVersion("survey") + "/parcels", "price", "!price! + 1", "PYTHON"});
    EXPECT_EQ(held(), "12002 12002");
    EXPECT_EQ(known(), held());

    // The reconcile writes the merged state's versions of the rows that both sides changed.
    Run("CalculateField", {"db.brv/parcels", "owner", "'lot 2'", "PYTHON"});
    const auto owners = [&] {
        return database.Sql(
            Format("SELECT most_common_vals::text || most_common_freqs::text FROM pg_stats WHERE tablename = 'a{}' "
                   "AND attname = 'owner'",
                   regid));
    };
    const String ownersAsEdited = owners();
    Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "BY_ATTRIBUTE", "#", "#", "#", "POST"});
    EXPECT_EQ(held(), "36006 36006");
    EXPECT_EQ(known(), held());
    // It tells the server of the states by which the rows are found, the one that it wrote among them; the table's
    // own columns keep what the edits' analyses found.
    const String merged = database.Sql("SELECT state_id FROM brv.versions WHERE name = 'DEFAULT'");
    EXPECT_EQ(database.Sql(Format("SELECT most_common_vals::text::int8[] @> ARRAY[{}::int8] FROM pg_stats WHERE "
                                  "tablename = 'a{}' AND attname = 'state_id'",
                                  merged, regid)),
              "t");
    EXPECT_THAT(ownersAsEdited, HasSubstr("lot 2"));
    EXPECT_EQ(owners(), ownersAsEdited);

    // Rows that a state that no version sees added, written outside the tools.
    database.Sql(Format("INSERT INTO a{} (objectid, owner, price, state_id) SELECT g, 'unseen', g, 999999 FROM "
                        "generate_series(1, 20000) AS g",
                        regid));
    EXPECT_EQ(Run("GetCount", {"db.brv/parcels"}).Output("row_count"), "12002");
    EXPECT_EQ(known(), "56006 36006");
}

/// The row versions that states deleted are indexed by the state that added them and their row as well as by the
/// deleting state, so that a version's view finds whether its lineage deleted one in one descent: the registration
/// makes the index, and Rebuild Indexes makes it for a table registered before there was one, or replaces the index by
/// row first that the release before made. The rows read are the same either way.
TEST_F(VersionTools, TheDeletedRowVersionsAreIndexedByStateAndRowAsRegisteredOrAsTheDeltasIndexesAreRebuilt) {
    const String regid = database.Sql("SELECT regid FROM brv.versioned_tables WHERE name = 'parcels'");
    const auto indexes = [&] {
        return database.Sql(
            Format("SELECT coalesce(string_agg(indexdef, '; ' ORDER BY indexname), 'none') FROM pg_indexes WHERE "
                   "tablename = 'd{0}' AND indexname <> 'd{0}_pkey'",
                   regid));
    };
    const String made = Format("CREATE INDEX d{0}_state_id_objectid_idx ON {1}.d{0} USING btree (state_id, objectid)",
                               regid, database.User());
    EXPECT_EQ(indexes(), made);

    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion("survey");
    Run("CalculateField", {survey + "/parcels", "price", "!price! + 1", "PYTHON"});
    Run("DeleteRows", {Run("MakeTableView", {survey + "/parcels", "ann", "owner = 'ann'"}).Output("out_view")});
    const Grid seen{{"bob", 201}};
    EXPECT_EQ(ReadGrid(survey + "/parcels", "owner, price"), seen);

    // As a table registered by an earlier release has it: with no such index, or with the one by row first.
    for (const bool byRowFirst : {false, true}) {
        database.Sql(Format("DROP INDEX d{}_state_id_objectid_idx", regid));
        if (byRowFirst)
            database.Sql(Format("CREATE INDEX d{0}_objectid_state_id_idx ON d{0} (objectid, state_id)", regid));
        EXPECT_EQ(ReadGrid(survey + "/parcels", "owner, price"), seen);
        Run("RebuildIndexes", {"db.brv", "NO_SYSTEM", "parcels", "ONLY_DELTAS"});
        EXPECT_EQ(indexes(), made) << byRowFirst;
        EXPECT_EQ(ReadGrid(survey + "/parcels", "owner, price"), seen);
    }
    // Rebuilt again, it is rebuilt as the others are, not made twice.
    Run("RebuildIndexes", {"db.brv", "NO_SYSTEM", "parcels", "ALL"});
    EXPECT_EQ(indexes(), made);
}

TEST_F(VersionTools, ARegistrationKilledBeforeItCommitsLeavesItsNumberToTheNext) {
    MakeTable("db.brv/wells", "depth LONG", {{3}});
    const int64_t last = ParseInteger(database.Sql("SELECT max(regid) FROM brv.versioned_tables")).value();
    // All that a killed registration keeps of what it did: the number that it drew.
    database.Sql("SELECT nextval('brv.registration_ids')");
    Run("RegisterAsVersioned", {"db.brv/wells"});
    const String regid = database.Sql("SELECT regid FROM brv.versioned_tables WHERE name = 'wells'");
    EXPECT_EQ(regid, std::to_string(last + 1));
    EXPECT_EQ(database.Sql(Format("SELECT count(*) FROM pg_class WHERE relname IN ('a{0}', 'd{0}')", regid)), "2");
    // A program that numbers by the sequence draws a number that is free.
    EXPECT_GT(ParseInteger(database.Sql("SELECT nextval('brv.registration_ids')")).value(), last + 1);
}

TEST_F(VersionTools, ReconcileOffersTheAncestorsOfTheVersionAsTargets) {
    Run("CreateVersion", {"db.brv", "DEFAULT", "a", "PUBLIC"});
    Run("CreateVersion", {"db.brv", database.User() + ".a", "b", "PUBLIC"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "c", "PUBLIC"});
    const String user = database.User();
    const ToolResult offered = Try("ReconcileVersion", {"db.brv", "b", user + ".c"});
    EXPECT_EQ(offered["target_name"].domain.Names(), (StringArray{"brv.DEFAULT", user + ".a"}));
    EXPECT_TRUE(offered.Warned(379));
    EXPECT_EQ(Try("ReconcileVersion", {"db.brv", "c", "#"})["target_name"].domain.Names(), StringArray{"brv.DEFAULT"});
}

TEST_F(VersionTools, ReconcileVersionsGoesOnPastAFailureAndLogsEachStep) {
    for (const char* name : {"b", "a", "c"})
        Run("CreateVersion", {"db.brv", "DEFAULT", name, "PUBLIC"});
    Run("CalculateField", {InVersion("a") + "/parcels", "price", "1", "PYTHON"});
    Run("CalculateField", {InVersion("b") + "/parcels", "price", "2", "PYTHON"});
    const ToolResult result =
        Run("ReconcileVersions", {"db.brv", "ALL_VERSIONS", "DEFAULT", Format("{0}.a;{0}.b", database.User()), "#", "#",
                                  "#", "#", "POST", "DELETE_VERSION", "log.txt"});
    // b was reconciled with a DEFAULT that a had changed, and the conflicts took DEFAULT's side.
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{1, 1}));
    const String log = ReadFile("log.txt");
    EXPECT_THAT(log, HasSubstr(Format("Reconciling version {}.a with brv.DEFAULT.\nPosting version", database.User())));
    EXPECT_THAT(log, HasSubstr("2 of 2 versions finished.\nFinished reconcile.\n"));
    EXPECT_EQ(Try("AlterVersion", {"db.brv", "a", "x"}).ErrorId(), 1095);
    Run("AlterVersion", {"db.brv", "c", "renamed", "for later"});
    Run("DeleteVersion", {"db.brv", "renamed"});
}

TEST_F(VersionTools, ReconcileVersionsWarnsOfEachVersionThatFailsAndWhenItReconciledNone) {
    const auto warnings = [](const ToolResult& result) {
        StringArray texts;
        for (const GPMessage& message : result.messages) {
            if (message.type == MessageType::Warning)
                texts.push_back(Format("{} {}", message.id, message.text));
        }
        return texts;
    };
    Run("CreateVersion", {"db.brv", "DEFAULT", "a", "PUBLIC"});
    Run("CalculateField", {InVersion("a") + "/parcels", "price", "1", "PYTHON"});
    Run("CalculateField", {"db.brv/parcels", "price", "2", "PYTHON"});
    const String a = database.User() + ".a";
    const ToolResult aborted = Try("ReconcileVersions", {"db.brv", "ALL_VERSIONS", "DEFAULT", a, "#", "ABORT_CONFLICTS",
                                                         "#", "#", "POST", "#", "log.txt"});
    EXPECT_EQ(warnings(aborted),
              (StringArray{Format("0 Conflicts found reconciling version {}.", a),
                           Format("84 The version {} could not be reconciled. Conflicts were found.", a)}));
    // A version that was not reconciled is not counted as finished, and the run fails.
    EXPECT_EQ(aborted.ErrorId(), 84);
    EXPECT_EQ(aborted.ErrorText(), Format("The version {} was not finished; the warnings say why.", a));
    EXPECT_THAT(ReadFile("log.txt"),
                HasSubstr(Format("Conflicts found reconciling version {}.\n0 of 1 versions finished.\n", a)));
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{2, 2}));

    const ToolResult none = Run("ReconcileVersions", {"db.brv", "ALL_VERSIONS", "DEFAULT", database.User() + ".b"});
    EXPECT_EQ(warnings(none), StringArray{"0 The reconcile process was not performed. The specified target version "
                                          "(brv.DEFAULT) has no edit versions to reconcile with."});

    // Of many, the run fails when one is left unfinished, and keeps what the others had done.
    Run("CreateVersion", {"db.brv", "DEFAULT", "c", "PUBLIC"});
    Run("CalculateField", {InVersion("c") + "/parcels", "owner", "'c'", "PYTHON"});
    const ToolResult some =
        Try("ReconcileVersions", {"db.brv", "ALL_VERSIONS", "DEFAULT", "#", "#", "ABORT_CONFLICTS", "#", "#", "POST"});
    EXPECT_EQ(some.ErrorText(), Format("1 of the 2 versions were not finished: {}; the warnings say why. The others "
                                       "were.",
                                       a));
    EXPECT_EQ(ReadColumn("db.brv/parcels", "owner"), (Values{"c", "c"}));
}

TEST_F(VersionTools, ReconcileVersionsWithNoListReconcilesEveryVersionUnderTheTarget) {
    Run("CreateVersion", {"db.brv", "DEFAULT", "north", "PUBLIC"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "south", "PUBLIC"});
    Run("CreateVersion", {"db.brv", Format("{}.north", database.User()), "below", "PUBLIC"});
    Run("CalculateField", {InVersion("north") + "/parcels", "price", "1", "PYTHON"});
    const ToolResult all = Run("ReconcileVersions", {"db.brv", "ALL_VERSIONS", "#", "#", "#", "#", "#", "#", "POST"});
    EXPECT_THAT(all.Log(), HasSubstr("3 of 3 versions finished."));
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{1, 1}));
}

TEST_F(VersionTools, ADeletionInAVersionDeletesTheRowsOfRelatedTablesInThatVersionAlone) {
    MakeTable("db.brv/insp", "insp_id LONG", {{1}, {2}});
    Run("CreateRelationshipClass", {"db.brv/parcels", "db.brv/insp", "db.brv/checks", "SIMPLE", "#", "#", "#",
                                    "MANY_TO_MANY", "#", "OBJECTID", "parcel_id", "insp_id", "insp_id"});
    database.Sql(Format("INSERT INTO {}.checks (parcel_id, insp_id) VALUES (1, 1), (1, 2), (2, 1)", database.User()));
    Run("CreateVersion", {"db.brv", "DEFAULT", "v", "PUBLIC"});
    const String v = InVersion("v");
    Run("MakeTableView", {v + "/parcels", "first", "OBJECTID = 1"});
    // The class's table, made after the parcels were registered, is not versioned: the deletion would reach everyone.
    const ToolResult refused = Try("DeleteRows", {"first"});
    EXPECT_EQ(refused.ErrorId(), 131);
    EXPECT_THAT(refused.ErrorText(), HasSubstr("is not registered as versioned, and its rows that name them would be "
                                               "deleted at once for every version. Nothing was deleted."));
    EXPECT_EQ(ReadColumn(v + "/parcels", "price"), (Values{100, 200}));

    Run("RegisterAsVersioned", {"db.brv/checks"});
    Run("DeleteRows", {"first"});
    EXPECT_EQ(ReadColumn(v + "/checks", "insp_id"), Values{1});
    EXPECT_EQ(ReadColumn("db.brv/checks", "insp_id"), (Values{1, 2, 1}));
    Run("DeleteVersion", {"db.brv", "v"});
    EXPECT_EQ(ReadColumn("db.brv/checks", "parcel_id"), (Values{1, 1, 2}));

    // Registering an origin registers the tables of its classes with it.
    MakeTable("db.brv/lots", "n LONG", {{1}});
    Run("CreateRelationshipClass", {"db.brv/lots", "db.brv/insp", "db.brv/lot_checks", "SIMPLE", "#", "#", "#",
                                    "MANY_TO_MANY", "#", "OBJECTID", "lot_id", "insp_id", "insp_id"});
    Run("RegisterAsVersioned", {"db.brv/lots"});
    EXPECT_EQ(Try("RegisterAsVersioned", {"db.brv/lot_checks"}).ErrorId(), 130);
}

TEST_F(VersionTools, AnEditThatChangesNothingInAVersionSucceeds) {
    Run("CreateVersion", {"db.brv", "DEFAULT", "v", "PUBLIC"});
    for (const auto& [side, none] : {std::pair{String("db.brv"), "none"}, {InVersion("v"), "none_in_v"}}) {
        Run("MakeTableView", {side + "/parcels", none, "price < 0"});
        Run("DeleteRows", {none});
        Run("CalculateField", {none, "price", "1", "PYTHON"});
        EXPECT_EQ(ReadColumn(side + "/parcels", "price"), (Values{100, 200})) << side;
    }
}

/// An edit of many rows in a version goes to the server in batches: of ids that lie close, read as ranges of the
/// tables' keys, and of ids scattered over the table. Each row is changed once, by the value that its own id gave,
/// whatever the batch, and the version's parent keeps its rows.
TEST_F(VersionTools, AnEditOfManyRowsInAVersionChangesEachRowOnceInEveryBatch) {
    database.Sql("INSERT INTO parcels (owner, price) SELECT 'lot', g FROM generate_series(3, 45000) AS g");
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion("survey") + "/parcels";
    Run("CalculateField", {survey, "price", "!price! * 10 + !OBJECTID! % 3", "PYTHON"});
    Run("MakeTableView", {survey, "scattered", "OBJECTID % 7 = 0"});
    Run("CalculateField", {"scattered", "owner", "'seventh ' + str(!OBJECTID!)", "PYTHON"});
    Values prices{1000 + 1, 2000 + 2}, owners{"ann", "bob"}, parents{100, 200};
    for (int oid = 3; oid <= 45000; ++oid) {
        prices.emplace_back(oid * 10 + oid % 3);
        owners.emplace_back(oid % 7 == 0 ? Format("seventh {}", oid) : String("lot"));
        parents.emplace_back(oid);
    }
    EXPECT_EQ(ReadColumn(survey, "price"), prices);
    EXPECT_EQ(ReadColumn(survey, "owner"), owners);
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), parents);
}

/// What the database refuses of an edit in a version, and a row that an edit of one row no longer finds, are told of
/// the connection file by the name that the user gave it.
TEST_F(VersionTools, WhatTheDatabaseRefusesOfAnEditInAVersionNamesTheConnectionFileAsGiven) {
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion("survey") + "/parcels";
    const String regid = database.Sql("SELECT regid FROM brv.versioned_tables WHERE name = 'parcels'");
    database.Sql(Format("ALTER TABLE a{} ADD CONSTRAINT positive CHECK (price > 0)", regid));
    const ToolResult refused = Try("CalculateField", {survey, "price", "-1", "PYTHON"});
    EXPECT_THAT(refused.ErrorText(), testing::StartsWith("The database of survey.brv refuses it:"));

    // A rule of the database's own skips the deletion, as though another session had deleted the row meanwhile.
    database.Sql(Format("CREATE FUNCTION skip() RETURNS trigger AS $$ BEGIN RETURN NULL; END $$ LANGUAGE plpgsql; "
                        "CREATE TRIGGER skip BEFORE INSERT ON d{} FOR EACH ROW EXECUTE FUNCTION skip()",
                        regid));
    Run("MakeTableView", {survey, "first", "OBJECTID = 1"});
    EXPECT_EQ(Try("DeleteRows", {"first"}).ErrorText(), "first has no row with an id that was to be changed.");
    EXPECT_EQ(ReadColumn(survey, "price"), (Values{100, 200}));
}

/// Where the server computes an expression of every row of a version, each row gets what the calculator gives the
/// same rows of a .gpkg, and an edit that the calculator fails fails alike: nulls, whole numbers beyond their field,
/// divisions, reals rounded into whole numbers, texts taken for numbers, texts too long, constants.
TEST_F(VersionTools, AnEditThatTheServerComputesGivesEachRowWhatTheCalculatorGives) {
    const String fields = "n LONG, s SHORT, t TEXT 12, u TEXT 12, r DOUBLE, whole LONG, text TEXT 12, real DOUBLE";
    const Grid rows{{7, 3, "ab", "ab", 0.1, 0, "", 0.0},
                    {-7, -2, "\u00e9", "\u00e9t\u00e9", -2.5, 0, "", 0.0},
                    {Variant(), 5, Variant(), "", 2.0, 0, "", 0.0},
                    {2147483000, 1, "twelve chars", "twelve chars", 1e300, 0, "", 0.0},
                    {0, 0, "", "x", 3.0, 0, "", 0.0},
                    {-2147483647, -1, "12", "12", -0.0, 0, "", 0.0}};
    MakeTable("db.brv/nums", fields, rows);
    MakeTable("nums.gpkg/nums", fields, rows);
    Run("RegisterAsVersioned", {"db.brv/nums"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "calc", "PUBLIC"});
    const String version = InVersion("calc") + "/nums";
    Run("MakeTableView", {version, "in_version"});
    Run("MakeTableView", {"nums.gpkg/nums", "in_gpkg"});
    // Reals as they are stored, to the bit.
    const auto exact = [&](StringView path, StringView column) {
        const TableSource source(FindDataset(path, environment));
        Values values;
        const CursorPtr cursor = source.Search();
        for (Row row; cursor->Next(row);)
            values.push_back(row[source.FieldIndex(column)]);
        return values;
    };
    const struct {
        const char *field, *expression;
        bool selected = false;
    } cases[] = {
        {"whole", "!s! * !s! - 3 * !s! + 1"},
        {"whole", "-!s! + (2 - !OBJECTID!) * 5 - - 4"},
        {"whole", "!n!"},
        {"whole", "!n! + 1"},
        {"whole", "!s! * 1000000000"},
        {"whole", "!n! * 2 + 4294966000"},
        {"whole", "!s! // 2 + !s! % 3"},
        {"whole", "!s! * 1.5"},
        {"whole", "!t! + 1"},
        {"whole", "!u!"},
        {"whole", "70000"},
        {"whole", "2 ** 3"},
        {"whole", "!s! * 7", true},
        {"whole", "!r! + 1"},
        {"real", "!s! * 0.1 - !s! * 1e-3 + 7"},
        {"real", "!s! * 3 - 2"},
        {"real", "!r! * 3.3 + !s!", true},
        {"real", "!r! + 1"},
        {"real", "!r! + 0.2"},
        {"real", "-!r! * 0.1"},
        {"real", "!r! * !r!"},
        {"real", "1e308 * 10"},
        {"real", "!r! / 3"},
        {"real", "!n! * 2.5"},
        {"real", "!s! * 4503599627370497"},
        {"text", "!u! + '-' + !u!"},
        {"text", "'\u00e9' + !u! + \"!\""},
        {"text", "!t!"},
        {"text", "!t! + !u!"},
        {"text", "'twelve chars'"},
        {"text", "!u! + 'x'", true},
    };
    for (const auto& [field, expression, selected] : cases) {
        const String text = Format("{} = {}{}", field, expression, selected ? " of those selected" : "");
        for (const char* layer : {"in_version", "in_gpkg"}) {
            Run("SelectLayerByAttribute", {layer, selected ? "NEW_SELECTION" : "CLEAR_SELECTION", "s <> 0"});
        }
        const ToolResult inVersion = Try("CalculateField", {"in_version", field, expression, "PYTHON"}),
                         inGpkg = Try("CalculateField", {"in_gpkg", field, expression, "PYTHON"});
        EXPECT_EQ(inVersion.ok, inGpkg.ok) << text << ": " << inVersion.ErrorText() << inGpkg.ErrorText();
        EXPECT_EQ(inVersion.ErrorId(), inGpkg.ErrorId())
            << text << ": " << inVersion.ErrorText() << " / " << inGpkg.ErrorText();
        EXPECT_EQ(exact(version, field), exact("nums.gpkg/nums", field)) << text;
    }
    EXPECT_EQ(ReadColumn("db.brv/nums", "whole"), (Values{0, 0, 0, 0, 0, 0}));
}

TEST_F(VersionTools, AnEditorWhoMayNotReadTheTableOfAClassIsToldWhoseItIs) {
    MakeTable("db.brv/insp", "insp_id LONG", {{1}});
    Run("CreateRelationshipClass", {"db.brv/parcels", "db.brv/insp", "db.brv/checks", "SIMPLE", "#", "#", "#",
                                    "MANY_TO_MANY", "#", "OBJECTID", "parcel_id", "insp_id", "insp_id"});
    const OtherLogin other(database, "editor", "other.brv");
    Run("ChangePrivileges", {"db.brv/parcels", other.User(), "GRANT", "GRANT"});
    Run("MakeTableView", {Format("other.brv/{}.parcels", database.User()), "theirs", "price = 100"});
    EXPECT_THAT(
        Try("DeleteRows", {"theirs"}).ErrorText(),
        HasSubstr(Format("{0}.checks exists, but the user {1} of this connection may not read it. Its owner {0} "
                         "can grant",
                         database.User(), other.User())));
}

TEST_F(VersionTools, OnlyTheOwnerOfATableChangesHowItIsVersionedOrArchived) {
    const OtherLogin other(database, "editor", "other.brv");
    Run("ChangePrivileges", {"db.brv/parcels", other.User(), "GRANT", "GRANT"});
    const String theirs = Format("other.brv/{}.parcels", database.User());
    for (const auto& [tool, change] : {std::pair{"CreateVersionedView", "make a versioned view of"},
                                       {"EnableArchiving", "enable archiving on"},
                                       {"UnregisterAsVersioned", "unregister"}}) {
        const ToolResult refused = Try(tool, {theirs});
        EXPECT_EQ(refused.ErrorId(), 1400) << tool;
        EXPECT_EQ(refused.ErrorText(), Format("Only the owner of the table may {} it. Connect as the owner of {}.",
                                              change, database.User() + ".parcels"))
            << tool;
    }
    Run("EnableArchiving", {"db.brv/parcels"});
    EXPECT_EQ(Try("DisableArchiving", {theirs}).ErrorId(), 1400);
    EXPECT_EQ(database.Sql("SELECT count(*) FROM brv.versioned_tables WHERE archive_table IS NOT NULL"), "1");
    EXPECT_EQ(database.Sql("SELECT count(*) FROM pg_views WHERE viewname = 'parcels_evw'"), "0");
}

TEST_F(VersionTools, AReaderCannotReconcileAVersionIntoRowsThatItMayOnlyRead) {
    const OtherLogin reader(database, "reader", "reader.brv");
    Run("ChangePrivileges", {"db.brv/parcels", reader.User(), "GRANT"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "open", "PUBLIC"});
    Run("CalculateField", {InVersion("open") + "/parcels", "price", "1", "PYTHON"});
    Run("CalculateField", {"db.brv/parcels", "owner", "'carl'", "PYTHON"});
    const String open = database.User() + ".open";
    const ToolResult refused = Try("ReconcileVersion", {"reader.brv", open, "DEFAULT"});
    EXPECT_EQ(refused.ErrorId(), 499);
    EXPECT_EQ(refused.ErrorText(),
              Format("The version {} cannot be reconciled: the user of this connection may only read {}.parcels, "
                     "which both versions changed. The table's owner can grant the right to change it (Change "
                     "Privileges), or connect as a user who has it.",
                     open, database.User()));
    EXPECT_EQ(ReadGrid(InVersion("open") + "/parcels", "owner, price"), (Grid{{"ann", 1}, {"bob", 1}}));
    // With nothing to bring in, there is nothing to refuse.
    Run("ReconcileVersion", {"db.brv", open, "DEFAULT"});
    EXPECT_TRUE(Try("ReconcileVersion", {"reader.brv", open, "DEFAULT"}).ok);
}

TEST_F(VersionTools, OnlyWhoMayEditWhatAPostChangesMovesTheTarget) {
    const OtherLogin viewer(database, "viewer", "viewer.brv"), editor(database, "editor", "editor.brv");
    Run("ChangePrivileges", {"db.brv/parcels", viewer.User(), "GRANT"});
    Run("ChangePrivileges", {"db.brv/parcels", editor.User(), "GRANT", "GRANT"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "open", "PUBLIC"});
    Run("CalculateField", {InVersion("open") + "/parcels", "price", "1", "PYTHON"});
    const String open = database.User() + ".open";
    const auto defaultState = [&] { return database.Sql("SELECT state_id FROM brv.versions WHERE id = 1"); };
    const String before = defaultState();

    // A user who may only view the parcels posts nothing of them, through any tool or in plain SQL.
    const ToolResult posted = Try("ReconcileVersion", {"viewer.brv", open, "DEFAULT", "#", "#", "#", "#", "POST"});
    EXPECT_EQ(posted.ErrorId(), 533);
    EXPECT_THAT(posted.ErrorText(), HasSubstr(Format("may not edit {}.parcels", database.User())));
    EXPECT_EQ(
        Try("ReconcileVersions", {"viewer.brv", "ALL_VERSIONS", "DEFAULT", open, "#", "#", "#", "#", "POST"}).ErrorId(),
        84);
    const String forward = "UPDATE brv.versions SET state_id = (SELECT state_id FROM brv.versions WHERE name = "
                           "'open') WHERE id = 1";
    const ThrowawayServer::Output moved = database.TrySql(viewer.User(), forward);
    EXPECT_FALSE(moved.succeeded);
    EXPECT_THAT(moved.text, HasSubstr(Format("may not edit {}.parcels", database.User())));
    EXPECT_EQ(defaultState(), before);
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{100, 200}));

    // One who may edit them posts; the viewer cannot take the post back, nor bring in a state of its own making.
    Run("ReconcileVersion", {"editor.brv", open, "DEFAULT", "#", "#", "#", "#", "POST"});
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{1, 1}));
    const String postedState = defaultState();
    EXPECT_FALSE(
        database.TrySql(viewer.User(), Format("UPDATE brv.versions SET state_id = {} WHERE id = 1", before)).succeeded);
    EXPECT_FALSE(database.TrySql(viewer.User(), "UPDATE brv.versions SET state_id = 0 WHERE id = 1").succeeded);
    EXPECT_EQ(defaultState(), postedState);
    // A state that changes nothing of the parcels is no harm, and the viewer's own edits elsewhere go on.
    const ThrowawayServer::Output harmless =
        database.TrySql(viewer.User(), Format("UPDATE brv.versions SET state_id = brv.new_state({0}, 1) WHERE id = 1; "
                                              "UPDATE brv.versions SET state_id = {0} WHERE id = 1",
                                              postedState));
    EXPECT_TRUE(harmless.succeeded) << harmless.text;
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{1, 1}));
}

TEST_F(VersionTools, WhoMayNotEditWhatAMoveChangesMovesNoVersionWhateverItMayRead) {
    // One reads the parcels by a plain grant, which the tables of their versions do not follow; one has no grant.
    const OtherLogin reader(database, "plain", "plain.brv"), stranger(database, "stranger", "stranger.brv"),
        editor(database, "editor", "editor.brv");
    database.Sql(
        Format("GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT ON parcels TO {1}", database.User(), reader.User()));
    Run("ChangePrivileges", {"db.brv/parcels", editor.User(), "GRANT", "GRANT"});
    const auto defaultState = [&] { return database.Sql("SELECT state_id FROM brv.versions WHERE id = 1"); };
    const String before = defaultState();
    for (const OtherLogin* user : {&reader, &stranger}) {
        const String file = user == &reader ? "plain.brv" : "stranger.brv", own = user->User() + ".own";
        Run("CreateVersion", {file, "DEFAULT", "own", "PUBLIC"});
        ReplaceFile("in_own.brv", ReadFile("db.brv") + Format("VERSION={}\n", own));
        Run("CalculateField", {"in_own.brv/parcels", "price", "9", "PYTHON"});

        const ToolResult all = Try("ReconcileVersions",
                                   {file, "ALL_VERSIONS", "DEFAULT", own, "#", "#", "#", "FAVOR_EDIT_VERSION", "POST"});
        EXPECT_EQ(all.ErrorId(), 84) << user->User();
        EXPECT_TRUE(all.Warned(533)) << user->User();
        const ToolResult posted = Try("ReconcileVersion", {file, own, "DEFAULT", "#", "#", "#", "#", "POST"});
        EXPECT_EQ(posted.ErrorId(), 533) << user->User();
        EXPECT_THAT(posted.ErrorText(), HasSubstr(Format("may not edit {}.parcels", database.User())));
        EXPECT_EQ(Try("PostVersion", {file, own}).ErrorId(), 533) << user->User();
        const ThrowawayServer::Output moved = database.TrySql(
            user->User(), "UPDATE brv.versions SET state_id = (SELECT state_id FROM brv.versions WHERE name = 'own' "
                          "AND owner = current_user) WHERE id = 1");
        EXPECT_FALSE(moved.succeeded) << user->User();
        EXPECT_THAT(moved.text, HasSubstr(Format("may not edit {}.parcels", database.User())));
        EXPECT_EQ(defaultState(), before);
    }
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{100, 200}));

    // Who may edit them by Change Privileges posts; neither of the others takes DEFAULT back to where it began.
    Run("ReconcileVersion", {"editor.brv", reader.User() + ".own", "DEFAULT", "#", "#", "#", "#", "POST"});
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{9, 9}));
    const String posted = defaultState();
    for (const OtherLogin* user : {&reader, &stranger}) {
        const ThrowawayServer::Output back = database.TrySql(
            user->User(), "UPDATE brv.versions SET state_id = 0 WHERE owner = 'brv' AND name = 'DEFAULT'");
        EXPECT_FALSE(back.succeeded) << user->User();
        EXPECT_THAT(back.text, HasSubstr("may not edit"));
        // Nor does asking of another's rights show what a move would change.
        EXPECT_FALSE(
            database.TrySql(user->User(), Format("SELECT brv.unwritable_change({}, 0, '{}')", posted, editor.User()))
                .succeeded);
    }
    EXPECT_EQ(defaultState(), posted);
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{9, 9}));
}

TEST_F(VersionTools, AnotherUsersArchivedTableMustBeReadableToMoveDefaultOrReconcileButNeedNotBeWritable) {
    Run("EnableArchiving", {"db.brv/parcels"});
    const OtherLogin other(database, "neighbour", "other.brv");
    TestDatabase::AdminSql(Format("CREATE SCHEMA AUTHORIZATION {}", other.User()), database.Database());
    MakeFeatures("other.brv/sites", "n LONG", {{"POINT (5 5)", 1}});
    Run("RegisterAsVersioned", {"other.brv/sites"});
    Run("CreateVersion", {"other.brv", "DEFAULT", "mine", "PRIVATE"});
    ReplaceFile("mine.brv", ReadFile("other.brv") + Format("VERSION={}.mine\n", other.User()));
    Run("CalculateField", {"mine.brv/sites", "n", "3", "PYTHON"});
    Run("CalculateField", {"db.brv/parcels", "price", "5", "PYTHON"});
    const String sites = Format("other.brv/{}.sites", other.User());
    const String history = "SELECT count(*) FROM parcels_h";
    const String archived = database.Sql(history);

    // Without the right to read the parcels the user is told what to do, and nothing changes.
    const auto refusal = [&](StringView needs) {
        return Format(
            "Cannot open {0}.parcels. The user {1} of this connection may not read it, and {2}. Its owner {0} "
            "can grant the right to view it (Change Privileges), or connect as a user who has it.",
            database.User(), other.User(), needs);
    };
    const ToolResult moved = Try("CalculateField", {sites, "n", "2", "PYTHON"});
    EXPECT_EQ(moved.ErrorText(), refusal("moving DEFAULT keeps the history of every table that has one"));
    const ToolResult reconciled = Try("ReconcileVersion", {"other.brv", other.User() + ".mine", "DEFAULT"});
    EXPECT_EQ(reconciled.ErrorText(), refusal("reconciling reads every versioned table of the geodatabase"));
    const ToolResult many = Try("ReconcileVersions", {"other.brv", "ALL_VERSIONS", "DEFAULT", other.User() + ".mine"});
    EXPECT_TRUE(many.Warned(84));
    EXPECT_THAT(many.Log(), AllOf(HasSubstr("0 of 1 versions finished."), Not(HasSubstr("Finished reconcile."))));
    EXPECT_EQ(many.ErrorText(), Format("The version {}.mine was not finished; the warnings say why.", other.User()));
    EXPECT_EQ(ReadColumn(sites, "n"), Values{1});

    // Reading them is enough where the parcels do not change: their history stays as it was.
    Run("ChangePrivileges", {"db.brv/parcels", other.User(), "GRANT", "AS_IS"});
    Run("CalculateField", {sites, "n", "2", "PYTHON"});
    EXPECT_EQ(ReadColumn(sites, "n"), Values{2});
    Run("ReconcileVersion",
        {"other.brv", other.User() + ".mine", "DEFAULT", "#", "FAVOR_EDIT_VERSION", "#", "#", "POST"});
    EXPECT_EQ(ReadColumn(sites, "n"), Values{3});
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{5, 5}));
    EXPECT_EQ(database.Sql(history), archived);
}

TEST_F(VersionTools, FiltersAreOfferedOnlyWhereTheyApplyAndTheViewShowsDefault) {
    // Only plain attributes that carry no filter yet are offered for adding, and only filtered ones for removing.
    EXPECT_EQ(Try("RemoveFieldConflictFilter", {"db.brv/parcels", "price"}).ErrorId(), 1612);
    Run("AddFieldConflictFilter", {"db.brv/parcels", "OWNER"});
    EXPECT_EQ(Try("AddFieldConflictFilter", {"db.brv/parcels"})["fields"].domain.Names(), StringArray{"price"});
    EXPECT_EQ(Try("RemoveFieldConflictFilter", {"db.brv/parcels"})["fields"].domain.Names(), StringArray{"owner"});
    EXPECT_EQ(Try("AddFieldConflictFilter", {"db.brv/parcels", "owner"}).ErrorId(), 825);
    EXPECT_EQ(Try("AddFieldConflictFilter", {"db.brv/parcels", "Shape"}).ErrorId(), 825);
    Run("AddFieldConflictFilter", {"db.brv/parcels", "price"});
    EXPECT_EQ(Try("AddFieldConflictFilter", {"db.brv/parcels", "price"}).ErrorId(), 1611);
    Run("RemoveFieldConflictFilter", {"db.brv/parcels", "price"});
    EXPECT_EQ(database.Sql("SELECT filters FROM brv.versioned_tables"), "{owner}");
    // Validation shows the output's filters as the run would leave them, and changes none.
    for (const auto& [tool, field, shown] :
         {std::tuple{"AddFieldConflictFilter", "price", StringArray{"owner", "price"}},
          {"RemoveFieldConflictFilter", "OWNER", StringArray{}}}) {
        ToolCall call(tool, environment);
        call.SetInOrder(std::vector<String>{"db.brv/parcels", field});
        GPMessages messages;
        ASSERT_TRUE(call.Validate(messages)) << tool;
        EXPECT_EQ(call.Parameters().back().value.Element()->conflictFilters, shown) << tool;
    }
    // While another session reads the table, its filters stay as they are; while one has written to it or to the
    // deltas of a version, it is being edited.
    const String adds = "a" + database.Sql("SELECT regid FROM brv.versioned_tables");
    for (const auto& [relation, mode, error] : {std::tuple{String("parcels"), "ACCESS SHARE", 511},
                                                {String("parcels"), "ROW EXCLUSIVE", 1602},
                                                {adds, "ROW EXCLUSIVE", 1602}}) {
        std::thread holder([&] {
            database.Sql(Format("BEGIN; LOCK TABLE {} IN {} MODE; SELECT pg_sleep(2); COMMIT", relation, mode));
        });
        while (database.Sql(Format("SELECT count(*) FROM pg_locks WHERE relation = to_regclass('{}') AND granted AND "
                                   "pid <> pg_backend_pid()",
                                   relation)) == "0")
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(Try("AddFieldConflictFilter", {"db.brv/parcels", "price"}).ErrorId(), error) << relation << mode;
        holder.join();
    }
    EXPECT_EQ(database.Sql("SELECT filters FROM brv.versioned_tables"), "{owner}");
    // The keys of the table's relationship classes are the geodatabase's own.
    MakeTable("db.brv/owners", "owner_id LONG, label TEXT", {{1, "Ada"}});
    MakeFeatures("db.brv/lots", "owner_id LONG, area DOUBLE", {{"POINT (0 0)", 1, 2.5}});
    Run("RegisterAsVersioned", {"db.brv/lots"});
    Run("CreateRelationshipClass",
        {"db.brv/owners", "db.brv/lots", "#", "SIMPLE", "#", "#", "#", "ONE_TO_MANY", "#", "owner_id", "owner_id"});
    EXPECT_EQ(Try("AddFieldConflictFilter", {"db.brv/lots"})["fields"].domain.Names(), StringArray{"area"});
    MakeFeatures("db.brv/roads", "name TEXT 20", {{"POINT (0 0)", "a"}});
    EXPECT_EQ(Try("AddFieldConflictFilter", {"db.brv/roads", "name"}).ErrorId(), 131);
    MakeFeatures("plain.gpkg/t", "n LONG", {{"POINT (0 0)", 1}});
    EXPECT_EQ(Try("AddFieldConflictFilter", {"plain.gpkg/t", "n"}).ErrorId(), 1248);

    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    Run("CalculateField", {InVersion("survey") + "/parcels", "price", "!price! - 95", "PYTHON"});
    EXPECT_THAT(Run("CreateVersionedView", {"db.brv/parcels"}).Log(), HasSubstr(database.User() + ".parcels_evw"));
    EXPECT_EQ(database.Sql("SELECT string_agg(price::text, ' ' ORDER BY objectid) FROM parcels_evw; "
                           "SELECT brv.set_current_version('survey'); "
                           "SELECT string_agg(price::text, ' ' ORDER BY objectid) FROM parcels_evw"),
              "100 200\n\n5 105");
    EXPECT_EQ(ReadColumn("admin.brv/" + database.User() + ".parcels_evw", "price"), (Values{100, 200}));
    EXPECT_EQ(ReadColumn("db.brv/parcels_evw", "price"), (Values{100, 200}));
    // Only a versioned table has one, and a name is free or the table's own view's, in any case: no other table or
    // view is replaced.
    EXPECT_EQ(Try("CreateVersionedView", {"db.brv/roads"}).ErrorId(), 131);
    Run("CreateVersionedView", {"db.brv/parcels", "PARCELS_EVW"});
    for (const char* taken : {"owners", "parcels_evw"})
        EXPECT_EQ(Try("CreateVersionedView", {"db.brv/lots", taken}).ErrorId(), 258) << taken;
    EXPECT_EQ(ReadColumn("db.brv/owners", "label"), (Values{"Ada"}));
    EXPECT_EQ(ReadColumn("db.brv/parcels_evw", "price"), (Values{100, 200}));

    // The view follows the fields of its table, and making it again leaves it as it is.
    Run("AddField", {"db.brv/parcels", "zone", "TEXT"});
    Run("CalculateField", {"db.brv/parcels", "zone", "'r'", "PYTHON"});
    EXPECT_EQ(ReadColumn("db.brv/parcels_evw", "zone"), (Values{"r", "r"}));
    Run("AlterField", {"db.brv/parcels", "zone", "district"});
    Run("DeleteField", {"db.brv/parcels", "price"});
    EXPECT_EQ(ReadColumn("db.brv/parcels_evw", "district"), (Values{"r", "r"}));
    EXPECT_FALSE(OpenTable("db.brv/parcels_evw")->GetFields().Contains("price"));
    EXPECT_THAT(Run("CreateVersionedView", {"db.brv/parcels"}).Log(), HasSubstr("it was left as it was"));
    // One that another program left behind its table is made anew.
    database.Sql("DROP VIEW parcels_evw; CREATE VIEW parcels_evw AS SELECT objectid FROM a" +
                 database.Sql("SELECT regid FROM brv.versioned_tables WHERE name = 'parcels'"));
    EXPECT_THAT(Run("CreateVersionedView", {"db.brv/parcels"}).Log(), HasSubstr("was made anew"));
    EXPECT_EQ(ReadColumn("db.brv/parcels_evw", "district"), (Values{"r", "r"}));
}

TEST_F(VersionTools, AVersionedViewIsReadByThoseWhoMayReadItsTable) {
    // It reads with its owner's rights, so it follows the table's: granted before it is made, or after.
    const OtherLogin reader(database, "reader", "reader.brv"), stranger(database, "stranger", "stranger.brv");
    Run("ChangePrivileges", {"db.brv/parcels", reader.User(), "GRANT"});
    Run("CreateVersionedView", {"db.brv/parcels"});
    const String read = Format("SELECT count(*) FROM {}.parcels_evw", database.User());
    EXPECT_EQ(database.TrySql(reader.User(), read).text, "2");
    EXPECT_FALSE(database.TrySql(stranger.User(), read).succeeded);
    Run("ChangePrivileges", {"db.brv/parcels", stranger.User(), "GRANT"});
    Run("ChangePrivileges", {"db.brv/parcels", reader.User(), "REVOKE"});
    EXPECT_EQ(database.TrySql(stranger.User(), read).text, "2");
    EXPECT_FALSE(database.TrySql(reader.User(), read).succeeded);
    // Reading the view is all it gives.
    EXPECT_FALSE(database.TrySql(stranger.User(), Format("DELETE FROM {}.parcels_evw", database.User())).succeeded);
}

TEST_F(VersionTools, RepairsLogWhatTheyMend) {
    // Only the administrator of the geodatabase may look into its bookkeeping, and only where there is one.
    const String plain = database.User() + "_plain";
    TestDatabase::AdminSql("CREATE DATABASE " + plain);
    ReplaceFile("plain.brv", Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(), plain));
    for (const String tool :
         {"DiagnoseVersionMetadata", "DiagnoseVersionTables", "RepairVersionMetadata", "RepairVersionTables"}) {
        const ToolResult refused = Try(tool, {"db.brv", "refused.log"});
        EXPECT_EQ(refused.ErrorId(), 152) << tool;
        EXPECT_THAT(refused.ErrorText(), HasSubstr(tool.substr(0, tool.find('V')) + " Version")) << tool;
        EXPECT_THAT(refused.ErrorText(), HasSubstr("tool works only with admin user.")) << tool;
        const ToolResult noGeodatabase = Try(tool, {"plain.brv", "refused.log"});
        EXPECT_EQ(noGeodatabase.ErrorId(), 152) << tool;
        EXPECT_THAT(noGeodatabase.ErrorText(), HasSubstr("Geodatabase instance do not exists.")) << tool;
        EXPECT_FALSE(DatasetExists("refused.log")) << tool;
    }
    TestDatabase::AdminSql("DROP DATABASE " + plain + " WITH (FORCE)");
    Run("DiagnoseVersionMetadata", {"admin.brv", "metadata.log"});
    EXPECT_EQ(ReadFile("metadata.log"), "No problems were found.\n");
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    Run("CalculateField", {InVersion("survey") + "/parcels", "price", "1", "PYTHON"});
    // Only the administrator could break the catalogue so.
    TestDatabase::AdminSql(
        "DELETE FROM brv.states WHERE id = (SELECT state_id FROM brv.versions WHERE name = 'survey')",
        database.Database());
    Run("RepairVersionTables", {"admin.brv", "tables.log"});
    EXPECT_EQ(ReadFile("tables.log"), Format("{}.parcels holds 2 rows added in states that are missing.\nRepaired.\n"
                                             "{}.parcels holds 2 rows deleted in states that are missing.\nRepaired.\n",
                                             database.User(), database.User()));
    Run("RepairVersionMetadata", {"admin.brv", "repair.log"});
    EXPECT_THAT(ReadFile("repair.log"), HasSubstr("of version " + database.User() + ".survey is missing.\nRepaired."));
    EXPECT_EQ(ReadColumn(InVersion("survey") + "/parcels", "price"), (Values{100, 200}));
    Run("DiagnoseVersionTables", {"admin.brv", "again.log", database.User() + ".survey", "parcels"});
    EXPECT_EQ(ReadFile("again.log"), "No problems were found.\n");
    // A name that is no versioned table is said to be none, rather than found sound.
    const ToolResult unknown = Try("RepairVersionTables", {"admin.brv", "unknown.log", "#", "parcels;parcel"});
    EXPECT_EQ(unknown.ErrorId(), 131);
    EXPECT_EQ(unknown.ErrorText(), "parcel is not registered as versioned.");
    EXPECT_FALSE(DatasetExists("unknown.log"));
}

TEST_F(VersionTools, ArchivingFollowsDefault) {
    Run("EnableArchiving", {"db.brv/parcels"});
    EXPECT_EQ(Try("EnableArchiving", {"db.brv/parcels"}).ErrorId(), 1538);
    Run("CalculateField", {"db.brv/parcels", "price", "!price! + 1", "PYTHON"});
    EXPECT_EQ(database.Sql("SELECT string_agg(price::text, ' ' ORDER BY gdb_archive_oid) FROM parcels_h"),
              "100 200 101 201");
    // A history is never started anew, even where outputs may be overwritten.
    environment.overwriteOutputs = true;
    EXPECT_EQ(Try("EnableArchiving", {"db.brv/parcels"}).ErrorId(), 1538);
    EXPECT_EQ(database.Sql("SELECT string_agg(price::text, ' ' ORDER BY gdb_archive_oid) FROM parcels_h"),
              "100 200 101 201");
    environment.overwriteOutputs = false;
    Run("DisableArchiving", {"db.brv/parcels"});
    EXPECT_EQ(Try("DisableArchiving", {"db.brv/parcels"}).ErrorId(), 1539);
    EXPECT_EQ(database.Sql("SELECT count(*) FROM parcels_h"), "4");
    // Only a geodatabase's datasets can, and the members of a feature dataset only with it.
    MakeFeatures("plain.gpkg/t", "n LONG", {{"POINT (0 0)", 1}});
    EXPECT_EQ(Try("EnableArchiving", {"plain.gpkg/t"}).ErrorId(), 1542);
    EXPECT_EQ(Try("DisableArchiving", {"plain.gpkg/t"}).ErrorId(), 1542);
    Run("CreateFeatureDataset", {"db.brv", "transport", "EPSG:25832"});
    MakeFeatures("db.brv/transport/roads", "name TEXT", {{"LINESTRING (0 0, 1 1)", "a"}}, "EPSG:25832");
    EXPECT_EQ(Try("EnableArchiving", {"db.brv/transport/roads"}).ErrorId(), 1540);
    Run("EnableArchiving", {"db.brv/transport"});
    EXPECT_EQ(Try("DisableArchiving", {"db.brv/transport/roads"}).ErrorId(), 1541);
    Run("DisableArchiving", {"db.brv/transport", "DELETE"});
    EXPECT_EQ(database.Sql("SELECT count(*) FROM pg_tables WHERE tablename = 'roads_h'"), "0");
}

TEST_F(VersionTools, RefusesWithNumberedErrorsAndChangesNothing) {
    const ToolResult unlisted = Try("CreateVersion", {"db.brv", "nowhere", "x"});
    EXPECT_TRUE(unlisted.Warned(379));
    EXPECT_EQ(unlisted.ErrorId(), 1095);
    EXPECT_EQ(Try("RegisterAsVersioned", {"db.brv/parcels"}).ErrorId(), 130);
    EXPECT_EQ(Try("DeleteVersion", {"db.brv", "nowhere"}).ErrorId(), 1095);
    EXPECT_EQ(Try("ReconcileVersion", {"db.brv", "nowhere", "DEFAULT"}).ErrorId(), 1095);
    // The geodatabase holds versions, only not this one.
    const ToolResult noTarget = Try("ReconcileVersions", {"db.brv", "ALL_VERSIONS", "nowhere"});
    EXPECT_EQ(noTarget.ErrorId(), 301);
    EXPECT_EQ(noTarget.ErrorText(), "There is no version nowhere that this user may see.");
    EXPECT_FALSE(Run("CreateVersion", {"db.brv", "DEFAULT", "survey"}).Warned(379));
    const ToolResult taken = Try("CreateVersion", {"db.brv", "DEFAULT", "survey"});
    EXPECT_EQ(taken.ErrorId(), 1148);
    EXPECT_EQ(taken.ErrorText(), Format("Cannot create or rename the version {}.survey: a version of that name is "
                                        "there already. Choose another name.",
                                        database.User()));
    // A parent goes only after its children, which no tool moves to another parent.
    Run("CreateVersion", {"db.brv", database.User() + ".survey", "detail"});
    const ToolResult parent = Try("DeleteVersion", {"db.brv", "survey"});
    EXPECT_EQ(parent.ErrorId(), 1150);
    EXPECT_THAT(parent.ErrorText(), HasSubstr("Delete them first (Delete Version)."));
    Run("DeleteVersion", {"db.brv", "detail"});
    Run("CalculateField", {InVersion("survey") + "/parcels", "price", "1", "PYTHON"});
    EXPECT_EQ(Try("UnregisterAsVersioned", {"db.brv/parcels"}).ErrorId(), 101);
    Run("UnregisterAsVersioned", {"db.brv/parcels", "NO_KEEP_EDIT"});
    EXPECT_EQ(Try("UnregisterAsVersioned", {"db.brv/parcels"}).ErrorId(), 131);
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{100, 200}));
    MakeFeatures("plain.gpkg/t", "n LONG", {{"POINT (0 0)", 1}});
    EXPECT_EQ(Try("RegisterAsVersioned", {"plain.gpkg/t"}).ErrorId(), 133);
    EXPECT_EQ(Try("UnregisterAsVersioned", {"plain.gpkg/t"}).ErrorId(), 133);
    Run("RegisterAsVersioned", {"db.brv/parcels"});
    EXPECT_EQ(Try("RegisterAsVersioned", {"db.brv/parcels"})["in_dataset"].message->id, 130);
    // A member of a feature dataset is versioned with the others, by its path or by its own name.
    Run("CreateFeatureDataset", {"db.brv", "transport", "EPSG:25832"});
    MakeFeatures("db.brv/transport/roads", "name TEXT", {{"LINESTRING (0 0, 1 1)", "a"}}, "EPSG:25832");
    for (const String member : {"db.brv/transport/roads", "db.brv/roads"})
        EXPECT_EQ(Try("RegisterAsVersioned", {member}).ErrorId(), 1332) << member;
    Run("RegisterAsVersioned", {"db.brv/transport"});
    EXPECT_EQ(Try("UnregisterAsVersioned", {"db.brv/transport/roads"}).ErrorId(), 1333);
    Run("UnregisterAsVersioned", {"db.brv/transport"});
}

TEST_F(VersionTools, KeywordsOutsideTheirListsTakeTheMeaningOfTheRest) {
    // Any access but PUBLIC or PROTECTED, in any case, is private; one outside the list is warned of.
    for (const auto& [keyword, access] : {std::pair{"public", "1"}, {"Protected", "2"}, {"Publicx", "0"}, {"#", "0"}}) {
        const String name = Format("v{}", std::hash<String>{}(keyword) % 1000);
        const ToolResult created = Run("CreateVersion", {"db.brv", "DEFAULT", name, keyword});
        EXPECT_EQ(database.Sql(Format("SELECT access FROM brv.versions WHERE name = '{}'", name)), access) << keyword;
        EXPECT_EQ(created.Warned(379), String(keyword) == "Publicx") << keyword;
    }
    // A misspelt keyword is run as what any other text means, and the warning says so and what was meant.
    Run("CreateVersion", {"db.brv", "DEFAULT", "spelt", "PUBLIC"});
    const ToolResult misspelt = Run("ReconcileVersion", {"db.brv", "spelt", "DEFAULT", "#", "FAVOUR_EDIT_VERSION"});
    EXPECT_THAT(misspelt.Log(),
                testing::HasSubstr("\"FAVOUR_EDIT_VERSION\" is not among the values that this parameter offers. It is "
                                   "taken as FAVOR_TARGET_VERSION. Did you mean FAVOR_EDIT_VERSION?"));
    Run("CreateVersion", {"db.brv", "DEFAULT", "open", "PUBLIC"});
    Run("AlterVersion", {"db.brv", "open", "#", "#", "everyone"});
    EXPECT_EQ(database.Sql("SELECT access FROM brv.versions WHERE name = 'open'"), "0");
    // A type other than HISTORICAL is transactional.
    MakeLayer("lots", "db.brv/parcels");
    Run("ChangeVersion", {"lots", "Current", database.User() + ".open"});
    // A mode other than the two reconciles none of the versions named.
    Run("CalculateField", {InVersion("open") + "/parcels", "price", "7", "PYTHON"});
    Run("ReconcileVersions",
        {"db.brv", "FLAGGED_VERSIONS", "DEFAULT", database.User() + ".open", "#", "#", "#", "#", "POST"});
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{100, 200}));
    EXPECT_EQ(ReadColumn("lots", "price"), (Values{7, 7}));
}

TEST_F(VersionTools, RowsAppendedInAVersionTakeTheDefaultsThatTheDatabaseComputes) {
    database.Sql("CREATE TABLE stamped (id serial PRIMARY KEY, name text, created timestamptz NOT NULL DEFAULT now(), "
                 "g geometry(Point, 32633))");
    Run("RegisterAsVersioned", {"db.brv/stamped"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    MakeFeatures("in.gpkg/names", "name TEXT 5", {{"POINT (1 2)", "k1"}});
    Run("Append", {"in.gpkg/names", InVersion("survey") + "/stamped", "NO_TEST"});
    // Where it was left null, a NOT NULL column took the first of all days, 1899-12-30.
    const Grid appended = ReadGrid(InVersion("survey") + "/stamped", "name, created");
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_EQ(appended[0][0], "k1");
    EXPECT_GT(appended[0][1].Date(), *DateTime::Parse("2000-01-01"));
}

TEST_F(VersionTools, ChangeVersionShowsALayerInAnotherVersion) {
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    Run("CalculateField", {InVersion("survey") + "/parcels", "price", "1", "PYTHON"});
    MakeLayer("lots", "db.brv/parcels", "price > 150");
    Run("ChangeVersion", {"lots", "TRANSACTIONAL", database.User() + ".survey"});
    EXPECT_EQ(ReadColumn("lots", "price"), Values{});
    Run("ChangeVersion", {"lots", "TRANSACTIONAL", "DEFAULT"});
    EXPECT_EQ(ReadColumn("lots", "price"), (Values{200}));
    EXPECT_EQ(Try("ChangeVersion", {"lots", "TRANSACTIONAL", "nowhere"}).ErrorId(), 1095);
    EXPECT_EQ(Try("ChangeVersion", {"db.brv/parcels", "TRANSACTIONAL", "DEFAULT"}).ErrorId(), 825);
    EXPECT_EQ(ReadColumn("lots", "price"), (Values{200}));
}

TEST_F(VersionTools, ARunAsksTheServerToDescribeItsTableOnceAndTheNextRunAsksAnew) {
    // Each description of a table starts by asking what the user may do with it.
    const auto descriptions = [] {
        const String log = TestDatabase::ServerLog();
        constexpr StringView asked = "pg_has_role(relowner, 'USAGE') FROM pg_class";
        size_t count = 0;
        for (size_t at = log.find(asked); at != String::npos; at = log.find(asked, at + 1))
            ++count;
        return count;
    };
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion("survey");
    const size_t before = descriptions();
    Run("CalculateField", {survey + "/parcels", "price", "!price! * 2", "PYTHON"});
    EXPECT_EQ(descriptions() - before, 1u);
    EXPECT_EQ(ReadColumn(survey + "/parcels", "price"), (Values{200, 400}));

    // What another program changes between two runs is seen by the second.
    MakeFeatures("db.brv/roads", "kind TEXT 10", {{"POINT (0 0)", "lane"}});
    Run("CalculateField", {"db.brv/roads", "kind", "'road'", "PYTHON"});
    database.Sql("ALTER TABLE roads ADD COLUMN lanes integer");
    Run("CalculateField", {"db.brv/roads", "lanes", "2", "PYTHON"});
    EXPECT_EQ(ReadGrid("db.brv/roads", "kind, lanes"), (Grid{{"road", 2}}));
}

TEST_F(VersionTools, AHistoryKeptOverAPauseEndsWhereArchivingStopped) {
    MakeTable("db.brv/plain", "n LONG", {{1}});
    for (const char* table : {"parcels", "plain"}) {
        const String path = Format("db.brv/{}", table);
        const String field = table == String("plain") ? "n" : "price";
        Run("EnableArchiving", {path});
        Run("CalculateField", {path, field, Format("!{}! + 1", field), "PYTHON"});
        Run("DisableArchiving", {path, "PRESERVE"});
        Run("CalculateField", {path, field, Format("!{}! + 1", field), "PYTHON"});
        const String paused = database.Sql("SELECT (now() AT TIME ZONE 'UTC')::text");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Run("EnableArchiving", {path});
        // What the table held while no history was kept is not known: the rows of before are closed at the pause.
        ReplaceFile("paused.brv", ReadFile("db.brv") + "HISTORICAL_TIMESTAMP=" + paused + '\n');
        EXPECT_EQ(ReadColumn(Format("paused.brv/{}", table), field), Values{}) << table;
        EXPECT_EQ(database.Sql(Format("SELECT count(*) FROM {}_h WHERE gdb_to_date > '{}'::timestamp AND "
                                      "gdb_from_date <= '{}'::timestamp",
                                      table, paused, paused)),
                  "0")
            << table;
    }
}

TEST_F(VersionTools, AnArchivedTableIsReadAsItWasAtAMoment) {
    Run("EnableArchiving", {"db.brv/parcels"});
    // The database's clock, a little after the history began and before the edit.
    const auto moment = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const String now = database.Sql("SELECT (now() AT TIME ZONE 'UTC')::text");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return now;
    };
    const String before = moment();
    Run("CalculateField", {"db.brv/parcels", "price", "!price! + 1", "PYTHON"});

    ReplaceFile("then.brv", ReadFile("db.brv") + "HISTORICAL_TIMESTAMP=" + before + '\n');
    EXPECT_EQ(ReadColumn("then.brv/parcels", "price"), (Values{100, 200}));
    // The moment of the edit, to the microsecond as the history keeps it, reads the edit.
    const String edited =
        database.Sql("SELECT to_char(max(gdb_from_date), 'YYYY-MM-DD\"T\"HH24:MI:SS.US') FROM parcels_h");
    ReplaceFile("edited.brv", ReadFile("db.brv") + "HISTORICAL_TIMESTAMP=" + edited + "Z\n");
    EXPECT_EQ(ReadColumn("edited.brv/parcels", "price"), (Values{101, 201})) << edited;
    EXPECT_NE(Try("CalculateField", {"then.brv/parcels", "price", "0", "PYTHON"}).ErrorId(), 0);
    TestDatabase::AdminSql(Format("INSERT INTO brv.historical_markers VALUES ('Survey', '{}')", before),
                           database.Database());
    ReplaceFile("marked.brv", ReadFile("db.brv") + "HISTORICAL_NAME=survey\n");
    EXPECT_EQ(ReadColumn("marked.brv/parcels", "price"), (Values{100, 200}));
    ReplaceFile("unmarked.brv", ReadFile("db.brv") + "HISTORICAL_NAME=nowhere\n");
    EXPECT_THAT(Try("GetCount", {"unmarked.brv/parcels"}).ErrorText(), HasSubstr("no historical marker"));
    ReplaceFile("both.brv", ReadFile("then.brv") + "VERSION=brv.DEFAULT\n");
    EXPECT_THAT(Try("GetCount", {"both.brv/parcels"}).ErrorText(), HasSubstr("more than one of VERSION"));

    MakeLayer("lots", "db.brv/parcels", "price > 150");
    Run("ChangeVersion", {"lots", "HISTORICAL", "#", before});
    EXPECT_EQ(ReadColumn("lots", "price"), (Values{200}));
    Run("ChangeVersion", {"lots", "TRANSACTIONAL", "DEFAULT"});
    EXPECT_EQ(ReadColumn("lots", "price"), (Values{201}));
    EXPECT_EQ(ReadColumn("then.brv/parcels", "price"), (Values{100, 200}));

    // Only what keeps its history can be read at a moment.
    MakeFeatures("db.brv/roads", "name TEXT 20", {{"POINT (0 0)", "a"}});
    EXPECT_THAT(Try("GetCount", {"then.brv/roads"}).ErrorText(), HasSubstr("keeps no history"));
    MakeLayer("ways", "db.brv/roads");
    const ToolResult unarchived = Try("ChangeVersion", {"ways", "HISTORICAL", "#", before});
    EXPECT_EQ(unarchived.ErrorId(), 1539);
    EXPECT_THAT(unarchived.ErrorText(),
                HasSubstr("keeps no history, so it cannot be read at a moment. Enable Archiving"));
}

/// What a user could do to the catalogue through SQL, past the tools, and the catalogue refuses: `who` is "other" for
/// the second user, "brv" for the administrator, and the user otherwise.
struct CatalogueBreach {
    const char* who;
    const char* sql;
};

constexpr CatalogueBreach c_breaches[] = {
    {"", "UPDATE brv.versions SET access = 1 WHERE name = 'theirs'"},
    {"", "UPDATE brv.versions SET state_id = (SELECT state_id FROM brv.versions WHERE name = 'open') WHERE name = "
         "'shown'"},
    {"", "UPDATE brv.versions SET description = 'mine now' WHERE name = 'shown'"},
    {"", "UPDATE brv.versions SET owner = current_user WHERE name = 'theirs'"},
    {"", "DELETE FROM brv.versions WHERE name = 'theirs'"},
    {"", "UPDATE brv.versions SET name = 'main' WHERE id = 1"},
    {"brv", "UPDATE brv.versions SET name = 'main' WHERE id = 1"},
    {"brv", "DELETE FROM brv.versions WHERE id = 1"},
    {"", "INSERT INTO brv.versions (owner, name, parent_id, state_id) SELECT owner, 'forged', 1, 0 FROM brv.versions "
         "WHERE name = 'theirs'"},
    {"", "INSERT INTO brv.versions (owner, name, parent_id, state_id) SELECT current_user, 'under', id, 0 FROM "
         "brv.versions WHERE name = 'theirs'"},
    {"", "INSERT INTO brv.states VALUES (999, 0, 0, 1)"},
    {"", "INSERT INTO brv.state_lineages SELECT 0, state_id FROM brv.versions WHERE name = 'open'"},
    {"", "DELETE FROM brv.state_lineages WHERE state_id <> 0"},
    {"", "UPDATE brv.states SET parent_id = 0"},
    {"", "SELECT brv.drop_state(state_id) FROM brv.versions WHERE name = 'open'"},
    {"", "SELECT setval('brv.version_ids', 1)"},
    {"", "INSERT INTO brv.historical_markers VALUES ('then', now())"},
    {"", "INSERT INTO brv.conflicts (version_id, target_id, regid, objectid, kind, favoured, state_id) SELECT id, 1, "
         "1, 1, 'update-update', 'edit', 0 FROM brv.versions WHERE name = 'shown'"},
    {"other", "DELETE FROM brv.versioned_tables"},
    {"other", "UPDATE brv.versioned_tables SET filters = '{price}'"},
    {"", "DELETE FROM brv.replicas WHERE name = 'crew'"},
    {"", "UPDATE brv.replicas SET acked = 5 WHERE name = 'crew'"},
    {"", "INSERT INTO brv.replicas (guid, name, owner, role, kind) SELECT 'x', 'forged', owner, 0, 1 FROM "
         "brv.replicas"},
    {"", "INSERT INTO brv.replica_rows SELECT id, 0, 'g', 'a', 'a', 0 FROM brv.replicas WHERE name = 'crew'"},
    {"", "INSERT INTO brv.replica_rows VALUES (12345, 0, 'g', 'a', 'a', 0)"},
    {"", "DELETE FROM brv.replica_generations"},
};

TEST_F(VersionTools, TheCatalogueRefusesWhatTheToolsRefuseWhoeverWritesIt) {
    const String user = database.User(), other = user + "_other", parcels = user + ".parcels";
    TestDatabase::AdminSql(Format("CREATE USER {}", other));
    ReplaceFile("other.brv", Format("SERVER={},5432\nDATABASE={}\nUSER={}\n", TestDatabase::ServerFolder(),
                                    database.Database(), other));
    Run("CreateVersion", {"other.brv", "DEFAULT", "theirs", "PRIVATE"});
    Run("CreateVersion", {"other.brv", "DEFAULT", "shown", "PROTECTED"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "open", "PUBLIC"});
    Run("CalculateField", {InVersion("open") + "/parcels", "price", "1", "PYTHON"});
    // The owner writes the records of a replica of its own.
    const auto as = [&](StringView who, StringView sql) {
        return database.TrySql(StringView(who) == "other" ? other : who.empty() ? user : String(who), sql);
    };
    const ThrowawayServer::Output made =
        as("other",
           "INSERT INTO brv.replicas (guid, name, owner, role, kind) VALUES ('crew-guid', 'crew', current_user, 0, "
           "1) RETURNING id; INSERT INTO brv.replica_generations (replica_id, generation, direction) "
           "SELECT id, 1, 'sent' FROM brv.replicas");
    ASSERT_TRUE(made.succeeded) << made.text;

    const auto catalogue = [&] {
        return database.Sql(
            "SELECT string_agg(concat_ws(':', id, owner, name, parent_id, state_id, access, description), ' ' ORDER BY "
            "id) FROM brv.versions; SELECT count(*), max(id), sum(parent_id) FROM brv.states; SELECT count(*), "
            "sum(lineage_name + state_id) FROM brv.state_lineages; SELECT string_agg(name || acked, ' ') FROM "
            "brv.replicas; SELECT count(*) FROM brv.replica_generations; SELECT count(*) FROM brv.replica_rows; "
            "SELECT count(*) FROM brv.conflicts; SELECT string_agg(name || filters::text, ' ') FROM "
            "brv.versioned_tables; SELECT count(*) FROM brv.historical_markers");
    };
    const String before = catalogue();
    for (const CatalogueBreach& breach : c_breaches) {
        const ThrowawayServer::Output tried = as(breach.who, breach.sql);
        EXPECT_FALSE(tried.succeeded) << breach.who << ": " << breach.sql;
        EXPECT_THAT(tried.text, testing::AnyOf(HasSubstr("permission denied"), HasSubstr("PL/pgSQL function brv.")))
            << breach.sql;
    }
    EXPECT_EQ(catalogue(), before);

    // Through the tools all goes on: the other user edits the public version and is reconciled with it, and deleting
    // that version forgets it as the other's target.
    const String otherInOpen = "other_open.brv";
    ReplaceFile(otherInOpen, ReadFile("other.brv") + Format("VERSION={}.open\n", user));
    Run("ChangePrivileges", {"db.brv/parcels", other, "GRANT", "GRANT"});
    Run("CalculateField", {otherInOpen + "/" + parcels, "owner", "'theirs'", "PYTHON"});
    ReplaceFile("other_theirs.brv", ReadFile("other.brv") + Format("VERSION={}.theirs\n", other));
    Run("CalculateField", {"other_theirs.brv/" + parcels, "price", "7", "PYTHON"});
    Run("ReconcileVersion", {"other.brv", "theirs", user + ".open"});
    Run("ReconcileVersion", {"db.brv", "open", "DEFAULT", "#", "#", "#", "#", "POST"});
    EXPECT_EQ(ReadGrid("db.brv/parcels", "owner, price"), (Grid{{"theirs", 1}, {"theirs", 1}}));
    Run("AlterVersion", {"db.brv", "open", "closed", "done", "PROTECTED"});
    Run("DeleteVersion", {"db.brv", "closed"});
    EXPECT_EQ(database.Sql("SELECT reconciled_target IS NULL FROM brv.versions WHERE name = 'theirs'"), "t");
    // A role that only views reads the catalogue and the versions that it may see.
    TestDatabase::AdminSql(Format("CREATE USER {}_viewer", user));
    Run("ChangePrivileges", {"db.brv/parcels", user + "_viewer", "GRANT"});
    EXPECT_EQ(database.TrySql(user + "_viewer", "SELECT count(*) FROM brv.versions").text, "3");
    ReplaceFile("viewer.brv", Format("SERVER={},5432\nDATABASE={}\nUSER={}_viewer\nVERSION={}.shown\n",
                                     TestDatabase::ServerFolder(), database.Database(), user, other));
    EXPECT_EQ(ReadColumn("viewer.brv/" + parcels, "price"), (Values{100, 200}));
}

TEST_F(VersionTools, AnOlderCatalogueGainsItsRulesOnUpgrade) {
    // A catalogue as it was before it kept rules of its own: every user wrote all of it.
    TestDatabase::AdminSql("DROP TRIGGER guard ON brv.versions; DROP TRIGGER guard ON brv.replicas; "
                           "DROP FUNCTION brv.new_state, brv.drop_state, brv.unwritable_change; "
                           "GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA brv TO PUBLIC; "
                           "UPDATE brv.releases SET minor = 0, release_number = 300000",
                           database.Database());
    // Its tables' sharing functions gave brv no right to read the tables of their versions.
    database.Sql("DO $$ DECLARE t text; BEGIN FOR t IN SELECT p || regid FROM brv.versioned_tables, unnest(ARRAY['a', "
                 "'d']) AS p LOOP EXECUTE format('REVOKE SELECT ON %I FROM brv', t); END LOOP; END $$");
    const OtherLogin reader(database, "reader", "reader.brv");
    database.Sql(
        Format("GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT ON parcels TO {1}", database.User(), reader.User()));
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    Run("CalculateField", {InVersion("survey") + "/parcels", "price", "3", "PYTHON"});
    Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "#", "#", "#", "#", "POST"});
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{3, 3}));
    const char* breach = "UPDATE brv.versions SET name = 'main' WHERE id = 1; UPDATE brv.versions SET name = 'DEFAULT' "
                         "WHERE id = 1";
    EXPECT_TRUE(database.TrySql(database.User(), breach).succeeded);

    const char* forged = "INSERT INTO brv.replicas (guid, name, owner, role, kind) VALUES ('x', 'forged', 'someone', "
                         "0, 1); DELETE FROM brv.replicas";
    EXPECT_TRUE(database.TrySql(database.User(), forged).succeeded);

    Run("UpgradeGeodatabase", {"admin.brv"});
    EXPECT_FALSE(database.TrySql(database.User(), breach).succeeded);
    EXPECT_FALSE(database.TrySql(database.User(), forged).succeeded);
    EXPECT_FALSE(database.TrySql(database.User(), "DELETE FROM brv.states WHERE id > 0").succeeded);
    EXPECT_FALSE(database.TrySql(reader.User(), "UPDATE brv.versions SET state_id = 0 WHERE id = 1").succeeded);
    EXPECT_EQ(ReadColumn("db.brv/parcels", "price"), (Values{3, 3}));
    Run("CalculateField", {InVersion("survey") + "/parcels", "price", "4", "PYTHON"});
    EXPECT_EQ(ReadColumn(InVersion("survey") + "/parcels", "price"), (Values{4, 4}));
}

}  // namespace
}  // namespace kessaline
