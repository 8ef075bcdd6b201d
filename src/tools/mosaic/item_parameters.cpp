/*
 * Holds the steps that tools working on mosaic dataset items share: turning run parameters into
 * filters and options, reporting what could not be added or built, and renewing the data derived
 * from items. Problems with single rasters or thumbnails become warnings, so the run goes on. None
 * of these functions calls Finish itself.
 */
#include "tools/mosaic/item_parameters.h"

#include "host/data/mosaic/mosaic_operations.h"
#include "tools/mosaic/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

ItemFilter ItemFilterOf(const ParameterValues& values, int whereClause, const ImageRunSettings& settings,
                        const MosaicDataset& mosaic) {
    // A negative index serves a tool without a where clause parameter and gives an empty clause.
    ItemFilter filter{.whereClause = whereClause >= 0 ? values.Text(whereClause) : String(),
                      .selection = settings.layerItems};
    // Without an area of interest the filter's area stays unset. Otherwise the extent is taken in
    // the dataset's own system.
    if (settings.areaOfInterest)
        filter.area = values.ProcessingExtentIn(mosaic.Reference());
    return filter;
}

void UpdateRangesAndBoundary(MosaicDataset& mosaic, bool cellSizeRanges, bool boundary) {
    if (cellSizeRanges) {
        std::vector<ObjectId> all;
        for (const MosaicItem& item : mosaic.Items())
            all.push_back(item.oid);
        // ComputeCellSizeRanges is called only with a list that names items. The list holds the
        // items of every category, not just the primary ones.
        if (all.empty())
            mosaic.SetLevels({});
        else
            ComputeCellSizeRanges(mosaic, {.items = std::move(all),
                                           .maxRangeFactor = mosaic.Definition().maxRangeFactor,
                                           .toleranceFactor = mosaic.Definition().cellSizeTolerance});
    }
    if (boundary) {
        // Only primary items count: a dataset left with nothing but items of other categories gets
        // an empty boundary.
        const bool primaryLeft =
            std::ranges::any_of(mosaic.Items(), [](const MosaicItem& item) { return item.category == c_primaryItem; });
        if (primaryLeft)
            BuildBoundary(mosaic, {});
        else
            mosaic.SetBoundary(Geometry());
    }
}

std::optional<PyramidOptions> ItemPyramids(const ParameterValues& values, bool build) {
    if (!build)
        return std::nullopt;
    // An environment without a pyramid setting still yields options, the default ones, because an
    // empty result already means that no pyramids are built.
    return PyramidSettingOf(values.GetEnvironment()).value_or(PyramidOptions{});
}

std::optional<StatisticsOptions> ItemStatistics(const ParameterValues& values, bool calculate) {
    if (!calculate)
        return std::nullopt;
    const RasterStatisticsSetting setting = StatisticsSettingOf(values.GetEnvironment());
    return StatisticsOptions{.skipX = setting.skipX, .skipY = setting.skipY, .ignoreValues = setting.ignoreValues};
}

void WarnOfAddedRasters(Execution& run, const MosaicDataset& mosaic, const AddRastersResult& added) {
    for (const auto& [source, why] : added.failed)
        run.Warn(msg::SourceRasterUnreadable(source).With(why));
    // The rasters of this list and the next were added all the same; only those in `failed` were
    // not.
    for (const String& source : added.withoutReference)
        run.Warn(msg::RasterWithoutReference(source, mosaic.Path()));
    for (const String& source : added.withoutFootprint)
        run.Warn(msg::RasterWithoutFootprint(source, mosaic.Reference().Name()));
    // An empty list of shifts means that no transformation was found, which is a warning.
    // Otherwise the shifts are joined in order, so that A and B read "A + B", and are only
    // reported.
    for (const auto& [datum, shifts] : added.datumShifts) {
        if (shifts.empty())
            run.Warn(msg::NoTransformationOffered(datum, mosaic.Reference().GeographicBase().Name(), ""));
        else
            run.Inform(msg::TransformationApplied(Join(shifts, " + ")));
    }
}

void BuildItemThumbnails(Execution& run, MosaicDataset& mosaic, std::span<const ObjectId> items) {
    for (const auto& [oid, why] : BuildThumbnails(mosaic, items, run.Poller()))
        run.Warn(msg::ThumbnailNotBuilt(oid).With(why));
}

void RefreshOverviews(MosaicDataset& mosaic, std::span<const Geometry> areas, const Poll& poll) {
    // The order matters: the ranges are computed after DefineOverviews so that they take in what
    // it defined, and rendering comes last. The boundary is left alone, so a caller that needs it
    // renewed asks for that separately.
    MarkOverviewsStale(mosaic, areas);
    DefineOverviews(mosaic, OverviewDefinition::Parse(mosaic.Definition().overviews));
    UpdateRangesAndBoundary(mosaic, true, false);
    BuildOverviews(mosaic, {}, poll);
}

}  // namespace kessaline
