/*
 * Declares the parameters for copying features into a new feature class and leaves validation and
 * execution to its base, ConversionTool.
 */
#include "tools/datasets/conversion_tool.h"

namespace kessaline {

class GPFC2FC final : public ToolComponent<GPFC2FC, ConversionTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPFC2FC",
        .classId = "F9B21DF9-775D-4865-B823-F9961957B6EC"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Feature Class To Feature Class",
        .summary = "Copies the features that a where clause admits into a new feature class, with the fields that a "
                   "field mapping chooses.",
    };

    // The mode goes through ToolComponent to ConversionTool, which this class otherwise customises
    // only by its parameters.
    GPFC2FC() : ToolComponent(CopyMode::Features) {}

private:
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        // Must stay between the input and the derived output, since call order sets the
        // parameters' positions.
        DeclareSettings(list, {2742, "Output Feature Class"});
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }
};

template struct ClassRecordOf<GPFC2FC>;

}  // namespace kessaline
