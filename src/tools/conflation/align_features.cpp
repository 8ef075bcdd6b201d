/*
 * Snaps input lines to nearby target lines and writes the new shapes back to the input's own rows.
 * Execute first gives the engine all input lines, then aligns them to one target after another,
 * and opens the edit only when the engine has its results. New shapes and confidences then go
 * through one edit with a single commit.
 */
#include "engines/conflation/align.h"
#include "server/messages.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"
#include "tools/conflation/match_fields.h"
#include "tools/conflation/messages.h"

namespace kessaline {
namespace {

const Field c_confidence{.name = "AF_CONF", .type = FieldType::Integer};

}  // namespace

class GPAlignFeatures final : public ToolComponent<GPAlignFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAlignFeatures",
        .classId = "950C4662-B187-43D4-BA22-804093FC5D28"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Align Features",
        .summary = "Moves the stretches of input lines that run along target lines within a distance onto the "
                   "target lines' own vertices, in place, and scores each changed line in the field AF_CONF.",
    };

private:
    // The enumerators stand in the order in which ParameterInfo declares the parameters, so a new
    // parameter has to be put at the same place in both.
    enum Index { InFeatures, TargetFeatures, SearchDistance, MatchFields, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline, GeometryType::Polygon});
        list.Input("target_features", {31033, "Target Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline, GeometryType::Polygon});
        list.Input("search_distance", {2868, "Search Distance"}, DataType::LinearUnit).DependsOn(TargetFeatures);
        AddMatchFieldsParameter(list);
        list.Derived("out_feature_class", {2745, "Output Features"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        ValidateMatchFields(validation, InFeatures, TargetFeatures, MatchFields);
        // A distance that is missing or cannot be read is passed over here; zero is refused along
        // with negative values, since nothing lies within it.
        const auto distance = validation[SearchDistance].Get<LinearDistance>();
        if (distance && distance->value <= 0)
            validation.SetBadParameter(SearchDistance, msg::ValueTooSmall(validation.Text(SearchDistance)));
    }

    void UpdateMessages(Validation& validation) override { CheckShapesCanBeEdited(validation, InFeatures); }

    void Execute(Execution& run) override {
        const FeatureSource input = StoredFeatures(run.DecodeFeatureLayer(InFeatures));
        const FeatureSource target = run.DecodeFeatureLayer(TargetFeatures);
        CheckSameDatum(input, target);
        const SpatialReference& reference = input.GetSpatialReference();
        const double searchDistance = run.Distance(SearchDistance, reference).value_or(1.0);

        // Both extents grow by the search distance, so that a straight target, or lines just beside it, are met.
        WKSEnvelope inputExtent, targetExtent;
        conflation::AlignEngine engine(searchDistance, run.XYToleranceOf(reference));
        for (const Feature& line : run.Read(input.OnlyShapes().Usable())) {
            inputExtent.Include(line.shape.Envelope());
            engine.AddInputLine(line.oid, line.shape);
        }
        // The targets are kept in memory because AlignTo needs the common extent, which is known
        // only after the last target has been read. They are read in the input's spatial
        // reference, so that distances and extents compare.
        std::vector<Geometry> targets;
        for (const Feature& line : run.Read(target.OnlyShapes().Usable(), reference)) {
            targetExtent.Include(line.shape.Envelope());
            targets.push_back(line.shape);
        }
        // For example, with a distance of 5, a level target at y = 10 covers y 5 to 15 and a level
        // input at y = 17 covers 12 to 22, so they share 12 to 15. The lines are 7 apart all the
        // same: this is a coarse test, and the engine gets the distance itself.
        const WKSEnvelope extent =
            inputExtent.Expanded(searchDistance).Intersection(targetExtent.Expanded(searchDistance));
        // Extents that only touch along an edge share a strip of no width, which counts as apart
        // too.
        if (extent.IsEmpty() || extent.Width() * extent.Height() == 0)
            throw Error(msg::InputsApart(input.text, target.text));

        Progressor progress = run.Progress("Aligning", static_cast<int64_t>(targets.size()));
        for (const Geometry& line : targets) {
            progress.Step();
            engine.AlignTo(run, line, extent);
        }

        TableEdit edit = run.Edit(input);
        // An AF_CONF field left by an earlier run is used again. Rows for which the engine gives
        // no confidence keep the value they have.
        std::optional<int> field = input.FindField(c_confidence.name);
        if (!field)
            field = edit.AddField(c_confidence);
        for (const auto& [oid, shape] : engine.ChangedShapes())
            edit.SetShape(oid, shape);
        for (const auto& [oid, confidence] : engine.Confidences())
            edit.SetValue(oid, *field, confidence);
        edit.Commit();
    }
};

template struct ClassRecordOf<GPAlignFeatures>;

}  // namespace kessaline
