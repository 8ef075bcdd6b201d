#pragma once

#include <memory>

#include "platform/variant.h"

namespace kessaline::vb {

struct Position {
    int line = 1, column = 1;
    bool inCodeBlock = false;
};

/// A fault of the user's code. One without a position lies where the machine stands.
struct Fault {
    String text;
    std::optional<Position> position;
};

/// The value of a variable that has been given none; it counts as 0 and as the empty text.
struct Empty {};
struct Null {};

class Value;
/// Copied on writing. Its elements are never arrays, so that no value nests without bound.
using Array = std::shared_ptr<std::vector<Value>>;

/// A value of the language. Conversions throw a `Fault` where they have no meaning, as for Null.
class Value {
public:
    Value() = default;
    Value(Null value) : m_value(value) {}
    template <std::integral T>
    Value(T value) : m_value(std::conditional_t<std::same_as<T, bool>, bool, int64_t>(value)) {}
    /// Infinities and NaN are faults, as are texts and arrays of absurd size and dates beyond the year 9999.
    Value(double value);
    Value(String value);
    Value(StringView value) : Value(String(value)) {}
    Value(const char* value) : Value(String(value)) {}
    Value(DateTime value);
    Value(std::vector<Value> elements);

    static Value FromVariant(const Variant& value);
    Variant ToVariant() const;

    template <class T>
    bool Is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <class T>
    const T& As() const {
        return std::get<T>(m_value);
    }
    bool IsNull() const { return Is<Null>(); }
    /// Whether arithmetic on it stays in whole numbers; True is -1.
    bool IsWhole() const { return Is<int64_t>() || Is<bool>() || Is<Empty>(); }

    std::optional<double> TryNumber() const;
    std::optional<DateTime> TryDate() const;

    double ToNumber() const;
    /// Halves round to the even number.
    int64_t ToInteger() const;
    bool ToBoolean() const;
    DateTime ToDate() const;
    /// Numbers get 15 significant digits, and dates are written "2024-03-01 13:05:09".
    String ToText() const;
    /// As a condition, Null is false.
    bool Holds() const { return !IsNull() && ToBoolean(); }

    const std::vector<Value>& Elements() const;
    const Value& Element(int64_t index) const;
    void SetElement(int64_t index, Value value);

private:
    [[noreturn]] void Mismatch(StringView wanted) const;

    std::variant<Empty, Null, bool, int64_t, double, String, DateTime, Array> m_value;
};

/// The most bytes of a text, or elements of an array; a runaway loop fails long before it fills the memory.
inline constexpr size_t c_maxSize = size_t{1} << 24;

/// `size` if a text or an array may be that long; else a fault.
size_t CheckedSize(int64_t size);

}  // namespace kessaline::vb
