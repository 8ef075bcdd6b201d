/*
 * Creates or renews the versioned view of a table and tells the user which of the two happened, or
 * that nothing had to change. Validation works from the input's description first and opens the
 * table only when a name has to be looked up. Execution decodes the table again, gets the
 * versioning interface from its workspace and hands the work to it; the result carries the view's
 * name and the kind of change, which picks the message.
 */
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

class GPCreateVersionedView final : public ToolComponent<GPCreateVersionedView> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateVersionedView",
        .classId = "D0991B81-2CD4-495B-857B-444EA5A526B9"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Versioned View",
        .summary = "Creates a read-only view of a versioned table, for other programs: it shows the version that "
                   "brv.set_current_version('owner.name') chose in the session, else DEFAULT.",
    };

private:
    enum Index { Input, Name, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {251, "Input Table or Feature Class"}, DataType::TableView);
        list.Input("in_name", {253, "Versioned View Name"}, DataType::Text).Optional();
        list.Derived("out_dataset", {252, "Output Table or Feature Class"}, DataType::TableView).SameAs(Input);
    }

    /// Only a versioned table has a versioned view; a name that the user gives must be free, or be that of the
    /// table's own view.
    void Validate(Validation& validation) override {
        // Without a description of the input there is nothing to judge, so an empty or unresolved
        // input raises no complaint here.
        const DataElement* element = validation.Has(Input) ? validation.Element(Input) : nullptr;
        if (!element)
            return;
        if (!element->versioned) {
            validation.SetBadParameter(Input, msg::ObjectNotVersioned(validation.Text(Input)));
            return;
        }
        // An untouched or empty name needs no lookup, which spares opening the table.
        if (!validation.IsAltered(Name) || !validation.Has(Name))
            return;
        try {
            const TablePtr table = validation.DecodeTableView(Input).table;
            Versions* const versions = table->GetWorkspace()->Offers<Versions>();
            // A workspace without versioning is passed over here; Execute refuses it with its own
            // error.
            if (versions &&
                versions->IsViewNameTaken(GPCatalogPath(table->Path()).NameInWorkspace(), validation.Text(Name)))
                validation.SetBadParameter(Name, msg::ViewNameTaken(validation.Text(Name)));
        } catch (const Error&) {
            // The run says what is wrong with the table.
        }
    }

    void Execute(Execution& run) override {
        // Held until the end, since the interface pointer below comes from this table's workspace.
        const TablePtr table = run.DecodeTableView(Input).table;
        Versions* const versions = table->GetWorkspace()->Offers<Versions>();
        if (!versions)
            throw Error(msg::NoVersioningCatalogue(table->GetWorkspace()->Path()), E_FAIL);
        run.CheckMayCommit();
        const VersionedView view =
            versions->CreateVersionedView(GPCatalogPath(table->Path()).NameInWorkspace(), run.Text(Name));
        // The name is read from the result, as the parameter is optional and may be empty. A new
        // kind of change needs a case here, or the run ends without a message.
        switch (view.change) {
            case VersionedView::Change::Made:
                run.Inform(Format("The versioned view {} was created.", view.name));
                break;
            case VersionedView::Change::Refreshed:
                run.Inform(Format("The versioned view {} was made anew, to show the table's fields as they are now.",
                                  view.name));
                break;
            case VersionedView::Change::Unchanged:
                run.Inform(Format("The versioned view {} exists and shows the table's fields as they are: it was left "
                                  "as it was.",
                                  view.name));
                break;
        }
    }
};

template struct ClassRecordOf<GPCreateVersionedView>;

}  // namespace kessaline
