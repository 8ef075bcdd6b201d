#pragma once

#include "engines/overlay/dissolve_features.h"
#include "host/framework/function_base.h"

namespace kessaline {

/// The base of the tools that merge features by the values of fields. They start with the same four parameters.
class DissolveTool : public GPFunctionBase {
protected:
    enum Index { InFeatures, OutFeatureClass, DissolveField, StatisticsFields, FirstOwnParameter };

    /// Which inputs and fields a tool takes.
    struct Domains {
        Domain features;
        std::vector<FieldType> dissolveFields, statisticsFields;
    };

    static void AddSharedParameters(ParameterListBuilder& list, const Domains& domains);
    /// Sets what the tool's own parameters, or its nature, decide.
    virtual void Complete(DissolveRequest& request, const ParameterValues& values) const = 0;

    void Validate(Validation& validation) final;
    void Execute(Execution& run) final;

private:
    DissolveRequest RequestOf(const ParameterValues& values) const;
};

}  // namespace kessaline
