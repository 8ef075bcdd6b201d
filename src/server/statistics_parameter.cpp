/*
 * Declares the parameter table of fields and statistics, and turns its filled rows into the
 * requests of a GroupStatistics. The keywords it offers are fewer than the values of
 * StatisticType: MEDIAN, MODE and JOIN are not among them.
 */
#include "server/statistics_parameter.h"

#include "platform/error.h"
#include "server/field_helpers.h"
#include "server/messages.h"

namespace kessaline {

ParameterBuilder AddStatisticsFields(ParameterListBuilder& list, std::vector<FieldType> fieldTypes) {
    return list
        .Input("statistics_fields", {2663, "Statistics Field(s)"},
               DataType::ValueTable({{{2241, "Field"}, DataType::Field}, {{2242, "Statistic Type"}, DataType::Text}}))
        .Within(Domain::Columns({Domain::FieldTypes(std::move(fieldTypes)),
                                 Domain::Keywords("SUM,MEAN,MIN,MAX,RANGE,STD,COUNT,FIRST,LAST")}))
        .Note(c_standardDeviationNote);
}

GroupStatistics RequestedStatistics(const ParameterValues& values, int index, const TableSource& input) {
    Fields shown = input.GetFields();
    std::vector<GroupStatistics::Request> requests;
    for (const Value& row : values[index].Members()) {
        const String &name = row[0].Text(), &keyword = row[1].Text();
        // Each earlier row has added one request, so the size plus one is this row's number
        // counted from 1: a blank third row is reported as 3.
        if (name.empty())
            throw Error(msg::MissingStatisticsField(requests.size() + 1));
        const int field = input.FieldIndex(name);
        const StatisticType type = KeywordToStatisticType(keyword);
        if (type == StatisticType::None)
            throw Error(msg::MissingStatisticType(name));
        if (!StatisticSuitsFieldType(type, shown[field].type))
            throw Error(msg::StatisticDoesNotSuitField(keyword, name));
        // Changes a copy of the input's fields, so the result gets the output definitions while
        // the input keeps its own.
        shown[field] = OutputFieldFor(input, field, values.GetEnvironment());
        requests.push_back({field, type});
    }
    return {shown, requests};
}

}  // namespace kessaline
