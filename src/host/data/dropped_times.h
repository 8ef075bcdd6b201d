#pragma once

#include <functional>
#include <map>
#include <memory>

#include "host/data/read_notices.h"
#include "platform/variant.h"

namespace kessaline {

/// The dates that fields keep with less of their time than they had, counted by field, to tell the run of them:
/// fields of days without a time of day (a .dbf's, a .gpkg's DATE column), fields that keep times to the second (a
/// .gdb's), and fields that keep them to the millisecond (a .gpkg's DATETIME column).
class DroppedTimes {
public:
    /// Counts `value`, once for each of `rows` rows that take it, where it is a date with a time of day, which the
    /// field at `field` leaves out. The open ends of time have none.
    void Count(int field, const Variant& value, int64_t rows = 1) {
        if (rows > 0 && value.GetKind() == Variant::Kind::Date && !value.Date().IsInfinite() &&
            value.Date().Microseconds() % DateTime::c_microsecondsPerDay != 0) {
            Counted& counted = m_counts[field];
            counted.rows += rows;
            counted.first = counted.first.value_or(value.Date());
        }
    }
    /// Counts `value` where it is a date with a fraction of a second, which the field at `field` rounds away.
    void CountFractions(int field, const Variant& value) {
        if (value.GetKind() == Variant::Kind::Date && value.Date().Microseconds() % 1'000'000 != 0) {
            Counted& counted = m_counts[field];
            ++counted.rows;
            counted.fractions = true;
        }
    }
    /// Counts `value`, once for each of `rows` rows that take it, where it is a date with a fraction of a millisecond,
    /// which the field at `field` cuts away.
    void CountMicroseconds(int field, const Variant& value, int64_t rows = 1) {
        if (rows > 0 && value.GetKind() == Variant::Kind::Date && !value.Date().IsInfinite() &&
            value.Date().Microseconds() % 1000 != 0) {
            Counted& counted = m_counts[field];
            counted.rows += rows;
            counted.microseconds = true;
        }
    }
    /// Adds those that `other` counted.
    void Add(const DroppedTimes& other) {
        for (const auto& [field, counted] : other.m_counts) {
            m_counts[field].rows += counted.rows;
            m_counts[field].fractions |= counted.fractions;
            m_counts[field].microseconds |= counted.microseconds;
            if (!m_counts[field].first)
                m_counts[field].first = counted.first;
        }
    }
    /// Tells the run of those of `table`, its fields named by `nameOf`, saying that `keptBy` ("a .gpkg, .gdb or
    /// .csv") keeps the times, and starts counting anew.
    void Post(const std::function<String(int)>& nameOf, StringView table, StringView keptBy);

private:
    struct Counted {
        int64_t rows = 0;
        bool fractions = false;     ///< of a field that keeps times to the second
        bool microseconds = false;  ///< of a field that keeps times to the millisecond
        /// The first moment that lost its time of day, to show which day such a field keeps.
        std::optional<DateTime> first;
    };
    std::map<int, Counted> m_counts;
    /// Those of the run that writes the table, as its rows may be written on another thread.
    std::shared_ptr<ReadNotices> m_notices = ReadNotices::Current();
};

}  // namespace kessaline
