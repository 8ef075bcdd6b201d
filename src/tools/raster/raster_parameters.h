#pragma once

#include "host/data/raster/raster.h"
#include "host/data/raster/raster_statistics.h"
#include "host/framework/execution.h"
#include "host/framework/validation.h"

namespace kessaline {

/// What an input raster parameter takes: a raster dataset or a raster layer.
inline DataType RasterInputType() {
    return DataType::Composite({DataType::RasterDataset, DataType::RasterLayer});
}

/// The raster dataset that a parameter names, directly or through a layer.
RasterDataset OpenRasterParameter(const ParameterValues& values, int index);

/// The number that a NoData text gives; none for an empty text. Throws for a text that is no number, which would
/// otherwise turn the cells of 0 into NoData.
std::optional<double> NoDataOfText(const String& text);

/// Finds a raster, or an item of a catalog by the path that `CatalogItemPath` gives, that a new one at `path` would
/// replace: a warning while overwriting is allowed, else an error.
void CheckNewRasterPath(Validation& validation, int parameter, const String& path);

/// The file extensions that a new raster in a folder may have, for Create Raster Dataset; the mosaics take the raw
/// formats as well.
inline constexpr StringView c_newRasterExtensions[] = {"BMP", "GIF", "IMG", "JPG", "JP2", "PNG", "TIF"};
inline constexpr StringView c_mosaicExtensions[] = {"BMP", "GIF", "IMG", "JPG", "JP2", "PNG",
                                                    "TIF", "bil", "bsq", "bip", "dat"};

/// The parameters that name a new raster dataset in a location, and its pixel type.
struct NewRasterParameters {
    int location, name, pixelType;
};
/// The rules of names and pixel types for a new raster of `bands` bands: by the name's extension in a folder (472,
/// 392, 445, 446, 676), and 2-bit cells in a geodatabase (446).
void CheckNewRasterFormat(Validation& validation, NewRasterParameters parameters, int bands,
                          std::span<const StringView> extensions);

/// The optional "mosaic_type" (LAST) and "colormap" (FIRST) of the tools that mosaic rasters into one.
void AddMosaicModes(ParameterListBuilder& list);
/// The optional "background_value", "nodata_value", "onebit_to_eightbit" and "mosaicking_tolerance" of the tools that
/// mosaic rasters into an existing one.
void AddMosaicSettings(ParameterListBuilder& list);

/// The statistics environment: "STATISTICS", then perhaps the columns and rows to skip and values to ignore; "NONE"
/// or nothing computes none. A skip below 1 counts as 1.
struct RasterStatisticsSetting {
    bool calculate = false;
    int skipX = 1, skipY = 1;
    std::vector<double> ignoreValues;
};
RasterStatisticsSetting StatisticsSettingOf(const Environment& environment);

/// The pyramid environment: "PYRAMIDS", perhaps followed by the number of levels (-1, or nothing, for all) and the
/// resampling (NEAREST, BILINEAR or CUBIC; any other word is NEAREST); "NONE" or nothing builds none.
std::optional<PyramidOptions> PyramidSettingOf(const Environment& environment);
/// Builds the pyramids that the environment asks for.
void BuildEnvironmentPyramids(Execution& run, const RasterDataset& dataset,
                              StringView activity = "Building Pyramids...");

/// Shows the raster in the environment's output coordinate system, where it has one that differs from the raster's.
/// Whether it did.
bool ProjectToOutputCoordinateSystem(Raster& raster, const Environment& environment);

/// Cuts, coarsens and aligns a view as the environment's extent, cell size and snap raster say. A tool that is given
/// a cell size of its own leaves the environment's out.
void ApplyRasterEnvironment(Raster& raster, const Environment& environment, bool withCellSize = true);

/// The environment's resampling as a resampling parameter that the user has not altered shows it: MAJORITY as NEAREST.
StringView ShownResampling(const Environment& environment);
/// The resampling that a parameter names, else the environment's, else NEAREST.
Resampling ResamplingOf(const ParameterValues& values, int index);

/// The cell size that a number or a raster gives; 0 for none. Throws 353 for a text that is neither a number nor a
/// raster that can be read.
double CellSizeOfText(const String& text);
/// For features: the environment's cell size, else a 250th of the shorter side of the extent.
double DefaultFeatureCellSize(const Environment& environment, const WKSEnvelope& extent);
/// The checks that the tools which turn features into rasters share, with the input at index 0, the value field at 1,
/// the priority field at 4 and the cell size at 5: a cell size above 0, and a numeric priority field or "NONE".
void CheckFeatureRasterParameters(Validation& validation);

/// The grid of square cells over an extent, its edges moved outward onto multiples of the cell size, at least one
/// cell wide and high.
RasterGrid FeatureRasterGrid(const WKSEnvelope& extent, double cell);

}  // namespace kessaline
