/*
 * Opens the inputs of a raster function, reads their cells as values on the function's grid and
 * checks the arguments that steer it. A derived function can open its rasters through OpenInput or
 * OpenInputs, take its shape from the first through ShapeOf, bring the others onto that grid with
 * ReadOnGrid and then compute from Cells. Readers, scalings and recent windows are made at their
 * first use and kept, so views must be settled before the first read. The first input given to
 * ShapeOf also decides which control points, sensor items and band roles the result can pass on.
 */
#include "host/data/raster/functions/cell_function.h"

#include <cmath>

#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster_inventory.h"
#include "host/data/read_notices.h"
#include "host/geometry/extent_text.h"

namespace kessaline {

namespace fs = std::filesystem;

FunctionInput::FunctionInput(const RasterDataset& dataset) : m_dataset(dataset), m_view(dataset) {
    // With NaN as the NoData value, a missing cell stays missing through arithmetic, and no real
    // value has to be set aside to mark it.
    m_view.SetPixelType(PixelType::F64);
    m_view.SetNoData(std::nan(""));
    // A function computes with the cells that the image shows: those that its alpha band hides have no data.
    m_view.TakeAlphaAsMask();
}

// Call it before the first read: ReadFloats copies the view at its first use, and a grid set later
// would not reach that copy.
void FunctionInput::OnGrid(const RasterGrid& grid, Resampling resampling) {
    m_view.SetGrid(grid);
    m_view.SetResampling(resampling);
}

namespace {

/// A band's scaling in `kept`, read there the first time.
template <typename Read>
const ValueScaling& Kept(std::vector<std::optional<ValueScaling>>& kept, int bands, int band, const Read& read) {
    // The slots are sized once, for all bands, so a reference returned for one band stays valid
    // when another band is read. A band out of range throws in `at`.
    if (kept.empty())
        kept.resize(static_cast<size_t>(bands));
    std::optional<ValueScaling>& own = kept.at(static_cast<size_t>(band));
    if (!own)
        own = read();
    return *own;
}

}  // namespace

void FunctionInput::Read(int band, const CellWindow& window, double* cells) {
    // Made here and not in the constructor, so that the grid, resampling and projection of the
    // view can still change after opening.
    if (!m_reader)
        m_reader = std::make_unique<RasterReader>(m_view);
    m_reader->Read(band, window, cells);
    if (m_stored)
        return;
    // The cells are read on all threads, which need no unit.
    const ValueScaling scaling =
        Kept(m_scales, m_view.BandCount(), band, [&] { return m_view.SourceTablesWithoutUnitOf(band).scaling; });
    if (scaling.IsIdentity())
        return;
    // A stored 250 with scale 0.1 and offset -5 becomes 20. NaN stays NaN, so missing cells need
    // no test.
    for (int64_t i = 0; i < window.CellCount(); ++i)
        cells[i] = cells[i] * scaling.scale + scaling.offset;
}

namespace {

template <class Stored>
void WidenTo(const void* stored, size_t count, std::optional<double> noData, float* cells) {
    const auto* from = static_cast<const Stored*>(stored);
    constexpr float c_none = std::numeric_limits<float>::quiet_NaN();
    // Without a NoData value there is nothing to compare, so the plain conversion gets its own
    // loop.
    if (!noData) {
        for (size_t i = 0; i < count; ++i)
            cells[i] = static_cast<float>(from[i]);
        return;
    }
    const double empty = *noData;
    // Comparing as doubles keeps a NoData value that the type cannot hold from matching by
    // rounding: 255.5 matches no 8-bit cell, where a cast would hide the cells of 255. If NoData
    // is itself NaN the comparison is false, and NaN cells pass through as NaN. Each cell is read
    // before its own place is written, so `stored` and `cells` may be the same array of floats.
    for (size_t i = 0; i < count; ++i)
        cells[i] = static_cast<double>(from[i]) == empty ? c_none : static_cast<float>(from[i]);
}

/// Stored cells of `type` as reals of 32 bits, NaN where they hold `noData`.
void StoredToFloats(PixelType type, const void* stored, size_t count, std::optional<double> noData, float* cells) {
    switch (type) {
        case PixelType::U8: return WidenTo<uint8_t>(stored, count, noData, cells);
        case PixelType::S8: return WidenTo<int8_t>(stored, count, noData, cells);
        case PixelType::U16: return WidenTo<uint16_t>(stored, count, noData, cells);
        case PixelType::S16: return WidenTo<int16_t>(stored, count, noData, cells);
        case PixelType::F32: return WidenTo<float>(stored, count, noData, cells);
        default: throw Error(Format("Cells of {} are not read as reals of 32 bits.", KeywordOf(type)), E_INVALIDARG);
    }
}

}  // namespace

bool FunctionInput::ReadFloats(int band, const CellWindow& window, float* cells) {
    // Reals of 32 bits hold every value of the band's cells exactly, and so give the same doubles.
    const PixelType type = m_dataset.GetPixelType();
    // A 32-bit real holds whole numbers exactly up to 16777216, so 8 and 16-bit integers qualify,
    // while a 32-bit 16777217 would be rounded. Floating types other than F32 are turned away by
    // the second test.
    if (StoredBytes(type) == 0 || IsFloatingPoint(type) != (type == PixelType::F32) ||
        !HoldsEveryValue(PixelType::F32, type))
        return false;
    // A scaled band is refused, unless stored cells are wanted, because no scale is applied on
    // this path. The caller then falls back to `Read`, which applies it.
    if (!m_stored && !Kept(m_scales, m_view.BandCount(), band, [&] {
                          return m_view.SourceTablesWithoutUnitOf(band).scaling;
                      }).IsIdentity())
        return false;
    const std::optional<double> noData = m_dataset.NoData(band);
    // The copy takes over the grid and resampling that the view has at this first call, and only
    // its pixel type and NoData differ.
    if (!m_floats) {
        m_floats.emplace(m_view);
        m_floats->SetPixelType(type);
        m_floats->SetNoData(noData);
        m_floatReader = std::make_unique<RasterReader>(*m_floats);
    }
    const auto count = static_cast<size_t>(window.CellCount());
    void* stored = cells;
    // Cells of F32 are read straight into the caller's array. Other types differ in size from a
    // float, so converting them in place could overwrite cells not yet read; they go through a
    // buffer that is kept between calls.
    if (type != PixelType::F32) {
        m_storedCells.resize(count * static_cast<size_t>(StoredBytes(type)));
        stored = m_storedCells.data();
    }
    if (!m_floatReader->ReadStored(band, window, type, stored))
        return false;
    // What has no data is not a number, as `Read` gives it.
    if (noData || type != PixelType::F32)
        StoredToFloats(type, stored, count, noData, cells);
    return true;
}

// Kept apart from `m_scales`, whose entries are read without units: with one shared cache, the
// first caller would decide whether the unit is there.
ValueScaling FunctionInput::Scaling(int band) {
    return Kept(m_scalings, m_view.BandCount(), band, [&] { return m_view.SourceTablesOf(band).scaling; });
}

// Other methods may blend codes: the mean of classes 3 and 5 is 4, a class that neither cell has.
bool FunctionInput::KeepsClasses() const {
    return m_view.GetResampling() == Resampling::Nearest || m_view.GetResampling() == Resampling::Majority;
}

std::optional<std::vector<ColormapEntry>> FunctionInput::Colormap(int band) const {
    return KeepsClasses() ? m_dataset.OpenStore()->GetColormap(band) : std::nullopt;
}

String FunctionInput::BandName(int band) const {
    return m_view.SourceTablesWithoutUnitOf(band).name;
}

std::optional<RasterValueTable> FunctionInput::AttributeTable(int band) const {
    return KeepsClasses() ? m_dataset.OpenStore()->GetAttributeTable(band) : std::nullopt;
}

void CellFunction::Refuse(StringView why) const {
    throw Error(Format("The raster function {} cannot be computed: {}.", m_node.function, why), E_INVALIDARG);
}

const FunctionValue* CellFunction::Optional(StringView name) const {
    const FunctionValue* value = m_node.Find(name);
    return value && !value->IsEmpty() ? value : nullptr;
}

// The checks run from the most telling message to the plainest: a variable without a value, then a
// given name that resembles the wanted one, then a missing argument. An argument that is present
// but empty also ends in the last.
const FunctionValue& CellFunction::Required(StringView name) const {
    const FunctionValue* value = m_node.Find(name);
    if (value && value->kind == FunctionValue::Kind::Variable)
        Refuse(Format("its variable {} has no value", value->text));
    if (!value) {
        // An argument that the function does not take, near this one, is named as the mistake.
        const String wanted(name);
        for (const auto& [given, ignored] : m_node.arguments)
            if (!EqualsNoCase(given, wanted) && ClosestMatch(given, std::span(&wanted, 1)))
                throw Error(Format("The raster function {} cannot be computed: it has no argument {}; did you mean {}?",
                                   m_node.function, given, wanted),
                            E_INVALIDARG);
    }
    if (!value || value->IsEmpty())
        Refuse(Format("it has no argument {}", name));
    return *value;
}

// Missing or empty gives no number, but text that is no finite number throws, so a mistyped value
// is not quietly replaced by the fallback of `Number`.
std::optional<double> CellFunction::OptionalNumber(StringView name) const {
    const FunctionValue* value = Optional(name);
    if (!value)
        return std::nullopt;
    const std::optional<double> number = value->AsNumber();
    if (!number || !std::isfinite(*number))
        Refuse(Format("its argument {} is \"{}\", not a number", name, value->AsText()));
    return number;
}

double CellFunction::Number(StringView name, double fallback) const {
    return OptionalNumber(name).value_or(fallback);
}

// An argument of blanks alone counts as missing. " bilinear " gives "BILINEAR", and the fallback
// is put in upper case too, so callers compare with upper-case words only.
String CellFunction::Keyword(StringView name, StringView fallback) const {
    const FunctionValue* value = Optional(name);
    const String text = value ? String(Trim(value->AsText())) : String();
    return ToUpper(text.empty() ? fallback : StringView(text));
}

std::vector<double> CellFunction::Numbers(StringView name) const {
    const FunctionValue* value = Optional(name);
    std::vector<double> numbers;
    if (!value)
        return numbers;
    // Commas become blanks first, so "1, 2,3" splits into "1", "", "2" and "3"; the empty piece is
    // skipped and does not count as a number.
    for (const String& piece : Split(ReplaceAll(value->AsText(), ",", " "), ' ')) {
        if (Trim(piece).empty())
            continue;
        const std::optional<double> number = ParseDouble(Trim(piece));
        if (!number || !std::isfinite(*number))
            Refuse(Format("its argument {} holds \"{}\", not a number", name, piece));
        numbers.push_back(*number);
    }
    return numbers;
}

// A nested function is opened as a raster of its own, with the same folder for its relative
// inputs. A failure at any depth is led by the argument and function of each level that it passes,
// which shows the way to the bad input.
std::unique_ptr<FunctionInput> CellFunction::OpenInput(const FunctionValue& given, StringView argument) const {
    const FunctionValue& value = given.Resolved();
    return OnFailureLedBy(Format("The argument {} of the raster function {} cannot be read.", argument, Name()), [&] {
        switch (value.kind) {
            case FunctionValue::Kind::Function:
                return std::make_unique<FunctionInput>(OpenFunctionRaster(FunctionTemplate(*value.function), m_folder));
            case FunctionValue::Kind::Text: {
                if (IsFunctionText(value.text))
                    return std::make_unique<FunctionInput>(
                        RasterDataset::OpenAt(FunctionLocation(value.text, m_folder)));
                return std::make_unique<FunctionInput>(RasterDataset::Open(FunctionInputPath(value.text, m_folder)));
            }
            // Refuse does not return, so neither this case nor the default needs a value or falls
            // through.
            case FunctionValue::Kind::Variable: Refuse(Format("its variable {} has no value", value.text));
            default: Refuse(Format("its argument {} names no raster", argument));
        }
    });
}

// The inputs keep the order of the list, and there is at least one, so a caller may use the first
// without a test.
std::vector<std::unique_ptr<FunctionInput>> CellFunction::OpenInputs(StringView argument) const {
    const FunctionValue& value = Required(argument);
    std::vector<std::unique_ptr<FunctionInput>> inputs;
    if (value.kind != FunctionValue::Kind::List) {
        inputs.push_back(OpenInput(value, argument));
        return inputs;
    }
    for (const FunctionValue& item : value.items)
        inputs.push_back(OpenInput(item, argument));
    if (inputs.empty())
        Refuse(Format("its argument {} names no raster", argument));
    return inputs;
}

// The span points into the cache and holds until its entry is dropped. Entries go in the order
// they were added, a hit does not renew them, and `m_inputsPerWindow` must cover all the bands
// read for one window: left at 1 the cache holds 4 entries, so a fifth new read drops the first,
// and a span still held on it would dangle. With 3 bands it holds 12.
std::span<const double> CellFunction::Cells(FunctionInput& input, int band, const CellWindow& window) {
    const auto same = [&](const Cached& cached) {
        return cached.input == &input && cached.band == band && cached.window.column == window.column &&
               cached.window.row == window.row && cached.window.columns == window.columns &&
               cached.window.rows == window.rows;
    };
    if (const auto found = std::ranges::find_if(m_cache, same); found != m_cache.end())
        return found->cells;
    // Writers read a block band by band, each in strips: the inputs of a few windows are kept, the oldest going.
    if (m_cache.size() >= c_cachedWindows * m_inputsPerWindow)
        m_cache.erase(m_cache.begin());
    Cached& cached = m_cache.emplace_back(Cached{&input, band, window, {}});
    cached.cells.resize(static_cast<size_t>(window.CellCount()));
    input.Read(band, window, cached.cells.data());
    return cached.cells;
}

// `m_shape.grid` must be set before this call. Both findings are posted as notices and do not stop
// the computation.
void CellFunction::ReadOnGrid(FunctionInput& input, const SpatialReference& system, Resampling resampling) const {
    // A raster of another system is shown in the grid's, as the mosaicking tools show their inputs.
    ProjectRaster(input.View(), system);
    // Taken after the projection, so that it compares with the grid in one system, and before
    // OnGrid, which replaces it with the function's own grid.
    const WKSEnvelope own = input.Grid().Extent();
    input.OnGrid(m_shape.grid, resampling);
    const String& path = input.Dataset().Path();
    if (input.Dataset().GetSpatialReference().IsUnknown() && !system.IsUnknown())
        ReadNotices::PostToRun(Message{0, Format("{} has no coordinate system, so the raster function {} takes its "
                                                 "coordinates to be in that of its first raster, {}. Define its "
                                                 "coordinate system (Define Projection) where they are not.",
                                                 path, Name(), system.Name())});
    const WKSEnvelope extent = m_shape.grid.Extent();
    if (!own.Intersects(extent))
        ReadNotices::PostToRun(
            Message{0, Format("{} lies wholly outside the grid of the raster function {}, whose extent is {}: it has "
                              "no data on it. Choose rasters that overlap.",
                              path, Name(), ExtentText(extent))});
}

std::vector<GroundControlPoint> CellFunction::ControlPoints(String& wkt) const {
    if (!m_placing)
        return {};
    const RasterGrid &own = m_placing->Grid(), &grid = m_shape.grid;
    const auto whole = [](double cells) { return std::abs(cells - std::round(cells)) <= 1e-6; };
    // Rows count downwards from the top, hence the reversed difference. With cells of 10, an own
    // corner at 100, 500 and the function's at 130, 480, the shift is 3 columns and 2 rows.
    const double columns = (grid.left - own.left) / own.cellWidth, rows = (own.top - grid.top) / own.cellHeight;
    // The points can follow a shift by whole cells but no change of cell size. The tolerances,
    // relative for the size and a fraction of a cell for the shift, absorb rounding in the
    // coordinates.
    if (std::abs(grid.cellWidth - own.cellWidth) > 1e-9 * own.cellWidth ||
        std::abs(grid.cellHeight - own.cellHeight) > 1e-9 * own.cellHeight || !whole(columns) || !whole(rows))
        return {};
    const std::unique_ptr<RasterStore> store = m_placing->OpenStore();
    std::vector<GroundControlPoint> points = store->GroundControlPoints();
    if (points.empty())
        return {};
    wkt = store->GroundControlWkt();
    for (GroundControlPoint& point : points) {
        // With a shift of 3 columns, a point at column 5 moves to 2. Points outside the window are
        // kept, and so may have negative positions.
        point.column -= std::round(columns);
        point.row -= std::round(rows);
    }
    return points;
}

String CellFunction::BandRole(int band) const {
    const std::optional<int> passed = PassedBand(band);
    return passed && m_placing ? m_placing->OpenStore()->BandRole(*passed) : String();
}

// The source's count of bits holds only while the pixel type is unchanged; 0 says that there is
// none to pass on.
int CellFunction::StoredBits(int band) const {
    const std::optional<int> passed = PassedBand(band);
    return passed && m_placing && m_shape.pixelType == m_placing->GetPixelType()
               ? m_placing->OpenStore()->StoredBits(*passed)
               : 0;
}

std::map<String, String> CellFunction::PlacingItems(StringView domain) const {
    if (!m_placing)
        return {};
    std::map<String, String> items = m_placing->OpenStore()->DomainItems(domain);
    // On the same grid the items hold as they are. On another, the sensor model can be moved with
    // the cells, while the items of other domains are dropped because they describe the source's
    // own grid.
    if (items.empty() || m_shape.grid == m_placing->Grid())
        return items;
    return domain == "RPC" ? RpcOfWindow(std::move(items), m_placing->Grid(), m_shape.grid)
                           : std::map<String, String>();
}

// The first call fixes `m_placing` for good, so ask first for the input whose grid the function
// takes. The grid and bands come from the view, so project or regrid the input before.
RasterShape CellFunction::ShapeOf(FunctionInput& input) {
    if (!m_placing)
        m_placing = input.Dataset();
    RasterShape shape = input.Dataset().Shape();
    shape.grid = input.Grid();
    shape.bands = input.Bands();
    shape.noData.resize(static_cast<size_t>(shape.bands));
    // Overviews and compression belong to the source as it is stored, not to cells that are
    // computed.
    shape.overviews = 0;
    shape.compression.clear();
    shape.turned.reset();
    // Cells computed from an image's bands are no longer its transparency; a function that passes bands on says
    // which of them still is. The cells that it hid have no data in the others.
    shape.masked = shape.masked || shape.alphaBand.has_value();
    // Reset only after `masked` has taken it into account; the other way round, the result would
    // no longer say that cells can be hidden.
    shape.alphaBand.reset();
    // A function that cuts, moves or resamples the cells of a raster without a georeference gives them a place.
    return DrawnFrom(std::move(shape), {&input.View(), 1});
}

}  // namespace kessaline
