#pragma once

#include <compare>
#include <limits>
#include <optional>

#include "platform/string.h"

namespace kessaline {

/// A date and a time of day as a calendar shows them. A year before 1 counts as astronomers count: 0 is 1 BC.
struct CivilTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    /// Beyond the millisecond: 0 to 999.
    int microsecond = 0;
};

/// A moment on the proleptic Gregorian calendar, to the microsecond and without a time zone, or one of the two open
/// ends of time that a database keeps as infinity and -infinity. Every moment that a store keeps is one of these; what
/// each store keeps of them, its years and its precision, the table of what each store keeps says.
class DateTime {
public:
    static constexpr int64_t c_millisecondsPerDay = 86'400'000;
    static constexpr int64_t c_microsecondsPerDay = 86'400'000'000;

    /// 1970-01-01 00:00.
    constexpr DateTime() = default;
    static constexpr DateTime FromMicroseconds(int64_t sinceEpoch) { return DateTime(sinceEpoch); }
    static constexpr DateTime FromMilliseconds(int64_t sinceEpoch) { return DateTime(sinceEpoch * 1000); }
    /// Later, and earlier, than every other moment.
    static constexpr DateTime Infinity() { return DateTime(std::numeric_limits<int64_t>::max()); }
    static constexpr DateTime MinusInfinity() { return DateTime(std::numeric_limits<int64_t>::min()); }

    /// None when there is no such date or time, or the year is outside 1 to 9999.
    static std::optional<DateTime> FromCivil(const CivilTime& time);
    /// Reads "2024-03-01" (or with "/"), optionally followed by " 13:05", "T13:05:09.250Z" and the like, to the
    /// microsecond. An offset such as "+01:00" is applied, which gives the time in UTC. Also "infinity" and
    /// "-infinity", and a year before 1 as "0044-03-15 BC", as a database writes them.
    static std::optional<DateTime> Parse(StringView text);
    /// This moment, in UTC.
    static DateTime Now();
    /// This moment, in UTC, to the millisecond: the stamp of what the system writes, which stores that keep times to
    /// the millisecond keep whole.
    static DateTime NowToTheMillisecond() { return FromMilliseconds(Now().Milliseconds()); }
    /// Serial dates count days from 1899-12-30; they are what a date is worth as a number.
    static std::optional<DateTime> FromSerial(double days);

    bool IsInfinite() const { return *this == Infinity() || *this == MinusInfinity(); }
    int64_t Microseconds() const { return m_microseconds; }
    /// Towards the past.
    int64_t Milliseconds() const { return FloorDivide(m_microseconds, 1000); }
    /// The same moment moved; an end of time stays where it is.
    DateTime Plus(int64_t microseconds) const { return IsInfinite() ? *this : DateTime(m_microseconds + microseconds); }
    /// Whether its year lies within `first` to `last`; an end of time lies within none.
    bool YearWithin(int first, int last) const;

    /// Of an end of time, the first or the last moment that a year of 32 bits can have.
    CivilTime Civil() const;
    /// Infinite at an end of time.
    double Serial() const;
    /// "2024-03-01 13:05:09", with milliseconds, or microseconds, only where there are some and without a time at
    /// midnight; "0044-03-15 12:00:00 BC" before the year 1, and "infinity" and "-infinity" at the ends of time.
    String Text() const;

    auto operator<=>(const DateTime&) const = default;

private:
    constexpr explicit DateTime(int64_t microseconds) : m_microseconds(microseconds) {}
    static constexpr int64_t FloorDivide(int64_t value, int64_t step) {
        return value / step - (value % step != 0 && (value < 0) != (step < 0));
    }

    int64_t m_microseconds = 0;  ///< since 1970-01-01 00:00
};

}  // namespace kessaline
