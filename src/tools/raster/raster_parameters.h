#pragma once

#include "host/data/raster/raster.h"
#include "host/data/raster/raster_statistics.h"
#include "host/framework/execution.h"
#include "host/framework/validation.h"
#include "server/raster_mosaic.h"
#include "server/snap_raster.h"

namespace kessaline {

/// What an input raster parameter takes: a raster dataset or a raster layer.
inline DataType RasterInputType() {
    return DataType::Composite({DataType::RasterDataset, DataType::RasterLayer});
}

/// The raster dataset that a parameter names, directly or through a layer, with cells to read: a file of subdatasets
/// is refused, naming them (see `RasterDataset::RequireBands`).
RasterDataset OpenRasterParameter(const ParameterValues& values, int index);
/// The bands and pixel type of that raster, for the tools whose output has the cells of their input (`OutputCells`).
RasterCells CellsOfRasterParameter(const ParameterValues& values, int index);
/// `OutputCells` of a tool whose output `output` has the bands and cells of the raster `input`: those, where
/// `parameter` is that output.
std::optional<RasterCells> CellsOfInputAt(const ParameterValues& values, int parameter, int output, int input);

/// The number that a NoData text gives; none for an empty text. Throws for a text that is no number, which would
/// otherwise turn the cells of 0 into NoData.
std::optional<double> NoDataOfText(const String& text);
/// Refuses a NoData parameter whose text `NoDataOfText` does not read, such as a default taken from the input, which
/// is "nan" for reals that are not a number.
void CheckNoDataParameter(Validation& validation, int parameter);

/// Finds a raster, or an item of a catalog by the path that `CatalogItemPath` gives, that a new one at `path` would
/// replace: a warning while overwriting is allowed, else an error.
void CheckNewRasterPath(Validation& validation, int parameter, const String& path);

/// For the tools of the paths that items name: a mosaic dataset is checked as `CheckMosaicParameter` does, referenced
/// ones refused, and a managed raster catalog, whose items keep their rasters themselves, is refused with `managed`.
void CheckItemPathsParameter(Validation& validation, int index, const Message& managed);

/// The output formats of the tools that write rasters from functions, by the name shown and the code stored: TIFF,
/// IMAGINE Image, Kavo Grid (GRID), CRF (CACHE), MRF, and GDB Raster, an empty code that lets the output's path
/// choose.
Domain RasterFormatDomain();
/// The code of a format as a parameter gives it, by its shown name or its code, in any case.
String RasterFormatCode(StringView text);

/// The file extensions that a new raster in a folder may have, for Create Raster Dataset; the mosaics take the raw
/// formats as well.
inline constexpr StringView c_newRasterExtensions[] = {"BMP", "GIF", "IMG", "JPG", "JP2", "PNG", "TIF"};
inline constexpr StringView c_mosaicExtensions[] = {"BMP", "GIF", "IMG", "JPG", "JP2", "PNG",
                                                    "TIF", "bil", "bsq", "bip", "dat"};

/// The rules of a new raster's name at `path`: a GRID, a name without extension in a folder, takes at most 13 bytes
/// for one band (472) and 9 characters for several (392); a raster in a .gdb takes no dot (445).
void TestOutputRasterFileName(Validation& validation, int parameter, const String& path, int bands);
/// The same for the output `parameter` of a tool that writes the raster of the `input` parameter as it is.
void TestOutputRasterFileName(Validation& validation, int parameter, int input);

/// The domain of a value table whose first column holds band numbers: those of the raster at `path`, 1 to its band
/// count. Only for a raster that exists.
Domain BandNumberColumn(const String& path);

/// The parameters that name a new raster dataset in a location, and its pixel type.
struct NewRasterParameters {
    int location, name, pixelType;
};
/// The pixel type that the parameter `pixelType` of a new raster asks for, 8_BIT_UNSIGNED where it is empty; none for
/// a text that names no pixel type.
std::optional<PixelType> NewRasterPixelType(const ParameterValues& values, int pixelType);
/// The cells of a new raster of that pixel type, of as many bands as `bandCount` asks for, 1 where it is empty (for
/// `OutputCells`); none for a text that names no pixel type.
std::optional<RasterCells> NewRasterCells(const ParameterValues& values, int pixelType, int bandCount);
/// The rules of names and pixel types for a new raster of `bands` bands: by the name's extension in a folder (472,
/// 392, 445, 446, 676), and 2-bit cells in a geodatabase (446).
void CheckNewRasterFormat(Validation& validation, NewRasterParameters parameters, int bands,
                          std::span<const StringView> extensions);

/// The optional "mosaic_type" (LAST) and "colormap" (FIRST) of the tools that mosaic rasters into one.
void AddMosaicModes(ParameterListBuilder& list);
/// The optional "background_value", "nodata_value", "onebit_to_eightbit" and "mosaicking_tolerance" of the tools that
/// mosaic rasters into an existing one.
void AddMosaicSettings(ParameterListBuilder& list);
/// Marks a mosaicking tolerance that is not at least 0 and below 1 (169).
void CheckMosaicTolerance(Validation& validation, int tolerance);
/// The optional "MatchingMethod" (NONE) of the tools that mosaic rasters.
ParameterBuilder& AddColourMatching(ParameterListBuilder& list);
/// More inputs than this are not colour matched.
inline constexpr size_t c_colourMatchingLimit = 200;
/// For `inputs` rasters to mosaic: beyond the limit, the matching method is NONE and cannot be changed.
void LimitColourMatching(Validation& validation, int matching, size_t inputs);

/// The statistics environment: "STATISTICS", then perhaps the columns and rows to skip and values to ignore; "NONE"
/// or nothing computes none. A skip below 1 counts as 1.
struct RasterStatisticsSetting {
    bool calculate = false;
    int skipX = 1, skipY = 1;
    std::vector<double> ignoreValues;
};
RasterStatisticsSetting StatisticsSettingOf(const Environment& environment);

/// The pyramid environment: "PYRAMIDS", perhaps followed by the number of levels (-1, or nothing, for all), the
/// resampling (NEAREST, BILINEAR or CUBIC; any other word is NEAREST), the compression (DEFAULT, NONE, LZ77, JPEG or
/// JPEG_YCbCr), its quality and SKIP_FIRST (any other word builds the first level); "NONE" or nothing builds none.
std::optional<PyramidOptions> PyramidSettingOf(const Environment& environment);
/// The parameters of the pyramid options of a tool that builds pyramids.
struct PyramidParameters {
    int levels, skipFirst, resampling, compression, quality;
};
/// Options left empty (no levels given) take all five of the pyramid environment's; the quality applies to JPEG only,
/// and one out of 1 to 100 becomes 75.
void FillPyramidParameters(Validation& validation, PyramidParameters parameters);
/// Skip factors and values to ignore from the statistics environment, below 1 raised to 1; its values to ignore
/// follow those given. A setting that cannot be read changes nothing.
void FillStatisticsParameters(Validation& validation, int skipX, int skipY, int ignoreValues);

/// The right to change a raster in place, waited for under the rule of `MayWaitForLock`; none for a raster in a
/// database, which takes its own locks in its transaction. Read the raster anew once it is held.
std::optional<DatasetLock> LockToChange(const RasterDataset& dataset);

/// A change in place of a raster's statistics or properties, which leaves the old raster or the new one whole, whatever
/// fails or whoever kills the run: a file that a write cannot grow, such as a .tif whose directory was being rewritten,
/// could not be read again. A raster of a GeoPackage is changed in a draft of the file, whose tables replace the
/// raster's own at `Publish` in one transaction; one in a database is changed in a transaction of its own; any other
/// as a copy beside it, which replaces it at `Publish`. A change of statistics alone (`statisticsOnly`) of a raster
/// that keeps them beside it (`RasterDataset::KeepsStatisticsBeside`) goes into that file, so that only that is staged.
class RasterChangeInPlace {
public:
    explicit RasterChangeInPlace(const RasterDataset& dataset, bool statisticsOnly = false);
    ~RasterChangeInPlace();

    /// The dataset to change.
    const RasterDataset& Target() const { return m_target; }
    /// Whether the statistics go into the file beside the dataset (`StatisticsOptions::beside`).
    bool Beside() const { return m_beside; }
    /// Puts the change in place, unless the run has been cancelled or has failed; a change made where the raster
    /// lies is there already.
    void Publish(Execution& run);

private:
    bool m_beside;
    /// Held until the change is published, so that a run that changes the dataset meanwhile waits for this one, and
    /// then reads what it left, rather than replacing it with a copy of what was there before.
    std::optional<DatasetLock> m_lock;
    std::unique_ptr<RasterStaging> m_staging;
    RasterDataset m_target;
};

/// Builds the pyramids that the environment asks for: its levels and resampling.
void BuildEnvironmentPyramids(Execution& run, const RasterDataset& dataset,
                              StringView activity = "Building Pyramids...");

/// The environment's output coordinate system where it names a known one, else `own`.
SpatialReference OutputSystemOr(const Environment& environment, const SpatialReference& own);
/// For data that a raster tool lays over a raster whose cells lie in `system`: where the data, named by `text`, have no
/// coordinate system of their own while the raster has one, or the other way round, their coordinates cannot be
/// projected and are taken as they stand, which the run says.
void WarnOfDataWithoutSystem(Execution& run, StringView text, const SpatialReference& own,
                             const SpatialReference& system);
/// The same for the features of a parameter, which it gives with their shapes in `system`, refusing a shape with a
/// vertex that no computation can use as it is read.
FeatureSource FeaturesOverRaster(Execution& run, int index, const SpatialReference& system);

/// The compression environment, a keyword perhaps followed by a quality, and the tile size environment, each where it
/// is set.
void ApplyCompressionEnvironment(const Environment& environment, RasterWriteOptions& options);
/// What the raster environments ask of an output that a tool writes with its statistics: none under another statistics
/// setting than "STATISTICS", the skip factors and values to ignore that it gives, the compression and tile size, and
/// the pyramids, all there when the output appears; a warning of what the format cannot keep. Whether statistics are
/// counted.
bool ApplyWriteEnvironment(Execution& run, RasterWriteOptions& options);

/// The NoData environment, the rule by which a raster that a tool writes takes its NoData where it is given none:
/// NONE (or nothing) keeps the NoData that the view has; MAXIMUM and MINIMUM take the greatest and the least value of
/// its pixel type; MAP_DOWN and MAP_UP take the same and move cells with data off it, one value down or up; PROMOTION
/// takes the greatest value of the pixel type where the input's cells cannot reach it, and otherwise widens the pixel
/// type to the next that the format holds, and takes its greatest value.
/// A format that is not known takes any pixel type.
void ApplyNoDataEnvironment(const Environment& environment, Raster& raster, PixelType input,
                            const RasterFormat* format);

/// Shows the raster in the environment's output coordinate system, where it has one that differs from the raster's,
/// with the datum shifts that the run chooses. Whether it did. A raster without a coordinate system cannot be
/// projected: the run says that its output has none either.
bool ProjectToOutputCoordinateSystem(Raster& raster, Execution& run);

/// Cuts, coarsens and aligns a view as the environment's extent, cell size and snap raster say. A tool that is given
/// a cell size of its own leaves the environment's out.
void ApplyRasterEnvironment(Raster& raster, const ParameterValues& values, bool withCellSize = true);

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

}  // namespace kessaline
