#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"
#include "tools/conflation/transform_method.h"

/// What the tools that adjust by displacement links share: the links, the link table and the checks of inputs.
namespace kessaline {

/// Links in the order in which their lines were read: link i runs from `from[i]` to `to[i]`.
struct Links {
    std::vector<WKSPoint> from, to;
    std::vector<ObjectId> ids;

    size_t Size() const { return from.size(); }
};

/// A link for each line that has a shape: from its first point to its last, in the coordinate system of `into`, else
/// of the lines.
Links ReadLinks(Execution& run, const FeatureSource& lines, const SpatialReference* into = nullptr);

/// "Orig_FID", "X_Source", "Y_Source", "X_Destination", "Y_Destination", "Residual_Error".
OutputSpec LinkTableSpec();
/// One row per link, with its residual under the method.
void WriteLinkTable(TableOutput& table, const Links& links, const TransformMethod& method);

/// Marks `links` when it names the same data as `input`.
void CheckNotTheInput(Validation& validation, int links, int input);
/// Throws when both have a coordinate system and their datums differ.
void CheckSameDatum(const FeatureSource& input, const FeatureSource& other);

/// Runs `work`, which gives the RMSE of the links, and reports it and stores it in the derived parameter. A run that
/// fails, or that finds no links, reports the RMSE that the parameter held.
void ReportRmseOf(Execution& run, int parameter, const std::function<std::optional<double>()>& work);

/// The method of a keyword of "AFFINE,PROJECTIVE,SIMILARITY": the projective one for PROJECTIVE, else the affine
/// one, also for SIMILARITY.
TransformMethodObject CreatePlanarTransformMethod(StringView keyword);

}  // namespace kessaline
