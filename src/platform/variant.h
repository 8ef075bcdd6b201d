#pragma once

#include <span>
#include <variant>

#include "platform/date_time.h"
#include "platform/string.h"

namespace kessaline {

using Blob = std::vector<uint8_t>;

/// One attribute value. All whole numbers are held as 64 bits and all others as doubles; the field says what fits.
/// A GUID is its text in braces.
class Variant {
public:
    enum class Kind { Null, Integer, Real, Text, Date, Bytes };

    Variant() = default;
    template <std::integral T>
    Variant(T value) : m_value(static_cast<int64_t>(value)) {}
    Variant(double value) : m_value(value) {}
    Variant(String value) : m_value(std::move(value)) {}
    Variant(StringView value) : m_value(String(value)) {}
    Variant(const char* value) : m_value(String(value)) {}
    Variant(DateTime value) : m_value(value) {}
    Variant(Blob value) : m_value(std::move(value)) {}
    /// A copy that fails for want of memory throws and leaves nothing behind: the standard library's own copy
    /// constructor then destroys a value that it never made, for it deems these kinds never to be without one.
    Variant(const Variant& other) : m_value(std::visit([](const auto& held) { return Value(held); }, other.m_value)) {}
    Variant(Variant&&) noexcept = default;
    Variant& operator=(const Variant&) = default;
    Variant& operator=(Variant&&) noexcept = default;

    Kind GetKind() const { return static_cast<Kind>(m_value.index()); }
    bool IsNull() const { return GetKind() == Kind::Null; }
    bool IsNumber() const { return GetKind() == Kind::Integer || GetKind() == Kind::Real; }
    bool IsText() const { return GetKind() == Kind::Text; }

    /// The value as it is held; the kind must be the one asked for.
    int64_t Integer() const { return std::get<int64_t>(m_value); }
    double Real() const { return std::get<double>(m_value); }
    const String& Text() const { return std::get<String>(m_value); }
    DateTime Date() const { return std::get<DateTime>(m_value); }
    const Blob& Bytes() const { return std::get<Blob>(m_value); }

    /// Conversions; none for null and for what has no such reading. Halves round to the even whole number.
    std::optional<int64_t> ToInteger() const;
    std::optional<double> ToDouble() const;
    std::optional<DateTime> ToDate() const;
    /// Empty for null; bytes are shown in hexadecimal.
    String ToText() const;

    /// Stores a text, reusing the memory of the text that is held.
    void SetText(StringView text);
    /// Stores bytes, reusing the memory of the bytes that are held.
    void SetBytes(std::span<const uint8_t> bytes);

    /// Equal values (see `Compare`) have equal hashes.
    size_t Hash() const;

    /// The one order of values that sorting, grouping and joining share: null, numbers by value (1 equals 1.0),
    /// texts by code point (case matters), dates, bytes.
    friend int Compare(const Variant& a, const Variant& b);
    friend bool operator==(const Variant& a, const Variant& b) { return Compare(a, b) == 0; }
    friend std::weak_ordering operator<=>(const Variant& a, const Variant& b) { return Compare(a, b) <=> 0; }

private:
    using Value = std::variant<std::monostate, int64_t, double, String, DateTime, Blob>;
    Value m_value;
};

/// Hashes a value, or a key of several.
struct VariantHash {
    size_t operator()(const Variant& value) const { return value.Hash(); }
    size_t operator()(std::span<const Variant> key) const;
    size_t operator()(const std::vector<Variant>& key) const { return (*this)(std::span(key)); }
};

}  // namespace kessaline
