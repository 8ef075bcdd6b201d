/*
 * Gathers statistics over groups of rows and describes the fields that hold them. GroupStatistics
 * sorts its requests by input field and keeps one accumulator for each distinct field, so that
 * several statistics of a field share one pass over its values. Rows go in through
 * `AccumulateRow`, results come out by position, and `Reset` clears the values but keeps the
 * layout, ready for the next group. The accumulator keeps first, last and extreme values as they
 * are and leaves the arithmetic to `m_statistics`.
 */
#include "server/statistics_field_accumulator.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kessaline {
namespace {

using enum StatisticType;

// The order must match the StatisticType values, as both conversions go by position: an entry
// moved or inserted here changes what the keywords after it mean.
constexpr std::array<StringView, 13> c_keywords{"NONE", "MIN",   "MAX",  "STD",  "MEAN",  "MEDIAN", "SUM",
                                                "JOIN", "FIRST", "LAST", "MODE", "COUNT", "RANGE"};

bool IsAnyOf(StatisticType type, std::initializer_list<StatisticType> types) {
    return std::ranges::find(types, type) != types.end();
}

bool HasAnyOf(std::span<const StatisticType> statistics, std::initializer_list<StatisticType> types) {
    return std::ranges::any_of(statistics, [&](StatisticType type) { return IsAnyOf(type, types); });
}

Field ResultField(const Field& input, StatisticType type, GroupStatistics::Typing typing, bool datesAsNumbers) {
    const bool extremesLikeInput = typing == GroupStatistics::Typing::ExtremesLikeInput;
    const bool isDate = input.type == FieldType::Date;
    // Results that are themselves input values, and means of dates, may take the input's type. The
    // Min of a text field is text of the same length, while the Sum of an integer field is a
    // double.
    const bool likeInput = IsAnyOf(type, {First, Last}) ||
                           (IsAnyOf(type, {Min, Max}) && (extremesLikeInput || !IsNumericType(input.type))) ||
                           (type == Range && extremesLikeInput && !isDate) || (type == Mean && isDate);

    Field field{.type = type == Count ? FieldType::Integer : FieldType::Double};
    if (likeInput && !(isDate && datesAsNumbers))
        field = {.type = input.type, .length = input.length, .precision = input.precision, .scale = input.scale};
    // A range is a difference between values, so a domain for the values does not fit it.
    if (likeInput && type != Range && field.type == input.type)
        field.domain = input.domain;
    // An id in a result is plain data that may repeat, so its field gets an ordinary type.
    if (field.type == FieldType::Oid)
        field.type = FieldType::Integer;
    if (field.type == FieldType::GlobalId)
        field.type = FieldType::Guid;
    field.name = field.alias = Format("{}_{}", StatisticTypeToKeyword(type), input.name);
    return field;
}

}  // namespace

StringView StatisticTypeToKeyword(StatisticType type) {
    const auto code = static_cast<size_t>(type);
    return c_keywords[code < c_keywords.size() ? code : 0];
}

StatisticType KeywordToStatisticType(StringView keyword) {
    const auto found = std::ranges::find(c_keywords, ToUpper(keyword));
    return found == c_keywords.end() ? None : static_cast<StatisticType>(found - c_keywords.begin());
}

bool StatisticSuitsFieldType(StatisticType type, FieldType fieldType) {
    if (IsAnyOf(type, {First, Last, Min, Max, Count}))
        return true;
    // Beyond the five that suit all types, a date allows only its mean, and text and GUIDs
    // nothing.
    return fieldType == FieldType::Date ? type == Mean : fieldType != FieldType::Text && fieldType != FieldType::Guid;
}

bool CheckStatisticsInput(const DataElement* output) {
    return !output || (output->Is(DatasetKind::Table) &&
                       (output->format == DataFormat::Shp || output->format == DataFormat::Coverage));
}

// Last and the extremes are tracked only on request: asking `Result` for Last without naming it
// here gives null.
StatisticsFieldAccumulator::StatisticsFieldAccumulator(FieldType fieldType, std::span<const StatisticType> statistics)
    : m_fieldType(fieldType),
      m_tracksExtremes(HasAnyOf(statistics, {Min, Max})),
      m_tracksLast(HasAnyOf(statistics, {Last})),
      m_statistics(HasAnyOf(statistics, {Median, Mode})) {}

void StatisticsFieldAccumulator::Reset() {
    m_started = m_hasValue = false;
    m_first = m_last = m_least = m_greatest = {};
    m_statistics.Reset();
}

void StatisticsFieldAccumulator::Add(const Variant& value) {
    // The first row counts even when null, while the steps below skip nulls: in a number field,
    // null, 5, 3 gives a null First, a Last of 3 and a Count of 2.
    if (!std::exchange(m_started, true))
        m_first = value;
    if (value.IsNull())
        return;
    m_hasValue = true;
    if (m_tracksLast)
        m_last = value;

    const bool isText = m_fieldType == FieldType::Text;
    if (!isText && m_fieldType != FieldType::Date && !IsNumericType(m_fieldType))
        return;
    if (m_tracksExtremes && (m_least.IsNull() || value < m_least))
        m_least = value;
    if (m_tracksExtremes && value > m_greatest)
        m_greatest = value;
    // Text goes in as 0 so that it is still counted.
    m_statistics.AddValue(isText ? 0 : value.ToDouble().value_or(0));
}

Variant StatisticsFieldAccumulator::Result(StatisticType type) const {
    // A group without rows, or with nothing but nulls, gives null for every statistic, Count
    // included.
    if (!m_hasValue)
        return {};
    switch (type) {
        case Min: return m_least;
        case Max: return m_greatest;
        case Std: return m_statistics.StandardDeviation();
        case Mean: return InFieldTerms(m_statistics.Mean());
        case Median: return InFieldTerms(m_statistics.Median());
        case Sum: return m_statistics.Sum();
        case First: return m_first;
        case Last: return m_last;
        case Mode: return InFieldTerms(m_statistics.Mode());
        case Count: return m_statistics.Count();
        case Range: return m_statistics.Maximum() - m_statistics.Minimum();
        default: return {};
    }
}

// The mean, median and mode of dates are worked out on serial numbers and turned back here; a
// number that makes no date stays a number.
Variant StatisticsFieldAccumulator::InFieldTerms(double value) const {
    const auto date = m_fieldType == FieldType::Date ? DateTime::FromSerial(value) : std::nullopt;
    return date ? Variant(*date) : Variant(value);
}

GroupStatistics::GroupStatistics(const Fields& input, std::span<const Request> requests) {
    Layout layout;
    for (const Request& request : requests) {
        if (std::ranges::count(layout.inputFields, request.field) == 0)
            layout.inputFields.push_back(request.field);
    }
    // Regroups the requests by field, in the order in which the fields first appear. Sum of field
    // 2, Min of field 5 and Max of field 2 become Sum of 2, Max of 2 and Min of 5, with 0, 0, 1 in
    // `accumulatorOf`. Result positions follow this order, not the caller's.
    for (int field : layout.inputFields) {
        std::vector<StatisticType> types;
        for (const Request& request : requests) {
            if (request.field != field)
                continue;
            types.push_back(request.type);
            layout.requests.push_back(request);
            // The accumulator of this field is added after the loop, so the current size is its
            // position.
            layout.accumulatorOf.push_back(m_accumulators.size());
        }
        layout.definitions.push_back(input[field]);
        m_accumulators.emplace_back(input[field].type, types);
    }
    m_layout = std::make_shared<Layout>(std::move(layout));
}

Fields GroupStatistics::OutputFields(Typing typing, bool datesAsNumbers) const {
    Fields fields;
    for (size_t i = 0; i < Requests().size(); ++i) {
        const Field& input = m_layout->definitions[m_layout->accumulatorOf[i]];
        fields.push_back(ResultField(input, Requests()[i].type, typing, datesAsNumbers));
    }
    return fields;
}

void GroupStatistics::Reset() {
    for (StatisticsFieldAccumulator& accumulator : m_accumulators)
        accumulator.Reset();
}

void GroupStatistics::AccumulateRow(const Row& row) {
    for (size_t i = 0; i < m_accumulators.size(); ++i)
        m_accumulators[i].Add(row[m_layout->inputFields[i]]);
}

Variant GroupStatistics::Result(size_t result) const {
    return m_accumulators[m_layout->accumulatorOf[result]].Result(Requests()[result].type);
}

}  // namespace kessaline
