/*
 * Runs a compiled program on one row: the code block first, whose global variables the expression
 * then reads from the same machine.
 */
#include "host/expression/vb/machine.h"

#include <random>

namespace kessaline::vb {
namespace {

/// Of all running functions together; it keeps well within the stack of any thread.
constexpr int c_maxRunningNesting = 3000;

}  // namespace

Machine::Machine(Poll poll, std::optional<uint64_t> randomSeed)
    : m_poll(std::move(poll)), m_random(randomSeed ? *randomSeed : std::random_device{}()) {}

Value Machine::Run(const Program& program, const Row& row) {
    m_row = &row;
    m_globals.assign(program.globalCount, {});
    // A fault in a function skips the subtraction in Call, so the count starts anew with each run.
    m_nesting = 0;
    program.codeBlock(*this);
    // A fault in the expression must not be reported at the code block's last statement.
    position = {};
    return program.expression(*this);
}

void Machine::Call(const Function& function, std::vector<Value>& locals, int nesting) {
    Tick();
    m_nesting += nesting;
    if (m_nesting > c_maxRunningNesting)
        throw Fault{"the functions call each other too deeply"};
    // Closures reach local variables through m_locals, so the caller's must be back before its
    // body goes on.
    std::vector<Value>* const callers = std::exchange(m_locals, &locals);
    function.body(*this);
    m_locals = callers;
    m_nesting -= nesting;
}

}  // namespace kessaline::vb
