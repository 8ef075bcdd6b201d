/*
 * Runs a comparison of two tables by handing the work to compare::TableComparer. Execute decodes
 * both inputs into a table with its filter, builds one comparer from them and the options, lets
 * the compare type pick which of its methods fills the results, and passes those to
 * ReportCompareResults. Parameters are read by their position in Index, so that enum and the
 * declarations in ParameterInfo must keep the same order.
 */
#include "host/compare/table_comparer.h"
#include "server/tool_component.h"
#include "tools/interchange/geocompare_base.h"

namespace kessaline {

class GPTableGeocompare final : public ToolComponent<GPTableGeocompare, GPGeocompareFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTableGeocompare",
        .classId = "D7A64B1F-92A6-4DC2-BED3-EEDC60767C78"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Table Compare",
        .summary = "Compares two tables, their values or schema, with rows paired by sort fields, and reports the "
                   "differences.",
    };

private:
    // ParameterInfo declares the first five itself, and AddRowCompareEnd the five from
    // AttributeTolerances on. A parameter put in between shifts every later one, so its enumerator
    // must go in at the same place.
    enum Index {
        InBase,
        InTest,
        SortField,
        CompareType,
        IgnoreOptions,
        AttributeTolerances,
        OmitField,
        ContinueCompare,
        OutCompareFile,
        CompareStatus
    };
    enum class Type { All, AttributesOnly, SchemaOnly };
    // Serves twice: ParameterInfo offers these keywords, and Execute turns the chosen one back
    // into a Type. A new mode needs an entry here and a case in the switch, or its results would
    // be reported empty.
    static constexpr Keyword<Type> c_types[] = {
        {"ALL", Type::All}, {"ATTRIBUTES_ONLY", Type::AttributesOnly}, {"SCHEMA_ONLY", Type::SchemaOnly}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_base_table", {2219, "Input Base Table"}, DataType::TableView);
        list.Input("in_test_table", {2220, "Input Test Table"}, DataType::TableView);
        // A value table of one column lets rows be paired by several fields; Execute takes the
        // names out with FirstColumn.
        list.Input("sort_field", {2171, "Sort Field"}, DataType::ValueTable({{{2287, "Sort Field"}, DataType::Text}}));
        list.Input("compare_type", {2172, "Compare Type"}, DataType::Text).Keywords(c_types).Optional("ALL");
        list.Input("ignore_options", {2173, "Ignore Options"}, DataType::MultiValue(DataType::Text))
            .Keywords("IGNORE_EXTENSION_PROPERTIES,IGNORE_SUBTYPES,IGNORE_RELATIONSHIPCLASSES,IGNORE_FIELDALIAS")
            .Optional();
        AddRowCompareEnd(list);
    }

    void Validate(Validation& validation) override { ValidateRowCompare(validation, SortField, OmitField); }

    void Execute(Execution& run) override {
        const TableSource base = run.DecodeTableView(InBase);
        const TableSource test = run.DecodeTableView(InTest);
        // Each filter travels with its table, so the comparison is given the rows that the input
        // selects and not just the table.
        const compare::TableComparer comparer({base.table, base.filter}, {test.table, test.filter},
                                              {.sortFields = FirstColumn(run, SortField),
                                               .omitFields = run.Texts(OmitField),
                                               .ignoreOptions = run.Texts(IgnoreOptions),
                                               .attributeTolerances = FieldTolerances(run, AttributeTolerances),
                                               .continueCompare = run.Boolean(ContinueCompare),
                                               .compareShapes = false,
                                               .poll = run.Poller()});
        run.CheckTrackCancel();
        compare::CompareResults results;
        switch (run.Choice(CompareType, c_types)) {
            case Type::All: comparer.CompareAll(results); break;
            case Type::AttributesOnly: comparer.CompareAttributes(results); break;
            case Type::SchemaOnly: comparer.CompareSchema(results); break;
        }
        ReportCompareResults(run, CompareStatus, results, OutCompareFile);
    }
};

template struct ClassRecordOf<GPTableGeocompare>;

}  // namespace kessaline
