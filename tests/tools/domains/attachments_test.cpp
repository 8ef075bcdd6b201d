/*
 * Runs the tools that enable, fill, empty and disable a table's attachments, and the one that
 * lists files by key, then compares what the store holds with whole expected grids. The tests
 * share one path: MakeTable and WriteFile lay out rows and files, Run or Try calls a tool with its
 * parameters in order, and AttachmentsOf reads back row, name, type and size. Calls build on one
 * another within a test, so a step cannot move without changing later grids. Two tests run over
 * three workspaces, where the store should not matter; the versioned ones need a database of their
 * own.
 */
#include "host/data/rules/attachments.h"

#include <fstream>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using AttachmentTools = ToolTest;

/// The name, content type and size of each attachment, by the row that it belongs to.
Grid AttachmentsOf(StringView table) {
    // The order of List is kept, not sorted, so the grids that the tests expect fix the order too:
    // by row, with two files of one name side by side.
    Grid grid;
    for (const Attachments::Info& info : Attachments::Of(*OpenTable(table))->List())
        grid.push_back({info.row, info.name, info.contentType, info.size});
    return grid;
}

// The folders come first, since an ofstream creates none and would fail without a word. The stream
// is a temporary that closes at the end of its statement, so a tool run next sees the whole file,
// and size is what AttachmentsOf should report.
void WriteFile(const String& path, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << String(size, 'x');
}

class AttachmentsIn : public ToolTest, public testing::WithParamInterface<const char*> {};

// Rows 1, 2 and 3 have the codes 12, 13 and 14; the expected grids name the row numbers, the match
// table the codes.
TEST_P(AttachmentsIn, FilesComeAndGoWithTheRowsThatTheMatchTableNames) {
    const String sites = String(GetParam()) + "/sites";
    MakeTable(sites, "code LONG, photo TEXT", {{12, "a/b.jpg"}, {13, ""}, {14, "gone.png"}});
    const ToolResult refused = Try("AddAttachments", {sites, "OBJECTID", sites, "OBJECTID", "photo"});
    EXPECT_EQ(refused.ErrorId(), 1179);
    Run("EnableAttachments", {sites});
    EXPECT_TRUE(Run("EnableAttachments", {sites}).Warned(1178));
    WriteFile("w/a/b.jpg", 10);
    WriteFile("/tmp/kessaline-attachments/photo.XYZ1", 3);
    // Labels differ in case from the names that are stored (B.JPG for b.jpg), and x names nothing,
    // which the removal by name below relies on. The code 12 stands twice, so one row takes two
    // files.
    MakeTable("matches.dbf", "site LONG, path TEXT 80, label TEXT",
              {{12, "w\\a\\b.jpg", "B.JPG"},
               {12, "/tmp/kessaline-attachments/photo.XYZ1", "photo.xyz1"},
               {14, "w/a/b.jpg", "b.jpg"},
               {13, "", "x"}});

    // The table serves as its own match table. Under w, row 1 gives w/a/b.jpg, which exists; row 2
    // has an empty path and row 3 a file that was not written, so only one file is added and two
    // warnings tell of the rest.
    const ToolResult own = Run("AddAttachments", {sites, "#", sites, "#", "photo", "w"});
    EXPECT_TRUE(own.Warned(1383)) << "a row without a path: " << own.Log();
    EXPECT_TRUE(own.Warned(1109)) << "a file that is not there";
    EXPECT_EQ(AttachmentsOf(sites), (Grid{{1, "b.jpg", "image/jpeg", 10}}));
    // A second b.jpg joins the first on row 1, for names need not be unique. The extension XYZ1
    // has no known content type, so it stands as the type itself.
    Run("AddAttachments", {sites, "code", "matches.dbf", "site", "path"});
    EXPECT_EQ(AttachmentsOf(sites), (Grid{{1, "b.jpg", "image/jpeg", 10},
                                          {1, "b.jpg", "image/jpeg", 10},
                                          {1, "photo.XYZ1", "XYZ1", 3},
                                          {3, "b.jpg", "image/jpeg", 10}}))
        << "\\ separates; an absolute path ignores the working folder";

    // B.JPG takes one of the two files b.jpg of row 1, photo.xyz1 takes photo.XYZ1, and the code
    // 14 the file of row 3. One b.jpg is left.
    const ToolResult named = Run("RemoveAttachments", {sites, "code", "matches.dbf", "site", "label"});
    EXPECT_TRUE(named.Warned(1382)) << "row 2 has no x: " << named.Log();
    EXPECT_EQ(AttachmentsOf(sites), (Grid{{1, "b.jpg", "image/jpeg", 10}})) << "one of two of a name, by case";
    Run("MakeTableView", {sites, "first", "code = 12"});
    // Without a name field, the files of the matched rows go whatever they are called; the view
    // limits the run to row 1.
    Run("RemoveAttachments", {"first", "code", "matches.dbf", "site"});
    EXPECT_EQ(AttachmentsOf(sites), Grid{});

    Run("AddAttachments", {sites, "code", "matches.dbf", "site", "path"});
    Run("DeleteRows", {"first"});
    EXPECT_EQ(AttachmentsOf(sites), (Grid{{3, "b.jpg", "image/jpeg", 10}})) << "they go with their row";
    EXPECT_EQ(Try("DisableAttachments", {"first"}).ErrorId(), 228) << "a view of some rows";
    Run("DisableAttachments", {sites});
    EXPECT_FALSE(DatasetExists(sites + "__ATTACH"));
    EXPECT_TRUE(Run("DisableAttachments", {sites}).Warned(1179));
}

// The new table has rows 1 and 2 as the old one had, so files left behind would show up on them
// once attachments are enabled again.
TEST_P(AttachmentsIn, ATableCopiedOverOneWithAttachmentsStartsWithoutThem) {
    const String sites = String(GetParam()) + "/sites";
    MakeTable(sites, "code LONG, photo TEXT", {{12, "b.jpg"}, {13, "b.jpg"}});
    MakeTable("fresh.dbf", "code LONG", {{1}, {2}, {3}});
    WriteFile("w/b.jpg", 10);
    Run("EnableAttachments", {sites});
    Run("AddAttachments", {sites, "#", sites, "#", "photo", "w"});
    ASSERT_EQ(AttachmentsOf(sites).size(), 2);
    environment.overwriteOutputs = true;
    EXPECT_THAT(Run("CopyRows", {"fresh.dbf", sites}).Log(),
                testing::HasSubstr("was replaced, and with it went its relationship classes (sites__ATTACHREL) and 2 "
                                   "rows of"));
    EXPECT_FALSE(DatasetExists(sites + "__ATTACH"));
    EXPECT_FALSE(DatasetExists(sites + "__ATTACHREL"));
    Run("EnableAttachments", {sites});
    EXPECT_EQ(AttachmentsOf(sites), Grid{}) << "the old files do not hang on the new rows";
}

INSTANTIATE_TEST_SUITE_P(, AttachmentsIn, testing::Values("city.gpkg", "city.gdb", "in_memory"));

// The LONG 12 meets the text 12, and the text 13 meets the DOUBLE 13, which must read as 13 with
// no decimals. The last call takes name as the path, and w holds no file 12 or 13.
TEST_F(AttachmentTools, KeysOfUnlikeTypesMatchAsTextsAndTheRunSaysHowManyItAdded) {
    MakeTable("city.gpkg/sites", "code LONG, name TEXT", {{12, "12"}, {13, "13"}});
    MakeTable("city.gpkg/matches", "site TEXT, number DOUBLE, path TEXT", {{"12", 13, "b.jpg"}, {"x", 14, "b.jpg"}});
    WriteFile("w/b.jpg", 10);
    Run("EnableAttachments", {"city.gpkg/sites"});
    const ToolResult byText =
        Run("AddAttachments", {"city.gpkg/sites", "code", "city.gpkg/matches", "site", "path", "w"});
    EXPECT_EQ(AttachmentsOf("city.gpkg/sites"), (Grid{{1, "b.jpg", "image/jpeg", 10}}));
    EXPECT_THAT(byText.Log(), testing::HasSubstr("1 attachment was added."));
    const ToolResult byNumber =
        Run("AddAttachments", {"city.gpkg/sites", "name", "city.gpkg/matches", "number", "path", "w"});
    EXPECT_EQ(AttachmentsOf("city.gpkg/sites"), (Grid{{1, "b.jpg", "image/jpeg", 10}, {2, "b.jpg", "image/jpeg", 10}}));
    Run("RemoveAttachments", {"city.gpkg/sites", "code", "city.gpkg/matches", "site"});
    EXPECT_EQ(AttachmentsOf("city.gpkg/sites"), (Grid{{2, "b.jpg", "image/jpeg", 10}}));
    const ToolResult none = Run("AddAttachments", {"city.gpkg/sites", "code", "city.gpkg/sites", "name", "name", "w"});
    EXPECT_THAT(none.Log(), testing::HasSubstr("0 attachments were added."));
}

TEST_F(AttachmentTools, ATableNamedLikeAFileKeepsItsAttachmentsUnderANameThatItsWorkspaceTakes) {
    // Another program names a table after its file, as sample data often is.
    MakeFeatures("nc.gpkg/t", "photo TEXT", {{"POINT (1 1)", "b.jpg"}});
    // The workspace takes a name with a dot here, but the table of files and the later copy both
    // get it with an underscore.
    OpenWorkspace("nc.gpkg")->Rename("t", "nc.gpkg");
    const ToolResult enabled = Run("EnableAttachments", {"nc.gpkg/nc.gpkg"});
    EXPECT_THAT(enabled.Log(), testing::HasSubstr("so the dataset is named nc_gpkg__ATTACH there"));
    WriteFile("w/b.jpg", 10);
    Run("AddAttachments", {"nc.gpkg/nc.gpkg", "#", "nc.gpkg/nc.gpkg", "#", "photo", "w"});
    EXPECT_EQ(AttachmentsOf("nc.gpkg/nc.gpkg"), (Grid{{1, "b.jpg", "image/jpeg", 10}}));
    EXPECT_EQ(ReadColumn("nc.gpkg/nc_gpkg__ATTACH", "ATT_NAME"), Values{"b.jpg"});
    EXPECT_THAT(Run("Copy", {"nc.gpkg/nc.gpkg"}).Output("out_data"), testing::EndsWith("nc.gpkg/nc_gpkg_Copy"));
}

TEST_F(AttachmentTools, AMatchTableListsTheFilesThatBeginWithEachKey) {
    // The key 12 finds 12.jpg, 12.JPG and 123.png but not A12.jpg, which only contains it, nor
    // 12.txt, which the filter leaves out; the filter ignores case. An absolute path as a key is
    // listed as it stands, though the test writes no such file. An empty key gives no row, a null
    // one a warning.
    MakeTable("city.gpkg/sites", "code TEXT", {{"12"}, {"/x/y.jpg"}, {""}, {null}, {"/x/y.txt"}});
    for (const char* name : {"12.jpg", "123.png", "A12.jpg", "12.JPG", "12.txt"})
        WriteFile(Format("photos/{}", name), 1);
    const ToolResult relative =
        Run("GenerateAttachmentMatchTable", {"city.gpkg/sites", "photos", "city.gpkg/matches", "code", "*.jpg;*.PNG"});
    EXPECT_TRUE(relative.Warned(1180)) << "the null key: " << relative.Log();
    EXPECT_EQ(ReadGrid("city.gpkg/matches", "MatchID, Filename"),
              (Grid{{1, "12.jpg"}, {1, "12.JPG"}, {1, "123.png"}, {2, "/x/y.jpg"}}));
    Run("GenerateAttachmentMatchTable", {"city.gpkg/sites", "photos", "city.gpkg/all", "code", "#", "ABSOLUTE"});
    EXPECT_EQ(
        ReadGrid("city.gpkg/all", "Filename"),
        (Grid{
            {"photos/12.jpg"}, {"photos/12.JPG"}, {"photos/12.txt"}, {"photos/123.png"}, {"/x/y.jpg"}, {"/x/y.txt"}}));
    // A filter that nothing passes still makes the table, empty, with a warning.
    const ToolResult none =
        Run("GenerateAttachmentMatchTable", {"city.gpkg/sites", "photos", "city.gpkg/none", "code", "*.tif"});
    EXPECT_TRUE(none.Warned(590));
    EXPECT_EQ(ReadGrid("city.gpkg/none", "MatchID"), Grid{});
}

/// A geodatabase of the user's own with db.brv/sites, and the files b.jpg and c.jpg in the folder w.
class VersionedAttachments : public ToolTest {
protected:
    // The member database is set up before this body runs, though it is declared below, so the
    // geodatabase can be enabled in it here. Row 3 has no photo, which draws a warning later.
    VersionedAttachments() {
        EnableGeodatabase(database);
        MakeTable("db.brv/sites", "code LONG, photo TEXT", {{12, "b.jpg"}, {13, "c.jpg"}, {14, ""}});
        WriteFile("w/b.jpg", 10);
        WriteFile("w/c.jpg", 4);
    }

    const TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(VersionedAttachments, FilesAddedAndRemovedInAVersionStayThereUntilPosted) {
    Run("RegisterAsVersioned", {"db.brv/sites"});
    Run("EnableAttachments", {"db.brv/sites"});
    EXPECT_TRUE(OpenTable("db.brv/sites__ATTACH")->IsVersioned()) << "versioned with its table";
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion(database, "survey") + "/sites";
    // Asks the database anew at each call, so before keeps the state from ahead of the run. Two
    // files are added; if each had made a state, the parent of the last would not be before.
    const auto state = [&] { return database.Sql("SELECT state_id FROM brv.versions WHERE name = 'survey'"); };
    const String before = state();
    const ToolResult added = Run("AddAttachments", {survey, "#", survey, "#", "photo", "w"});
    EXPECT_TRUE(added.Warned(1383)) << added.Log();
    const Grid both{{1, "b.jpg", "image/jpeg", 10}, {2, "c.jpg", "image/jpeg", 4}};
    EXPECT_EQ(AttachmentsOf(survey), both);
    EXPECT_EQ(AttachmentsOf("db.brv/sites"), Grid{}) << "only in the version";
    EXPECT_EQ(database.Sql(Format("SELECT parent_id FROM brv.states WHERE id = {}", state())), before)
        << "one state for the run";

    // A row deleted in the version takes its files with it there, in the same state.
    Run("MakeTableView", {survey, "second", "code = 13"});
    Run("DeleteRows", {"second"});
    EXPECT_EQ(AttachmentsOf(survey), (Grid{{1, "b.jpg", "image/jpeg", 10}}));
    EXPECT_EQ(AttachmentsOf("db.brv/sites").size(), 0);

    // An edit of DEFAULT itself moves it on, so survey cannot be posted until it is reconciled.
    // Posting then brings row 1 its file and takes row 2 away, while the 112 of DEFAULT stays.
    Run("MakeTableView", {"db.brv/sites", "first", "code = 12"});
    Run("CalculateField", {"first", "code", "!code! + 100", "PYTHON"});
    EXPECT_EQ(Try("PostVersion", {"db.brv", "survey"}).ErrorId(), 533);
    Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "BY_ATTRIBUTE", "#", "#", "#", "POST"});
    EXPECT_EQ(AttachmentsOf("db.brv/sites"), (Grid{{1, "b.jpg", "image/jpeg", 10}}));
    EXPECT_EQ(ReadColumn("db.brv/sites", "code"), (Values{112, 14}));

    Run("RemoveAttachments", {survey, "#", survey, "#"});
    EXPECT_EQ(AttachmentsOf(survey), Grid{});
    EXPECT_EQ(AttachmentsOf("db.brv/sites").size(), 1) << "removed in the version only";

    // Disabling drops what the versions kept of them too, and the versions go on.
    Run("DisableAttachments", {"db.brv/sites"});
    EXPECT_EQ(database.Sql("SELECT string_agg(name, ' ') FROM brv.versioned_tables"), "sites");
    Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "#", "#", "#", "#", "POST"});
    Run("Compress", {"admin.brv"});
}

TEST_F(VersionedAttachments, AnotherEditOfTheVersionOrOfTheFilesKeepsTheRunOut) {
    Run("RegisterAsVersioned", {"db.brv/sites"});
    Run("EnableAttachments", {"db.brv/sites"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion(database, "survey") + "/sites";
    // A copy of the connection file reaches the same version through a second connection, whose
    // open session then stands in the way.
    ReplaceFile("again.brv", ReadFile("survey.brv"));
    {
        AutoEditSession holder(OpenTable("again.brv/sites"));
        const ToolResult refused = Try("AddAttachments", {survey, "#", survey, "#", "photo", "w"});
        EXPECT_EQ(refused.ErrorId(), 198) << refused.Log();
    }
    EXPECT_EQ(AttachmentsOf(survey), Grid{});
    Run("UnregisterAsVersioned", {"db.brv/sites"});
    EXPECT_FALSE(OpenTable("db.brv/sites__ATTACH")->IsVersioned()) << "unregistered with its table";
    {
        AutoEditSession holder(OpenTable("db.brv/sites__ATTACH"));
        EXPECT_EQ(Try("AddAttachments", {"db.brv/sites", "#", "db.brv/sites", "#", "photo", "w"}).ErrorId(), 496);
    }
    Run("AddAttachments", {"db.brv/sites", "#", "db.brv/sites", "#", "photo", "w"});
    EXPECT_EQ(AttachmentsOf("db.brv/sites").size(), 2);
}

TEST_F(VersionedAttachments, AFieldThatTheFilesTableWasGivenTakesWhatTheDatabaseComputes) {
    Run("EnableAttachments", {"db.brv/sites"});
    // The run must leave these columns out of its insert: a null written to added would be
    // refused, and one written to kind would hide the default photo.
    database.Sql("ALTER TABLE sites__attach ADD COLUMN added timestamptz NOT NULL DEFAULT now(), ADD COLUMN kind text "
                 "DEFAULT 'photo'");
    Run("AddAttachments", {"db.brv/sites", "#", "db.brv/sites", "#", "photo", "w"});
    EXPECT_EQ(database.Sql("SELECT count(*), min(kind) FROM sites__attach WHERE added > now() - interval '1 hour'"),
              "2|photo");
}

TEST_F(VersionedAttachments, AttachmentsThatMayNotBeDeletedAreKeptWithAWarning) {
    Run("EnableAttachments", {"db.brv/sites"});
    Run("AddAttachments", {"db.brv/sites", "#", "db.brv/sites", "#", "photo", "w"});
    database.Sql("REVOKE DELETE ON sites__attach FROM CURRENT_USER");
    // An empty name asks for every file of the row, so row 2 has its own warning beside the one
    // for B.JPG.
    MakeTable("names.dbf", "site LONG, name TEXT", {{12, "B.JPG"}, {13, ""}});
    const ToolResult named = Run("RemoveAttachments", {"db.brv/sites", "code", "names.dbf", "site", "name"});
    EXPECT_TRUE(named.Warned(1183)) << named.Log();
    EXPECT_TRUE(named.Warned(1182)) << "row 2 keeps all of its files";
    EXPECT_EQ(AttachmentsOf("db.brv/sites").size(), 2);
    database.Sql("GRANT DELETE ON sites__attach TO CURRENT_USER");
    const ToolResult removed = Run("RemoveAttachments", {"db.brv/sites", "code", "names.dbf", "site", "name"});
    EXPECT_FALSE(removed.Warned(1183) || removed.Warned(1182)) << removed.Log();
    EXPECT_EQ(AttachmentsOf("db.brv/sites"), Grid{});
}

TEST_F(AttachmentTools, OnlyTablesOfGeodatabasesCanHaveAttachments) {
    MakeTable("loose.dbf", "code LONG", {{1}});
    EXPECT_EQ(Try("EnableAttachments", {"loose.dbf"}).ErrorId(), 1177);
    MakeTable("city.gpkg/sites", "code LONG", {{1}});
    Run("EnableAttachments", {"city.gpkg/sites"});
    // The table that holds the files cannot have files itself.
    EXPECT_EQ(Try("EnableAttachments", {"city.gpkg/sites__ATTACH"}).ErrorId(), 1177);
}

}  // namespace
}  // namespace kessaline
