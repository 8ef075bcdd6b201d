/*
 * Compiles tokens into nested closures by recursive descent: names, fields and argument counts are
 * settled while parsing, and values are found later, when a closure is run with a Machine. Control
 * goes from ParseExpression, which sorts out binary operators, through ParseOperand and
 * ParsePrimary to the reader for what stands there, and returns to ParseExpression for brackets,
 * prefixes and arguments. The closures set machine.position after their operands have run, since
 * those set it too. Functions and built-ins are captured by reference, so they have to outlive the
 * closures.
 */
#include "host/expression/vb/expression_parser.h"

namespace kessaline::vb {
namespace {

constexpr int c_maxNesting = 200;

Precedence Tighter(Precedence precedence) {
    return static_cast<Precedence>(static_cast<int>(precedence) + 1);
}

Expression Constant(Value value) {
    return [value = std::move(value)](Machine&) { return value; };
}

/// A call of a built-in function of `N` arguments, whose values stay on the stack.
template <size_t N>
Expression CallOnStack(const BuiltIn& builtIn, std::vector<Expression>& arguments, Position position) {
    std::array<Expression, N> values;
    std::ranges::move(arguments, values.begin());
    return [&builtIn, arguments = std::move(values), position](Machine& machine) -> Value {
        // The braces fix the order: the elements of a braced list are evaluated from left to
        // right, while the arguments of a plain function call have no fixed order.
        const auto valueOf = [&]<size_t... I>(std::index_sequence<I...>) {
            return std::array<Value, N>{arguments[I](machine)...};
        };
        const std::array<Value, N> values = valueOf(std::make_index_sequence<N>());
        if (!builtIn.takesNull && std::ranges::any_of(values, &Value::IsNull))
            return Null{};
        machine.position = position;
        return builtIn.apply({values, machine});
    };
}

}  // namespace

// Counts before it compares, so level 200 still passes and level 201 throws. Starting from 0,
// ((1)) reaches level 3: the whole expression and two brackets.
ExpressionParser::Nested::Nested(ExpressionParser& parser) : m_nesting(parser.m_nesting) {
    if (++m_nesting > c_maxNesting)
        throw Fault{"the code is nested too deeply", parser.m_tokens.Peek().position};
}

Expression ExpressionParser::ParseWhole() {
    const auto skipLines = [&] {
        while (m_tokens.At(Token::Kind::EndOfLine))
            m_tokens.Take();
    };
    skipLines();
    Expression expression = ParseExpression();
    skipLines();
    if (!m_tokens.At(Token::Kind::End))
        m_tokens.Expected("an operator");
    return expression;
}

Expression ExpressionParser::ParseExpression(Precedence loosest) {
    struct Step {
        Value (*apply)(const Value&, const Value&);
        Position position;
        Expression operand;
    };

    const Nested nested(*this);
    Expression first = ParseOperand();
    // A list, not a tree, so that a sum of any length takes one level of the stack.
    std::vector<Step> steps;
    // The operand is read one step tighter than the operator, so a second operator of the same
    // precedence comes back to this loop and groups to the left: 10 - 4 - 3 has the steps -4 and
    // -3 and gives 6, then 3, not 9. The braces make Take run before ParseExpression, which needs
    // the operator gone.
    for (const BinaryOperator* op; (op = FindBinaryOperator(m_tokens.Peek().key)) && op->precedence >= loosest;)
        steps.push_back({op->apply, m_tokens.Take().position, ParseExpression(Tighter(op->precedence))});
    if (steps.empty())
        return first;
    return [first = std::move(first), steps = std::move(steps)](Machine& machine) {
        Value result = first(machine);
        for (const Step& step : steps) {
            const Value operand = step.operand(machine);
            machine.position = step.position;
            result = step.apply(result, operand);
        }
        return result;
    };
}

Expression ExpressionParser::ParseOperand() {
    if (m_tokens.At("not"))
        return ParsePrefixed(Not, Precedence::Not);
    if (m_tokens.At("-"))
        return ParsePrefixed(Negate, Precedence::Sign);
    if (m_tokens.Accept("+"))
        return ParseExpression(Precedence::Sign);
    return ParsePrimary();
}

// `operand` says how far the prefix reaches. It is handed on as `loosest`, so operators that bind
// more loosely are left to the caller, which applies them to the finished result.
Expression ExpressionParser::ParsePrefixed(Value (*apply)(const Value&), Precedence operand) {
    const Position position = m_tokens.Take().position;
    return [=, operand = ParseExpression(operand)](Machine& machine) {
        const Value value = operand(machine);
        machine.position = position;
        return apply(value);
    };
}

Expression ExpressionParser::ParsePrimary() {
    if (m_tokens.At(Token::Kind::Literal))
        return Constant(m_tokens.Take().value);
    if (m_tokens.At(Token::Kind::Field))
        return ParseField();
    if (m_tokens.Accept("(")) {
        Expression inner = ParseExpression();
        m_tokens.Expect(")");
        return inner;
    }
    // Has to come before the test below: True, False, Null and Empty are keywords, which IsName
    // refuses. It also means that a constant wins over a variable of the same name.
    if (auto constant = FindConstant(m_tokens.Peek().key)) {
        m_tokens.Take();
        return Constant(std::move(*constant));
    }
    if (!IsName(m_tokens.Peek()))
        m_tokens.Expected("a value");
    return ParseName();
}

// The binder runs once, during parsing, and the closure keeps what it returned. It is given just
// the name, so its fault gets the position here.
Expression ExpressionParser::ParseField() {
    const Token& name = m_tokens.Take();
    try {
        return [field = m_bindField(name.text)](Machine& machine) {
            return Value::FromVariant(machine.FieldValue(field));
        };
    } catch (const Fault& fault) {
        throw Fault{fault.text, name.position};
    }
}

Expression ExpressionParser::ParseName() {
    const Token& name = m_tokens.Take();
    // The order of the tests below decides what a name means. A function of the code block comes
    // first and so can replace IIf or a built-in. With a variable named abs, abs(1) still calls
    // the built-in, while abs alone reads the variable.
    const bool isVariable = m_names.IsVariable(name), hasArguments = m_tokens.At("(");

    // Inside a function, its name alone is the variable that holds its result.
    if (const Function* function = m_names.FindFunction(name); function && (hasArguments || !isVariable))
        return ParseElement(name, ParseCall(name, *function));
    if (name.key == "iif")
        return ParseChoice(name);
    const BuiltIn* builtIn = FindBuiltIn(name.key);
    if (builtIn && (builtIn->leastArguments > 0 ? hasArguments : !isVariable))
        return ParseElement(name, ParseBuiltIn(name, *builtIn));
    if (hasArguments && !isVariable)
        throw Fault{Format("there is no function {}", name.text), name.position};
    return ParseElement(name, [variable = m_names.Read(name)](Machine& machine) { return machine[variable]; });
}

// The callee's frame is `locals`, where slot 0 holds the result. The parameter count is fixed
// during parsing, but `localCount` is read through the reference at each run, so a call may be
// parsed before the function's locals are all counted, as recursion needs, though not before its
// parameters are known.
Expression ExpressionParser::ParseCall(const Token& name, const Function& function) {
    const size_t count = function.parameters.size();
    return [&function, arguments = ParseArguments(name, count, count), position = name.position,
            nesting = m_nesting + 1](Machine& machine) {
        std::vector<Value> locals(function.localCount);
        for (size_t i = 0; i < arguments.size(); ++i) {
            const Variable& parameter = function.parameters[i].variable;
            const Value value = arguments[i].value(machine);
            machine.position = position;
            locals[parameter.slot] = parameter.convert ? parameter.convert(value) : value;
        }
        machine.position = position;
        machine.Call(function, locals, nesting);
        // ByRef is done by copying back: the caller's variable is written from the callee's slot
        // once the call has returned. If f(x, x) has two such parameters, the later one wins.
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (const auto& [parameter, byReference] = function.parameters[i]; byReference && arguments[i].variable)
                machine[*arguments[i].variable] = locals[parameter.slot];
        }
        return locals.front();
    };
}

Expression ExpressionParser::ParseBuiltIn(const Token& name, const BuiltIn& builtIn) {
    std::vector<Argument> arguments = ParseArguments(name, builtIn.leastArguments, builtIn.mostArguments);
    // Most calls have few arguments.
    std::vector<Expression> values;
    for (Argument& argument : arguments)
        values.push_back(std::move(argument.value));
    switch (arguments.size()) {
        case 1: return CallOnStack<1>(builtIn, values, name.position);
        case 2: return CallOnStack<2>(builtIn, values, name.position);
        case 3: return CallOnStack<3>(builtIn, values, name.position);
        default: break;
    }
    return [&builtIn, arguments = std::move(values), position = name.position](Machine& machine) -> Value {
        std::vector<Value> values;
        values.reserve(arguments.size());
        for (const Expression& argument : arguments)
            values.push_back(argument(machine));
        if (!builtIn.takesNull && std::ranges::any_of(values, &Value::IsNull))
            return Null{};
        machine.position = position;
        return builtIn.apply({values, machine});
    };
}

/// IIf is a function, so both of its values are found before one is chosen, and the other one's fault stops the row:
/// it cannot guard a division, which If ... Then does.
Expression ExpressionParser::ParseChoice(const Token& name) {
    return [arguments = ParseArguments(name, 3, 3), position = name.position](Machine& machine) {
        const Value condition = arguments[0].value(machine);
        Value whenTrue = arguments[1].value(machine), whenFalse = arguments[2].value(machine);
        machine.position = position;
        return condition.Holds() ? std::move(whenTrue) : std::move(whenFalse);
    };
}

// Reads at most one index. After a call the first brackets hold its arguments, so f()(0) picks
// element 0 of what f returns.
Expression ExpressionParser::ParseElement(const Token& name, Expression array) {
    if (!m_tokens.At("("))
        return array;
    return [array = std::move(array), index = std::move(ParseArguments(name, 1, 1)[0].value),
            position = name.position](Machine& machine) -> Value {
        const Value elements = array(machine), at = index(machine);
        machine.position = position;
        return elements.IsNull() || at.IsNull() ? Null{} : elements.Element(at.ToInteger());
    };
}

std::vector<ExpressionParser::Argument> ExpressionParser::ParseArguments(const Token& name, size_t least, size_t most) {
    std::vector<Argument> arguments;
    if (m_tokens.Accept("(") && !m_tokens.Accept(")")) {
        do {
            const Token& first = m_tokens.Peek();
            // Judged before ParseExpression moves on. In f(x) the name is followed by ")", so `x`
            // can be changed; f((x)) and f(x + 0) pass a mere value.
            const bool standsAlone = m_tokens.Peek(1).key == "," || m_tokens.Peek(1).key == ")";
            arguments.push_back({ParseExpression()});
            if (standsAlone && m_names.IsVariable(first))
                arguments.back().variable = m_names.Read(first);
        } while (m_tokens.Accept(","));
        m_tokens.Expect(")");
    }
    if (arguments.size() < least || arguments.size() > most) {
        const String wanted = least == most ? Format("{}", least) : Format("{} to {}", least, most);
        throw Fault{Format("{} takes {} argument(s), not {}", name.text, wanted, arguments.size()), name.position};
    }
    return arguments;
}

}  // namespace kessaline::vb
