#pragma once

#include <cstdint>
#include <vector>

namespace kessaline {

/// Summary statistics of a stream of numbers. Every result is 0 while there are none.
class Statistics {
public:
    /// The median and the mode need all values to be kept; everything else takes constant memory.
    explicit Statistics(bool keepValues = false) : m_keepValues(keepValues) {}

    void Reset();
    void AddValue(double value);

    int64_t Count() const { return m_count; }
    double Minimum() const { return m_minimum; }
    double Maximum() const { return m_maximum; }
    /// Compensated, so that small values are not lost among large ones.
    double Sum() const;
    double Mean() const;
    /// That of a sample, dividing by one less than the count; 0 for a single value.
    double StandardDeviation() const;
    /// Of an even count, the mean of the middle two. This and `Mode` sort the values, so ask after the last one.
    double Median() const;
    /// The least of the most frequent values.
    double Mode() const;

private:
    const std::vector<double>& SortedValues() const;

    int64_t m_count = 0;
    double m_minimum = 0, m_maximum = 0;
    double m_sum = 0, m_lostFromSum = 0;
    double m_runningMean = 0, m_squaredDeviations = 0;
    bool m_keepValues;
    mutable std::vector<double> m_values;
};

}  // namespace kessaline
