/*
 * Moves stored features in place by a piecewise transformation built from displacement links and
 * optional identity points. Execute brings links and points to the input's spatial reference,
 * defines the method with them and an extent, and then lets the method write the moved shapes into
 * an edit that is committed last. The method must be defined before it transforms, and an
 * exception on the way leaves the commit unreached.
 */
#include "server/messages.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"
#include "tools/conflation/piecewise_transform_method.h"

namespace kessaline {

class GPRubbersheetFeatures final : public ToolComponent<GPRubbersheetFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRubbersheetFeatures",
        .classId = "FB248B8C-026D-47CC-BBA8-BB7B16C1F6EA"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Rubbersheet Features",
        .summary = "Moves features in place as displacement links stretch the space about them, while identity "
                   "points hold their places.",
    };

private:
    // The values follow the order in which ParameterInfo adds the parameters, so a new parameter
    // goes into both at the same place.
    enum Index { InFeatures, InLinkFeatures, InIdentityLinks, Method, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("in_link_features", {31038, "Input Link Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("in_identity_links", {31048, "Input Point Features As Identity Links"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Point})
            .Optional();
        list.Input("method", {31026, "Method"}, DataType::Text).Keywords("LINEAR,NATURAL_NEIGHBOR").Optional("LINEAR");
        // The output is the input dataset itself, because the features are edited in place.
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass).SameAs(InFeatures);
    }

    void Validate(Validation& validation) override { CheckNotTheInput(validation, InLinkFeatures, InFeatures); }

    void UpdateMessages(Validation& validation) override { CheckShapesCanBeEdited(validation, InFeatures); }

    void Execute(Execution& run) override {
        const FeatureSource input = StoredFeatures(run.DecodeFeatureLayer(InFeatures));
        const FeatureSource lines = run.DecodeFeatureLayer(InLinkFeatures).Everywhere();
        CheckSameDatum(input, lines);
        std::optional<FeatureSource> identity;
        if (run.Has(InIdentityLinks)) {
            identity = run.DecodeFeatureLayer(InIdentityLinks).Everywhere();
            CheckSameDatum(input, *identity);
        }
        // An empty input is worth a warning but does not end the run, whereas a link layer without
        // features does, before a method is made or an edit opened.
        if (input.Count() == 0)
            run.Warn(msg::NoFeaturesFound());
        if (lines.Count() == 0) {
            run.Warn(msg::NoFeaturesFound());
            return;
        }
        // Link features of which none gives a link are refused by the transformation, and nothing moves.
        const Links links = ReadLinks(run, lines, &input.GetSpatialReference());

        // The choice is a test against LINEAR alone, so a keyword added to the parameter's list
        // would give natural neighbours unless this line changes too.
        const TransformMethodObject method = CreatePiecewiseTransformMethod(run.Text(Method) != "LINEAR");
        // Defining comes before the edit is opened, so links that the method refuses end the run
        // with no edit begun. Without identity points the method gets an empty list.
        method->Define(links.from, links.to, identity ? IdentityPoints(run, *identity, input) : std::vector<WKSPoint>{},
                       ExtentOf(lines, input, links));
        TableEdit edit = run.Edit(input);
        method->TransformFeatures(run, edit, input);
        CommitShapeEdit(run, edit);
    }

    static std::vector<WKSPoint> IdentityPoints(Execution& run, const FeatureSource& points,
                                                const FeatureSource& input) {
        std::vector<WKSPoint> identity;
        // The points are read in the input's spatial reference, the one that the links are read
        // in, since Define takes both as bare coordinates.
        for (const Feature& point : run.Read(points.OnlyShapes().Usable(), input.GetSpatialReference())) {
            for (const WKSPoint& vertex : point.shape.XY())
                identity.push_back(vertex);
        }
        return identity;
    }

    /// The extent of the link class, where it has the input's coordinate system, and of the links.
    static WKSEnvelope ExtentOf(const FeatureSource& lines, const FeatureSource& input, const Links& links) {
        WKSEnvelope extent;
        // An extent in another coordinate system would mix unlike numbers with the link ends, so
        // it is then left out and the links alone set the extent.
        if (lines.GetSpatialReference().SameCoordinateSystem(input.GetSpatialReference()))
            extent = lines.table->Extent();
        // Both ends count: a link from (0, 0) to (10, 5) stretches the extent over its start and
        // its target.
        for (size_t i = 0; i < links.Size(); ++i) {
            extent.Include(links.from[i]);
            extent.Include(links.to[i]);
        }
        return extent;
    }
};

template struct ClassRecordOf<GPRubbersheetFeatures>;

}  // namespace kessaline
