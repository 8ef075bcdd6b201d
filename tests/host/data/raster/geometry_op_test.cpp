/*
 * Checks moving a raster by changing its georeference: flip, mirror, shift, rescale, rotate and
 * warp by links. A test opens a small surface as a Raster, applies RasterGeometryOperator to it,
 * and saves it, which is when the moved cells are written and can be read back with GDAL. Moves
 * that keep cells whole are compared with the surface's formula, and rotations and warps with
 * GDAL's own warp onto the same grid. The last tests hold that a refused warp changes nothing and
 * that moving needs no source cells.
 */
#include "host/data/raster/geometry_op.h"

#include <numbers>

#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// The raster spans 400 by 300 m, from 500000 to 500400 and from 3999700 to 4000000. Unequal sides
// make swapped rows and columns show.
constexpr int c_columns = 40, c_rows = 30;
constexpr std::array<double, 6> c_transform = {500000, 10, 0, 4000000, 0, -10};
constexpr double c_noData = -9999;

/// A smooth surface of 16-bit integers with a NoData cell, different in every row and column.
double Surface(int column, int row) {
    // The empty cell lies off both center lines, so a flip takes it to row 25 and a mirror to
    // column 32.
    if (column == 7 && row == 4)
        return c_noData;
    // Rounding makes the values fit Int16 exactly, so cells can be compared without a tolerance.
    return std::round(1000 + 30 * column + 7 * row + 50 * std::sin(column * 0.3) * std::cos(row * 0.2));
}

// The transform changes where the cells lie, not what they hold; the rotation test relies on this
// to give GDAL the same cells already turned.
void MakeSurface(const String& path, std::array<double, 6> transform = c_transform) {
    WriteWithGdal(path, "GTiff", c_columns, c_rows, 1, GDT_Int16, transform, c_noData,
                  [](int, int column, int row) { return Surface(column, row); });
}

const Resampling c_resamplings[] = {Resampling::Nearest, Resampling::Bilinear, Resampling::Cubic, Resampling::Majority};

// These moves send each cell onto one whole cell, so no resampling method may blend neighbours,
// and all four must give the same exact cells.
TEST(RasterGeometryOperator, WholeCellsStayWhole) {
    const Sandbox sandbox;
    MakeSurface("surface.tif");
    const RasterGeometryOperator op;
    struct Case {
        const char* name;
        std::function<void(Raster&)> move;
        /// The source cell that a cell of the result shows, and the result's geotransform.
        std::function<std::pair<int, int>(int, int)> from;
        // Rescale keeps the lower left corner. Cells of 10 by 10 become 20 by 5, and 30 rows of 5
        // above 3999700 put the top at 3999850. Shift moves the origin by 25 and -35, which are
        // not whole cells, and the grid moves along instead of being resampled.
        std::array<double, 6> transform;
    } cases[] = {
        {"flip", [&](Raster& r) { op.Flip(r); }, [](int c, int r) { return std::pair(c, c_rows - 1 - r); },
         c_transform},
        {"mirror", [&](Raster& r) { op.Mirror(r); }, [](int c, int r) { return std::pair(c_columns - 1 - c, r); },
         c_transform},
        {"shift",
         [&](Raster& r) { op.Shift(25, -35, r); },
         [](int c, int r) { return std::pair(c, r); },
         {500025, 10, 0, 3999965, 0, -10}},
        {"rescale",
         [&](Raster& r) { op.Rescale(2, 0.5, r); },
         [](int c, int r) { return std::pair(c, r); },
         {500000, 20, 0, 3999700 + 150, 0, -5}},
    };
    for (const Case& test : cases) {
        for (const Resampling resampling : c_resamplings) {
            SCOPED_TRACE(String(test.name) + " " + String(KeywordOf(resampling)));
            // The source is opened anew for each round, so moves do not add up.
            Raster raster(RasterDataset::Open("surface.tif"));
            raster.SetResampling(resampling);
            test.move(raster);
            SaveRaster(raster, "moved.tif", {}, {});
            const PeerRaster moved = ReadWithGdal("moved.tif");
            ASSERT_EQ(moved.columns, c_columns);
            ASSERT_EQ(moved.rows, c_rows);
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(moved.transform[i], test.transform[i], 1e-6) << i;
            EXPECT_EQ(moved.noData, c_noData);
            // Wrong cells are counted and reported once. NoData is compared as the plain value
            // -9999, so the empty cell must have moved as well.
            int wrong = 0;
            for (int r = 0; r < c_rows; ++r)
                for (int c = 0; c < c_columns; ++c) {
                    const auto [sc, sr] = test.from(c, r);
                    wrong += moved.cells[0][r * c_columns + c] != Surface(sc, sr);
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

/// Compares two rasters on one grid: their NoData cells, and their values elsewhere.
void ExpectSameCells(const PeerRaster& ours, const PeerRaster& gdal, double tolerance) {
    // A failed assertion returns from this function, so the cells below are indexed alike in both
    // rasters.
    ASSERT_EQ(ours.columns, gdal.columns);
    ASSERT_EQ(ours.rows, gdal.rows);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ours.transform[i], gdal.transform[i], 1e-6);
    int differ = 0, valid = 0;
    for (size_t i = 0; i < ours.cells[0].size(); ++i) {
        const double a = ours.cells[0][i], b = gdal.cells[0][i];
        const bool emptyA = a == c_noData, emptyB = b == c_noData;
        valid += !emptyA;
        // A cell differs if it is empty in one raster alone, or if both have values further apart
        // than the tolerance. The first five are printed, and all are counted.
        if (emptyA != emptyB || (!emptyA && std::abs(a - b) > tolerance)) {
            if (++differ <= 5)
                ADD_FAILURE() << "cell " << i % ours.columns << ", " << i / ours.columns << ": " << a << " and " << b;
        }
    }
    EXPECT_EQ(differ, 0);
    // Two nearly empty rasters would agree too, so over a third of the cells must hold data. A 400
    // by 300 m raster turned by 30 degrees fills about half of its 496 by 460 m bounding box.
    EXPECT_GT(valid, ours.columns * ours.rows / 3);
}

// GDAL is given the very extent and size of our result, so cells can be compared one to one.
// XSCALE and YSCALE of 1 keep its kernel from widening where cells shrink, and an error threshold
// of 0 makes it transform each point exactly instead of interpolating between a few.
std::vector<String> GridArguments(const RasterGrid& grid, Resampling resampling) {
    return {"-te",
            NumberText(grid.left),
            NumberText(grid.Bottom()),
            NumberText(grid.Right()),
            NumberText(grid.top),
            "-ts",
            std::to_string(grid.columns),
            std::to_string(grid.rows),
            "-r",
            ToLower(KeywordOf(resampling)),
            "-dstnodata",
            NumberText(c_noData),
            "-wo",
            "XSCALE=1",
            "-wo",
            "YSCALE=1",
            "-et",
            "0",
            "-of",
            "GTiff"};
}

TEST(RasterGeometryOperator, AsGdalWarps) {
    const Sandbox sandbox;
    MakeSurface("surface.tif");
    const RasterGeometryOperator op;

    // Turned 30 degrees about a pivot: GDAL reads the same cells through the turned geotransform.
    const WKSPoint pivot{500123, 3999877};
    const double angle = 30 * std::numbers::pi / 180, cosine = std::cos(angle), sine = std::sin(angle);
    const double left = c_transform[0], top = c_transform[3];
    // The corner is turned counterclockwise about the pivot to about (499954.98, 3999922.02). A
    // step of one column, (10, 0), becomes (10 cos, 10 sin), and a step of one row, (0, -10),
    // becomes (10 sin, -10 cos).
    MakeSurface("turned.tif", {pivot.x + cosine * (left - pivot.x) - sine * (top - pivot.y), 10 * cosine, 10 * sine,
                               pivot.y + sine * (left - pivot.x) + cosine * (top - pivot.y), 10 * sine, -10 * cosine});
    for (const Resampling resampling : {Resampling::Nearest, Resampling::Bilinear, Resampling::Cubic}) {
        SCOPED_TRACE(KeywordOf(resampling));
        Raster raster(RasterDataset::Open("surface.tif"));
        raster.SetResampling(resampling);
        op.Rotate(pivot, 30, raster);
        SaveRaster(raster, "ours.tif", {}, {});
        // The grid is taken after the rotation, since it is the turned raster's grid that GDAL
        // must fill.
        WarpWithGdal("turned.tif", "gdal.tif", GridArguments(raster.Grid(), resampling));
        ExpectSameCells(ReadWithGdal("ours.tif"), ReadWithGdal("gdal.tif"), 1e-6);
    }

    // Warped by links, which GDAL takes as ground control points in the source's cells.
    const std::vector<WKSPoint> from = {{500020, 3999980}, {500380, 3999990}, {500200, 3999720}, {500050, 3999740},
                                        {500360, 3999760}, {500150, 3999880}, {500290, 3999850}, {500100, 3999800},
                                        {500330, 3999710}, {500240, 3999950}, {500010, 3999860}};
    std::vector<WKSPoint> to;
    for (const WKSPoint& p : from) {
        // u and v measure from the raster's center in units of 100 m. The sine term cannot be
        // matched by a first or second order polynomial, so those fits leave residuals and the
        // comparison also covers how they spread them.
        const double u = (p.x - 500200) / 100, v = (p.y - 3999850) / 100;
        to.push_back({p.x + 12 + 3 * u + 0.8 * u * v + 0.3 * std::sin(7 * u), p.y - 5 + 2 * v - 0.6 * u * u});
    }
    std::vector<PeerLink> links;
    // GDAL wants the source end in columns and rows from the top left corner: (500020, 3999980)
    // becomes (2, 2).
    for (size_t i = 0; i < from.size(); ++i)
        links.push_back({(from[i].x - left) / 10, (top - from[i].y) / 10, to[i].x, to[i].y});
    const std::pair<PlanarFitKind, std::vector<String>> kinds[] = {
        {PlanarFitKind::Affine, {"-order", "1", "-to", "METHOD=GCP_POLYNOMIAL"}},
        {PlanarFitKind::Polynomial2, {"-order", "2", "-to", "METHOD=GCP_POLYNOMIAL"}},
        {PlanarFitKind::ThinPlateSpline, {"-tps", "-to", "METHOD=GCP_TPS"}},
    };
    for (const auto& [kind, method] : kinds) {
        for (const Resampling resampling : {Resampling::Nearest, Resampling::Bilinear}) {
            SCOPED_TRACE(String(KeywordOf(kind)) + " " + String(KeywordOf(resampling)));
            Raster raster(RasterDataset::Open("surface.tif"));
            raster.SetResampling(resampling);
            op.Warp(from, to, kind, raster);
            SaveRaster(raster, "ours.tif", {}, {});
            std::vector<String> arguments = GridArguments(raster.Grid(), resampling);
            arguments.insert(arguments.end(), method.begin(), method.end());
            WarpWithGdal("surface.tif", "gdal.tif", arguments, links);
            ExpectSameCells(ReadWithGdal("ours.tif"), ReadWithGdal("gdal.tif"), 1e-6);
        }
    }
}

// A flip followed by a mirror is a half turn about the center, so both ways must give the same
// cells, and the first one is the source's last.
TEST(RasterGeometryOperator, InOrder) {
    const Sandbox sandbox;
    MakeSurface("surface.tif");
    const RasterGeometryOperator op;
    Raster twice(RasterDataset::Open("surface.tif"));
    op.Flip(twice);
    op.Mirror(twice);
    SaveRaster(twice, "twice.tif", {}, {});
    Raster turned(RasterDataset::Open("surface.tif"));
    const WKSEnvelope extent = turned.Grid().Extent();
    const WKSEnvelope box = op.Rotate({(extent.xMin + extent.xMax) / 2, (extent.yMin + extent.yMax) / 2}, 180, turned);
    EXPECT_NEAR(box.xMin, extent.xMin, 1e-6);
    EXPECT_NEAR(box.yMax, extent.yMax, 1e-6);
    SaveRaster(turned, "turned.tif", {}, {});
    const PeerRaster a = ReadWithGdal("twice.tif"), b = ReadWithGdal("turned.tif");
    EXPECT_EQ(a.cells, b.cells);
    EXPECT_EQ(a.cells[0][0], Surface(c_columns - 1, c_rows - 1));

    // A shift after a rescale moves the rescaled raster.
    Raster scaled(RasterDataset::Open("surface.tif"));
    // Growing threefold from the lower left corner puts the top at 3999700 + 900, and the shift
    // then adds 50 to it and takes 100 from the left. The cells themselves stay as they were.
    op.Rescale(3, 3, scaled);
    op.Shift(-100, 50, scaled);
    EXPECT_EQ(scaled.Grid(), (RasterGrid{c_columns, c_rows, 499900, 3999700 + 900 + 50, 30, 30}));
    SaveRaster(scaled, "scaled.tif", {}, {});
    EXPECT_EQ(ReadWithGdal("scaled.tif").cells[0], ReadWithGdal("surface.tif").cells[0]);
}

TEST(RasterGeometryOperator, RefusedWhole) {
    const Sandbox sandbox;
    MakeSurface("surface.tif");
    const RasterGeometryOperator op;
    Raster raster(RasterDataset::Open("surface.tif"));
    const RasterGrid before = raster.Grid();
    // The third point breaks the line through the first two, while in the next list each step is
    // (100, -100), which leaves an affine fit undetermined.
    const std::vector<WKSPoint> three = {{500000, 4000000}, {500100, 3999900}, {500300, 3999800}};
    const std::vector<WKSPoint> onALine = {{500000, 4000000}, {500100, 3999900}, {500200, 3999800}};
    // The message says either that the links are too few or what they must not be, never both.
    const struct {
        std::vector<WKSPoint> from, to;
        PlanarFitKind kind;
        const char* why;
    } cases[] = {
        {{three.begin(), three.begin() + 2},
         {three.begin(), three.begin() + 2},
         PlanarFitKind::Affine,
         "it needs at least 3 links, and 2 were given."},
        {three, three, PlanarFitKind::Projective, "it needs at least 4 links, and 3 were given."},
        {onALine, three, PlanarFitKind::Affine, "of the 3 links given, their from points must not all lie on one line"},
        {three, {three.begin(), three.begin() + 2}, PlanarFitKind::Affine, "given 3 from points and 2 to points."},
        {{}, {}, PlanarFitKind::Shift, "it needs at least 1 link, and 0 were given."},
    };
    // One raster serves all rows, so a refused warp that left a trace would show in the grid or as
    // a Placement, which is still null here.
    for (const auto& test : cases) {
        const Message failure = FailureOf([&] { op.Warp(test.from, test.to, test.kind, raster); });
        EXPECT_EQ(failure.id, 1598) << failure.text;
        EXPECT_THAT(failure.text, testing::HasSubstr(test.why));
        EXPECT_EQ(raster.Grid(), before);
        EXPECT_EQ(raster.Placement(), nullptr);
    }
}

TEST(RasterGeometryOperator, GeoreferenceOnly) {
    const Sandbox sandbox;
    MakeSurface("surface.tif");
    const RasterGeometryOperator op;
    Raster raster(RasterDataset::Open("surface.tif"));
    // The file goes once the raster is open. The moves must still work, as they change the
    // georeference alone, while saving needs the cells and must fail.
    fs::remove("surface.tif");
    op.Flip(raster);
    op.Rotate({500000, 4000000}, 45, raster);
    op.Warp({{{500000, 4000000}, {500100, 3999900}, {500300, 3999800}}}, {{{0, 0}, {100, 100}, {300, 250}}},
            PlanarFitKind::Affine, raster);
    EXPECT_NE(raster.Placement(), nullptr);
    EXPECT_THROW(SaveRaster(raster, "moved.tif", {}, {}), Error);
}

}  // namespace
}  // namespace kessaline
