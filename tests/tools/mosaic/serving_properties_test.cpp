/*
 * Checks how the settings given to SetMosaicDatasetProperties are stored, proposed again by a
 * later run, and obeyed when the mosaic is read. The fixture writes two overlapping tiles and adds
 * them to a mosaic dataset in a GeoPackage; the tests then change that dataset through the tool or
 * by setting its definition directly. Effects are seen in the definition read back, in the
 * parameter values a tool run returns, and in the cells of a raster copied from the mosaic.
 * Settings add up within a test, so the order of its runs matters.
 */
#include "host/data/mosaic/serving_properties.h"

#include <fstream>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Holds the mosaic dataset one.gpkg/m. The cells of tile a are all 1 and those of tile b all 2, so
// a cell of a copied view tells which tile it was taken from.
class ServingProperties : public ToolTest {
protected:
    ServingProperties() {
        fs::create_directories("tiles");
        // Two tiles that overlap in their middle 20 columns.
        for (const auto& [name, left, value] : {std::tuple("a", 500000.0, 1), std::tuple("b", 500200.0, 2)}) {
            // With 40 columns of 10, a spans x 500000 to 500400 and b 500200 to 500600, so the
            // view of both has 60 columns. The init-capture copies the value, as C++17 does not
            // let a lambda capture a structured binding by its name.
            WriteWithGdal(Format("tiles/{}.tif", name), "GTiff", 40, 30, 1, GDT_Byte, {left, 10, 0, 4000000, 0, -10},
                          0.0, [value = value](int, int, int) { return value; });
        }
        Run("CreateMosaicDataset", {"one.gpkg", "m", "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    }

    // Opens the dataset anew on each call, so a test compares what a run left in the dataset and
    // not a definition read earlier.
    static MosaicDefinition Stored() { return MosaicDataset::Open("one.gpkg/m").Definition(); }

    /// The value of the view's cell in the middle of the overlap.
    double Overlap(const String& copy) {
        Run("CopyRaster", {"one.gpkg/m", copy});
        const PeerRaster view = ReadWithGdal(copy);
        // Cells lie row by row: with 60 columns the index is 60 * 15 + 30 = 930, which is row 15,
        // column 30, inside the shared columns 20 to 39.
        return view.cells[0][view.columns * 15 + 30];
    }
};

TEST_F(ServingProperties, ListsDefaultFirstAndCodes) {
    // The default compression, LZ77, is named last in the list but has to be stored first. The
    // method is given in lower case and kept as a code.
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "#", "#", "None;JPEG;LZ77", "LZ77", "#", "#", "cubic"});
    const MosaicDefinition stored = Stored();
    EXPECT_EQ(ServingText(stored, "AllowedCompressions"), "LZ77,None,JPEG");
    EXPECT_EQ(ServingLong(stored, "DefaultResamplingMethod"), 2);
    EXPECT_EQ(ServingLong(stored, "MosaicOperator"), 1) << "FIRST is 1";
    // Properties passed as # or left out are stored as well, with their default values.
    EXPECT_EQ(ServingLong(stored, "MaxImageHeight"), 4100);
    EXPECT_EQ(ServingText(stored, "AllowedMosaicMethods"), "Center,NorthWest,LockRaster,ByAttribute,Nadir,Viewpoint,"
                                                           "Seamline,None");
    EXPECT_EQ(ServingBool(stored, "ClipToBoundary"), true);
    EXPECT_EQ(stored.properties.at("DataType"), "Generic");
    // What is stored is proposed again, and the readers convert.
    const ToolResult again = Run("SetMosaicDatasetProperties", {"one.gpkg/m"});
    EXPECT_EQ(again["resampling_type"].value.Text(), "CUBIC");
    EXPECT_EQ(again["default_compression_type"].value.Text(), "LZ77");
    // The readers convert between types: the number 4100 reads as text, and as true because it is
    // not zero.
    EXPECT_EQ(ServingText(stored, "MaxImageHeight"), "4100");
    EXPECT_EQ(ServingBool(stored, "MaxImageHeight"), true);
}

TEST_F(ServingProperties, ProposedFromWhatIsStored) {
    {
        // The definition is set directly here, which puts codes and a field name in the dataset
        // that the tool then has to cope with. The block ends the writing handle before the tool
        // opens the same dataset.
        MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m", true);
        MosaicDefinition definition = mosaic.Definition();
        definition.serving["MosaicOperator"] = int64_t{8};
        definition.serving["DefaultResamplingMethod"] = int64_t{4};
        definition.serving["AllowedFields"] = String("Product,Nothing,OBJECTID,Name");
        mosaic.SetDefinition(std::move(definition));
        mosaic.Finish();
    }
    const ToolResult proposed = Run("SetMosaicDatasetProperties", {"one.gpkg/m"});
    EXPECT_EQ(proposed["mosaic_operator"].value.Text(), "LAST") << "a code of no operator";
    EXPECT_EQ(proposed["resampling_type"].value.Text(), "BILINEAR") << "a code of no resampling";
    // An allowed field stays while some field's name holds it; only those that can order are order fields.
    EXPECT_EQ(proposed["transmission_fields"].value.Text(), "Product;OBJECTID;Name");
    EXPECT_EQ(proposed["order_field"].domain.Names(), StringArray{"OBJECTID"});
}

TEST_F(ServingProperties, GivenTransformationsAreFollowedByTheDatasets) {
    {
        MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m", true);
        MosaicDefinition definition = mosaic.Definition();
        definition.transformations = {{"EPSG:1313", 0}, {"EPSG:1188", 0}};
        mosaic.SetDefinition(std::move(definition));
        mosaic.Finish();
    }
    // The given transformation goes to the front and the stored ones keep their order behind it.
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--geographic_transform=EPSG:1314"});
    const std::vector<std::pair<String, int>> expected{{"EPSG:1314", 0}, {"EPSG:1313", 0}, {"EPSG:1188", 0}};
    EXPECT_EQ(Stored().transformations, expected);
    // Given again, one of the dataset's is not named twice.
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--geographic_transform=EPSG:1188"});
    // EPSG:1188 moves from the last place to the first instead of appearing twice, so the list
    // still has three entries.
    const std::vector<std::pair<String, int>> again{{"EPSG:1188", 0}, {"EPSG:1314", 0}, {"EPSG:1313", 0}};
    EXPECT_EQ(Stored().transformations, again);
}

TEST_F(ServingProperties, RefusedWholeWhenAFieldIsNoField) {
    // The 10 near the start is a good value, but the last one names a field that does not exist.
    // One bad value has to keep the good one from being stored too.
    const ToolResult refused =
        Try("SetMosaicDatasetProperties", {"one.gpkg/m", "10", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#",
                                           "#", "ByAttribute", "ByAttribute", "Nothing"});
    EXPECT_EQ(refused.ErrorId(), 544);
    EXPECT_TRUE(Stored().serving.empty()) << "nothing is stored";
}

TEST_F(ServingProperties, TimeFieldsAreFieldsOfTheCatalog) {
    for (const auto& given : {"--start_time_field=Nope", "--end_time_field=AlsoNope"}) {
        const ToolResult refused = Try("SetMosaicDatasetProperties", {"one.gpkg/m", "--use_time=ENABLED", given});
        EXPECT_FALSE(refused.ok) << given;
        EXPECT_TRUE(Stored().serving.empty()) << given;
    }
    // Field names match whatever their case, and the word none is accepted in place of a field.
    Run("SetMosaicDatasetProperties",
        {"one.gpkg/m", "--use_time=ENABLED", "--start_time_field=name", "--end_time_field=none"});
    EXPECT_EQ(ServingText(Stored(), "StartTimeFieldName"), "Name") << "spelled as the catalog spells it";
    EXPECT_EQ(ServingText(Stored(), "EndTimeFieldName"), "NONE");
}

TEST_F(ServingProperties, ViewHonoursThem) {
    EXPECT_EQ(Overlap("first.tif"), 1) << "from the north-west, a first";
    // The tiles are still ordered from the north-west, a before b, so taking the last one shows b.
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--mosaic_operator=LAST", "--allowed_mosaic_methods=NorthWest"});
    EXPECT_EQ(Overlap("last.tif"), 2);
    // Sorting by descending id puts b in front, so FIRST now gives 2 where it gave 1 at the start.
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--mosaic_operator=FIRST", "--allowed_mosaic_methods=ByAttribute",
                                       "--order_field=OBJECTID", "--sorting_order=DESCENDING"});
    EXPECT_EQ(Overlap("by_id.tif"), 2) << "the highest id first";
    // Only the limit is given; the descending order stored by the run before still holds, so the
    // single raster left is b.
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--max_num_per_mosaic=1"});
    // Overlap is called just to write one.tif, and the comma operator then passes on the name to
    // read.
    const PeerRaster one = ReadWithGdal((Overlap("one.tif"), String("one.tif")));
    // Column 2 is covered by a alone, so it stays 0 once a is left out.
    EXPECT_EQ(one.cells[0][one.columns * 15 + 2], 0) << "only b is shown";
    // A read larger than the dataset serves fails.
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--rows_maximum_imagesize=10"});
    EXPECT_FALSE(Try("CopyRaster", {"one.gpkg/m", "small.tif"}).ok);
}

TEST_F(ServingProperties, TemplatesThatDoNotLoadAreRefused) {
    EXPECT_EQ(Try("SetMosaicDatasetProperties", {"one.gpkg/m", "--processing_templates=missing.json"}).ErrorId(), 1641);
    // A file that is there but holds no template fails the run, and nothing is stored.
    std::ofstream("bad.json") << "{ not a template";
    // The valid 10 is passed along to show that a bad template holds back the other settings too.
    EXPECT_EQ(Try("SetMosaicDatasetProperties", {"one.gpkg/m", "10", "--processing_templates=bad.json"}).ErrorId(),
              582);
    EXPECT_TRUE(Stored().processingTemplates.empty());
    EXPECT_TRUE(Stored().serving.empty());
}

}  // namespace
}  // namespace kessaline
