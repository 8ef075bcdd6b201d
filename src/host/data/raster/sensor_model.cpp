#include "host/data/raster/sensor_model.h"

#include <array>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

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
    return {{{cp * ck, co * sk + so * sp * ck, so * sk - co * sp * ck},
             {-cp * sk, co * ck - so * sp * sk, so * ck + co * sp * sk},
             {sp, -so * cp, co * cp}}};
}

std::array<double, 6> Inverse(const std::array<double, 6>& c) {
    const double det = c[1] * c[5] - c[2] * c[4];
    if (!(std::abs(det) > 1e-12))
        throw Error("The correction of the rational polynomial model cannot be inverted.", E_INVALIDARG);
    const double i1 = c[5] / det, i2 = -c[2] / det, i4 = -c[4] / det, i5 = c[1] / det;
    return {-(i1 * c[0] + i2 * c[3]), i1, i2, -(i4 * c[0] + i5 * c[3]), i4, i5};
}

WKSPoint Affine(const std::array<double, 6>& c, WKSPoint p) {
    return {c[0] + c[1] * p.x + c[2] * p.y, c[3] + c[4] * p.x + c[5] * p.y};
}

}  // namespace

std::array<std::array<double, 3>, 3> FrameCamera::Rotation() const {
    return RotationOf(*this);
}

CompensatedRpc::CompensatedRpc(std::shared_ptr<const RpcModel> model, const std::array<double, 6>& coefficients)
    : m_model(std::move(model)), m_forward(coefficients), m_inverse(Inverse(coefficients)) {}

bool CompensatedRpc::ToImage(WKSPoint& point, double height) const {
    if (!m_model->ToImage(point, height))
        return false;
    point = Affine(m_forward, point);
    return true;
}

bool CompensatedRpc::ToGround(WKSPoint& point, double height) const {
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
    const double imageX = -focalLength * c[0] / c[2], imageY = -focalLength * c[1] / c[2];
    return WKSPoint{principalPoint.x + imageX, principalPoint.y - imageY};
}

std::optional<WKSPoint> FrameCamera::ToGround(WKSPoint cell, double groundZ) const {
    const auto m = RotationOf(*this);
    const std::array<double, 3> c{cell.x - principalPoint.x, principalPoint.y - cell.y, -focalLength};
    std::array<double, 3> d{};
    for (size_t i = 0; i < 3; ++i)
        d[i] = m[0][i] * c[0] + m[1][i] * c[1] + m[2][i] * c[2];
    const double t = (groundZ - z) / d[2];
    if (!std::isfinite(t) || t <= 0)
        return std::nullopt;
    return WKSPoint{x + t * d[0], y + t * d[1]};
}

String FrameCamera::ToJson() const {
    const nlohmann::json json{{"focalLength", focalLength},
                              {"principalPoint", {principalPoint.x, principalPoint.y}},
                              {"perspectiveCenter", {x, y, z}},
                              {"omegaPhiKappa", {omega, phi, kappa}},
                              {"spatialReference", spatialReference}};
    return json.dump();
}

FrameCamera FrameCamera::FromJson(StringView text) {
    const auto fail = [](StringView what) -> FrameCamera {
        throw Error(Format("The frame camera of the raster is not valid: {}.", what), E_INVALIDARG);
    };
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return fail("it is no JSON object");
    const auto numbers = [&](const char* key, size_t count) {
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
    if (json.contains("spatialReference") && json.at("spatialReference").is_string())
        camera.spatialReference = json.at("spatialReference").get<std::string>();
    return camera;
}

}  // namespace kessaline
