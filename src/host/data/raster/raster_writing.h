#pragma once

#include <functional>
#include <vector>

#include "host/data/raster/raster.h"
#include "host/data/raster/raster_statistics.h"

namespace kessaline::raster_internal {

/// The format that a new raster at `location` is written in: that of `keyword`, else that of its name.
const RasterFormat& FormatFor(const RasterLocation& location, StringView keyword);

/// The creation options of a new dataset of `shape` in `format`, as the writer's options ask.
StringArray CreationOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape);

/// The cells of `shape` as `format` stores them, with their NoData as the stored cells hold it and the blocks in
/// which a new raster of it is written; refused, before anything is written, where the format cannot hold them.
RasterShape StoredShape(StringView path, const RasterLocation& location, const RasterFormat& format,
                        const RasterFormat& fileFormat, RasterShape shape, const RasterWriteOptions& options);

/// Gives a band of a new store its colormap, attribute table and scale, before its cells, which a file may write as
/// they come, after which it keeps its kind of colour. A format that keeps a colormap only of some types of cells, as
/// a .tif keeps one of 8 and 16 bits unsigned, writes the cells without it, and says so, where the writer hears what
/// is lost.
void StoreBandTables(RasterStore& store, int band, const Raster::SourceTables& tables, PixelType stored,
                     StringView path, const RasterWriteOptions& options);

/// Whether a new raster at `location` takes the unit of its values only as it is made, before its cells.
bool TakesUnitAsMade(const RasterLocation& location);

/// Writes the cells of a new store, whose cells are stored as `stored` has them, gathering what `written` counts.
using StoreFill =
    std::function<void(RasterStore& store, const RasterShape& stored, std::vector<WrittenCells>& written)>;

/// Writes a new dataset beside its place and puts it there whole. A failure names the dataset as it was given, not
/// the file that was being written for it. `inRowOrder` where `fill` writes each cell once, in rows of blocks from
/// the top.
RasterDataset Publish(StringView path, RasterShape shape, const RasterWriteOptions& asked, const Poll& poll,
                      const StoreFill& fill, bool inRowOrder = false);

}  // namespace kessaline::raster_internal
