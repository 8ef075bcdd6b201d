/*
 * Moves the vertices and lines of several inputs together within a tolerance and edits the input
 * tables in place. The work is done in the coordinate system of the first input, and the changed
 * shapes are projected back to that of their own table. Edits are gathered per table, and none is
 * saved until integration has finished for all inputs. `Integrate` directs the steps, while
 * `EditedTable` holds the pending edits of a table.
 */
#include "engines/overlay/integrate.h"

#include <unordered_set>

#include "engines/overlay/messages.h"
#include "host/framework/messages.h"
#include "host/geometry/geodesy/transformation.h"

namespace kessaline {
namespace {

/// The features with a vertex beyond where a reference is valid. Projecting them cuts pieces off.
IdSet FeaturesOffTheMap(Execution& run, const FeatureSource& source, const SpatialReference& reference) {
    const Projector projector = run.ProjectorBetween(source.GetSpatialReference(), reference, {&source.table, 1});
    if (projector.IsIdentity())
        return {};
    // Projects the vertices as separate points, so that one beyond the valid area simply drops out
    // of the count. If 8 of 10 remain, the feature is listed. As a line or polygon, the shape
    // could gain vertices where it is cut, which would hide the loss.
    const auto verticesOnTheMap = [&](const Feature& feature) {
        Geometry vertices(GeometryType::Multipoint);
        for (WKSPoint point : feature.shape.XY())
            vertices.AddVertex({point.x, point.y});
        projector.Project(vertices, feature.oid);
        return vertices.VertexCount();
    };
    std::vector<ObjectId> ids;
    run.Transform(source.OnlyShapes(), verticesOnTheMap, [&](const Feature& feature, size_t count) {
        if (count < feature.shape.VertexCount())
            ids.push_back(feature.oid);
    });
    return IdSet(std::move(ids));
}

/// The edits of one table, which several inputs may present.
class EditedTable {
public:
    EditedTable(Execution& run, const FeatureSource& source, const SpatialReference& workingReference)
        : m_source(source),
          m_edit(source.table),
          m_back(run.ProjectorBetween(workingReference, source.GetSpatialReference())),
          m_defaultZ(run.GetEnvironment().GetDefaultZ()) {}

    const String& Name() const { return m_source.text; }
    bool Holds(const FeatureSource& source) const { return source.table == m_source.table; }

    void UpdateFeature(ObjectId id, Geometry shape) {
        // The first change to a row counts. If two inputs present the same table, feature 7 may
        // arrive twice, and the second arrival is ignored.
        if (!m_changed.insert(id).second)
            return;
        m_back.Project(shape, id);
        if (shape.IsEmpty())
            throw Error(Format("Feature {} of {} would move out of its coordinate system.", id, m_source.text));
        TransferAwareness(shape, m_source.GetGeometryDef(), m_defaultZ);
        m_edit.SetShape(id, std::move(shape));
    }

    void DeleteFeature(ObjectId id) {
        if (!m_changed.insert(id).second)
            return;
        m_edit.Delete(id);
        m_deleted.push_back(id);
    }

    void Finish() {
        const Table& table = *m_source.table;
        // A shapefile gets a spatial index with the edits if it has none.
        if (table.Format() == DataFormat::Shp && std::ranges::none_of(table.Indexes(), &TableIndex::spatial))
            m_edit.AddIndex({.spatial = true});
        m_isEmpty = table.Count() == 0;
        m_edit.Finish();
    }

    void Commit(Execution& run) {
        m_edit.Commit();
        WarnOfCollapsed(run, m_source, m_deleted, "were deleted");
        if (m_isEmpty)
            run.Warn(msg::EmptyOutput(m_source.text));
    }

private:
    FeatureSource m_source;
    AutoEditSession m_edit;
    Projector m_back;
    double m_defaultZ;
    std::unordered_set<ObjectId> m_changed;
    std::vector<ObjectId> m_deleted;
    bool m_isEmpty = false;
};

/// All that is likely to fail comes before the first table is saved. A failure after that says how far it came.
void CommitAll(Execution& run, std::deque<EditedTable>& tables) {
    for (EditedTable& table : tables)
        table.Finish();
    // The last check comes after all tables are prepared and before any is saved.
    run.CheckMayCommit();
    StringArray saved;
    try {
        for (EditedTable& table : tables) {
            table.Commit(run);
            // Noted only once its commit has returned. If the second of three tables fails, the
            // warning names the first; if the first fails, there is no warning. The error is
            // passed on in either case.
            saved.push_back(table.Name());
        }
    } catch (const Error&) {
        if (!saved.empty())
            run.Warn(Format("The changes to {} had been saved before the failure. Run the tool again to complete them.",
                            Join(saved, ", ")));
        throw;
    }
}

// Runs before any table is opened for editing. It also guarantees that there is a first input to
// take the reference from.
void CheckInputs(std::span<const InputObject> inputs) {
    if (inputs.empty())
        throw Error(msg::ValueNeeded("The list of input features"), E_INVALIDARG);
    for (const InputObject& input : inputs) {
        if (input.source.ShapeType() == GeometryType::Multipatch)
            throw Error(msg::NotSimpleFeatures(input.source.text));
        if (!input.source.table->CanEdit())
            throw Error(msg::CannotEditDataset(input.source.text));
    }
}

}  // namespace

void Integrate(Execution& run, std::vector<InputObject> inputs, std::optional<LinearDistance> clusterTolerance) {
    CheckInputs(inputs);
    // Copied out before the inputs are moved into the base on the next line.
    const SpatialReference reference = inputs.front().source.GetSpatialReference();
    OverlayBase base(run, std::move(inputs), reference);
    base.SetTolerance(SettleTolerance(run, clusterTolerance, reference));

    // The tables are locked before they are read, so that the edits apply to what was read.
    std::deque<EditedTable> tables;
    std::vector<EditedTable*> tableOfInput;
    std::vector<IdSet> offTheMap;
    for (const InputObject& input : base.Inputs()) {
        // Inputs on the same table share one set of edits. `tableOfInput` and `offTheMap` still
        // get one entry per input, so the class number of a feature can index both.
        const auto known = std::ranges::find_if(tables, [&](const EditedTable& t) { return t.Holds(input.source); });
        tableOfInput.push_back(known != tables.end() ? &*known : &tables.emplace_back(run, input.source, reference));
        offTheMap.push_back(FeaturesOffTheMap(run, input.source, reference));
    }

    Progressor progress = run.Progress("Updating features");
    const auto tableOf = [&](const Source& feature) -> EditedTable& {
        progress.Step();
        // Checked only for features that integration hands back, so one that lies partly off the
        // map but is not touched does no harm. The error comes before `CommitAll`, so no table has
        // been saved by then.
        if (offTheMap[feature.classNumber].Contains(feature.id)) {
            throw Error(Format("Part of {} lies beyond the first input's coordinate system, {}, and would be lost. "
                               "List its dataset first, or leave the feature out.",
                               base.Context().nameOf(feature), reference.Name()));
        }
        return *tableOfInput[feature.classNumber];
    };
    TE_Graph_Integrate(
        base.ReadInputs(),
        [&](const Source& feature, Geometry& shape) { tableOf(feature).UpdateFeature(feature.id, std::move(shape)); },
        [&](const Source& feature) { tableOf(feature).DeleteFeature(feature.id); });
    CommitAll(run, tables);
}

}  // namespace kessaline
