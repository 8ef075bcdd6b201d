/*
 * Computes the binary operators of the language, plus negation and Not, on values of mixed types.
 * FindBinaryOperator hands out table entries whose functions take both operands already evaluated.
 * UnlessNull wraps the operators that give Null as soon as one operand is Null, while the others
 * treat Null in their own ways. Addition, subtraction and multiplication stay with whole numbers
 * while the result fits. Results become a Value, whose constructors fault on numbers and dates out
 * of range.
 */
#include "host/expression/vb/operators.h"

namespace kessaline::vb {
namespace {

using Binary = Value (*)(const Value&, const Value&);

template <Binary Apply>
Value UnlessNull(const Value& left, const Value& right) {
    return left.IsNull() || right.IsNull() ? Null{} : Apply(left, right);
}

bool IsTextual(const Value& value) {
    return value.Is<String>() || value.Is<Empty>();
}

bool AreTexts(const Value& left, const Value& right) {
    return IsTextual(left) && IsTextual(right) && (left.Is<String>() || right.Is<String>());
}

bool AreWhole(const Value& left, const Value& right) {
    return left.IsWhole() && right.IsWhole();
}

Value DateAt(double serial) {
    return Value(serial).ToDate();
}

Value Concatenate(const Value& left, const Value& right) {
    if (left.IsNull() && right.IsNull())
        return Null{};
    return (left.IsNull() ? "" : left.ToText()) + (right.IsNull() ? "" : right.ToText());
}

// Whole numbers that overflow go on as doubles.

Value Plus(const Value& left, const Value& right) {
    // Texts are joined only with texts: "12" + "3" is "123", but "12" + 3 is the number 15.
    if (AreTexts(left, right))
        return Concatenate(left, right);
    if (int64_t sum = 0; AreWhole(left, right) && !__builtin_add_overflow(left.ToInteger(), right.ToInteger(), &sum))
        return sum;
    const double sum = left.ToNumber() + right.ToNumber();
    return left.Is<DateTime>() || right.Is<DateTime>() ? DateAt(sum) : sum;
}

Value Minus(const Value& left, const Value& right) {
    if (int64_t rest = 0; AreWhole(left, right) && !__builtin_sub_overflow(left.ToInteger(), right.ToInteger(), &rest))
        return rest;
    if (left.Is<DateTime>() && right.Is<DateTime>()) {
        // Serial numbers do not run evenly before 1899-12-30, so two dates are subtracted by their
        // microseconds: from 1899-12-29 12:00 to 1899-12-30 is 0.5 days, where the serials -1.5
        // and 0 would give 1.5.
        const int64_t elapsed = left.As<DateTime>().Microseconds() - right.As<DateTime>().Microseconds();
        return static_cast<double>(elapsed) / DateTime::c_microsecondsPerDay;
    }
    const double rest = left.ToNumber() - right.ToNumber();
    return left.Is<DateTime>() ? DateAt(rest) : rest;
}

Value Times(const Value& left, const Value& right) {
    int64_t product = 0;
    if (AreWhole(left, right) && !__builtin_mul_overflow(left.ToInteger(), right.ToInteger(), &product))
        return product;
    return left.ToNumber() * right.ToNumber();
}

template <class Number>
Number Divisor(Number value) {
    if (value == 0)
        throw Fault{"division by zero"};
    return value;
}

Value Divide(const Value& left, const Value& right) {
    return left.ToNumber() / Divisor(right.ToNumber());
}

// The least whole number divided by -1 would trap.

Value Quotient(const Value& left, const Value& right) {
    // The divisor is made whole before the test, so 0.2 is a division by zero here, though not in
    // Divide.
    const int64_t divisor = Divisor(right.ToInteger());
    return divisor == -1 ? Negate(left.ToInteger()) : left.ToInteger() / divisor;
}

Value Remainder(const Value& left, const Value& right) {
    const int64_t dividend = left.ToInteger(), divisor = Divisor(right.ToInteger());
    // Division by -1 leaves no remainder, so nothing is computed. Otherwise the sign follows the
    // dividend: -7 mod 3 is -1.
    return divisor == -1 ? 0 : dividend % divisor;
}

Value Power(const Value& left, const Value& right) {
    return std::pow(left.ToNumber(), right.ToNumber());
}

template <class Test>
Value Comparison(const Value& left, const Value& right) {
    const auto order = Order(left, right);
    // The order stands to 0 as left stands to right: for 2 < 3 it is -1, and -1 < 0 holds.
    return order ? Value(Test{}(*order, 0)) : Null{};
}

/// Logic works on bits, and True has them all.
template <class Operation>
Value Bitwise(const Value& left, const Value& right) {
    const int64_t bits = Operation{}(left.ToInteger(), right.ToInteger());
    // Two Booleans stay Boolean; a Boolean with a number gives a number, so True and 6 is 6.
    return left.Is<bool>() && right.Is<bool>() ? Value(bits != 0) : Value(bits);
}

/// One operand that is `Decisive` settles the result even when the other is Null.
template <class Operation, bool Decisive>
Value ThreeValued(const Value& left, const Value& right) {
    if (!left.IsNull() && !right.IsNull())
        return Bitwise<Operation>(left, right);
    const Value& known = left.IsNull() ? right : left;
    // The known operand is given back as it is: Null or 5 is 5, Null and False is False, but Null
    // and True is Null.
    return !known.IsNull() && known.ToBoolean() == Decisive ? known : Null{};
}

constexpr Binary c_or = ThreeValued<std::bit_or<>, true>;
constexpr Binary c_xor = UnlessNull<Bitwise<std::bit_xor<>>>;

// Comparison and Concatenate stand without UnlessNull because they deal with Null themselves.
// False imp Null is True, since Not makes the left side True, which settles c_or.
constexpr BinaryOperator c_operators[] = {
    {"^", Precedence::Power, UnlessNull<Power>},
    {"*", Precedence::Product, UnlessNull<Times>},
    {"/", Precedence::Product, UnlessNull<Divide>},
    {"\\", Precedence::Quotient, UnlessNull<Quotient>},
    {"mod", Precedence::Mod, UnlessNull<Remainder>},
    {"+", Precedence::Sum, Add},
    {"-", Precedence::Sum, UnlessNull<Minus>},
    {"&", Precedence::Concatenation, Concatenate},
    {"=", Precedence::Comparison, Comparison<std::equal_to<>>},
    {"<>", Precedence::Comparison, Comparison<std::not_equal_to<>>},
    {"<", Precedence::Comparison, Comparison<std::less<>>},
    {"<=", Precedence::Comparison, Comparison<std::less_equal<>>},
    {">", Precedence::Comparison, Comparison<std::greater<>>},
    {">=", Precedence::Comparison, Comparison<std::greater_equal<>>},
    {"and", Precedence::And, ThreeValued<std::bit_and<>, false>},
    {"or", Precedence::Or, c_or},
    {"xor", Precedence::Xor, c_xor},
    {"eqv", Precedence::Eqv, [](const Value& left, const Value& right) { return Not(c_xor(left, right)); }},
    {"imp", Precedence::Imp, [](const Value& left, const Value& right) { return c_or(Not(left), right); }},
};

template <class T>
int OrderOf(const T& left, const T& right) {
    // This needs no operator but <: for 2 and 3 it is 0 - 1, which is -1.
    return (right < left) - (left < right);
}

}  // namespace

const BinaryOperator* FindBinaryOperator(StringView symbol) {
    const auto found = std::ranges::find(c_operators, symbol, &BinaryOperator::symbol);
    return found == std::end(c_operators) ? nullptr : found;
}

Value Add(const Value& left, const Value& right) {
    return UnlessNull<Plus>(left, right);
}

Value Negate(const Value& value) {
    // A date becomes a number here, since Minus makes a date only when the left operand is one.
    return UnlessNull<Minus>(0, value);
}

Value Not(const Value& value) {
    // The exclusive or with True flips all bits of a number, so Not 5 is -6, and Null stays Null.
    return c_xor(value, true);
}

std::optional<int> Order(const Value& left, const Value& right) {
    if (left.IsNull() || right.IsNull())
        return std::nullopt;
    if (AreWhole(left, right))
        return OrderOf(left.ToInteger(), right.ToInteger());
    if (AreTexts(left, right))
        return left.ToText().compare(right.ToText());
    if (left.Is<DateTime>() || right.Is<DateTime>()) {
        if (const auto a = left.TryDate(), b = right.TryDate(); a && b)
            return OrderOf(*a, *b);
    }
    // Two texts have been settled above, so at most one side is a text here: "abc" is greater than
    // 9, while "10" goes on to be compared as the number 10.
    if (left.Is<String>() && !left.TryNumber())
        return 1;
    if (right.Is<String>() && !right.TryNumber())
        return -1;
    return OrderOf(left.ToNumber(), right.ToNumber());
}

}  // namespace kessaline::vb
