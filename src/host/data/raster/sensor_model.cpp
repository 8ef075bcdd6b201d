/*
 * Converts between places on the ground and positions in an image, through a pinhole camera or a
 * rational polynomial model corrected by an affine transformation. Both directions of the camera
 * use the one matrix of RotationOf, the way back by its transpose. FrameCameraIn carries a camera
 * into another coordinate system: it samples what the camera sees, projects those places,
 * estimates a starting pose and lets Resect refine it. Resect repeatedly measures misses through
 * ToImage and solves for six pose changes. The JSON methods store and read the same camera fields.
 */
#include "host/data/raster/sensor_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/geometry/projection.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using Rotation = std::array<std::array<double, 3>, 3>;

/// From the ground's axes to the camera's: the rows are the camera's axes on the ground.
Rotation RotationOf(const FrameCamera& camera) {
    constexpr double c_radians = std::numbers::pi / 180;
    const double so = std::sin(camera.omega * c_radians), co = std::cos(camera.omega * c_radians);
    const double sp = std::sin(camera.phi * c_radians), cp = std::cos(camera.phi * c_radians);
    const double sk = std::sin(camera.kappa * c_radians), ck = std::cos(camera.kappa * c_radians);
    // Angles of 0 give the identity: the camera's z axis points up and it looks straight down. The
    // rows are orthonormal, which lets ToGround undo the rotation with the transpose.
    return {{{cp * ck, co * sk + so * sp * ck, so * sk - co * sp * ck},
             {-cp * sk, co * ck - so * sp * sk, so * ck + co * sp * sk},
             {sp, -so * cp, co * cp}}};
}

// Inverts the 2 x 2 linear part, then carries the negated offsets through it. For {10, 2, 0, 5, 0,
// 4} the result is {-5, 0.5, 0, -1.25, 0, 0.25}: column 3 goes to 16 and comes back as 3.
std::array<double, 6> Inverse(const std::array<double, 6>& c) {
    const double det = c[1] * c[5] - c[2] * c[4];
    // Written as a negated comparison so that a determinant that is not a number is refused too.
    if (!(std::abs(det) > 1e-12))
        throw Error("The correction of the rational polynomial model cannot be inverted.", E_INVALIDARG);
    const double i1 = c[5] / det, i2 = -c[2] / det, i4 = -c[4] / det, i5 = c[1] / det;
    return {-(i1 * c[0] + i2 * c[3]), i1, i2, -(i4 * c[0] + i5 * c[3]), i4, i5};
}

/// The angles of a rotation from the ground's axes to the camera's, as `RotationOf` makes it.
void SetAngles(FrameCamera& camera, const Rotation& m) {
    constexpr double c_degrees = 180 / std::numbers::pi;
    // The element is the sine of phi; rounding can push it slightly past 1, where asin would give
    // no number. Phi then lies within 90 degrees of 0, its cosine is not negative, and the two
    // arctangents below keep the right quadrants.
    camera.phi = std::asin(std::clamp(m[2][0], -1.0, 1.0)) * c_degrees;
    camera.omega = std::atan2(-m[2][1], m[2][2]) * c_degrees;
    camera.kappa = std::atan2(-m[1][0], m[0][0]) * c_degrees;
}

/// A place that a camera sees, in the cells and on the ground.
struct SeenPlace {
    WKSPoint cell;
    std::array<double, 3> ground;
};

/// How far the camera sees each place from its cell, column then row; false where one lies behind it.
bool Misses(const FrameCamera& camera, std::span<const SeenPlace> places, std::vector<double>& misses) {
    misses.clear();
    for (const auto& [cell, ground] : places) {
        const std::optional<WKSPoint> seen = camera.ToImage(ground[0], ground[1], ground[2]);
        // The list is incomplete here, so callers must not use it after false.
        if (!seen)
            return false;
        misses.push_back(seen->x - cell.x);
        misses.push_back(seen->y - cell.y);
    }
    return true;
}

/// The solution of the six normal equations, by elimination with partial pivoting; false where they are singular.
bool Solve(std::array<std::array<double, 7>, 6>& system) {
    // Each column is cleared above and below its pivot, so the matrix ends up diagonal and needs
    // no back substitution. The seventh column is the right side and finally holds the solution.
    for (size_t k = 0; k < 6; ++k) {
        size_t pivot = k;
        for (size_t i = k + 1; i < 6; ++i)
            if (std::abs(system[i][k]) > std::abs(system[pivot][k]))
                pivot = i;
        // A pivot that is not a number fails this test as well.
        if (!(std::abs(system[pivot][k]) > 1e-300))
            return false;
        std::swap(system[k], system[pivot]);
        for (size_t i = 0; i < 6; ++i) {
            if (i == k)
                continue;
            const double factor = system[i][k] / system[k][k];
            // Columns before k are already 0 in the pivot row. The factor is taken beforehand
            // because the first step of this loop clears the element it comes from.
            for (size_t j = k; j < 7; ++j)
                system[i][j] -= factor * system[k][j];
        }
    }
    for (size_t k = 0; k < 6; ++k)
        system[k][6] /= system[k][k];
    return true;
}

/// The camera's exterior orientation that sees the places best, by Gauss-Newton from where it stands; false where
/// it cannot be found, or sees them no better than within half a cell.
bool Resect(FrameCamera& camera, std::span<const SeenPlace> places) {
    // The order is shared with the steps, the derivatives and the solution: three lengths in
    // ground units, then three angles in degrees.
    double* const pose[] = {&camera.x, &camera.y, &camera.z, &camera.omega, &camera.phi, &camera.kappa};
    // Steps of the numerical derivatives: a millimetre in the units of the ground, and a millionth of a degree.
    constexpr double c_steps[] = {1e-3, 1e-3, 1e-3, 1e-6, 1e-6, 1e-6};
    std::vector<double> misses, ahead, behind;
    std::array<std::vector<double>, 6> derivatives;
    // Running out of iterations is no failure in itself; the final check of the misses decides.
    // After false the camera may hold a partly changed pose, so callers pass a copy that they can
    // discard.
    for (int iteration = 0; iteration < 20; ++iteration) {
        if (!Misses(camera, places, misses))
            return false;
        for (size_t k = 0; k < 6; ++k) {
            // The value is put back from this copy rather than by subtracting the step, so no
            // rounding gathers in the pose.
            const double kept = *pose[k];
            *pose[k] = kept + c_steps[k];
            const bool forward = Misses(camera, places, ahead);
            *pose[k] = kept - c_steps[k];
            const bool back = Misses(camera, places, behind);
            *pose[k] = kept;
            // Tested only after the pose has been restored. A step that puts a place behind the
            // camera leaves no derivative to use.
            if (!forward || !back)
                return false;
            derivatives[k].resize(misses.size());
            // A central difference: the change of the miss over both steps, divided by the whole
            // distance between them.
            for (size_t i = 0; i < misses.size(); ++i)
                derivatives[k][i] = (ahead[i] - behind[i]) / (2 * c_steps[k]);
        }
        std::array<std::array<double, 7>, 6> normal{};
        for (size_t a = 0; a < 6; ++a) {
            for (size_t b = 0; b < 6; ++b)
                for (size_t i = 0; i < misses.size(); ++i)
                    normal[a][b] += derivatives[a][i] * derivatives[b][i];
            // The negative sign makes the solution a change that reduces the misses, so it is
            // added to the pose.
            for (size_t i = 0; i < misses.size(); ++i)
                normal[a][6] -= derivatives[a][i] * misses[i];
        }
        if (!Solve(normal))
            return false;
        double moved = 0, turned = 0;
        for (size_t k = 0; k < 6; ++k) {
            if (!std::isfinite(normal[k][6]))
                return false;
            *pose[k] += normal[k][6];
            (k < 3 ? moved : turned) = std::max(k < 3 ? moved : turned, std::abs(normal[k][6]));
        }
        // Lengths and angles have limits of their own because their units differ; both must have
        // settled.
        if (moved < 1e-6 && turned < 1e-9)
            break;
    }
    if (!Misses(camera, places, misses))
        return false;
    double sum = 0;
    for (const double miss : misses)
        sum += miss * miss;
    // Each place adds two misses, so twice the sum over their number is the mean squared distance
    // per place. Misses of 0.3 in both column and row give about 0.42 and pass.
    return std::sqrt(2 * sum / static_cast<double>(misses.size())) < 0.5;
}

// The offsets are c[0] for the column and c[3] for the row, each followed by its factors of column
// and row; Inverse returns the same order.
WKSPoint Affine(const std::array<double, 6>& c, WKSPoint p) {
    return {c[0] + c[1] * p.x + c[2] * p.y, c[3] + c[4] * p.x + c[5] * p.y};
}

}  // namespace

std::array<std::array<double, 3>, 3> FrameCamera::Rotation() const {
    return RotationOf(*this);
}

// The inverse is computed once here, so coefficients that cannot be inverted throw at
// construction, not at the first use. The model must not be null: every method goes through it.
CompensatedRpc::CompensatedRpc(std::shared_ptr<const RpcModel> model, const std::array<double, 6>& coefficients)
    : m_model(std::move(model)), m_forward(coefficients), m_inverse(Inverse(coefficients)) {}

bool CompensatedRpc::ToImage(WKSPoint& point, double height) const {
    if (!m_model->ToImage(point, height))
        return false;
    // The correction applies to the cells that the model gives, so it comes after the model here
    // and is undone before it in ToGround.
    point = Affine(m_forward, point);
    return true;
}

bool CompensatedRpc::ToGround(WKSPoint& point, double height) const {
    // The point is overwritten before the model runs, so after false it no longer holds the cell
    // that was passed in.
    point = Affine(m_inverse, point);
    return m_model->ToGround(point, height);
}

std::optional<WKSPoint> FrameCamera::ToImage(double groundX, double groundY, double groundZ) const {
    const auto m = RotationOf(*this);
    const std::array<double, 3> d{groundX - x, groundY - y, groundZ - z};
    std::array<double, 3> c{};
    for (size_t i = 0; i < 3; ++i)
        c[i] = m[i][0] * d[0] + m[i][1] * d[1] + m[i][2] * d[2];
    // In front of the camera the place lies along its -z axis.
    if (!(c[2] < 0))
        return std::nullopt;
    // Scales the place to the principal distance. From a camera 1000 above the ground, looking
    // straight down with a focal length of 5000 cells, a place 100 to the east lies 500 cells
    // right of the principal point.
    const double imageX = -focalLength * c[0] / c[2], imageY = -focalLength * c[1] / c[2];
    // The camera's y axis points up in the image while rows count downwards, hence the minus;
    // ToGround reverses it in the same way.
    return WKSPoint{principalPoint.x + imageX, principalPoint.y - imageY};
}

std::optional<WKSPoint> FrameCamera::ToGround(WKSPoint cell, double groundZ) const {
    const auto m = RotationOf(*this);
    const std::array<double, 3> c{cell.x - principalPoint.x, principalPoint.y - cell.y, -focalLength};
    std::array<double, 3> d{};
    for (size_t i = 0; i < 3; ++i)
        d[i] = m[0][i] * c[0] + m[1][i] * c[1] + m[2][i] * c[2];
    // How many times the ray must be lengthened to reach the height. For the cell 500 right of the
    // principal point in that example, the ray falls by 5000, so a drop of 1000 gives 0.2 and a
    // place 100 to the east.
    const double t = (groundZ - z) / d[2];
    // A level ray divides by 0 and gives no finite factor; a factor of 0 or less means the height
    // is at the camera or behind it.
    if (!std::isfinite(t) || t <= 0)
        return std::nullopt;
    return WKSPoint{x + t * d[0], y + t * d[1]};
}

std::optional<FrameCamera> FrameCameraIn(const FrameCamera& camera, const SpatialReference& own,
                                         const SpatialReference& target, int64_t columns, int64_t rows,
                                         double groundHeight) {
    const Projector toTarget(own, target);
    if (toTarget.IsIdentity())
        return camera;
    // Heights change only their unit: 100 in a system of 0.3048 metres per unit becomes 30.48 in
    // one of metres.
    const double heightScale = own.MetersPerUnit() / target.MetersPerUnit();
    std::vector<SeenPlace> places;
    constexpr int c_steps = 4;
    // Two layers of 5 by 5 places. With the ground at 200 and the camera at 1200 they lie at 200
    // and 300.
    for (const double height : {groundHeight, groundHeight + (camera.z - groundHeight) / 10})
        for (int i = 0; i <= c_steps; ++i)
            for (int j = 0; j <= c_steps; ++j) {
                // The grid includes the image's edges: 4000 columns are sampled at 0, 1000, 2000,
                // 3000 and 4000.
                const WKSPoint cell{static_cast<double>(columns) * i / c_steps,
                                    static_cast<double>(rows) * j / c_steps};
                const std::optional<WKSPoint> ground = camera.ToGround(cell, height);
                if (const std::optional<WKSPoint> there = ground ? toTarget.Project(*ground) : std::nullopt)
                    places.push_back({cell, {there->x, there->y, height * heightScale}});
            }
    // The centre carried over, and the camera's axes turned as the target's grid turns the own one's east.
    const double reach = std::max(1.0, std::abs(camera.z - groundHeight));
    const std::optional<WKSPoint> centre = toTarget.Project(WKSPoint{camera.x, camera.y});
    const std::optional<WKSPoint> east = toTarget.Project(WKSPoint{camera.x + reach, camera.y});
    // All 50 places must have been seen and projected; a single one dropped above means no camera.
    if (places.size() < 2 * (c_steps + 1) * (c_steps + 1) || !centre || !east)
        return std::nullopt;
    // The direction that the own system's east takes in the target, measured over a distance of at
    // least 1 so that the two points stand apart.
    const double turn = std::atan2(east->y - centre->y, east->x - centre->x);
    const Rotation m = RotationOf(camera);
    const double c = std::cos(turn), s = std::sin(turn);
    Rotation turned{};
    // Turns the horizontal part of each camera axis and keeps its vertical part: with a turn of 90
    // degrees an axis along x comes to lie along y.
    for (size_t i = 0; i < 3; ++i)
        turned[i] = {m[i][0] * c - m[i][1] * s, m[i][0] * s + m[i][1] * c, m[i][2]};
    // The copy keeps the focal length and the principal point, which Resect does not change: only
    // position and angles are fitted.
    FrameCamera there = camera;
    there.x = centre->x;
    there.y = centre->y;
    there.z = camera.z * heightScale;
    SetAngles(there, turned);
    there.spatialReference = target.Text();
    if (!Resect(there, places))
        return std::nullopt;
    return there;
}

String FrameCamera::ToJson() const {
    // The names must match those that FromJson reads. The inner braces start with numbers, so the
    // library makes arrays of them, while the outer pairs of name and value make an object.
    const nlohmann::json json{{"focalLength", focalLength},
                              {"principalPoint", {principalPoint.x, principalPoint.y}},
                              {"perspectiveCenter", {x, y, z}},
                              {"omegaPhiKappa", {omega, phi, kappa}},
                              {"spatialReference", spatialReference}};
    return json.dump();
}

FrameCamera FrameCamera::FromJson(StringView text) {
    // Never returns; the return type only lets callers write it as a return statement.
    const auto fail = [](StringView what) -> FrameCamera {
        throw Error(Format("The frame camera of the raster is not valid: {}.", what), E_INVALIDARG);
    };
    // With exceptions turned off, a malformed text yields a discarded value, which is no object
    // and so fails with the same message as a JSON list would.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return fail("it is no JSON object");
    const auto numbers = [&](const char* key, size_t count) {
        // A missing name is read as null, which gives no numbers and so fails the count below with
        // a message naming the key.
        const nlohmann::json& value = json.contains(key) ? json.at(key) : nlohmann::json();
        std::vector<double> all;
        if (count == 1 && value.is_number())
            all.push_back(value.get<double>());
        for (size_t i = 0; value.is_array() && i < value.size(); ++i)
            if (value[i].is_number())
                all.push_back(value[i].get<double>());
        if (all.size() != count)
            fail(Format("\"{}\" needs {} number{}", key, count, count == 1 ? "" : "s"));
        return all;
    };
    FrameCamera camera;
    camera.focalLength = numbers("focalLength", 1)[0];
    // With a focal length of 0 the camera would see every place at the principal point.
    if (!(camera.focalLength > 0))
        return fail("the focal length is not positive");
    const std::vector<double> principal = numbers("principalPoint", 2), centre = numbers("perspectiveCenter", 3),
                              angles = numbers("omegaPhiKappa", 3);
    camera.principalPoint = {principal[0], principal[1]};
    camera.x = centre[0];
    camera.y = centre[1];
    camera.z = centre[2];
    camera.omega = angles[0];
    camera.phi = angles[1];
    camera.kappa = angles[2];
    // Optional, unlike the numbers: where it is missing or no string, the camera is still
    // returned, with its system left as it was constructed.
    if (json.contains("spatialReference") && json.at("spatialReference").is_string())
        camera.spatialReference = json.at("spatialReference").get<std::string>();
    return camera;
}

}  // namespace kessaline
