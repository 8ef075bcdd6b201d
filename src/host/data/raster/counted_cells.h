#pragma once

#include <optional>
#include <vector>

#include "host/data/raster/raster.h"

namespace kessaline {

/// A view whose cells are counted, with the value of each band that it ignores, which it counts as no data.
struct CountedView {
    Raster raster;
    std::vector<std::optional<double>> ignored;
};

/// Whether the dataset is a view of other rasters, whose file does not stand for its cells: a function raster, a
/// mosaic dataset.
bool ViewsOtherRasters(const RasterDataset& dataset);

/// The value that `ChooseNoData` finds free in the cells of `views`, in `type`. The cells of the same views are counted
/// again only where one of their files changed since this process counted them: the file of a view of one dataset
/// stands for its cells, but not that of a view of other rasters, such as a function raster or a mosaic dataset,
/// which is counted each time.
std::optional<double> FreeValueOfCells(const std::vector<CountedView>& views, PixelType type);

}  // namespace kessaline
