#include <fstream>

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <unistd.h>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/files/zip_archive.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "host/data/raster/raster_dataset.h"
#include "support/gdal_peer.h"
#include "support/killed_run.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Runs that write several rasters into a folder, killed before each of their writes: after the next open, another
/// program finds every raster of the run or none of them.
class KilledRasters : public ToolTest {
protected:
    /// Kills `words` before its first write, its second and so on up to the last, calling `prepare` in a fresh folder
    /// before each, and `found` after it, which tells which outputs another program sees after the kill at `step`
    /// (none for the run that is not killed); `whole` judges them against
    /// what an unkilled run leaves, by default all of them or none. Where `last` is given, only before each of the
    /// last `last` writes, where a long run puts its outputs in place; of those, before every `every`th, where a run of
    /// many writes changes its outputs in steps that each take several; with KESSALINE_EVERY_STEP in the environment,
    /// before every one.
    static void KillAtEveryWrite(
        const StringArray& words, const std::function<void()>& prepare,
        const std::function<std::vector<bool>(int64_t step)>& found,
        const std::function<bool(const std::vector<bool>&, const std::vector<bool>&)>& whole = AllOrNone,
        int64_t last = std::numeric_limits<int64_t>::max(), int64_t every = 1) {
        int attempts = 0;
        const auto attempt = [&](int64_t step) {
            const String folder = Format("attempt{}", ++attempts);
            fs::create_directory(folder);
            fs::current_path(folder);
            prepare();
            StringArray command = {KESSALINE_COMMAND};
            command.insert(command.end(), words.begin(), words.end());
            command.push_back("--quiet");
            const int64_t writes = RunUntilWrite(command, step);
            ForgetOpenWorkspaces();
            std::vector<bool> seen = found(step);
            fs::current_path("..");
            fs::remove_all(folder);
            return std::pair(writes, seen);
        };
        const auto [writes, done] = attempt(std::numeric_limits<int64_t>::max());
        ASSERT_TRUE(std::ranges::all_of(done, std::identity())) << "the run left out an output";
        int oneSided = 0;
        if (std::getenv("KESSALINE_EVERY_STEP"))
            every = 1;
        for (int64_t step = std::max<int64_t>(1, writes - last + 1); step <= writes; step += every) {
            const std::vector<bool> seen = attempt(step).second;
            if (!whole(seen, done)) {
                ++oneSided;
                ADD_FAILURE() << "killed at write " << step << " of " << writes << ": " << testing::PrintToString(seen);
            }
        }
        EXPECT_EQ(oneSided, 0) << "of " << writes << " kills";
    }

    /// tiles/t0.tif and t1.tif, side by side.
    static void WriteTwoTiles() {
        fs::create_directory("tiles");
        for (int i = 0; i < 2; ++i)
            WriteWithGdal(Format("tiles/t{}.tif", i), "GTiff", 10, 10, 1, GDT_Byte,
                          {500000 + 100.0 * i, 10, 0, 4000000, 0, -10}, std::nullopt,
                          [i](int, int c, int r) { return 10 * i + c + r; });
    }

    /// Whether the mosaic dataset at `path` is there, and whether it holds the two tiles as its items.
    static std::vector<bool> MadeAndFilled(const String& path) {
        try {
            return {true, MosaicDataset::Open(path).Items().size() == 2};
        } catch (const Error&) {
            return {false, false};  // Not there.
        }
    }

    static bool AllOrNone(const std::vector<bool>& seen, const std::vector<bool>& done) {
        return seen == done || std::ranges::none_of(seen, std::identity());
    }

    /// Whether a raster is there for another program, after one of ours has opened `opened`.
    static std::vector<bool> SeenAfterOpening(const String& opened, const StringArray& rasters) {
        try {
            if (!opened.empty())
                RasterDataset::Open(opened);
        } catch (const Error&) {
            // Not there: the others then are not either.
        }
        std::vector<bool> seen;
        for (const String& raster : rasters) {
            GDALDatasetUniquePtr peer(GDALDataset::Open(raster.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
            seen.push_back(peer != nullptr);
        }
        return seen;
    }
};

TEST_F(KilledRasters, RasterToDtedLeavesEveryCellOfTheRunOrNone) {
    // 9 to 12 degrees east, 60 to 61 north: a cell in each of three folders of longitude, which the run makes.
    const auto prepare = [] {
        WriteWithGdal(
            "north.tif", "GTiff", 60, 20, 1, GDT_Int16, {9, 0.05, 0, 61, 0, -0.05}, std::nullopt,
            [](int, int column, int) { return column; }, 4326);
        fs::create_directory("dted");
    };
    // Any cell opened first brings the others, also one that was in place already: after each kill another.
    const StringArray cells = {"dted/DTED0/E009/N60.DT0", "dted/DTED0/E010/N60.DT0", "dted/DTED0/E011/N60.DT0"};
    KillAtEveryWrite({"RasterToDTED", "north.tif", "dted", "DTED_0"}, prepare,
                     [&](int64_t step) { return SeenAfterOpening(cells[step % 3], cells); });
}

TEST_F(KilledRasters, RasterToDtedIsWholeOnceTheFolderNamedIsOpenedAndLeavesNoEmptyFolder) {
    // The folders of the level and of its longitudes new; else the level's there, with one longitude's, empty.
    const StringArray cells = {"dted/DTED0/E009/N60.DT0", "dted/DTED0/E010/N60.DT0", "dted/DTED0/E011/N60.DT0"};
    for (const bool there : {false, true}) {
        SCOPED_TRACE(there ? "a longitude's folder there" : "all folders new");
        const auto prepare = [&] {
            WriteWithGdal(
                "north.tif", "GTiff", 60, 20, 1, GDT_Int16, {9, 0.05, 0, 61, 0, -0.05}, std::nullopt,
                [](int, int column, int) { return column; }, 4326);
            fs::create_directories(there ? "dted/DTED0/E010" : "dted");
        };
        // Whatever of ours next opens the folder that the user named, or the level's, another program then finds
        // every cell or none, and no folder of a longitude without its cell.
        KillAtEveryWrite(
            {"RasterToDTED", "north.tif", "dted", "DTED_0"}, prepare,
            [&](int64_t step) {
                RunUntilWrite({KESSALINE_COMMAND, "GetCount", step % 2 ? "dted" : "dted/DTED0", "--quiet"},
                              std::numeric_limits<int64_t>::max());
                std::vector<bool> seen = SeenAfterOpening("", cells);
                bool noneEmpty = true;
                for (const String& cell : cells) {
                    const fs::path folder = fs::path(cell).parent_path();
                    noneEmpty = noneEmpty &&
                                (fs::exists(cell) || !fs::exists(folder) || (there && folder == "dted/DTED0/E010"));
                }
                seen.push_back(noneEmpty);
                return seen;
            },
            [](const std::vector<bool>& seen, const std::vector<bool>& done) {
                return seen.back() && AllOrNone({seen.begin(), seen.end() - 1}, {done.begin(), done.end() - 1});
            });
    }
}

TEST_F(KilledRasters, AnEditOfARasterInAGpkgLeavesNoCopyOnceTheFileOrItsFolderIsOpened) {
    const auto prepare = [] {
        WriteWithGdal("s.gpkg", "GPKG", 20, 10, 1, GDT_Byte, {500000, 10, 0, 4000100, 0, -10}, std::nullopt,
                      [](int, int column, int row) { return column + row; }, 32633, {"RASTER_TABLE=land"});
    };
    for (const StringArray& words :
         {StringArray{"CalculateStatistics", "s.gpkg/land"}, {"SetRasterProperties", "s.gpkg/land", "ELEVATION"}}) {
        SCOPED_TRACE(words.front());
        KillAtEveryWrite(
            words, prepare,
            [](int64_t step) {
                try {
                    if (step % 2)
                        RasterDataset::Open("s.gpkg/land");
                    else
                        Locate(fs::current_path().string());
                } catch (const Error&) {
                    // Whatever the open finds, it has tidied first.
                }
                std::error_code ignored;
                return std::vector<bool>{!fs::exists(Format(".kessaline-{}", geteuid()), ignored)};
            },
            [](const std::vector<bool>& seen, const std::vector<bool>&) { return seen[0]; });
    }
}

TEST_F(KilledRasters, SplitRasterLeavesEveryTileOrNoneOnceTheFolderIsOpened) {
    const auto prepare = [] {
        WriteWithGdal("field.tif", "GTiff", 100, 60, 1, GDT_UInt16, {0, 1, 0, 60, 0, -1}, std::nullopt,
                      [](int, int column, int) { return column; });
        fs::create_directory("tiles");
    };
    const StringArray tiles = {"tiles/part0.TIF", "tiles/part1.TIF", "tiles/part2.TIF", "tiles/part3.TIF"};
    // Another program sees them as soon as the next of ours opens the folder, whatever it opens there: the folder
    // itself after one kill, a piece after the next.
    KillAtEveryWrite({"SplitRaster", "field.tif", "tiles", "part", "NUMBER_OF_TILES", "TIFF", "#", "2 2"}, prepare,
                     [&](int64_t step) {
                         RunUntilWrite({KESSALINE_COMMAND, "GetCount", step % 2 ? "tiles" : tiles[3], "--quiet"},
                                       std::numeric_limits<int64_t>::max());
                         return SeenAfterOpening("", tiles);
                     });
}

TEST_F(KilledRasters, DownloadRastersLeavesEachRasterWholeWithTheFilesBesideIt) {
    // Two items, each with a world file and statistics beside it.
    const auto prepare = [] {
        fs::create_directories("survey");
        for (const auto& [name, left] : {std::pair("west", 500000), {"east", 500100}}) {
            const String raster = Format("survey/{}.tif", name);
            WriteWithGdal(raster, "GTiff", 10, 10, 1, GDT_Byte, {double(left), 10, 0, 4000100, 0, -10}, std::nullopt,
                          [](int, int c, int r) { return c + r; });
            std::ofstream(Format("survey/{}.tfw", name)) << Format("10\n0\n0\n-10\n{}\n4000095\n", left + 5);
            std::ofstream(raster + ".aux.xml")
                << "<PAMDataset><Metadata><MDI key=\"K\">v</MDI></Metadata></PAMDataset>\n";
        }
        MosaicDataset::Create("m.gpkg/images", {.reference = SpatialReference::FromEpsg(32633)});
        MosaicDataset mosaic = MosaicDataset::Open("m.gpkg/images");
        AddRasters(mosaic, {.inputs = {"survey"}}, [] {});
        mosaic.Finish();
        ForgetOpenWorkspaces();
        fs::create_directory("out");
    };
    // Into the output folder, or into folders of their own below it, which the run makes: the folders of the items.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "in the items' folders" : "in the output folder");
        StringArray words = {"DownloadRasters", "m.gpkg/images", "out", "Name LIKE '%'"};
        if (keep)
            words.insert(words.end(), {"#", "#", "#", "#", "#", "#", "MAINTAIN_FOLDER"});
        KillAtEveryWrite(
            words, prepare,
            [&](int64_t) {
                const fs::path under = keep ? "out" / fs::current_path().relative_path() / "survey" : fs::path("out");
                for (const char* raster : {"east.tif", "west.tif"}) {
                    try {
                        RasterDataset::Open((under / raster).string());
                    } catch (const Error&) {
                        // Not there.
                    }
                }
                std::vector<bool> seen;
                for (const char* file :
                     {"east.tif", "east.tfw", "east.tif.aux.xml", "west.tif", "west.tfw", "west.tif.aux.xml"})
                    seen.push_back(fs::exists(under / file));
                // Nothing half copied, and no folder left empty.
                bool tidy = true;
                for (auto entry = fs::recursive_directory_iterator("out"); entry != fs::recursive_directory_iterator();
                     ++entry) {
                    if (entry->path().filename() == Format(".kessaline-{}", geteuid())) {
                        entry.disable_recursion_pending();
                        continue;
                    }
                    tidy = tidy && entry->path().extension() != ".partial" &&
                           !(entry->is_directory() && fs::is_empty(entry->path()));
                }
                seen.push_back(tidy);
                return seen;
            },
            [](const std::vector<bool>& seen, const std::vector<bool>&) {
                // Each raster with both files beside it, or nothing of it.
                const auto whole = [&](size_t first) {
                    return seen[first] == seen[first + 1] && seen[first] == seen[first + 2];
                };
                return whole(0) && whole(3) && seen[6];
            });
    }
}

TEST_F(KilledRasters, AnEditOfARastersTablesOrWorldFileLeavesItWholeAsBeforeOrAsAfter) {
    // Classes 0 to 3 with colours and named classes; after each kill ours, and another program where it reads the
    // format, read every cell, and the colormap, attribute table and world file are the old ones or the new.
    // A raster of a format that GDAL writes is made by it, any other copied by ours from a .tif so made.
    struct Case {
        const char* raster;
        const char* driver;
        bool peerReads;
        StringArray words;
    };
    const std::vector<Case> cases = {
        {"c.tif", "GTiff", true, {"AddColormap", "c.tif", "#", "colours.clr"}},
        {"c.tif", "GTiff", true, {"DeleteColormap", "c.tif"}},
        {"c.tif", "GTiff", true, {"AddAttributeTable", "c.tif", "OVERWRITE"}},
        {"c.tif", "GTiff", true, {"CreateWorldFile", "c.tif"}},
        {"c.img", "HFA", true, {"AddColormap", "c.img", "#", "colours.clr"}},
        {"c.gdb/c", nullptr, false, {"AddColormap", "c.gdb/c", "#", "colours.clr"}},
        {"c.gdb/c", nullptr, false, {"DeleteColormap", "c.gdb/c"}},
        {"grid", nullptr, true, {"AddColormap", "grid", "#", "colours.clr"}},
        {"grid", nullptr, true, {"DeleteColormap", "grid"}},
        // An input without a coordinate system keeps the one it was taken to have.
        {"n.tif", "GTiff", true, {"ProjectRaster", "n.tif", "out.tif", "EPSG:32632", "#", "#", "#", "#", "EPSG:32633"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(Format("{} {}", each.words.front(), each.raster));
        const String file = each.driver ? each.raster : "c.tif";
        const auto prepare = [&] {
            WriteWithGdal(
                file, each.driver ? each.driver : "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 4000300, 0, -10},
                std::nullopt, [](int, int column, int row) { return (column + row) % 4; }, file == "n.tif" ? 0 : 32633);
            {
                GDALDatasetUniquePtr peer(GDALDataset::Open(file.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
                GDALColorTable colours;
                for (int i = 0; i < 4; ++i) {
                    const GDALColorEntry entry{static_cast<short>(10 * i), 20, 30, 255};
                    colours.SetColorEntry(i, &entry);
                }
                peer->GetRasterBand(1)->SetColorTable(&colours);
            }
            NameClassesWithGdal(file, "Class", GFU_Name, {"water", "wood", "field", "town"});
            if (!each.driver) {
                RunUntilWrite({KESSALINE_COMMAND, "CopyRaster", "c.tif", each.raster, "--quiet"},
                              std::numeric_limits<int64_t>::max());
                ForgetOpenWorkspaces();
            }
            std::ofstream("colours.clr") << "0 200 0 0\n1 0 200 0\n2 0 0 200\n3 90 90 90\n5 1 2 3\n";
            std::ofstream("c.tfw") << "10\n0\n0\n-10\n0\n0\n";
        };
        const auto whole = [](const std::vector<double>& cells) {
            bool right = cells.size() == 40 * 30;
            for (int row = 0; right && row < 30; ++row)
                for (int column = 0; column < 40; ++column)
                    right = right && cells[row * 40 + column] == (column + row) % 4;
            return right ? "whole" : "broken";
        };
        // What is seen: every cell, the first colours, the table's size, the world file.
        const auto state = [&] {
            // Ours first, which completes what a killed run had committed.
            String seen;
            try {
                const RasterDataset dataset = RasterDataset::Open(each.raster);
                const std::unique_ptr<RasterStore> store = dataset.OpenStore();
                std::vector<double> cells(40 * 30);
                store->Read(0, {.columns = 40, .rows = 30}, cells.data());
                String colours;
                for (const ColormapEntry& entry : store->GetColormap(0).value_or(std::vector<ColormapEntry>{})) {
                    if (entry.value < 6)
                        colours += Format("{}:{}/{}/{} ", entry.value, entry.red, entry.green, entry.blue);
                }
                const std::optional<RasterValueTable> table = store->GetAttributeTable(0);
                seen = Format("ours: cells {}, colours {}, table {} by {}, system {}; ", whole(cells), colours,
                              table ? table->rows.size() : 0, table ? table->fields.size() : 0,
                              dataset.GetSpatialReference().Name());
            } catch (const Error& error) {
                seen = Format("ours: {}; ", error.what());
            }
            if (each.peerReads) {
                GDALDatasetUniquePtr peer(GDALDataset::Open(each.raster, GDAL_OF_RASTER | GDAL_OF_READONLY));
                if (!peer)
                    return seen + "peer: unreadable";
                GDALRasterBand* band = peer->GetRasterBand(1);
                std::vector<double> cells(40 * 30);
                if (band->RasterIO(GF_Read, 0, 0, 40, 30, cells.data(), 40, 30, GDT_Float64, 0, 0) != CE_None)
                    cells.clear();
                const GDALColorTable* colours = band->GetColorTable();
                String first;
                for (int i = 0; colours && i < std::min(6, colours->GetColorEntryCount()); ++i) {
                    const GDALColorEntry* entry = colours->GetColorEntry(i);
                    first += Format("{}/{}/{} ", entry->c1, entry->c2, entry->c3);
                }
                const GDALRasterAttributeTable* table = band->GetDefaultRAT();
                const OGRSpatialReference* system = peer->GetSpatialRef();
                seen += Format("peer: cells {}, colours {}, table {} by {}, system {}; ", whole(cells), first,
                               table ? table->GetRowCount() : 0, table ? table->GetColumnCount() : 0,
                               system ? system->GetName() : "none");
            }
            std::ifstream world("c.tfw");
            seen += "world file:";
            for (String line; std::getline(world, line);)
                seen += " " + line;
            return seen;
        };
        String before, after;
        {
            const String folder = "states";
            fs::create_directory(folder);
            fs::current_path(folder);
            prepare();
            before = state();
            StringArray command = {KESSALINE_COMMAND};
            command.insert(command.end(), each.words.begin(), each.words.end());
            command.push_back("--quiet");
            RunUntilWrite(command, std::numeric_limits<int64_t>::max());
            ForgetOpenWorkspaces();
            after = state();
            fs::current_path("..");
            fs::remove_all(folder);
        }
        ASSERT_NE(before, after) << "the run changed nothing";
        KillAtEveryWrite(
            each.words, prepare,
            [&](int64_t) {
                const String seen = state();
                if (seen != before && seen != after)
                    ADD_FAILURE() << seen << "; before: " << before << "; after: " << after;
                return std::vector<bool>{seen == before || seen == after};
            },
            [](const std::vector<bool>& seen, const std::vector<bool>&) { return seen[0]; });
    }
}

TEST_F(KilledRasters, AChangeOfStatisticsKeptBesideARasterLeavesTheOldOnesOrTheNewAndItsOwnFilesWhole) {
    // An R raster keeps them in its .aux.xml, which alone the change replaces.
    const auto prepare = [] {
        WriteWithGdal(
            "r.grd", "RRASTER", 40, 30, 1, GDT_Float32, {500000, 10, 0, 4000300, 0, -10}, std::nullopt,
            [](int, int column, int row) { return column + row; }, 32633);
        RunUntilWrite({KESSALINE_COMMAND, "CalculateStatistics", "r.grd", "--quiet"},
                      std::numeric_limits<int64_t>::max());
        ForgetOpenWorkspaces();
    };
    KillAtEveryWrite({"CalculateStatistics", "r.grd", "3"}, prepare, [](int64_t step) {
        SCOPED_TRACE(Format("killed at write {}", step));
        std::optional<BandStatistics> kept;
        try {
            kept = RasterDataset::Open("r.grd").OpenStore()->GetStatistics(0);
        } catch (const Error& error) {
            ADD_FAILURE() << error.what();
        }
        GDALDatasetUniquePtr peer(GDALDataset::Open("r.grd", GDAL_OF_RASTER | GDAL_OF_READONLY));
        std::vector<float> cells(40 * 30);
        bool whole = peer && peer->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, 40, 30, cells.data(), 40, 30, GDT_Float32,
                                                              0, 0) == CE_None;
        for (int row = 0; whole && row < 30; ++row)
            for (int column = 0; column < 40; ++column)
                whole = whole && cells[row * 40 + column] == column + row;
        EXPECT_TRUE(whole);
        EXPECT_TRUE(kept && (kept->skipX == 1 || kept->skipX == 3) && kept->minimum == 0 && kept->maximum == 68);
        return std::vector<bool>{kept && kept->skipX == 3};
    });
}

TEST_F(KilledRasters, TheRastersOfACollectionInAGeodatabaseTakeEffectWithItOrNotAtAll) {
    // Two items, whose rasters go into the .gpkg of the collection, or into another store than the collection's: a
    // .gpkg, a .gdb or a folder; or into a .gpkg beside a collection in a new .gpkg.
    const auto prepare = [this] {
        WriteTwoTiles();
        WriteWithGdal("s.gpkg", "GPKG", 4, 4, 1, GDT_Byte, {500000, 10, 0, 4000100, 0, -10}, std::nullopt,
                      [](int, int column, int row) { return column + row; }, 32633, {"RASTER_TABLE=land"});
        Run("CreateFileGDB", {".", "w.gdb"});
        fs::create_directory("out");
        ForgetOpenWorkspaces();
    };
    // How another program finds an item's raster in each.
    const auto peerPath = [](const String& items, const String& item) {
        return items.ends_with(".gdb")    ? Format("{}/kessaline.raster.{}.tif", items, item)
               : items.ends_with(".gpkg") ? Format("GPKG:{}:{}", items, item)
                                          : Format("{}/{}.tif", items, item);
    };
    for (const auto& [collection, items] : {std::pair("s.gpkg/coll", "s.gpkg"),
                                            {"w.gdb/coll", "s.gpkg"},
                                            {"s.gpkg/coll", "w.gdb"},
                                            {"s.gpkg/coll", "out"},
                                            {"c.gpkg/coll", "s.gpkg"}}) {
        SCOPED_TRACE(collection);
        KillAtEveryWrite(
            {"GenerateRasterCollection", collection, "Folder", "Path tiles;Filter *.tif", "#", "#", "#",
             "GENERATE_RASTERS", items, "TIFF"},
            prepare,
            [&](int64_t) {
                // Once one of ours has opened the collection, another program finds both rasters or neither, and
                // the collection names them as its items' or names none.
                bool named = false, made = false;
                try {
                    MosaicDataset opened = MosaicDataset::Open(collection);
                    made = true;
                    named = opened.Items().size() == 2 &&
                            std::ranges::all_of(opened.Items(),
                                                [](const MosaicItem& item) { return !item.cachePath.empty(); });
                } catch (const Error&) {
                    // Not made yet.
                }
                std::vector<bool> seen =
                    SeenAfterOpening(String(items) == "out" ? "out/t0.tif" : Format("{}/t0", items),
                                     {peerPath(items, "t0"), peerPath(items, "t1")});
                seen.push_back(named);
                // In a .gpkg the collection itself appears with its items; a .gdb shows only what was published, and
                // there it is made first.
                if (String(collection).starts_with("s.gpkg") || String(collection).starts_with("c.gpkg"))
                    seen.push_back(made);
                return seen;
            },
            AllOrNone, 60);
    }
}

TEST_F(KilledRasters, ACollectionThatAKilledRunMadeInAGdbGoesWithTheNextOpenWhileItHoldsNoItem) {
    // A .gdb shows the collection once it is made, before its items: in one there, and in one that the run makes. Of
    // the run's thousand writes, before every eighth: each step of it takes several.
    const auto prepare = [this] {
        WriteTwoTiles();
        Run("CreateFileGDB", {".", "w.gdb"});
        ForgetOpenWorkspaces();
    };
    for (const String collection : {"w.gdb/coll", "n.gdb/coll"}) {
        SCOPED_TRACE(collection);
        KillAtEveryWrite(
            {"GenerateRasterCollection", collection, "Folder", "Path tiles;Filter *.tif"}, prepare,
            [&](int64_t) {
                // Once one of ours has opened it, it is there with both items or not at all, and so is
                // the .gdb that the run made.
                std::vector<bool> seen = MadeAndFilled(collection);
                if (collection.starts_with("n.gdb"))
                    seen.push_back(fs::exists("n.gdb"));
                return seen;
            },
            AllOrNone, std::numeric_limits<int64_t>::max(), 8);
    }
}

TEST_F(KilledRasters, AMosaicDatasetThatAKilledRunMakesInADatabaseIsThereWithItsItemsOrNotAtAll) {
    // The mosaic dataset is made and filled in the run's one transaction: no open of ours needs to take an empty one
    // away, nor one built aside.
    std::optional<TestDatabase> database;
    for (const auto& [words, output] :
         {std::pair<StringArray, String>(
              {"GenerateRasterCollection", "db.brv/coll", "Folder", "Path tiles;Filter *.tif"}, "db.brv/coll"),
          {{"CreateReferencedMosaicDataset", "src.gpkg/m", "db.brv/ref"}, "db.brv/ref"}}) {
        SCOPED_TRACE(output);
        const auto prepare = [&] {
            WriteTwoTiles();
            if (words[0] == "CreateReferencedMosaicDataset")
                Run("GenerateRasterCollection", {"src.gpkg/m", "Folder", "Path tiles;Filter *.tif"});
            database.reset();
            database.emplace();
            ForgetOpenWorkspaces();
        };
        KillAtEveryWrite(
            words, prepare,
            [&](int64_t) {
                std::vector<bool> seen = MadeAndFilled(output);
                seen.push_back(!DatasetExists(output + "_building"));
                return seen;
            },
            [](const std::vector<bool>& seen, const std::vector<bool>& done) {
                return seen == done || (!seen[0] && !seen[1] && seen[2]);
            },
            std::numeric_limits<int64_t>::max(), 4);
    }
    database.reset();
}

TEST_F(KilledRasters, AReferencedMosaicDatasetMadeOrReplacedIsTheOldOneOrTheNewOneWholeAndNothingBuiltAsideStays) {
    // The old ones show one of the source's two items, the new ones both. Each run takes a thousand writes or more, in
    // steps of dozens: before every 25th.
    const auto prepare = [this] {
        WriteTwoTiles();
        Run("GenerateRasterCollection", {"src.gpkg/m", "Folder", "Path tiles;Filter *.tif"});
        Run("CreateFileGDB", {".", "w.gdb"});
        for (const char* old : {"w.gdb/ref", "r.gpkg/ref", "all.amd"})
            Run("CreateReferencedMosaicDataset", {"src.gpkg/m", old, "#", "#", "#", "Name = 't0'"});
        ForgetOpenWorkspaces();
    };
    for (const auto& [output, old] : {std::pair<String, size_t>("w.gdb/ref", 1),
                                      {"r.gpkg/ref", 1},
                                      {"all.amd", 1},
                                      {"w.gdb/new", 0},
                                      {"new.amd", 0}}) {
        SCOPED_TRACE(output);
        const bool file = output.ends_with(".amd");
        const String opened = file ? Format("{0}/{1}", output, output.substr(0, output.size() - 4)) : output;
        KillAtEveryWrite(
            {"CreateReferencedMosaicDataset", "src.gpkg/m", output, "--overwrite"}, prepare,
            [&](int64_t) {
                // Once one of ours has opened it, it is whole, and what was built aside is gone.
                size_t items = 0;
                try {
                    items = MosaicDataset::Open(opened).Items().size();
                } catch (const Error&) {
                    // Not there.
                }
                const bool aside =
                    file ? fs::exists(Format(".{}.building", output)) : DatasetExists(output + "_building");
                return std::vector<bool>{items == 2, items == old || items == 2, !aside};
            },
            [](const std::vector<bool>& seen, const std::vector<bool>&) { return seen[1] && seen[2]; },
            std::numeric_limits<int64_t>::max(), 25);
    }
}

TEST_F(KilledRasters, AKilledCopyOfAnImagePackageLeavesNoFolderOfItsContentOnceTheFolderIsOpened) {
    // The package's rasters are read from a folder of their own beside the output, which a kill cannot remove.
    const auto prepare = [] {
        WriteWithGdal("ms.tif", "GTiff", 40, 40, 3, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                      [](int b, int c, int r) { return b + c + r; });
        ZipWriter package("images.ipk");
        package.AddFile("west/ms.tif", "ms.tif");
        package.Close();
    };
    KillAtEveryWrite(
        {"CopyRaster", "images.ipk", "copied.tif"}, prepare,
        [](int64_t) {
            ListChildren(".");
            for (const fs::directory_entry& entry : fs::directory_iterator("."))
                if (entry.is_directory())
                    ADD_FAILURE() << entry.path() << " is left";
            return SeenAfterOpening("", {"copied.tif"});
        },
        AllOrNone, 12);
}

}  // namespace
}  // namespace kessaline
