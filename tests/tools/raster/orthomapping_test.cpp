/*
 * Runs the orthomapping tools end to end on small synthetic images whose stated position is off
 * from the true one by a known amount, and checks that the tools find and undo that amount. The
 * fixture builds a mosaic dataset of three images; a tool then writes a table of tie or control
 * points, a second turns it into six coefficients for each image, and a third moves the items by
 * them. The steps share state only through files in the working directory, so their order matters.
 * Without ground control only the position of one image relative to another is determined, so
 * those tests compare b's correction with a's.
 */
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/functions/function_template.h"
#include "host/data/raster/raster_dataset.h"
#include "host/geometry/projection.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"
#include "tools/raster/ground_texture.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr int c_side = 200;
// The upper left corner of `a`, in metres of EPSG:32633. Expected positions throughout are this
// corner plus an offset east, or minus an offset south.
constexpr double c_left = 500000, c_top = 5760000;

/// Images of the ground, 1 m cells: `a` at the origin; `b` seeing the ground 120.4 m east and 10.3 m south of it,
/// while its georeference puts it 2.5 m further east and 1.5 m further north; `c` far from both.
class TiePoints : public ToolTest {
protected:
    // The items get the ids 1, 2 and 3 for a, b and c, and the tests use these numbers directly.
    // Another image in the folder whose name sorts before one of these would shift the ids and
    // break them.
    TiePoints() {
        fs::create_directory("images");
        Image("images/a.tif", 0, 0, 0, 0);
        Image("images/b.tif", 120.4, 10.3, 2.5, 1.5);
        Image("images/c.tif", 5000, 0, 0, 0);
        Run("CreateMosaicDataset", {"block.gpkg", "images", "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {"block.gpkg/images", "Raster Dataset", "images"});
    }

    /// The ground's texture in cells of `cell` metres; the shifts are in cells.
    static void Image(const String& path, double east, double south, double errorEast, double errorNorth,
                      double cell = 1) {
        // The errors enter the georeference but not the texture, so the cells show one place while
        // the transform names another. For b the left edge is 500000 + 120.4 + 2.5 = 500122.9 and
        // the top 5760000 + 1.5 - 10.3 = 5759991.2, yet its first cell shows the ground 120.9 m
        // east and 10.8 m south of the corner. `cell` scales the georeference alone: the pixels
        // are the same whatever its value.
        WriteWithGdal(path, "GTiff", c_side, c_side, 1, GDT_Byte,
                      {c_left + (east + errorEast) * cell, cell, 0, c_top + (errorNorth - south) * cell, 0, -cell},
                      std::nullopt,
                      [&](int, int c, int r) { return std::lround(GroundTexture(east + c + 0.5, south + r + 0.5)); });
    }

    // A position in an image's own cells, counted from its upper left corner with rows running
    // down; the centre of the first cell is at 0.5, 0.5.
    struct Observation {
        int64_t image = 0;
        double column = 0, row = 0;
    };

    /// The fixture's a and b in cells of 300 m, in the mosaic dataset coarse.gpkg/m: b's georeference lies 750 m east
    /// and 450 m north of the truth.
    void MakeCoarseBlock() {
        // Since the errors are given in cells, cells of 300 m turn 2.5 and 1.5 into 750 m and 450
        // m. The pixels equal those of the fixture's images, so a result that depends on the size
        // of a cell shows up against the 1 m block.
        fs::create_directory("coarse");
        Image("coarse/a.tif", 0, 0, 0, 0, 300);
        Image("coarse/b.tif", 120.4, 10.3, 2.5, 1.5, 300);
        Run("CreateMosaicDataset", {"coarse.gpkg", "m", "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {"coarse.gpkg/m", "Raster Dataset", "coarse"});
    }

    /// Where the shapes of a table of tie points lie, by point.
    std::map<int64_t, std::vector<WKSPoint>> Places(StringView table) const {
        // Rows and shapes are read separately and paired by index, so both must come back in the
        // table's order. The size check does not stop the test, hence the second bound in the
        // loop, which keeps a short list of shapes from being read past its end.
        const Grid rows = ReadGrid(table, "PointID");
        const std::vector<Geometry> shapes = ReadShapes(table);
        EXPECT_EQ(shapes.size(), rows.size());
        std::map<int64_t, std::vector<WKSPoint>> places;
        for (size_t i = 0; i < rows.size() && i < shapes.size(); ++i)
            places[rows[i][0].ToInteger().value()].push_back(shapes[i].XY()[0]);
        return places;
    }

    /// The observations of each tie point, by its id.
    std::map<int64_t, std::vector<Observation>> Points(StringView table) const {
        std::map<int64_t, std::vector<Observation>> points;
        // Type 1 marks an observation of a tie point and 2 one of ground control, which is skipped
        // here. Places makes no such distinction, so use it on tables of tie points alone.
        for (const Values& row : ReadGrid(table, "PointID, ImageID, Type, XImage, YImage"))
            if (row[2].ToInteger().value() == 1)
                points[row[0].ToInteger().value()].push_back(
                    {row[1].ToInteger().value(), row[3].ToDouble().value(), row[4].ToDouble().value()});
        return points;
    }
};

TEST_F(TiePoints, ShiftRecoveredByEitherCorrelator) {
    struct Case {
        const char* accuracy;
        double tolerance;
    };
    // Each accuracy writes a table of its own. All three must reach a tenth of a cell, which takes
    // matching finer than whole cells because the true shift of 120.4 by 10.3 is not a whole
    // number.
    for (const Case& test : {Case{"MEDIUM", 0.1}, Case{"HIGH", 0.1}, Case{"LOW", 0.1}}) {
        SCOPED_TRACE(test.accuracy);
        const String table = Format("block.gpkg/ties_{}", test.accuracy);
        Run("ComputeTiePoints", {"block.gpkg/images", table, "#", "#", "#", "#", "#", test.accuracy});
        const auto points = Points(table);
        // This must stop the test: with an empty table the loop below would check nothing and
        // pass.
        ASSERT_GE(points.size(), 4u);
        for (const auto& [id, observations] : points) {
            ASSERT_EQ(observations.size(), 2u);
            // Items are numbered in the order of their files: a, b, c.
            const Observation& a = observations[0].image == 1 ? observations[0] : observations[1];
            // The order of a point's two observations is not assumed; whichever is not image 1 is
            // taken as b, and the checks on the ids then confirm the choice.
            const Observation& b = observations[0].image == 1 ? observations[1] : observations[0];
            EXPECT_EQ(a.image, 1);
            EXPECT_EQ(b.image, 2) << "c overlaps neither";
            // Ground 130 m east of the corner falls at column 130 of a and at 130 - 120.4 = 9.6 of
            // b. The difference is the true shift, without the georeference's error, because
            // columns are measured in the pixels.
            EXPECT_NEAR(a.column - b.column, 120.4, test.tolerance) << id;
            EXPECT_NEAR(a.row - b.row, 10.3, test.tolerance) << id;
        }
    }
}

TEST_F(TiePoints, ShapesWhereEachImagesGeoreferencePutsThem) {
    Run("ComputeTiePoints", {"block.gpkg/images", "block.gpkg/ties", "#", "#", "block.gpkg/features"});
    const Grid rows = ReadGrid("block.gpkg/ties", "ImageID, XImage, YImage");
    const std::vector<Geometry> shapes = ReadShapes("block.gpkg/ties");
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(shapes.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool b = rows[i][0].ToInteger().value() == 2;
        ASSERT_TRUE(shapes[i].HasZ());
        // Shapes follow the stated georeference, errors included: b starts 120.4 + 2.5 = 122.9 m
        // east and 10.3 - 1.5 = 8.8 m south of the corner. The two shapes of one tie point
        // therefore lie about 2.5 m and 1.5 m apart, which is what an adjustment has to remove.
        EXPECT_NEAR(shapes[i].XY()[0].x, c_left + (b ? 122.9 : 0) + rows[i][1].ToDouble().value(), 2e-6);
        EXPECT_NEAR(shapes[i].XY()[0].y, c_top - (b ? 8.8 : 0) - rows[i][2].ToDouble().value(), 2e-6);
    }
    // The image features: one for each observation.
    EXPECT_EQ(ReadGrid("block.gpkg/features", "ImageID, PointID").size(), rows.size());
}

TEST_F(TiePoints, MaskHonoured) {
    // The mask covers the western half of the overlap only.
    MakeFeatures("mask.shp", "",
                 {{"POLYGON ((500100 5759700, 500160 5759700, 500160 5760100, 500100 5760100, "
                   "500100 5759700))"}});
    Run("ComputeTiePoints", {"block.gpkg/images", "block.gpkg/masked", "#", "mask.shp"});
    const auto masked = Points("block.gpkg/masked");
    ASSERT_FALSE(masked.empty());
    for (const auto& [id, observations] : masked)
        for (const Observation& o : observations)
            if (o.image == 1) {
                // The mask ends at x = 500160, which is column 160 of a, whose georeference has no
                // error; the half cell is leeway. The stated overlap runs from 500122.9 to 500200,
                // so tie points beyond column 160 would turn up if the mask were ignored.
                // Observations on b are passed over since their columns count from another edge.
                EXPECT_LE(o.column, 160.5) << id;
            }
}

TEST_F(TiePoints, NoOverlapFailsAndLeavesNoOutput) {
    fs::create_directory("apart");
    Image("apart/a.tif", 0, 0, 0, 0);
    Image("apart/c.tif", 5000, 0, 0, 0);
    Run("CreateMosaicDataset", {"apart.gpkg", "images", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"apart.gpkg/images", "Raster Dataset", "apart"});
    const ToolResult result = Try("ComputeTiePoints", {"apart.gpkg/images", "apart.gpkg/ties"});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.ErrorText().find("No tie points"), String::npos) << result.Log();
    // A failed run must not leave an empty layer behind in the geopackage, where a later step
    // could take it for a result.
    for (const PeerFeature& feature : ReadFeaturesWithGdal("apart.gpkg"))
        EXPECT_NE(feature.layer, "ties");
}

/// The correction of each image, by its id, from the solution table.
std::map<int64_t, std::array<double, 6>> Corrections(const Grid& solution) {
    // Expects ImageID in the first column and Parameters in the second, so callers must ask
    // ReadGrid for the fields in that order. An image without a row has no entry, and `at` on it
    // throws.
    std::map<int64_t, std::array<double, 6>> corrections;
    for (const Values& row : solution)
        corrections[row[0].ToInteger().value()] =
            nlohmann::json::parse(row[1].Text())["coefficients"].get<std::array<double, 6>>();
    return corrections;
}

// The coefficients act on map coordinates, constant term first: {0, 1, 0, 0, 0, 1} changes
// nothing, and {-2.5, 1, 0, -1.5, 0, 1} takes b's stated corner 500122.9, 5759991.2 to the true
// 500120.4, 5759989.7.
WKSPoint Applied(const std::array<double, 6>& c, WKSPoint p) {
    return {c[0] + c[1] * p.x + c[2] * p.y, c[3] + c[4] * p.x + c[5] * p.y};
}

TEST_F(TiePoints, CameraModelWithoutASurfaceNamesNoDsm) {
    // Images without frame cameras place no points in three dimensions, so no DSM is made, nor named.
    const ToolResult run =
        Run("ComputeCameraModel", {"block.gpkg/images", "dsm.tif", "#", "NO_ESTIMATE", "REFINE", "NO_APPLY"});
    EXPECT_THAT(run.Log(), testing::HasSubstr("was not made"));
    // The output parameter has to be emptied although the caller passed a name, or a following
    // step would look for a raster that does not exist.
    EXPECT_EQ(run.Output("out_dsm"), "");
    EXPECT_FALSE(fs::exists("dsm.tif"));
}

TEST_F(TiePoints, BlockAdjustmentRecoversTheRelativeShift) {
    Run("ComputeTiePoints", {"block.gpkg/images", "block.gpkg/ties"});
    for (const char* model : {"POLYORDER0", "POLYORDER1"}) {
        SCOPED_TRACE(model);
        const String solution = Format("block.gpkg/solution_{}", model);
        Run("ComputeBlockAdjustments", {"block.gpkg/images", "block.gpkg/ties", model, solution});
        const auto corrections = Corrections(ReadGrid(solution, "ImageID, Parameters"));
        // Images without observations get no row at all, rather than a correction that changes
        // nothing.
        ASSERT_EQ(corrections.size(), 2u) << "c has no tie points";
        // Over the overlap, b's correction undoes its error relative to a's.
        for (const WKSPoint place : {WKSPoint{c_left + 130, c_top - 30}, WKSPoint{c_left + 190, c_top - 180}}) {
            // Tie points leave the block as a whole free to move, so neither correction has a
            // known value by itself. Both are applied to the same place and subtracted: if a moved
            // by 1.25 and b by -1.25, the difference would still be -2.5. The two places are near
            // opposite corners of the overlap, so a wrong scale or turn under POLYORDER1 would
            // show at one of them.
            const WKSPoint a = Applied(corrections.at(1), place), b = Applied(corrections.at(2), place);
            EXPECT_NEAR(b.x - a.x, -2.5, 0.1);
            EXPECT_NEAR(b.y - a.y, -1.5, 0.1);
        }
    }
}

TEST_F(TiePoints, BlockAdjustmentHoldsInCellsWhateverTheirSize) {
    // The polynomial models are given no location accuracy, so its keyword changes nothing.
    MakeCoarseBlock();
    Run("ComputeTiePoints", {"coarse.gpkg/m", "coarse.gpkg/ties"});
    for (const char* model : {"POLYORDER0", "POLYORDER1"})
        for (const char* accuracy : {"LOW", "MEDIUM", "HIGH"}) {
            SCOPED_TRACE(Format("{} {}", model, accuracy));
            const String solution = Format("coarse.gpkg/s_{}_{}", model, accuracy);
            const ToolResult run = Run("ComputeBlockAdjustments",
                                       {"coarse.gpkg/m", "coarse.gpkg/ties", model, solution, "#", "#", "#", accuracy});
            const auto corrections = Corrections(ReadGrid(solution, "ImageID, Parameters"));
            ASSERT_EQ(corrections.size(), 2u);
            // A place in the middle of the overlap, 150 cells east and 100 south of the corner.
            // The expected -750 and -450 are -2.5 and -1.5 cells of 300 m, and the tolerance of 30
            // m is the same tenth of a cell as in the 1 m block.
            const WKSPoint place{c_left + 150 * 300, c_top - 100 * 300};
            const WKSPoint a = Applied(corrections.at(1), place), b = Applied(corrections.at(2), place);
            EXPECT_NEAR(b.x - a.x, -750, 30);
            EXPECT_NEAR(b.y - a.y, -450, 30);
            // The text matches only a figure below 0.1, so the error has to be reported in cells:
            // 0.05 of a cell would read as 15 in metres.
            EXPECT_THAT(run.Log(), testing::HasSubstr("RMSE = 0.0"));
        }
}

TEST_F(TiePoints, CameraModelByDefaultBringsImagesTogether) {
    // Images without frame cameras: after the model is applied, what both show lies in one place, and neither image
    // is stretched.
    MakeCoarseBlock();
    Run("ComputeCameraModel", {"coarse.gpkg/m", "#", "#", "#", "#", "#", "#", "#", "#", "coarse.gpkg/solution"});
    for (const auto& [image, c] : Corrections(ReadGrid("coarse.gpkg/solution", "ImageID, Parameters"))) {
        // Scale terms within 0.001 of 1 and cross terms within 0.001 of 0 let an image stretch or
        // turn by at most about 0.2 of a cell over its 200 cells. The shifts c[0] and c[3] are
        // left unchecked, as they are free without ground control.
        EXPECT_NEAR(c[1], 1, 1e-3) << image;
        EXPECT_NEAR(c[5], 1, 1e-3) << image;
        EXPECT_NEAR(c[2], 0, 1e-3) << image;
        EXPECT_NEAR(c[4], 0, 1e-3) << image;
    }
    // Matching again after the model has run measures what is left of the error, because the new
    // shapes come from the items' present georeference. Before it, the two shapes of a point lay
    // about hypot(750, 450) = 875 m apart; 30 m is a tenth of a cell.
    Run("ComputeTiePoints", {"coarse.gpkg/m", "coarse.gpkg/after"});
    const std::map<int64_t, std::vector<WKSPoint>> places = Places("coarse.gpkg/after");
    ASSERT_GE(places.size(), 4u);
    for (const auto& [id, seen] : places)
        EXPECT_LT(std::hypot(seen[0].x - seen[1].x, seen[0].y - seen[1].y), 30) << id;
}

TEST_F(TiePoints, AcrossSystemsOnTheMosaicDatasetsGround) {
    // a seen again in the next zone: its cells turned and scaled a little, the same ground.
    fs::create_directory("zones");
    Run("ProjectRaster", {"images/a.tif", "zones/a34.tif", "EPSG:32634", "BILINEAR", "1"});
    fs::copy_file("images/a.tif", "zones/a.tif");
    Run("CreateMosaicDataset", {"zones.gpkg", "m", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"zones.gpkg/m", "Raster Dataset", "zones"});
    Run("ComputeTiePoints", {"zones.gpkg/m", "zones.gpkg/ties"});
    // In zone 34 the same ground has eastings some hundreds of kilometres lower, so a shape left
    // in its image's own system would fail the bounds on x below.
    const std::map<int64_t, std::vector<WKSPoint>> places = Places("zones.gpkg/ties");
    ASSERT_GE(places.size(), 4u);
    for (const auto& [id, seen] : places) {
        ASSERT_EQ(seen.size(), 2u);
        // Both in the mosaic dataset's zone, within the image, and within a cell of each other.
        EXPECT_GT(seen[0].x, c_left) << id;
        EXPECT_LT(seen[0].x, c_left + c_side) << id;
        EXPECT_LT(std::hypot(seen[0].x - seen[1].x, seen[0].y - seen[1].y), 1.5) << id;
    }
}

TEST_F(TiePoints, ControlFixesTheBlockAndBlundersAreRejected) {
    Run("ComputeTiePoints", {"block.gpkg/images", "block.gpkg/ties"});
    Grid rows;
    // The rows are copied with a shape put in front, as MakeFeatures takes the geometry first.
    // Ties all get the point 0 0, which works only because the adjustment reads them from XImage
    // and YImage; for ground control the shape carries the known position.
    for (const Values& tie : ReadGrid("block.gpkg/ties", "PointID, ImageID, Type, XImage, YImage"))
        rows.push_back({String("POINT (0 0)"), tie[0], tie[1], tie[2], tie[3], tie[4]});
    // Ground control on both images, where each truly shows the ground; and one blunder, a tie point whose two
    // observations are 30 cells apart.
    int64_t id = 1000;
    // Three points on each image, not in one line, are just enough to fix the six coefficients of
    // POLYORDER1. Shapes use the true offsets without the error: cell 20.5, 20.5 of b lies at
    // 500000 + 120.4 + 20.5 = 500140.9 and 5760000 - 10.3 - 20.5 = 5759969.2. The ids run from
    // 1001 and must not meet those of the computed ties.
    for (const auto& [image, east, south] : {std::tuple{1, 0.0, 0.0}, std::tuple{2, 120.4, 10.3}})
        for (const WKSPoint cell : {WKSPoint{20.5, 20.5}, WKSPoint{180.5, 30.5}, WKSPoint{60.5, 170.5}})
            rows.push_back({Format("POINT ({} {})", c_left + east + cell.x, c_top - south - cell.y), ++id,
                            int64_t{image}, int64_t{2}, cell.x, cell.y});
    // Column 150.5, row 100.5 of a is truly column 30.1, row 90.2 of b. The second observation
    // says 60.1, so only the column is wrong, by 30 cells.
    rows.push_back({String("POINT (0 0)"), int64_t{999}, int64_t{1}, int64_t{1}, 150.5, 100.5});
    rows.push_back({String("POINT (0 0)"), int64_t{999}, int64_t{2}, int64_t{1}, 60.1, 90.2});
    MakeFeatures("block.gpkg/control", "PointID LONG, ImageID LONG, Type SHORT, XImage DOUBLE, YImage DOUBLE", rows);

    Run("ComputeBlockAdjustments",
        {"block.gpkg/images", "block.gpkg/control", "POLYORDER1", "block.gpkg/solution", "block.gpkg/points"});
    const auto corrections = Corrections(ReadGrid("block.gpkg/solution", "ImageID, Parameters"));
    for (const WKSPoint place : {WKSPoint{c_left + 130, c_top - 30}, WKSPoint{c_left + 190, c_top - 180}}) {
        const WKSPoint a = Applied(corrections.at(1), place), b = Applied(corrections.at(2), place);
        // With ground control each correction can be checked by itself: a, which was placed truly,
        // must stay put, and b must move by its whole error.
        EXPECT_NEAR(a.x - place.x, 0, 0.1);
        EXPECT_NEAR(a.y - place.y, 0, 0.1);
        EXPECT_NEAR(b.x - place.x, -2.5, 0.1);
        EXPECT_NEAR(b.y - place.y, -1.5, 0.1);
    }
    // Status 0 means that the adjustment left the point out. Only the blunder may have it; a good
    // point rejected along with it fails here too.
    for (const Values& point : ReadGrid("block.gpkg/points", "PointID, Status, Residual"))
        EXPECT_EQ(point[1].ToInteger().value(), point[0].ToInteger().value() == 999 ? 0 : 1)
            << point[0].Text() << " " << point[2].Text();
}

TEST_F(TiePoints, BlockAdjustmentWithoutTiesFails) {
    // One tie point seen on one image ties it to nothing, so the table has a valid form but gives
    // the adjustment no condition to solve.
    MakeFeatures("block.gpkg/lonely", "PointID LONG, ImageID LONG, Type SHORT, XImage DOUBLE, YImage DOUBLE",
                 {{String("POINT (0 0)"), int64_t{1}, int64_t{1}, int64_t{1}, 10.5, 10.5}});
    const ToolResult result =
        Try("ComputeBlockAdjustments", {"block.gpkg/images", "block.gpkg/lonely", "POLYORDER0", "block.gpkg/s"});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.ErrorText().find("nothing to adjust"), String::npos) << result.Log();
    MakeFeatures("block.gpkg/wells", "name TEXT 10", {{String("POINT (0 0)"), String("w1")}});
    const ToolResult notPoints =
        Try("ComputeBlockAdjustments", {"block.gpkg/images", "block.gpkg/wells", "POLYORDER0", "block.gpkg/s"});
    EXPECT_FALSE(notPoints.ok);
    EXPECT_NE(notPoints.ErrorText().find("no field PointID"), String::npos) << notPoints.Log();
}

TEST_F(TiePoints, AppendedGroundControlGetsHeightsAndAccuracies) {
    Run("ComputeTiePoints", {"block.gpkg/images", "block.gpkg/ties"});
    // Counts observations, not points. It serves below as the index of the first appended row,
    // which relies on the table being read in the order it was written.
    const size_t ties = ReadGrid("block.gpkg/ties", "PointID").size();
    MakeFeatures("survey.shp", "height DOUBLE", {{String("POINT (500010 5759990)"), 101.5}});
    WriteWithGdal("dem.tif", "GTiff", 10, 10, 1, GDT_Float32, {500000, 100, 0, 5760000, 0, -100}, std::nullopt,
                  [](int, int, int) { return 42.0; });
    // The same survey point is appended three times, and rows ties, ties + 1 and ties + 2 hold the
    // runs in this order. The height field says 101.5 and the DEM 42, so the value of Z tells
    // which source was used.
    Run("AppendControlPoints", {"block.gpkg/ties", "survey.shp", "height", "#", "#", "0.05", "0.1"});
    Run("AppendControlPoints", {"block.gpkg/ties", "survey.shp", "#", "#", "dem.tif"});
    // With only the XY accuracy given, the Z accuracy is written as not known.
    Run("AppendControlPoints", {"block.gpkg/ties", "survey.shp", "height", "#", "#", "0.2"});
    const Grid rows = ReadGrid("block.gpkg/ties", "PointID, Type, V1, V2");
    ASSERT_EQ(rows.size(), ties + 3);
    const std::vector<Geometry> shapes = ReadShapes("block.gpkg/ties");
    // New points are numbered on from the table's, as ground control.
    EXPECT_GT(rows[ties][0].ToInteger().value(), rows[ties - 1][0].ToInteger().value());
    EXPECT_EQ(rows[ties][1].ToInteger().value(), 2);
    EXPECT_DOUBLE_EQ(rows[ties][2].ToDouble().value(), 0.05);
    EXPECT_DOUBLE_EQ(rows[ties][3].ToDouble().value(), 0.1);
    EXPECT_DOUBLE_EQ(shapes[ties].Z()[0], 101.5);
    // With no accuracy given the field stays null, unlike the -2 written for Z when only the XY
    // accuracy is known.
    EXPECT_TRUE(rows[ties + 1][2].IsNull());
    EXPECT_DOUBLE_EQ(shapes[ties + 1].Z()[0], 42);
    EXPECT_DOUBLE_EQ(rows[ties + 2][2].ToDouble().value(), 0.2);
    EXPECT_DOUBLE_EQ(rows[ties + 2][3].ToDouble().value(), -2.0);
}

TEST_F(TiePoints, AnalysisCountsPointsOnEachImageAndPairs) {
    Run("ComputeTiePoints", {"block.gpkg/images", "block.gpkg/ties"});
    // Each tie point has two rows, one on a and one on b, so half the rows is the number of
    // points.
    const size_t ties = ReadGrid("block.gpkg/ties", "PointID").size() / 2;
    Run("AnalyzeControlPoints", {"block.gpkg/images", "block.gpkg/ties", "block.gpkg/coverage", "block.gpkg/overlap"});
    const Grid coverage = ReadGrid("block.gpkg/coverage", "ImageID, TiePoints, ControlPoints");
    ASSERT_EQ(coverage.size(), 3u);
    EXPECT_EQ(coverage[0][1].ToInteger().value(), static_cast<int64_t>(ties));
    EXPECT_EQ(coverage[1][1].ToInteger().value(), static_cast<int64_t>(ties));
    EXPECT_EQ(coverage[2][1].ToInteger().value(), 0) << "c shares nothing";
    // One overlap, of a and b, whose footprints their georeferences place 122.9 m apart.
    const Grid overlap = ReadGrid("block.gpkg/overlap", "ImageID1, ImageID2, TiePoints, @area");
    ASSERT_EQ(overlap.size(), 1u);
    EXPECT_EQ(overlap[0][2].ToInteger().value(), static_cast<int64_t>(ties));
    // The stated footprints share 77.1 by 191.2 m, or 14741.52 square metres.
    EXPECT_NEAR(overlap[0][3].ToDouble().value(), (200 - 122.9) * (200 - 8.8), 1e-3);
    // A minimum share of the footprint above the overlap's leaves none.
    Run("AnalyzeControlPoints",
        {"block.gpkg/images", "block.gpkg/ties", "block.gpkg/coverage2", "block.gpkg/overlap2", "#", "0.5"});
    // The overlap is 14741.52 of 40000 square metres, about 0.37 of a footprint, and so falls
    // under the minimum of 0.5.
    EXPECT_TRUE(ReadGrid("block.gpkg/overlap2", "ImageID1").empty());
    // A layer of the mosaic dataset brings only the items that its query shows.
    Run("MakeMosaicLayer", {"block.gpkg/images", "pair", "Name <> 'c'"});
    Run("AnalyzeControlPoints", {"pair", "block.gpkg/ties", "block.gpkg/coverage3", "block.gpkg/overlap3"});
    EXPECT_EQ(ReadGrid("block.gpkg/coverage3", "ImageID").size(), 2u);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

/// The item of a mosaic dataset, as it stands.
MosaicItem ItemOf(StringView mosaic, ObjectId oid) {
    // Opened anew on each call, so that the item is read as the last tool stored it and not from
    // an earlier view of the dataset.
    MosaicDataset opened = MosaicDataset::Open(mosaic);
    return opened.Item(oid);
}

TEST_F(TiePoints, AppliedSolutionMovesTheItemsAndResetTakesItOff) {
    Run("ComputeTiePoints", {"block.gpkg/images", "block.gpkg/ties"});
    Run("ComputeBlockAdjustments", {"block.gpkg/images", "block.gpkg/ties", "POLYORDER0", "block.gpkg/solution"});
    // Taken before the solution is applied, since the tool changes the item in place and both the
    // move and the reset are judged against this copy.
    const MosaicItem before = ItemOf("block.gpkg/images", 2);
    const RasterGrid grid = RasterDataset::Open(before.raster).Grid();
    const auto corrections = Corrections(ReadGrid("block.gpkg/solution", "ImageID, Parameters"));

    Run("ApplyBlockAdjustments",
        {"block.gpkg/images", "ADJUST", "block.gpkg/solution", "#", "#", "#", "#", "ADJUST_FOOTPRINTS"});
    const MosaicItem adjusted = ItemOf("block.gpkg/images", 2);
    const RasterDataset moved = RasterDataset::Open(adjusted.raster);
    // The grid of b moves by its correction, relative to a's, and its cells stay as they were.
    const WKSPoint corner = Applied(corrections.at(2), {grid.left, grid.top});
    EXPECT_NEAR(moved.Grid().left, corner.x, 1e-9);
    EXPECT_NEAR(moved.Grid().top, corner.y, 1e-9);
    EXPECT_EQ(moved.Grid().columns, grid.columns);
    const WKSEnvelope was = before.shape.Envelope(), now = adjusted.shape.Envelope();
    EXPECT_NEAR(now.xMin - was.xMin, corner.x - grid.left, 1e-9);
    EXPECT_NEAR(now.yMax - was.yMax, corner.y - grid.top, 1e-9);
    std::vector<double> a(100), b(100);
    // Reads the same block of cells by column and row, not by place. Equality shows that the
    // correction changes the georeference alone and resamples nothing.
    RasterDataset::Open(before.raster).OpenCellStore()->Read(0, {50, 50, 10, 10}, a.data());
    moved.OpenCellStore()->Read(0, {50, 50, 10, 10}, b.data());
    EXPECT_EQ(a, b);
    // c has no solution and keeps its raster.
    EXPECT_FALSE(IsFunctionText(ItemOf("block.gpkg/images", 3).raster));

    // The keyword is in lower case here, so its case must not count. The reset has to bring back
    // the raster's text exactly, and the footprint with it.
    Run("ApplyBlockAdjustments", {"block.gpkg/images", "reset", "#", "#", "#", "#", "#", "ADJUST_FOOTPRINTS"});
    const MosaicItem reset = ItemOf("block.gpkg/images", 2);
    EXPECT_EQ(reset.raster, before.raster);
    EXPECT_NEAR(reset.shape.Envelope().xMin, was.xMin, 1e-6);
    EXPECT_NEAR(reset.shape.Envelope().yMax, was.yMax, 1e-6);
}

TEST_F(TiePoints, ImagesInSeveralSystemsAreAdjustedOnTheMosaicDatasetsGround) {
    // b warped into the next zone: on the ground it is out by the same 2.5 m east and 1.5 m north.
    fs::create_directory("zones");
    fs::copy_file("images/a.tif", "zones/a.tif");
    Run("ProjectRaster", {"images/b.tif", "zones/b34.tif", "EPSG:32634", "BILINEAR", "1"});
    Run("CreateMosaicDataset", {"zones.gpkg", "m", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"zones.gpkg/m", "Raster Dataset", "zones"});
    Run("ComputeTiePoints", {"zones.gpkg/m", "zones.gpkg/ties"});
    // A correction acts in its image's own system, so b's expects zone 34 coordinates. To compare
    // it with a's, a place is projected to zone 34, corrected there and projected back; applying
    // it to zone 33 coordinates would give meaningless numbers.
    const Projector to34(SpatialReference::FromEpsg(32633), SpatialReference::FromEpsg(32634));
    const Projector to33(SpatialReference::FromEpsg(32634), SpatialReference::FromEpsg(32633));
    const WKSPoint overlap[] = {{c_left + 130, c_top - 30}, {c_left + 190, c_top - 180}};
    for (const char* model : {"POLYORDER0", "POLYORDER1"}) {
        SCOPED_TRACE(model);
        const String solution = Format("zones.gpkg/solution_{}", model);
        Run("ComputeBlockAdjustments", {"zones.gpkg/m", "zones.gpkg/ties", model, solution});
        const auto corrections = Corrections(ReadGrid(solution, "ImageID, Parameters"));
        ASSERT_EQ(corrections.size(), 2u);
        // Each correction moves its image's own georeference: b's, in zone 34, undoes its error relative to a's.
        for (const WKSPoint place : overlap) {
            const WKSPoint a = Applied(corrections.at(1), place);
            const WKSPoint b = to33.Project(Applied(corrections.at(2), to34.Project(place).value())).value();
            EXPECT_NEAR(b.x - a.x, -2.5, 0.15);
            EXPECT_NEAR(b.y - a.y, -1.5, 0.15);
        }
    }

    // Applied, both images show the ground in one place, within a cell of b's resampled copy where it was 2.9 m
    // out, and b's footprint moves with its cells.
    const MosaicItem a = ItemOf("zones.gpkg/m", 1), b = ItemOf("zones.gpkg/m", 2);
    Run("ApplyBlockAdjustments",
        {"zones.gpkg/m", "ADJUST", "zones.gpkg/solution_POLYORDER1", "#", "#", "#", "#", "ADJUST_FOOTPRINTS"});
    Run("ComputeTiePoints", {"zones.gpkg/m", "zones.gpkg/after"});
    const std::map<int64_t, std::vector<WKSPoint>> places = Places("zones.gpkg/after");
    ASSERT_GE(places.size(), 4u);
    for (const auto& [id, seen] : places)
        EXPECT_LT(std::hypot(seen[0].x - seen[1].x, seen[0].y - seen[1].y), 1) << id;
    const WKSPoint movedA = ItemOf("zones.gpkg/m", 1).shape.Envelope().Center() - a.shape.Envelope().Center();
    const WKSPoint movedB = ItemOf("zones.gpkg/m", 2).shape.Envelope().Center() - b.shape.Envelope().Center();
    EXPECT_NEAR(movedB.x - movedA.x, -2.5, 0.15);
    EXPECT_NEAR(movedB.y - movedA.y, -1.5, 0.15);
}

TEST_F(TiePoints, ApplyNeedsASolutionOfItsItems) {
    const ToolResult missing = Try("ApplyBlockAdjustments", {"block.gpkg/images", "ADJUST"});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.ErrorId(), 5795) << missing.Log();
    // The coefficients are valid, a shift of 1 m east, so the refusal can come only from id 42,
    // which the mosaic dataset does not hold.
    MakeTable("block.gpkg/other", "ImageID LONG, Kind TEXT 16, Parameters TEXT 200, RMSE DOUBLE",
              {{int64_t{42}, String("POLYORDER0"), String(R"({"coefficients": [1, 1, 0, 0, 0, 1]})"), 0.0}});
    const ToolResult none = Try("ApplyBlockAdjustments", {"block.gpkg/images", "ADJUST", "block.gpkg/other"});
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.ErrorText().find("holds no image"), String::npos) << none.Log();
    EXPECT_FALSE(IsFunctionText(ItemOf("block.gpkg/images", 1).raster));
    // Here the id is right but the parameters lack coefficients. After each refusal item 1 is read
    // again, because a failure must leave the items as they were.
    MakeTable("block.gpkg/broken", "ImageID LONG, Kind TEXT 16, Parameters TEXT 200, RMSE DOUBLE",
              {{int64_t{1}, String("POLYORDER0"), String("{}"), 0.0}});
    EXPECT_FALSE(Try("ApplyBlockAdjustments", {"block.gpkg/images", "ADJUST", "block.gpkg/broken"}).ok);
    EXPECT_FALSE(IsFunctionText(ItemOf("block.gpkg/images", 1).raster));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

/// The ground itself, 1 m cells over all three images, georeferenced truly: the reference for control points.
void WriteReference(const String& path, int epsg = 32633) {
    // The origin is 20 m outside the corner on both axes, and taking 20 from column and row puts
    // texture and map back in step: column 20 starts at x = 500000 and shows the texture at 0.5.
    // The raster reaches 380 m east and 240 m south of the corner, which holds b's true ground (to
    // 320.4 and 210.3) but ends far short of c. `epsg` changes only the system the numbers are
    // labelled with.
    WriteWithGdal(
        path, "GTiff", 400, 260, 1, GDT_Byte, {c_left - 20, 1, 0, c_top + 20, 0, -1}, std::nullopt,
        [](int, int c, int r) { return std::lround(GroundTexture(c - 20 + 0.5, r - 20 + 0.5)); }, epsg);
}

TEST_F(TiePoints, ControlPointsPlaceTheImagesTruly) {
    WriteReference("reference.tif");
    Run("ComputeControlPoints",
        {"block.gpkg/images", "reference.tif", "block.gpkg/gcps", "#", "block.gpkg/gcp_features"});
    const Grid rows = ReadGrid("block.gpkg/gcps", "PointID, ImageID, Type, XImage, YImage");
    const std::vector<Geometry> shapes = ReadShapes("block.gpkg/gcps");
    ASSERT_GE(rows.size(), 8u);
    std::set<int64_t> images, points;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int64_t image = rows[i][1].ToInteger().value();
        images.insert(image);
        EXPECT_TRUE(points.insert(rows[i][0].ToInteger().value()).second) << "one observation of each point";
        EXPECT_EQ(rows[i][2].ToInteger().value(), 2);
        // Where the image truly shows that cell, whatever its georeference says.
        const double east = image == 2 ? 120.4 : 0, south = image == 2 ? 10.3 : 0;
        // Uses b's true offset of 120.4 and not the stated 122.9, because a control point takes
        // its place from the reference and only its column and row from the image.
        EXPECT_NEAR(shapes[i].XY()[0].x, c_left + east + rows[i][3].ToDouble().value(), 0.1) << i;
        EXPECT_NEAR(shapes[i].XY()[0].y, c_top - south - rows[i][4].ToDouble().value(), 0.1) << i;
    }
    EXPECT_EQ(images, (std::set<int64_t>{1, 2})) << "c lies beyond the reference";
    EXPECT_EQ(ReadGrid("block.gpkg/gcp_features", "ImageID").size(), rows.size());

    // They fix the block: b's correction undoes its georeference's error.
    Run("ComputeBlockAdjustments", {"block.gpkg/images", "block.gpkg/gcps", "POLYORDER0", "block.gpkg/solution"});
    const auto corrections = Corrections(ReadGrid("block.gpkg/solution", "ImageID, Parameters"));
    // Under POLYORDER0 the scale terms stay at 1, so coefficients 0 and 3 are the shift itself and
    // can be read without applying them to a place.
    EXPECT_NEAR(corrections.at(2)[0], -2.5, 0.1);
    EXPECT_NEAR(corrections.at(2)[3], -1.5, 0.1);
    EXPECT_NEAR(corrections.at(1)[0], 0, 0.1);
}

TEST_F(TiePoints, ControlPointsWithinTheAreaOfInterestOnly) {
    WriteReference("reference.tif");
    MakeFeatures("aoi.shp", "",
                 {{"POLYGON ((500000 5759800, 500100 5759800, 500100 5760000, 500000 5760000, "
                   "500000 5759800))"}});
    Run("ComputeControlPoints",
        {"block.gpkg/images", "reference.tif", "block.gpkg/near", "#", "#", "#", "#", "aoi.shp"});
    // The area ends at x = 500100, with half a cell of leeway. By its georeference b starts at
    // 500122.9, outside the area.
    for (const Geometry& shape : ReadShapes("block.gpkg/near"))
        EXPECT_LE(shape.XY()[0].x, 500100.5);
    // An area of interest whose layer shows no shapes leaves nothing to match.
    MakeLayer("nowhere", "aoi.shp", "FID < 0");
    const ToolResult none = Try("ComputeControlPoints", {"block.gpkg/images", "reference.tif", "block.gpkg/none", "#",
                                                         "#", "#", "#", "nowhere"});
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.ErrorText().find("No control points"), String::npos) << none.Log();
    // A reference in another system is refused before anything is matched.
    WriteReference("utm34.tif", 32634);
    const ToolResult other = Try("ComputeControlPoints", {"block.gpkg/images", "utm34.tif", "block.gpkg/other"});
    EXPECT_FALSE(other.ok);
    EXPECT_NE(other.ErrorText().find("coordinate system"), String::npos) << other.Log();
}

}  // namespace
}  // namespace kessaline
