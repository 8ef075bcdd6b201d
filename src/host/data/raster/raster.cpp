#include "host/data/raster/raster.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <tuple>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <unistd.h>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/fault_injection.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/gpkg/tile_tables.h"
#include "host/data/raster/grid_store.h"
#include "host/data/raster/interleaved_store.h"
#include "host/data/raster/postgres_raster.h"
#include "host/data/raster/raster_inventory.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/raster/raster_status.h"
#include "host/data/raster/raster_tables.h"
#include "host/data/raster/stored_transformation.h"
#include "host/data/run_outputs.h"
#include "host/geometry/system_differences.h"
#include "platform/directories.h"
#include "platform/messages.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_resamplingKeywords[] = {"NEAREST", "BILINEAR", "CUBIC", "MAJORITY"};
/// The rows of a block that are read at a time.
constexpr int64_t c_stripRows = 64;
/// About as many bytes of blocks computed and not yet written as a new dataset's writing holds, so that blocks
/// computed faster than they are written do not pile up.
constexpr size_t c_blocksUnderWay = size_t{64} << 20;
/// How far an edge may miss a cell edge and still be taken for it, in cells.
constexpr double c_edgeTolerance = 1e-6;

/// `std::nearbyint` without a call: below 2⁵² a double added to 2⁵² is rounded to a whole number as the rounding
/// mode says, and taking 2⁵² away again is exact. The sign stays the value's, so that -0.4 gives -0.
inline double NearestWhole(double value) {
    constexpr double c_allWhole = 4503599627370496.0;
    if (!(std::abs(value) < c_allWhole))
        return std::nearbyint(value);
    const double shift = std::copysign(c_allWhole, value);
    return std::copysign((value + shift) - shift, value);
}

/// A value as cells of a type keep it: whole numbers rounded, within the type's range; infinities of reals kept.
inline double Fitted(double value, const PixelRange& range, bool whole) {
    if (whole)
        value = NearestWhole(value);
    else if (std::isinf(value))
        return value;
    // As std::clamp, by value: a value that is not a number stays one.
    return value < range.minimum ? range.minimum : range.maximum < value ? range.maximum : value;
}

/// As `KeptAs`, for a type of its range and kind.
inline double KeptIn(double value, PixelType type, const PixelRange& range, bool whole) {
    value = Fitted(value, range, whole);
    return type == PixelType::F32 ? static_cast<double>(static_cast<float>(value)) : value;
}

/// Keys' weights of the cubic convolution (a = -0.5), which keeps a linear ramp linear.
double CubicWeight(double distance) {
    distance = std::abs(distance);
    if (distance <= 1)
        return (1.5 * distance - 2.5) * distance * distance + 1;
    if (distance < 2)
        return ((-0.5 * distance + 2.5) * distance - 4) * distance + 2;
    return 0;
}

/// The source cells that one run of the view's cells falls on, in one direction.
struct Axis {
    /// For each cell of the view: its centre in source cells, where (0.5) is the centre of the first.
    std::vector<double> centres;
    int64_t first = 0, count = 0;
};

Axis AxisOf(int64_t start, int64_t length, double viewOrigin, double viewCell, double sourceOrigin, double sourceCell,
            int64_t sourceLength, double direction, int margin) {
    Axis axis;
    axis.centres.resize(length);
    double least = c_infinity, most = -c_infinity;
    for (int64_t i = 0; i < length; ++i) {
        const double world = viewOrigin + direction * (static_cast<double>(start + i) + 0.5) * viewCell;
        axis.centres[i] = direction * (world - sourceOrigin) / sourceCell;
        least = std::min(least, axis.centres[i]);
        most = std::max(most, axis.centres[i]);
    }
    const double spread = std::max(1.0, viewCell / sourceCell) / 2;
    axis.first = std::clamp<int64_t>(static_cast<int64_t>(std::floor(least - spread)) - margin, 0, sourceLength);
    const int64_t last = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(most + spread)) + margin, 0, sourceLength);
    axis.count = std::max<int64_t>(0, last - axis.first);
    return axis;
}

/// Of each centre: the first source cell of its kernel, and the kernel's weights, two or (cubic) four of them.
void KernelsOf(const std::vector<double>& centres, bool cubic, std::vector<int64_t>& firsts,
               std::vector<double>& weights) {
    const int reach = cubic ? 2 : 1;
    firsts.resize(centres.size());
    weights.resize(centres.size() * static_cast<size_t>(2 * reach));
    for (size_t i = 0; i < centres.size(); ++i) {
        const double f = centres[i] - 0.5;
        const int64_t nearest = static_cast<int64_t>(std::floor(f));
        firsts[i] = nearest - (reach - 1);
        for (int k = 0; k < 2 * reach; ++k) {
            const double d = f - static_cast<double>(firsts[i] + k);
            weights[i * static_cast<size_t>(2 * reach) + static_cast<size_t>(k)] =
                cubic ? CubicWeight(d) : 1 - std::abs(d);
        }
    }
}

/// The bilinear value of four cells that all have data, two of one row and the two below them; none where their
/// weights vanish.
inline std::optional<double> BilinearOf(const double* row0, const double* row1, const double* wxs, const double* wys) {
    const double w00 = wxs[0] * wys[0], w01 = wxs[1] * wys[0];
    const double w10 = wxs[0] * wys[1], w11 = wxs[1] * wys[1];
    const double sum = w00 * row0[0] + w01 * row0[1] + w10 * row1[0] + w11 * row1[1];
    const double weights = w00 + w01 + w10 + w11;
    if (!(weights > 1e-12))
        return std::nullopt;
    return sum / weights;
}

/// The value that most of the source cells whose centres lie in [first, last) hold, in cells, the least of equals;
/// false when none of them has data.
template <class At>
bool MostFrequent(double firstColumn, double lastColumn, double firstRow, double lastRow, const At& at,
                  std::map<double, int>& votes, double& value) {
    votes.clear();
    for (auto row = static_cast<int64_t>(std::ceil(firstRow - 0.5)); row <= std::ceil(lastRow - 0.5) - 1; ++row) {
        for (auto column = static_cast<int64_t>(std::ceil(firstColumn - 0.5));
             column <= std::ceil(lastColumn - 0.5) - 1; ++column) {
            if (double v = 0; at(column, row, v))
                ++votes[v];
        }
    }
    int best = 0;
    for (const auto& [candidate, tally] : votes) {
        if (tally > best) {
            best = tally;
            value = candidate;
        }
    }
    return best > 0;
}

}  // namespace

void ChangedCells::Add(const ChangedCells& other) {
    if (other.count == 0)
        return;
    if (count == 0) {
        before = other.before;
        after = other.after;
        from = other.from;
        lowest = other.lowest;
        highest = other.highest;
    }
    lowest = std::min(lowest, other.lowest);
    highest = std::max(highest, other.highest);
    count += other.count;
}

double KeptAs(double value, PixelType type) {
    return KeptIn(value, type, RangeOf(type), !IsFloatingPoint(type));
}

std::optional<CellsBeneath> CellsBeneathValues(const RasterDataset& dataset) {
    const RasterLocation& location = dataset.Location();
    if (location.workspaceFormat != DataFormat::Gpkg || dataset.BandCount() != 1)
        return std::nullopt;
    const std::optional<gpkg::CoverageCells> cells = gpkg::ScaledCoverageCells(
        fs::path(location.folder) / location.fileName, GPCatalogPath(dataset.Path()).NameInWorkspace());
    if (!cells)
        return std::nullopt;
    ValueScaling scaling = dataset.OpenStore()->GetScaling(0);
    scaling.scale = cells->scale;
    scaling.offset = cells->offset;
    return CellsBeneath{.scaling = scaling, .noData = cells->noData};
}

String ConvertedCellsText(StringView output, const ChangedCells& changed, PixelType type) {
    return Format("{} keeps {} cells changed by their pixel type {}, which does not hold every value of {}, such as {} "
                  "as {}. Choose a pixel type that holds them to keep them as they are.",
                  output, changed.count, KeywordOf(type), KeywordOf(changed.from), NumberText(changed.before),
                  NumberText(changed.after));
}

std::optional<Resampling> ResamplingOfKeyword(StringView keyword) {
    for (size_t i = 0; i < std::size(c_resamplingKeywords); ++i) {
        if (EqualsNoCase(Trim(keyword), c_resamplingKeywords[i]))
            return static_cast<Resampling>(i);
    }
    return std::nullopt;
}

StringView KeywordOf(Resampling resampling) {
    return c_resamplingKeywords[static_cast<size_t>(resampling)];
}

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
}

class Raster::SourceHandles {
public:
    /// A free handle of the source, else none.
    std::unique_ptr<RasterStore> Take(const String& storagePath) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_free.find(storagePath);
        if (found == m_free.end())
            return nullptr;
        std::unique_ptr<RasterStore> store = std::move(found->second);
        m_free.erase(found);
        return store;
    }

    void Give(const String& storagePath, std::unique_ptr<RasterStore> store) {
        const std::lock_guard lock(m_mutex);
        m_free.emplace(storagePath, std::move(store));
    }

private:
    std::mutex m_mutex;
    std::multimap<String, std::unique_ptr<RasterStore>> m_free;
};

void Raster::ShareSourceHandles() {
    m_sourceHandles = std::make_shared<SourceHandles>();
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

bool Raster::IsSourceAlpha(int band) const {
    const Band& own = m_bands.at(band);
    return !own.stretch && !own.lookup && own.dataset.Shape().alphaBand == own.index;
}

RasterStore& RasterReader::StoreOf(const RasterDataset& dataset) {
    std::unique_ptr<RasterStore>& store = m_stores[dataset.Location().storagePath];
    if (!store)
        store = dataset.OpenStore();
    return *store;
}

RasterStore& RasterReader::CellStoreOf(const RasterDataset& dataset) {
    const String& path = dataset.Location().storagePath;
    std::unique_ptr<RasterStore>& store = m_cellStores[path];
    if (!store && m_handles)
        store = m_handles->Take(path);
    if (!store)
        store = dataset.OpenCellStore();
    return *store;
}

RasterReader::~RasterReader() {
    if (!m_handles)
        return;
    for (auto& [path, store] : m_cellStores) {
        if (store)
            m_handles->Give(path, std::move(store));
    }
}

void RasterReader::MaskOutside(const PointLocator& polygon, const RasterGrid& view, const CellWindow& window) {
    for (int64_t r = 0; r < window.rows; ++r) {
        const double y = view.top - (static_cast<double>(window.row + r) + 0.5) * view.cellHeight;
        const std::vector<double> crossings = polygon.CrossingsAt(y);
        size_t next = 0;
        bool inside = false;
        for (int64_t c = 0; c < window.columns; ++c) {
            const double x = view.left + (static_cast<double>(window.column + c) + 0.5) * view.cellWidth;
            for (; next < crossings.size() && crossings[next] <= x; ++next)
                inside = !inside;
            if (!inside)
                m_missing[static_cast<size_t>(r * window.columns + c)] = true;
        }
    }
}

void RasterReader::Read(int bandIndex, const CellWindow& window, double* cells) {
    InjectedFault::Check(DataOperation::Read);
    const size_t count = static_cast<size_t>(window.CellCount());
    if (const std::optional<std::pair<int, CellWindow>> warped = std::exchange(m_warped, std::nullopt);
        warped && warped->first == bandIndex && warped->second.column == window.column &&
        warped->second.row == window.row && warped->second.columns == window.columns &&
        warped->second.rows == window.rows) {
        if (cells != m_strip.get())
            std::copy_n(m_strip.get(), count, cells);
        return;
    }
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid& view = m_raster.m_grid;
    const RasterGrid& source = band.dataset.Grid();
    const std::optional<double> sourceNoData = band.dataset.NoData(band.index);
    m_missing.assign(count, false);
    RasterStore& store = CellStoreOf(band.dataset);
    const std::optional<double> ignored = m_raster.IgnoredOf(band);
    const auto isMissing = [&](double value) {
        return std::isnan(value) || (sourceNoData && value == *sourceNoData) || (ignored && value == *ignored);
    };

    const std::optional<std::pair<int64_t, int64_t>> aligned = AlignedOffset(source);
    if (m_raster.m_placement) {
        ReadPlaced(bandIndex, window, cells);
    } else if (aligned) {
        // Whole cells of the source, shifted.
        const auto [dc, dr] = *aligned;
        const int64_t c0 = std::max<int64_t>(window.column, dc), r0 = std::max<int64_t>(window.row, dr);
        const int64_t c1 = std::min(window.column + window.columns, dc + source.columns);
        const int64_t r1 = std::min(window.row + window.rows, dr + source.rows);
        const bool within = c1 > c0 && r1 > r0;
        // Where the window reaches beyond the source, its cells are missing but for those read.
        const bool beyond = !within || c0 > window.column || r0 > window.row || c1 < window.column + window.columns ||
                            r1 < window.row + window.rows;
        if (beyond)
            std::fill(m_missing.begin(), m_missing.end(), true);
        if (within) {
            const CellWindow inside{c0 - dc, r0 - dr, c1 - c0, r1 - r0};
            m_source->resize(static_cast<size_t>(inside.CellCount()));
            store.Read(band.index, inside, m_source->data());
            for (int64_t r = 0; r < inside.rows; ++r) {
                const size_t first = static_cast<size_t>((r0 - window.row + r) * window.columns + (c0 - window.column));
                const double* row = m_source->data() + r * inside.columns;
                std::copy_n(row, inside.columns, cells + first);
                for (int64_t c = 0; c < inside.columns; ++c) {
                    if (const bool missing = isMissing(row[c]); missing || beyond)
                        m_missing[first + static_cast<size_t>(c)] = missing;
                }
            }
        }
    } else {
        const int margin = m_raster.m_resampling == Resampling::Cubic ? 2 : 1;
        const Axis columns = AxisOf(window.column, window.columns, view.left, view.cellWidth, source.left,
                                    source.cellWidth, source.columns, 1, margin);
        const Axis rows = AxisOf(window.row, window.rows, view.top, view.cellHeight, source.top, source.cellHeight,
                                 source.rows, -1, margin);
        // Every cell is read where there are any; `at` looks at none where there are not.
        m_source->resize(static_cast<size_t>(columns.count * rows.count));
        if (columns.count > 0 && rows.count > 0)
            store.Read(band.index, {columns.first, rows.first, columns.count, rows.count}, m_source->data());
        const auto at = [&](int64_t column, int64_t row, double& value) {
            if (column < columns.first || row < rows.first || column >= columns.first + columns.count ||
                row >= rows.first + rows.count)
                return false;
            value = (*m_source)[static_cast<size_t>((row - rows.first) * columns.count + (column - columns.first))];
            return !isMissing(value);
        };
        const double spanX = view.cellWidth / source.cellWidth, spanY = view.cellHeight / source.cellHeight;
        std::map<double, int> votes;
        const bool cubic = m_raster.m_resampling == Resampling::Cubic;
        const bool interpolated = cubic || m_raster.m_resampling == Resampling::Bilinear;
        // Which source cells have data, once, for kernels that lie wholly within what was read; none are kept where
        // every one has.
        std::vector<uint8_t> present;
        uint8_t allPresent = 1;
        if (interpolated) {
            // Through plain pointers, as a byte written could otherwise change the vectors for all the compiler knows.
            const double* read = m_source->data();
            const size_t size = m_source->size();
            // Cells of whole numbers are never not a number: without NoData they all have data.
            bool anyNan = false;
            if (!sourceNoData && !ignored &&
                (IsFloatingPoint(band.dataset.GetPixelType()) || band.dataset.Shape().masked)) {
                for (size_t i = 0; i < size; ++i)
                    anyNan |= std::isnan(read[i]);
            }
            if (sourceNoData || ignored || anyNan)
                present.resize(size);
            uint8_t* flags = present.data();
            if (present.empty()) {
                // Every cell has data.
            } else if (!sourceNoData && !ignored) {
                for (size_t i = 0; i < size; ++i) {
                    flags[i] = !std::isnan(read[i]);
                    allPresent &= flags[i];
                }
            } else {
                for (size_t i = 0; i < size; ++i) {
                    flags[i] = !isMissing(read[i]);
                    allPresent &= flags[i];
                }
            }
        }
        const int reach = cubic ? 2 : 1;
        std::vector<int64_t> firstColumns, firstRows;
        std::vector<double> columnWeights, rowWeights;
        if (interpolated) {
            KernelsOf(columns.centres, cubic, firstColumns, columnWeights);
            KernelsOf(rows.centres, cubic, firstRows, rowWeights);
        }
        // Where every cell read has data, the kernels wholly within them are summed at once, as below.
        std::optional<BilinearWindow> within;
        const auto has = [&present, allPresent](size_t cell) { return allPresent || present[cell]; };
        if (m_raster.m_resampling == Resampling::Bilinear && !m_source->empty() && allPresent) {
            within.emplace(view, source, window);
            within->Resample(m_source->data(), cells);
        }
        // A row whose kernels all lie within was summed whole above.
        bool everyColumnWithin = within.has_value();
        for (int64_t c = 0; everyColumnWithin && c < window.columns; ++c)
            everyColumnWithin = within->ColumnWithin(c);
        for (int64_t r = 0; r < window.rows; ++r) {
            if (everyColumnWithin && within->RowWithin(r))
                continue;
            const double y = rows.centres[r];
            for (int64_t c = 0; c < window.columns; ++c) {
                if (within && within->Within(c, r))
                    continue;
                const double x = columns.centres[c];
                const size_t out = static_cast<size_t>(r * window.columns + c);
                double value = 0;
                bool found = false;
                if (x >= 0 && y >= 0 && x < static_cast<double>(source.columns) &&
                    y < static_cast<double>(source.rows)) {
                    switch (m_raster.m_resampling) {
                        case Resampling::Nearest:
                            found = at(static_cast<int64_t>(x), static_cast<int64_t>(y), value);
                            break;
                        case Resampling::Majority: {
                            found = MostFrequent(x - spanX / 2, x + spanX / 2, y - spanY / 2, y + spanY / 2, at, votes,
                                                 value) ||
                                    at(static_cast<int64_t>(x), static_cast<int64_t>(y), value);
                            break;
                        }
                        case Resampling::Bilinear:
                        case Resampling::Cubic: {
                            // A cell whose centre falls on a source cell without data has none, as the format
                            // library's warper has it: the cells beside a gap do not reach into it.
                            if (double centre = 0;
                                !allPresent && !at(static_cast<int64_t>(x), static_cast<int64_t>(y), centre))
                                break;
                            const size_t taps = 2 * static_cast<size_t>(reach);
                            const double* wys = &rowWeights[static_cast<size_t>(r) * taps];
                            const double* wxs = &columnWeights[static_cast<size_t>(c) * taps];
                            double sum = 0, weights = 0;
                            const int64_t fc = firstColumns[c] - columns.first, fr = firstRows[r] - rows.first;
                            const auto span = static_cast<int64_t>(taps);
                            if (fc >= 0 && fr >= 0 && fc + span <= columns.count && fr + span <= rows.count) {
                                const size_t top = static_cast<size_t>(fr * columns.count + fc);
                                const size_t bottom = top + static_cast<size_t>(columns.count);
                                if (!cubic && has(top) && has(top + 1) && has(bottom) && has(bottom + 1)) {
                                    // The same sums, of four cells that all have data.
                                    const std::optional<double> four =
                                        BilinearOf(m_source->data() + top, m_source->data() + bottom, wxs, wys);
                                    found = four.has_value();
                                    if (found) {
                                        value = *four;
                                        break;
                                    }
                                }
                                // The same sums as below, without testing each source cell's place.
                                for (size_t ky = 0; ky < taps; ++ky) {
                                    const size_t line =
                                        static_cast<size_t>((fr + static_cast<int64_t>(ky)) * columns.count + fc);
                                    const double wy = wys[ky];
                                    for (size_t kx = 0; kx < taps; ++kx) {
                                        const double wx = wxs[kx];
                                        if (wx * wy != 0 && has(line + kx)) {
                                            sum += wx * wy * (*m_source)[line + kx];
                                            weights += wx * wy;
                                        }
                                    }
                                }
                                found = weights > 1e-12;
                                if (found)
                                    value = sum / weights;
                                else
                                    found = at(static_cast<int64_t>(x), static_cast<int64_t>(y), value);
                                break;
                            }
                            for (size_t ky = 0; ky < taps; ++ky) {
                                const int64_t sr = firstRows[r] + static_cast<int64_t>(ky);
                                const double wy = wys[ky];
                                for (size_t kx = 0; kx < taps; ++kx) {
                                    const int64_t sc = firstColumns[c] + static_cast<int64_t>(kx);
                                    const double wx = wxs[kx];
                                    double v = 0;
                                    if (wx * wy != 0 && at(sc, sr, v)) {
                                        sum += wx * wy * v;
                                        weights += wx * wy;
                                    }
                                }
                            }
                            found = weights > 1e-12;
                            if (found)
                                value = sum / weights;
                            else
                                found = at(static_cast<int64_t>(x), static_cast<int64_t>(y), value);
                            break;
                        }
                    }
                }
                cells[out] = value;
                m_missing[out] = !found;
            }
        }
    }

    if (m_raster.m_clipShape)
        MaskOutside(*m_raster.m_clipShape, view, window);
    const std::optional<double> noData = m_raster.NoDataOf(bandIndex);
    // Without a NoData value, a cell that is not a number stays one where the cells are reals.
    const bool keepsNan = !noData && IsFloatingPoint(m_raster.m_pixelType);
    const PixelRange range = RangeOf(m_raster.m_pixelType);
    const bool whole = !IsFloatingPoint(m_raster.m_pixelType);
    // Taken once, as the writes to the cells could otherwise reach them for all the compiler knows.
    const double empty = noData.value_or(0), off = noData ? m_raster.m_offNoData : 0;
    const auto* const lookup = band.lookup ? &*band.lookup : nullptr;
    const auto* const stretch = band.stretch ? &*band.stretch : nullptr;
    // Where the view's type does not hold every value of the source's, the cells that it changes are counted.
    const bool converts = m_raster.Converts(band);
    const PixelType sourceType = band.dataset.GetPixelType(), ownType = m_raster.m_pixelType;
    const bool tentative = noData && m_raster.m_tentativeNoData;
    bool anyMissing = false, metNoData = false;
    for (size_t i = 0; i < count; ++i) {
        if (m_missing[i]) {
            anyMissing = true;
            if (!(keepsNan && std::isnan(cells[i])))
                cells[i] = empty;
            continue;
        }
        double value = cells[i];
        if (lookup) {
            const double at = std::round(value) - static_cast<double>(lookup->first);
            value = at >= 0 && at < static_cast<double>(lookup->values.size()) ? lookup->values[static_cast<size_t>(at)]
                                                                               : std::nan("");
            if (std::isnan(value)) {
                m_missing[i] = true;
                anyMissing = true;
                cells[i] = empty;
                continue;
            }
        }
        if (stretch) {
            const auto& [from, to] = *stretch;
            const double width = from.maximum - from.minimum;
            value = width > 0 ? to.minimum + (value - from.minimum) * (to.maximum - to.minimum) / width : to.minimum;
            value = std::clamp(value, to.minimum, to.maximum);
        }
        if (converts) {
            const double before = KeptAs(value, sourceType), kept = KeptIn(value, ownType, range, whole);
            if (kept != before && !std::isnan(before))
                m_converted.Note(before, kept, sourceType);
        }
        value = Fitted(value, range, whole);
        if (off != 0 && value == empty)
            value = whole ? value + off : std::nextafter(value, off > 0 ? c_infinity : -c_infinity);
        metNoData |= tentative && value == empty;
        cells[i] = value;
    }
    m_anyMissing = anyMissing;
    m_metNoData |= metNoData;
}

BilinearWindow::BilinearWindow(const RasterGrid& view, const RasterGrid& source, const CellWindow& window)
    : m_window(window) {
    const Axis columns = AxisOf(window.column, window.columns, view.left, view.cellWidth, source.left, source.cellWidth,
                                source.columns, 1, 1);
    const Axis rows =
        AxisOf(window.row, window.rows, view.top, view.cellHeight, source.top, source.cellHeight, source.rows, -1, 1);
    if (columns.count > 0 && rows.count > 0)
        m_source = {columns.first, rows.first, columns.count, rows.count};
    KernelsOf(columns.centres, false, m_firstColumns, m_columnWeights);
    KernelsOf(rows.centres, false, m_firstRows, m_rowWeights);
    const auto within = [](const Axis& axis, const std::vector<int64_t>& firsts, int64_t length,
                           std::vector<uint8_t>& inside) {
        inside.resize(axis.centres.size());
        for (size_t i = 0; i < inside.size(); ++i) {
            const int64_t first = firsts[i] - axis.first;
            inside[i] = axis.centres[i] >= 0 && axis.centres[i] < static_cast<double>(length) && first >= 0 &&
                        first + 2 <= axis.count;
        }
    };
    within(columns, m_firstColumns, source.columns, m_columnWithin);
    within(rows, m_firstRows, source.rows, m_rowWithin);
}

void BilinearWindow::Resample(const double* source, double* cells) const {
    for (int64_t r = 0; r < m_window.rows; ++r) {
        if (!m_rowWithin[static_cast<size_t>(r)])
            continue;
        const double* wys = &m_rowWeights[static_cast<size_t>(r) * 2];
        const double* line = source + (m_firstRows[static_cast<size_t>(r)] - m_source.row) * m_source.columns;
        double* out = cells + r * m_window.columns;
        for (int64_t c = 0; c < m_window.columns; ++c) {
            if (!m_columnWithin[static_cast<size_t>(c)])
                continue;
            const double* row0 = line + (m_firstColumns[static_cast<size_t>(c)] - m_source.column);
            // The weights of a kernel sum to 1: they never vanish.
            out[c] = BilinearOf(row0, row0 + m_source.columns, &m_columnWeights[static_cast<size_t>(c) * 2], wys)
                         .value_or(std::nan(""));
        }
    }
}

std::optional<std::pair<int64_t, int64_t>> RasterReader::AlignedOffset(const RasterGrid& source) const {
    const RasterGrid& view = m_raster.m_grid;
    if (!m_raster.ReadsCellForCell(source))
        return std::nullopt;
    return std::pair(std::llround(view.ColumnAt(source.left)), std::llround(view.RowAt(source.top)));
}

bool RasterReader::ReadResampledStored(int bandIndex, const CellWindow& window, PixelType type, void* cells) {
    if (m_raster.m_placement) {
        if (const std::optional<bool> warped = ReadWarpedStored(bandIndex, window, type, cells))
            return *warped;
    }
    if (IsFloatingPoint(type))
        return false;
    const PixelRange range = RangeOf(type);
    // A view of the type has rounded its values to it already.
    const bool fitted = type == m_raster.m_pixelType;
    const auto bytes = static_cast<size_t>(StoredBytes(type));
    // In strips, as the writer reads a view, so that what is read of a finer source stays small; a moved view's
    // cells come from the warper a window at a time.
    const int64_t stripRows = m_raster.m_placement ? window.rows : c_stripRows;
    for (int64_t row = 0; row < window.rows; row += stripRows) {
        const CellWindow strip{window.column, window.row + row, window.columns, std::min(stripRows, window.rows - row)};
        const auto count = static_cast<size_t>(strip.CellCount());
        if (m_stripCells < count) {
            m_strip = std::make_unique_for_overwrite<double[]>(count);
            m_stripCells = count;
        }
        const std::span<double> values(m_strip.get(), count);
        // `Read` gives every cell of a view that resamples its sources in place; the warper may leave some.
        if (m_raster.m_placement)
            std::ranges::fill(values, 0.0);
        Read(bandIndex, strip, values.data());
        if (m_anyMissing) {
            if (m_raster.m_placement)
                m_warped.emplace(bandIndex, strip);
            return false;
        }
        if (!fitted) {
            for (double& value : values)
                value = Fitted(value, range, true);
        }
        if (!DoublesToStored(type, values,
                             static_cast<std::byte*>(cells) + static_cast<size_t>(row * window.columns) * bytes))
            return false;
    }
    return true;
}

bool RasterReader::ReadStored(int bandIndex, const CellWindow& window, PixelType type, void* cells) {
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid& source = band.dataset.Grid();
    const std::optional<double> sourceNoData = band.dataset.NoData(band.index), noData = m_raster.NoDataOf(bandIndex);
    // A cell with no data would take the view's NoData: every cell has data, or both have the same NoData. A real
    // that is not a number has none.
    const bool sameNoData =
        IsFloatingPoint(type) ? !noData && !sourceNoData : !sourceNoData || (noData && *noData == *sourceNoData);
    // The view's values hold every one of the type.
    const PixelRange own = RangeOf(type), shown = RangeOf(m_raster.m_pixelType);
    const bool holds = own.minimum >= shown.minimum && own.maximum <= shown.maximum &&
                       (IsFloatingPoint(m_raster.m_pixelType) || !IsFloatingPoint(type));
    // The warper gives a moved view's cells in any type that holds the source's.
    const PixelType sourceType = band.dataset.GetPixelType();
    const bool typed = type == sourceType || (m_raster.m_placement && HoldsEveryValue(type, sourceType));
    if (!holds || !typed || !sameNoData || band.lookup || band.stretch || m_raster.IgnoredOf(band) ||
        m_raster.m_offNoData != 0 || m_raster.m_clipShape)
        return false;
    const std::optional<std::pair<int64_t, int64_t>> aligned = AlignedOffset(source);
    if (!aligned)
        return ReadResampledStored(bandIndex, window, type, cells);
    const CellWindow inside{window.column - aligned->first, window.row - aligned->second, window.columns, window.rows};
    if (inside.column < 0 || inside.row < 0 || inside.column + inside.columns > source.columns ||
        inside.row + inside.rows > source.rows)
        return false;
    InjectedFault::Check(DataOperation::Read);
    return CellStoreOf(band.dataset).ReadStored(band.index, inside, type, cells);
}

namespace {

/// A position in the cells of one grid, in those of the other, through a step of the placement.
bool MapCell(const RasterPlacement& placement, const RasterGrid& from, const RasterGrid& to,
             bool (RasterPlacement::*step)(WKSPoint&) const, double& column, double& row) {
    WKSPoint point{from.left + column * from.cellWidth, from.top - row * from.cellHeight};
    if (!(placement.*step)(point))
        return false;
    column = to.ColumnAt(point.x);
    row = to.RowAt(point.y);
    return true;
}

/// The units of a whole turn of a geographic system; 0 for any other.
double TurnOf(const SpatialReference& reference) {
    if (!reference.IsGeographic())
        return 0;
    const double turn = 2 * std::numbers::pi * reference.GetEllipsoid().semiMajorAxis / reference.MetersPerUnit();
    return std::isfinite(turn) && turn > 0 ? turn : 0;
}

/// A column beyond a band of `columns` whose cells come round after `period` of them, as a band in degrees does after
/// 360, moved onto the band's cell of the same longitude where it has one: a band of every longitude is read round.
double RoundColumn(double column, double period, int64_t columns) {
    if (!(period > 0) || (column >= 0 && column < static_cast<double>(columns)))
        return column;
    const double round = column - period * std::floor(column / period);
    return round < static_cast<double>(columns) ? round : column;
}

/// The band's outline and, for a band in degrees, the rows of its poles, each at evenly spaced points, with their
/// images in the view.
std::vector<CellLandmark> LandmarksOf(const RasterPlacement& placement, const RasterGrid& view,
                                      const RasterGrid& source, double turn) {
    const auto columns = static_cast<double>(source.columns), rows = static_cast<double>(source.rows);
    std::vector<double> lines{0, rows};
    for (const double latitude : {turn / 4, -turn / 4}) {
        const double row = source.RowAt(latitude);
        if (turn > 0 && row > 0 && row < rows)
            lines.push_back(row);
    }
    std::vector<CellLandmark> landmarks;
    const auto add = [&](double column, double row) {
        double x = column, y = row;
        if (MapCell(placement, source, view, &RasterPlacement::ToView, x, y) && std::isfinite(x) && std::isfinite(y))
            landmarks.push_back({column, row, x, y});
    };
    constexpr int c_steps = 64;
    for (int i = 0; i <= c_steps; ++i) {
        const double share = static_cast<double>(i) / c_steps;
        for (const double row : lines)
            add(share * columns, row);
        if (i > 0 && i < c_steps) {
            add(0, share * rows);
            add(columns, share * rows);
        }
    }
    return landmarks;
}

}  // namespace

const RasterReader::PlacedBand& RasterReader::PlacedBandOf(int bandIndex) {
    const auto found = m_placedBands.find(bandIndex);
    if (found != m_placedBands.end())
        return found->second;
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid source = band.dataset.Grid();
    const double turn = TurnOf(band.dataset.GetSpatialReference());
    PlacedBand placed{.period = turn > 0 ? turn / source.cellWidth : 0};
    placed.landmarks = std::make_shared<const std::vector<CellLandmark>>(
        LandmarksOf(*m_raster.m_placement, m_raster.m_grid, source, turn));
    return m_placedBands.emplace(bandIndex, std::move(placed)).first->second;
}

bool RasterReader::WarpPlaced(int bandIndex, const CellWindow& window, std::optional<PixelType> stored, void* cells) {
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid& view = m_raster.m_grid;
    const RasterGrid source = band.dataset.Grid();
    const RasterPlacement& placement = *m_raster.m_placement;
    const PlacedBand& placed = PlacedBandOf(bandIndex);
    const CellMapping mapping{
        .toSource =
            [&](double& column, double& row) {
                if (!MapCell(placement, view, source, &RasterPlacement::ToSource, column, row))
                    return false;
                column = RoundColumn(column, placed.period, source.columns);
                return true;
            },
        .fromSource =
            [&](double& column, double& row) {
                return MapCell(placement, source, view, &RasterPlacement::ToView, column, row);
            },
        .tolerance = m_raster.m_tolerance,
        .ignored = m_raster.IgnoredOf(band),
        .landmarks = placed.landmarks,
        .period = placed.period,
    };
    RasterStore& store = StoreOf(band.dataset);
    const StringView resampling = KeywordOf(m_raster.m_resampling);
    if (stored)
        return store.WarpStored(band.index, window, mapping, resampling, *stored, cells, m_missing);
    store.Warp(band.index, window, mapping, resampling, static_cast<double*>(cells), m_missing);
    return true;
}

namespace {

/// Gives the cells without data the NoData, and says whether a cell with data holds it.
template <class Cell>
bool MarkMissing(Cell* cells, const std::vector<bool>& missing, Cell noData) {
    bool held = false;
    for (size_t i = 0; i < missing.size(); ++i) {
        if (missing[i])
            cells[i] = noData;
        else
            held |= cells[i] == noData;
    }
    return held;
}

}  // namespace

std::optional<bool> RasterReader::ReadWarpedStored(int bandIndex, const CellWindow& window, PixelType type,
                                                   void* cells) {
    const std::optional<double> noData = m_raster.m_noData;
    if (m_raster.m_resampling == Resampling::Majority || (noData && KeptAs(*noData, type) != *noData))
        return std::nullopt;
    m_warped.reset();
    if (!WarpPlaced(bandIndex, window, type, cells))
        return std::nullopt;
    m_anyMissing = std::ranges::find(m_missing, true) != m_missing.end();
    if (m_anyMissing && !noData)
        return false;
    if (!noData)
        return true;
    const auto mark = [&]<class Cell>(Cell) {
        return MarkMissing(static_cast<Cell*>(cells), m_missing, static_cast<Cell>(*noData));
    };
    bool held = false;
    switch (type) {
        case PixelType::U8: held = mark(uint8_t{}); break;
        case PixelType::U16: held = mark(uint16_t{}); break;
        case PixelType::S16: held = mark(int16_t{}); break;
        case PixelType::U32: held = mark(uint32_t{}); break;
        case PixelType::S32: held = mark(int32_t{}); break;
        case PixelType::F32: held = mark(float{}); break;
        case PixelType::F64: held = mark(double{}); break;
        default: return false;
    }
    m_metNoData |= held && m_raster.m_tentativeNoData;
    return true;
}

void RasterReader::ReadPlaced(int bandIndex, const CellWindow& window, double* cells) {
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid& view = m_raster.m_grid;
    const RasterGrid source = band.dataset.Grid();
    const RasterPlacement& placement = *m_raster.m_placement;
    RasterStore& store = StoreOf(band.dataset);
    const double period = PlacedBandOf(bandIndex).period;
    const auto toSource = [&](double& column, double& row) {
        if (!MapCell(placement, view, source, &RasterPlacement::ToSource, column, row))
            return false;
        column = RoundColumn(column, period, source.columns);
        return true;
    };
    if (m_raster.m_resampling != Resampling::Majority) {
        WarpPlaced(bandIndex, window, std::nullopt, cells);
        return;
    }

    // The most frequent value among the source cells whose centres lie in the moved outline's box, the cell of the
    // centre on a tie of none.
    const auto corners = static_cast<size_t>((window.columns + 1) * (window.rows + 1));
    std::vector<WKSPoint> moved(corners, {c_nan, c_nan});
    double least = c_infinity, leastRow = c_infinity, most = -c_infinity, mostRow = -c_infinity;
    for (int64_t r = 0; r <= window.rows; ++r) {
        for (int64_t c = 0; c <= window.columns; ++c) {
            double column = static_cast<double>(window.column + c), row = static_cast<double>(window.row + r);
            if (!toSource(column, row) || !std::isfinite(column) || !std::isfinite(row))
                continue;
            moved[static_cast<size_t>(r * (window.columns + 1) + c)] = {column, row};
            least = std::min(least, column);
            most = std::max(most, column);
            leastRow = std::min(leastRow, row);
            mostRow = std::max(mostRow, row);
        }
    }
    const auto clampTo = [](double value, int64_t length) {
        return std::clamp<int64_t>(static_cast<int64_t>(value), 0, length);
    };
    const CellWindow read{clampTo(std::floor(least), source.columns), clampTo(std::floor(leastRow), source.rows), 0, 0};
    const CellWindow inside{read.column, read.row, clampTo(std::ceil(most), source.columns) - read.column,
                            clampTo(std::ceil(mostRow), source.rows) - read.row};
    m_source->assign(static_cast<size_t>(std::max<int64_t>(0, inside.CellCount())), 0);
    if (inside.columns > 0 && inside.rows > 0)
        store.Read(band.index, inside, m_source->data());
    const std::optional<double> sourceNoData = band.dataset.NoData(band.index);
    const auto at = [&](int64_t column, int64_t row, double& value) {
        if (column < inside.column || row < inside.row || column >= inside.column + inside.columns ||
            row >= inside.row + inside.rows)
            return false;
        value = (*m_source)[static_cast<size_t>((row - inside.row) * inside.columns + (column - inside.column))];
        return !std::isnan(value) && !(sourceNoData && value == *sourceNoData) &&
               !(m_raster.IgnoredOf(band) && value == *m_raster.IgnoredOf(band));
    };
    m_missing.assign(static_cast<size_t>(window.CellCount()), true);
    std::map<double, int> votes;
    for (int64_t r = 0; r < window.rows; ++r) {
        for (int64_t c = 0; c < window.columns; ++c) {
            const size_t out = static_cast<size_t>(r * window.columns + c);
            double column = static_cast<double>(window.column + c) + 0.5,
                   row = static_cast<double>(window.row + r) + 0.5;
            cells[out] = 0;
            if (!toSource(column, row) || !(column >= 0) || !(row >= 0) ||
                column >= static_cast<double>(source.columns) || row >= static_cast<double>(source.rows))
                continue;
            double cFrom = c_infinity, cTo = -c_infinity, rFrom = c_infinity, rTo = -c_infinity;
            for (const int64_t dr : {0, 1}) {
                for (const int64_t dc : {0, 1}) {
                    const WKSPoint corner = moved[static_cast<size_t>((r + dr) * (window.columns + 1) + c + dc)];
                    cFrom = std::min(cFrom, corner.x);
                    cTo = std::max(cTo, corner.x);
                    rFrom = std::min(rFrom, corner.y);
                    rTo = std::max(rTo, corner.y);
                }
            }
            const bool voted = std::isfinite(cFrom) && std::isfinite(rFrom) &&
                               MostFrequent(cFrom, cTo, rFrom, rTo, at, votes, cells[out]);
            m_missing[out] = !(voted || at(static_cast<int64_t>(column), static_cast<int64_t>(row), cells[out]));
        }
    }
}

std::unique_ptr<RasterReader> RasterReaderPool::Take() {
    const std::lock_guard lock(m_mutex);
    if (m_free.empty())
        return std::make_unique<RasterReader>(m_raster);
    auto own = std::ranges::find(m_free, std::this_thread::get_id(), &decltype(m_free)::value_type::first);
    if (own == m_free.end())
        own = std::prev(m_free.end());
    std::unique_ptr<RasterReader> reader = std::move(own->second);
    m_free.erase(own);
    return reader;
}

void RasterReaderPool::Give(std::unique_ptr<RasterReader> reader) {
    const std::lock_guard lock(m_mutex);
    m_free.emplace_back(std::this_thread::get_id(), std::move(reader));
}

ChangedCells RasterReaderPool::Converted() {
    const std::lock_guard lock(m_mutex);
    ChangedCells changed;
    for (const auto& [thread, reader] : m_free)
        changed.Add(reader->Converted());
    return changed;
}

namespace {

const RasterFormat& FormatFor(const RasterLocation& location, StringView keyword) {
    const RasterFormat* format = keyword.empty() ? location.format : RasterFormatOfKeyword(keyword);
    if (!format)
        throw Error(Format("There is no raster format {}.", keyword), E_INVALIDARG);
    if (!format->writable || format->driver.empty())
        throw Error(Format("Rasters cannot be written in the format {}.", format->title), E_NOTIMPL);
    return *format;
}

/// Whether a new .tif keeps its rows in strips as wide as it is, rather than in tiles: where it is no wider than a tile
/// and no tile size was asked for, so that a small raster takes no more than its cells.
bool StoredInStrips(const RasterFormat& format, const RasterWriteOptions& options, const RasterGrid& grid) {
    return KeepsOf(format).blocks == RasterBlocks::Sixteens && !options.tileSizeAsked &&
           grid.columns <= options.tileColumns;
}

/// The blocks in which a new dataset is kept, as columns and rows: those of the options, which a .tif takes in
/// multiples of 16 cells; where no size was asked for, a .tif's are no higher than its rows need, and those of its
/// strips as wide as it is.
std::pair<int, int> StoredBlocks(const RasterFormat& format, const RasterWriteOptions& options,
                                 const RasterGrid& grid) {
    if (KeepsOf(format).blocks != RasterBlocks::Sixteens)
        return {options.tileColumns, options.tileRows};
    const auto sixteens = [](int64_t cells) { return static_cast<int>((std::max<int64_t>(cells, 1) + 15) / 16 * 16); };
    if (options.tileSizeAsked)
        return {sixteens(options.tileColumns), sixteens(options.tileRows)};
    const int64_t rows = std::max<int64_t>(1, std::min<int64_t>(options.tileRows, grid.rows));
    if (StoredInStrips(format, options, grid))
        return {static_cast<int>(std::max<int64_t>(1, grid.columns)), static_cast<int>(rows)};
    return {sixteens(options.tileColumns), sixteens(rows)};
}

/// What the cells of `shape` have that a .tif's compression does not hold, as a clause; empty where it holds them.
String CompressionMisfit(const RasterFormat& format, StringView asked, const RasterShape& shape) {
    const String compression = ToUpper(asked);
    if (KeepsOf(format).codecs != RasterCodecs::Tiff)
        return {};
    const bool bytes = shape.pixelType == PixelType::U8;
    if ((compression == "JPEG" || compression == "JPEG_YCBCR") && !bytes)
        return Format("it holds cells of 8 bits without sign, and these are {}", KeywordOf(shape.pixelType));
    if (compression == "JPEG_YCBCR" && shape.bands != 3)
        return Format("it holds three bands of red, green and blue, and the raster has {}", shape.bands);
    if (compression == "WEBP" && (!bytes || (shape.bands != 3 && shape.bands != 4)))
        return Format("it holds three or four bands of 8 bits without sign, and the raster has {} of {}", shape.bands,
                      KeywordOf(shape.pixelType));
    if (compression.starts_with("CCITT") && (shape.pixelType != PixelType::U1 || shape.bands != 1))
        return Format("it holds one band of cells of 1 bit, and the raster has {} of {}", shape.bands,
                      KeywordOf(shape.pixelType));
    return {};
}

/// The options that give a new dataset its blocks: those asked for, within what the format keeps, and a .tif's those of
/// `StoredBlocks`, which the shape has.
void AddBlockOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape,
                     StringArray& list) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    switch (keeps.blocks) {
        case RasterBlocks::Square:
            if (options.tileSizeAsked)
                list.push_back(Format("BLOCKSIZE={}", keeps.BlockSide(options.tileColumns)));
            break;
        case RasterBlocks::AsAsked:
            if (options.tileSizeAsked) {
                list.push_back(Format("BLOCKXSIZE={}", keeps.BlockSide(options.tileColumns)));
                list.push_back(Format("BLOCKYSIZE={}", keeps.BlockSide(options.tileRows)));
            }
            break;
        case RasterBlocks::Sixteens:
            if (!StoredInStrips(format, options, shape.grid)) {
                list.push_back("TILED=YES");
                list.push_back(Format("BLOCKXSIZE={}", shape.blockColumns));
            }
            list.push_back(Format("BLOCKYSIZE={}", shape.blockRows));
            break;
        case RasterBlocks::None:
        case RasterBlocks::Own: break;
    }
}

/// Whether the writer was given a creation option of the name, such as "QUALITY=".
bool OptionGiven(const RasterWriteOptions& options, StringView name) {
    return std::ranges::any_of(options.creationOptions,
                               [&](const String& option) { return StartsWithNoCase(option, name); });
}

/// A page of PNG or JPEG holds at most four bands, so a page of more holds one band each; so does a TIFF's tile of
/// JPEG.
void AddInterleaveOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape,
                          StringArray& list) {
    const String compression = ToUpper(options.compression);
    const RasterCodecs codecs = KeepsOf(format).codecs;
    const bool jpegTiles = codecs == RasterCodecs::Tiff && (compression == "JPEG" || compression == "JPEG_YCBCR");
    if ((codecs == RasterCodecs::Pages || jpegTiles) && shape.bands > 4 && !OptionGiven(options, "INTERLEAVE="))
        list.push_back("INTERLEAVE=BAND");
}

/// The options of a .tif's header: the large form where the file may need it, blocks left out where nothing is
/// written in them, and its band of transparency.
void AddTiffOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape,
                    StringArray& list) {
    if (format.driver != "GTiff")
        return;
    list.push_back("BIGTIFF=IF_SAFER");
    if (options.emptyBlock)
        list.push_back("SPARSE_OK=TRUE");
    // The format library tags a fourth band of bytes as transparency by default; a band is alpha only where the
    // writer says so, or where it was the last band of what is copied.
    if (!OptionGiven(options, "ALPHA="))
        list.push_back(shape.alphaBand == shape.bands - 1 ? "ALPHA=YES" : "ALPHA=UNSPECIFIED");
}

/// The options of a GeoPackage's coverage of cells that are not bytes: the unit of their values, which it keeps only
/// as it is made, and whether they stand for areas or for the points at their centres, as the cells written do; the
/// format library would call them points unless told.
void AddCoverageOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape,
                        StringArray& list) {
    const PixelType type = shape.pixelType;
    if (!KeepsOf(format).coverages || RangeOf(type).maximum <= 255)
        return;
    if (shape.bands == 1 && !options.scalings.empty() && !options.scalings.front().unit.empty())
        list.push_back("UOM=" + options.scalings.front().unit);
    if (!OptionGiven(options, "GRID_CELL_ENCODING=")) {
        const auto kind = options.properties.find("AREA_OR_POINT");
        const bool points = kind != options.properties.end() && EqualsNoCase(kind->second, "Point");
        list.push_back(points ? "GRID_CELL_ENCODING=grid-value-is-center" : "GRID_CELL_ENCODING=grid-value-is-area");
    }
}

/// The options that compress the cells as the compression asks, in the way of the format.
void AddCompressionOptions(const RasterFormat& format, const RasterWriteOptions& options, PixelType type,
                           StringArray& list) {
    const String compression = ToUpper(options.compression);
    const bool compressed = !compression.empty() && compression != "NONE";
    const bool jpeg = compression == "JPEG" || compression == "JPEG_YCBCR";
    switch (KeepsOf(format).codecs) {
        case RasterCodecs::Pages:
            // Its pages of PNG hold only bytes and 16-bit unsigned cells.
            if (type != PixelType::U8 && type != PixelType::U16)
                list.push_back("COMPRESS=DEFLATE");
            break;
        case RasterCodecs::TileImages:
            // The tiles of bytes are PNG, which keeps every cell, unless JPEG is asked for: the format library's own
            // choice makes tiles that the raster fills JPEG.
            if (RangeOf(type).maximum <= 255 && !OptionGiven(options, "TILE_FORMAT=")) {
                list.push_back(jpeg ? "TILE_FORMAT=JPEG" : "TILE_FORMAT=PNG");
                if (jpeg)
                    list.push_back(Format("QUALITY={}", options.compressionQuality));
            }
            break;
        case RasterCodecs::Tiff:
            if (compressed) {
                // JPEG_YCBCR is JPEG of three bands turned into brightness and colour first.
                const bool ycbcr = compression == "JPEG_YCBCR";
                list.push_back("COMPRESS=" + (compression == "LZ77" ? String("DEFLATE")
                                              : ycbcr               ? String("JPEG")
                                                                    : compression));
                if (jpeg)
                    list.push_back(Format("JPEG_QUALITY={}", options.compressionQuality));
                if (ycbcr)
                    list.push_back("PHOTOMETRIC=YCBCR");
                // The format library compresses the blocks on threads of its own as they are written, which gives
                // the same bytes as one thread.
                list.push_back(Format("NUM_THREADS={}", ThreadCount()));
            }
            break;
        case RasterCodecs::OnOrOff:
            if (compressed)
                list.push_back("COMPRESSED=YES");
            break;
        case RasterCodecs::Quality:
            // At the quality that the compression asks for, 75 unless it asks.
            if (!OptionGiven(options, "QUALITY="))
                list.push_back(Format("QUALITY={}", std::clamp(options.compressionQuality, 1, 100)));
            break;
        case RasterCodecs::Reversible: {
            // Every cell as it is, unless a lossy compression asks for a quality.
            const bool lossy = (compression == "JPEG2000" || compression == "JPEG") && options.compressionQuality < 100;
            list.push_back(lossy ? "REVERSIBLE=NO" : "REVERSIBLE=YES");
            list.push_back(Format("QUALITY={}", lossy ? std::max(options.compressionQuality, 1) : 100));
            break;
        }
        case RasterCodecs::None: break;
    }
}

StringArray CreationOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape) {
    StringArray list;
    AddInterleaveOptions(format, options, shape, list);
    // A format's own blocks, unless a size was asked for; a .tif's are always those of the options.
    AddBlockOptions(format, options, shape, list);
    AddTiffOptions(format, options, shape, list);
    AddCoverageOptions(format, options, shape, list);
    AddCompressionOptions(format, options, shape.pixelType, list);
    // A .tif keeps cells of fewer bits than their type, as 12 of 16, where every band has as many.
    if (options.meant && format.driver == "GTiff" && !options.meant->bits.empty() && !OptionGiven(options, "NBITS=") &&
        std::ranges::all_of(options.meant->bits, [&](int bits) { return bits == options.meant->bits.front(); }) &&
        options.meant->bits.front() >= 8 && options.meant->bits.front() < BitsOf(shape.pixelType))
        list.push_back(Format("NBITS={}", options.meant->bits.front()));
    return list;
}

/// The numbers of bands that a format takes, as a text: "1, 3 or 4".
String BandCountsText(StringView counts) {
    String text;
    for (size_t i = 0; i < counts.size(); ++i)
        text += Format("{}{}", i == 0 ? "" : i + 1 == counts.size() ? " or " : ", ", counts.substr(i, 1));
    return text;
}

/// Why `format` cannot hold `bands` bands of cells of `type` at `path`, the band of transparency being `alphaBand`;
/// none where it can.
std::optional<Message> CellsMisfit(StringView path, const RasterFormat& format, int bands, PixelType type,
                                   std::optional<int> alphaBand) {
    const std::optional<PixelType> stored = format.StoredType(type);
    if (!stored)
        return Message{0, Format("{} cannot hold cells of the type {}, which the format {} has no room for. Choose a "
                                 "pixel_type that it holds, or a format that holds these cells, such as .tif.",
                                 path, KeywordOf(type), format.Shown(path))};
    const auto holds = [bands](StringView counts) {
        return counts.empty() || (bands <= 9 && counts.find(static_cast<char>('0' + bands)) != counts.npos);
    };
    const StringView counts = format.BandCounts(*stored);
    if (holds(counts))
        return std::nullopt;
    // A format that holds more bands of bytes, such as a .gpkg, says so, unless it would take the last of them for
    // transparency.
    const bool asBytes = counts != format.bandCounts;
    const bool losesLastByteBand = format.TakesLastBandForAlpha(bands, PixelType::U8) && alphaBand != bands - 1;
    return Message{
        0, Format("{} cannot have {} bands: the format {} holds {}{}. Choose the bands to write (Composite Bands), "
                  "{}or a format that holds them all, such as .tif or .img.",
                  path, bands, format.Shown(path), BandCountsText(counts),
                  asBytes ? Format(" of cells of {}, and {} of 8_BIT_UNSIGNED", KeywordOf(*stored),
                                   BandCountsText(format.bandCounts))
                          : String(),
                  asBytes && holds(format.bandCounts) && !losesLastByteBand ? "the pixel_type 8_BIT_UNSIGNED, " : "")};
}

/// Why a raster of `columns` by `rows` cells cannot be written in the format, which holds no more of them on a side
/// than its store's limit; none where it can.
std::optional<Message> SizeMisfit(StringView path, const RasterFormat& format, int64_t columns, int64_t rows) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    if (keeps.largestSide == 0 || (columns <= keeps.largestSide && rows <= keeps.largestSide))
        return std::nullopt;
    return Message{0, Format("{} cannot have {} columns and {} rows: the format {} holds at most {} of each, as many "
                             "as {}. Choose a larger cell size or a smaller extent, split the raster (Split Raster), "
                             "or choose a format without that limit, such as .tif.",
                             path, columns, rows, format.Shown(path), keeps.largestSide, keeps.limitedBy)};
}

/// Why a DTED file of `fileName` cannot hold a raster of `shape`: it holds one cell of a degree in geographic
/// coordinates, on posts a whole degree apart at its edges, as many as its level has there. Empty where it can.
String DtedMisfit(const RasterShape& shape, StringView fileName) {
    const SpatialReference system = shape.wkt.empty() ? SpatialReference() : SpatialReference::Parse(shape.wkt);
    if (system.IsUnknown())
        return "has no coordinate system";
    if (!system.IsGeographic())
        return Format("is in {}, which is not geographic", system.Name());
    const String extension = ToLower(fs::path(String(fileName)).extension().string());
    const int latitudePosts = extension == ".dt0" ? 120 : extension == ".dt2" ? 3600 : 1200;
    const RasterGrid& grid = shape.grid;
    const double south = grid.Bottom() + grid.cellHeight / 2;
    const double west = grid.left + grid.cellWidth / 2;
    const int latitude = static_cast<int>(std::lround(south)), longitude = static_cast<int>(std::lround(west));
    const int longitudePosts = DtedLongitudePosts(latitude, latitudePosts);
    const RasterGrid cell{.columns = longitudePosts + 1,
                          .rows = latitudePosts + 1,
                          .left = longitude - 0.5 / longitudePosts,
                          .top = latitude + 1 + 0.5 / latitudePosts,
                          .cellWidth = 1.0 / longitudePosts,
                          .cellHeight = 1.0 / latitudePosts};
    const double near = 1e-6 / latitudePosts;
    if (grid.columns == cell.columns && grid.rows == cell.rows && std::abs(grid.left - cell.left) < near &&
        std::abs(grid.top - cell.top) < near && std::abs(grid.cellWidth - cell.cellWidth) < near / cell.columns &&
        std::abs(grid.cellHeight - cell.cellHeight) < near / cell.rows)
        return {};
    return Format("has {} by {} cells of {:.7g} by {:.7g} degrees from {:.7g}, {:.7g}, where a {} file of the degree "
                  "at {}, {} has {} by {} posts of {:.7g} by {:.7g} degrees from {:.7g}, {:.7g}",
                  grid.columns, grid.rows, grid.cellWidth, grid.cellHeight, grid.left, grid.top,
                  extension.empty() ? ".dt1" : extension, longitude, latitude, cell.columns, cell.rows, cell.cellWidth,
                  cell.cellHeight, cell.left, cell.top);
}

/// Says where the written dataset reads as cells of another type than `type`, as a format without cells of that type
/// keeps them in the nearest that it has, or with other NoData values than `noData`, as a format keeps its own: other
/// programs, and every copy, then read them so.
void ReportCellsKept(PixelType type, const std::vector<std::optional<double>>& noData, const RasterShape& written,
                     StringView path, const RasterFormat& format, const std::function<void(const String&)>& lost) {
    if (written.pixelType != type && KeepsOf(format).readsNarrowestType)
        lost(Format("{} keeps its cells of {} as {}: the format {} stores whole numbers in 32 bits, which other "
                    "programs, and every copy of it, read in the narrowest type that holds its values and its NoData "
                    "value. Write a .tif or .img to keep their type.",
                    path, KeywordOf(type), KeywordOf(written.pixelType), format.Shown(path)));
    else if (written.pixelType != type)
        lost(Format("{} keeps its cells of {} as {}, the nearest type that the format {} has: other programs, and "
                    "every copy of it, read them as {}. Write a .tif or .img to keep their type.",
                    path, KeywordOf(type), KeywordOf(written.pixelType), format.Shown(path),
                    KeywordOf(written.pixelType)));
    const auto same = [](std::optional<double> a, std::optional<double> b) {
        if (!a || !b)
            return !a && !b;
        return *a == *b || (std::isnan(*a) && std::isnan(*b)) ||
               std::abs(*a - *b) <= 1e-7 * std::max(std::abs(*a), std::abs(*b));
    };
    // A format keeps one NoData for all its bands, or one for each: the bands that move alike are told together.
    std::vector<size_t> moved;
    for (size_t band = 0; band < noData.size() && band < written.noData.size(); ++band)
        if (!same(noData[band], written.noData[band]))
            moved.push_back(band);
    while (!moved.empty()) {
        const std::optional<double> asked = noData[moved.front()], kept = written.noData[moved.front()];
        const auto alike = [&](size_t band) {
            return noData[band].has_value() == asked.has_value() && same(written.noData[band], kept);
        };
        std::vector<size_t> bands;
        std::ranges::copy_if(moved, std::back_inserter(bands), alike);
        std::erase_if(moved, alike);
        const auto list = [](const StringArray& items) {
            return items.size() == 1
                       ? items.front()
                       : Format("{} and {}", Join(std::span(items).first(items.size() - 1), ", "), items.back());
        };
        StringArray numbers, given;
        for (const size_t band : bands) {
            numbers.push_back(Format("{}", band + 1));
            if (asked)
                given.push_back(NumberText(*noData[band]));
        }
        // The values given, with their bands where they differ.
        const bool oneValue = std::ranges::all_of(given, [&](const String& value) { return value == given.front(); });
        String which, inPlaceOf;
        if (noData.size() > 1)
            which = Format(" of band{} {}", bands.size() > 1 ? "s" : "", list(numbers));
        if (asked && oneValue) {
            inPlaceOf = given.front();
        } else if (asked) {
            StringArray each;
            for (size_t i = 0; i < bands.size(); ++i)
                each.push_back(Format("{} of band {}", given[i], bands[i] + 1));
            inPlaceOf = list(each);
        }
        const String keep = oneValue ? "Write a .tif or .img to keep " + inPlaceOf : "Write a .img to keep each band's";
        if (!kept)
            lost(Format("{} has no NoData value{} in place of {}: the format {} keeps none, so its cells of {} read as "
                        "data. {}.",
                        path, oneValue ? which : String(), inPlaceOf, format.Shown(path),
                        oneValue ? inPlaceOf : String("those values"),
                        oneValue ? "Write a .tif or .img to keep it" : keep));
        else if (!asked)
            lost(Format("{} has the NoData value {}{}, which it was not given: the format {} gives cells without "
                        "data a value of its own, which no other cell holds. Write a .tif or .img to keep the raster "
                        "without a NoData value.",
                        path, NumberText(*kept), which, format.Shown(path)));
        else
            lost(Format("{} has the NoData value {}{} in place of {}: the format {} keeps a NoData value of its own "
                        "for cells of {}, which its cells without data take. {}.",
                        path, NumberText(*kept), oneValue ? which : String(), inPlaceOf, format.Shown(path),
                        KeywordOf(written.pixelType), keep));
    }
}

/// Says that the dataset at `path`, whose cells of `type` were written with `scaling`, reads as the values that they
/// stand for, in the cells of `written`.
String ValuesKeptText(StringView path, PixelType type, const ValueScaling& scaling, const RasterShape& written,
                      const RasterFormat& format) {
    const std::optional<double> noData = written.noData.empty() ? std::nullopt : written.noData.front();
    return Format("{} keeps its cells of {} with their scale {} and offset {}, which the format {} applies as it is "
                  "read: other programs, and every copy of it, read the values that they stand for, as cells of {}{}.",
                  path, KeywordOf(type), NumberText(scaling.scale), NumberText(scaling.offset), format.Shown(path),
                  KeywordOf(written.pixelType),
                  noData ? Format(" with the NoData value {}", NumberText(*noData)) : String());
}

/// Says where a dataset written in blocks of a size that was asked for keeps blocks of another: a .tif keeps
/// multiples of 16 cells, an .img square blocks, a GRID its own. A block as large as the raster where less was asked
/// is the block asked for.
void ReportBlocksKept(const RasterShape& written, const RasterWriteOptions& options, StringView path,
                      const RasterFormat& format) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    if (!options.tileSizeAsked || !options.lost || keeps.blocks == RasterBlocks::None)
        return;
    const auto kept = [](int block, int asked, int64_t cells) {
        return block == asked || (block == cells && cells < asked);
    };
    if (kept(written.blockColumns, options.tileColumns, written.grid.columns) &&
        kept(written.blockRows, options.tileRows, written.grid.rows))
        return;
    options.lost(Format("{} is stored in blocks of {} by {} cells rather than the tile size {} by {} asked: the "
                        "format {} {}.",
                        path, written.blockColumns, written.blockRows, options.tileColumns, options.tileRows,
                        format.Shown(path), keeps.blocksKept));
}

/// Puts the tables `tables` of the draft `draft` into the GeoPackage `file`, each only where nothing has its name
/// unless `replace`. A new file is the draft itself, given the name unless another has taken it meanwhile.
void InstallInGpkg(const String& file, const String& draft, const StringArray& tables, bool replace) {
    if (!fs::exists(file)) {
        // Written without syncs of its own, as a draft is.
        File(draft, File::Mode::Read).Sync();
        if (link(draft.c_str(), file.c_str()) == 0) {
            ForgetOpenWorkspaces(file);
            RunOutputs::PublishedFile(file);
            return;
        }
        if (errno != EEXIST)
            throw FileError("create", file);
    }
    const WorkspacePtr workspace = OpenWorkspace(file);
    auto* gpkg = dynamic_cast<gpkg::GpkgWorkspace*>(workspace.get());
    if (!gpkg)
        throw Error(Format("{} is no GeoPackage.", file));
    gpkg::InstallRasterTables(*gpkg, draft, tables, replace);
}

/// The rasters of a run that wait for its commit of a GeoPackage, gathered in the draft of the first, whose stage the
/// commit owns: their tables go into the file together, from one draft, whatever their number (SQLite attaches few
/// files to a connection, and lets none go within a transaction).
struct WaitingInGpkg {
    String file, draft;
    std::unique_ptr<FileStage> stage;
    StringArray tables, paths;
    bool replace = false;
    bool installed = false;
};

/// Those of the runs on this thread, by run, file and whether they replace rasters.
thread_local std::map<std::tuple<const void*, String, bool>, std::weak_ptr<WaitingInGpkg>> t_waitingInGpkg;

/// Hands the raster `table` of the draft `draft`, which `stage` holds, to the run on this thread, which installs it in
/// `file` once its work is done (`RunPublishing::PublishWhenDone`).
void WaitInGpkg(StringView path, const String& file, std::unique_ptr<FileStage> stage, const String& draft,
                const String& table, bool replace) {
    std::erase_if(t_waitingInGpkg, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<WaitingInGpkg>& known = t_waitingInGpkg[{RunPublishing::Current(), file, replace}];
    if (const std::shared_ptr<WaitingInGpkg> waiting = known.lock(); waiting && !waiting->installed) {
        gpkg::MergeRasterTable(waiting->draft, draft, table);
        waiting->tables.push_back(table);
        waiting->paths.emplace_back(path);
        // It goes in with the first, and waits with the others all the same.
        RunPublishing::PublishWhenDone(path, [waiting] {});
        return;
    }
    auto waiting = std::make_shared<WaitingInGpkg>(WaitingInGpkg{.file = file,
                                                                 .draft = draft,
                                                                 .stage = std::move(stage),
                                                                 .tables = {table},
                                                                 .paths = {String(path)},
                                                                 .replace = replace});
    known = waiting;
    RunPublishing::PublishWhenDone(path, [waiting] {
        waiting->installed = true;
        InstallInGpkg(waiting->file, waiting->draft, waiting->tables, waiting->replace);
        // What the run made where nothing had its name, it takes back if it fails; not what another run made
        // meanwhile, which the install refused.
        for (const String& made : waiting->paths) {
            if (!waiting->replace)
                RunOutputs::Published(made);
        }
    });
}

/// Puts the files of the raster at `path` in a .gdb, which `stage` holds, in place: with the change of the catalogue
/// that the run's other outputs there make, where there is one and they replace every file of the raster that
/// `obsolete` names; else at once, `key` last. Unless `replace`, only where nothing has taken its name meanwhile.
void PublishInGdb(const String& path, FileStage& stage, const StringArray& obsolete, const String& key, bool replace) {
    const fs::path incoming = stage.Incoming(key).parent_path();
    StringArray names;
    for (const String& name : NamesInFolder(incoming)) {
        if (!name.starts_with('.'))
            names.push_back(name);
    }
    const bool replacesAll =
        std::ranges::all_of(obsolete, [&](const String& old) { return std::ranges::find(names, old) != names.end(); });
    if (replacesAll && RunPublishing::IncomingOfRun(path, key)) {
        if (!replace && RasterExists(path))
            throw Error(msg::OutputExists(path), E_ALREADY_EXISTS);
        for (const String& name : names)
            MoveFile(incoming / name, *RunPublishing::IncomingOfRun(path, name));
        return;
    }
    if (replace)
        stage.Publish(obsolete, key);
    else if (!stage.PublishIfFree(obsolete, key, {key}))
        throw Error(msg::OutputExists(path), E_ALREADY_EXISTS);
}

/// The format library writes the path that it was given into some sidecars of a raster, such as the description of
/// an ENVI header and of its .aux.xml: the path where the raster was staged gives way to its file name, which stays
/// true wherever the raster is put, as the pieces of a split are from where they were written.
void NameOwnFileInSidecars(const String& staged) {
    const fs::path file(staged);
    const String own = file.filename().string(), stem = file.stem().string();
    for (const String& sidecar : {stem + ".hdr", own + ".hdr", own + ".aux.xml", own + ".xml"}) {
        const fs::path path = file.parent_path() / sidecar;
        if (!IsRegularFile(path))
            continue;
        const String text = ReadFile(path);
        if (const String named = ReplaceAll(text, staged, own); named != text)
            ReplaceFile(path, named);
    }
}

/// Gives a band of a new store its colormap, attribute table and scale, before its cells, which a file may write as
/// they come, after which it keeps its kind of colour. A format that keeps a colormap only of some types of cells, as
/// a .tif keeps one of 8 and 16 bits unsigned, writes the cells without it, and says so, where the writer hears what
/// is lost.
void StoreBandTables(RasterStore& store, int band, const Raster::SourceTables& tables, PixelType stored,
                     StringView path, const RasterWriteOptions& options) {
    try {
        if (tables.colormap)
            store.SetColormap(band, *tables.colormap);
    } catch (const Error&) {
        if (!options.lost || tables.colormap->empty())
            throw;
        const RasterFormat& format = FormatFor(LocateRaster(path), options.format);
        // A .tif keeps a colormap on its first band alone, and none where it has three bands or more; on the first
        // of two bands, as on a single band, only one of cells that it holds colormaps of.
        const int bands = KeepsOf(format).colormapOfFewBands ? store.Shape().bands : 1;
        if (band > 0 && bands > 1)
            options.lost(Format("{} keeps no colormap on band {}: the format {} holds one only on the first band, so "
                                "the colours of its {} values are lost. Write a .img to keep them on every band.",
                                path, band + 1, format.Shown(path), tables.colormap->size()));
        else if (bands > 2)
            options.lost(Format("{} keeps no colormap: the format {} holds none in a raster of {} bands, so the "
                                "colours of its {} values are lost. Write a .img to keep them.",
                                path, format.Shown(path), bands, tables.colormap->size()));
        else
            options.lost(Format("{} keeps no colormap: the format {} holds none of cells of {}, so the colours of its "
                                "{} values are lost. Write a .img to keep them with these cells.",
                                path, format.Shown(path), KeywordOf(stored), tables.colormap->size()));
    }
    if (tables.attributeTable)
        store.SetAttributeTable(band, *tables.attributeTable);
    if (!tables.scaling.IsNone())
        store.SetScaling(band, tables.scaling);
    if (!tables.name.empty())
        store.SetBandName(band, tables.name);
    for (const auto& [key, value] : tables.items)
        store.SetBandMetadata(band, key, value);
    if (!tables.role.empty())
        store.SetBandRole(band, tables.role);
}

/// Has the rows of the attribute tables of a new dataset count its cells of their values: a table that a clip or a
/// mosaic brings counted other cells, and one made of the names of classes counted none.
void CountClasses(RasterStore& store, std::span<const WrittenCells> written) {
    for (int band = 0; band < std::ssize(written); ++band) {
        std::optional<RasterValueTable> table = store.GetAttributeTable(band);
        if (!table || table->rows.empty())
            continue;
        std::map<double, int64_t> counts;
        for (const RasterTableRow& row : written[band].Values())
            counts[row.value] = row.count;
        bool changed = false;
        for (RasterTableRow& row : table->rows) {
            const auto found = counts.find(row.value);
            const int64_t count = found == counts.end() ? 0 : found->second;
            changed = changed || count != row.count;
            row.count = count;
        }
        if (changed)
            store.SetAttributeTable(band, *table);
    }
}

/// A new raster staged in a folder, or for a .gdb, on its way to its place: what `PublishInFolder` moves there.
struct StagedRaster {
    std::unique_ptr<FileStage> stage;
    String staged;
    const RasterDataset& dataset;
    std::function<RasterDataset()> openStaged;
    bool inPlace = false, replace = false;
    std::shared_ptr<ContainerClaim> claim;
};

/// Puts a raster written into its stage in its folder, or its .gdb, in its place: with the run's other outputs, or
/// at once; what it replaces goes with it, and nothing of another raster's is replaced.
RasterDataset PublishInFolder(StringView path, const RasterLocation& location, StagedRaster written,
                              const RasterWriteOptions& options) {
    const fs::path folder(location.folder);
    if (options.beforePublishing)
        options.beforePublishing(written.dataset);
    NameOwnFileInSidecars(written.staged);
    if (written.inPlace)
        return options.beforePublishing ? RasterDataset::Open(path)
                                        : RasterDataset::At(LocateRaster(path), written.dataset.Shape());
    StringArray obsolete;
    if (RasterExists(path)) {
        if (!options.overwrite)
            throw Error(msg::OutputExists(String(path)), E_ALREADY_EXISTS);
        for (const String& file : RasterDataset::FilesAt(path))
            obsolete.push_back(fs::relative(file, folder));
    }
    // A header or coordinate system file named by the stem alone must not replace that of another raster.
    const fs::path main = folder / location.fileName;
    if (SharesStem(main)) {
        for (const fs::directory_entry& entry :
             fs::directory_iterator(written.stage->Incoming(location.fileName).parent_path())) {
            const String name = entry.path().filename().string();
            if (!StartsWithNoCase(name, location.fileName) && fs::exists(folder / name) &&
                std::ranges::find(obsolete, name) == obsolete.end())
                throw Error(Format("{} cannot be written beside another raster named {} but for its extension, whose "
                                   "{} it would replace. Give it another name.",
                                   path, main.stem().string(), name),
                            E_ALREADY_EXISTS);
        }
    }
    // A raster in a folder takes effect with the run's other outputs; one of the run's in a .gdb waits until the run
    // is done, to join the change of the catalogue that its other outputs there make.
    const bool joins = location.workspaceFormat != DataFormat::Gdb;
    if (!joins && RunPublishing::WaitsForRun(path)) {
        const RasterShape placed = options.beforePublishing ? written.openStaged().Shape() : written.dataset.Shape();
        RunPublishing::PublishWhenDone(
            path, [path = String(path), stage = std::shared_ptr<FileStage>(std::move(written.stage)),
                   obsolete = std::move(obsolete), key = location.fileName, replace = written.replace,
                   claim = written.claim] {
                PublishInGdb(path, *stage, obsolete, key, replace);
                if (!replace)
                    RunOutputs::Published(path, claim);
            });
        return RasterDataset::At(LocateRaster(path), placed);
    }
    // The files move unchanged: they have the shape that they have here, which a raster that waits for the run's
    // other outputs cannot be opened for.
    const RasterShape placed =
        options.beforePublishing && joins ? written.openStaged().Shape() : written.dataset.Shape();
    const auto publish = [&] {
        if (joins)
            written.stage->JoinOpenChanges();
        if (written.replace)
            written.stage->Publish(std::move(obsolete), location.fileName);
        else if (!written.stage->PublishIfFree(std::move(obsolete), location.fileName, {location.fileName}))
            throw Error(msg::OutputExists(String(path)), E_ALREADY_EXISTS);
    };
    const bool waits = joins && RunPublishing::Publish(path, publish);
    if (!joins)
        publish();
    // What the run published where nothing had its name, it takes back if it fails.
    if (!written.replace)
        RunOutputs::Published(String(path), written.claim);
    if (waits || (!options.beforePublishing && joins))
        return RasterDataset::At(LocateRaster(path), placed);
    return RasterDataset::Open(path);
}

/// Stores in a new dataset the statistics and the table of values that the options ask for: from the cells as they
/// were written where they were `counted` so, else read from it.
void StoreStatisticsAndTable(const RasterDataset& dataset, const RasterWriteOptions& options,
                             std::vector<WrittenCells>& written, bool counted, const RasterFormat& format,
                             const Poll& poll) {
    // The cells were counted as they are stored, not as the values that they are read as. Those of reals of many
    // values are read once more for their histogram alone.
    if (options.statistics && !counted)
        CalculateStatistics(dataset, {}, poll);
    std::vector<BandSummary> summaries;
    for (const WrittenCells& band : options.statistics&& counted ? std::span(written) : std::span<WrittenCells>())
        summaries.push_back(band.Summary());
    AddHistograms(dataset, summaries, poll);
    // The table of values that a tool adds to what it writes has no place in a GeoPackage, which is written without.
    const bool tabled = options.attributeTable && !KeepsOf(format).KeepsNowhere(RasterPart::AttributeTable);
    if (!summaries.empty() || tabled) {
        const std::unique_ptr<RasterStore> update = dataset.OpenStore(true);
        for (int band = 0; band < std::ssize(summaries); ++band) {
            if (summaries[band].statistics)
                update->SetStatistics(band, *summaries[band].statistics, summaries[band].histogram);
        }
        if (tabled) {
            update->SetAttributeTable(0, {});
            update->SetAttributeTable(0, {.rows = written.front().Values()});
        }
        update->Close();
    }
}

/// The cells of `shape` as `format` stores them, with their NoData as the stored cells hold it and the blocks in
/// which a new raster of it is written; refused, before anything is written, where the format cannot hold them.
RasterShape StoredShape(StringView path, const RasterLocation& location, const RasterFormat& format,
                        const RasterFormat& fileFormat, RasterShape shape, const RasterWriteOptions& options) {
    if (std::optional<Message> misfit = CellsMisfit(path, format, shape.bands, shape.pixelType, shape.alphaBand))
        throw Error(std::move(*misfit), E_INVALIDARG);
    if (std::optional<Message> misfit = SizeMisfit(path, format, shape.grid.columns, shape.grid.rows))
        throw Error(std::move(*misfit), E_INVALIDARG);
    std::optional<PixelType> stored = format.StoredType(shape.pixelType);
    // A GeoPackage keeps a scale only in a coverage of 16-bit cells, which its readers apply: a band of bytes that
    // stands for other values goes into one, unless its colormap, which such a coverage has no place for, is kept.
    if (KeepsOf(format).coverages && shape.bands == 1 && stored == PixelType::U8 && !options.scalings.empty() &&
        !options.scalings.front().IsIdentity() && options.colormap.empty())
        stored = PixelType::U16;
    shape.pixelType = *stored;
    // A GeoPackage takes the last of two or four bands of bytes for transparency and leaves out every tile where it is
    // 0, so a last band that is not transparency would lose its cells and those of the other bands.
    const auto losesLastBand = [&](PixelType type) {
        return format.TakesLastBandForAlpha(shape.bands, type) && shape.alphaBand != shape.bands - 1;
    };
    if (const String misfit = CompressionMisfit(fileFormat, options.compression, shape); !misfit.empty())
        throw Error(Format("{} cannot be compressed with {}: {}. Choose a compression that holds any cells, such as "
                           "LZ77 or LZW, or none.",
                           path, options.compression, misfit),
                    E_INVALIDARG);
    if (KeepsOf(format).oneDegreeCells) {
        if (const String misfit = DtedMisfit(shape, location.fileName); !misfit.empty())
            throw Error(Format("{} cannot be written: a DTED file holds one band of 16-bit heights over a cell of one "
                               "degree in geographic coordinates, and the raster {}. Cut it into such cells with "
                               "Raster To DTED, or choose a format such as .tif.",
                               path, misfit),
                        E_INVALIDARG);
    }
    if (losesLastBand(*stored))
        throw Error(Format("{} cannot be written from {} bands of bytes whose last band is not transparency: the "
                           "format {} takes the last of {} bands of bytes for transparency, and leaves out the cells "
                           "where it is 0. Choose the bands to write (Composite Bands), or a format that keeps every "
                           "band as it is, such as .tif or .img.",
                           path, shape.bands, format.Shown(path), BandCountsText(format.alphaBandCounts)),
                    E_INVALIDARG);
    // The NoData of narrower cells is the nearest value they hold, as they hold it; a GRID has its own.
    if (!KeepsOf(format).noDataOfItsOwn) {
        for (std::optional<double>& noData : shape.noData) {
            if (noData && !std::isnan(*noData))
                noData = KeptAs(*noData, *stored);
        }
    }
    std::tie(shape.blockColumns, shape.blockRows) = StoredBlocks(fileFormat, options, shape.grid);
    return shape;
}

/// `Publish`, which gives `staged` the path of the file that it writes first.
template <class Fill>
RasterDataset PublishStaged(StringView path, RasterShape shape, const RasterWriteOptions& options, const Poll& poll,
                            Fill&& fill, String& staged);

/// Writes a new dataset beside its place and puts it there whole. A failure names the dataset as it was given, not
/// the file that was being written for it.
template <class Fill>
RasterDataset Publish(StringView path, RasterShape shape, const RasterWriteOptions& asked, const Poll& poll,
                      Fill&& fill) {
    // A writer that asks for no compression of its own takes the run's.
    std::optional<RasterWriteOptions> compressed;
    if (const std::optional<RasterCompression> setting = RunRasterCompression(); setting && asked.compression.empty()) {
        compressed = asked;
        compressed->compression = setting->keyword;
        compressed->compressionQuality = setting->quality;
    }
    const RasterWriteOptions& options = compressed ? *compressed : asked;
    String staged;
    try {
        return PublishStaged(path, std::move(shape), options, poll, std::forward<Fill>(fill), staged);
    } catch (const Error& error) {
        // So is the file that keeps a raster of a .gdb, which is named otherwise.
        String text = staged.empty() ? error.GetMessage().text : ReplaceAll(error.GetMessage().text, staged, path);
        try {
            if (const RasterLocation location = LocateRaster(path); location.workspaceFormat == DataFormat::Gdb)
                text = ReplaceAll(text, (std::filesystem::path(location.folder) / location.fileName).string(),
                                  location.catalogPath);
        } catch (const Error&) {
        }
        if (text == error.GetMessage().text)
            throw;
        throw Error(Message{error.GetMessage().id, text}, error.Status());
    }
}

/// Whether a new raster at `location` takes the unit of its values only as it is made, before its cells.
bool TakesUnitAsMade(const RasterLocation& location) {
    return location.format && KeepsOf(*location.format).coverages;
}

/// A new store of the format of `spec`, made by its writer: our own, or the format library's.
std::unique_ptr<RasterStore> CreateStore(const NewRasterStore& spec) {
    switch (KeepsOf(*spec.format).writer) {
        case RasterWriter::Grid: return CreateGridStore(spec);
        case RasterWriter::Interleaved: return CreateInterleavedStore(spec);
        case RasterWriter::Library: break;
    }
    return Rasters().Create(spec);
}

/// Gives each band of a new store what the writer was given for it: the colormap and table of values of the first,
/// and each band's scale and offset and name.
void StoreGivenTables(RasterStore& store, const RasterShape& shape, StringView path,
                      const RasterWriteOptions& options) {
    for (int band = 0; band < shape.bands; ++band) {
        Raster::SourceTables given;
        if (band == 0 && !options.colormap.empty())
            given.colormap = options.colormap;
        if (band == 0)
            given.attributeTable = options.valueTable;
        if (band < std::ssize(options.scalings))
            given.scaling = options.scalings[static_cast<size_t>(band)];
        if (band < std::ssize(options.bandNames))
            given.name = options.bandNames[static_cast<size_t>(band)];
        StoreBandTables(store, band, given, shape.pixelType, path, options);
    }
}

/// Gives a new store of `bands` bands what its writer means it to keep of its input beyond its cells and their tables.
void StoreMeantParts(RasterStore& store, const RasterInventory& meant, int bands) {
    for (int band = 0; band < bands && band < std::ssize(meant.roles); ++band)
        if (!meant.roles[static_cast<size_t>(band)].empty())
            store.SetBandRole(band, meant.roles[static_cast<size_t>(band)]);
    if (!meant.rpc.empty())
        store.SetDomainItems("RPC", meant.rpc);
    if (!meant.geolocation.empty())
        store.SetDomainItems("GEOLOCATION", meant.geolocation);
}

/// What a new store of `shape` was given beyond its cells, where the writer hears what is lost. A format may place a
/// raster that lies nowhere as it is read; cells drawn from one onto another grid are placed by it.
std::optional<RasterInventory> GivenParts(RasterStore& store, const RasterShape& shape,
                                          const RasterWriteOptions& options) {
    if (!options.lost)
        return std::nullopt;
    RasterInventory given = RasterInventoryOf(store, shape.bands);
    if (shape.LiesNowhere())
        given.place.reset();
    else if (shape.drawnFromNowhere && shape.wkt.empty()) {
        given.place.reset();
        given.placedByGrid = true;
    }
    return given;
}

/// Says that a format that compresses with loss, as a JPEG does whatever it is given, keeps no cell exactly.
void ReportLossyCells(StringView path, const RasterFormat& format, const RasterWriteOptions& options) {
    if (options.lost && KeepsOf(format).lossy)
        options.lost(Format("{} keeps its cells only nearly as they were: the format {} compresses them with loss, at "
                            "the quality {} of 100, so that a cell may differ from what was written. Write a .png or "
                            ".tif to keep every cell as it is.",
                            path, format.Shown(path), std::clamp(options.compressionQuality, 1, 100)));
}

/// The dataset as it was published at `path`, after the writer's last steps on it.
RasterDataset PublishedAt(StringView path, const RasterWriteOptions& options) {
    RasterDataset installed = RasterDataset::Open(path);
    if (options.beforePublishing)
        options.beforePublishing(installed);
    return installed;
}

/// `result`, published where nothing had its name unless `replace`, which the run takes back if it fails.
RasterDataset Noted(RasterDataset result, StringView path, bool replace, const std::shared_ptr<ContainerClaim>& claim) {
    if (!replace)
        RunOutputs::Published(String(path), claim);
    return result;
}

/// Tells the writer what `written`, or the store `handle` of it, no longer has of what its store was given. What cannot
/// be compared, such as a system that does not parse, is no loss to report.
void ReportLossOf(const RasterInventory& given, const RasterDataset& written, RasterStore* handle, int bands,
                  StringView path, const RasterFormat& format, const RasterWriteOptions& options) {
    try {
        std::unique_ptr<RasterStore> own = handle ? nullptr : written.OpenStore();
        RasterInventory kept = RasterInventoryOf(handle ? *handle : *own, bands);
        kept.noData = written.Shape().noData;
        ReportLoss(given, kept, path, format, options.lost);
        if (!options.meant)
            return;
        RasterInventory meant = *options.meant;
        meant.colormap = given.colormap;
        const std::optional<Message> warning =
            DifferencesWarning(path, format.Shown(path), RasterDifferences(meant, kept),
                               format.driver == "GTiff" ? "" : "Write a .tif to keep them.");
        if (warning && options.said)
            options.said(*warning);
        else if (warning && options.lost)
            options.lost(warning->text);
    } catch (const Error&) {
    }
}

/// Puts the raster `staged`, written in memory, into the table of the database at `location`, whose tiles are then
/// compared with what it was `given`. Its stage keeps every type, but not each band's NoData: what the tiles keep is
/// read back.
RasterDataset PublishInDatabase(StringView path, const RasterLocation& location, const RasterDataset& staged,
                                const std::optional<RasterInventory>& given, PixelType askedType,
                                const std::vector<std::optional<double>>& askedNoData, int bands,
                                const RasterWriteOptions& options, const Poll& poll) {
    const RasterFormat& format = *location.format;
    // The last steps work on the copy in memory, whose pyramids and statistics go into the database with it.
    if (options.beforePublishing)
        options.beforePublishing(staged);
    InstallPostgresRaster(staged, location, poll,
                          options.tileSizeAsked ? std::array{options.tileColumns, options.tileRows} : std::array{0, 0});
    RasterDataset installed = RasterDataset::Open(path);
    if (given)
        ReportLossOf(*given, installed, nullptr, bands, path, format, options);
    if (options.lost)
        ReportCellsKept(askedType, askedNoData, installed.Shape(), path, format, options.lost);
    ReportBlocksKept(installed.Shape(), options, path, format);
    return installed;
}

/// Puts a raster written into a GeoPackage of its own, `staged`, into the GeoPackage of `location` as `table`: with
/// the run's other outputs there, or at once.
RasterDataset PublishInGpkg(StringView path, const RasterLocation& location, std::unique_ptr<FileStage> stage,
                            const String& staged, const String& table, bool replace, const RasterShape& written,
                            const RasterWriteOptions& options, const std::shared_ptr<ContainerClaim>& claim) {
    const String file = fs::path(location.folder) / location.fileName;
    // An output of the run waits, in its draft, for the run's commit of the file, which its other outputs there join;
    // what is done to the raster once it is in place, which other programs do through the file, cannot.
    if (!options.beforePublishing && RunPublishing::WaitsForRun(path)) {
        WaitInGpkg(path, file, std::move(stage), staged, table, replace);
        return RasterDataset::At(LocateRaster(path), written);
    }
    const auto install = [&] { InstallInGpkg(file, staged, {table}, replace); };
    if (options.beforePublishing) {
        install();
        // Noted first, so that the run takes the raster back if its last steps fail.
        RasterDataset installed = Noted(RasterDataset::Open(path), path, replace, claim);
        options.beforePublishing(installed);
        return installed;
    }
    if (RunPublishing::Publish(path, install))
        return Noted(RasterDataset::At(LocateRaster(path), written), path, replace, claim);
    return Noted(PublishedAt(path, options), path, replace, claim);
}

template <class Fill>
RasterDataset PublishStaged(StringView path, RasterShape shape, const RasterWriteOptions& options, const Poll& poll,
                            Fill&& fill, String& staged) {
    const FolderKindsHeld folderKinds;
    const RasterLocation location = LocateRaster(path);
    // A raster in a database is written into memory first, whose tiles then go into its table in one transaction.
    const bool inDatabase = location.workspaceFormat == DataFormat::Database;
    const RasterFormat& format = inDatabase ? *location.format : FormatFor(location, options.format);
    const RasterFormat& fileFormat = inDatabase ? *RasterFormatOfKeyword("TIFF") : format;
    const PixelType askedType = shape.pixelType;
    shape = StoredShape(path, location, format, fileFormat, std::move(shape), options);
    const std::vector<std::optional<double>> askedNoData = shape.noData;
    const bool inGpkg = location.workspaceFormat == DataFormat::Gpkg;
    const String table = inGpkg ? GPCatalogPath(path).NameInWorkspace() : String();
    if (inGpkg && table.empty())
        throw Error(Format("{} is a GeoPackage, which holds rasters by their names. Name the raster inside it, such as "
                           "{}/{}.",
                           path, path, fs::path(location.fileName).stem().string()),
                    E_INVALIDARG);
    // Only a raster that was there when the writing began is replaced: one that another run makes meanwhile stays.
    const bool replace = RasterExists(path);
    if (replace && !options.overwrite)
        throw Error(msg::OutputExists(String(path)), E_ALREADY_EXISTS);
    // How the raster that it replaces kept its cells with their scale, which a raster kept alike need not say again.
    std::optional<gpkg::CoverageCells> scaledBefore;
    if (replace && inGpkg && options.lost &&
        std::ranges::any_of(options.scalings, [](const ValueScaling& scaling) { return !scaling.IsIdentity(); }))
        scaledBefore = gpkg::ScaledCoverageCells(fs::path(location.folder) / location.fileName, table);

    std::shared_ptr<ContainerClaim> claim;
    if (location.workspaceFormat == DataFormat::Gdb) {
        DatasetLocation container = Locate(path);
        claim = ClaimContainer(container);
    }
    std::optional<MemoryScratch> scratch;
    const fs::path folder = inDatabase ? fs::path(scratch.emplace().folder) : fs::path(location.folder);
    const String fileName = inDatabase ? location.fileName + ".tif" : location.fileName;
    if (!inDatabase && !fs::is_directory(folder))
        throw Error(Format("The folder {} does not exist.", folder.string()));
    // A raster in a GeoPackage is written into a file of its own first, whose tables then join the GeoPackage's.
    const bool inPlace = options.inPlace && !inDatabase && !inGpkg && location.workspaceFormat != DataFormat::Gdb;
    std::unique_ptr<FileStage> stage;
    if (!inDatabase && !inPlace)
        stage = std::make_unique<FileStage>(folder);
    staged = inDatabase || inPlace ? String(folder / fileName) : String(stage->Incoming(fileName));
    NewRasterStore spec{
        .path = staged, .format = &fileFormat, .shape = shape, .options = CreationOptions(fileFormat, options, shape)};
    if (inGpkg)
        spec.options.push_back("RASTER_TABLE=" + table);
    for (const String& option : options.creationOptions)
        spec.options.push_back(option);
    std::unique_ptr<RasterStore> store = CreateStore(spec);
    // The statistics and the table of values are gathered from the cells as they are written, and so are the counts
    // of the classes that the cells bring.
    const bool countsClasses =
        !IsFloatingPoint(shape.pixelType) && (options.valueTable.has_value() || options.cellsBringTables);
    std::vector<WrittenCells> written;
    if (options.statistics || options.attributeTable || countsClasses)
        for (int band = 0; band < shape.bands; ++band)
            written.emplace_back(shape.pixelType, band < std::ssize(shape.noData) ? shape.noData[band] : std::nullopt);
    StoreGivenTables(*store, shape, path, options);
    if (options.meant)
        StoreMeantParts(*store, *options.meant, shape.bands);
    fill(*store, shape, written);
    if (countsClasses)
        CountClasses(*store, written);
    for (const auto& [key, value] : options.properties)
        store->SetMetadata(key, value);
    if (options.finish)
        options.finish(*store);
    std::optional<RasterInventory> given = GivenParts(*store, shape, options);
    // A GeoPackage's coverage of whole numbers keeps the scale and offset of its values, which every reader applies:
    // it reads as the values that its cells stand for, in reals.
    const ValueScaling scaling = inGpkg && shape.bands == 1 ? store->GetScaleAndOffset(0) : ValueScaling();
    store->Close();
    store.reset();
    const bool givesValues = !scaling.IsIdentity() && gpkg::ScaleCoverage(staged, table, scaling.scale, scaling.offset);
    if (givesValues && given)
        given->scalings.front() = {};
    const String stagedStorage = inGpkg ? Format("GPKG:{}:{}", staged, table) : staged;
    const RasterLocation stagedLocation{.catalogPath = staged,
                                        .storagePath = stagedStorage,
                                        .folder = fs::path(staged).parent_path(),
                                        .fileName = fileName,
                                        .format = &fileFormat,
                                        .workspaceFormat = DataFormat::Shp};
    const auto openStaged = [&] { return RasterDataset::OpenAt(stagedLocation); };
    // A file's shape and what it kept are read through one handle, as each new handle on a file of some formats
    // lists its folder again.
    std::unique_ptr<RasterStore> stagedHandle;
    const RasterDataset dataset = [&] {
        if (stagedStorage != staged)
            return openStaged();
        stagedHandle = RasterDataset::At(stagedLocation, {}).OpenStore();
        return RasterDataset::At(stagedLocation, stagedHandle->Shape());
    }();
    // A raster in a database is compared once its tiles are there.
    if (given && !inDatabase)
        ReportLossOf(*given, dataset, stagedHandle.get(), shape.bands, path, fileFormat, options);
    stagedHandle.reset();
    const auto keptAsBefore = [&] {
        const std::optional<gpkg::CoverageCells> now =
            scaledBefore ? gpkg::ScaledCoverageCells(staged, table) : std::nullopt;
        return now && now->scale == scaledBefore->scale && now->offset == scaledBefore->offset &&
               now->noData == scaledBefore->noData;
    };
    if (givesValues && options.lost) {
        if (!keptAsBefore())
            options.lost(ValuesKeptText(path, askedType, scaling, dataset.Shape(), format));
    } else if (!inDatabase && options.lost)
        ReportCellsKept(askedType, askedNoData, dataset.Shape(), path, fileFormat, options.lost);
    if (!inDatabase)
        ReportBlocksKept(dataset.Shape(), options, path, fileFormat);
    ReportLossyCells(path, fileFormat, options);
    StoreStatisticsAndTable(dataset, options, written, !givesValues && !written.empty(), format, poll);

    if (inDatabase)
        return Noted(
            PublishInDatabase(path, location, dataset, given, askedType, askedNoData, shape.bands, options, poll), path,
            replace, claim);
    if (inGpkg)
        return PublishInGpkg(path, location, std::move(stage), staged, table, replace, dataset.Shape(), options, claim);
    return PublishInFolder(path, location,
                           {.stage = std::move(stage),
                            .staged = staged,
                            .dataset = dataset,
                            .openStaged = openStaged,
                            .inPlace = inPlace,
                            .replace = replace,
                            .claim = claim},
                           options);
}

}  // namespace

String TiffCompressionMisfit(StringView compression, const RasterShape& shape) {
    return CompressionMisfit(*RasterFormatOfKeyword("TIFF"), compression, shape);
}

std::optional<Message> CellsMisfit(StringView path, const RasterCells& cells) {
    const RasterLocation location = LocateRaster(path);
    const RasterFormat& format =
        location.workspaceFormat == DataFormat::Database ? *location.format : FormatFor(location, cells.format);
    if (std::optional<Message> misfit = CellsMisfit(path, format, cells.bands, cells.pixelType, std::nullopt))
        return misfit;
    return SizeMisfit(path, format, cells.columns, cells.rows);
}

namespace {

/// The windows of `columns` by `rows` cells of a grid, by their numbers in rows from the top left, taken block by
/// block (each window with the block that holds its first cell), so that the blocks are written one after another.
std::vector<int64_t> WindowsByBlock(const RasterGrid& grid, int64_t columns, int64_t rows, int64_t blockColumns,
                                    int64_t blockRows) {
    const int64_t across = (grid.columns + columns - 1) / columns, down = (grid.rows + rows - 1) / rows;
    std::vector<int64_t> order;
    order.reserve(static_cast<size_t>(across * down));
    // The first window whose first cell is at or beyond a cell.
    const auto from = [](int64_t cell, int64_t size) { return (cell + size - 1) / size; };
    for (int64_t top = 0; top < grid.rows; top += blockRows) {
        const int64_t r1 = std::min(down, from(top + blockRows, rows));
        for (int64_t left = 0; left < grid.columns; left += blockColumns) {
            const int64_t c1 = std::min(across, from(left + blockColumns, columns));
            for (int64_t r = from(top, rows); r < r1; ++r)
                for (int64_t c = from(left, columns); c < c1; ++c)
                    order.push_back(r * across + c);
        }
    }
    return order;
}

/// The memory of written blocks' stored cells, kept for the blocks that come after them, also those of the next
/// dataset written: what is freed goes back to the system at once, and fresh memory costs a fault and a clearing for
/// each of its pages. No more than `c_keptBlockBytes` lie unused.
class BlockBuffers {
public:
    static std::vector<std::byte> Take(size_t size) {
        std::vector<std::byte> buffer;
        {
            const std::lock_guard lock(Mutex());
            std::vector<std::vector<std::byte>>& free = Free();
            if (!free.empty()) {
                buffer = std::move(free.back());
                free.pop_back();
                Kept() -= buffer.capacity();
            }
        }
        buffer.resize(size);
        return buffer;
    }

    static void Give(std::vector<std::byte>& buffer) {
        if (buffer.capacity() == 0)
            return;
        const std::lock_guard lock(Mutex());
        if (Kept() + buffer.capacity() > c_keptBlockBytes)
            return;
        Kept() += buffer.capacity();
        Free().push_back(std::move(buffer));
    }

private:
    static constexpr size_t c_keptBlockBytes = size_t{16} << 20;

    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::vector<std::byte>>& Free() {
        static auto& free = *new std::vector<std::vector<std::byte>>;
        return free;
    }
    static size_t& Kept() {
        static size_t kept = 0;
        return kept;
    }
};

/// Computes the blocks of a new dataset, or the windows of `work` cells in them, on all threads and writes them in
/// order on this one. Those that `copy` fills go as they are stored, the rest through `fill`.
void FillBlocks(RasterStore& store, const RasterShape& stored, const Poll& poll, const BlockFill& fill,
                std::vector<WrittenCells>& written, const std::function<bool(int64_t)>& emptyBlock = {},
                std::pair<int, int> work = {}, const StoredBlockFill& copy = {}) {
    const bool sparse = emptyBlock && store.KeepsUnwrittenBlocksEmpty();
    const RasterGrid& grid = stored.grid;
    const int64_t columns = work.first > 0 ? work.first : stored.blockColumns;
    const int64_t rows = work.second > 0 ? work.second : stored.blockRows;
    const int64_t across = (grid.columns + columns - 1) / columns;
    const std::vector<int64_t> order = WindowsByBlock(grid, columns, rows, stored.blockColumns, stored.blockRows);
    using Block = std::pair<CellWindow, int64_t>;
    /// Of each band: the cells, as doubles or as stored, and what they add to the band's statistics.
    struct BandCells {
        std::vector<double> values;
        std::vector<std::byte> stored;
        std::optional<WrittenCells> counted;
    };
    using Cells = std::vector<BandCells>;
    const auto cellBytes = static_cast<size_t>(StoredBytes(stored.pixelType));
    // What a block under way holds at most: its values as doubles.
    const size_t blockBytes = static_cast<size_t>(columns * rows * std::max(1, stored.bands)) * sizeof(double);
    const PixelRange range = RangeOf(stored.pixelType);
    const bool whole = !IsFloatingPoint(stored.pixelType);
    // Of each band, the tally of each value that a thread counts, added up at the end.
    using Tallies = std::vector<WrittenCells>;
    tbb::enumerable_thread_specific<Tallies> tallies([&] {
        Tallies own;
        for (int band = 0; band < std::ssize(written); ++band)
            own.emplace_back(stored.pixelType, band < std::ssize(stored.noData) ? stored.noData[band] : std::nullopt,
                             WrittenCells::Counting::TallyOnly);
        return own;
    });
    const auto compute = [&](const Block& block) {
        if (sparse && emptyBlock(block.second))
            return Cells();
        Cells cells(stored.bands);
        const auto count = static_cast<size_t>(block.first.CellCount());
        for (int band = 0; band < stored.bands; ++band) {
            std::vector<double>& values = cells[band].values;
            const std::optional<double> noData = band < std::ssize(stored.noData) ? stored.noData[band] : std::nullopt;
            std::vector<std::byte>& copied = cells[band].stored;
            if (cellBytes > 0 && copy) {
                copied = BlockBuffers::Take(count * cellBytes);
                if (!copy(block.first, band, copied)) {
                    BlockBuffers::Give(copied);
                    copied.clear();
                }
            }
            // Copied cells are counted as they are stored.
            if (copied.empty()) {
                values.resize(count);
                fill(block.first, block.second, band, values);
                // Whole numbers that the type holds, as computed cells of whole numbers mostly are, go as they are
                // stored at once, which fitting would leave as they are; they are counted so, a narrower cell at a
                // time. Others are fitted first.
                if (whole && cellBytes > 0) {
                    copied = BlockBuffers::Take(count * cellBytes);
                    if (!DoublesToStored(stored.pixelType, values, copied.data())) {
                        BlockBuffers::Give(copied);
                        copied.clear();
                    }
                }
                // A cell with no data keeps the band's NoData, which the store knows.
                for (double& value : copied.empty() ? std::span(values) : std::span<double>()) {
                    if (!(noData && value == *noData))
                        value = Fitted(value, range, whole);
                }
            }
            if (band < std::ssize(written)) {
                WrittenCells& counted =
                    cells[band].counted.emplace(stored.pixelType, noData, WrittenCells::Counting::AllButTally);
                if (!copied.empty())
                    counted.AddStored(std::span(copied).first(count * cellBytes), &tallies.local()[band]);
                else
                    counted.Add(values, &tallies.local()[band]);
            }
            // Computed values go as they are stored where the type holds each, so that the one thread that writes
            // the blocks does not also turn them into cells.
            if (copied.empty() && cellBytes > 0) {
                copied = BlockBuffers::Take(count * cellBytes);
                if (!DoublesToStored(stored.pixelType, values, copied.data())) {
                    BlockBuffers::Give(copied);
                    copied.clear();
                }
            }
            if (!copied.empty())
                std::vector<double>().swap(values);
        }
        return cells;
    };
    RasterSteps steps(std::ssize(order));
    const auto write = [&](const Block& block, Cells& cells) {
        if (poll)
            poll();
        InjectedFault::Check(DataOperation::Write);
        for (int band = 0; band < std::ssize(cells); ++band) {
            if (cells[band].stored.empty())
                store.Write(band, block.first, cells[band].values.data());
            else
                store.WriteStored(band, block.first, stored.pixelType, cells[band].stored.data());
            BlockBuffers::Give(cells[band].stored);
            if (cells[band].counted)
                written[band].Add(*cells[band].counted);
        }
        steps.Step();
    };
    // In order, as `TransformInOrder` does, but with batches no larger than the blocks under way allow.
    const size_t largest =
        std::max<size_t>(1, c_blocksUnderWay / (static_cast<size_t>(3 * ThreadCount()) * blockBytes));
    size_t next = 0;
    TransformBatches([&](size_t most) -> ItemBatch {
        auto blocks = std::make_shared<std::vector<std::pair<Block, Cells>>>();
        for (; next < order.size() && blocks->size() < std::min(most, largest); ++next) {
            const int64_t number = order[next];
            const int64_t column = number % across * columns, row = number / across * rows;
            blocks->emplace_back(
                Block{{column, row, std::min(columns, grid.columns - column), std::min(rows, grid.rows - row)}, number},
                Cells());
        }
        return {blocks->size(), [&, blocks](size_t i) { (*blocks)[i].second = compute((*blocks)[i].first); },
                [&, blocks](size_t i) { write((*blocks)[i].first, (*blocks)[i].second); }};
    });
    for (const Tallies& own : tallies) {
        for (int band = 0; band < std::ssize(written); ++band)
            written[band].Add(own[band]);
    }
}

/// What every writer checks of the values of a new dataset where its format stores narrower cells than those of
/// their type (`RasterFormat::StoredType`), or 32-bit reals for whole numbers beyond 2^24: a value beyond the
/// stored cells' range is refused; a whole number that they would round is refused unless the user asked for the pixel
/// type; a real, and such a whole number asked for, is written rounded, and `Report` says how many were.
class StoredFit {
public:
    StoredFit(StringView path, const RasterShape& given, const RasterShape& stored, const RasterWriteOptions& options)
        : m_path(path),
          m_given(given),
          m_stored(stored.pixelType),
          m_options(options),
          m_kept(RangeOf(stored.pixelType)),
          m_narrows(!HoldsEveryValue(stored.pixelType, given.pixelType)) {}

    /// Whether any value may change.
    bool Narrows() const { return m_narrows; }

    /// The values of a band's window as they are to be written, before they are fitted to the stored cells; those of
    /// the band's NoData are no data.
    void Check(int band, std::span<const double> values) const {
        const std::optional<double> noData =
            band < std::ssize(m_given.noData) ? m_given.noData[static_cast<size_t>(band)] : std::nullopt;
        const PixelType type = m_given.pixelType;
        const bool whole = !IsFloatingPoint(type);
        ChangedCells rounded;
        for (const double cell : values) {
            if (std::isnan(cell) || (noData && cell == *noData))
                continue;
            const double value = KeptAs(cell, type);
            if (value < m_kept.minimum || value > m_kept.maximum)
                throw Error(Format("The cell value {} does not fit the {} cells that {} keeps. Choose a pixel type or "
                                   "a format that holds it.",
                                   value, KeywordOf(m_stored), m_path),
                            E_INVALIDARG);
            const double kept = KeptAs(value, m_stored);
            if (kept == value)
                continue;
            if (whole && !m_options.pixelTypeAsked)
                throw Error(Format("{} cannot keep the whole number {} exactly: the format {} keeps cells of {} as "
                                   "32-bit reals, which hold whole numbers exactly only up to 16777216. Choose the "
                                   "pixel_type 32_BIT_FLOAT to write them rounded, or a format that holds them, such "
                                   "as .tif.",
                                   m_path, NumberText(value),
                                   FormatFor(LocateRaster(m_path), m_options.format).Shown(m_path), KeywordOf(type)),
                            E_INVALIDARG);
            rounded.Note(value, kept, type);
        }
        if (rounded.count > 0) {
            const std::lock_guard lock(m_mutex);
            m_rounded.Add(rounded);
        }
    }

    void Report() const {
        if (m_rounded.count > 0 && m_options.lost)
            m_options.lost(Format("{} keeps {} cells of {} rounded, as the format {} keeps them as 32-bit reals, such "
                                  "as {} as {}. Write a .tif to keep them exactly.",
                                  m_path, m_rounded.count, KeywordOf(m_given.pixelType),
                                  FormatFor(LocateRaster(m_path), m_options.format).Shown(m_path),
                                  NumberText(m_rounded.before), NumberText(m_rounded.after)));
    }

private:
    StringView m_path;
    const RasterShape& m_given;
    PixelType m_stored;
    const RasterWriteOptions& m_options;
    PixelRange m_kept;
    bool m_narrows;
    mutable std::mutex m_mutex;
    mutable ChangedCells m_rounded;
};

}  // namespace

bool AnyPlaced(std::span<const Raster> rasters) {
    return std::ranges::any_of(rasters, [](const Raster& raster) { return raster.Dataset().Shape().placed; });
}

bool AllLieNowhere(std::span<const Raster> rasters) {
    return !rasters.empty() && std::ranges::all_of(rasters, [](const Raster& raster) {
        const RasterShape& shape = raster.Dataset().Shape();
        return (shape.LiesNowhere() || shape.drawnFromNowhere) && raster.GetSpatialReference().IsUnknown();
    });
}

RasterShape DrawnFrom(RasterShape shape, std::span<const Raster> rasters) {
    shape.placed = AnyPlaced(rasters);
    shape.drawnFromNowhere = AllLieNowhere(rasters);
    return shape;
}

namespace {

std::vector<std::optional<double>> BandNoDataOf(const Raster& raster) {
    std::vector<std::optional<double>> noData;
    for (int band = 0; band < raster.BandCount(); ++band)
        noData.push_back(raster.NoDataOf(band));
    return noData;
}

RasterShape ShapeOf(const Raster& raster) {
    const RasterGrid& grid = raster.Grid();
    if (grid.columns <= 0 || grid.rows <= 0 || grid.columns > std::numeric_limits<int32_t>::max() ||
        grid.rows > std::numeric_limits<int32_t>::max())
        throw Error(Format("A raster of {} by {} cells cannot be written.", grid.columns, grid.rows), E_INVALIDARG);
    const int last = raster.BandCount() - 1;
    // Cells drawn from a raster with a place have one, wherever it lies.
    return DrawnFrom({.grid = grid,
                      .bands = raster.BandCount(),
                      .pixelType = raster.GetPixelType(),
                      .noData = BandNoDataOf(raster),
                      .wkt = raster.GetSpatialReference().Wkt(SpatialReference::WktDialect::Version1),
                      .alphaBand = last > 0 && raster.IsSourceAlpha(last) ? std::optional(last) : std::nullopt},
                     {&raster, 1});
}

/// How many cells with data hold each value that could be a NoData: every value of a type of 16 bits or fewer, else
/// the top values of the type, from the top down.
struct NoDataCandidates {
    static constexpr size_t c_topValues = 64;

    explicit NoDataCandidates(PixelType type) : type(type), range(RangeOf(type)) {
        const bool small = !IsFloatingPoint(type) && range.maximum - range.minimum < 65536;
        if (small) {
            for (double value = range.maximum; value >= range.minimum; --value)
                values.push_back(value);
        } else {
            double value = range.maximum;
            for (size_t i = 0; i < c_topValues;
                 ++i, value = IsFloatingPoint(type) ? std::nextafter(value, 0.0) : value - 1)
                values.push_back(value);
        }
        counts.assign(values.size(), 0);
        // Whole numbers that follow each other from the top down are found by their distance from it.
        consecutive = !IsFloatingPoint(type);
    }

    /// A cell as the type stores it: one beyond its range holds the nearest value that it has.
    void Count(double cell) {
        const double value = KeptAs(cell, type);
        if (consecutive) {
            const double at = range.maximum - value;
            if (at >= 0 && at < static_cast<double>(values.size()))
                ++counts[static_cast<size_t>(at)];
            return;
        }
        if (value <= values.back())
            return;
        for (size_t i = 0; i < values.size(); ++i) {
            if (values[i] == value) {
                ++counts[i];
                return;
            }
        }
    }

    void Add(const NoDataCandidates& other) {
        for (size_t i = 0; i < counts.size(); ++i)
            counts[i] += other.counts[i];
    }

    /// The first value that no cell holds.
    std::optional<double> Free() const {
        for (size_t i = 0; i < values.size(); ++i) {
            if (counts[i] == 0)
                return values[i];
        }
        return std::nullopt;
    }

    PixelType type;
    PixelRange range;
    std::vector<double> values;
    std::vector<uint64_t> counts;
    bool consecutive = false;
};

}  // namespace

NoDataChoice ChooseNoData(std::span<const Raster> views, PixelType type, const Poll& poll, bool countTop,
                          size_t probe) {
    // The cells with data of each view as it is written, which hold NoData nowhere yet.
    const NoDataCandidates none(type);
    tbb::enumerable_thread_specific<NoDataCandidates> tallies(none);
    // Which values a strip read so far holds, and how many of them: once that is all, no value is free, and the rest
    // of the cells need not be read where nobody asks how many hold the top one.
    std::vector<std::atomic<bool>> met(countTop ? 0 : none.values.size());
    std::atomic<size_t> metCount = 0;
    const auto allMet = [&] { return !countTop && metCount.load(std::memory_order_relaxed) == met.size(); };
    // How many windows were read, whether one held the top value, and whether one was passed over as none did.
    if (views.size() != 1)
        probe = 0;
    std::atomic<size_t> read = 0;
    std::atomic<bool> topMet = false, passedOver = false;
    const auto meet = [&](const NoDataCandidates& own) {
        if (probe > 0 && own.counts.front() > 0)
            topMet = true;
        for (size_t i = 0; i < met.size(); ++i) {
            if (own.counts[i] > 0 && !met[i].load(std::memory_order_relaxed) && !met[i].exchange(true))
                metCount.fetch_add(1, std::memory_order_relaxed);
        }
    };
    // Square windows, since a view that turns its source reads for a window the source's rows across its whole width.
    constexpr int64_t c_side = 256;
    for (const Raster& view : views) {
        const RasterGrid& grid = view.Grid();
        const auto bands = static_cast<size_t>(view.BandCount());
        const int64_t across = (grid.columns + c_side - 1) / c_side, down = (grid.rows + c_side - 1) / c_side;
        Raster unmarked = view;
        unmarked.SetNoData(std::nullopt);
        RasterReaderPool readers(unmarked);
        ParallelFor(static_cast<size_t>(across * down) * bands, [&](size_t task) {
            if (poll)
                poll();
            if (allMet())
                return;
            if (probe > 0 && read >= probe && !topMet) {
                passedOver = true;
                return;
            }
            const int band = static_cast<int>(task % bands);
            const auto place = static_cast<int64_t>(task / bands);
            const int64_t row = place / across * c_side, column = place % across * c_side;
            const CellWindow window{column, row, std::min(c_side, grid.columns - column),
                                    std::min(c_side, grid.rows - row)};
            std::vector<double> cells(static_cast<size_t>(window.CellCount()));
            std::unique_ptr<RasterReader> reader = readers.Take();
            reader->Read(band, window, cells.data());
            NoDataCandidates& own = tallies.local();
            for (size_t i = 0; i < cells.size(); ++i) {
                if (!reader->Missing()[i])
                    own.Count(cells[i]);
            }
            readers.Give(std::move(reader));
            meet(own);
            ++read;
        });
        if (allMet())
            break;
    }
    NoDataCandidates held = none;
    for (const NoDataCandidates& own : tallies)
        held.Add(own);
    if (allMet())
        return {.top = held.values.front()};
    if (passedOver) {
        // A window under way met the top value after others had been passed over.
        if (held.counts.front() > 0)
            return ChooseNoData(views, type, poll, countTop);
        return {.probed = true, .top = held.values.front()};
    }
    return {.free = held.Free(), .top = held.values.front(), .topCells = held.counts.front()};
}

String NoDataTakesCells(StringView output, const NoDataChoice& choice, PixelType type) {
    return Format("{} cells with data of {} hold {}, its NoData, as its {} cells hold every value. Give a NoData "
                  "value, or a wider pixel type, to keep them.",
                  choice.topCells, output, NumberText(choice.top), KeywordOf(type));
}

bool HoldsNoData(StringView path, StringView format, PixelType type, double noData) {
    if (std::isnan(noData)) {
        if (!IsFloatingPoint(type))
            return false;
        try {
            return KeepsOf(FormatFor(LocateRaster(path), format)).noDataNaN;
        } catch (const Error&) {
            return true;
        }
    }
    const PixelRange range = RangeOf(type);
    return noData >= range.minimum && noData <= range.maximum &&
           (IsFloatingPoint(type) || std::nearbyint(noData) == noData);
}

String NoDataInPlaceOf(StringView output, double chosen, double given, PixelType type, StringView format) {
    if (std::isnan(given) && IsFloatingPoint(type))
        return Format("{} has the NoData value {} in place of NaN, which the format {} cannot hold as a NoData value. "
                      "Write a .tif or .img to keep NaN.",
                      output, NumberText(chosen), FormatFor(LocateRaster(output), format).Shown(output));
    if (std::isnan(given))
        return Format("{} has the NoData value {} in place of NaN, which its pixel type {} does not hold. Choose a "
                      "pixel_type of reals to keep NaN.",
                      output, NumberText(chosen), KeywordOf(type));
    return Format(
        "{} has the NoData value {} in place of {}, which its pixel type {} does not hold: its nearest value, "
        "{}, would also be that of cells with data cut to the type's range.",
        output, NumberText(chosen), NumberText(given), KeywordOf(type), NumberText(KeptAs(given, type)));
}

double GapNoData(std::span<const Raster> views, PixelType type, StringView output,
                 const std::function<void(const String&)>& lost, const Poll& poll) {
    const NoDataChoice choice = ChooseNoData(views, type, poll);
    if (!choice.free && choice.topCells > 0 && lost)
        lost(NoDataTakesCells(output, choice, type));
    return choice.free.value_or(choice.top);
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
        meant->bits.push_back(unchanged && band.dataset.GetPixelType() == m_pixelType ? parts.bits : 0);
        wholeOfOne = wholeOfOne && unchanged && band.index == static_cast<int>(at) &&
                     band.dataset.Location().storagePath == m_bands.front().dataset.Location().storagePath;
    }
    const RasterDataset& first = m_bands.front().dataset;
    if (meant->masks.front() != BandMask::None)
        meant->countMasked = [first, band = m_bands.front().index] { return first.OpenStore()->MaskedCells(band); };
    // A sensor's model and the control points place the cells of their own raster, as it lies.
    if (wholeOfOne && first.Grid() == m_grid && first.Shape().bands == BandCount()) {
        RasterStore& store = storeOf(first);
        meant->rpc = store.DomainItems("RPC");
        meant->geolocation = store.DomainItems("GEOLOCATION");
        meant->controlPoints = store.GroundControlPoints().size();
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
    return std::ranges::any_of(m_bands, [](const Band& band) { return band.dataset.Shape().masked; });
}

bool NoDataOfBandsDiffer(std::span<const std::optional<double>> bands) {
    const auto same = [](std::optional<double> a, std::optional<double> b) {
        return a == b || (a && b && std::isnan(*a) && std::isnan(*b));
    };
    return !std::ranges::all_of(bands, [&](std::optional<double> value) { return same(value, bands.front()); });
}

std::vector<std::optional<double>> NoDataOfBands(std::span<const std::optional<double>> bands,
                                                 std::span<const Raster> views, PixelType type, StringView path,
                                                 StringView format, const std::function<void(const String&)>& lost,
                                                 const Poll& poll) {
    const auto kind = [&]() -> const RasterFormat& { return FormatFor(LocateRaster(path), format); };
    const bool held = std::ranges::all_of(
        bands, [&](std::optional<double> value) { return value && HoldsNoData(path, format, type, *value); });
    if (held && KeepsOf(kind()).noDataOfEachBand)
        return {bands.begin(), bands.end()};
    const NoDataChoice choice = ChooseNoData(views, type, poll);
    const double chosen = choice.free.value_or(choice.top);
    if (lost) {
        StringArray given;
        for (const std::optional<double>& value : bands) {
            const String text = value ? NumberText(*value) : String("none");
            if (std::ranges::find(given, text) == given.end())
                given.push_back(text);
        }
        const String last = given.back();
        given.pop_back();
        // A database keeps one for each band, but its raster is written through a file of one for all.
        const String keeps =
            KeepsOf(kind()).writtenThroughFile
                ? Format("a raster of the format {} is written with one NoData value for all its bands",
                         kind().Shown(path))
                : Format("the format {} keeps one NoData value for all its bands", kind().Shown(path));
        lost(Format("{} has the NoData value {} for all its bands in place of {} and {}: {}, which the empty cells of "
                    "every band take. Write a .img to keep each band's own.",
                    path, NumberText(chosen), Join(given, ", "), last, keeps));
        if (!choice.free && choice.topCells > 0)
            lost(NoDataTakesCells(path, choice, type));
    }
    return std::vector<std::optional<double>>(bands.size(), chosen);
}

Raster Raster::WithFreeNoData(StringView path, const RasterWriteOptions& options, const Poll& poll,
                              bool tentatively) const {
    Raster chosen = *this;
    if (m_bands.empty())
        return chosen;
    // A NoData that the pixel type does not hold would be stored as the nearest value that it holds, which cells with
    // data cut to its range hold too: it is chosen in the type as for a view without one, and the writer hears it.
    const auto format = [&]() -> const RasterFormat& { return FormatFor(LocateRaster(path), options.format); };
    // Bands of different NoData values keep them where the format keeps one for each band; elsewhere the empty cells
    // of every band take one value that no cell with data of any band holds.
    if (!m_bandNoData.empty()) {
        const std::vector<std::optional<double>> kept =
            NoDataOfBands(m_bandNoData, std::span(this, 1), m_pixelType, path, options.format, options.lost, poll);
        if (NoDataOfBandsDiffer(kept))
            return chosen;
        chosen.SetNoData(kept.front());
        return chosen;
    }
    const bool unheld = m_noData && !HoldsNoData(path, options.format, m_pixelType, *m_noData);
    if (m_noData && !unheld)
        return chosen;
    // Cells beyond the sources are empty, and 0 would pass them off as data.
    const NoDataNeed need = unheld                                     ? NoDataNeed::KeepType
                            : m_needsNoData != NoDataNeed::None        ? m_needsNoData
                            : ReachesBeyondSources() || MasksSources() ? NoDataNeed::AnyType
                                                                       : m_needsNoData;
    // The cells that a view whose last band is its source's transparency leaves empty are 0 in that band, and so
    // transparent without a NoData, as a moved image's corners are.
    if (!unheld && !MasksSources() && CarriesAlpha())
        return chosen;
    if (need == NoDataNeed::None)
        return chosen;
    const std::optional<PixelType> wider = WiderType(m_pixelType);
    const bool widens = need == NoDataNeed::AnyType && wider && format().StoredType(*wider) == *wider;
    // Where the cells hold every value, they widen, and how many hold the top one does not matter. A moved view's
    // cells cost as much to read as to write: where its first windows leave the top value free, it is taken, and the
    // writing finds whether any other cell holds it.
    const bool probes = tentatively && m_placement && m_offNoData == 0 && !options.inPlace;
    const NoDataChoice choice =
        ChooseNoData(std::span(this, 1), m_pixelType, poll, !widens, probes ? static_cast<size_t>(ThreadCount()) : 0);
    if (unheld && options.lost)
        options.lost(NoDataInPlaceOf(path, choice.free.value_or(choice.top), *m_noData, m_pixelType, options.format));
    if (choice.probed) {
        chosen.m_noData = choice.top;
        chosen.m_tentativeNoData = true;
        return chosen;
    }
    if (choice.free) {
        chosen.m_noData = choice.free;
        return chosen;
    }
    // The cells that a mask of the sources marks keep their mask where the format holds one, rather than widen.
    if (MasksSources() && !m_noData && KeepsOf(format()).keepsMask) {
        chosen.m_writesMask = true;
        return chosen;
    }
    if (widens) {
        chosen.m_pixelType = *wider;
        chosen.m_noData = RangeOf(*wider).maximum;
        if (options.lost)
            options.lost(Format("{} has cells of {} in place of {}: its cells with data hold every value of {}, which "
                                "leaves none for its empty cells, so they take the NoData value {}. Give the input "
                                "a NoData value to keep {}.",
                                path, KeywordOf(*wider), KeywordOf(m_pixelType), KeywordOf(m_pixelType),
                                NumberText(*chosen.m_noData), KeywordOf(m_pixelType)));
        return chosen;
    }
    chosen.m_noData = choice.top;
    if (options.lost && choice.topCells > 0)
        options.lost(NoDataTakesCells(path, choice, m_pixelType));
    return chosen;
}

namespace {

/// Stops a writing whose tentative NoData a cell with data holds.
struct TentativeNoDataMet {};

}  // namespace

RasterDataset SaveRaster(const Raster& view, StringView path, const RasterWriteOptions& asked, const Poll& poll) {
    RequireRasterStore(path);
    // What a writing with a tentative NoData would say waits for its end, as it may begin again.
    StringArray said;
    RasterWriteOptions held = asked;
    held.said = {};
    if (asked.lost)
        held.lost = [&said](const String& text) { said.push_back(text); };
    const auto tell = [&] {
        for (const String& text : said)
            asked.lost(text);
        said.clear();
    };
    const Raster tried = view.WithFreeNoData(path, held, poll, true);
    if (tried.m_tentativeNoData) {
        try {
            RasterDataset saved = Raster::SaveAsChosen(tried, path, held, poll);
            tell();
            return saved;
        } catch (const TentativeNoDataMet&) {
            said.clear();
        }
        return Raster::SaveAsChosen(view.WithFreeNoData(path, asked, poll), path, asked, poll);
    }
    tell();
    return Raster::SaveAsChosen(tried, path, asked, poll);
}

namespace {

/// The most cells of one band that a window across a source kept in strips holds, so that the windows under way on
/// all threads stay within a few hundred megabytes.
constexpr int64_t c_mostStripWindowCells = int64_t{4} << 20;

/// The windows in which a new dataset's cells are read from the view, where a block of its own would not do: as wide
/// as the dataset where a source that the view takes as it is stays kept in strips lower than the dataset's blocks,
/// as a .tif of one row in each strip is, so that each strip is read and decoded once, rather than once for every
/// block beside another in the row. None where the blocks do.
std::pair<int, int> WindowsAcrossStrips(std::span<const RasterShape> sources, const RasterShape& stored) {
    if (stored.grid.columns <= stored.blockColumns || stored.grid.columns * stored.blockRows > c_mostStripWindowCells)
        return {};
    for (const RasterShape& source : sources) {
        if (source.blockColumns >= source.grid.columns && source.blockRows < stored.blockRows &&
            source.grid.columns > stored.blockColumns)
            return {static_cast<int>(stored.grid.columns), stored.blockRows};
    }
    return {};
}

}  // namespace

namespace {

/// Marks the cells of the window that have data, by what its read left `missing`, as 255, and the others as 0, in
/// `valid`, which holds the cells of a grid of `columns` in rows.
void KeepValidity(const std::vector<bool>& missing, const CellWindow& window, int64_t columns,
                  std::vector<uint8_t>& valid) {
    const int64_t first = window.row;
    for (int64_t r = 0; r < window.rows; ++r)
        for (int64_t c = 0; c < window.columns; ++c)
            valid[static_cast<size_t>((first + r) * columns + window.column + c)] =
                missing[static_cast<size_t>(r * window.columns + c)] ? 0 : 255;
}

}  // namespace

RasterDataset Raster::SaveAsChosen(const Raster& raster, StringView path, const RasterWriteOptions& asked,
                                   const Poll& poll) {
    RasterWriteOptions options = asked;
    for (int band = 0; band < raster.BandCount(); ++band) {
        options.cellsBringTables = options.cellsBringTables || raster.SourceTablesOf(band).attributeTable.has_value();
        if (const String lost = raster.ClassesLostByResampling(band, path); !lost.empty() && options.lost)
            options.lost(lost);
    }
    if (raster.ShowsPointCellsOfItsSource())
        options.properties.try_emplace("AREA_OR_POINT", "Point");
    for (const auto& [key, value] : raster.HeaderItemsOfItsSource())
        options.properties.try_emplace(key, value);
    const RasterShape given = ShapeOf(raster);
    if (options.lost || options.said)
        options.meant = raster.MeantOfSources();
    // A GeoPackage takes the unit of its values as it is made, before its cells.
    RasterWriteOptions made;
    if (options.scalings.empty() && raster.BandCount() == 1 && TakesUnitAsMade(LocateRaster(path))) {
        made = options;
        made.scalings.push_back(raster.SourceTablesOf(0).scaling);
    }
    const RasterWriteOptions& publishing = made.scalings.empty() ? options : made;
    // A view whose type changes values of its sources reads them through its own type.
    const bool converts =
        std::ranges::any_of(raster.m_bands, [&](const Raster::Band& band) { return raster.Converts(band); });
    return Publish(
        path, given, publishing, poll,
        [&](RasterStore& store, const RasterShape& stored, std::vector<WrittenCells>& written) {
            const StoredFit fit(path, given, stored, options);
            Raster fitted = raster;
            if (!fit.Narrows() && !converts)
                fitted.SetPixelType(stored.pixelType);
            // Cells widened for the format, as a GRID widens bytes, keep their values and so their tables.
            for (int band = 0; band < stored.bands; ++band)
                StoreBandTables(store, band, raster.SourceTablesOf(band), stored.pixelType, path, options);
            RasterReaderPool readers(fitted);
            std::vector<RasterShape> sources;
            for (const Band& band : fitted.m_bands)
                sources.push_back(band.dataset.Shape());
            // Which cells have data, by the first band whose source a mask marks, for the output's mask.
            const auto maskedBand = std::ranges::find_if(sources, &RasterShape::masked);
            const int maskBand = raster.m_writesMask && maskedBand != sources.end()
                                     ? static_cast<int>(maskedBand - sources.begin())
                                     : -1;
            std::vector<uint8_t> valid(maskBand >= 0 ? static_cast<size_t>(stored.grid.CellCount()) : 0);
            FillBlocks(
                store, stored, poll,
                [&](const CellWindow& window, int64_t, int band, std::span<double> cells) {
                    std::unique_ptr<RasterReader> reader = readers.Take();
                    // In strips, so that what is read of a coarser source stays small; a moved view's cells
                    // come from the warper a block at a time, which reads each source cell once.
                    const int64_t stripRows = fitted.Placement() ? window.rows : c_stripRows;
                    for (int64_t row = 0; row < window.rows; row += stripRows) {
                        const CellWindow strip{window.column, window.row + row, window.columns,
                                               std::min(stripRows, window.rows - row)};
                        reader->Read(band, strip, cells.data() + row * window.columns);
                        if (band == maskBand)
                            KeepValidity(reader->Missing(), strip, stored.grid.columns, valid);
                    }
                    const bool met = reader->MetNoData();
                    readers.Give(std::move(reader));
                    if (met)
                        throw TentativeNoDataMet();
                    if (fit.Narrows())
                        fit.Check(band, cells);
                },
                written, {}, fitted.Placement() ? std::pair<int, int>() : WindowsAcrossStrips(sources, stored),
                [&](const CellWindow& window, int band, std::span<std::byte> cells) {
                    if (fit.Narrows() || band == maskBand)
                        return false;
                    std::unique_ptr<RasterReader> reader = readers.Take();
                    const bool copied = reader->ReadStored(band, window, stored.pixelType, cells.data());
                    const bool met = reader->MetNoData();
                    readers.Give(std::move(reader));
                    if (met)
                        throw TentativeNoDataMet();
                    return copied;
                });
            if (const ChangedCells changed = readers.Converted(); changed.count > 0 && options.lost)
                options.lost(ConvertedCellsText(path, changed, raster.GetPixelType()));
            if (maskBand >= 0 && !store.WriteMask({0, 0, stored.grid.columns, stored.grid.rows}, valid.data()) &&
                options.lost)
                options.lost(Format("{} keeps no mask: its format has no place for one, so the cells that "
                                    "the mask of its input marks read as data. Write a .tif to keep it.",
                                    path));
            fit.Report();
        });
}

RasterDataset WriteRaster(StringView path, const RasterShape& shape, const RasterWriteOptions& options,
                          const Poll& poll, const BlockFill& fill, const StoredBlockFill& copy) {
    return Publish(path, shape, options, poll,
                   [&](RasterStore& store, const RasterShape& stored, std::vector<WrittenCells>& written) {
                       const StoredFit fit(path, shape, stored, options);
                       // A format that keeps another type of cells takes them as values.
                       const StoredBlockFill same = stored.pixelType == shape.pixelType ? copy : StoredBlockFill();
                       FillBlocks(
                           store, stored, poll,
                           [&](const CellWindow& window, int64_t block, int band, std::span<double> cells) {
                               fill(window, block, band, cells);
                               if (fit.Narrows())
                                   fit.Check(band, cells);
                           },
                           written, options.emptyBlock, {options.workColumns, options.workRows}, same);
                       fit.Report();
                   });
}

RasterDataset CreateEmptyRaster(StringView path, const RasterShape& shape, const RasterWriteOptions& options) {
    return Publish(path, shape, options, {}, [&](RasterStore& store, const RasterShape& stored, auto&) {
        const double value = stored.noData.empty() || !stored.noData.front() ? 0 : *stored.noData.front();
        std::vector<double> cells(static_cast<size_t>(std::min<int64_t>(stored.grid.columns, 1 << 16)), value);
        for (int band = 0; band < stored.bands; ++band) {
            for (int64_t row = 0; row < stored.grid.rows; ++row) {
                for (int64_t column = 0; column < stored.grid.columns; column += std::ssize(cells)) {
                    const int64_t width = std::min<int64_t>(std::ssize(cells), stored.grid.columns - column);
                    store.Write(band, {column, row, width, 1}, cells.data());
                }
            }
        }
    });
}

}  // namespace kessaline
