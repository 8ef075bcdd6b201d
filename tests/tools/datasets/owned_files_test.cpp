#include <map>

#include <gdal.h>
#include <unistd.h>

#include "host/data/files/file.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr std::array<double, 6> c_origin = {500000, 10, 0, 4000000, 0, -10};

/// Each entry below a folder, by its path there: a link by its text, a folder as such, a file by its content.
std::map<String, String> Tree(const fs::path& folder) {
    std::map<String, String> entries;
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
        const String name = entry->path().lexically_relative(folder).string();
        // The work areas of runs are no one's data.
        if (entry->path().filename().string().starts_with(".kessaline-")) {
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_symlink())
            entries[name] = "link " + fs::read_symlink(entry->path()).string();
        else if (entry->is_directory())
            entries[name] = "folder";
        else
            entries[name] = Format("{} bytes, {:x}", entry->file_size(), std::hash<String>()(ReadFile(entry->path())));
    }
    return entries;
}

/// `after` as `before`, but for the entries that `changes` may change, which are left out of both.
void ExpectUnchangedBut(std::map<String, String> before, std::map<String, String> after, const StringArray& changes) {
    for (const String& name : changes) {
        std::erase_if(before, [&](const auto& entry) { return entry.first.starts_with(name); });
        std::erase_if(after, [&](const auto& entry) { return entry.first.starts_with(name); });
    }
    EXPECT_EQ(after, before);
}

/// Tools that replace, rename or delete a dataset leave every file that is not the dataset's own as it was.
class OwnedFiles : public ToolTest {
protected:
    OwnedFiles() {
        environment.overwriteOutputs = true;
        fs::create_directories("box/a/b/c");
        fs::create_directories("box/out");
        WriteRaster("box/a/b/c/d.tif", 1);
        WriteRaster("box/in.tif", 2);
        ReplaceFile("box/a/o1.txt", "1");
        ReplaceFile("box/a/b/c/o3.txt", "3");
        ReplaceFile("box/out/o0.txt", "0");
        fs::current_path("box");
    }
    ~OwnedFiles() override { fs::current_path(".."); }

    static void WriteRaster(const String& path, int value, const char* driver = "GTiff") {
        WriteWithGdal(path, driver, 20, 10, 1, GDT_Int16, c_origin, std::nullopt,
                      [value](int, int column, int row) { return value * 100 + column + row; });
    }
};

/// The tools that write a raster at out/dl.tif, or change or delete the one there.
const std::vector<std::pair<String, StringArray>> c_rasterCalls = {
    {"CopyRaster", {"in.tif", "out/dl.tif"}},
    {"Copy", {"in.tif", "out/dl.tif"}},
    {"Resample", {"in.tif", "out/dl.tif", "20"}},
    {"ProjectRaster", {"in.tif", "out/dl.tif", "EPSG:32634"}},
    {"MosaicToNewRaster", {"in.tif", "out", "dl.tif", "#", "16_BIT_SIGNED", "#", "1"}},
    {"CalculateStatistics", {"out/dl.tif"}},
    {"Rename", {"out/dl.tif", "out/renamed.tif"}},
    {"Delete", {"out/dl.tif"}},
};

TEST_F(OwnedFiles, ALinkAsTheDatasetIsReplacedRenamedOrDeletedAsANameAndWhatItNamesStays) {
    const String absolute = fs::absolute("a/b/c/d.tif").string();
    for (const auto& [how, makeLink] : std::vector<std::pair<String, std::function<void()>>>{
             {"relative", [] { fs::create_symlink("../a/b/c/d.tif", "out/dl.tif"); }},
             {"absolute", [&] { fs::create_symlink(absolute, "out/dl.tif"); }},
             {"hard", [] { fs::create_hard_link("a/b/c/d.tif", "out/dl.tif"); }},
         }) {
        for (const auto& [tool, values] : c_rasterCalls) {
            SCOPED_TRACE(how + " link, " + tool);
            for (const String& name : NamesInFolder("out"))
                fs::remove_all(fs::path("out") / name);
            ReplaceFile("out/o0.txt", "0");
            makeLink();
            const auto before = Tree(".");
            const ToolResult result = Try(tool, values);
            ASSERT_TRUE(result.ok) << result.Log();
            ExpectUnchangedBut(before, Tree("."), {"out/dl.tif", "out/renamed.tif"});
            if (tool == "Delete") {
                EXPECT_TRUE(IsGone("out/dl.tif"));
            } else if (tool == "Rename") {
                EXPECT_TRUE(IsGone("out/dl.tif"));
                // A link moves as the link that it is, and names what it named.
                EXPECT_EQ(fs::is_symlink("out/renamed.tif"), how != "hard");
                EXPECT_EQ(ReadFile("out/renamed.tif"), ReadFile("a/b/c/d.tif"));
            } else {
                EXPECT_FALSE(fs::is_symlink("out/dl.tif"));
                EXPECT_TRUE(DatasetExists("out/dl.tif"));
            }
        }
    }
}

TEST_F(OwnedFiles, ALinkToNothingOrAFolderAsTheOutputIsRefusedNamingWhatItIs) {
    fs::create_symlink("../nowhere/x.tif", "out/dl.tif");
    fs::create_directories("out/g1");
    ReplaceFile("out/g1/notes.txt", "n");
    const auto before = Tree(".");
    for (const auto& [tool, values] : c_rasterCalls) {
        if (tool == "CalculateStatistics" || tool == "Rename" || tool == "Delete")
            continue;
        SCOPED_TRACE(tool);
        const ToolResult dangling = Try(tool, values);
        EXPECT_THAT(dangling.ErrorText(), testing::HasSubstr("It is a link to ../nowhere/x.tif, which is not there"));
        EXPECT_EQ(Tree("."), before);
        // Copy names a raster that it copies into a folder after its source, and a mosaic is refused there for its
        // pixel type first.
        if (tool == "Copy" || tool == "MosaicToNewRaster")
            continue;
        StringArray intoFolder = values;
        std::ranges::replace(intoFolder, String("out/dl.tif"), String("out/g1"));
        EXPECT_THAT(Try(tool, intoFolder).ErrorText(), testing::HasSubstr("It is a folder that holds no raster"));
        EXPECT_EQ(Tree("."), before);
    }
    MakeFeatures("p.shp", "name TEXT 10", {{"POINT (1 2)", "a"}});
    fs::create_symlink("../nowhere/x.shp", "out/dl.shp");
    const auto withShapes = Tree(".");
    EXPECT_THAT(Try("CopyFeatures", {"p.shp", "out/dl.shp"}).ErrorText(),
                testing::HasSubstr("It is a link to ../nowhere/x.shp, which is not there"));
    EXPECT_EQ(Tree("."), withShapes);
}

TEST_F(OwnedFiles, ASidecarThatAnotherDatasetReadsIsNeitherWrittenOverNorDeleted) {
    MakeFeatures("nc.shp", "name TEXT 10", {{"POINT (1 2)", "a"}}, "EPSG:4267");
    for (const char* ending : {".shp", ".shx", ".dbf", ".prj"})
        fs::copy_file(String("nc") + ending, String("out/nc") + ending);
    WriteRaster("out/z.bil", 3, "EHdr");
    ASSERT_TRUE(IsRegularFile("out/z.prj"));

    // A new dataset that would write the other's .prj is refused, naming it, before anything changes.
    const auto before = Tree(".");
    for (const auto& [tool, values] : std::vector<std::pair<String, StringArray>>{
             {"CopyFeatures", {"nc.shp", "out/z.shp"}},
             {"Copy", {"nc.shp", "out/z.shp"}},
             {"FeatureClassToFeatureClass", {"nc.shp", "out", "z.shp"}},
             {"CopyRaster", {"in.tif", "out/nc.bil"}},
             {"Resample", {"in.tif", "out/nc.bil", "20"}},
             {"ProjectRaster", {"in.tif", "out/nc.bil", "EPSG:32634"}},
         }) {
        SCOPED_TRACE(tool);
        const ToolResult refused = Try(tool, values);
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(),
                    testing::AnyOf(testing::HasSubstr("beside out/z.bil, which reads its z.prj"),
                                   testing::HasSubstr("beside out/nc.shp, which reads its nc.prj")));
        EXPECT_EQ(Tree("."), before);
    }

    // A GeoTIFF reads no .prj, so it is written beside a shapefile and deleted without its .prj.
    Run("CopyRaster", {"in.tif", "out/nc.tif"});
    Run("Delete", {"out/nc.tif"});
    EXPECT_EQ(Tree("."), before);

    // Where two datasets read one file, it goes with neither; one that a dataset reads alone goes with it.
    WriteRaster("out/nc.bil", 4, "EHdr");
    ReplaceFile("out/nc.prj", ReadFile("nc.prj"));
    Run("Delete", {"out/nc.bil"});
    EXPECT_EQ(ReadFile("out/nc.prj"), ReadFile("nc.prj"));
    WriteRaster("out/nc.bil", 4, "EHdr");
    ReplaceFile("out/nc.prj", ReadFile("nc.prj"));
    Run("Delete", {"out/nc.shp"});
    EXPECT_EQ(ReadFile("out/nc.prj"), ReadFile("nc.prj"));
    EXPECT_TRUE(DatasetExists("out/nc.bil"));
    Run("Delete", {"out/z.bil"});
    EXPECT_TRUE(IsGone("out/z.prj"));
    EXPECT_TRUE(IsGone("out/z.hdr"));

    // A drawing reads the .prj of its name too.
    ReplaceFile("out/nc.dxf", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
    Run("Delete", {"out/nc.dxf"});
    EXPECT_EQ(ReadFile("out/nc.prj"), ReadFile("nc.prj"));
    EXPECT_TRUE(IsGone("out/nc.dxf"));
}

TEST_F(OwnedFiles, AFolderNamedLikeAGeodatabaseIsNeitherReplacedNorDeletedAsOne) {
    fs::create_directories("out/x.gdb/sub");
    ReplaceFile("out/x.gdb/notes.txt", "n");
    ReplaceFile("out/x.gdb/sub/s.txt", "s");
    Run("CreateFileGDB", {".", "real.gdb"});
    const auto before = Tree(".");
    EXPECT_THAT(Try("CreateFileGDB", {"out", "x.gdb"}).ErrorText(),
                testing::HasSubstr("It has the name of a .gdb but is none"));
    EXPECT_THAT(Try("Delete", {"out/x.gdb"}).ErrorText(), testing::HasSubstr("is no geodatabase"));
    EXPECT_THAT(Try("Copy", {"real.gdb", "out/x.gdb"}).ErrorText(), testing::HasSubstr("is no geodatabase"));
    EXPECT_EQ(Tree("."), before);
    // A geodatabase is replaced, and one that a link names is replaced as the link.
    fs::create_symlink("../real.gdb", "out/l.gdb");
    Run("CreateFileGDB", {"out", "l.gdb"});
    EXPECT_FALSE(fs::is_symlink("out/l.gdb"));
    ExpectUnchangedBut(before, Tree("."), {"out/l.gdb"});
}

TEST_F(OwnedFiles, RenameTakesEveryWorldFileThatTheRasterReads) {
    WriteRaster("out/t.tif", 5);
    for (const char* name : {"t.tfw", "t.tifw", "t.wld"})
        ReplaceFile(String("out/") + name, "10\n0\n0\n-10\n500000\n4000000\n");
    Run("Rename", {"out/t.tif", "out/u.tif"});
    EXPECT_EQ(NamesInFolder("out").size(), 5u);
    for (const char* name : {"u.tif", "u.tfw", "u.tifw", "u.wld"})
        EXPECT_TRUE(IsRegularFile(String("out/") + name)) << name;
}

TEST_F(OwnedFiles, AReadOnlyDatasetIsReplacedAndDeletedByTheRightToItsFolderWhateverItsFormat) {
    MakeFeatures("p.shp", "name TEXT 10", {{"POINT (1 2)", "a"}});
    MakeFeatures("out/ro.shp", "name TEXT 10", {{"POINT (3 4)", "b"}});
    WriteRaster("out/ro.tif", 6);
    for (const String& name : NamesInFolder("out"))
        fs::permissions(fs::path("out") / name, fs::perms::owner_read | fs::perms::group_read);
    const auto before = Tree(".");
    Run("CopyFeatures", {"p.shp", "out/ro.shp"});
    Run("CopyRaster", {"in.tif", "out/ro.tif"});
    EXPECT_EQ(ReadGrid("out/ro.shp", "name"), Grid{{"a"}});
    ExpectUnchangedBut(before, Tree("."), {"out/ro."});
    Run("Delete", {"out/ro.shp"});
    Run("Delete", {"out/ro.tif"});
    ExpectUnchangedBut(before, Tree("."), {"out/ro."});
    EXPECT_EQ(NamesInFolder("out"), StringArray{"o0.txt"});
}

}  // namespace
}  // namespace kessaline
