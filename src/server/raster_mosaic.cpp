#include "server/raster_mosaic.h"

#include <algorithm>
#include <cmath>

#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster_statistics.h"
#include "host/geometry/projection.h"
#include "server/messages.h"

namespace kessaline {

bool ProjectInto(Raster& raster, const SpatialReference& target, const StringArray& transformations) {
    return OnFailure(msg::TransformationFailed(), [&] { return ProjectRaster(raster, target, transformations); });
}

bool ProjectInto(Raster& raster, const SpatialReference& target, const Execution& run) {
    return ProjectInto(raster, target,
                       run.DatumShifts(raster.GetSpatialReference(), target, {}, raster.Grid().Extent()));
}

void WarnOfOneSystemUnknown(Execution& run, StringView text, const SpatialReference& own, const SpatialReference& other,
                            StringView otherName, StringView nextStep) {
    if (own.IsUnknown() && !other.IsUnknown())
        run.Warn(Format("{} has no coordinate system, so its coordinates are taken to be in that of the {}, {}. "
                        "Define its coordinate system (Define Projection) where they are not.",
                        text, otherName, other.Name()));
    else if (!own.IsUnknown() && other.IsUnknown())
        run.Warn(Format("The {} has no coordinate system, so the coordinates of {}, in {}, are taken as they stand. {}",
                        otherName, text, own.Name(), nextStep));
}

void WarnOfRasterWithoutSystem(Execution& run, StringView text, const SpatialReference& own,
                               const SpatialReference& output) {
    WarnOfOneSystemUnknown(run, text, own, output, "output",
                           "Define the coordinate system of the rasters that have none (Define Projection), or give "
                           "the output one.");
}

void PlaceInOutputSystem(Raster& input, StringView text, const SpatialReference& output, Execution& run) {
    WarnOfRasterWithoutSystem(run, text, input.GetSpatialReference(), output);
    ProjectInto(input, output, run);
}

void MosaicInto(Execution& run, const RasterDataset& given, std::vector<Raster> inputs,
                const MosaicIntoSettings& settings) {
    // Another run that mosaics into the target meanwhile would lose this one's cells, or this its; the target is read
    // again once the lock is held.
    const DatasetLock lock = given.LockForEdit();
    const RasterDataset target = RasterDataset::Open(given.Path());
    // An empty target has no cells of its own to keep: the mosaic is made on its cell size alone.
    const bool empty = target.Properties().count("EMPTY") > 0;
    const SpatialReference reference = target.GetSpatialReference();
    for (Raster& input : inputs)
        PlaceInOutputSystem(input, input.Dataset().Path(), reference, run);
    std::vector<Raster> all;
    if (!empty)
        all.emplace_back(target);
    for (Raster& input : inputs)
        all.push_back(std::move(input));
    if (all.empty())
        return;
    const RasterGrid grid = Mosaic::UnionGrid(all, target.Grid());
    std::vector<double> ignored;
    if (settings.background)
        ignored.push_back(*settings.background);
    // A target whose format scales its cells as it is read keeps them, and their scale, which the new cells are
    // stored by: it reads as the same values.
    const std::optional<CellsBeneath> beneath = CellsBeneathValues(target);
    const PixelType type = beneath ? beneath->type : target.GetPixelType();
    std::optional<double> noData = settings.noData ? settings.noData : target.NoData();
    if (settings.noData)
        ignored.push_back(*settings.noData);
    if (beneath && settings.noData)
        noData = std::nearbyint((*settings.noData - beneath->scaling.offset) / beneath->scaling.scale);
    else if (beneath)
        noData = beneath->noData;
    // Where the target grows, the gaps between it and the inputs have no data, nor, in a target without cells, do
    // the cells where an input has none: where none names a NoData, a value that none of them holds.
    const bool inputsHaveEmptyCells =
        empty && std::ranges::any_of(all, [](const Raster& input) { return input.NoData().has_value(); });
    const auto warn = [&](const String& what) { run.Warn(what); };
    if (!noData && (inputsHaveEmptyCells || !Mosaic::CoversGrid(all, grid)))
        noData = GapNoData(all, type, target.Path(), warn, run.Poller());
    // A target whose bands have NoData values of their own keeps them, as its format keeps one for each band.
    std::vector<std::optional<double>> bandNoData(static_cast<size_t>(target.BandCount()), noData);
    if (!settings.noData && !beneath && NoDataOfBandsDiffer(target.Shape().noData))
        bandNoData = NoDataOfBands(target.Shape().noData, all, type, target.Path(), {}, warn, run.Poller());
    // The target keeps its own NoData, which cells with data of the inputs may hold: they are said.
    const bool ownNoData = !settings.noData && !beneath && bandNoData == target.Shape().noData;
    // Matched to the target's colours, or to the first input's where the target has no cells of its own.
    std::vector<ColourCorrection> corrections;
    if (!EqualsNoCase(Trim(settings.matching), "NONE")) {
        const ColourMatchingRequest request{
            .method = ColourMatchingOfKeyword(settings.matching), .reference = {all.front()}, .ignoreValues = ignored};
        corrections = MatchColours(all, request, run.Poller());
    }
    const RasterShape shape = DrawnFrom({.grid = grid,
                                         .bands = target.BandCount(),
                                         .pixelType = type,
                                         .noData = std::move(bandNoData),
                                         .wkt = reference.Wkt(SpatialReference::WktDialect::Version1)},
                                        all);
    // Cells of inputs of other scales are stored by the target's, as the values they stand for.
    const std::unique_ptr<RasterStore> store = target.OpenStore();
    std::vector<ValueScaling> storedBy;
    for (int band = 0; band < target.BandCount(); ++band)
        storedBy.push_back(beneath ? beneath->scaling : store->GetScaling(band));
    const Mosaic mosaic(std::move(all), grid,
                        {.op = MosaicOperatorOfKeyword(settings.op),
                         .colormap = ColormapModeOfKeyword(settings.colormap),
                         .ignoreValues = ignored,
                         .ignoreInFirst = empty,
                         .tolerance = settings.tolerance,
                         .oneBitToEightBit = settings.oneBitToEightBit,
                         .corrections = std::move(corrections),
                         .storedBy = std::move(storedBy)});
    const bool hadStatistics = target.BandCount() > 0 && store->GetStatistics(0).has_value();
    const bool hadPyramids = target.Shape().overviews > 0;
    run.CheckMayCommit();
    const Poll poll = run.Poller();
    RasterWriteOptions options{.overwrite = true, .statistics = hadStatistics};
    // A target in tiles keeps their size, as Create Raster Dataset made it; one in strips as wide as itself does not.
    if (const RasterShape& own = target.Shape(); own.blockRows > 1 && own.blockColumns != own.grid.columns) {
        options.tileColumns = own.blockColumns;
        options.tileRows = own.blockRows;
        options.tileSizeAsked = true;
    }
    // Pyramids of the new cells, which replace the old ones with them.
    if (hadPyramids)
        options.beforePublishing = [&](const RasterDataset& written) { BuildPyramids(written, {}, poll); };
    SaveMosaic(mosaic, target.Path(), shape, options, poll, ownNoData || settings.noData.has_value());
}

}  // namespace kessaline
