#pragma once

#include "host/expression/vb/value.h"

namespace kessaline::vb {

/// From the loosest binding to the tightest.
enum class Precedence {
    Imp,
    Eqv,
    Xor,
    Or,
    And,
    Not,
    Comparison,
    Concatenation,
    Sum,
    Mod,
    Quotient,
    Product,
    Sign,
    Power
};

struct BinaryOperator {
    StringView symbol;  ///< in lower case
    Precedence precedence;
    Value (*apply)(const Value& left, const Value& right);
};

/// Null when the symbol is no operator.
const BinaryOperator* FindBinaryOperator(StringView symbol);

Value Add(const Value& left, const Value& right);
Value Negate(const Value& value);
Value Not(const Value& value);

/// None when either is Null. A text is read as a number or a date when it is compared with one; if it is neither, it
/// is the greater.
std::optional<int> Order(const Value& left, const Value& right);

}  // namespace kessaline::vb
