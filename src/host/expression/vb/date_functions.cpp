/*
 * Implements the VB date and time functions over DateTime and publishes them as a table of
 * built-ins. The arithmetic goes through three whole-number scales: milliseconds since 1970, days
 * since 1970 and months counted from year 0. Dates are turned into such numbers, calculated there
 * and turned back. Divisions that may meet dates before 1970 round down through FloorDivide, so
 * days and weeks keep their boundaries there.
 */
#include <chrono>

#include "host/expression/vb/functions.h"
#include "platform/time_zone.h"

namespace kessaline::vb {
namespace {

using Args = const Arguments&;

// Lengths in milliseconds. DateTime::Plus is given microseconds, hence the factor of 1000 at its
// calls.
constexpr int64_t c_second = 1000, c_minute = 60 * c_second, c_hour = 60 * c_minute, c_day = 24 * c_hour;
/// A bound on amounts of time that keeps their sums from overflowing.
constexpr int c_farthest = 1'000'000'000;

// Rounds down instead of towards zero, for a positive divisor. One millisecond before 1970 is -1,
// and -1 divided by a day gives 0 - 1 = -1, the day before, where plain division would give day 0.
int64_t FloorDivide(int64_t dividend, int64_t divisor) {
    return dividend / divisor - (dividend % divisor < 0);
}

int64_t DayNumber(DateTime date) {
    return FloorDivide(date.Milliseconds(), c_day);
}

DateTime Midnight(DateTime date) {
    return DateTime::FromMilliseconds(DayNumber(date) * c_day);
}

// Lies from 0 to one millisecond less than a day, also before 1970, because Midnight rounds down.
int64_t SinceMidnight(DateTime date) {
    return date.Milliseconds() - Midnight(date).Milliseconds();
}

/// A time without a date lies on the day 0.
DateTime TimeOfDay(int64_t milliseconds) {
    return DateTime::FromSerial(0)->Plus(milliseconds * 1000);
}

// Counts months from January of year 0, so that adding months is plain addition and the remainder
// by 12 is the month less one. FirstOfMonth is the way back.
int64_t MonthNumber(DateTime date) {
    const CivilTime civil = date.Civil();
    return civil.year * 12 + civil.month - 1;
}

DateTime FirstOfMonth(int64_t monthNumber) {
    // The clamp keeps the cast to int in range. The years 0 and 10000 that it lets through stand
    // for everything too early or too late, and end in the fault below.
    const auto year = static_cast<int>(std::clamp<int64_t>(FloorDivide(monthNumber, 12), 0, 10'000));
    if (const auto first = DateTime::FromCivil({.year = year, .month = static_cast<int>(monthNumber % 12) + 1}))
        return *first;
    throw Fault{"the date lies outside the years 1 to 9999"};
}

/// The argument that names the first day of the week, from 1 for Sunday; 0 stands for Sunday too.
int FirstWeekday(Args a, size_t i) {
    return std::max(a.Integer(i, 0, 1, 7), 1);
}

/// Counts days from the start of a week. The day 0, 1970-01-01, was a Thursday, the fifth weekday.
int64_t DaysOfWeeks(DateTime date, int firstWeekday) {
    return DayNumber(date) + 5 - firstWeekday;
}

// Numbers the weeks without a gap across years, so the difference of two numbers is the count of
// week starts between the dates.
int64_t WeekNumber(DateTime date, int firstWeekday) {
    return FloorDivide(DaysOfWeeks(date, firstWeekday), 7);
}

// Gives 1 to 7, where 1 is firstWeekday. For day 0 and Sunday first: 0 + 5 - 1 = 4, week 0, so 4 -
// 0 + 1 = 5, a Thursday.
int64_t Weekday(DateTime date, int firstWeekday) {
    return DaysOfWeeks(date, firstWeekday) - 7 * WeekNumber(date, firstWeekday) + 1;
}

DateTime Now() {
    using namespace std::chrono;
    // The zone is looked up at the first call and kept for the life of the process. The time is
    // cut to whole seconds.
    static const TimeReference local(LocalTimeZoneName(), true);
    return local.FromUtc(
        DateTime::FromMilliseconds(duration_cast<seconds>(system_clock::now().time_since_epoch()).count() * c_second));
}

/// A number of months or of milliseconds.
struct Interval {
    StringView code;
    // Months vary in length, so they are kept apart from the fixed lengths. In the table one of
    // the two numbers is 0, and months == 0 is the test for a fixed length.
    int months = 0;
    int64_t milliseconds = 0;
};

// The code is compared in lower case, so "YYYY" works too. The table is static because a reference
// into it is returned.
const Interval& IntervalOf(Args a) {
    static constexpr Interval intervals[] = {
        {"yyyy", 12},         {"q", 3},         {"m", 1},           {"y", 0, c_day},   {"d", 0, c_day}, {"w", 0, c_day},
        {"ww", 0, 7 * c_day}, {"h", 0, c_hour}, {"n", 0, c_minute}, {"s", 0, c_second}};
    const auto found = std::ranges::find(intervals, ToLower(a.Text(0)), &Interval::code);
    if (found == std::end(intervals))
        throw Fault{Format("\"{}\" is none of the intervals yyyy, q, m, y, d, w, ww, h, n and s", a.Text(0))};
    return *found;
}

Value DateAdd(Args a) {
    const Interval& interval = IntervalOf(a);
    const DateTime date = a.Date(2);
    // A fraction is rounded to a whole count before use, also for hours or seconds.
    const double count = std::nearbyint(a.Number(1));
    if (interval.months == 0)
        return date.Plus(1000 * std::llround(std::clamp(count * interval.milliseconds, -1e15, 1e15)));

    const DateTime first =
        FirstOfMonth(MonthNumber(date) + std::llround(std::clamp(count, -1e9, 1e9)) * interval.months);
    // The day and the time of day come from the old date, the year and month from the new one. The
    // first of that month is known to exist, so lowering the day ends at 28 at the latest. January
    // 31, 2024 plus one month tries 31 and 30 and stops at February 29.
    CivilTime time = date.Civil();
    time.year = first.Civil().year;
    time.month = first.Civil().month;
    while (!DateTime::FromCivil(time))  // a month after January 31 is the last of February
        --time.day;
    return *DateTime::FromCivil(time);
}

/// Counts the boundaries between two times: from December 31 to January 1 is a year. "w" counts whole weeks.
Value DateDiff(Args a) {
    const Interval& interval = IntervalOf(a);
    const DateTime from = a.Date(1), to = a.Date(2);
    // Month numbers start at 0 in January, so dividing by 3 gives quarters: from March 31 to April
    // 1 the remainders within the year go from 2 to 3, and the result is 1.
    if (interval.months != 0)
        return MonthNumber(to) / interval.months - MonthNumber(from) / interval.months;
    // From a Saturday to the next day "w" gives 1 / 7 = 0, while "ww" with Sunday first gives 1,
    // as a week has started.
    if (interval.code == "w")
        return (DayNumber(to) - DayNumber(from)) / 7;
    if (interval.code == "ww")
        return WeekNumber(to, FirstWeekday(a, 3)) - WeekNumber(from, FirstWeekday(a, 3));
    // Rounding both ends before subtracting counts boundaries, not elapsed time: from 23:59 to
    // 00:01 is one hour and one day.
    return FloorDivide(to.Milliseconds(), interval.milliseconds) -
           FloorDivide(from.Milliseconds(), interval.milliseconds);
}

Value DatePart(Args a) {
    const DateTime date = a.Date(1);
    const CivilTime time = date.Civil();
    const DateTime newYear = FirstOfMonth(time.year * 12);
    const int firstWeekday = FirstWeekday(a, 2);
    // Week 1 is the one that holds January 1, however short: in 2021 that was a Friday, so with
    // Sunday first January 3 is already in week 2.
    const std::pair<StringView, int64_t> parts[] = {
        {"yyyy", time.year},
        {"q", (time.month + 2) / 3},
        {"m", time.month},
        {"y", DayNumber(date) - DayNumber(newYear) + 1},
        {"d", time.day},
        {"w", Weekday(date, firstWeekday)},
        {"ww", WeekNumber(date, firstWeekday) - WeekNumber(newYear, firstWeekday) + 1},
        {"h", time.hour},
        {"n", time.minute},
        {"s", time.second},
    };
    // The search relies on each code in the table of IntervalOf having an entry in parts. A new
    // interval must be added to both, or the end of the array would be read.
    return std::ranges::find(parts, IntervalOf(a).code, &std::pair<StringView, int64_t>::first)->second;
}

int64_t Amount(Args a, size_t i) {
    return a.Integer(i, -c_farthest, 0, c_farthest);
}

/// Months and days beyond their range carry over.
Value DateSerial(Args a) {
    // Month 14 of 2024 is number 2024 * 12 + 14 - 1 = 24301, which is February 2025. Day 0 then
    // moves back one day, to January 31.
    return FirstOfMonth(Amount(a, 0) * 12 + Amount(a, 1) - 1).Plus((Amount(a, 2) - 1) * c_day * 1000);
}

Value TimeSerial(Args a) {
    // Minutes and seconds carry over by the sum: 1 hour and 90 minutes make 02:30.
    return TimeOfDay(Amount(a, 0) * c_hour + Amount(a, 1) * c_minute + Amount(a, 2) * c_second);
}

// The second argument asks for the short form, the first three letters. Left out, it gives the
// full name.
Value Shortened(StringView name, Args a) {
    return a.Has(1) && a[1].ToBoolean() ? name.substr(0, 3) : name;
}

constexpr StringView c_monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr StringView c_weekdayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

Value MonthName(Args a) {
    return Shortened(c_monthNames[a.Integer(0, 1, 0, 12) - 1], a);
}

Value WeekdayName(Args a) {
    // The number counts from the chosen first day, while the table starts with Sunday. With Monday
    // first (2), day 1 gives 1 + 2 - 2 = 1, Monday, and day 7 gives 7 % 7 = 0, Sunday.
    return Shortened(c_weekdayNames[(a.Integer(0, 1, 0, 7) + FirstWeekday(a, 2) - 2) % 7], a);
}

/// vbGeneralDate, vbLongDate, vbShortDate, vbLongTime or vbShortTime, written alike in every locale.
Value FormatDateTime(Args a) {
    const DateTime date = a.Date(0);
    const CivilTime time = date.Civil();
    switch (a.Integer(1, 0, 0, 4)) {
        case 1:
            // Weekday is asked with Sunday first, whatever the script uses, because c_weekdayNames
            // starts with Sunday.
            return Format("{}, {} {}, {}", c_weekdayNames[Weekday(date, 1) - 1], c_monthNames[time.month - 1], time.day,
                          time.year);
        case 2: return Format("{:04}-{:02}-{:02}", time.year, time.month, time.day);
        case 3: return Format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
        case 4: return Format("{:02}:{:02}", time.hour, time.minute);
        default: return Value(date).ToText();
    }
}

// The member pointer is a template argument, so each instance has the plain signature that the
// table below needs.
template <int CivilTime::*Part>
Value PartOf(Args a) {
    return a.Date(0).Civil().*Part;
}

// The two numbers are the fewest and the most arguments. A function whose numbers differ must cope
// with the absence of the later ones, as FirstWeekday and Shortened do.
constexpr BuiltIn c_functions[] = {
    {"now", 0, 0, [](Args) -> Value { return Now(); }},
    {"date", 0, 0, [](Args) -> Value { return Midnight(Now()); }},
    {"time", 0, 0, [](Args) -> Value { return TimeOfDay(SinceMidnight(Now())); }},
    {"year", 1, 1, PartOf<&CivilTime::year>},
    {"month", 1, 1, PartOf<&CivilTime::month>},
    {"day", 1, 1, PartOf<&CivilTime::day>},
    {"hour", 1, 1, PartOf<&CivilTime::hour>},
    {"minute", 1, 1, PartOf<&CivilTime::minute>},
    {"second", 1, 1, PartOf<&CivilTime::second>},
    {"weekday", 1, 2, [](Args a) -> Value { return Weekday(a.Date(0), FirstWeekday(a, 1)); }},
    {"datevalue", 1, 1, [](Args a) -> Value { return Midnight(a.Date(0)); }},
    {"timevalue", 1, 1, [](Args a) -> Value { return TimeOfDay(SinceMidnight(a.Date(0))); }},
    {"dateserial", 3, 3, DateSerial},
    {"timeserial", 3, 3, TimeSerial},
    {"dateadd", 3, 3, DateAdd},
    {"datediff", 3, 4, DateDiff},
    {"datepart", 2, 3, DatePart},
    {"monthname", 1, 2, MonthName},
    {"weekdayname", 1, 3, WeekdayName},
    {"formatdatetime", 1, 2, FormatDateTime},
};

}  // namespace

// The span refers to a constant table, so it stays valid for the whole run.
std::span<const BuiltIn> DateFunctions() {
    return c_functions;
}

}  // namespace kessaline::vb
