/*
 * Reads the usable lines of one layer into memory, hands them to a tracer and writes each centre
 * line it returns, with a type and the ids of its left and right sides. Validate checks the two
 * widths and describes the output. Execute settles the output's coordinate system first, because
 * the lines are read in it and the widths converted to it, and then inserts rows from the tracer's
 * callback. Both get the field list from Spec, so description and output agree as long as there
 * are lines to trace.
 */
#include "engines/generalization/centerline.h"
#include "host/data/catalog.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/generalization/aggregation.h"
#include "tools/generalization/messages.h"

namespace kessaline {

class GPCollapseDualLines final : public ToolComponent<GPCollapseDualLines> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCollapseDualLines",
        .classId = "92A39012-41D1-4B57-A6A0-D9DBC0B270C5"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Collapse Dual Lines To Centerline",
        .summary = "Writes one line down the middle of each pair of lines that run side by side no farther apart than "
                   "the maximum width, such as the two sides of a road. A line that cannot be collapsed, as one beside "
                   "a gap wider than the maximum width or one that encloses an area, as a ring road does, is copied as "
                   "it stands (LnType 2).",
    };

private:
    enum Index { InFeatures, OutFeatureClass, MaximumWidth, MinimumWidth };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("maximum_width", {4073, "Maximum Width"}, DataType::LinearUnit).DependsOn(InFeatures);
        list.Input("minimum_width", {4074, "Minimum Width"}, DataType::LinearUnit).Optional("0").DependsOn(InFeatures);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (!validation.InternalValidate())
            return;
        const auto maximum = validation.Distance(MaximumWidth, {});
        if (maximum && *maximum <= 0)
            validation.SetBadParameter(MaximumWidth, msg::MaximumWidthNotPositive(validation.Text(MaximumWidth)));
        // The minimum may be 0 but must stay below the maximum: with a maximum of 10, a minimum of
        // 10 is flagged and 9.5 passes. When the maximum has no value, only the sign is tested.
        if (const auto minimum = validation.Distance(MinimumWidth, {});
            minimum && (*minimum < 0 || (maximum && *minimum >= *maximum)))
            validation.SetBadParameter(MinimumWidth, msg::BadMinimumWidth(validation.Text(MinimumWidth)));
        // No rows are read at this stage, so the three result fields are promised here even though
        // a run that finds no lines leaves them out.
        validation.PopulateOutputDataElement(OutFeatureClass, InFeatures, Spec(true));
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        // The output would replace a dataset that someone is editing.
        if (const String path = QualifyOutputPath(run.Path(OutFeatureClass), true); DatasetExists(path)) {
            if (const TablePtr existing = OpenTable(path); existing && existing->IsBeingEdited())
                throw Error(msg::BeingEdited(path));
        }
        const SpatialReference reference = run.OutputSpatialReference(OutFeatureClass, input);
        WarnIfGeographic(run, reference, input.text);
        // The tracer is built on the whole list, so reading ends before tracing starts. Empty
        // shapes are left out, and a layer of nothing but empty shapes counts as one without
        // lines.
        std::vector<SideLine> lines;
        for (Row& row : run.Read(input.OnlyShapes().Usable(), reference)) {
            if (!row.shape.IsEmpty())
                lines.push_back({row.oid, std::move(row.shape)});
        }
        // Without lines there are no centre lines, and the output gets none of their fields.
        OutputSpec spec = Spec(!lines.empty());
        spec.like = {input};
        spec.spatialReference = reference;
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, spec);
        if (!lines.empty()) {
            run.Inform(msg::FindingEnclosedAreas());
            // The fallbacks of 1 and 0, in units of the output's system, apply only when a width
            // yields no value. The last argument asks for heights only if both the input and the
            // created output have them.
            CenterlineTracer tracer(lines, run.Distance(MaximumWidth, reference).value_or(1),
                                    run.Distance(MinimumWidth, reference).value_or(0), reference.XYTolerance(),
                                    input.GetGeometryDef().hasZ && output.Schema().geometry.hasZ);
            run.Inform(msg::CollapsingJunctions());
            tracer.Trace(
                [&](Centerline centerline) {
                    // These values belong to the row that Insert writes, so they have to be set
                    // before it, once for each centre line.
                    output.Set(c_lineType, static_cast<int>(centerline.type));
                    output.Set(c_leftLineFid, centerline.left);
                    output.Set(c_rightLineFid, centerline.right);
                    output.Insert(std::move(centerline.line));
                },
                run.Poller(), [&] { run.Inform(msg::CollapsingCorridors()); });
        }
        // The commit stands outside the branch, so that an input without lines still yields an
        // output, an empty one.
        output.Commit();
    }

    static OutputSpec Spec(bool withFields) {
        // The output has heights and measures as its input has them or the environment asks. A centre line runs
        // between its sides: it takes their heights where it lies, but no measure of theirs, so each is unknown.
        OutputSpec spec{.attributes = AttributeMode::None, .shapeType = GeometryType::Polyline};
        if (withFields)
            spec.extraFields = {c_lineType, c_leftLineFid, c_rightLineFid};
        return spec;
    }
};

template struct ClassRecordOf<GPCollapseDualLines>;

}  // namespace kessaline
