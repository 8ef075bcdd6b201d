#pragma once

#include "host/expression/calculator.h"

namespace kessaline {

/// Compiles a calculation in the VB language, in which a field is written `[name]`; docs/calculators.md describes it.
/// The code block runs anew before the expression of every row. The language reaches no files and no objects.
std::unique_ptr<Calculator> CompileVb(const Calculation& calculation);

}  // namespace kessaline
