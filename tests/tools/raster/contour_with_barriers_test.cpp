#include <cmath>
#include <fstream>

#include "host/data/fault_injection.h"
#include "host/geometry/geos/bridge.h"
#include "host/geometry/wkt.h"
#include "platform/parallel.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class ContourWithBarriers : public ToolTest {
protected:
    ContourWithBarriers() {
        // 40 by 30 cells of 10 m from (0, 300) down: a hill on a slope.
        WriteWithGdal("dem.tif", "GTiff", 40, 30, 1, GDT_Float32, {0, 10, 0, 300, 0, -10}, -9999,
                      [](int, int column, int row) {
                          const double x = column * 10 + 5, y = 300 - row * 10 - 5;
                          return 2 * x / 10 + 60 * std::exp(-(std::pow(x - 150, 2) + std::pow(y - 160, 2)) / 5000);
                      });
        MakeFeatures("barriers.gpkg/fault", "name TEXT 10",
                     {{"LINESTRING (151 310, 153 150, 260 -10)", "fault"}, {"LINESTRING (50 120, 80 60)", "short"}});
    }

    static void WriteText(StringView path, StringView text) { std::ofstream(String(path)) << text; }
};

TEST_F(ContourWithBarriers, LevelsKindsAndFields) {
    Run("ContourWithBarriers", {"dem.tif", "contours.shp", "#", "#", "#", "#", "0", "10", "50"});
    EXPECT_EQ(FieldNames("contours.shp"), "Contour,Type");
    std::map<double, std::set<int64_t>> kinds;
    for (const Values& row : ReadGrid("contours.shp", "Contour, Type"))
        kinds[*row[0].ToDouble()].insert(*row[1].ToInteger());
    ASSERT_TRUE(kinds.contains(40) && kinds.contains(50));
    EXPECT_EQ(kinds[40], std::set<int64_t>{1});
    EXPECT_EQ(kinds[50], std::set<int64_t>{2});
    for (const auto& [value, set] : kinds)
        EXPECT_EQ(std::fmod(value, 10.0), 0) << value;

    // Explicit values only: those, of kind 3, in any workspace.
    Run("ContourWithBarriers",
        {"dem.tif", "out.gpkg/explicit", "#", "#", "#", "EXPLICIT_VALUES_ONLY", "#", "#", "#", "33.5;71"});
    const Grid rows = ReadGrid("out.gpkg/explicit", "Contour, Type");
    ASSERT_FALSE(rows.empty());
    for (const Values& row : rows) {
        EXPECT_THAT(*row[0].ToDouble(), testing::AnyOf(33.5, 71.0));
        EXPECT_EQ(*row[1].ToInteger(), 3);
    }
}

TEST_F(ContourWithBarriers, EachLineHoldsItsLevelExactlyInOnePartAcrossTheSeamOfItsRing) {
    // Hills that the raster's edges cut, whose rings the edges open.
    WriteWithGdal(
        "edge.tif", "GTiff", 40, 30, 1, GDT_Float32, {0, 10, 0, 300, 0, -10}, -9999, [](int, int column, int row) {
            const double x = column * 10 + 5, y = 300 - row * 10 - 5;
            double height = 0;
            for (const auto& [cx, cy] :
                 {std::pair{8.0, 150.0}, std::pair{390.0, 40.0}, std::pair{200.0, 296.0}, std::pair{120.0, 3.0}})
                height += 80 * std::exp(-(std::pow(x - cx, 2) + std::pow(y - cy, 2)) / 3000);
            // Highest at 50, where 0.5 and the offset that keeps levels off cells, taken off again,
            // give 0.49999999999999994.
            return std::min(height, 50.0);
        });
    for (const char* input : {"dem.tif", "edge.tif"}) {
        SCOPED_TRACE(input);
        const String output = Format("levels.gpkg/{}", fs::path(input).stem().string());
        Run("ContourWithBarriers", {input, output, "#", "POLYLINES", "#", "#", "0.5", "2"});
        const Grid rows = ReadGrid(output, "Contour");
        ASSERT_FALSE(rows.empty());
        for (const Values& row : rows)
            EXPECT_EQ(std::fmod(*row[0].ToDouble() - 0.5, 2.0), 0) << *row[0].ToDouble();
        // As stored, so that a query of the level finds its lines.
        Run("MakeFeatureLayer", {output, "level", "Contour = 0.5"});
        EXPECT_EQ(Run("GetCount", {"level"}).Output("row_count") != "0", input == StringView("edge.tif"));
        Run("Delete", {"level"});
        for (const Geometry& line : ReadShapes(output))
            EXPECT_EQ(line.Parts().size(), 1u) << ToWkt(line);
    }
}

TEST_F(ContourWithBarriers, IntoTheOutputCoordinateSystem) {
    environment.Set("outputCoordinateSystem", "EPSG:32632");
    Run("ContourWithBarriers", {"dem.tif", "zone32.shp", "#", "#", "#", "#", "0", "10"});
    const std::vector<Geometry> lines = ReadShapes("zone32.shp");
    ASSERT_FALSE(lines.empty());
    // 0 to 400 m east of zone 33's false origin lie some 660 km east in zone 32.
    for (const Geometry& line : lines)
        for (const WKSPoint point : line.XY())
            EXPECT_GT(point.x, 600000);
}

TEST_F(ContourWithBarriers, NoContourCrossesABarrier) {
    // A geodatabase keeps coordinates to its resolution, which may move an end onto a barrier; a .gpkg keeps them.
    Run("ContourWithBarriers", {"dem.tif", "cut.gpkg/contours", "barriers.gpkg/fault", "#", "#", "#", "0", "5"});
    Run("ContourWithBarriers", {"dem.tif", "cut.gdb/contours", "barriers.gpkg/fault", "#", "#", "#", "0", "5"});
    EXPECT_EQ(ReadShapes("cut.gdb/contours").size(), ReadShapes("cut.gpkg/contours").size());
    Run("ContourWithBarriers", {"dem.tif", "whole.shp", "#", "#", "#", "#", "0", "5"});
    const std::vector<Geometry> barriers = ReadShapes("barriers.gpkg/fault");
    int touching = 0, crossingWithout = 0;
    const auto crossings = [&](const std::vector<Geometry>& lines, bool count) {
        int crossing = 0;
        for (const Geometry& line : lines) {
            const geos::Shape contour = geos::ToGeos(line);
            for (const Geometry& barrier : barriers) {
                const geos::Shape cut = geos::ToGeos(barrier);
                if (GEOSRelatePattern_r(geos::Context(), contour.get(), cut.get(), "T********") == 1)
                    ++crossing;
                double distance = 1;
                GEOSDistance_r(geos::Context(), contour.get(), cut.get(), &distance);
                if (count && distance < 1e-4)
                    ++touching;
            }
        }
        return crossing;
    };
    EXPECT_EQ(crossings(ReadShapes("cut.gpkg/contours"), true), 0);
    crossingWithout = crossings(ReadShapes("whole.shp"), false);
    EXPECT_GT(crossingWithout, 10);
    EXPECT_GT(touching, 2 * crossingWithout - 10) << "the contours end at both sides of the barriers";
}

TEST_F(ContourWithBarriers, ContourValuesFile) {
    WriteText("values.txt", "# levels\n42,5\n0 200 20 100\n");
    Run("ContourWithBarriers", {"dem.tif", "file.shp", "#", "#", "values.txt"});
    std::set<double> values;
    for (const Values& row : ReadGrid("file.shp", "Contour, Type")) {
        values.insert(*row[0].ToDouble());
        const double value = *row[0].ToDouble();
        EXPECT_EQ(*row[1].ToInteger(), value == 42.5 ? 3 : std::fmod(value, 100.0) == 0 ? 2 : 1);
    }
    // No cell is as low as 0.
    EXPECT_EQ(values, (std::set<double>{20, 40, 42.5, 60, 80}));

    // A series is drawn between the file's explicit levels too, wherever it comes in the file.
    WriteText("between.txt", "30\n50.5\n0 20 0\n");
    Run("ContourWithBarriers", {"dem.tif", "between.shp", "#", "#", "between.txt"});
    std::set<double> between;
    for (const Values& row : ReadGrid("between.shp", "Contour"))
        between.insert(*row[0].ToDouble());
    EXPECT_THAT(between, testing::IsSupersetOf({20.0, 30.0, 40.0, 50.5, 60.0}));

    WriteText("bad.txt", "10\n20\n30 40\n");
    ToolResult bad = Try("ContourWithBarriers", {"dem.tif", "bad.shp", "#", "#", "bad.txt"});
    EXPECT_EQ(bad.ErrorId(), 608);
    EXPECT_THAT(bad.ErrorText(), testing::HasSubstr("Line 3"));
    EXPECT_FALSE(fs::exists("bad.shp"));
    EXPECT_EQ(Try("ContourWithBarriers", {"dem.tif", "none.shp", "#", "#", "missing.txt"}).ErrorId(), 607);
}

TEST_F(ContourWithBarriers, AFailedWriteOfTheLinesPostsItsErrorThenTheRunsAndLeavesNothing) {
    // A contour every 0.05 gives more lines than are written at a time.
    const StringArray values{"dem.tif", "many.gpkg/lines", "#", "#", "#", "#", "0", "0.05"};
    Run("ContourWithBarriers", values);
    const int64_t lines = OpenTable("many.gpkg/lines")->Count();
    ASSERT_GT(lines, 1100);
    fs::remove("many.gpkg");
    // The writes before the first line's.
    int before = 0;
    for (;; ++before) {
        const InjectedFault fault(DataOperation::Write, before + 1);
        const ToolResult result = Try("ContourWithBarriers", values);
        ASSERT_FALSE(result.ok);
        if (result.ErrorId() == 224)
            break;
        ASSERT_LT(before, 50) << result.Log();
    }
    // The first line, the 512th, the write of the first 512 and a line after it.
    for (const int nth : {1, 512, 513, 600}) {
        const InjectedFault fault(DataOperation::Write, before + nth);
        const ToolResult result = Try("ContourWithBarriers", values);
        std::vector<int> errors;
        for (const GPMessage& message : result.messages)
            if (message.type == MessageType::Error)
                errors.push_back(message.id);
        EXPECT_EQ(errors, (std::vector<int>{224, 520})) << nth << "\n" << result.Log();
        EXPECT_FALSE(fs::exists("many.gpkg") && DatasetExists("many.gpkg/lines")) << nth;
    }
}

TEST_F(ContourWithBarriers, CancelledWhileTheLinesAreWrittenLeavesNothing) {
    const StringArray values{"dem.tif", "many.gpkg/lines", "#", "#", "#", "#", "0", "0.05"};
    ProgressLog whole;
    ASSERT_TRUE(Try("ContourWithBarriers", values, &whole).ok);
    fs::remove("many.gpkg");
    // The steps of the sweep, then those of the output, which reads its lines while it writes those before.
    const int64_t rows = whole.shown.front().second;
    const auto output = std::ranges::find_if(whole.shown, [&](const auto& step) { return step.second != rows; });
    ASSERT_NE(output, whole.shown.end());
    ASSERT_GT(whole.shown.end() - output, 3);
    ProgressLog impatient;
    impatient.stopAt = static_cast<int>(output - whole.shown.begin()) + 2;
    EXPECT_EQ(Try("ContourWithBarriers", values, &impatient).status, E_ABORT);
    EXPECT_FALSE(fs::exists("many.gpkg") && DatasetExists("many.gpkg/lines"));
}

TEST_F(ContourWithBarriers, LevelsStayWithinWhatTheCellsReach) {
    // Corners estimated beyond the raster's edge or in NoData take no value that no cell has, so no level is drawn
    // beyond the least and the greatest cell: not on three cells of 10 and 20 beside NoData, not on noise, not on a
    // few cells in a sea of NoData, and not on a ramp.
    const struct {
        const char* name;
        int columns, rows;
        double interval;
        std::function<double(int, int)> value;
        double least, greatest;
    } cases[] = {
        {"beside NoData", 3, 3, 5, [](int column, int) { return column == 2 ? -9999 : 10.0 * (column + 1); }, 10, 20},
        {"rough", 20, 20, 20, [](int column, int row) { return (column * 7919 + row * 104729) % 10000 / 50.0; }, 0,
         199.98},
        {"sparse", 30, 30, 10,
         [](int column, int row) { return (column * 31 + row * 17) % 7 < 2 ? (column * 3 + row * 5) % 101 : -9999.0; },
         0, 100},
        {"ramp", 12, 4, 10, [](int column, int) { return 5.0 + 10 * column; }, 5, 115},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const String raster = Format("{}.tif", c.name), lines = Format("{}.shp", c.name);
        WriteWithGdal(raster, "GTiff", c.columns, c.rows, 1, GDT_Float32, {0, 10, 0, 10.0 * c.rows, 0, -10}, -9999,
                      [&](int, int column, int row) { return c.value(column, row); });
        Run("ContourWithBarriers", {raster, lines, "#", "#", "#", "#", "0", NumberText(c.interval)});
        std::set<double> drawn;
        for (const Values& row : ReadGrid(lines, "Contour"))
            drawn.insert(*row[0].ToDouble());
        ASSERT_FALSE(drawn.empty());
        EXPECT_GE(*drawn.begin(), c.least) << *drawn.begin();
        EXPECT_LE(*drawn.rbegin(), c.greatest) << *drawn.rbegin();
        if (String(c.name) == "beside NoData") {
            EXPECT_TRUE(drawn.contains(15));
        }
    }
}

TEST_F(ContourWithBarriers, ShapefileSizeGuard) {
    // Noise of 0 to 100 with a contour every 0.5 would need some 10^8 vertices: too many for a shapefile.
    WriteWithGdal("noise.tif", "GTiff", 1000, 1000, 1, GDT_Float32, {0, 10, 0, 10000, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return (column * 7919 + row * 104729) % 1009 / 10.09; });
    const ToolResult result = Try("ContourWithBarriers", {"noise.tif", "noise.shp", "#", "#", "#", "#", "0", "0.5"});
    EXPECT_EQ(result.ErrorId(), 10247);
    EXPECT_FALSE(fs::exists("noise.shp"));
}

TEST_F(ContourWithBarriers, StatisticsWithoutLevels) {
    Run("CalculateStatistics", {"dem.tif"});
    const ToolResult result =
        Try("ContourWithBarriers", {"dem.tif", "none.shp", "#", "#", "#", "EXPLICIT_VALUES_ONLY"});
    EXPECT_EQ(result.ErrorId(), 705);
    EXPECT_FALSE(fs::exists("none.shp"));
    // With statistics the interval is proposed from their range: about 30 contours.
    const ToolResult proposed = Run("ContourWithBarriers", {"dem.tif", "proposed.shp"});
    EXPECT_EQ(proposed.Output("in_contour_interval"), "2");
}

TEST_F(ContourWithBarriers, TheSameLinesOnAnyNumberOfThreads) {
    // 1100 rows read in three blocks, each widening the range; NoData in specks and a patch; barriers across the rows
    // where one block gives way to the next. With statistics narrower than the cells, the squares at the edges add
    // levels as the sweep goes.
    WriteWithGdal(
        "long.tif", "GTiff", 48, 1100, 1, GDT_Float32, {0, 10, 0, 11000, 0, -10}, -9999, [](int, int column, int row) {
            if ((column * 7 + row * 3) % 97 == 0 || (row >= 300 && row <= 310 && column >= 10 && column <= 20))
                return -9999.0;
            return 0.2 * row + 20 * std::sin(column / 5.0) + 10 * std::cos(row / 13.0);
        });
    MakeFeatures("long.gpkg/faults", "name TEXT 10",
                 {{"LINESTRING (100 11000, 300 5000)", "long"}, {"LINESTRING (20 5900, 460 5850)", "seam"}});
    WriteWithGdal("stale.tif", "GTiff", 48, 1100, 1, GDT_Float32, {0, 10, 0, 11000, 0, -10}, -9999,
                  [](int, int column, int row) { return 0.2 * row + 20 * std::sin(column / 5.0); });
    {
        const std::unique_ptr<GDALDataset> stale(GDALDataset::Open("stale.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        stale->GetRasterBand(1)->SetStatistics(40, 60, 50, 5);
    }
    // One block whose first rows cross one level in one square and whose later ones cross many in every square: the
    // rows traced ahead are planned again as they grow.
    WriteWithGdal("dense.tif", "GTiff", 40, 200, 1, GDT_Float32, {0, 10, 0, 2000, 0, -10}, -9999,
                  [](int, int column, int row) {
                      return row < 60 ? 49.9 + column * 0.01 : (column * 7919 + row * 104729) % 1009 / 10.09;
                  });
    const struct {
        const char* name;
        StringArray values;
    } cases[] = {
        {"barriers", {"long.tif", "#", "long.gpkg/faults", "#", "#", "#", "0", "5"}},
        {"dense", {"dense.tif", "#", "#", "#", "#", "#", "0", "2"}},
        {"open", {"long.tif", "#", "#", "#", "#", "#", "3", "7", "21"}},
        {"stale", {"stale.tif", "#", "#", "#", "#", "#", "0", "4"}},
    };
    const auto lines = [&](const String& path) {
        std::vector<String> texts;
        const Grid fields = ReadGrid(path, "Contour, Type");
        const std::vector<Geometry> shapes = ReadShapes(path);
        for (size_t i = 0; i < shapes.size(); ++i)
            texts.push_back(
                Format("{} {} {}", NumberText(*fields[i][0].ToDouble()), *fields[i][1].ToInteger(), ToWkt(shapes[i])));
        return texts;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringArray values = c.values;
        values[1] = Format("out.gpkg/all_{}", c.name);
        Run("ContourWithBarriers", values);
        {
            const ThreadLimit one(1);
            values[1] = Format("out.gpkg/one_{}", c.name);
            Run("ContourWithBarriers", values);
        }
        const std::vector<String> all = lines(Format("out.gpkg/all_{}", c.name)),
                                  one = lines(Format("out.gpkg/one_{}", c.name));
        EXPECT_GT(all.size(), 50);
        EXPECT_TRUE(all == one);
    }
}

}  // namespace
}  // namespace kessaline
