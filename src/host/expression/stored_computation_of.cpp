/*
 * Reads a Python expression into a StoredComputation, or gives nothing when any part of it lies
 * outside the few operations that such a computation has. Reader descends from Sum through Product
 * and Signed to Atom, consuming `m_rest` and appending nodes, so operands come before the nodes
 * that use them and the root comes last. An empty result at any level travels up and ends the
 * reading. StoredComputationOfPython then checks that reals cannot overflow and that the kind of
 * the root suits the result field.
 */
#include "host/expression/stored_computation_of.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

namespace kessaline {
namespace {

using Kind = StoredComputation::Kind;
using Op = StoredComputation::Op;

/// A reading of the expression that gives up, by nothing, at the first thing that is not of the computations.
class Reader {
public:
    // Keeps a view of the text and a reference to the calculation, so both must outlive the
    // reader.
    Reader(StringView text, const Calculation& calculation) : m_rest(text), m_calculation(calculation) {}

    std::optional<StoredComputation> Read() {
        const std::optional<Typed> root = Sum();
        Skip();
        // Text left over means that something was not understood: `!a! / 2` stops before the slash
        // and is refused here.
        if (!root || !m_rest.empty())
            return std::nullopt;
        // The nodes move out, but the magnitudes of the constants stay behind, which is why
        // Magnitude is handed the computation.
        return std::move(m_made);
    }

private:
    // A node's place in `m_made.nodes`, with its kind at hand for checking the operator above it.
    struct Typed {
        int node;
        Kind kind;
    };

    // Line breaks are not skipped, so an expression that spans lines is refused.
    void Skip() {
        while (!m_rest.empty() && (m_rest[0] == ' ' || m_rest[0] == '\t'))
            m_rest.remove_prefix(1);
    }

    // Skips blanks even when the character does not match, but consumes nothing else then.
    bool Take(char c) {
        Skip();
        if (m_rest.empty() || m_rest[0] != c)
            return false;
        m_rest.remove_prefix(1);
        return true;
    }

    int Add(StoredComputation::Node node) {
        // Digits pushes the magnitude just before it calls this, so the last entry is this node's.
        // Texts have none.
        if (node.op == Op::Constant && node.kind != Kind::Text)
            m_constantOf[m_made.nodes.size()] = m_constants.size() - 1;
        m_made.nodes.push_back(std::move(node));
        return static_cast<int>(m_made.nodes.size()) - 1;
    }

    /// Texts are only joined, to texts; numbers take every operator, and a whole number that meets a real is taken
    /// for one.
    std::optional<Typed> Binary(Op op, const std::optional<Typed>& left, const std::optional<Typed>& right) {
        if (!left || !right || (left->kind == Kind::Text) != (right->kind == Kind::Text) ||
            (left->kind == Kind::Text && op != Op::Add))
            return std::nullopt;
        // Whole with whole stays whole, 2 + 1.5 is real, and two texts stay text.
        const Kind kind = left->kind == Kind::Real || right->kind == Kind::Real ? Kind::Real : left->kind;
        return Typed{Add({.op = op, .kind = kind, .operands = {left->node, right->node}}), kind};
    }

    std::optional<Typed> Sum() {
        std::optional<Typed> left = Product();
        // Looping rather than recursing groups from the left, as Python does: 7 - 2 - 1 is (7 - 2)
        // - 1. A failed Binary empties `left` and so ends the loop.
        while (left) {
            if (Take('+'))
                left = Binary(Op::Add, left, Product());
            else if (Take('-'))
                left = Binary(Op::Subtract, left, Product());
            else
                break;
        }
        return left;
    }

    std::optional<Typed> Product() {
        std::optional<Typed> left = Signed();
        while (left) {
            // Blanks must go before the look at `**`, or Take would accept its first star as a
            // multiplication.
            Skip();
            // A power is not of the computations.
            if (m_rest.starts_with("**") || !Take('*'))
                break;
            left = Binary(Op::Multiply, left, Signed());
        }
        return left;
    }

    // Recursion allows repeated signs, as in `--5`. A plus adds no node, since it changes no
    // number, but a text after either sign is refused, as in Python.
    std::optional<Typed> Signed() {
        if (Take('+')) {
            std::optional<Typed> operand = Signed();
            return operand && operand->kind != Kind::Text ? operand : std::nullopt;
        }
        if (Take('-')) {
            const std::optional<Typed> operand = Signed();
            if (!operand || operand->kind == Kind::Text)
                return std::nullopt;
            return Typed{Add({.op = Op::Negate, .kind = operand->kind, .operands = {operand->node}}), operand->kind};
        }
        return Atom();
    }

    std::optional<Typed> Atom() {
        Skip();
        if (m_rest.empty())
            return std::nullopt;
        const char first = m_rest[0];
        if (Take('(')) {
            const std::optional<Typed> inner = Sum();
            // Parentheses leave no node; the grouping shows in which nodes are operands of which.
            return inner && Take(')') ? inner : std::nullopt;
        }
        if (first >= '0' && first <= '9')
            return Digits();
        if (first == '\'' || first == '"')
            return Quoted();
        if (first == '!')
            return Reference();
        // Names, calls and prefixed texts such as `f'...'` end here.
        return std::nullopt;
    }

    /// A number in decimal digits, as Python reads it: a whole number without a leading zero, or a real with a point
    /// or an exponent; nothing of another base, an imaginary number or digits apart after it.
    std::optional<Typed> Digits() {
        // Gives the place after the run of digits that starts at `at`, or `at` itself if there is
        // none. For `12.5e3` the length grows from 2 to 4 to 6.
        const auto digitsAt = [&](size_t at) {
            size_t end = at;
            while (end < m_rest.size() && m_rest[end] >= '0' && m_rest[end] <= '9')
                ++end;
            return end;
        };
        size_t length = digitsAt(0);
        bool real = false;
        if (length < m_rest.size() && m_rest[length] == '.') {
            real = true;
            length = digitsAt(length + 1);
        }
        if (length < m_rest.size() && (m_rest[length] == 'e' || m_rest[length] == 'E')) {
            size_t exponent = length + 1;
            if (exponent < m_rest.size() && (m_rest[exponent] == '+' || m_rest[exponent] == '-'))
                ++exponent;
            const size_t end = digitsAt(exponent);
            // An `e` without digits after it, as in `1e+`, is no number.
            if (end == exponent)
                return std::nullopt;
            real = true;
            length = end;
        }
        const StringView digits = m_rest.substr(0, length);
        // Python refuses `007` but reads `007.5`, so the leading zero matters only for whole
        // numbers.
        if ((!real && digits.size() > 1 && digits[0] == '0') || digits.size() > 40)
            return std::nullopt;
        if (length < m_rest.size()) {
            const char next = m_rest[length];
            // Refuses `0x1F`, `1_000`, `2j` and `1.2.3`, whose first digits alone would read as
            // another number.
            if (next == '.' || next == '_' || std::isalnum(static_cast<unsigned char>(next)))
                return std::nullopt;
        }
        const Kind kind = real ? Kind::Real : Kind::Whole;
        if (real) {
            const std::optional<double> value = ParseDouble(digits);
            // A literal such as `1e999` is infinite in Python and is left to the calculator.
            if (!value || !std::isfinite(*value))
                return std::nullopt;
            m_constants.push_back(std::fabs(*value));
        } else {
            // The double serves only to estimate magnitude. One that cannot be had counts as
            // infinite, which makes the check on reals refuse.
            m_constants.push_back(ParseDouble(digits).value_or(HUGE_VAL));
        }
        m_rest.remove_prefix(length);
        // The constant is kept as its digits, so a long whole number loses nothing to rounding.
        return Typed{Add({.op = Op::Constant, .kind = kind, .constant = String(digits)}), kind};
    }

    /// A text in quotes as it stands: the calculator reads a field named between "!" within one, and escapes after
    /// a backslash.
    std::optional<Typed> Quoted() {
        const char quote = m_rest[0];
        const size_t end = m_rest.find(quote, 1);
        // A quote that is never closed gives nothing. Triple quotes and adjacent texts read as one
        // short text with a remainder, which Read refuses.
        if (end == StringView::npos)
            return std::nullopt;
        const StringView text = m_rest.substr(1, end - 1);
        if (text.find_first_of("\\!\n\r") != StringView::npos)
            return std::nullopt;
        m_rest.remove_prefix(end + 1);
        return Typed{Add({.op = Op::Constant, .kind = Kind::Text, .constant = String(text)}), Kind::Text};
    }

    /// A field that the calculator reads as a whole number or a text as it stands.
    std::optional<Typed> Reference() {
        // Here `!=` is the start of a comparison and not of a field's name.
        if (m_rest.starts_with("!="))
            return std::nullopt;
        const size_t end = m_rest.find_first_of("!\n", 1);
        // The name must close on the same line.
        if (end == StringView::npos || m_rest[end] != '!')
            return std::nullopt;
        const StringView name = m_rest.substr(1, end - 1);
        // The calculation's own lookup takes precedence over the schema's where it is given.
        const std::optional<int> field =
            m_calculation.findField ? m_calculation.findField(name) : m_calculation.schema.fields.Find(name);
        if (!field || name.find('@') != StringView::npos)
            return std::nullopt;
        const Field& definition = m_calculation.schema.fields.at(*field);
        if (definition.meaning != ValueMeaning::None)
            return std::nullopt;
        Kind kind = Kind::Whole;
        switch (definition.type) {
            case FieldType::SmallInteger:
            case FieldType::Integer:
            case FieldType::BigInteger:
            case FieldType::Oid: break;
            case FieldType::Double: kind = Kind::Real; break;
            case FieldType::Text: kind = Kind::Text; break;
            // Types not listed, dates among them, stay with the calculator.
            default: return std::nullopt;
        }
        m_rest.remove_prefix(end + 1);
        // A field read twice gets two nodes but one entry here.
        if (std::ranges::count(m_made.fields, *field) == 0)
            m_made.fields.push_back(*field);
        return Typed{Add({.op = Op::Field, .kind = kind, .field = *field}), kind};
    }

public:
    /// The greatest magnitude that the node can have where each field read is within `bound`.
    double Magnitude(const StoredComputation& made, size_t node, double bound) const {
        // A bound, not a value. Signs are unknown, so a difference counts like a sum: with fields
        // within 10, `!a! - !b!` is within 20 and `!a! * 3 + 1` within 31.
        const StoredComputation::Node& at = made.nodes[node];
        switch (at.op) {
            // Only numeric constants have an entry, and `at` would throw for a text. The caller
            // asks only where a real occurs, and Binary never mixes texts with numbers.
            case Op::Constant: return m_constants[m_constantOf.at(node)];
            case Op::Field: return bound;
            case Op::Negate: return Magnitude(made, at.operands[0], bound);
            case Op::Add:
            case Op::Subtract: return Magnitude(made, at.operands[0], bound) + Magnitude(made, at.operands[1], bound);
            case Op::Multiply: return Magnitude(made, at.operands[0], bound) * Magnitude(made, at.operands[1], bound);
        }
        // Reached only by an operation not listed above, which then counts as unbounded.
        return HUGE_VAL;
    }

private:
    StringView m_rest;
    const Calculation& m_calculation;
    StoredComputation m_made;
    /// The magnitudes of the constants, in the order read, and the place there of each constant's node.
    std::vector<double> m_constants;
    std::map<size_t, size_t> m_constantOf;
};

}  // namespace

std::optional<StoredComputation> StoredComputationOfPython(const Calculation& calculation) {
    // A code block has to be run by the interpreter, so a calculation with one is not read at all.
    if (!Trim(calculation.codeBlock).empty())
        return std::nullopt;
    Reader reader(Trim(calculation.expression), calculation);
    std::optional<StoredComputation> computation = reader.Read();
    if (!computation)
        return std::nullopt;
    const Kind kind = computation->Root().kind;
    // A computation of whole numbers or texts alone needs no bound, and `fieldBound` is left as it
    // was.
    const bool reals =
        std::ranges::any_of(computation->nodes, [](const auto& node) { return node.kind == Kind::Real; });
    if (reals) {
        // No step overflows where every field read is within the bound, as the calculator's reals would become
        // infinite where the store's fail.
        constexpr double c_fieldBound = 9007199254740992.0, c_greatest = 1e300;
        // Checking the root covers the steps below it: an infinite step stays infinite on the way
        // up, or becomes NaN when multiplied by zero. The comparison is negated so that NaN is
        // refused too.
        if (!(reader.Magnitude(*computation, computation->nodes.size() - 1, c_fieldBound) < c_greatest))
            return std::nullopt;
        computation->fieldBound = c_fieldBound;
    }
    // The result must fit the field without a change of kind, except that a whole number may go
    // into a real field. So `!a! * 0.5` for an integer field gives nothing, since it would need
    // rounding.
    switch (calculation.resultType) {
        case FieldType::SmallInteger:
        case FieldType::Integer:
        case FieldType::BigInteger:
            if (kind == Kind::Whole)
                return computation;
            break;
        case FieldType::Double:
            if (kind != Kind::Text)
                return computation;
            break;
        case FieldType::Text:
            if (kind == Kind::Text)
                return computation;
            break;
        default: break;
    }
    return std::nullopt;
}

}  // namespace kessaline
