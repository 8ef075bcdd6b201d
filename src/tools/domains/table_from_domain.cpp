/*
 * Turns one attribute domain into a two-column table, with values in the first column and texts in
 * the second. Validate vets the column names against the limits of the output format and then
 * describes the table's fields, for which it looks up the type of the domain's codes. Execute
 * reads the domain again, creates the table with two fields of the same names, writes the rows and
 * commits. The code column takes the field type of the domain, so codes are not turned into text.
 */
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPTableFromDomain final : public ToolComponent<GPTableFromDomain> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTableFromDomain",
        .classId = "ED02E1F6-BDF6-4642-917B-47D5F8858672"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Table From Domain",
        .summary = "Writes an attribute domain into a new table: a row for each code with its description, or two for "
                   "a range, its minimum and its maximum.",
    };

private:
    enum Index { InWorkspace, Name, OutTable, CodeField, DescriptionField, ConfigKeyword };
    static constexpr size_t c_dbaseNameLength = 10, c_nameLength = 255;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2301, "Input Workspace"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("domain_name", {2961, "Domain Name"}, DataType::Text);
        list.Output("out_table", {2962, "Output Table"}, DataType::Table);
        list.Input("code_field", {2958, "Code Field"}, DataType::Text);
        list.Input("description_field", {2960, "Field Description"}, DataType::Text);
        list.Input("configuration_keyword", {2959, "Configuration Keyword"}, DataType::Text).Optional();
    }

    /// Flags a name that the output's format cannot hold: one with a blank or longer than 10 characters in a .dbf.
    static void CheckFieldName(Validation& validation, int index, bool dbase) {
        // For example, "road type" has 9 characters yet fails in a .dbf because of its blank, and
        // "description" fails there with 11 characters. The branches exclude one another, so a
        // name gets one message at most, and outside a .dbf a blank passes.
        const String& name = validation.Text(index);
        if (dbase && name.find(' ') != String::npos)
            validation.SetBadParameter(index, msg::FieldNameHasBlank(name));
        else if (dbase && name.size() > c_dbaseNameLength)
            validation.SetBadParameter(index, msg::FieldNameTooLongForDbase(name));
        else if (!dbase && name.size() > c_nameLength)
            validation.SetBadParameter(index, msg::FieldNameOverLimit(name));
    }

    void Validate(Validation& validation) override {
        // No domain type is given, since ranges can be written as well as coded values.
        OfferDomainNames(validation, InWorkspace, Name, std::nullopt);
        if (!validation.InternalValidate() || RefuseUnreadableDomain(validation, InWorkspace, Name))
            return;
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutTable, InWorkspace);
        // A name that is not on the list draws a warning here, not an error, so it does not by
        // itself stop the description below.
        if (validation.Has(Name) &&
            !FindNoCase(DomainNamesOf(validation, InWorkspace, std::nullopt), validation.Text(Name)))
            validation.SetWarningParameter(Name, msg::NotOffered(validation.Text(Name)));
        // Names that differ in case alone count as equal: "Code" and "CODE" cannot both be
        // columns.
        if (EqualsNoCase(validation.Text(CodeField), validation.Text(DescriptionField)))
            validation.SetBadParameter(DescriptionField, msg::FieldNamesEqual(validation.Text(DescriptionField)));
        // Without an output path the wider limit of 255 applies.
        const bool dbase = validation.Has(OutTable) && GPCatalogPath(validation.Text(OutTable)).GetExtension() == "dbf";
        CheckFieldName(validation, CodeField, dbase);
        CheckFieldName(validation, DescriptionField, dbase);
        if (validation.HasError() || !validation.UpdateValues())
            return;
        // Text stands in when the workspace does not open, the domain is not found or reading it
        // fails. Execute takes the type from the domain itself.
        FieldType codeType = FieldType::Text;
        if (const auto opened = DomainWorkspace::TryOpen(validation, InWorkspace)) {
            try {
                if (const auto domain = opened->domains->FindDomain(validation.Text(Name)))
                    codeType = domain->fieldType;
            } catch (const Error&) {
                // Running the tool tells why the workspace cannot be read.
            }
        }
        validation.Describe(OutTable).SetFields({{.name = validation.Text(CodeField), .type = codeType},
                                                 {.name = validation.Text(DescriptionField), .type = FieldType::Text}});
    }

    void Execute(Execution& run) override {
        const AttributeDomain domain = DomainWorkspace::Open(run, InWorkspace).Require(run.Text(Name));
        const Field code{.name = run.Text(CodeField), .type = domain.fieldType};
        const Field description{.name = run.Text(DescriptionField), .type = FieldType::Text};
        // A coded value domain without codes gives a table without rows, and the output is told
        // not to warn of that.
        TableOutput output = run.CreateTable(OutTable, {.extraFields = {code, description},
                                                        .warnIfEmpty = false,
                                                        .idName = "OID",
                                                        .configKeyword = run.Text(ConfigKeyword)});
        const auto write = [&](const Variant& value, const String& text) {
            output.Set(code, value);
            output.Set(description, text);
            output.Insert();
        };
        if (domain.type == DomainType::CodedValue) {
            for (const CodedValue& entry : domain.codes)
                write(entry.code, entry.name);
        } else {
            // A range of 0 to 14 becomes the rows (0, Min value) and (14, Max value).
            write(domain.minValue, "Min value");
            write(domain.maxValue, "Max value");
        }
        output.Commit();
    }
};

template struct ClassRecordOf<GPTableFromDomain>;

}  // namespace kessaline
