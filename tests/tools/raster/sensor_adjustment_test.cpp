#include <cmath>
#include <functional>

#include <gdal_priv.h>
#include <nlohmann/json.hpp>

#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/sensor_model.h"
#include "host/geometry/projection.h"
#include "support/gdal_peer.h"
#include "support/killed_run.h"
#include "support/tool_test.h"
#include "tools/raster/ground_texture.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

double Height(double x, double y) {
    return 100 + 30 * std::sin(x / 170) * std::cos(y / 230);
}

constexpr int c_side = 1000;

/// Four frame images of 1000 cells of 1 m, 1000 m above the ground, in two strips; each raster keeps the camera as
/// given, metres and tenths of a degree away from the true one.
class SensorBlocks : public ToolTest {
protected:
    static FrameCamera TrueCamera(int i) {
        return {.focalLength = 1000,
                .principalPoint = {500, 500},
                .x = 500'000 + 400.0 * (i % 2),
                .y = 5'000'000 + 500.0 * (i / 2),
                .z = 1100,
                .omega = 0.2 * (i / 2),
                .phi = -0.1 * (i % 2),
                .kappa = 0.5 * i,
                .spatialReference = "EPSG:32633"};
    }

    static FrameCamera GivenCamera(int i) {
        FrameCamera camera = TrueCamera(i);
        camera.x += i % 2 == 0 ? 3 : -2;
        camera.y -= 2.5;
        camera.z += 4;
        camera.omega += 0.15;
        camera.phi -= 0.1 * (i % 2 == 0 ? 1 : -1);
        camera.kappa += 0.2;
        return camera;
    }

    /// The centre within a fifth of a cell, the angles within 0.01 degrees.
    static void ExpectNear(const FrameCamera& adjusted, const FrameCamera& truth) {
        EXPECT_NEAR(adjusted.x, truth.x, 0.2);
        EXPECT_NEAR(adjusted.y, truth.y, 0.2);
        EXPECT_NEAR(adjusted.z, truth.z, 0.2);
        EXPECT_NEAR(adjusted.omega, truth.omega, 0.01);
        EXPECT_NEAR(adjusted.phi, truth.phi, 0.01);
        EXPECT_NEAR(adjusted.kappa, truth.kappa, 0.01);
    }

    static void SetMetadata(const String& path, const char* key, const String& value) {
        GDALDatasetUniquePtr image(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_TRUE(image);
        image->SetMetadataItem(key, value.c_str());
    }

    /// The frame block: its mosaic dataset, and a control point table of where the true cameras see a lattice of
    /// places, five of them ground control.
    void MakeFrameBlock() {
        fs::create_directory("frames");
        for (int i = 0; i < 4; ++i) {
            const FrameCamera camera = GivenCamera(i);
            const String path = Format("frames/f{}.tif", i);
            WriteWithGdal(path, "GTiff", c_side, c_side, 1, GDT_Byte, {camera.x - 500, 1, 0, camera.y + 500, 0, -1},
                          std::nullopt, [](int, int c, int r) { return (c * 7 + r * 3) % 251; });
            SetMetadata(path, "FRAME_CAMERA", camera.ToJson());
        }
        Run("CreateMosaicDataset", {"frames.gpkg", "images", "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {"frames.gpkg/images", "Raster Dataset", "frames"});
        Grid rows;
        int64_t id = 0;
        for (int ix = 0; ix < 15; ++ix) {
            for (int iy = 0; iy < 15; ++iy) {
                ++id;
                const double x = 499'650 + 80.0 * ix, y = 4'999'650 + 80.0 * iy, z = Height(x, y);
                const bool control = ((ix == 4 || ix == 10) && (iy == 4 || iy == 10)) || (ix == 7 && iy == 7);
                for (int i = 0; i < 4; ++i) {
                    const std::optional<WKSPoint> cell = TrueCamera(i).ToImage(x, y, z);
                    if (!cell || cell->x < 0 || cell->y < 0 || cell->x > c_side || cell->y > c_side)
                        continue;
                    rows.push_back({control ? Format("POINT Z ({} {} {})", x, y, z) : String("POINT Z (0 0 0)"), id,
                                    int64_t{i + 1}, int64_t{control ? 2 : 1}, cell->x, cell->y});
                }
            }
        }
        MakeFeatures("frames.gpkg/control", "PointID LONG, ImageID LONG, Type SHORT, XImage DOUBLE, YImage DOUBLE",
                     rows);
    }
};

TEST_F(SensorBlocks, FrameCamerasAdjustedToTheTruth) {
    MakeFrameBlock();
    Run("ComputeBlockAdjustments", {"frames.gpkg/images", "frames.gpkg/control", "Frame", "frames.gpkg/solution",
                                    "frames.gpkg/points", "#", "#", "LOW", "frames.gpkg/quality"});
    const Grid solution = ReadGrid("frames.gpkg/solution", "ImageID, Kind, Parameters, RMSE");
    ASSERT_EQ(solution.size(), 4u);
    for (const Values& row : solution) {
        SCOPED_TRACE(row[0].ToInteger().value());
        EXPECT_EQ(row[1].Text(), "Frame");
        const FrameCamera adjusted = FrameCamera::FromJson(nlohmann::json::parse(row[2].Text())["camera"].dump());
        const FrameCamera truth = TrueCamera(static_cast<int>(row[0].ToInteger().value() - 1));
        // Given metres and tenths of a degree out, the centres come within a fifth of a cell of the truth, the angles
        // within 0.01 degrees.
        ExpectNear(adjusted, truth);
        EXPECT_EQ(adjusted.spatialReference, "EPSG:32633");
        EXPECT_LT(row[3].ToDouble().value(), 0.01);
    }
    EXPECT_FALSE(ReadGrid("frames.gpkg/points", "PointID").empty());
    // Only RPC imagery has a quality table.
    for (const PeerFeature& feature : ReadFeaturesWithGdal("frames.gpkg"))
        EXPECT_NE(feature.layer, "quality");

    // Applied, the items carry the adjusted cameras, and their footprints are what those see of the ground at the
    // offset's height.
    Run("ApplyBlockAdjustments",
        {"frames.gpkg/images", "ADJUST", "frames.gpkg/solution", "#", "#", "100", "#", "ADJUST_FOOTPRINTS"});
    MosaicDataset mosaic = MosaicDataset::Open("frames.gpkg/images");
    for (const Values& row : solution) {
        const MosaicItem& item = mosaic.Item(row[0].ToInteger().value());
        const std::map<String, String> metadata = RasterDataset::Open(item.raster).OpenStore()->Metadata();
        ASSERT_TRUE(metadata.contains("FRAME_CAMERA"));
        const FrameCamera applied = FrameCamera::FromJson(metadata.at("FRAME_CAMERA"));
        const FrameCamera truth = TrueCamera(static_cast<int>(row[0].ToInteger().value() - 1));
        EXPECT_NEAR(applied.x, truth.x, 0.2);
        const std::optional<WKSPoint> corner = truth.ToGround({0, 0}, 100);
        // The ring starts at the top left corner of the image.
        const std::span<const WKSPoint> ring = item.shape.XY();
        ASSERT_EQ(ring.size(), 33u);
        EXPECT_LT(std::hypot(ring[0].x - corner->x, ring[0].y - corner->y), 0.5);
    }
}

TEST_F(SensorBlocks, FrameCamerasInTwoZonesAreAdjustedOnTheMosaicDatasetsGround) {
    // Two images either side of 12 degrees east, where zones 32 and 33 meet, b's raster and camera in zone 32: its
    // true camera sees a place of the ground where that zone puts it.
    const SpatialReference zone33 = SpatialReference::FromEpsg(32633), zone32 = SpatialReference::FromEpsg(32632);
    const Projector to32(zone33, zone32);
    const WKSPoint origin = Projector(SpatialReference::FromEpsg(4326), zone33).Project(WKSPoint{12.0, 45.0}).value();
    const auto truth = [&](int i) {
        FrameCamera camera = TrueCamera(i);
        camera.x += origin.x - 500'000;
        camera.y += origin.y - 5'000'000;
        if (i == 1) {
            const WKSPoint there = to32.Project(WKSPoint{camera.x, camera.y}).value();
            camera.x = there.x;
            camera.y = there.y;
            camera.spatialReference = "EPSG:32632";
        }
        return camera;
    };
    const auto seen = [&](int i, double x, double y, double z) {
        const WKSPoint place = i == 1 ? to32.Project(WKSPoint{x, y}).value() : WKSPoint{x, y};
        return truth(i).ToImage(place.x, place.y, z);
    };
    fs::create_directory("zones");
    for (int i = 0; i < 2; ++i) {
        FrameCamera given = truth(i);
        given.x += i == 0 ? 3 : -2;
        given.y -= 2.5;
        given.z += 4;
        given.omega += 0.15;
        given.phi -= 0.1;
        given.kappa += 0.2;
        const String path = Format("zones/{}.tif", i == 0 ? "a" : "b");
        WriteWithGdal(
            path, "GTiff", c_side, c_side, 1, GDT_Byte, {given.x - 500, 1, 0, given.y + 500, 0, -1}, std::nullopt,
            [](int, int c, int r) { return (c * 7 + r * 3) % 251; }, i == 0 ? 32633 : 32632);
        SetMetadata(path, "FRAME_CAMERA", given.ToJson());
    }
    Run("CreateMosaicDataset", {"zones.gpkg", "images", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"zones.gpkg/images", "Raster Dataset", "zones"});
    Grid rows;
    int64_t id = 0;
    for (int ix = 0; ix < 15; ++ix)
        for (int iy = 0; iy < 15; ++iy) {
            ++id;
            const double x = origin.x - 350 + 80.0 * ix, y = origin.y - 350 + 80.0 * iy, z = Height(x, y);
            const bool control = ((ix == 4 || ix == 10) && (iy == 4 || iy == 10)) || (ix == 7 && iy == 7);
            for (int i = 0; i < 2; ++i)
                if (const std::optional<WKSPoint> cell = seen(i, x, y, z);
                    cell && cell->x >= 0 && cell->y >= 0 && cell->x <= c_side && cell->y <= c_side)
                    rows.push_back({control ? Format("POINT Z ({} {} {})", x, y, z) : String("POINT Z (0 0 0)"), id,
                                    int64_t{i + 1}, int64_t{control ? 2 : 1}, cell->x, cell->y});
        }
    MakeFeatures("zones.gpkg/control", "PointID LONG, ImageID LONG, Type SHORT, XImage DOUBLE, YImage DOUBLE", rows);

    // Each camera comes out in its own system, within a fifth of a cell and 0.01 degrees of the truth, where b's was
    // taken as a place of zone 33, 470 km away.
    Run("ComputeBlockAdjustments", {"zones.gpkg/images", "zones.gpkg/control", "Frame", "zones.gpkg/solution",
                                    "zones.gpkg/points", "#", "#", "LOW"});
    const Grid solution = ReadGrid("zones.gpkg/solution", "ImageID, Parameters, RMSE");
    ASSERT_EQ(solution.size(), 2u);
    for (const Values& row : solution) {
        SCOPED_TRACE(row[0].ToInteger().value());
        const FrameCamera adjusted = FrameCamera::FromJson(nlohmann::json::parse(row[1].Text())["camera"].dump());
        const FrameCamera camera = truth(static_cast<int>(row[0].ToInteger().value() - 1));
        EXPECT_EQ(adjusted.spatialReference, camera.spatialReference);
        ExpectNear(adjusted, camera);
        EXPECT_LT(row[2].ToDouble().value(), 0.05);
    }
    // The solution points lie where the control is, in the mosaic dataset's system.
    const std::vector<Geometry> points = ReadShapes("zones.gpkg/points");
    EXPECT_FALSE(points.empty());
    for (const Geometry& point : points) {
        const WKSPoint place = point.XY()[0];
        EXPECT_LT(std::abs(place.x - origin.x), 1000);
        EXPECT_LT(std::abs(place.y - origin.y), 1000);
    }
}

TEST_F(SensorBlocks, WrongSensorModelRefused) {
    MakeFrameBlock();
    const ToolResult result =
        Try("ComputeBlockAdjustments", {"frames.gpkg/images", "frames.gpkg/control", "RPC", "frames.gpkg/solution"});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.ErrorId(), 1934) << result.Log();
}

/// A rational polynomial model over 10 E, 45 N, about 0.6 m a cell, that leans with the height; `east` moves it.
std::map<String, String> Rpc(double east) {
    return {{"LINE_OFF", "500"},
            {"SAMP_OFF", "500"},
            {"LAT_OFF", "45"},
            {"LONG_OFF", Format("{}", 10 + east)},
            {"HEIGHT_OFF", "100"},
            {"LINE_SCALE", "500"},
            {"SAMP_SCALE", "500"},
            {"LAT_SCALE", "0.003"},
            {"LONG_SCALE", "0.004"},
            {"HEIGHT_SCALE", "100"},
            {"LINE_NUM_COEFF", "0 0.02 -1 -0.03 0 0 0 0 0.01 0 0 0 0 0 0 0 0 0 0 0"},
            {"LINE_DEN_COEFF", "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
            {"SAMP_NUM_COEFF", "0 1 0.02 0.04 0 0 0 0.01 0 0 0 0 0 0 0 0 0 0 0 0"},
            {"SAMP_DEN_COEFF", "1 0.001 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"}};
}

TEST_F(SensorBlocks, RpcBiasCompensated) {
    // Two images side by side; their true cells are the models' shifted by these.
    const WKSPoint shifts[] = {{2.5, -1.5}, {-3.0, 2.0}};
    fs::create_directory("rpc");
    for (int i = 0; i < 2; ++i) {
        const String path = Format("rpc/r{}.tif", i);
        WriteWithGdal(
            path, "GTiff", 1000, 1000, 1, GDT_Byte, {10 + 0.005 * i - 0.004, 8e-6, 0, 45.003, 0, -6e-6}, std::nullopt,
            [](int, int c, int r) { return (c + r) % 200; }, 4326);
        GDALDatasetUniquePtr image(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        CPLStringList items;
        for (const auto& [key, value] : Rpc(0.005 * i))
            items.SetNameValue(key.c_str(), value.c_str());
        image->SetMetadata(items.List(), "RPC");
    }
    Run("CreateMosaicDataset", {"rpc.gpkg", "images", "EPSG:4326"});
    Run("AddRastersToMosaicDataset", {"rpc.gpkg/images", "Raster Dataset", "rpc"});
    // Where the true models see a lattice of places; every seventh of them ground control.
    std::vector<std::shared_ptr<const RpcModel>> models;
    for (int i = 0; i < 2; ++i) {
        models.push_back(RasterDataset::Open(Format("rpc/r{}.tif", i)).OpenStore()->Rpc());
        ASSERT_TRUE(models.back());
    }
    Grid rows;
    int64_t id = 0;
    for (double lon = 9.997; lon < 10.009; lon += 0.0006) {
        for (double lat = 45.0028; lat > 44.997; lat -= 0.0005) {
            ++id;
            const double h = 100 + 20 * std::sin(lon * 3000) * std::cos(lat * 2000);
            const bool control = id % 7 == 0;
            for (int i = 0; i < 2; ++i) {
                WKSPoint cell{lon, lat};
                ASSERT_TRUE(models[i]->ToImage(cell, h));
                cell = {cell.x + shifts[i].x, cell.y + shifts[i].y};
                if (cell.x < 0 || cell.y < 0 || cell.x > 1000 || cell.y > 1000)
                    continue;
                rows.push_back({control ? Format("POINT Z ({} {} {})", lon, lat, h) : String("POINT Z (0 0 0)"), id,
                                int64_t{i + 1}, int64_t{control ? 2 : 1}, cell.x, cell.y});
            }
        }
    }
    MakeFeatures("rpc.gpkg/control", "PointID LONG, ImageID LONG, Type SHORT, XImage DOUBLE, YImage DOUBLE", rows,
                 "EPSG:4326");
    Run("ComputeBlockAdjustments",
        {"rpc.gpkg/images", "rpc.gpkg/control", "rpc", "rpc.gpkg/solution", "#", "#", "#", "HIGH", "rpc.gpkg/quality"});
    const Grid solution = ReadGrid("rpc.gpkg/solution", "ImageID, Kind, Parameters");
    ASSERT_EQ(solution.size(), 2u);
    for (const Values& row : solution) {
        const auto c = nlohmann::json::parse(row[2].Text())["coefficients"].get<std::array<double, 6>>();
        const WKSPoint shift = shifts[row[0].ToInteger().value() - 1];
        // At the centre and at a corner, the correction is the shift, to a twentieth of a cell: with no DEM, the tie
        // points' heights are held to that of the control within 30 m.
        for (const WKSPoint cell : {WKSPoint{500, 500}, WKSPoint{100, 900}}) {
            EXPECT_NEAR(c[0] + c[1] * cell.x + c[2] * cell.y - cell.x, shift.x, 0.05);
            EXPECT_NEAR(c[3] + c[4] * cell.x + c[5] * cell.y - cell.y, shift.y, 0.05);
        }
    }
    // A DEM given among the options holds the tie points' heights, and is taken without a warning.
    WriteWithGdal(
        "dem.tif", "GTiff", 120, 80, 1, GDT_Float32, {9.996, 1e-4, 0, 45.0032, 0, -1e-4}, std::nullopt,
        [](int, int c, int r) {
            const double lon = 9.996 + (c + 0.5) * 1e-4, lat = 45.0032 - (r + 0.5) * 1e-4;
            return 100 + 20 * std::sin(lon * 3000) * std::cos(lat * 2000);
        },
        4326);
    const ToolResult withDem = Run("ComputeBlockAdjustments", {"rpc.gpkg/images", "rpc.gpkg/control", "RPC",
                                                               "rpc.gpkg/solution_dem", "#", "#", "dem dem.tif"});
    EXPECT_EQ(withDem.Log().find("means nothing"), String::npos) << withDem.Log();
    for (const Values& row : ReadGrid("rpc.gpkg/solution_dem", "ImageID, Parameters")) {
        const auto c = nlohmann::json::parse(row[1].Text())["coefficients"].get<std::array<double, 6>>();
        const WKSPoint shift = shifts[row[0].ToInteger().value() - 1];
        EXPECT_NEAR(c[0] + c[1] * 500 + c[2] * 500 - 500, shift.x, 0.05);
        EXPECT_NEAR(c[3] + c[4] * 500 + c[5] * 500 - 500, shift.y, 0.05);
    }
    // Applied, each item's model sees the ground where the true one does.
    Run("ApplyBlockAdjustments", {"rpc.gpkg/images", "ADJUST", "rpc.gpkg/solution"});
    MosaicDataset mosaic = MosaicDataset::Open("rpc.gpkg/images");
    for (int i = 0; i < 2; ++i) {
        const std::shared_ptr<const RpcModel> applied =
            RasterDataset::Open(mosaic.Item(i + 1).raster).OpenStore()->Rpc();
        ASSERT_TRUE(applied);
        WKSPoint seen{10.001 + 0.005 * i, 45.0}, truth = seen;
        applied->ToImage(seen, 110);
        models[i]->ToImage(truth, 110);
        EXPECT_NEAR(seen.x, truth.x + shifts[i].x, 0.05);
        EXPECT_NEAR(seen.y, truth.y + shifts[i].y, 0.05);
    }
    const Grid quality = ReadGrid("rpc.gpkg/quality", "ImageID, TiePoints, ControlPoints, RMSE, ShiftX, ShiftY");
    ASSERT_EQ(quality.size(), 2u);
    EXPECT_GT(quality[0][1].ToInteger().value(), 10);
    EXPECT_GT(quality[0][2].ToInteger().value(), 0);
    EXPECT_LT(quality[0][3].ToDouble().value(), 0.05);
    EXPECT_NEAR(quality[0][4].ToDouble().value(), 2.5, 0.05);
    EXPECT_NEAR(quality[1][5].ToDouble().value(), 2.0, 0.05);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

/// Nearly flat ground, so that overlapping views differ by less than a cell of relief.
double FlatHeight(double x, double y) {
    return 100 + 1.5 * std::sin(x / 170) * std::cos(y / 230);
}

/// Four images of 500 cells of 2 m that the true cameras take of the textured ground, each keeping its given camera;
/// the rasters' georeferences are where their given cameras look straight down.
class CameraModel : public SensorBlocks {
protected:
    static FrameCamera Shot(FrameCamera camera) {
        camera.focalLength = 500;
        camera.principalPoint = {250, 250};
        return camera;
    }

    CameraModel() { MakeShots(); }

    /// Where the block lies with shot 1 in the zone of the EPSG code `zone`, where one is named: its places moved
    /// from those of zone 33's centre to where zones 33 and 34 meet.
    static WKSPoint PlaceOfBlock(int zone) {
        if (zone == 0)
            return {0, 0};
        const WKSPoint edge = Projector(SpatialReference::FromEpsg(4326), SpatialReference::FromEpsg(32633))
                                  .Project(WKSPoint{18.0, 45.1})
                                  .value();
        return {std::round(edge.x) - 500'000, std::round(edge.y) - 5'000'000};
    }

    /// The true camera of shot i, and the given one: for shot 1 in that zone, in which its raster lies too.
    static std::pair<FrameCamera, FrameCamera> CamerasOf(int i, int zone) {
        FrameCamera truth = Shot(TrueCamera(i)), given = Shot(GivenCamera(i));
        const WKSPoint moved = PlaceOfBlock(zone);
        for (FrameCamera* camera : {&truth, &given}) {
            camera->x += moved.x;
            camera->y += moved.y;
            if (i == 1 && zone != 0) {
                const Projector there(SpatialReference::FromEpsg(32633), SpatialReference::FromEpsg(zone));
                const WKSPoint centre = there.Project(WKSPoint{camera->x, camera->y}).value();
                camera->x = centre.x;
                camera->y = centre.y;
                camera->spatialReference = Format("EPSG:{}", zone);
                // Turned by the 4.25 degrees between the two grids' norths there, so that it looks along the ground
                // as the others do: the matching of images turned against each other is less exact.
                camera->kappa -= 4.25;
            }
        }
        return {truth, given};
    }

    void MakeShots(int zone = 0) {
        fs::create_directory("shots");
        for (int i = 0; i < 4; ++i) {
            const auto [truth, given] = CamerasOf(i, zone);
            const Projector toGround(SpatialReference::Parse(truth.spatialReference),
                                     SpatialReference::FromEpsg(32633));
            const String path = Format("shots/s{}.tif", i);
            WriteWithGdal(
                path, "GTiff", 500, 500, 1, GDT_Byte, {given.x - 500, 2, 0, given.y + 500, 0, -2}, std::nullopt,
                [&](int, int c, int r) {
                    double height = 100;
                    WKSPoint place;
                    for (int k = 0; k < 3; ++k) {
                        place = toGround.Project(truth.ToGround({c + 0.5, r + 0.5}, height).value()).value();
                        height = FlatHeight(place.x, place.y);
                    }
                    return std::lround(GroundTexture(place.x, place.y));
                },
                i == 1 && zone != 0 ? zone : 32633);
            SetMetadata(path, "FRAME_CAMERA", given.ToJson());
        }
        Run("CreateMosaicDataset", {"shots.gpkg", "images", "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {"shots.gpkg/images", "Raster Dataset", "shots"});
    }
};

TEST_F(CameraModel, AnglesRecoveredAppliedAndASurfaceMade) {
    // The DSM that is proposed lies beside the mosaic dataset.
    EXPECT_EQ(Try("ComputeCameraModel", {"shots.gpkg/images", "#", "NOWHERE"}).Output("out_dsm"),
              (fs::current_path() / "shots.gpkg/images_dsm.tif").string());
    const ToolResult result =
        Run("ComputeCameraModel", {"shots.gpkg/images", "dsm.tif", "MEDIUM", "#", "#", "#", "#", "#", "shots.gpkg/ties",
                                   "shots.gpkg/solution", "shots.gpkg/points", "shots.gpkg/path"});
    // Both passes, in their order.
    const String log = result.Log();
    size_t at = 0;
    for (const StringView step : {"Computing initial tie points...", "Computing initial block adjustment...",
                                  "Applying initial block adjustment...", "Computing final tie points...",
                                  "Computing final block adjustment...", "Applying final block adjustment..."}) {
        at = log.find(step, at);
        ASSERT_NE(at, String::npos) << step << "\n" << log;
    }
    const Grid solution = ReadGrid("shots.gpkg/solution", "ImageID, Kind, Parameters, RMSE");
    ASSERT_EQ(solution.size(), 4u) << result.Log();
    std::map<int64_t, FrameCamera> adjusted;
    for (const Values& row : solution) {
        EXPECT_EQ(row[1].Text(), "Frame");
        EXPECT_LT(row[3].ToDouble().value(), 0.5);
        adjusted[row[0].ToInteger().value()] =
            FrameCamera::FromJson(nlohmann::json::parse(row[2].Text())["camera"].dump());
    }
    // The angles, a tenth of a degree and more out, come within a hundredth of the truth. Without ground control the
    // block stands where the GPS puts it: the centres stay within reach of the given ones.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const FrameCamera& camera = adjusted.at(i + 1);
        const FrameCamera truth = TrueCamera(i), given = GivenCamera(i);
        EXPECT_NEAR(camera.omega, truth.omega, 0.01);
        EXPECT_NEAR(camera.phi, truth.phi, 0.01);
        EXPECT_NEAR(camera.kappa, truth.kappa, 0.01);
        EXPECT_LT(std::hypot(camera.x - given.x, camera.y - given.y, camera.z - given.z), 6.0);
        EXPECT_EQ(camera.focalLength, 500);
    }
    // Applied: the items carry the refined cameras.
    MosaicDataset mosaic = MosaicDataset::Open("shots.gpkg/images");
    const std::map<String, String> metadata = RasterDataset::Open(mosaic.Item(2).raster).OpenStore()->Metadata();
    EXPECT_NEAR(FrameCamera::FromJson(metadata.at("FRAME_CAMERA")).x, adjusted.at(2).x, 1e-6);
    EXPECT_FALSE(ReadGrid("shots.gpkg/ties", "PointID").empty());
    EXPECT_EQ(ReadShapes("shots.gpkg/path").size(), 1u);
    // The surface of the solution points: the nearly flat ground, about as high as the block stands, which its GPS
    // alone holds (4 m high here).
    const PeerRaster dsm = ReadWithGdal("dsm.tif");
    double sum = 0, low = 1e300, high = -1e300;
    int count = 0;
    for (const double cell : dsm.cells[0])
        if (!dsm.noData || cell != *dsm.noData) {
            sum += cell;
            low = std::min(low, cell);
            high = std::max(high, cell);
            ++count;
        }
    ASSERT_GT(count, 100);
    EXPECT_NEAR(sum / count, 100, 10);
    EXPECT_LT(high - low, 8);
}

TEST_F(CameraModel, ImagesInSeveralSystemsAreOrientedOnTheMosaicDatasetsGround) {
    // Shot 1's raster and camera lie in the next zone east, in which its true camera sees the ground.
    fs::create_directory("zones");
    fs::current_path("zones");
    MakeShots(32634);
    Run("ComputeCameraModel",
        {"shots.gpkg/images", "#", "MEDIUM", "#", "#", "#", "#", "#", "#", "shots.gpkg/solution", "shots.gpkg/points"});
    const Grid solution = ReadGrid("shots.gpkg/solution", "ImageID, Parameters, RMSE");
    ASSERT_EQ(solution.size(), 4u);
    for (const Values& row : solution) {
        const int i = static_cast<int>(row[0].ToInteger().value() - 1);
        SCOPED_TRACE(i);
        const FrameCamera camera = FrameCamera::FromJson(nlohmann::json::parse(row[1].Text())["camera"].dump());
        const auto [truth, given] = CamerasOf(i, 32634);
        // Each in its own system, its angles within a hundredth of a degree of the truth, where shot 1 was taken as a
        // place of zone 33, 470 km away.
        EXPECT_EQ(camera.spatialReference, truth.spatialReference);
        EXPECT_NEAR(camera.omega, truth.omega, 0.01);
        EXPECT_NEAR(camera.phi, truth.phi, 0.01);
        EXPECT_NEAR(camera.kappa, truth.kappa, 0.01);
        EXPECT_LT(std::hypot(camera.x - given.x, camera.y - given.y, camera.z - given.z), 6.0);
        EXPECT_LT(row[2].ToDouble().value(), 0.5);
    }
    // The solution points lie on the mosaic dataset's ground.
    const std::vector<Geometry> points = ReadShapes("shots.gpkg/points");
    ASSERT_FALSE(points.empty());
    const WKSPoint centre = WKSPoint{500'200, 5'000'250} + PlaceOfBlock(32634);
    for (const Geometry& point : points)
        EXPECT_LT(std::hypot(point.XY()[0].x - centre.x, point.XY()[0].y - centre.y), 1000);
    fs::current_path("..");
}

/// The camera of an image of the mosaic dataset, as a run that opens it finds it.
String CameraOfItem() {
    MosaicDataset mosaic = MosaicDataset::Open("shots.gpkg/images");
    return RasterDataset::Open(mosaic.Item(2).raster).OpenStore()->Metadata().at("FRAME_CAMERA");
}

TEST_F(CameraModel, AKilledRunLeavesItsSurfaceTablesAndRefinedCamerasTogetherOrNone) {
    // Every run starts from the tie points of one matching, so that it spends its time on what it writes.
    Run("ComputeCameraModel",
        {"shots.gpkg/images", "#", "MEDIUM", "#", "#", "NO_APPLY", "#", "#", "matched.gpkg/ties"});
    const String matched = (fs::current_path() / "matched.gpkg/ties").string();
    const String given = CameraOfItem();
    ForgetOpenWorkspaces();
    int attempts = 0;
    // The surface in a file of its own, or in the .gpkg of the tables as one of its rasters; the tables beside the
    // mosaic dataset, or in a .gpkg of their own, whose commit decides for the mosaic's.
    const std::pair<const char*, StringView> outputs[] = {
        {"dsm.tif", "shots.gpkg"}, {"shots.gpkg/dsm", "shots.gpkg"}, {"dsm.tif", "out.gpkg"}};
    for (const auto& [surface, tables] : outputs) {
        SCOPED_TRACE(Format("{} {}", surface, tables));
        const StringArray words = {KESSALINE_COMMAND,
                                   "ComputeCameraModel",
                                   "shots.gpkg/images",
                                   surface,
                                   "MEDIUM",
                                   "#",
                                   "#",
                                   "#",
                                   "#",
                                   "#",
                                   Format("{}/ties", tables),
                                   Format("{}/solution", tables),
                                   Format("{}/points", tables),
                                   Format("{}/path", tables),
                                   "--in_control_points=" + matched,
                                   "--quiet"};
        // Runs in a copy of the block of its own, as the run gives the images their refined cameras, and tells which
        // of its outputs the next that opens them finds.
        const auto found = [&](const std::function<void()>& run) {
            const String folder = Format("attempt{}", ++attempts);
            fs::create_directory(folder);
            for (const char* part : {"shots", "shots.gpkg"})
                fs::copy(part, fs::path(folder) / part, fs::copy_options::recursive);
            fs::current_path(folder);
            run();
            ForgetOpenWorkspaces();
            std::vector<bool> there;
            try {
                RasterDataset::Open(surface);
                there.push_back(true);
            } catch (const Error&) {
                there.push_back(false);
            }
            for (const char* table : {"ties", "solution", "points", "path"})
                there.push_back(DatasetExists(Format("{}/{}", tables, table)));
            // The mosaic dataset's images carry the refined cameras.
            there.push_back(CameraOfItem() != given);
            ForgetOpenWorkspaces();
            fs::current_path("..");
            return there;
        };
        // What each write of the whole run changes.
        StringArray written;
        const std::vector<bool> whole = found([&] { written = WrittenNames(words); });
        ASSERT_EQ(whole, std::vector<bool>(6, true));
        // Killed before the first of each run of writes to one file, so before and after every distinct write: the
        // outputs are all there or none.
        bool none = false, all = false;
        for (size_t step = 1; step <= written.size(); ++step) {
            if (step > 1 && written[step - 1] == written[step - 2])
                continue;
            const std::vector<bool> there = found([&] { RunUntilWrite(words, static_cast<int64_t>(step)); });
            const bool nothing = std::ranges::none_of(there, std::identity());
            EXPECT_TRUE(there == whole || nothing)
                << "killed at write " << step << " of " << written.size() << ", of " << written[step - 1];
            none = none || nothing;
            all = all || there == whole;
        }
        EXPECT_TRUE(none && all) << "no write parts a run that left nothing from one that left all";
    }
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST_F(SensorBlocks, RpcImagesMatchedAndAdjusted) {
    // Two images of flat textured ground at 100 m, seen through models out by these shifts of cells.
    const WKSPoint shifts[] = {{2.5, -1.5}, {-3.0, 2.0}};
    fs::create_directory("seen");
    for (int i = 0; i < 2; ++i) {
        const String path = Format("seen/r{}.tif", i);
        // The ground of every eighth cell through the given model, and the places between, bilinearly.
        WriteWithGdal(
            path, "GTiff", 1000, 1000, 1, GDT_Byte, {10 + 0.005 * i - 0.004, 8e-6, 0, 45.003, 0, -6e-6}, std::nullopt,
            [](int, int, int) { return 0.0; }, 4326);
        {
            GDALDatasetUniquePtr image(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
            CPLStringList items;
            for (const auto& [key, value] : Rpc(0.005 * i))
                items.SetNameValue(key.c_str(), value.c_str());
            image->SetMetadata(items.List(), "RPC");
        }
        const std::shared_ptr<const RpcModel> model = RasterDataset::Open(path).OpenStore()->Rpc();
        ASSERT_TRUE(model);
        constexpr int c_step = 8, c_nodes = 1000 / c_step + 2;
        std::vector<WKSPoint> nodes(c_nodes * c_nodes);
        for (int r = 0; r < c_nodes; ++r)
            for (int c = 0; c < c_nodes; ++c) {
                WKSPoint cell{c * c_step - shifts[i].x, r * c_step - shifts[i].y};
                ASSERT_TRUE(model->ToGround(cell, 100));
                nodes[r * c_nodes + c] = cell;
            }
        std::vector<uint8_t> cells(1000 * 1000);
        for (int r = 0; r < 1000; ++r)
            for (int c = 0; c < 1000; ++c) {
                const double u = (c + 0.5) / c_step, v = (r + 0.5) / c_step;
                const int cu = static_cast<int>(u), cv = static_cast<int>(v);
                const double fu = u - cu, fv = v - cv;
                const auto at = [&](int du, int dv) { return nodes[(cv + dv) * c_nodes + cu + du]; };
                const double lon = (at(0, 0).x * (1 - fu) + at(1, 0).x * fu) * (1 - fv) +
                                   (at(0, 1).x * (1 - fu) + at(1, 1).x * fu) * fv;
                const double lat = (at(0, 0).y * (1 - fu) + at(1, 0).y * fu) * (1 - fv) +
                                   (at(0, 1).y * (1 - fu) + at(1, 1).y * fu) * fv;
                cells[r * 1000 + c] =
                    static_cast<uint8_t>(std::lround(GroundTexture((lon - 10) * 78'700, (lat - 45) * 111'000)));
            }
        GDALDatasetUniquePtr image(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_EQ(image->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 1000, 1000, cells.data(), 1000, 1000, GDT_Byte, 0,
                                                    0, nullptr),
                  CE_None);
    }
    Run("CreateMosaicDataset", {"seen.gpkg", "images", "EPSG:4326"});
    Run("AddRastersToMosaicDataset", {"seen.gpkg/images", "Raster Dataset", "seen"});
    Run("ComputeTiePoints", {"seen.gpkg/images", "seen.gpkg/ties"});
    Run("ComputeBlockAdjustments", {"seen.gpkg/images", "seen.gpkg/ties", "RPC", "seen.gpkg/solution"});
    const Grid solution = ReadGrid("seen.gpkg/solution", "ImageID, Parameters, RMSE");
    ASSERT_EQ(solution.size(), 2u);
    // Without ground control the block's place is the priors', but where the images overlap (the east of the first,
    // the west of the second) the shift of one against the other is recovered from the matches to a tenth of a cell:
    // the tie points start, and are held, about the height that the models were fitted at.
    const WKSPoint within[] = {{812, 500}, {187, 500}};
    std::array<WKSPoint, 2> found;
    for (const Values& row : solution) {
        const auto c = nlohmann::json::parse(row[1].Text())["coefficients"].get<std::array<double, 6>>();
        const WKSPoint p = within[row[0].ToInteger().value() - 1];
        found[row[0].ToInteger().value() - 1] = {c[0] + c[1] * p.x + c[2] * p.y - p.x,
                                                 c[3] + c[4] * p.x + c[5] * p.y - p.y};
        EXPECT_LT(row[2].ToDouble().value(), 0.3);
    }
    EXPECT_NEAR(found[1].x - found[0].x, shifts[1].x - shifts[0].x, 0.1);
    EXPECT_NEAR(found[1].y - found[0].y, shifts[1].y - shifts[0].y, 0.1);
}

}  // namespace
}  // namespace kessaline
