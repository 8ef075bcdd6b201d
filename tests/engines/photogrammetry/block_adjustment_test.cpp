#include "engines/photogrammetry/block_adjustment.h"

#include <cmath>
#include <map>
#include <set>

#include <gmock/gmock.h>

#include "platform/error.h"

namespace kessaline {
namespace {

/// The heights of the ground under the blocks: rolling hills about 100.
double Height(double x, double y) {
    return 100 + 30 * std::sin(x / 170) * std::cos(y / 230);
}

// --- Frame cameras ---

/// Six cameras in two strips, 1000 above the ground, 2000 cells on a side of half a ground unit each.
std::vector<FrameCamera> TrueCameras() {
    std::vector<FrameCamera> cameras;
    for (int strip = 0; strip < 2; ++strip)
        for (int i = 0; i < 3; ++i)
            cameras.push_back({.focalLength = 2000,
                               .principalPoint = {1000, 1000},
                               .x = 500'000 + 400.0 * i,
                               .y = 5'000'000 + 600.0 * strip,
                               .z = 1100,
                               .omega = 0.3 * strip,
                               .phi = -0.2 * i,
                               .kappa = 1.5 * strip - 0.5 * i});
    return cameras;
}

/// The cameras as given: centres metres away from the truth, angles tenths of a degree.
std::vector<FrameCamera> GivenCameras() {
    std::vector<FrameCamera> cameras = TrueCameras();
    for (size_t i = 0; i < cameras.size(); ++i) {
        const double sign = i % 2 == 0 ? 1 : -1;
        cameras[i].x += 3 * sign;
        cameras[i].y -= 2 + 0.5 * static_cast<double>(i);
        cameras[i].z += 4 * sign;
        cameras[i].omega += 0.2 * sign;
        cameras[i].phi -= 0.15;
        cameras[i].kappa += 0.3 * sign;
    }
    return cameras;
}

/// Where the true cameras see a lattice of places on the ground, every 60 units; where asked, five places spread over
/// the block (not on one line, which would leave the block free to turn about it) are ground control points.
std::vector<AdjustmentObservation> FrameObservations(bool control) {
    const std::vector<FrameCamera> cameras = TrueCameras();
    std::vector<AdjustmentObservation> observations;
    const std::set<std::pair<int, int>> controls{{6, 6}, {6, 15}, {17, 6}, {17, 15}, {11, 10}};
    int64_t id = 0;
    for (int ix = 0; ix < 24; ++ix) {
        for (int iy = 0; iy < 21; ++iy) {
            ++id;
            const double x = 499'700 + 60.0 * ix, y = 4'999'700 + 60.0 * iy;
            const bool isControl = control && controls.contains({ix, iy});
            for (size_t i = 0; i < cameras.size(); ++i) {
                const std::optional<WKSPoint> cell = cameras[i].ToImage(x, y, Height(x, y));
                if (!cell || cell->x < 0 || cell->y < 0 || cell->x > 2000 || cell->y > 2000)
                    continue;
                AdjustmentObservation o{.pointId = id, .imageId = static_cast<int64_t>(i + 1), .image = *cell};
                if (isControl) {
                    o.control = WKSPoint{x, y};
                    o.controlHeight = Height(x, y);
                }
                observations.push_back(o);
            }
        }
    }
    return observations;
}

AdjustmentSettings FrameSettings() {
    AdjustmentSettings settings{.model = AdjustmentModel::Frame, .maximumResidual = 5, .locationAccuracy = 10};
    const std::vector<FrameCamera> given = GivenCameras();
    for (size_t i = 0; i < given.size(); ++i)
        settings.sensors.push_back({.imageId = static_cast<int64_t>(i + 1), .camera = given[i]});
    settings.groundHeight = [](WKSPoint p) { return std::optional<double>(Height(p.x, p.y)); };
    return settings;
}

TEST(BlockAdjustment, FrameOrientationRecovered) {
    const std::vector<AdjustmentObservation> observations = FrameObservations(true);
    ASSERT_TRUE(std::ranges::any_of(observations, [](const auto& o) { return o.control.has_value(); }));
    // The centres are known to 50 units (LOW): the priors give way to the control.
    AdjustmentSettings settings = FrameSettings();
    settings.locationAccuracy = 50;
    const AdjustmentSolution solution = AdjustBlock(observations, settings, [] {});
    const std::vector<FrameCamera> truth = TrueCameras();
    ASSERT_EQ(solution.images.size(), truth.size());
    for (const ImageCorrection& image : solution.images) {
        SCOPED_TRACE(image.imageId);
        ASSERT_TRUE(image.camera.has_value());
        const FrameCamera& adjusted = *image.camera;
        const FrameCamera& right = truth[static_cast<size_t>(image.imageId - 1)];
        EXPECT_NEAR(adjusted.x, right.x, 0.05);
        EXPECT_NEAR(adjusted.y, right.y, 0.05);
        EXPECT_NEAR(adjusted.z, right.z, 0.05);
        EXPECT_NEAR(adjusted.omega, right.omega, 0.005);
        EXPECT_NEAR(adjusted.phi, right.phi, 0.005);
        EXPECT_NEAR(adjusted.kappa, right.kappa, 0.005);
        // The interior orientation is the camera's own.
        EXPECT_EQ(adjusted.focalLength, right.focalLength);
        EXPECT_EQ(adjusted.principalPoint.x, right.principalPoint.x);
        EXPECT_GT(image.tiePoints, 20);
    }
    EXPECT_LT(solution.rmse, 0.01);
    // The tie points' places are the true ones, their heights as well as two rays 400 units apart fix them.
    for (const ObservationResidual& point : solution.observations)
        EXPECT_TRUE(!point.kept || std::abs(point.height - Height(point.ground.x, point.ground.y)) < 0.5)
            << point.pointId;
}

TEST(BlockAdjustment, PriorsHoldAFreeBlock) {
    AdjustmentSettings settings = FrameSettings();
    settings.locationAccuracy = 2;
    const AdjustmentSolution solution = AdjustBlock(FrameObservations(false), settings, [] {});
    const std::vector<FrameCamera> given = GivenCameras();
    for (const ImageCorrection& image : solution.images) {
        const FrameCamera& from = given[static_cast<size_t>(image.imageId - 1)];
        EXPECT_LE(std::abs(image.camera->x - from.x), 3 * settings.locationAccuracy);
        EXPECT_LE(std::abs(image.camera->y - from.y), 3 * settings.locationAccuracy);
        EXPECT_LE(std::abs(image.camera->z - from.z), 3 * settings.locationAccuracy);
    }
    // The block is still consistent within itself.
    EXPECT_LT(solution.rmse, 0.05);
}

TEST(BlockAdjustment, BlundersRejected) {
    std::vector<AdjustmentObservation> observations = FrameObservations(true);
    // An observation of a tie point that three images see, 25 cells out.
    std::map<int64_t, int> rays;
    for (const AdjustmentObservation& o : observations)
        ++rays[o.pointId];
    const auto wrong = static_cast<size_t>(
        std::ranges::find_if(observations, [&](const auto& o) { return rays[o.pointId] == 3 && !o.control; }) -
        observations.begin());
    observations[wrong].image.x += 25;
    const AdjustmentSolution solution = AdjustBlock(observations, FrameSettings(), [] {});
    EXPECT_FALSE(solution.observations[wrong].kept);
    EXPECT_GT(solution.observations[wrong].residual, 5);
    for (size_t i = 0; i < observations.size(); ++i)
        EXPECT_TRUE(solution.observations[i].kept || i == wrong || rays[observations[i].pointId] == 1) << i;
    EXPECT_LT(solution.rmse, 0.01);
}

// --- Rational polynomial models ---

/// A model of a push-broom image over 10 E, 45 N, about half a metre a cell, that leans with the height and bends a
/// little; its inverse is found by iteration, as real ones are.
class TestRpc final : public RpcModel {
public:
    TestRpc(double east, double lean) : m_east(east), m_lean(lean) {}

    bool ToImage(WKSPoint& p, double height) const override {
        const double u = (p.x - 10 - m_east) / 6.4e-6, v = (45 - p.y) / 4.5e-6;
        p = {u + m_lean * height + 2e-5 * u * v, v - 0.05 * height + 1e-6 * u * u};
        return true;
    }

    bool ToGround(WKSPoint& p, double height) const override {
        const WKSPoint cell = p;
        WKSPoint place{10 + m_east + cell.x * 6.4e-6, 45 - cell.y * 4.5e-6};
        for (int i = 0; i < 20; ++i) {
            WKSPoint seen = place;
            ToImage(seen, height);
            place.x -= (seen.x - cell.x) * 6.4e-6;
            place.y += (seen.y - cell.y) * 4.5e-6;
        }
        p = place;
        return true;
    }

private:
    double m_east, m_lean;
};

/// Heights in metres at a longitude and latitude.
double RpcHeight(WKSPoint p) {
    return Height((p.x - 10) * 78'000, (p.y - 45) * 111'000);
}

struct RpcCase {
    std::shared_ptr<const RpcModel> given;
    std::array<double, 6> bias;
};

/// Three images side by side, each 3000 cells on a side, each overlapping the next by a third; their true cells are
/// the given model's with a shift of cells and a small affine distortion.
std::vector<RpcCase> RpcImages() {
    return {
        {std::make_shared<TestRpc>(0.0, 0.1), {3.2, 1.0002, 0.0001, -1.7, -0.0001, 0.9999}},
        {std::make_shared<TestRpc>(0.0128, -0.08), {-2.5, 0.9998, 0, 4.1, 0.0002, 1.0001}},
        {std::make_shared<TestRpc>(0.0256, 0.05), {0.8, 1, -0.0002, 2.2, 0, 1.0003}},
    };
}

std::vector<AdjustmentObservation> RpcObservations() {
    const std::vector<RpcCase> images = RpcImages();
    std::vector<AdjustmentObservation> observations;
    int64_t id = 0;
    for (double lon = 10.0005; lon < 10.045; lon += 0.0012) {
        for (double lat = 44.9995; lat > 44.987; lat -= 0.0009) {
            ++id;
            const WKSPoint place{lon, lat};
            const bool isControl = id % 23 == 0;
            for (size_t i = 0; i < images.size(); ++i) {
                const CompensatedRpc truth(images[i].given, images[i].bias);
                WKSPoint cell = place;
                truth.ToImage(cell, RpcHeight(place));
                if (cell.x < 0 || cell.y < 0 || cell.x > 3000 || cell.y > 3000)
                    continue;
                AdjustmentObservation o{.pointId = id, .imageId = static_cast<int64_t>(i + 1), .image = cell};
                if (isControl) {
                    o.control = place;
                    o.controlHeight = RpcHeight(place);
                }
                observations.push_back(o);
            }
        }
    }
    return observations;
}

TEST(BlockAdjustment, RpcBiasRecovered) {
    const std::vector<RpcCase> images = RpcImages();
    AdjustmentSettings settings{.model = AdjustmentModel::Rpc, .maximumResidual = 5, .locationAccuracy = 10};
    for (size_t i = 0; i < images.size(); ++i)
        settings.sensors.push_back(
            {.imageId = static_cast<int64_t>(i + 1), .rpc = images[i].given, .columns = 3000, .rows = 3000});
    settings.groundHeight = [](WKSPoint p) { return std::optional<double>(RpcHeight(p)); };
    settings.startHeight = 100;
    const std::vector<AdjustmentObservation> observations = RpcObservations();
    const AdjustmentSolution solution = AdjustBlock(observations, settings, [] {});
    ASSERT_EQ(solution.images.size(), images.size());
    for (const ImageCorrection& image : solution.images) {
        SCOPED_TRACE(image.imageId);
        const RpcCase& right = images[static_cast<size_t>(image.imageId - 1)];
        const CompensatedRpc adjusted(right.given, image.coefficients), truth(right.given, right.bias);
        double worst = 0;
        for (double lon = 10; lon < 10.045; lon += 0.003)
            for (double lat = 45; lat > 44.987; lat -= 0.002) {
                const double height = RpcHeight({lon, lat});
                WKSPoint a{lon, lat}, b{lon, lat};
                adjusted.ToImage(a, height);
                truth.ToImage(b, height);
                if (b.x >= 0 && b.y >= 0 && b.x <= 3000 && b.y <= 3000)
                    worst = std::max(worst, std::hypot(a.x - b.x, a.y - b.y));
            }
        EXPECT_LT(worst, 0.02);
        EXPECT_GT(image.controlPoints, 0);
        // And the compensated model's inverse undoes it.
        WKSPoint cell{1500, 1500};
        adjusted.ToGround(cell, 120);
        adjusted.ToImage(cell, 120);
        EXPECT_NEAR(cell.x, 1500, 1e-6);
        EXPECT_NEAR(cell.y, 1500, 1e-6);
    }
    EXPECT_LT(solution.rmse, 0.01);
}

TEST(BlockAdjustment, SensorModelsNeedTheirSensors) {
    AdjustmentSettings settings = FrameSettings();
    settings.sensors.pop_back();
    EXPECT_THROW(AdjustBlock(FrameObservations(true), settings, [] {}), Error);
    settings = FrameSettings();
    settings.model = AdjustmentModel::Rpc;
    EXPECT_THROW(AdjustBlock(FrameObservations(true), settings, [] {}), Error);
}

TEST(BlockAdjustment, KeywordsOfTheModels) {
    for (const AdjustmentModel model :
         {AdjustmentModel::Shift, AdjustmentModel::Affine, AdjustmentModel::Frame, AdjustmentModel::Rpc})
        EXPECT_EQ(AdjustmentModelOf(KeywordOf(model)), model);
    EXPECT_EQ(AdjustmentModelOf("rpc"), AdjustmentModel::Rpc);
    EXPECT_EQ(AdjustmentModelOf("FRAME"), AdjustmentModel::Frame);
    EXPECT_FALSE(AdjustmentModelOf("POLYORDER2"));
}

}  // namespace
}  // namespace kessaline
