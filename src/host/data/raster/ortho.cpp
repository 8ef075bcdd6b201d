/*
 * Places an image's cells on a map through the sensor that took it, corrected for the height of
 * the ground. PlaceBySensor picks the sensor model, wraps it as a pair of functions between cells
 * and ground, and hands them with the ground's heights to a placement that the geometry operator
 * applies to the raster. A map place goes to the sensor's ground system, takes its height there
 * and is cast into the image; the way back has to search for the height. NaN is the one sign of a
 * missing height throughout, and it carries through the sums until a caller tests for it.
 */
#include "host/data/raster/ortho.h"

#include <cmath>

#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster_store.h"
#include "host/data/raster/sensor_model.h"
#include "host/geometry/projection.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// The cells of one band in memory, sampled bilinearly between cell centres; NaN beyond them or at NoData.
class HeightGrid {
public:
    // Reads the whole of band 0 at once, so that later lookups need no store. A NoData that is
    // itself NaN equals nothing, but its cells stay NaN through the cast.
    explicit HeightGrid(const RasterDataset& dataset) : m_grid(dataset.Grid()), m_transform(dataset.Shape().turned) {
        const std::unique_ptr<RasterStore> store = dataset.OpenStore();
        std::vector<double> cells(static_cast<size_t>(m_grid.CellCount()));
        store->Read(0, {0, 0, m_grid.columns, m_grid.rows}, cells.data());
        const std::optional<double> noData = dataset.NoData(0);
        m_cells.resize(cells.size());
        for (size_t i = 0; i < cells.size(); ++i)
            m_cells[i] =
                noData && cells[i] == *noData ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(cells[i]);
    }

    // The subtracted half puts cell centres at whole numbers: a place 3.8 cells from the left edge
    // is at 3.3, between the centres of cells 3 and 4.
    double At(WKSPoint place) const {
        double column = 0, row = 0;
        if (m_transform) {
            const std::optional<WKSPoint> cell = CellOf(*m_transform, place);
            if (!cell)
                return c_nan;
            column = cell->x - 0.5;
            row = cell->y - 0.5;
        } else {
            column = m_grid.ColumnAt(place.x) - 0.5;
            row = m_grid.RowAt(place.y) - 0.5;
        }
        // Half a cell beyond the outer centres still takes the edge's cells.
        const auto columns = static_cast<double>(m_grid.columns), rows = static_cast<double>(m_grid.rows);
        // Written as a negated test so that a NaN column or row, which fails every comparison, is
        // turned away before the casts to whole numbers.
        if (!(column >= -0.5 && row >= -0.5 && column <= columns - 0.5 && row <= rows - 0.5))
            return c_nan;
        // In the outer half cell both neighbours are the edge's own cell or the weight is 0. Of 4
        // columns, 3.3 gives c0 = c1 = 3, and -0.3 gives c0 = 0 with a weight clamped to 0.
        const auto c0 = static_cast<int64_t>(std::floor(std::max(column, 0.0)));
        const auto r0 = static_cast<int64_t>(std::floor(std::max(row, 0.0)));
        const int64_t c1 = std::min(c0 + 1, m_grid.columns - 1), r1 = std::min(r0 + 1, m_grid.rows - 1);
        const double fc = std::clamp(column - static_cast<double>(c0), 0.0, 1.0);
        const double fr = std::clamp(row - static_cast<double>(r0), 0.0, 1.0);
        const auto cell = [&](int64_t c, int64_t r) {
            return static_cast<double>(m_cells[static_cast<size_t>(r * m_grid.columns + c)]);
        };
        // One NaN among the four cells makes the result NaN, even at weight 0, as 0 times NaN is
        // NaN.
        return (1 - fr) * ((1 - fc) * cell(c0, r0) + fc * cell(c1, r0)) +
               fr * ((1 - fc) * cell(c0, r1) + fc * cell(c1, r1));
    }

private:
    RasterGrid m_grid;
    std::optional<GeoTransform> m_transform;
    std::vector<float> m_cells;
};

/// The path of EGM96's geoid grid among PROJ's resources.
String GeoidGridPath() {
    const String path = FindProjResource("egm96_15.gtx");
    if (path.empty())
        throw Error("The geoid grid egm96_15.gtx is not installed; install PROJ's data (proj-data) to correct heights "
                    "for the geoid.",
                    E_FAIL);
    return path;
}

/// From the cells to the ground at a height, and back, in the sensor's ground system.
struct SensorMapping {
    // Both functions overwrite their point with the result and return false where there is none.
    // Cells are fractional columns (x) and rows (y) counted from the image's upper left corner.
    std::function<bool(WKSPoint& cell, double height)> toGround;
    std::function<bool(WKSPoint& place, double height)> toImage;
};

/// The heights of places in the system of a sensor model.
class GroundHeights {
public:
    // A constant height needs neither grid, so neither is loaded. Each projector is set together
    // with the grid that it serves, and At uses it only where that grid exists.
    GroundHeights(const ElevationSettings& settings, const SpatialReference& ground) : m_settings(settings) {
        if (settings.constant)
            return;
        if (settings.dem) {
            m_dem.emplace(*settings.dem);
            m_toDem = Projector(ground, settings.dem->GetSpatialReference());
        }
        if (settings.geoid) {
            m_geoid.emplace(RasterDataset::Open(GeoidGridPath()));
            m_toGeographic = Projector(ground, SpatialReference::FromEpsg(4326));
        }
    }

    /// NaN where the DEM has none.
    double At(WKSPoint place) const {
        // The constant is the final height: factor, offset and geoid do not touch it.
        if (m_settings.constant)
            return *m_settings.constant;
        double height = 0;
        if (m_dem) {
            const std::optional<WKSPoint> onDem = m_toDem.Project(place);
            height = onDem ? m_dem->At(*onDem) : c_nan;
        }
        // Factor and offset apply to the DEM's own height, before the geoid's undulation is added:
        // 100 with factor 0.3048, offset 2 and undulation 45 gives 77.48. Without a DEM the height
        // is the offset alone, plus any undulation.
        height = height * m_settings.zFactor + m_settings.zOffset;
        if (m_geoid) {
            const std::optional<WKSPoint> geographic = m_toGeographic.Project(place);
            height += geographic ? Undulation(*geographic) : c_nan;
        }
        return height;
    }

    /// Whether any of a lattice of 17 x 17 cells over the image, cast to the ground at height 0, has a height: a DEM
    /// that has none under the image would correct it over no ground at all.
    bool SeenAnywhere(const SensorMapping& sensor, const RasterGrid& image) const {
        constexpr int c_steps = 16;
        for (int i = 0; i <= c_steps; ++i)
            for (int j = 0; j <= c_steps; ++j) {
                // Both ends are included, so the lattice reaches the image's outer edges: with
                // 1600 columns, i = 4 is column 400 and i = 16 is column 1600.
                WKSPoint cell{static_cast<double>(image.columns) * i / c_steps,
                              static_cast<double>(image.rows) * j / c_steps};
                // The cast turns the cell into its place on the ground, which is what At then
                // looks up.
                if (sensor.toGround(cell, 0) && IsFinite(cell) && !std::isnan(At(cell)))
                    return true;
            }
        return false;
    }

private:
    /// The grid covers longitudes 0 to 360 in some copies and -180 to 180 in others.
    double Undulation(WKSPoint geographic) const {
        const double at = m_geoid->At(geographic);
        if (!std::isnan(at))
            return at;
        // A whole turn leads to the same meridian in the other convention: -75 is tried again as
        // 285, and 200 as -160.
        return m_geoid->At({geographic.x + (geographic.x < 0 ? 360 : -360), geographic.y});
    }

    ElevationSettings m_settings;
    std::optional<HeightGrid> m_dem, m_geoid;
    Projector m_toDem{SpatialReference(), SpatialReference()}, m_toGeographic{SpatialReference(), SpatialReference()};
};

/// A map grid's places in the cells of an image, through its sensor at the places' heights.
class OrthoPlacement final : public RasterPlacement {
public:
    OrthoPlacement(SensorMapping sensor, GroundHeights heights, const RasterGrid& image, Projector toGround,
                   Projector fromGround, double startHeight)
        : m_sensor(std::move(sensor)),
          m_heights(std::move(heights)),
          m_image(image),
          m_toGround(std::move(toGround)),
          m_fromGround(std::move(fromGround)),
          m_startHeight(startHeight) {}

    // The point changes only on success. A place without a height has no source cell, so it stays
    // empty in the output.
    bool ToSource(WKSPoint& point) const override {
        const std::optional<WKSPoint> place = m_toGround.Project(point);
        if (!place)
            return false;
        const double height = m_heights.At(*place);
        WKSPoint cell = *place;
        if (std::isnan(height) || !m_sensor.toImage(cell, height) || !IsFinite(cell))
            return false;
        // Rows count downwards from the top while y grows upwards, hence the minus. With left
        // 500000 and cells 2 wide, column 10.5 is at x 500021.
        point = {m_image.left + cell.x * m_image.cellWidth, m_image.top - cell.y * m_image.cellHeight};
        return true;
    }

    // Solved by repetition: cast at a height, look up the ground's height there, cast again at
    // that. From 100, ground of 120 leads to a cast at 120, and a height there within 0.001 of 120
    // ends it. If 20 rounds do not settle, the last place is taken.
    bool ToView(WKSPoint& point) const override {
        const WKSPoint cell{m_image.ColumnAt(point.x), m_image.RowAt(point.y)};
        // The ray of the cell meets the ground where the height of its place is the height at which it was cast.
        double height = m_startHeight;
        WKSPoint place = cell;
        constexpr int c_iterations = 20;
        for (int i = 0; i < c_iterations; ++i) {
            // Each round starts from the cell again, since toGround has overwritten place with
            // ground coordinates.
            place = cell;
            if (!m_sensor.toGround(place, height) || !IsFinite(place))
                return false;
            const double there = m_heights.At(place);
            // Where the ground has no height, the place found at the last height stands, so such a
            // cell still gets a place in the view, although ToSource refuses one there.
            if (std::isnan(there) || std::abs(there - height) < 1e-3)
                break;
            height = there;
        }
        const std::optional<WKSPoint> view = m_fromGround.Project(place);
        if (!view)
            return false;
        point = *view;
        return true;
    }

private:
    SensorMapping m_sensor;
    GroundHeights m_heights;
    RasterGrid m_image;
    Projector m_toGround, m_fromGround;
    double m_startHeight;
};

}  // namespace

std::optional<FrameCamera> FrameCameraOf(const RasterDataset& image) {
    const std::map<String, String> metadata = image.OpenStore()->Metadata();
    const auto found = metadata.find(String(c_frameCameraKey));
    if (found == metadata.end())
        return std::nullopt;
    return FrameCamera::FromJson(found->second);
}

// Accepts the same two models as PlaceBySensor, but looks only for the camera's key and does not
// parse its value.
bool HasSensorModel(const RasterDataset& image) {
    const std::unique_ptr<RasterStore> store = image.OpenStore();
    return store->Rpc() != nullptr || store->Metadata().count(String(c_frameCameraKey)) > 0;
}

Raster Orthorectified(const RasterDataset& image, const ElevationSettings& elevation, const SpatialReference& to) {
    Raster raster = Raster::AsStored(image);
    PlaceBySensor(raster, image, elevation, to);
    return raster;
}

void PlaceBySensor(Raster& raster, const RasterDataset& image, const ElevationSettings& elevation,
                   const SpatialReference& to) {
    SensorMapping sensor;
    SpatialReference ground;
    // Rational polynomial coefficients win over a frame camera where an image has both. The
    // lambdas share ownership of the model, as they outlive the store that it came from.
    if (std::shared_ptr<const RpcModel> rpc = image.OpenStore()->Rpc()) {
        ground = SpatialReference::FromEpsg(4326);
        sensor.toImage = [rpc](WKSPoint& point, double height) { return rpc->ToImage(point, height); };
        sensor.toGround = [rpc](WKSPoint& point, double height) { return rpc->ToGround(point, height); };
    } else if (const std::optional<FrameCamera> camera = FrameCameraOf(image)) {
        // A camera that names no system of its own is taken to be in the image's.
        ground = camera->spatialReference.empty() ? image.GetSpatialReference()
                                                  : SpatialReference::Parse(camera->spatialReference);
        // The camera is captured by copy, because the placement keeps the function after this one
        // returns.
        sensor.toImage = [camera = *camera](WKSPoint& point, double height) {
            const std::optional<WKSPoint> cell = camera.ToImage(point.x, point.y, height);
            if (cell)
                point = *cell;
            return cell.has_value();
        };
        sensor.toGround = [camera = *camera](WKSPoint& point, double height) {
            const std::optional<WKSPoint> place = camera.ToGround(point, height);
            if (place)
                point = *place;
            return place.has_value();
        };
    } else {
        throw Error(Format("{} has no sensor model (rational polynomial coefficients or a frame camera) to "
                           "ortho-correct it through.",
                           image.Path()),
                    E_INVALIDARG);
    }
    const SpatialReference target = to.IsUnknown() ? ground : to;
    // Heights are looked up in the sensor's ground system, not the target, since that is where
    // rays meet the ground.
    GroundHeights heights(elevation, ground);
    // Rays are first cast at the height of the middle of the image's ground.
    double start = 0;
    if (elevation.constant) {
        start = *elevation.constant;
    } else {
        // The middle is cast at height 0 and the ground's height there becomes the start. Where
        // the cast fails or finds no height, the start stays 0.
        WKSPoint centre{static_cast<double>(image.Grid().columns) / 2, static_cast<double>(image.Grid().rows) / 2};
        if (sensor.toGround(centre, 0) && IsFinite(centre) && !std::isnan(heights.At(centre)))
            start = heights.At(centre);
    }
    // Has to come before the placement is made, which moves the sensor and the heights away.
    if (elevation.dem && !heights.SeenAnywhere(sensor, image.Grid()))
        throw Error(Format("The DEM {} has no height anywhere under the ground that {} shows.", elevation.dem->Path(),
                           image.Path()),
                    E_INVALIDARG);
    constexpr double c_tolerance = 0.125;
    // The two projectors run in opposite directions: the first serves ToSource, from map to
    // ground, the second ToView, from ground to map.
    RasterGeometryOperator().Place(
        std::make_shared<OrthoPlacement>(std::move(sensor), std::move(heights), image.Grid(), Projector(target, ground),
                                         Projector(ground, target), start),
        c_tolerance, target, raster);
}

}  // namespace kessaline
