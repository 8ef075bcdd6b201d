/*
 * Compresses the geodatabase behind a connection and reports how many states it had before and
 * after. The connection must lead to a geodatabase and belong to its administrator; both are
 * tested before `CompressGeodatabase` is called.
 */
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPCompress final : public ToolComponent<GPCompress> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCompress",
        .classId = "1CD18F6C-8842-4CD3-B81B-A38B797397EB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compress",
        .summary = "Drops the states of a versioned geodatabase that no version reaches and moves what every version "
                   "sees into the tables themselves; the run is noted in brv.compressions.",
    };

private:
    enum Index { Connection, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2288, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Execute(Execution& run) override {
        // Asked both before and after the database object is made, so a cancel is noticed ahead of
        // the compression itself.
        run.CheckTrackCancel();
        const AdministeredDatabase database(run, Connection);
        run.CheckTrackCancel();
        // Tested before the administrator, so that a plain database is reported as having nothing
        // to compress, not as lacking rights.
        if (!database->IsGeodatabase())
            throw Error(msg::NothingToCompress(run.Path(Connection)), E_FAIL);
        if (!database->IsAdministrator())
            throw Error(msg::NotAdministrator(run.Path(Connection)), E_ACCESSDENIED);
        run.CheckMayCommit();
        const CompressionRun compressed = database->CompressGeodatabase();
        // With 12 states before and 3 after, the message reads "12 states before, 3 after."
        run.Inform(Format("{} before, {} after.", Counted(compressed.statesBefore, "state", "states"),
                          compressed.statesAfter));
    }
};

template struct ClassRecordOf<GPCompress>;

}  // namespace kessaline
