#pragma once

#include <deque>
#include <functional>

#include "host/data/row.h"
#include "host/expression/vb/value.h"
#include "platform/parallel.h"
#include "platform/random.h"

namespace kessaline::vb {

class Machine;

/// How a statement ends: by going on with the next, or by leaving a loop or a function.
enum class Flow { Next, ExitFor, ExitDo, ExitFunction };

/// Code is compiled into a tree of closures, with every name already resolved.
using Expression = std::function<Value(Machine&)>;
using Statement = std::function<Flow(Machine&)>;
/// What a declared type does to the values that a variable is given.
using Conversion = Value (*)(const Value&);

struct Variable {
    bool isLocal = false;
    size_t slot = 0;
    Conversion convert = nullptr;
};

/// A function of the code block. Its first local variable is the result, and its parameters follow.
struct Function {
    struct Parameter {
        Variable variable;
        bool byReference = true;
    };

    std::vector<Parameter> parameters;
    size_t localCount = 0;
    Statement body;
};

struct Program {
    std::deque<Function> functions;
    size_t globalCount = 0;
    Statement codeBlock;
    Expression expression;
};

/// The state of running code.
class Machine {
public:
    Machine(Poll poll, std::optional<uint64_t> randomSeed);

    /// Runs the code block with fresh variables, and gives the value of the expression.
    Value Run(const Program& program, const Row& row);

    /// Runs a function on its local variables. `nesting` is how deep the call stands in its own function, which tells
    /// how much of the stack it takes.
    void Call(const Function& function, std::vector<Value>& locals, int nesting);

    /// Every loop calls this on every round.
    void Tick() {
        if (++m_ticks % 1024 == 0 && m_poll)
            m_poll();
    }

    const Variant& FieldValue(int field) const { return (*m_row)[field]; }
    Value& operator[](const Variable& variable) { return (variable.isLocal ? *m_locals : m_globals)[variable.slot]; }
    double Random() { return m_random.Uniform01(); }

    /// The operator, call or statement that was last begun; a fault is reported there.
    Position position;

private:
    Poll m_poll;
    RandomGenerator m_random;
    const Row* m_row = nullptr;
    std::vector<Value> m_globals;
    std::vector<Value>* m_locals = nullptr;
    int m_nesting = 0;
    uint64_t m_ticks = 0;
};

}  // namespace kessaline::vb
