/*
 * Builds small point sets whose true surface is a known tilted plane, runs the InterpolateDSM tool
 * on them and compares the raster it writes, or the text it refuses with, against what the plane
 * predicts. The fixture's constructor writes the same ground twice before a test body starts: as a
 * LAS tile with a roof and a noise point, and as plain point features. Test bodies add or damage
 * files next to these, run the tool by relative paths, and read rasters back through GDAL, so the
 * tool's output is judged by a separate reader. Settings put into the environment stay in force
 * for the later runs of the same test, which makes the order of the runs matter.
 */
#include <cmath>
#include <cstring>
#include <fstream>

#include "host/data/las/las_file.h"
#include "host/geometry/projection.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Height is linear in x and y because linear interpolation over triangles gives a plane back
// exactly, whichever way the points are joined; the tests can then demand 1e-3. Over the 40 m
// square it climbs from 100 at the south-west corner to 100 + 8 + 12 = 120 at the north-east one.
double Plane(double x, double y) {
    return 100 + 0.2 * (x - 500000) + 0.3 * (y - 5000000);
}

class InterpolateDsm : public ToolTest {
protected:
    InterpolateDsm() {
        // Ground on a plane every 2 m over 40 x 40 m, and a roof 10 m above it over a square in the middle, which hides
        // the ground below.
        fs::create_directory("lidar");
        // The offset brings the stored coordinates down to small numbers: LAS keeps them as scaled
        // 32-bit integers, and 5000000 m in millimetres would not fit.
        LasWriter writer(
            "lidar/tile.las",
            {.pointFormat = 1, .offset = {500000, 5000000, 0}, .wkt = SpatialReference::FromEpsg(32633).Wkt()});
        std::vector<LasPoint> points;
        Grid features;
        // Both ends are included, so this gives 21 x 21 = 441 points from 500000 to 500040; 20
        // steps would leave the data 38 m wide and break the 40 x 40 cell counts below.
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                const double x = 500000 + 2 * i, y = 5000000 + 2 * j;
                // The features take the bare plane even under the roof, so tests on them can
                // compare the whole surface with Plane.
                features.push_back({Format("POINT Z ({} {} {})", x, y, Plane(x, y))});
                // Indices 8 to 12 put the roof's points at 16 to 24 m from the corner on both
                // axes, 25 points in class 6 that replace the ground there.
                const bool roof = i >= 8 && i <= 12 && j >= 8 && j <= 12;
                points.push_back({.x = x,
                                  .y = y,
                                  .z = Plane(x, y) + (roof ? 10 : 0),
                                  .classification = static_cast<uint8_t>(roof ? 6 : 2)});
            }
        }
        // Noise never counts.
        points.push_back({.x = 500011, .y = 5000011, .z = 900, .classification = 7});
        // The tile now holds 442 points, the 441 of the grid and the noise point; the test of a
        // wrong header count expects that number.
        writer.Write(points);
        writer.Commit();
        MakeFeatures("points.gpkg/pts", "", features);
    }

    /// The cells of a raster and where their centres lie.
    struct Cells {
        PeerRaster raster;
        // Reads the first band, stored row by row from the top. The indices are not checked, so
        // they must lie inside the raster.
        double At(int column, int row) const {
            return raster.cells[0][static_cast<size_t>(row * raster.columns + column)];
        }
        // The transform is in GDAL's order: 0 and 3 are the outer corner, 1 and 5 the cell steps,
        // with 5 negative when rows run southwards. The half cell matters: on this plane,
        // comparing at the corner of a 1 m cell would be off by up to 0.25.
        WKSPoint Centre(int column, int row) const {
            return {raster.transform[0] + (column + 0.5) * raster.transform[1],
                    raster.transform[3] + (row + 0.5) * raster.transform[5]};
        }
        // A raster that declares no NoData value counts as having data everywhere.
        bool Has(int column, int row) const { return !raster.noData || At(column, row) != *raster.noData; }
    };

    /// The largest difference from the plane over the cells that have data, `margin` cells or more from the edges,
    /// and how many have.
    static std::pair<double, int> FromPlane(const Cells& cells, int margin = 0) {
        // A raster without a single data cell yields {0, 0}, so it is the count, not the
        // difference, that tells an empty result from a perfect one.
        double largest = 0;
        int count = 0;
        for (int r = margin; r < cells.raster.rows - margin; ++r) {
            for (int c = margin; c < cells.raster.columns - margin; ++c) {
                if (!cells.Has(c, r))
                    continue;
                const WKSPoint centre = cells.Centre(c, r);
                largest = std::max(largest, std::abs(cells.At(c, r) - Plane(centre.x, centre.y)));
                ++count;
            }
        }
        return {largest, count};
    }
};

TEST_F(InterpolateDsm, TerrainFromTheGroundOfLasFiles) {
    Run("InterpolateDSM", {"lidar", "dtm.tif", "1", "TRIANGULATION", "NONE", "DTM"});
    const Cells dtm{ReadWithGdal("dtm.tif")};
    // Points spanning 40 m at a cell size of 1 make 40 x 40 cells, hence the 1600 below: the
    // terrain must also cover the gap under the roof, bridged from the ground around it.
    EXPECT_EQ(std::tuple(dtm.raster.columns, dtm.raster.rows), std::tuple(40, 40));
    EXPECT_NE(dtm.raster.wkt.find("33N"), String::npos);
    const auto [largest, count] = FromPlane(dtm);
    EXPECT_LT(largest, 1e-3);
    EXPECT_EQ(count, 1600);

    // The surface model takes the roof as well, smoothed or not; the plane stays where there is no roof.
    for (const char* smoothing : {"NONE", "gauss7x7"}) {
        const String name = Format("dsm_{}.tif", smoothing);
        Run("InterpolateDSM", {"lidar", name, "1", "TRIANGULATION", smoothing, "DSM"});
        const Cells dsm{ReadWithGdal(name)};
        // With the raster's corner at 500000, 5000040, this cell is centred at 21.5 and 20.5 m,
        // well inside the roof. The 7x7 kernel still reaches column 24, centred at 24.5 m where
        // the roof already slopes down, so smoothing may lower the height a little and the
        // tolerance is wide.
        EXPECT_NEAR(dsm.At(21, 19) - Plane(dsm.Centre(21, 19).x, dsm.Centre(21, 19).y), 10, 1.5) << smoothing;
        // Cell 3, 3 is the nearest to the corner whose 7x7 window, three cells each way, is whole.
        // A symmetric kernel over a plane returns the value at its centre, so smoothing must
        // change nothing here.
        EXPECT_NEAR(dsm.At(3, 3), Plane(dsm.Centre(3, 3).x, dsm.Centre(3, 3).y), 1e-3) << smoothing;
    }
}

TEST_F(InterpolateDsm, ALasDatasetLayerGivesThePointsItShows) {
    // A layer of the ground alone makes the terrain even as a surface model: the roof is not shown.
    Run("MakeLasDatasetLayer", {"lidar", "ground", "2"});
    Run("InterpolateDSM", {"ground", "ground.tif", "1", "TRIANGULATION", "NONE", "DSM"});
    const auto [largest, count] = FromPlane(Cells{ReadWithGdal("ground.tif")});
    EXPECT_LT(largest, 1e-3);
    EXPECT_EQ(count, 1600);
}

TEST_F(InterpolateDsm, ALayerThatAsksForWithheldPointsOrNoiseHasThem) {
    // A withheld point of the roof's height beside it, and the noise point of the fixture, 900 m up.
    {
        // The inner scope destroys the writer before the tool opens the folder.
        LasWriter writer(
            "lidar/withheld.las",
            {.pointFormat = 1, .offset = {500000, 5000000, 0}, .wkt = SpatialReference::FromEpsg(32633).Wkt()});
        // The plane is at 101.5 here, so the point stands almost 400 m above it. Odd coordinates
        // put it in the middle of a square of grid points, not on top of one.
        const std::vector<LasPoint> withheld = {
            {.x = 500003, .y = 5000003, .z = 500, .classification = 2, .withheld = true}};
        writer.Write(withheld);
        writer.Commit();
    }
    // The output name is a parameter so that the runs do not write over one another's raster.
    const auto heightAt = [&](const char* input, const char* output, double x, double y) {
        Run("InterpolateDSM", {input, output, "1", "TRIANGULATION", "NONE", "DSM"});
        const Cells cells{ReadWithGdal(output)};
        // Truncation finds the cell that holds the point, but its centre lies half a metre off on
        // both axes, halfway to a ground point. The spike is therefore read at about half its
        // height, near 200 m for the withheld point and 400 m for the noise, which is why 100 is
        // the threshold.
        const auto column = static_cast<int>((x - cells.raster.transform[0]) / cells.raster.transform[1]);
        const auto row = static_cast<int>((y - cells.raster.transform[3]) / cells.raster.transform[5]);
        // Above the plane of the ground, which lies some 100 m up.
        return cells.At(column, row) - Plane(x, y);
    };
    // The folder alone leaves both out; a layer that shows withheld points, or names class 7, has them.
    EXPECT_LT(heightAt("lidar", "plain.tif", 500003, 5000003), 20);
    EXPECT_LT(heightAt("lidar", "plain2.tif", 500011, 5000011), 20);
    Run("MakeLasDatasetLayer",
        {"lidar", "all", "#", "#", "INCLUDE_UNFLAGGED", "INCLUDE_SYNTHETIC", "INCLUDE_KEYPOINT", "INCLUDE_WITHHELD"});
    EXPECT_GT(heightAt("all", "withheld.tif", 500003, 5000003), 100);
    Run("MakeLasDatasetLayer", {"lidar", "noise", "2;6;7"});
    EXPECT_GT(heightAt("noise", "noise.tif", 500011, 5000011), 100);
}

TEST_F(InterpolateDsm, AFolderSaysThatItsSubfoldersAreNotRead) {
    // The copy lies two levels down, yet the message is expected to name just the direct
    // subfolder, north.
    fs::create_directories("lidar/north/deeper");
    fs::copy_file("lidar/tile.las", "lidar/north/deeper/more.las");
    EXPECT_THAT(Run("InterpolateDSM", {"lidar", "dsm.tif", "1", "TRIANGULATION", "NONE", "DSM"}).Log(),
                testing::HasSubstr("lidar is read without the point files of its subfolder (north): only the .las "
                                   "files of the folder itself are read."));
    // With no point file of its own, the folder leaves nothing to interpolate, so this is an error
    // and not a note in the log.
    fs::create_directories("only/north");
    fs::copy_file("lidar/tile.las", "only/north/tile.las");
    EXPECT_THAT(Try("InterpolateDSM", {"only", "only.tif", "1", "TRIANGULATION", "NONE", "DSM"}).ErrorText(),
                testing::HasSubstr("only"));
}

TEST_F(InterpolateDsm, PointsThatNoTriangleJoinsAreRefusedByTriangulation) {
    // The three points share the line y = x, so every triangle between them has no area.
    MakeFeatures("line.gpkg/pts", "", {{"POINT Z (0 0 10)"}, {"POINT Z (5 5 15)"}, {"POINT Z (10 10 20)"}});
    MakeFeatures("one.gpkg/pts", "", {{"POINT Z (3 4 16)"}});
    for (const char* method : {"TRIANGULATION", "NATURAL_NEIGHBOR"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(Try("InterpolateDSM", {"line.gpkg/pts", "line.tif", "1", method}).ErrorText(),
                  Format("The 3 points to interpolate a surface from lie on one line, which no triangle joins, so "
                         "that {} would give no cell a height. Give points that spread over an area, or interpolate "
                         "by IDW.",
                         method));
        EXPECT_THAT(Try("InterpolateDSM", {"one.gpkg/pts", "one.tif", "1", method}).ErrorText(),
                    testing::StartsWith("There is one point to interpolate a surface from, which no triangle joins"));
        EXPECT_FALSE(fs::exists("line.tif"));
    }
    // Inverse distance weighting needs distances and no triangles, so the same points that were
    // refused above must work, as the error text advises.
    Run("InterpolateDSM", {"line.gpkg/pts", "line.tif", "1", "IDW"});
}

TEST_F(InterpolateDsm, LazFilesAreRefusedByName) {
    // Compressed points are not read: a surface of the rest would leave them out unsaid.
    fs::copy_file("lidar/tile.las", "lidar/more.laz");
    fs::create_directory("laz");
    fs::copy_file("lidar/tile.las", "laz/only.laz");
    // The three inputs are a folder that mixes both kinds, a folder with nothing else, and the
    // file named directly.
    for (const char* input : {"lidar", "laz", "laz/only.laz"}) {
        const ToolResult refused = Try("InterpolateDSM", {input, "out.tif", "1", "TRIANGULATION", "NONE", "DSM"});
        EXPECT_FALSE(refused.ok) << input;
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("decompress them into .las files")) << input;
        EXPECT_FALSE(fs::exists("out.tif"));
    }
    EXPECT_THAT(Try("InterpolateDSM", {"lidar", "out.tif", "1"}).ErrorText(), testing::HasSubstr("(more.laz)"));
}

TEST_F(InterpolateDsm, AHeaderThatLiesOfItsScalesOrItsCountIsSaid) {
    const String whole = ReadFile("lidar/tile.las");
    // Writes a copy of the tile into a folder of its own with some bytes overwritten. The
    // replacement is as long as what it replaces, so the rest of the file keeps its place.
    const auto lying = [&](const char* name, size_t offset, const String& bytes) {
        String file = whole;
        file.replace(offset, bytes.size(), bytes);
        fs::create_directory(name);
        ReplaceFile(Format("{}/tile.las", name), file);
    };
    // Copies the double's bytes as they lie in memory, which matches LAS's little-endian fields on
    // a little-endian host.
    const auto littleDouble = [](double value) { return String(reinterpret_cast<const char*>(&value), 8); };
    // The scales of x, y and z lie at 131, 139 and 147, the count of points at 107.
    lying("scale_x", 131, littleDouble(0));
    lying("scale_z", 147, littleDouble(0));
    lying("scale_nan", 131, littleDouble(std::nan("")));
    for (const auto& [folder, axis] : {std::pair("scale_x", "x"), {"scale_z", "z"}, {"scale_nan", "x"}}) {
        const ToolResult refused = Try("InterpolateDSM", {folder, Format("{}.tif", folder), "1", "TRIANGULATION"});
        EXPECT_FALSE(refused.ok) << folder;
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(Format("the scale of its {} coordinates is", axis)));
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("tile.las"));
    }
    const uint32_t fewer = 100;
    lying("count", 107, String(reinterpret_cast<const char*>(&fewer), 4));
    // Unlike a bad scale, a wrong count does not stop the tool: the run succeeds and the log
    // reports the mismatch.
    const ToolResult counted = Run("InterpolateDSM", {"count", "count.tif", "1", "TRIANGULATION"});
    EXPECT_THAT(counted.Log(), testing::HasSubstr("counts 100 points, but 442 whole points follow it"));
}

TEST_F(InterpolateDsm, LasPointsShiftTheirDatumIntoTheOutputSystem) {
    // The tile is on WGS 84 and this system on ED50, so the points need a datum transformation,
    // not just another projection.
    environment.Set("outputCoordinateSystem", "EPSG:23033");
    const ToolResult chosen = Run("InterpolateDSM", {"lidar", "chosen.tif", "1", "TRIANGULATION", "NONE", "DTM"});
    const auto said = std::ranges::find_if(chosen.messages, [](const GPMessage& message) {
        return message.text.starts_with("Geographic transformation: ");
    });
    // An assertion that ends the test, since the iterator is dereferenced next.
    ASSERT_NE(said, chosen.messages.end()) << chosen.Log();
    // Takes the name after the first ": ", which is the end of the prefix matched above, and asks
    // for it explicitly. If the first run really applied the transformation it announced, naming
    // it must give exactly the same raster corner and cell size.
    environment.Set("geographicTransformations", said->text.substr(said->text.find(": ") + 2));
    Run("InterpolateDSM", {"lidar", "named.tif", "1", "TRIANGULATION", "NONE", "DTM"});
    const PeerRaster a = ReadWithGdal("chosen.tif"), b = ReadWithGdal("named.tif");
    EXPECT_EQ(std::vector(std::begin(a.transform), std::end(a.transform)),
              std::vector(std::begin(b.transform), std::end(b.transform)));
}

TEST_F(InterpolateDsm, EachFileOfAFolderIsCarriedFromItsOwnSystem) {
    // The same points once more, in UTM 34N: the folder's surface is that of the first file alone.
    fs::create_directory("two");
    fs::copy_file("lidar/tile.las", "two/a.las");
    const Projector across(SpatialReference::FromEpsg(32633), SpatialReference::FromEpsg(32634));
    {
        LasReader reader{fs::path("lidar/tile.las")};
        std::vector<LasPoint> points, moved;
        while (reader.Read(points))
            for (LasPoint point : points) {
                // Only x and y are carried over; height and class stay, so the DTM still selects
                // the same ground points. A failed projection throws here through value().
                const WKSPoint place = across.Project(WKSPoint{point.x, point.y}).value();
                point.x = place.x;
                point.y = place.y;
                moved.push_back(point);
            }
        // The file declares zone 34N to match the moved coordinates. Read as 33N they would land
        // hundreds of kilometres away, and the size and corner checks below would fail.
        LasWriter writer("two/b.las", {.pointFormat = 1,
                                       .scale = {0.001, 0.001, 0.001},
                                       .offset = {100000, 5000000, 0},
                                       .wkt = SpatialReference::FromEpsg(32634).Wkt()});
        writer.Write(moved);
        writer.Commit();
    }
    Run("InterpolateDSM", {"lidar", "one.tif", "1", "TRIANGULATION", "NONE", "DTM"});
    Run("InterpolateDSM", {"two", "both.tif", "1", "TRIANGULATION", "NONE", "DTM"});
    const PeerRaster one = ReadWithGdal("one.tif"), both = ReadWithGdal("both.tif");
    // Carried there and back, a point may land a fraction of a millimetre past the last cell.
    EXPECT_NEAR(both.columns, one.columns, 1);
    EXPECT_NEAR(both.rows, one.rows, 1);
    EXPECT_NEAR(both.transform[0], one.transform[0], 0.01);
    EXPECT_NEAR(both.transform[3], one.transform[3], 0.01);
    // A file without a system beside them is no file of theirs.
    {
        // Added only after both.tif is made, because its presence makes the whole folder refused.
        LasWriter writer("two/c.las", {.pointFormat = 1, .offset = {500000, 5000000, 0}});
        writer.Write(std::vector<LasPoint>{{.x = 500001, .y = 5000001, .z = 100}});
        writer.Commit();
    }
    const ToolResult refused = Try("InterpolateDSM", {"two", "three.tif", "1", "TRIANGULATION", "NONE", "DTM"});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.ErrorText(), testing::AllOf(testing::HasSubstr("c.las has no coordinate system"),
                                                    testing::HasSubstr("WGS 84 / UTM zone 33N")));
}

TEST_F(InterpolateDsm, TheSystemOfALasFileIsReadFromItsKeysAsGeoTiffReadsThem) {
    // NAD83 / Mississippi West, whose code is in metres, with keys that give its unit as the US survey foot.
    {
        LasWriter writer("feet.las", {.pointFormat = 1, .offset = {2045000, 1000000, 0}});
        std::vector<LasPoint> points;
        // i % 2 and i / 2 walk the corners of a 100-unit square, enough for two triangles.
        for (int i = 0; i < 4; ++i)
            points.push_back({.x = 2045000.0 + 100 * (i % 2), .y = 1000000.0 + 100 * (i / 2), .z = 10.0 + i});
        writer.Write(points);
        writer.Commit();
    }
    String bytes;
    {
        std::ifstream file("feet.las", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    // A GeoTIFF key directory: a header of version 1, revision 1.0 and three keys, then four
    // numbers per key, where location 0 means the value itself stands last. The keys say
    // projected, system 26995, linear unit 9003.
    const uint16_t keys[] = {1, 1, 0, 3, 1024, 0, 1, 1, 3072, 0, 1, 26995, 3076, 0, 1, 9003};
    // A LAS variable length record starts with 54 bytes: the user id at 2, the record id at 18,
    // the length of the data at 20. The zeros also pad the 15-character id to its 16 bytes.
    String record(54, '\0');
    std::memcpy(record.data() + 2, "LASF_Projection", 15);
    const uint16_t id = 34735, length = sizeof keys;
    std::memcpy(record.data() + 18, &id, 2);
    std::memcpy(record.data() + 20, &length, 2);
    record.append(reinterpret_cast<const char*>(keys), sizeof keys);
    uint32_t offset = 0, records = 1;
    std::memcpy(&offset, bytes.data() + 96, 4);
    // The points move back by the record's size, 54 + 32 = 86 bytes, so the header's offset to
    // them must grow by as much or the reader would take the keys for points.
    offset += static_cast<uint32_t>(record.size());
    std::memcpy(bytes.data() + 96, &offset, 4);
    std::memcpy(bytes.data() + 100, &records, 4);
    // The record goes right after the 227-byte header. The fields patched above lie before it, so
    // the insertion does not move them.
    bytes.insert(227, record);
    std::ofstream("feet.las", std::ios::binary | std::ios::trunc) << bytes;
    Run("InterpolateDSM", {"feet.las", "feet.tif", "10", "TRIANGULATION", "NONE", "DSM"});
    EXPECT_THAT(ReadWithGdal("feet.tif").wkt, testing::HasSubstr("US survey foot"));

    // A WKT record that holds no system is said, and the points are read without one.
    {
        LasWriter writer("quoted.las", {.pointFormat = 1, .offset = {500000, 5000000, 0}, .wkt = "''"});
        // Three points off one line are the least that triangulation accepts, so the run can
        // succeed and its log be read.
        writer.Write(std::vector<LasPoint>{{.x = 500001, .y = 5000001, .z = 100},
                                           {.x = 500010, .y = 5000001, .z = 1},
                                           {.x = 500001, .y = 5000010, .z = 2}});
        writer.Commit();
    }
    const ToolResult quoted = Run("InterpolateDSM", {"quoted.las", "quoted.tif", "1", "TRIANGULATION", "NONE", "DSM"});
    EXPECT_THAT(quoted.Log(), testing::HasSubstr("The WKT record (2112) of quoted.las holds \"''\""));
}

TEST_F(InterpolateDsm, PointFeaturesByEachMethod) {
    // Point features make a surface model alone.
    const ToolResult validated = Try("InterpolateDSM", {"points.gpkg/pts", "#", "2"});
    EXPECT_EQ(validated["surface_type"].value.Text(), "DSM");
    EXPECT_FALSE(validated["surface_type"].enabled);
    EXPECT_NE(validated.Output("out_raster").find("DSM"), String::npos);

    Run("InterpolateDSM", {"points.gpkg/pts", "nn.tif", "2", "NATURAL_NEIGHBOR", "NONE"});
    EXPECT_LT(FromPlane(Cells{ReadWithGdal("nn.tif")}).first, 1e-3);
    // A .gpkg of one class stands for its points, though the parameter takes LAS files too.
    Run("CopyFeatures", {"points.gpkg/pts", "only.gpkg/pts"});
    Run("InterpolateDSM", {"only.gpkg", "whole.tif", "2", "NATURAL_NEIGHBOR", "NONE"});
    EXPECT_LT(FromPlane(Cells{ReadWithGdal("whole.tif")}).first, 1e-3);
    // Away from the edges of the data, where the kernel is whole.
    Run("InterpolateDSM", {"points.gpkg/pts", "smooth.tif", "2", "TRIANGULATION", "GAUSS9x9"});
    // A 9x9 kernel reaches four cells each way, hence the margin of 4.
    EXPECT_LT(FromPlane(Cells{ReadWithGdal("smooth.tif")}, 4).first, 1e-3);

    // Inverse distance reaches 5 cells; beyond, the fill DEM's heights stand.
    WriteWithGdal("fill.tif", "GTiff", 100, 100, 1, GDT_Float32, {499950, 1, 0, 5000070, 0, -1}, std::nullopt,
                  [](int, int, int) { return 55; });
    // Set only now, because the runs above take their extent from the data. 80 m at a cell size of
    // 2 makes the 40 x 40 cells expected below.
    environment.Set(GPEnvConstants::c_extent, "499980 4999980 500060 5000060");
    const ToolResult idw = Run("InterpolateDSM", {"points.gpkg/pts", "idw.tif", "2", "IDW", "NONE", "#", "fill.tif"});
    EXPECT_NE(idw.Log().find("Estimated DSM size: 40 x 40"), String::npos);
    const Cells cells{ReadWithGdal("idw.tif")};
    EXPECT_EQ(std::tuple(cells.raster.columns, cells.raster.rows), std::tuple(40, 40));
    // This cell is centred about 27 m from the nearest point, beyond the reach of 5 cells x 2 m =
    // 10 m, so it takes the fill height.
    EXPECT_EQ(cells.At(0, 0), 55);
    const WKSPoint centre = cells.Centre(20, 20);
    // The centre, 500021, 5000019, is the middle of a square of points, so neighbours on opposite
    // sides balance and the weighted mean stays near the plane's 109.9.
    EXPECT_NEAR(cells.At(20, 20), Plane(centre.x, centre.y), 0.5);

    EXPECT_EQ(Try("InterpolateDSM", {"points.gpkg/pts", "zero.tif", "0"}).ErrorId(), 996);
}

}  // namespace
}  // namespace kessaline
