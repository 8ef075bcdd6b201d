/*
 * Removes one or more codes from a coded value domain. Validate suggests the coded domains and,
 * once one is found, its codes. Execute erases the codes from a copy of the domain in memory and
 * writes it back with a single AlterDomain, so a code that is not there stops the run before the
 * stored domain is touched.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPDeleteCodedValue final : public ToolComponent<GPDeleteCodedValue> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteCodedValue",
        .classId = "89FD5315-2F4C-4768-BAB5-C2C4C97EE277"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Coded Value From Domain",
        .summary = "Removes codes from a domain of coded values.",
    };

private:
    enum Index { InWorkspace, DomainName, Codes, OutWorkspace };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2435, "Input Workspace"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("domain_name", {2434, "Domain Name"}, DataType::Text);
        list.Input("code", {2433, "Code Value"}, DataType::MultiValue(DataType::Text));
        list.Derived("out_workspace", {2436, "Output Workspace"}, DataType::Workspace).SameAs(InWorkspace);
    }

    void Validate(Validation& validation) override {
        OfferDomainNames(validation, InWorkspace, DomainName, DomainType::CodedValue);
        const auto workspace = DomainWorkspace::TryOpen(validation, InWorkspace);
        // Stays empty without a workspace or a name, and also when no domain of that name is
        // found; the code list is then emptied as well.
        const auto domain = workspace && validation.Has(DomainName)
                                ? workspace->domains->FindDomain(validation.Text(DomainName))
                                : std::nullopt;
        validation.SetDomain(Codes, Domain::Suggestions(domain ? CodeEntries(*domain) : StringArray()));
        validation.InternalValidate();
        // A domain that cannot be read has its own message, so the warnings below would add
        // nothing.
        if (RefuseUnreadableDomain(validation, InWorkspace, DomainName))
            return;
        // The list filled by OfferDomainNames is read back here: if it is empty, the workspace has
        // no coded domain to offer.
        if (validation.Element(InWorkspace) && validation.Parameters()[DomainName].domain.Codes().empty())
            validation.SetWarningParameter(InWorkspace, msg::NoDomainsToOffer(validation.Text(InWorkspace)));
        if (validation.Has(DomainName))
            WarnValueNotInDomain(validation, DomainName);
        // Without a domain there are no codes to compare the entries with.
        if (domain)
            ValidateDomainMemberValue(validation, Codes);
    }

    void Execute(Execution& run) override {
        const DomainWorkspace workspace = DomainWorkspace::Open(run, InWorkspace);
        // Requires a coded domain, since a range has no codes to remove.
        AttributeDomain domain = workspace.Require(run.Text(DomainName), DomainType::CodedValue);
        const StringArray entries = run.Texts(Codes);
        if (entries.empty())
            throw Error(msg::NoCodeGiven(domain.name), E_FAIL);
        // The lock is held by this variable until the method returns, so it must outlive the call
        // to AlterDomain. It should not be narrowed to the loop.
        const std::shared_ptr<void> lock = workspace.LockForChange(run.GetEnvironment(), domain);
        for (const String& entry : entries) {
            // The entry is reduced to its code and read as the domain's type, so codes are
            // compared as values and not as texts.
            const Variant code = ReadValue(EntryCode(entry), domain.fieldType, msg::DomainValueNotOfType);
            // Erasing nothing is an error. With codes 1, 2 and 3 and the entries 1 and 9, the copy
            // loses 1, then 9 throws and the stored domain keeps all three. An entry given twice
            // throws the second time.
            if (std::erase_if(domain.codes, [&](const CodedValue& existing) { return existing.code == code; }) == 0)
                throw Error(msg::NoSuchCode(domain.name, code.ToText()), E_FAIL);
        }
        run.CheckMayCommit();
        workspace.domains->AlterDomain(domain);
    }
};

template struct ClassRecordOf<GPDeleteCodedValue>;

}  // namespace kessaline
