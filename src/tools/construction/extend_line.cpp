/*
 * Lengthens dangling line ends until they meet another line, and stores the changed lines in the
 * input table. Execute first finds the dangles of the whole table, then loads all usable lines
 * into memory with a list of the ends that may grow. ExtendLines works on these lists and returns
 * the indexes of the lines it changed, which are written through one table edit and committed
 * together.
 */
#include "engines/overlay/find_dangles.h"
#include "host/geometry/line_extension.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"

namespace kessaline {

class GPLineExtend final : public ToolComponent<GPLineExtend> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExtendLine",
        .classId = "482613DD-2F20-403A-8145-28F3FCF19383"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Extend Line",
        .summary = "Extends dangling line ends to the first line that they meet within a length, in place.",
    };

private:
    enum Index { InFeatures, Length, ExtendTo, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2570, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        // Has no default. Execute puts a length derived from the data in its place.
        list.Input("length", {2161, "Extend Length"}, DataType::LinearUnit).Optional().DependsOn(InFeatures);
        list.Switch("extend_to", {2136, "Extend to Extensions"}, "EXTENSION", "FEATURE", true);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void UpdateMessages(Validation& validation) override { CheckShapesCanBeEdited(validation, InFeatures); }

    void Execute(Execution& run) override {
        const FeatureSource input = DecodeFeaturesToEdit(run, InFeatures);
        TableEdit edit = run.Edit(input);

        // Every line can be met, also those that the layer or the extent leaves out.
        const FeatureSource whole(input.table);
        const Dangles dangles = FindDangles(run, whole);
        // Two separate tests: an end outside the extent is not listed at all, while an end inside
        // it on a line that the layer filters out is listed with a false flag.
        const IdSet inExtent = input.table->SelectIds(run.UpdateQueryFilterByAOI(whole).filter);
        const IdSet presented = input.table->SelectIds(input.filter);
        std::vector<ObjectId> ids;
        std::vector<Geometry> lines;
        std::vector<LooseEnd> ends;
        WKSEnvelope extent;
        for (Feature& feature : run.Read(whole.OnlyShapes().Usable())) {
            if (inExtent.Contains(feature.oid)) {
                // lines.size() is the index this line is about to get, so its ends must be
                // recorded before the line is added.
                for (const DanglingEnd& end : dangles.EndsOf(feature.oid, feature.shape))
                    ends.push_back({lines.size(), end.path, end.atStart, presented.Contains(feature.oid)});
            }
            extent.Include(feature.shape.Envelope());
            ids.push_back(feature.oid);
            // The move comes last, as the dangles and the extent are taken from the shape. ids and
            // lines grow together, so one index serves both.
            lines.push_back(std::move(feature.shape));
        }

        const SpatialReference reference = input.GetSpatialReference();
        // Without a length, ends may grow by 1.5 times the longer side of all lines' extent. For
        // 1000 by 400 that is 1500, more than the diagonal of about 1077, so distance within the
        // extent is no limit.
        const ExtensionRules rules{
            .maxLength = run.Distance(Length, reference).value_or(1.5 * std::max(extent.Width(), extent.Height())),
            .toExtensions = run.Boolean(ExtendTo),
            .tolerance = run.XYToleranceOf(reference)};
        // Lines are extended in place, and the result names the changed ones. Only these are
        // written, each under the object id at the same index.
        for (size_t line : ExtendLines(lines, ends, rules, run.Poller())) {
            run.Tick();
            edit.SetShape(ids[line], std::move(lines[line]));
        }
        CommitShapeEdit(run, edit);
        // Done after the commit, and only for an input that is a layer. The selection is no longer
        // needed by then, as the input's filter was evaluated before the lines were read.
        if (input.layer)
            input.layer->selection.reset();
    }
};

template struct ClassRecordOf<GPLineExtend>;

}  // namespace kessaline
