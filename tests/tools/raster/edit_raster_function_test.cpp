/*
 * Exercises the EditRasterFunction tool on the places where a function chain can live: a saved
 * .afr, a layer of the session, a mosaic dataset's own definition and each of its items. A test
 * runs the tool with INSERT, REPLACE or REMOVE, then opens the target again and checks the root
 * function, its inputs and the pixel type. Steps within a test build on one another, since each
 * run edits what the run before it left, so their order matters. Refused edits are checked by
 * error id, and in the mosaic test also by the items' chains staying equal to what they were.
 */
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/layer_raster.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

// Each test starts with a plain raster, a one-function chain over it and a template to edit with,
// all under relative names that the tests pass to the tool.
class EditRasterFunction : public ToolTest {
protected:
    EditRasterFunction() {
        // The squared row term makes the slope differ from row to row, so the stretch laid over it
        // has a range to work on.
        WriteWithGdal("dem.tif", "GTiff", 8, 6, 1, GDT_Float32, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                      [](int, int c, int r) { return c * 2.0 + r * r; });
        SaveFunctionRaster(
            FunctionTemplate::Parse(R"({"function": "Slope", "arguments": {"Raster": "dem.tif", "ZFactor": 2}})"),
            "slope.afr");
        // The Raster variable is the open place in the template: INSERT fills it with the chain
        // already there, REPLACE with the input of the function that goes.
        ReplaceFile("stretch.xml", R"(<Template version="1"><Function name="Stretch">
            <Argument name="Raster"><Variable name="Raster"/></Argument>
            <Argument name="StretchType">MINMAX</Argument></Function></Template>)");
    }
};

TEST_F(EditRasterFunction, InsertsReplacesAndRemovesInTheAfr) {
    // "#" leaves a parameter at its default. The output is the input's own path because the chain
    // is edited in place.
    EXPECT_EQ(Run("EditRasterFunction", {"slope.afr", "#", "INSERT", "stretch.xml"}).Output("out_raster"), "slope.afr");
    FunctionTemplate chain = TemplateOf(RasterDataset::Open("slope.afr"));
    EXPECT_EQ(chain.Root().function, "Stretch");
    EXPECT_EQ(chain.Root().Find("Raster")->function->function, "Slope");
    // The edited chain computes: a stretch of the slope to 0..255.
    EXPECT_EQ(RasterDataset::Open("slope.afr").GetPixelType(), PixelType::U8);

    // Undoes the insert by function name, which leaves Slope as the root for the REPLACE that
    // follows.
    Run("EditRasterFunction", {"slope.afr", "#", "REMOVE", "#", "Stretch"});
    EXPECT_EQ(TemplateOf(RasterDataset::Open("slope.afr")).Root().function, "Slope");
    Run("EditRasterFunction", {"slope.afr", "#", "REPLACE", "stretch.xml", "Slope"});
    chain = TemplateOf(RasterDataset::Open("slope.afr"));
    EXPECT_EQ(chain.Root().function, "Stretch");
    // The input is now text, a dataset path, and no longer a nested function: Slope is gone and
    // Stretch reads dem.tif directly.
    EXPECT_EQ(chain.Root().Find("Raster")->text, "dem.tif");
}

TEST_F(EditRasterFunction, RefusesWhatItCannotEdit) {
    // A plain GeoTIFF holds cells and no chain, so there is nothing to edit in it.
    EXPECT_EQ(Try("EditRasterFunction", {"dem.tif", "#", "INSERT", "stretch.xml"}).ErrorId(), 152);
    // A function without a name makes no usable template. It gives the same id as leaving the
    // template out, as the third call does.
    ReplaceFile("bad.xml", "<Template><Function/></Template>");
    EXPECT_EQ(Try("EditRasterFunction", {"slope.afr", "#", "INSERT", "bad.xml"}).ErrorId(), 1194);
    EXPECT_EQ(Try("EditRasterFunction", {"slope.afr", "#", "INSERT"}).ErrorId(), 1194);
    // REMOVE takes no template, and a function without an input stays, with a warning.
    SaveFunctionRaster(FunctionTemplate::Parse(R"({"function": "Identity", "arguments": {"Raster": "dem.tif"}})"),
                       "identity.afr");
    // bad.xml is the template that INSERT refused above, so passing it here shows that REMOVE does
    // not depend on it.
    const ToolResult removed = Run("EditRasterFunction", {"identity.afr", "#", "REMOVE", "bad.xml"});
    EXPECT_EQ(TemplateOf(RasterDataset::Open("identity.afr")).Root().function, "Identity");
    EXPECT_TRUE(removed.Warned(1307)) << removed.Log();
}

TEST_F(EditRasterFunction, EditsWhatALayerShowsAndNotItsDataset) {
    // One layer shows bare cells and the other a saved chain; both must end up with Stretch as the
    // root.
    for (const auto& [name, dataset] : {std::pair{"heights", "dem.tif"}, std::pair{"slope", "slope.afr"}})
        LayerStore::Session().Add(
            Layer{.name = name, .kind = LayerKind::RasterLayer, .raster = RasterSource{.dataset = dataset}});
    for (const char* name : {"heights", "slope"}) {
        SCOPED_TRACE(name);
        Run("EditRasterFunction", {name, "#", "INSERT", "stretch.xml"});
        const RasterSource& shown = *LayerStore::Session().Find(name)->raster;
        // After the edit the layer's dataset is the text of the chain itself, so it is parsed
        // directly and not opened as a path.
        EXPECT_EQ(FunctionTemplate::Parse(shown.dataset).Root().function, "Stretch");
        EXPECT_EQ(OpenLayerRaster(*LayerStore::Session().Find(name)).GetPixelType(), PixelType::U8);
    }
    // Neither source has changed: the .afr still has Slope at its root and the GeoTIFF still holds
    // its reals.
    EXPECT_EQ(TemplateOf(RasterDataset::Open("slope.afr")).Root().function, "Slope");
    EXPECT_EQ(RasterDataset::Open("dem.tif").GetPixelType(), PixelType::F32);
}

TEST_F(EditRasterFunction, EditsTheChainOfEachItemOfAMosaicDataset) {
    std::filesystem::create_directory("tiles");
    WriteWithGdal("tiles/one.tif", "GTiff", 8, 6, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int c, int r) { return c + r; });
    // The left edge lies 8 cells of 10 m east of the first tile's, 500000 + 80, so the two tiles
    // adjoin without overlap. The three bands matter further down, where a template asks for band
    // 3.
    WriteWithGdal("tiles/three.tif", "GTiff", 8, 6, 3, GDT_Byte, {500080, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int band, int c, int r) { return band * 10 + c + r; });
    Run("CreateMosaicDataset", {"block.gpkg", "tiles", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"block.gpkg/tiles", "Raster Dataset", "tiles"});
    // Maps each item's name to its root function, or to its raster text where it has no chain. It
    // opens the mosaic dataset anew on each call, so it sees what the tool saved.
    const auto roots = [] {
        std::map<String, String> functions;
        const MosaicDataset mosaic = MosaicDataset::Open("block.gpkg/tiles");
        for (const MosaicItem& item : mosaic.Items())
            functions[item.name] = IsFunctionText(item.raster)
                                       ? String(FunctionTemplate::Parse(item.raster).Root().function)
                                       : item.raster;
        return functions;
    };
    const std::map<String, String> plain = roots();

    // The Mosaic Function is never removed.
    EXPECT_EQ(
        Try("EditRasterFunction", {"block.gpkg/tiles", "EDIT_MOSAIC_DATASET_ITEM", "REMOVE", "#", "Mosaic Function"})
            .ErrorId(),
        1306);
    EXPECT_EQ(
        Try("EditRasterFunction", {"block.gpkg/tiles", "#", "REPLACE", "stretch.xml", "Mosaic Function"}).ErrorId(),
        1306);
    EXPECT_EQ(roots(), plain);

    // The mosaic dataset's own chain, above the Mosaic Function of its items, shows wherever it is read as a raster.
    ReplaceFile("double.json", R"({"function": "Arithmetic",
        "arguments": {"Raster": {"variable": "Raster"}, "Raster2": 2, "Operation": "*"}})");
    Run("EditRasterFunction", {"block.gpkg/tiles", "#", "INSERT", "double.json"});
    const FunctionTemplate own =
        FunctionTemplate::Parse(MosaicDataset::Open("block.gpkg/tiles").Definition().functions);
    EXPECT_EQ(own.Root().function, "Arithmetic");
    EXPECT_EQ(own.Root().Find("Raster")->function->function, "Mosaic Function");
    EXPECT_EQ(roots(), plain);
    Run("CopyRaster", {"block.gpkg/tiles", "doubled.tif"});
    const PeerRaster doubled = ReadWithGdal("doubled.tif");
    // Cells are stored row by row, so this is row 2, column 1. Both tiles share their top edge and
    // one.tif is the western, so the cell is one.tif's: (1 + 2) * 2 = 6.
    EXPECT_EQ(doubled.cells[0][static_cast<size_t>(2 * doubled.columns + 1)], 6) << "one's cell 1 + 2, doubled";
    Run("EditRasterFunction", {"block.gpkg/tiles", "#", "REMOVE", "#", "Arithmetic"});
    // With nothing left above the Mosaic Function the definition is stored as empty text, not as a
    // chain of that function alone.
    EXPECT_TRUE(MosaicDataset::Open("block.gpkg/tiles").Definition().functions.empty());
    EXPECT_EQ(RasterDataset::Open("block.gpkg/tiles").GetPixelType(), PixelType::U8);

    const ToolResult inserted =
        Run("EditRasterFunction", {"block.gpkg/tiles", "EDIT_MOSAIC_DATASET_ITEM", "INSERT", "stretch.xml"});
    EXPECT_EQ(roots(), (std::map<String, String>{{"one", "Stretch"}, {"three", "Stretch"}}));
    EXPECT_NE(inserted.Log().find("Working on three"), String::npos) << inserted.Log();
    Run("EditRasterFunction", {"block.gpkg/tiles", "EDIT_MOSAIC_DATASET_ITEM", "REMOVE", "#", "Stretch"});
    // An item whose last function is removed keeps an Identity chain, so it does not compare equal
    // to the plain state taken at the start.
    EXPECT_EQ(roots(), (std::map<String, String>{{"one", "Identity"}, {"three", "Identity"}}));

    // An item that the template does not fit keeps its chain with a warning; where no item takes it, the run fails.
    ReplaceFile("third.json", R"({"function": "ExtractBands",
        "arguments": {"Raster": {"variable": "Raster"}, "BandIDs": [3]}})");
    const ToolResult some =
        Run("EditRasterFunction", {"block.gpkg/tiles", "EDIT_MOSAIC_DATASET_ITEM", "INSERT", "third.json"});
    // one.tif has a single band, so band 3 exists only in three.tif.
    EXPECT_EQ(roots(), (std::map<String, String>{{"one", "Identity"}, {"three", "ExtractBands"}}));
    EXPECT_NE(some.Log().find("The chain of the item one was left as it was"), String::npos) << some.Log();
    ReplaceFile("fifth.json", R"({"function": "ExtractBands",
        "arguments": {"Raster": {"variable": "Raster"}, "BandIDs": [5]}})");
    // No item has a band 5, so the edit fails as a whole and both chains stay as the run before
    // left them.
    EXPECT_FALSE(
        Try("EditRasterFunction", {"block.gpkg/tiles", "EDIT_MOSAIC_DATASET_ITEM", "INSERT", "fifth.json"}).ok);
    EXPECT_EQ(roots(), (std::map<String, String>{{"one", "Identity"}, {"three", "ExtractBands"}}));
}

}  // namespace
}  // namespace kessaline
