/*
 * Runs the tools that make, migrate, copy, damage and delete relationship classes against real
 * workspaces, and checks the tables, classes and logs that they leave. The parameterised tests
 * repeat one body over a .gpkg, a .gdb and memory; those that need PostgreSQL make a database of
 * their own and reach it through db.brv. A test builds small tables, joins them with a class, runs
 * the tool in question and reads the result back through newly opened tables and workspaces.
 * Object IDs follow the order in which rows are given, so the expected keys below can be worked
 * out by counting rows.
 */
#include <fstream>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/rules/attachments.h"
#include "support/another_program.h"
#include "support/postgres.h"
#include "support/tokens.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

// Fixture of the tests that name their own workspaces, be it several formats in one test or a
// database. The damage tests share one body through it, and the tests of migration in a database
// share their tables.
class RelationshipClassTools : public ToolTest {
protected:
    /// Makes the composite class holds of `workspace`/parcels and /owners, beside a table /other of no class, then has
    /// `damage` spoil its definition as another program might, so that it says `told`.
    void ADamagedClassConcernsOnlyItsTables(const String& workspace, const std::function<void()>& damage,
                                            StringView told);

    /// A geodatabase of the user's own with db.brv/parcels, whose rows have Global IDs, and db.brv/owners.
    void MakeParcelsAndOwners(const TestDatabase& database) {
        // A role belongs to the whole PostgreSQL server and outlives the database of one test, so
        // it is made only where it does not exist yet. A plain CREATE ROLE would fail in the
        // second test that comes here.
        TestDatabase::AdminSql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brv') THEN CREATE "
                               "ROLE brv LOGIN; END IF; END $$");
        // The geodatabase is enabled through a connection of the user admin, while the tables
        // below are made through db.brv. This file must be written before the tool that reads it.
        ReplaceFile("admin.brv", Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(),
                                        database.Database()));
        Run("EnableEnterpriseGeodatabase", {"admin.brv"});
        // The rows get the object IDs 1 and 2. The pid 1 of Eva is therefore the object ID of
        // parcel 101, which is why the tests join these tables by OBJECTID and pid and not by the
        // parcel number.
        MakeTable("db.brv/parcels", "parcel LONG", {{101}, {102}});
        MakeTable("db.brv/owners", "pid LONG, owner TEXT", {{1, "Eva"}});
        // Migration needs Global IDs in the origin and fails with 1592 without them, so the tests
        // that expect another refusal, or success, must have them already.
        Run("AddGlobalIDs", {"db.brv/parcels"});
    }
};

// Opens the workspace at each call, so that a test sees the class as it stands after the last
// tool. The class must exist: what FindClass gives is dereferenced without a check.
RelationshipClass ClassOf(StringView workspace, StringView name) {
    return *OpenWorkspace(workspace)->Offers<RelationshipClasses>()->FindClass(name);
}

/// Adds a row of these values to a table of pairs, its other fields empty.
void AddPair(const String& table, const std::vector<std::pair<const char*, Variant>>& values) {
    // Pairs are written through an edit session and not by MakeTable, because the table of pairs
    // is made by CreateRelationshipClass together with its class.
    AutoEditSession edit(OpenTable(table));
    // A row holds one value for each field of the table, in the order of the fields. It is
    // therefore sized to all of them first, and the loop then puts the given values where
    // FieldIndex finds their names.
    Row row{.values = std::vector<Variant>(edit.GetTable().GetFields().size())};
    for (const auto& [field, value] : values)
        row[edit.GetTable().FieldIndex(field)] = value;
    edit.Insert(row);
    edit.Commit();
}

// The parameter is the path of the workspace, taken from the list at INSTANTIATE_TEST_SUITE_P.
// Test bodies add "/name" to it, which works alike for a file, a folder and memory.
class RelationshipClassesIn : public ToolTest, public testing::WithParamInterface<const char*> {
protected:
    /// Runs a tool with its nth write failing, for n = 1, 2, ... until none fails; `check` looks at what each failed
    /// run left.
    void TryThroughFaults(const char* tool, const StringArray& values, const std::function<void(int nth)>& check) {
        // The loop has no upper bound: it ends at the first n that is beyond the writes of the
        // tool. With a tool of three writes, n = 1, 2 and 3 fail and are checked, and n = 4
        // succeeds. On a normal return the tool has thus run to its end exactly once, and callers
        // go on to examine that result.
        for (int nth = 1;; ++nth) {
            // A new fault for each round counts the writes from one again. It lives to the end of
            // the round, so the check runs while it still exists, but after it has fired.
            const InjectedFault fault(DataOperation::Write, nth);
            const bool ok = Try(tool, values).ok;
            // Exactly one of the two must hold: the tool succeeded and the fault was never
            // reached, or the fault fired and the tool failed. A tool that swallows a failed
            // write, or that fails for a reason of its own, stops the loop here.
            ASSERT_NE(ok, fault.HasFired());
            if (ok)
                return;
            check(nth);
        }
    }

    // Takes the workspace as an argument instead of calling GetParam, so that a test without a
    // parameter can run the same body on a database.
    void CopyTakesItsRelatedTablesItsClassesAndItsAttachments(const String& workspace);
};

// Gives TEST_F access to the shared body of the copy test. No parameter is set in such a test, so
// GetParam must not be called in it.
class RelationshipClassesInADatabase : public RelationshipClassesIn {};

TEST_P(RelationshipClassesIn, ACompositeClassTakesTheRowsOfItsOriginsWithThem) {
    const String workspace = GetParam();
    MakeTable(workspace + "/parcels", "parcel LONG, use TEXT", {{101, "housing"}, {102, "shop"}});
    MakeTable(workspace + "/owners", "parcel LONG, owner TEXT", {{101, "Ada"}, {101, "Jon"}, {102, "Eva"}});
    // A "#" leaves a parameter at its default. Here that holds for the name of the class and both
    // labels, which the checks below expect to be built from the names of the two tables.
    const ToolResult created =
        Run("CreateRelationshipClass", {workspace + "/parcels", workspace + "/owners", "#", "composite", "#", "#", "#",
                                        "ONE_TO_MANY", "#", "parcel", "parcel"});
    EXPECT_EQ(GPCatalogPath(created.Output("out_relationship_class")).GetFile(), "parcels_owners");
    const RelationshipClass relation = ClassOf(workspace, "parcels_owners");
    EXPECT_EQ(relation.forwardLabel, "owners");
    EXPECT_EQ(relation.backwardLabel, "parcels");
    EXPECT_TRUE(relation.composite);
    EXPECT_EQ(relation.cardinality, Cardinality::OneToMany);
    // One-to-many joins the primary key of the origin to a foreign key in the destination, so
    // there is no use for a primary key of the destination.
    EXPECT_FALSE(created["destination_primary_key"].enabled);

    // The view limits the deletion to parcel 102. Eva, the one owner with that number, must go
    // with it, while Ada and Jon belong to parcel 101 and stay.
    Run("MakeTableView", {workspace + "/parcels", "shops", "parcel = 102"});
    Run("DeleteRows", {"shops"});
    EXPECT_EQ(ReadGrid(workspace + "/owners", "owner"), (Grid{{"Ada"}, {"Jon"}}));
    Run("Rename", {workspace + "/owners", workspace + "/holders"});
    EXPECT_EQ(ClassOf(workspace, "parcels_owners").destination, "holders") << "a class follows its tables' names";
    // The old name is put back because the steps below use /owners again.
    Run("Rename", {workspace + "/holders", workspace + "/owners"});

    // The last four values are two pairs of keys: parcel is matched by parcel_id and owner by
    // owner_name. Both foreign keys become fields of a new table that bears the name of the class,
    // and it starts out empty.
    Run("CreateRelationshipClass",
        {workspace + "/parcels", workspace + "/owners", workspace + "/holdings", "SIMPLE", "held", "holder", "BOTH",
         "MANY_TO_MANY", "ATTRIBUTED", "parcel", "parcel_id", "owner", "owner_name"});
    EXPECT_EQ(ReadGrid(workspace + "/holdings", "parcel_id, owner_name"), Grid{});
    EXPECT_EQ(ClassOf(workspace, "holdings").notification, Notification::Both);
    EXPECT_EQ(Run("GetCount", {workspace + "/holdings"}).Output("row_count"), "0") << "read as its table of pairs";
    MakeTable(workspace + "/more", "parcel_id LONG, owner_name TEXT", {{101, "Ada"}});
    Run("Append", {workspace + "/more", workspace + "/holdings", "NO_TEST"});
    EXPECT_EQ(ReadGrid(workspace + "/holdings", "parcel_id, owner_name"), (Grid{{101, "Ada"}}))
        << "its table takes rows as any table does";
    EXPECT_EQ(Try("GetCount", {workspace + "/parcels_owners"}).ErrorId(), 840) << "a class without a table is no table";
    // All rows at once would leave the rows that go with them behind, which the classes follow only row by row.
    EXPECT_THAT(Try("TruncateTable", {workspace + "/parcels"}).ErrorText(),
                testing::AllOf(testing::HasSubstr("rows of other tables go with its rows"),
                               testing::HasSubstr("2 rows of"), testing::HasSubstr("1 row of")));
    // The refused tool must have deleted nothing. Parcel 102 went earlier through the view, so
    // parcel 101 is the one row left. The counts in the message fit this state: two owners, Ada
    // and Jon, and the one pair appended to holdings.
    EXPECT_EQ(OpenTable(workspace + "/parcels")->Count(), 1);
    // The same tool works on a table that belongs to no class, so the refusal above is due to the
    // classes.
    Run("TruncateTable", {workspace + "/more"});
    EXPECT_THAT(Run("Delete", {workspace + "/parcels"}).Log(),
                testing::HasSubstr("was deleted, and with it went its relationship classes (holdings, parcels_owners) "
                                   "and 1 row of"));
    // Both classes must go with their origin, and holdings must take its table of pairs along, or
    // the workspace would keep classes that name a table which is gone.
    EXPECT_TRUE(OpenWorkspace(workspace)->Offers<RelationshipClasses>()->Classes().empty());
    EXPECT_FALSE(DatasetExists(workspace + "/holdings"));
}

TEST_P(RelationshipClassesIn, ATableOfPairsBecomesTheTableOfAClass) {
    const String workspace = GetParam();
    MakeTable(workspace + "/parcels", "parcel LONG", {{101}, {102}});
    MakeTable(workspace + "/owners", "name TEXT", {{"Ada"}, {"Jon"}});
    MakeTable(workspace + "/shares", "parcel LONG, owner TEXT, share DOUBLE, note TEXT",
              {{101, "Ada", 0.5, "x"}, {101, "Jon", 0.5, "y"}, {102, "Jon", 1.0, "z"}});
    // The view shows one row of three, that of 102 and Jon. The tool is given this view and must
    // still take all the pairs, as the check below shows.
    Run("MakeTableView", {workspace + "/shares", "some", "share = 1"});
    // The tests below change this list by position: 0 is the origin, 2 the new class, 8 the table
    // of pairs, 9 the fields to carry over, and 10 to 13 are the keys as origin primary, origin
    // foreign, destination primary and destination foreign.
    const StringArray call = {workspace + "/parcels",
                              workspace + "/owners",
                              workspace + "/holdings",
                              "SIMPLE",
                              "#",
                              "#",
                              "#",
                              "MANY_TO_MANY",
                              "some",
                              "share",
                              "parcel",
                              "parcel",
                              "name",
                              "owner"};
    Run("TableToRelationshipClass", call);
    EXPECT_EQ(ReadGrid(workspace + "/holdings", "parcel, owner, share"),
              (Grid{{101, "Ada", 0.5}, {101, "Jon", 0.5}, {102, "Jon", 1.0}}))
        << "every row, with both keys";
    // No argument asked for attributes: the class counts as attributed with share carried over
    // beside the two keys.
    EXPECT_TRUE(ClassOf(workspace, "holdings").attributed);
    // Adding a field and calculating it go by the name of the class alone, and all three pairs get
    // the value.
    Run("AddField", {workspace + "/holdings", "since", "LONG"});
    Run("CalculateField", {workspace + "/holdings", "since", "1990"});
    EXPECT_EQ(ReadGrid(workspace + "/holdings", "owner, since"), (Grid{{"Ada", 1990}, {"Jon", 1990}, {"Jon", 1990}}))
        << "the tools of tables take a class's table by the class's name";

    StringArray missing = call;
    missing[2] = workspace + "/other";
    // The field share exists in the table of pairs and size does not, so one wrong name in the
    // list must be enough to refuse the whole call.
    missing[9] = "share;size";
    EXPECT_EQ(Try("TableToRelationshipClass", missing).ErrorId(), 728);
    StringArray loose = call;
    MakeTable("loose.dbf", "parcel LONG", {{101}});
    loose[0] = "loose.dbf";
    EXPECT_EQ(Try("TableToRelationshipClass", loose).ErrorId(), 187) << "no table of a geodatabase";
    // The list of fields is made good again, so that the next refusal comes from the key: the
    // table of pairs has no field holder.
    missing[9] = "share";
    missing[13] = "holder";
    // Any error number will do here; what counts is the line after it. Both calls with `missing`
    // were to make /other, and neither may leave it behind.
    EXPECT_NE(Try("TableToRelationshipClass", missing).ErrorId(), 0);
    EXPECT_FALSE(DatasetExists(workspace + "/other")) << "all or none";
}

TEST_P(RelationshipClassesIn, MigratingKeysTheClassOnGlobalIds) {
    const String workspace = GetParam();
    MakeTable(workspace + "/parcels", "use TEXT", {{"housing"}, {"shop"}});
    // The parcels get the object IDs 1 and 2. Ada and Jon belong to the first and Eva to the
    // second, while the 9 of Max matches no parcel, which tests what a key without an origin
    // becomes.
    MakeTable(workspace + "/owners", "parcel LONG, name TEXT", {{1, "Ada"}, {1, "Jon"}, {2, "Eva"}, {9, "Max"}});
    // Gives the old foreign key an index before the migration. The indexes of the table are listed
    // further down to see that the new key has one as well.
    Run("AddAttributeIndex", {workspace + "/owners", "parcel", "by_parcel"});
    Run("CreateRelationshipClass", {workspace + "/parcels", workspace + "/owners", workspace + "/owned", "SIMPLE", "#",
                                    "#", "#", "ONE_TO_MANY", "#", "OBJECTID", "parcel"});
    // The refusal comes first and the same call succeeds after AddGlobalIDs, which shows that the
    // missing Global IDs were the one obstacle.
    EXPECT_EQ(Try("MigrateRelationshipClass", {workspace + "/owned"}).ErrorId(), 1592) << "no Global IDs yet";
    Run("AddGlobalIDs", {workspace + "/parcels"});
    Run("MigrateRelationshipClass", {workspace + "/owned"});

    const RelationshipClass migrated = ClassOf(workspace, "owned");
    EXPECT_EQ(migrated.originPrimaryKey, "GlobalID");
    // The new foreign key is named after the origin table, here parcels plus _GlobalID.
    EXPECT_EQ(migrated.originForeignKey, "parcels_GlobalID");
    // Global IDs are made anew in each run, so the expected keys are read from the origin. Row 0
    // is object ID 1 and row 1 is object ID 2, and the 9 of Max becomes null because there is no
    // third parcel.
    const Grid ids = ReadGrid(workspace + "/parcels", "GlobalID");
    EXPECT_EQ(ReadGrid(workspace + "/owners", "name, parcels_GlobalID, parcel"),
              (Grid{{"Ada", ids[0][0], 1}, {"Jon", ids[0][0], 1}, {"Eva", ids[1][0], 2}, {"Max", null, 9}}))
        << "the old keys stay";
    StringArray indexes;
    for (const TableIndex& index : OpenTable(workspace + "/owners")->Indexes())
        indexes.push_back(index.name);
    // In a .gdb the expected name is cut to 16 characters: I0parcels_GlobalID has 18 and loses its
    // last two. The other workspaces keep it whole.
    EXPECT_TRUE(FindNoCase(indexes, String(workspace.ends_with(".gdb") ? "I0parcels_Global" : "I0parcels_GlobalID")))
        << Join(indexes, " ");
    // Migrating a second time is no failure, only a warning, and it may not add a second key.
    EXPECT_TRUE(Run("MigrateRelationshipClass", {workspace + "/owned"}).Warned(1593)) << "nothing left to migrate";
    Run("DeleteRows", {workspace + "/parcels"});
    EXPECT_EQ(ReadGrid(workspace + "/owners", "name"), (Grid{{"Ada"}, {"Jon"}, {"Eva"}, {"Max"}}))
        << "a simple class keeps its rows";

    MakeTable(workspace + "/a", "n LONG", {{1}, {2}});
    MakeTable(workspace + "/b", "n LONG", {{1}});
    // One call takes both tables, separated by a semicolon. A many-to-many class has a key on
    // either side, so both need Global IDs before it can be migrated.
    Run("AddGlobalIDs", {workspace + "/a;" + workspace + "/b"});
    Run("CreateRelationshipClass", {workspace + "/a", workspace + "/b", workspace + "/pairs", "SIMPLE", "#", "#", "#",
                                    "MANY_TO_MANY", "#", "OBJECTID", "a_id", "OBJECTID", "b_id"});
    // The pair joins the second row of a to the only row of b. As the two numbers differ, keys
    // that were swapped or taken from the wrong row would show in the last check.
    AddPair(workspace + "/pairs", {{"a_id", 2}, {"b_id", 1}});
    Run("MigrateRelationshipClass", {workspace + "/pairs"});
    const RelationshipClass pairs = ClassOf(workspace, "pairs");
    EXPECT_EQ(pairs.originForeignKey, "a_GlobalID");
    EXPECT_EQ(pairs.destinationForeignKey, "b_GlobalID");
    // This differs from one-to-many, where the old key stays in the destination: the table of
    // pairs belongs to the class and holds the old keys for it alone.
    EXPECT_FALSE(OpenTable(workspace + "/pairs")->GetFields().Contains("a_id")) << "old keys of pairs go";
    EXPECT_EQ(ReadGrid(workspace + "/pairs", "a_GlobalID, b_GlobalID"),
              (Grid{{ReadGrid(workspace + "/a", "GlobalID")[1][0], ReadGrid(workspace + "/b", "GlobalID")[0][0]}}));
}

// Copies one table twice, first to a new name and then over that copy, and makes each write of
// both copies fail in turn. The first round shows that a failure leaves nothing new behind, the
// second that it leaves the older copy as it was. The expected names depend on whether source and
// target share a workspace.
void RelationshipClassesIn::CopyTakesItsRelatedTablesItsClassesAndItsAttachments(const String& workspace) {
    // A database copies within itself, as memory does.
    const bool apart = workspace != "in_memory" && workspace != "db.brv";
    // For city.gpkg the target is copy.gpkg, which does not exist yet, and the related tables keep
    // their names there. Within one workspace the names owners and owned are taken, so their
    // copies are expected as owners_1 and owned_1.
    const String target = apart ? "copy." + GPCatalogPath(workspace).GetExtension() : workspace;
    MakeTable(workspace + "/parcels", "parcel LONG, use TEXT", {{101, "housing"}, {102, "shop"}, {103, "park"}});
    // The copy numbers the rows anew, so that keys of object IDs must follow.
    Run("MakeTableView", {workspace + "/parcels", "first", "parcel = 101"});
    // Parcel 101 had object ID 1. What remains are the IDs 2 for 102 and 3 for 103, which become 1
    // and 2 in the copy. A key copied unchanged would then point to the wrong row or to none.
    Run("DeleteRows", {"first"});
    // The pids are object IDs of parcels: Eva has 102, and Ada and Jon have 103. In the copy they
    // must read 1, 2 and 2.
    MakeTable(workspace + "/owners", "pid LONG, owner TEXT", {{2, "Eva"}, {3, "Ada"}, {3, "Jon"}});
    Run("CreateRelationshipClass", {workspace + "/parcels", workspace + "/owners", workspace + "/owned", "SIMPLE", "#",
                                    "#", "#", "ONE_TO_MANY", "#", "OBJECTID", "pid"});
    Run("CreateRelationshipClass", {workspace + "/parcels", workspace + "/owners", workspace + "/shares", "SIMPLE", "#",
                                    "#", "#", "MANY_TO_MANY", "#", "OBJECTID", "parcel_id", "OBJECTID", "owner_id"});
    // Joins parcel 103, with object ID 3, to the first owner, Eva. No owner was deleted, so the
    // copy must hold the pair 2 and 1: the parcel is renumbered and the owner keeps its number.
    AddPair(workspace + "/shares", {{"parcel_id", 3}, {"owner_id", 1}});
    // The domain lists the uses of the two parcels that remain. A copy into another workspace has
    // to take it along, since the field use refers to it by name.
    Run("CreateDomain", {workspace, "Uses", "#", "TEXT"});
    for (const char* use : {"shop", "park"})
        Run("AddCodedValueToDomain", {workspace, "Uses", use, use});
    Run("AssignDomainToField", {workspace + "/parcels", "use", "Uses"});
    Run("EnableAttachments", {workspace + "/parcels"});
    // The photo is matched by the parcel number 103 and so hangs on object ID 3 in the source. It
    // must hang on row 2 in the copy.
    MakeTable("photos.dbf", "parcel LONG, path TEXT", {{103, "park.jpg"}});
    std::ofstream("park.jpg") << "xyz";
    Run("AddAttachments", {workspace + "/parcels", "parcel", "photos.dbf", "parcel", "path"});

    // A related table may have attachments too, which sets the copy a second level to follow: from
    // parcels to owners and on to the attachments of owners.
    Run("EnableAttachments", {workspace + "/owners"});
    const StringArray copy = {workspace + "/parcels", target + "/blocks"};
    TryThroughFaults("Copy", copy, [&](int nth) {
        // The numbered names matter within one workspace: there owners and owned themselves belong
        // to the source and must go on existing.
        for (const char* made : {"blocks", "blocks__ATTACH", "blocks__ATTACHREL", "owners_1", "owned_1"})
            ASSERT_FALSE(DatasetExists(target + "/" + made)) << made << " after failure " << nth;
        // The domain can be looked for only where the target is a workspace apart, because
        // otherwise the source's own domain is found. A failure may also come before the target
        // exists, and then there is nothing to open.
        if (apart && DatasetExists(target)) {
            ASSERT_FALSE(OpenWorkspace(target)->Offers<AttributeDomains>()->FindDomain("Uses")) << nth;
        }
    });

    // From here on the checks look at the one run that succeeded, the last one in the loop above.
    const String owners = target + (apart ? "/owners" : "/owners_1");
    const RelationshipClass joined = ClassOf(target, apart ? "owned" : "owned_1");
    EXPECT_THAT(joined.origin, testing::StrCaseEq("blocks"));
    EXPECT_THAT(GPCatalogPath(owners).GetFile(), testing::StrCaseEq(joined.destination));
    EXPECT_EQ(ReadGrid(target + "/blocks", "OBJECTID, parcel"), (Grid{{1, 102}, {2, 103}}));
    // Worked from the source: parcel 102 went from object ID 2 to 1, and 103 from 3 to 2, so the
    // pids 2, 3, 3 become 1, 2, 2.
    EXPECT_EQ(ReadGrid(owners, "pid, owner"), (Grid{{1, "Eva"}, {2, "Ada"}, {2, "Jon"}})) << "the keys follow the rows";
    const TablePtr blocks = OpenTable(target + "/blocks");
    EXPECT_EQ(blocks->GetFields()[blocks->FieldIndex("use")].domain, "Uses");
    EXPECT_TRUE(OpenWorkspace(target)->Offers<AttributeDomains>()->FindDomain("Uses"));
    const std::vector<Attachments::Info> files = Attachments::Of(*blocks)->List();
    ASSERT_EQ(files.size(), 1);
    // The source row of park.jpg was 3. The attachment follows its row to 2, just as the keys of
    // the owners do.
    EXPECT_EQ(files[0].row, 2);
    EXPECT_EQ(files[0].name, "park.jpg");
    EXPECT_TRUE(DatasetExists(target + "/blocks__ATTACHREL"));
    EXPECT_TRUE(DatasetExists(owners + "__ATTACH")) << "a related table's attachments take its name";

    // A copy over the copy leaves that whole, with its related tables, attachments and classes, until the new one
    // stands; then it replaces them all under their names.
    environment.overwriteOutputs = true;
    const Grid before = ReadGrid(target + "/blocks", "OBJECTID, parcel");
    const String classBefore = joined.name, sharesBefore = apart ? "shares" : "shares_1";
    const Grid pairsBefore = ReadGrid(target + "/" + sharesBefore, "parcel_id, owner_id");
    ASSERT_EQ(pairsBefore, (Grid{{2, 1}})) << "the pairs follow the rows";
    {
        // One more owner makes the source differ from the first copy. While the second copy fails,
        // the target must show three owners without Kim; after it succeeds there must be four.
        // Without this row the two states could not be told apart.
        AutoEditSession edit(OpenTable(workspace + "/owners"));
        Row row{.values = std::vector<Variant>(edit.GetTable().GetFields().size())};
        row[edit.GetTable().FieldIndex("pid")] = 2;
        row[edit.GetTable().FieldIndex("owner")] = "Kim";
        edit.Insert(row);
        edit.Commit();
    }
    // After each failed run the old copy must be complete: its rows, its related table, both
    // classes with the pairs, and its attachments. A tool that removed the old tables before the
    // new ones stood would fail here at some n.
    TryThroughFaults("Copy", copy, [&](int nth) {
        ASSERT_EQ(ReadGrid(target + "/blocks", "OBJECTID, parcel"), before) << nth;
        ASSERT_EQ(ReadGrid(owners, "owner"), (Grid{{"Eva"}, {"Ada"}, {"Jon"}})) << nth;
        ASSERT_THAT(ClassOf(target, classBefore).destination, testing::StrCaseEq(GPCatalogPath(owners).GetFile()))
            << nth;
        ASSERT_THAT(ClassOf(target, sharesBefore).origin, testing::StrCaseEq("blocks")) << nth;
        ASSERT_EQ(ReadGrid(target + "/" + sharesBefore, "parcel_id, owner_id"), pairsBefore) << nth;
        ASSERT_EQ(Attachments::Of(*OpenTable(target + "/blocks"))->List().size(), 1) << nth;
        ASSERT_THAT(ClassOf(target, classBefore).origin, testing::StrCaseEq("blocks")) << nth;
        ASSERT_THAT(ClassOf(target, "blocks__ATTACHREL").destination, testing::StrCaseEq("blocks__ATTACH")) << nth;
    });
    StringArray names;
    // A database may list a name with its schema in front, so only the part after the last dot is
    // kept. For a name without a dot, rfind gives npos, and adding 1 wraps it to 0, which keeps
    // the whole name.
    for (const DatasetEntry& entry : OpenWorkspace(target)->List())
        names.push_back(entry.name.substr(entry.name.rfind('.') + 1));
    // Apart from the attachment table and its class, nothing that begins with blocks_ may remain,
    // be it a numbered copy or a table that the tool used on the way.
    for (const String& name : names)
        EXPECT_FALSE(StartsWithNoCase(name, "blocks_") && !StartsWithNoCase(name, "blocks__ATTACH")) << name;
    EXPECT_TRUE(FindNoCase(names, "blocks__ATTACH")) << Join(names, " ");
    EXPECT_EQ(Attachments::Of(*OpenTable(target + "/blocks"))->List().size(), 1);
    // The classes of the copy take the names of those that it replaced.
    EXPECT_THAT(ClassOf(target, "blocks__ATTACHREL").origin, testing::StrCaseEq("blocks"));
    EXPECT_THAT(ClassOf(target, classBefore).origin, testing::StrCaseEq("blocks"));
    EXPECT_FALSE(FindNoCase(names, "blocks__ATTACHREL_1")) << Join(names, " ");
    // This is the next free number that a second copy would have taken if it had not replaced the
    // first: owned_1 beside owned in a workspace apart, and owned_2 beside owned and owned_1 in
    // the same one.
    EXPECT_FALSE(FindNoCase(names, apart ? "owned_1" : "owned_2")) << Join(names, " ");
    EXPECT_THAT(ClassOf(target, sharesBefore).origin, testing::StrCaseEq("blocks"));
    EXPECT_EQ(ReadGrid(target + "/" + sharesBefore, "parcel_id, owner_id"), pairsBefore);
    for (const char* numbered : {apart ? "owners_1" : "owners_2", "blocks__ATTACH_1"})
        EXPECT_FALSE(FindNoCase(names, numbered)) << Join(names, " ");
    EXPECT_TRUE(FindNoCase(names, GPCatalogPath(owners).GetFile() + "__ATTACH")) << Join(names, " ");
    EXPECT_THAT(ClassOf(target, classBefore).destination, testing::StrCaseEq(GPCatalogPath(owners).GetFile()));
    EXPECT_THAT(ClassOf(target, sharesBefore).destination, testing::StrCaseEq(GPCatalogPath(owners).GetFile()));
    // Kim was given the pid 2 in the source, which is parcel 102, and so gets the new ID 1 like
    // Eva.
    EXPECT_EQ(ReadGrid(owners, "pid, owner"), (Grid{{1, "Eva"}, {2, "Ada"}, {2, "Jon"}, {1, "Kim"}}));
    // The copy below is meant to stand beside the earlier ones, so replacing is switched off again
    // first.
    environment.overwriteOutputs = false;

    // A class alone goes with both of its tables.
    Run("Copy", {workspace + "/owned", target + "/again"});
    const RelationshipClass again = ClassOf(target, "again");
    // Only the start of the name is compared, because the name parcels is free in a workspace
    // apart but taken by the source within the same one. The owners are taken in both cases, so
    // their new copy must have a name unlike that of the earlier one.
    EXPECT_TRUE(StartsWithNoCase(again.origin, "parcels")) << again.origin;
    EXPECT_NE(again.destination, joined.destination);
    EXPECT_EQ(ReadGrid(target + "/" + again.destination, "owner"), (Grid{{"Eva"}, {"Ada"}, {"Jon"}, {"Kim"}}));
}

TEST_P(RelationshipClassesIn, ACopyTakesItsRelatedTablesItsClassesAndItsAttachments) {
    CopyTakesItsRelatedTablesItsClassesAndItsAttachments(GetParam());
}

// The same body in PostgreSQL, where source and target are one database, so the copies take
// numbered names as they do in memory.
TEST_F(RelationshipClassesInADatabase, ACopyTakesItsRelatedTablesItsClassesAndItsAttachments) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    CopyTakesItsRelatedTablesItsClassesAndItsAttachments("db.brv");
}

TEST_P(RelationshipClassesIn, ACopyTakesTheWholeWebOfClassesAndTheirKeys) {
    const String workspace = GetParam();
    // The parameters here include no database, so memory is the one workspace that copies within
    // itself.
    const bool apart = workspace != "in_memory";
    const String target = apart ? "copy." + GPCatalogPath(workspace).GetExtension() : workspace;
    // Each table loses its first row, so that every key must follow the rows' new object IDs.
    MakeTable(workspace + "/people", "boss LONG, home LONG, name TEXT",
              {{0, 0, "x"}, {null, 3, "Ada"}, {2, 2, "Jon"}, {3, 9, "Eva"}});
    // After the first rows are gone, people 2, 3, 4 become 1, 2, 3, and houses 2, 3 become 1, 2.
    // Elm is owned by 3, Jon, who becomes 2. Oak is owned by 2, Ada, who becomes 1.
    MakeTable(workspace + "/houses", "owner LONG, street TEXT", {{0, "x"}, {3, "Elm"}, {2, "Oak"}});
    MakeTable(workspace + "/lots", "house LONG, size LONG", {{0, 0}, {3, 10}, {2, 20}});
    for (const String table : {"people", "houses", "lots"}) {
        Run("MakeTableView", {workspace + "/" + table, "first_" + table, "OBJECTID = 1"});
        Run("DeleteRows", {"first_" + table});
    }
    // People report to people, live in houses that people own, and houses stand on lots.
    const std::tuple<const char*, const char*, const char*, const char*> classes[] = {
        {"people", "people", "reports", "boss"},
        {"houses", "people", "homes", "home"},
        {"people", "houses", "owners", "owner"},
        {"houses", "lots", "stands", "house"},
    };
    // The classes form loops: people point to themselves, and people and houses point to each
    // other. The copy has to take each table once and end, and still change the keys on both
    // sides. Lots are reached only by way of houses.
    for (const auto& [origin, destination, name, key] : classes)
        Run("CreateRelationshipClass", {workspace + "/" + origin, workspace + "/" + destination, workspace + "/" + name,
                                        "SIMPLE", "#", "#", "#", "ONE_TO_MANY", "#", "OBJECTID", key});

    const String houses = target + (apart ? "/houses" : "/houses_1"), lots = target + (apart ? "/lots" : "/lots_1");
    // The names staff, houses and lots at the target are free before the copy, or carry a number
    // that is, so each of them must be missing after a failed run.
    TryThroughFaults("Copy", {workspace + "/people", target + "/staff"}, [&](int nth) {
        for (const String& made : {target + "/staff", houses, lots})
            ASSERT_FALSE(DatasetExists(made)) << made << " after failure " << nth;
    });
    // Ada has no boss, and her home 3 becomes 2. Jon's boss 2 becomes 1 and his home 2 becomes 1.
    // Eva's boss 3 becomes 2, but her home 9 names no house, so it becomes null and does not stay
    // as a number that a later house might get.
    EXPECT_EQ(ReadGrid(target + "/staff", "OBJECTID, name, boss, home"),
              (Grid{{1, "Ada", null, 2}, {2, "Jon", 1, 1}, {3, "Eva", 2, null}}));
    EXPECT_EQ(ReadGrid(houses, "street, owner"), (Grid{{"Elm", 2}, {"Oak", 1}}));
    EXPECT_EQ(ReadGrid(lots, "size, house"), (Grid{{10, 2}, {20, 1}})) << "a table related to a related table";
    const String suffix = apart ? "" : "_1";
    // A class from a table to itself must have both ends on the copy. If one end still named
    // people, the copy would be tied to its source.
    EXPECT_EQ(ClassOf(target, "reports" + suffix).origin, "staff");
    EXPECT_EQ(ClassOf(target, "reports" + suffix).destination, "staff");
    EXPECT_EQ(ClassOf(target, "stands" + suffix).destination, GPCatalogPath(lots).GetFile());
}

TEST_F(RelationshipClassTools, AWorkspaceCopiedIntoAnotherFormatHoldsEachClassAndTableOnce) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    // Each pair crosses from one format to another, so classes, tables and pairs are read from one
    // kind of store and written to a different one.
    const std::pair<const char*, const char*> pairings[] = {{"city.gpkg", "from_gpkg.gdb"},
                                                            {"city.gdb", "from_gdb.gpkg"},
                                                            {"db.brv", "from_db.gdb"},
                                                            {"db.brv", "from_db.gpkg"}};
    for (const auto& [source, copy] : pairings) {
        SCOPED_TRACE(Format("{} to {}", source, copy));
        const String workspace = source;
        // The database is the source of two pairings. The second time its tables and classes are
        // there already, and making them again would clash with them.
        if (!DatasetExists(workspace + "/owners")) {
            MakeTable(workspace + "/parcels", "parcel LONG", {{101}, {102}});
            MakeTable(workspace + "/owners", "parcel LONG, owner TEXT", {{101, "Ada"}, {102, "Eva"}});
            MakeTable(workspace + "/masts", "height LONG", {{12}});
            Run("CreateRelationshipClass", {workspace + "/parcels", workspace + "/owners", workspace + "/held",
                                            "SIMPLE", "#", "#", "#", "ONE_TO_MANY", "#", "parcel", "parcel"});
            Run("CreateRelationshipClass",
                {workspace + "/parcels", workspace + "/masts", workspace + "/carries", "SIMPLE", "#", "#", "#",
                 "MANY_TO_MANY", "#", "OBJECTID", "parcel_id", "OBJECTID", "mast_id"});
            AddPair(workspace + "/carries", {{"parcel_id", 2}, {"mast_id", 1}});
        }
        Run("Copy", {workspace, copy});
        // A class with a table of its own, like carries, can be met both as a class and as a
        // table, and each of its tables can be met alone and through the class. The list must
        // still hold just five names: three tables and two classes.
        StringArray names;
        for (const DatasetEntry& entry : OpenWorkspace(copy)->List())
            names.push_back(entry.name);
        std::ranges::sort(names);
        EXPECT_EQ(Join(names, " "), "carries held masts owners parcels") << "nothing twice, nothing numbered";
        EXPECT_EQ(ClassOf(copy, "held").destination, "owners");
        // No row was deleted in the source, so the object IDs do not change and the pair keeps its
        // numbers 2 and 1.
        EXPECT_EQ(ReadGrid(String(copy) + "/carries", "parcel_id, mast_id"), (Grid{{2, 1}}));
        EXPECT_EQ(ReadGrid(String(copy) + "/owners", "parcel, owner"), (Grid{{101, "Ada"}, {102, "Eva"}}));
    }
}

TEST_F(RelationshipClassTools, AttachmentsAndTablesOfClassesLieInTheFeatureDatasetAskedFor) {
    for (const String workspace : {"city.gpkg", "city.gdb"}) {
        MakeTable(workspace + "/owners", "name TEXT", {{"Ada"}});
        Run("CreateFeatureDataset", {workspace, "land", "4326"});
        // The features are made inside the feature dataset land, while owners lies outside it. The
        // class joins the two and is asked for inside.
        MakeFeatures(workspace + "/land/parcels", "parcel LONG", {{"POINT (1 1)", 101}}, "EPSG:4326");
        Run("EnableAttachments", {workspace + "/land/parcels"});
        Run("CreateRelationshipClass",
            {workspace + "/land/parcels", workspace + "/owners", workspace + "/land/held", "SIMPLE", "#", "#", "#",
             "MANY_TO_MANY", "#", "OBJECTID", "parcel_id", "OBJECTID", "owner_id"});
        const WorkspacePtr opened = OpenWorkspace(workspace);
        // Each is looked up by its bare name, and the entry found must carry the dataset in front,
        // as in land/held. Where nothing is found, the empty entry makes the comparison fail with
        // a message instead of dereferencing nothing.
        for (const char* name : {"parcels__ATTACH", "parcels__ATTACHREL", "held"})
            EXPECT_EQ(opened->Find(name).value_or(DatasetEntry{}).name, Format("land/{}", name)) << workspace;
        // The class has a table of the same name. The entry must be that of the class, although
        // the next line reads the table by the same path.
        EXPECT_EQ(opened->Find("held")->kind, &DatasetKind::RelationshipClass);
        EXPECT_EQ(ReadGrid(workspace + "/land/held", "parcel_id, owner_id"), Grid{}) << "its table is there";
        Run("DisableAttachments", {workspace + "/land/parcels"});
        // Looks through a newly opened workspace and not through `opened`, which was opened before
        // the attachments were removed.
        EXPECT_FALSE(OpenWorkspace(workspace)->Find("parcels__ATTACH")) << workspace;
        EXPECT_FALSE(OpenWorkspace(workspace)->Find("parcels__ATTACHREL")) << workspace;
    }
}

TEST_F(RelationshipClassTools, ACopiedFeatureDatasetNamesTheAttachmentsOfEachClassAfterItsCopy) {
    for (const String workspace : {"city.gpkg", "city.gdb"}) {
        Run("CreateFeatureDataset", {workspace, "land", "4326"});
        // Two feature classes are needed for this: with one alone, attachments named after the
        // wrong feature class could not be seen.
        for (const String name : {"parcels", "roads"}) {
            MakeFeatures(workspace + "/land/" + name, "n LONG", {{"POINT (1 1)", 1}}, "EPSG:4326");
            Run("EnableAttachments", {workspace + "/land/" + name});
        }
        // The copy stays in the same workspace, where parcels and roads are taken, so the copies
        // become parcels_1 and roads_1. Their attachment tables and classes must be named after
        // these new names, and each class must join its own two.
        Run("Copy", {workspace + "/land", workspace + "/land2"});
        for (const String name : {"parcels_1", "roads_1"}) {
            const RelationshipClass relation = ClassOf(workspace, name + "__ATTACHREL");
            EXPECT_EQ(relation.origin, name) << workspace;
            EXPECT_EQ(relation.destination, name + "__ATTACH") << workspace;
        }
    }
}

TEST_F(RelationshipClassTools, AClassWhoseTablesKeepTheirHistoryIsNotMigrated) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    MakeParcelsAndOwners(database);
    Run("CreateRelationshipClass", {"db.brv/parcels", "db.brv/owners", "db.brv/owned", "SIMPLE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "OBJECTID", "pid"});
    // Only the origin keeps its history here, and that is enough to refuse the migration.
    Run("EnableArchiving", {"db.brv/parcels"});
    const ToolResult refused = Try("MigrateRelationshipClass", {"db.brv/owned"});
    EXPECT_EQ(refused.ErrorId(), 1594);
    EXPECT_THAT(refused.Log(), testing::HasSubstr("parcels keeps its history"));
    // The three fields are the object ID, pid and owner. A fourth would be a new key that the
    // refused tool left behind.
    EXPECT_EQ(OpenTable("db.brv/owners")->GetFields().Count(), 3) << "no key added";
    EXPECT_EQ(ClassOf("db.brv", "owned").originForeignKey, "pid");
    // With the history ended, the same call must go through, which shows that nothing else stood
    // in its way.
    Run("DisableArchiving", {"db.brv/parcels"});
    Run("MigrateRelationshipClass", {"db.brv/owned"});
    EXPECT_TRUE(EqualsNoCase(ClassOf("db.brv", "owned").originPrimaryKey, "GlobalID"));
}

TEST_F(RelationshipClassTools, AClassWhoseKeysAReplicaHoldsIsNotMigrated) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    MakeParcelsAndOwners(database);
    // The table is registered as versioned before the two-way replica is made of it, and the other
    // test with a replica keeps this order too.
    Run("RegisterAsVersioned", {"db.brv/parcels"});
    Run("CreateRelationshipClass", {"db.brv/parcels", "db.brv/owners", "db.brv/owned", "SIMPLE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "OBJECTID", "pid"});
    Run("CreateFileGDB", {".", "child"});
    Run("CreateReplica", {"db.brv/parcels", "TWO_WAY_REPLICA", "child.gdb", "field"});
    // The replica covers parcels, the origin of the class. The message has to name the replica, so
    // that a user knows what holds the migration up.
    const ToolResult refused = Try("MigrateRelationshipClass", {"db.brv/owned"});
    EXPECT_EQ(refused.ErrorId(), 1692);
    EXPECT_THAT(refused.Log(), testing::AllOf(testing::HasSubstr("held by 1 replica,"),
                                              testing::HasSubstr("The replica field holds it.")));
    EXPECT_EQ(OpenTable("db.brv/owners")->GetFields().Count(), 3) << "no key added";
}

TEST_F(RelationshipClassTools, AReplicaOfAnotherUsersTableOfTheSameNameLetsAClassBeMigrated) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    MakeParcelsAndOwners(database);
    Run("CreateRelationshipClass", {"db.brv/parcels", "db.brv/owners", "db.brv/owned", "SIMPLE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "OBJECTID", "pid"});
    const OtherLogin other(database, "neighbour", "other.brv");
    // Without a name of its own, the schema takes the name of the role, and the default search
    // path looks there first. The table parcels made through other.brv therefore lies beside the
    // owner's parcels and does not replace it. A schema belongs to one database, so the statement
    // is sent to this one.
    TestDatabase::AdminSql(Format("CREATE SCHEMA AUTHORIZATION {}", other.User()), database.Database());
    MakeTable("other.brv/parcels", "parcel LONG", {{201}});
    Run("AddGlobalIDs", {"other.brv/parcels"});
    Run("RegisterAsVersioned", {"other.brv/parcels"});
    Run("CreateFileGDB", {".", "child"});
    // The replica holds the neighbour's parcels only. A check that compared table names without
    // their schemas would take it for a replica of the owner's table and refuse the migration
    // below.
    Run("CreateReplica", {"other.brv/parcels", "TWO_WAY_REPLICA", "child.gdb", "theirs"});
    Run("MigrateRelationshipClass", {"db.brv/owned"});
    EXPECT_TRUE(EqualsNoCase(ClassOf("db.brv", "owned").originPrimaryKey, "GlobalID"));
}

TEST_F(RelationshipClassTools, AnotherUserFindsTheTablesOfAClassInTheSchemaOfItsTables) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    MakeParcelsAndOwners(database);
    Run("CreateRelationshipClass", {"db.brv/parcels", "db.brv/owners", "db.brv/owned", "COMPOSITE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "OBJECTID", "pid"});
    // Both classes have a table of pairs. One keeps the schema in its definition and the other
    // loses it below, so that deleting them goes through both ways of finding the table.
    for (const char* name : {"shares", "kept"})
        Run("CreateRelationshipClass",
            {"db.brv/parcels", "db.brv/owners", Format("db.brv/{}", name), "SIMPLE", "#", "#", "#", "MANY_TO_MANY", "#",
             "OBJECTID", "parcel_id", "OBJECTID", "owner_id"});
    EXPECT_EQ(ClassOf("db.brv", "owned").schema, database.User());
    // As a class was recorded before it noted its schema.
    TestDatabase::AdminSql("UPDATE kessaline.catalogue SET definition = definition - 'schema' WHERE name = 'kept'",
                           database.Database());
    // A member of the owner's role, who may change the owner's tables, and whose search path leads to a schema of its
    // own.
    const OtherLogin other(database, "other", "other.brv");
    // The membership gives the other user the owner's rights on the tables, while the new schema
    // comes first in its search path. A table name without a schema would thus be looked for in
    // the wrong place.
    TestDatabase::AdminSql(Format("CREATE SCHEMA AUTHORIZATION {0}; GRANT {1} TO {0}", other.User(), database.User()),
                           database.Database());
    // Puts the owner's schema in front of a name, for paths that must reach the owner's tables
    // through the other connection.
    const String owners = "other.brv/" + database.User() + ".";

    // A class with a table of its own is found by its name as by its table's.
    Run("Delete", {"other.brv/shares"});
    Run("Delete", {owners + "kept"});
    // to_regclass gives null for a name that no relation bears, so "t" means that the table of
    // pairs is gone.
    for (const char* table : {"shares", "kept"})
        EXPECT_EQ(database.Sql(Format("SELECT to_regclass('{}') IS NULL", table)), "t") << table << "'s table goes too";

    // The class is named without a schema, through a connection whose own schema holds neither of
    // its tables. The migration must find them in the schema that the class records.
    Run("MigrateRelationshipClass", {"other.brv/owned"});
    EXPECT_THAT(ClassOf("db.brv", "owned").originPrimaryKey, testing::StrCaseEq("GlobalID"));
    // Eva's pid 1 is the first parcel, so her new key must be the Global ID in the first row of
    // parcels.
    EXPECT_EQ(ReadGrid("db.brv/owners", "parcels_GlobalID"), (Grid{ReadGrid("db.brv/parcels", "GlobalID")[0]}));

    Run("Copy", {owners + "parcels", "other.brv/plots"});
    // The copied class gets a number, and its schema and origin must be those of the copy. If it
    // still recorded the owner's schema, its tables would be looked for there.
    const RelationshipClass copied = ClassOf("other.brv", "owned_1");
    EXPECT_EQ(copied.schema, other.User());
    EXPECT_EQ(copied.origin, "plots");
    EXPECT_EQ(ReadGrid("other.brv/" + other.User() + "." + copied.destination, "owner"), (Grid{{"Eva"}}));
    // Edits follow the copy's class in its schema.
    Run("DeleteRows", {"other.brv/plots"});
    // The class is composite, so deleting the plots takes the copied owner along. The next line
    // checks that the owner's table of the same rows has lost nothing.
    EXPECT_EQ(ReadGrid("other.brv/" + other.User() + "." + copied.destination, "owner"), Grid{});
    EXPECT_EQ(ReadGrid("db.brv/owners", "owner"), (Grid{{"Eva"}}));
}

// No database is in this list, since the tests that use one have to create it themselves first.
INSTANTIATE_TEST_SUITE_P(, RelationshipClassesIn, testing::Values("city.gpkg", "city.gdb", "in_memory"));

// The damage is done after the class is made and before any other tool runs, so each tool below
// meets the spoilt definition. It checks three groups in turn: a table outside the class, the two
// tables within it, and the workspace after the class is deleted.
void RelationshipClassTools::ADamagedClassConcernsOnlyItsTables(const String& workspace,
                                                                const std::function<void()>& damage, StringView told) {
    MakeTable(workspace + "/parcels", "parcel LONG", {{101}, {102}});
    MakeTable(workspace + "/owners", "parcel LONG, owner TEXT", {{101, "Ada"}, {102, "Eva"}});
    MakeTable(workspace + "/other", "n LONG", {{1}, {2}});
    Run("CreateRelationshipClass", {workspace + "/parcels", workspace + "/owners", workspace + "/holds", "COMPOSITE",
                                    "#", "#", "#", "ONE_TO_MANY", "#", "parcel", "parcel"});
    damage();
    // The body runs several times within one test, so the views get a new number each time and do
    // not meet those of an earlier run.
    static int views = 0;
    const String first = Format("first{}", ++views), shop = Format("shop{}", views);

    // A table of no part in the class opens, is edited and loses rows without a word of it.
    for (const auto& [tool, values] : std::vector<std::pair<String, StringArray>>{
             {"GetCount", {workspace + "/other"}},
             {"CalculateField", {workspace + "/other", "n", "3"}},
             {"MakeTableView", {workspace + "/other", first, "n = 3 AND OBJECTID = 1"}},
             {"DeleteRows", {first}},
         }) {
        // The four tools build on one another: both rows get n = 3, the view picks the one with
        // object ID 1, and that row is deleted. One row with 3 is left, which shows that the edits
        // really took place and were not just free of a warning.
        const ToolResult done = Run(tool, values);
        EXPECT_THAT(done.Log(), testing::Not(testing::HasSubstr("holds"))) << tool;
    }
    EXPECT_EQ(ReadGrid(workspace + "/other", "n"), (Grid{{3}}));

    // One of its tables is read and changed with a warning, once in a run; a deletion, which the class would
    // follow, is refused, and so is a tool that needs the class itself.
    const ToolResult counted = Run("GetCount", {workspace + "/owners"});
    // The damage bars neither reading nor changing values: the count is right, and the calculation
    // below reaches both rows.
    EXPECT_EQ(counted.Output("row_count"), "2");
    EXPECT_THAT(counted.Log(), testing::HasSubstr(told));
    const ToolResult calculated = Run("CalculateField", {workspace + "/owners", "owner", "\"Kim\""});
    EXPECT_THAT(calculated.Log(), testing::HasSubstr(told));
    // The first and the last place of the text are the same, so it stands in the log exactly once,
    // although the tool may open the table more than once.
    EXPECT_EQ(calculated.Log().find(String(told)), calculated.Log().rfind(String(told))) << calculated.Log();
    Run("MakeTableView", {workspace + "/parcels", shop, "parcel = 102"});
    // The first two would need the class to know which rows go along, the rename would have to
    // change the definition, and the export would have to write it out. None can be done from a
    // definition that cannot be read.
    for (const StringArray& refused : std::vector<StringArray>{{"DeleteRows", shop},
                                                               {"DeleteRows", workspace + "/owners"},
                                                               {"Rename", workspace + "/owners", workspace + "/held"},
                                                               {"ExportXMLWorkspaceDocument", workspace, "ws.xml"}}) {
        // The first text of each list is the name of the tool, and the rest are its values.
        const ToolResult result = Try(refused[0], {refused.begin() + 1, refused.end()});
        EXPECT_FALSE(result.ok) << refused[0];
        EXPECT_THAT(result.ErrorText(),
                    testing::AllOf(testing::HasSubstr(told), testing::HasSubstr("Delete the class")))
            << refused[0];
    }
    // All four refusals come before any change. Both owners read Kim because the calculation above
    // was allowed.
    EXPECT_EQ(ReadGrid(workspace + "/parcels", "parcel"), (Grid{{101}, {102}}));
    EXPECT_EQ(ReadGrid(workspace + "/owners", "owner"), (Grid{{"Kim"}, {"Kim"}}));

    // Deleting it mends the workspace.
    Run("Delete", {workspace + "/holds"});
    // The view made before is used again, and its deletion now goes through: parcel 102 is removed
    // and 101 stays.
    EXPECT_THAT(Run("DeleteRows", {shop}).Log(), testing::Not(testing::HasSubstr(told)));
    EXPECT_EQ(ReadGrid(workspace + "/parcels", "parcel"), (Grid{{101}}));
    // Asks for the stored classes, so that a definition that cannot be read would be counted if it
    // were left behind.
    EXPECT_TRUE(OpenWorkspace(workspace)->Offers<RelationshipClasses>()->StoredClasses().empty());
}

TEST_F(RelationshipClassTools, AClassThatAnotherProgramDamagedInAFileConcernsOnlyItsTables) {
    // In a .gpkg, `from` is SQL that gives the class's notes anew; in a .gdb, a text of its definition in the
    // catalogue that another program changes, in place, into `to`.
    const struct {
        const char *extension, *from, *to, *told;
    } cases[] = {
        {".gpkg", "replace(notes, '\"cardinality\":2', '\"cardinality\":\"one\"')", "",
         "The definition of the relationship class holds cannot be read: the member cardinality holds the text "
         "\"one\" where a whole number of 32 bits belongs."},
        // Cut short, it still names its tables.
        {".gpkg", "substr(notes, 1, 60)", "",
         "The definition of the relationship class holds cannot be read: it is no well-formed JSON"},
        {".gdb", "@RelCardinalityOneToMany", "@RelCardinalityOneToLots",
         "The definition of the relationship class holds that the catalogue of the .gdb keeps cannot be read: the "
         "element Cardinality holds \"@RelCardinalityOneToLots\", which names no cardinality."},
        {".gdb", "</DERelationshipClassInfo>", "</DERelationshipClassInfX>",
         "The definition of the relationship class holds that the catalogue of the .gdb keeps cannot be read: it "
         "is "
         "no well-formed XML at line"},
    };
    // Each case gets a workspace of its own, city0.gpkg to city3.gdb, because the damage of one
    // would otherwise be met in the next.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].from);
        const String city = Format("city{}{}", i, cases[i].extension);
        ADamagedClassConcernsOnlyItsTables(
            city,
            [&] {
                if (String(cases[i].extension) == ".gdb") {
                    // The texts `from` and `to` have the same length in both cases, as OneToMany
                    // and OneToLots do, so what follows them in the file stays at its place. The
                    // change in the closing tag leaves it without a match for its opening tag,
                    // hence the message that the XML is not well formed.
                    ChangeInPlace(sandbox / (city + "/a00000004.gdbtable"), WithTokens(cases[i].from),
                                  WithTokens(cases[i].to));
                    return;
                }
                // Here `from` goes into the statement without quotes, as an expression that
                // computes the new notes from the old. The workspace has one class, so the kind
                // alone picks the right row.
                gpkg::Database(city, city)
                    .Execute(Format("UPDATE gpkgext_kessaline_datasets SET notes = {} WHERE kind = 'RelationshipClass'",
                                    cases[i].from));
            },
            WithTokens(cases[i].told));
    }
}

TEST_F(RelationshipClassTools, AClassThatAnotherProgramDamagedInADatabaseConcernsOnlyItsTables) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    ADamagedClassConcernsOnlyItsTables(
        "db.brv",
        [&] {
            // Puts the JSON text "one" where a number belongs, the same damage as in the first
            // case of the .gpkg. The message must be the same too, although the definition is
            // stored in another way.
            TestDatabase::AdminSql("UPDATE kessaline.catalogue SET definition = jsonb_set(definition, '{cardinality}', "
                                   "'\"one\"') WHERE kind = 'RelationshipClass'",
                                   database.Database());
        },
        "The definition of the relationship class holds cannot be read: the member cardinality holds the text "
        "\"one\" "
        "where a whole number of 32 bits belongs.");
}

TEST_F(RelationshipClassTools, AClassDamagedSoThatItNamesNoTableIsToldAtTheOpenOfEveryTable) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    // `damage` replaces the definition of the class with one that names neither table.
    const auto check = [&](const String& workspace, const std::function<void(StringView)>& damage) {
        SCOPED_TRACE(workspace);
        MakeTable(workspace + "/parcels", "parcel LONG", {{101}, {102}});
        MakeTable(workspace + "/owners", "parcel LONG, owner TEXT", {{101, "Ada"}, {102, "Eva"}});
        MakeTable(workspace + "/other", "n LONG", {{1}, {2}});
        // Both classes join the same tables and get the same damage; they differ in their names.
        // From parcels_owners the tables can still be told, from holds they cannot.
        for (const char* name : {"holds", "parcels_owners"}) {
            Run("CreateRelationshipClass", {workspace + "/parcels", workspace + "/owners", workspace + '/' + name,
                                            "COMPOSITE", "#", "#", "#", "ONE_TO_MANY", "#", "parcel", "parcel"});
        }
        damage("holds");
        damage("parcels_owners");

        // A class that keeps the name it was given by default still names its tables: they lose no rows.
        const ToolResult refused = Try("DeleteRows", {workspace + "/parcels"});
        EXPECT_THAT(refused.ErrorText(), testing::AllOf(testing::HasSubstr("Rows of parcels cannot be deleted"),
                                                        testing::HasSubstr("parcels_owners")));
        // The refusal must have left both rows, although no member of the definition names the
        // table any more.
        EXPECT_EQ(ReadGrid(workspace + "/parcels", "parcel"), (Grid{{101}, {102}}));

        // One that names nothing is told at the open of any table, which it may be one of.
        const String told = "The definition of the relationship class holds cannot be read: the member origin holds "
                            "the whole number 5 where a text in double quotes belongs. It names neither of its tables "
                            "any more";
        const ToolResult counted = Run("GetCount", {workspace + "/other"});
        EXPECT_THAT(counted.Log(), testing::HasSubstr(told));
        // The other class still names its tables by its own name, and /other is not among them, so
        // it is not mentioned here.
        EXPECT_THAT(counted.Log(), testing::Not(testing::HasSubstr("parcels_owners")));
        // Where it is unknown whether a table belongs to the class, there is a warning and no
        // refusal: the rows of /other are deleted.
        EXPECT_THAT(Run("DeleteRows", {workspace + "/other"}).Log(), testing::HasSubstr(told));
        EXPECT_EQ(ReadGrid(workspace + "/other", "n"), Grid{});

        Run("Delete", {workspace + "/holds"});
        // Deleting the class ends the warning, and the other damaged class, which still exists, is
        // not told at this table either.
        EXPECT_THAT(Run("GetCount", {workspace + "/other"}).Log(), testing::Not(testing::HasSubstr("holds")));
    };
    check("city.gpkg", [](StringView name) {
        // Format turns the doubled braces into single ones, so the stored notes are {"origin":5}:
        // a number where the name of the table belongs, and no destination at all.
        gpkg::Database("city.gpkg", "city.gpkg")
            .Execute(Format("UPDATE gpkgext_kessaline_datasets SET notes = '{{\"origin\":5}}' WHERE name = "
                            "'gpkgext_kessaline/relationship/{}'",
                            name));
    });
    check("db.brv", [&](StringView name) {
        TestDatabase::AdminSql(Format("UPDATE kessaline.catalogue SET definition = '{{\"origin\":5}}' WHERE kind = "
                                      "'RelationshipClass' AND name = '{}'",
                                      name),
                               database.Database());
    });
}

TEST_F(RelationshipClassTools, AClassDamagedSoThatOnlyAnotherOfItsTextsOrTheCatalogueNamesItsTablesKeepsTheirRows) {
    // `damage` leaves the tables named only where no member that names an end holds them: in another member, or, in
    // a .gdb, in the links of the catalogue, which name them by their ids.
    const auto check = [&](const String& workspace, const std::function<void()>& damage) {
        SCOPED_TRACE(workspace);
        MakeTable(workspace + "/parcels", "parcel LONG", {{101}, {102}});
        MakeTable(workspace + "/owners", "parcel LONG, owner TEXT", {{101, "Ada"}, {102, "Eva"}});
        MakeTable(workspace + "/other", "n LONG", {{1}});
        Run("CreateRelationshipClass", {workspace + "/parcels", workspace + "/owners", workspace + "/holds",
                                        "COMPOSITE", "#", "#", "#", "ONE_TO_MANY", "#", "parcel", "parcel"});
        damage();
        // Both ends are tried, since the class has to hold back the rows of its destination as
        // well as those of its origin.
        for (const char* table : {"parcels", "owners"}) {
            const ToolResult refused = Try("DeleteRows", {workspace + '/' + table});
            EXPECT_THAT(refused.ErrorText(),
                        testing::AllOf(testing::HasSubstr(Format("Rows of {} cannot be deleted", table)),
                                       testing::HasSubstr("holds")))
                << table;
        }
        EXPECT_EQ(ReadGrid(workspace + "/parcels", "parcel"), (Grid{{101}, {102}}));
        EXPECT_EQ(ReadGrid(workspace + "/owners", "owner"), (Grid{{"Ada"}, {"Eva"}}));
        // It is no longer told as a class that may be one of any table's.
        const ToolResult counted = Run("GetCount", {workspace + "/other"});
        // Once the tables of a class are known, a table that is not one of them is opened without
        // that warning, unlike in the test before.
        EXPECT_THAT(counted.Log(), testing::Not(testing::HasSubstr("names neither of its tables")));
        Run("DeleteRows", {workspace + "/other"});
    };
    check("city.gpkg", [] {
        // The names are still in the notes, but inside an object and a list, where a plain text
        // belongs. They can be found only by looking through the texts of the whole definition.
        gpkg::Database("city.gpkg", "city.gpkg")
            .Execute("UPDATE gpkgext_kessaline_datasets SET notes = '{\"origin\":{\"name\":\"parcels\"},"
                     "\"destination\":[\"owners\"]}' WHERE name = 'gpkgext_kessaline/relationship/holds'");
    });
    check("city.gdb", [&] {
        // Changes one letter in each opening tag, keeping its length. The labels have to be
        // changed as well as the class names, because by default they are the names of the tables
        // and would still give them away.
        for (const auto& [from, to] : {std::pair{"<OriginClassNames xsi", "<OriginClassNameX xsi"},
                                       {"<DestinationClassNames xsi", "<DestinationClassNameX xsi"},
                                       {"<ForwardPathLabel>owners", "<ForwardPathLabeX>owners"},
                                       {"<BackwardPathLabel>parcels", "<BackwardPathLabeX>parcels"}})
            ChangeInPlace(sandbox / "city.gdb/a00000004.gdbtable", from, to);
    });
}

TEST_F(RelationshipClassTools, BadInputIsRefusedAndChangesNothing) {
    MakeTable("city.gpkg/parcels", "parcel LONG, use TEXT", {{101, "housing"}});
    MakeTable("city.gpkg/owners", "parcel LONG, owner TEXT", {{101, "Ada"}});
    MakeTable("other.gpkg/owners", "parcel LONG", {{101}});
    MakeTable("loose.dbf", "parcel LONG", {{101}});
    // The number is the error expected, and 0 stands for any error. The cases are, in order: a
    // destination in another workspace, a class to be made in another workspace, keys of different
    // types, tables outside any geodatabase, and a foreign key named like the object ID of the
    // table of pairs.
    const std::pair<StringArray, int> cases[] = {
        {{"city.gpkg/parcels", "other.gpkg/owners", "#", "SIMPLE", "#", "#", "#", "#", "#", "parcel", "parcel"}, 139},
        {{"city.gpkg/parcels", "city.gpkg/owners", "other.gpkg/x", "SIMPLE", "#", "#", "#", "#", "#", "parcel",
          "parcel"},
         177},
        {{"city.gpkg/parcels", "city.gpkg/owners", "#", "SIMPLE", "#", "#", "#", "ONE_TO_ONE", "#", "parcel", "owner"},
         0},
        {{"loose.dbf", "loose.dbf", "#", "SIMPLE", "#", "#", "#", "#", "#", "parcel", "parcel"}, 0},
        {{"city.gpkg/parcels", "city.gpkg/owners", "#", "SIMPLE", "#", "#", "#", "MANY_TO_MANY", "#", "parcel",
          "objectid", "parcel", "owner_id"},
         0},
    };
    for (const auto& [values, id] : cases) {
        const ToolResult result = Try("CreateRelationshipClass", values);
        EXPECT_FALSE(result.ok) << Join(values, " ");
        if (id != 0) {
            EXPECT_EQ(result.ErrorId(), id) << Join(values, " ") << ": " << result.ErrorText();
        }
    }
    // A foreign key of another type is refused for its type, also where the destination has no field of the right one.
    MakeTable("city.gpkg/areas", "size DOUBLE", {{1.5}});
    // The first entry reuses the third case above, this time for its message. In the second,
    // owners has no DOUBLE field at all, and the message must still speak of the types.
    const std::pair<StringArray, const char*> mistyped[] = {
        {cases[2].first, "The field owner is of the type TEXT, but the origin primary key parcel is of the type LONG"},
        {{"city.gpkg/areas", "city.gpkg/owners", "#", "SIMPLE", "#", "#", "#", "#", "#", "size", "parcel"},
         "The field parcel is of the type LONG, but the origin primary key size is of the type DOUBLE"},
    };
    for (const auto& [values, text] : mistyped)
        EXPECT_THAT(Try("CreateRelationshipClass", values).ErrorText(), testing::HasSubstr(text));
    // A key named as the table's own row numbers would lose its values to them.
    MakeTable("city.gpkg/pairs", "parcel LONG, owner LONG", {{101, 1}});
    // Both foreign keys are to be called OBJECTID, the name that the new table uses for its own
    // row numbers, so the call has to be refused.
    const ToolResult pairs = Try("TableToRelationshipClass",
                                 {"city.gpkg/parcels", "city.gpkg/owners", "city.gpkg/held", "SIMPLE", "#", "#", "#",
                                  "MANY_TO_MANY", "city.gpkg/pairs", "#", "parcel", "parcel", "OBJECTID", "OBJECTID"});
    EXPECT_FALSE(pairs.ok);
    // Looks back on all the calls of this test: none of them may have left a class, nor the last
    // one its table.
    EXPECT_TRUE(OpenWorkspace("city.gpkg")->Offers<RelationshipClasses>()->Classes().empty());
    EXPECT_FALSE(OpenWorkspace("city.gpkg")->Find("held"));
}

}  // namespace
}  // namespace kessaline
