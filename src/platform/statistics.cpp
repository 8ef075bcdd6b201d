/*
 * Updates count, extremes, sum and spread with each value, so those results need no stored data.
 * Median and Mode work on the kept values, sorted on request, and return 0 if none were kept.
 */
#include "platform/statistics.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>

namespace kessaline {

void Statistics::Reset() {
    *this = Statistics(m_keepValues);
}

void Statistics::AddValue(double value) {
    ++m_count;
    // The first value replaces the initial 0, which would otherwise be the minimum of all-positive
    // input.
    m_minimum = m_count == 1 ? value : std::min(m_minimum, value);
    m_maximum = m_count == 1 ? value : std::max(m_maximum, value);

    // Neumaier's summation.
    const double sum = m_sum + value;
    // Collects what rounding dropped: adding 1 to 1e16 leaves 1e16, and the 1 lands here.
    m_lostFromSum += std::abs(m_sum) >= std::abs(value) ? (m_sum - sum) + value : (value - sum) + m_sum;
    m_sum = sum;

    // Welford's update, which stays accurate when the spread is tiny beside the mean, as that of dates is.
    const double deviation = value - m_runningMean;
    m_runningMean += deviation / static_cast<double>(m_count);
    // Uses the mean after its update: 2 then 4 adds 2 * (4 - 3) = 2.
    m_squaredDeviations += deviation * (value - m_runningMean);

    if (m_keepValues)
        m_values.push_back(value);
}

double Statistics::Sum() const {
    // After an overflow the correction is NaN.
    return std::isfinite(m_sum) ? m_sum + m_lostFromSum : m_sum;
}

double Statistics::Mean() const {
    return m_count > 0 ? Sum() / static_cast<double>(m_count) : 0;
}

double Statistics::StandardDeviation() const {
    return m_count > 1 ? std::sqrt(m_squaredDeviations / static_cast<double>(m_count - 1)) : 0;
}

double Statistics::Median() const {
    const std::vector<double>& values = SortedValues();
    // Four values give indices 1 and 2, five give 2 twice.
    return values.empty() ? 0 : std::midpoint(values[(values.size() - 1) / 2], values[values.size() / 2]);
}

double Statistics::Mode() const {
    const std::vector<double>& values = SortedValues();
    double mode = 0;
    for (size_t i = 0, run = 0, longest = 0; i < values.size(); ++i) {
        run = i > 0 && values[i] == values[i - 1] ? run + 1 : 1;
        if (run > longest) {
            longest = run;
            mode = values[i];
        }
    }
    return mode;
}

const std::vector<double>& Statistics::SortedValues() const {
    // weak_order also places NaN, which plain < cannot order consistently.
    std::ranges::sort(m_values, [](double a, double b) { return std::weak_order(a, b) < 0; });
    return m_values;
}

}  // namespace kessaline
