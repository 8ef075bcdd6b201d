#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {

/// Rasters that the output coordinate system of the environment takes onto another datum.
TEST_F(ToolTest, RastersShownInTheOutputSystemShiftTheDatumAsProjectDoesAndSayHow) {
    environment.overwriteOutputs = true;
    // Cells over North Carolina, on NAD27.
    WriteWithGdal(
        "nad27.tif", "GTiff", 50, 50, 1, GDT_Byte, {-79.5, 0.01, 0, 36, 0, -0.01}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 4267);
    const auto messagesOf = [](const ToolResult& result) {
        StringArray texts;
        for (const GPMessage& message : result.messages)
            texts.push_back(message.text);
        return texts;
    };
    for (const StringView tool : {"CopyRaster", "Resample"}) {
        environment.Set("outputCoordinateSystem", "EPSG:32617");
        environment.Set("geographicTransformations", "");
        EXPECT_THAT(messagesOf(Run(String(tool), {"nad27.tif", "chosen.tif"})),
                    testing::Contains("Geographic transformation: NAD27 to WGS 84 (4)"))
            << tool;
        environment.Set("geographicTransformations", "NAD_1927_To_WGS_1984_4");
        Run(String(tool), {"nad27.tif", "named.tif"});
        const PeerRaster chosen = ReadWithGdal("chosen.tif"), named = ReadWithGdal("named.tif");
        EXPECT_EQ(std::vector(std::begin(chosen.transform), std::end(chosen.transform)),
                  std::vector(std::begin(named.transform), std::end(named.transform)))
            << tool;
        EXPECT_EQ(chosen.cells, named.cells) << tool;
    }
}

}  // namespace kessaline
