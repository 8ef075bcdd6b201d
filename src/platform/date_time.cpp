#include "platform/date_time.h"

#include <chrono>
#include <cmath>

namespace kessaline {
namespace {

namespace chrono = std::chrono;

constexpr int64_t c_serialOfEpoch = 25569;

class Scanner {
public:
    explicit Scanner(StringView text) : m_rest(text) {}

    bool AtEnd() const { return m_rest.empty(); }

    bool Skip(StringView anyOf) {
        const bool found = !AtEnd() && anyOf.find(m_rest.front()) != StringView::npos;
        m_rest.remove_prefix(found);
        return found;
    }

    bool Number(int& value, int leastDigits, int mostDigits) {
        int digits = 0;
        for (value = 0; digits < mostDigits && AtDigit(); ++digits, m_rest.remove_prefix(1))
            value = value * 10 + (m_rest.front() - '0');
        return digits >= leastDigits;
    }

    int Milliseconds() {
        int value = 0;
        for (int weight = 100; AtDigit(); weight /= 10, m_rest.remove_prefix(1))
            value += weight * (m_rest.front() - '0');
        return value;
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
    if (in.Skip("."))
        time.millisecond = in.Milliseconds();
    const int sign = in.Skip("+") ? 1 : in.Skip("-") ? -1 : 0;
    if (sign == 0) {
        in.Skip("Z");
        return true;
    }
    int hours = 0, minutes = 0;
    if (!in.Number(hours, 2, 2))
        return false;
    in.Skip(":");
    in.Number(minutes, 0, 2);
    offsetMinutes = sign * (hours * 60 + minutes);
    return true;
}

}  // namespace

std::optional<DateTime> DateTime::FromCivil(const CivilTime& time) {
    const auto within = [](int value, int least, int most) { return value >= least && value <= most; };
    if (!within(time.year, 1, 9999) || !within(time.month, 1, 12) || !within(time.day, 1, 31) ||
        !within(time.hour, 0, 23) || !within(time.minute, 0, 59) || !within(time.second, 0, 59) ||
        !within(time.millisecond, 0, 999))
        return std::nullopt;
    const auto date = chrono::year(time.year) / time.month / time.day;
    if (!date.ok())
        return std::nullopt;
    return DateTime{chrono::sys_days(date).time_since_epoch().count() * c_millisecondsPerDay +
                    ((time.hour * 60 + time.minute) * 60 + time.second) * 1000 + time.millisecond};
}

DateTime DateTime::Now() {
    return DateTime{
        chrono::duration_cast<chrono::milliseconds>(chrono::system_clock::now().time_since_epoch()).count()};
}

std::optional<DateTime> DateTime::Parse(StringView text) {
    Scanner in(Trim(text));
    CivilTime time;
    int offsetMinutes = 0;
    if (!in.Number(time.year, 4, 4) || !in.Skip("-/") || !in.Number(time.month, 1, 2) || !in.Skip("-/") ||
        !in.Number(time.day, 1, 2))
        return std::nullopt;
    if ((in.Skip(" T") && !ScanTimeOfDay(in, time, offsetMinutes)) || !in.AtEnd())
        return std::nullopt;
    auto result = FromCivil(time);
    if (result)
        result->milliseconds -= offsetMinutes * int64_t{60'000};
    return result;
}

std::optional<DateTime> DateTime::FromSerial(double days) {
    constexpr double firstDay = -693593, endDay = 2958466;  // the years 1 to 9999
    if (!(days >= firstDay && days < endDay))
        return std::nullopt;
    return DateTime{std::llround((days - c_serialOfEpoch) * c_millisecondsPerDay)};
}

CivilTime DateTime::Civil() const {
    const chrono::sys_time<chrono::milliseconds> moment{chrono::milliseconds(milliseconds)};
    const auto midnight = chrono::floor<chrono::days>(moment);
    const chrono::year_month_day date(midnight);
    const int sinceMidnight = static_cast<int>((moment - midnight).count());
    return {.year = static_cast<int>(date.year()),
            .month = static_cast<int>(static_cast<unsigned>(date.month())),
            .day = static_cast<int>(static_cast<unsigned>(date.day())),
            .hour = sinceMidnight / 3'600'000,
            .minute = sinceMidnight / 60'000 % 60,
            .second = sinceMidnight / 1000 % 60,
            .millisecond = sinceMidnight % 1000};
}

double DateTime::Serial() const {
    return static_cast<double>(milliseconds) / c_millisecondsPerDay + c_serialOfEpoch;
}

String DateTime::Text() const {
    const CivilTime time = Civil();
    String text = Format("{:04}-{:02}-{:02}", time.year, time.month, time.day);
    if (milliseconds % c_millisecondsPerDay != 0)
        text += Format(" {:02}:{:02}:{:02}", time.hour, time.minute, time.second);
    if (time.millisecond != 0)
        text += Format(".{:03}", time.millisecond);
    return text;
}

}  // namespace kessaline
