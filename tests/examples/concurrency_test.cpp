/*
 * Runs the real command-line program as two processes at once on the same raster, catalog, table
 * or tile cache, and checks that no change is lost and nothing is left half done. Each test starts
 * both runs in the background of one shell script, has each write its exit code and error output
 * to files, and waits for both. The outcome is then compared with that of runs made one after the
 * other or alone, or with known counts. Where a refusal is allowed, the refused run must print an
 * error and the other's result must be whole; the tests of edits in place and of fields demand
 * that both succeed. Results of rasters and tables are read back with GDAL rather than with the
 * program itself.
 */
#include <map>

#include <gmock/gmock.h>

#include "host/data/catalog.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

// In GDAL's order: left edge, cell width, rotation, top edge, rotation, cell height, which is
// negative because rows run south. With 30 by 20 cells of 10, the target ends at x 500300 and y
// 3999800, where the two inputs begin.
constexpr std::array<double, 6> c_origin = {500000, 10, 0, 4000000, 0, -10};

/// A target of 30 by 20 cells that hold 1, and two inputs beside it, to the east and to the south, that hold 2 and 3.
void MakeRasters(const String& folder) {
    std::filesystem::create_directories(folder);
    WriteWithGdal(folder + "/target.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, 0.0, [](int, int, int) { return 1; });
    WriteWithGdal(folder + "/east.tif", "GTiff", 30, 20, 1, GDT_Byte, {500300, 10, 0, 4000000, 0, -10}, 0.0,
                  [](int, int, int) { return 2; });
    WriteWithGdal(folder + "/south.tif", "GTiff", 30, 20, 1, GDT_Byte, {500000, 10, 0, 3999800, 0, -10}, 0.0,
                  [](int, int, int) { return 3; });
}

// Only the standard output is discarded, so a caller can still send the error output to a file of
// its own.
String Mosaic(StringView folder, StringView input) {
    return Format("'{}' Mosaic '{}/{}.tif' '{}/target.tif' LAST --quiet >/dev/null", KESSALINE_COMMAND, folder, input,
                  folder);
}

TEST(RasterLayer, OneChangeAtATimeWhenTwoProcessesMosaicIntoOneRaster) {
    const Sandbox sandbox;
    MakeRasters("both");
    // One after the other, this gives the result that two successful simultaneous runs must reach.
    // The inputs touch the target but overlap neither it nor each other, so either order gives the
    // same cells.
    ASSERT_EQ(std::system((Mosaic("both", "east") + " && " + Mosaic("both", "south")).c_str()), 0);
    const PeerRaster both = ReadWithGdal("both/target.tif");
    for (StringView only : {"east", "south"}) {
        MakeRasters(String(only));
        // The folder has the same name as the input, so one word serves as both. These single
        // mosaics are the yardstick for rounds in which one run is refused.
        ASSERT_EQ(std::system(Mosaic(only, only).c_str()), 0);
    }

    // How the two runs overlap in time differs from round to round, and each round starts with
    // fresh rasters in its own folder.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(Format("round {}", round));
        const String folder = Format("round{}", round);
        MakeRasters(folder);
        // Each run is in a subshell that records its own exit code. The final wait returns 0
        // whatever the runs did, so the check of the script below shows only that the shell
        // worked.
        const String script = Format("({} 2>{}/east.err; echo $? >{}/east.code) & ({} 2>{}/south.err; echo $? "
                                     ">{}/south.code) & wait",
                                     Mosaic(folder, "east"), folder, folder, Mosaic(folder, "south"), folder, folder);
        ASSERT_EQ(std::system(script.c_str()), 0);
        const String eastCode = ReadFile(folder + "/east.code"), southCode = ReadFile(folder + "/south.code");
        const PeerRaster result = ReadWithGdal(folder + "/target.tif");
        // The code files hold what echo wrote, newline included. If both runs succeeded, neither
        // change may be missing, and the position of the grown raster must match as well as its
        // cells.
        if (eastCode == "0\n" && southCode == "0\n") {
            EXPECT_EQ(result.cells, both.cells);
            EXPECT_EQ(std::vector(result.transform, result.transform + 6),
                      std::vector(both.transform, both.transform + 6));
            continue;
        }
        // One of them found the target taken and said so; the other's mosaic is whole.
        ASSERT_TRUE(eastCode == "0\n" || southCode == "0\n")
            << ReadFile(folder + "/east.err") << ReadFile(folder + "/south.err");
        const StringView done = eastCode == "0\n" ? "east" : "south", refused = eastCode == "0\n" ? "south" : "east";
        EXPECT_THAT(ReadFile(Format("{}/{}.err", folder, refused)), testing::HasSubstr("ERROR"));
        EXPECT_EQ(result.cells, ReadWithGdal(Format("{}/target.tif", done)).cells);
    }
}

/// The number that Get Count prints for a dataset.
int64_t CountOf(StringView path) {
    const String command = Format("'{}' GetCount '{}' --quiet", KESSALINE_COMMAND, path);
    // The pointer closes the pipe on each way out, also when the throw below is taken; it does not
    // call pclose if popen returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    char line[256] = {};
    if (!output || !std::fgets(line, sizeof line, output.get()))
        throw Error(Format("Get Count printed nothing for {}.", path));
    // Takes the number after the first equals sign; std::stoll skips blanks before it. Without an
    // equals sign, npos + 1 wraps to 0 and the whole line is parsed, which throws if it does not
    // begin with a number.
    return std::stoll(String(line).substr(String(line).find('=') + 1));
}

TEST(RasterCatalogs, TwoProcessesLoadingOneCatalogAtOnceEachWaitOrFailClearlyAndLoseNoItem) {
    const Sandbox sandbox;
    // Two folders with different numbers of tiles, so that the total tells which loads took
    // effect: 2, 3 or 5. The tiles are 200 wide and set 200 apart, so they lie side by side.
    for (const auto& [folder, count] : {std::pair("east", 2), std::pair("south", 3)}) {
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i)
            WriteWithGdal(Format("{}/tile{}.tif", folder, i), "GTiff", 20, 20, 1, GDT_Byte,
                          {500000.0 + 200 * i, 10, 0, 4000000, 0, -10}, 0.0, [](int, int, int) { return 5; });
    }
    for (int round = 0; round < 6; ++round) {
        // A .gpkg lets the second wait for the first; a .gdb refuses it.
        const String workspace = Format("cat{}.{}", round, round % 2 ? "gdb" : "gpkg"), catalog = workspace + "/tiles";
        SCOPED_TRACE(catalog);
        // In odd rounds the .gdb is made first by a command of its own; in even rounds the text is
        // empty and CreateRasterCatalog is given a .gpkg that does not exist yet.
        const String create =
            round % 2 ? Format("'{}' CreateFileGDB . {} --quiet >/dev/null && ", KESSALINE_COMMAND, workspace)
                      : String();
        ASSERT_EQ(std::system((create + Format("'{}' CreateRasterCatalog {} tiles EPSG:32633 EPSG:32633 --quiet "
                                               ">/dev/null",
                                               KESSALINE_COMMAND, workspace))
                                  .c_str()),
                  0);
        const auto load = [&](StringView folder) {
            return Format("('{}' WorkspaceToRasterCatalog {} {} --quiet >/dev/null 2>{}.err; echo $? >{}.code)",
                          KESSALINE_COMMAND, folder, catalog, folder, folder);
        };
        ASSERT_EQ(std::system((load("east") + " & " + load("south") + " & wait").c_str()), 0);
        // Adds up only the loads that reported success. A load that failed must have added
        // nothing, or the count at the end would be too high.
        int64_t expected = 0;
        for (const auto& [folder, count] : {std::pair("east", 2), std::pair("south", 3)}) {
            if (ReadFile(Format("{}.code", folder)) == "0\n")
                expected += count;
            else
                EXPECT_THAT(ReadFile(Format("{}.err", folder)), testing::HasSubstr("ERROR"));
        }
        // Two refusals at once are not acceptable; at least one load has to get through.
        EXPECT_GT(expected, 0) << ReadFile("east.err") << ReadFile("south.err");
        EXPECT_EQ(CountOf(catalog), expected);
    }
}

TEST(RasterEdits, TwoProcessesChangingOneRasterInPlaceTakeTurnsAndKeepBothChanges) {
    const Sandbox sandbox;
    // Of 1,300 cells a side, so that it takes pyramids.
    ASSERT_EQ(std::system(Format("'{}' CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 2 "
                                 "--quiet >/dev/null",
                                 KESSALINE_COMMAND)
                              .c_str()),
              0);
    // Two changes, each given the raster as {0} and its folder as {1}: one gives it statistics, the other pyramids.
    struct Pair {
        const char* statistics;
        const char* pyramids;
    };
    // The placeholders are replaced by ReplaceAll further down, not by Format. Round 0 pairs the
    // two single tools, and rounds 1 and 2 put the batch tool on one side or the other.
    constexpr Pair c_pairs[] = {
        {"CalculateStatistics {0}", "BuildPyramids {0}"},
        {"BatchBuildPyramidsAndCalculateStatistics {1} '#' NONE CALCULATE_STATISTICS", "BuildPyramids {0}"},
        {"CalculateStatistics {0}", "BatchBuildPyramidsAndCalculateStatistics {1} '#' BUILD_PYRAMIDS NONE"},
    };
    // Three formats by name alone; grid1 has no extension and is a folder, which is why its lock
    // is taken on a file inside it.
    for (const char* name : {"land.img", "land.tif", "grid1"}) {
        for (int round = 0; round < 3; ++round) {
            const Pair& pair = c_pairs[round];
            const String folder = Format("{}{}", round, name), raster = folder + "/" + name;
            SCOPED_TRACE(Format("{}: {} with {}", raster, pair.statistics, pair.pyramids));
            std::filesystem::create_directory(folder);
            ASSERT_EQ(std::system(
                          Format("'{}' CopyRaster land.tif {} --quiet >/dev/null", KESSALINE_COMMAND, raster).c_str()),
                      0);
            // Another program holds the raster's lock for a while; each run waits for it, and for the other run.
            const String lockFile = StringView(name) == "grid1" ? raster + "/hdr.adf" : raster;
            // The word "after" is added only if the file "released" exists when the run ends. A
            // run that ignored the lock and finished early would leave just "0" in its code file.
            const auto change = [&](StringView line, StringView code) {
                return Format("('{}' {} --quiet >/dev/null 2>{}/{}.err; echo $? >{}/{}.code; test -f {}/released "
                              "&& echo after >>{}/{}.code)",
                              KESSALINE_COMMAND, ReplaceAll(ReplaceAll(line, "{0}", raster), "{1}", folder), folder,
                              code, folder, code, folder, folder, code);
            };
            // The first process takes the lock and holds it for a second; the pause of 0.2 lets it
            // get there before the two runs start. It creates "released" while it still holds the
            // lock, so a run that waited is sure to find the file.
            const String script =
                Format("flock {0} sh -c 'sleep 1; touch {1}/released' & sleep 0.2; {2} & {3} & wait", lockFile, folder,
                       change(pair.statistics, "statistics"), change(pair.pyramids, "pyramids"));
            ASSERT_EQ(std::system(script.c_str()), 0);
            // Both must succeed, and both must have ended after the lock was given up.
            EXPECT_EQ(ReadFile(folder + "/statistics.code"), "0\nafter\n") << ReadFile(folder + "/statistics.err");
            EXPECT_EQ(ReadFile(folder + "/pyramids.code"), "0\nafter\n") << ReadFile(folder + "/pyramids.err");
            const PeerRaster changed = ReadWithGdal(raster);
            // Statistics and pyramids must both be there; a run that wrote back what it had read
            // before the other's change would lose one of them.
            EXPECT_TRUE(changed.statistics.has_value());
            EXPECT_GT(changed.overviews, 0);
        }
    }
}

TEST(TableEdits, TwoProcessesCalculatingFieldsOfOneTableTakeTurnsAndKeepBothChanges) {
    const Sandbox sandbox;
    // 100 by 100 squares, the 10,000 rows expected below. The .gdb is created here because the
    // copies go into it; the folders are made in each round.
    ASSERT_EQ(std::system(Format("'{0}' CreateFishnet cells.shp '0 0' '0 10' 1 1 100 100 '#' NO_LABELS '#' POLYGON "
                                 "--quiet >/dev/null && '{0}' CreateFileGDB . a.gdb --quiet >/dev/null",
                                 KESSALINE_COMMAND)
                              .c_str()),
              0);
    for (const char* workspace : {"folder", "a.gdb", "a.gpkg"}) {
        for (int round = 0; round < 3; ++round) {
            // A new table for each round, so both fields start without values and nothing from an
            // earlier round can hide a lost change.
            const String table = StringView(workspace) == "folder" ? Format("folder{}/cells{}.shp", round, round)
                                                                   : Format("{}/cells{}", workspace, round);
            SCOPED_TRACE(table);
            std::filesystem::create_directories(Format("folder{}", round));
            ASSERT_EQ(std::system(Format("'{0}' CopyFeatures cells.shp {1} --quiet >/dev/null && '{0}' AddField {1} "
                                         "a LONG --quiet >/dev/null && '{0}' AddField {1} b LONG --quiet >/dev/null",
                                         KESSALINE_COMMAND, table)
                                      .c_str()),
                      0);
            // The two runs meet at the table's lock: the second waits for the first, or comes to it once the first is
            // done, and reads its rows anew.
            const auto calculate = [&](StringView field, int value) {
                // The field's name also names the error and code files, so the two runs do not
                // write to the same ones; later rounds overwrite them.
                return Format("('{}' CalculateField {} {} {} --quiet >/dev/null 2>{}.err; echo $? >{}.code)",
                              KESSALINE_COMMAND, table, field, value, field, field);
            };
            ASSERT_EQ(std::system((calculate("a", 1) + " & " + calculate("b", 2) + " & wait").c_str()), 0);
            const String errors = "a: " + ReadFile("a.err") + "b: " + ReadFile("b.err");
            // No refusal is accepted here, unlike with the mosaics: both runs have to succeed,
            // however long one waits.
            EXPECT_EQ(ReadFile("a.code"), "0\n") << errors;
            EXPECT_EQ(ReadFile("b.code"), "0\n") << errors;
            // Reads the whole workspace, which for a.gdb and a.gpkg also holds the tables of
            // earlier rounds, hence the filter by layer below.
            const std::vector<PeerFeature> features = ReadFeaturesWithGdal(GPCatalogPath(table).WorkspacePath());
            const String layer = GPCatalogPath(table).NameInWorkspace();
            // A field left empty in a row, which GDAL reads as null, is a change lost.
            const auto value = [](const PeerFeature& feature, const char* field) {
                const auto found = feature.fields.find(field);
                return found == feature.fields.end() ? String("null") : found->second;
            };
            int64_t rows = 0;
            std::map<String, int64_t> kinds;
            for (const PeerFeature& feature : features) {
                // GDAL names a shapefile's layer without its extension, so the name is also
                // compared with ".shp" added.
                if (!EqualsNoCase(feature.layer, layer) && !EqualsNoCase(feature.layer + ".shp", layer))
                    continue;
                ++rows;
                ++kinds[Format("a={} b={}", value(feature, "a"), value(feature, "b"))];
            }
            EXPECT_EQ(rows, 10000);
            // One kind of row is allowed. If the run for b had overwritten the other's work, a
            // second kind such as "a=null b=2" would show up with its count.
            EXPECT_EQ(kinds, (std::map<String, int64_t>{{"a=1 b=2", rows}})) << errors;
        }
    }
}

/// The tiles of a cache, each by its path within the cache and its bytes.
std::map<String, String> TilesOf(const std::filesystem::path& cache) {
    // The keys are relative to the cache, so caches in different folders can be compared, and the
    // map makes the order of the directory walk irrelevant. The iterator throws if the cache has
    // no "_alllayers" folder.
    std::map<String, String> tiles;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache / "_alllayers")) {
        if (entry.is_regular_file())
            tiles[std::filesystem::relative(entry.path(), cache).string()] = ReadFile(entry.path());
    }
    return tiles;
}

// Takes the raster's name without ".tif". The overwrite option matters for the rounds in which the
// cache is there already. The error output is left to the caller.
String ManageCache(StringView cache, StringView raster) {
    return Format("'{}' ManageTileCache . RECREATE_ALL_TILES {} {}.tif SYLVARONLINE_SCHEME '' "
                  "'18055.954822;9027.977411' '#' '#' '#' 9027.977411 --overwrite --quiet >/dev/null",
                  KESSALINE_COMMAND, cache, raster);
}

TEST(TileCaches, TwoProcessesWritingOneCacheAtOnceEachTakeTurnsOrFailClearlyAndLeaveItWhole) {
    const Sandbox sandbox;
    std::map<String, std::map<String, String>> alone;
    // Different seeds give different cells, and so different tiles, by which the two runs can be
    // told apart. Each cache made alone is the yardstick for the rounds below.
    for (const auto& [raster, seed] : {std::pair("land", 7), std::pair("other", 8)}) {
        ASSERT_EQ(std::system(Format("'{}' CreateRandomRaster . {}.tif 'INTEGER 1 250' '500000 5760000 501000 5761000' "
                                     "10 --env=randomGenerator={} --env=outputCoordinateSystem=EPSG:32633 --quiet "
                                     ">/dev/null && {}",
                                     KESSALINE_COMMAND, raster, seed, ManageCache(Format("{}_alone", raster), raster))
                                  .c_str()),
                  0);
        alone[raster] = TilesOf(Format("{}_alone", raster));
        ASSERT_FALSE(alone[raster].empty());
    }
    // If both rasters gave the same tiles, a mixture of the two runs would look whole and the
    // comparison below would prove nothing.
    ASSERT_NE(alone["land"], alone["other"]);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(Format("round {}", round));
        // In even rounds the cache is made by both at once, in odd ones an old cache is made anew by both.
        const String cache = Format("cache{}", round);
        if (round % 2) {
            ASSERT_EQ(std::system(ManageCache(cache, "land").c_str()), 0);
        }
        const auto manage = [&](StringView raster) {
            return Format("({} 2>{}.err; echo $? >{}.code)", ManageCache(cache, raster), raster, raster);
        };
        ASSERT_EQ(std::system((manage("land") + " & " + manage("other") + " & wait").c_str()), 0);
        const std::map<String, String> tiles = TilesOf(cache);
        // Gathers the rasters whose run succeeded, one or two of them; a run that failed must at
        // least have printed an error.
        StringArray done;
        for (const char* raster : {"land", "other"}) {
            if (ReadFile(Format("{}.code", raster)) == "0\n") {
                done.push_back(raster);
            } else {
                EXPECT_THAT(ReadFile(Format("{}.err", raster)), testing::HasSubstr("ERROR"));
            }
        }
        // Has to stop the test when the list is empty, because front and back may not be called on
        // an empty one.
        ASSERT_FALSE(done.empty()) << ReadFile("land.err") << ReadFile("other.err");
        // The cache holds the tiles of one run whole: of the one that did its work, or of either where both did.
        EXPECT_TRUE(tiles == alone[done.front()] || tiles == alone[done.back()]);
        // Looks through the whole sandbox for names that begin with a dot. A path such as
        // "./land.tif" contains "./" but not "/.", so ordinary files pass, while "./cache0/.part"
        // would be reported.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
            const String path = entry.path();
            EXPECT_EQ(path.find("/."), String::npos) << "left behind";
        }
    }
}

}  // namespace
}  // namespace kessaline
