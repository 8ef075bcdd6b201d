#include <fstream>

#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "host/data/mosaic/mosaic_rule.h"
#include "host/data/raster/layer_raster.h"
#include "support/two_tile_mosaic.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

TEST(MosaicMethodKeywords, BothWaysAndThroughUnchanged) {
    const std::pair<StringView, StringView> table[] = {
        {"CLOSEST_TO_CENTER", "Center"}, {"NORTH_WEST", "NorthWest"},
        {"LOCK_RASTER", "LockRaster"},   {"BY_ATTRIBUTE", "ByAttribute"},
        {"CLOSEST_TO_NADIR", "Nadir"},   {"CLOSEST_TO_VIEWPOINT", "ViewPoint"},
        {"SEAMLINE", "Seamline"},        {"NONE", "None"},
    };
    for (const auto& [keyword, name] : table) {
        EXPECT_EQ(MosaicMethodKeywordToName(ToLower(keyword)), name);
        EXPECT_EQ(MosaicMethodNameToKeyword(ToLower(name)), keyword);
        EXPECT_EQ(MosaicMethodKeywordToName(name), name) << "a stored name stays one";
    }
    EXPECT_EQ(MosaicMethodNameToKeyword("CLOSEST_TO_NADIR"), "CLOSEST_TO_NADIR");
    EXPECT_EQ(MosaicMethodNameToKeyword("Viewpoint"), "CLOSEST_TO_VIEWPOINT");
    EXPECT_EQ(MosaicMethodKeywordToName(" NONE"), " NONE") << "a blank matches nothing";
    EXPECT_EQ(MosaicMethodKeywordToName(""), "");
    EXPECT_EQ(MosaicMethodKeywordToName("Radial"), "Radial");
}

TEST(MosaicRuleFragment, SixElementsEscaped) {
    const MosaicRule rule{.method = "Center", .mosaicOperator = "FIRST"};
    EXPECT_EQ(rule.ToXml(), "<MosaicMethod>Center</MosaicMethod><LockImageID></LockImageID><TileOrderField>"
                            "</TileOrderField><TileOrderBase></TileOrderBase><MosaicOperator>FIRST</MosaicOperator>"
                            "<SortAscending>true</SortAscending>");
    // A field name cannot rewrite the rule.
    const MosaicRule hostile{.method = "ByAttribute",
                             .lockRasterIds = "1 & 2",
                             .orderField = "a</TileOrderField><MosaicMethod>None</MosaicMethod><TileOrderField>",
                             .orderBase = "<x>",
                             .mosaicOperator = "LAST",
                             .sortAscending = false};
    EXPECT_EQ(MosaicRule::FromXml(hostile.ToXml()), hostile);
    EXPECT_EQ(hostile.ToXml().find("<MosaicMethod>None"), String::npos);
}

using MosaicLayer = TwoTileMosaicTest;

TEST_F(MosaicLayer, RuleOrdersTheItems) {
    // From the north-west, a is first; locked to item 2, only b is shown.
    Run("MakeMosaicLayer", {"one.gpkg/m", "plain"});
    EXPECT_EQ(Cell(Copied("plain", "plain.tif"), 0, 30, 15), 11);
    Run("MakeMosaicLayer", {"one.gpkg/m", "locked", "--mosaic_method=LOCK_RASTER", "--lock_rasterid=2"});
    const PeerRaster locked = Copied("locked", "locked.tif");
    EXPECT_EQ(Cell(locked, 0, 30, 15), 21);
    EXPECT_EQ(Cell(locked, 0, 2, 15), 0) << "a is not shown";
    Run("MakeMosaicLayer",
        {"one.gpkg/m", "by_id", "--mosaic_method=BY_ATTRIBUTE", "--order_field=OBJECTID", "--sort_order=DESCENDING"});
    EXPECT_EQ(Cell(Copied("by_id", "by_id.tif"), 0, 30, 15), 21) << "the highest id first";
    Run("MakeMosaicLayer", {"one.gpkg/m", "last", "--mosaic_method=NORTH_WEST", "--mosaic_operator=LAST"});
    EXPECT_EQ(Cell(Copied("last", "last.tif"), 0, 30, 15), 21);
    // The query leaves b alone.
    Run("MakeMosaicLayer", {"one.gpkg/m", "only_b", "OBJECTID = 2"});
    EXPECT_EQ(Cell(Copied("only_b", "only_b.tif"), 0, 30, 15), 21);
    // What is kept is the rule, not the XML that the user's texts would make.
    const LayerPtr layer = LayerStore::Session().Find("locked");
    ASSERT_TRUE(layer && layer->raster && layer->raster->rule);
    EXPECT_EQ(layer->raster->rule->method, "LockRaster");
    EXPECT_EQ(layer->kind, LayerKind::MosaicLayer);
}

TEST_F(MosaicLayer, BandsCellSizeAndExtents) {
    Run("MakeMosaicLayer", {"one.gpkg/m", "shown", "#", "#", "3;1", "--cell_size=35"});
    const PeerRaster shown = Copied("shown", "shown.tif");
    ASSERT_EQ(shown.bands, 2);
    EXPECT_EQ(Cell(shown, 0, 1, 1), 13);
    EXPECT_EQ(Cell(shown, 1, 1, 1), 11);
    // 600 by 300 metres at 35: the upper left stays, and whole cells reach past the lower right.
    EXPECT_EQ(shown.columns, 17);
    EXPECT_EQ(shown.rows, 9);
    EXPECT_DOUBLE_EQ(shown.transform[0], 500000);
    EXPECT_DOUBLE_EQ(shown.transform[3], 4000000);
    EXPECT_DOUBLE_EQ(shown.transform[1], 35);
    // A cell larger than the mosaic gives one cell.
    Run("MakeMosaicLayer", {"one.gpkg/m", "coarse", "--cell_size=5000"});
    const PeerRaster coarse = Copied("coarse", "coarse.tif");
    EXPECT_EQ(coarse.columns * coarse.rows, 1);
    // The processing extent and a template extent clip what is shown.
    environment.Set(GPEnvConstants::c_extent, "500300 3999800 500600 4000000");
    Run("MakeMosaicLayer", {"one.gpkg/m", "east"});
    environment.Set(GPEnvConstants::c_extent, "");
    Run("MakeMosaicLayer", {"one.gpkg/m", "box", "#", "500000 3999900 500100 4000000"});
    const PeerRaster east = Copied("east", "east.tif"), box = Copied("box", "box.tif");
    EXPECT_EQ(east.columns, 30);
    EXPECT_EQ(Cell(east, 0, 0, 0), 11) << "a, from the north-west";
    EXPECT_EQ(Cell(east, 0, 15, 0), 21);
    EXPECT_EQ(box.columns, 10);
    EXPECT_EQ(box.rows, 10);
    // A band that the dataset lacks is refused.
    EXPECT_FALSE(Try("MakeMosaicLayer", {"one.gpkg/m", "bad", "#", "#", "4"}).ok);
    EXPECT_FALSE(LayerStore::Session().Find("bad"));
}

TEST_F(MosaicLayer, LayerFilesKeepWhatTheLayerShows) {
    Run("MakeMosaicLayer", {"one.gpkg/m", "kept", "OBJECTID = 2", "500200 3999900 500500 4000000", "3;1",
                            "--mosaic_method=LOCK_RASTER", "--lock_rasterid=2", "--cell_size=20"});
    fs::create_directories("project");
    Run("SaveLayerToFile", {"kept", "project/kept.lyr", "RELATIVE"});
    const Layer read = ReadLayerFile("project/kept.lyr").layer;
    const RasterSource& made = *LayerStore::Session().Find("kept")->raster;
    ASSERT_TRUE(read.raster);
    EXPECT_EQ(read.kind, LayerKind::MosaicLayer);
    EXPECT_EQ(read.raster->dataset, fs::absolute(made.dataset).string());
    EXPECT_EQ(read.raster->whereClause, "OBJECTID = 2");
    EXPECT_EQ(read.raster->rule, made.rule);
    EXPECT_EQ(read.raster->bands, (std::vector<int>{3, 1}));
    EXPECT_EQ(read.raster->cellSize, 20);
    ASSERT_TRUE(read.raster->extent);
    EXPECT_EQ(read.raster->extent->xMin, 500200);
    const RasterDataset shown = OpenLayerRaster(read);
    EXPECT_EQ(shown.Grid(), OpenLayerRaster(*LayerStore::Session().Find("kept")).Grid());
    EXPECT_EQ(shown.BandCount(), 2);
    // A coverage of a service and an address are no paths, and are kept as they are.
    for (const String& source :
         {String("<WCS_GDAL><ServiceURL>http://h/wcs?</ServiceURL></WCS_GDAL>"), String("http://h/images/dem.tif")}) {
        WriteLayerFile(
            {.layer = Layer{.name = "far", .kind = LayerKind::RasterLayer, .raster = RasterSource{.dataset = source}}},
            "project/far.lyr", {.relativePaths = true});
        EXPECT_EQ(ReadLayerFile("project/far.lyr").layer.raster->dataset, source);
    }
    // A rule that holds what XML does not allow is refused, and no file is written.
    Run("MakeMosaicLayer",
        {"one.gpkg/m", "odd", "--mosaic_method=BY_ATTRIBUTE", "--order_field=OBJECTID", "--order_base_value=1\x0B"});
    EXPECT_THAT(Try("SaveLayerToFile", {"odd", "project/odd.lyr"}).ErrorText(),
                testing::HasSubstr("The mosaic rule cannot be written: a text that it would hold at line 1, in "
                                   "TileOrderBase holds the character U+000B."));
    EXPECT_FALSE(fs::exists("project/odd.lyr"));
}

TEST_F(MosaicLayer, ShownInTheOutputCoordinateSystem) {
    // In the next zone the mosaic lies from x -40097 to -39477, turned a little; the processing extent, given there,
    // cuts off its west.
    environment.Set(GPEnvConstants::c_outputCoordinateSystem, "EPSG:32634");
    environment.Set(GPEnvConstants::c_extent, "-40000 3990000 -39000 4100000");
    Run("MakeMosaicLayer", {"one.gpkg/m", "moved", "--cell_size=20"});
    environment.Set(GPEnvConstants::c_outputCoordinateSystem, "");
    environment.Set(GPEnvConstants::c_extent, "");
    const PeerRaster moved = Copied("moved", "moved.tif");
    EXPECT_THAT(moved.wkt, testing::HasSubstr("zone 34N"));
    EXPECT_NEAR(moved.transform[0], -40000, 25);
    EXPECT_NEAR(moved.transform[3], 4016715, 40);
    EXPECT_DOUBLE_EQ(moved.transform[1], 20);
    EXPECT_GE(moved.columns, 24);
    EXPECT_LE(moved.columns, 28);
    // The cells of a and b, moved with their places: a in the west, b in the east.
    std::map<double, int> found;
    for (const double cell : moved.cells[0])
        ++found[cell];
    EXPECT_GT(found[11], 100);
    EXPECT_GT(found[21], 50);
    // A layer file keeps the system shown.
    Run("SaveLayerToFile", {"moved", "moved.lyr"});
    EXPECT_EQ(OpenLayerRaster(ReadLayerFile("moved.lyr").layer).Grid(),
              OpenLayerRaster(*LayerStore::Session().Find("moved")).Grid());
}

TEST_F(MosaicLayer, ShowsWhatChangedSinceItWasLastShown) {
    // Each copy reads the mosaic dataset, and the items' files, as they are then, though one process shows them all.
    Run("MakeMosaicLayer", {"one.gpkg/m", "shown"});
    EXPECT_EQ(Cell(Copied("shown", "before.tif"), 0, 30, 15), 11);
    EXPECT_EQ(Cell(Copied("one.gpkg/m", "whole.tif"), 0, 30, 15), 11);
    WriteWithGdal("tiles/a.tif", "GTiff", 40, 30, 3, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 0.0,
                  [](int band, int, int) { return 50 + band + 1; });
    EXPECT_EQ(Cell(Copied("shown", "rewritten.tif"), 0, 30, 15), 51) << "a's cells as they are now";
    EXPECT_EQ(Cell(Copied("one.gpkg/m", "whole_rewritten.tif"), 0, 30, 15), 51);
    Run("RemoveMosaicDatasetItems", {"one.gpkg/m", "Name = 'a'"});
    Run("MakeMosaicLayer", {"one.gpkg/m", "without_a"});
    EXPECT_EQ(Cell(Copied("without_a", "without_a.tif"), 0, 30, 15), 21) << "b alone is left";
    EXPECT_EQ(Cell(Copied("one.gpkg/m", "whole_without_a.tif"), 0, 30, 15), 21);
}

TEST_F(MosaicLayer, ValidationFromTheDataset) {
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--allowed_mosaic_methods=Center;NorthWest;LockRaster",
                                       "--sorting_order=DESCENDING", "--mosaic_operator=BLEND"});
    const ToolResult proposed = Run("MakeMosaicLayer", {"one.gpkg/m"});
    EXPECT_EQ(proposed.Output("out_mosaic_layer"), "m_MosaicLayer");
    EXPECT_EQ(proposed["mosaic_method"].domain.Names(),
              (StringArray{"CLOSEST_TO_CENTER", "NORTH_WEST", "LOCK_RASTER"}));
    EXPECT_EQ(proposed["sort_order"].value.Text(), "DESCENDING") << "the stored order decides";
    EXPECT_EQ(proposed["mosaic_operator"].value.Text(), "BLEND");
    EXPECT_EQ(proposed["cell_size"].value.Text(), "10");
    EXPECT_EQ(proposed["band_index"].domain.Codes().size(), 0u) << "a column domain";
    // Then the counter, and what the user gave stays.
    EXPECT_EQ(Run("MakeMosaicLayer", {"one.gpkg/m"}).Output("out_mosaic_layer"), "m_MosaicLayer1");
    const ToolResult third = Run("MakeMosaicLayer", {"one.gpkg/m", "#", "--mosaic_operator=MIN"});
    EXPECT_EQ(third["mosaic_operator"].value.Text(), "MIN");
    EXPECT_EQ(third.Output("out_mosaic_layer"), "m_MosaicLayer2") << "counted from the name, not from the last";
    // The method decides which of its settings are enabled.
    for (const auto& [method, lock, byAttribute] :
         {std::tuple("LOCK_RASTER", true, false), std::tuple("LockRaster", true, false),
          std::tuple("CLOSEST_TO_CENTER", false, false)}) {
        const ToolResult result = Try("MakeMosaicLayer", {"one.gpkg/m", "#", Format("--mosaic_method={}", method)});
        EXPECT_EQ(result["lock_rasterid"].enabled, lock) << method;
        EXPECT_EQ(result["order_field"].enabled, byAttribute) << method;
        EXPECT_EQ(result["sort_order"].enabled, byAttribute) << method;
    }
}

TEST_F(MosaicLayer, OnlyATemplateOfThatNameIsApplied) {
    std::ofstream("second.json")
        << R"({"version":1,"function":"ExtractBands","arguments":{"Raster":{"variable":"Raster"},"BandIDs":[2]}})";
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--processing_templates=second.json"});
    Run("MakeMosaicLayer", {"one.gpkg/m", "second", "--processing_template=Second"});
    const PeerRaster second = Copied("second", "second.tif");
    EXPECT_EQ(second.bands, 1);
    EXPECT_EQ(Cell(second, 0, 1, 1), 12);
    // No template of the name, and the default None, apply none.
    for (const StringView name : {"None", "other"}) {
        const String layer = Format("layer_{}", name);
        Try("MakeMosaicLayer", {"one.gpkg/m", layer, Format("--processing_template={}", name)});
        if (LayerStore::Session().Find(layer)) {
            EXPECT_EQ(Copied(layer, layer + ".tif").bands, 3) << name;
        }
    }
    EXPECT_TRUE(LayerStore::Session().Find("layer_None"));
}

TEST_F(MosaicLayer, ViewpointAndCellSizeTolerance) {
    // The viewpoint is the centre of all moved by the spacing: west of it a is nearer, east of it b.
    for (const auto& [spacing, shown] : {std::pair("-150", 11), std::pair("150", 21)}) {
        Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--allowed_mosaic_methods=Viewpoint",
                                           Format("--view_point_x={}", spacing), "--view_point_y=0"});
        EXPECT_EQ(Cell(Copied("one.gpkg/m", Format("view{}.tif", spacing)), 0, 30, 15), shown) << spacing;
    }
    // A coarser tile nearest the north-west corner comes first, unless the tolerance puts the finer ones before it.
    WriteWithGdal("tiles/c.tif", "GTiff", 20, 15, 3, GDT_Byte, {499990, 20, 0, 4000000, 0, -20}, 0.0,
                  [](int band, int, int) { return 30 + band + 1; });
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/c.tif"});
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--allowed_mosaic_methods=NorthWest", "--cell_size_tolerance=3"});
    Run("MakeMosaicLayer", {"one.gpkg/m", "loose"});
    EXPECT_EQ(Cell(Copied("loose", "loose.tif"), 0, 5, 5), 31);
    Run("SetMosaicDatasetProperties",
        {"one.gpkg/m", "--allowed_mosaic_methods=NorthWest", "--cell_size_tolerance=0.5"});
    Run("MakeMosaicLayer", {"one.gpkg/m", "tight"});
    EXPECT_EQ(Cell(Copied("tight", "tight.tif"), 0, 5, 5), 11);
}

}  // namespace
}  // namespace kessaline
