#include <numbers>

#include "host/geometry/line_extension.h"
#include "host/geometry/spatial_index.h"
#include "host/planar/planar_graph.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"

namespace kessaline {
namespace {

/// The ends of paths that dangle once the lines have been joined wherever they meet, in the order of the lines.
std::vector<LooseEnd> FindLooseEnds(std::span<const Geometry> lines, const TE_Context& context) {
    TE_Graph graph(context);
    for (int64_t line = 0; line < std::ssize(lines); ++line)
        graph.Add(lines[line], {.id = line});
    std::vector<WKSEnvelope> dangles;
    std::vector<size_t> owners;
    TE_Graph_Integrate_And_Get_Arcs(graph, [&](const TE_Feature& arc) {
        for (const Source& line : arc.sources) {
            if (arc.startDangles)
                dangles.push_back(EnvelopeOf(arc.shape.XY().front()));
            if (arc.endDangles)
                dangles.push_back(EnvelopeOf(arc.shape.XY().back()));
            owners.resize(dangles.size(), line.id);
        }
    });

    const SpatialIndex index(dangles);
    const double reach = context.tolerance * std::numbers::sqrt2;
    const auto isLoose = [&](size_t line, WKSPoint end) {
        return index.Any(EnvelopeOf(end).Expanded(reach), [&](size_t dangle) {
            return owners[dangle] == line && Distance(dangles[dangle].Center(), end) < reach;
        });
    };
    std::vector<LooseEnd> ends;
    for (size_t line = 0; line < lines.size(); ++line) {
        for (size_t path = 0; path < lines[line].PathCount(); ++path) {
            const auto points = lines[line].PathXY(path);
            for (bool atStart : {true, false}) {
                if (!points.empty() && isLoose(line, atStart ? points.front() : points.back()))
                    ends.push_back({line, path, atStart});
            }
        }
    }
    return ends;
}

}  // namespace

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
        std::vector<ObjectId> ids;
        std::vector<Geometry> lines;
        WKSEnvelope extent;
        for (Feature& feature : run.Read(whole.OnlyShapes())) {
            extent.Include(feature.shape.Envelope());
            ids.push_back(feature.oid);
            lines.push_back(std::move(feature.shape));
        }
        const SpatialReference reference = input.GetSpatialReference();
        const ExtensionRules rules{
            .maxLength = run.Distance(Length, reference).value_or(1.5 * std::max(extent.Width(), extent.Height())),
            .toExtensions = run.Boolean(ExtendTo),
            .tolerance = reference.XYTolerance()};

        const auto nameOf = [&](const Source& line) { return Format("feature {} of {}", ids[line.id], input.text); };
        std::vector<LooseEnd> ends = FindLooseEnds(lines, {rules.tolerance, run.Poller(), nameOf});
        const IdSet inExtent = input.table->SelectIds(run.UpdateQueryFilterByAOI(whole).filter);
        const IdSet presented = input.table->SelectIds(input.filter);
        std::erase_if(ends, [&](const LooseEnd& end) { return !inExtent.Contains(ids[end.line]); });
        for (LooseEnd& end : ends)
            end.movable = presented.Contains(ids[end.line]);

        for (size_t line : ExtendLines(lines, ends, rules, run.Poller())) {
            run.Tick();
            edit.SetShape(ids[line], std::move(lines[line]));
        }
        CommitShapeEdit(run, edit);
        if (input.layer)
            input.layer->selection.reset();
    }
};

template const ComponentClass& ClassOf<GPLineExtend>();

}  // namespace kessaline
