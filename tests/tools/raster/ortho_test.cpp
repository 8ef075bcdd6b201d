#include <cmath>

#include "host/data/raster/sensor_model.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr int c_side = 200;

/// The texture of the images: smooth enough that two bilinear resamplings of it agree closely.
double Texture(double column, double row) {
    return 120 + 60 * std::sin(column / 9) * std::cos(row / 13);
}

class Ortho : public ToolTest {
protected:
    Ortho() {
        // Heights from 200 to 800 m over the image's ground, in degrees.
        WriteWithGdal(
            "dem.tif", "GTiff", 100, 100, 1, GDT_Float32, {9.975, 0.0005, 0, 45.025, 0, -0.0005}, std::nullopt,
            [](int, int c, int r) { return 500 + 300 * std::sin(c / 11.0) * std::cos(r / 17.0); }, 4326);
        WriteImage("rpc.tif", [](GDALDataset& image) {
            CPLStringList items;
            for (const auto& [key, value] : c_peerRpc)
                items.SetNameValue(key.c_str(), value.c_str());
            image.SetMetadata(items.List(), "RPC");
        });
    }

    static void WriteImage(const String& path, const std::function<void(GDALDataset&)>& describe,
                           const std::function<double(int, int)>& value = {}) {
        GDALDatasetUniquePtr image(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            path.c_str(), c_side, c_side, 1, GDT_Byte, nullptr));
        std::vector<uint8_t> cells(c_side * c_side);
        for (int r = 0; r < c_side; ++r)
            for (int c = 0; c < c_side; ++c)
                cells[r * c_side + c] = static_cast<uint8_t>(std::lround(value ? value(c, r) : Texture(c, r)));
        EXPECT_EQ(image->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, c_side, c_side, cells.data(), c_side, c_side,
                                                    GDT_Byte, 0, 0, nullptr),
                  CE_None);
        describe(*image);
    }

    struct Difference {
        double largest = 0;
        /// Of the cells compared, the share that differ by more than 1.
        double beyondOne = 0;
        int compared = 0;
    };

    /// How the cells of two rasters of one grid differ where both have data, five cells or more from its edges,
    /// where the warpers' windows of the source may differ.
    static Difference Compare(const PeerRaster& ours, const PeerRaster& peer) {
        Difference difference;
        int beyond = 0;
        for (int r = 5; r < ours.rows - 5; ++r) {
            for (int c = 5; c < ours.columns - 5; ++c) {
                const auto i = static_cast<size_t>(r * ours.columns + c);
                const double a = ours.cells[0][i], b = peer.cells[0][i];
                if ((ours.noData && a == *ours.noData) || b == 0)
                    continue;
                difference.largest = std::max(difference.largest, std::abs(a - b));
                beyond += std::abs(a - b) > 1;
                ++difference.compared;
            }
        }
        difference.beyondOne = difference.compared > 0 ? beyond / static_cast<double>(difference.compared) : 1;
        return difference;
    }

    /// GDAL's warper through the image's model, on the grid of `ours`.
    static PeerRaster Peer(const PeerRaster& ours, const std::vector<String>& options) {
        std::vector<String> arguments = {"-rpc", "-r", "bilinear", "-t_srs", "EPSG:4326", "-te"};
        for (const double edge : {ours.transform[0], ours.transform[3] + ours.rows * ours.transform[5],
                                  ours.transform[0] + ours.columns * ours.transform[1], ours.transform[3]})
            arguments.push_back(Format("{:.17g}", edge));
        arguments.insert(arguments.end(), {"-ts", Format("{}", ours.columns), Format("{}", ours.rows)});
        for (const String& option : options)
            arguments.insert(arguments.end(), {"-to", option});
        WarpWithGdal("rpc.tif", "peer.tif", arguments);
        return ReadWithGdal("peer.tif");
    }
};

TEST_F(Ortho, RpcImagesAsGdalWarpsThem) {
    Run("CreateOrthoCorrectedRasterDataset", {"rpc.tif", "dem_ortho.tif", "DEM", "#", "dem.tif"});
    const PeerRaster ours = ReadWithGdal("dem_ortho.tif");
    EXPECT_NE(ours.wkt.find("WGS"), String::npos);
    const Difference withDem = Compare(ours, Peer(ours, {"RPC_DEM=dem.tif"}));
    EXPECT_GT(withDem.compared, ours.columns * ours.rows / 2);
    EXPECT_LE(withDem.largest, 1);

    // Heights of the DEM times the Z factor, plus the offset; the type's case does not count. GDAL's warper adds its
    // height to the DEM's before it scales them.
    Run("CreateOrthoCorrectedRasterDataset", {"rpc.tif", "scaled.tif", "dem", "#", "dem.tif", "0.5", "100"});
    const PeerRaster scaled = ReadWithGdal("scaled.tif");
    // Its whole-line path rounds a few cells otherwise.
    EXPECT_LT(Compare(scaled, Peer(scaled, {"RPC_DEM=dem.tif", "RPC_HEIGHT_SCALE=0.5", "RPC_HEIGHT=200"})).beyondOne,
              0.01);

    Run("CreateOrthoCorrectedRasterDataset", {"rpc.tif", "flat.tif", "constant_elevation", "300"});
    const PeerRaster flat = ReadWithGdal("flat.tif");
    EXPECT_LE(Compare(flat, Peer(flat, {"RPC_HEIGHT=300"})).largest, 1);
}

TEST_F(Ortho, GeoidRaisesTheDemToTheEllipsoid) {
    Run("CreateOrthoCorrectedRasterDataset", {"rpc.tif", "geoid.tif", "DEM", "#", "dem.tif", "1", "0", "GEOID"});
    // EGM96 lies about 47 m above the ellipsoid at 10 E, 45 N.
    const PeerRaster geoid = ReadWithGdal("geoid.tif");
    const Difference above = Compare(geoid, Peer(geoid, {"RPC_DEM=dem.tif", "RPC_HEIGHT=47"}));
    EXPECT_GT(above.compared, 0);
    EXPECT_LE(above.largest, 2);
}

TEST_F(Ortho, FrameImagesShowTheGroundUnderTheCamera) {
    // A camera 2000 m above a hilly ground in UTM 33, looking down a little askew; the image shows the ground's
    // texture where each ray meets it.
    const FrameCamera camera{.focalLength = 400,
                             .principalPoint = {100, 100},
                             .x = 500000,
                             .y = 5000000,
                             .z = 2000,
                             .omega = 2,
                             .phi = -3,
                             .kappa = 10,
                             .spatialReference = "EPSG:32633"};
    const auto height = [](double x, double y) { return 100 + 50 * std::sin((x - 499000) / 170) * std::cos(y / 230); };
    WriteWithGdal("hills.tif", "GTiff", 250, 250, 1, GDT_Float32, {499000, 8, 0, 5001000, 0, -8}, std::nullopt,
                  [&](int, int c, int r) { return height(499000 + 8 * (c + 0.5), 5001000 - 8 * (r + 0.5)); });
    const auto ground = [](double x, double y) { return 120 + 60 * std::sin((x - 499000) / 90) * std::cos(y / 70); };
    WriteImage(
        "frame.tif", [&](GDALDataset& image) { image.SetMetadataItem("FRAME_CAMERA", camera.ToJson().c_str()); },
        [&](int c, int r) {
            double z = 100;
            std::optional<WKSPoint> place;
            for (int i = 0; i < 30; ++i) {
                place = camera.ToGround({c + 0.5, r + 0.5}, z);
                z = height(place->x, place->y);
            }
            return ground(place->x, place->y);
        });
    Run("CreateOrthoCorrectedRasterDataset", {"frame.tif", "frame_ortho.tif", "DEM", "#", "hills.tif"});
    const PeerRaster ortho = ReadWithGdal("frame_ortho.tif");
    EXPECT_NE(ortho.wkt.find("33N"), String::npos);
    double largest = 0;
    int inside = 0;
    // Away from the edges, where the image's own cells are whole.
    for (int r = 2; r < ortho.rows - 2; ++r) {
        for (int c = 2; c < ortho.columns - 2; ++c) {
            const double value = ortho.cells[0][static_cast<size_t>(r * ortho.columns + c)];
            const double x = ortho.transform[0] + (c + 0.5) * ortho.transform[1];
            const double y = ortho.transform[3] + (r + 0.5) * ortho.transform[5];
            if (ortho.noData && value == *ortho.noData)
                continue;
            const std::optional<WKSPoint> cell = camera.ToImage(x, y, height(x, y));
            if (!cell || cell->x < 3 || cell->y < 3 || cell->x > c_side - 3 || cell->y > c_side - 3)
                continue;
            largest = std::max(largest, std::abs(value - ground(x, y)));
            ++inside;
        }
    }
    EXPECT_GT(inside, 1000);
    EXPECT_LE(largest, 6);
}

TEST_F(Ortho, ADemWithNoHeightUnderTheImageIsRefused) {
    // One of NoData over the image's ground, and one of heights elsewhere on Earth: either would correct the image
    // over no ground at all.
    WriteWithGdal(
        "blank.tif", "GTiff", 100, 100, 1, GDT_Float32, {9.975, 0.0005, 0, 45.025, 0, -0.0005}, -9999.0,
        [](int, int, int) { return -9999; }, 4326);
    WriteWithGdal(
        "elsewhere.tif", "GTiff", 100, 100, 1, GDT_Float32, {-110, 0.01, 0, 11, 0, -0.01}, std::nullopt,
        [](int, int, int) { return 300; }, 4326);
    for (const char* dem : {"blank.tif", "elsewhere.tif"}) {
        const ToolResult refused = Try("CreateOrthoCorrectedRasterDataset", {"rpc.tif", "out.tif", "DEM", "#", dem});
        EXPECT_EQ(refused.ErrorId(), 425) << dem;
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("has no height anywhere under the ground")) << dem;
        EXPECT_FALSE(fs::exists("out.tif"));
    }
    // A DEM over part of the image corrects that part.
    WriteWithGdal(
        "half.tif", "GTiff", 50, 100, 1, GDT_Float32, {9.975, 0.0005, 0, 45.025, 0, -0.0005}, std::nullopt,
        [](int, int, int) { return 500; }, 4326);
    Run("CreateOrthoCorrectedRasterDataset", {"rpc.tif", "half_ortho.tif", "DEM", "#", "half.tif"});
}

TEST_F(Ortho, RefusesImagesWithoutSensorModel) {
    WriteWithGdal("plain.tif", "GTiff", 20, 20, 1, GDT_Byte, {500000, 1, 0, 4000000, 0, -1}, std::nullopt,
                  [](int, int c, int) { return c; });
    EXPECT_EQ(Try("CreateOrthoCorrectedRasterDataset", {"plain.tif", "out.tif", "DEM", "#", "dem.tif"}).ErrorId(), 425);
    EXPECT_FALSE(fs::exists("out.tif"));
    // Validation enables the parameters of the type, whatever its case, and leaves them for another.
    const ToolResult constant = Try("CreateOrthoCorrectedRasterDataset", {"rpc.tif", "c.tif", "constant_elevation"});
    EXPECT_TRUE(constant.parameters[3].enabled);
    EXPECT_FALSE(constant.parameters[4].enabled);
}

}  // namespace
}  // namespace kessaline
