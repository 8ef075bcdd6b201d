// Seamlines: which part of the mosaic each item shows.

#include <cmath>
#include <queue>

#include "host/data/mosaic/mosaic_operations.h"
#include "host/data/raster/raster.h"
#include "host/geometry/predicates.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/voronoi.h"
#include "platform/error.h"

namespace kessaline {
namespace {

double RankOf(const MosaicItem& item, const SeamlineOptions& options, const WKSEnvelope& all) {
    switch (options.sort) {
        case SeamlineSort::ClosestToViewpoint: {
            const WKSPoint view = options.viewPoint.value_or(all.Center());
            return std::hypot(item.centerX - view.x, item.centerY - view.y);
        }
        case SeamlineSort::ByAttribute: {
            const auto found = item.extra.find(options.attribute);
            double value = 0;
            if (found != item.extra.end())
                value = found->second.ToDouble().value_or(0);
            else if (EqualsNoCase(options.attribute, "LowPS"))
                value = item.lowPS;
            else if (EqualsNoCase(options.attribute, "ZOrder"))
                value = item.zOrder;
            else if (options.attribute.empty() || EqualsNoCase(options.attribute, "OBJECTID"))
                value = static_cast<double>(item.oid);
            return std::abs(value - options.baseValue);
        }
        default: return std::hypot(item.centerX - all.xMin, item.centerY - all.yMax);
    }
}

/// Band 1 of an item on `grid`, in the mosaic dataset's reference; NaN where it has no data.
std::vector<double> CellsOn(const MosaicItem& item, const SpatialReference& reference, const RasterGrid& grid) {
    const RasterDataset dataset = OpenItemRaster(item);
    Raster view(dataset);
    const SpatialReference own = dataset.GetSpatialReference();
    if (!reference.IsUnknown() && !own.IsUnknown() && !own.SameCoordinateSystem(reference))
        view.SetSpatialReference(reference);
    view.SetPixelType(PixelType::F64);
    view.SetGrid(grid);
    view.SetResampling(Resampling::Bilinear);
    view.TakeAlphaAsMask();
    RasterReader reader(view);
    std::vector<double> cells(static_cast<size_t>(grid.CellCount()));
    reader.Read(0, {0, 0, grid.columns, grid.rows}, cells.data());
    for (size_t i = 0; i < cells.size(); ++i) {
        if (reader.Missing()[i])
            cells[i] = std::nan("");
    }
    return cells;
}

/// Where a cell lies with respect to an overlap of the region `held` of a higher-ranked item and the footprint of a
/// lower-ranked one.
enum class Side : uint8_t { Neither, Overlap, HeldOnly, FootprintOnly };

/// Cuts the overlap of `held` (what a higher-ranked item shows so far) with `footprint` (of the item that comes
/// next): returns the part of the overlap that goes to the lower-ranked item, on the side of the least-cost path
/// between the two stretches of the overlap's edge that touch neither. Empty where the overlap has no such two
/// stretches, so that the higher-ranked item keeps it all, as GEOMETRY gives.
Geometry CutOverlap(const MosaicItem& upper, const Geometry& held, const MosaicItem& lower, const Geometry& footprint,
                    const SpatialReference& reference, const SeamlineOptions& options, const Poll& poll) {
    const Geometry overlap = Intersect(held, footprint);
    if (overlap.IsEmpty() || overlap.Area() <= 0)
        return {};
    const WKSEnvelope box = overlap.Envelope();
    const double itemCell = std::max({upper.lowPS, lower.lowPS, 1e-9});
    double cell = itemCell;
    if (options.requestSizeIsFactor)
        cell = itemCell * static_cast<double>(std::max<int64_t>(1, options.requestSize));
    else if (options.requestSize > 0)
        cell = std::max(cell, std::max(box.Width(), box.Height()) / static_cast<double>(options.requestSize));
    // One cell of margin all round, so that the cells beside the overlap say what lies there.
    const RasterGrid grid{.columns = static_cast<int64_t>(std::ceil(box.Width() / cell)) + 2,
                          .rows = static_cast<int64_t>(std::ceil(box.Height() / cell)) + 2,
                          .left = box.xMin - cell,
                          .top = box.yMax + cell,
                          .cellWidth = cell,
                          .cellHeight = cell};
    const int64_t columns = grid.columns, rows = grid.rows;
    const auto at = [&](int64_t c, int64_t r) { return static_cast<size_t>(r * columns + c); };
    const PointLocator inHeld(held), inFootprint(footprint);
    std::vector<Side> side(static_cast<size_t>(grid.CellCount()));
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            const WKSPoint centre = grid.CellCenter(c, r);
            const bool h = inHeld.Locate(centre) == Location::Inside,
                       f = inFootprint.Locate(centre) == Location::Inside;
            side[at(c, r)] = h && f ? Side::Overlap : h ? Side::HeldOnly : f ? Side::FootprintOnly : Side::Neither;
        }
    }
    if (poll)
        poll();
    // The cost of each cell of the overlap.
    const std::vector<double> a = CellsOn(upper, reference, grid), b = CellsOn(lower, reference, grid);
    std::vector<double> cost(a.size(), 0);
    double highest = 0;
    std::optional<std::vector<double>> disparity;
    if (options.method == SeamlineMethod::Disparity && options.disparity)
        disparity = options.disparity(upper, lower, grid);
    const bool edges =
        options.method == SeamlineMethod::EdgeDetection || (options.method == SeamlineMethod::Disparity && !disparity);
    const auto mean = [&](int64_t c, int64_t r) {
        c = std::clamp<int64_t>(c, 0, columns - 1);
        r = std::clamp<int64_t>(r, 0, rows - 1);
        const double x = a[at(c, r)], y = b[at(c, r)];
        return std::isnan(x) ? (std::isnan(y) ? 0 : y) : std::isnan(y) ? x : (x + y) / 2;
    };
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            double& value = cost[at(c, r)];
            if (disparity) {
                const double x = a[at(c, r)], y = b[at(c, r)];
                value = std::isnan(x) || std::isnan(y) ? -1 : (*disparity)[at(c, r)];
            } else if (edges) {
                const double gx = mean(c + 1, r - 1) + 2 * mean(c + 1, r) + mean(c + 1, r + 1) - mean(c - 1, r - 1) -
                                  2 * mean(c - 1, r) - mean(c - 1, r + 1);
                const double gy = mean(c - 1, r + 1) + 2 * mean(c, r + 1) + mean(c + 1, r + 1) - mean(c - 1, r - 1) -
                                  2 * mean(c, r - 1) - mean(c + 1, r - 1);
                value = std::hypot(gx, gy);
            } else {
                const double x = a[at(c, r)], y = b[at(c, r)];
                value = std::isnan(x) || std::isnan(y) ? -1 : std::abs(x - y);
            }
            highest = std::max(highest, value);
        }
    }
    // Along edges the path is cheap where the gradient is high; cells without both items are dearest.
    const double step = std::max(highest, 1.0) * 1e-3;
    for (double& value : cost) {
        if (value < 0)
            value = highest * 4 + 1;
        else if (edges)
            value = highest - value;
        value += step;
    }
    // The cells of the overlap beside cells of neither: in stretches, which the path runs between.
    std::vector<int> stretch(side.size(), -1);
    int stretches = 0;
    const auto besideNeither = [&](int64_t c, int64_t r) {
        for (int64_t dr = -1; dr <= 1; ++dr)
            for (int64_t dc = -1; dc <= 1; ++dc) {
                const int64_t x = c + dc, y = r + dr;
                if (x >= 0 && y >= 0 && x < columns && y < rows && side[at(x, y)] == Side::Neither)
                    return true;
            }
        return false;
    };
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            if (side[at(c, r)] != Side::Overlap || stretch[at(c, r)] >= 0 || !besideNeither(c, r))
                continue;
            std::vector<std::pair<int64_t, int64_t>> todo{{c, r}};
            stretch[at(c, r)] = stretches;
            while (!todo.empty()) {
                const auto [x, y] = todo.back();
                todo.pop_back();
                for (int64_t dr = -1; dr <= 1; ++dr)
                    for (int64_t dc = -1; dc <= 1; ++dc) {
                        const int64_t u = x + dc, v = y + dr;
                        if (u < 0 || v < 0 || u >= columns || v >= rows || stretch[at(u, v)] >= 0 ||
                            side[at(u, v)] != Side::Overlap || !besideNeither(u, v))
                            continue;
                        stretch[at(u, v)] = stretches;
                        todo.emplace_back(u, v);
                    }
            }
            ++stretches;
        }
    }
    if (stretches != 2)
        return {};
    // The least-cost path from the first stretch to the second, moving to any of the eight neighbours.
    std::vector<double> distance(side.size(), std::numeric_limits<double>::infinity());
    std::vector<int64_t> previous(side.size(), -1);
    using Entry = std::pair<double, int64_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (size_t i = 0; i < side.size(); ++i) {
        if (stretch[i] == 0) {
            distance[i] = cost[i];
            queue.emplace(cost[i], static_cast<int64_t>(i));
        }
    }
    int64_t end = -1;
    while (!queue.empty()) {
        const auto [d, i] = queue.top();
        queue.pop();
        if (d > distance[static_cast<size_t>(i)])
            continue;
        if (stretch[static_cast<size_t>(i)] == 1) {
            end = i;
            break;
        }
        const int64_t x = i % columns, y = i / columns;
        for (int64_t dr = -1; dr <= 1; ++dr)
            for (int64_t dc = -1; dc <= 1; ++dc) {
                const int64_t u = x + dc, v = y + dr;
                if ((dc == 0 && dr == 0) || u < 0 || v < 0 || u >= columns || v >= rows ||
                    side[at(u, v)] != Side::Overlap)
                    continue;
                const double next = d + cost[at(u, v)] * (dc != 0 && dr != 0 ? std::sqrt(2.0) : 1.0);
                if (next < distance[at(u, v)]) {
                    distance[at(u, v)] = next;
                    previous[at(u, v)] = i;
                    queue.emplace(next, static_cast<int64_t>(at(u, v)));
                }
            }
    }
    if (end < 0)
        return {};
    std::vector<bool> path(side.size(), false);
    for (int64_t i = end; i >= 0; i = previous[static_cast<size_t>(i)])
        path[static_cast<size_t>(i)] = true;
    // The lower item takes what lies on its side of the path: the overlap's cells that reach its own cells without
    // crossing the path, moving to the four neighbours only, which an eight-connected path bars.
    std::vector<bool> lowerSide(side.size(), false);
    std::vector<int64_t> todo;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            if (side[at(c, r)] == Side::FootprintOnly) {
                lowerSide[at(c, r)] = true;
                todo.push_back(static_cast<int64_t>(at(c, r)));
            }
        }
    }
    while (!todo.empty()) {
        const int64_t i = todo.back();
        todo.pop_back();
        const int64_t x = i % columns, y = i / columns;
        for (const auto& [dc, dr] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int64_t u = x + dc, v = y + dr;
            if (u < 0 || v < 0 || u >= columns || v >= rows || lowerSide[at(u, v)] || path[at(u, v)] ||
                side[at(u, v)] != Side::Overlap)
                continue;
            lowerSide[at(u, v)] = true;
            todo.push_back(static_cast<int64_t>(at(u, v)));
        }
    }
    // The higher item keeps its cells of the overlap, grown over all cells but the lower item's, so that cut with the
    // overlap they follow its exact edges everywhere but along the path.
    const Geometry kept = PolygonOfCells(
        grid, [&](int64_t c, int64_t r) { return !lowerSide[at(c, r)] && side[at(c, r)] != Side::FootprintOnly; });
    Geometry given = kept.IsEmpty() ? overlap : Difference(overlap, kept);
    // Small regions and slivers that the cut leaves on the lower side go back to the higher item.
    const double cellArea = cell * cell;
    std::vector<Geometry> parts;
    for (const Geometry& part : given.Parts()) {
        const double area = part.Area(), perimeter = part.Length();
        const double cells = area / cellArea;
        const bool small = cells < static_cast<double>(options.minRegionSize);
        const bool sliver = perimeter > 0 && 4 * M_PI * area / (perimeter * perimeter) < options.minThinnessRatio &&
                            cells < static_cast<double>(options.maxSliverSize);
        if (!small && !sliver)
            parts.push_back(part);
    }
    return parts.empty() ? Geometry() : Union(std::span<const Geometry>(parts));
}

bool FollowsCells(SeamlineMethod method) {
    return method == SeamlineMethod::Radiometry || method == SeamlineMethod::EdgeDetection ||
           method == SeamlineMethod::Disparity;
}

}  // namespace

void BuildSeamlines(MosaicDataset& mosaic, const SeamlineOptions& options, const Poll& poll) {
    const std::set<ObjectId> chosen(options.items.begin(), options.items.end());
    const auto shownAt = [&](const MosaicItem& item) {
        if (options.cellSizes.empty())
            return true;
        return std::ranges::any_of(options.cellSizes, [&](double size) {
            return item.maxPS <= 0 || (size >= item.minPS * (1 - 1e-9) && size <= item.maxPS * (1 + 1e-9));
        });
    };
    std::vector<const MosaicItem*> items;
    WKSEnvelope all;
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category == c_primaryItem && !item.shape.IsEmpty() && chosen.contains(item.oid) && shownAt(item)) {
            items.push_back(&item);
            all.Include(item.shape.Envelope());
        }
    }
    std::ranges::stable_sort(items, [&](const MosaicItem* a, const MosaicItem* b) {
        const double first = RankOf(*a, options, all), second = RankOf(*b, options, all);
        return options.ascending ? first < second : first > second;
    });
    std::vector<MosaicSeamline> seamlines;
    // Seamlines of items that this run does not rebuild stay, ahead of the new ones, where asked.
    std::set<ObjectId> rebuilt;
    for (const MosaicItem* item : items)
        rebuilt.insert(item->oid);
    if (options.updateExisting) {
        for (const MosaicSeamline& seamline : mosaic.Seamlines()) {
            if (!rebuilt.contains(seamline.itemOid))
                seamlines.push_back(seamline);
        }
    }
    std::map<String, Geometry> siblingSeamline;
    // Of VORONOI: each item's core is its centre's cell within its footprint; what no core covers goes to the items
    // by rank, as GEOMETRY gives it.
    std::vector<Geometry> cores(items.size());
    Geometry coresUnion;
    if (options.method == SeamlineMethod::Voronoi && !items.empty()) {
        std::vector<WKSPoint> sites;
        for (const MosaicItem* item : items)
            sites.push_back({item->centerX, item->centerY});
        const VoronoiCells cells(std::move(sites), all.Expanded(std::max(all.Width(), all.Height())));
        for (size_t i = 0; i < items.size(); ++i)
            cores[i] = Intersect(cells.CellOf(i), items[i]->shape);
        coresUnion = Union(std::span<const Geometry>(cores));
    }
    // Of the methods that follow the cells: what each item shows so far, by rank.
    std::vector<Geometry> shown(items.size());
    Geometry taken = coresUnion;
    for (size_t i = 0; i < items.size(); ++i) {
        if (poll)
            poll();
        const MosaicItem& item = *items[i];
        Geometry& shape = shown[i];
        switch (options.method) {
            case SeamlineMethod::CopyFootprint: shape = item.shape; break;
            case SeamlineMethod::CopyToSibling:
                shape = siblingSeamline.contains(item.groupName) ? siblingSeamline[item.groupName] : item.shape;
                break;
            case SeamlineMethod::Voronoi: {
                const Geometry rest = taken.IsEmpty() ? item.shape : Difference(item.shape, taken);
                shape = rest.IsEmpty() ? cores[i] : Union(cores[i], rest);
                if (!rest.IsEmpty())
                    taken = Union(taken, rest);
                break;
            }
            default:
                shape = taken.IsEmpty() ? item.shape : Difference(item.shape, taken);
                if (FollowsCells(options.method)) {
                    for (size_t j = 0; j < i; ++j) {
                        const Geometry given =
                            CutOverlap(*items[j], shown[j], item, item.shape, mosaic.Reference(), options, poll);
                        if (given.IsEmpty())
                            continue;
                        shown[j] = Difference(shown[j], given);
                        shape = shape.IsEmpty() ? given : Union(shape, given);
                    }
                }
                taken = taken.IsEmpty() ? item.shape : Union(taken, item.shape);
                break;
        }
        if (!item.groupName.empty() && !siblingSeamline.contains(item.groupName))
            siblingSeamline[item.groupName] = shape;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        Geometry shape = shown[i];
        if (!options.areaOfInterest.IsEmpty())
            shape = Intersect(shape, options.areaOfInterest);
        if (shape.IsEmpty())
            continue;
        const MosaicItem& item = *items[i];
        seamlines.push_back({.itemOid = item.oid,
                             .shape = std::move(shape),
                             .blendWidth = std::max(0.0, options.blendWidth),
                             .lowPS = item.lowPS,
                             .minPS = item.minPS,
                             .maxPS = item.maxPS,
                             .blendType = static_cast<int>(options.blendType),
                             .blendInGroundUnits = options.blendInGroundUnits});
    }
    mosaic.SetSeamlines(std::move(seamlines));
    std::vector<MosaicLevel> levels = mosaic.Levels();
    for (MosaicLevel& level : levels)
        level.hasSeamlines = true;
    mosaic.SetLevels(std::move(levels));
}

}  // namespace kessaline
