/*
 * Runs the packaging and consolidating tools on address locators and reads back what they wrote.
 * The fixture writes a composite locator and two single ones that share a file name, and the tests
 * name these by relative paths. They check which files are carried, how the composite's references
 * are rewritten, and which outputs and inputs are refused.
 */
#include "host/data/package/locator.h"

#include "host/data/package/package.h"
#include "platform/directories.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A composite locator of a single one beside it, with sidecars, and another in a folder below.
class Locators : public ToolTest {
protected:
    Locators() {
        fs::create_directories("sub");
        LocatorFile{}.Write("streets.loc");
        ReplaceFile("streets.loc.xml", "<locator/>");
        ReplaceFile("streets.lox", "index");
        LocatorFile{}.Write("sub/streets.loc");
        // Both participants are called streets.loc, so in one flat folder the second needs another
        // name.
        LocatorFile{.kind = "composite", .participants = {"streets.loc", "sub/streets.loc"}}.Write("town.loc");
    }

    // Paths are relative to the folder and use forward slashes. A file that lands in a subfolder
    // shows up as "sub/name", so the comparison catches a wrong place as well as a wrong name.
    static std::set<String> FilesIn(const fs::path& folder) {
        std::set<String> names;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file())
                names.insert(fs::relative(entry.path(), folder).generic_string());
        }
        return names;
    }
};

TEST_F(Locators, PackagesACompositeWithTheLocatorsThatTakePart) {
    Run("PackageLocator", {"town.loc", "town", "#", "#", "The town's addresses"});
    const std::optional<PackageManifest> manifest = ReadPackageManifest("town.gcpk");
    ASSERT_TRUE(manifest) << "The output takes the extension .gcpk";
    EXPECT_EQ(std::tuple(manifest->kind, manifest->summary),
              std::tuple(String("locator"), String("The town's addresses")));
    Run("ExtractPackage", {"town.gcpk", "out"});
    // The set has to match exactly. The sidecars follow the first streets.loc, and
    // sub/streets.loc, whose name is taken, becomes streets_1.loc.
    EXPECT_EQ(FilesIn("out"),
              (std::set<String>{"town.loc", "streets.loc", "streets.loc.xml", "streets.lox", "streets_1.loc"}));
    EXPECT_EQ(LocatorFile::Read("out/town.loc").participants, (StringArray{"streets.loc", "streets_1.loc"}));
}

TEST_F(Locators, ConsolidatesIntoAFolderOfOneNewLevel) {
    fs::create_directory("out");
    ReplaceFile("out/mine.txt", "the user's own");
    Run("ConsolidateLocator", {"town.loc", "out"});
    EXPECT_EQ(ReadFile("out/mine.txt"), "the user's own");
    EXPECT_TRUE(fs::exists("out/streets.lox"));
    // Two levels would be new here, "missing" and "missing/out". The call fails and leaves neither
    // behind.
    EXPECT_EQ(Try("ConsolidateLocator", {"town.loc", "missing/out"}).ErrorId(), 695);
    EXPECT_FALSE(fs::exists("missing"));
    for (const StringView text : {"{\"kind\": \"single\"}", "not JSON at all", "[1, 2]"}) {
        ReplaceFile("not.loc", text);
        const ToolResult refused = Try("ConsolidateLocator", {"not.loc", "other"});
        EXPECT_EQ(refused.ErrorId(), 1135) << refused.Log();
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("not.loc is not an address locator")) << text;
        EXPECT_FALSE(fs::exists("other"));
    }
}

TEST_F(Locators, ACopyKeepsEveryKeyOfTheLocator) {
    // The text is compared whole later, so key order, spacing and the final line break count too.
    const String own = "{\"locator\": 1, \"kind\": \"single\", \"style\": \"US Address\", \"fields\": [\"Street\"]}\n";
    ReplaceFile("rich.loc", own);
    ReplaceFile("both.loc", "{\"locator\": 1, \"kind\": \"composite\", \"participants\": [\"rich.loc\"], "
                            "\"order\": \"score\"}");
    Run("ConsolidateLocator", {"both.loc", "out"});
    EXPECT_EQ(ReadFile("out/rich.loc"), own) << "A single locator is copied as it is";
    const String composite = ReadFile("out/both.loc");
    EXPECT_THAT(composite, testing::HasSubstr("\"order\": \"score\""));
    EXPECT_EQ(LocatorFile::Read("out/both.loc").participants, StringArray{"rich.loc"});
}

}  // namespace
}  // namespace kessaline
