/*
 * Moves the vertices of stored features onto nearby ends, vertices or edges of other features, as
 * the rows of a snap environment ask. The rows are first turned into records with distances in the
 * input's units, and indexes are built over the records before features are edited. A callback
 * then snaps each feature against those records, and turns down a result that would spoil a
 * polygon's rings. Features held back this way are gathered under a lock and named in one warning
 * at the end.
 */
#include <algorithm>
#include <mutex>

#include "engines/conflation/snapping.h"
#include "host/data/catalog.h"
#include "host/data/ids_text.h"
#include "host/geometry/shape_check.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/conflation/messages.h"

namespace kessaline {
namespace {

// The columns of a row in the order in which ParameterInfo declares them for the value table; both
// must change together.
enum Column { SnapFeatures, SnapType, SnapDistance };

constexpr Keyword<SnapKind> c_kinds[] = {
    {"END", SnapKind::End}, {"VERTEX", SnapKind::Vertex}, {"EDGE", SnapKind::Edge}};

using conflation::SnapRecord;

// Records are appended in row order, which is the order of preference that the tool promises. The
// parameter index is passed in, and the input supplies the units and the path for comparison.
std::vector<SnapRecord> ReadSnapEnvironment(Execution& run, int parameter, const FeatureSource& input) {
    const String inputPath = CanonicalPath(input.table->Path());
    const SpatialReference& reference = input.GetSpatialReference();
    std::vector<SnapRecord> records;
    for (const Value& row : run[parameter].Members()) {
        // A row without a distance is passed over here; UpdateMessages reports the same row to the
        // user as an error.
        const auto distance = row[SnapDistance].Get<LinearDistance>();
        if (!distance)
            continue;
        SnapRecord record{.features = run.DecodeFeatureLayer(row[SnapFeatures]).Everywhere()};
        // Both paths are brought to canonical form, so that two spellings of one path compare
        // equal when the record is marked as the input's own dataset.
        record.dataset = CanonicalPath(record.features.table->Path());
        // Distances may come in any linear unit, and are converted here to that of the input's
        // spatial reference.
        record.distance = run.ToUnits(*distance, reference, input.text, "snap distance");
        // The type is compared without regard to case, so "end" and "END" set the same code.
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
        // When the parameter already has an error its rows are not examined further.
        if (validation.HasError(SnapEnvironment))
            return;
        const std::span<const Value> rows = validation[SnapEnvironment].Members();
        for (size_t row = 0; row < rows.size(); ++row) {
            const auto distance = rows[row][SnapDistance].Get<LinearDistance>();
            // Messages count rows from 1, so the row at index 0 is reported as row 1. A distance
            // of exactly 0 is refused along with the negative ones.
            if (!distance)
                validation.SetBadParameter(SnapEnvironment, msg::SnapDistanceMissing(row + 1));
            else if (distance->value <= 0)
                validation.SetBadParameter(SnapEnvironment, msg::SnapDistanceNotPositive(row + 1));
        }
    }

    void Execute(Execution& run) override {
        const FeatureSource input = StoredFeatures(run.DecodeFeatureLayer(InFeatures));
        // Features of other types are refused before the snap environment is read or an edit
        // opened.
        if (input.GetFeatureType() != FeatureType::Simple)
            throw Error(msg::NotSimpleFeatures(input.text));
        std::vector<SnapRecord> records = ReadSnapEnvironment(run, SnapEnvironment, input);
        // The callback below searches the records, so their indexes have to exist before editing
        // starts.
        conflation::BuildSnapIndexes(run, records, input.GetSpatialReference());
        TableEdit edit = run.Edit(input);
        // A polygon whose vertices would come to cross or touch one another stays as it was, and is named.
        std::mutex guard;
        std::vector<ObjectId> folded;
        EditFeatures(run, edit, input, [&](const Feature& feature) -> std::optional<Geometry> {
            std::optional<Geometry> snapped = conflation::Snapped(feature, records);
            // The original shape is tested only when the snapped one fails. A polygon whose rings
            // already crossed is therefore still snapped, since snapping did not cause the fault.
            if (snapped && snapped->Type() == GeometryType::Polygon && !RingsAreSimple(*snapped) &&
                RingsAreSimple(feature.shape)) {
                // The lock covers only the shared list, so the snapping and ring tests of
                // different features do not wait for one another.
                const std::scoped_lock lock(guard);
                folded.push_back(feature.oid);
                return std::nullopt;
            }
            return snapped;
        });
        if (!folded.empty()) {
            // Sorting gives the warning a stable order, whatever order the callbacks added the ids
            // in. No lock is needed once EditFeatures has returned.
            std::ranges::sort(folded);
            run.Warn(Format("Snapping would make the rings of {} feature(s) of {} cross or touch themselves, so they "
                            "are left as they were: object ids {}. Snap them over a shorter distance, or mend them "
                            "after snapping with Repair Geometry.",
                            folded.size(), input.text, IdsText(folded)));
        }
    }
};

template struct ClassRecordOf<GPSnapFeatures>;

}  // namespace kessaline
