/*
 * Converts, hashes and orders values of mixed kinds. Compare and Hash must change together: what
 * Compare calls equal has to hash alike, or hashed grouping and joining would separate equal keys.
 * The conversions return none instead of throwing when a value has no such reading.
 */
#include "platform/variant.h"

#include <cmath>
#include <functional>

namespace kessaline {
namespace {

template <class T>
int Order(const T& a, const T& b) {
    return (b < a) - (a < b);
}

/// NaN sorts before every number, so that the order stays total.
int CompareNumbers(const Variant& a, const Variant& b) {
    // A long double with a mantissa of 64 bits, as on x86 Linux, holds each operand exactly. As
    // doubles, 9007199254740993 and 9007199254740992.0 would be equal, and the order would
    // contradict that of the integers.
    const auto exact = [](const Variant& number) -> long double {
        if (number.GetKind() == Variant::Kind::Integer)
            return number.Integer();
        return number.Real();
    };
    const long double x = exact(a), y = exact(b);
    return std::isnan(x) || std::isnan(y) ? Order(!std::isnan(x), !std::isnan(y)) : Order(x, y);
}

}  // namespace

std::optional<int64_t> Variant::ToInteger() const {
    if (GetKind() == Kind::Integer)
        return Integer();
    // Whole numbers in a text are tried first, as a detour through double would round those beyond
    // 2^53. A text such as "2.5" goes on below and gives 2.
    if (const auto whole = IsText() ? ParseInteger(Text()) : std::nullopt)
        return whole;
    const auto real = ToDouble();
    // Written as a negation so that NaN, for which each comparison is false, is refused too;
    // llrint has no defined result for it.
    if (!real || !(std::abs(*real) < 0x1p63))
        return std::nullopt;
    return std::llrint(*real);
}

std::optional<double> Variant::ToDouble() const {
    switch (GetKind()) {
        case Kind::Integer: return static_cast<double>(Integer());
        case Kind::Real: return Real();
        case Kind::Text: return ParseDouble(Text());
        case Kind::Date: return Date().Serial();
        default: return std::nullopt;
    }
}

std::optional<DateTime> Variant::ToDate() const {
    if (GetKind() == Kind::Date)
        return Date();
    if (IsText())
        return DateTime::Parse(Text());
    return IsNumber() ? DateTime::FromSerial(*ToDouble()) : std::nullopt;
}

String Variant::ToText() const {
    switch (GetKind()) {
        case Kind::Null: return {};
        case Kind::Integer: return std::to_string(Integer());
        case Kind::Real: return NumberText(Real());
        case Kind::Text: return Text();
        case Kind::Date: return Date().Text();
        case Kind::Bytes: break;
    }
    String text;
    for (uint8_t byte : Bytes())
        text.append({"0123456789ABCDEF"[byte / 16], "0123456789ABCDEF"[byte % 16]});
    return text;
}

void Variant::SetText(StringView text) {
    if (auto* held = std::get_if<String>(&m_value))
        held->assign(text);
    else
        m_value.emplace<String>(text);
}

// `bytes` must not be a view of this value's own memory, which is replaced while they are copied.
void Variant::SetBytes(std::span<const uint8_t> bytes) {
    if (auto* held = std::get_if<Blob>(&m_value))
        held->assign(bytes.begin(), bytes.end());
    else
        m_value.emplace<Blob>(bytes.begin(), bytes.end());
}

size_t Variant::Hash() const {
    switch (GetKind()) {
        case Kind::Null: return 0;
        case Kind::Integer: return std::hash<double>{}(static_cast<double>(Integer()));
        // NaN has many bit patterns, but Compare treats them all as equal, so they share one hash.
        // Integers are hashed as doubles to match reals: 1 and 1.0 agree.
        case Kind::Real: return std::isnan(Real()) ? 1 : std::hash<double>{}(Real());
        case Kind::Text: return std::hash<String>{}(Text());
        case Kind::Date: return std::hash<int64_t>{}(Date().Microseconds());
        case Kind::Bytes: break;
    }
    return std::hash<StringView>{}({reinterpret_cast<const char*>(Bytes().data()), Bytes().size()});
}

int Compare(const Variant& a, const Variant& b) {
    using Kind = Variant::Kind;
    // Kinds that differ are ordered by their place in the enumeration, which must also match the
    // alternatives of the variant. Only the sign of the result counts, since comparing texts may
    // return other numbers than 1 and -1.
    if (a.GetKind() != b.GetKind())
        return a.IsNumber() && b.IsNumber() ? CompareNumbers(a, b) : Order(a.GetKind(), b.GetKind());
    switch (a.GetKind()) {
        case Kind::Null: return 0;
        case Kind::Integer: return Order(a.Integer(), b.Integer());
        case Kind::Real: return CompareNumbers(a, b);
        case Kind::Text: return a.Text().compare(b.Text());
        case Kind::Date: return Order(a.Date(), b.Date());
        case Kind::Bytes: break;
    }
    return Order(a.Bytes(), b.Bytes());
}

size_t VariantHash::operator()(std::span<const Variant> key) const {
    // The place of a value matters, so (1, 2) and (2, 1) usually differ. A key of one value hashes
    // like the value itself.
    size_t hash = 0;
    for (const Variant& value : key)
        hash = hash * 1'000'003 + value.Hash();
    return hash;
}

}  // namespace kessaline
