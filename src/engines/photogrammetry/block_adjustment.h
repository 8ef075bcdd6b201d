#pragma once

// Block adjustment: corrections of the images' orientations that bring the places their tie points show together,
// and onto the ground control points, by robust least squares.
//
// Guarantees, each tested under its name:
// - RelativeShiftRecovered: two images whose georeferences are out by different shifts get corrections whose
//   difference undoes that, from tie points alone (POLYORDER0 and POLYORDER1).
// - ControlFixesTheBlock: with ground control points, the corrections are absolute.
// - BlundersRejected: an observation whose residual exceeds the maximum residual is left out, and the solution is
//   made again without it. A frame image's tie point that no other kept observation sees takes no part.
// - FrameOrientationRecovered: frame cameras whose perspective centres are out by metres and whose angles are out by
//   tenths of a degree get, from tie points and a few ground control points, their true centres within 0.05 ground
//   units and their true angles within 0.005 degrees (the interior orientation kept as given), where the image
//   positions are exact and the location accuracy (50) leaves the control to decide.
// - RpcBiasRecovered: images whose rational polynomial models are out by shifts and small affine distortions in the
//   cells get, from tie points and ground control points, corrections that put every ground place within 0.02 cells
//   of where the true model sees it.
// - PriorsHoldAFreeBlock: without ground control, no perspective centre moves from where it was given by more than
//   three times the location accuracy, and the block stays consistent within itself.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "host/data/raster/sensor_model.h"
#include "host/geometry/coordinates.h"
#include "platform/parallel.h"
#include "platform/string.h"

namespace kessaline {

/// The correction of each image: POLYORDER0 a shift and POLYORDER1 an affine transformation of its georeference;
/// Frame its frame camera's exterior orientation (collinearity); RPC an affine transformation of the cells that its
/// rational polynomial model gives (bias compensation).
enum class AdjustmentModel { Shift, Affine, Frame, Rpc };

/// Whether the model corrects a sensor model rather than a georeference.
inline bool IsSensorModel(AdjustmentModel model) {
    return model == AdjustmentModel::Frame || model == AdjustmentModel::Rpc;
}

/// One image's observation of a point.
struct AdjustmentObservation {
    int64_t pointId = 0;
    int64_t imageId = 0;
    /// POLYORDER: where the image's present georeference puts what it shows there.
    WKSPoint georeferenced;
    /// Frame and RPC: the position in the image's cells (the first cell's centre is 0.5, 0.5).
    WKSPoint image;
    /// The size of the image's cells, in ground units, in which residuals of the polynomial models are measured.
    double cellSize = 1;
    /// Of a ground control point: its surveyed place, in the ground system of the model (the frame camera's; for RPC
    /// longitude and latitude in degrees).
    std::optional<WKSPoint> control;
    /// Of a ground control point, for Frame and RPC: its height; none takes the ground's (`AdjustmentSettings`).
    std::optional<double> controlHeight;
};

/// The sensor of an image, for Frame and RPC.
struct AdjustmentSensor {
    int64_t imageId = 0;
    std::optional<FrameCamera> camera;
    std::shared_ptr<const RpcModel> rpc;
    /// The image's size, in cells.
    int64_t columns = 0, rows = 0;
};

struct AdjustmentSettings {
    AdjustmentModel model = AdjustmentModel::Shift;
    /// In cells: observations that miss by more are rejected.
    double maximumResidual = 2;
    /// Frame and RPC: how far, in ground units, an image's orientation may be from the truth: the prior that holds a
    /// block without control in place. For Frame, how far each perspective centre may be; for RPC, how far a place
    /// seen through the uncorrected model may be. The polynomial models hold each image within 10 of its own cells.
    double locationAccuracy = 10;
    /// Frame: how far each angle may be from the given one, in degrees; loose, so that the tie points decide.
    double angleAccuracy = 30;
    /// Frame and RPC: the standard error of a position in the cells, by which observations are weighed against the
    /// priors.
    double imagePrecision = 0.25;
    /// Frame and RPC: the images' sensors.
    std::vector<AdjustmentSensor> sensors;
    /// Frame and RPC: the height of the ground at a place of the model's ground system, where it is known (a DEM).
    /// Tie points start there, and are held there within `heightAccuracy` for RPC, whose nearly parallel rays fix
    /// heights poorly.
    std::function<std::optional<double>(WKSPoint)> groundHeight;
    /// The height of the ground where `groundHeight` knows none.
    double startHeight = 0;
    double heightAccuracy = 30;
};

/// The correction of one image.
struct ImageCorrection {
    int64_t imageId = 0;
    /// POLYORDER: true ground = (a0 + a1 x + a2 y, b0 + b1 x + b2 y) of the georeferenced ground. RPC: the true
    /// position in the cells = (a0 + a1 c + a2 r, b0 + b1 c + b2 r) of the column and row that the model gives.
    std::array<double, 6> coefficients{0, 1, 0, 0, 0, 1};
    /// Frame: the adjusted camera.
    std::optional<FrameCamera> camera;
    /// RPC: how far the correction moves the cells at the image's centre.
    WKSPoint centreShift;
    /// Of its kept observations, in cells.
    double rmse = 0;
    double maximumResidual = 0;
    /// Its kept observations of tie points and of ground control points.
    int tiePoints = 0, controlPoints = 0;

    WKSPoint Apply(WKSPoint p) const {
        const auto& c = coefficients;
        return {c[0] + c[1] * p.x + c[2] * p.y, c[3] + c[4] * p.x + c[5] * p.y};
    }
};

struct ObservationResidual {
    int64_t pointId = 0, imageId = 0;
    /// In cells.
    double residual = 0;
    bool kept = true;
    /// The adjusted place of the point, in the model's ground system, and for Frame and RPC its height.
    WKSPoint ground;
    double height = 0;
};

struct AdjustmentSolution {
    AdjustmentModel model = AdjustmentModel::Shift;
    std::vector<ImageCorrection> images;
    std::vector<ObservationResidual> observations;
    /// Of all kept observations, in cells.
    double rmse = 0;
};

/// Throws where no image has two observations of points that another image sees too, or a control point, and for
/// Frame and RPC where an observed image has no sensor of that kind.
AdjustmentSolution AdjustBlock(std::span<const AdjustmentObservation> observations, const AdjustmentSettings& settings,
                               const Poll& poll);

/// The keyword of the model ("POLYORDER0", "POLYORDER1", "Frame", "RPC"), and the model of a keyword, without
/// regard to case.
StringView KeywordOf(AdjustmentModel model);
std::optional<AdjustmentModel> AdjustmentModelOf(StringView keyword);

}  // namespace kessaline
