/*
 * Puts rasters made with GDAL into a PostgreSQL database with the raster tools and checks them
 * from three sides: through GDAL's PostGIS raster driver, by SQL on the tables and PostGIS's
 * views, and through the program's own RasterDataset. The fixture opens the database, installs the
 * raster type and writes heights.tif before each test; the tools reach that database by the path
 * "db.brv". What the tiles can hold must be visible to other programs, while the rest is kept in
 * the comment on the raster column and has to come back in a copy. Several tests put a file
 * through the same tool and use it as the measure.
 */
#include <numbers>

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogr_spatialref.h>

#include "host/data/catalog.h"
#include "host/data/raster/raster_dataset.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

// In GDAL's order: x of the top left corner, cell width, skew, y of that corner, skew, and the
// cell height, negative as rows run south. The 600 by 300 cells of heights.tif thus reach from
// (500000, 4000000) to (506000, 3997000).
constexpr std::array<double, 6> c_origin = {500000, 10, 0, 4000000, 0, -10};

class PostgresRasters : public ToolTest {
protected:
    // The extension has to be there before a test writes a raster, since the tiles are of the type
    // that it brings. The heights run from 0 to 598 * 3 + 299 = 2093, so the modulus never bites
    // and no cell with data comes near the NoData value 65535.
    PostgresRasters() {
        TestDatabase::AdminSql("CREATE EXTENSION IF NOT EXISTS postgis_raster", database.Database());
        // 16-bit heights over more than one tile each way, with NoData in the last column.
        WriteWithGdal("heights.tif", "GTiff", 600, 300, 1, GDT_UInt16, c_origin, 65535.0,
                      [](int, int column, int row) { return column == 599 ? 65535 : (column * 3 + row) % 4096; });
    }

    /// What GDAL's PostGIS raster driver reads of a table in the user's schema.
    PeerRaster ReadThroughGdal(StringView table) const {
        // The schema bears the user's name. With mode=2 the driver takes the whole table as one
        // raster put together from its tiles; otherwise it would offer the rows as rasters of
        // their own.
        return ReadWithGdal(Format("PG:host={} port=5432 dbname={} user={} schema={} table={} mode=2",
                                   TestDatabase::ServerFolder(), database.Database(), database.User(), database.User(),
                                   table));
    }

    // As a member it is ready before the constructor's body runs, which installs the extension in
    // it.
    TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(PostgresRasters, ReadByGdal) {
    Run("CopyRaster", {"heights.tif", "db.brv/heights"});
    const PeerRaster written = ReadThroughGdal("heights"), original = ReadWithGdal("heights.tif");
    EXPECT_EQ(std::tuple(written.columns, written.rows, written.bands, written.type, written.noData),
              std::tuple(600, 300, 1, GDT_UInt16, 65535.0));
    EXPECT_EQ(std::vector(written.transform, written.transform + 6), std::vector(c_origin.begin(), c_origin.end()));
    EXPECT_EQ(written.cells, original.cells);
    EXPECT_THAT(written.wkt, testing::HasSubstr("32633"));
    // 600 columns need three tiles (256, 256 and 88) and 300 rows need two (256 and 44), which
    // makes 6 tiles, the narrowest 88 wide. A tile padded to full size would give 256 here.
    EXPECT_EQ(database.Sql(Format("SELECT count(*), min(ST_Width(rast)) FROM {}.heights", database.User())), "6|88")
        << "tiles of 256 by 256 cells, cut at the edges";
    // PostGIS's view takes these from the table itself, so they show what other programs learn
    // without reading a cell. 16BUI is its name for unsigned 16-bit cells.
    EXPECT_EQ(database.Sql("SELECT srid, num_bands, pixel_types[1] FROM raster_columns WHERE r_table_name = 'heights'"),
              "32633|1|16BUI");

    // Read back through our own layer, with the statistics that the database keeps nowhere else.
    Run("CopyRaster", {"db.brv/heights", "back.tif"});
    const PeerRaster back = ReadWithGdal("back.tif");
    EXPECT_EQ(back.cells, original.cells);
    EXPECT_EQ(back.noData, 65535.0);
    const std::optional<BandStatistics> statistics =
        RasterDataset::Open("db.brv/heights").OpenStore()->GetStatistics(0);
    ASSERT_TRUE(statistics);
    // The highest cell with data is at column 598 and row 299: 1794 + 299 = 2093. A maximum of
    // 65535 would mean that the NoData column had been counted.
    EXPECT_EQ(std::tuple(statistics->minimum, statistics->maximum), std::tuple(0.0, 2093.0));

    // Bytes of three bands, and reals.
    WriteWithGdal("rgb.tif", "GTiff", 40, 30, 3, GDT_Byte, c_origin, std::nullopt,
                  [](int band, int column, int row) { return (band * 50 + column + row) % 256; });
    // Quarters and halves are exact in binary, so the cells can be compared for equality. The
    // NoData value is negative and not whole, and would be lost if it passed through an integer on
    // its way to the tiles.
    WriteWithGdal("reals.tif", "GTiff", 40, 30, 1, GDT_Float64, c_origin, -0.5,
                  [](int, int column, int row) { return row == 2 ? -0.5 : column * 0.25 - row; });
    Run("CopyRaster", {"rgb.tif", "db.brv/rgb"});
    Run("CopyRaster", {"reals.tif", "db.brv/reals"});
    EXPECT_EQ(ReadThroughGdal("rgb").cells, ReadWithGdal("rgb.tif").cells);
    const PeerRaster reals = ReadThroughGdal("reals");
    EXPECT_EQ(std::tuple(reals.type, reals.noData), std::tuple(GDT_Float64, -0.5));
    EXPECT_EQ(reals.cells, ReadWithGdal("reals.tif").cells);
}

TEST_F(PostgresRasters, TilesOfTheSizeAsked) {
    // Of any size, though the file written first keeps multiples of 16.
    environment.Set("tileSize", "100 60");
    // Neither 100 nor 60 is a multiple of 16, so the tiles in the database can't simply be the
    // blocks of the file written first: the cells have to be cut anew.
    Run("CopyRaster", {"heights.tif", "db.brv/tiled"});
    const RasterShape stored = RasterDataset::Open("db.brv/tiled").Shape();
    EXPECT_EQ(std::pair(stored.blockColumns, stored.blockRows), std::pair(100, 60));
    // 600 / 100 = 6 tiles across and 300 / 60 = 5 down, with no remainder, give 30 tiles of full
    // size.
    EXPECT_EQ(database.Sql(
                  Format("SELECT count(*), max(ST_Width(rast)), max(ST_Height(rast)) FROM {}.tiled", database.User())),
              "30|100|60");
    EXPECT_EQ(ReadThroughGdal("tiled").cells, ReadWithGdal("heights.tif").cells);
}

TEST_F(PostgresRasters, ListedCopiedRenamedAndDeleted) {
    Run("CopyRaster", {"heights.tif", "db.brv/heights"});
    const std::optional<DataElement> element = Describe("db.brv/heights");
    ASSERT_TRUE(element);
    EXPECT_TRUE(element->Is(DatasetKind::RasterDataset));

    Run("Copy", {"db.brv/heights", "db.brv/copied"});
    Run("Rename", {"db.brv/copied", "db.brv/renamed"});
    // The old name has to be gone after the renaming, while the cells are found under the new one.
    // The source of the copy is left alone.
    EXPECT_FALSE(Describe("db.brv/copied"));
    EXPECT_EQ(ReadThroughGdal("renamed").cells, ReadWithGdal("heights.tif").cells);
    Run("Copy", {"db.brv/renamed", "copy.img"});
    EXPECT_EQ(ReadWithGdal("copy.img").cells, ReadWithGdal("heights.tif").cells);
    // A table that another program loaded is read from its tiles, two of them here.
    database.Sql("CREATE TABLE loaded (rid integer PRIMARY KEY, rast raster); INSERT INTO loaded VALUES "
                 "(1, ST_AddBand(ST_MakeEmptyRaster(20, 10, 500000, 4000000, 10, -10, 0, 0, 32633), '8BUI'::text, "
                 "7::float8, 0::float8)), "
                 "(2, ST_AddBand(ST_MakeEmptyRaster(20, 10, 500000, 3999900, 10, -10, 0, 0, 32633), '8BUI'::text, "
                 "9::float8, 0::float8))");
    Run("CopyRaster", {"db.brv/loaded", "loaded.tif"});
    const PeerRaster loaded = ReadWithGdal("loaded.tif");
    // The second tile starts 100 below the first, which is its height of 10 rows of 10, so the two
    // join to 20 by 20 cells. Index 0 is the top left cell, from the tile of sevens; index 399 =
    // 19 * 20 + 19 is the last cell, from the tile of nines.
    EXPECT_EQ(std::tuple(loaded.columns, loaded.rows, loaded.noData, loaded.cells[0][0], loaded.cells[0][399]),
              std::tuple(20, 20, 0.0, 7.0, 9.0));
    // One whose tiles have another key is read by it; one without a key is refused, saying what to do.
    database.Sql("CREATE TABLE keyed (tile bigint PRIMARY KEY, rast raster); INSERT INTO keyed SELECT 10 - rid, rast "
                 "FROM loaded; CREATE TABLE unkeyed AS SELECT rast FROM loaded");
    // The keys are 10 - rid, so 9 and 8: they run against the order of the tiles from north to
    // south. A reader that placed tiles by the order of their keys would swap the halves, and the
    // cells would differ from those of `loaded`.
    Run("CopyRaster", {"db.brv/keyed", "keyed.tif"});
    EXPECT_EQ(ReadWithGdal("keyed.tif").cells, loaded.cells);
    Run("Copy", {"db.brv/keyed", "db.brv/rekeyed"});
    EXPECT_EQ(ReadThroughGdal("rekeyed").cells, loaded.cells);
    // CREATE TABLE AS copies the rows but no constraints, so this table has no primary key
    // although its source has one. The message has to hold the SQL that would add it.
    const ToolResult unkeyed = Try("CopyRaster", {"db.brv/unkeyed", "unkeyed.tif"});
    EXPECT_FALSE(unkeyed.ok);
    EXPECT_THAT(unkeyed.ErrorText(), testing::HasSubstr("ADD COLUMN rid serial PRIMARY KEY"));
    Run("Delete", {"db.brv/renamed"});
    EXPECT_FALSE(Describe("db.brv/renamed"));
    // raster_columns is a view over the database's own catalog, so a row left here would mean that
    // the table was still there.
    EXPECT_EQ(database.Sql("SELECT count(*) FROM raster_columns WHERE r_table_name = 'renamed'"), "0");
}

TEST_F(PostgresRasters, CopiedWithTheirPyramidsAndStatistics) {
    WriteWithGdal("large.tif", "GTiff", 1100, 1030, 1, GDT_Byte, c_origin, 255.0,
                  [](int, int column, int row) { return row < 3 ? 255 : (column * 7 + row * 3) % 200; });
    Run("CopyRaster", {"large.tif", "db.brv/large"});
    Run("BuildPyramids", {"db.brv/large", "-1", "NONE", "BILINEAR"});
    Run("CalculateStatistics", {"db.brv/large", "2", "2"});
    // Gives the skip factors of the first band's statistics, or (0, 0) where there are none, so
    // that lost statistics fail the comparison with (2, 2) instead of being read through an empty
    // optional.
    const auto skips = [](StringView path) {
        const std::optional<BandStatistics> statistics = RasterDataset::Open(path).OpenStore()->GetStatistics(0);
        return statistics ? std::pair(statistics->skipX, statistics->skipY) : std::pair(0, 0);
    };
    // Within the database, its tiles, levels and statistics as they are.
    Run("Copy", {"db.brv/large", "db.brv/copied"});
    // The overview tables carry the raster's name, so a copy needs tables of its own under names
    // made from "copied", registered in PostGIS's view as belonging to it. Tables still registered
    // for "large" would not be found by this query.
    EXPECT_EQ(database.Sql("SELECT string_agg(o_table_name, ',' ORDER BY overview_factor) FROM raster_overviews "
                           "WHERE r_table_name = 'copied'"),
              "o_2_copied,o_4_copied,o_8_copied");
    EXPECT_EQ(ReadThroughGdal("copied").cells, ReadWithGdal("large.tif").cells);
    EXPECT_EQ(ReadThroughGdal("o_2_copied").cells, ReadThroughGdal("o_2_large").cells);
    EXPECT_EQ(skips("db.brv/copied"), std::pair(2, 2));
    // Out of it and into it, levels of the same sizes and the statistics come along, as with a file.
    Run("Copy", {"db.brv/large", "out.img"});
    // The levels come along as a count of three, and the skip factors of 2 show that the
    // statistics are those calculated above with these factors.
    const PeerRaster out = ReadWithGdal("out.img");
    EXPECT_EQ(out.overviews, 3);
    EXPECT_EQ(skips("out.img"), std::pair(2, 2));
    Run("Copy", {"out.img", "db.brv/back"});
    // The way back starts from the .img and not from the database, so pyramids and statistics must
    // have survived both crossings.
    EXPECT_EQ(ReadThroughGdal("back").overviews, 3);
    EXPECT_EQ(skips("db.brv/back"), std::pair(2, 2));
    EXPECT_EQ(ReadThroughGdal("back").cells, ReadWithGdal("large.tif").cells);
}

TEST_F(PostgresRasters, TakenAndMadeByTheRasterTools) {
    Run("CopyRaster", {"heights.tif", "db.brv/heights"});
    Run("CalculateStatistics", {"db.brv/heights", "2", "2"});
    const std::optional<BandStatistics> skipped = RasterDataset::Open("db.brv/heights").OpenStore()->GetStatistics(0);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(std::tuple(skipped->skipX, skipped->skipY), std::tuple(2, 2));

    Run("ClipRaster", {"db.brv/heights", "500100 3998000 502000 3999900", "db.brv/clipped"});
    const PeerRaster clipped = ReadThroughGdal("clipped");
    // The rectangle lies on cell edges: (502000 - 500100) / 10 = 190 columns and (3999900 -
    // 3998000) / 10 = 190 rows, starting at x = 500100. No cell is cut, so the sizes are exact.
    EXPECT_EQ(std::tuple(clipped.columns, clipped.rows, clipped.transform[0]), std::tuple(190, 190, 500100.0));
    Run("Resample", {"db.brv/heights", "db.brv/coarse", "20"});
    // The width of 6000 at a cell size of 20 gives 300 columns.
    EXPECT_EQ(ReadThroughGdal("coarse").columns, 300);
    Run("AddAttributeTable", {"db.brv/clipped"});
    EXPECT_TRUE(RasterDataset::Open("db.brv/clipped").OpenStore()->GetAttributeTable(0));

    // A table's fields beside Value and Count go into the database with it.
    WriteWithGdal("classes.tif", "GTiff", 20, 10, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    NameClassesWithGdal("classes.tif", "Class", GFU_Name, {"none", "field", "forest"});
    Run("CopyRaster", {"classes.tif", "db.brv/classes"});
    const std::optional<RasterValueTable> kept =
        RasterDataset::Open("db.brv/classes").OpenStore()->GetAttributeTable(0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->fields,
              (std::vector<RasterTableField>{{"Class", Variant::Kind::Text, RasterTableField::Role::Name}}));
    ASSERT_EQ(kept->rows.size(), 3U);
    // Of columns 0 to 19, six leave a remainder of 2 (2, 5, 8, 11, 14 and 17), and over 10 rows
    // that makes 60 cells. The other two classes have seven columns and so 70 cells.
    EXPECT_EQ(kept->rows[2], (RasterTableRow{2, 60, {Variant("forest")}}));
}

TEST_F(PostgresRasters, WhatIsWrittenIsComparedWithWhatWasGiven) {
    // Two bands that stand for other values, and a system that no authority names.
    WriteWithGdal("scaled.tif", "GTiff", 5, 5, 2, GDT_Byte, c_origin, std::nullopt,
                  [](int band, int column, int row) { return band + column + row; });
    ScaleWithGdal("scaled.tif", {{5, 10}, {4, 2}});
    {
        // The inner scope matters: the dataset is closed at its end, which writes the coordinate
        // system into the file before CopyRaster opens it by name.
        GDALDatasetUniquePtr dataset(GDALDataset::Open("scaled.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        OGRSpatialReference reference;
        reference.importFromProj4("+proj=cea +lon_0=-117.333333333333 +lat_ts=33.75 +x_0=0 +y_0=0 +datum=NAD27 "
                                  "+units=m +no_defs");
        dataset->SetSpatialRef(&reference);
    }
    // Both are kept in the comment on the raster column, which other programs do not read, and the run says so.
    const ToolResult copied = Run("CopyRaster", {"scaled.tif", "db.brv/scaled"});
    EXPECT_THAT(copied.Log(), testing::HasSubstr("88030 : db.brv/scaled does not keep all that its input holds: "));
    EXPECT_THAT(copied.Log(),
                testing::HasSubstr("the coordinate system: unknown kept only in the comment on its raster "
                                   "column, which other programs do not read, as the format names a "
                                   "system in its tiles by an EPSG code, which it has none of"));
    EXPECT_THAT(copied.Log(), testing::HasSubstr("the scale and offset of band 2: 4 and 2 kept only in the comment on "
                                                 "its raster column"));
    // 0 is PostGIS's number for an unknown system. GDAL, which goes by the tiles, therefore sees
    // no system at all, although the comment keeps it.
    EXPECT_EQ(database.Sql("SELECT srid FROM raster_columns WHERE r_table_name = 'scaled'"), "0");
    EXPECT_EQ(ReadThroughGdal("scaled").wkt, "");
    const std::unique_ptr<RasterStore> store = RasterDataset::Open("db.brv/scaled").OpenStore();
    // The store counts bands from 0, while GDAL and the messages of the run count from 1:
    // GetScaling(1) is the "band 2" named in the log. The pairs are scale, then offset.
    EXPECT_EQ(std::pair(store->GetScaling(0), store->GetScaling(1)),
              std::pair(ValueScaling{5, 10}, ValueScaling{4, 2}));
    Run("CopyRaster", {"db.brv/scaled", "back.tif"});
    GDALDatasetUniquePtr back(GDALDataset::Open("back.tif", GDAL_OF_RASTER));
    EXPECT_EQ(std::pair(back->GetRasterBand(2)->GetScale(), back->GetRasterBand(2)->GetOffset()), std::pair(4.0, 2.0));
    // Tiles always lie somewhere: a photograph that lies nowhere is given a place, and the run says so.
    {
        // No geotransform is set, so the file has no place on the ground. The pointer goes out of
        // scope before the copy, which closes the file and puts it on disk.
        GDALDatasetUniquePtr photo(
            GetGDALDriverManager()->GetDriverByName("GTiff")->Create("photo.tif", 3, 2, 1, GDT_Byte, nullptr));
        ASSERT_NE(photo, nullptr);
    }
    EXPECT_THAT(Run("CopyRaster", {"photo.tif", "db.brv/photo"}).Log(),
                testing::HasSubstr("db.brv/photo does not keep all that its input holds: the want of a place: the "
                                   "format places every raster"));
}

TEST_F(PostgresRasters, ColoursClassesAndASystemThatTheDatabaseDoesNotListStayInTheCommentAndTheRunSaysSo) {
    // Classes with their colours (a .tif holds 256) and names, in a system whose EPSG code the database's list of
    // systems lacks.
    WriteWithGdal("classes.tif", "GTiff", 5, 5, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("classes.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        GDALColorTable colours;
        // Three colours are set, with reds of 0, 80 and 160. The file fills the table up to 256
        // entries, which is why the message and the store speak of 256 and not of 3.
        for (int value = 0; value < 3; ++value) {
            const GDALColorEntry entry{static_cast<short>(80 * value), 100, 200, 255};
            colours.SetColorEntry(value, &entry);
        }
        dataset->GetRasterBand(1)->SetColorTable(&colours);
    }
    NameClassesWithGdal("classes.tif", "Class_Name", GFU_Name, {"water", "forest", "field"});
    // This has to come before the copy, which looks the system up in this list. The code itself
    // stays a valid EPSG code; only this database has no row for it, unlike the system without any
    // code in the scaled raster's test.
    TestDatabase::AdminSql("DELETE FROM spatial_ref_sys WHERE auth_srid = 32633", database.Database());
    const ToolResult copied = Run("CopyRaster", {"classes.tif", "db.brv/classes"});
    for (const char* said :
         {"db.brv/classes does not keep all that its input holds: the colormap: the colours of its 256 values kept "
          "only in the comment on its raster column, which other programs do not read",
          "the attribute table (3 rows): kept, with any class names, only in the comment on its raster column, which "
          "other programs do not read",
          "only in the comment on its raster column, which other programs do not read, as the format names a system "
          "in its tiles by its row in the database's spatial_ref_sys, which has none of EPSG 32633"})
        EXPECT_THAT(copied.Log(), testing::HasSubstr(said));
    EXPECT_EQ(database.Sql("SELECT srid FROM raster_columns WHERE r_table_name = 'classes'"), "0");
    const PeerRaster seen = ReadThroughGdal("classes");
    // The other side of the messages above: a program that reads the tiles alone finds no system,
    // no colours and no table. If one of these turned up here, the warning about it would be
    // untrue.
    EXPECT_EQ(seen.wkt, "");
    EXPECT_FALSE(seen.colormap);
    EXPECT_EQ(seen.ratRows, 0);
    // Our own readers find them all.
    const std::unique_ptr<RasterStore> store = RasterDataset::Open("db.brv/classes").OpenStore();
    // An absent colormap or table counts as empty here, so that its loss shows as a size of 0 in a
    // failed comparison and the checks after it still run.
    EXPECT_EQ(store->GetColormap(0).value_or(std::vector<ColormapEntry>{}).size(), 256u);
    EXPECT_EQ(store->GetAttributeTable(0).value_or(RasterValueTable{}).rows.size(), 3u);
    EXPECT_EQ(SpatialReference::Parse(store->Shape().wkt).EpsgCode(), 32633);
}

TEST_F(PostgresRasters, TheUnitOfTheValuesGoesIntoTheDatabaseAndComesBack) {
    // Heights in feet of a scale, and a unit alone.
    WriteWithGdal("feet.tif", "GTiff", 6, 4, 1, GDT_Int16, c_origin, -999.0,
                  [](int, int column, int row) { return column == 0 ? -999 : 100 + column * 10 + row; });
    WriteWithGdal("celsius.tif", "GTiff", 6, 4, 1, GDT_Float32, c_origin, std::nullopt,
                  [](int, int column, int row) { return column * 0.5 - row; });
    ScaleWithGdal("feet.tif", {{0.5, 0}});
    for (const auto& [path, unit] : {std::pair("feet.tif", "ft"), {"celsius.tif", "degree_C"}}) {
        // Reopened for update on each pass and closed at its end, so the unit is in the file
        // before the copies below. For feet.tif it joins the scale set just before; celsius.tif
        // gets a unit without a scale.
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path, GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->GetRasterBand(1)->SetUnitType(unit);
    }
    for (const auto& [input, table, unit] :
         {std::tuple("feet.tif", "feet", "ft"), {"celsius.tif", "celsius", "degree_C"}}) {
        SCOPED_TRACE(input);
        const String inDatabase = Format("db.brv/{}", table), back = Format("{}_back.tif", table);
        Run("CopyRaster", {input, inDatabase});
        EXPECT_EQ(RasterDataset::Open(inDatabase).OpenStore()->GetScaling(0).unit, unit);
        Run("CopyRaster", {inDatabase, back});
        GDALDatasetUniquePtr read(GDALDataset::Open(back.c_str(), GDAL_OF_RASTER));
        EXPECT_STREQ(read->GetRasterBand(1)->GetUnitType(), unit);
        EXPECT_EQ(ReadWithGdal(back).cells, ReadWithGdal(input).cells);
    }
    // The unit must not push out the scale: both belong to the same scaling of the band, and
    // feet.tif has both.
    EXPECT_EQ(RasterDataset::Open("db.brv/feet").OpenStore()->GetScaling(0).scale, 0.5);
}

TEST_F(PostgresRasters, WarpedAsFilesAre) {
    Run("CopyRaster", {"heights.tif", "db.brv/heights"});
    // Each tool gives the raster in the database, written into the database, the cells and the place that it gives
    // the file, written into a file. "IN" and "OUT" stand for the input and the output.
    const std::vector<std::pair<String, StringArray>> runs = {
        {"Flip", {"IN", "OUT"}},
        {"Mirror", {"IN", "OUT"}},
        {"Rotate", {"IN", "OUT", "30", "#", "BILINEAR"}},
        {"Warp",
         {"IN", "500100 3999900;505900 3999900;500100 3997100;505000 3997500",
          "500200 3999800;505800 3999950;500000 3997000;505100 3997300", "OUT", "POLYORDER1", "CUBIC"}},
        {"ProjectRaster", {"IN", "OUT", "EPSG:32632", "BILINEAR"}},
        {"Resample", {"IN", "OUT", "25", "BILINEAR"}},
    };
    // Cells must be equal, while the six numbers of the place may differ by 1e-6, since they take
    // different ways through tile headers and through a file. The tool's name goes into the
    // messages, as the same checks serve every run.
    const auto compare = [&](const String& tool, const PeerRaster& ours, const PeerRaster& file) {
        EXPECT_EQ(std::tuple(ours.columns, ours.rows, ours.noData), std::tuple(file.columns, file.rows, file.noData))
            << tool;
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(ours.transform[i], file.transform[i], 1e-6) << tool << " " << i;
        EXPECT_EQ(ours.cells, file.cells) << tool;
    };
    int made = 0;
    // Runs one tool twice, with "IN" and "OUT" filled in first for the database and then for
    // files, and compares the outputs. For input "heights" the first run reads db.brv/heights and
    // writes db.brv/out1, the second reads heights.tif and writes out1.tif. Other values pass
    // unchanged. The count goes up with each call, so no output meets an earlier one.
    const auto both = [&](const String& input, const String& tool, const StringArray& values) {
        const String name = Format("out{}", ++made);
        StringArray inDatabase = values, inFiles = values;
        for (size_t i = 0; i < values.size(); ++i) {
            if (values[i] == "IN" || values[i] == "OUT") {
                inDatabase[i] = values[i] == "IN" ? "db.brv/" + input : "db.brv/" + name;
                inFiles[i] = values[i] == "IN" ? input + ".tif" : name + ".tif";
            }
        }
        Run(tool, inDatabase);
        Run(tool, inFiles);
        compare(tool, ReadThroughGdal(name), ReadWithGdal(name + ".tif"));
    };
    // heights.tif comes from the fixture and its copy in the database from the first line of this
    // test; both have to exist under the same name for the pairs to match.
    for (const auto& [tool, values] : runs)
        both("heights", tool, values);

    // Coarser cells, each over several tiles.
    WriteWithGdal("wide.tif", "GTiff", 2100, 2100, 1, GDT_Byte, c_origin, 0.0,
                  [](int, int column, int row) { return (column / 7 + row / 5) % 250 + 1; });
    // 2100 cells need 9 tiles of 256 each way, so a resampling window meets many tile edges.
    // Values run from 1 to 250: the added 1 keeps cells with data off the NoData value 0.
    Run("CopyRaster", {"wide.tif", "db.brv/wide"});
    // Into another coordinate system.
    environment.Set("outputCoordinateSystem", "EPSG:32632");
    // The setting stays on for both calls and comes after the loop, so the runs above kept the
    // input's system, except where ProjectRaster names another. Cells of 40 and 230 are 4 and 23
    // times as large as those of the inputs.
    both("heights", "Resample", {"IN", "OUT", "40", "CUBIC"});
    both("wide", "Resample", {"IN", "OUT", "230", "BILINEAR"});
}

TEST_F(PostgresRasters, PyramidsAreOverviewTablesThatGoWithTheRaster) {
    WriteWithGdal("large.tif", "GTiff", 1100, 1030, 1, GDT_Byte, c_origin, 255.0,
                  [](int, int column, int row) { return row < 3 ? 255 : (column * 7 + row * 3) % 200; });
    Run("CopyRaster", {"large.tif", "db.brv/large"});
    Run("BuildPyramids", {"db.brv/large"});
    // Lists a raster's overview tables with their factors, the finest first, as PostGIS's view has
    // them. With no rows the aggregate is null, which arrives here as an empty text.
    const auto levels = [&](StringView raster) {
        return database.Sql(Format("SELECT string_agg(o_table_name || ' ' || overview_factor, ',' ORDER BY "
                                   "overview_factor) FROM raster_overviews WHERE r_table_name = '{}'",
                                   raster));
    };
    // 1100 by 1030 cells become 550 by 515, then 275 by 258, then 138 by 129. At factor 4 the
    // width of 275 is still over 256, so the level of factor 8 is needed, and there the halving
    // ends.
    EXPECT_EQ(levels("large"), "o_2_large 2,o_4_large 4,o_8_large 8") << "halved until both sides are at most 256";
    EXPECT_EQ(ReadThroughGdal("large").overviews, 3);
    EXPECT_EQ(RasterDataset::Open("db.brv/large").Shape().overviews, 3);
    // The levels are those that GDAL builds for a file, placed in cells twice as large each time.
    Run("Copy", {"large.tif", "copy.tif"});
    Run("BuildPyramids", {"copy.tif"});
    // The first level is read as a raster in its own right: half of 1100 by 1030 cells, each 20
    // wide instead of 10. The .ovr file beside the copy holds the levels that the same tool makes
    // for a file, which gives cells to compare with.
    const PeerRaster half = ReadThroughGdal("o_2_large"), own = ReadWithGdal("copy.tif.ovr");
    EXPECT_EQ(std::tuple(half.columns, half.rows, half.transform[1], half.transform[5], half.noData),
              std::tuple(550, 515, 20.0, -20.0, 255.0));
    EXPECT_EQ(half.cells, own.cells);
    // Skipped where it has them; the levels are not rasters of their own to the catalogue.
    Run("BuildPyramids", {"db.brv/large", "-1", "SKIP_FIRST"});
    EXPECT_EQ(levels("large"), "o_4_large 4,o_8_large 8");
    // Builds the level of factor 2 again, so that the listing and the renaming below deal with a
    // full set of three.
    Run("BuildPyramids", {"db.brv/large"});
    StringArray listed;
    for (const DatasetEntry& entry : OpenWorkspace("db.brv")->List())
        listed.push_back(entry.name);
    // The levels are tables with a raster column like any other, so they would be listed unless
    // they are told apart from rasters proper.
    EXPECT_THAT(listed, testing::Not(testing::Contains(testing::HasSubstr("o_2_large"))));

    Run("Rename", {"db.brv/large", "db.brv/renamed"});
    // Both names are asked for: a renaming that copied the registrations, or left the level tables
    // under the old name, would pass a check of the new name alone.
    EXPECT_EQ(levels("large"), "");
    EXPECT_EQ(levels("renamed"), "o_2_renamed 2,o_4_renamed 4,o_8_renamed 8");
    EXPECT_EQ(ReadThroughGdal("renamed").overviews, 3);
    // A raster written in its place has none of its pyramids.
    environment.overwriteOutputs = true;
    Run("CopyRaster", {"large.tif", "db.brv/renamed"});
    EXPECT_EQ(levels("renamed"), "");
    // Pyramids are built once more because the overwriting removed them; without them the deletion
    // below would have no level tables to clear away.
    Run("BuildPyramids", {"db.brv/renamed"});
    Run("Delete", {"db.brv/renamed"});
    // The underscore is escaped, since in LIKE it stands for any single character: 'o_%' would
    // also count names such as "orders". No table of a level may outlive its raster.
    EXPECT_EQ(database.Sql("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'o\\_%'"), "0");
}

TEST_F(PostgresRasters, BatchPyramidsAndStatisticsComeBackFromACopy) {
    WriteWithGdal("large.tif", "GTiff", 1100, 1030, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int row) { return (column * 7 + row * 3) % 200; });
    Run("CopyRaster", {"large.tif", "db.brv/batch"});
    // The tool is given the database and not the raster, so it has to find "batch" by itself. The
    // skip factors of 2 are looked for below, as a sign that its settings reached the statistics.
    Run("BatchBuildPyramidsAndCalculateStatistics", {"db.brv", "--x_skip_factor=2", "--y_skip_factor=2"});
    EXPECT_EQ(ReadThroughGdal("batch").overviews, 3);
    const std::optional<BandStatistics> statistics = RasterDataset::Open("db.brv/batch").OpenStore()->GetStatistics(0);
    ASSERT_TRUE(statistics);
    EXPECT_EQ(std::tuple(statistics->skipX, statistics->skipY), std::tuple(2, 2));
    EXPECT_EQ(ReadThroughGdal("batch").cells, ReadWithGdal("large.tif").cells);
}

TEST_F(PostgresRasters, NoDataAndMosaicsWriteTheRasterAnew) {
    WriteWithGdal("large.tif", "GTiff", 1100, 600, 1, GDT_UInt16, c_origin, 65535.0,
                  [](int, int column, int row) { return column == 0 ? 65535 : (column + row) % 3000; });
    Run("CopyRaster", {"large.tif", "db.brv/heights"});
    Run("BuildPyramids", {"db.brv/heights"});
    Run("SetRasterProperties", {"db.brv/heights", "--nodata=1 7"});
    PeerRaster changed = ReadThroughGdal("heights");
    EXPECT_EQ(std::tuple(changed.noData, changed.overviews), std::tuple(7.0, 3));
    // Only the declared NoData value changes, from 65535 to 7, and no cell is rewritten: the first
    // column still holds 65535. The levels have to declare the same value, or a zoomed-out view
    // would treat other cells as empty than the raster does.
    EXPECT_EQ(changed.cells, ReadWithGdal("large.tif").cells);
    EXPECT_EQ(ReadThroughGdal("o_2_heights").noData, 7.0);
    EXPECT_EQ(RasterDataset::Open("db.brv/heights").NoData(), 7.0);

    // Mosaicked, the target grows and takes the input's cells, as a file does.
    WriteWithGdal("patch.tif", "GTiff", 50, 40, 1, GDT_UInt16, {510900, 10, 0, 4000100, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return 5000 + column + row; });
    // Taken out before the patch goes in, so the file and the database start from the same cells
    // and the same NoData value 7, and the two runs of Mosaic can be compared.
    Run("CopyRaster", {"db.brv/heights", "file.tif"});
    Run("Mosaic", {"patch.tif", "file.tif", "LAST"});
    Run("Mosaic", {"patch.tif", "db.brv/heights", "LAST"});
    const PeerRaster mosaicked = ReadThroughGdal("heights"), file = ReadWithGdal("file.tif");
    // The target reaches from x = 500000 to 511000 and up to y = 4000000; the patch from 510900 to
    // 511400 and up to 4000100. Together they are 11400 wide, so 1140 columns, and gain 10 rows at
    // the top, so 610. The patch's cells are 5000 and more, above the target's largest 2999, so it
    // is plain which input a cell came from.
    EXPECT_EQ(std::tuple(mosaicked.columns, mosaicked.rows, mosaicked.transform[3]), std::tuple(1140, 610, 4000100.0));
    EXPECT_EQ(mosaicked.cells, file.cells);
    EXPECT_EQ(mosaicked.overviews, 3) << "its pyramids made again";

    // One change at a time: a second finds the raster taken.
    {
        // Held by name for the whole block, since the lock lasts as long as the object. The
        // message must name the raster that is taken.
        const DatasetLock taken = RasterDataset::Open("db.brv/heights").LockForEdit();
        const ToolResult refused = Try("Mosaic", {"patch.tif", "db.brv/heights", "LAST"});
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("heights"));
    }
    // The same call goes through once the block has ended, which shows that the lock was the
    // reason for the refusal and that the refused run left nothing locked.
    Run("Mosaic", {"patch.tif", "db.brv/heights", "LAST"});
}

TEST_F(PostgresRasters, BandsOfDifferentNoDataTakeOneThatNoCellWithDataHolds) {
    // A database raster is staged as a .tif, which keeps one NoData for all its bands.
    WriteBandsOfDifferentNoData("two.img", 0);
    const ToolResult copied = Run("CopyRaster", {"two.img", "db.brv/two"});
    EXPECT_THAT(copied.Log(), testing::HasSubstr("has the NoData value 255 for all its bands in place of 5 and 6: a "
                                                 "raster of the format PostgreSQL Raster is written with one NoData "
                                                 "value for all its bands"));
    EXPECT_EQ(database.Sql(Format("SELECT ST_BandNoDataValue(rast, 1), ST_BandNoDataValue(rast, 2) FROM {}.two",
                                  database.User())),
              "255|255");
    const PeerRaster read = ReadThroughGdal("two");
    for (int band = 0; band < 2; ++band) {
        for (int cell = 0; cell < 12; ++cell) {
            const int in = CellOfBandsOfDifferentNoData(band, cell % 4, cell / 4);
            // A cell that held its own band's NoData, 5 in the first band or 6 in the second, now
            // holds 255; the rest stay as they were. A 6 in the first band is data and must not
            // change, so the replacement has to go band by band.
            EXPECT_EQ(read.cells[band][static_cast<size_t>(cell)], in == (band == 0 ? 5 : 6) ? 255 : in)
                << band << " " << cell;
        }
    }
}

TEST_F(PostgresRasters, ADatabaseWithoutTheRasterTypeIsRefusedBeforeTheRasterIsTold) {
    TestDatabase::AdminSql("DROP EXTENSION postgis_raster", database.Database());
    WriteBandsOfDifferentNoData("two.img", 0);
    // two.img is the input that draws the message about NoData in the test before, so its absence
    // shows that the refusal came first. The list is built before the loop starts: both tools have
    // run by the time the first result is checked.
    for (const ToolResult& refused : {Try("MosaicToNewRaster", {"two.img", "db.brv", "m", "#", "#", "#", "2"}),
                                      Try("CopyRaster", {"two.img", "db.brv/c"})}) {
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.Log(), testing::HasSubstr("has no raster type"));
        EXPECT_THAT(refused.Log(), testing::Not(testing::HasSubstr("NoData")));
    }
}

TEST_F(PostgresRasters, PlacedAnew) {
    WriteWithGdal("large.tif", "GTiff", 1100, 600, 1, GDT_UInt16, c_origin, 65535.0,
                  [](int, int column, int row) { return column == 0 ? 65535 : (column + row) % 3000; });
    Run("CopyRaster", {"large.tif", "db.brv/heights"});
    Run("BuildPyramids", {"db.brv/heights"});
    Run("CalculateStatistics", {"db.brv/heights", "2", "2"});
    // Links of a turn by 2 degrees about the corner, and a shift, which an affine fit gives back exactly.
    const double angle = 2 * std::numbers::pi / 180, cosine = std::cos(angle), sine = std::sin(angle);
    // Turns a point by 2 degrees anticlockwise about the raster's top left corner, then moves it
    // by (30, -20). The corner itself has no distance to turn, so it only moves, to (500030,
    // 3999980).
    const auto turned = [&](double x, double y) {
        return WKSPoint{500000 + cosine * (x - 500000) - sine * (y - 4000000) + 30,
                        4000000 + sine * (x - 500000) + cosine * (y - 4000000) - 20};
    };
    // Writes eight links, a line each: the x and y of a point in the raster, then where `to` puts
    // it. The points are spread over the raster and not in one line. Eight are enough for the fits
    // used here, of which the second-order one has the most unknowns, 6 for each axis.
    const auto linkFile = [](const String& name, const std::function<WKSPoint(double, double)>& to) {
        String text;
        for (const auto& [x, y] : {std::pair(500500.0, 3999500.0),
                                   {510000.0, 3999000.0},
                                   {501000.0, 3994500.0},
                                   {509000.0, 3995000.0},
                                   {505000.0, 3997000.0},
                                   {503000.0, 3998000.0},
                                   {507500.0, 3996000.0},
                                   {502000.0, 3995500.0}})
            text +=
                Format("{} {} {} {}\n", NumberText(x), NumberText(y), NumberText(to(x, y).x), NumberText(to(x, y).y));
        ReplaceFile(name, text);
    };
    // A shift moves the tiles and those of the pyramids, which GDAL reads where they now lie.
    linkFile("shift.txt", [](double x, double y) { return WKSPoint{x + 30, y - 20}; });
    Run("RegisterRaster", {"db.brv/heights", "REGISTER", "", "shift.txt", "POLYORDER0"});
    const PeerRaster shifted = ReadThroughGdal("heights");
    // The move by (30, -20) shows in the two corner numbers alone; cell size and skew stay as they
    // were, as a fit of order 0 only shifts.
    EXPECT_EQ(std::vector(shifted.transform, shifted.transform + 6),
              (std::vector<double>{500030, 10, 0, 3999980, 0, -10}));
    const PeerRaster shiftedLevel = ReadThroughGdal("o_2_heights");
    EXPECT_EQ(std::tuple(shiftedLevel.transform[0], shiftedLevel.transform[3]), std::tuple(500030.0, 3999980.0));
    EXPECT_EQ(shifted.cells, ReadWithGdal("large.tif").cells);
    EXPECT_EQ(std::tuple(shifted.overviews, shifted.noData), std::tuple(3, 65535.0));
    const std::optional<BandStatistics> statistics =
        RasterDataset::Open("db.brv/heights").OpenStore()->GetStatistics(0);
    ASSERT_TRUE(statistics);
    EXPECT_EQ(std::tuple(statistics->skipX, statistics->skipY), std::tuple(2, 2));
    // RESET has to bring back the place from before the registration for the raster and its
    // levels, and to drop the note of the registration, which is checked by its property below.
    Run("RegisterRaster", {"db.brv/heights", "RESET"});
    const PeerRaster reset = ReadThroughGdal("heights");
    EXPECT_EQ(std::vector(reset.transform, reset.transform + 6), std::vector(c_origin.begin(), c_origin.end()));
    EXPECT_EQ(ReadThroughGdal("o_2_heights").transform[0], 500000.0);
    EXPECT_FALSE(RasterDataset::Open("db.brv/heights").Properties().contains("REGISTRATION_GEOTRANSFORM"));

    // A turn goes into the tiles' headers, as PostGIS reads them (GDAL's driver takes tiles as north up).
    linkFile("turn.txt", turned);
    Run("RegisterRaster", {"db.brv/heights", "REGISTER", "", "turn.txt", "POLYORDER1"});
    const WKSPoint corner = turned(500000, 4000000);
    // The top left corner after the turn, then the steps of the turned grid. One column to the
    // right was (10, 0) and becomes (10 cos, 10 sin); one row down was (0, -10) and becomes (10
    // sin, -10 cos). In GDAL's order the x parts of both steps come first, then the y parts.
    const std::array<double, 6> expected = {corner.x, 10 * cosine, 10 * sine, corner.y, 10 * sine, -10 * cosine};
    // Checks the header of a table's first tile, whose corner is that of the raster, against
    // `expected`. The query asks for the numbers in GDAL's order so that the indexes agree.
    // `factor` is the level's: at 2 the scales and skews double, while the corner, items 0 and 3,
    // stays. A failed ASSERT leaves only this lambda, not the test.
    const auto headerOf = [&](StringView table, int factor) {
        const String found =
            database.Sql(Format("SELECT ST_UpperLeftX(rast), ST_ScaleX(rast), ST_SkewX(rast), ST_UpperLeftY(rast), "
                                "ST_SkewY(rast), ST_ScaleY(rast) FROM {}.{} ORDER BY rid LIMIT 1",
                                database.User(), table));
        const StringArray numbers = Split(found, '|');
        ASSERT_EQ(numbers.size(), 6U) << found;
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(*ParseDouble(numbers[i]), i == 0 || i == 3 ? expected[i] : factor * expected[i], 1e-6)
                << table << " " << i;
    };
    headerOf("heights", 1);
    headerOf("o_2_heights", 2);
    const RasterDataset registered = RasterDataset::Open("db.brv/heights");
    ASSERT_TRUE(registered.Shape().turned);
    // Read back through our own layer, turned as the file is, its cells as they were.
    Run("CopyRaster", {"db.brv/heights", "back.tif"});
    const PeerRaster back = ReadWithGdal("back.tif");
    // The turned place has passed through the tiles' headers and back into a file, so it is
    // compared within 1e-6. The cells must be equal, as a turn changes the place of the grid and
    // not its contents.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(back.transform[i], expected[i], 1e-6) << i;
    EXPECT_EQ(back.cells, ReadWithGdal("large.tif").cells);
    // Written anew, a turned grid goes into the tiles' headers too, and so does one whose rows run north; applied,
    // either gives the cells that the file gives.
    WriteWithGdal("flipped.tif", "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 3999700, 0, 10}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    // back.tif has the turned grid from above. flipped.tif starts at its southern edge, y =
    // 3999700, with a positive row height of 10, so its first row is the southernmost and its last
    // ends at 4000000.
    for (const String name : {"back", "flipped"}) {
        Run("CopyRaster", {name + ".tif", "db.brv/" + name});
        Run("CopyRaster", {"db.brv/" + name, name + "_again.tif"});
        const PeerRaster again = ReadWithGdal(name + "_again.tif"), file = ReadWithGdal(name + ".tif");
        EXPECT_EQ(std::vector(again.transform, again.transform + 6), std::vector(file.transform, file.transform + 6));
        EXPECT_EQ(again.cells, file.cells);
        // A plain copy keeps the grid as it is, turned or running north. With
        // --transform=Transform the place is applied to the cells, so both the database's raster
        // and the file go through it and only the results are compared.
        Run("CopyRaster", {"db.brv/" + name, name + "_applied.tif", "--transform=Transform"});
        Run("CopyRaster", {name + ".tif", name + "_file_applied.tif", "--transform=Transform"});
        EXPECT_EQ(ReadWithGdal(name + "_applied.tif").cells, ReadWithGdal(name + "_file_applied.tif").cells);
    }
    // This table was written whole from back.tif and was not registered itself, so its header
    // shows that the writing of new tiles handles a turn too, not just the changing of old ones.
    headerOf("back", 1);
    // The turn was registered after the earlier RESET, so this one must undo the turn: no skew may
    // remain, and the level of factor 2 has its cells of 20 again.
    Run("RegisterRaster", {"db.brv/heights", "RESET"});
    const PeerRaster unturned = ReadThroughGdal("heights");
    EXPECT_EQ(std::vector(unturned.transform, unturned.transform + 6), std::vector(c_origin.begin(), c_origin.end()));
    EXPECT_EQ(ReadThroughGdal("o_2_heights").transform[1], 20.0);

    // A second-order fit is kept as control points, which the tiles have no place for; a copy keeps them too.
    linkFile("bent.txt", [](double x, double y) { return WKSPoint{x + (x - 500000) * (x - 500000) * 1e-5, y}; });
    // The links bend x by the square of its distance from the left edge: by 1000 at x = 510000
    // (10000 * 10000 * 1e-5), but by only 2.5 at 500500. No shift, scale or turn does that, so it
    // can't be written as the six numbers of a tile's place.
    Run("RegisterRaster", {"db.brv/heights", "REGISTER", "", "bent.txt", "POLYORDER2"});
    const RasterDataset bent = RasterDataset::Open("db.brv/heights");
    EXPECT_EQ(bent.OpenStore()->GroundControlPoints().size(), 8U);
    EXPECT_EQ(bent.Properties().at("REGISTRATION_TRANSFORMATION"), "POLYORDER2");
    // The tiles have not moved, so a program that reads them alone sees the raster where it was
    // before the registration.
    EXPECT_EQ(ReadThroughGdal("heights").transform[0], c_origin[0]);
    Run("CopyRaster", {"db.brv/heights", "bent.tif"});
    EXPECT_EQ(RasterDataset::Open("bent.tif").OpenStore()->GroundControlPoints(),
              bent.OpenStore()->GroundControlPoints());
    // Written anew, control points are kept beside the tiles as well.
    Run("CopyRaster", {"bent.tif", "db.brv/bent"});
    EXPECT_EQ(RasterDataset::Open("db.brv/bent").OpenStore()->GroundControlPoints(),
              bent.OpenStore()->GroundControlPoints());
    Run("CopyRaster", {"db.brv/bent", "bent_applied.tif", "--transform=Transform"});
    Run("CopyRaster", {"bent.tif", "bent_file_applied.tif", "--transform=Transform"});
    EXPECT_EQ(ReadWithGdal("bent_applied.tif").cells, ReadWithGdal("bent_file_applied.tif").cells);
    Run("RegisterRaster", {"db.brv/heights", "RESET"});
    EXPECT_TRUE(RasterDataset::Open("db.brv/heights").OpenStore()->GroundControlPoints().empty());
    // With the control points gone the raster must have a plain place again; one with neither
    // would lie nowhere.
    EXPECT_TRUE(RasterDataset::Open("db.brv/heights").OpenStore()->GetGeoTransform());
}

TEST_F(PostgresRasters, KeepTheNamesOfBandsAndTheItemsOfHeadersInTheirComment) {
    {
        // One item is set on the dataset and one on the band, beside the band's name, because each
        // is kept and reported separately. Closing the dataset at the end of the block writes them
        // to the file.
        const GDALDatasetUniquePtr dataset(GDALDataset::Open("heights.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->SetMetadataItem("SYSTEM_F", "DHDN90");
        dataset->GetRasterBand(1)->SetDescription("Height (metres)");
        dataset->GetRasterBand(1)->SetMetadataItem("positive_value", "up");
    }
    const ToolResult copied = Run("CopyRaster", {"heights.tif", "db.brv/named"});
    for (const char* kept : {"db.brv/named does not keep all that its input holds: the items of its header: SYSTEM_F "
                             "kept only in the comment on its raster column, which other programs do not read;",
                             "the names of its bands: \"Height (metres)\" kept only in the comment",
                             "the items of its bands' headers: band 1 kept only in the comment"})
        EXPECT_THAT(copied.Log(), testing::HasSubstr(kept));
    // A copy out of the database takes them back.
    Run("CopyRaster", {"db.brv/named", "named.tif"});
    const GDALDatasetUniquePtr back(GDALDataset::Open("named.tif", GDAL_OF_RASTER));
    ASSERT_NE(back, nullptr);
    // GDAL reads these from the new file alone, so they must have come out of the comment in the
    // database and been written in the places where they stood in the input.
    EXPECT_STREQ(back->GetMetadataItem("SYSTEM_F"), "DHDN90");
    EXPECT_STREQ(back->GetRasterBand(1)->GetDescription(), "Height (metres)");
    EXPECT_STREQ(back->GetRasterBand(1)->GetMetadataItem("positive_value"), "up");
}

TEST_F(PostgresRasters, WholeOrNothing) {
    Run("CopyRaster", {"heights.tif", "db.brv/heights"});
    // A failure midway (a cell too large for the pixel type) leaves the raster that was there.
    WriteWithGdal("wide.tif", "GTiff", 600, 300, 1, GDT_Float32, c_origin, std::nullopt,
                  [](int, int column, int row) { return row == 299 && column == 599 ? 1e6 : 1; });
    // The large cell is the last of the raster, at row 299 and column 599, and 1e6 is beyond the
    // 65535 that 16 unsigned bits hold. The 179,999 cells before it are 1 and fit.
    EXPECT_FALSE(Try("CopyRaster", {"wide.tif", "db.brv/heights", "--pixel_type=16_BIT_UNSIGNED", "--format=TIFF"}).ok);
    EXPECT_EQ(ReadThroughGdal("heights").cells, ReadWithGdal("heights.tif").cells);

    // Without the raster type the database takes no raster, and says why.
    const TestDatabase plain("plain.brv");
    // This second database never had the extension installed, unlike the fixture's. The text must
    // name the two tools that put it right, in the order in which they are to be run.
    const ToolResult refused = Try("CopyRaster", {"heights.tif", "plain.brv/heights"});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Make it a geodatabase with Enable Enterprise Geodatabase, "
                                                        "then install the type with Create Raster Type"));
}

}  // namespace
}  // namespace kessaline
