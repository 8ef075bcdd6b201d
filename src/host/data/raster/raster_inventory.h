#pragma once

#include <functional>
#include <map>
#include <optional>

#include "host/data/inventory.h"
#include "host/data/raster/raster_store.h"

namespace kessaline {

/// What a raster holds beside the values of its cells, as a store shows it: what a writer gives a new raster from
/// what it copies, and compares with what the written raster reads back. Where they differ and the writer did not
/// mean it, the writer says so.
struct RasterInventory {
    std::optional<GeoTransform> place;
    String wkt;
    /// Where the cells lie, in the system of `wkt`: the systems are compared over it.
    WKSEnvelope extent;
    std::vector<ColormapEntry> colormap;
    /// The rows of the attribute table of each band.
    std::vector<size_t> tableRows;
    std::optional<RasterValueTable> table;
    std::vector<ValueScaling> scalings;
    /// The system that other programs read, where it is not `wkt`.
    std::optional<String> othersWkt;
    /// Of cells without a place of their own: whether their grid places them, rather than the format.
    bool placedByGrid = false;
    /// Of each band: its name and the items of its header.
    std::vector<String> bandNames;
    std::vector<std::map<String, String>> bandItems;
    /// The items of the raster's header, but for those that tell of its file.
    std::map<String, String> items;

    /// Of each band: what it stands for (`RasterStore::BandRole`), how its cells without data are marked, and how
    /// many bits of each cell are stored where fewer than its type holds (0 for all).
    std::vector<String> roles;
    std::vector<BandMask> masks;
    std::vector<int> bits;
    /// Of each band, its NoData: of a written raster where the writer reads it; of what a writer means to keep, the
    /// NoData of its source, which a mask beside it marks cells beyond.
    std::vector<std::optional<double>> noData;
    /// Counts the cells of the first band that its mask, of the dataset or an alpha band, marks as without data; it
    /// reads the whole mask, and is asked only where the mask is not kept. None where they are not counted.
    std::function<int64_t()> countMasked;
    /// The model of the sensor that took the image, and the arrays of places of its cells, as items of their domains.
    std::map<String, String> rpc, geolocation;
    /// The control points that place its cells, and the system of their ground.
    size_t controlPoints = 0;
    String controlWkt;
    /// Of what a writer means to keep: the control points themselves, which it writes.
    std::vector<GroundControlPoint> points;
    /// Of what a writer means to keep: whether it writes the cells on a grid other than the one that the arrays of
    /// places and the control points place, and the sensor model where `rpcOnOtherGrid`, so that it cannot keep them.
    bool onOtherGrid = false, rpcOnOtherGrid = false;
};

/// The inventory of an open store of `bands` bands: what `AddLosses` compares, and of what `RasterDifferences` compares
/// only the parts that `meant` holds (none without it), as reading some, such as a mask or a sensor model, looks for
/// files beside the store's. Of a written raster compared with what its store was `given`, the items of its headers
/// are read only where those given have some to compare, as reading them reads a GeoTIFF's georeference anew.
RasterInventory RasterInventoryOf(RasterStore& store, int bands, const RasterInventory* meant = nullptr,
                                  const RasterInventory* given = nullptr);

/// Adds to `differences` what the written raster, in `format`, no longer has of what its store was given, as it read
/// back, or keeps only where other programs do not read it: the colours of its values, the scale and offset of its
/// bands, the names of its classes and its attribute tables, its coordinate system, the place of its cells and the
/// names and items of its headers. True where a .img, not a .tif, keeps what its system loses: its datum's shift.
bool AddLosses(const RasterInventory& given, const RasterInventory& written, const RasterFormat& format,
               Differences& differences);

/// The differences between what a writer meant a new raster to keep of its input, `meant`, and what the raster, in
/// `format`, reads back, `written`: what its bands stand for, the mask of its cells, their bits, a transparent colour
/// of its colormap, its sensor model, its control points and the vertical part of its system. A part that `meant`
/// leaves empty is none that the writer meant to keep.
Differences RasterDifferences(const RasterInventory& meant, const RasterInventory& written);

/// The rational polynomial model of a raster, `rpc`, as it places the cells of `window`, a grid of whole cells of the
/// raster's own `grid`: its offsets moved by as many lines and samples. None where the window is not such a grid, or
/// the model's offsets are no numbers.
std::map<String, String> RpcOfWindow(std::map<String, String> rpc, const RasterGrid& grid, const RasterGrid& window);

/// The name of the vertical system of a compound system given as WKT; empty where it has none.
String VerticalSystemOf(StringView wkt);

}  // namespace kessaline
