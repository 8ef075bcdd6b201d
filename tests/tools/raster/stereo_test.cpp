#include <cmath>
#include <fstream>
#include <sstream>

#include "host/data/catalog.h"
#include "host/data/las/las_file.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_store.h"
#include "host/data/raster/sensor_model.h"
#include "host/geometry/projection.h"
#include "support/another_run.h"
#include "support/gdal_peer.h"
#include "support/killed_run.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr double c_east = 500000, c_north = 5760000;

/// Hills 60 m high over ground at 100 m.
double Height(double x, double y) {
    return 100 + 30 * std::sin((x - c_east) / 70) * std::cos((y - c_north) / 55);
}

/// A texture of the ground without repeats: random values on a lattice of 4 m, smoothly interpolated, and a finer one.
double Texture(double x, double y) {
    const auto noise = [](double u, double v, uint64_t seed) {
        const auto lattice = [&](int64_t i, int64_t j) {
            uint64_t h = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull ^
                         static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Full ^ seed;
            h ^= h >> 31;
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 29;
            return static_cast<double>(h % 1000) / 1000;
        };
        const double fu = u - std::floor(u), fv = v - std::floor(v);
        const double su = fu * fu * (3 - 2 * fu), sv = fv * fv * (3 - 2 * fv);
        const auto i = static_cast<int64_t>(std::floor(u)), j = static_cast<int64_t>(std::floor(v));
        const double top = lattice(i, j) * (1 - su) + lattice(i + 1, j) * su;
        const double bottom = lattice(i, j + 1) * (1 - su) + lattice(i + 1, j + 1) * su;
        return top * (1 - sv) + bottom * sv;
    };
    return 20 + 150 * noise(x / 9, y / 9, 1) + 70 * noise(x / 4, y / 4, 2);
}

constexpr int c_side = 300;
constexpr double c_focal = 500, c_flying = 1100;

/// Images of the hills from cameras 1000 m above the ground at 100 m, 2 m cells there, each with its georeference
/// for that ground and its camera: `a` in the middle, `b` 300 m west of it, `c` 300 m south, turned a little;
/// `plain` with no camera.
class Stereo : public ToolTest {
protected:
    Stereo() {
        fs::create_directory("images");
        Image("images/a.tif", {.x = c_east, .y = c_north, .omega = 0, .phi = 0, .kappa = 0});
        Image("images/b.tif", {.x = c_east - 300, .y = c_north, .omega = 1.5, .phi = -2, .kappa = 3});
        Image("images/c.tif", {.x = c_east, .y = c_north - 300, .omega = -1, .phi = 1, .kappa = -2});
        Run("CreateMosaicDataset", {"block.gpkg", "images", "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {"block.gpkg/images", "Raster Dataset", "images"});
    }

    struct Pose {
        double x = 0, y = 0, omega = 0, phi = 0, kappa = 0;
    };

    static void Image(const String& path, const Pose& pose) {
        const FrameCamera camera{.focalLength = c_focal,
                                 .principalPoint = {c_side / 2.0, c_side / 2.0},
                                 .x = pose.x,
                                 .y = pose.y,
                                 .z = c_flying,
                                 .omega = pose.omega,
                                 .phi = pose.phi,
                                 .kappa = pose.kappa,
                                 .spatialReference = "EPSG:32633"};
        const double cell = (c_flying - 100) / c_focal;
        WriteWithGdal(path, "GTiff", c_side, c_side, 1, GDT_Byte,
                      {pose.x - c_side / 2.0 * cell, cell, 0, pose.y + c_side / 2.0 * cell, 0, -cell}, std::nullopt,
                      [&](int, int c, int r) {
                          // Where the cell's ray meets the hills.
                          double z = 100;
                          std::optional<WKSPoint> place;
                          for (int i = 0; i < 40; ++i) {
                              place = camera.ToGround({c + 0.5, r + 0.5}, z);
                              z = Height(place->x, place->y);
                          }
                          return std::lround(Texture(place->x, place->y));
                      });
        GDALDatasetUniquePtr image(GDALDataset::Open(path.c_str(), GDAL_OF_UPDATE | GDAL_OF_RASTER));
        image->SetMetadataItem("FRAME_CAMERA", camera.ToJson().c_str());
    }

    /// How far the points' heights lie from the hills: the median and the 95th percentile of the differences.
    struct Errors {
        size_t count = 0;
        double median = 0, p95 = 0;
    };
    static Errors HeightErrors(const std::vector<LasPoint>& points) {
        std::vector<double> errors;
        for (const LasPoint& point : points)
            errors.push_back(std::abs(point.z - Height(point.x, point.y)));
        std::ranges::sort(errors);
        if (errors.empty())
            return {};
        return {errors.size(), errors[errors.size() / 2], errors[errors.size() * 95 / 100]};
    }

    static std::vector<LasPoint> ReadPoints(const String& path) {
        LasReader reader(path);
        std::vector<LasPoint> all;
        for (std::vector<LasPoint> batch; reader.Read(batch);)
            all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
};

TEST_F(Stereo, PairsMeetTheThresholds) {
    WriteWithGdal("images/plain.tif", "GTiff", 50, 50, 1, GDT_Byte, {c_east, 2, 0, c_north, 0, -2}, std::nullopt,
                  [](int, int c, int r) { return c + r; });
    Run("AddRastersToMosaicDataset", {"block.gpkg/images", "Raster Dataset", "images/plain.tif"});
    const ToolResult built = Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.3", "#", "#"});
    EXPECT_TRUE(built.Warned(86700));
    EXPECT_THAT(built.Log(), testing::HasSubstr("1 image of block.gpkg/images has no model of its sensor"))
        << built.Log();
    // a with b (west) and a with c (south); b and c overlap by a quarter of each, which is too little.
    const Grid pairs = ReadGrid("block.gpkg/images_stereo", "ItemOID1, ItemOID2, Overlap, IntersectionAngle, Selected");
    ASSERT_EQ(pairs.size(), 2u);
    for (const Values& pair : pairs) {
        EXPECT_EQ(pair[0].ToInteger(), 1);
        EXPECT_NEAR(pair[2].ToDouble().value(), 0.5, 0.02);
        // 300 m apart, 1000 m above the ground.
        EXPECT_NEAR(pair[3].ToDouble().value(), 2 * std::atan(150.0 / 1000) * 180 / std::numbers::pi, 1);
        EXPECT_EQ(pair[4].ToInteger(), 1);
    }

    // Thresholds that no pair meets leave the table empty.
    Run("BuildStereoModel", {"block.gpkg/images", "20", "70", "0.3"});
    EXPECT_TRUE(ReadGrid("block.gpkg/images_stereo", "ItemOID1").empty());
    Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.6"});
    EXPECT_TRUE(ReadGrid("block.gpkg/images_stereo", "ItemOID1").empty());
    // The omega/phi limit leaves out the pairs of the turned cameras.
    const ToolResult turned = Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.3", "0.5"});
    EXPECT_TRUE(ReadGrid("block.gpkg/images_stereo", "ItemOID1").empty());
    // Each run that built nothing says so once, with the threshold that kept the pairs out.
    EXPECT_EQ(std::ranges::count_if(turned.messages,
                                    [](const GPMessage& m) { return m.type == MessageType::Warning && m.id == 86707; }),
              1);
    EXPECT_THAT(turned.Log(), testing::HasSubstr("raise the maximum omega/phi difference."));
    Run("RemoveMosaicDatasetItems", {"block.gpkg/images", "OBJECTID > 1"});
    const ToolResult alone = Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.3"});
    EXPECT_THAT(alone.Log(), testing::HasSubstr("No stereo model was built: no two of the 1 primary image of"));
}

TEST_F(Stereo, ASurfaceThatAnotherRunWritesMeanwhileStays) {
    Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.3"});
    const auto generate = [&](ITrackCancel* tracker) {
        return Try("GenerateDSM", {"block.gpkg/images", "ETM", "out", "dsm", "50", "4", "2", "0.3"}, tracker);
    };
    String others;
    fs::create_directories("out");
    AnotherRunOnceStaged another("out", "dsm.las", [&] {
        Run("GenerateDSM", {"block.gpkg/images", "ETM", "out", "dsm", "50", "8", "2", "0.3"});
        others = ReadFile("out/dsm.las");
    });
    EXPECT_EQ(generate(&another).ErrorId(), 258);
    EXPECT_TRUE(ReadFile("out/dsm.las") == others) << "the other run's surface stays";
}

TEST_F(Stereo, AFolderThatAKilledRunMadeForItsSurfaceGoesWithTheNextOpenWhereItHoldsNoFile) {
    Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.3"});
    const StringArray words = {
        KESSALINE_COMMAND, "GenerateDSM", "block.gpkg/images", "ETM", "out", "dsm", "50", "8", "2", "0.3", "--quiet"};
    const int64_t writes = RunUntilWrite(words, std::numeric_limits<int64_t>::max());
    ASSERT_TRUE(fs::exists("out/dsm.las"));
    for (const int64_t step : {int64_t{1}, writes / 2, writes - 1}) {
        SCOPED_TRACE(Format("killed at write {} of {}", step, writes));
        fs::remove_all("out");
        RunUntilWrite(words, step);
        ListChildren(".");
        EXPECT_EQ(fs::exists("out"), fs::exists("out/dsm.las"));
    }
}

TEST_F(Stereo, HeightsRecoveredByEachMethod) {
    Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.3"});
    for (const char* method : {"ETM", "SGM", "ESGM"}) {
        SCOPED_TRACE(method);
        const String base = Format("dsm_{}", method);
        Run("GenerateDSM", {"block.gpkg/images", method, "out", base, "50", "4", "2", "0.3"});
        const std::vector<LasPoint> points = ReadPoints(Format("out/{}.las", base));
        const Errors errors = HeightErrors(points);
        // Cells of 6 m (three of the images' cells at least) over the two overlaps of 300 m by 600 m, less what
        // the turned images leave out.
        EXPECT_GT(errors.count, 4000u);
        EXPECT_LT(errors.median, 1.5);
        EXPECT_LT(errors.p95, 6);
        // Every point lies where two images overlap.
        const auto within = [](const LasPoint& p, double xMin, double xMax, double yMin, double yMax) {
            constexpr double c_margin = 30;
            return p.x >= xMin - c_margin && p.x <= xMax + c_margin && p.y >= yMin - c_margin && p.y <= yMax + c_margin;
        };
        for (const LasPoint& p : points)
            ASSERT_TRUE(within(p, c_east - 300, c_east, c_north - 300, c_north + 300) ||
                        within(p, c_east - 300, c_east + 300, c_north - 300, c_north))
                << p.x << " " << p.y;
        // The pairs' own files are gone.
        for (const fs::directory_entry& entry : fs::directory_iterator("out"))
            EXPECT_EQ(entry.path().filename().string().find("_pair_"), String::npos) << entry.path();
    }
}

TEST_F(Stereo, MeshFollowsTheSurface) {
    Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.3"});
    Run("GenerateMesh", {"block.gpkg/images", "SGM", "mesh", "hills", "2", "0.3"});
    std::ifstream obj("mesh/hills.obj");
    std::vector<std::array<double, 3>> vertices;
    size_t faces = 0;
    double largest = 0;
    std::vector<double> errors;
    for (String line; std::getline(obj, line);) {
        std::istringstream words(line);
        String kind;
        words >> kind;
        if (kind == "v") {
            std::array<double, 3> v{};
            words >> v[0] >> v[1] >> v[2];
            vertices.push_back(v);
            errors.push_back(std::abs(v[2] - Height(v[0], v[1])));
        } else if (kind == "f") {
            ++faces;
            for (int i = 0; i < 3; ++i) {
                size_t index = 0;
                words >> index;
                ASSERT_GE(index, 1u);
                ASSERT_LE(index, vertices.size());
            }
        }
    }
    ASSERT_GT(vertices.size(), 1000u);
    EXPECT_GT(faces, vertices.size());
    std::ranges::sort(errors);
    largest = errors[errors.size() * 95 / 100];
    // The mesh's cells are 5 of the images' cells, 10 m.
    EXPECT_LT(largest, 6);
}

TEST_F(Stereo, DisparitySeamlinesRunOnTheGround) {
    // b lies west of a, and ranks first; their seam runs north to south through their overlap, from 499700 to
    // 500000 m, where the hills lie 12 m off the ground that the images were placed for, 100 m, on average. A seam of
    // the heights keeps to the ground, along the line 220 m west of a's middle.
    const auto within = [](WKSPoint point) {
        return point.x > c_east - 290 && point.x < c_east - 10 && point.y > c_north + 10 && point.y < c_north + 290;
    };
    double overall = 0;
    int cells = 0;
    for (double x = c_east - 290; x < c_east - 10; x += 5)
        for (double y = c_north + 10; y < c_north + 290; y += 5, ++cells)
            overall += std::abs(Height(x, y) - 100);
    overall /= cells;
    Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.3"});
    const ToolResult built =
        Run("BuildSeamlines", {"block.gpkg/images", "#", "NORTH_WEST", "#", "#", "#", "#", "DISPARITY"});
    EXPECT_TRUE(built.Warned(86314)) << "b and c overlap too little to be a stereo model";
    const MosaicDataset mosaic = MosaicDataset::Open("block.gpkg/images");
    const auto a = std::ranges::find(mosaic.Seamlines(), 1, &MosaicSeamline::itemOid);
    ASSERT_NE(a, mosaic.Seamlines().end());
    double sum = 0;
    int count = 0;
    for (const WKSPoint& vertex : a->shape.XY()) {
        if (within(vertex)) {
            sum += std::abs(Height(vertex.x, vertex.y) - 100);
            ++count;
        }
    }
    ASSERT_GT(count, 10);
    EXPECT_LT(sum / count, overall / 3) << "metres off the ground, on average, of " << overall;
}

TEST_F(Stereo, RefusedWithoutStereoModelsOrCells) {
    const ToolResult none = Try("GenerateDSM", {"block.gpkg/images", "SGM", "out", "dsm"});
    EXPECT_EQ(none.ErrorId(), 1935);
    EXPECT_FALSE(fs::exists("out/dsm.las"));
    Run("BuildStereoModel", {"block.gpkg/images", "10", "70", "0.3"});
    // A spacing of 100 m leaves 6 by 6 cells of the first image.
    const ToolResult coarse = Try("GenerateDSM", {"block.gpkg/images", "SGM", "out", "dsm", "50", "100"});
    EXPECT_EQ(coarse.ErrorId(), 1936);
    EXPECT_FALSE(fs::exists("out/dsm.las"));
    // A surface of that name is replaced only where outputs may be overwritten.
    Run("GenerateDSM", {"block.gpkg/images", "SGM", "out", "dsm", "50", "6", "2", "0.3"});
    const auto written = fs::last_write_time("out/dsm.las");
    environment.overwriteOutputs = false;
    EXPECT_EQ(Try("GenerateDSM", {"block.gpkg/images", "SGM", "out", "dsm", "50", "6", "2", "0.3"}).ErrorId(), 258);
    EXPECT_EQ(fs::last_write_time("out/dsm.las"), written);
    environment.overwriteOutputs = true;
    fs::remove("out/dsm.las");
    // No pair has the overlap asked.
    const ToolResult strict = Try("GenerateDSM", {"block.gpkg/images", "SGM", "out", "dsm", "50", "4", "2", "0.9"});
    EXPECT_EQ(strict.ErrorId(), 86702);
    EXPECT_FALSE(fs::exists("out/dsm.las"));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

/// Two images of the hills near 10 E, 45 N by rational polynomial models that lean 13 degrees to either side, each
/// with a georeference for the ground at 100 m.
class RpcStereo : public ToolTest {
protected:
    static constexpr double c_metresEast = 78710, c_metresNorth = 111130;

    static WKSPoint Metres(double lon, double lat) { return {(lon - 10) * c_metresEast, (lat - 45) * c_metresNorth}; }

    RpcStereo() {
        fs::create_directory("images");
        Image("images/left.tif", 0.1);
        Image("images/right.tif", -0.1);
        Run("CreateMosaicDataset", {"rpc.gpkg", "images", "EPSG:32632"});
        Run("AddRastersToMosaicDataset", {"rpc.gpkg/images", "Raster Dataset", "images"});
    }

    /// The points of a surface, in the system that the file names, lie on the hills: half within 1.5 m, 95% within 6.
    static void ExpectHeightsOfTheHills(const String& las) {
        LasReader reader(las);
        const Projector toDegrees(SpatialReference::Parse(reader.Header().wkt), SpatialReference::FromEpsg(4326));
        std::vector<double> errors;
        for (std::vector<LasPoint> batch; reader.Read(batch);)
            for (const LasPoint& point : batch) {
                const WKSPoint degrees = toDegrees.Project(WKSPoint{point.x, point.y}).value();
                const WKSPoint m = Metres(degrees.x, degrees.y);
                errors.push_back(std::abs(point.z - Height(c_east + m.x, c_north + m.y)));
            }
        ASSERT_GT(errors.size(), 2000u);
        std::ranges::sort(errors);
        EXPECT_LT(errors[errors.size() / 2], 1.5);
        EXPECT_LT(errors[errors.size() * 95 / 100], 6);
    }

    /// The image, and where it is not `georeferenced` only its model places it: no geotransform and no system.
    static void Image(const String& path, double lean, bool georeferenced = true) {
        const std::map<String, String> rpc = {
            {"LINE_OFF", "150"},
            {"SAMP_OFF", "150"},
            {"LAT_OFF", "45"},
            {"LONG_OFF", "10"},
            {"HEIGHT_OFF", "100"},
            {"LINE_SCALE", "150"},
            {"SAMP_SCALE", "150"},
            {"LAT_SCALE", "0.002"},
            {"LONG_SCALE", "0.003"},
            {"HEIGHT_SCALE", "100"},
            {"LINE_NUM_COEFF", "0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
            {"LINE_DEN_COEFF", "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
            {"SAMP_NUM_COEFF", Format("0 0 1 {} 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", lean)},
            {"SAMP_DEN_COEFF", "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        };
        if (georeferenced)
            WriteWithGdal(
                path, "GTiff", c_side, c_side, 1, GDT_Byte, {9.997, 0.006 / c_side, 0, 45.002, 0, -0.004 / c_side},
                std::nullopt, [](int, int, int) { return 0; }, 4326);
        else
            GDALDatasetUniquePtr(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), c_side, c_side,
                                                                                          1, GDT_Byte, nullptr));
        {
            GDALDatasetUniquePtr image(GDALDataset::Open(path.c_str(), GDAL_OF_UPDATE | GDAL_OF_RASTER));
            CPLStringList items;
            for (const auto& [key, value] : rpc)
                items.SetNameValue(key.c_str(), value.c_str());
            image->SetMetadata(items.List(), "RPC");
        }
        const std::shared_ptr<const RpcModel> model = RasterDataset::Open(path).OpenStore()->Rpc();
        ASSERT_TRUE(model);
        std::vector<uint8_t> cells(c_side * c_side);
        for (int r = 0; r < c_side; ++r)
            for (int c = 0; c < c_side; ++c) {
                // Where the cell's ray meets the hills.
                double z = 100;
                WKSPoint place;
                for (int i = 0; i < 40; ++i) {
                    place = {c + 0.5, r + 0.5};
                    ASSERT_TRUE(model->ToGround(place, z));
                    const WKSPoint m = Metres(place.x, place.y);
                    z = Height(c_east + m.x, c_north + m.y);
                }
                const WKSPoint m = Metres(place.x, place.y);
                cells[static_cast<size_t>(r * c_side + c)] =
                    static_cast<uint8_t>(std::lround(Texture(c_east + m.x, c_north + m.y)));
            }
        GDALDatasetUniquePtr image(GDALDataset::Open(path.c_str(), GDAL_OF_UPDATE | GDAL_OF_RASTER));
        ASSERT_EQ(image->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, c_side, c_side, cells.data(), c_side, c_side,
                                                    GDT_Byte, 0, 0, nullptr),
                  CE_None);
    }
};

TEST_F(RpcStereo, HeightsRecoveredOnTheGround) {
    const ToolResult built = Run("BuildStereoModel", {"rpc.gpkg/images", "10", "70", "0.3"});
    const Grid pairs = ReadGrid("rpc.gpkg/images_stereo", "IntersectionAngle");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_NEAR(pairs[0][0].ToDouble().value(),
                2 * std::atan(0.1 * 0.003 * c_metresEast / 100) * 180 / std::numbers::pi, 2);
    for (const char* method : {"ETM", "SGM"}) {
        SCOPED_TRACE(method);
        Run("GenerateDSM", {"rpc.gpkg/images", method, "out", method, "50", "4", "2", "0.3"});
        ExpectHeightsOfTheHills(Format("out/{}.las", method));
    }
}

TEST_F(RpcStereo, ImagesThatTheirModelsPlacePairInADegreeMosaic) {
    fs::create_directory("bare");
    Image("bare/left.tif", 0.1, false);
    Image("bare/right.tif", -0.1, false);
    ASSERT_FALSE(RasterDataset::Open("bare/left.tif").OpenStore()->GetGeoTransform());
    Run("CreateMosaicDataset", {"bare.gpkg", "images", "EPSG:4326"});
    // Their models place them, so they lack no coordinate system.
    EXPECT_FALSE(Run("AddRastersToMosaicDataset", {"bare.gpkg/images", "Raster Dataset", "bare"}).Warned(86313));
    // The footprint is where the model sees the image's edges at its mean height, in degrees.
    const MosaicItem item = MosaicDataset::Open("bare.gpkg/images").Items()[0];
    const WKSEnvelope footprint = item.shape.Envelope();
    // Its cells are as large as the model makes them there.
    EXPECT_NEAR(item.lowPS, 0.5 * (0.006 + 0.004) / c_side, 1e-7);
    EXPECT_NEAR(footprint.xMin, 9.997, 1e-5);
    EXPECT_NEAR(footprint.yMax, 45.002, 1e-5);
    EXPECT_NEAR(footprint.Width(), 0.006, 2e-5);
    EXPECT_NEAR(footprint.Height(), 0.004, 2e-5);

    // The angle between the two rays is measured on the ground in metres, as in a projected mosaic dataset.
    const ToolResult built = Run("BuildStereoModel", {"bare.gpkg/images", "10", "70", "0.3"});
    const Grid pairs = ReadGrid("bare.gpkg/images_stereo", "IntersectionAngle");
    ASSERT_EQ(pairs.size(), 1u) << built.Log();
    EXPECT_NEAR(pairs[0][0].ToDouble().value(),
                2 * std::atan(0.1 * 0.003 * c_metresEast / 100) * 180 / std::numbers::pi, 2);
    Run("GenerateDSM", {"bare.gpkg/images", "ETM", "out", "bare", "50", "4", "2", "0.3"});
    ExpectHeightsOfTheHills("out/bare.las");

    // Pairs that overlap but meet no threshold build no model, and the run says what they have.
    const ToolResult none = Run("BuildStereoModel", {"bare.gpkg/images", "40", "70", "0.3"});
    EXPECT_TRUE(ReadGrid("bare.gpkg/images_stereo", "IntersectionAngle").empty());
    EXPECT_TRUE(none.Warned(86707)) << none.Log();
    // Of one pair, its own angle.
    EXPECT_THAT(none.Log(), testing::ContainsRegex("1 pair of images overlaps, .* Its intersection angle is "
                                                   "[0-9]+\\.[0-9]+ degrees, and it overlaps by"));
}

}  // namespace
}  // namespace kessaline
