#pragma once

// The models of the sensors that took images: where a place on the ground is seen in an image's cells, and which
// place a cell sees at a given height. Positions in the cells are fractions of cells from the top left corner, so
// that the centre of the first cell is (0.5, 0.5).
//
// Guarantees, each tested under its name:
// - FrameRoundTrip: a frame camera's ground-to-image and image-to-ground at the same height undo each other.
// - RpcAsGdal: a rational polynomial model maps as GDAL's RPC transformer does, heights above the ellipsoid.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/geometry/coordinates.h"
#include "platform/string.h"

namespace kessaline {

/// A rational polynomial model, on longitudes and latitudes in degrees (WGS 84) and heights above the ellipsoid in
/// metres. Any thread may use it.
class RpcModel {
public:
    virtual ~RpcModel() = default;
    /// From the ground to the cells, in place: x the longitude and y the latitude become the column and the row.
    virtual bool ToImage(WKSPoint& point, double height) const = 0;
    /// From the cells to the ground at the height, in place.
    virtual bool ToGround(WKSPoint& point, double height) const = 0;
    /// The height about which the model was fitted: that of the ground it sees, where nothing better is known.
    virtual double MeanHeight() const { return 0; }
};

/// A rational polynomial model whose cells are corrected by an affine transformation, as a block adjustment's bias
/// compensation gives it: the true cells of what the model puts at column c and row r are (a0 + a1 c + a2 r, b0 + b1 c
/// + b2 r). Throws for coefficients that cannot be inverted.
class CompensatedRpc final : public RpcModel {
public:
    CompensatedRpc(std::shared_ptr<const RpcModel> model, const std::array<double, 6>& coefficients);
    bool ToImage(WKSPoint& point, double height) const override;
    bool ToGround(WKSPoint& point, double height) const override;
    double MeanHeight() const override { return m_model->MeanHeight(); }

private:
    std::shared_ptr<const RpcModel> m_model;
    std::array<double, 6> m_forward, m_inverse;
};

/// A pinhole camera of a frame image (collinearity), in a projected coordinate system with heights in its unit. The
/// camera looks down its -z axis, turned by omega about x, then phi about y, then kappa about z.
struct FrameCamera {
    /// The principal distance, in cells.
    double focalLength = 0;
    /// The principal point, as a position in the cells.
    WKSPoint principalPoint;
    /// The perspective centre on the ground.
    double x = 0, y = 0, z = 0;
    /// In degrees.
    double omega = 0, phi = 0, kappa = 0;
    /// The system of the ground, as `SpatialReference::Parse` reads it.
    String spatialReference;

    /// From the ground's axes to the camera's: the rows are the camera's x, y and z axes on the ground.
    std::array<std::array<double, 3>, 3> Rotation() const;
    /// The position in the cells at which the place is seen; none behind the camera.
    std::optional<WKSPoint> ToImage(double groundX, double groundY, double groundZ) const;
    /// The place at height `groundZ` that the position in the cells sees; none where the ray does not reach it.
    std::optional<WKSPoint> ToGround(WKSPoint cell, double groundZ) const;

    /// As the metadata item `c_frameCameraKey` of a raster keeps it, JSON: {"focalLength", "principalPoint": [column,
    /// row], "perspectiveCenter": [x, y, z], "omegaPhiKappa": [omega, phi, kappa], "spatialReference"}.
    String ToJson() const;
    /// Throws, naming what is wrong, for a text that holds no camera.
    static FrameCamera FromJson(StringView text);
};

class SpatialReference;

/// The camera as one in another coordinate system: the pinhole camera there that sees the places that this one sees,
/// over an image of `columns` by `rows` cells, on the ground at `groundHeight` and a tenth of the way up from there to
/// the camera (close to the ground, since heights do not follow a change of scale along it), fitted by least squares
/// from its perspective centre carried there and its axes turned as the target's grid is turned against its own;
/// heights in the target's unit. The result's `spatialReference` is the target's. The camera itself where the two
/// systems are one; none where those places have no image in the target, or no pinhole camera there sees them within
/// half a cell.
std::optional<FrameCamera> FrameCameraIn(const FrameCamera& camera, const SpatialReference& own,
                                         const SpatialReference& target, int64_t columns, int64_t rows,
                                         double groundHeight);

/// The metadata item of a raster that holds its frame camera.
inline constexpr StringView c_frameCameraKey = "FRAME_CAMERA";

}  // namespace kessaline
