/*
 * Writes points taken from the vertices, middles or ends of features, each with the attributes and
 * original ID of its source. Execute chooses between two paths. Most modes read shapes already in
 * the output's reference and let ChooseVertices pick from them, while the dangle mode first
 * analyzes the lines as a whole and then projects the end points one by one. Both paths insert
 * through InsertPoint, and both share the final commit.
 */
#include <set>

#include "engines/overlay/find_dangles.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/paths.h"
#include "server/field_helpers.h"
#include "server/tool_component.h"
#include "tools/construction/messages.h"

namespace kessaline {
namespace {

enum class PointLocationMode { All = 1, Mid, Start, End, BothEnds, Dangle };

constexpr Keyword<PointLocationMode> c_locations[] = {
    {"ALL", PointLocationMode::All},
    {"MID", PointLocationMode::Mid},
    {"START", PointLocationMode::Start},
    {"END", PointLocationMode::End},
    {"BOTH_ENDS", PointLocationMode::BothEnds},
    {"DANGLE", PointLocationMode::Dangle},
};

const Field c_dangleLength{.name = "DANGLE_LEN", .type = FieldType::Double};

// Copies one path into a line of its own, so that the distance is measured along that path alone.
// A path of length 10 gives the point at distance 5, which need not be a vertex.
Vertex Midpoint(const Geometry& shape, size_t path) {
    Geometry line = shape.EmptyLike(GeometryType::Polyline);
    line.AddPath(shape, path);
    return PointAtDistance(line, line.Length() / 2);
}

/// Points are their own vertices in every mode.
std::vector<Vertex> ChooseVertices(const Geometry& shape, PointLocationMode mode) {
    using enum PointLocationMode;
    std::vector<Vertex> chosen;
    // Points have no ends or middle to choose, so they take this branch whatever the mode.
    if (mode == All || Dimension(shape.Type()) == 0) {
        for (size_t vertex = 0; vertex < shape.VertexCount(); ++vertex)
            chosen.push_back(shape.VertexAt(vertex));
        return chosen;
    }
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        // An empty path has no first vertex, and range.end - 1 would lie outside it.
        if (range.Size() == 0)
            continue;
        if (mode == Mid)
            chosen.push_back(Midpoint(shape, path));
        if (mode == Start || mode == BothEnds)
            chosen.push_back(shape.VertexAt(range.begin));
        // The range is half open: a path over 5 to 9 starts at vertex 5 and ends at vertex 8. In
        // the mode for both ends, a path of one vertex gives one point, not the same point twice.
        if (mode == End || (mode == BothEnds && range.Size() > 1))
            chosen.push_back(shape.VertexAt(range.end - 1));
    }
    return chosen;
}

Geometry PointAt(const Feature& feature, const Vertex& vertex) {
    Geometry point = feature.shape.EmptyLike(GeometryType::Point);
    point.AddVertex(vertex);
    return point;
}

// Takes the point by value because the insert consumes it. WriteDangles and Execute both end here,
// so the two paths fill the original ID in the same way.
void InsertPoint(const Feature& feature, Geometry point, FeatureOutput& output) {
    output.CopyAttributes(feature);
    output.Set(c_origFid, feature.oid);
    output.Insert(std::move(point));
}

/// A line beyond the extent still keeps those that it meets from dangling.
void WriteDangles(Execution& run, const FeatureSource& lines, FeatureOutput& output) {
    const Dangles dangles = FindDangles(run, lines.Everywhere());
    // Only the end points are projected. The lines themselves are read without a target reference,
    // so that EndsOf gets them unprojected.
    const Projector projector =
        run.ProjectorBetween(lines.GetSpatialReference(), output.GetSpatialReference(), {&lines.table, 1});
    for (const Feature& line : run.Read(lines)) {
        // Starts afresh for each line, so it removes repeats within a line only.
        std::set<const DangleRecord*> written;
        for (const auto& [path, atStart, dangle] : dangles.EndsOf(line.oid, line.shape)) {
            const PathRange range = line.shape.Path(path);
            Geometry point = PointAt(line, line.shape.VertexAt(atStart ? range.begin : range.end - 1));
            projector.Project(point, line.oid);
            // Two ends of a line that share one record give one point. The emptiness test comes
            // first: an end that is lost in projection does not mark its record as written, and
            // another end can still stand for it.
            if (point.IsEmpty() || !written.insert(dangle).second)
                continue;
            output.Set(c_dangleLength, dangle->length);
            InsertPoint(line, std::move(point), output);
        }
    }
}

}  // namespace

class GPCreatePoints final : public ToolComponent<GPCreatePoints> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreatePoints",
        .classId = "DD308A9D-8DB7-460F-B670-4B03C7E56B03"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Feature Vertices To Points",
        .summary = "Writes a point for each vertex of the input, for the middle or the ends of each part, or for each "
                   "line end that meets no other line.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, PointLocation };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("point_location", {2766, "Point Type"}, DataType::Text).Keywords(c_locations).Optional("ALL");
    }

    static bool WantsDangles(const ParameterValues& values) {
        return values.Choice(PointLocation, c_locations) == PointLocationMode::Dangle;
    }

    // Validate and Execute both build their output from this, so the fields announced beforehand
    // are those that get written. The length field exists only in the dangle mode.
    static OutputSpec OutputFor(const ParameterValues& values) {
        return {.like = {values.DecodeFeatureLayer(InFeatures)},
                .shapeType = GeometryType::Point,
                .extraFields = WantsDangles(values) ? Fields{c_origFid, c_dangleLength} : Fields{c_origFid}};
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, {}, OutputFor(validation));
        const GeometryType type = validation.ShapeType(InFeatures);
        // The type Null raises no error here; other types that are not lines do.
        if (WantsDangles(validation) && type != GeometryType::Null && type != GeometryType::Polyline)
            validation.SetBadParameter(PointLocation, msg::DanglesNeedLines(validation.Text(InFeatures)));
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const PointLocationMode mode = run.Choice(PointLocation, c_locations);
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, OutputFor(run));
        if (mode == PointLocationMode::Dangle) {
            WriteDangles(run, input, output);
        } else {
            for (const Feature& feature : run.Read(input, output.GetSpatialReference())) {
                // A feature without vertices yields nothing to loop over, and so leaves no row and
                // no warning.
                for (const Vertex& vertex : ChooseVertices(feature.shape, mode))
                    InsertPoint(feature, PointAt(feature, vertex), output);
            }
        }
        output.Commit();
    }
};

template struct ClassRecordOf<GPCreatePoints>;

}  // namespace kessaline
