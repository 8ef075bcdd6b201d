#pragma once

#include "engines/generalization/partition.h"
#include "engines/generalization/simplification.h"
#include "host/framework/function_base.h"
#include "host/geometry/projection.h"

namespace kessaline {

/// The input's coordinate system, in whose units the simplification tools work, at the XY tolerance of the XYTolerance
/// environment where it gives one. Checked before any output exists:
/// an unknown one fails the run (269), one that is not projected is warned of.
SpatialReference ReferenceToWorkIn(Execution& run, const FeatureSource& input);

/// The base of Simplify Line and Simplify Polygon: they differ by their shape type, their result fields and the
/// positions of a few parameters.
class GPKAVOSimplifyFunctionBase : public GPFunctionBase, public GPPartitionFunction {
protected:
    enum Index { InFeatures, OutFeatureClass, Algorithm, Tolerance };

    struct Layout {
        GeometryType shapeType;
        /// "InLine_FID" or "InPoly_FID", and "SimLnFlag" or "SimPgnFlag".
        StringView idField, flagField;
        std::optional<int> minimumArea;
        int collapsedPoints, pointOutput, barriers;
    };

    explicit GPKAVOSimplifyFunctionBase(const Layout& layout) : m_layout(layout) {}

    /// "in_features" to "tolerance".
    void DeclareFirstParameters(ParameterListBuilder& list) const;
    /// "out_point_feature_class" and "in_barriers".
    void DeclareLastParameters(ParameterListBuilder& list) const;
    void Validate(Validation& validation) override;
    void Execute(Execution& run) override;

private:
    void ProcessPartition(Execution& run, const Partition& partition) override;
    void EndPartitions(Execution& run) override;
    void Store(Execution& run, const Partition& partition, Simplification& simplification);
    /// `project`: the shape is still in the run's coordinate system.
    void Write(const Row& row, Geometry shape, bool crossing, bool project);
    Geometry ClipToPartition(const Partition& partition, ElementId feature, Geometry shape,
                             const Simplification& simplification) const;

    Layout m_layout;

    // One run's state.
    FeatureSource m_input;
    std::vector<FeatureSource> m_barriers;
    SpatialReference m_reference;
    SimplificationSettings m_settings;
    FeatureOutput* m_output = nullptr;
    FeatureOutput* m_points = nullptr;
    std::optional<Projector> m_toOutput;
    std::unique_ptr<GeometryCache> m_cache;
    std::set<ObjectId> m_written;
};

}  // namespace kessaline
