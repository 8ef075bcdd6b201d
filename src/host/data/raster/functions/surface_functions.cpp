// Slope and Hillshade, the functions of function rasters that read a surface.

#include <bit>
#include <cmath>

#include "host/data/raster/functions/cell_function.h"
#include "host/data/read_notices.h"
#include "host/geometry/messages.h"
#include "platform/arc_tangents.h"

namespace kessaline {
namespace {

constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double c_degrees = 180 / std::numbers::pi;
/// 1.5 times 2 to the 52nd: a double of magnitude below 2 to the 51st added to it and taken away again is rounded to
/// a whole number as the rounding mode rounds.
constexpr double c_rounding = 6755399441055744.0;

// The loops over rows below are built also for the wider vectors, where the processor has them: their sums,
// products, quotients and square roots are those of the narrower ones, each rounded as the standard asks, and none is
// fused, so that the cells are the same on every processor.
#define KESSALINE_ROWS __attribute__((target_clones("avx512f", "avx2", "default")))

/// Whether a row of reals has one that is not a number.
KESSALINE_ROWS bool HasGap(const float* cells, size_t count) {
    uint32_t gap = 0;
    for (size_t c = 0; c < count; ++c)
        gap |= static_cast<uint32_t>((std::bit_cast<uint32_t>(cells[c]) & 0x7FFFFFFFu) > 0x7F800000u);
    return gap != 0;
}

/// The gradients of `count` cells whose eight neighbours all lie within the rows and have data, each row given from
/// the column left of the first cell.
KESSALINE_ROWS void InnerGradients(const float* above, const float* here, const float* below, size_t count,
                                   double xScale, double yScale, double* __restrict dxs, double* __restrict dys) {
    for (size_t c = 0; c < count; ++c) {
        const double a = above[c], b = above[c + 1], cc = above[c + 2];
        const double d = here[c], f = here[c + 2];
        const double g = below[c], h = below[c + 1], i = below[c + 2];
        dxs[c] = ((cc + 2 * f + i) - (a + 2 * d + g)) * xScale;
        dys[c] = ((g + 2 * h + i) - (a + 2 * b + cc)) * yScale;
    }
}

/// Where a cell's gradient is not a number, its value is not either.
KESSALINE_ROWS void KeepGaps(const double* __restrict dxs, double* __restrict cells, size_t count) {
    for (size_t c = 0; c < count; ++c)
        cells[c] = dxs[c] != dxs[c] ? c_nan : cells[c];
}

/// The length of each gradient, times `scale`.
KESSALINE_ROWS void Rises(const double* __restrict dxs, const double* __restrict dys, double* __restrict rises,
                          size_t count, double scale) {
    for (size_t c = 0; c < count; ++c)
        rises[c] = std::sqrt(dxs[c] * dxs[c] + dys[c] * dys[c]) * scale;
}

/// cos(zenith) cos(slope) + sin(zenith) sin(slope) cos(azimuth - aspect), with the slope's tangent the gradient's
/// length r and the aspect that of (-dx, dy): its cosine and sine are -dx / r and dy / r, and the slope's are
/// 1 / sqrt(1 + r^2) and r / sqrt(1 + r^2), so that one square root a cell gives the shade; as a brightness 0 to 255,
/// rounded half away from zero, as std::round would, and no less than `lowest`.
KESSALINE_ROWS void Shades(const double* __restrict x, const double* __restrict y, double* __restrict out, size_t count,
                           double cosZenith, double sinZenithSin, double sinZenithCos, double lowest) {
    for (size_t c = 0; c < count; ++c) {
        const double dx = x[c], dy = y[c];
        const double shade = (cosZenith + sinZenithSin * dy - sinZenithCos * dx) / std::sqrt(1 + dx * dx + dy * dy);
        const double lit = shade > 0 ? shade : 0.0;
        const double bright = std::min(255 * lit + 0.5, 255.5);
        const double whole = static_cast<double>(static_cast<int>(bright));
        out[c] = whole > lowest ? whole : lowest;
    }
}

/// Cells as bytes, rounded to the nearest, ties to even, as std::nearbyint does, by the sum's own rounding, within
/// `least` and `most`; those that are not a number as `empty`.
KESSALINE_ROWS void Bytes(const double* __restrict cells, uint8_t* __restrict out, size_t count, double least,
                          double most, double empty) {
    for (size_t c = 0; c < count; ++c) {
        const double cell = cells[c];
        const double fitted = cell < least ? least : cell > most ? most : cell;
        const double whole = (fitted + c_rounding) - c_rounding;
        out[c] = static_cast<uint8_t>(static_cast<int>(cell != cell ? empty : whole));
    }
}

/// Cells as 32-bit reals, the finite ones within `least` and `most`; those that are not a number as `empty`.
KESSALINE_ROWS void Floats(const double* __restrict cells, float* __restrict out, size_t count, double least,
                           double most, float empty) {
    for (size_t c = 0; c < count; ++c) {
        const double cell = cells[c];
        // As std::clamp, by value.
        const double fitted = cell < least ? least : most < cell ? most : cell;
        const bool finite = std::fabs(cell) <= std::numeric_limits<double>::max();
        out[c] = cell != cell ? empty : static_cast<float>(finite ? fitted : cell);
    }
}

#undef KESSALINE_ROWS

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
        ForEachRow(window, false,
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
            ForEachRow(window, true, [&](int64_t r, std::span<const double> row) {
                Bytes(row.data(), static_cast<uint8_t*>(cells) + r * window.columns, row.size(), range.minimum,
                      range.maximum, empty);
            });
        } else {
            const float empty = noData ? static_cast<float>(*noData) : std::numeric_limits<float>::quiet_NaN();
            ForEachRow(window, true, [&](int64_t r, std::span<const double> row) {
                Floats(row.data(), static_cast<float*>(cells) + r * window.columns, row.size(), range.minimum,
                       range.maximum, empty);
            });
        }
        return true;
    }

protected:
    /// Of the gradients of a row of cells, with z already scaled; those of cells without data are not a number, and
    /// what they give is replaced. Where `stored`, the cells go on to be stored as the function's type keeps them,
    /// and need only round to what that type would keep of them.
    virtual void Of(std::span<const double> dxs, std::span<const double> dys, std::span<double> cells, bool stored) = 0;

private:
    /// Tells `row(r, cells)` the cells of each row of the window in turn, from the surface about it, read as reals of
    /// 32 bits where it stores them so; `stored` as for `Of`.
    template <class Row>
    void ForEachRow(const CellWindow& window, bool stored, Row&& row) {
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
            RowsOf(window, around, m_floats.data(), stored, row);
        } else {
            m_doubles.resize(count);
            m_input->Read(0, around, m_doubles.data());
            RowsOf(window, around, m_doubles.data(), stored, row);
        }
    }

    template <class Cell, class Row>
    void RowsOf(const CellWindow& window, const CellWindow& around, const Cell* z, bool stored, Row&& row) {
        // Which rows read have a cell without data, whose neighbours then take the centre's value.
        m_gapRows.assign(static_cast<size_t>(around.rows), 0);
        for (int64_t r = 0; r < around.rows; ++r) {
            const Cell* line = z + r * around.columns;
            bool gap = false;
            if constexpr (std::is_same_v<Cell, float>) {
                gap = HasGap(line, static_cast<size_t>(around.columns));
            } else {
                for (int64_t c = 0; c < around.columns; ++c)
                    gap |= std::isnan(line[c]);
            }
            m_gapRows[static_cast<size_t>(r)] = gap;
        }
        for (int64_t r = 0; r < window.rows; ++r) {
            const int64_t here = window.row + r - around.row;
            const int64_t above = std::max<int64_t>(here - 1, 0), below = std::min(here + 1, around.rows - 1);
            const bool gaps = m_gapRows[static_cast<size_t>(above)] || m_gapRows[static_cast<size_t>(here)] ||
                              m_gapRows[static_cast<size_t>(below)];
            Gradients(z + above * around.columns, z + here * around.columns, z + below * around.columns,
                      window.column - around.column, window.columns, around.columns, gaps);
            Of(m_dxs, m_dys, m_row, stored);
            KeepGaps(m_dxs.data(), m_row.data(), m_row.size());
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
        if constexpr (std::is_same_v<Cell, float>) {
            if (to > from)
                InnerGradients(above + first + from - 1, here + first + from - 1, below + first + from - 1,
                               static_cast<size_t>(to - from), xScale, yScale, dxs + from, dys + from);
        } else {
            for (int64_t c = from; c < to; ++c) {
                const int64_t column = first + c;
                const double a = above[column - 1], b = above[column], cc = above[column + 1];
                const double d = here[column - 1], f = here[column + 1];
                const double g = below[column - 1], h = below[column], i = below[column + 1];
                dxs[c] = ((cc + 2 * f + i) - (a + 2 * d + g)) * xScale;
                dys[c] = ((g + 2 * h + i) - (a + 2 * b + cc)) * yScale;
            }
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
    void Of(std::span<const double> dxs, std::span<const double> dys, std::span<double> cells, bool stored) override {
        if (m_percent) {
            Rises(dxs.data(), dys.data(), cells.data(), cells.size(), 100);
            return;
        }
        m_rises.resize(cells.size());
        Rises(dxs.data(), dys.data(), m_rises.data(), cells.size(), 1);
        if (stored) {
            ArcTangentsInDegreesForFloats(m_rises, cells);
        } else {
            for (size_t c = 0; c < cells.size(); ++c)
                cells[c] = std::atan(m_rises[c]) * c_degrees;
        }
    }

    bool m_percent = false;
    std::vector<double> m_rises;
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
    void Of(std::span<const double> dxs, std::span<const double> dys, std::span<double> cells, bool) override {
        Shades(dxs.data(), dys.data(), cells.data(), cells.size(), m_cosZenith, m_sinZenithSin, m_sinZenithCos,
               m_lowest);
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
