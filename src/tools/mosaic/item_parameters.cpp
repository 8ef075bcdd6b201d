#include "tools/mosaic/item_parameters.h"

#include "host/data/mosaic/mosaic_operations.h"

namespace kessaline {

ItemFilter ItemFilterOf(const ParameterValues& values, int whereClause, const ImageRunSettings& settings,
                        const MosaicDataset& mosaic) {
    ItemFilter filter{.whereClause = whereClause >= 0 ? values.Text(whereClause) : String()};
    if (settings.areaOfInterest)
        filter.area = settings.areaOfInterest->In(mosaic.Reference());
    return filter;
}

void UpdateRangesAndBoundary(MosaicDataset& mosaic, bool cellSizeRanges, bool boundary) {
    if (cellSizeRanges) {
        std::vector<ObjectId> all;
        for (const MosaicItem& item : mosaic.Items())
            all.push_back(item.oid);
        if (all.empty())
            mosaic.SetLevels({});
        else
            ComputeCellSizeRanges(mosaic, {.items = std::move(all),
                                           .maxRangeFactor = mosaic.Definition().maxRangeFactor,
                                           .toleranceFactor = mosaic.Definition().cellSizeTolerance});
    }
    if (boundary) {
        const bool primaryLeft =
            std::ranges::any_of(mosaic.Items(), [](const MosaicItem& item) { return item.category == c_primaryItem; });
        if (primaryLeft)
            BuildBoundary(mosaic, {});
        else
            mosaic.SetBoundary(Geometry());
    }
}

}  // namespace kessaline
