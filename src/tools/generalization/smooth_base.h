#pragma once

#include "engines/generalization/smoothing.h"
#include "host/framework/function_base.h"

namespace kessaline {

/// The base of Smooth Line and Smooth Polygon, which differ by their shape type, the keywords of their endpoint
/// option and their result fields.
class GPSmoothFunctionBase : public GPFunctionBase {
protected:
    enum Index { InFeatures, OutFeatureClass, Algorithm, Tolerance, EndpointOption, ErrorOption };

    struct Layout {
        GeometryType shapeType;
        Label endpointLabel;
        StringView keepEnds;
        /// "InLine_FID" or "InPoly_FID", and "SmoLnFLag" or "SmoPgnFlag".
        StringView idField, flagField;
    };

    explicit GPSmoothFunctionBase(const Layout& layout) : m_layout(layout) {}

    void ParameterInfo(ParameterListBuilder& list) const override;
    void Validate(Validation& validation) override;
    void Execute(Execution& run) override;

private:
    Layout m_layout;
};

}  // namespace kessaline
