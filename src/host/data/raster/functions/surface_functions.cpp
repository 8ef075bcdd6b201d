// Slope and Hillshade, the functions of function rasters that read a surface.

#include <cmath>

#include "host/data/raster/functions/cell_function.h"
#include "host/data/read_notices.h"
#include "host/geometry/messages.h"

namespace kessaline {
namespace {

constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double c_degrees = 180 / std::numbers::pi;
/// 1.5 times 2 to the 52nd: a double of magnitude below 2 to the 51st added to it and taken away again is rounded to
/// a whole number as the rounding mode rounds.
constexpr double c_rounding = 6755399441055744.0;

/// What Slope and Hillshade share: the gradient of a surface by the third-order finite difference of the eight
/// neighbours, where a neighbour beyond the grid takes the value of the nearest cell of the grid, and one without data
/// the value of the centre cell.
class Surface : public CellFunction {
public:
    Surface(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        m_input = OpenInput("Raster");
        m_shape = ShapeOf(*m_input);
        m_shape.bands = 1;
        m_zFactor = Number("ZFactor", 1);
        // Heights in metres or feet over cells a fraction of a degree wide make every slope nearly vertical.
        if (m_zFactor == 1 && m_input->View().GetSpatialReference().IsGeographic())
            ReadNotices::PostToRun(msg::NotProjected(m_input->Dataset().Path())
                                       .With(Format("The raster function {} takes the heights in the unit of the "
                                                    "cells' width, the degree, unless a ZFactor turns them into "
                                                    "degrees.",
                                                    Name())));
    }

    void Compute(int, const CellWindow& window, double* cells) override {
        ForEachRow(window,
                   [&](int64_t r, std::span<const double> row) { std::ranges::copy(row, cells + r * window.columns); });
    }

    /// The cells as the function's type stores them, as `Compute` gives them and a store of that type keeps them:
    /// those without data take the NoData, or 0.
    bool ComputeStored(int, const CellWindow& window, void* cells) override {
        if (m_shape.masked || (m_shape.pixelType != PixelType::U8 && m_shape.pixelType != PixelType::F32))
            return false;
        const std::optional<double> noData = m_shape.noData.at(0);
        const PixelRange range = RangeOf(m_shape.pixelType);
        if (m_shape.pixelType == PixelType::U8) {
            const double empty = noData.value_or(0);
            ForEachRow(window, [&](int64_t r, std::span<const double> row) {
                uint8_t* out = static_cast<uint8_t*>(cells) + r * window.columns;
                for (size_t c = 0; c < row.size(); ++c) {
                    const double cell = row[c];
                    // Rounded to the nearest, ties to even, as std::nearbyint does, by the sum's own rounding.
                    const double fitted = cell < range.minimum   ? range.minimum
                                          : cell > range.maximum ? range.maximum
                                                                 : cell;
                    const double whole = (fitted + c_rounding) - c_rounding;
                    out[c] = static_cast<uint8_t>(static_cast<int>(std::isnan(cell) ? empty : whole));
                }
            });
        } else {
            const float empty = noData ? static_cast<float>(*noData) : std::numeric_limits<float>::quiet_NaN();
            ForEachRow(window, [&](int64_t r, std::span<const double> row) {
                float* out = static_cast<float*>(cells) + r * window.columns;
                for (size_t c = 0; c < row.size(); ++c) {
                    const double cell = row[c];
                    out[c] = std::isnan(cell)      ? empty
                             : std::isfinite(cell) ? static_cast<float>(std::clamp(cell, range.minimum, range.maximum))
                                                   : static_cast<float>(cell);
                }
            });
        }
        return true;
    }

protected:
    /// Of the gradients of a row of cells, with z already scaled; those of cells without data are not a number, and
    /// what they give is replaced.
    virtual void Of(std::span<const double> dxs, std::span<const double> dys, std::span<double> cells) const = 0;

private:
    /// Tells `row(r, cells)` the cells of each row of the window in turn, from the surface about it, read as reals of
    /// 32 bits where it stores them so.
    template <class Row>
    void ForEachRow(const CellWindow& window, Row&& row) {
        const RasterGrid& grid = m_shape.grid;
        const int64_t c0 = std::max<int64_t>(window.column - 1, 0), r0 = std::max<int64_t>(window.row - 1, 0);
        const int64_t c1 = std::min(window.column + window.columns + 1, grid.columns);
        const int64_t r1 = std::min(window.row + window.rows + 1, grid.rows);
        const CellWindow around{c0, r0, c1 - c0, r1 - r0};
        const auto count = static_cast<size_t>(around.CellCount());
        m_dxs.resize(static_cast<size_t>(window.columns));
        m_dys.resize(m_dxs.size());
        m_row.resize(m_dxs.size());
        m_floats.resize(count);
        if (m_input->ReadFloats(0, around, m_floats.data())) {
            RowsOf(window, around, m_floats.data(), row);
        } else {
            m_doubles.resize(count);
            m_input->Read(0, around, m_doubles.data());
            RowsOf(window, around, m_doubles.data(), row);
        }
    }

    template <class Cell, class Row>
    void RowsOf(const CellWindow& window, const CellWindow& around, const Cell* z, Row&& row) {
        // Which rows read have a cell without data, whose neighbours then take the centre's value.
        m_gapRows.assign(static_cast<size_t>(around.rows), 0);
        for (int64_t r = 0; r < around.rows; ++r) {
            const Cell* line = z + r * around.columns;
            bool gap = false;
            for (int64_t c = 0; c < around.columns; ++c)
                gap |= std::isnan(line[c]);
            m_gapRows[static_cast<size_t>(r)] = gap;
        }
        for (int64_t r = 0; r < window.rows; ++r) {
            const int64_t here = window.row + r - around.row;
            const int64_t above = std::max<int64_t>(here - 1, 0), below = std::min(here + 1, around.rows - 1);
            const bool gaps = m_gapRows[static_cast<size_t>(above)] || m_gapRows[static_cast<size_t>(here)] ||
                              m_gapRows[static_cast<size_t>(below)];
            Gradients(z + above * around.columns, z + here * around.columns, z + below * around.columns,
                      window.column - around.column, window.columns, around.columns, gaps);
            Of(m_dxs, m_dys, m_row);
            for (size_t c = 0; c < m_row.size(); ++c)
                m_row[c] = std::isnan(m_dxs[c]) ? c_nan : m_row[c];
            row(r, std::span<const double>(m_row));
        }
    }

    /// The gradients of `count` cells of a row from `first` on, of rows of `columns` cells read, each column clamped to
    /// those, so that a cell on the grid's edge takes its own column for the one beyond.
    template <class Cell>
    void Gradients(const Cell* above, const Cell* here, const Cell* below, int64_t first, int64_t count,
                   int64_t columns, bool gaps) {
        const RasterGrid& grid = m_shape.grid;
        const double xScale = m_zFactor / (8 * grid.cellWidth), yScale = m_zFactor / (8 * grid.cellHeight);
        double* const dxs = m_dxs.data();
        double* const dys = m_dys.data();
        const auto one = [&](int64_t c) {
            const int64_t column = first + c;
            const int64_t left = column > 0 ? column - 1 : column;
            const int64_t right = column + 1 < columns ? column + 1 : column;
            const double e = here[column];
            if (std::isnan(e)) {
                dxs[c] = dys[c] = c_nan;
                return;
            }
            const auto at = [e](double value) { return std::isnan(value) ? e : value; };
            const double a = at(above[left]), b = at(above[column]), cc = at(above[right]);
            const double d = at(here[left]), f = at(here[right]);
            const double g = at(below[left]), h = at(below[column]), i = at(below[right]);
            dxs[c] = ((cc + 2 * f + i) - (a + 2 * d + g)) * xScale;
            dys[c] = ((g + 2 * h + i) - (a + 2 * b + cc)) * yScale;
        };
        if (gaps) {
            for (int64_t c = 0; c < count; ++c)
                one(c);
            return;
        }
        // Where no cell of the three rows lacks data, the cells whose neighbours all lie within are found at once.
        const int64_t from = first > 0 ? 0 : 1, to = first + count < columns ? count : count - 1;
        for (int64_t c = 0; c < std::min(from, count); ++c)
            one(c);
        for (int64_t c = from; c < to; ++c) {
            const int64_t column = first + c;
            const double a = above[column - 1], b = above[column], cc = above[column + 1];
            const double d = here[column - 1], f = here[column + 1];
            const double g = below[column - 1], h = below[column], i = below[column + 1];
            dxs[c] = ((cc + 2 * f + i) - (a + 2 * d + g)) * xScale;
            dys[c] = ((g + 2 * h + i) - (a + 2 * b + cc)) * yScale;
        }
        for (int64_t c = std::max(to, from); c < count; ++c)
            one(c);
    }

    std::unique_ptr<FunctionInput> m_input;
    double m_zFactor = 1;
    std::vector<float> m_floats;
    std::vector<double> m_doubles, m_dxs, m_dys, m_row;
    std::vector<uint8_t> m_gapRows;
};

/// The steepest slope, in degrees (DEGREE) or as a percentage of rise (PERCENT_RISE).
class Slope final : public Surface {
public:
    Slope(const RasterFunctionNode& node, const String& folder) : Surface(node, folder) {
        const String type = Keyword("SlopeType", "DEGREE");
        if (type != "DEGREE" && type != "PERCENT_RISE")
            Refuse(Format("its SlopeType \"{}\" is neither DEGREE nor PERCENT_RISE", type));
        m_percent = type == "PERCENT_RISE";
        m_shape.pixelType = PixelType::F32;
        m_shape.noData = {c_realNoData};
    }

private:
    void Of(std::span<const double> dxs, std::span<const double> dys, std::span<double> cells) const override {
        for (size_t c = 0; c < cells.size(); ++c) {
            const double rise = std::sqrt(dxs[c] * dxs[c] + dys[c] * dys[c]);
            cells[c] = m_percent ? rise * 100 : std::atan(rise) * c_degrees;
        }
    }

    bool m_percent = false;
};

/// The brightness 0 to 255 of a surface lit from Azimuth (degrees clockwise from north) at Altitude (degrees).
class Hillshade final : public Surface {
public:
    Hillshade(const RasterFunctionNode& node, const String& folder) : Surface(node, folder) {
        const double azimuth = Number("Azimuth", 315), altitude = Number("Altitude", 45);
        if (altitude < 0 || altitude > 90)
            Refuse("its Altitude is not 0 to 90 degrees");
        const double zenith = (90 - altitude) / c_degrees;
        const double azimuthMath = std::fmod(360 - azimuth + 90, 360) / c_degrees;
        m_cosZenith = std::cos(zenith);
        m_sinZenithCos = std::sin(zenith) * std::cos(azimuthMath);
        m_sinZenithSin = std::sin(zenith) * std::sin(azimuthMath);
        m_shape.pixelType = PixelType::U8;
        // Cells without a surface to shade keep having no data: NoData 0, the shades then 1 to 255.
        m_lowest = m_shape.noData.at(0) ? 1 : 0;
        m_shape.noData = {m_lowest ? std::optional<double>(0) : std::nullopt};
    }

private:
    /// cos(zenith) cos(slope) + sin(zenith) sin(slope) cos(azimuth - aspect), with the slope's tangent the gradient's
    /// length r and the aspect that of (-dx, dy): its cosine and sine are -dx / r and dy / r, and the slope's are
    /// 1 / sqrt(1 + r^2) and r / sqrt(1 + r^2), so that one square root a cell gives the shade.
    void Of(std::span<const double> dxs, std::span<const double> dys, std::span<double> cells) const override {
        const double* __restrict x = dxs.data();
        const double* __restrict y = dys.data();
        double* __restrict out = cells.data();
        const double cosZenith = m_cosZenith, sinZenithSin = m_sinZenithSin, sinZenithCos = m_sinZenithCos;
        const double lowest = m_lowest;
        for (size_t c = 0; c < cells.size(); ++c) {
            const double dx = x[c], dy = y[c];
            const double shade = (cosZenith + sinZenithSin * dy - sinZenithCos * dx) / std::sqrt(1 + dx * dx + dy * dy);
            // Rounded half away from zero, as std::round would, of a brightness 0 to 255; a cell without data is
            // replaced after.
            const double lit = shade > 0 ? shade : 0.0;
            const double bright = std::min(255 * lit + 0.5, 255.5);
            const double whole = static_cast<double>(static_cast<int>(bright));
            out[c] = whole > lowest ? whole : lowest;
        }
    }

    double m_cosZenith = 0, m_sinZenithCos = 0, m_sinZenithSin = 0;
    double m_lowest = 0;
};

}  // namespace

std::unique_ptr<CellFunction> MakeSlopeFunction(const RasterFunctionNode& node, const String& folder) {
    return std::make_unique<Slope>(node, folder);
}

std::unique_ptr<CellFunction> MakeHillshadeFunction(const RasterFunctionNode& node, const String& folder) {
    return std::make_unique<Hillshade>(node, folder);
}

}  // namespace kessaline
