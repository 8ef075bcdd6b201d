/*
 * Writes a toolbox with one model tool and one script tool, then runs ConsolidateToolbox,
 * PackageToolbox and ExtractPackage on it. The results are read back with ToolboxFile and
 * ReadPackageManifest to see which paths were rewritten and which data came along. The fixture
 * keeps its toolbox in memory as well, so a test can change it and write a second file.
 */
#include "host/data/package/package.h"
#include "host/data/package/toolbox_file.h"
#include "platform/directories.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A toolbox of a model that buffers the town's fields and a script beside it.
class Toolboxes : public ToolTest {
protected:
    Toolboxes() {
        fs::create_directories("data");
        fs::create_directories("scripts");
        MakeFeatures("data/town.gpkg/fields", "name TEXT 10",
                     {{"POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0))", "west"},
                      {"POLYGON ((900 900, 1000 900, 1000 1000, 900 1000, 900 900))", "east"}});
        ReplaceFile("scripts/report.py", "print('fields')\n");
        // Paths are relative to the test's folder. The parameter "in" names data that exists;
        // "out" names data that a run would make.
        toolbox = {.name = "town",
                   .alias = "Town Tools",
                   .description = "Tools for the town.",
                   .tools = {{.name = "BufferFields",
                              .label = "Buffer Fields",
                              .lines = {"Buffer %in% %out% '10 Meters'"},
                              .parameters = {{"in", "input", "Feature Layer", "data/town.gpkg/fields"},
                                             {"out", "output", "Feature Class", "buffered.gpkg/fields"}}},
                             {.name = "Report", .kind = "script", .script = "scripts/report.py"}}};
        toolbox.Write("town.tbx");
    }

    ToolboxFile toolbox;
};

TEST_F(Toolboxes, ConsolidatesTheDataThatItsToolsRead) {
    Run("ConsolidateToolbox", {"town.tbx", "out"});
    const ToolboxFile copy = ToolboxFile::Read("out/town.tbx");
    // The input now points into the gathered folder, relative to the toolbox's copy.
    EXPECT_EQ(copy.tools[0].parameters[0].value, "commondata/town.gpkg/fields");
    EXPECT_EQ(copy.tools[0].parameters[1].value, "buffered.gpkg/fields") << "Outputs are not data to gather";
    EXPECT_EQ(copy.tools[1].script, "scripts/report.py");
    EXPECT_EQ(ReadFile("out/scripts/report.py"), "print('fields')\n");
    // Both polygons, west and east, came along.
    EXPECT_EQ(ReadGrid("out/commondata/town.gpkg/fields", "name").size(), 2u);

    // Over an existing folder, with the tables' schema alone.
    environment.overwriteOutputs = true;
    ReplaceFile("out/old.txt", "gone with the old folder");
    Run("ConsolidateToolbox", {"town.tbx", "out", "--schema_only=SCHEMA_ONLY"});
    EXPECT_FALSE(fs::exists("out/old.txt"));
    EXPECT_EQ(FieldNames("out/commondata/town.gpkg/fields"), FieldNames("data/town.gpkg/fields"));
    // The schema alone keeps the fields and drops both rows.
    EXPECT_TRUE(ReadGrid("out/commondata/town.gpkg/fields", "name").empty());
}

TEST_F(Toolboxes, PackagesToolboxesThatTileCachesDoNotTakeForTiles) {
    // The output is named without an extension on purpose.
    Run("PackageToolbox", {"town.tbx", "tools"});
    const std::optional<PackageManifest> manifest = ReadPackageManifest("tools.tpk");
    ASSERT_TRUE(manifest) << "The output takes the extension .tpk";
    // Tile packages end in .tpk too; the kind in the manifest tells the two apart.
    EXPECT_EQ(manifest->kind, "toolbox");
    Run("ExtractPackage", {"tools.tpk", "unpacked"});
    EXPECT_EQ(ToolboxFile::Read("unpacked/town.tbx").tools[0].parameters[0].value, "commondata/town.gpkg/fields");

    // Changes the toolbox in memory alone; town.tbx on disk keeps its description.
    toolbox.description = "";
    toolbox.Write("undescribed.tbx");
    // The first toolbox is fit to package and the second is not, and the refusal of the one must
    // leave no package at all.
    const ToolResult refused = Try("PackageToolbox", {"town.tbx;undescribed.tbx", "other.tpk"});
    EXPECT_EQ(refused.ErrorId(), 1118);
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Town Tools"));
    EXPECT_FALSE(fs::exists("other.tpk"));
}

}  // namespace
}  // namespace kessaline
