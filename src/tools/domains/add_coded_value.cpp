/*
 * Changes the list of codes in a coded value domain of a workspace. Validate offers the domain
 * names and checks the code against the field type of the chosen domain while the user is still
 * typing. Execute works on its own copy of the domain, so nothing in the workspace changes until
 * AlterDomain is called as the last step.
 */
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPAddCodedValue final : public ToolComponent<GPAddCodedValue> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddCodedValue",
        .classId = "183CC6AE-A684-4FA9-A1F5-8B708829F3CA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Coded Value To Domain",
        .summary = "Adds a code and its description to a domain of coded values, or gives a code that is there a new "
                   "description, which then comes last.",
    };

private:
    enum Index { InWorkspace, DomainName, Code, CodeDescription, OutWorkspace };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2021, "Input Workspace"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("domain_name", {2020, "Domain Name"}, DataType::Text);
        list.Input("code", {2018, "Code Value"}, DataType::Text);
        list.Input("code_description", {2019, "Code Description"}, DataType::Text);
        list.Derived("out_workspace", {2022, "Output Workspace"}, DataType::Workspace).SameAs(InWorkspace);
    }

    void Validate(Validation& validation) override {
        // The names are offered before the check, and the warning below reads the same list.
        OfferDomainNames(validation, InWorkspace, DomainName, DomainType::CodedValue);
        validation.InternalValidate();
        // Stops here if the domain cannot be read, since the steps below would only add to that
        // message.
        if (RefuseUnreadableDomain(validation, InWorkspace, DomainName))
            return;
        // Warns only if the workspace could be described; without an element, an empty list says
        // nothing about its domains.
        if (validation.Element(InWorkspace) && validation.Parameters()[DomainName].domain.Codes().empty())
            validation.SetWarningParameter(InWorkspace, msg::NoDomainsToOffer(validation.Text(InWorkspace)));
        if (const auto workspace = DomainWorkspace::TryOpen(validation, InWorkspace);
            workspace && validation.Has(DomainName)) {
            // A name that finds no domain leaves the code unchecked here; Execute then calls
            // Require for it.
            if (const auto domain = workspace->domains->FindDomain(validation.Text(DomainName)))
                CheckValueForType(validation, Code, domain->fieldType);
        }
    }

    void Execute(Execution& run) override {
        const DomainWorkspace workspace = DomainWorkspace::Open(run, InWorkspace);
        AttributeDomain domain = workspace.Require(run.Text(DomainName), DomainType::CodedValue);
        // The text is converted to the field type of the domain first, so that codes are compared
        // as values of that type and not as they were typed.
        const Variant code = ReadValue(run.Text(Code), domain.fieldType, msg::DomainValueNotOfType);
        // Removing before adding keeps a code from standing twice. With the codes 1, 2 and 3, a
        // new description for 2 gives the order 1, 3, 2.
        std::erase_if(domain.codes, [&](const CodedValue& existing) { return existing.code == code; });
        domain.codes.push_back({code, run.Text(CodeDescription)});
        run.CheckMayCommit();
        workspace.domains->AlterDomain(domain);
    }
};

template struct ClassRecordOf<GPAddCodedValue>;

}  // namespace kessaline
