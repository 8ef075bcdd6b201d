/*
 * Turns chosen field values of each row into one XData document and stores it in the text field
 * XDList of the same table. Validate announces that field on the derived output, and Execute adds
 * it where the table lacks it; both take its definition from XDListField, so the two agree.
 * Execute settles the fields and their codes and makes its refusals before it opens the edit, then
 * goes row by row and commits once at the end.
 */
#include "host/data/cad/xdata_text.h"
#include "server/tool_component.h"
#include "tools/cad/messages.h"

namespace kessaline {

class GPCreateCADXData final : public ToolComponent<GPCreateCADXData> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateCADXData",
        .classId = "FB0811F7-1ADF-4DFA-AD22-E38E1612DADE"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Create CAD XData",
        .summary = "Writes into the field XDList of every row the values of chosen fields as the extended data "
                   "(XData) of one registered application, which Export to CAD gives the row's entity.",
    };

private:
    // The enumerators are parameter positions, so their order must follow the calls in
    // ParameterInfo.
    enum Index { InTable, XDataFields, RegApp, Type, OutTable };

    static constexpr StringView c_xdList = "XDList";

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Input("fields", {2017, "Fields to Index"}, DataType::MultiValue(DataType::Field)).DependsOn(InTable);
        list.Input("RegApp", {2101, "Registered Application Name"}, DataType::Text).Default("Sylvar");
        list.Input("Output_Type", {2754, "Output Type"}, DataType::Text).Default("ADE").Keywords("ADE,Traditional");
        list.Derived("out_table", {2742, "Output Feature Class"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // The length of the field depends on the table's format, so nothing is announced until the
        // input has passed its checks and has an element.
        if (!validation.HasError(InTable) && validation.Element(InTable))
            validation.Describe(OutTable).EnsureField(XDListField(validation.Element(InTable)->format));
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        const TablePtr table = input.table;
        // Every row gets its XData, whatever the view selects.
        const TableSource whole(table);
        struct Chosen {
            int field;
            String name;
            int code;
        };
        const bool ade = Trim(run.Text(Type)) == "ADE";
        std::vector<Chosen> chosen;
        const Fields& fields = table->GetFields();
        // Names that are not found, geometry fields and XDList itself are passed over without a
        // message. Taking XDList would wrap the document of an earlier run inside the new one.
        for (const String& name : run.Texts(XDataFields)) {
            const std::optional<int> field = fields.Find(Trim(name));
            if (!field || EqualsNoCase(fields[*field].name, c_xdList) || fields[*field].type == FieldType::Geometry)
                continue;
            // ADE writes every field under 1000, even of a type that GroupCode turns down; the
            // traditional layout leaves such a field out.
            const std::optional<int> code = ade ? std::optional(1000) : GroupCode(fields[*field].type);
            if (code)
                chosen.push_back({*field, fields[*field].name, *code});
        }
        if (chosen.empty())
            throw Error(msg::CadNoXDataField(input.text));
        if (table->IsBeingEditedAnywhere())
            throw Error(msg::CannotLockSchema(input.text));

        run.Inform(msg::CadXDataWriting());
        TableEdit edit = run.Edit(whole);
        std::optional<int> target = fields.Find(c_xdList);
        if (!target)
            target = edit.AddField(XDListField(table->Format()));
        // Read from the table again, as the field may just have been added; one that was there
        // before keeps its own length, whatever XDListField would give.
        const int limit = table->GetFields()[*target].length;
        const String application = run.Text(RegApp);
        // One buffer serves all rows: each pass overwrites every item, in the order of chosen.
        std::vector<cad::XDataItem> items(chosen.size());
        for (const Row& row : run.Read(whole)) {
            for (size_t at = 0; at < chosen.size(); ++at)
                items[at] = {.code = chosen[at].code, .column = chosen[at].name, .value = row[chosen[at].field]};
            String document = cad::WriteXDataDocument(application, ade, items);
            // A length of zero or less sets no limit. A document that is too long throws, so
            // Commit is not reached.
            if (limit > 0 && CharacterCount(document) > static_cast<size_t>(limit))
                throw Error(msg::CadXDataTooLong(Format("{}", row.oid), Format("{}", CharacterCount(document)),
                                                 Format("{}", limit)));
            edit.SetValue(row.oid, *target, std::move(document));
        }
        edit.Commit();
    }

    /// The code of a type in the traditional layout; none for the types that XData cannot carry.
    static std::optional<int> GroupCode(FieldType type) {
        using enum FieldType;
        switch (type) {
            case SmallInteger:
            case Integer:
            case Oid: return 1071;
            case Single:
            case Double: return 1040;
            case Text:
            case Date: return 1000;
            case Blob: return 1004;
            default: return std::nullopt;
        }
    }

    /// A file's texts hold at most 254 characters.
    static Field XDListField(DataFormat format) {
        const bool inFiles = WorkspaceTypeOf(format) == WorkspaceType::Folder;
        return {.name = String(c_xdList),
                .type = FieldType::Text,
                .length = inFiles ? 254 : 2049,
                .alias = String(c_xdList)};
    }

    // Counts UTF-8 characters by leaving out continuation bytes, whose top bits are 10. An é is
    // stored as C3 A9: C3 is counted, A9 masks to 80 and is not, so two bytes make one character.
    static size_t CharacterCount(StringView text) {
        return static_cast<size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
    }
};

template struct ClassRecordOf<GPCreateCADXData>;

}  // namespace kessaline
