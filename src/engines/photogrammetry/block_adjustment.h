#pragma once

// Block adjustment: corrections of the images' georeferences that bring the places their tie points show together,
// and onto the ground control points, by robust least squares.
//
// Guarantees, each tested under its name:
// - RelativeShiftRecovered: two images whose georeferences are out by different shifts get corrections whose
//   difference undoes that, from tie points alone (POLYORDER0 and POLYORDER1).
// - ControlFixesTheBlock: with ground control points, the corrections are absolute.
// - BlundersRejected: an observation whose residual exceeds the maximum residual is left out, and the solution is
//   made again without it.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/parallel.h"
#include "platform/string.h"

namespace kessaline {

/// The correction of one image's georeference: POLYORDER0 a shift, POLYORDER1 an affine transformation.
enum class AdjustmentModel { Shift, Affine };

/// One image's observation of a point.
struct AdjustmentObservation {
    int64_t pointId = 0;
    int64_t imageId = 0;
    /// Where the image's present georeference puts what it shows there.
    WKSPoint georeferenced;
    /// The size of the image's cells, in ground units, in which residuals are measured.
    double cellSize = 1;
    /// Of a ground control point: its surveyed place.
    std::optional<WKSPoint> control;
};

struct AdjustmentSettings {
    AdjustmentModel model = AdjustmentModel::Shift;
    /// In cells: observations that miss by more are rejected.
    double maximumResidual = 2;
    /// How far, in ground units, an image's georeference may be from the truth: the prior that holds a block without
    /// control in place.
    double locationAccuracy = 10;
};

/// The correction of one image: true ground = (a0 + a1 x + a2 y, b0 + b1 x + b2 y) of the georeferenced ground.
struct ImageCorrection {
    int64_t imageId = 0;
    std::array<double, 6> coefficients{0, 1, 0, 0, 0, 1};
    /// Of its kept observations, in cells.
    double rmse = 0;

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
    /// The adjusted place of the point.
    WKSPoint ground;
};

struct AdjustmentSolution {
    std::vector<ImageCorrection> images;
    std::vector<ObservationResidual> observations;
    /// Of all kept observations, in cells.
    double rmse = 0;
};

/// Throws where no image has two observations of points that another image sees too, or a control point.
AdjustmentSolution AdjustBlock(std::span<const AdjustmentObservation> observations, const AdjustmentSettings& settings,
                               const Poll& poll);

/// The keyword of the model, and the model of a keyword ("POLYORDER0", "POLYORDER1"), without regard to case.
StringView KeywordOf(AdjustmentModel model);
std::optional<AdjustmentModel> AdjustmentModelOf(StringView keyword);

}  // namespace kessaline
