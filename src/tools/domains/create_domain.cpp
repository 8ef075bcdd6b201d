/*
 * Adds a new domain, with no codes or bounds yet, to a geodatabase. Validate narrows the choices
 * step by step, from field type to domain type to the two policies, then checks that the name is
 * free and that the workspace's format can hold the result. Defined builds the domain from the
 * parameters for both Validate and Execute, so what was checked is also what gets added.
 */
#include "host/data/rules/domains_held.h"
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/messages.h"

namespace kessaline {

// The keyword tables serve twice: ParameterInfo offers their keywords, and Defined turns the
// chosen keyword into its value. An entry added here must also be added to the narrower lists in
// Validate, or it will not be offered there.
constexpr Keyword<DomainType> c_domainTypes[] = {{"CODED", DomainType::CodedValue}, {"RANGE", DomainType::Range}};
constexpr Keyword<SplitPolicy> c_splitPolicies[] = {
    {"DEFAULT", SplitPolicy::DefaultValue},
    {"DUPLICATE", SplitPolicy::Duplicate},
    {"GEOMETRY_RATIO", SplitPolicy::GeometryRatio},
};
constexpr Keyword<MergePolicy> c_mergePolicies[] = {
    {"DEFAULT", MergePolicy::DefaultValue},
    {"SUM_VALUES", MergePolicy::SumValues},
    {"AREA_WEIGHTED", MergePolicy::AreaWeighted},
};

class GPCreateDomain final : public ToolComponent<GPCreateDomain> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateDomain",
        .classId = "129C0479-CA56-461C-A1CD-86CD501FB056"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Domain",
        .summary = "Creates an empty attribute domain of coded values or a range in a geodatabase.",
    };

private:
    // The order is that of ParameterInfo. The field type comes before the domain type and the
    // policies, whose choices depend on it.
    enum Index { InWorkspace, Name, Description, FieldTypeKeyword, Type, Split, Merge, OutWorkspace };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2301, "Input Workspace"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("domain_name", {2298, "Domain Name"}, DataType::Text);
        list.Input("domain_description", {2297, "Domain Description"}, DataType::Text).Optional();
        list.Input("field_type", {2300, "Field Type"}, DataType::Text)
            .Default("SHORT")
            .Keywords("SHORT,LONG,FLOAT,DOUBLE,TEXT,DATE");
        list.Input("domain_type", {2299, "Domain Type"}, DataType::Text).Optional("CODED").Keywords(c_domainTypes);
        list.Input("split_policy", {2304, "Split Policy"}, DataType::Text)
            .Optional("DEFAULT")
            .Keywords(c_splitPolicies);
        list.Input("merge_policy", {2302, "Merge Policy"}, DataType::Text)
            .Optional("DEFAULT")
            .Keywords(c_mergePolicies);
        list.Derived("out_workspace", {2303, "Output Workspace"}, DataType::Workspace).SameAs(InWorkspace);
    }

    void Validate(Validation& validation) override {
        // A list of texts has no range, and the policies of coded values keep or copy the value.
        const bool isText = EqualsNoCase(validation.Text(FieldTypeKeyword), "TEXT");
        // The choices go in order, since each depends on the one before. For TEXT only CODED is
        // left, which in turn leaves DEFAULT and DUPLICATE for splitting and DEFAULT alone for
        // merging. For LONG with RANGE, all three split and all three merge policies remain.
        validation.SetDomain(Type, Domain::Keywords(isText ? "CODED" : "CODED,RANGE"));
        DefaultToFirstDomainCode(validation, Type);
        // An empty domain type counts as coded, in agreement with Defined, which falls back to
        // CodedValue.
        const bool isCoded = EqualsNoCase(validation.Text(Type), "CODED") || !validation.Has(Type);
        validation.SetDomain(Split,
                             Domain::Keywords(isCoded ? "DEFAULT,DUPLICATE" : "DEFAULT,DUPLICATE,GEOMETRY_RATIO"));
        DefaultToFirstDomainCode(validation, Split);
        validation.SetDomain(Merge, Domain::Keywords(isCoded ? "DEFAULT" : "DEFAULT,SUM_VALUES,AREA_WEIGHTED"));
        DefaultToFirstDomainCode(validation, Merge);
        // Runs after the lists above are set, so that the values are checked against the narrowed
        // choices.
        validation.InternalValidate();

        const StringArray names = DomainNamesOf(validation, InWorkspace, std::nullopt);
        const String& name = validation.Text(Name);
        // Names are compared without regard to case: with a domain "Zoning" present, "ZONING" is
        // taken.
        if (validation.Has(Name) && FindNoCase(names, name))
            validation.SetBadParameter(
                Name, Message{msg::NotInDomain.id,
                              Format("The workspace already has a domain named {}. Choose another name.", name)});
        else if (validation.Has(Name)) {
            // A domain whose definition cannot be read keeps its name, as the run says.
            if (const auto why = UnreadableDomain(validation, InWorkspace, name))
                validation.SetBadParameter(Name, msg::DomainExists(name).With(why->text));
        }
        // The last check builds the whole domain, which makes sense only once each parameter holds
        // a value that its list allows.
        if (validation.HasError())
            return;
        // A workspace that cannot be opened skips the check and adds no message here.
        const auto opened = DomainWorkspace::TryOpen(validation, InWorkspace);
        // DomainNotHeld returns a reason only when the format cannot keep such a domain. The
        // reason is shown at the field type.
        if (const auto why =
                opened ? DomainNotHeld(opened->workspace->Format(), opened->workspace->Path(), Defined(validation))
                       : std::nullopt)
            validation.SetBadParameter(FieldTypeKeyword, Message{0, *why});
    }

    void Execute(Execution& run) override {
        const DomainWorkspace workspace = DomainWorkspace::Open(run, InWorkspace);
        // Asked before AddDomain, the step that changes the workspace.
        run.CheckMayCommit();
        workspace.domains->AddDomain(Defined(run));
    }

    // Optional parameters left empty get the same values that ParameterInfo gives as defaults:
    // CODED and DEFAULT for both policies. A field type keyword that maps to nothing becomes
    // SmallInteger. Codes and bounds are not set, as other tools fill them in.
    static AttributeDomain Defined(const ParameterValues& values) {
        return {
            .name = values.Text(Name),
            .description = values.Text(Description),
            .type = values.Has(Type) ? values.Choice(Type, c_domainTypes) : DomainType::CodedValue,
            .fieldType = MapFieldType(values.Text(FieldTypeKeyword)).value_or(FieldType::SmallInteger),
            .splitPolicy = values.Has(Split) ? values.Choice(Split, c_splitPolicies) : SplitPolicy::DefaultValue,
            .mergePolicy = values.Has(Merge) ? values.Choice(Merge, c_mergePolicies) : MergePolicy::DefaultValue,
        };
    }
};

template struct ClassRecordOf<GPCreateDomain>;

}  // namespace kessaline
