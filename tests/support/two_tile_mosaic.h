#pragma once

// A small mosaic dataset for the tests of the layers that show one, and the cells of such a layer.

#include <filesystem>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {

/// one.gpkg/m: two tiles of three bands, 40 by 30 cells of 10 metres in EPSG:32633, that overlap in their middle 20
/// columns; band k of tile v (a is 1, b is 2) holds 10 v + k, so that a cell tells which tile shows it.
class TwoTileMosaicTest : public ToolTest {
protected:
    TwoTileMosaicTest() {
        std::filesystem::create_directories("tiles");
        for (const auto& [name, left, value] : {std::tuple("a", 500000.0, 1), std::tuple("b", 500200.0, 2)}) {
            WriteWithGdal(Format("tiles/{}.tif", name), "GTiff", 40, 30, 3, GDT_Byte, {left, 10, 0, 4000000, 0, -10},
                          0.0, [value = value](int band, int, int) { return 10 * value + band + 1; });
        }
        Run("CreateMosaicDataset", {"one.gpkg", "m", "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    }

    /// The layer's cells as Copy Raster writes them.
    PeerRaster Copied(const String& layer, const String& copy) {
        Run("CopyRaster", {layer, copy});
        return ReadWithGdal(copy);
    }
    static double Cell(const PeerRaster& raster, int band, int column, int row) {
        return raster.cells[band][raster.columns * row + column];
    }
};

}  // namespace kessaline
