#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include <ceres/ceres.h>

#include "engines/photogrammetry/kernels/kernels.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// A correction about a centre: the shift (d0, d1) and the change of the identity (e00, e01, e10, e11), in the order
/// dx, e00, e01, dy, e10, e11. The polynomial models correct the ground by it, RPC the cells.
struct LocalCorrection {
    WKSPoint centre;
    std::array<double, 6> q{0, 0, 0, 0, 0, 0};
};

template <class T>
void Corrected(const T* q, const WKSPoint& centre, const WKSPoint& p, T* out) {
    const double x = p.x - centre.x, y = p.y - centre.y;
    out[0] = centre.x + q[0] + (1.0 + q[1]) * x + q[2] * y;
    out[1] = centre.y + q[3] + q[4] * x + (1.0 + q[5]) * y;
}

template <class T>
void Corrected(const T* q, const WKSPoint& centre, const T* p, T* out) {
    const T x = p[0] - centre.x, y = p[1] - centre.y;
    out[0] = centre.x + q[0] + (1.0 + q[1]) * x + q[2] * y;
    out[1] = centre.y + q[3] + q[4] * x + (1.0 + q[5]) * y;
}

/// The correction about its centre as coefficients on the plane itself.
std::array<double, 6> CoefficientsOf(const LocalCorrection& local) {
    const auto& q = local.q;
    const double cx = local.centre.x, cy = local.centre.y;
    std::array<double, 6> c{};
    c[1] = 1 + q[1];
    c[2] = q[2];
    c[4] = q[4];
    c[5] = 1 + q[5];
    c[0] = cx + q[0] - c[1] * cx - c[2] * cy;
    c[3] = cy + q[3] - c[4] * cx - c[5] * cy;
    return c;
}

/// That the correction moves a place by about as much as the accuracy allows, or less.
struct PriorCost {
    WKSPoint centre, place;
    double accuracy;

    template <class T>
    bool operator()(const T* q, T* residual) const {
        T at[2];
        Corrected(q, centre, place, at);
        residual[0] = (at[0] - place.x) / accuracy;
        residual[1] = (at[1] - place.y) / accuracy;
        return true;
    }
};

/// Holds a correction near no change at three places about its centre, so that a block without control has one
/// solution.
void AddPriors(ceres::Problem& problem, LocalCorrection& correction, double accuracy) {
    const double spread = 100 * std::max(accuracy, 1.0);
    for (const WKSPoint offset : {WKSPoint{0, 0}, WKSPoint{spread, 0}, WKSPoint{0, spread}}) {
        const WKSPoint place{correction.centre.x + offset.x, correction.centre.y + offset.y};
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<PriorCost, 2, 6>(
                                     new PriorCost{correction.centre, place, std::max(accuracy, 1e-3)}),
                                 nullptr, correction.q.data());
    }
}

/// The unknowns of one model and the costs of its observations; `Solve` runs the passes of rejection over it.
class Block {
public:
    virtual ~Block() = default;
    /// Before each solve: which observations take part.
    virtual void Prepare(const std::vector<bool>& /*kept*/) {}
    /// The residual of observation i, to the problem, with the loss.
    virtual void Add(ceres::Problem& problem, size_t i, ceres::LossFunction* loss) = 0;
    /// The priors of the images that the problem holds.
    virtual void AddPriors(ceres::Problem& problem) = 0;
    /// How far observation i misses, in cells.
    virtual double Residual(size_t i) const = 0;
    /// The adjusted place of observation i's point.
    virtual void Place(size_t i, ObservationResidual& out) const = 0;
    /// The correction of each image, without its statistics.
    virtual std::vector<ImageCorrection> Corrections() const = 0;
    /// The solver that suits the problem's shape.
    virtual ceres::LinearSolverType Solver() const { return ceres::DENSE_SCHUR; }
};

// --- POLYORDER0 and POLYORDER1 ---

/// How far, in cells, a polynomial correction may move an image at its centre: the prior that holds a block without
/// control in place. Loose, so that the tie points decide.
constexpr double c_polynomialHold = 10;

/// The corrected observation against the point's place, in cells.
struct GroundCost {
    WKSPoint centre, georeferenced;
    double cellSize;

    template <class T>
    bool operator()(const T* q, const T* ground, T* residual) const {
        T at[2];
        Corrected(q, centre, georeferenced, at);
        residual[0] = (at[0] - ground[0]) / cellSize;
        residual[1] = (at[1] - ground[1]) / cellSize;
        return true;
    }
};

class PolynomialBlock final : public Block {
public:
    PolynomialBlock(std::span<const AdjustmentObservation> input, const AdjustmentSettings& settings)
        : m_settings(settings), m_origin(input.front().georeferenced), m_observations(input.begin(), input.end()) {
        // All places relative to the first, so that the solver's numbers stay small.
        for (AdjustmentObservation& o : m_observations) {
            o.georeferenced = {o.georeferenced.x - m_origin.x, o.georeferenced.y - m_origin.y};
            if (o.control)
                o.control = WKSPoint{o.control->x - m_origin.x, o.control->y - m_origin.y};
        }
        std::map<int64_t, std::pair<WKSPoint, int>> sums;
        std::map<int64_t, int> counts;
        for (const AdjustmentObservation& o : m_observations) {
            auto& [sum, count] = sums[o.imageId];
            sum = {sum.x + o.georeferenced.x, sum.y + o.georeferenced.y};
            ++count;
            m_cellSizes[o.imageId] = o.cellSize;
            if (!o.control)
                ++counts[o.pointId];
        }
        for (const auto& [image, sum] : sums)
            m_corrections[image].centre = {sum.first.x / sum.second, sum.first.y / sum.second};
        for (const AdjustmentObservation& o : m_observations)
            if (!o.control) {
                auto& point = m_points.try_emplace(o.pointId, std::array<double, 2>{0, 0}).first->second;
                point[0] += o.georeferenced.x / counts[o.pointId];
                point[1] += o.georeferenced.y / counts[o.pointId];
            }
    }

    void Add(ceres::Problem& problem, size_t i, ceres::LossFunction* loss) override {
        const AdjustmentObservation& o = m_observations[i];
        LocalCorrection& correction = m_corrections[o.imageId];
        if (o.control) {
            // A control point's place is known: a constant block of its own.
            auto& ground = m_controls.try_emplace(i, std::array<double, 2>{o.control->x, o.control->y}).first->second;
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<GroundCost, 2, 6, 2>(
                                         new GroundCost{correction.centre, o.georeferenced, o.cellSize}),
                                     loss, correction.q.data(), ground.data());
            problem.SetParameterBlockConstant(ground.data());
        } else {
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<GroundCost, 2, 6, 2>(
                                         new GroundCost{correction.centre, o.georeferenced, o.cellSize}),
                                     loss, correction.q.data(), m_points[o.pointId].data());
        }
    }

    void AddPriors(ceres::Problem& problem) override {
        for (auto& [image, correction] : m_corrections) {
            if (!problem.HasParameterBlock(correction.q.data()))
                continue;
            // The hold is in the image's cells, as the observations are, so that the tie points decide alike at
            // any cell size.
            kessaline::AddPriors(problem, correction, c_polynomialHold * m_cellSizes.at(image));
            if (m_settings.model == AdjustmentModel::Shift)
                problem.SetManifold(correction.q.data(), new ceres::SubsetManifold(6, {1, 2, 4, 5}));
        }
    }

    double Residual(size_t i) const override {
        const AdjustmentObservation& o = m_observations[i];
        const WKSPoint ground = GroundOf(o);
        double at[2];
        const LocalCorrection& correction = m_corrections.at(o.imageId);
        Corrected(correction.q.data(), correction.centre, o.georeferenced, at);
        return std::hypot(at[0] - ground.x, at[1] - ground.y) / o.cellSize;
    }

    void Place(size_t i, ObservationResidual& out) const override {
        const WKSPoint ground = GroundOf(m_observations[i]);
        out.ground = {ground.x + m_origin.x, ground.y + m_origin.y};
    }

    std::vector<ImageCorrection> Corrections() const override {
        std::vector<ImageCorrection> images;
        for (const auto& [image, local] : m_corrections) {
            // Relative to the origin, on the ground itself.
            LocalCorrection absolute = local;
            absolute.centre = {local.centre.x + m_origin.x, local.centre.y + m_origin.y};
            images.push_back({.imageId = image, .coefficients = CoefficientsOf(absolute)});
        }
        return images;
    }

private:
    WKSPoint GroundOf(const AdjustmentObservation& o) const {
        if (o.control)
            return *o.control;
        const auto& point = m_points.at(o.pointId);
        return {point[0], point[1]};
    }

    const AdjustmentSettings& m_settings;
    WKSPoint m_origin;
    std::vector<AdjustmentObservation> m_observations;
    std::map<int64_t, LocalCorrection> m_corrections;
    std::map<int64_t, double> m_cellSizes;
    std::map<int64_t, std::array<double, 2>> m_points;
    std::map<size_t, std::array<double, 2>> m_controls;
};

// --- Sensor models: tie points have places in three dimensions ---

const AdjustmentSensor& SensorOf(const AdjustmentSettings& settings, int64_t image) {
    for (const AdjustmentSensor& sensor : settings.sensors)
        if (sensor.imageId == image)
            return sensor;
    throw Error(Format("Image {} has no sensor model to adjust.", image), E_INVALIDARG);
}

double HeightAt(const AdjustmentSettings& settings, WKSPoint place) {
    if (settings.groundHeight)
        if (const std::optional<double> height = settings.groundHeight(place); height && std::isfinite(*height))
            return *height;
    return settings.startHeight;
}

/// Where a ray of each observation meets the ground, on average: a tie point's first place. `toGround` casts the
/// ray at a height; the height follows the ground under the place found, three times.
template <class ToGround>
std::optional<std::array<double, 3>> FirstPlace(const AdjustmentSettings& settings, std::span<const size_t> members,
                                                const ToGround& toGround) {
    double height = settings.startHeight;
    std::optional<std::array<double, 3>> place;
    for (int round = 0; round < 3; ++round) {
        double sx = 0, sy = 0;
        int n = 0;
        for (const size_t i : members)
            if (const std::optional<WKSPoint> p = toGround(i, height)) {
                sx += p->x;
                sy += p->y;
                ++n;
            }
        if (n == 0)
            return place;
        place = std::array<double, 3>{sx / n, sy / n, height};
        height = HeightAt(settings, {sx / n, sy / n});
    }
    return place;
}

/// The rotation from the ground's axes to the camera's, as `FrameCamera` turns it.
template <class T>
void RotationOf(const T& omega, const T& phi, const T& kappa, T m[3][3]) {
    using std::cos;
    using std::sin;
    constexpr double c_radians = std::numbers::pi / 180;
    const T so = sin(omega * c_radians), co = cos(omega * c_radians);
    const T sp = sin(phi * c_radians), cp = cos(phi * c_radians);
    const T sk = sin(kappa * c_radians), ck = cos(kappa * c_radians);
    m[0][0] = cp * ck;
    m[0][1] = co * sk + so * sp * ck;
    m[0][2] = so * sk - co * sp * ck;
    m[1][0] = -cp * sk;
    m[1][1] = co * ck - so * sp * sk;
    m[1][2] = so * ck + co * sp * sk;
    m[2][0] = sp;
    m[2][1] = -so * cp;
    m[2][2] = co * cp;
}

/// Collinearity: the camera's pose changed by (dx, dy, dz, domega, dphi, dkappa) sees the ground place (relative to
/// the block's origin) at the observed position, in cells.
struct CollinearityCost {
    FrameCamera camera;
    WKSPoint observed;

    template <class T>
    bool operator()(const T* pose, const T* ground, T* residual) const {
        T m[3][3];
        RotationOf(T(camera.omega) + pose[3], T(camera.phi) + pose[4], T(camera.kappa) + pose[5], m);
        const T d[3] = {ground[0] - (camera.x + pose[0]), ground[1] - (camera.y + pose[1]),
                        ground[2] - (camera.z + pose[2])};
        T c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = m[i][0] * d[0] + m[i][1] * d[1] + m[i][2] * d[2];
        residual[0] = camera.principalPoint.x - camera.focalLength * c[0] / c[2] - observed.x;
        residual[1] = camera.principalPoint.y + camera.focalLength * c[1] / c[2] - observed.y;
        return true;
    }
};

/// That a camera stays within its accuracies of its given pose.
struct PoseCost {
    double position, angle;

    template <class T>
    bool operator()(const T* pose, T* residual) const {
        for (int i = 0; i < 3; ++i) {
            residual[i] = pose[i] / position;
            residual[i + 3] = pose[i + 3] / angle;
        }
        return true;
    }
};

class FrameBlock final : public Block {
public:
    FrameBlock(std::span<const AdjustmentObservation> input, const AdjustmentSettings& settings)
        : m_settings(settings), m_observations(input.begin(), input.end()) {
        for (const AdjustmentObservation& o : m_observations) {
            if (m_cameras.contains(o.imageId))
                continue;
            const AdjustmentSensor& sensor = SensorOf(settings, o.imageId);
            if (!sensor.camera)
                throw Error(Format("Image {} has no frame camera to adjust.", o.imageId), E_INVALIDARG);
            m_cameras[o.imageId] = *sensor.camera;
        }
        // Places relative to the first camera's centre, so that the solver's numbers stay small.
        const FrameCamera& first = m_cameras.begin()->second.camera;
        m_origin = {first.x, first.y, 0};
        for (auto& [image, pose] : m_cameras) {
            pose.camera.x -= m_origin[0];
            pose.camera.y -= m_origin[1];
        }
        std::map<int64_t, std::vector<size_t>> members;
        for (size_t i = 0; i < m_observations.size(); ++i)
            members[PointKey(i)].push_back(i);
        for (const auto& [key, points] : members) {
            const AdjustmentObservation& o = m_observations[points.front()];
            if (o.control) {
                const double height = o.controlHeight ? *o.controlHeight : HeightAt(settings, *o.control);
                m_points[key] = {o.control->x - m_origin[0], o.control->y - m_origin[1], height};
                m_fixed.insert(key);
                continue;
            }
            const auto place = FirstPlace(settings, points, [&](size_t i, double height) -> std::optional<WKSPoint> {
                const FrameCamera& camera = m_cameras.at(m_observations[i].imageId).given;
                return camera.ToGround(m_observations[i].image, height);
            });
            if (place)
                m_points[key] = {(*place)[0] - m_origin[0], (*place)[1] - m_origin[1], (*place)[2]};
        }
    }

    /// A tie point that only one image sees is no part of the solution: its place along the ray is not fixed.
    void Prepare(const std::vector<bool>& kept) override {
        std::map<int64_t, int> rays;
        for (size_t i = 0; i < m_observations.size(); ++i)
            if (kept[i])
                ++rays[PointKey(i)];
        m_active.clear();
        for (const auto& [key, count] : rays)
            if (count >= 2 || m_fixed.contains(key))
                m_active.insert(key);
    }

    void Add(ceres::Problem& problem, size_t i, ceres::LossFunction* loss) override {
        const AdjustmentObservation& o = m_observations[i];
        const auto point = m_points.find(PointKey(i));
        if (point == m_points.end() || !m_active.contains(point->first)) {
            delete loss;
            return;
        }
        Pose& pose = m_cameras.at(o.imageId);
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<CollinearityCost, 2, 6, 3>(new CollinearityCost{pose.camera, o.image}),
            loss, pose.delta.data(), point->second.data());
        if (m_fixed.contains(point->first))
            problem.SetParameterBlockConstant(point->second.data());
    }

    void AddPriors(ceres::Problem& problem) override {
        for (auto& [image, pose] : m_cameras)
            if (problem.HasParameterBlock(pose.delta.data()))
                problem.AddResidualBlock(
                    new ceres::AutoDiffCostFunction<PoseCost, 6, 6>(new PoseCost{
                        std::max(m_settings.locationAccuracy, 1e-3), std::max(m_settings.angleAccuracy, 1e-6)}),
                    nullptr, pose.delta.data());
    }

    double Residual(size_t i) const override {
        const auto point = m_points.find(PointKey(i));
        if (point == m_points.end() || !m_active.contains(point->first))
            return std::numeric_limits<double>::infinity();
        const Pose& pose = m_cameras.at(m_observations[i].imageId);
        double residual[2];
        CollinearityCost{pose.camera, m_observations[i].image}(pose.delta.data(), point->second.data(), residual);
        return std::isfinite(residual[0]) ? std::hypot(residual[0], residual[1])
                                          : std::numeric_limits<double>::infinity();
    }

    void Place(size_t i, ObservationResidual& out) const override {
        if (const auto point = m_points.find(PointKey(i)); point != m_points.end()) {
            out.ground = {point->second[0] + m_origin[0], point->second[1] + m_origin[1]};
            out.height = point->second[2];
        }
    }

    std::vector<ImageCorrection> Corrections() const override {
        std::vector<ImageCorrection> images;
        for (const auto& [image, pose] : m_cameras) {
            FrameCamera camera = pose.given;
            camera.x += pose.delta[0];
            camera.y += pose.delta[1];
            camera.z += pose.delta[2];
            camera.omega += pose.delta[3];
            camera.phi += pose.delta[4];
            camera.kappa += pose.delta[5];
            images.push_back({.imageId = image, .camera = camera});
        }
        return images;
    }

private:
    struct Pose {
        /// Relative to the origin; `given` as it came.
        FrameCamera camera, given;
        std::array<double, 6> delta{0, 0, 0, 0, 0, 0};

        Pose() = default;
        Pose& operator=(const FrameCamera& c) {
            camera = given = c;
            return *this;
        }
    };

    /// Ground control points of one id share their place; tie points too.
    int64_t PointKey(size_t i) const { return m_observations[i].pointId; }

    const AdjustmentSettings& m_settings;
    std::vector<AdjustmentObservation> m_observations;
    std::map<int64_t, Pose> m_cameras;
    std::array<double, 3> m_origin{};
    std::map<int64_t, std::array<double, 3>> m_points;
    std::set<int64_t> m_fixed, m_active;
};

/// The mean radius of the earth, in metres, by which tie points of RPC images move in metres about their first place.
constexpr double c_earthRadius = 6'371'000;

/// A place moved by (east, north, up) metres from a longitude, latitude and height.
WKSPoint Moved(const std::array<double, 3>& start, const double* offset) {
    constexpr double c_degrees = 180 / std::numbers::pi;
    const double latitude = start[1] * std::numbers::pi / 180;
    return {start[0] + offset[0] / (c_earthRadius * std::cos(latitude)) * c_degrees,
            start[1] + offset[1] / c_earthRadius * c_degrees};
}

/// The model's cells of a ground place, corrected about the image's centre, against the observed position. The
/// model's derivatives are taken by central differences over a centimetre, which its polynomials make exact enough.
class RpcCost final : public ceres::SizedCostFunction<2, 6, 3> {
public:
    RpcCost(const RpcModel& model, WKSPoint centre, const std::array<double, 3>& start, WKSPoint observed)
        : m_model(model), m_centre(centre), m_start(start), m_observed(observed) {}

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const double* q = parameters[0];
        const double* g = parameters[1];
        WKSPoint p;
        if (!Project(g, p))
            return false;
        double at[2];
        Corrected(q, m_centre, p, at);
        residuals[0] = at[0] - m_observed.x;
        residuals[1] = at[1] - m_observed.y;
        if (!jacobians)
            return true;
        const double x = p.x - m_centre.x, y = p.y - m_centre.y;
        if (jacobians[0]) {
            const double rows[2][6] = {{1, x, y, 0, 0, 0}, {0, 0, 0, 1, x, y}};
            std::copy(&rows[0][0], &rows[0][0] + 12, jacobians[0]);
        }
        if (jacobians[1]) {
            constexpr double c_step = 0.01;
            for (int k = 0; k < 3; ++k) {
                double plus[3] = {g[0], g[1], g[2]}, minus[3] = {g[0], g[1], g[2]};
                plus[k] += c_step;
                minus[k] -= c_step;
                WKSPoint a, b;
                if (!Project(plus, a) || !Project(minus, b))
                    return false;
                const double dc = (a.x - b.x) / (2 * c_step), dr = (a.y - b.y) / (2 * c_step);
                jacobians[1][k] = (1 + q[1]) * dc + q[2] * dr;
                jacobians[1][3 + k] = q[4] * dc + (1 + q[5]) * dr;
            }
        }
        return true;
    }

private:
    bool Project(const double* g, WKSPoint& p) const {
        p = Moved(m_start, g);
        return m_model.ToImage(p, m_start[2] + g[2]);
    }

    const RpcModel& m_model;
    WKSPoint m_centre;
    std::array<double, 3> m_start;
    WKSPoint m_observed;
};

/// That a tie point stays within the height accuracy of the ground's height under its first place.
struct HeightCost {
    double offset, accuracy;

    template <class T>
    bool operator()(const T* g, T* residual) const {
        residual[0] = (g[2] - offset) / accuracy;
        return true;
    }
};

class RpcBlock final : public Block {
public:
    RpcBlock(std::span<const AdjustmentObservation> input, const AdjustmentSettings& settings)
        : m_settings(settings), m_observations(input.begin(), input.end()) {
        for (const AdjustmentObservation& o : m_observations) {
            if (m_images.contains(o.imageId))
                continue;
            const AdjustmentSensor& sensor = SensorOf(settings, o.imageId);
            if (!sensor.rpc)
                throw Error(Format("Image {} has no rational polynomial model to adjust.", o.imageId), E_INVALIDARG);
            Image& image = m_images[o.imageId];
            image.model = sensor.rpc;
            image.correction.centre = {static_cast<double>(sensor.columns) / 2, static_cast<double>(sensor.rows) / 2};
            image.cellSize = CellSizeOf(*sensor.rpc, image.correction.centre, settings.startHeight);
        }
        std::map<int64_t, std::vector<size_t>> members;
        for (size_t i = 0; i < m_observations.size(); ++i)
            members[m_observations[i].pointId].push_back(i);
        for (const auto& [id, points] : members) {
            const AdjustmentObservation& o = m_observations[points.front()];
            Point& point = m_points[id];
            if (o.control) {
                const double height = o.controlHeight ? *o.controlHeight : HeightAt(settings, *o.control);
                point.start = {o.control->x, o.control->y, height};
                point.fixed = true;
                continue;
            }
            const auto place = FirstPlace(settings, points, [&](size_t i, double height) -> std::optional<WKSPoint> {
                WKSPoint cell = m_observations[i].image;
                if (!m_images.at(m_observations[i].imageId).model->ToGround(cell, height))
                    return std::nullopt;
                return cell;
            });
            if (!place) {
                m_points.erase(id);
                continue;
            }
            point.start = *place;
            point.ground = HeightAt(settings, {(*place)[0], (*place)[1]});
        }
    }

    void Add(ceres::Problem& problem, size_t i, ceres::LossFunction* loss) override {
        const AdjustmentObservation& o = m_observations[i];
        const auto found = m_points.find(o.pointId);
        if (found == m_points.end()) {
            delete loss;
            return;
        }
        Point& point = found->second;
        Image& image = m_images.at(o.imageId);
        const bool added = problem.HasParameterBlock(point.offset.data());
        problem.AddResidualBlock(new RpcCost(*image.model, image.correction.centre, point.start, o.image), loss,
                                 image.correction.q.data(), point.offset.data());
        if (point.fixed)
            problem.SetParameterBlockConstant(point.offset.data());
        else if (!added)
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<HeightCost, 1, 3>(new HeightCost{
                                         point.ground - point.start[2], std::max(m_settings.heightAccuracy, 1e-3)}),
                                     nullptr, point.offset.data());
    }

    void AddPriors(ceres::Problem& problem) override {
        for (auto& [id, image] : m_images)
            if (problem.HasParameterBlock(image.correction.q.data()))
                kessaline::AddPriors(problem, image.correction, m_settings.locationAccuracy / image.cellSize);
    }

    double Residual(size_t i) const override {
        const AdjustmentObservation& o = m_observations[i];
        const auto point = m_points.find(o.pointId);
        if (point == m_points.end())
            return std::numeric_limits<double>::infinity();
        const Image& image = m_images.at(o.imageId);
        const double* parameters[] = {image.correction.q.data(), point->second.offset.data()};
        double residual[2];
        if (!RpcCost(*image.model, image.correction.centre, point->second.start, o.image)
                 .Evaluate(parameters, residual, nullptr))
            return std::numeric_limits<double>::infinity();
        return std::hypot(residual[0], residual[1]);
    }

    void Place(size_t i, ObservationResidual& out) const override {
        if (const auto point = m_points.find(m_observations[i].pointId); point != m_points.end()) {
            out.ground = Moved(point->second.start, point->second.offset.data());
            out.height = point->second.start[2] + point->second.offset[2];
        }
    }

    std::vector<ImageCorrection> Corrections() const override {
        std::vector<ImageCorrection> images;
        for (const auto& [id, image] : m_images)
            images.push_back({.imageId = id,
                              .coefficients = CoefficientsOf(image.correction),
                              .centreShift = {image.correction.q[0], image.correction.q[3]}});
        return images;
    }

private:
    /// The ground distance, in metres, between the places that two neighbouring cells at the centre see.
    static double CellSizeOf(const RpcModel& model, WKSPoint centre, double height) {
        WKSPoint a = centre, b{centre.x + 1, centre.y + 1};
        if (!model.ToGround(a, height) || !model.ToGround(b, height))
            return 1;
        const double latitude = a.y * std::numbers::pi / 180;
        const double east = (b.x - a.x) * std::numbers::pi / 180 * c_earthRadius * std::cos(latitude);
        const double north = (b.y - a.y) * std::numbers::pi / 180 * c_earthRadius;
        const double size = std::hypot(east, north) / std::numbers::sqrt2;
        return size > 0 && std::isfinite(size) ? size : 1;
    }

    struct Image {
        std::shared_ptr<const RpcModel> model;
        LocalCorrection correction;
        double cellSize = 1;
    };
    struct Point {
        /// Longitude, latitude and height.
        std::array<double, 3> start{};
        /// East, north and up, in metres.
        std::array<double, 3> offset{0, 0, 0};
        /// The ground's height under the first place.
        double ground = 0;
        bool fixed = false;
    };

    const AdjustmentSettings& m_settings;
    std::vector<AdjustmentObservation> m_observations;
    std::map<int64_t, Image> m_images;
    std::map<int64_t, Point> m_points;
};

/// Hears a cancel between the solver's iterations: what the poll throws ends the solve and is thrown again after it.
class PollEachIteration final : public ceres::IterationCallback {
public:
    explicit PollEachIteration(const Poll& poll) : m_poll(poll) {}

    ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
        try {
            m_poll();
        } catch (...) {
            m_stopped = std::current_exception();
            return ceres::SOLVER_ABORT;
        }
        return ceres::SOLVER_CONTINUE;
    }

    void ThrowIfStopped() const {
        if (m_stopped)
            std::rethrow_exception(m_stopped);
    }

private:
    const Poll& m_poll;
    std::exception_ptr m_stopped;
};

/// Solves, rejects the observations that miss by more than the maximum residual and solves again, up to four times.
AdjustmentSolution Solve(Block& block, std::span<const AdjustmentObservation> observations,
                         const AdjustmentSettings& settings, const Poll& poll) {
    std::vector<bool> kept(observations.size(), true);
    for (int pass = 0; pass < 4; ++pass) {
        poll();
        ceres::Problem problem;
        block.Prepare(kept);
        // The sensor models weigh each observation by its precision against the priors; Huber's bend lies there.
        const double sigma = IsSensorModel(settings.model) ? std::max(settings.imagePrecision, 1e-3) : 1.0;
        for (size_t i = 0; i < observations.size(); ++i)
            if (kept[i])
                block.Add(problem, i,
                          sigma == 1.0 ? static_cast<ceres::LossFunction*>(new ceres::HuberLoss(1.0))
                                       : new ceres::ScaledLoss(new ceres::HuberLoss(sigma), 1 / (sigma * sigma),
                                                               ceres::TAKE_OWNERSHIP));
        block.AddPriors(problem);
        ceres::Solver::Options options;
        options.linear_solver_type = block.Solver();
        options.max_num_iterations = 200;
        // Exact observations are to be met exactly: the tolerances stop the solver only where it no longer moves.
        options.function_tolerance = 1e-14;
        options.gradient_tolerance = 1e-16;
        options.parameter_tolerance = 1e-12;
        options.num_threads = 1;
        options.logging_type = ceres::SILENT;
        PollEachIteration polling(poll);
        options.callbacks.push_back(&polling);
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        polling.ThrowIfStopped();
        if (!summary.IsSolutionUsable())
            throw Error(Format("The block adjustment did not converge: {}", summary.message), E_FAIL);

        bool changed = false;
        for (size_t i = 0; i < observations.size(); ++i)
            if (kept[i] && !(block.Residual(i) <= settings.maximumResidual)) {
                kept[i] = false;
                changed = true;
            }
        if (!changed)
            break;
    }

    AdjustmentSolution solution{.model = settings.model, .images = block.Corrections()};
    std::map<int64_t, ImageCorrection*> byImage;
    for (ImageCorrection& image : solution.images)
        byImage[image.imageId] = &image;
    std::map<int64_t, double> squares;
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i < observations.size(); ++i) {
        const AdjustmentObservation& o = observations[i];
        // A point that could not be placed has no residual to show.
        const double residual = block.Residual(i);
        ObservationResidual out{.pointId = o.pointId,
                                .imageId = o.imageId,
                                .residual = std::isfinite(residual) ? residual : 0,
                                .kept = kept[i]};
        block.Place(i, out);
        solution.observations.push_back(out);
        if (!kept[i])
            continue;
        ImageCorrection& image = *byImage.at(o.imageId);
        squares[o.imageId] += out.residual * out.residual;
        image.maximumResidual = std::max(image.maximumResidual, out.residual);
        ++(o.control ? image.controlPoints : image.tiePoints);
        sum += out.residual * out.residual;
        ++count;
    }
    solution.rmse = count > 0 ? std::sqrt(sum / count) : 0;
    for (ImageCorrection& image : solution.images) {
        const int n = image.tiePoints + image.controlPoints;
        image.rmse = n > 0 ? std::sqrt(squares[image.imageId] / n) : 0;
    }
    return solution;
}

}  // namespace

}  // namespace kessaline

namespace kessaline::kernels {

AdjustmentSolution Kernels::AdjustBlock(std::span<const AdjustmentObservation> observations,
                                        const AdjustmentSettings& settings, const Poll& poll) {
    if (observations.empty())
        throw Error("The control points hold no observation of an image to adjust.", E_FAIL);
    std::map<int64_t, int> counts;
    for (const AdjustmentObservation& o : observations)
        if (!o.control)
            ++counts[o.pointId];
    const bool tied = std::ranges::any_of(counts, [](const auto& entry) { return entry.second >= 2; }) ||
                      std::ranges::any_of(observations, [](const auto& o) { return o.control.has_value(); });
    if (!tied)
        throw Error("No point of the control points is seen by two images, nor is any a ground control point: there "
                    "is nothing to adjust the images by.",
                    E_FAIL);
    std::unique_ptr<Block> block;
    switch (settings.model) {
        case AdjustmentModel::Shift:
        case AdjustmentModel::Affine: block = std::make_unique<PolynomialBlock>(observations, settings); break;
        case AdjustmentModel::Frame: block = std::make_unique<FrameBlock>(observations, settings); break;
        case AdjustmentModel::Rpc: block = std::make_unique<RpcBlock>(observations, settings); break;
    }
    return Solve(*block, observations, settings, poll);
}

}  // namespace kessaline::kernels
