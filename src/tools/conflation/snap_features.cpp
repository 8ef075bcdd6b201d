#include "host/data/catalog.h"
#include "host/geometry/snapping_index.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/conflation/messages.h"

namespace kessaline {
namespace {

enum Column { SnapFeatures, SnapType, SnapDistance };

constexpr Keyword<SnapKind> c_kinds[] = {
    {"END", SnapKind::End}, {"VERTEX", SnapKind::Vertex}, {"EDGE", SnapKind::Edge}};

/// One row of the snap environment. Rows of one dataset share its index; a row with the distance of an earlier one is
/// folded into it, whose code then tries both rows' kinds in their order.
struct SnapRecord {
    String dataset;
    FeatureSource features;
    double distance = 0;
    int code = 0;
    bool sameAsInput = false;
    bool folded = false;
    std::shared_ptr<const PointIndex> points;
    std::shared_ptr<const LineIndex> lines;

    std::optional<WKSPoint> SnapClosest(WKSPoint point, ObjectId feature) const {
        const int64_t excluded = sameAsInput ? feature : -1;
        return lines    ? lines->SnapClosest(point, excluded, distance, code)
               : points ? points->SnapClosest(point, excluded, distance, code)
                        : std::nullopt;
    }
};

std::vector<SnapRecord> ReadSnapEnvironment(const Execution& run, int parameter, const FeatureSource& input) {
    const String inputPath = CanonicalPath(input.table->Path());
    const SpatialReference& reference = input.GetSpatialReference();
    std::vector<SnapRecord> records;
    for (const Value& row : run[parameter].Members()) {
        const auto distance = row[SnapDistance].Get<LinearDistance>();
        if (!distance)
            continue;
        SnapRecord record{.features = run.DecodeFeatureLayer(row[SnapFeatures]).Everywhere()};
        record.dataset = CanonicalPath(record.features.table->Path());
        record.distance = reference.ToUnits(*distance);
        for (const auto& [name, kind] : c_kinds) {
            if (EqualsNoCase(name, row[SnapType].Text()))
                record.code = static_cast<int>(kind);
        }
        record.sameAsInput = record.dataset == inputPath;
        if (record.code)
            records.push_back(std::move(record));
    }
    return records;
}

/// Folds the rows of one dataset and distance, and gives each dataset one index of its features as they are now.
void BuildIndexes(Execution& run, std::vector<SnapRecord>& records, const FeatureSource& input) {
    const SpatialReference& reference = input.GetSpatialReference();
    const double tolerance = 100 * reference.XYResolution();
    for (size_t i = 0; i < records.size(); ++i) {
        SnapRecord& record = records[i];
        const auto earlier = std::find_if(records.begin(), records.begin() + static_cast<ptrdiff_t>(i),
                                          [&](const SnapRecord& other) { return other.dataset == record.dataset; });
        if (earlier != records.begin() + static_cast<ptrdiff_t>(i)) {
            if (std::abs(earlier->distance - record.distance) < tolerance) {
                earlier->code = 10 * earlier->code + record.code;
                record.folded = true;
            }
            record.points = earlier->points;
            record.lines = earlier->lines;
            continue;
        }
        const GeometryType type = record.features.GetGeometryDef().type;
        if (type == GeometryType::Point || type == GeometryType::Multipoint) {
            auto points = std::make_shared<PointIndex>();
            for (const Feature& feature : run.Read(record.features.OnlyShapes(), reference)) {
                for (const WKSPoint& point : feature.shape.XY())
                    points->AddFeature(feature.oid, point);
            }
            points->FinishAdding();
            record.points = std::move(points);
        } else {
            auto lines = std::make_shared<LineIndex>();
            for (const Feature& feature : run.Read(record.features.OnlyShapes(), reference))
                lines->AddFeature(feature.oid, feature.shape);
            lines->FinishAdding();
            record.lines = std::move(lines);
        }
    }
}

/// The shape with each vertex moved to the first place that a row finds for it, or none when none moved.
std::optional<Geometry> Snapped(const Feature& feature, std::span<const SnapRecord> records) {
    Geometry shape = feature.shape;
    bool moved = false;
    for (WKSPoint& vertex : shape.XY()) {
        for (const SnapRecord& record : records) {
            if (record.folded)
                continue;
            if (const auto place = record.SnapClosest(vertex, feature.oid)) {
                moved |= *place != vertex;
                vertex = *place;
                break;
            }
        }
    }
    return moved ? std::optional(std::move(shape)) : std::nullopt;
}

}  // namespace

class GPSnapFeatures final : public ToolComponent<GPSnapFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSnapFeatures",
        .classId = "FE353998-5466-4E07-8281-9F9EAE917056"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Snap Features",
        .summary = "Moves the vertices of features in place onto the nearest ends, vertices or edges of other "
                   "features within a distance, trying the rows of the snap environment in their order.",
    };

private:
    enum Index { InFeatures, SnapEnvironment, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("snap_environment", {2015, "Snap Environment"},
                   DataType::ValueTable({{{2243, "Features"}, DataType::FeatureLayer},
                                         {{2012, "Type"}, DataType::Text},
                                         {{2014, "Distance"}, DataType::LinearUnit}}))
            .Within(Domain::Columns({Domain(), Domain::Keywords("END,VERTEX,EDGE"), Domain()}));
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass).SameAs(InFeatures);
    }

    void UpdateMessages(Validation& validation) override {
        CheckShapesCanBeEdited(validation, InFeatures);
        if (validation.HasError(SnapEnvironment))
            return;
        const std::span<const Value> rows = validation[SnapEnvironment].Members();
        for (size_t row = 0; row < rows.size(); ++row) {
            const auto distance = rows[row][SnapDistance].Get<LinearDistance>();
            if (!distance)
                validation.SetBadParameter(SnapEnvironment, msg::SnapDistanceMissing(row + 1));
            else if (distance->value <= 0)
                validation.SetBadParameter(SnapEnvironment, msg::SnapDistanceNotPositive(row + 1));
        }
    }

    void Execute(Execution& run) override {
        const FeatureSource input = StoredFeatures(run.DecodeFeatureLayer(InFeatures));
        std::vector<SnapRecord> records = ReadSnapEnvironment(run, SnapEnvironment, input);
        BuildIndexes(run, records, input);
        TableEdit edit = run.Edit(input);
        EditFeatures(run, edit, input, [&](const Feature& feature) { return Snapped(feature, records); });
    }
};

template const ComponentClass& ClassOf<GPSnapFeatures>();

}  // namespace kessaline
