#include "host/data/folder/dbf_column.h"

#include <charconv>

#include "host/data/files/bytes.h"

namespace kessaline {
namespace {

/// The widths at which every value of a column is known to fit the type.
constexpr size_t c_smallWidth = 4, c_integerWidth = 9, c_bigWidth = 18;
/// The customary declarations of floating-point columns.
constexpr size_t c_singleWidth = 13, c_doubleWidth = 24;
constexpr int c_singleDecimals = 11, c_doubleDecimals = 15;
constexpr size_t c_dateWidth = 8, c_guidWidth = 38;

template <class Number>
std::optional<Number> ParseWhole(StringView text) {
    Number number{};
    const auto [end, failure] = std::from_chars(text.begin(), text.end(), number);
    return failure == std::errc() && end == text.end() ? std::optional(number) : std::nullopt;
}

std::optional<Variant> ParseNumber(StringView text, FieldType type) {
    if (IsIntegerType(type)) {
        if (const auto whole = ParseWhole<int64_t>(text))
            return *whole;
    }
    std::optional<double> number = ParseWhole<double>(text);
    if (!number)
        number = ParseDouble(ReplaceAll(text, ",", "."));
    // Writers mark null, overflow and NaN with stars, a lone sign or point, or "1.#QNAN".
    if (number ? !std::isfinite(*number) : text.find_first_not_of("*?+-. ") == text.npos || text.find('#') != text.npos)
        return Variant();
    if (!number)
        return std::nullopt;
    if (IsIntegerType(type) && *number == std::trunc(*number) && std::abs(*number) < 1e18)
        return static_cast<int64_t>(*number);
    return *number;
}

/// Programs fill the cells of unknown dates with all sorts of things, so whatever is no date is null.
Variant ParseDate(StringView text) {
    const std::optional<int> digits = text.size() == c_dateWidth ? ParseWhole<int>(text) : std::nullopt;
    const std::optional<DateTime> date =
        digits ? DateTime::FromCivil({*digits / 10000, *digits / 100 % 100, *digits % 100}) : DateTime::Parse(text);
    return date ? Variant(*date) : Variant();
}

/// A logical cell: T or Y for true, F or N for false, in either case; programs mark an unknown with "?" or a blank,
/// and whatever else is there is read as unknown too.
Variant ParseLogical(StringView cell) {
    const char letter = cell.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(cell[0]))) : '?';
    return letter == 'T' || letter == 'Y'   ? Variant(int64_t{1})
           : letter == 'F' || letter == 'N' ? Variant(int64_t{0})
                                            : Variant();
}

/// The shortest text that reads back as the number, without an exponent where that fits in `width`.
template <class Real>
char* PrintExactly(Real number, size_t width, std::span<char> buffer) {
    char* const begin = buffer.data();
    const auto plain = std::to_chars(begin, begin + std::min(width, buffer.size()), number, std::chars_format::fixed);
    return plain.ec == std::errc() ? plain.ptr : std::to_chars(begin, begin + buffer.size(), number).ptr;
}

}  // namespace

StringView TrimDbfPadding(StringView cell) {
    cell = cell.substr(0, cell.find('\0'));
    constexpr uint64_t eightBlanks = 0x2020202020202020;
    while (cell.size() >= 8 && LoadLittle<uint64_t>(cell, cell.size() - 8) == eightBlanks)
        cell.remove_suffix(8);
    return cell.substr(0, cell.find_last_not_of(' ') + 1);
}

DbfColumn DbfColumn::Declared(String name, char code, size_t width, int decimals) {
    DbfColumn column{.name = std::move(name), .code = code, .width = width, .decimals = decimals};
    if (code == 'D')
        column.type = FieldType::Date;
    else if (code == 'L')
        column.type = FieldType::SmallInteger;
    else if (code == 'F' && width == c_singleWidth && decimals == c_singleDecimals)
        column.type = FieldType::Single;
    // Nineteen digits hold the largest 64-bit integers that writers of them give; a wider column of whole numbers,
    // such as the N(20,0) of other programs' reals, holds numbers beyond them, which only a real keeps.
    else if (code == 'F' || (code == 'N' && (decimals > 0 || width > c_bigWidth + 1)))
        column.type = FieldType::Double;
    else if (code == 'N')
        column.type = width <= c_smallWidth     ? FieldType::SmallInteger
                      : width <= c_integerWidth ? FieldType::Integer
                                                : FieldType::BigInteger;
    return column;
}

std::optional<DbfColumn> DbfColumn::For(const Field& field) {
    const auto column = [&](char code, size_t width, int decimals = 0) {
        return Declared(field.name, code, width, decimals);
    };
    const size_t precision = std::clamp<size_t>(field.precision, 0, c_maxWidth);
    // dBASE's own column of booleans.
    if (IsIntegerType(field.type) && field.meaning == ValueMeaning::Boolean)
        return column('L', 1);
    switch (field.type) {
        case FieldType::SmallInteger: return column('N', c_smallWidth);
        case FieldType::Integer:
            return column('N',
                          precision > c_smallWidth + 1 && precision <= c_integerWidth ? precision : c_integerWidth);
        case FieldType::BigInteger: return column('N', c_bigWidth);
        case FieldType::Single:
        case FieldType::Double:
            if (field.scale > 0 && precision > 0)
                return column('N', std::max<size_t>(precision, std::min(field.scale, c_doubleDecimals) + 2),
                              std::min(field.scale, c_doubleDecimals));
            return field.type == FieldType::Single ? column('F', c_singleWidth, c_singleDecimals)
                                                   : column('N', c_doubleWidth, c_doubleDecimals);
        case FieldType::Date: return column('D', c_dateWidth);
        case FieldType::Guid:
        case FieldType::GlobalId: return column('C', c_guidWidth);
        case FieldType::Text:
        case FieldType::Xml:
            return column('C', field.length > 0 ? std::min<size_t>(field.length, c_maxWidth) : c_maxWidth);
        default: return std::nullopt;
    }
}

Field DbfColumn::AsField() const {
    Field field{.name = name,
                .type = type,
                .daysOnly = type == FieldType::Date,
                .meaning = code == 'L' ? ValueMeaning::Boolean : ValueMeaning::None};
    if (code == 'L')
        return field;
    // The customary declarations limit nothing, and would if they were carried into another format.
    const bool isCustomary = type == FieldType::Single || (width == c_doubleWidth && decimals == c_doubleDecimals);
    if (type == FieldType::Text) {
        // The texts of a memo column have any length; its cells only number them.
        field.length = code == 'M' ? 0 : static_cast<int>(width);
    } else if (IsIntegerType(type) || (IsNumericType(type) && decimals > 0 && !isCustomary)) {
        field.precision = static_cast<int>(width);
        field.scale = decimals;
    }
    return field;
}

std::optional<Variant> DbfColumn::Parse(StringView cell) const {
    if (code == 'L')
        return ParseLogical(TrimDbfPadding(cell));
    if (!IsRightAligned() && code != 'D') {
        // A memo or binary column, whose empty cells at least can be understood.
        return cell.find_first_not_of(StringView(" \0", 2)) == cell.npos ? std::optional(Variant()) : std::nullopt;
    }
    cell = TrimDbfPadding(cell);
    if (cell.empty())
        return Variant();
    cell.remove_prefix(cell.find_first_not_of(' '));
    return code == 'D' ? ParseDate(cell) : ParseNumber(cell, type);
}

int DbfColumn::DecimalsFor(const Variant& value) const {
    if (decimals == 0 || decimals >= c_singleDecimals || value.GetKind() != Variant::Kind::Real)
        return 0;
    const double number = value.Real();
    std::array<char, 400> digits;
    const auto printed = std::to_chars(digits.data(), digits.data() + digits.size(), number, std::chars_format::fixed);
    if (!std::isfinite(number) || printed.ec != std::errc())
        return 0;
    const StringView text(digits.data(), printed.ptr);
    const size_t point = text.find('.');
    return point == text.npos ? 0 : static_cast<int>(std::min<size_t>(text.size() - point - 1, c_doubleDecimals));
}

StringView DbfColumn::Print(const Variant& value, std::span<char, 64> buffer) const {
    char *const begin = buffer.data(), *const end = begin + buffer.size();
    if (code == 'L') {
        begin[0] = value.ToDouble().value_or(0) != 0 ? 'T' : 'F';
        return {begin, 1};
    }
    if (type == FieldType::Date) {
        const CivilTime time = value.Date().Civil();
        // The leading 1 keeps the zeros of an early year.
        return {begin + 1, std::to_chars(begin, end, (10000 + time.year) * 10000 + time.month * 100 + time.day).ptr};
    }
    if (value.GetKind() == Variant::Kind::Integer && decimals == 0)
        return {begin, std::to_chars(begin, end, value.Integer()).ptr};

    const double number = value.ToDouble().value_or(c_nan);
    if (!std::isfinite(number))
        return {};
    if (decimals > 0 && decimals < c_singleDecimals) {
        const auto rounded = std::to_chars(begin, end, number, std::chars_format::fixed, decimals);
        if (rounded.ec == std::errc())
            return {begin, rounded.ptr};
    }
    return {begin, type == FieldType::Single ? PrintExactly(static_cast<float>(number), width, buffer)
                                             : PrintExactly(number, width, buffer)};
}

}  // namespace kessaline
