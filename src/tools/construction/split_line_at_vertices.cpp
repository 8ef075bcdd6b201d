/*
 * Takes shapes apart into lines of two neighboring vertices each. SegmentsOf collects all segments
 * of a feature before InsertPieces writes them, as the shares of its values depend on their total
 * length.
 */
#include "host/geometry/paths.h"
#include "server/tool_component.h"
#include "tools/construction/pieces.h"

namespace kessaline {
namespace {

/// The triangles of a multipatch are listed by their corners, and have no segments.
bool HasSegments(const Geometry& shape, size_t path) {
    using enum PatchKind;
    // Only a multipatch is asked for its patch kind; paths of other shapes count as rings and so
    // have segments.
    const PatchKind kind = shape.Type() == GeometryType::Multipatch ? shape.PatchKindOf(path) : Ring;
    return kind != TriangleStrip && kind != TriangleFan && kind != Triangles;
}

std::vector<Geometry> SegmentsOf(const Geometry& shape) {
    std::vector<Geometry> segments;
    // An upper bound, since a path of n vertices has n - 1 segments.
    segments.reserve(shape.VertexCount());
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        // A path without segments gets an empty range, so the loop below passes over it.
        const PathRange range = HasSegments(shape, path) ? shape.Path(path) : PathRange{};
        // Adding to vertex instead of subtracting from the unsigned end keeps an empty range from
        // wrapping around. A range from 4 to 7 gives segments 4-5 and 5-6, never one across two
        // paths.
        for (size_t vertex = range.begin; vertex + 1 < range.end; ++vertex)
            segments.push_back(Subcurve(shape, {vertex}, {vertex + 1}));
    }
    return segments;
}

}  // namespace

class GPSplitLines final : public ToolComponent<GPSplitLines> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSplitLines",
        .classId = "1E90635E-1E5D-473E-A46D-E5082A313177"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Split Line At Vertices",
        .summary = "Writes each segment of lines and polygon outlines as a line of its own.",
    };

private:
    enum Index { InFeatures, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        // Polyline is stated here as in Execute, because the input may be of another type.
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures, {.shapeType = GeometryType::Polyline});
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        FeatureOutput output =
            run.CreateFeatureClass(OutFeatureClass, {.like = {input}, .shapeType = GeometryType::Polyline});
        for (const Feature& feature : run.Read(input, output.GetSpatialReference())) {
            std::vector<Geometry> segments = SegmentsOf(feature.shape);
            InsertPieces(feature, segments, output);
        }
        output.Commit();
    }
};

template struct ClassRecordOf<GPSplitLines>;

}  // namespace kessaline
