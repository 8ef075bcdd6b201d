// The functions of function rasters, one class each; docs/raster-functions.md gives their arguments and formulas.

#include <cmath>

#include <nlohmann/json.hpp>

#include "host/data/raster/counted_cells.h"
#include "host/data/raster/functions/adapter_function.h"
#include "host/data/raster/functions/band_expression.h"
#include "host/data/raster/functions/cell_function.h"
#include "host/data/raster/functions/whole_statistics.h"
#include "host/data/raster/mosaic.h"
#include "host/data/raster/sensor_model.h"
#include "host/data/read_notices.h"

namespace kessaline {
namespace {

// Computes the cells of each function raster window by window. MakeCellFunction finds a node's
// entry in c_kinds, checks the argument names and runs the class's constructor, which opens the
// inputs, tests the arguments and settles m_shape: grid, bands, pixel type and NoData. After that
// Compute fills one band of one window at a time, as doubles in which NaN stands for a cell
// without data. Classes that hand cells on unchanged call KeepStoredCells on their input and
// forward its Scaling, so the stored numbers and their scale travel together. The constructors
// count on Refuse not returning, since the code after a failed test would use what the test
// rejected.
constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();
/// From here on every double is a whole number.
constexpr double c_allWhole = 4503599627370496.0;

// Hands the cells of one raster on as they are, and is the base of the functions that change where
// cells lie rather than what they hold. A derived constructor runs after this one, so m_input is
// open and m_shape describes the untouched input; a class that changes the grid has to set m_shape
// again.
class Identity : public CellFunction {
public:
    Identity(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        m_input = OpenInput("Raster");
        // Goes with Scaling below: the cells stay as stored and the scale is reported beside them.
        // Keeping one without the other would apply the scale twice or not at all.
        m_input->KeepStoredCells();
        m_shape = ShapeOf(*m_input);
    }

    void Compute(int band, const CellWindow& window, double* cells) override { m_input->Read(band, window, cells); }
    ValueScaling Scaling(int band) override { return m_input->Scaling(band); }
    // Colours, attribute table and band name are keyed to the input's cell values, so they are
    // handed on just while PassesCellsOn holds. Interpolated cells hold values between the
    // classes, for which such a table has no row.
    std::optional<std::vector<ColormapEntry>> Colormap(int band) const override {
        return PassesCellsOn() ? m_input->Colormap(band) : std::nullopt;
    }
    std::optional<RasterValueTable> AttributeTable(int band) const override {
        return PassesCellsOn() ? m_input->AttributeTable(band) : std::nullopt;
    }
    String BandName(int band) const override { return PassesCellsOn() ? m_input->BandName(band) : String(); }
    // Names the input band that an output band repeats cell for cell, here the one of the same
    // number; it is empty once a derived class resamples.
    std::optional<int> PassedBand(int band) const override {
        return PassesCellsOn() ? std::optional(band) : std::nullopt;
    }

protected:
    /// Whether the cells are the input's, unchanged, which so keep its classes.
    virtual bool PassesCellsOn() const { return true; }

    // The single input, opened once by the constructor and used by the derived classes as well,
    // which narrow its view or ask its dataset for metadata and models.
    std::unique_ptr<FunctionInput> m_input;
};

/// Cuts the grid to an extent, "xmin ymin xmax ymax", keeping whole cells.
class Clip final : public Identity {
public:
    Clip(const RasterFunctionNode& node, const String& folder) : Identity(node, folder) {
        const std::vector<double> extent = Numbers("Extent");
        // The size is tested first, as the comparisons after it index four numbers. Equal bounds
        // are refused too: "10 0 10 5" has no width.
        if (extent.size() != 4 || extent[0] >= extent[2] || extent[1] >= extent[3])
            Refuse("its argument Extent is not four numbers xmin ymin xmax ymax with xmin < xmax and ymin < ymax");
        const WKSEnvelope own = m_input->Grid().Extent();
        // The overlap of the asked extent and the raster's own, so an extent may reach past the
        // raster. With 0 to 100 asked in x and a raster from 50 to 200, the cut runs from 50 to
        // 100.
        const WKSEnvelope cut{std::max(extent[0], own.xMin), std::max(extent[1], own.yMin),
                              std::min(extent[2], own.xMax), std::min(extent[3], own.yMax)};
        // Where the two do not overlap, the larger minimum is not below the smaller maximum: 0 to
        // 40 against 50 to 200 gives 50 to 40. Extents that merely touch give equal bounds and are
        // refused as well.
        if (cut.xMin >= cut.xMax || cut.yMin >= cut.yMax)
            Refuse("its Extent holds no cell of the raster");
        m_input->View().SetClipArea(cut, std::nullopt);
        // An overlap can have area and the clipped grid still count no cell, so the count is
        // tested again once the clip is set.
        if (m_input->Grid().CellCount() == 0)
            Refuse("its Extent holds no cell of the raster");
        // Identity's constructor took the shape before the clip was set; without this line the
        // function would still report the whole raster's grid.
        m_shape = ShapeOf(*m_input);
    }
};

/// A block adjustment's solution applied to an image (docs/orthomapping.md): POLYORDER0 and POLYORDER1 move its cells
/// on the ground, onto the grid of its corrected corners; Frame gives it the adjusted camera, RPC the compensated
/// model, its cells as they are.
class BlockAdjustment final : public Identity {
public:
    BlockAdjustment(const RasterFunctionNode& node, const String& folder) : Identity(node, folder) {
        const String kind = Keyword("Kind", "");
        // The last argument turns exceptions off: malformed text gives a discarded value, which is
        // no object, so it ends in the refusal below and not in a parser exception.
        const nlohmann::json parameters = nlohmann::json::parse(Required("Parameters").AsText(), nullptr, false);
        if (!parameters.is_object())
            Refuse("its argument Parameters is no JSON object");
        if (kind == "FRAME") {
            if (!parameters.contains("camera") || !parameters.at("camera").is_object())
                Refuse("its argument Parameters holds no camera");
            // The camera is read into a FrameCamera and written out again, so the text kept is the
            // one ToJson gives, whatever else the argument held. Metadata hands it out later.
            m_camera = FrameCamera::FromJson(parameters.at("camera").dump()).ToJson();
            // Frame needs no coefficients, so it leaves before they are asked for; m_resampled
            // stays false and the cells and grid are the input's.
            return;
        }
        if (kind != "RPC" && kind != "POLYORDER0" && kind != "POLYORDER1")
            Refuse("its argument Kind is none of Frame, RPC, POLYORDER0 and POLYORDER1");
        const nlohmann::json* list = parameters.contains("coefficients") ? &parameters.at("coefficients") : nullptr;
        if (!list || !list->is_array() || list->size() != 6)
            Refuse("its argument Parameters holds no six coefficients");
        // Each item is tested before it is converted, as a string or null in the list would
        // otherwise make get<double> throw its own error.
        for (size_t i = 0; i < 6; ++i) {
            if (!(*list)[i].is_number())
                Refuse("its argument Parameters holds no six coefficients");
            m_coefficients[i] = (*list)[i].get<double>();
        }
        const auto& c = m_coefficients;
        // The determinant of the linear part, by which Inverse divides. The test is written as a
        // negation so that a NaN determinant, which compares false with everything, is refused
        // too. Coefficients 0 2 4 0 1 2 give 2 * 2 - 4 * 1 = 0 and are refused.
        if (!(std::abs(c[1] * c[5] - c[2] * c[4]) > 1e-12))
            Refuse("its coefficients cannot be inverted");
        if (kind == "RPC") {
            m_rpc = m_input->Dataset().OpenStore()->Rpc();
            if (!m_rpc)
                Refuse("its Raster has no rational polynomial model to correct");
            // Wraps the image's own model, which the new object takes as its base, together with
            // the six coefficients. The grid is left alone: for RPC the correction lies in the
            // model that Rpc() returns.
            m_rpc = std::make_shared<CompensatedRpc>(m_rpc, m_coefficients);
            return;
        }
        // On the ground: a shift and scale keeps the cells, anything else needs them resampled.
        const RasterGrid& own = m_input->Grid();
        // A cross term turns or shears the grid, and a scale of zero or less flattens or mirrors
        // it; neither can be told by a corner and two positive cell sizes, so these cases go
        // through the resampling below.
        m_resampled = c[2] != 0 || c[4] != 0 || c[1] <= 0 || c[5] <= 0;
        if (!m_resampled) {
            // Moves the corner and scales the cell size, which moves each cell by the same rule.
            // With x' = 10 + 2x, a grid from 100 with cells of 1 becomes one from 210 with cells
            // of 2, and the next cell edge, 101, lands on 212 as it should.
            m_shape.grid.left = c[0] + c[1] * own.left;
            m_shape.grid.top = c[3] + c[5] * own.top;
            m_shape.grid.cellWidth = own.cellWidth * c[1];
            m_shape.grid.cellHeight = own.cellHeight * c[5];
            return;
        }
        // Starts inside out, with minima at the largest double and maxima at the lowest, so that
        // the first corner replaces all four.
        WKSEnvelope extent{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
        // The mapping is affine, so the raster's rectangle becomes a parallelogram whose bounds
        // are those of its four mapped corners; no point along the edges can lie farther out.
        for (const WKSPoint corner : {WKSPoint{own.left, own.top}, WKSPoint{own.Right(), own.top},
                                      WKSPoint{own.left, own.Bottom()}, WKSPoint{own.Right(), own.Bottom()}}) {
            const WKSPoint p = Forward(corner);
            extent = {std::min(extent.xMin, p.x), std::min(extent.yMin, p.y), std::max(extent.xMax, p.x),
                      std::max(extent.yMax, p.y)};
        }
        // Cells of the same area as the corrected ones.
        const double size = std::sqrt(std::abs(c[1] * c[5] - c[2] * c[4]) * own.cellWidth * own.cellHeight);
        // Rounding up keeps the far edges covered when the extent is no whole number of cells.
        // Example: x' = -y, y' = x on a grid of 4 by 2 cells of size 1 over x 0 to 4 and y 0 to 2
        // gives x -2 to 0 and y 0 to 4; the determinant is 1, so the size stays 1 and the grid has
        // 2 columns and 4 rows from left -2 and top 4.
        m_shape.grid = {static_cast<int64_t>(std::ceil((extent.xMax - extent.xMin) / size)),
                        static_cast<int64_t>(std::ceil((extent.yMax - extent.yMin) / size)),
                        extent.xMin,
                        extent.yMax,
                        size,
                        size};
    }

    void Compute(int band, const CellWindow& window, double* cells) override {
        // A moved or untouched grid has the input's columns and rows, so the window holds for the
        // input as it stands.
        if (!m_resampled) {
            m_input->Read(band, window, cells);
            return;
        }
        // Bilinear from the input's cells under the window, where all four neighbours have data; else the nearest.
        const RasterGrid& own = m_input->Grid();
        // Works backwards: for each output cell, the place in the input that it comes from. The
        // places are kept because the first pass finds the block to read and the second
        // interpolates from it, with one read of the input for the whole window.
        std::vector<WKSPoint> sources(static_cast<size_t>(window.CellCount()));
        double minColumn = std::numeric_limits<double>::max(), minRow = minColumn, maxColumn = -minColumn,
               maxRow = -minColumn;
        for (int64_t r = 0; r < window.rows; ++r)
            for (int64_t k = 0; k < window.columns; ++k) {
                // The centre of the output cell on the corrected ground, taken back to the
                // uncorrected ground where the input's grid lies.
                const WKSPoint ground = Inverse(m_shape.grid.CellCenter(window.column + k, window.row + r));
                // Half a cell is taken off so that whole numbers fall on cell centres: the centre
                // of column 3 is at 3.5 from the left edge and becomes 3.0, with no share of
                // column 4.
                const WKSPoint cell{own.ColumnAt(ground.x) - 0.5, own.RowAt(ground.y) - 0.5};
                sources[static_cast<size_t>(r * window.columns + k)] = cell;
                minColumn = std::min(minColumn, cell.x);
                maxColumn = std::max(maxColumn, cell.x);
                minRow = std::min(minRow, cell.y);
                maxRow = std::max(maxRow, cell.y);
            }
        // The block runs from the lowest cell touched to one past the floor of the highest, since
        // each place also needs its right and lower neighbour. Clamping keeps it within the
        // raster; a window wholly beyond it still reads an edge row or column, whose cells are
        // then not used, as the lookup below answers NaN for places outside.
        const int64_t c0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(minColumn)), 0, own.columns - 1);
        const int64_t r0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(minRow)), 0, own.rows - 1);
        const int64_t c1 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(maxColumn)) + 1, 0, own.columns - 1);
        const int64_t r1 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(maxRow)) + 1, 0, own.rows - 1);
        const CellWindow read{c0, r0, c1 - c0 + 1, r1 - r0 + 1};
        std::vector<double> source(static_cast<size_t>(read.CellCount()));
        m_input->Read(band, read, source.data());
        // Looks a cell up by the input's own column and row. The test is against the whole raster
        // and not the block read: neighbours inside the raster lie inside the block by the way its
        // bounds were taken, and those outside have no data.
        const auto at = [&](int64_t column, int64_t row) {
            if (column < 0 || row < 0 || column >= own.columns || row >= own.rows)
                return c_nan;
            return source[static_cast<size_t>((row - r0) * read.columns + (column - c0))];
        };
        for (size_t i = 0; i < sources.size(); ++i) {
            const WKSPoint p = sources[i];
            const auto column = static_cast<int64_t>(std::floor(p.x)), row = static_cast<int64_t>(std::floor(p.y));
            // How far the place lies from the upper left of its four cells, from 0 up to but not
            // including 1. With fx 0.25 and fy 0, neighbours 10 and 20 give 10 * 0.75 + 20 * 0.25
            // = 12.5.
            const double fx = p.x - static_cast<double>(column), fy = p.y - static_cast<double>(row);
            const double a = at(column, row), b = at(column + 1, row), c = at(column, row + 1),
                         d = at(column + 1, row + 1);
            // All four must have data even if one has weight 0, as 0 times NaN is NaN. A place
            // right on the centre of the last column has its right neighbour outside the raster;
            // the nearest cell, taken in the other branch, keeps its value.
            if (!std::isnan(a) && !std::isnan(b) && !std::isnan(c) && !std::isnan(d))
                cells[i] = (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
            else
                cells[i] = at(static_cast<int64_t>(std::lround(p.x)), static_cast<int64_t>(std::lround(p.y)));
        }
    }

    std::map<String, String> Metadata() override {
        // Takes a copy of the store's metadata, so putting the adjusted camera over the image's
        // own changes this function's answer and not the dataset.
        std::map<String, String> metadata = m_input->Dataset().OpenStore()->Metadata();
        if (m_camera)
            metadata[String(c_frameCameraKey)] = *m_camera;
        return metadata;
    }

    // m_rpc is set for the RPC kind alone; for the others the model of the image's store is
    // returned.
    std::shared_ptr<const RpcModel> Rpc() override { return m_rpc ? m_rpc : m_input->Dataset().OpenStore()->Rpc(); }

private:
    // Resampled cells are mixtures of neighbours, so the colours, attribute table and band names
    // of Identity stop there. The shifted, Frame and RPC kinds keep them.
    bool PassesCellsOn() const override { return !m_resampled; }

    // From uncorrected to corrected ground: x' = c0 + c1 x + c2 y and y' = c3 + c4 x + c5 y. The
    // constructor uses it to place the grid.
    WKSPoint Forward(WKSPoint p) const {
        const auto& c = m_coefficients;
        return {c[0] + c[1] * p.x + c[2] * p.y, c[3] + c[4] * p.x + c[5] * p.y};
    }
    // Undoes Forward: the shift is taken off first, then the 2 by 2 part is inverted by its
    // determinant, which the constructor has tested. With x' = 10 + 2x and y' = y, the point (14,
    // 3) gives det 2 and goes back to (2, 3).
    WKSPoint Inverse(WKSPoint p) const {
        const auto& c = m_coefficients;
        const double det = c[1] * c[5] - c[2] * c[4], x = p.x - c[0], y = p.y - c[3];
        return {(c[5] * x - c[2] * y) / det, (c[1] * y - c[4] * x) / det};
    }

    // Starts as the mapping that changes nothing: x' = x, y' = y.
    std::array<double, 6> m_coefficients{0, 1, 0, 0, 0, 1};
    bool m_resampled = false;
    std::optional<String> m_camera;
    std::shared_ptr<const RpcModel> m_rpc;
};

/// The bands of BandIDs, counted from 1, in their order.
class ExtractBands final : public CellFunction {
public:
    ExtractBands(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        m_input = OpenInput("Raster");
        m_input->KeepStoredCells();
        const RasterShape input = ShapeOf(*m_input);
        // Order and repeats are kept: "3 3 1" gives three output bands that read input bands 2, 2
        // and 0, counted from 0. A fraction such as 1.5 is refused before the cast could cut it to
        // 1.
        for (const double id : Numbers("BandIDs")) {
            if (id != std::trunc(id) || id < 1 || id > input.bands)
                Refuse(Format("its raster has no band {}; its bands are 1 to {}", NumberText(id), input.bands));
            m_bands.push_back(static_cast<int>(id) - 1);
        }
        if (m_bands.empty())
            Refuse("its argument BandIDs names no band");
        m_shape = input;
        m_shape.bands = static_cast<int>(m_bands.size());
        // NoData is held per output band, so the list is rebuilt in the order of m_bands; the
        // input's list would give bands the NoData of others once they are reordered.
        m_shape.noData.clear();
        for (const int band : m_bands)
            m_shape.noData.push_back(input.noData[static_cast<size_t>(band)]);
        // The dataset's alpha band number fits the input's bands only if the input shows as many
        // as the dataset has; where the counts differ, the numbers may not match and no alpha is
        // taken.
        const std::optional<int> alpha =
            m_input->Bands() == m_input->Dataset().Shape().bands ? m_input->Dataset().Shape().alphaBand : std::nullopt;
        // Alpha is set where it is the last band asked for. From four bands with alpha fourth, "3
        // 2 1 4" gives output alpha 3, counted from 0.
        if (alpha && m_bands.back() == *alpha)
            m_shape.alphaBand = m_shape.bands - 1;
    }

    void Compute(int band, const CellWindow& window, double* cells) override {
        // m_bands turns the output band into the input band; the other methods here go through the
        // same list, so cells, scale, colours and name of a band stay together.
        m_input->Read(m_bands[static_cast<size_t>(band)], window, cells);
    }
    ValueScaling Scaling(int band) override { return m_input->Scaling(m_bands[static_cast<size_t>(band)]); }
    std::optional<std::vector<ColormapEntry>> Colormap(int band) const override {
        return m_input->Colormap(m_bands.at(static_cast<size_t>(band)));
    }
    std::optional<RasterValueTable> AttributeTable(int band) const override {
        return m_input->AttributeTable(m_bands.at(static_cast<size_t>(band)));
    }
    String BandName(int band) const override { return m_input->BandName(m_bands.at(static_cast<size_t>(band))); }
    std::optional<int> PassedBand(int band) const override { return m_bands.at(static_cast<size_t>(band)); }

private:
    std::unique_ptr<FunctionInput> m_input;
    std::vector<int> m_bands;
};

/// The bands of all Rasters in turn, on the grid of the first.
class CompositeBands final : public CellFunction {
public:
    CompositeBands(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        m_inputs = OpenInputs("Rasters");
        m_shape = ShapeOf(*m_inputs.front());
        // Emptied before the loop, which adds the first raster's bands like those of the others;
        // otherwise they would count twice.
        m_shape.bands = 0;
        m_shape.noData.clear();
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            // The first raster defines the grid and is read as it is. The others are put on that
            // grid before their shape is taken, and by the nearest cell, so their values stay ones
            // that the raster holds.
            if (i > 0)
                ReadOnGrid(*m_inputs[i], m_inputs.front()->Dataset().GetSpatialReference(), Resampling::Nearest);
            m_inputs[i]->KeepStoredCells();
            const RasterShape shape = ShapeOf(*m_inputs[i]);
            m_shape.pixelType = CommonType(m_shape.pixelType, shape.pixelType);
            for (int band = 0; band < shape.bands; ++band) {
                // Output band to raster and its own band. Three bands followed by one give (0,0),
                // (0,1), (0,2), (1,0), so output band 3 reads band 0 of the second raster. The
                // NoData list grows in step.
                m_bands.emplace_back(i, band);
                m_shape.noData.push_back(shape.noData[static_cast<size_t>(band)]);
            }
        }
        m_shape.bands = static_cast<int>(m_bands.size());
        // Comes last, as it needs the common pixel type and the NoData of all bands to be settled.
        MarkCellsBeyond();
    }

    void Compute(int band, const CellWindow& window, double* cells) override {
        const auto [input, own] = m_bands[static_cast<size_t>(band)];
        m_inputs[input]->Read(own, window, cells);
    }
    ValueScaling Scaling(int band) override {
        const auto [input, own] = m_bands[static_cast<size_t>(band)];
        return m_inputs[input]->Scaling(own);
    }
    std::optional<std::vector<ColormapEntry>> Colormap(int band) const override {
        const auto [input, own] = m_bands.at(static_cast<size_t>(band));
        return m_inputs[input]->Colormap(own);
    }
    std::optional<RasterValueTable> AttributeTable(int band) const override {
        const auto [input, own] = m_bands.at(static_cast<size_t>(band));
        return m_inputs[input]->AttributeTable(own);
    }
    String BandName(int band) const override {
        const auto [input, own] = m_bands.at(static_cast<size_t>(band));
        return m_inputs[input]->BandName(own);
    }

private:
    /// Cells of the grid beyond a raster have no data, and 0 would pass them off as data. As the Composite Bands
    /// tool gives them, they take the first NoData of the bands, else a value that no cell of the rasters on the grid
    /// holds, the type widened where they hold all; the bands without a NoData take it too, as a read of the function
    /// raster takes one for all its bands.
    void MarkCellsBeyond() {
        // The first raster is left out, for the grid is its own. If no other raster falls short of
        // the grid, there are no empty cells to mark, and type and NoData stay as they are.
        if (std::ranges::none_of(m_inputs | std::views::drop(1),
                                 [](const auto& input) { return input->View().ReachesBeyondSources(); }))
            return;
        const auto named = std::ranges::find_if(m_shape.noData, [](const auto& value) { return value.has_value(); });
        std::optional<double> noData = named == m_shape.noData.end() ? std::nullopt : *named;
        if (!noData) {
            // Counted once while the rasters' files stay as they are, as the function raster is opened anew by every
            // step of a tool.
            std::vector<CountedView> views;
            for (const auto& input : m_inputs) {
                views.push_back({input->View()});
                views.back().raster.SetPixelType(input->Dataset().GetPixelType());
            }
            // The search runs in the common type. If U8 rasters leave, say, 7 unused, a value of
            // that kind is taken and the type stays. If 0 to 255 all occur, the type moves to the
            // one WiderType gives and its maximum becomes NoData; if there is no wider type, the
            // maximum of the present one is kept.
            const std::optional<double> free = FreeValueOfCells(views, m_shape.pixelType);
            noData = free.value_or(RangeOf(m_shape.pixelType).maximum);
            if (const std::optional<PixelType> wider = WiderType(m_shape.pixelType); !free && wider) {
                m_shape.pixelType = *wider;
                noData = RangeOf(*wider).maximum;
            }
        }
        // Bands that have their own NoData keep it; only the empty entries are filled.
        for (std::optional<double>& value : m_shape.noData) {
            if (!value)
                value = noData;
        }
    }

    std::vector<std::unique_ptr<FunctionInput>> m_inputs;
    std::vector<std::pair<size_t, int>> m_bands;
};

/// Raster (op) Raster2, band by band; either may be a constant, and one band of one is taken for every band of the
/// other.
class Arithmetic final : public CellFunction {
public:
    Arithmetic(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        m_operation = OperationOf(Keyword("Operation", ""));
        // The order matters: Raster becomes operand 0 and Raster2 operand 1, and Compute relies on
        // that for minus, divide and power.
        for (const StringView name : {StringView("Raster"), StringView("Raster2")}) {
            const FunctionValue& value = Required(name);
            Operand operand;
            if (const std::optional<double> constant = value.AsNumber())
                operand.constant = *constant;
            else
                operand.input = OpenInput(value, name);
            m_operands.push_back(std::move(operand));
        }
        // The first operand that is a raster gives the grid, so with a constant for Raster it is
        // Raster2's. The pointer stays good after the operands were moved into the vector, as each
        // input is held through a unique_ptr.
        FunctionInput* grid = m_operands[0].input ? m_operands[0].input.get() : m_operands[1].input.get();
        if (!grid)
            Refuse("neither Raster nor Raster2 is a raster");
        m_shape = ShapeOf(*grid);
        int bands = 1;
        // A raster of one band goes with any number: 1 and 3 bands give 3, while 3 and 4 are
        // refused. The count found so far starts at 1, so the first raster always passes.
        for (Operand& operand : m_operands) {
            if (!operand.input)
                continue;
            if (operand.input.get() != grid)
                ReadOnGrid(*operand.input, grid->Dataset().GetSpatialReference(), Resampling::Nearest);
            const int own = operand.input->Bands();
            if (own != 1 && bands != 1 && own != bands)
                Refuse(Format("its rasters have {} and {} bands", bands, own));
            bands = std::max(bands, own);
        }
        m_shape.bands = bands;
        // Whatever the inputs' types, the result is real, so 1 / 2 gives 0.5 for whole numbers
        // too, and every band gets the NoData of reals.
        m_shape.pixelType = PixelType::F32;
        m_shape.noData.assign(static_cast<size_t>(bands), c_realNoData);
    }

    void Compute(int band, const CellWindow& window, double* cells) override {
        const size_t count = static_cast<size_t>(window.CellCount());
        // The first operand is filled straight into the output and overwritten cell by cell; the
        // second needs room of its own.
        std::vector<double> second(count);
        Fill(m_operands[0], band, window, cells);
        Fill(m_operands[1], band, window, second.data());
        for (size_t i = 0; i < count; ++i) {
            const double a = cells[i], b = second[i];
            double value = c_nan;
            switch (m_operation) {
                case 1: value = a + b; break;
                case 2: value = a - b; break;
                case 3: value = a * b; break;
                // Covers 0 / 0 and a / 0 alike, and -0.0 as well, which compares equal to 0.
                case 4: value = b == 0 ? c_nan : a / b; break;
                case 5: value = std::pow(a, b); break;
                default: break;
            }
            // Catches what the operations leave without a finite result: a negative number to the
            // power 0.5 is NaN, and 10 to the power 400 overflows to infinity. Both become cells
            // without data.
            cells[i] = std::isfinite(value) ? value : c_nan;
        }
    }

private:
    // Either a raster or a constant: where input is null, constant holds the value.
    struct Operand {
        std::unique_ptr<FunctionInput> input;
        double constant = 0;
    };

    // The numbers 1 to 5 returned here are the cases of the switch in Compute; a new operation
    // needs both. The names are compared exactly and are all in capitals.
    int OperationOf(const String& keyword) const {
        static const std::pair<StringView, int> c_names[] = {
            {"1", 1},        {"+", 1},     {"PLUS", 1}, {"2", 2}, {"-", 2},      {"MINUS", 2}, {"3", 3}, {"*", 3},
            {"MULTIPLY", 3}, {"TIMES", 3}, {"4", 4},    {"/", 4}, {"DIVIDE", 4}, {"5", 5},     {"^", 5}, {"POWER", 5}};
        for (const auto& [name, code] : c_names) {
            if (keyword == name)
                return code;
        }
        Refuse(Format("its Operation \"{}\" is none of PLUS, MINUS, MULTIPLY, DIVIDE and POWER", keyword));
    }

    void Fill(Operand& operand, int band, const CellWindow& window, double* cells) {
        if (!operand.input)
            return std::fill(cells, cells + window.CellCount(), operand.constant);
        // A raster of one band is read at band 0 for every output band, which is how it spreads
        // over the bands of the other.
        operand.input->Read(operand.input->Bands() == 1 ? 0 : band, window, cells);
    }

    int m_operation = 1;
    std::vector<Operand> m_operands;
};

/// One band computed from the bands of one raster: NDVI and SAVI of the bands that BandIndexes names, or an
/// Expression of B1, B2, ...
class BandArithmetic final : public CellFunction {
public:
    BandArithmetic(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        m_input = OpenInput("Raster");
        m_shape = ShapeOf(*m_input);
        // Without a Method, a given Expression decides: present, it is used; absent, the function
        // is NDVI.
        const String method = Keyword("Method", Optional("Expression") ? "USER_DEFINED" : "NDVI");
        String expression;
        // BandIndexes is left unread for an expression, whose band numbers stand in its own text.
        const std::vector<double> indexes = method == "USER_DEFINED" ? std::vector<double>() : Numbers("BandIndexes");
        if (method == "NDVI" || method == "1") {
            if (indexes.size() != 2)
                Refuse("NDVI takes BandIndexes \"NIR Red\"");
            // The fixed methods are written as expressions too, so that one evaluator and one band
            // test serve all. BandIndexes "4 3" gives (B4 - B3) / (B4 + B3).
            expression = Format("(B{0} - B{1}) / (B{0} + B{1})", indexes[0], indexes[1]);
        } else if (method == "SAVI" || method == "2") {
            if (indexes.size() != 3)
                Refuse("SAVI takes BandIndexes \"NIR Red L\"");
            // The third number is the soil term and not a band. "4 3 0.5" gives (B4 - B3) / (B4 +
            // B3 + 0.5) * (1 + 0.5); cells of 0.5 and 0.1 come to 0.4 / 1.1 * 1.5, about 0.545.
            expression = Format("(B{0} - B{1}) / (B{0} + B{1} + {2}) * (1 + {2})", indexes[0], indexes[1],
                                NumberText(indexes[2]));
        } else if (method == "USER_DEFINED" || method == "0") {
            expression = Required("Expression").AsText();
        } else {
            Refuse(Format("its Method \"{}\" is none of NDVI, SAVI and USER_DEFINED", method));
        }
        // An expression that cannot be read is reported through Refuse like any other bad
        // argument, with the parser's text.
        try {
            m_expression = BandExpression(expression);
        } catch (const Error& error) {
            Refuse(error.what());
        }
        // Tests the bands against the input's count, so it must come before m_shape.bands becomes
        // 1. Compute indexes its list by these numbers without a further test.
        for (const int band : m_expression.Bands()) {
            if (band < 1 || band > m_shape.bands)
                Refuse(Format("its raster has no band {}; its bands are 1 to {}", band, m_shape.bands));
        }
        m_shape.bands = 1;
        m_shape.pixelType = PixelType::F32;
        m_shape.noData = {c_realNoData};
        // Compute fetches the cells of one window once for each band that the expression names.
        m_inputsPerWindow = m_expression.Bands().size();
    }

    void Compute(int, const CellWindow& window, double* cells) override {
        // One entry for each input band, so that B3 is found at index 2. Bands that the expression
        // does not name are not read and stay empty spans.
        std::vector<std::span<const double>> bands(static_cast<size_t>(m_input->Bands()));
        for (const int band : m_expression.Bands())
            bands[static_cast<size_t>(band - 1)] = Cells(*m_input, band - 1, window);
        m_expression.Evaluate(bands, std::span(cells, static_cast<size_t>(window.CellCount())));
    }

private:
    std::unique_ptr<FunctionInput> m_input;
    BandExpression m_expression;
};

/// A linear stretch of each band from the range that its statistics give to Min..Max.
class Stretch final : public CellFunction {
public:
    Stretch(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        m_input = OpenInput("Raster");
        m_shape = ShapeOf(*m_input);
        const String type = Keyword("StretchType", "MINMAX");
        if (type != "NONE" && type != "MINMAX" && type != "STANDARD_DEVIATION")
            Refuse(Format("its StretchType \"{}\" is none of NONE, MINMAX and STANDARD_DEVIATION", type));
        m_none = type == "NONE";
        // Cells that no stretch changes go on as they are stored, with their scale.
        if (m_none)
            m_input->KeepStoredCells();
        const double deviations = Number("NumberOfStandardDeviations", 2);
        m_minimum = Number("Min", 0);
        m_maximum = Number("Max", 255);
        if (m_minimum >= m_maximum)
            Refuse("its Min is not less than its Max");
        m_least = m_minimum;
        const std::vector<double> given = Numbers("Statistics");
        if (!given.empty() && given.size() != 4 * static_cast<size_t>(m_shape.bands))
            Refuse("its Statistics are not four numbers (min max mean deviation) for each band");
        // With NONE no statistics are gathered and m_ranges stays empty. Otherwise given
        // Statistics spare the computation over the whole raster; band 1 takes the numbers at 4 to
        // 7 of the list.
        for (int band = 0; band < m_shape.bands && !m_none; ++band) {
            const BandStatistics statistics = given.empty() ? WholeStatistics(m_input->Dataset(), band)
                                                            : BandStatistics{given[4 * band], given[4 * band + 1],
                                                                             given[4 * band + 2], given[4 * band + 3]};
            if (type == "MINMAX")
                m_ranges.emplace_back(statistics.minimum, statistics.maximum);
            else
                m_ranges.emplace_back(statistics.mean - deviations * statistics.standardDeviation,
                                      statistics.mean + deviations * statistics.standardDeviation);
        }
        if (!m_none) {
            // Bytes are used when both ends of the output range are whole numbers within 0 to 255;
            // "0 to 1.5" or "-10 to 10" is given in F32.
            const bool bytes = m_minimum >= 0 && m_maximum <= 255 && m_minimum == std::trunc(m_minimum) &&
                               m_maximum == std::trunc(m_maximum);
            m_shape.pixelType = bytes ? PixelType::U8 : PixelType::F32;
            // NoData is a value that no stretched cell takes: 0 below Min, else 255 above Max; where Min..Max is the
            // whole of 0..255, the cells that stretch to 0 take 1, so that none of them reads as NoData.
            const double byteNoData = m_minimum > 0 || m_maximum == 255 ? 0 : 255;
            // Only bands that had a NoData get the new one. m_least is shared by all bands, so one
            // band with a NoData is enough to raise it to 1 for the 0 to 255 range.
            for (std::optional<double>& noData : m_shape.noData) {
                if (noData)
                    noData = bytes ? byteNoData : c_realNoData;
                if (noData && bytes && m_minimum == 0 && m_maximum == 255)
                    m_least = 1;
            }
        }
    }

    void Compute(int band, const CellWindow& window, double* cells) override {
        m_input->Read(band, window, cells);
        // Must leave before m_ranges is used, which is empty for NONE.
        if (m_none)
            return;
        const auto [low, high] = m_ranges[static_cast<size_t>(band)];
        for (int64_t i = 0; i < window.CellCount(); ++i) {
            if (std::isnan(cells[i]))
                continue;
            // With range 60 to 140 and output 0 to 255, a cell of 100 gives 40 * 255 / 80 = 127.5,
            // and one of 150 gives about 286.9, which the clamp cuts to 255. A band whose range
            // has no width would divide by zero, so its cells take Min instead.
            const double value =
                high > low ? m_minimum + (cells[i] - low) * (m_maximum - m_minimum) / (high - low) : m_minimum;
            cells[i] = std::clamp(value, m_least, m_maximum);
        }
    }
    // Stretched cells are new numbers to which the input's scale no longer applies, so they report
    // the default one.
    ValueScaling Scaling(int band) override { return m_none ? m_input->Scaling(band) : ValueScaling{}; }

private:
    std::unique_ptr<FunctionInput> m_input;
    bool m_none = false;
    double m_minimum = 0, m_maximum = 255;
    /// The least value of a stretched cell with data: Min, unless that is NoData.
    double m_least = 0;
    std::vector<std::pair<double, double>> m_ranges;
};

/// The first band, with the colours of Colormap: a list of [value, red, green, blue].
class Colormap final : public CellFunction {
public:
    Colormap(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        m_input = OpenInput("Raster");
        m_input->KeepStoredCells();
        m_shape = ShapeOf(*m_input);
        m_shape.bands = 1;
        // Keeps the NoData of the first band, the one that Compute reads.
        m_shape.noData.resize(1);
        if (IsFloatingPoint(m_shape.pixelType))
            Refuse("a colormap colours whole numbers, and its raster holds reals");
        const std::vector<double> numbers = Numbers("Colormap");
        // Four numbers make an entry: 1 255 0 0 2 0 0 255 colours the value 1 red and 2 blue.
        if (numbers.empty() || numbers.size() % 4 != 0)
            Refuse("its Colormap is not a list of [value, red, green, blue]");
        std::vector<ColormapEntry> entries;
        for (size_t i = 0; i < numbers.size(); i += 4) {
            // Starts at 1 to skip the value itself; just the three colour parts are held to whole
            // numbers from 0 to 255.
            for (size_t k = 1; k < 4; ++k) {
                if (numbers[i + k] < 0 || numbers[i + k] > 255 || numbers[i + k] != std::trunc(numbers[i + k]))
                    Refuse(Format("the colour of {} in its Colormap is not three numbers 0 to 255",
                                  NumberText(numbers[i])));
            }
            entries.push_back({static_cast<int>(numbers[i]), static_cast<int>(numbers[i + 1]),
                               static_cast<int>(numbers[i + 2]), static_cast<int>(numbers[i + 3])});
        }
        // The colours go into the base's member. An override of Colormap as in Identity is not
        // possible here, since within a class of that name it would declare a constructor.
        m_colormap = std::move(entries);
    }

    void Compute(int, const CellWindow& window, double* cells) override { m_input->Read(0, window, cells); }
    ValueScaling Scaling(int) override { return m_input->Scaling(0); }

private:
    std::unique_ptr<FunctionInput> m_input;
};

/// Rasters combined by Operator on the grid that holds them all, of the first one's cells.
class MosaicFunction final : public CellFunction {
public:
    MosaicFunction(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        // The inputs live only for the length of the constructor; their views are what goes on,
        // moved into m_mosaic.
        std::vector<std::unique_ptr<FunctionInput>> inputs = OpenInputs("Rasters");
        std::vector<Raster> views;
        for (const std::unique_ptr<FunctionInput>& input : inputs)
            views.push_back(input->View());
        // Band count and NoData come from the first raster; pixel type and grid are then widened
        // to take in the others.
        m_shape = ShapeOf(*inputs.front());
        for (const std::unique_ptr<FunctionInput>& input : inputs)
            m_shape.pixelType = CommonType(m_shape.pixelType, input->Dataset().GetPixelType());
        // Has to run before the views are moved into the mosaic, which is built on this very grid.
        m_shape.grid = Mosaic::UnionGrid(views, m_shape.grid);
        // Inputs of different scales give the values that their cells stand for, in reals.
        MosaicOptions options{.op = MosaicOperatorOfKeyword(Keyword("Operator", "FIRST")),
                              .valuesWhereScalesDiffer = true};
        m_mosaic = std::make_unique<Mosaic>(std::move(views), m_shape.grid, std::move(options));
        // Known only once the mosaic exists. A band that gives scaled values may hold fractions,
        // so a whole-number type is raised to one that also holds F32.
        for (int band = 0; band < m_shape.bands; ++band)
            if (m_mosaic->GivesValues(band))
                m_shape.pixelType = CommonType(m_shape.pixelType, PixelType::F32);
        // Comes after the type is final: rasters of whole numbers without a NoData may have turned
        // real just above, and then need the NoData of reals.
        if (!m_shape.noData[0] && IsFloatingPoint(m_shape.pixelType))
            m_shape.noData.assign(m_shape.noData.size(), c_realNoData);
    }

    void Compute(int band, const CellWindow& window, double* cells) override {
        m_mosaic->Fill(window, band, std::span(cells, static_cast<size_t>(window.CellCount())));
    }
    ValueScaling Scaling(int band) override {
        const std::vector<ValueScaling>& scalings = m_mosaic->Scalings();
        // A band past the end of the mosaic's list has no scale of its own and gets the default.
        return band < std::ssize(scalings) ? scalings[static_cast<size_t>(band)] : ValueScaling{};
    }

private:
    std::unique_ptr<Mosaic> m_mosaic;
};

// Gives each class a plain function of one signature, so that its address can stand in c_kinds. It
// requires a constructor taking the node and the folder.
template <class Function>
std::unique_ptr<CellFunction> Make(const RasterFunctionNode& node, const String& folder) {
    return std::make_unique<Function>(node, folder);
}

// An entry of the table: what callers may ask about a function, and how to build it.
struct FunctionKind {
    CellFunctionInfo info;
    std::unique_ptr<CellFunction> (*make)(const RasterFunctionNode&, const String&);
};

// The one list that lookup, argument checks and error texts all work from, so a new function needs
// an entry here. The argument names must match those its constructor asks for: one left out is
// rejected, or ignored with a notice, before the constructor runs. The third value, true for the
// adapters, switches that check off.
const FunctionKind c_kinds[] = {
    {{"Identity", {"Raster"}}, Make<Identity>},
    {{"Clip", {"Raster", "Extent"}}, Make<Clip>},
    {{"ExtractBands", {"Raster", "BandIDs"}}, Make<ExtractBands>},
    {{"CompositeBands", {"Rasters"}}, Make<CompositeBands>},
    {{"Arithmetic", {"Raster", "Raster2", "Operation"}}, Make<Arithmetic>},
    {{"BandArithmetic", {"Raster", "Method", "BandIndexes", "Expression"}}, Make<BandArithmetic>},
    {{"Stretch", {"Raster", "StretchType", "NumberOfStandardDeviations", "Min", "Max", "Statistics"}}, Make<Stretch>},
    {{"Colormap", {"Raster", "Colormap"}}, Make<Colormap>},
    {{"Mosaic", {"Rasters", "Operator"}}, Make<MosaicFunction>},
    {{"Pansharpening", {"Panchromatic", "Multispectral", "Method", "Weights"}}, MakePansharpeningFunction},
    {{"Hillshade", {"Raster", "Azimuth", "Altitude", "ZFactor"}}, MakeHillshadeFunction},
    {{"Slope", {"Raster", "ZFactor", "SlopeType"}}, MakeSlopeFunction},
    {{"GPAdapter", AdapterArguments(), true}, MakeAdapterFunction},
    {{"BlockAdjustment", {"Raster", "Kind", "Parameters"}}, Make<BlockAdjustment>},
    // The names under which mosaic datasets and earlier templates keep two of them.
    {{"Mosaic Function", {"Rasters", "Operator"}}, Make<MosaicFunction>},
    {{"GPAdapterFunction", AdapterArguments(), true}, MakeAdapterFunction},
};

}  // namespace

// Compares without regard to case, so "extent" is taken for Extent.
bool CellFunctionInfo::Takes(StringView argument) const {
    return std::ranges::any_of(arguments, [&](StringView own) { return EqualsNoCase(own, argument); });
}

// Returns a pointer into c_kinds, which lives as long as the program, so the caller neither owns
// nor frees it; null tells that no function has the name.
const CellFunctionInfo* FindCellFunction(StringView name) {
    for (const FunctionKind& kind : c_kinds) {
        if (EqualsNoCase(kind.info.name, name))
            return &kind.info;
    }
    return nullptr;
}

std::unique_ptr<CellFunction> MakeCellFunction(const RasterFunctionNode& node, const String& folder) {
    for (const FunctionKind& kind : c_kinds) {
        if (!EqualsNoCase(kind.info.name, node.function))
            continue;
        // The adapter judges its tool's parameters itself. A variable that a template keeps under a name of no
        // argument, such as the list of rasters of a template over a mosaic, is the template's own: it is not used.
        const StringArray names(kind.info.arguments.begin(), kind.info.arguments.end());
        // Looks at every name the node holds before anything is opened. A misspelt argument with a
        // value, such as "Extnt" for Clip, ends in an error and not in a result that leaves it
        // out; a missing argument is left to the constructor.
        for (const auto& [name, value] : node.arguments) {
            if (kind.info.takesToolParameters || kind.info.Takes(name))
                continue;
            if (value.kind != FunctionValue::Kind::Variable)
                throw Error(
                    Format("The raster function {} cannot be computed: it {}", node.function, NoArgument(name, names)),
                    E_INVALIDARG);
            // The notice goes to the reader's current collection, if there is one; without it the
            // variable is passed over silently. The function is built in both cases.
            if (const std::shared_ptr<ReadNotices> notices = ReadNotices::Current())
                notices->Post(Message{0, Format("The raster function {} {} Its variable {} is not used.", node.function,
                                                NoArgument(name, names), value.text)});
        }
        return kind.make(node, folder);
    }
    // Reached when no entry has the name. The text lists all names in the table, the alternative
    // ones included.
    throw Error(Format("The raster function {} is unknown. The functions are {}.", node.function,
                       Join(StringArray(CellFunctionNames().begin(), CellFunctionNames().end()), ", ")),
                E_INVALIDARG);
}

std::span<const StringView> CellFunctionNames() {
    // Built on the first call and kept for good, so the span returned stays valid. The views in it
    // point at the names in c_kinds and copy no text.
    static const std::vector<StringView> names = [] {
        std::vector<StringView> all;
        for (const FunctionKind& kind : c_kinds)
            all.push_back(kind.info.name);
        return all;
    }();
    return names;
}

}  // namespace kessaline
