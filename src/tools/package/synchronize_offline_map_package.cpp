/*
 * Runs a two-way exchange of edits between an offline geodatabase and the geodatabase it was
 * checked out from. Execute finds the replica behind the input workspace, hands its parent, child
 * and name to Synchronize, reports how many rows were in conflict, and only then sets the derived
 * result to true.
 */
#include "host/data/versioning/replicas.h"
#include "server/package/messages.h"
#include "server/package/offline_replica.h"
#include "server/tool_component.h"

namespace kessaline {

class GPSyncOffLineMapPackage final : public ToolComponent<GPSyncOffLineMapPackage> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSyncOffLineMapPackage",
        .classId = "06B693AE-F7D4-4055-8D2B-9B87B26FCEC4"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Synchronize Offline Map Package",
        .summary = "Sends the edits of an offline map's data, a check-out of a geodatabase, to the check-out's version "
                   "there, and the version's edits back; where both changed a row, the geodatabase keeps its values.",
    };

private:
    enum Index { InDeltaWorkspace, OutResults };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_delta_workspace", {336, "Input Delta Workspace"}, DataType::Workspace);
        list.Derived("out_results", {3185, "Delete succeeded"}, DataType::Boolean).Default("false");
    }

    void Validate(Validation& validation) override { validation.InternalValidate(); }

    void Execute(Execution& run) override {
        const OfflineReplica offline = FindOfflineReplica(run.Path(InDeltaWorkspace));
        // A cancel can stop the run here, before Synchronize is started on either geodatabase.
        run.CheckTrackCancel();
        const int64_t conflicts = Synchronize(*offline.parent, *offline.child, offline.replica.name, 3,
                                              ConflictPolicy::FavourDatabase, false);
        if (conflicts > 0)
            run.Inform(Format("{} the values of {}.",
                              Counted(conflicts, "row changed on both sides kept", "rows changed on both sides kept"),
                              offline.parent->Path()));
        // Reached only when nothing above threw; until then the result keeps the default "false"
        // declared in ParameterInfo.
        run.Set(OutResults, "true");
    }
};

// The explicit instantiation creates the record's members for this tool without any other use of
// them here.
template struct ClassRecordOf<GPSyncOffLineMapPackage>;

}  // namespace kessaline
