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
        const auto at = [&](int64_t column, int64_t row, double centre) {
            column = std::clamp(column, c0, c1 - 1);
            row = std::clamp(row, r0, r1 - 1);
            const double value = z[static_cast<size_t>((row - r0) * around.columns + (column - c0))];
            return std::isnan(value) ? centre : value;
        };
        for (int64_t r = 0; r < window.rows; ++r) {
            for (int64_t c = 0; c < window.columns; ++c) {
                const int64_t column = window.column + c, row = window.row + r;
                const double e = z[static_cast<size_t>((row - r0) * around.columns + (column - c0))];
                double& cell = cells[r * window.columns + c];
                if (std::isnan(e)) {
                    cell = c_nan;
                    continue;
                }
                const double a = at(column - 1, row - 1, e), b = at(column, row - 1, e),
                             cc = at(column + 1, row - 1, e);
                const double d = at(column - 1, row, e), f = at(column + 1, row, e);
                const double g = at(column - 1, row + 1, e), h = at(column, row + 1, e), i = at(column + 1, row + 1, e);
                const double dx = ((cc + 2 * f + i) - (a + 2 * d + g)) / (8 * grid.cellWidth) * m_zFactor;
                const double dy = ((g + 2 * h + i) - (a + 2 * b + cc)) / (8 * grid.cellHeight) * m_zFactor;
                cell = Of(dx, dy);
            }
        }
    }

protected:
    /// Of the gradient, with z already scaled.
    virtual double Of(double dx, double dy) const = 0;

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
    double Of(double dx, double dy) const override {
        const double rise = std::hypot(dx, dy);
        return m_percent ? rise * 100 : std::atan(rise) * c_degrees;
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
        m_zenith = (90 - altitude) / c_degrees;
        m_azimuth = std::fmod(360 - azimuth + 90, 360) / c_degrees;
        m_shape.pixelType = PixelType::U8;
        // Cells without a surface to shade keep having no data: NoData 0, the shades then 1 to 255.
        m_lowest = m_shape.noData.at(0) ? 1 : 0;
        m_shape.noData = {m_lowest ? std::optional<double>(0) : std::nullopt};
    }

private:
    double Of(double dx, double dy) const override {
        const double slope = std::atan(std::hypot(dx, dy));
        const double aspect = std::atan2(dy, -dx);
        const double shade =
            std::cos(m_zenith) * std::cos(slope) + std::sin(m_zenith) * std::sin(slope) * std::cos(m_azimuth - aspect);
        return std::max(m_lowest, std::round(255 * std::max(0.0, shade)));
    }

    double m_zenith = 0, m_azimuth = 0;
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
