/*
 * Fits a transformation to displacement links and writes the links with their errors to a table,
 * and the overall error to a derived parameter. Calculate does the work and returns the RMSE, or
 * nothing if there are no links; Execute passes it as a callback to ReportRmseOf, along with the
 * parameter that takes the result.
 */
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"

namespace kessaline {

class GPCalculateTransformErrors final : public ToolComponent<GPCalculateTransformErrors> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCalculateTransformErrors",
        .classId = "D62C8730-D19E-4C55-9D71-0CD8740759EA"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Calculate Transformation Errors",
        .summary = "Fits an affine or a projective transformation to displacement links and writes how far each link "
                   "misses it, without moving anything. SIMILARITY is taken for AFFINE.",
    };

private:
    enum Index { InLinkFeatures, OutLinkTable, Method, OutRmse };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_link_features", {31038, "Input Link Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Output("out_link_table", {31229, "Output Link Table"}, DataType::Table);
        list.Input("method", {31026, "Method"}, DataType::Text)
            .Keywords("AFFINE,PROJECTIVE,SIMILARITY")
            .Optional("AFFINE");
        list.Derived("out_rmse", {31233, "Output RMSE"}, DataType::Double).Default("0").Disabled();
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutLinkTable, InLinkFeatures);
        // Uses the same LinkTableSpec as Calculate, so the fields announced before the run are
        // those of the table that is made.
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutLinkTable, {}, LinkTableSpec());
    }

    void Execute(Execution& run) override {
        const FeatureSource lines = run.DecodeFeatureLayer(InLinkFeatures).Everywhere();
        ReportRmseOf(run, OutRmse, [&] { return Calculate(run, lines); });
    }

    static std::optional<double> Calculate(Execution& run, const FeatureSource& lines) {
        const Links links = ReadLinks(run, lines);
        TableOutput table = run.CreateTable(OutLinkTable, LinkTableSpec());
        // With no links there is nothing to fit, so this returns before Define. The table is
        // committed all the same: the output exists, with no rows, and the run ends with a
        // warning.
        if (links.Size() == 0) {
            run.Warn(msg::NoFeaturesFound());
            table.Commit();
            return std::nullopt;
        }
        const TransformMethodObject method = CreatePlanarTransformMethod(run.Text(Method));
        // Define has to come first: WriteLinkTable and Rmse both work from the fitted
        // transformation.
        method->Define(links.from, links.to, {}, lines.table->Extent());
        WriteLinkTable(table, links, *method.method);
        table.Commit();
        return method->Rmse();
    }
};

template struct ClassRecordOf<GPCalculateTransformErrors>;

}  // namespace kessaline
