/*
 * Packages and consolidates stored tool results together with the data they read and made. The
 * fixture runs a real copy and then writes a matching result by hand, so the paths in it lead to
 * existing data. The tests read the toolbox that comes out and follow its parameter values, and
 * check that a consolidation cannot replace a folder that it reads from.
 */
#include "host/data/package/package.h"
#include "host/data/package/toolbox_file.h"
#include "host/framework/tool_results.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A results file of a copy of the town's fields, whose output is there.
class Results : public ToolTest {
protected:
    Results() {
        fs::create_directories("data");
        MakeFeatures("data/town.gpkg/fields", "name TEXT 10",
                     {{"POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0))", "west"}});
        // Has to run before the result is stored, because that result names copied.gpkg/fields as
        // its output and packaging carries the output too.
        Run("CopyFeatures", {"data/town.gpkg/fields", "copied.gpkg/fields"});
        AppendResult("calls.rlt", Copy("data/town.gpkg/fields"));
    }

    // Only the input varies. The output is the fixture's copy in each case, so a test can break
    // the input and leave the rest intact. The paths are absolute, which makes the relative ones
    // in the package the tool's own work.
    static StoredResult Copy(const String& input) {
        return {.className = "GPCopyFeatures",
                .name = "CopyFeatures",
                .title = "Copy Features",
                .ok = true,
                .parameters = {
                    {"in_features", "input", "feature layer", fs::absolute(input).string()},
                    {"out_feature_class", "output", "feature class", fs::absolute("copied.gpkg/fields").string()}}};
    }
};

TEST_F(Results, PackagesAResultWithWhatItReadAndMade) {
    Run("PackageResult", {"calls.rlt", "calls", "--summary=The copy"});
    const std::optional<PackageManifest> manifest = ReadPackageManifest("calls.gpk");
    ASSERT_TRUE(manifest) << "The output takes the extension .gpk";
    EXPECT_EQ(std::tuple(manifest->kind, manifest->type),
              std::tuple(String("geoprocessing"), String("Geoprocessing Package")));
    Run("ExtractPackage", {"calls.gpk", "out"});
    const ToolboxFile toolbox = ToolboxFile::Read("out/v104/results.tbx");
    ASSERT_EQ(toolbox.tools.size(), 1u);
    EXPECT_EQ(std::tuple(toolbox.tools[0].kind, toolbox.tools[0].tool),
              std::tuple(String("result"), String("CopyFeatures")));
    // The input moves to the shared data, one level above the version's folder. The value is
    // relative to the toolbox, not to the working folder.
    EXPECT_EQ(toolbox.tools[0].parameters[0].value, "../commondata/town.gpkg/fields");
    // The second parameter is the output. Its value is also relative to the toolbox, hence the
    // folder put before it.
    EXPECT_EQ(ReadGrid("out/v104/" + toolbox.tools[0].parameters[1].value, "name"), (Grid{{"west"}}));
    // Packaging leaves the results file with its one entry: nothing is used up or added.
    EXPECT_EQ(ReadResults("calls.rlt").size(), 1u);
}

TEST_F(Results, ConsolidatesAResultInPlaceOfTheFolder) {
    fs::create_directory("out");
    ReplaceFile("out/old.txt", "goes");
    // Needed because the folder exists and is replaced as a whole, including files that have
    // nothing to do with the result.
    environment.overwriteOutputs = true;
    Run("ConsolidateResult", {"calls.rlt", "out"});
    EXPECT_FALSE(fs::exists("out/old.txt"));
    // Without a version's folder the toolbox lies at the top, beside commondata, so the path has
    // no "..".
    EXPECT_EQ(ToolboxFile::Read("out/results.tbx").tools[0].parameters[0].value, "commondata/town.gpkg/fields");
    // A folder that takes a new one's place must not hold what the run reads: the results file, or their data.
    fs::copy_file("calls.rlt", "out/calls.rlt");
    EXPECT_EQ(Try("ConsolidateResult", {"out/calls.rlt", "out"}).ErrorId(), 670);
    EXPECT_TRUE(fs::exists("out/calls.rlt"));
    // The data folder holds the GeoPackage that the result read. Replacing it would delete the
    // input before it could be copied.
    EXPECT_EQ(Try("ConsolidateResult", {"calls.rlt", "data"}).ErrorId(), 670);
    EXPECT_EQ(ReadGrid("data/town.gpkg/fields", "name"), (Grid{{"west"}}));
}

TEST_F(Results, RefusesResultsThatCannotBeCarried) {
    AppendResult("gone.rlt", Copy("data/gone.gpkg/fields"));
    EXPECT_EQ(Try("PackageResult", {"gone.rlt", "gone.gpk"}).ErrorId(), 1249);
    EXPECT_EQ(Try("PackageResult", {"Buffer", "none.gpk"}).ErrorId(), 1121) << "No Buffer has run in this session";
    // The input of this one exists, so the failed run is the only reason left to refuse it.
    StoredResult failed = Copy("data/town.gpkg/fields");
    failed.ok = false;
    AppendResult("failed.rlt", failed);
    EXPECT_THAT(Try("PackageResult", {"failed.rlt", "failed.gpk"}).Log(),
                testing::HasSubstr("CopyFeatures: its run failed, so its result holds nothing to package"));
    // A refused call must not leave a partial package behind.
    EXPECT_FALSE(fs::exists("gone.gpk"));
    EXPECT_FALSE(fs::exists("failed.gpk"));
}

}  // namespace
}  // namespace kessaline
