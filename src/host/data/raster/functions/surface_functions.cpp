// Slope and Hillshade, the functions of function rasters that read a surface.

#include <cmath>

#include "host/data/raster/functions/cell_function.h"
#include "host/data/read_notices.h"
#include "host/geometry/messages.h"

namespace kessaline {
namespace {

constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double c_degrees = 180 / std::numbers::pi;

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
        const RasterGrid& grid = m_shape.grid;
        const int64_t c0 = std::max<int64_t>(window.column - 1, 0), r0 = std::max<int64_t>(window.row - 1, 0);
        const int64_t c1 = std::min(window.column + window.columns + 1, grid.columns);
        const int64_t r1 = std::min(window.row + window.rows + 1, grid.rows);
        const CellWindow around{c0, r0, c1 - c0, r1 - r0};
        std::vector<double> z(static_cast<size_t>(around.CellCount()));
        m_input->Read(0, around, z.data());
        const double xScale = m_zFactor / (8 * grid.cellWidth), yScale = m_zFactor / (8 * grid.cellHeight);
        // The rows above and below and the columns either side, each clamped to the grid, so that a cell on the
        // grid's edge takes its own row or column for the one beyond.
        std::vector<double> dxs(static_cast<size_t>(window.columns)), dys(dxs.size());
        for (int64_t r = 0; r < window.rows; ++r) {
            const int64_t row = window.row + r;
            const double* above = &z[static_cast<size_t>((std::max(row - 1, r0) - r0) * around.columns)];
            const double* here = &z[static_cast<size_t>((row - r0) * around.columns)];
            const double* below = &z[static_cast<size_t>((std::min(row + 1, r1 - 1) - r0) * around.columns)];
            double* out = cells + r * window.columns;
            for (int64_t c = 0; c < window.columns; ++c) {
                const int64_t column = window.column + c - c0;
                const int64_t left = column > 0 ? column - 1 : column;
                const int64_t right = column + 1 < around.columns ? column + 1 : column;
                const double e = here[column];
                if (std::isnan(e)) {
                    dxs[c] = dys[c] = c_nan;
                    continue;
                }
                const auto at = [e](double value) { return std::isnan(value) ? e : value; };
                const double a = at(above[left]), b = at(above[column]), cc = at(above[right]);
                const double d = at(here[left]), f = at(here[right]);
                const double g = at(below[left]), h = at(below[column]), i = at(below[right]);
                dxs[c] = ((cc + 2 * f + i) - (a + 2 * d + g)) * xScale;
                dys[c] = ((g + 2 * h + i) - (a + 2 * b + cc)) * yScale;
            }
            Of(dxs, dys, std::span(out, dxs.size()));
            for (int64_t c = 0; c < window.columns; ++c) {
                if (std::isnan(dxs[c]))
                    out[c] = c_nan;
            }
        }
    }

protected:
    /// Of the gradients of a row of cells, with z already scaled; those of cells without data are not a number, and
    /// what they give is replaced.
    virtual void Of(std::span<const double> dxs, std::span<const double> dys, std::span<double> cells) const = 0;

private:
    std::unique_ptr<FunctionInput> m_input;
    double m_zFactor = 1;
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
        for (size_t c = 0; c < cells.size(); ++c) {
            const double dx = dxs[c], dy = dys[c];
            const double shade =
                (m_cosZenith + m_sinZenithSin * dy - m_sinZenithCos * dx) / std::sqrt(1 + dx * dx + dy * dy);
            // Rounded half away from zero, as std::round would, of a brightness 0 to 255.
            const double bright = 255 * std::max(0.0, shade) + 0.5;
            cells[c] = std::max(m_lowest, bright < 256 ? static_cast<double>(static_cast<int>(bright)) : 255.0);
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
