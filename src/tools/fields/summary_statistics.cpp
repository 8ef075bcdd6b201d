/*
 * Groups the rows of a table by the values of its case fields and writes one row per group: the
 * case values, a row count and the requested statistics. Validation and execution both take their
 * fields from MakePlan, so the table that is described beforehand matches the one that is written.
 * SummarizeGroups hands over each group through a callback, which fills and inserts one output
 * row. The output is committed after the last group.
 */
#include "server/statistics_parameter.h"
#include "server/tool_component.h"
#include "tools/fields/group_summaries.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPStatistics final : public ToolComponent<GPStatistics> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPStatistics",
        .classId = "C93078B4-F4C4-48DB-982C-AD03B8AE0704"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Summary Statistics",
        .summary = "Writes statistics of fields into a new table, with one row for each case.",
    };

private:
    // The values serve as parameter positions, so their order has to follow the order in which
    // ParameterInfo adds the parameters.
    enum Index { InTable, OutTable, StatisticsFields, CaseField };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"},
                   DataType::Composite({DataType::TableView, DataType::RasterDataset}));
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
        AddStatisticsFields(list, PlainFieldTypes({FieldType::Oid})).DependsOn(InTable);
        list.Input("case_field", {2176, "Case field"}, DataType::MultiValue(DataType::Field))
            .Optional()
            .DependsOn(InTable)
            .Within(FieldsWithValues());
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InTable);
        if (!validation.InternalValidate())
            return;
        validation.Check(StatisticsFields, [&] {
            validation.Describe(OutTable).SetFields(
                MakePlan(validation, validation.DecodeTableView(InTable)).outputFields);
        });
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        RequireObjectIds(input);
        const Plan plan = MakePlan(run, input);
        TableOutput output = run.CreateTable(OutTable, {.extraFields = plan.outputFields, .warnIfEmpty = false});
        SummarizeGroups(run, input, plan.caseFields, plan.statistics, [&](const GroupSummary& group) {
            // The counter walks the extra fields in the order in which MakePlan appended them:
            // case values, row count, statistics. With two case fields and three statistics these
            // are columns 0 and 1, then 2, then 3 to 5. A new order in one place needs the same
            // order in the other.
            int column = 0;
            for (const Variant& value : group.key)
                output.Set(output.ExtraPosition(column++), value);
            output.Set(output.ExtraPosition(column++), group.rowCount);
            for (size_t result = 0; result < plan.statistics.Requests().size(); ++result)
                output.Set(output.ExtraPosition(column++), group.statistics.Result(result));
            output.Insert();
        });
        output.Commit();
    }

    struct Plan {
        std::vector<int> caseFields;
        GroupStatistics statistics;
        Fields outputFields;
    };

    static Plan MakePlan(const ParameterValues& values, const TableSource& input) {
        Plan plan{.statistics = RequestedStatistics(values, StatisticsFields, input)};
        for (const String& name : values.Texts(CaseField)) {
            // Both lists grow by one here, so a case field has the same index in each. An unknown
            // name throws before either grows.
            plan.caseFields.push_back(RequireField(input, name, msg::InvalidCaseField));
            plan.outputFields.push_back(OutputFieldFor(input, plan.caseFields.back(), values.GetEnvironment()));
        }
        plan.outputFields.push_back({.name = "FREQUENCY", .type = FieldType::Integer});
        const bool datesAsNumbers = CheckStatisticsInput(values.Element(OutTable));
        std::ranges::copy(plan.statistics.OutputFields(GroupStatistics::Typing::Doubles, datesAsNumbers),
                          std::back_inserter(plan.outputFields));
        return plan;
    }
};

template struct ClassRecordOf<GPStatistics>;

}  // namespace kessaline
