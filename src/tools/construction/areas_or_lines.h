#pragma once

#include "engines/overlay/generate.h"
#include "host/framework/function_base.h"

namespace kessaline {

/// The base of the tools that build areas or lines from the lines and polygon boundaries of several inputs.
class AreasOrLinesTool : public GPFunctionBase {
protected:
    enum Index { InFeatures, OutFeatureClass, ClusterTolerance, Attributes, FirstOwnParameter };

    /// What a call is to build, and from what.
    struct Plan {
        GeometryType shapeType = GeometryType::Polyline;
        ValuesFrom values = ValuesFrom::Nothing;
        /// The inputs whose fields the output gets, and the rest.
        std::vector<FeatureSource> withValues, others;
    };

    virtual Plan MakePlan(const ParameterValues& values) const = 0;

    void ParameterInfo(ParameterListBuilder& list) const override;

private:
    void Validate(Validation& validation) final;
    void Execute(Execution& run) final { CreateAreasOrLines(run, MakePlan(run)); }

    static OutputSpec OutputFor(const ParameterValues& values, const Plan& plan);
    static void CreateAreasOrLines(Execution& run, const Plan& plan);
};

}  // namespace kessaline
