/*
 * Deletes a domain by name from a geodatabase. Validate suggests the names of all its domains,
 * including those whose definitions cannot be read, and Execute passes the name straight to
 * DeleteDomain without loading the domain first.
 */
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPDeleteDomain final : public ToolComponent<GPDeleteDomain> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteDomain",
        .classId = "3EE3C673-316F-4B1D-A30D-FF379993D658"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Domain",
        .summary = "Deletes an attribute domain that no field uses from a geodatabase.",
    };

private:
    enum Index { InWorkspace, DomainName, OutWorkspace };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2445, "Input Workspace"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("domain_name", {2444, "Domain Name"}, DataType::Text);
        list.Derived("out_workspace", {2446, "Output Workspace"}, DataType::Workspace).SameAs(InWorkspace);
    }

    void Validate(Validation& validation) override {
        // One whose definition cannot be read is offered too: deleting it is how it is mended.
        const StringArray names = DomainNamesOf(validation, InWorkspace, std::nullopt, true);
        // These are suggestions and not a closed list, so a name typed by hand is not refused for
        // being absent from it.
        validation.SetDomain(DomainName, Domain::Suggestions(names));
        validation.InternalValidate();
        // Warns only when the workspace itself was recognized; otherwise an empty list would say
        // nothing about its domains.
        if (validation.Element(InWorkspace) && names.empty())
            validation.SetWarningParameter(InWorkspace, msg::NoDomainsAtAll(validation.Text(InWorkspace)));
    }

    void Execute(Execution& run) override {
        const DomainWorkspace workspace = DomainWorkspace::Open(run, InWorkspace);
        // Comes before the deletion, which is the only change that the run makes.
        run.CheckMayCommit();
        // One whose definition cannot be read is deleted too, which is how it is mended.
        workspace.domains->DeleteDomain(run.Text(DomainName));
    }
};

template struct ClassRecordOf<GPDeleteDomain>;

}  // namespace kessaline
