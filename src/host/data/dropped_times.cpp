#include "host/data/dropped_times.h"

#include "host/data/feature_dataset.h"

namespace kessaline {
namespace {

DateTime DayOf(DateTime moment) {
    const int64_t micros = moment.Microseconds(), day = DateTime::c_microsecondsPerDay;
    return DateTime::FromMicroseconds((micros / day - (micros % day < 0)) * day);
}

}  // namespace

void DroppedTimes::Post(const std::function<String(int)>& nameOf, StringView table, StringView keptBy) {
    for (const auto& [field, counted] : m_counts) {
        if (!m_notices)
            continue;
        if (counted.microseconds)
            m_notices->Post({0, Format("The field {} of {} keeps times to the millisecond, so {} row(s) lose their "
                                       "microseconds there. Write to a PostgreSQL table to keep them.",
                                       nameOf(field), ShownPath(table), counted.rows)});
        else if (counted.fractions)
            m_notices->Post({0, Format("The field {} of {} keeps dates to the second, so {} row(s) lose their "
                                       "fractions of a second there. Write to {} to keep them.",
                                       nameOf(field), ShownPath(table), counted.rows, keptBy)});
        else
            // Moments are kept in UTC, whatever offset from it they were given with, so the day is that of UTC:
            // which may be the day before or after the one written beside another offset.
            m_notices->Post({0, Format("The field {} of {} holds dates without a time of day, so {} row(s) lose their "
                                       "time there and keep the day of their moment in UTC, as {} UTC keeps {}. "
                                       "Write to {} to keep it.",
                                       nameOf(field), ShownPath(table), counted.rows,
                                       counted.first ? counted.first->Text() : String(),
                                       counted.first ? DayOf(*counted.first).Text() : String(), keptBy)});
    }
    m_counts.clear();
}

}  // namespace kessaline
