/*
 * Replaces both bounds of an existing range domain in a workspace. The bounds arrive as text, and
 * their meaning depends on the field type of the domain, so Validate and Execute both look the
 * domain up before they interpret them. Execute changes a copy under a lock and writes it back in
 * a single call at the end.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPSetValueForRangeDomain final : public ToolComponent<GPSetValueForRangeDomain> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSetValueForRangeDomain",
        .classId = "E2BEE910-8B0D-4E4B-8394-A57CCC529AAA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Set Value For Range Domain",
        .summary = "Sets the least and the greatest value of a range domain.",
    };

private:
    enum Index { InWorkspace, DomainName, MinValue, MaxValue, OutWorkspace };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2918, "Input Workspace"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("domain_name", {2917, "Domain Name"}, DataType::Text);
        list.Input("min_value", {2920, "Minimum Value"}, DataType::Text);
        list.Input("max_value", {2919, "Maximum Value"}, DataType::Text);
        list.Derived("out_workspace", {2921, "Output Workspace"}, DataType::Workspace).SameAs(InWorkspace);
    }

    void Validate(Validation& validation) override {
        OfferDomainNames(validation, InWorkspace, DomainName, DomainType::Range);
        validation.InternalValidate();
        // Without a readable domain there is no field type to check the bounds against.
        if (!validation.Has(DomainName) || RefuseUnreadableDomain(validation, InWorkspace, DomainName))
            return;
        WarnValueNotInDomain(validation, DomainName);
        if (const auto workspace = DomainWorkspace::TryOpen(validation, InWorkspace)) {
            // A name that finds no domain leaves the bounds unchecked here; Execute asks for the
            // domain again through Require.
            if (const auto domain = workspace->domains->FindDomain(validation.Text(DomainName))) {
                CheckValueForType(validation, MinValue, domain->fieldType);
                CheckValueForType(validation, MaxValue, domain->fieldType);
            }
        }
    }

    void Execute(Execution& run) override {
        const DomainWorkspace workspace = DomainWorkspace::Open(run, InWorkspace);
        AttributeDomain domain = workspace.Require(run.Text(DomainName), DomainType::Range);
        // Must stay a named variable: the lock is held until the function returns and so covers
        // AlterDomain, whereas an unnamed result would be released at once.
        const std::shared_ptr<void> lock = workspace.LockForChange(run.GetEnvironment(), domain);
        // Both bounds are read before anything is written, so a maximum that cannot be read leaves
        // the stored domain with its old minimum as well.
        domain.minValue = ReadBound(run.Text(MinValue), domain.fieldType, msg::MinimumInvalid);
        domain.maxValue = ReadBound(run.Text(MaxValue), domain.fieldType, msg::MaximumInvalid);
        run.CheckMayCommit();
        workspace.domains->AlterDomain(domain);
    }
};

template struct ClassRecordOf<GPSetValueForRangeDomain>;

}  // namespace kessaline
