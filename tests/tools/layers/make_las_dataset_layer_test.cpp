#include "host/data/las/las_dataset.h"
#include "host/data/layer.h"
#include "platform/directories.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class MakeLasDatasetLayer : public ToolTest {
protected:
    MakeLasDatasetLayer() {
        fs::create_directory("lidar");
        LasWriter writer("lidar/tiles.las", {});
        writer.Write(std::vector<LasPoint>(3));
        writer.Commit();
        LasDataset::Save("my tiles.lasd", {"lidar/tiles.las"},
                         {{"roads.gpkg/breaklines", "Shape.Z", "HARDLINE"}, {"roads.gpkg/water", "", "HARDREPLACE"}});
    }

    static const Layer& Shown(StringView name) {
        const LayerPtr layer = LayerStore::Session().Find(name);
        EXPECT_TRUE(layer);
        return *layer;
    }
};

TEST_F(MakeLasDatasetLayer, FilterOfTheParameters) {
    // A new input names the layer, selects all constraints and includes all but withheld points.
    const ToolResult made = Run("MakeLasDatasetLayer", {"my tiles.lasd"});
    EXPECT_EQ(made.Output("out_layer"), "mytiles_LasDatasetLayer");
    const Layer& first = Shown("mytiles_LasDatasetLayer");
    EXPECT_EQ(first.kind, LayerKind::LasDatasetLayer);
    EXPECT_EQ(first.lasFilter.flags, 7);
    EXPECT_EQ(first.lasFilter.surfaceConstraints, (StringArray{"roads.gpkg/breaklines", "roads.gpkg/water"}));
    EXPECT_TRUE(first.lasFilter.classCodes.empty());

    // A taken name gets a number; codes and returns as given, unknown constraints and texts skipped.
    environment.Set(GPEnvConstants::c_extent, "0 0 10 10");
    Run("MakeLasDatasetLayer", {"my tiles.lasd", "#", "2;6", "'last return';2", "INCLUDE_UNFLAGGED",
                                "EXCLUDE_SYNTHETIC", "EXCLUDE_KEYPOINT", "INCLUDE_WITHHELD", "roads.gpkg/water"});
    const Layer& second = Shown("mytiles_LasDatasetLayer1");
    EXPECT_EQ(second.lasFilter.classCodes, (std::vector<int>{2, 6}));
    EXPECT_EQ(second.lasFilter.returnValues, (std::vector<int>{LastReturn, 2}));
    EXPECT_EQ(second.lasFilter.flags, 9);
    EXPECT_EQ(second.lasFilter.surfaceConstraints, StringArray{"roads.gpkg/water"});
    ASSERT_TRUE(second.lasFilter.extent);
    EXPECT_EQ(second.lasFilter.extent->xMax, 10);

    // A layer as the input shows its own filter.
    const ToolResult fromLayer = Try("MakeLasDatasetLayer", {"mytiles_LasDatasetLayer1", "copy"});
    EXPECT_EQ(fromLayer["class_code"].value.Text(), "2;6");
    EXPECT_EQ(fromLayer["return_values"].value.Text(), "'Last Return';2");
    EXPECT_EQ(fromLayer["synthetic"].value.Text(), "EXCLUDE_SYNTHETIC");
    EXPECT_EQ(Shown("copy").lasFilter.classCodes, (std::vector<int>{2, 6}));
    EXPECT_EQ(Shown("copy").lasDataset, fs::absolute("my tiles.lasd").string());

    // Points of a folder or a single file name their layer by the file.
    EXPECT_EQ(Run("MakeLasDatasetLayer", {"lidar/tiles.las"}).Output("out_layer"), "tiles_LasDatasetLayer");
    EXPECT_FALSE(Try("MakeLasDatasetLayer", {"nothing.lasd", "x"}).ok);
}

TEST_F(MakeLasDatasetLayer, EachFileHeaderIsReadWhenTheLayerIsMade) {
    // A file that begins as a LAS file but stops before its header ends, alone or listed by a document.
    ReplaceFile("lidar/cut.las", String("LASF") + String(40, '\0'));
    LasDataset::Save("cut.lasd", {"lidar/tiles.las", "lidar/cut.las"}, {});
    LasDataset::Save("gone.lasd", {"lidar/tiles.las", "lidar/gone.las"}, {});
    for (const char* input : {"lidar/cut.las", "cut.lasd"}) {
        SCOPED_TRACE(input);
        const ToolResult damaged = Try("MakeLasDatasetLayer", {input, "damaged"});
        EXPECT_FALSE(damaged.ok);
        EXPECT_EQ(damaged.ErrorId(), 272);
        EXPECT_THAT(damaged.ErrorText(), testing::HasSubstr("shorter than a header"));
    }
    const ToolResult gone = Try("MakeLasDatasetLayer", {"gone.lasd", "gone"});
    EXPECT_EQ(gone.ErrorId(), 732);
    EXPECT_THAT(gone.ErrorText(), testing::HasSubstr("gone.las"));
    EXPECT_FALSE(LayerStore::Session().Find("damaged"));
    EXPECT_FALSE(LayerStore::Session().Find("gone"));
}

}  // namespace
}  // namespace kessaline
