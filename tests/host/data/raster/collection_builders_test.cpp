/*
 * Checks how a named builder and its arguments become a list of raster paths, and how a function
 * template is then laid over one of them. The builders tested take a folder, a written list or a
 * column of a table; wrong names and arguments must fail with a message that says which.
 */
#include "host/data/raster/functions/collection_builders.h"

#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/raster_dataset.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Writes a raster of 2 by 2 cells as GeoTIFF whatever the extension, so the .img file below is a
// TIFF inside.
void Tiny(const String& path) {
    WriteWithGdal(path, "GTiff", 2, 2, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int c, int r) { return c + r; });
}

TEST(CollectionBuilders, GatherTheirRasters) {
    const Sandbox sandbox;
    fs::create_directories("images/north");
    for (const char* path : {"images/b.tif", "images/a.TIF", "images/north/c.tif", "images/north/d.img"})
        Tiny(path);
    ReplaceFile("images/notes.txt", "not a raster");
    // Cuts the sandbox's own folder off the paths, since it is not known beforehand.
    const auto names = [&](const StringArray& paths) {
        StringArray relative;
        for (const String& path : paths)
            relative.push_back(fs::relative(path, sandbox / "").string());
        return relative;
    };
    // The builder's name may be in any case, folders are searched to their depth unless told
    // otherwise, and the paths come sorted with the text file left out.
    EXPECT_EQ(names(CollectRasters("folder", {{"Path", sandbox / "images"}})),
              (StringArray{"images/a.TIF", "images/b.tif", "images/north/c.tif", "images/north/d.img"}));
    // The filter ignores case, so *.tif takes a.TIF as well.
    EXPECT_EQ(
        names(CollectRasters("Folder", {{"Path", sandbox / "images"}, {"Filter", "*.tif"}, {"Recursive", "false"}})),
        (StringArray{"images/a.TIF", "images/b.tif"}));
    // Blanks around a path are dropped, the closing semicolon adds no empty entry, and the files
    // need not exist.
    EXPECT_EQ(CollectRasters("List", {{"Rasters", "x.tif; y.tif;"}}), (StringArray{"x.tif", "y.tif"}));
    // The second row has no location and is passed over.
    ReplaceFile("paths.csv", "Name,Location\nfirst,images/b.tif\nsecond,\nthird,images/north/c.tif\n");
    EXPECT_EQ(CollectRasters("Table", {{"Table", "paths.csv"}, {"PathField", "Location"}}),
              (StringArray{"images/b.tif", "images/north/c.tif"}));

    EXPECT_THAT(FailureOf([] { CollectRasters("Mosaic", {}); }).text, testing::HasSubstr("no collection builder"));
    EXPECT_THAT(FailureOf([] {
                    CollectRasters("List", {{"Path", "x"}});
                }).text,
                testing::HasSubstr("no argument Path"));
    EXPECT_THAT(FailureOf([] {
                    CollectRasters("Folder", {{"Path", "missing"}});
                }).text,
                testing::HasSubstr("no folder"));
    EXPECT_THAT(FailureOf([] {
                    CollectRasters("Table", {{"Table", "paths.csv"}, {"PathField", "Path"}});
                }).text,
                testing::HasSubstr("no field Path"));

    // An item is the template over its raster, as text that opens as a raster.
    const FunctionTemplate slope =
        FunctionTemplate::Parse(R"({"function": "Slope", "arguments": {"Raster": {"variable": "DEM"}}})");
    // The raster takes the place of the variable DEM. A template without a variable has nowhere to
    // put it and throws, as the last line expects.
    const String item = ItemFunction(slope, sandbox / "images/b.tif");
    EXPECT_EQ(RasterDataset::Open(item).Grid().columns, 2);
    EXPECT_THROW(ItemFunction(FunctionTemplate::Parse(R"({"function": "Identity", "arguments": {}})"), "x.tif"), Error);
}

}  // namespace
}  // namespace kessaline
