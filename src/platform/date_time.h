#pragma once

#include <compare>

#include "platform/string.h"

namespace kessaline {

/// A date and a time of day as a calendar shows them.
struct CivilTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

/// A moment on the proleptic Gregorian calendar, to the millisecond and without a time zone.
struct DateTime {
    static constexpr int64_t c_millisecondsPerDay = 86'400'000;

    int64_t milliseconds = 0;  ///< since 1970-01-01 00:00

    /// None when there is no such date or time, or the year is outside 1 to 9999.
    static std::optional<DateTime> FromCivil(const CivilTime& time);
    /// Reads "2024-03-01" (or with "/"), optionally followed by " 13:05", "T13:05:09.250Z" and the like.
    /// An offset such as "+01:00" is applied, which gives the time in UTC.
    static std::optional<DateTime> Parse(StringView text);
    /// This moment, in UTC.
    static DateTime Now();
    /// Serial dates count days from 1899-12-30; they are what a date is worth as a number.
    static std::optional<DateTime> FromSerial(double days);

    CivilTime Civil() const;
    double Serial() const;
    /// "2024-03-01 13:05:09", with milliseconds only when there are some and without a time at midnight.
    String Text() const;

    auto operator<=>(const DateTime&) const = default;
};

}  // namespace kessaline
