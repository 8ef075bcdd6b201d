/*
 * Brings line ends to the far ends of the links that touch them and stores the result in the input
 * data itself. Execute loads the links, and the adjacent lines and the border when given, into one
 * LinkGraph that works in the input's coordinate system. It then asks the graph about both ends of
 * each path and lets it adjust a working copy of the line. Changed lines are gathered during
 * reading and written afterwards, while changed adjacent lines are fetched from the graph and go
 * through a second edit.
 */
#include "engines/conflation/edgematch.h"
#include "host/geometry/projection.h"
#include "server/messages.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"
#include "tools/conflation/messages.h"

namespace kessaline {

class GPEdgematchFeatures final : public ToolComponent<GPEdgematchFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPEdgematchFeatures",
        .classId = "D39C39AD-3F4C-4079-87F8-D4022D7E2DE7"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Edgematch Features",
        .summary = "Brings the line ends that edgematch links touch to the links' other ends, in place: by moving "
                   "the end, adding a segment or adjusting all vertices, with the adjacent lines there too.",
    };

private:
    // These values serve as parameter positions, so they must keep the order in which
    // ParameterInfo adds the parameters.
    enum Index { InFeatures, InLinkFeatures, Method, AdjacentFeatures, BorderFeatures, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("in_link_features", {31038, "Input Link Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("method", {31026, "Method"}, DataType::Text)
            .Keywords("MOVE_ENDPOINT,ADD_SEGMENT,ADJUST_VERTICES")
            .Optional("MOVE_ENDPOINT");
        list.Input("adjacent_features", {31044, "Adjacent Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline})
            .Optional();
        list.Input("border_features", {31051, "Border Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline, GeometryType::Polygon})
            .Optional();
        list.Derived("out_feature_class", {2745, "Output Features"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void Validate(Validation& validation) override {
        CheckNotTheInput(validation, InLinkFeatures, InFeatures);
        CheckNotTheInput(validation, AdjacentFeatures, InFeatures);
    }

    void UpdateMessages(Validation& validation) override {
        CheckShapesCanBeEdited(validation, InFeatures);
        if (validation.Has(AdjacentFeatures))
            CheckShapesCanBeEdited(validation, AdjacentFeatures);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = StoredFeatures(run.DecodeFeatureLayer(InFeatures));
        const FeatureSource links = run.DecodeFeatureLayer(InLinkFeatures).Everywhere();
        CheckSameDatum(input, links);
        std::optional<FeatureSource> adjacent, border;
        if (run.Has(AdjacentFeatures)) {
            adjacent = StoredFeatures(run.DecodeFeatureLayer(AdjacentFeatures));
            CheckSameDatum(input, *adjacent);
        }
        if (run.Has(BorderFeatures)) {
            border = run.DecodeFeatureLayer(BorderFeatures);
            CheckSameDatum(input, *border);
        }
        // Optional layers that were not given stand as null and are passed over. An empty layer
        // draws only a warning, and the run goes on.
        const FeatureSource* sources[] = {&input, &links, adjacent ? &*adjacent : nullptr, border ? &*border : nullptr};
        for (const FeatureSource* source : sources) {
            if (source && source->Count() == 0)
                run.Warn(msg::NoFeaturesFound());
        }

        // Everything handed to the graph is loaded in this system, so the points it returns can be
        // put straight into the input's lines.
        const SpatialReference& reference = input.GetSpatialReference();
        conflation::LinkGraph graph;
        graph.LoadLinks(run, links, reference, links.FindField("src_FID"), links.FindField("tgt_FID"));
        if (adjacent)
            graph.BuildEndNodes(run, *adjacent, reference);
        if (border)
            graph.BuildBorderIndex(run, *border, reference);

        const conflation::EdgematchMethod method = conflation::EdgematchMethodOf(run.Text(Method));
        run.Inform(msg::OutputEdgematchedFeatures());
        // Shapes wait here until the read loop has ended, so the input is not edited while it is
        // being read.
        std::vector<std::pair<ObjectId, Geometry>> changed;
        int64_t endsLeft = 0;
        for (const Feature& feature : run.Read(input.OnlyShapes().Usable())) {
            if (feature.shape.Type() != GeometryType::Polyline || feature.shape.IsEmpty())
                continue;
            Geometry line = feature.shape;
            // Both flags cover the whole feature, not one path: a single failed end discards what
            // was done to the other ends of the same line.
            bool adjusted = false, failed = false;
            for (size_t path = 0; path < line.PathCount() && !failed; ++path) {
                for (const bool atStart : {true, false}) {
                    // Taken anew for each end, because AdjustEnd may change the vertices at the
                    // start, and a span from before that call could point at storage that is gone.
                    const std::span<const WKSPoint> points = line.PathXY(path);
                    if (points.empty())
                        break;
                    const auto partner = graph.FindLinkAtPoint(feature.oid, atStart ? points.front() : points.back());
                    if (!partner)
                        continue;
                    // The first end that cannot be adjusted stops the work on this feature: the
                    // break leaves the loop over the two ends, and `failed` stops the loop over
                    // the paths.
                    if (!graph.AdjustEnd(line, path, atStart, partner->point, method)) {
                        ++endsLeft;
                        failed = true;
                        break;
                    }
                    adjusted = true;
                }
            }
            // If the start was moved but the end failed, the half-adjusted copy is dropped and the
            // stored line stays as it was. The comparison also keeps lines out of the edit whose
            // adjustment left the shape equal to the stored one.
            if (adjusted && !failed && line != feature.shape)
                changed.emplace_back(feature.oid, std::move(line));
        }

        TableEdit edit = run.Edit(input);
        for (auto& [oid, shape] : changed)
            edit.SetShape(oid, std::move(shape));
        std::optional<TableEdit> adjacentEdit;
        // The second edit is opened only when the graph has changed adjacent lines, so the later
        // steps test the optional and not the parameter.
        if (adjacent && !graph.ChangedAdjacentLines().empty()) {
            adjacentEdit.emplace(run.Edit(*adjacent));
            // The graph keeps adjacent lines in the input's system, so they must return to their
            // own before they are stored. No projector is made when the two systems are the same.
            const std::optional<Projector> back =
                reference.SameCoordinateSystem(adjacent->GetSpatialReference())
                    ? std::nullopt
                    : std::optional<Projector>(std::in_place, reference, adjacent->GetSpatialReference());
            for (const auto& [oid, shape] : graph.ChangedAdjacentLines()) {
                // The graph's list is only read here, so projection works on a copy.
                Geometry stored = shape;
                if (back)
                    back->Project(stored);
                adjacentEdit->SetShape(oid, std::move(stored));
            }
        }
        if (endsLeft > 0)
            run.Warn(msg::LineEndsLeft(endsLeft));
        // Both edits finish before either commits, so an exception from either Finish comes before
        // anything has been committed.
        edit.Finish();
        if (adjacentEdit)
            adjacentEdit->Finish();
        edit.Commit();
        if (adjacentEdit)
            adjacentEdit->Commit();
    }
};

template struct ClassRecordOf<GPEdgematchFeatures>;

}  // namespace kessaline
