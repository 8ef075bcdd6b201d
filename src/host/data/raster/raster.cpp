#include "host/data/raster/raster.h"

#include <cerrno>
#include <cmath>
#include <map>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/files/file.h"
#include "host/data/raster/raster_inventory.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/raster/stored_transformation.h"
#include "platform/directories.h"

namespace kessaline {
namespace {

/// How far an edge may miss a cell edge and still be taken for it, in cells.
constexpr double c_edgeTolerance = 1e-6;

}  // namespace

Raster::Raster(const RasterDataset& dataset) : Raster(AsStored(dataset)) {
    if (const std::optional<StoredTransformation> turned = TurnedTransformationOf(dataset.Shape()))
        ApplyTransformation(*this, *turned);
}

Raster Raster::AsStored(const RasterDataset& dataset) {
    dataset.RequireBands();
    Raster raster;
    raster.m_grid = dataset.Grid();
    raster.m_pixelType = dataset.GetPixelType();
    raster.m_noData = dataset.BandCount() > 0 ? dataset.NoData(0) : std::nullopt;
    raster.m_reference = dataset.GetSpatialReference();
    for (int band = 0; band < dataset.BandCount(); ++band) {
        raster.m_bands.push_back({.dataset = dataset, .index = band});
        raster.m_bandNoData.push_back(dataset.NoData(band));
    }
    raster.KeepBandNoData();
    return raster;
}

Raster Raster::Composite(std::span<const Raster> rasters) {
    if (rasters.empty())
        throw Error("A composite needs at least one raster.", E_INVALIDARG);
    Raster composite = rasters.front();
    composite.m_bandNoData.clear();
    for (const Raster& raster : rasters) {
        for (int band = 0; band < raster.BandCount(); ++band)
            composite.m_bandNoData.push_back(raster.NoDataOf(band));
    }
    for (const Raster& raster : rasters.subspan(1)) {
        composite.m_bands.insert(composite.m_bands.end(), raster.m_bands.begin(), raster.m_bands.end());
        composite.m_pixelType = CommonType(composite.m_pixelType, raster.m_pixelType);
        if (!composite.m_noData)
            composite.m_noData = raster.m_noData;
    }
    composite.KeepBandNoData();
    return composite;
}

void Raster::KeepBandNoData() {
    if (!m_bandNoData.empty() && !NoDataOfBandsDiffer(m_bandNoData))
        m_bandNoData.clear();
}

void Raster::SelectBands(std::span<const int> bands) {
    std::vector<Band> selected;
    std::vector<std::optional<double>> bandNoData;
    for (int band : bands) {
        if (band < 0 || band >= BandCount())
            throw Error(Format("The raster has no band {}.", band + 1), E_INVALIDARG);
        selected.push_back(m_bands[band]);
        if (!m_bandNoData.empty())
            bandNoData.push_back(m_bandNoData[band]);
    }
    m_bands = std::move(selected);
    m_bandNoData = std::move(bandNoData);
    KeepBandNoData();
}

void Raster::Stretch(int band, PixelRange from, PixelRange to) {
    m_bands.at(band).stretch.emplace(from, to);
}

Raster Raster::ColormapToRgb(const Raster& raster, const std::vector<ColormapEntry>& colormap) {
    if (raster.BandCount() != 1)
        throw Error(
            Format("Only a raster of one band has a colormap to turn into red, green and blue; this one has {}.",
                   raster.BandCount()),
            E_INVALIDARG);
    if (colormap.empty())
        throw Error("The raster has no colormap to turn into red, green and blue.", E_INVALIDARG);
    const auto [low, high] = std::ranges::minmax(colormap, {}, &ColormapEntry::value);
    Raster rgb = raster;
    rgb.m_bands.clear();
    rgb.m_pixelType = PixelType::U8;
    for (int component = 0; component < 3; ++component) {
        auto lookup = std::make_shared<Lookup>();
        lookup->first = low.value;
        lookup->values.assign(static_cast<size_t>(int64_t{high.value} - low.value + 1), std::nan(""));
        for (const ColormapEntry& entry : colormap) {
            const int value = component == 0 ? entry.red : component == 1 ? entry.green : entry.blue;
            lookup->values[static_cast<size_t>(entry.value - low.value)] = value;
        }
        Band band = raster.m_bands.front();
        band.lookup = std::move(lookup);
        band.stretch.reset();
        rgb.m_bands.push_back(std::move(band));
    }
    return rgb;
}

void Raster::SetClipArea(const std::optional<WKSEnvelope>& extent, std::optional<double> cellSize) {
    RasterGrid grid = m_grid;
    const bool sameCells = !cellSize || (*cellSize == grid.cellWidth && *cellSize == grid.cellHeight);
    if (cellSize) {
        if (!(*cellSize > 0))
            throw Error(Format("The cell size must be greater than 0; it is {}.", NumberText(*cellSize)), E_INVALIDARG);
        grid.cellWidth = grid.cellHeight = *cellSize;
    }
    const WKSEnvelope area = extent.value_or(m_grid.Extent());
    if (area.IsEmpty())
        throw Error("The extent to clip to is empty.", E_INVALIDARG);
    if (sameCells && extent) {
        const double firstColumn = std::floor((area.xMin - m_grid.left) / m_grid.cellWidth + c_edgeTolerance);
        const double lastColumn = std::ceil((area.xMax - m_grid.left) / m_grid.cellWidth - c_edgeTolerance);
        const double firstRow = std::floor((m_grid.top - area.yMax) / m_grid.cellHeight + c_edgeTolerance);
        const double lastRow = std::ceil((m_grid.top - area.yMin) / m_grid.cellHeight - c_edgeTolerance);
        grid.left = m_grid.left + firstColumn * m_grid.cellWidth;
        grid.top = m_grid.top - firstRow * m_grid.cellHeight;
        grid.columns = static_cast<int64_t>(std::max(1.0, lastColumn - firstColumn));
        grid.rows = static_cast<int64_t>(std::max(1.0, lastRow - firstRow));
    } else {
        grid.left = area.xMin;
        grid.top = area.yMax;
        grid.columns = std::max<int64_t>(1, std::llround(area.Width() / grid.cellWidth));
        grid.rows = std::max<int64_t>(1, std::llround(area.Height() / grid.cellHeight));
    }
    m_grid = grid;
}

void Raster::SnapTo(const RasterGrid& snap) {
    m_grid.left = snap.left + std::round((m_grid.left - snap.left) / snap.cellWidth) * snap.cellWidth;
    m_grid.top = snap.top - std::round((snap.top - m_grid.top) / snap.cellHeight) * snap.cellHeight;
}

std::optional<std::vector<ColormapEntry>> Raster::SourceColormap(int band) const {
    const Band& own = m_bands.at(band);
    if (!ShowsSourceValues(own))
        return std::nullopt;
    return own.dataset.OpenStore()->GetColormap(own.index);
}

std::optional<RasterValueTable> Raster::SourceAttributeTable(int band) const {
    const Band& own = m_bands.at(band);
    if (!ShowsSourceValues(own) || m_bands.size() != 1)
        return std::nullopt;
    return own.dataset.OpenStore()->GetAttributeTable(own.index);
}

Raster::SourceTables Raster::SourceTablesOf(int band) const {
    return ReadSourceTables(band, true);
}

Raster::SourceTables Raster::SourceTablesWithoutUnitOf(int band) const {
    SourceTables tables = ReadSourceTables(band, false);
    tables.scaling.unit.clear();
    return tables;
}

String Raster::SourceUnitOf(int band) const {
    const Band& own = m_bands.at(band);
    if (own.stretch || own.lookup)
        return {};
    if (m_keptTables) {
        if (const auto kept = m_keptTables->find({own.dataset.Location().storagePath, own.index});
            kept != m_keptTables->end())
            return kept->second.scaling.unit;
    }
    if (!ShowsSourceValues(own) && IsMapCache(own.dataset.Format()))
        return {};
    return own.dataset.OpenStore()->GetScaling(own.index).unit;
}

Raster::SourceTables Raster::ReadSourceTables(int band, bool withUnit) const {
    const Band& own = m_bands.at(band);
    // Cells of another type hold the stored values as near as it holds them, which the scale still turns into the
    // values they stand for; a stretch or lookup gives other values.
    if (own.stretch || own.lookup)
        return {};
    const bool shown = ShowsSourceValues(own);
    if (m_keptTables) {
        if (const auto kept = m_keptTables->find({own.dataset.Location().storagePath, own.index});
            kept != m_keptTables->end())
            return shown ? kept->second
                         : SourceTables{
                               .scaling = kept->second.scaling, .name = kept->second.name, .role = kept->second.role};
    }
    // The tiles of a map cache are pictures, without a scale.
    if (!shown && IsMapCache(own.dataset.Format()))
        return {};
    const std::unique_ptr<RasterStore> store = own.dataset.OpenStore();
    const ValueScaling scaling = withUnit ? store->GetScaling(own.index) : store->GetScaleAndOffset(own.index);
    // What a band stands for stays as its cells are resampled or take another type.
    if (!shown)
        return {.scaling = scaling, .name = store->BandName(own.index), .role = store->BandRole(own.index)};
    // Each band keeps the table of its own source's band, as a composite of bands of classes keeps their names.
    return {.colormap = store->GetColormap(own.index),
            .attributeTable = store->GetAttributeTable(own.index),
            .scaling = scaling,
            .name = store->BandName(own.index),
            .items = store->BandMetadata(own.index),
            .role = store->BandRole(own.index)};
}

void Raster::KeepSourceTables() {
    auto kept = std::make_shared<std::map<std::pair<String, int>, SourceTables>>();
    for (const Band& own : m_bands) {
        std::pair key{own.dataset.Location().storagePath, own.index};
        if (!ShowsSourceValues(own) || kept->contains(key))
            continue;
        const std::unique_ptr<RasterStore> store = own.dataset.OpenStore();
        kept->emplace(std::move(key), SourceTables{.colormap = store->GetColormap(own.index),
                                                   .attributeTable = store->GetAttributeTable(own.index),
                                                   .scaling = store->GetScaling(own.index),
                                                   .name = store->BandName(own.index),
                                                   .items = store->BandMetadata(own.index),
                                                   .role = store->BandRole(own.index)});
    }
    m_keptTables = std::move(kept);
    auto parts = std::make_shared<std::map<std::pair<String, int>, SourceParts>>();
    for (const Band& own : m_bands) {
        std::pair key{own.dataset.Location().storagePath, own.index};
        if (parts->contains(key))
            continue;
        const std::unique_ptr<RasterStore> store = own.dataset.OpenStore();
        parts->emplace(std::move(key), SourceParts{.role = store->BandRole(own.index),
                                                   .mask = store->MaskOf(own.index),
                                                   .bits = store->StoredBits(own.index)});
    }
    m_keptParts = std::move(parts);
    if (!m_bands.empty()) {
        const RasterDataset& first = m_bands.front().dataset;
        m_keptPlacing = std::make_shared<const PlacingParts>(PlacingPartsOf(first, *first.OpenStore()));
    }
}

Raster::PlacingParts Raster::PlacingPartsOf(const RasterDataset& dataset, RasterStore& store) {
    PlacingParts parts{.source = dataset.Location().storagePath,
                       .rpc = store.DomainItems("RPC"),
                       .geolocation = store.DomainItems("GEOLOCATION"),
                       .points = store.GroundControlPoints()};
    if (!parts.points.empty())
        parts.wkt = store.GroundControlWkt();
    return parts;
}

bool Raster::ShowsSourceValues(const Band& band) const {
    return !band.stretch && !band.lookup && m_pixelType == band.dataset.GetPixelType() && !Interpolates(band);
}

bool Raster::Interpolates(const Band& band) const {
    return (m_resampling == Resampling::Bilinear || m_resampling == Resampling::Cubic) &&
           !ReadsCellForCell(band.dataset.Grid());
}

bool Raster::ReadsCellForCell(const RasterGrid& source) const {
    const double tolerance = std::max(1e-9, m_alignmentTolerance);
    return !m_placement && m_grid.cellWidth == source.cellWidth && m_grid.cellHeight == source.cellHeight &&
           std::abs(m_grid.ColumnAt(source.left) - std::round(m_grid.ColumnAt(source.left))) <= tolerance &&
           std::abs(m_grid.RowAt(source.top) - std::round(m_grid.RowAt(source.top))) <= tolerance;
}

String Raster::ClassesLostByResampling(int band, StringView output) const {
    const Band& own = m_bands.at(band);
    if (own.stretch || own.lookup || !Interpolates(own))
        return {};
    const std::unique_ptr<RasterStore> store = own.dataset.OpenStore();
    const bool colormap = store->GetColormap(own.index).has_value();
    const bool table = store->GetAttributeTable(own.index).has_value();
    if (!colormap && !table)
        return {};
    const StringView what = colormap && table ? "colormap and attribute table"
                            : colormap        ? "colormap"
                                              : "attribute table";
    return Format("{} has no {} of band {} of {}: its cells are resampled by {} interpolation, which gives values "
                  "between classes that name none of them. Resample by NEAREST or MAJORITY to keep the classes.",
                  output, what, own.index + 1, own.dataset.Path(), ToLower(KeywordOf(m_resampling)));
}

bool Raster::ShowsPointCellsOfItsSource() const {
    if (m_bands.empty())
        return false;
    const RasterDataset& source = m_bands.front().dataset;
    for (const Band& band : m_bands)
        if (band.stretch || band.lookup || band.dataset.Location().storagePath != source.Location().storagePath)
            return false;
    // A file of the format library's, whose metadata says what its cells stand for; not a view of other rasters.
    const RasterLocation& location = source.Location();
    if (location.openView || location.mosaicView || source.Format().driver.starts_with("kessaline."))
        return false;
    try {
        // On its own grid, or where it lies, as a copy of a turned raster that keeps its geotransform reads it.
        if (m_placement || m_grid != source.Grid()) {
            if (!source.Shape().turned)
                return false;
            const Raster own(source);
            if (m_grid != own.m_grid || !m_placement != !own.m_placement)
                return false;
        }
        const std::map<String, String> metadata = source.OpenStore()->Metadata();
        const auto found = metadata.find("AREA_OR_POINT");
        return found != metadata.end() && EqualsNoCase(found->second, "Point");
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        return false;
    }
}

std::map<String, String> Raster::CarriedHeaderItems(RasterStore& store) {
    std::map<String, String> items = store.Metadata();
    // Where the cells lie is the copy's own grid, and what a new raster is, its writer's.
    std::erase_if(items, [&](const auto& item) {
        const String& key = item.first;
        return item.second.empty() || store.TellsOfItsFile(key) || key == "AREA_OR_POINT" || key == "EMPTY" ||
               key == c_registrationKindItem || key == c_registrationGeotransformItem;
    });
    return items;
}

std::map<String, String> Raster::HeaderItemsOfItsSource() const {
    if (m_bands.empty())
        return {};
    const RasterDataset& source = m_bands.front().dataset;
    for (const Band& band : m_bands)
        if (!ShowsSourceValues(band) || band.dataset.Location().storagePath != source.Location().storagePath)
            return {};
    try {
        return CarriedHeaderItems(*source.OpenStore());
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        return {};
    }
}

bool Raster::Converts(const Band& band) const {
    return !band.stretch && !band.lookup && !HoldsEveryValue(m_pixelType, band.dataset.GetPixelType());
}

std::optional<PixelType> Raster::ComplexCells() const {
    if (m_bands.empty() || m_placement || m_clipShape || m_offNoData != 0 || m_ignored || m_alphaMasks ||
        m_readsMaskAlone)
        return std::nullopt;
    std::optional<PixelType> type;
    for (const Band& band : m_bands) {
        const RasterShape& shape = band.dataset.Shape();
        const std::optional<double> source = band.dataset.NoData(band.index);
        const std::optional<double> own = NoDataOf(static_cast<int>(&band - m_bands.data()));
        // A cell of the source's NoData keeps it as it is.
        const bool sameNoData = !source || (own && *own == *source);
        if (!shape.complexCells || (type && *type != *shape.complexCells) || shape.masked || band.ignored ||
            !ShowsSourceValues(band) || !sameNoData ||
            (m_resampling != Resampling::Nearest && !ReadsCellForCell(band.dataset.Grid())))
            return std::nullopt;
        type = shape.complexCells;
    }
    return type;
}

bool Raster::IsSourceAlpha(int band) const {
    const Band& own = m_bands.at(band);
    return !own.stretch && !own.lookup && own.dataset.Shape().alphaBand == own.index;
}

bool Raster::ReachesBeyondSources() const {
    if (m_grid.columns <= 0 || m_grid.rows <= 0)
        return false;
    const auto beyond = [&](WKSPoint at) {
        if (m_placement && !m_placement->ToSource(at))
            return true;
        return std::ranges::any_of(m_bands, [&](const Band& band) {
            const RasterGrid& source = band.dataset.Grid();
            const double dx = c_edgeTolerance * source.cellWidth, dy = c_edgeTolerance * source.cellHeight;
            return at.x < source.left - dx || at.x > source.Right() + dx || at.y > source.top + dy ||
                   at.y < source.Bottom() - dy;
        });
    };
    const int64_t lastColumn = m_grid.columns - 1, lastRow = m_grid.rows - 1;
    if (!m_placement)
        return beyond(m_grid.CellCenter(0, 0)) || beyond(m_grid.CellCenter(lastColumn, lastRow));
    // A placed view shows its sources where the placement takes them, so a turned source covers less than the box of
    // its corners: the cells along the grid's edges are taken back to the sources, which reach the whole grid where
    // they reach all of its edges. Corners suffice for a straight map; a curved one is followed at many points.
    constexpr int64_t c_steps = 256;
    const auto along = [&](int64_t length, const auto& at) {
        const int64_t steps = std::min(length - 1, c_steps);
        for (int64_t step = 0; step <= steps; ++step)
            if (beyond(at(steps == 0 ? 0 : step * (length - 1) / steps)))
                return true;
        return false;
    };
    return along(m_grid.columns, [&](int64_t column) { return m_grid.CellCenter(column, 0); }) ||
           along(m_grid.columns, [&](int64_t column) { return m_grid.CellCenter(column, lastRow); }) ||
           along(m_grid.rows, [&](int64_t row) { return m_grid.CellCenter(0, row); }) ||
           along(m_grid.rows, [&](int64_t row) { return m_grid.CellCenter(lastColumn, row); });
}

std::shared_ptr<const RasterInventory> Raster::MeantOfSources() const {
    auto meant = std::make_shared<RasterInventory>();
    std::map<String, std::unique_ptr<RasterStore>> stores;
    const auto storeOf = [&](const RasterDataset& dataset) -> RasterStore& {
        std::unique_ptr<RasterStore>& store = stores[dataset.Location().storagePath];
        if (!store)
            store = dataset.OpenStore();
        return *store;
    };
    bool wholeOfOne = !m_bands.empty() && !m_placement && !m_clipShape;
    for (size_t at = 0; at < m_bands.size(); ++at) {
        const Band& band = m_bands[at];
        // A run that writes many pieces of one view reads them once (`KeepSourceTables`).
        const SourceParts parts = [&] {
            if (m_keptParts)
                if (const auto kept = m_keptParts->find({band.dataset.Location().storagePath, band.index});
                    kept != m_keptParts->end())
                    return kept->second;
            RasterStore& store = storeOf(band.dataset);
            return SourceParts{.role = store.BandRole(band.index),
                               .mask = store.MaskOf(band.index),
                               .bits = store.StoredBits(band.index)};
        }();
        // Cells that their view changes, as a stretch or a lookup does, are no longer what the source's stood for.
        const bool unchanged = !band.stretch && !band.lookup;
        meant->roles.push_back(unchanged ? parts.role : String());
        meant->masks.push_back(parts.mask);
        meant->noData.push_back(band.dataset.NoData(band.index));
        meant->bits.push_back(unchanged && band.dataset.GetPixelType() == m_pixelType ? parts.bits : 0);
        wholeOfOne = wholeOfOne && unchanged && band.index == static_cast<int>(at) &&
                     band.dataset.Location().storagePath == m_bands.front().dataset.Location().storagePath;
    }
    const RasterDataset& first = m_bands.front().dataset;
    if (meant->masks.front() != BandMask::None)
        meant->countMasked = [first, band = m_bands.front().index] { return first.OpenStore()->MaskedCells(band); };
    // A sensor's model and the control points place the cells of their own raster, as it lies; a window of its whole
    // cells, as a clip or a piece of a split, keeps the model moved with it. On another grid they place its cells no
    // longer, which is told.
    if (wholeOfOne && first.Shape().bands == BandCount()) {
        // A run that writes many pieces of one view reads them once (`KeepSourceTables`).
        PlacingParts placing = m_keptPlacing && m_keptPlacing->source == first.Location().storagePath
                                   ? *m_keptPlacing
                                   : PlacingPartsOf(first, storeOf(first));
        const std::map<String, String>& rpc = placing.rpc;
        const std::map<String, String>& geolocation = placing.geolocation;
        const size_t points = placing.points.size();
        if (first.Grid() == m_grid) {
            meant->rpc = rpc;
            meant->geolocation = geolocation;
            meant->controlPoints = points;
            meant->controlWkt = placing.wkt;
            meant->points = std::move(placing.points);
        } else {
            meant->rpc = RpcOfWindow(rpc, first.Grid(), m_grid);
            meant->rpcOnOtherGrid = meant->rpc.empty() && !rpc.empty();
            if (meant->rpcOnOtherGrid)
                meant->rpc = rpc;
            meant->geolocation = geolocation;
            meant->controlPoints = points;
            meant->onOtherGrid = true;
        }
    }
    // The vertical part of the source's system, where the view is in its system.
    if (const String wkt = first.Shape().wkt; !VerticalSystemOf(wkt).empty()) {
        try {
            if (SpatialReference::Parse(wkt).SameCoordinateSystem(m_reference))
                meant->wkt = wkt;
        } catch (const Error&) {
        }
    }
    return meant;
}

bool Raster::CarriesAlpha() const {
    return BandCount() > 1 && IsSourceAlpha(BandCount() - 1);
}

bool Raster::MasksSources() const {
    return std::ranges::any_of(m_bands, [&](const Band& band) {
        return band.dataset.Shape().masked || (AlphaMaskOf(band) && !CarriesAlphaOf(band));
    });
}

bool Raster::CarriesAlphaOf(const Band& band) const {
    const std::optional<int> alpha = band.dataset.Shape().alphaBand;
    if (!alpha || m_alphaMasks || !CarriesAlpha())
        return false;
    // As its own last band, which a copy keeps as its transparency; elsewhere it is a band of values.
    const Band& last = m_bands.back();
    return last.index == *alpha && last.dataset.Location().storagePath == band.dataset.Location().storagePath;
}

bool Raster::MaskFitsEveryBand() const {
    // A mask of the output is one for all its bands: it stands for the mask of one source whose bands are all the
    // view's, or for an alpha band, not for sources whose cells without data differ.
    const String& first = m_bands.front().dataset.Location().storagePath;
    return std::ranges::all_of(m_bands, [&](const Band& band) { return band.dataset.Location().storagePath == first; });
}

std::optional<int> Raster::AlphaMaskOf(const Band& band) const {
    const RasterShape& shape = band.dataset.Shape();
    const std::optional<int> alpha = shape.alphaBand;
    if (!alpha)
        return std::nullopt;
    // A view that carries the alpha band keeps the transparency in it, and the cells that it hides keep their values,
    // but where it interpolates, transparent cells weigh nothing, in the alpha band too, so that the colour of
    // the cells that show is not mixed with that of the hidden ones. Premultiplied colours carry their weights.
    if (CarriesAlphaOf(band))
        return Interpolates(band) && !shape.alphaPremultiplied ? alpha : std::nullopt;
    if (*alpha == band.index)
        return std::nullopt;
    return alpha;
}

}  // namespace kessaline
