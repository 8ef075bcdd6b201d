#pragma once

#include "host/data/catalog.h"
#include "platform/statistics.h"

namespace kessaline {

/// How the statistics are computed, in the words of `kessaline help`.
inline constexpr StringView c_standardDeviationNote =
    "STD is the sample standard deviation, which divides by the count less one; it is 0 for a single value.";
inline constexpr StringView c_fieldMapRulesNote =
    "STD is the sample standard deviation, which divides by the count less one; it is 0 for a single value. "
    "MEDIAN of an even count is the mean of the two middle values. MODE is the most frequent value, and of "
    "several that are equally frequent the smallest.";

enum class StatisticType {
    None = 0,
    Min = 1,
    Max = 2,
    Std = 3,
    Mean = 4,
    Median = 5,
    Sum = 6,
    Join = 7,
    First = 8,
    Last = 9,
    Mode = 10,
    Count = 11,
    Range = 12,
};

/// "MIN", "MAX" and so on; `None` is "NONE".
StringView StatisticTypeToKeyword(StatisticType type);
/// Ignores case; `None` for any other text.
StatisticType KeywordToStatisticType(StringView keyword);
/// Whether the statistic makes sense of a field of that type: texts have no sum, and dates no more than a mean.
bool StatisticSuitsFieldType(StatisticType type, FieldType fieldType);

/// The running statistics of one field over one group of rows.
class StatisticsFieldAccumulator {
public:
    /// Results may be asked for the listed statistics only, since it keeps no more than they need.
    StatisticsFieldAccumulator(FieldType fieldType, std::span<const StatisticType> statistics);

    /// Starts a new group.
    void Reset();
    /// Nulls are left out of everything but FIRST; to get the first value that is not null, do not add them.
    /// Texts count as zeros in the numeric statistics, and blobs and identifiers have only a FIRST and a LAST.
    void Add(const Variant& value);

    /// Null, even for COUNT, when the group has only nulls. MIN and MAX are values of the field, with texts in the
    /// order of their code points and the empty one first. The MEAN, MEDIAN and MODE of dates are dates.
    /// JOIN is null: its delimiters are the caller's.
    Variant Result(StatisticType type) const;

private:
    Variant InFieldTerms(double value) const;

    FieldType m_fieldType;
    bool m_tracksExtremes, m_tracksLast;
    bool m_started = false, m_hasValue = false;
    Variant m_first, m_last, m_least, m_greatest;
    Statistics m_statistics;
};

/// The statistics that a tool was asked for, over one group of rows at a time. The results of one field stand
/// together, in the order in which the fields were first named. A copy accumulates on its own.
class GroupStatistics {
public:
    struct Request {
        int field = 0;  ///< its position in the input
        StatisticType type = StatisticType::None;

        bool operator==(const Request&) const = default;
    };

    /// Which of the numeric results are written to a copy of the input field, rather than to a double.
    enum class Typing { Doubles, ExtremesLikeInput };

    GroupStatistics() = default;
    GroupStatistics(const Fields& input, std::span<const Request> requests);

    /// One for each result, in the results' order.
    std::span<const Request> Requests() const { return m_layout->requests; }
    /// A nullable field for each result, named like "SUM_POP". `CheckStatisticsInput` gives `datesAsNumbers`.
    Fields OutputFields(Typing typing, bool datesAsNumbers) const;
    /// The positions of the input fields that are read.
    const std::vector<int>& InputFields() const { return m_layout->inputFields; }

    void Reset();
    void AccumulateRow(const Row& row);
    /// The result at a position of `Requests`.
    Variant Result(size_t result) const;

private:
    struct Layout {
        std::vector<int> inputFields;  ///< by accumulator, as are the definitions
        Fields definitions;
        std::vector<Request> requests;
        std::vector<size_t> accumulatorOf;  ///< by request
    };

    std::shared_ptr<const Layout> m_layout = std::make_shared<Layout>();
    std::vector<StatisticsFieldAccumulator> m_accumulators;
};

/// Whether statistics of dates go into an output as day numbers: it is a table in a file whose dates have no time of
/// day, or is not known yet.
bool CheckStatisticsInput(const DataElement* output);

}  // namespace kessaline
