#include "engines/overlay/find_dangles.h"
#include "host/geometry/paths.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"

namespace kessaline {
namespace {

struct TrimRules {
    double dangleLength = 0;
    /// Whether a path goes that is nothing but its two dangles. One that is a single dangle always does.
    bool deleteShorts = true;
    double tolerance = 0;
};

/// The lengths to be cut from the ends of a path.
struct Cuts {
    std::optional<double> atStart, atEnd;
};

/// A cut that misses a vertex by less than the tolerance is made there, so that it leaves no tiny segment.
PathPosition CutPosition(const Geometry& line, double distance, double tolerance) {
    const PathPosition position = PathMeasure(line).PositionAt(distance);
    if (position.share == 0)
        return position;
    const size_t nearer = position.vertex + (position.share > 0.5);
    return Distance(line.XY()[nearer], VertexAt(line, position).XY()) < tolerance ? PathPosition{nearer} : position;
}

/// What is left of a line of one path; empty when that is nothing.
Geometry TrimPath(const Geometry& line, const Cuts& cuts, const TrimRules& rules) {
    const double from = cuts.atStart.value_or(0), to = line.Length() - cuts.atEnd.value_or(0);
    if (to - from > rules.tolerance) {
        const PathPosition start = cuts.atStart ? CutPosition(line, from, rules.tolerance) : PathPosition{0};
        const PathPosition end =
            cuts.atEnd ? CutPosition(line, to, rules.tolerance) : PathPosition{line.VertexCount() - 1};
        if (start < end)
            return Subcurve(line, start, end);
    }
    return cuts.atStart && cuts.atEnd && !rules.deleteShorts ? line : Geometry();
}

/// None when the feature has nothing to lose.
std::optional<Geometry> TrimFeature(const Feature& feature, const Dangles& dangles, const TrimRules& rules) {
    const Geometry& shape = feature.shape;
    std::vector<Cuts> cuts;
    for (const auto& [path, atStart, dangle] : dangles.EndsOf(feature.oid, shape)) {
        if (dangle->length > rules.dangleLength)
            continue;
        cuts.resize(shape.PathCount());
        (atStart ? cuts[path].atStart : cuts[path].atEnd) = dangle->length;
    }
    if (cuts.empty())
        return std::nullopt;

    Geometry trimmed = shape.EmptyLike(GeometryType::Polyline);
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        Geometry line = shape.EmptyLike(GeometryType::Polyline);
        line.AddPath(shape, path);
        trimmed.Append(cuts[path].atStart || cuts[path].atEnd ? TrimPath(line, cuts[path], rules) : line);
    }
    return trimmed;
}

}  // namespace

class GPTrimLine final : public ToolComponent<GPTrimLine> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTrimLine",
        .classId = "E46C8D34-7DF6-432F-8ECF-8F245C1E4353"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Trim Line",
        .summary = "Cuts dangling line ends of at most a length back to the first line that they meet, in place. "
                   "Without a length every dangle goes, and by default so does every line that meets no other.",
    };

private:
    enum Index { InFeatures, DangleLength, DeleteShorts, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("dangle_length", {2133, "Dangle Length"}, DataType::LinearUnit).Optional().DependsOn(InFeatures);
        list.Switch("delete_shorts", {2134, "Delete Short Features"}, "DELETE_SHORT", "KEEP_SHORT", true);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void UpdateMessages(Validation& validation) override {
        CheckShapesCanBeEdited(validation, InFeatures);
        // The text is read because -1 would pass for no value, and so for no limit on what is deleted.
        const auto length = LinearDistance::Parse(validation.Parameters()[DangleLength].text);
        if (length && length->value < 0)
            validation.SetBadParameter(DangleLength, msg::NegativeValue("The dangle length"));
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.UpdateQueryFilterByAOI(DecodeFeaturesToEdit(run, InFeatures));
        const SpatialReference reference = input.GetSpatialReference();
        const TrimRules rules{.dangleLength = run.Distance(DangleLength, reference).value_or(c_infinity),
                              .deleteShorts = run.Boolean(DeleteShorts),
                              .tolerance = run.XYToleranceOf(reference)};
        TableEdit edit = run.Edit(input);

        // Every line is part of the network, also those that the layer or the extent leaves out.
        const Dangles dangles = FindDangles(run, input.table);
        EditFeatures(run, edit, input, [&](const Feature& line) { return TrimFeature(line, dangles, rules); });
        if (input.layer)
            input.layer->selection.reset();
    }
};

template struct ClassRecordOf<GPTrimLine>;

}  // namespace kessaline
