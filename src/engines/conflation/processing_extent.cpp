/*
 * Works out the one envelope that a run covers, from the environment's setting or from its inputs.
 * GetProcessingExtent picks the rule and hands over to the union or the intersection, and both of
 * these gather their envelopes through DatasetExtents. No value in the result means that no input
 * had a usable extent.
 */
#include "engines/conflation/match_engine.h"

namespace kessaline::conflation {
namespace {

/// The extents of the inputs that have shapes and an extent, each in `reference` (its own when that is unknown).
std::vector<WKSEnvelope> DatasetExtents(std::span<const FeatureSource> inputs, const SpatialReference& reference) {
    std::vector<WKSEnvelope> extents;
    for (const FeatureSource& input : inputs) {
        // Inputs without a table or without shapes are passed over, so they neither widen a union
        // nor narrow an intersection.
        if (!input.table || !input.table->Schema().HasShapes())
            continue;
        const Extent extent{input.table->Extent(), input.GetSpatialReference()};
        if (!extent.envelope.IsEmpty())
            extents.push_back(reference.IsUnknown() ? extent.envelope : extent.In(reference));
    }
    return extents;
}

}  // namespace

std::optional<WKSEnvelope> UnionDatasetExtents(std::span<const FeatureSource> inputs,
                                               const SpatialReference& reference) {
    const std::vector<WKSEnvelope> extents = DatasetExtents(inputs, reference);
    if (extents.empty())
        return std::nullopt;
    WKSEnvelope all;
    for (const WKSEnvelope& extent : extents)
        all.Include(extent);
    return all;
}

std::optional<WKSEnvelope> IntersectDatasetExtents(std::span<const FeatureSource> inputs,
                                                   const SpatialReference& reference) {
    const std::vector<WKSEnvelope> extents = DatasetExtents(inputs, reference);
    if (extents.empty())
        return std::nullopt;
    // Starts from the first extent because an intersection needs something to cut down; meeting
    // itself in the loop changes nothing. In x, 0 to 10 and 5 to 20 leave 5 to 10.
    WKSEnvelope common = extents.front();
    for (const WKSEnvelope& extent : extents)
        common = common.Intersection(extent);
    // Extents that do not meet still give a value here, so a caller must look at the envelope as
    // well.
    return common;
}

std::optional<WKSEnvelope> GetProcessingExtent(const Environment* environment, std::span<const FeatureSource> inputs,
                                               const SpatialReference& reference) {
    const std::optional<Extent> area = environment ? environment->GetAOI() : std::nullopt;
    // A specified area that is empty counts as not set and falls through to the union of the
    // inputs, as does a null environment.
    if (area && area->rule == Extent::Rule::Specified && !area->envelope.IsEmpty())
        return reference.IsUnknown() ? area->envelope : area->In(reference);
    if (area && area->rule == Extent::Rule::IntersectionOfInputs)
        return IntersectDatasetExtents(inputs, reference);
    return UnionDatasetExtents(inputs, reference);
}

}  // namespace kessaline::conflation
