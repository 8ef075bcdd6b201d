/*
 * Holds a value of the running code, converts it between types and faults when that cannot be
 * done. TryNumber and TryDate give none where ToNumber and ToDate fault with the offending value
 * in the message. Dates and numbers turn into each other through OleSerial and FromOleSerial. The
 * constructors keep numbers finite, texts and dates within bounds and arrays free of arrays.
 * Copies of an array share its elements until SetElement writes to one of them.
 */
#include "host/expression/vb/value.h"

#include <charconv>

#include "platform/time_format.h"

namespace kessaline::vb {
namespace {

// This is 1899-12-30, which lies 25569 days before 1970-01-01.
constexpr DateTime c_dayZero = DateTime::FromMilliseconds(-25569 * DateTime::c_millisecondsPerDay);

/// A number as VB reads a text: also with commas between its thousands, as FormatNumber writes it, and as "&HFF".
std::optional<double> ParseNumber(StringView text) {
    if (const auto number = ParseDouble(text))
        return number;
    const StringView trimmed = Trim(text);
    if (trimmed.size() > 2 && trimmed[0] == '&' && (trimmed[1] == 'H' || trimmed[1] == 'h')) {
        int64_t whole = 0;
        const auto [stop, error] = std::from_chars(trimmed.data() + 2, trimmed.data() + trimmed.size(), whole, 16);
        // The digits must run to the end, so "&H1G" is no number; "&HFFFF" is 65535.
        return error == std::errc{} && stop == trimmed.data() + trimmed.size() ? std::optional<double>(whole)
                                                                               : std::nullopt;
    }
    // Groups of three digits after the first, up to the decimal point.
    const size_t start = trimmed.starts_with('-') || trimmed.starts_with('+');
    const size_t point = std::min(trimmed.find('.'), trimmed.size());
    const StringView whole = trimmed.substr(start, point - start);
    const size_t first = whole.find(',');
    if (first == StringView::npos || first == 0 || first > 3)
        return std::nullopt;
    String plain(trimmed.substr(0, start));
    plain += whole.substr(0, first);
    // Each step takes a comma and three digits. In "-1,234,567.5" the groups start at 1 and 5, and
    // plain becomes "-1234567" before ".5" is added; "1,23" fails as its group is too short.
    for (size_t at = first; at < whole.size(); at += 4) {
        const StringView group = whole.substr(at + 1, 3);
        if (whole[at] != ',' || group.size() != 3 || group.find_first_not_of("0123456789") != StringView::npos)
            return std::nullopt;
        plain += group;
    }
    plain += trimmed.substr(point);
    return ParseDouble(plain);
}

std::optional<DateTime> ParseDate(StringView text) {
    if (const auto date = DateTime::Parse(text))
        return date;
    // Each format needs a digit, so a text without one is turned away before they are tried.
    if (text.find_first_of("0123456789") == StringView::npos)
        return std::nullopt;

    constexpr StringView clocks[] = {"H:mm", "H:mm:ss", "h:mm tt", "h:mm:ss tt"};
    // The list is built once, on the first call. The clocks come first, as the loop below tells a
    // time alone from a date by the index.
    static const std::vector<TimeFormat> formats = [&] {
        std::vector<TimeFormat> all;
        for (StringView clock : clocks)
            all.emplace_back(Format("{};1033;;", clock));
        for (StringView day : {"M/d/yy", "MMM d, yyyy", "d MMM yyyy", "MMMM d, yyyy", "d MMMM yyyy"}) {
            all.emplace_back(Format("{};1033;;", day));
            for (StringView clock : clocks)
                all.emplace_back(Format("{} {};1033;;", day, clock));
        }
        return all;
    }();
    for (size_t i = 0; i < formats.size(); ++i) {
        // A time alone is moved to day zero, so "18:30" becomes 1899-12-30 18:30.
        if (const auto date = formats[i].Parse(text))
            return i < std::size(clocks) ? c_dayZero.Plus(date->Microseconds()) : *date;
    }
    return std::nullopt;
}

/// A date as VB's number of it counts days from 1899-12-30 and, before that day, its fraction forward from the start
/// of the day that the whole number names, so that 1899-12-29 12:00 is -1.5 where it lies 0.5 days before.
double OleSerial(DateTime date) {
    constexpr int64_t day = DateTime::c_millisecondsPerDay;
    const int64_t since = date.Milliseconds() - c_dayZero.Milliseconds();
    if (since >= 0)
        return static_cast<double>(since) / day;
    // The division is made to round down: 1899-12-28 06:00 lies -1.75 days from day zero, which
    // gives days -2 and a rest of 0.25, hence -2.25.
    const int64_t days = (since - day + 1) / day, rest = since - days * day;
    return static_cast<double>(days) - static_cast<double>(rest) / day;
}

std::optional<DateTime> FromOleSerial(double serial) {
    if (!(serial < 0))
        return DateTime::FromSerial(serial);
    // -1.5 splits into day -1 and half a day forward, which is 1899-12-29 12:00. -0.5 names the
    // same moment as 0.5.
    const double days = std::ceil(serial), fraction = days - serial;
    // This is tested before the cast to int64_t, which is undefined for a double that does not
    // fit.
    if (!DateTime::FromSerial(days))
        return std::nullopt;
    return DateTime::FromMilliseconds(c_dayZero.Milliseconds() +
                                      static_cast<int64_t>(days) * DateTime::c_millisecondsPerDay +
                                      std::llround(fraction * DateTime::c_millisecondsPerDay));
}

String DateText(DateTime date) {
    const int64_t sinceDayZero = date.Milliseconds() - c_dayZero.Milliseconds();
    // A date on day zero is shown as a time alone, and its midnight as "00:00:00".
    if (sinceDayZero < 0 || sinceDayZero >= DateTime::c_millisecondsPerDay)
        return date.Text();
    const CivilTime time = date.Civil();
    return Format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
}

void CheckElement(const Value& element) {
    if (element.Is<Array>())
        throw Fault{"an array cannot hold an array"};
}

}  // namespace

size_t CheckedSize(int64_t size) {
    if (size < 0 || size > static_cast<int64_t>(c_maxSize))
        throw Fault{Format("a text or an array cannot have the length {}", size)};
    return static_cast<size_t>(size);
}

Value::Value(double value) : m_value(value) {
    if (!std::isfinite(value))
        throw Fault{std::isnan(value) ? "the result is not a number" : "the result is too large"};
}

Value::Value(String value) : m_value(std::move(value)) {
    // The parameter has been moved from, so the stored text is measured.
    CheckedSize(std::ssize(As<String>()));
}

Value::Value(DateTime value) : m_value(value) {
    if (!DateTime::FromSerial(value.Serial()))
        throw Fault{"the date lies outside the years 1 to 9999"};
}

Value::Value(std::vector<Value> elements) {
    std::ranges::for_each(elements, CheckElement);
    m_value = std::make_shared<std::vector<Value>>(std::move(elements));
}

Value Value::FromVariant(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Null: return Null{};
        case Variant::Kind::Integer: return value.Integer();
        // A NaN would fault in the constructor, so one from a row is read as Null.
        case Variant::Kind::Real: return std::isnan(value.Real()) ? Value(Null{}) : Value(value.Real());
        case Variant::Kind::Date: return value.Date();
        default: return value.ToText();
    }
}

Variant Value::ToVariant() const {
    if (IsNull())
        return {};
    // True is a whole number here and leaves as -1. An array faults in ToText below.
    if (IsWhole())
        return ToInteger();
    if (Is<double>())
        return As<double>();
    return Is<DateTime>() ? Variant(As<DateTime>()) : Variant(ToText());
}

std::optional<double> Value::TryNumber() const {
    if (Is<double>())
        return As<double>();
    if (IsWhole())
        return static_cast<double>(ToInteger());
    if (Is<DateTime>())
        return OleSerial(As<DateTime>());
    return Is<String>() ? ParseNumber(As<String>()) : std::nullopt;
}

std::optional<DateTime> Value::TryDate() const {
    if (Is<DateTime>())
        return As<DateTime>();
    // The number comes first, so the text "1.5" is the date 1899-12-31 12:00.
    if (const auto serial = TryNumber())
        return FromOleSerial(*serial);
    return Is<String>() ? ParseDate(As<String>()) : std::nullopt;
}

double Value::ToNumber() const {
    if (const auto number = TryNumber())
        return *number;
    Mismatch("a number");
}

int64_t Value::ToInteger() const {
    if (Is<int64_t>())
        return As<int64_t>();
    if (IsWhole())
        return Is<bool>() && As<bool>() ? -1 : 0;
    // A text of digits is read directly, since a double would lose precision beyond 2^53, as with
    // 9007199254740993.
    if (const auto whole = Is<String>() ? ParseInteger(As<String>()) : std::nullopt)
        return *whole;
    if (const auto rounded = Variant(ToNumber()).ToInteger())
        return *rounded;
    throw Fault{Format("{} is too large for a whole number", ToText())};
}

bool Value::ToBoolean() const {
    if (Is<bool>())
        return As<bool>();
    if (Is<String>() && (EqualsNoCase(As<String>(), "True") || EqualsNoCase(As<String>(), "False")))
        return EqualsNoCase(As<String>(), "True");
    if (const auto number = TryNumber())
        return *number != 0;
    Mismatch("True or False");
}

DateTime Value::ToDate() const {
    if (const auto date = TryDate())
        return *date;
    Mismatch("a date");
}

String Value::ToText() const {
    if (Is<String>())
        return As<String>();
    if (Is<int64_t>())
        return std::to_string(As<int64_t>());
    // Fifteen digits hide the rounding of doubles, so 0.1 + 0.2 is written 0.3.
    if (Is<double>())
        return Format("{:.15G}", As<double>() + 0.0);  // adding 0 takes the sign off a negative zero
    if (Is<bool>())
        return As<bool>() ? "True" : "False";
    if (Is<DateTime>())
        return DateText(As<DateTime>());
    if (Is<Empty>())
        return {};
    Mismatch("a single value");
}

const std::vector<Value>& Value::Elements() const {
    if (!Is<Array>())
        Mismatch("an array");
    return *As<Array>();
}

const Value& Value::Element(int64_t index) const {
    if (index < 0 || index >= std::ssize(Elements()))
        throw Fault{Format("the index {} is outside an array of {} elements", index, Elements().size())};
    return Elements()[index];
}

void Value::SetElement(int64_t index, Value value) {
    // This is called for its faults: no array, or an index outside it.
    Element(index);
    CheckElement(value);
    // Another Value may hold the same elements. They are then copied first, so that the write does
    // not show through the other one.
    if (As<Array>().use_count() > 1)
        *this = Elements();
    (*As<Array>())[index] = std::move(value);
}

void Value::Mismatch(StringView wanted) const {
    // Null and arrays are named without ToText, which would call Mismatch for them again without
    // end.
    const String found = IsNull() ? "Null" : Is<Array>() ? "an array" : Format("\"{}\"", Left(ToText(), 60));
    throw Fault{Format("{} is not {}", found, wanted)};
}

}  // namespace kessaline::vb
