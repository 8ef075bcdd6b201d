#pragma once

#include <deque>

#include "host/data/row.h"
#include "host/expression/python/interpreter.h"

namespace kessaline::python {

/// An expression, and the functions of a code block that it calls, that compute only with numbers, texts, truth values
/// and None in ways whose results C++ gives to the bit as Python does: constants, the fields, `+ - * / // %`,
/// comparisons, `is None`, `in` a list of constants, `and`, `or`, `not`, `x if c else y`, `len` and the methods `upper`
/// and `lower` of a text of ASCII, and functions made of `if`, `elif`, `else`, `return` and `pass`. Such code keeps
/// nothing from row to row, so each row can be computed without the interpreter. A row whose values lead elsewhere (a
/// date, a whole number beyond 64 bits, a division by zero, a comparison or an operand that Python refuses, a result
/// that no field holds) is left to the interpreter, which gives its value or its fault.
class PlainCode {
public:
    struct Value {
        enum class Kind : uint8_t { None, Truth, Whole, Real, Text } kind = Kind::None;
        int64_t whole = 0;
        double real = 0;
        StringView text;
    };

    /// Nothing unless the code is that plain. `function` is the source of the lambda whose parameters are the fields
    /// used, in their order. Needs the interpreter's lock.
    static std::unique_ptr<PlainCode> Of(StringView codeBlock, StringView function);

    /// The value for the row, with the fields `fields` as the parameters; nothing where the row is left to the
    /// interpreter. A result for a text field spells a whole number or truth value out, as the interpreter's route
    /// does.
    std::optional<Variant> Evaluate(const Row& row, std::span<const int> fields, bool wantsText);

    /// Whether rows are still tried here: code that leaves most rows to the interpreter stops being tried.
    bool IsTried() const { return m_tried; }

    enum class Op : uint8_t {
        Constant,
        Parameter,
        Add,
        Subtract,
        Multiply,
        Divide,
        FloorDivide,
        Modulo,
        Negative,
        Positive,
        Not,
        And,
        Or,
        Compare,
        Choice,
        Call,
        Length,
        Upper,
        Lower,
    };
    enum class Comparison : uint8_t {
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        Equal,
        NotEqual,
        IsNone,
        IsNotNone,
        In,
        NotIn
    };

    struct Node {
        Op op = Op::Constant;
        /// Of a constant; of a parameter, its place.
        Value value;
        int place = 0;
        /// Operands in order. A comparison's are its left side and the right side of each of its comparisons; a
        /// choice's the condition, the value if it holds and the value if not; a call's its arguments and, last, the
        /// function's body, whose parameters are the arguments.
        std::vector<int> operands;
        std::vector<Comparison> comparisons;
        /// The constants of `in` and `not in`, for each comparison.
        std::vector<std::vector<Value>> members;
    };

private:
    struct NotPlain {};

    Value Compute(int node, std::span<const Value> parameters);
    Value Binary(Op op, const Value& left, const Value& right);
    static bool Compares(Comparison comparison, const Value& left, const Value& right);
    Value Concatenation(StringView left, StringView right);
    Value CaseOf(Op op, const Value& text);
    /// Room for a text that the row makes, kept from row to row with what it holds, so that rows reuse it.
    String& MadeText();

    std::vector<Node> m_nodes;
    int m_root = 0;
    /// The parameters of the expression, then of each call under way; never reallocated while computing.
    std::vector<Value> m_stack;
    size_t m_top = 0;
    /// The texts of the constants, and those that the row being computed has made.
    std::deque<String> m_constantTexts, m_madeTexts;
    size_t m_madeCount = 0;
    int64_t m_computed = 0, m_left = 0;
    bool m_tried = true;

    friend class PlainReader;
};

}  // namespace kessaline::python
