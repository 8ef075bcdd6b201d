/*
 * Makes a raster of heights from scattered 3D points. Points come either from LAS files, filtered
 * and carried into one system on the way, or from a caller that fills SurfacePoints and may
 * reproject it in place. InterpolateSurface then works on one array of doubles for the whole grid:
 * it interpolates, smooths, fills the gaps and writes, in that order. NaN marks a cell without a
 * height through all those steps, and only the writer turns it into the no-data value.
 */
#include "engines/photogrammetry/surface.h"

#include <algorithm>
#include <cmath>

#include "host/data/raster/raster_store.h"
#include "host/geometry/projection.h"
#include "host/geometry/tin_surface.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr uint8_t c_ground = 2, c_lowNoise = 7, c_highNoise = 18;

/// A Gaussian of `side` cells, sigma a quarter of the side less one, over the cells that have data.
std::vector<double> Smooth(const std::vector<double>& cells, int64_t columns, int64_t rows, int side) {
    // An even side works as the next odd one, since the window reaches `half` cells each way:
    // sides 4 and 5 both give half 2, a window of 5 cells, but with sigmas 0.75 and 1.
    const int half = side / 2;
    // The floor keeps the divisor below from becoming 0 for a side of 1. Side 5 gives sigma 1 and
    // the weights 1, 0.607 and 0.135.
    const double sigma = std::max(0.5, (side - 1) / 4.0);
    // The Gaussian is symmetric and separable, so one half of one axis is enough: a cell's weight
    // is the product of the entries for its row and column distance.
    std::vector<double> weights(static_cast<size_t>(half + 1));
    for (int i = 0; i <= half; ++i)
        weights[static_cast<size_t>(i)] = std::exp(-i * i / (2 * sigma * sigma));
    // A second array is needed because rows run in parallel: each reads unsmoothed neighbours and
    // writes its own row alone.
    std::vector<double> smoothed(cells.size());
    ParallelFor(static_cast<size_t>(rows), [&](size_t r) {
        const auto row = static_cast<int64_t>(r);
        for (int64_t column = 0; column < columns; ++column) {
            const double own = cells[static_cast<size_t>(row * columns + column)];
            double sum = 0, total = 0;
            // A cell without data stays NaN however many neighbours have heights, so smoothing
            // never narrows a gap.
            if (!std::isnan(own)) {
                for (int64_t dr = -half; dr <= half; ++dr) {
                    const int64_t y = row + dr;
                    if (y < 0 || y >= rows)
                        continue;
                    for (int64_t dc = -half; dc <= half; ++dc) {
                        const int64_t x = column + dc;
                        if (x < 0 || x >= columns)
                            continue;
                        const double value = cells[static_cast<size_t>(y * columns + x)];
                        if (std::isnan(value))
                            continue;
                        const double weight =
                            weights[static_cast<size_t>(std::abs(dr))] * weights[static_cast<size_t>(std::abs(dc))];
                        sum += weight * value;
                        // Dividing by the weights really used keeps edges and gaps from pulling
                        // heights towards 0. With side 3 and a single row of cells 10 and 20, the
                        // first becomes (10 + 0.135 * 20) / 1.135, about 11.2.
                        total += weight;
                    }
                }
            }
            smoothed[static_cast<size_t>(row * columns + column)] = total > 0 ? sum / total : own;
        }
    });
    return smoothed;
}

}  // namespace

// An unknown keyword gives an empty result and no default, so the caller decides what to do with
// it.
std::optional<SurfaceMethod> SurfaceMethodOfKeyword(StringView keyword) {
    if (EqualsNoCase(keyword, "TRIANGULATION"))
        return SurfaceMethod::Triangulation;
    if (EqualsNoCase(keyword, "NATURAL_NEIGHBOR"))
        return SurfaceMethod::NaturalNeighbour;
    if (EqualsNoCase(keyword, "IDW"))
        return SurfaceMethod::InverseDistance;
    return std::nullopt;
}

// Compacts the arrays in place: `kept` never passes `i`, so no point is overwritten before it is
// read. A point that has no image in the new system is dropped with its height; if the second of
// three fails, the third moves to index 1 and both arrays shrink to 2. Both arrays must be of one
// length on entry.
void ProjectSurfacePoints(SurfacePoints& points, const SpatialReference& to, const StringArray& transformations) {
    const Projector projector(points.reference, to, {.transformations = transformations});
    size_t kept = 0;
    for (size_t i = 0; i < points.places.size(); ++i) {
        if (const std::optional<WKSPoint> place = projector.Project(points.places[i])) {
            points.places[kept] = *place;
            points.heights[kept++] = points.heights[i];
        }
    }
    points.places.resize(kept);
    points.heights.resize(kept);
    points.reference = to;
}

SurfacePoints ReadLasSurfacePoints(const LasDataset& dataset, bool terrain, const Poll& poll,
                                   const LasPointFilter* shown, const SpatialReference& into,
                                   const DatumShiftsOf& shifts) {
    SurfacePoints ground, all;
    // What a layer asks for is kept: its withheld points, and the noise of classes that it names.
    const bool withheld = shown && (shown->flags & 8) != 0;
    // Without a layer filter nothing is named, so both classes of noise are left out.
    const auto named = [&](int code) {
        return shown && std::ranges::find(shown->classCodes, code) != shown->classCodes.end();
    };
    const bool lowNoise = named(c_lowNoise), highNoise = named(c_highNoise);
    // Each file's own system, and the first file that has one.
    std::vector<std::pair<String, SpatialReference>> systems;
    // The headers are read ahead of any points because the target system may come from a file late
    // in the list.
    for (const String& file : dataset.Files()) {
        const String wkt = LasReader(std::filesystem::path(file)).Header().wkt;
        systems.emplace_back(file, wkt.empty() ? SpatialReference() : SpatialReference::Parse(wkt));
    }
    const auto known = std::ranges::find_if(systems, [](const auto& system) { return !system.second.IsUnknown(); });
    // A known `into` wins over the files' systems. Where neither it nor any file has a system, the
    // target stays unknown and coordinates are taken as they stand.
    const SpatialReference target = !into.IsUnknown() || known == systems.end() ? into : known->second;
    ground.reference = all.reference = target;
    std::vector<LasPoint> points;
    for (const auto& [file, system] : systems) {
        if (system.IsUnknown() && known != systems.end())
            throw Error(Format("{} has no coordinate system, where {} is in {}: its points cannot be placed beside "
                               "theirs. Give it its system, or make a surface of each file alone.",
                               file, known->first, known->second.Name()),
                        E_INVALIDARG);
        LasReader reader{std::filesystem::path(file)};
        // Each file gets its own projector, because its system and the shifts for its extent can
        // differ from the next file's. Without one the coordinates are kept unchanged.
        std::optional<Projector> projector;
        if (!system.IsUnknown() && !target.IsUnknown() && !system.SameCoordinateSystem(target))
            projector.emplace(
                system, target,
                ProjectionOptions{.transformations =
                                      shifts ? shifts(system, target, reader.Header().extent) : StringArray()});
        while (reader.Read(points)) {
            poll();
            for (const LasPoint& point : points) {
                // Naming a noise class lifts only the exclusion of that class; the point must
                // still pass the layer's filter as a whole.
                if ((point.withheld && !withheld) || (point.classification == c_lowNoise && !lowNoise) ||
                    (point.classification == c_highNoise && !highNoise) || (shown && !shown->Keeps(point)))
                    continue;
                WKSPoint place{point.x, point.y};
                if (projector) {
                    const std::optional<WKSPoint> image = projector->Project(place);
                    if (!image)
                        continue;
                    place = *image;
                }
                // Ground points go into both sets, so that `all` is complete if it has to stand in
                // for an empty `ground`.
                all.Add(place, point.z);
                if (terrain && point.classification == c_ground)
                    ground.Add(place, point.z);
            }
        }
    }
    return terrain && !ground.places.empty() ? ground : all;
}

namespace {

/// Whether the places lie on one line, or at one place, so that no triangle joins any three of them.
bool OnOneLine(const std::vector<WKSPoint>& places) {
    // The list must not be empty; InterpolateSurface has already refused that case.
    const WKSPoint first = places.front();
    WKSPoint far = first;
    for (const WKSPoint& place : places)
        if (SquaredDistance(first, place) > SquaredDistance(first, far))
            far = place;
    // Measuring from the farthest place gives the longest base line, so near neighbours at the
    // start of the list cannot set a poor direction.
    const double length = std::sqrt(SquaredDistance(first, far));
    if (length == 0)
        return true;
    return std::ranges::all_of(places, [&](const WKSPoint& place) {
        // The cross product is the length of the base line times the distance from it, so the
        // limit on that distance is 1e-9 of the length: over 1000 units, a place within 0.000001
        // counts as on the line.
        const double across = (far.x - first.x) * (place.y - first.y) - (far.y - first.y) * (place.x - first.x);
        return std::abs(across) <= 1e-9 * length * length;
    });
}

}  // namespace

RasterDataset InterpolateSurface(const SurfacePoints& points, const SurfaceRequest& request, StringView path,
                                 const RasterWriteOptions& options, const Poll& poll) {
    if (points.places.empty())
        throw Error("There are no points to interpolate a surface from.", E_INVALIDARG);
    // A surface of triangles has no cell where no triangle is.
    if (request.method != SurfaceMethod::InverseDistance && !request.fill && OnOneLine(points.places)) {
        // IDW needs no triangles, and a fill raster can still give the cells heights, so this
        // refusal spares both.
        const size_t count = points.places.size();
        const bool onePlace =
            std::ranges::all_of(points.places, [&](const WKSPoint& place) { return place == points.places.front(); });
        const String which = count == 1 ? String("There is one point to interpolate a surface from")
                                        : Format("The {} points to interpolate a surface from lie {}", count,
                                                 onePlace ? "at one place" : "on one line");
        throw Error(
            Format("{}, which no triangle joins, so that {} would give no cell a height. Give points that "
                   "spread over an area, or interpolate by IDW.",
                   which, request.method == SurfaceMethod::Triangulation ? "TRIANGULATION" : "NATURAL_NEIGHBOR"),
            E_INVALIDARG);
    }
    // An inside-out envelope, so that the first point sets all four sides.
    WKSEnvelope found{c_infinity, c_infinity, -c_infinity, -c_infinity};
    for (const WKSPoint& place : points.places)
        found = {std::min(found.xMin, place.x), std::min(found.yMin, place.y), std::max(found.xMax, place.x),
                 std::max(found.yMax, place.y)};
    const WKSEnvelope extent = request.extent.value_or(found);
    const double cell = request.cellSize;
    // The slack of 1e-9 keeps rounding in the division from adding a column: 3.0000000001 cells
    // give 3 columns, 3.2 give 4. A single point has an extent without width, hence the minimum of
    // 1. The grid hangs from the top left corner, so a part cell left over reaches past the right
    // or bottom of the extent.
    RasterGrid grid{.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(extent.Width() / cell - 1e-9))),
                    .rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(extent.Height() / cell - 1e-9))),
                    .left = extent.xMin,
                    .top = extent.yMax,
                    .cellWidth = cell,
                    .cellHeight = cell};
    std::vector<double> cells(static_cast<size_t>(grid.CellCount()), c_nan);
    if (request.method == SurfaceMethod::InverseDistance) {
        // The radius is asked for in cells and passed in map units: 5 cells of 2 units make 10.
        Rasters().InverseDistanceGrid(points.places, points.heights, grid, 2, request.searchRadius * cell, 12,
                                      cells.data());
    } else {
        // The triangulation spans the points and the cells alike, a little more for the points on its edge.
        const WKSEnvelope all{std::min(found.xMin, extent.xMin) - cell, std::min(found.yMin, extent.yMin) - cell,
                              std::max(found.xMax, extent.xMax) + cell, std::max(found.yMax, extent.yMax) + cell};
        TinSurface surface(all);
        std::vector<TinSurface::Values> values(points.heights.size());
        // The height travels as the first of a site's two values, which is the one read back
        // below; the second is a constant 0.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = {points.heights[i], 0};
        surface.AddSites(points.places, values);
        poll();
        const bool linear = request.method == SurfaceMethod::Triangulation;
        ParallelFor(static_cast<size_t>(grid.rows), [&](size_t r) {
            const auto row = static_cast<int64_t>(r);
            for (int64_t column = 0; column < grid.columns; ++column) {
                const WKSPoint centre = grid.CellCenter(column, row);
                cells[static_cast<size_t>(row * grid.columns + column)] =
                    linear ? surface.Linear(centre)[0] : surface.NaturalNeighbour(centre)[0];
            }
        });
    }
    poll();
    // Smoothing comes before filling, so that heights of the fill raster are neither blurred nor
    // spread into cells made from points.
    if (request.smoothing > 0)
        cells = Smooth(cells, grid.columns, grid.rows, request.smoothing);
    if (request.fill) {
        // The fill is read through the output's own grid, which resamples it so that index `i`
        // means the same cell in both arrays.
        Raster fill(*request.fill);
        fill.SetGrid(grid);
        fill.SetResampling(Resampling::Bilinear);
        fill.SetPixelType(PixelType::F64);
        RasterReader reader(fill);
        std::vector<double> heights(cells.size());
        reader.Read(0, {0, 0, grid.columns, grid.rows}, heights.data());
        // Only cells still NaN are touched, and a cell that the fill lacks too stays NaN.
        for (size_t i = 0; i < cells.size(); ++i)
            if (std::isnan(cells[i]) && !reader.Missing()[i])
                cells[i] = heights[i];
    }
    // The lowest finite 32-bit float, so it is stored exactly in the F32 raster.
    constexpr double c_noData = -3.4028234663852886e38;
    const RasterShape shape{.grid = grid,
                            .bands = 1,
                            .pixelType = PixelType::F32,
                            .noData = {c_noData},
                            .wkt = points.reference.Wkt(SpatialReference::WktDialect::Version1),
                            .placed = true};
    return WriteRaster(
        path, shape, options, poll, [&](const CellWindow& window, int64_t, int, std::span<double> block) {
            for (int64_t row = 0; row < window.rows; ++row) {
                for (int64_t column = 0; column < window.columns; ++column) {
                    // The window is placed in the whole grid, while the block is packed by the
                    // window's own width. In a grid of 1000 columns, row 1 and column 5 of a
                    // window starting at row 2, column 10 is cell 3 * 1000 + 15 = 3015.
                    const double value =
                        cells[static_cast<size_t>((window.row + row) * grid.columns + window.column + column)];
                    block[static_cast<size_t>(row * window.columns + column)] = std::isnan(value) ? c_noData : value;
                }
            }
        });
}

}  // namespace kessaline
