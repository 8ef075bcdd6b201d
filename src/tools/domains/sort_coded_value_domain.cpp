/*
 * Reorders the codes of a coded value domain and stores the domain back in its workspace. Validate
 * and Execute both go through Sort and turn the two keyword parameters into its flags by the same
 * comparisons, so the order described beforehand matches the one that is stored. Validate sorts
 * within a copy of the described domains, while Execute reads the domain, takes a lock, sorts and
 * then alters it.
 */
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPSortCodedValueDomain final : public ToolComponent<GPSortCodedValueDomain> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSortCodedValueDomain",
        .classId = "26FA7827-F61C-4B18-B146-B6AF3E7BE288"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Sort Coded Value Domain",
        .summary = "Puts the codes of a domain in the order of their values or of their descriptions.",
    };

    /// Numbers and dates by value, texts by code point; codes of equal description keep their order.
    static void Sort(AttributeDomain& domain, bool byDescription, bool descending) {
        // Both directions use a strict comparison, so ties stay put in descending order too. With
        // 3 Clay, 1 Sand, 2 Clay, sorting by description gives 3, 2, 1 ascending and 1, 3, 2
        // descending, not the mirror image 1, 2, 3.
        std::ranges::stable_sort(domain.codes, [&](const CodedValue& a, const CodedValue& b) {
            const int order = byDescription ? a.name.compare(b.name) : Compare(a.code, b.code);
            return descending ? order > 0 : order < 0;
        });
    }

private:
    enum Index { InWorkspace, DomainName, SortBy, SortOrder, OutWorkspace };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2021, "Input Workspace"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("domain_name", {2020, "Domain Name"}, DataType::Text);
        list.Input("sort_by", {311, "Sort By"}, DataType::Text).Default("CODE").Keywords("CODE,DESCRIPTION");
        list.Input("sort_order", {5472, "Sort Order"}, DataType::Text)
            .Default("ASCENDING")
            .Keywords("ASCENDING,DESCENDING");
        list.Derived("out_workspace", {2022, "Output Workspace"}, DataType::Workspace).SameAs(InWorkspace);
    }

    void Validate(Validation& validation) override {
        OfferDomainNames(validation, InWorkspace, DomainName, DomainType::CodedValue);
        if (!validation.InternalValidate() || RefuseUnreadableDomain(validation, InWorkspace, DomainName) ||
            !validation.UpdateValues())
            return;
        // The output shows the domain sorted.
        const DataElement* output = validation.Element(OutWorkspace);
        if (!output || !validation.Has(DomainName))
            return;
        // The described element is read-only here, so a copy is sorted and handed back whole, with
        // its other domains unchanged.
        std::vector<AttributeDomain> domains = output->domains;
        const auto sorted = std::ranges::find_if(domains, [&](const AttributeDomain& domain) {
            return EqualsNoCase(domain.name, validation.Text(DomainName));
        });
        if (sorted == domains.end() || sorted->type != DomainType::CodedValue)
            return;
        Sort(*sorted, EqualsNoCase(validation.Text(SortBy), "DESCRIPTION"),
             EqualsNoCase(validation.Text(SortOrder), "DESCENDING"));
        validation.Describe(OutWorkspace).SetDomains(std::move(domains));
    }

    void Execute(Execution& run) override {
        const DomainWorkspace workspace = DomainWorkspace::Open(run, InWorkspace);
        AttributeDomain domain = workspace.Require(run.Text(DomainName), DomainType::CodedValue);
        // The variable holds the lock until the method returns, past AlterDomain. Without it the
        // returned pointer would be dropped at the end of this statement.
        const std::shared_ptr<void> lock = workspace.LockForChange(run.GetEnvironment(), domain);
        Sort(domain, EqualsNoCase(run.Text(SortBy), "DESCRIPTION"), EqualsNoCase(run.Text(SortOrder), "DESCENDING"));
        run.CheckMayCommit();
        workspace.domains->AlterDomain(domain);
    }
};

template struct ClassRecordOf<GPSortCodedValueDomain>;

}  // namespace kessaline
