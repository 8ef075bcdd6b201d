/*
 * Supplies the number and type functions of the language, its named constants and its type names.
 * The parser looks a name up once and keeps the entry; at run time the closure wraps the values of
 * one call in an Arguments and hands it to the entry's function. An entry that is not marked as
 * taking Null needs no test for it, because the caller answers Null itself. Names are compared
 * exactly, so the keys here have to be in lower case.
 */
#include "host/expression/vb/functions.h"

#include <charconv>

#include "host/expression/vb/operators.h"

namespace kessaline::vb {
namespace {

using Args = const Arguments&;

template <auto Convert>
Value Converted(const Value& value) {
    return value.IsNull() ? value : Value((value.*Convert)());
}

Value ToSingle(const Value& value) {
    // Through its shortest text, so that 0.1 does not become 0.100000001490116.
    return value.IsNull() ? value : Value(Value(Format("{:.7G}", value.ToNumber())).ToNumber());
}

constexpr Conversion c_toInteger = Converted<&Value::ToInteger>;

/// A whole number where it fits, so that it is written without an exponent and stays exact.
Value Whole(const Value& value, double (*round)(double)) {
    if (value.IsWhole())
        return value.ToInteger();
    // Int(-2.5) floors to -3 and Fix(-2.5) cuts to -2. A date stays a date. From 2 to the power 63
    // on, and for NaN, the comparison below fails and the double is kept, since it would not fit
    // an int64_t.
    const Value rounded = round(value.ToNumber());
    if (value.Is<DateTime>())
        return rounded.ToDate();
    return std::abs(rounded.ToNumber()) < 0x1p63 ? rounded.ToInteger() : rounded;
}

/// Halves go to the even digit. They are judged by the 15 digits that the number is shown with, so that 2.675 is one.
Value Round(Args a) {
    const double scale = std::pow(10, a.Integer(1, 0, 0, 22)), scaled = a.Number(0) * scale;
    if (a[0].IsWhole() || !(std::abs(scaled) < 1e15))
        return Add(a[0], 0);
    double rounded = std::nearbyint(scaled);
    // Catches products that fall just short of a half: 1.015 * 100 gives 101.49999999999999, which
    // nearbyint makes 101. That is well within the tolerance of about 1e-12, so the text "101.5"
    // is rounded instead, to the even 102, and the result is 1.02.
    if (std::abs(std::abs(scaled - rounded) - 0.5) <= std::abs(scaled) * 1e-14)
        rounded = std::nearbyint(Value(Value(scaled).ToText()).ToNumber());
    return rounded / scale;
}

/// The number that a text begins with, else 0; "&H" and "&O" begin a hexadecimal and an octal one.
Value Val(Args a) {
    String text = ReplaceAll(Trim(a.Text(0)), " ", "");
    if (text.size() > 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h' || text[1] == 'O' || text[1] == 'o')) {
        int64_t whole = 0;
        const int base = text[1] == 'H' || text[1] == 'h' ? 16 : 8;
        // &HFF gives 255 and &O17 gives 15. No digit at all, or too many for 64 bits, gives 0.
        if (std::from_chars(text.data() + 2, text.data() + text.size(), whole, base).ec != std::errc{})
            return 0;
        return whole;
    }
    // from_chars accepts no leading plus, but it does accept "inf" and "nan", so the text is cut
    // at the first character that cannot belong to a number: "12abc" gives 12 and "inf" gives 0.
    text = text.substr(text.starts_with('+'), text.find_first_not_of("+-.0123456789eE"));
    double number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

Value IsNumeric(Args a) {
    return !a[0].Is<DateTime>() && a[0].TryNumber().has_value();
}

Value IsDate(Args a) {
    return a[0].Is<DateTime>() || (a[0].Is<String>() && !a[0].TryNumber() && a[0].TryDate());
}

/// The name and the number of the type of a value, as TypeName and VarType give them. Whole numbers are Long.
std::pair<StringView, int> TypeOf(const Value& value) {
    if (value.Is<Empty>())
        return {"Empty", 0};
    if (value.IsNull())
        return {"Null", 1};
    if (value.Is<bool>())
        return {"Boolean", 11};
    if (value.Is<int64_t>())
        return {"Long", 3};
    if (value.Is<double>())
        return {"Double", 5};
    if (value.Is<DateTime>())
        return {"Date", 7};
    if (value.Is<String>())
        return {"String", 8};
    return {"Variant()", 8204};
}

constexpr BuiltIn c_numberFunctions[] = {
    {"abs", 1, 1, [](Args a) { return a.Number(0) < 0 ? Negate(a[0]) : Add(a[0], 0); }},
    {"sgn", 1, 1, [](Args a) -> Value { return (a.Number(0) > 0) - (a.Number(0) < 0); }},
    {"int", 1, 1, [](Args a) { return Whole(a[0], [](double x) { return std::floor(x); }); }},
    {"fix", 1, 1, [](Args a) { return Whole(a[0], [](double x) { return std::trunc(x); }); }},
    {"round", 1, 2, Round},
    {"sqr", 1, 1, [](Args a) -> Value { return std::sqrt(a.Number(0)); }},
    {"exp", 1, 1, [](Args a) -> Value { return std::exp(a.Number(0)); }},
    {"log", 1, 1, [](Args a) -> Value { return a.Number(0) > 0 ? std::log(a.Number(0)) : c_nan; }},
    {"sin", 1, 1, [](Args a) -> Value { return std::sin(a.Number(0)); }},
    {"cos", 1, 1, [](Args a) -> Value { return std::cos(a.Number(0)); }},
    {"tan", 1, 1, [](Args a) -> Value { return std::tan(a.Number(0)); }},
    {"atn", 1, 1, [](Args a) -> Value { return std::atan(a.Number(0)); }},
    {"rnd", 0, 1, [](Args a) -> Value { return a.machine.Random(); }},
};

// The last field lets an entry see Null. Without it IsNull(Null) would be Null rather than True,
// and Array could hold no Null. UBound of an array of three is 2 and of an empty one -1.
constexpr BuiltIn c_typeFunctions[] = {
    {"cbool", 1, 1, [](Args a) -> Value { return a[0].ToBoolean(); }},
    {"cbyte", 1, 1, [](Args a) -> Value { return a.Integer(0, 0, 0, 255); }},
    {"cint", 1, 1, [](Args a) { return c_toInteger(a[0]); }},
    {"clng", 1, 1, [](Args a) { return c_toInteger(a[0]); }},
    {"csng", 1, 1, [](Args a) { return ToSingle(a[0]); }},
    {"cdbl", 1, 1, [](Args a) -> Value { return a.Number(0); }},
    {"cstr", 1, 1, [](Args a) -> Value { return a.Text(0); }},
    {"cdate", 1, 1, [](Args a) -> Value { return a.Date(0); }},
    {"val", 1, 1, Val},
    {"isnull", 1, 1, [](Args a) -> Value { return a[0].IsNull(); }, true},
    {"isempty", 1, 1, [](Args a) -> Value { return a[0].Is<Empty>(); }, true},
    {"isarray", 1, 1, [](Args a) -> Value { return a[0].Is<Array>(); }, true},
    {"isnumeric", 1, 1, IsNumeric, true},
    {"isdate", 1, 1, IsDate, true},
    {"typename", 1, 1, [](Args a) -> Value { return TypeOf(a[0]).first; }, true},
    {"vartype", 1, 1, [](Args a) -> Value { return TypeOf(a[0]).second; }, true},
    {"array", 0, c_maxSize, [](Args a) -> Value { return std::vector(a.values.begin(), a.values.end()); }, true},
    {"lbound", 1, 1, [](Args) -> Value { return 0; }},
    {"ubound", 1, 1, [](Args a) -> Value { return std::ssize(a[0].Elements()) - 1; }},
};

}  // namespace

// A text made here stays where it is when another one is added, since a forward_list does not move
// its elements. Thus a function can hold references to the texts of two arguments at once.
const String& Arguments::Text(size_t i) const {
    if (values[i].Is<String>())
        return values[i].As<String>();
    for (const auto& [argument, text] : texts) {
        if (argument == i)
            return text;
    }
    return texts.emplace_front(i, values[i].ToText()).second;
}

// `otherwise` is checked against the bounds too. Round(x, 23) fails with "argument 2 must be at
// most 22, not 23", as the message counts from 1. The check is done on 64 bits, before the cast
// could cut the number short.
int Arguments::Integer(size_t i, int least, int otherwise, int most) const {
    const int64_t number = Has(i) ? values[i].ToInteger() : otherwise;
    if (number < least || number > most) {
        throw Fault{Format("argument {} must be at {} {}, not {}", i + 1, number < least ? "least" : "most",
                           number < least ? least : most, number)};
    }
    return static_cast<int>(number);
}

// The closures refer to the entry that is found, so the tables have to live as long as they do.
const BuiltIn* FindBuiltIn(StringView name) {
    using Table = std::span<const BuiltIn>;
    for (Table table : {Table(c_numberFunctions), Table(c_typeFunctions), TextFunctions(), DateFunctions()}) {
        if (const auto found = std::ranges::find(table, name, &BuiltIn::name); found != table.end())
            return &*found;
    }
    return nullptr;
}

// An unknown name gives nullopt, whereas Null is found and gives a value. True is a Boolean, but
// vbTrue is the number -1.
std::optional<Value> FindConstant(StringView name) {
    static const std::map<StringView, Value> constants{
        {"true", true},     {"false", false},    {"null", Null{}},       {"empty", {}},        {"vbcr", "\r"},
        {"vblf", "\n"},     {"vbcrlf", "\r\n"},  {"vbnewline", "\r\n"},  {"vbtab", "\t"},      {"vbnullstring", ""},
        {"vbtrue", -1},     {"vbfalse", 0},      {"vbbinarycompare", 0}, {"vbtextcompare", 1}, {"vbuppercase", 1},
        {"vblowercase", 2}, {"vbpropercase", 3}, {"vbsunday", 1},        {"vbmonday", 2},      {"vbtuesday", 3},
        {"vbwednesday", 4}, {"vbthursday", 5},   {"vbfriday", 6},        {"vbsaturday", 7},    {"vbgeneraldate", 0},
        {"vblongdate", 1},  {"vbshortdate", 2},  {"vblongtime", 3},      {"vbshorttime", 4},   {"vbempty", 0},
        {"vbnull", 1},      {"vblong", 3},       {"vbdouble", 5},        {"vbdate", 7},        {"vbstring", 8},
        {"vbboolean", 11},  {"vbarray", 8192},
    };
    const auto found = constants.find(name);
    return found == constants.end() ? std::nullopt : std::optional(found->second);
}

// There are two kinds of nothing: nullopt means that there is no such type, and a null conversion
// that values are left as they are, which callers have to test for before they call it.
std::optional<Conversion> FindType(StringView name) {
    static const std::map<StringView, Conversion> types{
        {"variant", nullptr},
        {"boolean", Converted<&Value::ToBoolean>},
        {"byte", c_toInteger},
        {"integer", c_toInteger},
        {"long", c_toInteger},
        {"single", ToSingle},
        {"double", Converted<&Value::ToNumber>},
        {"string", Converted<&Value::ToText>},
        {"date", Converted<&Value::ToDate>},
    };
    const auto found = types.find(name);
    return found == types.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace kessaline::vb
