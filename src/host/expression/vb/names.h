#pragma once

#include "host/expression/vb/lexer.h"
#include "host/expression/vb/machine.h"

namespace kessaline::vb {

/// The variables and functions that the code has named so far. Variables need no declaration, but one that is never
/// given a value is a fault: it is nearly always a field without its brackets or a text without its quotes.
class Names {
public:
    /// The innermost variable of that name, made here if there is none yet.
    Variable Read(const Token& name);
    /// The same, for giving it a value.
    Variable Write(const Token& name);
    /// A variable of the innermost scope, even if an outer one has that name.
    Variable Declare(const Token& name, Conversion convert);
    bool IsVariable(const Token& name) const;

    void AddFunction(const Token& name, const Function& function);
    /// Null when the code block has none of that name.
    const Function* FindFunction(const Token& name) const;

    void BeginFunction() { m_locals.emplace(); }
    /// Both close a scope and give its number of variables.
    size_t EndFunction();
    size_t EndProgram() const { return Close(m_globals); }

private:
    struct Entry {
        Variable variable;
        const Token* firstUse = nullptr;
        bool isSet = false;
    };
    using Scope = std::map<String, Entry>;

    Entry& Innermost(const Token& name);
    Entry& Resolve(const Token& name);
    static size_t Close(const Scope& scope);

    Scope m_globals;
    std::optional<Scope> m_locals;
    std::map<String, const Function*> m_functions;
};

}  // namespace kessaline::vb
