/*
 * Turns a layer's raster source into a dataset that can be read like any other but refuses
 * changes. The source is opened by its kind and its processing template applied. Then a view of it
 * is projected, clipped, given a cell size and cut to an extent, in that order, before bands are
 * chosen. The result carries a function that builds a store over a copy of that view, and that
 * store does the reading. Cells are thus worked out when they are read, not when the layer is
 * opened.
 */
#include "host/data/raster/layer_raster.h"

#include <cmath>
#include <filesystem>

#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/wcs_coverage.h"
#include "host/data/raster/web_raster.h"
#include "platform/error.h"

namespace kessaline {
namespace {

[[noreturn]] void RefuseChange(const String& name) {
    throw Error(Format("{} is a layer, which shows a raster but is not changed as one. Change the dataset that it "
                       "shows, or save the layer as a raster dataset.",
                       name),
                E_ACCESSDENIED);
}

/// Reads what a layer shows through a view of its source; writes nothing. For one thread.
class LayerViewStore final : public RasterStore {
public:
    // The reader is built on the member `m_view`, not on the argument, which may be gone after the
    // call. `m_view` must stay declared before `m_reader`, since members are initialised in order
    // of declaration.
    LayerViewStore(String name, const Raster& view, RasterShape shape)
        : m_name(std::move(name)), m_view(view), m_shape(std::move(shape)), m_reader(m_view) {}

    RasterShape Shape() override { return m_shape; }
    void Read(int band, const CellWindow& window, double* cells) override { m_reader.Read(band, window, cells); }
    bool ReadStored(int band, const CellWindow& window, PixelType type, void* cells) override {
        return m_reader.ReadStored(band, window, type, cells);
    }
    void Write(int, const CellWindow&, const double*) override { RefuseChange(m_name); }
    void Warp(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling, double* cells,
              std::vector<bool>& missing) override {
        // Warps from the cells that this store itself reads, so the layer's clip, grid and bands
        // apply to the result as well.
        WarpFromReadCells(*this, band, window, mapping, resampling, cells, missing);
    }
    // None are offered, since those of the source may count cells that the layer's clip or cell
    // size leaves out.
    std::optional<BandStatistics> GetStatistics(int) override { return std::nullopt; }
    std::optional<Histogram> GetHistogram(int) override { return std::nullopt; }
    void SetStatistics(int, const BandStatistics&, const std::optional<Histogram>&) override { RefuseChange(m_name); }
    void SetNoData(int, std::optional<double>) override { RefuseChange(m_name); }
    std::optional<std::vector<ColormapEntry>> GetColormap(int band) override { return m_view.SourceColormap(band); }
    void SetColormap(int, const std::vector<ColormapEntry>&) override { RefuseChange(m_name); }
    std::optional<RasterValueTable> GetAttributeTable(int band) override { return m_view.SourceAttributeTable(band); }
    void SetAttributeTable(int, const RasterValueTable&) override { RefuseChange(m_name); }
    /// The source's, as the layer shows the cells as it stores them.
    ValueScaling GetScaling(int band) override { return m_view.SourceTablesOf(band).scaling; }
    ValueScaling GetScaleAndOffset(int band) override { return m_view.SourceTablesWithoutUnitOf(band).scaling; }
    // The row step is negative because rows run down from the top: with top 500 and cells of 10,
    // row 1 begins at 490. The two zeros are the rotation terms.
    std::optional<GeoTransform> GetGeoTransform() override {
        const RasterGrid& grid = m_shape.grid;
        return GeoTransform{grid.left, grid.cellWidth, 0, grid.top, 0, -grid.cellHeight};
    }
    std::map<String, String> Metadata() override { return {}; }
    void SetMetadata(const String&, const String&) override { RefuseChange(m_name); }
    void BuildOverviews(std::span<const int>, StringView, StringView, const Poll&) override { RefuseChange(m_name); }
    void Close() override {}

private:
    String m_name;
    Raster m_view;
    RasterShape m_shape;
    RasterReader m_reader;
};

/// The template at `path` with its variable Raster bound to the dataset.
RasterDataset ApplyTemplate(const RasterDataset& dataset, const String& path) {
    FunctionTemplate function = FunctionTemplate::Load(path);
    // A view that another holds is opened again by its token, while this one holds it.
    const String input = dataset.Location().mosaicView ? dataset.Location().storagePath : dataset.Path();
    if (!function.Bind("Raster", FunctionValue::Text(input)))
        throw Error(
            Format("The processing template {} has no variable Raster to apply it to {}.", path, dataset.Path()),
            E_INVALIDARG);
    // The result bears the path of the dataset it was made from. The copy passed with it is what
    // goes on holding a mosaic view whose token the template reads.
    return OpenFunctionRaster(function, {}).CopyOf(dataset.Path(), std::make_shared<RasterDataset>(dataset));
}

/// Cuts the view to the area, which never adds cells to it.
void ClipTo(Raster& view, const WKSEnvelope& area, const String& layer) {
    const WKSEnvelope own = view.Grid().Extent();
    // The overlap of both boxes: an area from 0 to 50 over a raster from 20 to 100 leaves 20 to
    // 50. The test below is written as a negated "less than", so boxes that merely touch are
    // refused, and so is an area with NaN edges.
    const WKSEnvelope shared{std::max(area.xMin, own.xMin), std::max(area.yMin, own.yMin),
                             std::min(area.xMax, own.xMax), std::min(area.yMax, own.yMax)};
    if (!(shared.xMin < shared.xMax && shared.yMin < shared.yMax))
        throw Error(
            Format("The layer {} shows nothing: the area that it is clipped to lies outside its raster.", layer),
            E_INVALIDARG);
    view.SetClipArea(shared, std::nullopt);
}

}  // namespace

// Needs a `size` above zero, which `OpenLayerRaster` checks before the call. The counts round to
// the nearest: with cells of 30, a width of 100 gives 3 columns (90 wide), 110 gives 4 (120 wide)
// and 10 gives the least, 1.
RasterGrid WithCellSize(const RasterGrid& grid, double size) {
    const WKSEnvelope extent = grid.Extent();
    const auto count = [&](double length) { return std::max<int64_t>(1, static_cast<int64_t>(length / size + 0.5)); };
    return {.columns = count(extent.Width()),
            .rows = count(extent.Height()),
            .left = extent.xMin,
            .top = extent.yMax,
            .cellWidth = size,
            .cellHeight = size};
}

// The tests run from the special texts to the plain dataset, and the first that holds decides. The
// items and rule of the source count only for a mosaic dataset. The template comes last and so
// works on whatever was opened.
RasterDataset OpenSourceRaster(const RasterSource& source) {
    RasterDataset dataset =
        IsWcsCoverageText(source.dataset) ? OpenWcsCoverage(source.dataset)
        : IsWebAddress(source.dataset)    ? OpenWebRaster(source.dataset)
        : IsMosaicDataset(source.dataset)
            ? OpenMosaicView(source.dataset, {.whereClause = source.whereClause, .rule = source.rule})
            : RasterDataset::Open(source.dataset);
    if (!source.processingTemplate.empty())
        dataset = ApplyTemplate(dataset, source.processingTemplate);
    return dataset;
}

// Requires a layer with a raster source, as `value` throws without one.
RasterDataset OpenLayerRaster(const Layer& layer) {
    const RasterSource& source = layer.raster.value();
    RasterDataset dataset = OpenSourceRaster(source);
    std::vector<int> bands;
    // Bands count from 1 in the source and from 0 in the view, so 3, 2, 1 become 2, 1, 0. They are
    // checked against the dataset after its template, which may have other bands than the dataset
    // named.
    for (const int band : source.bands) {
        if (band < 1 || band > dataset.BandCount())
            throw Error(Format("The layer {} shows band {}, which {} does not have; its bands are 1 to {}.", layer.name,
                               band, source.dataset, dataset.BandCount()),
                        E_INVALIDARG);
        bands.push_back(band - 1);
    }
    Raster view(dataset);
    // Comes before the clips, so the clip area and the extent are compared with the grid of the
    // projected view.
    const bool projected = source.reference && ProjectRaster(view, *source.reference);
    // The clip precedes the cell size because `WithCellSize` counts cells from the corner of the
    // extent it is given; the extent then cuts the grid that results.
    if (source.clipArea)
        ClipTo(view, *source.clipArea, layer.name);
    if (source.cellSize > 0)
        view.SetGrid(WithCellSize(view.Grid(), source.cellSize));
    if (source.extent)
        ClipTo(view, *source.extent, layer.name);
    // A mosaic dataset mosaics its items on the layer's grid at once, rather than on its own and then again.
    if (!projected && view.Grid() != dataset.Grid() && source.processingTemplate.empty() &&
        !IsWcsCoverageText(source.dataset) && !IsWebAddress(source.dataset) && IsMosaicDataset(source.dataset)) {
        // Opened again from the source with the view's final grid. A projected view is left out,
        // as its grid is not in the dataset's own system, and so is one with a template, which
        // this call would not apply. The new view starts without chosen bands, so they are
        // selected after this.
        dataset = OpenMosaicView(source.dataset,
                                 {.whereClause = source.whereClause, .rule = source.rule, .grid = view.Grid()});
        view = Raster(dataset);
    }
    if (!bands.empty())
        view.SelectBands(bands);
    // A layer that clips a raster without a georeference, or changes its cell size, gives the cells a place.
    RasterShape shape =
        DrawnFrom({.grid = view.Grid(),
                   .bands = view.BandCount(),
                   .pixelType = view.GetPixelType(),
                   .noData = {},
                   .wkt = projected ? SystemText(view.GetSpatialReference().Wkt()) : dataset.Shape().wkt},
                  {&view, 1});
    // Taken from the dataset by its own band numbers: for source bands 3 and 1, the first entry is
    // the NoData of dataset band 2, counted from 0. With no bands listed, the numbers are the same
    // on both sides.
    for (int band = 0; band < view.BandCount(); ++band)
        shape.noData.push_back(source.bands.empty() ? dataset.NoData(band) : dataset.NoData(source.bands[band] - 1));
    // The view gets one value for all its bands, that of the first.
    view.SetNoData(shape.noData.empty() ? std::nullopt : shape.noData.front());
    RasterLocation location{.catalogPath = layer.name,
                            .storagePath = layer.name,
                            .format = &dataset.Format(),
                            .workspaceFormat = dataset.Location().workspaceFormat};
    // Captures copies, since the function runs after this one has returned. Each call makes a
    // store with a reader of its own, which keeps a store to one thread.
    location.openView = [name = layer.name, view, shape] {
        return std::make_unique<LayerViewStore>(name, view, shape);
    };
    return RasterDataset::OpenAt(std::move(location));
}

}  // namespace kessaline
