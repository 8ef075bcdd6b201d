/*
 * Changes shapes in place within one edit. Features of a join are first traced back to the stored
 * table; a pass over them then works out a replacement for each usable shape and applies it. The
 * commit comes last, so an exception on the way leaves the edit uncommitted. Unusable shapes are
 * counted and left alone.
 */
#include "server/shape_editing.h"

#include "host/data/joined_table.h"
#include "host/framework/messages.h"
#include "server/messages.h"

namespace kessaline {
namespace {

constexpr int64_t c_featuresNamedInWarnings = 25;

bool IsUsable(const Geometry& shape) {
    return IsGeometryValid(shape) && std::ranges::all_of(shape.XY(), IsFinite);
}

}  // namespace

// An index without an element counts as an unknown format and passes.
void CheckShapesCanBeEdited(Validation& validation, int index) {
    const DataFormat format = validation.Element(index) ? validation.Element(index)->format : DataFormat::Unknown;
    if (format == DataFormat::Coverage || format == DataFormat::Cad || format == DataFormat::Vpf)
        validation.SetBadParameter(index, msg::ReadOnlyDataset(validation.Text(index)));
}

FeatureSource StoredFeatures(FeatureSource features) {
    if (!features.table->IsJoin())
        return features;
    // The filter is settled into ids while the table is still the join, as it may name joined
    // fields; only then is the table swapped for its base.
    features.filter = {.ids = features.table->SelectIds(features.filter)};
    features.fieldInfo = {};
    features.table = BaseTable(features.table);
    return features;
}

FeatureSource DecodeFeaturesToEdit(const Execution& run, int index) {
    return StoredFeatures(run.DecodeFeatureLayer(index).Everywhere());
}

void CommitShapeEdit(Execution& run, TableEdit& edit) {
    const Table& table = edit.GetTable();
    const bool isEmpty = table.Count() == 0;
    edit.Commit();
    if (isEmpty)
        run.Warn(msg::EmptyOutput(table.Path()));
}

void EditShapes(Execution& run, const FeatureSource& features, const ShapeChange& change) {
    TableEdit edit = run.Edit(features);
    EditFeatures(run, edit, features, [&](const Feature& feature) { return change(feature.shape); });
}

void EditFeatures(Execution& run, TableEdit& edit, const FeatureSource& features,
                  const std::function<std::optional<Geometry>(const Feature&)>& change) {
    int64_t unusable = 0;
    run.Transform(
        features.OnlyShapes().Usable(),
        [&](const Feature& feature) { return IsUsable(feature.shape) ? change(feature) : std::nullopt; },
        [&](const Feature& feature, std::optional<Geometry>& replacement) {
            // An empty replacement deletes, and no replacement changes nothing. The latter also
            // stands for an unusable shape, so the test is made again to tell the two apart. With
            // 30 such shapes, 25 are named and one last warning gives the total.
            if (replacement && replacement->IsEmpty())
                edit.Delete(feature.oid);
            else if (replacement)
                edit.SetShape(feature.oid, std::move(*replacement));
            else if (!IsUsable(feature.shape) && ++unusable <= c_featuresNamedInWarnings)
                run.Warn(msg::CannotProcessFeature(feature.oid));
        });
    if (unusable > c_featuresNamedInWarnings)
        run.Warn(Format("In all, {} features have no usable shape and were left as they are.", unusable));
    CommitShapeEdit(run, edit);
}

}  // namespace kessaline
