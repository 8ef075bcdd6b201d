#include "host/data/raster/registration.h"

#include <cmath>

#include "host/data/catalog.h"
#include "host/data/gpkg/tile_tables.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/grid_store.h"
#include "host/data/raster/image_correlation.h"
#include "host/data/raster/raster_status.h"
#include "host/data/raster/stored_transformation.h"

namespace kessaline {

using namespace raster_internal;

namespace {

constexpr const char* c_keptTransform = c_registrationGeotransformItem;
constexpr const char* c_kindItem = c_registrationKindItem;
/// The long side of the finest level matched; larger inputs are averaged down to it.
constexpr int64_t c_workingSide = 1024;
/// The long side of the coarsest level, on which the shift of the whole image is found first.
constexpr int64_t c_topSide = 128;
/// Blocks are 2 r + 1 cells square on every level.
constexpr int c_radius = 7;
/// How far, in cells, a block is searched on the coarsest level about the whole shift, and on each finer one about
/// where the level above put it.
constexpr int c_topSearch = 4, c_refineSearch = 2;
/// Below it a block is taken not to have been found.
constexpr double c_leastCorrelation = 0.8;

bool IsNorthUp(const GeoTransform& t) {
    return t[2] == 0 && t[4] == 0 && t[1] > 0 && t[5] < 0;
}

String TransformText(const GeoTransform& t) {
    return Format("{} {} {} {} {} {}", NumberText(t[0]), NumberText(t[1]), NumberText(t[2]), NumberText(t[3]),
                  NumberText(t[4]), NumberText(t[5]));
}

std::optional<GeoTransform> TransformOfText(StringView text) {
    const StringArray parts = Split(text, ' ');
    if (parts.size() != 6)
        return std::nullopt;
    GeoTransform t{};
    for (size_t i = 0; i < 6; ++i) {
        const std::optional<double> value = ParseDouble(parts[i]);
        if (!value)
            return std::nullopt;
        t[i] = *value;
    }
    return t;
}

/// What the raster's registration starts from.
struct Georeference {
    /// Where its cells lie before this registration: its geotransform, or the one kept at its first registration
    /// where control points place it now.
    GeoTransform base{};
    /// That kept at its first registration.
    std::optional<GeoTransform> kept;
    String wkt;
};

Georeference GeoreferenceOf(const RasterDataset& dataset) {
    const std::unique_ptr<RasterStore> store = dataset.OpenStore();
    Georeference georeference;
    const std::map<String, String> metadata = store->Metadata();
    if (const auto found = metadata.find(c_keptTransform); found != metadata.end())
        georeference.kept = TransformOfText(found->second);
    const std::optional<GeoTransform> own = store->GetGeoTransform();
    const RasterGrid& grid = dataset.Grid();
    const GeoTransform fromGrid{grid.left, grid.cellWidth, 0, grid.top, 0, -grid.cellHeight};
    if (!store->GroundControlPoints().empty() && georeference.kept)
        georeference.base = *georeference.kept;
    else
        georeference.base = own.value_or(fromGrid);
    georeference.wkt = dataset.Shape().wkt;
    return georeference;
}

/// The input averaged down by `factor` in each direction, from its first band.
Image InputImage(const RasterDataset& input, int64_t factor, const Poll& poll) {
    const RasterGrid& grid = input.Grid();
    Image image((grid.columns + factor - 1) / factor, (grid.rows + factor - 1) / factor);
    const std::optional<double> noData = input.NoData(0);
    const std::unique_ptr<RasterStore> store = input.OpenCellStore();
    std::vector<double> strip, sums(static_cast<size_t>(image.width));
    std::vector<int64_t> counts(static_cast<size_t>(image.width));
    std::vector<uint8_t> holes(static_cast<size_t>(image.width));
    for (int64_t y = 0; y < image.height; ++y) {
        poll();
        const CellWindow window{0, y * factor, grid.columns, std::min(factor, grid.rows - y * factor)};
        strip.resize(static_cast<size_t>(window.CellCount()));
        store->Read(0, window, strip.data());
        std::ranges::fill(sums, 0.0);
        std::ranges::fill(counts, 0);
        std::ranges::fill(holes, 0);
        for (int64_t r = 0; r < window.rows; ++r) {
            for (int64_t c = 0; c < grid.columns; ++c) {
                const double value = strip[static_cast<size_t>(r * grid.columns + c)];
                const size_t x = static_cast<size_t>(c / factor);
                if (std::isnan(value) || (noData && value == *noData))
                    holes[x] = 1;
                sums[x] += value;
                ++counts[x];
            }
        }
        for (int64_t x = 0; x < image.width; ++x) {
            if (holes[static_cast<size_t>(x)] || counts[static_cast<size_t>(x)] == 0)
                continue;
            image.values[image.At(x, y)] =
                static_cast<float>(sums[static_cast<size_t>(x)] / static_cast<double>(counts[static_cast<size_t>(x)]));
            image.valid[image.At(x, y)] = 1;
        }
    }
    return image;
}

/// Links along which a view is moved: from where places lie to where they are shown.
struct ViewMove {
    std::vector<WKSPoint> from, to;
    PlanarFitKind kind = PlanarFitKind::Affine;
};

/// The frame in which the input's image is matched: its grid on the ground where the input is north up, else the
/// input's own cells, a column a unit to the right and a row a unit down.
struct ImageFrame {
    RasterGrid working;
    SpatialReference system;
    /// From the input's system into the frame; none for a north-up input.
    std::optional<ViewMove> toFrame;
};

/// The first band of the reference, shown on the grid of the input's image: where it lies, in the input's system,
/// moved along `placed` if given, and into the frame.
Image ReferenceImage(const RasterDataset& reference, const ImageFrame& frame, const Poll& poll,
                     const ViewMove* placed = nullptr) {
    Raster view(reference);
    const SpatialReference own = reference.GetSpatialReference();
    if (!own.IsUnknown() && !frame.system.IsUnknown() && !own.SameCoordinateSystem(frame.system))
        RasterGeometryOperator().Project(Projector(own, frame.system), Projector(frame.system, own), frame.system,
                                         view);
    if (placed)
        RasterGeometryOperator().Warp(placed->from, placed->to, placed->kind, view);
    if (frame.toFrame)
        RasterGeometryOperator().Warp(frame.toFrame->from, frame.toFrame->to, PlanarFitKind::Affine, view);
    const RasterGrid& grid = frame.working;
    const int first[] = {0};
    view.SelectBands(first);
    view.SetPixelType(PixelType::F64);
    view.SetNoData(std::nullopt);
    view.SetResampling(Resampling::Bilinear);
    view.SetGrid(grid);
    RasterReader reader(view);
    Image image(grid.columns, grid.rows);
    constexpr int64_t c_stripRows = 64;
    std::vector<double> cells;
    for (int64_t top = 0; top < grid.rows; top += c_stripRows) {
        poll();
        const CellWindow window{0, top, grid.columns, std::min(c_stripRows, grid.rows - top)};
        cells.resize(static_cast<size_t>(window.CellCount()));
        reader.Read(0, window, cells.data());
        const std::vector<bool>& missing = reader.Missing();
        for (size_t i = 0; i < cells.size(); ++i) {
            if (missing[i] || std::isnan(cells[i]))
                continue;
            const size_t at = static_cast<size_t>(top * grid.columns) + i;
            image.values[at] = static_cast<float>(cells[i]);
            image.valid[at] = 1;
        }
    }
    return image;
}

/// The levels of the pyramid, finest first, down to the level on which the whole shift is found.
std::vector<Image> Pyramid(Image finest) {
    std::vector<Image> levels;
    levels.push_back(std::move(finest));
    while (std::max(levels.back().width, levels.back().height) > c_topSide &&
           std::min(levels.back().width, levels.back().height) / 2 >= 4 * c_radius)
        levels.push_back(Halve(levels.back()));
    return levels;
}

struct Block {
    int64_t x = 0, y = 0;
    double variance = 0;
};

/// The sample blocks: the input is cut into at least `count` parts, in each of which the most varied of density x
/// density places is a candidate; the `count` most varied candidates are the blocks.
std::vector<Block> SampleBlocks(const Image& image, int64_t margin, const MatchingParameters& parameters) {
    const int64_t left = margin, top = margin, right = image.width - margin, bottom = image.height - margin;
    if (right <= left || bottom <= top)
        return {};
    const int count = std::max(1, parameters.sampleBlockCount);
    const int density = std::max(1, parameters.matchPointDensity);
    const double aspect = static_cast<double>(right - left) / static_cast<double>(bottom - top);
    const int64_t across = std::max<int64_t>(1, std::llround(std::sqrt(count * aspect)));
    const int64_t down = (count + across - 1) / across;
    std::vector<Block> candidates;
    for (int64_t j = 0; j < down; ++j) {
        for (int64_t i = 0; i < across; ++i) {
            const double x0 = left + static_cast<double>(right - left) * i / across;
            const double y0 = top + static_cast<double>(bottom - top) * j / down;
            const double w = static_cast<double>(right - left) / across, h = static_cast<double>(bottom - top) / down;
            Block best{0, 0, -1};
            for (int v = 0; v < density; ++v) {
                for (int u = 0; u < density; ++u) {
                    const auto x = static_cast<int64_t>(x0 + w * (u + 0.5) / density);
                    const auto y = static_cast<int64_t>(y0 + h * (v + 0.5) / density);
                    const double variance = Variance(image, x, y, c_radius);
                    if (variance > best.variance)
                        best = {x, y, variance};
                }
            }
            if (best.variance > 0)
                candidates.push_back(best);
        }
    }
    std::ranges::stable_sort(candidates, std::greater{}, &Block::variance);
    if (candidates.size() > static_cast<size_t>(count))
        candidates.resize(static_cast<size_t>(count));
    return candidates;
}

/// Where the block at (x, y) of the finest level lies in the reference, in cells of that level; none where it was
/// not found.
std::optional<WKSPoint> Settle(const Image& a, const Image& b, int64_t x, int64_t y, std::optional<Shift> shift);

std::optional<WKSPoint> Track(const std::vector<Image>& a, const std::vector<Image>& b, int64_t x, int64_t y,
                              Shift whole) {
    const size_t top = a.size() - 1;
    std::optional<Shift> shift =
        BestShift(a[top], b[top], x >> top, y >> top, whole.dx, whole.dy, c_topSearch, c_radius);
    for (size_t level = top; shift && level-- > 0;) {
        shift = BestShift(a[level], b[level], x >> level, y >> level, 2 * shift->dx, 2 * shift->dy, c_refineSearch,
                          c_radius);
    }
    return Settle(a[0], b[0], x, y, shift);
}

/// The shift found on the finest level made exact: followed while a neighbour correlates better, since a peak at the
/// edge of the search may lie beyond it, then refined to a fraction of a cell.
std::optional<WKSPoint> Settle(const Image& a, const Image& b, int64_t x, int64_t y, std::optional<Shift> shift) {
    for (int again = 0; shift && again < 4; ++again) {
        const std::optional<Shift> around = BestShift(a, b, x, y, shift->dx, shift->dy, 1, c_radius);
        if (!around || (around->dx == shift->dx && around->dy == shift->dy))
            break;
        shift = around;
    }
    if (!shift || shift->score < c_leastCorrelation)
        return std::nullopt;
    return RefineShift(a, b, x, y, {static_cast<double>(shift->dx), static_cast<double>(shift->dy)}, c_radius);
}

bool IsInterpolating(PlanarFitKind kind) {
    return kind == PlanarFitKind::ThinPlateSpline || kind == PlanarFitKind::Adjust;
}

/// Drops matches that disagree with the others: while the link farthest from the fit of them all lies more than three
/// times the median distance away, and more than `cell`, it goes. The interpolating kinds are judged by an affine fit.
void DropOutliers(RasterLinks& links, PlanarFitKind kind, double cell) {
    const PlanarFitKind judge = IsInterpolating(kind) ? PlanarFitKind::Affine : kind;
    while (links.Size() > static_cast<size_t>(LeastLinkCount(judge)) + 1) {
        const std::optional<PlanarTransformation> fit = PlanarTransformation::Fit(judge, links.from, links.to);
        if (!fit)
            return;
        std::vector<double> residuals(fit->Residuals().begin(), fit->Residuals().end());
        const auto worst = static_cast<size_t>(std::ranges::max_element(residuals) - residuals.begin());
        const double farthest = residuals[worst];
        std::ranges::nth_element(residuals, residuals.begin() + static_cast<std::ptrdiff_t>(residuals.size() / 2));
        const double median = residuals[residuals.size() / 2];
        if (farthest <= std::max(3 * median, cell))
            return;
        links.from.erase(links.from.begin() + static_cast<std::ptrdiff_t>(worst));
        links.to.erase(links.to.begin() + static_cast<std::ptrdiff_t>(worst));
    }
}

/// The frame of the input's image of `width` by `height` cells, each `factor` cells of the input wide.
ImageFrame FrameOf(const RasterDataset& input, const GeoTransform& base, int64_t factor, int64_t width,
                   int64_t height) {
    const auto f = static_cast<double>(factor);
    ImageFrame frame{.working = {.columns = width, .rows = height, .cellWidth = f, .cellHeight = f},
                     .system = input.GetSpatialReference()};
    if (IsNorthUp(base)) {
        frame.working.left = base[0];
        frame.working.top = base[3];
        frame.working.cellWidth = base[1] * f;
        frame.working.cellHeight = -base[5] * f;
        return frame;
    }
    const auto columns = static_cast<double>(input.Grid().columns), rows = static_cast<double>(input.Grid().rows);
    frame.toFrame.emplace();
    for (const auto& [c, r] : {std::pair(0.0, 0.0), {columns, 0.0}, {0.0, rows}, {columns, rows}}) {
        frame.toFrame->from.push_back(GroundOf(base, c, r));
        frame.toFrame->to.push_back({c, -r});
    }
    return frame;
}

RasterLinks Match(const RasterDataset& input, const GeoTransform& base, const RasterDataset& reference,
                  PlanarFitKind kind, const MatchingParameters& parameters, bool gradients, const Poll& poll) {
    const RasterGrid& grid = input.Grid();
    const int64_t factor =
        std::max<int64_t>(1, (std::max(grid.columns, grid.rows) + c_workingSide - 1) / c_workingSide);
    Image own = InputImage(input, factor, poll);
    const ImageFrame frame = FrameOf(input, base, factor, own.width, own.height);
    std::vector<Image> a = Pyramid(std::move(own));
    std::vector<Image> b = Pyramid(ReferenceImage(reference, frame, poll));
    if (gradients) {
        for (Image& level : a)
            level = Gradient(level);
        for (Image& level : b)
            level = Gradient(level);
    }

    // The shift of the whole image, from the middle half of the coarsest level.
    const Image& topA = a.back();
    const int64_t half = std::min(topA.width, topA.height) / 4;
    Shift whole;
    if (half >= 3) {
        if (const std::optional<Shift> found =
                BestShift(topA, b.back(), topA.width / 2, topA.height / 2, 0, 0, half, static_cast<int>(half)))
            whole = *found;
    }

    const int64_t margin = (c_radius + c_topSearch + 1) << (a.size() - 1);
    const std::vector<Block> blocks = SampleBlocks(a[0], margin, parameters);
    const auto f = static_cast<double>(factor);
    // Where the block's centre lies once moved by a shift in cells of the working grid, a row down being positive.
    const auto shifted = [&](const Block& block, WKSPoint shift) {
        return GroundOf(base, (static_cast<double>(block.x) + 0.5 + shift.x) * f,
                        (static_cast<double>(block.y) + 0.5 + shift.y) * f);
    };
    const auto centre = [&](const Block& block) { return shifted(block, {0, 0}); };
    RasterLinks links;
    RasterActivity activity("Matching blocks");
    for (size_t i = 0; i < blocks.size(); ++i) {
        poll();
        activity.Progress(50.0 * static_cast<double>(i) / static_cast<double>(blocks.size()));
        if (const std::optional<WKSPoint> shift = Track(a, b, blocks[i].x, blocks[i].y, whole)) {
            links.from.push_back(centre(blocks[i]));
            links.to.push_back(shifted(blocks[i], *shift));
        }
    }
    const double cell = std::hypot(base[1], base[4]) * f;
    DropOutliers(links, kind, cell);

    // Blocks of the input differ from those of the reference by how the input is turned and scaled, which makes
    // their shifts less exact. So the reference is shown where the links place it, and matched again.
    const PlanarFitKind guide = IsInterpolating(kind) ? PlanarFitKind::Affine : kind;
    std::optional<PlanarTransformation> toSource = PlanarTransformation::Fit(guide, links.from, links.to);
    std::optional<PlanarTransformation> toView = PlanarTransformation::Fit(guide, links.to, links.from);
    if (!toSource || !toView)
        return links;
    const ViewMove back{.from = links.to, .to = links.from, .kind = guide};
    Image placed = ReferenceImage(reference, frame, poll, &back);
    if (gradients)
        placed = Gradient(placed);
    RasterLinks settled;
    for (size_t i = 0; i < blocks.size(); ++i) {
        poll();
        activity.Progress(50.0 + 50.0 * static_cast<double>(i) / static_cast<double>(blocks.size()));
        const std::optional<Shift> near =
            BestShift(a[0], placed, blocks[i].x, blocks[i].y, 0, 0, c_refineSearch, c_radius);
        if (const std::optional<WKSPoint> shift = Settle(a[0], placed, blocks[i].x, blocks[i].y, near)) {
            settled.from.push_back(centre(blocks[i]));
            settled.to.push_back(toSource->Apply(shifted(blocks[i], *shift)));
        }
    }
    DropOutliers(settled, kind, cell);
    return settled.Size() >= std::min(links.Size(), static_cast<size_t>(parameters.minimumMatchBlocks)) ? settled
                                                                                                        : links;
}

bool MovesTheGeotransform(PlanarFitKind kind) {
    return kind == PlanarFitKind::Shift || kind == PlanarFitKind::Similarity || kind == PlanarFitKind::Affine;
}

/// The fit of the links; with a maximum RMS, the link farthest from the fit is removed while the fit stays above it
/// and `least` links would remain, and one more than the kind needs, so that what is left can still be judged. The
/// interpolating kinds meet every link, so their affine part judges the links.
PlanarTransformation FitWithin(PlanarFitKind kind, RasterLinks& links, size_t least,
                               const std::optional<double>& maximumRms) {
    PlanarTransformation fit = PlanarTransformation::Require(kind, links.from, links.to);
    if (!maximumRms)
        return fit;
    const PlanarFitKind judge = IsInterpolating(kind) ? PlanarFitKind::Affine : kind;
    least = std::max(least, static_cast<size_t>(LeastLinkCount(judge)) + 1);
    for (;;) {
        const PlanarTransformation judged = PlanarTransformation::Require(judge, links.from, links.to);
        if (judged.Rmse() <= *maximumRms)
            return PlanarTransformation::Require(kind, links.from, links.to);
        if (links.Size() <= least)
            throw Error(Format("The {} fit of {} links is off by {} (RMSE), more than the maximum of {}.",
                               PlanarFitName(kind), links.Size(), NumberText(judged.Rmse()), NumberText(*maximumRms)),
                        E_FAIL);
        const std::span<const double> residuals = judged.Residuals();
        const auto worst = static_cast<size_t>(std::ranges::max_element(residuals) - residuals.begin());
        links.from.erase(links.from.begin() + static_cast<std::ptrdiff_t>(worst));
        links.to.erase(links.to.begin() + static_cast<std::ptrdiff_t>(worst));
    }
}

GeoTransform Composed(const PlanarTransformation& fit, const GeoTransform& base, const RasterGrid& grid) {
    const auto columns = static_cast<double>(grid.columns), rows = static_cast<double>(grid.rows);
    const WKSPoint origin = fit.Apply(GroundOf(base, 0, 0));
    const WKSPoint across = fit.Apply(GroundOf(base, columns, 0)), down = fit.Apply(GroundOf(base, 0, rows));
    return {origin.x, (across.x - origin.x) / columns, (down.x - origin.x) / rows,
            origin.y, (across.y - origin.y) / columns, (down.y - origin.y) / rows};
}

/// The cells of the links' from points, each placed where the fit maps it.
std::vector<GroundControlPoint> ControlPoints(const PlanarTransformation& fit, const RasterLinks& links,
                                              const GeoTransform& base) {
    std::vector<GroundControlPoint> points;
    for (const WKSPoint& from : links.from) {
        const std::optional<WKSPoint> cell = CellOf(base, from);
        if (!cell)
            throw Error("The raster's cells have no size on the ground, so no control points place them.", E_FAIL);
        points.push_back({.column = cell->x, .row = cell->y, .ground = fit.Apply(from)});
    }
    return points;
}

/// The links to be written, beside where they go, until `Publish` puts them there.
class PendingLinks {
public:
    PendingLinks(const String& path, const RasterLinks& links) {
        if (path.empty())
            return;
        const std::filesystem::path target = std::filesystem::absolute(std::filesystem::path(path));
        m_name = target.filename().string();
        m_stage.emplace(target.parent_path());
        WriteLinkFile(m_stage->Incoming(m_name).string(), links);
    }
    void Publish() {
        if (m_stage)
            m_stage->Publish({}, m_name);
    }

private:
    std::optional<FileStage> m_stage;
    String m_name;
};

/// Whether the raster's place is written in its own header or tables, which GDAL reads alone (a GRID) or will not
/// change (a GeoPackage's tile matrices), rather than given to its store.
bool PlacedByItsOwnTables(const RasterDataset& dataset) {
    return dataset.Format().IsGrid() || dataset.Location().workspaceFormat == DataFormat::Gpkg;
}

/// The most, in cells, by which any place of a raster that lies north up in its own tables may move when a fit that
/// would turn or skew it by a trace is taken north up. A tenth of a cell is below what matching resolves, and what the
/// cells themselves can show.
constexpr double c_droppableSkew = 0.1;

/// Of a place that turns or skews a raster of `grid` by so little that the north-up place of the same cells, centre
/// and cell sides moves none of its corners by more than `c_droppableSkew` of a cell, that place and how far, in
/// cells, it moves the farthest corner; none for any other place, a flipped one too.
std::optional<std::pair<GeoTransform, double>> NearlyNorthUp(const GeoTransform& place, const RasterGrid& grid) {
    if (LiesNorthUp(place) || !(place[1] > 0) || !(place[5] < 0))
        return std::nullopt;
    const auto columns = static_cast<double>(grid.columns), rows = static_cast<double>(grid.rows);
    const GeoTransform upright{place[0] + place[2] * rows / 2,    place[1], 0,
                               place[3] + place[4] * columns / 2, 0,        place[5]};
    double farthest = 0;
    for (const auto& [column, row] : {std::pair(0.0, 0.0), {columns, 0.0}, {0.0, rows}, {columns, rows}}) {
        const WKSPoint a = GroundOf(place, column, row), b = GroundOf(upright, column, row);
        farthest = std::max(farthest, std::hypot((a.x - b.x) / upright[1], (a.y - b.y) / upright[5]));
    }
    if (farthest > c_droppableSkew)
        return std::nullopt;
    return std::pair(upright, farthest);
}

/// A GRID and a GeoPackage's tiles lie north up and hold no control points, so they would seem registered by them,
/// or by a turn, and stay where they were.
void RequirePlaceable(const RasterDataset& dataset, PlanarFitKind kind, const std::optional<GeoTransform>& place) {
    if (!PlacedByItsOwnTables(dataset))
        return;
    const String what = dataset.Format().IsGrid() ? "a GRID" : "a raster in a GeoPackage";
    if (!place)
        throw Error(Format("{} is {}, which is placed by a north-up grid and holds no control points, so the {} fit "
                           "cannot be kept with it. Register it with a shift, similarity or affine fit, or copy it "
                           "into a .tif and register that.",
                           dataset.Path(), what, PlanarFitName(kind)),
                    E_NOTIMPL);
    if (!LiesNorthUp(*place))
        throw Error(Format("{} is {}, which lies north up, and the {} fit would turn, skew or flip it. Copy it into a "
                           ".tif and register that.",
                           dataset.Path(), what, PlanarFitName(kind)),
                    E_NOTIMPL);
}

/// Writes where the staged copy lies into its own header or tables.
void PlaceInItsOwnTables(const RasterDataset& dataset, const RasterDataset& staged, const GeoTransform& to) {
    if (dataset.Format().IsGrid())
        return PlaceGrid(staged.Location().storagePath, dataset.Grid().columns, dataset.Grid().rows, to);
    gpkg::MoveRasterTable(staged.Location().catalogPath, GPCatalogPath(dataset.Path()).NameInWorkspace(), to[0], to[3],
                          to[1], -to[5]);
}

/// Changes the raster as a copy, which replaces it once the change has succeeded, and then writes the links. A GRID
/// and a GeoPackage's raster, whose own header or tables place them, are moved to `place` there.
void ChangeInPlace(const RasterDataset& dataset, const std::function<void(RasterStore&)>& change, const Poll& poll,
                   PendingLinks* links = nullptr, const std::optional<GeoTransform>& place = std::nullopt) {
    RasterStaging staging;
    const RasterDataset staged = staging.Stage(dataset);
    std::unique_ptr<RasterStore> store;
    try {
        store = staged.OpenStore(true);
    } catch (const Error&) {
        // A format that cannot be updated keeps its georeference in the file beside it.
        store = staged.OpenStore(false);
    }
    change(*store);
    store->Close();
    store.reset();
    if (place && PlacedByItsOwnTables(dataset))
        PlaceInItsOwnTables(dataset, staged, *place);
    poll();
    staging.Publish();
    if (links)
        links->Publish();
}

/// Puts the raster at `place`, unless its own header or tables hold its place.
void SetPlace(const RasterDataset& dataset, RasterStore& store, const GeoTransform& place) {
    if (!PlacedByItsOwnTables(dataset))
        store.SetGeoTransform(place);
}

}  // namespace

RegisterMode RegisterModeOfKeyword(StringView keyword) {
    if (EqualsNoCase(keyword, "REGISTER_MS"))
        return RegisterMode::RegisterMultiSensor;
    if (EqualsNoCase(keyword, "RESET"))
        return RegisterMode::Reset;
    if (EqualsNoCase(keyword, "CREATE_LINKS"))
        return RegisterMode::CreateLinks;
    return RegisterMode::Register;
}

int MinimumMatchBlocksFor(PlanarFitKind kind) {
    switch (kind) {
        case PlanarFitKind::Shift: return 3;
        case PlanarFitKind::Similarity:
        case PlanarFitKind::Affine:
        case PlanarFitKind::Projective: return 9;
        case PlanarFitKind::Polynomial2: return 12;
        case PlanarFitKind::Polynomial3: return 20;
        case PlanarFitKind::ThinPlateSpline:
        case PlanarFitKind::Adjust: return 40;
    }
    return 0;
}

MatchingParameters MatchingParametersFor(PlanarFitKind kind, double maximumRms) {
    const int minimum = MinimumMatchBlocksFor(kind);
    MatchingParameters parameters{.sampleBlockCount = 2 * minimum, .minimumMatchBlocks = minimum};
    if (maximumRms >= 0)
        parameters.maximumRms = maximumRms;
    return parameters;
}

RasterLinks MatchRasters(const RasterDataset& input, const RasterDataset& reference, PlanarFitKind kind,
                         const MatchingParameters& parameters, bool gradients, const Poll& poll) {
    return Match(input, GeoreferenceOf(input).base, reference, kind, parameters, gradients, poll);
}

RegistrationResult RegisterRaster(const RasterDataset& input, const Registration& registration, const Poll& poll) {
    const DatasetLock lock = input.LockForEdit();
    const RasterDataset dataset = RasterDataset::Open(input.Path());
    const Georeference georeference = GeoreferenceOf(dataset);
    if (registration.mode == RegisterMode::Reset) {
        if (!georeference.kept)
            return {};
        ChangeInPlace(
            dataset,
            [&](RasterStore& store) {
                SetPlace(dataset, store, *georeference.kept);
                store.SetMetadata(c_keptTransform, "");
                store.SetMetadata(c_kindItem, "");
            },
            poll, nullptr, georeference.kept);
        return {};
    }

    RasterLinks links;
    size_t least = 0;
    if (!registration.linkFile.empty() && registration.mode != RegisterMode::CreateLinks) {
        links = ReadLinkFile(registration.linkFile);
        if (links.Size() == 0)
            throw Error(Format("The link file {} holds no links.", registration.linkFile), E_INVALIDARG);
    } else if (registration.reference) {
        const MatchingParameters& matching = registration.matching;
        links = Match(dataset, georeference.base, *registration.reference, registration.kind, matching,
                      registration.mode == RegisterMode::RegisterMultiSensor, poll);
        if (links.Size() < static_cast<size_t>(matching.minimumMatchBlocks))
            throw Error(Format("Only {} of the blocks of {} were found in {}, and the {} fit needs {}.", links.Size(),
                               dataset.Path(), registration.reference->Path(), PlanarFitName(registration.kind),
                               matching.minimumMatchBlocks),
                        E_FAIL);
        least = static_cast<size_t>(matching.minimumMatchBlocks);
    } else {
        throw Error(
            Format("Registering {} takes a reference raster to match it against, or a link file.", dataset.Path()),
            E_INVALIDARG);
    }
    const PlanarTransformation fit = FitWithin(registration.kind, links, least, registration.matching.maximumRms);
    poll();
    PendingLinks pending(registration.outputLinkFile, links);
    RegistrationResult result{links.Size(), fit.Rmse()};
    if (registration.mode == RegisterMode::CreateLinks) {
        poll();
        pending.Publish();
        return result;
    }
    std::optional<GeoTransform> placed =
        MovesTheGeotransform(registration.kind)
            ? std::optional<GeoTransform>(Composed(fit, georeference.base, dataset.Grid()))
            : std::nullopt;
    if (placed && PlacedByItsOwnTables(dataset)) {
        if (const auto upright = NearlyNorthUp(*placed, dataset.Grid())) {
            placed = upright->first;
            result.uprighted = upright->second;
        }
    }
    RequirePlaceable(dataset, registration.kind, placed);
    ChangeInPlace(
        dataset,
        [&](RasterStore& store) {
            if (!georeference.kept)
                store.SetMetadata(c_keptTransform, TransformText(georeference.base));
            store.SetMetadata(c_kindItem, String(KeywordOf(registration.kind)));
            if (placed)
                SetPlace(dataset, store, *placed);
            else
                store.SetGroundControlPoints(ControlPoints(fit, links, georeference.base), georeference.wkt);
        },
        poll, &pending, placed);
    return result;
}

}  // namespace kessaline
