/*
 * Adds to a table the fields of the chosen CAD property groups, leaving alone those whose names it
 * already has. Validation and execution both take their list from Chosen, so the output described
 * beforehand has the same new fields, with the same text lengths, as the run adds. Validation
 * needs at least one group to be on, and execution adds the fields in a single edit that is
 * committed at the end.
 */
#include "host/data/cad/cad_import.h"
#include "server/tool_component.h"
#include "tools/cad/messages.h"

namespace kessaline {

class GPAddCADFields final : public ToolComponent<GPAddCADFields> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddCADFields",
        .classId = "6A5E0C1D-3B84-4F2E-9D47-1C2B8E5F7A30"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Add CAD Fields",
        .summary = "Adds the fields that Export to CAD reads (entity, layer, text, document and XData properties) to "
                   "a table, so that they can be filled before an export.",
    };

private:
    // In the order in which ParameterInfo lists the parameters. The five groups between the tables
    // are also what Chosen and Validate ask for by index.
    enum Index { InTable, Entities, LayerProps, TextProps, DocProps, XDataProps, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_table", {2665, "Input Table"}, DataType::TableView);
        // The first group must be given; it is on unless turned off.
        list.Input("Entities", {2007, "Entity Properties"}, DataType::Boolean)
            .Default("ADD_ENTITY_PROPERTIES")
            .Within(Domain::Coded({{"ADD_ENTITY_PROPERTIES", "true"}, {"NO_ENTITY_PROPERTIES", "false"}}));
        list.Switch("LayerProps", {2008, "Layer Properties"}, "ADD_LAYER_PROPERTIES", "NO_LAYER_PROPERTIES", true);
        list.Switch("TextProps", {2010, "Text Properties"}, "ADD_TEXT_PROPERTIES", "NO_TEXT_PROPERTIES", true);
        list.Switch("DocProps", {2006, "Document Properties"}, "ADD_DOCUMENT_PROPERTIES", "NO_DOCUMENT_PROPERTIES",
                    true);
        list.Switch("XDataProps", {2099, "Add CAD XData Property Fields"}, "ADD_XDATA_PROPERTIES",
                    "NO_XDATA_PROPERTIES", true);
        list.Derived("out_table", {2742, "Output Feature Class"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const DataElement* table = validation.Element(InTable);
        // The format decides the text lengths; while there is no table yet, an unknown format
        // stands in for it.
        const Fields fields = Chosen(validation, table ? table->format : DataFormat::Unknown);
        // With all five groups off there would be nothing to add, and the message is put on the
        // first group.
        if (!std::ranges::any_of(std::initializer_list<Index>{Entities, LayerProps, TextProps, DocProps, XDataProps},
                                 [&](Index group) { return validation.Boolean(group); }))
            validation.SetBadParameter(Entities, msg::CadNoFieldGroup());
        else if (!validation.HasError())
            validation.Describe(OutTable).SetFields([&] {
                // Starts from the table's present fields and appends the new ones. Find searches
                // the growing list, so a name that is already there, or that two groups share, is
                // described once.
                Fields described = validation.Element(InTable)->schema.fields;
                for (const Field& field : fields)
                    if (!described.Find(field.name))
                        described.push_back(field);
                return described;
            }());
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        Table& table = *input.table;
        // Adding fields changes the schema, so the run stops here, before its edit begins, if the
        // table is being edited anywhere.
        if (table.IsBeingEditedAnywhere())
            throw Error(msg::CannotLockSchema(input.text));
        const Fields fields = Chosen(run, table.Format());
        TableEdit edit = run.Edit(input);
        for (const Field& field : fields) {
            // An existing field is kept with its own type and length, whatever the group would
            // give it; the run warns and goes on with the next.
            if (table.GetFields().Find(field.name)) {
                run.Warn(msg::FieldExistsIn(field.name, input.text));
                continue;
            }
            OnFailure(msg::CadFieldNotAdded(field.name, input.text), [&] { edit.AddField(field); });
            run.Inform(msg::AddingField(field.name, input.text));
        }
        // Reached only when every field was added or skipped, as a failure above leaves the loop
        // by an error.
        edit.Commit();
    }

    /// The fields of the chosen groups, in the order of the groups, as the table's format holds them: a file's
    /// texts are at most 254 characters long.
    static Fields Chosen(const ParameterValues& values, DataFormat format) {
        // Formats whose workspace is a folder are those that keep a table in files.
        const bool inFiles = WorkspaceTypeOf(format) == WorkspaceType::Folder;
        Fields fields;
        const auto add = [&](Index group, Fields groupFields) {
            if (!values.Boolean(group))
                return;
            for (Field& field : groupFields) {
                // Shortens but never lengthens: a text of 255 becomes 254, one of 80 stays 80.
                // Fields of other types keep their length.
                if (inFiles && field.type == FieldType::Text)
                    field.length = std::min(field.length, 254);
                fields.push_back(std::move(field));
            }
        };
        // The first two entries of each list are skipped, here and in the four calls below, so
        // each list must hold at least two. The order of the calls is the order of the new fields
        // in the table.
        add(Entities, cad::CadFieldsOf(std::span(cad::c_cadEntityFields).subspan(2)));
        add(LayerProps, cad::CadFieldsOf(std::span(cad::c_cadLayerFields).subspan(2)));
        add(TextProps, cad::CadFieldsOf(std::span(cad::c_cadTxtPropFields).subspan(2)));
        add(DocProps, cad::CadFieldsOf(std::span(cad::c_cadDocFields).subspan(2)));
        add(XDataProps, cad::CadFieldsOf(std::span(cad::c_cadXDataFields).subspan(2)));
        return fields;
    }
};

template struct ClassRecordOf<GPAddCADFields>;

}  // namespace kessaline
