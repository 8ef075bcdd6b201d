/*
 * Fits a planar transformation to displacement links, moves the stored features by it and reports
 * the RMSE of the fit. Execute opens the layers and passes the work to MoveFeatures, whose result
 * becomes the RMSE output. The method is defined first, then the optional link table is filled
 * from it, and then the shapes are moved. The table is committed after the shapes, so a failed
 * move does not leave a committed table behind.
 */
#include "server/messages.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"

namespace kessaline {

class GPTransformFeatures final : public ToolComponent<GPTransformFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTransformFeatures",
        .classId = "FC0B25BE-C986-4358-B99C-A90ECB3CB48B"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Transform Features",
        .summary = "Moves features in place by an affine or a projective transformation fitted to displacement links, "
                   "and reports how well the links fit it. SIMILARITY is taken for AFFINE.",
    };

private:
    // These values index the parameters in the order ParameterInfo adds them.
    enum Index { InFeatures, InLinkFeatures, Method, OutLinkTable, OutRmse, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("in_link_features", {31038, "Input Link Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("method", {31026, "Method"}, DataType::Text)
            .Keywords("AFFINE,PROJECTIVE,SIMILARITY")
            .Optional("AFFINE");
        list.Output("out_link_table", {31229, "Output Link Table"}, DataType::Table).Optional();
        list.Derived("out_rmse", {31233, "Output RMSE"}, DataType::Double).Default("0").Disabled();
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void Validate(Validation& validation) override {
        CheckNotTheInput(validation, InLinkFeatures, InFeatures);
        // The link table's schema is fixed, so it can be described before the run whenever an
        // output is named.
        if (validation.InternalValidate() && validation.Has(OutLinkTable))
            validation.PopulateOutputDataElement(OutLinkTable, {}, LinkTableSpec());
    }

    void UpdateMessages(Validation& validation) override { CheckShapesCanBeEdited(validation, InFeatures); }

    void Execute(Execution& run) override {
        const FeatureSource input = StoredFeatures(run.DecodeFeatureLayer(InFeatures));
        const FeatureSource lines = run.DecodeFeatureLayer(InLinkFeatures).Everywhere();
        CheckSameDatum(input, lines);
        ReportRmseOf(run, OutRmse, [&] { return MoveFeatures(run, input, lines); });
    }

    /// The RMSE of the links; none when there are none, and nothing is moved.
    std::optional<double> MoveFeatures(Execution& run, const FeatureSource& input, const FeatureSource& lines) {
        // An empty input only warns: the links are still fitted, so the link table and the RMSE
        // are still produced.
        if (input.Count() == 0)
            run.Warn(msg::NoFeaturesFound());
        const Links links = ReadLinks(run, lines, &input.GetSpatialReference());
        std::optional<TableOutput> table;
        if (run.Has(OutLinkTable))
            table.emplace(run.CreateTable(OutLinkTable, LinkTableSpec()));
        // The table is created before this test so that a run without links still delivers the
        // requested output, with no rows written to it.
        if (links.Size() == 0) {
            run.Warn(msg::NoFeaturesFound());
            if (table)
                table->Commit();
            return std::nullopt;
        }

        // SIMILARITY comes out as the affine method here, because the factory singles out
        // PROJECTIVE alone.
        const TransformMethodObject method = CreatePlanarTransformMethod(run.Text(Method));
        // There are no identity points to pass, and a refused set of links throws before an edit
        // is opened.
        method->Define(links.from, links.to, {}, lines.table->Extent());
        if (table) {
            // Writing waits until Define has succeeded, as the table is filled from the links and
            // the fitted method together.
            WriteLinkTable(*table, links, *method.method);
            table->Finish();
        }
        TableEdit edit = run.Edit(input);
        method->TransformFeatures(run, edit, input);
        CommitShapeEdit(run, edit);
        if (table)
            table->Commit();
        // The figure describes how the links fit, not how far the features moved.
        return method->Rmse();
    }
};

template struct ClassRecordOf<GPTransformFeatures>;

}  // namespace kessaline
