/*
 * Checks how values are gathered into statistics and how the resulting fields are named, ordered
 * and typed. One accumulator is reset and reused for several groups, as its results must depend on
 * the current group alone.
 */
#include "server/statistics_field_accumulator.h"

#include "support/printers.h"

namespace kessaline {
namespace {

using enum StatisticType;
using testing::ElementsAre;

const Variant c_null;

TEST(StatisticsFieldAccumulator, SummarizesOneGroupAfterAnother) {
    const std::vector types{Min, Max, Sum, Mean, Count, Range, First, Last, Median, Mode};
    // Results stand in the order of types. Nulls are skipped except by First, which keeps a
    // leading one: null and 2 give a null First but a Last of 2. In the third group -4, 2, 7 and 7
    // have the median 4.5, between 2 and 7. A group of nulls alone gives null throughout, even for
    // Count.
    const struct {
        std::vector<Variant> values, results;
    } groups[] = {
        {{3, c_null, 5}, {3, 5, 8, 4, 2, 2, 3, 5, 4, 3}},
        {{c_null, 2}, {2, 2, 2, 2, 1, 0, c_null, 2, 2, 2}},
        {{-4, 7, 7, 2, c_null}, {-4, 7, 12, 3, 4, 11, -4, 2, 4.5, 7}},
        {{c_null, c_null}, std::vector<Variant>(types.size())},
    };
    StatisticsFieldAccumulator accumulator(FieldType::Integer, types);
    for (const auto& [values, results] : groups) {
        accumulator.Reset();
        for (const Variant& value : values)
            accumulator.Add(value);
        for (size_t i = 0; i < types.size(); ++i)
            EXPECT_EQ(accumulator.Result(types[i]), results[i]) << StatisticTypeToKeyword(types[i]);
    }
}

TEST(StatisticsFieldAccumulator, TextExtremesDoNotDependOnTheOrderOfRows) {
    // Starts sorted by bytes, with "B" before "a", so that next_permutation goes through all six
    // orders before it wraps round. The empty text is a value: it is the minimum and it counts.
    StringArray texts{"", "B", "a"};
    do {
        StatisticsFieldAccumulator accumulator(FieldType::Text, std::vector{Min, Max, Count});
        for (const String& text : texts)
            accumulator.Add(text);
        EXPECT_EQ(accumulator.Result(Min), "");
        EXPECT_EQ(accumulator.Result(Max), "a");
        EXPECT_EQ(accumulator.Result(Count), 3);
    } while (std::ranges::next_permutation(texts).found);
}

TEST(GroupStatistics, KeepsTheResultsOfAFieldTogetherAndTypesThem) {
    const Fields input{{"ID", FieldType::Oid}, {"POP", FieldType::SmallInteger}, {"SEEN", FieldType::Date}};
    // Fields come out in the order of their first request, 1, 2 and 0, and the requests of a field
    // keep their own order, so Sum of POP moves up beside Max.
    const GroupStatistics::Request requests[] = {{1, Max}, {2, Mean}, {1, Sum}, {0, First}, {2, Count}};
    const GroupStatistics statistics(input, requests);
    const auto described = [&](GroupStatistics::Typing typing, bool datesAsNumbers) {
        StringArray texts;
        for (const Field& field : statistics.OutputFields(typing, datesAsNumbers))
            texts.push_back(Format("{} {}", field.name, GetFieldType(field.type)));
        return texts;
    };
    EXPECT_THAT(described(GroupStatistics::Typing::Doubles, false),
                ElementsAre("MAX_POP DOUBLE", "SUM_POP DOUBLE", "MEAN_SEEN DATE", "COUNT_SEEN LONG", "FIRST_ID LONG"));
    // Only the extreme takes the input's type: MAX_POP turns SHORT while SUM_POP stays DOUBLE. The
    // mean of a date becomes a number through the second argument.
    EXPECT_THAT(described(GroupStatistics::Typing::ExtremesLikeInput, true),
                ElementsAre("MAX_POP SHORT", "SUM_POP DOUBLE", "MEAN_SEEN DOUBLE", "COUNT_SEEN LONG", "FIRST_ID LONG"));
}

}  // namespace
}  // namespace kessaline
