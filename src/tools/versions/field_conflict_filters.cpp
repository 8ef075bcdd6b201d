#include "host/data/annotation/annotation_class.h"
#include "host/data/catalog.h"
#include "host/data/dataset_kinds.h"
#include "host/data/rules/relationship_class.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

namespace {

/// What the conflict filters of a table may be.
struct FilterableFields {
    WorkspacePtr workspace;
    Versions* versions = nullptr;
    /// In the workspace.
    String name;
    /// The fields that can carry a filter, in the table's order.
    StringArray candidates;
    /// The stored names of those that carry one.
    StringArray filters;

    bool IsFiltered(StringView field) const {
        return std::ranges::any_of(filters, [&](const String& filter) { return EqualsNoCase(filter, field); });
    }
    bool IsCandidate(StringView field) const {
        return std::ranges::any_of(candidates, [&](const String& name) { return EqualsNoCase(name, field); });
    }
};

/// Plain attributes, which the geodatabase does not use itself.
constexpr FieldType c_filterableTypes[] = {FieldType::SmallInteger, FieldType::Integer, FieldType::BigInteger,
                                           FieldType::Single,       FieldType::Double,  FieldType::Text,
                                           FieldType::Date,         FieldType::Guid};

/// Refuses, with its numbered error, a table that cannot carry conflict filters: one that is not there, whose
/// workspace cannot be opened, that the user does not own, that is not in a geodatabase with versions, that is not
/// versioned, or that has no field that could carry one.
FilterableFields FilterableFieldsOf(const ParameterValues& values, int index) {
    const DataElement* element = values.Element(index);
    if (!element)
        throw Error(msg::InputMissing("Input Table"), E_FAIL);
    const String& label = values.Text(index);
    FilterableFields fields;
    try {
        const TablePtr table = values.DecodeTableView(index).table;
        fields.workspace = table->GetWorkspace();
        fields.name = GPCatalogPath(table->Path()).NameInWorkspace();
    } catch (const Error&) {
    }
    if (!fields.workspace)
        throw Error(msg::NoWorkspaceOf(label), E_FAIL);
    fields.versions = fields.workspace->Offers<Versions>();
    if (!fields.versions)
        throw Error(msg::CatalogueTooOld("10.0"), E_FAIL);
    if (!fields.versions->IsOwner(fields.name))
        throw Error(msg::OnlyOwnerMay("set the conflict filters of"), E_ACCESSDENIED);
    try {
        fields.versions->CurrentVersion();
    } catch (const Error&) {
        throw Error(msg::CatalogueTooOld("10.0"), E_FAIL);
    }
    if (!fields.versions->IsVersioned(fields.name))
        throw Error(msg::ObjectNotVersioned(label), E_FAIL);

    const TableSchema& schema = element->schema;
    // The keys that the table's relationship classes join on, on its side of each.
    // Names are compared with or without their owner.
    const auto isTable = [&](StringView name) {
        return EqualsNoCase(UnqualifiedName(name), UnqualifiedName(fields.name));
    };
    StringArray keys;
    if (RelationshipClasses* classes = fields.workspace->Offers<RelationshipClasses>()) {
        for (const RelationshipClass& each : classes->Classes()) {
            if (isTable(each.origin))
                keys.push_back(each.originPrimaryKey);
            else if (isTable(each.destination))
                keys.push_back(each.HasTable() ? each.destinationPrimaryKey : each.originForeignKey);
        }
    }
    const auto usedByTheGeodatabase = [&](const Field& field) {
        return EqualsNoCase(field.name, schema.subtypes.field) ||
               (schema.tracking.IsEnabled() && schema.tracking.Tracks(field.name)) ||
               (IsAnnotation(schema) && IsAnnotationField(field.name)) ||
               std::ranges::any_of(keys, [&](const String& key) { return EqualsNoCase(key, field.name); });
    };
    for (const Field& field : schema.fields) {
        if (std::ranges::count(c_filterableTypes, field.type) > 0 && !field.name.empty() &&
            !usedByTheGeodatabase(field))
            fields.candidates.push_back(field.name);
    }
    if (fields.candidates.empty())
        throw Error(msg::NoFilterableField(label), E_FAIL);
    fields.filters = fields.versions->ConflictFilters(fields.name);
    return fields;
}

/// Admits the fields named, and no other.
Domain FieldsAmong(const StringArray& names, StringView role) {
    return Domain::Suggestions(names).And(Domain([names, role = String(role)](const Value& value) {
        const Field* field = value.As<Field>();
        if (!field || std::ranges::any_of(names, [&](const String& name) { return EqualsNoCase(name, field->name); }))
            return std::optional<Message>();
        return std::optional<Message>(msg::ValueRefused(Format("The field {} {}. Choose among: {}.", field->name, role,
                                                               names.empty() ? "none" : Join(names, ", "))));
    }));
}

}  // namespace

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
            .DependsOn(Table)
            .Disabled();
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(Table);
    }

    /// Offers the fields that can take a filter when adding, and those that carry one when removing; the output shows
    /// the filters as the run would leave them.
    void Validate(Validation& validation) override {
        if (!validation.UpdateValues() || !validation.Has(Table))
            return;
        if (!validation.IsValidated(Table)) {
            try {
                const FilterableFields fields = FilterableFieldsOf(validation, Table);
                StringArray offered;
                std::ranges::copy_if(fields.candidates, std::back_inserter(offered),
                                     [&](const String& field) { return fields.IsFiltered(field) != m_adds; });
                if (m_adds && offered.empty())
                    throw Error(msg::EveryFieldFiltered(validation.Text(Table)));
                if (!m_adds && fields.filters.empty())
                    throw Error(msg::NoFieldFiltered(validation.Text(Table)));
                validation.EnableParameter(Fields, true);
                validation.SetDomain(Fields, FieldsAmong(offered, m_adds ? "cannot take a conflict filter, or has one"
                                                                         : "has no conflict filter"));
            } catch (const Error& error) {
                validation.EnableParameter(Fields, false);
                validation.SetDomain(Fields, FieldsAmong({}, "cannot carry a conflict filter"));
                validation.SetBadParameter(Table, error.GetMessage());
                return;
            }
        }
        // The standard checks set the output anew from the input.
        if (!validation.InternalValidate())
            return;
        StringArray fields = validation.Texts(Fields);
        std::erase(fields, String());
        validation.Describe(Output).ChangeConflictFilters(fields, m_adds);
    }

    void Execute(Execution& run) override {
        const FilterableFields fields = FilterableFieldsOf(run, Table);
        for (const String& field : run.Texts(Fields)) {
            if (!fields.IsCandidate(field))
                run.ReportError(msg::ValueRefused(Format("The field {} cannot carry a conflict filter.", field)));
        }
        if (run.HasFailed())
            return;
        // Each field is told by the filters as they were before the run, so one named twice is handled twice alike.
        StringArray filters = fields.filters;
        std::vector<Message> warnings;
        for (const String& field : run.Texts(Fields)) {
            const bool had = fields.IsFiltered(field);
            if (had == m_adds)
                warnings.push_back(m_adds ? msg::FieldAlreadyFiltered(field) : msg::FieldNotFiltered(field));
            else if (m_adds && !FindNoCase(filters, field))
                filters.push_back(field);
            else if (!m_adds)
                std::erase_if(filters, [&](const String& filter) { return EqualsNoCase(filter, field); });
        }
        run.CheckTrackCancel();
        run.CheckMayCommit();
        // A table that is being edited (1602) or used (511) is refused before anything is said of its fields.
        fields.versions->SetConflictFilters(fields.name, filters);
        for (const Message& warning : warnings)
            run.Warn(warning);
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

template struct ClassRecordOf<GPAddFieldConflictFilter>;
template struct ClassRecordOf<GPRemoveFieldConflictFilter>;

}  // namespace kessaline
