/*
 * Changes the name, description or access of one version through a single call on its database.
 * Validation fills the list of versions to choose from, and Execute passes on what was given and
 * leaves the rest as nullopt.
 */
#include "host/data/versioning/messages.h"
#include "server/tool_component.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

class GPAlterVersion final : public ToolComponent<GPAlterVersion> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAlterVersion",
        .classId = "37716233-D0E5-4C72-B2EE-B6EE49A28D23"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Alter Version",
        .summary = "Renames a version of the connected user, or changes its description or who may use it. The access "
                   "is PRIVATE unless another is given.",
    };

private:
    // These are positions in the list that ParameterInfo builds, so both have to change together.
    enum Index { Connection, Version, Name, Description, Access, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        ConnectionParameter(list, "in_workspace", {2409, "Input Database Connection"});
        list.Input("in_version", {2102, "Input Version"}, DataType::Text);
        list.Input("name", {2103, "Version Name"}, DataType::Text).Optional();
        list.Input("description", {2097, "Version Description"}, DataType::Text).Optional();
        list.Input("access", {2096, "Access Permission"}, DataType::Text).Optional("PRIVATE").Within(c_accessKeywords);
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        // The list is limited to versions that the connected user owns, in line with what the tool
        // is for.
        if (validation.UpdateValues())
            OfferVersions(validation, Connection, Version, {.ownedOnly = true});
    }

    /// All changes are one transaction, so a failure keeps none of them.
    void Execute(Execution& run) override {
        const VersionedDatabase database(run, Connection);
        run.CheckTrackCancel();
        // Keeps "not given" apart from a text: a missing name or description arrives as nullopt,
        // not as an empty string that could pass for a new value.
        const auto given = [&](int index) { return run.Has(index) ? std::optional(run.Text(index)) : std::nullopt; };
        // Stands directly before the change, after the connection and the cancel check, so a run
        // stopped earlier has altered nothing.
        run.CheckMayCommit();
        database->AlterVersion(run.Text(Version), given(Name), given(Description),
                               run.Has(Access) ? std::optional(ParseVersionAccess(run.Text(Access))) : std::nullopt);
    }
};

template struct ClassRecordOf<GPAlterVersion>;

}  // namespace kessaline
