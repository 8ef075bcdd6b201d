/*
 * Takes stereo pairs to a height surface and its files. Finding pairs and matching them is handed
 * to the object returned by Photogrammetry(), while merging, point files and the mesh are done
 * here. MergeSurfacePoints bins matched points into a north-up grid and reduces each cell to a
 * median height, with NaN for a cell without one. WriteSurfaceMesh relies on that NaN and on the
 * same row-by-row order of heights, index r * columns + c.
 */
#include "engines/photogrammetry/stereo.h"

#include <cmath>
#include <fstream>

#include "engines/photogrammetry/kernels.h"
#include "host/data/las/las_file.h"
#include "platform/error.h"

namespace kessaline {

std::vector<StereoPair> FindStereoPairs(std::span<const StereoImage> images, const StereoPairSettings& settings,
                                        const SpatialReference& reference, const Poll& poll) {
    return Photogrammetry().FindStereoPairs(images, settings, reference, poll);
}

// Surrounding blanks and case are ignored, so " sgm " gives SemiGlobal. Unknown or empty text
// gives nullopt, leaving the caller to decide whether that is an error.
std::optional<DenseMatching> DenseMatchingOfKeyword(StringView keyword) {
    const StringView text = Trim(keyword);
    if (EqualsNoCase(text, "ETM"))
        return DenseMatching::Epipolar;
    if (EqualsNoCase(text, "SGM"))
        return DenseMatching::SemiGlobal;
    if (EqualsNoCase(text, "ESGM"))
        return DenseMatching::EnhancedSemiGlobal;
    return std::nullopt;
}

std::vector<SurfacePoint> MatchStereoPair(const RasterDataset& first, const RasterDataset& second,
                                          const Geometry& overlap, const SpatialReference& reference,
                                          DenseMatching method, double groundSpacing, const Poll& poll) {
    return Photogrammetry().MatchStereoPair(first, second, overlap, reference, method, groundSpacing, poll);
}

SurfaceGrid MergeSurfacePoints(std::span<const SurfacePoint> points, double spacing, double objectSize) {
    SurfaceGrid surface;
    // Written as a negation so that a NaN spacing is caught along with zero and negative ones. The
    // result then has no heights at all.
    if (points.empty() || !(spacing > 0))
        return surface;
    WKSEnvelope extent;
    for (const SurfacePoint& point : points)
        extent.Include(WKSPoint{point.x, point.y});
    // Cells of the spacing, on whole multiples of it.
    const double left = std::floor(extent.xMin / spacing) * spacing, top = std::ceil(extent.yMax / spacing) * spacing;
    // With spacing 2 and x from 3.1 to 8.5, left is 2 and ceil(6.5 / 2) gives 4 columns. A single
    // point at x = 4 gives left 4 and a width of 0, which the minimum of 1 turns into one column.
    surface.grid = {.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil((extent.xMax - left) / spacing))),
                    .rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil((top - extent.yMin) / spacing))),
                    .left = left,
                    .top = top,
                    .cellWidth = spacing,
                    .cellHeight = spacing};
    const int64_t columns = surface.grid.columns, rows = surface.grid.rows;
    // Tested before the cells are allocated; 20,000 by 20,000 is exactly the limit and still
    // passes.
    if (columns * rows > 400'000'000)
        throw Error(Format("A surface of {} by {} cells is too large; choose a coarser ground spacing.", columns, rows),
                    E_INVALIDARG);
    std::vector<std::vector<double>> cells(static_cast<size_t>(columns * rows));
    for (const SurfacePoint& point : points) {
        // A point on the far edge belongs to no cell by division alone: with left 2 and four cells
        // of 2, x = 10 lands on column 4, and the clamp puts it in column 3.
        const int64_t c = std::clamp<int64_t>(static_cast<int64_t>(surface.grid.ColumnAt(point.x)), 0, columns - 1);
        const int64_t r = std::clamp<int64_t>(static_cast<int64_t>(surface.grid.RowAt(point.y)), 0, rows - 1);
        cells[static_cast<size_t>(r * columns + c)].push_back(point.z);
    }
    // Takes its values by copy because nth_element reorders them. An even count gives the upper of
    // the two middle values, not their mean: {3, 1, 4, 2} gives 3.
    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return std::numeric_limits<double>::quiet_NaN();
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    };
    // The medians of all cells are taken before any point is dropped. The loop below erases from
    // the cells as it goes, so computing them there would make the result depend on the order of
    // the cells.
    std::vector<double> first(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        first[i] = median(cells[i]);
    surface.heights.resize(cells.size());
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            std::vector<double>& own = cells[static_cast<size_t>(r * columns + c)];
            // An object size of zero or less turns the filter off, and an empty cell stays empty;
            // neighbours never fill it.
            if (objectSize > 0 && !own.empty()) {
                std::vector<double> around;
                for (int64_t i = std::max<int64_t>(0, r - 1); i <= std::min(rows - 1, r + 1); ++i)
                    for (int64_t j = std::max<int64_t>(0, c - 1); j <= std::min(columns - 1, c + 1); ++j)
                        if (const double h = first[static_cast<size_t>(i * columns + j)]; std::isfinite(h))
                            around.push_back(h);
                // In a corner with cell medians 10, 10, 11 and 30, the local median is 11. With an
                // object size of 5, a height of 30 is 19 away and is dropped; if it was alone in
                // its cell, the cell ends as NaN.
                const double local = median(around);
                std::erase_if(own, [&](double z) { return std::abs(z - local) > objectSize; });
            }
            surface.heights[static_cast<size_t>(r * columns + c)] = median(own);
        }
    }
    return surface;
}

void WriteSurfacePoints(std::span<const SurfacePoint> points, const SpatialReference& reference,
                        const std::filesystem::path& path) {
    LasHeader header{.versionMinor = 2, .pointFormat = 0, .wkt = reference.Wkt()};
    header.scale[0] = header.scale[1] = header.scale[2] = 0.001;
    if (!points.empty()) {
        // LAS keeps coordinates as 32-bit integers of the scale, which at 0.001 reach about
        // 2,147,483 units either side of the offset. A northing of 5,400,000 would not fit without
        // one, so the first point's whole coordinates serve as the origin.
        header.offset[0] = std::floor(points.front().x);
        header.offset[1] = std::floor(points.front().y);
    }
    LasWriter writer(path, header);
    std::vector<LasPoint> batch;
    for (const SurfacePoint& point : points) {
        batch.push_back({.x = point.x, .y = point.y, .z = point.z, .classification = 1});
        if (batch.size() == 65536) {
            writer.Write(batch);
            batch.clear();
        }
    }
    // Hands over what is left after the last full batch of 65,536, and must come before Commit.
    writer.Write(batch);
    writer.Commit();
}

std::vector<SurfacePoint> ReadSurfacePoints(const std::filesystem::path& path) {
    LasReader reader(path);
    std::vector<SurfacePoint> points;
    for (std::vector<LasPoint> batch; reader.Read(batch);)
        for (const LasPoint& point : batch)
            if (!point.withheld)
                points.push_back({point.x, point.y, point.z});
    return points;
}

void WriteSurfaceMesh(const SurfaceGrid& surface, const String& path) {
    // Binary mode keeps line ends as a bare "\n" on Windows too, and an existing file is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw Error(Format("{} cannot be written.", path), E_FAIL);
    const int64_t columns = surface.grid.columns, rows = surface.grid.rows;
    // OBJ counts vertices from 1, which leaves 0 free to mean that a cell has no vertex.
    std::vector<int64_t> vertex(surface.heights.size(), 0);
    int64_t next = 1;
    out << "# A surface of " << columns << " by " << rows << " cells of " << surface.grid.cellWidth << "\n";
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < columns; ++c) {
            const size_t at = static_cast<size_t>(r * columns + c);
            if (!std::isfinite(surface.heights[at]))
                continue;
            const WKSPoint centre = surface.grid.CellCenter(c, r);
            out << Format("v {:.3f} {:.3f} {:.3f}\n", centre.x, centre.y, surface.heights[at]);
            // The number advances only for cells written, so heights 5, NaN, 6, 7 get 1, 0, 2, 3.
            // All vertices are numbered before the faces, since a face also needs those of the
            // next row.
            vertex[at] = next++;
        }
    for (int64_t r = 0; r + 1 < rows; ++r)
        for (int64_t c = 0; c + 1 < columns; ++c) {
            const int64_t a = vertex[static_cast<size_t>(r * columns + c)],
                          b = vertex[static_cast<size_t>(r * columns + c + 1)],
                          d = vertex[static_cast<size_t>((r + 1) * columns + c)],
                          e = vertex[static_cast<size_t>((r + 1) * columns + c + 1)];
            // One missing corner leaves out both triangles. A full 2 by 2 grid has a = 1, b = 2, d
            // = 3, e = 4 and gives faces 1 3 2 and 2 3 4, which share the edge from b to d.
            if (a && b && d && e)
                // Counter-clockwise seen from above: rows run south.
                out << Format("f {} {} {}\nf {} {} {}\n", a, d, b, b, d, e);
        }
    // Output may still sit in the buffer, so a full disk might show only on flushing; the stream
    // is tested after that.
    out.flush();
    if (!out)
        throw Error(Format("{} could not be written whole.", path), E_FAIL);
}

}  // namespace kessaline
