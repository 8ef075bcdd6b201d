#include "engines/photogrammetry/block_adjustment.h"

#include <cmath>
#include <map>

#include <ceres/ceres.h>

#include "platform/error.h"

namespace kessaline {
namespace {

/// An image's correction about the centre of its observations: the shift (d0, d1) and the change of the identity
/// (e00, e01, e10, e11), in the order dx, e00, e01, dy, e10, e11.
struct LocalCorrection {
    WKSPoint centre;
    std::array<double, 6> q{0, 0, 0, 0, 0, 0};
};

/// Where the image's correction puts a georeferenced place, relative to the block's origin.
template <class T>
void Corrected(const T* q, const WKSPoint& centre, const WKSPoint& p, T* out) {
    const double x = p.x - centre.x, y = p.y - centre.y;
    out[0] = centre.x + q[0] + (1.0 + q[1]) * x + q[2] * y;
    out[1] = centre.y + q[3] + q[4] * x + (1.0 + q[5]) * y;
}

/// The corrected observation against the point's place, in cells.
struct ObservationCost {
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

/// The same against a control point, whose place is known.
struct ControlCost {
    WKSPoint centre, georeferenced, control;
    double cellSize;

    template <class T>
    bool operator()(const T* q, T* residual) const {
        T at[2];
        Corrected(q, centre, georeferenced, at);
        residual[0] = (at[0] - control.x) / cellSize;
        residual[1] = (at[1] - control.y) / cellSize;
        return true;
    }
};

/// That the correction moves a place by about as much as the location accuracy allows, or less.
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

double ResidualOf(const LocalCorrection& correction, const AdjustmentObservation& o, WKSPoint ground) {
    double at[2];
    Corrected(correction.q.data(), correction.centre, o.georeferenced, at);
    return std::hypot(at[0] - ground.x, at[1] - ground.y) / o.cellSize;
}

}  // namespace

StringView KeywordOf(AdjustmentModel model) {
    return model == AdjustmentModel::Shift ? "POLYORDER0" : "POLYORDER1";
}

std::optional<AdjustmentModel> AdjustmentModelOf(StringView keyword) {
    for (AdjustmentModel model : {AdjustmentModel::Shift, AdjustmentModel::Affine})
        if (EqualsNoCase(Trim(keyword), KeywordOf(model)))
            return model;
    return std::nullopt;
}

AdjustmentSolution AdjustBlock(std::span<const AdjustmentObservation> input, const AdjustmentSettings& settings,
                               const Poll& poll) {
    if (input.empty())
        throw Error("The control points hold no observation of an image to adjust.", E_FAIL);
    // All places relative to the first, so that the solver's numbers stay small.
    const WKSPoint origin = input.front().georeferenced;
    std::vector<AdjustmentObservation> observations(input.begin(), input.end());
    for (AdjustmentObservation& o : observations) {
        o.georeferenced = {o.georeferenced.x - origin.x, o.georeferenced.y - origin.y};
        if (o.control)
            o.control = WKSPoint{o.control->x - origin.x, o.control->y - origin.y};
    }

    std::map<int64_t, LocalCorrection> corrections;
    std::map<int64_t, std::array<double, 2>> points;
    std::map<int64_t, int> pointCounts;
    {
        std::map<int64_t, std::pair<WKSPoint, int>> sums;
        for (const AdjustmentObservation& o : observations) {
            auto& [sum, count] = sums[o.imageId];
            sum = {sum.x + o.georeferenced.x, sum.y + o.georeferenced.y};
            ++count;
            if (!o.control)
                ++pointCounts[o.pointId];
        }
        for (const auto& [image, sum] : sums)
            corrections[image].centre = {sum.first.x / sum.second, sum.first.y / sum.second};
    }
    for (const AdjustmentObservation& o : observations)
        if (!o.control) {
            auto [it, added] = points.try_emplace(o.pointId, std::array<double, 2>{0, 0});
            it->second[0] += o.georeferenced.x / pointCounts[o.pointId];
            it->second[1] += o.georeferenced.y / pointCounts[o.pointId];
        }
    const bool tied = std::ranges::any_of(pointCounts, [](const auto& entry) { return entry.second >= 2; }) ||
                      std::ranges::any_of(observations, [](const auto& o) { return o.control.has_value(); });
    if (!tied)
        throw Error("No point of the control points is seen by two images, nor is any a ground control point: there "
                    "is nothing to adjust the images by.",
                    E_FAIL);

    std::vector<bool> kept(observations.size(), true);
    for (int pass = 0; pass < 4; ++pass) {
        poll();
        ceres::Problem problem;
        for (size_t i = 0; i < observations.size(); ++i) {
            if (!kept[i])
                continue;
            const AdjustmentObservation& o = observations[i];
            LocalCorrection& correction = corrections[o.imageId];
            ceres::LossFunction* loss = new ceres::HuberLoss(1.0);
            if (o.control)
                problem.AddResidualBlock(new ceres::AutoDiffCostFunction<ControlCost, 2, 6>(new ControlCost{
                                             correction.centre, o.georeferenced, *o.control, o.cellSize}),
                                         loss, correction.q.data());
            else
                problem.AddResidualBlock(new ceres::AutoDiffCostFunction<ObservationCost, 2, 6, 2>(
                                             new ObservationCost{correction.centre, o.georeferenced, o.cellSize}),
                                         loss, correction.q.data(), points[o.pointId].data());
        }
        // Each image is held near where its georeference puts it, at three places about its centre, so that a block
        // without control has one solution.
        for (auto& [image, correction] : corrections) {
            if (!problem.HasParameterBlock(correction.q.data()))
                continue;
            const double spread = 100 * std::max(settings.locationAccuracy, 1.0);
            for (const WKSPoint offset : {WKSPoint{0, 0}, WKSPoint{spread, 0}, WKSPoint{0, spread}}) {
                const WKSPoint place{correction.centre.x + offset.x, correction.centre.y + offset.y};
                problem.AddResidualBlock(new ceres::AutoDiffCostFunction<PriorCost, 2, 6>(new PriorCost{
                                             correction.centre, place, std::max(settings.locationAccuracy, 1e-3)}),
                                         nullptr, correction.q.data());
            }
            if (settings.model == AdjustmentModel::Shift)
                problem.SetManifold(correction.q.data(), new ceres::SubsetManifold(6, {1, 2, 4, 5}));
        }
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::DENSE_QR;
        options.max_num_iterations = 100;
        options.num_threads = 1;
        options.logging_type = ceres::SILENT;
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        if (!summary.IsSolutionUsable())
            throw Error(Format("The block adjustment did not converge: {}", summary.message), E_FAIL);

        bool changed = false;
        for (size_t i = 0; i < observations.size(); ++i) {
            if (!kept[i])
                continue;
            const AdjustmentObservation& o = observations[i];
            const WKSPoint ground = o.control ? *o.control : WKSPoint{points[o.pointId][0], points[o.pointId][1]};
            if (ResidualOf(corrections[o.imageId], o, ground) > settings.maximumResidual) {
                kept[i] = false;
                changed = true;
            }
        }
        if (!changed)
            break;
    }

    AdjustmentSolution solution;
    std::map<int64_t, std::pair<double, int>> imageSums;
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i < observations.size(); ++i) {
        const AdjustmentObservation& o = observations[i];
        const WKSPoint ground = o.control ? *o.control : WKSPoint{points[o.pointId][0], points[o.pointId][1]};
        const double residual = ResidualOf(corrections[o.imageId], o, ground);
        solution.observations.push_back(
            {o.pointId, o.imageId, residual, kept[i], {ground.x + origin.x, ground.y + origin.y}});
        if (kept[i]) {
            imageSums[o.imageId].first += residual * residual;
            ++imageSums[o.imageId].second;
            sum += residual * residual;
            ++count;
        }
    }
    solution.rmse = count > 0 ? std::sqrt(sum / count) : 0;
    for (const auto& [image, local] : corrections) {
        // From the correction about the centre, relative to the origin, to the affine form on the ground itself.
        const auto& q = local.q;
        const double cx = local.centre.x + origin.x, cy = local.centre.y + origin.y;
        ImageCorrection correction{.imageId = image};
        auto& c = correction.coefficients;
        c[1] = 1 + q[1];
        c[2] = q[2];
        c[4] = q[4];
        c[5] = 1 + q[5];
        c[0] = cx + q[0] - c[1] * cx - c[2] * cy;
        c[3] = cy + q[3] - c[4] * cx - c[5] * cy;
        const auto& [squares, n] = imageSums[image];
        correction.rmse = n > 0 ? std::sqrt(squares / n) : 0;
        solution.images.push_back(correction);
    }
    return solution;
}

}  // namespace kessaline
