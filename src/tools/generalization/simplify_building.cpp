/*
 * Simplifies polygons as building outlines, partition by partition. Execute reads the settings,
 * creates the output and the cache, and starts the partitions. ProcessPartition loads each one,
 * treats the smooth parts once, repeats the simplification step until it reports no more work or
 * the limit is reached, and calls Store to filter, clip and write. EndPartitions copies the
 * buildings that no partition held. The callbacks reach the output through a pointer to a local of
 * Execute, so they work only while Execute runs.
 */
#include "engines/generalization/building.h"
#include "engines/generalization/partition.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/restore.h"
#include "host/geometry/set_operators.h"
#include "server/tool_component.h"
#include "tools/generalization/messages.h"
#include "tools/generalization/simplify_base.h"

namespace kessaline {
namespace {

const Field c_buildingId{.name = "InBld_FID", .type = FieldType::Integer};
const Field c_buildingStatus{.name = "BLD_STATUS", .type = FieldType::Integer};
// Present only when the conflict check is on. Validate, Execute and Write each test that switch
// and must go on agreeing, or a row would set a field that the output lacks.
const Field c_conflictFlag{.name = "SimBldFlag", .type = FieldType::Integer};

/// A step can always find something more to do on some building; the loop stops at this step number.
constexpr int c_lastStep = 16;

}  // namespace

class GPSimplifyBuilding final : public ToolComponent<GPSimplifyBuilding>, public GPPartitionFunction {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSimplifyBuilding",
        .classId = "397A79CA-78B4-47B5-A9F4-CA390653E957"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Simplify Building",
        .summary = "Removes the short segments, offsets, small corners and steps of building outlines, keeping their "
                   "walls square and the buildings apart; curves such as round towers are kept.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, SimplificationTolerance, MinimumArea, ConflictOption };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes({GeometryType::Polygon});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("simplification_tolerance", {4075, "Simplification Tolerance"}, DataType::LinearUnit)
            .DependsOn(InFeatures);
        list.Input("minimum_area", {4072, "Minimum Area"}, DataType::ArealUnit).Optional("0").DependsOn(InFeatures);
        list.Switch("conflict_option", {4076, "Check for spatial conflicts"}, "CHECK_CONFLICTS", "NO_CHECK", false);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (!validation.InternalValidate())
            return;
        // A tolerance without a value is not flagged here; Execute decides what stands for it.
        if (const auto tolerance = validation.Get<LinearDistance>(SimplificationTolerance);
            tolerance && tolerance->value <= 0)
            validation.SetBadParameter(SimplificationTolerance, msg::SimplificationToleranceNotPositive());
        if (const auto area = validation.Area(MinimumArea, {}); area && *area < 0)
            validation.SetBadParameter(MinimumArea, msg::MinimumAreaNegative());
        if (validation.HasError())
            return;
        OutputDescription element = validation.PopulateOutputDataElement(OutFeatureClass, InFeatures);
        element.EnsureField(c_buildingId).EnsureField(c_buildingStatus);
        if (validation.Boolean(ConflictOption))
            element.EnsureField(c_conflictFlag);
    }

    void Execute(Execution& run) override {
        m_input = run.DecodeFeatureLayer(InFeatures);
        m_reference = ReferenceToWorkIn(run, m_input);

        // Lengths and areas are taken in the input's units, where the work is done.
        m_settings = {};
        // A tolerance that was not given counts as 1.0 in working units. One that was given but
        // yields no distance becomes 0 and is refused just below.
        m_settings.tolerance =
            run.Has(SimplificationTolerance) ? run.Distance(SimplificationTolerance, m_reference).value_or(0) : 1.0;
        if (!(m_settings.tolerance > 0))
            throw Error(msg::SimplificationToleranceNotPositive());
        // A system whose tolerance is not positive gets 2 to the power of -51, about 4.4e-16, so
        // that the engine has a value above 0.
        m_settings.xyTolerance = m_reference.XYTolerance() > 0 ? m_reference.XYTolerance() : 1.0 / (1LL << 51);
        // The radius is fixed on the ground and converted to working units: 500 where the unit is
        // the metre, about 1640.4 where it is the international foot.
        m_settings.curveRadius = m_reference.ToUnits(LinearDistance{500, LinearUnit::Meters});
        m_minimumArea = run.Area(MinimumArea, m_reference).value_or(0);
        if (m_minimumArea < 0)
            throw Error(msg::MinimumAreaNegative());
        m_checkConflicts = run.Boolean(ConflictOption);

        Fields extra{c_buildingId, c_buildingStatus};
        if (m_checkConflicts)
            extra.push_back(c_conflictFlag);
        FeatureOutput output = run.CreateFeatureClass(
            OutFeatureClass, {.like = {m_input}, .shapeType = GeometryType::Polygon, .extraFields = extra});
        m_output = &output;
        struct Forget {
            GPSimplifyBuilding& tool;
            // The guard is declared after the output, so it runs first, however Execute is left:
            // the pointer is cleared before the output it points to is gone.
            ~Forget() {
                tool.m_output = nullptr;
                tool.m_cache.reset();
            }
        } const forget{*this};
        // The target is read from the created output, so this has to follow CreateFeatureClass.
        m_toOutput.emplace(run.ProjectorBetween(m_reference, output.GetSpatialReference(), {&m_input.table, 1}));
        m_written.clear();
        m_cache = std::make_unique<GeometryCache>();
        m_cache->SetSnapDistance(m_reference.XYTolerance());
        m_cache->AddSourceClass(m_input.Name(), true);

        ExecuteForPartitions(run, m_reference, m_input.table->Extent(), 5.0 * m_settings.tolerance);
        output.Finish();
        output.Commit();
    }

    void ProcessPartition(Execution& run, const Partition& partition) override {
        // The cache is reused, so the last partition's buildings must be cleared before loading,
        // and loading must be finished before the buildings are prepared.
        m_cache->Clear();
        m_cache->SetPartition(partition.shape);
        LoadPartition(run, *m_cache, 0, m_input, m_reference, partition, !partition.shape);
        m_cache->FinishLoading();
        run.CheckTrackCancel();

        BuildingSimplification buildings(*m_cache, m_settings);
        buildings.PrepareBuildings();
        {
            // The enclosing block ends this progress report before the steps below open their own.
            Progressor progress =
                run.Progress("Treating smooth parts.", static_cast<int64_t>(buildings.Buildings().size()));
            for (const ElementId building : buildings.Buildings()) {
                progress.Step();
                buildings.TreatSmoothParts(building);
            }
        }
        // The count starts at 1 and rises after each call that returns true. If the first call
        // returns false, the loop count is 1; if the fifteenth still returns true, the step
        // becomes 16 and the loop ends without a further call.
        int step = 1;
        const auto report = [&] { run.Progress(Format("Simplifying: step {}", step)).Step(); };
        report();
        while (buildings.SimplifyBuildingsStep(run.Poller())) {
            ++step;
            report();
            if (step == c_lastStep)
                break;
        }
        run.Inform(Format("Loop count: {}", step));
        Store(run, partition, buildings);
    }

    void Store(Execution& run, const Partition& partition, const BuildingSimplification& buildings) {
        IdList conflicts;
        ForEachHeldFeature(run, *m_cache, m_input, m_reference, partition, m_written,
                           [&](const Row& row, ElementId building, uint32_t bits) {
                               Geometry shape = m_cache->GetGeometry(building);
                               // The whole simplified building is measured, before clipping, so
                               // one that lies across an edge is not dropped for a small share.
                               // The sign of the area is ignored: with a minimum of 50, both 40
                               // and -40 are dropped and 50 is kept. A minimum of 0 turns the test
                               // off.
                               if (m_minimumArea != 0 && std::abs(shape.Area()) < m_minimumArea)
                                   return;
                               // Only a building marked as crossing is cut to its share of this
                               // partition; if the share is empty, no row is written.
                               if (partition.shape && (bits & cache_bits::c_crossing))
                                   shape = Intersect(shape, *partition.shape, GeometryType::Polygon);
                               if (shape.IsEmpty())
                                   return;
                               // One list is reused for the rows and cleared for each, so that a
                               // building is flagged for its own conflicts alone. With the check
                               // off it stays empty.
                               conflicts.clear();
                               if (m_checkConflicts)
                                   m_cache->GetConflicts(building, conflicts);
                               Write(row, std::move(shape), buildings.Status(building), !conflicts.empty());
                           });
    }

    /// Buildings that no partition holds are kept as they are.
    void EndPartitions(Execution& run) override {
        // Such a building gets the status c_prepared and, when conflicts are checked, a flag of 0.
        CopyUnpartitioned(run, m_input, m_reference, m_written,
                          [&](const Row& row) { Write(row, row.shape, building_status::c_prepared, false); });
    }

    void Write(const Row& row, Geometry shape, int64_t status, bool conflicting) {
        // The outline is made in the plane: each corner takes its height and measure from its share of the input.
        CarryZAndMAlong(shape, row.shape);
        // Projection has to wait until heights and measures are carried over, because that step
        // compares the outline with the input, and both must be in the working system.
        m_toOutput->Project(shape, row.oid);
        // Copying comes before the Set calls, so that an attribute of the input cannot replace a
        // result.
        m_output->CopyAttributes(row);
        m_output->Set(c_buildingId, row.oid);
        m_output->Set(c_buildingStatus, status);
        if (m_checkConflicts)
            m_output->Set(c_conflictFlag, conflicting ? 1 : 0);
        m_output->Insert(std::move(shape));
    }

    // One run's state.
    FeatureSource m_input;
    // The cache, the tolerance and the minimum area all use this system's units; shapes leave it
    // only in Write.
    SpatialReference m_reference;
    BuildingSettings m_settings;
    double m_minimumArea = 0;
    bool m_checkConflicts = false;
    // Not owned: it points to the output inside Execute and is null outside a run.
    FeatureOutput* m_output = nullptr;
    std::optional<Projector> m_toOutput;
    std::unique_ptr<GeometryCache> m_cache;
    // Store and EndPartitions share this set, so that a building already handled in a partition is
    // not copied again at the end.
    std::set<ObjectId> m_written;
};

template struct ClassRecordOf<GPSimplifyBuilding>;

}  // namespace kessaline
