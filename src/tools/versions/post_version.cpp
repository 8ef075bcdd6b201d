#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

class GPPostVersion final : public ToolComponent<GPPostVersion> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPostVersion",
        .classId = "2CFE21DB-C4DE-4A07-AA26-A4ACAA1D9F83"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Post Version",
        .summary = "Posts a reconciled version to the version that it was reconciled with, while that has not changed "
                   "since.",
    };

private:
    enum Index { Connection, Version, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        ConnectionParameter(list, "in_workspace", {3189, "Input Workspace"});
        list.Input("version_name", {3190, "Version Name"}, DataType::Text);
        list.Derived("out_workspace", {3191, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            OfferVersions(validation, Connection, Version, {.ownedOnly = true});
    }

    void Execute(Execution& run) override {
        const VersionedDatabase database(run, Connection);
        run.CheckTrackCancel();
        const std::optional<VersionInfo> version = database->FindVersion(run.Text(Version));
        if (!version)
            throw Error(msg::VersionNotFound(run.Text(Version)), E_FAIL);
        const std::vector<VersionInfo> versions = database->ListVersions();
        const auto found = std::ranges::find_if(
            versions, [&](const VersionInfo& each) { return version->reconciledTarget == each.id; });
        if (found == versions.end())
            throw Error(msg::NeverReconciled(version->QualifiedName()), E_FAIL);
        run.CheckMayCommit();
        database->Post(version->QualifiedName(), found->QualifiedName());
    }
};

template struct ClassRecordOf<GPPostVersion>;

}  // namespace kessaline
