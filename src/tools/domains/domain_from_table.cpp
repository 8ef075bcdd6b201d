/*
 * Fills a coded-value domain with the code and description pairs read from two fields of a table,
 * and stores it in a workspace. Validation fills in the domain's name and description from the
 * chosen fields and refuses a name whose definition cannot be read. The run builds the whole
 * domain in a local copy, checking each row against the codes gathered so far. It writes once,
 * after the last row, so a row that is refused leaves the stored domain as it was.
 */
#include "platform/first_texts.h"
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/field_domains.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPDomainFromTable final : public ToolComponent<GPDomainFromTable> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDomainFromTable",
        .classId = "A78E7C2E-BDB2-40C1-B390-CFB0FE9A81AA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Domain From Table",
        .summary = "Makes the codes of a coded-value domain from the rows of a table, one field giving the codes and "
                   "another their descriptions. An existing domain gains them, or has them replace its own.",
    };

private:
    // Values are looked up by these numbers, so the order must stay that in which ParameterInfo
    // adds the parameters.
    enum Index { InTable, CodeField, DescriptionField, InWorkspace, Name, Description, UpdateOption, OutWorkspace };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2492, "Input Table"}, DataType::TableView);
        list.Input("code_field", {2488, "Code Field"}, DataType::Field).DependsOn(InTable).Within(DomainFieldTypes());
        list.Input("description_field", {2490, "Description Field "}, DataType::Field)
            .DependsOn(InTable)
            .Within(DomainFieldTypes());
        list.Input("in_workspace", {2301, "Input Workspace"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("domain_name", {2491, "Domain Name"}, DataType::Text);
        list.Input("domain_description", {2489, "Domain Description"}, DataType::Text).Optional();
        list.Input("update_option", {2494, "Update Option"}, DataType::Text)
            .Optional("APPEND")
            .Keywords("APPEND,REPLACE");
        list.Derived("out_workspace", {2493, "Output Workspace"}, DataType::Workspace).SameAs(InWorkspace);
    }

    void Validate(Validation& validation) override {
        // The name and the description follow the chosen fields until the user gives them.
        for (const auto& [from, to] : {std::pair{CodeField, Name}, {DescriptionField, Description}}) {
            // With the code field ZONE chosen and no name typed, the name becomes ZONE; a name
            // that the user typed stays.
            if (!validation.IsAltered(to) && validation.IsAltered(from) && validation.Has(from))
                validation.Set(to, validation.Text(from));
        }
        if (validation.Has(Name) && EqualsNoCase(validation.Text(UpdateOption), "APPEND")) {
            if (const auto opened = DomainWorkspace::TryOpen(validation, InWorkspace)) {
                try {
                    // Appending keeps the description that the domain has, so that one is shown,
                    // even over a typed one. A name that is not found leaves the parameter alone.
                    if (const auto domain = opened->domains->FindDomain(validation.Text(Name)))
                        validation.Set(Description, domain->description);
                } catch (const Error&) {
                    // Running the tool tells why the workspace cannot be read.
                }
            }
        }
        validation.InternalValidate();
        RefuseUnreadableDomain(validation, InWorkspace, Name);
    }

    void Execute(Execution& run) override {
        const DomainWorkspace workspace = DomainWorkspace::Open(run, InWorkspace);
        const TableSource input = run.DecodeTableView(InTable);
        const Table& table = *input.table;
        // Gives the position among the table's fields, which serves both the search and the access
        // to each row below.
        const auto fieldOf = [&](int parameter) {
            const std::optional<int> field = input.FindField(run.Text(parameter));
            if (!field)
                throw Error(msg::FieldNotFound(run.Text(parameter), input.text), E_FAIL);
            return *field;
        };
        const int codeField = fieldOf(CodeField), descriptionField = fieldOf(DescriptionField);
        const Field& codes = table.GetFields()[codeField];
        const String name = run.Has(Name) ? run.Text(Name) : run.Text(CodeField);
        // Only APPEND, in upper or lower case, keeps the codes held; another text or no value
        // replaces them.
        const bool replaces = !EqualsNoCase(run.Has(UpdateOption) ? run.Text(UpdateOption) : "REPLACE", "APPEND");
        if (Trim(name).empty())
            throw Error(msg::DomainNeedsName(), E_INVALIDARG);

        std::optional<AttributeDomain> existing = workspace.domains->FindDomain(name);
        if (existing && existing->type != DomainType::CodedValue)
            throw Error(msg::DomainExists(existing->name), E_ALREADY_EXISTS);
        // The codes of one domain share one type, so the field must have that of the domain even
        // when all its codes are to be replaced.
        if (existing && existing->fieldType != codes.type)
            throw Error(msg::FieldTypeNotDomainType(codes.name, GetFieldType(codes.type), existing->name,
                                                    GetFieldType(existing->fieldType)),
                        E_FAIL);
        // Only a domain that exists can be changed by another meanwhile.
        const std::shared_ptr<void> lock =
            existing ? workspace.LockForChange(run.GetEnvironment(), *existing) : nullptr;
        // An existing domain keeps its name, description, owner and type in both modes; the
        // description parameter counts only for a new one.
        AttributeDomain domain = existing
                                     ? *existing
                                     : AttributeDomain{.name = name,
                                                       .description = run.Has(Description) ? run.Text(Description)
                                                                                           : run.Text(DescriptionField),
                                                       .owner = CurrentLogin(),
                                                       .fieldType = codes.type};
        if (!CanHaveDomain(domain.fieldType))
            throw Error(msg::FieldTypeNotDomainType(codes.name, GetFieldType(codes.type), name, "SHORT"), E_FAIL);
        // Cleared before the lookup is filled, or the old codes would still count as duplicates of
        // the new ones.
        if (replaces)
            domain.codes.clear();

        // By the text of the code, which is the same for values that are equal.
        const int64_t rowCount = table.Count();
        const auto textOf = [&](size_t i) { return domain.codes[i].code.ToText(); };
        // Room for the codes held and one for each row: 3 codes and 100 rows give 103. A negative
        // count is taken as 0, as the cast would turn it into a huge size.
        FirstTexts held(domain.codes.size() + static_cast<size_t>(std::max<int64_t>(rowCount, 0)), textOf);
        for (size_t i = 0; i < domain.codes.size(); ++i)
            held.Add(textOf(i), i);
        Field asCode{.name = codes.name, .type = domain.fieldType};
        Rows rows =
            run.Read(input.table->Search({.subFields = std::vector{codeField, descriptionField}, .withShapes = false}),
                     rowCount);
        for (Row& row : rows) {
            // Before the code is taken from the row, which may give both from one field.
            const String description = row[descriptionField].IsNull() ? "" : row[descriptionField].ToText();
            Variant code = std::move(row[codeField]);
            // Rows without a code are skipped, whatever their description says.
            if (code.IsNull() || (code.GetKind() == Variant::Kind::Text && code.Text().empty()))
                continue;
            // Converted before its text is taken, so that the code is compared in the domain's
            // type, as those already held are.
            asCode.Convert(code);
            const String text = code.IsText() ? String() : code.ToText();
            // The next free index is offered with the text; getting it back means that the code is
            // new, and a lower one tells where the code is held. The push must then follow at
            // once, since textOf reads the code at that index. It cannot come earlier either: it
            // moves the code whose text is looked up here.
            const size_t place =
                held.Add(code.IsText() ? StringView(code.Text()) : StringView(text), domain.codes.size());
            if (place == domain.codes.size()) {
                domain.codes.push_back({std::move(code), description});
                continue;
            }
            const String& before = domain.codes[place].name;
            // A code may come again only with the same description, and neither may be empty.
            // After 1 "Road", a row 1 "road" passes and "Road" stays, while 1 "Street" or 1
            // without a description ends the run. When appending, this holds against the domain's
            // earlier codes too.
            if (description.empty() || before.empty() || !EqualsNoCase(description, before))
                throw Error(Message{msg::DuplicateCode.id,
                                    Format("The code {} cannot be described as \"{}\": the domain holds it as \"{}\".",
                                           textOf(place), description, before)},
                            E_FAIL);
        }
        run.CheckMayCommit();
        if (existing)
            workspace.domains->AlterDomain(domain);
        else
            workspace.domains->AddDomain(domain);
    }
};

template struct ClassRecordOf<GPDomainFromTable>;

}  // namespace kessaline
