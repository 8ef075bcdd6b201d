#include "host/data/rules/attachments.h"

#include <fstream>

#include "host/data/catalog.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using AttachmentTools = ToolTest;

/// The name, content type and size of each attachment, by the row that it belongs to.
Grid AttachmentsOf(StringView table) {
    Grid grid;
    for (const Attachments::Info& info : Attachments::Of(*OpenTable(table))->List())
        grid.push_back({info.row, info.name, info.contentType, info.size});
    return grid;
}

void WriteFile(const String& path, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << String(size, 'x');
}

class AttachmentsIn : public ToolTest, public testing::WithParamInterface<const char*> {};

TEST_P(AttachmentsIn, FilesComeAndGoWithTheRowsThatTheMatchTableNames) {
    const String sites = String(GetParam()) + "/sites";
    MakeTable(sites, "code LONG, photo TEXT", {{12, "a/b.jpg"}, {13, ""}, {14, "gone.png"}});
    const ToolResult refused = Try("AddAttachments", {sites, "OBJECTID", sites, "OBJECTID", "photo"});
    EXPECT_EQ(refused.ErrorId(), 1179);
    Run("EnableAttachments", {sites});
    EXPECT_TRUE(Run("EnableAttachments", {sites}).Warned(1178));
    WriteFile("w/a/b.jpg", 10);
    WriteFile("/tmp/kessaline-attachments/photo.XYZ1", 3);
    MakeTable("matches.dbf", "site LONG, path TEXT 80, label TEXT",
              {{12, "w\\a\\b.jpg", "B.JPG"},
               {12, "/tmp/kessaline-attachments/photo.XYZ1", "photo.xyz1"},
               {14, "w/a/b.jpg", "b.jpg"},
               {13, "", "x"}});

    const ToolResult own = Run("AddAttachments", {sites, "#", sites, "#", "photo", "w"});
    EXPECT_TRUE(own.Warned(1383)) << "a row without a path: " << own.Log();
    EXPECT_TRUE(own.Warned(1109)) << "a file that is not there";
    EXPECT_EQ(AttachmentsOf(sites), (Grid{{1, "b.jpg", "image/jpeg", 10}}));
    Run("AddAttachments", {sites, "code", "matches.dbf", "site", "path"});
    EXPECT_EQ(AttachmentsOf(sites), (Grid{{1, "b.jpg", "image/jpeg", 10},
                                          {1, "b.jpg", "image/jpeg", 10},
                                          {1, "photo.XYZ1", "XYZ1", 3},
                                          {3, "b.jpg", "image/jpeg", 10}}))
        << "\\ separates; an absolute path ignores the working folder";

    const ToolResult named = Run("RemoveAttachments", {sites, "code", "matches.dbf", "site", "label"});
    EXPECT_TRUE(named.Warned(1382)) << "row 2 has no x: " << named.Log();
    EXPECT_EQ(AttachmentsOf(sites), (Grid{{1, "b.jpg", "image/jpeg", 10}})) << "one of two of a name, by case";
    Run("MakeTableView", {sites, "first", "code = 12"});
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

TEST_P(AttachmentsIn, ATableCopiedOverOneWithAttachmentsStartsWithoutThem) {
    const String sites = String(GetParam()) + "/sites";
    MakeTable(sites, "code LONG, photo TEXT", {{12, "b.jpg"}, {13, "b.jpg"}});
    MakeTable("fresh.dbf", "code LONG", {{1}, {2}, {3}});
    WriteFile("w/b.jpg", 10);
    Run("EnableAttachments", {sites});
    Run("AddAttachments", {sites, "#", sites, "#", "photo", "w"});
    ASSERT_EQ(AttachmentsOf(sites).size(), 2);
    environment.overwriteOutputs = true;
    Run("CopyRows", {"fresh.dbf", sites});
    EXPECT_FALSE(DatasetExists(sites + "__ATTACH"));
    EXPECT_FALSE(DatasetExists(sites + "__ATTACHREL"));
    Run("EnableAttachments", {sites});
    EXPECT_EQ(AttachmentsOf(sites), Grid{}) << "the old files do not hang on the new rows";
}

INSTANTIATE_TEST_SUITE_P(, AttachmentsIn, testing::Values("city.gpkg", "city.gdb", "in_memory"));

TEST_F(AttachmentTools, AMatchTableListsTheFilesThatBeginWithEachKey) {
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
    const ToolResult none =
        Run("GenerateAttachmentMatchTable", {"city.gpkg/sites", "photos", "city.gpkg/none", "code", "*.tif"});
    EXPECT_TRUE(none.Warned(590));
    EXPECT_EQ(ReadGrid("city.gpkg/none", "MatchID"), Grid{});
}

TEST_F(AttachmentTools, OnlyTablesOfGeodatabasesCanHaveAttachments) {
    MakeTable("loose.dbf", "code LONG", {{1}});
    EXPECT_EQ(Try("EnableAttachments", {"loose.dbf"}).ErrorId(), 1177);
    MakeTable("city.gpkg/sites", "code LONG", {{1}});
    Run("EnableAttachments", {"city.gpkg/sites"});
    EXPECT_EQ(Try("EnableAttachments", {"city.gpkg/sites__ATTACH"}).ErrorId(), 1177);
}

}  // namespace
}  // namespace kessaline
