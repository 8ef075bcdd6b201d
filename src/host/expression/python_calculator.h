#pragma once

#include "host/expression/calculator.h"

namespace kessaline {

class PythonCalculator : public Calculator {
public:
    /// Takes the result for a shape of the schema's type: a shape, a point such as (x, y), a list of points, a list of
    /// such lists, or None.
    virtual Geometry EvaluateShape(const Row& row) = 0;

    /// Whether values are computed without the interpreter, which code of only arithmetic, comparisons and choices
    /// allows: the same values and faults, in less time.
    virtual bool IsComputedWithoutTheInterpreter() const = 0;
};

/// Compiles a calculation in Python, in which a field is written `!name!`, and runs its code block, whose globals
/// then last from row to row; docs/calculators.md describes it. The code can do whatever the user can.
/// The interpreter is loaded by the first call of either function, whose thread is the one that can be cancelled.
std::unique_ptr<PythonCalculator> CompilePython(const Calculation& calculation);

/// Why a code block does not compile; none if it does. Nothing of it is run.
std::optional<String> CheckPythonCode(StringView codeBlock);

}  // namespace kessaline
