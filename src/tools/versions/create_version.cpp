/*
 * Creates a child version under a chosen parent. Validation offers existing versions for the
 * parent parameter and flags a new name that would repeat the parent's own; it leaves connection
 * errors to the run. Execution opens the database afresh, looks the parent up, and only then asks
 * leave to commit and creates the version.
 */
#include "host/data/versioning/messages.h"
#include "server/tool_component.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

class GPCreateVersion final : public ToolComponent<GPCreateVersion> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateVersion",
        .classId = "DC3AF540-A4EF-44B7-B7EA-9D0FF327C44D"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Version",
        .summary = "Creates a version of the connected user as a child of another, at its present state.",
    };

private:
    // These values index the parameters in the order in which ParameterInfo declares them, so the
    // two must change together.
    enum Index { Connection, Parent, Name, Access, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        ConnectionParameter(list, "in_workspace", {2409, "Input Database Connection"});
        list.Input("parent_version", {2410, "Parent Version"}, DataType::Text);
        list.Input("version_name", {2411, "Version Name"}, DataType::Text);
        list.Input("access_permission", {2135, "Access Permission"}, DataType::Text)
            .Optional("PRIVATE")
            .Within(c_accessKeywords);
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            OfferVersions(validation, Connection, Parent);
        // The new name is the user's own, so it equals the parent only when the parent is the user's too.
        if (validation.Has(Connection) && validation.Has(Name) && validation.Has(Parent)) {
            try {
                const VersionedDatabase database(validation, Connection);
                // Versions are told apart by owner and name: user gis with the name edits gives
                // gis.edits, which is refused under the parent gis.edits but not under qa.edits.
                if (database->ConnectedUser() + '.' + validation.Text(Name) == validation.Text(Parent))
                    validation.SetBadParameter(Name, msg::VersionNameTaken(validation.Text(Name)));
            } catch (const Error&) {
                // The run says what is wrong with the connection.
            }
        }
    }

    void Execute(Execution& run) override {
        const VersionedDatabase database(run, Connection);
        run.CheckTrackCancel();
        if (!database->FindVersion(run.Text(Parent)))
            throw Error(msg::VersionNotFound(run.Text(Parent)), E_FAIL);
        // Asked right before the one call that writes, so a run that ends at a missing parent has
        // changed nothing.
        run.CheckMayCommit();
        database->CreateVersion(run.Text(Parent), run.Text(Name), ParseVersionAccess(run.Text(Access)), "");
    }
};

template struct ClassRecordOf<GPCreateVersion>;

}  // namespace kessaline
