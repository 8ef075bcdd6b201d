/*
 * Deletes a named version from a database. Validation only fills the list of versions to choose
 * from, narrowed to the user's own; it sets no error itself. Execution opens the database, asks
 * leave to commit and passes the name on, so an unknown name or a version that may not be deleted
 * is for DeleteVersion to handle.
 */
#include "server/tool_component.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

class GPDeleteVersion final : public ToolComponent<GPDeleteVersion> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteVersion",
        .classId = "367868EB-D687-4028-8700-42558093D3AE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Version",
        .summary = "Deletes a version of the connected user that has no child versions. Its edits that were not "
                   "posted are lost.",
    };

private:
    // Same order as in ParameterInfo; SameAs(Connection) relies on it.
    enum Index { Connection, Version, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        ConnectionParameter(list, "in_workspace", {2472, "Input Database Connection"});
        list.Input("version_name", {2473, "Version Name"}, DataType::Text);
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            OfferVersions(validation, Connection, Version, {.ownedOnly = true});
    }

    void Execute(Execution& run) override {
        const VersionedDatabase database(run, Connection);
        run.CheckMayCommit();
        database->DeleteVersion(run.Text(Version));
    }
};

template struct ClassRecordOf<GPDeleteVersion>;

}  // namespace kessaline
