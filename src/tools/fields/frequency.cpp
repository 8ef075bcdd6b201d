/*
 * Writes one row for each distinct combination of the frequency fields: the number of input rows,
 * then the combination, then the sums. MakePlan works out the fields to group by, the sums and the
 * output fields. Validate describes the output table from that plan and Execute creates and fills
 * it from the same one, so the two agree. SummarizeGroups does the grouping and calls back once
 * for each group.
 */
#include "server/tool_component.h"
#include "tools/fields/group_summaries.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPFrequency final : public ToolComponent<GPFrequency> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPFrequency",
        .classId = "F649DBE4-B18A-4C36-953B-5D7BFCC6809A"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Frequency",
        .summary = "Counts the rows of each combination of field values, and sums other fields over them.",
    };

private:
    enum Index { InTable, OutTable, FrequencyFields, SummaryFields };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const DataType fields = DataType::MultiValue(DataType::Field);
        list.Input("in_table", {2665, "Input Table"},
                   DataType::Composite({DataType::TableView, DataType::RasterDataset}));
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
        list.Input("frequency_fields", {2636, "Frequency Field(s)"}, fields)
            .DependsOn(InTable)
            .Within(FieldsWithValues());
        list.Input("summary_fields", {2664, "Summary Field(s)"}, fields)
            .Optional()
            .DependsOn(InTable)
            .FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double});
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InTable);
        // The input is decoded and planned only once the parameters have passed.
        if (validation.InternalValidate())
            validation.Describe(OutTable).SetFields(
                MakePlan(validation, validation.DecodeTableView(InTable)).outputFields);
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        RequireObjectIds(input);
        const Plan plan = MakePlan(run, input);
        TableOutput output = run.CreateTable(OutTable, {.extraFields = plan.outputFields});
        SummarizeGroups(run, input, plan.frequencyFields, plan.sums, [&](const GroupSummary& group) {
            // Runs through the output fields in the order of MakePlan. With two frequency fields
            // and one sum, the count goes to 0, the key to 1 and 2, and the sum to 3. A change of
            // the order there needs the same change here.
            int column = 0;
            output.Set(output.ExtraPosition(column++), group.rowCount);
            for (const Variant& value : group.key)
                output.Set(output.ExtraPosition(column++), value);
            for (size_t sum = 0; sum < plan.sums.Requests().size(); ++sum)
                output.Set(output.ExtraPosition(column++), group.statistics.Result(sum));
            output.Insert();
        });
        output.Commit();
    }

    struct Plan {
        std::vector<int> frequencyFields;
        GroupStatistics sums;
        Fields outputFields;
    };

    static Plan MakePlan(const ParameterValues& values, const TableSource& input) {
        Plan plan{.sums = RequestedSums(values, input)};
        Fields& fields = plan.outputFields;
        for (const String& name : values.Texts(FrequencyFields)) {
            plan.frequencyFields.push_back(RequireField(input, name, msg::InvalidFrequencyField));
            fields.push_back(OutputFieldFor(input, plan.frequencyFields.back(), values.GetEnvironment()));
        }
        // Checked before the sums add their fields, or a request with summary fields alone would
        // pass.
        if (fields.empty())
            throw Error(msg::NoFrequencyFields());
        for (const GroupStatistics::Request& sum : plan.sums.Requests()) {
            const Field summed = OutputFieldFor(input, sum.field, values.GetEnvironment());
            // A sum is a Double whatever the type of its field, and keeps that field's output
            // name.
            fields.push_back({.name = summed.name, .type = FieldType::Double, .nullable = summed.nullable});
        }
        // Made last, as its name must differ from those of all the other fields, but inserted at
        // the front, where Execute writes the count.
        fields.insert(fields.begin(), {.name = MakeCountFieldName(fields), .type = FieldType::Integer});
        return plan;
    }

    static GroupStatistics RequestedSums(const ParameterValues& values, const TableSource& input) {
        std::vector<GroupStatistics::Request> requests;
        for (const String& name : values.Texts(SummaryFields)) {
            requests.push_back({RequireField(input, name, msg::InvalidSummaryField), StatisticType::Sum});
            // The request just added holds the position that RequireField found, which leads to
            // the field's type.
            if (input.GetFields()[requests.back().field].type == FieldType::Text)
                throw Error(msg::SummaryFieldIsText(name));
        }
        return {input.GetFields(), requests};
    }

    static String MakeCountFieldName(const Fields& listed) {
        String name = "FREQUENCY";
        // With FREQUENCY and FREQ_GP both taken, the loop runs twice: counter 0 gives FREQ_GP,
        // then counter 1 gives FREQ_GP1, which is free and ends it.
        for (int counter = 0; listed.Contains(name); ++counter)
            name = counter == 0 ? "FREQ_GP" : Format("FREQ_GP{}", counter);
        return name;
    }
};

template struct ClassRecordOf<GPFrequency>;

}  // namespace kessaline
