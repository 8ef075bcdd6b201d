/*
 * Converts between calendar fields, text, serial day numbers and one count of microseconds since
 * 1970-01-01, whose two extreme values are the ends of time. Parse fills a CivilTime through a
 * Scanner, FromCivil checks it and makes the count, and a BC year or an offset then moves the
 * result. Civil goes back from the count through FloorOf and CivilOf, and Text and YearWithin
 * build on it. Those three and Serial deal with the infinite values before any arithmetic, as
 * these stand for no date.
 */
#include "platform/date_time.h"

#include <chrono>
#include <cmath>

namespace kessaline {
namespace {

namespace chrono = std::chrono;

// The serial number of 1970-01-01: 2024-03-01 is day 19783 from the epoch and serial 45352.
constexpr int64_t c_serialOfEpoch = 25569;

// Reads from the left; m_rest is what is still unread. Number may have taken digits when it fails,
// so its callers give up then instead of trying another form.
class Scanner {
public:
    explicit Scanner(StringView text) : m_rest(text) {}

    bool AtEnd() const { return m_rest.empty(); }

    bool Skip(StringView anyOf) {
        const bool found = !AtEnd() && anyOf.find(m_rest.front()) != StringView::npos;
        m_rest.remove_prefix(found);
        return found;
    }

    // Stopping at mostDigits lets fields follow each other without a separator, as in "+0530", and
    // keeps the value far from overflow. Without digits the value is 0.
    bool Number(int& value, int leastDigits, int mostDigits) {
        int digits = 0;
        for (value = 0; digits < mostDigits && AtDigit(); ++digits, m_rest.remove_prefix(1))
            value = value * 10 + (m_rest.front() - '0');
        return digits >= leastDigits;
    }

    /// The digits after a decimal point, as microseconds; those beyond the sixth are dropped.
    int Microseconds() {
        int value = 0;
        // ".25" gives 2 * 100000 + 5 * 10000 = 250000. After six digits the weight is 0, so
        // further digits are consumed but add nothing.
        for (int weight = 100'000; AtDigit(); weight /= 10, m_rest.remove_prefix(1))
            value += weight * (m_rest.front() - '0');
        return value;
    }

    /// Whether the rest is `word`, without regard to case, after blanks.
    bool Ends(StringView word) {
        const StringView rest = Trim(m_rest);
        if (!EqualsNoCase(rest, word))
            return false;
        // Emptied so that AtEnd holds afterwards; on a mismatch nothing is taken, and Parse can
        // still read a time of day.
        m_rest = {};
        return true;
    }

private:
    bool AtDigit() const { return !AtEnd() && m_rest.front() >= '0' && m_rest.front() <= '9'; }

    StringView m_rest;
};

bool ScanTimeOfDay(Scanner& in, CivilTime& time, int& offsetMinutes) {
    if (!in.Number(time.hour, 1, 2) || !in.Skip(":") || !in.Number(time.minute, 2, 2))
        return false;
    if (in.Skip(":") && !in.Number(time.second, 2, 2))
        return false;
    // Seconds are optional, but a fraction counts as part of a second even without them: "13:05.5"
    // is 13:05:00.500.
    if (in.Skip(".")) {
        const int microseconds = in.Microseconds();
        time.millisecond = microseconds / 1000;
        time.microsecond = microseconds % 1000;
    }
    const int sign = in.Skip("+") ? 1 : in.Skip("-") ? -1 : 0;
    if (sign == 0) {
        in.Skip("Z");
        return true;
    }
    int hours = 0, minutes = 0;
    if (!in.Number(hours, 2, 2))
        return false;
    in.Skip(":");
    // With no least count this cannot fail, so minutes may be missing: "+05" gives 300 and "-0530"
    // gives -330.
    in.Number(minutes, 0, 2);
    offsetMinutes = sign * (hours * 60 + minutes);
    return true;
}

/// Days since 1970-01-01 of a date of any year, and back: the civil calendar's arithmetic of eras of 400 years.
int64_t DaysOf(int64_t year, int month, int day) {
    // January and February count to the year before, so that a leap day is the last day of its
    // year and shifts no later month.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t ofEra = year - era * 400;
    // Months count from March as 0; (153 * m + 2) / 5 gives the days before each: 0, 31, 61 and so
    // on. 2024-03-01 is day 8766 of era 5, hence 5 * 146097 + 8766 - 719468 = 19783.
    const int64_t ofYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t ofEraDays = ofEra * 365 + ofEra / 4 - ofEra / 100 + ofYear;
    return era * 146097 + ofEraDays - 719468;
}

CivilTime CivilOf(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t ofEra = days - era * 146097;
    // Takes out the leap days before dividing. The last term matters on the final day of an era:
    // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const int64_t yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;
    const int64_t ofYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * ofYear + 2) / 153;
    const int day = static_cast<int>(ofYear - (153 * shifted + 2) / 5 + 1);
    const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    return {.year = static_cast<int>(yearOfEra + era * 400 + (month <= 2)), .month = month, .day = day};
}

// Rounds down for a positive step, where plain division rounds towards zero.
int64_t FloorOf(int64_t value, int64_t step) {
    return value / step - (value % step != 0 && value < 0);
}

}  // namespace

std::optional<DateTime> DateTime::FromCivil(const CivilTime& time) {
    const auto within = [](int value, int least, int most) { return value >= least && value <= most; };
    // Checked before chrono sees them, as its month and day types hold only small numbers. A leap
    // second, 60, is refused.
    if (!within(time.year, 1, 9999) || !within(time.month, 1, 12) || !within(time.day, 1, 31) ||
        !within(time.hour, 0, 23) || !within(time.minute, 0, 59) || !within(time.second, 0, 59) ||
        !within(time.millisecond, 0, 999) || !within(time.microsecond, 0, 999))
        return std::nullopt;
    const auto date = chrono::year(time.year) / time.month / time.day;
    // Catches days that the month lacks, such as April 31.
    if (!date.ok())
        return std::nullopt;
    return FromMicroseconds(chrono::sys_days(date).time_since_epoch().count() * c_microsecondsPerDay +
                            ((int64_t{time.hour} * 60 + time.minute) * 60 + time.second) * 1'000'000 +
                            time.millisecond * 1000 + time.microsecond);
}

DateTime DateTime::Now() {
    return FromMicroseconds(
        chrono::duration_cast<chrono::microseconds>(chrono::system_clock::now().time_since_epoch()).count());
}

bool DateTime::YearWithin(int first, int last) const {
    // Civil gives an end of time an extreme year, which a range reaching that far would otherwise
    // include.
    if (IsInfinite())
        return false;
    const int year = Civil().year;
    return year >= first && year <= last;
}

std::optional<DateTime> DateTime::Parse(StringView text) {
    if (EqualsNoCase(Trim(text), "infinity"))
        return Infinity();
    if (EqualsNoCase(Trim(text), "-infinity"))
        return MinusInfinity();
    Scanner in(Trim(text));
    CivilTime time;
    int offsetMinutes = 0;
    if (!in.Number(time.year, 4, 4) || !in.Skip("-/") || !in.Number(time.month, 1, 2) || !in.Skip("-/") ||
        !in.Number(time.day, 1, 2))
        return std::nullopt;
    bool beforeChrist = false;
    // After the separator comes either BC or a time of day; the order matters, as ScanTimeOfDay
    // would fail on "BC".
    if (in.Skip(" T") && !(beforeChrist = in.Ends("BC")) && !ScanTimeOfDay(in, time, offsetMinutes))
        return std::nullopt;
    beforeChrist = beforeChrist || in.Ends("BC");
    if (!in.AtEnd())
        return std::nullopt;
    // The year 1 BC is the year 0, before the year 1: the calendar's days go on through it.
    const int64_t year = 1 - int64_t{time.year};
    if (beforeChrist) {
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        if (time.year < 1 || (time.month == 2 && time.day == 29 && !leap))
            return std::nullopt;
        time.year = 2000;  // a leap year, whose dates are those of any year
    }
    auto result = FromCivil(time);
    if (!result)
        return std::nullopt;
    if (beforeChrist)
        *result = result->Plus((DaysOf(year, time.month, time.day) - DaysOf(2000, time.month, time.day)) *
                               c_microsecondsPerDay);
    // Local time less its offset is UTC: 13:05+01:00 becomes 12:05.
    return result->Plus(-offsetMinutes * int64_t{60'000'000});
}

std::optional<DateTime> DateTime::FromSerial(double days) {
    constexpr double firstDay = -693593, endDay = 2958466;  // the years 1 to 9999
    // Written as a negation so that NaN, which fails both comparisons, is refused before llround.
    if (!(days >= firstDay && days < endDay))
        return std::nullopt;
    // To the millisecond, which is as finely as a double of days tells times apart in those years.
    return FromMilliseconds(std::llround((days - c_serialOfEpoch) * c_millisecondsPerDay));
}

CivilTime DateTime::Civil() const {
    if (IsInfinite())
        return *this == Infinity() ? CivilTime{std::numeric_limits<int>::max(), 12, 31, 23, 59, 59, 999, 999}
                                   : CivilTime{std::numeric_limits<int>::min(), 1, 1};
    // Rounding down keeps the time of day positive before 1970: -1 microsecond is day -1 at
    // 23:59:59.999999.
    const int64_t days = FloorOf(m_microseconds, c_microsecondsPerDay);
    const int64_t sinceMidnight = m_microseconds - days * c_microsecondsPerDay;
    CivilTime time = CivilOf(days);
    time.hour = static_cast<int>(sinceMidnight / 3'600'000'000);
    time.minute = static_cast<int>(sinceMidnight / 60'000'000 % 60);
    time.second = static_cast<int>(sinceMidnight / 1'000'000 % 60);
    time.millisecond = static_cast<int>(sinceMidnight / 1000 % 1000);
    time.microsecond = static_cast<int>(sinceMidnight % 1000);
    return time;
}

double DateTime::Serial() const {
    if (IsInfinite())
        return *this == Infinity() ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return static_cast<double>(m_microseconds) / c_microsecondsPerDay + c_serialOfEpoch;
}

String DateTime::Text() const {
    if (IsInfinite())
        return *this == Infinity() ? "infinity" : "-infinity";
    const CivilTime time = Civil();
    String text = Format("{:04}-{:02}-{:02}", time.year < 1 ? 1 - time.year : time.year, time.month, time.day);
    // Tests the whole remainder, so a fraction just after midnight still gets its "00:00:00" in
    // front.
    if (m_microseconds % c_microsecondsPerDay != 0)
        text += Format(" {:02}:{:02}:{:02}", time.hour, time.minute, time.second);
    if (time.microsecond != 0)
        text += Format(".{:03}{:03}", time.millisecond, time.microsecond);
    else if (time.millisecond != 0)
        text += Format(".{:03}", time.millisecond);
    return time.year < 1 ? text + " BC" : text;
}

}  // namespace kessaline
