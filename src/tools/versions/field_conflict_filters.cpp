#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

/// Add Field Conflict Filter and Remove Field Conflict Filter, which differ only in the direction of the change.
class GPFieldConflictFilterBase : public GPFunctionBase {
protected:
    explicit GPFieldConflictFilterBase(bool adds) : m_adds(adds) {}

private:
    enum Index { Table, Fields, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("table", {2665, "Input Table"}, DataType::TableView);
        list.Input("fields", m_adds ? Label{347, "Fields to Filter"} : Label{348, "Field Name(s)"},
                   DataType::MultiValue(DataType::Field))
            .DependsOn(Table);
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(Table);
    }

    void Execute(Execution& run) override {
        const TablePtr table = run.DecodeTableView(Table).table;
        Versions* const versions = table->GetWorkspace()->Offers<Versions>();
        if (!versions)
            throw Error(msg::NoVersioningCatalogue(table->GetWorkspace()->Path()), E_FAIL);
        const String name = GPCatalogPath(table->Path()).NameInWorkspace();
        StringArray filters = versions->ConflictFilters(name);
        run.CheckTrackCancel();
        for (const String& field : run.Texts(Fields)) {
            const auto found =
                std::ranges::find_if(filters, [&](const String& filter) { return EqualsNoCase(filter, field); });
            if (m_adds && found != filters.end())
                run.Warn(msg::FieldAlreadyFiltered(field));
            else if (m_adds)
                filters.push_back(field);
            else if (found != filters.end())
                filters.erase(found);
            else
                run.Warn(msg::FieldNotFiltered(field));
        }
        run.CheckMayCommit();
        versions->SetConflictFilters(name, filters);
    }

    bool m_adds;
};

class GPAddFieldConflictFilter final : public ToolComponent<GPAddFieldConflictFilter, GPFieldConflictFilterBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddFieldConflictFilter",
        .classId = "A7373273-60FF-4533-B650-10B34AE09391"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Field Conflict Filter",
        .summary = "Marks fields of a versioned table whose changes in two versions never make a conflict when they "
                   "are reconciled.",
    };

    GPAddFieldConflictFilter() : ToolComponent(true) {}
};

class GPRemoveFieldConflictFilter final : public ToolComponent<GPRemoveFieldConflictFilter, GPFieldConflictFilterBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRemoveFieldConflictFilter",
        .classId = "DD870422-E6A5-4CA2-8B92-13C830005A45"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Field Conflict Filter",
        .summary = "Takes the conflict filter off fields of a versioned table, so that their changes can conflict "
                   "again.",
    };

    GPRemoveFieldConflictFilter() : ToolComponent(false) {}
};

template const ComponentClass& ClassOf<GPAddFieldConflictFilter>();
template const ComponentClass& ClassOf<GPRemoveFieldConflictFilter>();

}  // namespace kessaline
