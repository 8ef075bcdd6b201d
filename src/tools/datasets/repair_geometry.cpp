/*
 * Repairs the shapes of a feature class in place and can delete features that have no shape. Each
 * feature first passes through RepairUntilSound, which alters the shape in memory and notes what
 * it found; a second step then compares envelopes, records messages and puts the change into the
 * edit. The tool commits if the report has entries and publishes them only afterwards, so no
 * repair is announced that was not saved. Shapes that cannot be mended, or whose coordinates are
 * too large, cause a warning instead.
 */
#include "host/data/joined_table.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/usable_positions.h"
#include "platform/directories.h"
#include "platform/fault.h"
#include "platform/guid.h"
#include "server/tool_component.h"
#include "tools/datasets/geometry_problems.h"
#include "tools/datasets/messages.h"

namespace kessaline {
namespace {

// The number of problems that may be repaired in one shape before it is given up.
constexpr size_t c_maxCycles = 10;

/// What was done to a shape.
struct Repair {
    WKSEnvelope envelopeBefore;
    // In the order found. The same kind can occur more than once, as each cycle adds what its
    // check reports.
    std::vector<GeometryProblem> problems;
    bool isStillFaulty = false;
    /// A vertex of finite coordinates too large to compute with, for which the shape is left as it is.
    std::optional<WKSPoint> beyondReach;
};

// Checks and repairs in turn, because mending one problem can expose or cause another. On return
// the shape is either changed, with its problems listed, or as it came, with none listed.
Repair RepairUntilSound(Geometry& shape, const GeometryDef& definition) {
    // Taken before any repair, since it is later compared with the envelope stored for the
    // unrepaired shape.
    Repair repair{shape.Envelope()};
    // Such a shape may be sound, and nothing that could be done to it would be known to keep it so.
    if (const auto far = FirstUnusableVertex(shape); far && std::isfinite(far->x) && std::isfinite(far->y)) {
        repair.beyondReach = far;
        return repair;
    }
    const Geometry original = shape;
    // A repair may remove everything there is; an empty shape ends the loop and counts as
    // repaired.
    while (NeedsSimplicityTest(definition) && !shape.IsEmpty()) {
        const auto problem = CheckShape(shape, definition.spatialReference);
        // After ten repairs there is one more check. If it finds nothing, the shape is sound; if
        // it finds an eleventh problem, the shape is given up.
        repair.isStillFaulty = problem && repair.problems.size() == c_maxCycles;
        if (!problem || repair.isStillFaulty)
            break;
        repair.problems.push_back(*problem);
        // A true result ends the loop without another check; the problem just listed still counts
        // as repaired.
        if (RepairShape(shape, definition.spatialReference))
            break;
    }
    // What could not be mended is left as it was, and is not said to be repaired.
    if (repair.isStillFaulty) {
        shape = original;
        // With no problems listed, the caller does not write the shape on their account;
        // isStillFaulty stays set and leads to the warning.
        repair.problems.clear();
    }
    return repair;
}

/// The changes of a run, to be told once they have been committed.
class RepairReport {
public:
    bool IsEmpty() const { return m_text.empty(); }

    // The text takes every line, while only the first c_problemsWarnedOf are kept as messages. The
    // line is moved from last, after its text has been read.
    void Add(Message line) {
        m_text += line.text + '\n';
        if (std::ssize(m_firstLines) < c_problemsWarnedOf)
            m_firstLines.push_back(std::move(line));
    }

    /// The repairs stand even if their list cannot be saved.
    void Publish(Execution& run, const String& dataset) const {
        try {
            // Slashes become underscores so that the result is one file name, and the part of a
            // new GUID keeps runs on the same dataset apart: "gdb/roads" gives "gdb_roads_", eight
            // characters and ".txt".
            const String name =
                Format("{}_{}.txt", ReplaceAll(LeftBytes(dataset, 100), "/", "_"), Guid::Create().Text().substr(1, 8));
            const String path = std::filesystem::temp_directory_path() / name;
            ReplaceFile(path, m_text);
            run.Warn(msg::RepairsListedIn(path));
        } catch (const std::exception& failure) {
            // Caught here because the edit is already committed by now, and a missing list must
            // not make the run fail.
            run.Warn(
                {msg::RepairsListedIn.id, Format("The full list of repairs was not saved: {}.", CauseText(failure))});
        }
        for (const Message& line : m_firstLines)
            run.Warn(line);
    }

private:
    String m_text;
    std::vector<Message> m_firstLines;
};

RepairReport RepairFeatureClass(Execution& run, const FeatureSource& input, bool deleteNull, TableEdit& edit) {
    const GeometryDef definition = input.GetGeometryDef();
    const EnvelopeCheck envelopes(input.table);
    RepairReport report;
    // The first function uses nothing but the feature and the definition. The report, the edit and
    // the warnings are touched only in the second, which keeps shared state out of the repair
    // itself.
    run.Transform(
        ShapesAsStored(input), [&](Feature& feature) { return RepairUntilSound(feature.shape, definition); },
        [&](Feature& feature, const Repair& repair) {
            // With the envelope of the repaired shape instead, a correct stored envelope could
            // look wrong merely because the repair moved the outline.
            const bool badEnvelope = envelopes.IsBad(feature.oid, repair.envelopeBefore);
            if (badEnvelope)
                report.Add(msg::RepairedShape(feature.oid, c_badEnvelope));
            for (GeometryProblem problem : repair.problems)
                report.Add(msg::RepairedShape(feature.oid, ProblemText(problem)));
            if (repair.isStillFaulty)
                run.Warn(msg::CannotProcessFeature(feature.oid));
            if (const auto far = repair.beyondReach)
                run.Warn(Format("Feature {} is left as it is: its vertex at ({}, {}) lies beyond the coordinates that "
                                "a shape can be checked and repaired with. Remove the feature, or check its "
                                "coordinate system.",
                                feature.oid, far->x, far->y));

            // Tested after the repair, so a shape that the repair made null is deleted as well,
            // and the report then holds both its problems and the deletion. If null shapes are
            // kept, it is written back like other repairs.
            if (deleteNull && IsNullShape(feature.shape)) {
                report.Add(msg::DeletedNullShape(feature.oid));
                edit.Delete(feature.oid);
            } else if (badEnvelope || !repair.problems.empty()) {
                edit.SetShape(feature.oid, std::move(feature.shape));
            }
        });
    return report;
}

}  // namespace

class GPRepairGeometries final : public ToolComponent<GPRepairGeometries> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRepairGeometries",
        .classId = "FE9B8F28-6CE7-4BF5-9771-E014CE6796D0"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Repair Geometry",
        .summary = "Mends faulty shapes in place and, unless told to keep them, deletes the features that have none.",
    };

private:
    enum Index { InFeatures, DeleteNull, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Switch("delete_null", {2267, "Delete Features with Null Geometry"}, "DELETE_NULL", "KEEP_NULL", true);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        RequireCheckableFormat(validation, InFeatures);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        // The layer's table may be a join; the edit goes to the base table, while the shapes are
        // read through the layer.
        const TablePtr table = BaseTable(input.table);
        if (!table->CanEdit())
            throw Error(msg::CannotEditDataset(input.text), MakeHResult(0x80040551));
        TableEdit edit = run.Edit(table);
        const RepairReport report = RepairFeatureClass(run, input, run.Boolean(DeleteNull), edit);
        // Nothing was deleted or rewritten, because each such change adds a line to the report.
        // Warnings about shapes left alone have already been given.
        if (report.IsEmpty())
            return;
        // Comes before Publish: if the commit throws, no list is saved and no repair is claimed.
        edit.Commit();
        report.Publish(run, table->Name());
    }
};

template struct ClassRecordOf<GPRepairGeometries>;

}  // namespace kessaline
