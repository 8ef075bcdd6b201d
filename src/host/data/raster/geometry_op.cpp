#include "host/data/raster/geometry_op.h"

#include <cmath>
#include <numbers>

#include "host/data/raster/messages.h"
#include "host/geometry/geodesy/transformation.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using PointMap = std::function<bool(WKSPoint&)>;
/// A map of many points at once, each made NaN where it has no image.
using PointsMap = std::function<void(std::span<WKSPoint>)>;

/// One more move after those that a view had already.
class MovedPlacement final : public RasterPlacement {
public:
    MovedPlacement(std::shared_ptr<const RasterPlacement> before, PointMap forward, PointMap backward,
                   PointsMap backwardEach = {})
        : m_before(std::move(before)),
          m_forward(std::move(forward)),
          m_backward(std::move(backward)),
          m_backwardEach(std::move(backwardEach)) {}

    bool ToView(WKSPoint& point) const override {
        return (!m_before || m_before->ToView(point)) && m_forward(point) && IsFinite(point);
    }
    bool ToSource(WKSPoint& point) const override {
        return m_backward(point) && IsFinite(point) && (!m_before || m_before->ToSource(point));
    }
    void ToSourceEach(std::span<WKSPoint> points) const override {
        if (!m_backwardEach) {
            RasterPlacement::ToSourceEach(points);
            return;
        }
        m_backwardEach(points);
        if (m_before)
            m_before->ToSourceEach(points);
    }

private:
    std::shared_ptr<const RasterPlacement> m_before;
    PointMap m_forward, m_backward;
    PointsMap m_backwardEach;
};

/// x' = a + b x + c y, y' = d + e x + f y.
struct Affine {
    double a, b, c, d, e, f;

    WKSPoint operator()(WKSPoint p) const { return {a + b * p.x + c * p.y, d + e * p.x + f * p.y}; }
    Affine Inverse() const {
        const double determinant = b * f - c * e;
        const double ib = f / determinant, ic = -c / determinant, ie = -e / determinant, iff = b / determinant;
        return {-(ib * a + ic * d), ib, ic, -(ie * a + iff * d), ie, iff};
    }
};

void Move(Raster& raster, const Affine& forward) {
    const Affine backward = forward.Inverse();
    raster.SetPlacement(std::make_shared<MovedPlacement>(
        raster.Placement(),
        [forward](WKSPoint& point) {
            point = forward(point);
            return true;
        },
        [backward](WKSPoint& point) {
            point = backward(point);
            return true;
        }));
}

/// The box of the grid's outline moved: 20 points along each edge, as curved edges need.
WKSEnvelope MovedExtent(const RasterGrid& grid, const PointMap& forward) {
    WKSEnvelope box{c_infinity, c_infinity, -c_infinity, -c_infinity};
    constexpr int c_steps = 20;
    const WKSEnvelope extent = grid.Extent();
    for (int i = 0; i <= c_steps; ++i) {
        const double t = static_cast<double>(i) / c_steps;
        const double x = extent.xMin + t * extent.Width(), y = extent.yMin + t * extent.Height();
        for (WKSPoint point :
             {WKSPoint{x, extent.yMin}, WKSPoint{x, extent.yMax}, WKSPoint{extent.xMin, y}, WKSPoint{extent.xMax, y}}) {
            if (!forward(point) || !IsFinite(point))
                continue;
            box.xMin = std::min(box.xMin, point.x);
            box.yMin = std::min(box.yMin, point.y);
            box.xMax = std::max(box.xMax, point.x);
            box.yMax = std::max(box.yMax, point.y);
        }
    }
    return box;
}

/// The side of square cells of which as many lie along the moved diagonal, from the upper left to the lower right
/// corner, as along the grid's own. Where a corner has no image, as a pole has none in some systems, the diagonal is
/// shortened about the centre by twentieths until both ends have one; 0 where none has.
/// The length of the image of the diagonal from `first` to `last`, in pieces, without a piece that the map tears:
/// one whose image is many times as long as the others', as across the meridian where a world map is torn open,
/// whose image runs round the whole map. The share of the diagonal that is left is given with it; none where no
/// piece is torn.
std::optional<std::pair<double, double>> UntornLength(WKSPoint first, WKSPoint last, const PointMap& forward) {
    constexpr int c_pieces = 64;
    std::vector<double> lengths;
    std::optional<WKSPoint> previous;
    for (int i = 0; i <= c_pieces; ++i) {
        const double share = static_cast<double>(i) / c_pieces;
        WKSPoint point{first.x + share * (last.x - first.x), first.y + share * (last.y - first.y)};
        if (!forward(point) || !IsFinite(point))
            return std::nullopt;
        if (previous)
            lengths.push_back(std::hypot(point.x - previous->x, point.y - previous->y));
        previous = point;
    }
    std::vector<double> sorted = lengths;
    std::ranges::nth_element(sorted, sorted.begin() + c_pieces / 2);
    const double median = sorted[c_pieces / 2];
    constexpr double c_tear = 50;
    double length = 0;
    int kept = 0;
    for (const double piece : lengths) {
        if (piece <= c_tear * median) {
            length += piece;
            ++kept;
        }
    }
    if (kept == c_pieces || kept == 0)
        return std::nullopt;
    return std::pair(length, static_cast<double>(kept) / c_pieces);
}

double DiagonalCellSize(const RasterGrid& grid, const PointMap& forward) {
    const WKSPoint centre{(grid.left + grid.Right()) / 2, (grid.top + grid.Bottom()) / 2};
    const double halfWidth = (grid.Right() - grid.left) / 2, halfHeight = (grid.top - grid.Bottom()) / 2;
    const double cells = std::hypot(static_cast<double>(grid.columns), static_cast<double>(grid.rows));
    constexpr int c_steps = 20;
    for (int step = c_steps; step > 0; --step) {
        const double share = static_cast<double>(step) / c_steps;
        const WKSPoint from{centre.x - share * halfWidth, centre.y + share * halfHeight};
        const WKSPoint to{centre.x + share * halfWidth, centre.y - share * halfHeight};
        WKSPoint first = from, last = to;
        if (!forward(first) || !forward(last) || !IsFinite(first) || !IsFinite(last))
            continue;
        // A diagonal that the map tears measures the cells by the pieces of it that it does not.
        if (const auto untorn = UntornLength(from, to, forward))
            return untorn->first / (untorn->second * share * cells);
        return std::hypot(last.x - first.x, last.y - first.y) / (share * cells);
    }
    return 0;
}

bool HasArea(const WKSEnvelope& box) {
    return !box.IsEmpty() && box.xMax > box.xMin && box.yMax > box.yMin;
}

/// Shows the raster through the placement on square cells of the side `cell` that cover the box.
void MoveGrid(Raster& raster, const WKSEnvelope& box, double cell, std::shared_ptr<const RasterPlacement> placement,
              double tolerance, const SpatialReference& to) {
    if (!HasArea(box))
        throw Error(msg::NoImageInSystem(to.Name()), E_INVALIDARG);
    RasterGrid grid = raster.Grid();
    grid.cellWidth = grid.cellHeight =
        cell > 0 ? cell : std::sqrt(box.Width() * box.Height() / static_cast<double>(grid.CellCount()));
    grid.left = box.xMin;
    grid.top = box.yMax;
    grid.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(box.Width() / grid.cellWidth - 1e-9)));
    grid.rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(box.Height() / grid.cellHeight - 1e-9)));
    raster.SetPlacement(std::move(placement), tolerance);
    raster.SetGrid(grid);
    raster.SetSpatialReference(to);
}

}  // namespace

void RasterStore::Warp(int, const CellWindow&, const CellMapping&, StringView, double*, std::vector<bool>&) {
    throw Error("A raster that is being written cannot be resampled before it is whole.", E_NOTIMPL);
}

bool RasterStore::WarpStored(int, const CellWindow&, const CellMapping&, StringView, PixelType, void*,
                             std::vector<bool>&) {
    return false;
}

namespace {

/// The box of the images in a band's cells of points of a window of the grid being made.
class ImageBox {
public:
    explicit ImageBox(const CellMapping& mapping) : m_mapping(mapping) {}

    /// Points along the window's edges, at every corner of a cell on a short one, and a lattice within, as curved maps
    /// need; where the images end within the window, as where a map of half the globe ends, the line of their end,
    /// followed in ever smaller quarters of the window, as the map stretches towards it.
    void TakeWindow(const CellWindow& window) {
        const int64_t right = window.column + window.columns, bottom = window.row + window.rows;
        bool some = false, all = true;
        std::optional<std::pair<double, double>> first, last;
        bool firstHas = false, lastHas = false;
        const auto walk = [&](int64_t column, int64_t row) {
            const auto x = static_cast<double>(column), y = static_cast<double>(row);
            const bool has = Take(x, y);
            (has ? some : all) = has;
            if (last && has != lastHas)
                TakeEnd(has ? std::pair(x, y) : *last, has ? *last : std::pair(x, y));
            if (!first) {
                first = {x, y};
                firstHas = has;
            }
            last = {x, y};
            lastHas = has;
        };
        // Round the outline, so that each point follows its neighbour.
        const int64_t along = std::max<int64_t>(1, window.columns / c_alongEdge);
        const int64_t down = std::max<int64_t>(1, window.rows / c_alongEdge);
        for (int64_t column = window.column; column < right; column += along)
            walk(column, window.row);
        for (int64_t row = window.row; row < bottom; row += down)
            walk(right, row);
        for (int64_t column = right; column > window.column; column -= along)
            walk(column, bottom);
        for (int64_t row = bottom; row > window.row; row -= down)
            walk(window.column, row);
        if (firstHas != lastHas)
            TakeEnd(firstHas ? *first : *last, firstHas ? *last : *first);
        const int64_t step = std::max<int64_t>(c_least, std::max(window.columns, window.rows) / c_lattice);
        std::vector<char> above;
        for (int64_t row = window.row + step; row < bottom; row += step) {
            std::vector<char> line;
            for (int64_t column = window.column + step; column < right; column += step) {
                const auto x = static_cast<double>(column), y = static_cast<double>(row);
                const bool has = Take(x, y);
                (has ? some : all) = has;
                const size_t at = line.size();
                if (at > 0 && (line.back() != 0) != has)
                    TakeEnd(has ? std::pair(x, y) : std::pair(x - static_cast<double>(step), y),
                            has ? std::pair(x - static_cast<double>(step), y) : std::pair(x, y));
                if (at < above.size() && (above[at] != 0) != has)
                    TakeEnd(has ? std::pair(x, y) : std::pair(x, y - static_cast<double>(step)),
                            has ? std::pair(x, y - static_cast<double>(step)) : std::pair(x, y));
                line.push_back(has ? 1 : 0);
            }
            above = std::move(line);
        }
        if (!some || all || (window.columns <= c_least && window.rows <= c_least))
            return;
        const int64_t halfColumns = (window.columns + 1) / 2, halfRows = (window.rows + 1) / 2;
        for (const CellWindow quarter :
             {CellWindow{window.column, window.row, halfColumns, halfRows},
              CellWindow{window.column + halfColumns, window.row, window.columns - halfColumns, halfRows},
              CellWindow{window.column, window.row + halfRows, halfColumns, window.rows - halfRows},
              CellWindow{window.column + halfColumns, window.row + halfRows, window.columns - halfColumns,
                         window.rows - halfRows}}) {
            if (quarter.columns > 0 && quarter.rows > 0)
                TakeWindow(quarter);
        }
    }

    /// A point of the band, its column and row.
    void TakeImage(double column, double row) {
        least = std::min(least, column);
        most = std::max(most, column);
        leastRow = std::min(leastRow, row);
        mostRow = std::max(mostRow, row);
    }

    double least = c_infinity, leastRow = c_infinity, most = -c_infinity, mostRow = -c_infinity;

private:
    static constexpr int64_t c_least = 8, c_lattice = 8, c_alongEdge = 32;

    /// Whether the point has an image, which the box then takes.
    bool Take(double column, double row) {
        if (!m_mapping.ToSource(column, row))
            return false;
        TakeImage(column, row);
        return true;
    }

    /// The images of the line from a point that has one to one that has none, to within a sixty-fourth of a cell of
    /// where they end.
    void TakeEnd(std::pair<double, double> has, std::pair<double, double> lacks) {
        constexpr double c_close = 1.0 / 64;
        for (int i = 0; i < 24 && std::hypot(lacks.first - has.first, lacks.second - has.second) > c_close; ++i) {
            const std::pair<double, double> middle{(has.first + lacks.first) / 2, (has.second + lacks.second) / 2};
            (Take(middle.first, middle.second) ? has : lacks) = middle;
        }
    }

    const CellMapping& m_mapping;
};

}  // namespace

namespace {

/// Whether the positions lie evenly spaced along one row.
bool AlongOneRow(std::span<const WKSPoint> cells) {
    const double step = (cells.back().x - cells.front().x) / static_cast<double>(cells.size() - 1);
    if (!(step != 0) || !std::isfinite(step))
        return false;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].y != cells.front().y ||
            std::abs(cells[i].x - (cells.front().x + step * static_cast<double>(i))) > 1e-9 * std::abs(step))
            return false;
    }
    return true;
}

}  // namespace

void CellMapping::ToSourceAlongRow(std::span<WKSPoint> cells) const {
    // So few are mapped each, as is a stretch that halving leaves this short.
    constexpr size_t c_few = 8, c_short = 4;
    if (!(tolerance > 0) || cells.size() < c_few || !AlongOneRow(cells)) {
        toSource(cells);
        return;
    }
    const WKSPoint start = cells.front();
    const double step = (cells.back().x - start.x) / static_cast<double>(cells.size() - 1);
    const auto given = [&](size_t i) { return WKSPoint{start.x + step * static_cast<double>(i), start.y}; };
    // Kept by each thread, as a warper asks for a row at a time.
    thread_local std::vector<WKSPoint> batch;
    thread_local std::vector<std::pair<size_t, size_t>> stretches, halves;
    thread_local std::vector<size_t> mapped;
    batch.assign({cells.front(), cells.back()});
    toSource(batch);
    cells.front() = batch.front();
    cells.back() = batch.back();
    // Stretches of two mapped ends with positions between them.
    stretches.assign({{0, cells.size() - 1}});
    mapped.clear();
    while (!stretches.empty()) {
        batch.clear();
        for (const auto& [first, last] : stretches)
            batch.push_back(given((first + last) / 2));
        toSource(batch);
        halves.clear();
        for (size_t k = 0; k < stretches.size(); ++k) {
            const auto [first, last] = stretches[k];
            const size_t middle = (first + last) / 2;
            const WKSPoint from = cells[first], by = (cells[last] - from) * (1 / static_cast<double>(last - first));
            const WKSPoint line = from + by * static_cast<double>(middle - first), image = batch[k];
            cells[middle] = image;
            if (IsFinite(from) && IsFinite(by) && IsFinite(image) &&
                std::abs(line.x - image.x) + std::abs(line.y - image.y) <= tolerance) {
                for (size_t i = first + 1; i < last; ++i) {
                    if (i != middle)
                        cells[i] = from + by * static_cast<double>(i - first);
                }
            } else if (last - first <= c_short) {
                for (size_t i = first + 1; i < last; ++i) {
                    if (i != middle)
                        mapped.push_back(i);
                }
            } else {
                for (const auto& half : {std::pair(first, middle), std::pair(middle, last)}) {
                    if (half.second - half.first > 1)
                        halves.push_back(half);
                }
            }
        }
        std::swap(stretches, halves);
    }
    batch.clear();
    for (const size_t i : mapped)
        batch.push_back(given(i));
    toSource(batch);
    for (size_t k = 0; k < mapped.size(); ++k)
        cells[mapped[k]] = batch[k];
}

std::optional<CellWindow> SourceWindowOf(const CellWindow& window, const CellMapping& mapping, int64_t columns,
                                         int64_t rows, StringView resampling) {
    ImageBox box(mapping);
    box.TakeWindow(window);
    const int64_t right = window.column + window.columns, bottom = window.row + window.rows;
    // Within a cell of the window, as an image on its edge may round either way.
    if (mapping.landmarks) {
        for (const CellLandmark& landmark : *mapping.landmarks) {
            if (landmark.viewColumn >= static_cast<double>(window.column) - 1 &&
                landmark.viewColumn <= static_cast<double>(right) + 1 &&
                landmark.viewRow >= static_cast<double>(window.row) - 1 &&
                landmark.viewRow <= static_cast<double>(bottom) + 1)
                box.TakeImage(landmark.column, landmark.row);
        }
    }
    double least = box.least, most = box.most;
    const double leastRow = box.leastRow, mostRow = box.mostRow;
    if (!(most >= least) || !(mostRow >= leastRow))
        return std::nullopt;
    // Points on either side of that meridian come from either end of the band, and those between two of them from
    // up to its ends.
    if (mapping.period > 0 && most - least > mapping.period / 2) {
        least = 0;
        most = static_cast<double>(columns);
    }
    // The cells that a kernel reaches beyond those that the points fall in, and more for the points between.
    const double margin = EqualsNoCase(resampling, "CUBIC") ? 4 : EqualsNoCase(resampling, "BILINEAR") ? 3 : 2;
    const auto clamp = [](double value, int64_t length) {
        return static_cast<int64_t>(std::clamp(value, 0.0, static_cast<double>(length)));
    };
    const int64_t c0 = clamp(std::floor(least - margin), columns);
    const int64_t c1 = clamp(std::ceil(most + margin), columns);
    const int64_t r0 = clamp(std::floor(leastRow - margin), rows);
    const int64_t r1 = clamp(std::ceil(mostRow + margin), rows);
    if (c1 <= c0 || r1 <= r0)
        return std::nullopt;
    return CellWindow{c0, r0, c1 - c0, r1 - r0};
}

void WarpFromReadCells(RasterStore& store, int band, const CellWindow& window, const CellMapping& mapping,
                       StringView resampling, double* cells, std::vector<bool>& missing) {
    const RasterShape shape = store.Shape();
    const std::optional<CellWindow> box =
        SourceWindowOf(window, mapping, shape.grid.columns, shape.grid.rows, resampling);
    if (!box) {
        const size_t count = static_cast<size_t>(window.CellCount());
        std::fill(cells, cells + count, c_nan);
        missing.assign(count, true);
        return;
    }
    // A dataset of the band's size, so that the warper sees what it sees of the band itself and works in the same
    // parts; only the box is written, and the rest takes no room.
    const MemoryScratch scratch;
    const RasterShape own{.grid = {.columns = shape.grid.columns,
                                   .rows = shape.grid.rows,
                                   .left = 0,
                                   .top = static_cast<double>(shape.grid.rows)},
                          .bands = mapping.alpha ? 2 : 1,
                          .pixelType = shape.pixelType,
                          .noData = {band < std::ssize(shape.noData) ? shape.noData[band] : std::nullopt}};
    const NewRasterStore spec{
        .path = scratch.folder + "/cells.tif",
        .format = RasterFormatOfKeyword("TIFF"),
        .shape = own,
        .options = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "SPARSE_OK=TRUE", "BIGTIFF=IF_SAFER"}};
    {
        const std::unique_ptr<RasterStore> copy = Rasters().Create(spec);
        std::vector<double> read;
        constexpr int64_t c_rowsAtOnce = 256;
        for (int64_t row = box->row; row < box->row + box->rows; row += c_rowsAtOnce) {
            const CellWindow strip{box->column, row, box->columns, std::min(c_rowsAtOnce, box->row + box->rows - row)};
            read.resize(static_cast<size_t>(strip.CellCount()));
            store.Read(band, strip, read.data());
            copy->Write(0, strip, read.data());
            // With the band's transparency beside it.
            if (mapping.alpha) {
                store.Read(*mapping.alpha, strip, read.data());
                copy->Write(1, strip, read.data());
            }
        }
        copy->Close();
    }
    const std::unique_ptr<RasterStore> copy = Rasters().Open(spec.path, false);
    CellMapping copied = mapping;
    if (copied.alpha)
        copied.alpha = 1;
    copy->Warp(0, window, copied, resampling, cells, missing);
    copy->Close();
}

void RasterGeometryOperator::Flip(Raster& raster) const {
    const WKSEnvelope extent = raster.Grid().Extent();
    Move(raster, {0, 1, 0, extent.yMin + extent.yMax, 0, -1});
}

void RasterGeometryOperator::Mirror(Raster& raster) const {
    const WKSEnvelope extent = raster.Grid().Extent();
    Move(raster, {extent.xMin + extent.xMax, -1, 0, 0, 0, 1});
}

void RasterGeometryOperator::Shift(double dx, double dy, Raster& raster) const {
    Move(raster, {dx, 1, 0, dy, 0, 1});
    RasterGrid grid = raster.Grid();
    grid.left += dx;
    grid.top += dy;
    raster.SetGrid(grid);
}

void RasterGeometryOperator::Rescale(double fx, double fy, Raster& raster) const {
    if (!(fx > 0) || !(fy > 0))
        throw Error(Format("A raster can only be rescaled by factors greater than 0, not {} and {}.", NumberText(fx),
                           NumberText(fy)),
                    E_INVALIDARG);
    RasterGrid grid = raster.Grid();
    const double left = grid.left, bottom = grid.Bottom();
    Move(raster, {left - fx * left, fx, 0, bottom - fy * bottom, 0, fy});
    grid.cellWidth *= fx;
    grid.cellHeight *= fy;
    grid.top = bottom + static_cast<double>(grid.rows) * grid.cellHeight;
    raster.SetGrid(grid);
}

WKSEnvelope RasterGeometryOperator::Rotate(WKSPoint pivot, double degrees, Raster& raster) const {
    const double radians = degrees * std::numbers::pi / 180;
    const double cosine = std::cos(radians), sine = std::sin(radians);
    const Affine forward{pivot.x - cosine * pivot.x + sine * pivot.y, cosine, -sine,
                         pivot.y - sine * pivot.x - cosine * pivot.y, sine,   cosine};
    RasterGrid grid = raster.Grid();
    const WKSEnvelope extent = grid.Extent();
    WKSEnvelope box{c_infinity, c_infinity, -c_infinity, -c_infinity};
    for (const WKSPoint corner : {WKSPoint{extent.xMin, extent.yMin}, WKSPoint{extent.xMax, extent.yMin},
                                  WKSPoint{extent.xMin, extent.yMax}, WKSPoint{extent.xMax, extent.yMax}}) {
        const WKSPoint turned = forward(corner);
        box.xMin = std::min(box.xMin, turned.x);
        box.yMin = std::min(box.yMin, turned.y);
        box.xMax = std::max(box.xMax, turned.x);
        box.yMax = std::max(box.yMax, turned.y);
    }
    Move(raster, forward);
    grid.left = box.xMin;
    grid.top = box.yMax;
    grid.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(box.Width() / grid.cellWidth - 1e-9)));
    grid.rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(box.Height() / grid.cellHeight - 1e-9)));
    raster.SetGrid(grid);
    return box;
}

void RasterGeometryOperator::Warp(std::span<const WKSPoint> from, std::span<const WKSPoint> to, PlanarFitKind kind,
                                  Raster& raster) const {
    const auto forward =
        std::make_shared<PlanarTransformation>(PlanarTransformation::Require(kind, from, to, KeywordOf(kind)));
    const auto backward =
        std::make_shared<PlanarTransformation>(PlanarTransformation::Require(kind, to, from, KeywordOf(kind)));
    const auto apply = [](const std::shared_ptr<PlanarTransformation>& fit) {
        return [fit](WKSPoint& point) {
            point = fit->Apply(point);
            return IsFinite(point);
        };
    };
    RasterGrid grid = raster.Grid();
    // The outline of the view as the sources show it, moved.
    const WKSEnvelope box = MovedExtent(grid, apply(forward));
    if (!(box.xMax > box.xMin) || !(box.yMax > box.yMin))
        throw Error(Format("The {} transformation of these links leaves the raster no extent.", KeywordOf(kind)),
                    E_INVALIDARG);
    const double diagonal = std::hypot(static_cast<double>(grid.columns), static_cast<double>(grid.rows));
    const double cell = std::hypot(box.Width(), box.Height()) / diagonal;
    grid.cellWidth = grid.cellHeight = cell;
    grid.columns = std::max<int64_t>(1, std::llround(box.Width() / cell));
    grid.rows = std::max<int64_t>(1, std::llround(box.Height() / cell));
    grid.left = box.xMin;
    grid.top = box.yMax;
    raster.SetPlacement(std::make_shared<MovedPlacement>(raster.Placement(), apply(forward), apply(backward)));
    raster.SetGrid(grid);
}

WKSEnvelope RasterGeometryOperator::Project(const Projector& forward, const Projector& backward,
                                            const SpatialReference& to, Raster& raster,
                                            const std::optional<WKSEnvelope>& within) const {
    const auto through = [](const Projector& projector) {
        return [projector](WKSPoint& point) {
            const std::optional<WKSPoint> image = projector.Project(point);
            if (!image)
                return false;
            point = *image;
            return true;
        };
    };
    const RasterGrid& grid = raster.Grid();
    WKSEnvelope box = forward.Project(grid.Extent());
    if (box.IsEmpty())
        box = MovedExtent(grid, through(forward));
    if (!HasArea(box) && within)
        box = *within;
    const double cell = ProjectedCellSize(grid, forward);
    constexpr double c_tolerance = 0.125;
    MoveGrid(raster, box, cell,
             std::make_shared<MovedPlacement>(raster.Placement(), through(forward), through(backward),
                                              [backward](std::span<WKSPoint> points) { backward.ProjectEach(points); }),
             c_tolerance, to);
    return box;
}

WKSEnvelope RasterGeometryOperator::Place(std::shared_ptr<const RasterPlacement> placement, double tolerance,
                                          const SpatialReference& to, Raster& raster) const {
    const PointMap forward = [&placement](WKSPoint& point) { return placement->ToView(point); };
    const WKSEnvelope box = MovedExtent(raster.Grid(), forward);
    const double cell = DiagonalCellSize(raster.Grid(), forward);
    MoveGrid(raster, box, cell, std::move(placement), tolerance, to);
    return box;
}

double RasterGeometryOperator::ProjectedCellSize(const RasterGrid& grid, const Projector& forward) {
    return DiagonalCellSize(grid, [&forward](WKSPoint& point) {
        const std::optional<WKSPoint> image = forward.Project(point);
        if (image)
            point = *image;
        return image.has_value();
    });
}

bool ProjectRaster(Raster& raster, const SpatialReference& target, const StringArray& transformations) {
    const SpatialReference from = raster.GetSpatialReference();
    if (target.IsUnknown() || from.IsUnknown() || target.SameCoordinateSystem(from))
        return false;
    // Of the names chosen for several systems, those that lead between these two.
    const StringArray applicable = ApplicableTransformations(transformations, from, target);
    RasterGeometryOperator().Project(Projector(from, target, {.transformations = applicable}),
                                     Projector(target, from, {.transformations = applicable}), target, raster);
    return true;
}

}  // namespace kessaline
