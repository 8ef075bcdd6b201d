#pragma once

#include "host/expression/vb/compiler.h"
#include "host/expression/vb/functions.h"
#include "host/expression/vb/names.h"
#include "host/expression/vb/operators.h"

namespace kessaline::vb {

class ExpressionParser {
public:
    ExpressionParser(TokenReader tokens, Names& names, const FieldBinder& bindField)
        : m_tokens(tokens), m_names(names), m_bindField(bindField) {}

    /// Reads an expression that takes up all the tokens.
    Expression ParseWhole();

protected:
    /// Counts one level of nesting while it lives. The bound keeps both compiling and running within the stack.
    class Nested {
    public:
        explicit Nested(ExpressionParser& parser);
        ~Nested() { --m_nesting; }

    private:
        int& m_nesting;
    };

    /// Reads operands and the operators that bind at least as tightly as `loosest`.
    Expression ParseExpression(Precedence loosest = Precedence::Imp);
    /// Reads a call of a function of the code block, whose name has been taken.
    Expression ParseCall(const Token& name, const Function& function);

    TokenReader m_tokens;
    Names& m_names;

private:
    struct Argument {
        Expression value;
        /// Set when the argument is nothing but a variable, which a function can then change.
        std::optional<Variable> variable;
    };

    Expression ParseOperand();
    Expression ParsePrefixed(Value (*apply)(const Value&), Precedence operand);
    Expression ParsePrimary();
    Expression ParseField();
    Expression ParseName();
    Expression ParseBuiltIn(const Token& name, const BuiltIn& builtIn);
    Expression ParseChoice(const Token& name);
    Expression ParseElement(const Token& name, Expression array);
    std::vector<Argument> ParseArguments(const Token& name, size_t least, size_t most);

    const FieldBinder& m_bindField;
    int m_nesting = 0;
};

}  // namespace kessaline::vb
